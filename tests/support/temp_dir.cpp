/*
 * Makes a uniquely named directory for a test and deletes it recursively when the object goes; the
 * path stays empty if creation failed, which tells the destructor that there is nothing to delete.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

TempDir::TempDir(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << strerror(errno);
    return;
  }
  char real[PATH_MAX];
  path_ = realpath(tmpl.c_str(), real) ? real : tmpl;
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

namespace {

// Through descriptors, so that no path is ever longer than one name: a
// tree deeper than PATH_MAX goes as well.
void remove_at(int dir, const char *name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dir, name, 0);
    return;
  }
  // Listing and emptying a directory takes read, write and search permission for its owner, so the
  // mode is widened before the open.
  fchmodat(dir, name, 0700, 0);
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR *d = fdopendir(fd)) {
      std::vector<std::string> names;
      while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      // Deleting waits until the listing is complete, so entries do not vanish under readdir.
      for (const std::string &n : names) remove_at(dirfd(d), n.c_str());
      // This closes fd as well, since fdopendir took it over.
      closedir(d);
    } else {
      close(fd);
    }
  }
  unlinkat(dir, name, AT_REMOVEDIR);
}

}  // namespace

void remove_tree(const std::string &path) { remove_at(AT_FDCWD, path.c_str()); }

}  // namespace test_support
