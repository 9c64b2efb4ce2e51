/*
 * Writes and reads whole files through POSIX descriptors, carrying on after short transfers and
 * EINTR.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

bool write_file(const std::string &path, const std::string &text, mode_t mode) {
  std::error_code ignored;  // a parent that cannot be made fails the open
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // Of 10 bytes with 4 taken, the next round offers the other 6; a zero return fails instead of
    // looping forever.
    if (n > 0) done += static_cast<size_t>(n);
    else ok = n < 0 && errno == EINTR;
  }
  // close stands before ok so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  // open cuts mode by the umask and ignores it for an existing file.
  return ok && chmod(path.c_str(), mode) == 0;
}

std::string read_file(const std::string &path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fd);
  return text;
}

}  // namespace test_support
