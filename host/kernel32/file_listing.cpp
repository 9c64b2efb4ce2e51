// Reading directories: the one reader of the host, and the match of a DOS
// name ignoring case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "../internal/casefold.h"
#include "../internal/listing.h"
#include "../internal/sys.h"
#include "../internal/text.h"

namespace host {

namespace {

// Enough for a few hundred names per system call: /usr/bin takes a handful.
constexpr size_t kReadBuffer = 32 * 1024;

}  // namespace

const char *DirReader::next(int *error) {
  *error = 0;
  if (next_ >= used_) {
    if (at_end_) return nullptr;
    if (!buffer_) buffer_.reset(new char[kReadBuffer]);
    ssize_t n;
    do n = getdents64(fd_, buffer_.get(), kReadBuffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      at_end_ = true;
      *error = n < 0 ? errno : 0;
      return nullptr;
    }
    next_ = 0;
    used_ = static_cast<size_t>(n);
  }
  auto *e = reinterpret_cast<const struct dirent64 *>(buffer_.get() + next_);
  next_ += e->d_reclen;
  return e->d_name;
}

bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry) {
  entry->clear();
  int fd = sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  DirReader reader(fd);
  int error;
  while (const char *read = reader.next(&error)) {
    std::string_view found = read;
    if (found == "." || found == "..") continue;
    if (!entry->empty() && found >= *entry) continue;
    if (equal_ignoring_case(found, name)) entry->assign(found);
  }
  close(fd);
  if (error) entry->clear();
  return error == 0;
}

}  // namespace host
