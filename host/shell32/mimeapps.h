// Host-internal: the default application for a MIME type by the
// freedesktop.org MIME Applications Associations rules (mimeapps.list,
// mimeinfo.cache, the MimeType key of desktop entries).
//
// The parsers are pure functions of the file text, and the precedence rules
// work on an AssocSource, so that both are table-tested without a file
// system; the source over this process's directories is in desktop_data.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::xdg {

// MIME type -> desktop file ids, the keys of one group of a file. The table
// keeps its own copy of the keys and the raw values, in the order of the
// file, and splits a value only when its type is asked for. Types compare
// ignoring ASCII case; a type set twice counts with its later value, in the
// place where it first appeared (as the desktops' key-file reader keeps it).
class IdTable {
 public:
  // raw_value is a string list ("a.desktop;b.desktop;", see split_list).
  void set(std::string_view type, std::string_view raw_value);
  // The ids listed under any of names (a type and its aliases), the lists
  // in the order in which their keys appear in the file, each id once;
  // empty when none. So a file that lists the alias text/x-c before
  // text/x-csrc gives the alias's ids first for C source, as gio reads it.
  std::vector<std::string> ids(const std::vector<std::string> &names) const;

 private:
  struct Entry {
    size_t type_at, type_size, value_at, value_size;
  };
  std::string text_;  // the keys and values, one after the other
  std::vector<Entry> entries_;
};

// One mimeapps.list (or $desktop-mimeapps.list).
struct MimeAppsList {
  IdTable defaults;  // [Default Applications]
  IdTable added;     // [Added Associations]
  IdTable removed;   // [Removed Associations]
};

// Parses a mimeapps.list: groups of "type=id;id;..." lines. Other groups,
// keys without a '/' and malformed lines are skipped.
MimeAppsList parse_mimeapps_list(std::string_view text);

// A mimeinfo.cache: the types of its [MIME Cache] group, in the same form.
IdTable parse_mimeinfo_cache(std::string_view text);

// One file of one layer, as the source hands it out.
struct ListRef {
  const MimeAppsList *list;
  bool defaults_only;  // a $desktop-mimeapps.list or a defaults.list: only its defaults count
};

// The association data in priority order. A layer is one directory: each
// of XDG_CONFIG_HOME, XDG_CONFIG_DIRS, then the applications directory of
// each of XDG_DATA_HOME, XDG_DATA_DIRS. Each call may load its data lazily.
class AssocSource {
 public:
  virtual ~AssocSource() = default;
  virtual size_t layer_count() = 0;
  // The layer's files: its $desktop-mimeapps.list files in the order of
  // XDG_CURRENT_DESKTOP, then its mimeapps.list, then (in an applications
  // directory) the legacy defaults.list, as gio reads it: after the
  // mimeapps.list files of its own directory, before those of the next.
  // Missing files are left out.
  virtual std::vector<ListRef> lists(size_t layer) = 0;
  // The desktop entries of the layer's applications directory by the types
  // of their MimeType keys; null for a configuration directory.
  virtual const IdTable *entries(size_t layer) = 0;
  // The layer in whose applications directory the id is found first, or -1.
  virtual int layer_of(const std::string &id) = 0;
  // The id names an installed entry that can open documents here.
  virtual bool usable(const std::string &id) = 0;
  // The names under which a type appears in the lists: the type itself, and
  // its aliases, since an alias in a key means its canonical type.
  virtual std::vector<std::string> names_of(const std::string &type) { return {type}; }
  // Told of an id that a removal passed over (for diagnostics).
  virtual void removed(const std::string &id) { (void)id; }
};

// The application for one MIME type (no fallback to other types), or empty:
//  1. [Default Applications], file by file in priority order: the first
//     listed id that is usable.
//  2. Otherwise the first usable id of the association list, built layer by
//     layer: the layer's [Added Associations] not yet removed, then its
//     [Removed Associations] remembered (so that no lower layer adds them
//     back), then the desktop entries of the layer's applications directory
//     that list the type, unless removed or shadowed by an entry of the same
//     id in a higher directory. Added and removed associations count only
//     in files that are not desktop-specific.
// Every list is read under all the names of the type (names_of): keys that
// are aliases of it count as the type.
std::string choose_application(AssocSource &source, const std::string &type);

}  // namespace host::xdg
