// A desktop tree in memory, for the tests and the fuzz target of the
// desktop-id search: directories, files, and links (one more name of a node,
// as the search sees a symbolic link), with a count of the questions asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "desktop_entry.h"

class MemoryTree : public host::xdg::DesktopTree {
 public:
  MemoryTree() : nodes_(1) {}
  // Adds the last component of rel under its parent (which must exist), as
  // a new directory or file, or as a name of the node at target; a name that
  // is there already, or a parent or target that is not, adds nothing.
  void add(const std::string &rel, bool is_dir, const std::string *target = nullptr) {
    size_t slash = rel.rfind('/');
    int parent = slash == std::string::npos ? 0 : resolve(rel.substr(0, slash));
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (parent < 0 || !nodes_[parent].is_dir || name.empty() || nodes_[parent].children.count(name)) return;
    int node;
    if (target) {
      node = resolve(*target);
      if (node < 0) return;
    } else {
      nodes_.push_back(Node{is_dir, {}});
      node = static_cast<int>(nodes_.size() - 1);
    }
    nodes_[parent].children[name] = node;
  }
  void dir(const std::string &rel) { add(rel, true); }
  void file(const std::string &rel) { add(rel, false); }
  void link(const std::string &rel, const std::string &target) { add(rel, true, &target); }

  bool directory(const std::string &rel, Identity *identity) override {
    ++queries;
    int n = resolve(rel);
    if (n < 0 || !nodes_[n].is_dir) return false;
    *identity = Identity{1, static_cast<unsigned long long>(n)};
    return true;
  }
  bool regular_file(const std::string &rel) override {
    ++queries;
    int n = resolve(rel);
    return n >= 0 && !nodes_[n].is_dir;
  }
  size_t directories() const {
    size_t n = 0;
    for (const auto &node : nodes_) n += node.is_dir;
    return n;
  }
  size_t queries = 0;

 private:
  struct Node {
    bool is_dir = true;
    std::map<std::string, int> children;
  };
  // The node at rel, following links; -1 when there is none.
  int resolve(const std::string &rel) const {
    int n = 0;
    size_t at = 0;
    while (at < rel.size()) {
      size_t slash = rel.find('/', at);
      std::string part = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      if (!nodes_[n].is_dir) return -1;
      auto it = nodes_[n].children.find(part);
      if (it == nodes_[n].children.end()) return -1;
      n = it->second;
      at = slash == std::string::npos ? rel.size() : slash + 1;
    }
    return n;
  }
  std::vector<Node> nodes_;
};
