// Reading directories: the one reader of the host, the names of the
// directory read last, and the match of a DOS name ignoring case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "../internal/casefold.h"
#include "../internal/listing.h"
#include "../internal/sys.h"
#include "../internal/utf.h"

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
// could leave the times as they were. A directory that changed kSettled
// seconds or more before it was read (more than FAT's 2-second stamps) is
// past that, and its names answer for as long as its times stay. One that
// changed later answers only for kMoment after its read: long enough for the
// calls of one search, which thus read it once even when it was made a
// moment ago, and short enough that a change its times cannot show is seen
// as soon as a change that came a moment later would be.
constexpr time_t kSettled = 3;
constexpr long long kMomentNs = 100 * 1000 * 1000;

struct Names {
  std::string path;  // the one it was read by, without a trailing '/'; may be empty
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime = {}, ctime = {};
  bool settled = false;
  long long read_at_ns = 0;  // on the monotonic clock
  std::shared_ptr<const Listing> listing;
};


bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

long long monotonic_ns() {
  timespec t;
  sys.clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

bool describes(const Names &kept, const struct stat &st) {
  return kept.dev == st.st_dev && kept.ino == st.st_ino && same_time(kept.mtime, st.st_mtim) &&
         same_time(kept.ctime, st.st_ctim) && (kept.settled || monotonic_ns() - kept.read_at_ns < kMomentNs);
}

bool settled(const struct stat &st) {
  timespec now;
  sys.clock_gettime(CLOCK_REALTIME, &now);
  return st.st_mtim.tv_sec + kSettled < now.tv_sec && st.st_ctim.tv_sec + kSettled < now.tv_sec;
}

// A test that only rules out: whether the POSIX name found may equal want
// (in the host's lossless form) ignoring case. Simple case folding keeps the
// number of code points, each of which is one to four bytes and one or two
// UTF-16 units; and an ASCII byte that begins both, or follows only ASCII
// in both, is a whole character that folds only to its ASCII lower case.
bool may_equal_ignoring_case(std::string_view found, std::u16string_view want) {
  if (found.size() * 2 < want.size() || found.size() > want.size() * 4) return false;
  for (size_t k = 0; k < found.size() && k < want.size(); ++k) {
    auto b = static_cast<unsigned char>(found[k]);
    char16_t c = want[k];
    if (b >= 0x80 || c >= 0x80) break;
    if (utf::ascii_lower(b) != utf::ascii_lower(c)) return false;
  }
  return true;
}

// The program search asks the directory read last for one extension after
// another of the same stem ("true.COM", "true.EXE", ...): the names that
// may begin with its first letter are picked out once, in one pass over the
// listing, and the other questions look at those alone. Kept with the
// listing they come from, which they keep alive, so that they are never
// taken for another's.
struct Candidates {
  std::shared_ptr<const Listing> listing;
  int first = -1;               // the ASCII first letter, folded
  std::vector<uint32_t> names;  // the indices of the names that may begin with it
};

// The process's memory of the directory read last, under one lock.
struct Memory {
  std::shared_ptr<const Names> last;
  Candidates candidates;
};

std::mutex memory_lock;
Memory &memory() {
  static auto *kept = new Memory;
  return *kept;
}

// The indices of the names of listing that may equal a name whose first
// character is the ASCII first (folded): those that begin with it in either
// case, or with a byte that is not ASCII (which may fold to it).
std::vector<uint32_t> names_beginning_with(const std::shared_ptr<const Listing> &listing, int first) {
  std::lock_guard<std::mutex> hold(memory_lock);
  Candidates &c = memory().candidates;
  if (c.listing != listing || c.first != first) {
    c.listing = listing;
    c.first = first;
    c.names.clear();
    const char *names = listing->names.data();
    const uint32_t *starts = listing->starts.data();
    for (size_t k = 0, n = listing->size(); k < n; ++k) {
      auto b = static_cast<unsigned char>(names[starts[k]]);
      if (b >= 0x80 || utf::ascii_lower(b) == first) c.names.push_back(static_cast<uint32_t>(k));
    }
  }
  return c.names;
}

// Reads an open directory (which it does not own) from where its offset
// stands, a buffer at a time, and gives its names one by one ("." and ".."
// included, as the directory has them). The first buffer is its own, a
// small one; a directory that fills it is read on into a large one.
class DirReader {
 public:
  explicit DirReader(int fd) : fd_(fd) {}
  // The next name, valid until the next call; null at the end (*error 0) or
  // when the directory cannot be read (*error the errno).
  const char *next(int *error);

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t next_ = 0, used_ = 0;
  bool at_end_ = false;
  alignas(8) char small_[4096];
};

const char *DirReader::next(int *error) {
  *error = 0;
  if (next_ >= used_) {
    if (at_end_) return nullptr;
    // Most directories on a search's way hold a few names: their reading
    // allocates nothing. One whose names filled the small buffer, less than
    // one more record, goes on into the large one.
    if (!buffer_ && used_ + 512 > sizeof small_) buffer_.reset(new char[kReadBuffer]);
    char *into = buffer_ ? buffer_.get() : small_;
    size_t room = buffer_ ? kReadBuffer : sizeof small_;
    ssize_t n = robust_getdents(fd_, into, room);
    if (n <= 0) {
      at_end_ = true;
      *error = n < 0 ? errno : 0;
      return nullptr;
    }
    next_ = 0;
    used_ = static_cast<size_t>(n);
  }
  auto *e = reinterpret_cast<const struct dirent64 *>((buffer_ ? buffer_.get() : small_) + next_);
  next_ += e->d_reclen;
  return e->d_name;
}

}  // namespace

// The names of fd, read from its start.
std::shared_ptr<const Listing> read_listing(int fd, int *error) {
  *error = 0;
  auto listing = std::make_shared<Listing>();
  listing->starts.reserve(16);
  DirReader reader(fd);
  while (const char *name = reader.next(error)) {
    listing->starts.push_back(static_cast<uint32_t>(listing->names.size()));
    listing->names.append(name, strlen(name) + 1);  // with its NUL
  }
  if (*error) return nullptr;
  return listing;
}

namespace {

// A directory's times taken before its read, or after it: after is as good.
// Had it changed during the read, its change time would be the current time
// and its names would answer only for the moment that any unsettled
// directory's do; a directory whose times are settled after the read did not
// change while it was read.
void keep(const struct stat &st, std::string_view path, std::shared_ptr<const Listing> listing) {
  auto kept = std::make_shared<Names>();
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  kept->path.assign(path);
  kept->dev = st.st_dev;
  kept->ino = st.st_ino;
  kept->mtime = st.st_mtim;
  kept->ctime = st.st_ctim;
  kept->settled = settled(st);
  kept->read_at_ns = monotonic_ns();
  kept->listing = std::move(listing);
  std::lock_guard<std::mutex> hold(memory_lock);
  memory().last = std::move(kept);
}

// directory_names, with the starts of the names.
std::shared_ptr<const Listing> directory_listing(int fd, int *error) {
  *error = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    const std::shared_ptr<const Names> &last = memory().last;
    if (last && describes(*last, st)) return last->listing;
  }
  std::shared_ptr<const Listing> listing = read_listing(fd, error);
  if (listing) keep(st, {}, listing);
  return listing;
}

}  // namespace

std::shared_ptr<const Listing> kept_listing(int fd, const std::string &path) {
  std::string_view key = path;
  while (key.size() > 1 && key.back() == '/') key.remove_suffix(1);
  std::shared_ptr<const Names> last;
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    last = memory().last;
  }
  if (!last || key.empty() || last->path != key) return nullptr;
  struct stat st;
  if ((fd >= 0 ? fstat(fd, &st) : stat(last->path.c_str(), &st)) != 0 || !describes(*last, st)) return nullptr;
  return last->listing;
}

void keep_listing(int fd, const std::string &path, std::shared_ptr<const Listing> listing) {
  struct stat st;
  if (fstat(fd, &st) == 0) keep(st, path, std::move(listing));
}

std::shared_ptr<const std::string> directory_names(int fd, int *error) {
  std::shared_ptr<const Listing> listing = directory_listing(fd, error);
  if (!listing) return nullptr;
  return std::shared_ptr<const std::string>(listing, &listing->names);
}

void forget_directory_names() {
  std::lock_guard<std::mutex> hold(memory_lock);
  memory() = Memory();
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
  // The directory read last answers by its path and times, without being
  // opened: the program search asks it for one extension after another.
  std::shared_ptr<const Listing> listing = kept_listing(-1, dir);
  if (!listing) {
    int fd = sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    int error = 0;
    if ((listing = read_listing(fd, &error))) keep_listing(fd, dir, listing);
    close(fd);
    if (!listing) return false;
  }
  if (name.empty()) return true;
  // The first letter rules out most names at once; only the others are
  // looked at further.
  auto consider = [&](size_t k) {
    std::string_view found = listing->name(k);
    if (!may_equal_ignoring_case(found, name)) return;
    if (found == "." || found == "..") return;
    if (!entry->empty() && found >= *entry) return;
    if (equal_ignoring_case(found, name)) entry->assign(found);
  };
  if (name[0] < 0x80) {
    for (uint32_t k : names_beginning_with(listing, utf::ascii_lower(static_cast<int>(name[0])))) consider(k);
  } else {
    for (size_t k = 0, n = listing->size(); k < n; ++k) consider(k);
  }
  return true;
}

}  // namespace host
