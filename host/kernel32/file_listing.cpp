// Reading directories: the one reader of the host, the names of the
// directory read last, and the match of a DOS name ignoring case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "../internal/casefold.h"
#include "../internal/listing.h"
#include "../internal/sys.h"

namespace host {

namespace {

// Enough for a few hundred names per system call: /usr/bin takes a handful.
constexpr size_t kReadBuffer = 32 * 1024;

// The program search asks the same directory once for "true.*" and then
// once per PATHEXT extension ("true.COM", "true.EXE", ...), and reading
// /usr/bin is the dearest thing a launch does. So the names of the directory
// read last are kept, in memory and for this process only, and answer while
// the directory has the same device, inode, modification and change times.
// Adding, removing or renaming an entry sets the change time to the current
// time; only a second change within the same tick of the file system's clock
// could leave the times as they were, so a directory that changed less than
// kSettled seconds before it was read (more than FAT's 2-second stamps) is
// not kept.
constexpr time_t kSettled = 3;

struct Names {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {}, ctime = {};
  std::string names;  // each name followed by a NUL
};

std::mutex last_lock;
std::shared_ptr<const Names> &last_read() {
  static auto *last = new std::shared_ptr<const Names>;
  return *last;
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool describes(const Names &kept, const struct stat &st) {
  return kept.dev == st.st_dev && kept.ino == st.st_ino && same_time(kept.mtime, st.st_mtim) &&
         same_time(kept.ctime, st.st_ctim);
}

bool settled(const struct stat &st, const timespec &read_at) {
  return st.st_mtim.tv_sec + kSettled < read_at.tv_sec && st.st_ctim.tv_sec + kSettled < read_at.tv_sec;
}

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

std::shared_ptr<const std::string> directory_names(int fd, int *error) {
  *error = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(last_lock);
    const std::shared_ptr<const Names> &last = last_read();
    if (last && describes(*last, st)) return std::shared_ptr<const std::string>(last, &last->names);
  }
  timespec read_at;
  clock_gettime(CLOCK_REALTIME, &read_at);
  auto read = std::make_shared<Names>();
  read->dev = st.st_dev;
  read->ino = st.st_ino;
  read->mtime = st.st_mtim;
  read->ctime = st.st_ctim;
  DirReader reader(fd);
  while (const char *name = reader.next(error)) read->names.append(name).push_back('\0');
  if (*error) return nullptr;
  if (settled(st, read_at)) {
    std::lock_guard<std::mutex> hold(last_lock);
    last_read() = read;
  }
  return std::shared_ptr<const std::string>(read, &read->names);
}

std::string_view next_name(const std::string &names, size_t *at) {
  if (*at >= names.size()) return {};
  size_t end = names.find('\0', *at);
  std::string_view name(names.data() + *at, end - *at);
  *at = end + 1;
  return name;
}

bool entry_ignoring_case(const std::string &dir, std::u16string_view name, std::string *entry) {
  entry->clear();
  int fd = sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  int error;
  std::shared_ptr<const std::string> names = directory_names(fd, &error);
  close(fd);
  if (!names) return false;
  size_t at = 0;
  for (std::string_view found; !(found = next_name(*names, &at)).empty();) {
    if (found == "." || found == "..") continue;
    if (!entry->empty() && found >= *entry) continue;
    if (equal_ignoring_case(found, name)) entry->assign(found);
  }
  return true;
}

}  // namespace host
