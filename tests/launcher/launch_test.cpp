// Starting programs: arguments, working directory, priority, inheritance,
// architecture, exit codes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

namespace {

// One launch of the probe with a report file of its own, so a report can never be left over from
// another case. dir is declared first because report is built from it.
struct Probe {
  TempDir dir;
  std::string report = dir / "report";
  Env env = base_env();
  Probe() { env["PROBE_REPORT"] = report; }
  Result run(std::vector<std::string> args, const std::string &cwd = {}) {
    return run_opla(args, env, cwd);
  }
  Report read() { return read_report(report); }
};

}  // namespace

// The launcher has to put its arguments into one command line that is split again for the program.
// Each row is a string that careless quoting would split, merge or drop on that way.
TEST(Launch, ArgumentsArriveUnchanged) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"none", {}},
      {"space", {"a b"}},
      {"quote", {"c\"d"}},
      {"trailing backslash", {"e\\"}},
      {"backslash before the closing quote", {"f\\ g\\"}},
      {"empty", {""}},
      {"escaped quote", {"x\\\"y"}},
      {"all of the table at once", {"a b", "c\"d", "e\\", "f\\ g\\", ""}},
      {"tab", {"a\tb"}},
      {"backslash runs", {"\\\\\\\"", "\\\\ \\\\", "\\\\"}},
      {"options after the program name", {"/min", "/wait", "/d", "x"}},
      {"non-ASCII", {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac \xf0\x9f\x98\x80"}},
      {"bytes that are not UTF-8", {"\xff\xfe", "a\x80z", "\xed\xa0\x80"}},
      {"a quote alone", {"\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    std::vector<std::string> args{"/wait", dos(probe_path())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Stops here on failure, since without a successful run there is no report worth comparing.
    ASSERT_EQ(p.run(args).status, 0);
    EXPECT_EQ(p.read().args, c.args);
  }
}

TEST(Launch, RandomArgumentsRoundTrip) {
  // Seeded, so that a failure can be reproduced.
  std::mt19937 rng(20261222);
  // Weighted towards blanks, quotes and backslashes, whose combinations decide the quoting; "\xff"
  // is not valid UTF-8 and must survive as a byte.
  const std::vector<std::string> pieces = {"a", "Z", " ", "\t", "\"", "\\", "\\\\", "\xc3\xa9", "\xff", "/", ";", "*"};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> args;
    // Zero to five arguments of zero to seven pieces each, so empty lists and empty arguments turn
    // up as well.
    int count = static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      std::string a;
      int len = static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) a += pieces[rng() % pieces.size()];
      args.push_back(a);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    Probe p;
    std::vector<std::string> cmd{"/wait", dos(probe_path())};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ASSERT_EQ(p.run(cmd).status, 0);
    EXPECT_EQ(p.read().args, args);
  }
}

// The program is typed by its DOS path, yet argv[0] has to be the POSIX path.
TEST(Launch, ProgramRunsByItsRealPath) {
  Probe p;
  ASSERT_EQ(p.run({"/wait", dos(probe_path())}).status, 0);
  EXPECT_EQ(p.read().argv0, probe_path());
}

// A program ended by a signal is reported as 128 plus the signal's number, as shells do: SIGTERM,
// 15, gives 143 and SIGKILL, 9, gives 137. The /exec rows show that it waits for the program
// without /wait.
TEST(Launch, WaitGivesTheExitCode) {
  struct Case {
    const char *name;
    std::string option;
    std::string exit, signal;
    int expected;
  } cases[] = {
      {"/wait exit 7", "/wait", "7", "", 7},
      {"/w exit 0", "/w", "0", "", 0},
      {"/wait exit 255", "/WAIT", "255", "", 255},
      {"/exec exit 42", "/exec", "42", "", 42},
      {"/wait SIGTERM", "/wait", "", "15", 128 + 15},
      {"/exec SIGKILL", "/exec", "", "9", 128 + 9},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    // Both settings use the same variable, so a row fills in either exit or signal and leaves the
    // other empty; a row with neither would run the probe with no instruction.
    if (!c.exit.empty()) p.env["PROBE_DO"] = "exit:" + c.exit;
    if (!c.signal.empty()) p.env["PROBE_DO"] = "signal:" + c.signal;
    EXPECT_EQ(p.run({c.option, dos(probe_path())}).status, c.expected);
  }
}

// The probe sleeps for 20 seconds and would then exit with 9. A status of 0 together with a child
// still alive shows that the launcher neither waited nor passed the program's code on.
TEST(Launch, WithoutWaitEndsAtOnceWhileTheProgramRuns) {
  Probe p;
  std::string pidfile = p.dir / "pid";
  p.env["PROBE_PIDFILE"] = pidfile;
  p.env["PROBE_SLEEP_MS"] = "20000";
  p.env["PROBE_DO"] = "exit:9";
  Result r = p.run({dos(probe_path())});
  EXPECT_EQ(r.status, 0);
  // The launcher may return before the probe has written its pid, so the file is awaited rather
  // than read at once.
  ASSERT_TRUE(wait_for_file(pidfile, 10000));
  pid_t child = std::stoi(read_file(pidfile));
  EXPECT_TRUE(alive(child));
  // Ends the sleeping probe, which would otherwise outlive the test.
  kill(child, SIGKILL);
}

// Every spelling of /d must end in the same directory: attached or separate, in either case, with
// or without quotes. With two of them the second replaces the first.
TEST(Launch, WorkingDirectory) {
  TempDir work;
  std::string spaced = work / "with space";
  mkdir(spaced.c_str(), 0755);
  struct Case {
    const char *name;
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {"attached", {"/d" + dos(work.path())}, work.path()},
      {"next argument", {"/d", dos(work.path())}, work.path()},
      {"upper-case option", {"/D", dos(spaced)}, spaced},
      {"quoted", {"/d\"" + dos(spaced) + "\""}, spaced},
      {"quoted next argument", {"/d", "\"" + dos(spaced) + "\""}, spaced},
      {"later /d wins", {"/d", "C:\\", "/d", dos(work.path())}, work.path()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    std::vector<std::string> args = c.options;
    args.push_back("/wait");
    args.push_back(dos(probe_path()));
    ASSERT_EQ(p.run(args).status, 0);
    EXPECT_EQ(p.read().cwd, c.expected);
  }
}

TEST(Launch, MissingWorkingDirectoryIsReported) {
  Probe p;
  std::string missing = p.dir / "missing";
  Result r = p.run({"/d", dos(missing), "/wait", dos(probe_path())});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 is a prefix test; the system text after the prefix is left open.
  EXPECT_EQ(r.out.rfind(kLaunchFailed, 0), 0u) << r.out;
}

TEST(Launch, PriorityClassesBecomeNiceValues) {
  errno = 0;
  // The nice value the test itself runs at, which a program started without a priority option
  // inherits.
  int own = getpriority(PRIO_PROCESS, 0);
  // Raising the priority needs the privilege; without it the start still
  // goes ahead at the default.
  bool may_raise = geteuid() == 0;
  // The expected value for classes above normal: the class's own nice value for root, otherwise
  // the unchanged one, because the launch must succeed even when the priority cannot be raised.
  auto raised = [&](int nice) { return may_raise ? nice : own; };
  struct Case {
    const char *name;
    std::vector<std::string> options;
    int expected;
  } cases[] = {
      {"none", {}, own},
      {"/low", {"/low"}, 19},
      {"/belownormal", {"/belownormal"}, 10},
      {"/normal", {"/normal"}, 0},
      {"/abovenormal", {"/abovenormal"}, raised(-5)},
      {"/high", {"/high"}, raised(-10)},
      {"/realtime", {"/realtime"}, raised(-20)},
      {"/low and /high: the lower wins", {"/low", "/high"}, 19},
      {"/high and /belownormal", {"/HIGH", "/belownormal"}, 10},
      {"/exec clears the flags before it", {"/low", "/exec"}, own},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    std::vector<std::string> args = c.options;
    // /exec takes the argument after it as the program, so a /wait added there would be run
    // instead of the probe. It gives the exit code back by itself.
    if (std::find(args.begin(), args.end(), "/exec") == args.end()) args.push_back("/wait");
    args.push_back(dos(probe_path()));
    ASSERT_EQ(p.run(args).status, 0);
    EXPECT_EQ(p.read().nice, c.expected);
  }
}

// /exec must hand the caller's inheritable descriptors to the program, while an ordinary start
// passes only 0, 1 and 2. A close-on-exec descriptor must not arrive in either case.
TEST(Launch, ExecPassesTheCallersDescriptorsOn) {
  // One inheritable descriptor and one close-on-exec, held by the test and
  // so by the launcher it starts.
  int keep = open("/dev/null", O_RDONLY);
  int hide = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // F_DUPFD takes the lowest free number from 57 up, which checks a descriptor well away from the
  // standard three.
  int high = fcntl(keep, F_DUPFD, 57);
  ASSERT_GE(high, 0);
  for (bool exec : {true, false}) {
    SCOPED_TRACE(exec ? "/exec" : "/wait");
    Probe p;
    Spawn s;
    s.args = {exec ? "/exec" : "/wait", dos(probe_path())};
    s.env = p.env;
    // The runner passes nothing of the test's on unless asked to.
    s.before_exec = [&] {
      // Clearing the descriptor flags removes close-on-exec for the launcher about to start. hide
      // is not touched here and so keeps its flag.
      fcntl(keep, F_SETFD, 0);
      fcntl(high, F_SETFD, 0);
    };
    ASSERT_EQ(run(s).status, 0);
    auto fds = p.read().fds;
    auto has = [&](int fd) { return std::find(fds.begin(), fds.end(), fd) != fds.end(); };
    EXPECT_TRUE(has(0) && has(1) && has(2));
    EXPECT_EQ(has(high), exec);
    EXPECT_EQ(has(keep), exec);
    EXPECT_FALSE(has(hide));
    if (!exec) {
      EXPECT_EQ(fds.size(), 3u);
    }
  }
  close(keep);
  close(hide);
  close(high);
}

TEST(Launch, MachineType) {
#if defined(__x86_64__)
  const char *native = "amd64", *foreign = "arm64";
#elif defined(__aarch64__)
  const char *native = "ARM64", *foreign = "amd64";
#else
  GTEST_SKIP() << "no native machine name for this processor";
#endif
  {
    Probe p;
    EXPECT_EQ(p.run({"/machine", native, "/wait", dos(probe_path())}).status, 0);
    EXPECT_FALSE(p.read().argv0.empty());
  }
  {
    Probe p;
    Result r = p.run({"/machine", foreign, "/wait", dos(probe_path())});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(50, dos(probe_path())) + "\n");
    // An empty report shows that the probe never ran, so the mismatch was caught before the start.
    EXPECT_TRUE(read_file(p.report).empty());
  }
}

TEST(Launch, ProgramThatCannotRunIsReported) {
  Probe p;
  std::string bad = p.dir / "foreign";
  // The file is executable by mode, so that the failure comes from its contents and not from its
  // permissions.
  write_file(bad, foreign_elf_header(), 0755);
  // A script whose interpreter is missing: exec says the file is not found.
  std::string script = p.dir / "script";
  // '/' binds tighter than '+', so the path is joined first and the pieces around it are then
  // added as strings.
  write_file(script, "#!" + p.dir / "nowhere" + "\n", 0755);
  struct Case {
    std::string program;
    unsigned error;
  } cases[] = {{bad, 193}, {script, 2}};
  // Started at once, and started suspended for the wait: the failure of
  // the exec is reported either way.
  for (const auto &c : cases) {
    for (bool wait : {false, true}) {
      SCOPED_TRACE(c.program + (wait ? ", /wait" : ""));
      std::vector<std::string> args{dos(c.program)};
      if (wait) args.insert(args.begin(), "/wait");
      Result r = p.run(args);
      EXPECT_EQ(r.status, 1);
      // The whole output is compared: the fixed text, the system's wording for this error with the
      // program's DOS path as its insert, and a newline.
      EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(c.error, dos(c.program)) + "\n");
    }
  }
}
