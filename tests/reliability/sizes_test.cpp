// Hostile sizes: very many arguments, the largest arguments and environment
// strings that the kernel passes through exec, a PATH of 10,000 elements,
// paths deeper than PATH_MAX, and a directory of 100,000 entries searched
// ignoring letter case. Each run has a generous time limit (a hang fails
// it, nothing is timed) and its peak memory is bounded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "support.h"

using namespace reliability;
using opla_test::dos;
using opla_test::kLaunchFailed;
using opla_test::kUnixPathFailed;
using opla_test::read_file;
using opla_test::system_text;

namespace {

// The longest single argument or environment string exec takes
// (MAX_ARG_STRLEN, 32 pages), its terminator included.
constexpr size_t kMaxArgStrlen = 32 * 4096;

#ifdef RELIABILITY_SANITIZED
constexpr long kMemoryLimitKib = 4L << 20;  // the sanitizers' shadow memory
#else
constexpr long kMemoryLimitKib = 256L << 10;
#endif

constexpr int kTimeLimitMs = 20000;

void report_size(const char *what, const Result &r) {
  std::cout << "[ figures  ] " << what << ": status " << r.status << ", peak memory "
            << r.max_rss_kib << " KiB\n";
}

// A chain of directories whose full path is longer than PATH_MAX, with the
// probe at the bottom. Made and removed through descriptors.
struct DeepTree {
  std::string top;
  std::string path;  // the deepest directory
  int fd = -1;       // open on it
  DeepTree(const std::string &parent, size_t longer_than) : top(parent + "/deep") {
    mkdir(top.c_str(), 0755);
    fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path = top;
    for (int level = 0; path.size() <= longer_than; ++level) {
      std::string name = std::string(200, 'd') + std::to_string(level);
      mkdirat(fd, name.c_str(), 0755);
      int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
      path += "/" + name;
    }
    std::string image = read_file(probe_path());
    int out = openat(fd, "tool", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    EXPECT_EQ(write(out, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(out);
  }
  ~DeepTree() {
    close(fd);
    remove_tree(top);
  }
};

Env probe_env(const TempDir &dir) {
  Env env = base_env();
  env["PROBE_REPORT"] = dir / "report";
  return env;
}

}  // namespace

TEST(Sizes, HundredThousandArguments) {
  Subreaper reaper;
  TempDir dir;
  std::vector<std::string> args;
  for (int i = 0; i < 100000; ++i) args.push_back(i % 10 == 0 ? "a b" : i % 10 == 1 ? "" : "x" + std::to_string(i));
  Spawn s;
  s.args = {"/wait", dos(probe_path())};
  s.args.insert(s.args.end(), args.begin(), args.end());
  s.env = probe_env(dir);
  Result r = run(s, kTimeLimitMs);
  report_size("100,000 arguments", r);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_report(dir / "report").args, args);
  EXPECT_LT(r.max_rss_kib, kMemoryLimitKib);
  EXPECT_EQ(reap_children(10000), 0);
}

TEST(Sizes, TheLargestArgumentsExecPasses) {
  Subreaper reaper;
  TempDir dir;
  // One argument of the largest size exec takes, made of what the quoting
  // has to escape; and eight of them, a megabyte in all.
  std::string big;
  while (big.size() < kMaxArgStrlen - 1) big += "a b\\\"c\\\\ \t";
  big.resize(kMaxArgStrlen - 1);
  for (int count : {1, 8}) {
    SCOPED_TRACE(std::to_string(count) + " of them");
    std::vector<std::string> args(static_cast<size_t>(count), big);
    Spawn s;
    s.args = {"/wait", dos(probe_path())};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = probe_env(dir);
    Result r = run(s, kTimeLimitMs);
    report_size(count == 1 ? "an argument of 128 KiB - 1" : "8 arguments of 128 KiB - 1", r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(read_report(dir / "report").args == args);
    EXPECT_LT(r.max_rss_kib, kMemoryLimitKib);
  }
}

TEST(Sizes, AMegabyteArgumentCannotBePassed) {
  // Our own exec of the launcher refuses it: no launcher runs at all.
  Spawn s;
  s.args = {"/wait", dos(probe_path()), std::string(1 << 20, 'a')};
  s.env = base_env();
  Result r = run(s, kTimeLimitMs);
  EXPECT_EQ(r.exec_errno, E2BIG);

  // A megabyte argument that the launcher itself would pass on, from a
  // desktop entry's Exec line: its exec fails (E2BIG), and it says so. The
  // shell's code for a failure it has no code of its own for is SE_ERR_FNF,
  // and that is the text the launcher shows.
  Subreaper reaper;
  TempDir dir;
  for (auto d : {"data/mime", "data/applications", "config", "docs"}) std::filesystem::create_directories(dir / d);
  opla_test::write_file(dir / "data/mime/globs2", "50:text/plain:*.txt\n");
  opla_test::write_file(dir / "data/applications/big.desktop",
                        "[Desktop Entry]\nType=Application\nName=big\nExec=" + probe_path() + " " +
                            std::string(1 << 20, 'b') + " %f\n");
  opla_test::write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=big.desktop\n");
  opla_test::write_file(dir / "docs/notes.txt", "hello\n");
  Spawn d;
  d.args = {"/wait", dos(dir / "docs/notes.txt")};
  d.env = probe_env(dir);
  d.env["XDG_DATA_HOME"] = dir / "data";
  d.env["XDG_CONFIG_HOME"] = dir / "config";
  Result rd = run(d, kTimeLimitMs);
  report_size("a megabyte argument from a desktop entry", rd);
  EXPECT_EQ(rd.status, 1);
  EXPECT_EQ(rd.out, std::string(kLaunchFailed) + ": " + system_text(2, "") + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "report"));
  EXPECT_LT(rd.max_rss_kib, kMemoryLimitKib);
  EXPECT_EQ(reap_children(10000), 0);
}

TEST(Sizes, TheLargestDiagnosticsConfiguration) {
  Subreaper reaper;
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  copy_probe(dir / "bin/tool");
  // The largest ZELKDEBUG exec passes: about 11,000 channels, given in
  // descending order so that every one is inserted at the front; and one
  // item of that size, whose name is too long to count.
  std::string many = "trace+opla";
  for (int i = 99999; many.size() + 12 < kMaxArgStrlen - 1 - strlen("ZELKDEBUG="); --i) {
    char item[32];
    snprintf(item, sizeof item, ",warn-c%05d", i);
    many += item;
  }
  std::string one = "trace+" + std::string(kMaxArgStrlen - 1 - strlen("ZELKDEBUG=") - 17, 'x') + ",trace+opla";
  for (const std::string *value : {&many, &one}) {
    SCOPED_TRACE(value == &many ? "many channels" : "one long item");
    ASSERT_LT(strlen("ZELKDEBUG=") + value->size(), kMaxArgStrlen);
    Spawn s;
    s.args = {"/wait", "tool"};
    s.env = probe_env(dir);
    s.env["PATH"] = dir / "bin";
    s.env["ZELKDEBUG"] = *value;
    Result r = run(s, kTimeLimitMs);
    report_size(value == &many ? "ZELKDEBUG of 11,000 channels" : "ZELKDEBUG of one 128 KiB item", r);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.err.find(":trace:opla:search_path Searching in "), std::string::npos) << r.err.substr(0, 500);
    EXPECT_LT(r.max_rss_kib, kMemoryLimitKib);
  }
  // A megabyte of it is refused by our own exec.
  Spawn s;
  s.args = {"/?"};
  s.env = base_env();
  s.env["ZELKDEBUG"] = "trace+" + std::string(1 << 20, 'x');
  EXPECT_EQ(run(s, kTimeLimitMs).exec_errno, E2BIG);
  EXPECT_EQ(reap_children(10000), 0);
}

TEST(Sizes, APathOfTenThousandElements) {
  Subreaper reaper;
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "cwd");
  copy_probe(dir / "bin/tool");
  // Short elements, so that the variable stays within what exec passes;
  // the program is in the last one. The launcher's own search takes a
  // PATH of at most 8190 characters and looks in "." alone past that; the
  // shell then searches every element.
  std::string path;
  for (int i = 0; i < 9999; ++i) path += "/x/" + std::to_string(i) + ":";
  path += dir / "bin";
  ASSERT_LT(path.size() + 5, kMaxArgStrlen);
  struct Case {
    const char *name;
    std::string program;
    int status;
    std::string out;
  } cases[] = {
      {"found in the last element", "tool", 0, ""},
      {"found nowhere", "nosuchprogram", 1, std::string(kLaunchFailed) + ": " + system_text(2, "") + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Spawn s;
    s.args = {"/wait", c.program};
    s.env = probe_env(dir);
    s.env["PATH"] = path;
    s.cwd = dir / "cwd";
    Result r = run(s, kTimeLimitMs);
    report_size(c.status ? "PATH of 10,000 elements, program missing" : "PATH of 10,000 elements", r);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.status == 0) {
      EXPECT_EQ(read_report(dir / "report").argv0, dir / "bin/tool");
    }
    EXPECT_LT(r.max_rss_kib, kMemoryLimitKib);
  }
  EXPECT_EQ(reap_children(10000), 0);
}

TEST(Sizes, PathsDeeperThanPathMax) {
  Subreaper reaper;
  TempDir dir;
  DeepTree deep(dir.path(), PATH_MAX + 100);
  ASSERT_GT(deep.path.size(), static_cast<size_t>(PATH_MAX));
  const std::string unix_failed = kUnixPathFailed;
  // The name cannot be reached: the shell finds no such file.
  const std::string not_found = std::string(kLaunchFailed) + ": " + system_text(2, "") + "\n";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool in_deep;  // run from inside the deep directory
    std::string out;
  } cases[] = {
      // No system call takes such a path whole: a clear report, nothing run.
      {"a /unix path", {"/wait", "/unix", deep.path + "/tool"}, false, unix_failed},
      {"a DOS path as the program name", {"/wait", dos(deep.path + "/tool")}, false, not_found},
      {"a relative name from inside it", {"/wait", "tool"}, true, not_found},
      {"a relative path from inside it", {"/wait", ".\\tool"}, true, not_found},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Spawn s;
    s.args = c.args;
    s.env = probe_env(dir);
    s.env["PATH"] = "/nonexistent";
    int deep_fd = deep.fd;
    if (c.in_deep) s.before_exec = [deep_fd] { (void)!fchdir(deep_fd); };
    Result r = run(s, kTimeLimitMs);
    report_size(c.name, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "report"));
    EXPECT_LT(r.max_rss_kib, kMemoryLimitKib);
  }
  EXPECT_EQ(reap_children(10000), 0);
}

TEST(Sizes, ADirectoryOfHundredThousandEntries) {
  Subreaper reaper;
  DesktopTree desk;
  const TempDir &dir = desk.root;
  std::string big = dir / "big";
  std::filesystem::create_directories(big);
  // Links to a few files: a directory entry without an inode of its own is
  // much cheaper to make (a file takes at most 65,000 links).
  int fd = open(big.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 100000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "entry-%06d.dat", i);
    if (i % 50000 == 0) close(openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    else ASSERT_EQ(linkat(fd, i < 50000 ? "entry-000000.dat" : "entry-050000.dat", fd, name, 0), 0);
  }
  close(fd);
  copy_probe(big + "/Tool");
  write_file(big + "/Notes.txt", "hello\n");
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> probe_args;  // what the program got
  } cases[] = {
      {"a program by its DOS path", {"/wait", dos(big) + "\\TOOL", "x"}, 0, {"x"}},
      {"a program along PATH", {"/wait", "TOOL", "x"}, 0, {"x"}},
      {"a document", {"/wait", dos(big) + "\\NOTES.TXT"}, 0, {"--text", big + "/Notes.txt"}},
      {"a missing name", {"/wait", dos(big) + "\\NOSUCH"}, 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink((dir / "report").c_str());
    Spawn s;
    s.args = c.args;
    s.env = probe_env(dir);
    s.env["PATH"] = big;
    s.env["XDG_DATA_HOME"] = dir / "data";
    s.env["XDG_CONFIG_HOME"] = dir / "config";
    Result r = run(s, kTimeLimitMs);
    report_size(c.name, r);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ(read_report(dir / "report").args, c.probe_args);
    } else {
      EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(2, "") + "\n");
    }
    EXPECT_LT(r.max_rss_kib, kMemoryLimitKib);
  }
  EXPECT_EQ(reap_children(10000), 0);
}
