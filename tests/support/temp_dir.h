// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes, whatever the test left there (read-only directories
// included).
#pragma once

#include <string>

namespace test_support {

class TempDir {
 public:
  // The directory is /tmp/PREFIX.XXXXXX, its path resolved (no symbolic
  // link in it); a failure to make it fails the test.
  explicit TempDir(const char *prefix = "zelk-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes a file or a directory tree of any depth; directories are made
// writable first.
void remove_tree(const std::string &path);

}  // namespace test_support
