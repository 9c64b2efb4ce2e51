// Host-internal: the relations between MIME types of the Shared MIME-info
// Database: aliases (mime/aliases) and declared parents (mime/subclasses),
// and the walks over them that choosing a type and an application need.
//
// Every query costs at most the size of the files: the aliases are scanned
// as text (a lookup asks two or three questions of them, which costs less
// than indexing them), and the parents, asked once per type of a walk, are
// indexed when their file is added; index_aliases() does the same for the
// aliases before a walk over many types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace host::xdg {

// One pair of MIME types, the line separated by white space: mime/aliases
// ("alias canonical") and mime/subclasses ("type parent"). False for a
// comment, a blank line and a malformed one. Views into line.
bool parse_type_pair(std::string_view line, std::string_view *first, std::string_view *second);

// Hashing and comparison of types ignoring ASCII case, for the indexes.
struct IgnoringCaseHash {
  size_t operator()(std::string_view s) const;
};
struct IgnoringCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};
template <class T>
using TypeMap = std::unordered_map<std::string_view, T, IgnoringCaseHash, IgnoringCaseEqual>;

// Aliases and parent types of all directories, kept as their files' text.
class TypeRelations {
 public:
  // Adds one directory's file; call in priority order, highest first.
  void add_aliases(std::string text);
  void add_subclasses(std::string text);
  // Indexes the aliases added so far, in time linear in their size, so that
  // the queries below no longer scan them.
  void index_aliases();

  // The canonical type of an alias (the first definition stands), as
  // written, a view into the files' text; empty when type is no alias.
  // Types compare ignoring ASCII case everywhere, and keep the case in which
  // the database writes them.
  std::string_view canonical(std::string_view type) const;
  // The declared parents of type, in priority and file order, each once, as
  // views into the files' text.
  std::vector<std::string_view> parents(std::string_view type) const;
  // The type in canonical form: its canonical type when it is an alias,
  // else itself.
  std::string canonical_form(std::string_view type) const;
  // The canonical type followed by every alias that names it, each once:
  // the names under which the type may appear in a list.
  std::vector<std::string> names_of(std::string_view canonical_type) const;

 private:
  struct Parent {
    std::string_view type;
    uint32_t next = 0;  // the next parent of the same type, plus one; 0 ends
  };
  struct Chain {
    uint32_t first = 0, last = 0;  // indexes into parents_, plus one
  };

  std::vector<std::unique_ptr<const std::string>> texts_;
  std::vector<std::string_view> alias_texts_;  // in priority order
  std::vector<Parent> parents_;
  TypeMap<Chain> children_;
  bool aliases_indexed_ = false;
  TypeMap<std::string_view> canonical_of_;          // alias -> canonical type
  TypeMap<std::vector<std::string_view>> aliases_of_;  // canonical type -> its aliases
};

// The types to try, in order, when looking for an application for type: its
// canonical form, then its declared parent types (mime/subclasses), nearest
// first, breadth first, each in canonical form and each once. The implicit
// parents (text/plain of every text/* type, application/octet-stream of
// every type) are never added: an unknown archive must not open in a
// catch-all application.
std::vector<std::string> type_fallbacks(std::string_view type, const TypeRelations &rel);

// True when type equals base or is a subclass of it, for choosing between
// types (not applications): aliases resolved, declared parents followed
// recursively, "major/*" naming every type of its major part, every text/*
// type a subclass of text/plain and every type but inode/* ones of
// application/octet-stream.
bool is_subclass_of(std::string_view type, std::string_view base, const TypeRelations &rel);

}  // namespace host::xdg
