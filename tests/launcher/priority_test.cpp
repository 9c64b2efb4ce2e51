// A priority class that the user may not have: the program runs at the nice
// value it inherits, and the process channel's warn line says so.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;
namespace fs = std::filesystem;

namespace {

std::string setpriv_path() {
  for (const char *p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

}  // namespace

// Each row runs copies of the launcher and of the probe, in a tree that
// nobody owns, through setpriv: as nobody, or as root without CAP_SYS_NICE,
// or as root. The started probe reports its nice value.
TEST(Priority, AClassTheUserMayNotHaveIsSaidAndTheProgramRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string setpriv = setpriv_path();
  ASSERT_FALSE(setpriv.empty()) << "setpriv (util-linux) is needed";
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  ASSERT_LE(own, 0) << "the test must not run at a raised nice value";

  TempDir tree;
  const std::string opla = tree / "opla", probe = tree / "probe", report = tree / "report";
  fs::copy_file(opla_path(), opla);
  ASSERT_EQ(chmod(opla.c_str(), 0755), 0);
  copy_probe(probe);
  for (const std::string &p : {tree.path(), opla, probe}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);

  const std::vector<std::string> nobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::vector<std::string> no_cap = {"--inh-caps=-sys_nice", "--bounding-set=-sys_nice"};
  const std::vector<std::string> as_root = {"--reuid=0"};
  struct Case {
    const char *name;
    std::vector<std::string> who;  // setpriv's options
    int start_nice;                // the launcher's own nice value (the test's when 1)
    std::vector<std::string> options;
    int expected;
    bool warned;
  } cases[] = {
      {"nobody /high", nobody, 1, {"/high"}, own, true},
      {"nobody /abovenormal", nobody, 1, {"/abovenormal"}, own, true},
      {"nobody /realtime", nobody, 1, {"/realtime"}, own, true},
      {"nobody /low: raising is allowed", nobody, 1, {"/low"}, 19, false},
      {"nobody /normal from nice 0", nobody, 1, {"/normal"}, own, false},
      {"nobody, no class", nobody, 1, {}, own, false},
      // What the kernel compares with is the value the program inherits.
      {"nobody at nice -10: /high keeps it", nobody, -10, {"/high"}, -10, false},
      {"nobody at nice -10: /abovenormal raises it", nobody, -10, {"/abovenormal"}, -5, false},
      {"nobody at nice -10: /realtime", nobody, -10, {"/realtime"}, -10, true},
      {"root without CAP_SYS_NICE /high", no_cap, 1, {"/high"}, own, true},
      {"root /high", as_root, 1, {"/high"}, -10, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(report.c_str());
    Spawn s;
    s.program = setpriv;
    s.args = c.who;
    s.args.push_back(opla);
    s.args.push_back("/wait");
    s.args.insert(s.args.end(), c.options.begin(), c.options.end());
    s.args.push_back(dos(probe));
    s.env = base_env();
    s.env["ZELKDEBUG"] = "warn+process";
    s.env["PROBE_REPORT"] = report;
    s.cwd = tree.path();
    const int start_nice = c.start_nice;
    s.before_exec = [start_nice] {
      if (start_nice != 1 && setpriority(PRIO_PROCESS, 0, start_nice) != 0) _exit(120);
    };
    Result r = run(s);
    ASSERT_EQ(r.status, 0) << r.err;
    Report rep = read_report(report);
    ASSERT_TRUE(rep.found);
    EXPECT_EQ(rep.nice, c.expected);
    const bool warned = r.err.find(":warn:process:") != std::string::npos &&
                        r.err.find("keeps the nice value it inherited") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << r.err;
  }
}
