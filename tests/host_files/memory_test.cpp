// The names that the host keeps of the directory read last, against its
// time bounds: a directory changed a moment ago is trusted only for a moment
// after its read, one that has been settled for longer is trusted while its
// times stay. The clock is the system-call table's, moved by the test; the
// change that the directory's times cannot show (a second one within the
// tick of the file system's clock) is a name that the directory reads leave
// out until the test lets it through.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "../../host/internal/listing.h"
#include "../../host/internal/sys.h"
#include "fixture.h"

namespace files_test {
namespace {

// The name that the reads leave out while hiding is set.
const char *hidden;
// The monotonic clock, in nanoseconds; the real-time clock is moved by
// realtime_ahead seconds.
long long monotonic_now;
time_t realtime_ahead;

ssize_t hiding_getdents64(int fd, void *buf, size_t count) {
  ssize_t n = ::getdents64(fd, buf, count);
  if (n <= 0 || !hidden) return n;
  char *bytes = static_cast<char *>(buf);
  size_t kept = 0;
  for (size_t at = 0; at < static_cast<size_t>(n);) {
    auto *e = reinterpret_cast<struct dirent64 *>(bytes + at);
    size_t length = e->d_reclen;
    if (strcmp(e->d_name, hidden) != 0) {
      memmove(bytes + kept, e, length);
      kept += length;
    }
    at += length;
  }
  return static_cast<ssize_t>(kept);
}

int moved_clock(clockid_t clock, timespec *now) {
  if (clock == CLOCK_MONOTONIC) {
    now->tv_sec = static_cast<time_t>(monotonic_now / 1000000000);
    now->tv_nsec = static_cast<long>(monotonic_now % 1000000000);
    return 0;
  }
  int r = ::clock_gettime(clock, now);
  now->tv_sec += realtime_ahead;
  return r;
}

class MemoryTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    host::forget_directory_names();
    host::sys.getdents64 = hiding_getdents64;
    host::sys.clock_gettime = moved_clock;
  }
  void TearDown() override {
    host::sys = saved_;
    hidden = nullptr;
    host::forget_directory_names();
    FilesTest::TearDown();
  }
  host::SysCalls saved_ = host::sys;
};

constexpr long long kMs = 1000 * 1000;

TEST_F(MemoryTest, AChangeItsTimesCannotShowIsSeenAfterTheMomentUnlessSettled) {
  struct Row {
    const char *name;
    time_t changed_ago;   // how long before the read the directory last changed, in seconds
    long long later_ns;   // when it is asked again, after its read
    bool times_show_it;   // whether the change also sets the directory's modification time
    bool seen;
  } rows[] = {
      {"changed just now, asked within the moment", 0, 50 * kMs, false, false},
      {"changed just now, asked after the moment", 0, 150 * kMs, false, true},
      {"changed just now, a change its times show", 0, 50 * kMs, true, true},
      {"settled, asked long after", 10, 100000 * 1000 * kMs, false, false},
      {"settled, a change its times show", 10, 50 * kMs, true, true},
  };
  int k = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string dir = "d" + std::to_string(k++);
    mkdirs(dir);
    touch(dir + "/new");
    const std::u16string wanted = u"T:\\" + u16(dir) + u"\\NEW";
    monotonic_now = 1000 * 1000 * kMs;
    realtime_ahead = row.changed_ago;
    // The read that the memory keeps, before the change.
    hidden = "new";
    EXPECT_EQ(GetFileAttributesW(wanted.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The change, and the next question.
    hidden = nullptr;
    if (row.times_show_it) {
      struct stat st;
      ASSERT_EQ(stat(path(dir).c_str(), &st), 0);
      timespec times[2] = {st.st_atim, st.st_mtim};
      times[1].tv_sec -= 100;
      ASSERT_EQ(utimensat(AT_FDCWD, path(dir).c_str(), times, 0), 0);
    }
    monotonic_now += row.later_ns;
    EXPECT_EQ(GetFileAttributesW(wanted.c_str()) != INVALID_FILE_ATTRIBUTES, row.seen);
  }
}

}  // namespace
}  // namespace files_test
