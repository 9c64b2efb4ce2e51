/*
 * Deletes a directory tree by recursion; lstat looks at the entry itself, so a symbolic link is
 * unlinked and its target left alone.
 */
#include "fixture.h"

#include <dirent.h>

namespace files_test {

void FilesTest::remove_tree(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away permissions that listing and emptying need.
    chmod(p.c_str(), 0700);
    if (DIR *d = opendir(p.c_str())) {
      std::vector<std::string> names;
      while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
      for (const std::string &n : names) remove_tree(p + "/" + n);
    }
    rmdir(p.c_str());
  } else {
    unlink(p.c_str());
  }
}

}  // namespace files_test
