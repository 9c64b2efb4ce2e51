// The program search as a launch makes it, counted through the host's
// system-call table: how often each directory on the way is read, and that
// the names the host keeps of the directory read last never hide a change.
#define wmain opla_wmain
#include "../../programs/opla/opla.cpp"
#undef wmain

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../host/internal/dospath.h"
#include "../../host/internal/listing.h"
#include "../../host/internal/sys.h"
#include "../../host/internal/text.h"
#include "support/saved_variable.h"
#include "support/temp_dir.h"

namespace {

// Each read of a directory ends with the call that finds nothing more: those
// calls, by the directory's path.
std::map<std::string, int> *reads;

ssize_t counting_getdents64(int fd, void *buf, size_t count) {
  ssize_t n = ::getdents64(fd, buf, count);
  if (n == 0 && reads) {
    char path[PATH_MAX];
    ssize_t len = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (len > 0) ++(*reads)[std::string(path, static_cast<size_t>(len))];
  }
  return n;
}


void touch(const std::string &path) { close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755)); }

// A fresh tree for each test, made a moment before the search, the current
// directory empty; every search stands for a new launch of the launcher.
struct SearchMemory : ::testing::Test {
  test_support::TempDir tmp{"opla-search"};
  std::string cwd = tmp / "cwd";
  std::map<std::string, int> counted;
  host::SysCalls saved = host::sys;
  test_support::SavedVariable path{"PATH"}, pathext{"PATHEXT", ".com;.exe;.bat"}, drives{"ZELK_DRIVES", nullptr};

  SearchMemory() {
    std::filesystem::create_directories(cwd);
    host::reset_drive_map();
    host::forget_directory_names();
    reads = &counted;
    host::sys.getdents64 = counting_getdents64;
  }
  ~SearchMemory() override {
    host::sys = saved;
    reads = nullptr;
    host::forget_directory_names();
  }

  // The POSIX path of what a new launch's search finds, empty for nothing.
  std::string launch_search(const char16_t *name) {
    host::forget_directory_names();
    test_support::SavedDirectory here(cwd);
    WCHAR *full = nullptr;
    if (!search_path(name, &full)) return {};
    std::string posix;
    EXPECT_EQ(host::posix_path_from_dos(full, &posix), 0u);
    free(full);
    return posix;
  }
};

TEST_F(SearchMemory, EachDirectoryOnTheWayIsReadOncePerLaunch) {
  // p1 holds a name that the probe matches and no candidate does; p2 one
  // whose extension comes last; p3 is never reached.
  for (const char *d : {"p1", "p2", "p3"}) std::filesystem::create_directories(tmp / d);
  touch(tmp / "p1/prog.txt");
  touch(tmp / "p2/prog.bat");
  touch(tmp / "p3/prog.com");
  path.set((tmp / "p1" + ":" + tmp / "p2" + ":" + tmp / "p3").c_str());
  EXPECT_EQ(launch_search(u"prog"), tmp / "p2/prog.bat");
  EXPECT_EQ(counted, (std::map<std::string, int>{{cwd, 1}, {tmp / "p1", 1}, {tmp / "p2", 1}}));
  // The next launch reads them again, once each.
  counted.clear();
  EXPECT_EQ(launch_search(u"PROG"), tmp / "p2/prog.bat");
  EXPECT_EQ(counted, (std::map<std::string, int>{{cwd, 1}, {tmp / "p1", 1}, {tmp / "p2", 1}}));
}

TEST_F(SearchMemory, AChangeBetweenTwoLaunchesIsSeen) {
  // The current directory alone: the last directory one search reads is
  // the first the next one reads.
  std::string dir = cwd;
  path.set(nullptr);
  struct Step {
    const char *name;
    const char *create;  // under dir, before the launch; null: nothing
    const char *remove;
    std::string expected;
  } steps[] = {
      {"first launch", "prog.exe", nullptr, dir + "/prog.exe"},
      {"a better extension in another letter case", "PROG.COM", nullptr, dir + "/PROG.COM"},
      {"that one gone again", nullptr, "PROG.COM", dir + "/prog.exe"},
      {"the last one gone", nullptr, "prog.exe", ""},
      {"a new one", "Prog.Bat", nullptr, dir + "/Prog.Bat"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    if (s.create) touch(dir + "/" + s.create);
    if (s.remove) unlink((dir + "/" + s.remove).c_str());
    // The change is made to show in the directory's times even within the
    // tick of the clock in which the last one was made: the memory must
    // notice it whatever else the search does.
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 100 + static_cast<time_t>(&s - steps);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    // Launched without forgetting what the last one read: this process's
    // memory is what is tested.
    test_support::SavedDirectory here(cwd);
    WCHAR *full = nullptr;
    std::string found;
    if (search_path(u"prog", &full)) {
      EXPECT_EQ(host::posix_path_from_dos(full, &found), 0u);
      free(full);
    }
    EXPECT_EQ(found, s.expected);
  }
}

}  // namespace
