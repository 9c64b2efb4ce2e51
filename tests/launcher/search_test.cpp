// The program search, observed by which fixture program runs: each is a copy
// of the probe, and the probe reports the path it was started by.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

namespace {

// A temporary directory with the programs and directories of one test, named by paths relative to
// its root. The programs are copies of one probe, so only their paths tell them apart.
struct Tree {
  TempDir root;
  std::string path(const std::string &rel) const { return rel.empty() ? root.path() : root / rel; }
  void program(const std::string &rel) {
    // Makes the parent directories too, so a row can name a program such as "a;b/prog.exe" without
    // preparing its directory.
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    copy_probe(path(rel));
  }
  void directory(const std::string &rel) { std::filesystem::create_directories(path(rel)); }
};

// Marks a PATHEXT that is left out of the environment, as opposed to one that is set but empty;
// the table has rows for both. It is compared with a std::string, so the text counts and not the
// pointer.
const char *kUnset = "<unset>";

}  // namespace

// Builds a new tree for each row, starts opla in its "cwd" directory and reads from the probe's
// report which copy ran. The rows place programs that would win under a different rule beside the
// expected one, so a wrong order shows up as another path.
TEST(Search, WhichCandidateRuns) {
  struct Case {
    const char *name;
    std::vector<std::string> programs;   // under the tree; "cwd/" is the current directory
    std::vector<std::string> path;       // DOS PATH elements, "{}" standing for the tree
    std::string pathext;                 // kUnset: not in the environment
    std::string run;                     // the program name given to opla
    std::string expected;                // which program ran; empty: none of them
  } cases[] = {
      {"current directory before PATH", {"cwd/prog.exe", "p1/prog.exe"}, {"{}\\p1"}, ".exe", "prog", "cwd/prog.exe"},
      {"the first directory wins over a better extension", {"p1/prog.bat", "p2/prog.com"}, {"{}\\p1", "{}\\p2"}, ".com;.bat", "prog", "p1/prog.bat"},
      {"extension order within a directory", {"cwd/prog.com", "cwd/prog.exe"}, {}, ".exe;.com", "prog", "cwd/prog.exe"},
      {"PATHEXT unset: the host's list, .COM first", {"cwd/prog.exe", "cwd/prog.cmd", "cwd/prog.com"}, {}, kUnset, "prog", "cwd/prog.com"},
      {"PATHEXT empty: the launcher's own order", {"cwd/prog.exe", "cwd/prog.cmd", "cwd/prog.com"}, {}, "", "prog", "cwd/prog.com"},
      {"PATHEXT empty: .bat before .cmd", {"cwd/prog.exe", "cwd/prog.cmd", "cwd/prog.bat"}, {}, "", "prog", "cwd/prog.bat"},
      {"a name with an extension is tried unchanged first", {"cwd/prog.txt", "cwd/prog.txt.exe"}, {}, ".exe", "prog.txt", "cwd/prog.txt"},
      {"prog.txt finds prog.txt.exe", {"cwd/prog.txt.exe"}, {}, ".exe", "prog.txt", "cwd/prog.txt.exe"},
      {"letter case is ignored", {"cwd/prog.exe"}, {}, ".EXE", "PROG", "cwd/prog.exe"},
      {"a quoted element may hold a ';'", {"a;b/prog.exe"}, {"\"{}\\a;b\""}, ".exe", "prog", "a;b/prog.exe"},
      {"an unclosed quote takes the rest of the list", {"a;b/prog.exe"}, {"\"{}\\a;b"}, ".exe", "prog", "a;b/prog.exe"},
      {"empty elements are harmless", {"p1/prog.exe"}, {"", "", "{}\\p1", ""}, ".exe", "prog", "p1/prog.exe"},
      {"a final ';' makes the bare stem a candidate", {"cwd/prog", "p1/prog.exe"}, {"{}\\p1"}, ".exe;", "prog", "cwd/prog"},
      {"without it the stem is not tried", {"cwd/prog", "p1/prog.exe"}, {"{}\\p1"}, ".exe", "prog", "p1/prog.exe"},
      {"a name with a path searches its own directory only", {"cwd/tools/run.exe", "p1/run.exe"}, {"{}\\p1"}, ".exe", "tools\\run", "cwd/tools/run.exe"},
      {"forward slashes work as well", {"cwd/tools/run.exe", "p1/run.exe"}, {"{}\\p1"}, ".exe", "tools/run", "cwd/tools/run.exe"},
      {"a drive path", {"p1/run.exe"}, {}, ".exe", "C:{}/p1/run", "p1/run.exe"},
      {"a path relative to the parent", {"tools/run.exe"}, {}, ".exe", "..\\tools\\run", "tools/run.exe"},
      {"a POSIX PATH is searched too", {"p1/prog.exe"}, {"posix:{}/p1"}, ".exe", "prog", "p1/prog.exe"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    // Needed even when a row puts no program there, because opla is started in this directory.
    tree.directory("cwd");
    for (const auto &p : c.programs) tree.program(p);
    Env env = base_env();
    std::string path;
    for (size_t i = 0; i < c.path.size(); ++i) {
      std::string element = c.path[i];
      // The prefix is only a mark for this loop: the element then takes the tree's POSIX path
      // unconverted and is joined with ':' instead of ';'.
      bool posix = element.rfind("posix:", 0) == 0;
      if (posix) element = element.substr(6);
      auto at = element.find("{}");
      if (at != std::string::npos) element.replace(at, 2, posix ? tree.root.path() : dos(tree.root.path()));
      // The separator goes before each element but the first, and empty elements are kept. The row
      // with {"", "", "{}\\p1", ""} gives two semicolons, the directory and a final semicolon.
      path += (i ? (posix ? ":" : ";") : "") + element;
    }
    env["PATH"] = path;
    if (c.pathext != kUnset) env["PATHEXT"] = c.pathext;
    env["PROBE_REPORT"] = tree.path("report");
    std::string run = c.run;
    auto at = run.find("{}");
    // The root goes in unconverted here. With a tree at /tmp/t, "C:{}/p1/run" becomes
    // C:/tmp/t/p1/run, a drive path with forward slashes.
    if (at != std::string::npos) run.replace(at, 2, tree.root.path());
    // With /wait opla ends after the program and passes on its exit code, so the report can be
    // read as soon as this returns.
    Result r = run_opla({"/wait", run}, env, tree.path("cwd"));
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(read_file(tree.path("report")).empty());
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_report(tree.path("report")).argv0, tree.path(c.expected));
    }
  }
}

// The search stops at the first entry with a matching name, whatever its kind. The current
// directory comes before PATH, so the directory hides the real program in p1, and the empty report
// shows that p1 was not tried afterwards.
TEST(Search, DirectoryNamedLikeTheCandidateCountsAsFound) {
  Tree tree;
  tree.directory("cwd/prog.exe");
  tree.program("p1/prog.exe");
  Env env = base_env();
  env["PATH"] = dos(tree.path("p1"));
  env["PATHEXT"] = ".exe";
  env["PROBE_REPORT"] = tree.path("report");
  Result r = run_opla({"/wait", "prog"}, env, tree.path("cwd"));
  // The directory is what the search found; it is no program, and it has no
  // application to open it with here.
  EXPECT_EQ(r.status, 1);
  // Looks only at the start of the output: the system's text after the colon is left open.
  EXPECT_EQ(r.out.rfind(std::string(kLaunchFailed) + ": ", 0), 0u) << r.out;
  EXPECT_TRUE(read_file(tree.path("report")).empty());
}

TEST(Search, TheSystemsOwnProgramsAreFound) {
  Result r = run_opla({"/wait", "true"}, base_env());
  EXPECT_EQ(r.status, 0) << r.out;
  r = run_opla({"/wait", "false"}, base_env());
  EXPECT_EQ(r.status, 1) << r.out;
  // A failed launch also ends with status 1, but prints a message. The empty output shows that the
  // 1 came from the program itself.
  EXPECT_EQ(r.out, "");
}

// The launcher keeps nothing between runs: a search along several
// directories, ignoring letter case, leaves the home and cache directories
// as empty as it found them.
TEST(Search, NothingIsWrittenUnderHomeOrCache) {
  Tree tree;
  tree.directory("cwd");
  tree.directory("home");
  tree.directory("p1");
  tree.directory("p2");
  // Lies in the last of three directories, so the search passes two empty ones first. Its spelling
  // differs from both names tried below and from the extension in PATHEXT.
  tree.program("p3/Tool.Exe");
  Env env = base_env();
  env["HOME"] = tree.path("home");
  // Both variables name the same directory, so one check for emptiness covers them.
  env["XDG_CACHE_HOME"] = tree.path("home");
  env["PATH"] = dos(tree.path("p1")) + ";" + dos(tree.path("p2")) + ";" + dos(tree.path("p3"));
  env["PATHEXT"] = ".EXE";
  env["PROBE_REPORT"] = tree.path("report");
  for (const char *name : {"tool", "TOOL"}) {
    SCOPED_TRACE(name);
    Result r = run_opla({"/wait", name}, env, tree.path("cwd"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The program is started under its spelling on disk, not the one that was typed.
    EXPECT_EQ(read_report(tree.path("report")).argv0, tree.path("p3/Tool.Exe"));
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("home")));
  }
}

// Each launch reads the directories as they are now: a program created,
// renamed to another letter case or removed since the previous launch is
// seen at once.
TEST(Search, ChangesBetweenLaunchesAreSeenByTheNext) {
  namespace fs = std::filesystem;
  Tree tree;
  tree.directory("cwd");
  tree.directory("p1");
  Env env = base_env();
  // p2 does not exist yet; the first program created below makes it. p1 stands first, so a match
  // there hides the one in p2.
  env["PATH"] = dos(tree.path("p1")) + ";" + dos(tree.path("p2"));
  env["PATHEXT"] = ".exe";
  env["PROBE_REPORT"] = tree.path("report");
  auto launch = [&] {
    // Takes away the report of the previous launch, so that an old one cannot be read as the new
    // result. On the first call there is none, which fs::remove accepts without an error.
    fs::remove(tree.path("report"));
    Result r = run_opla({"/wait", "prog"}, env, tree.path("cwd"));
    // An empty string stands for a launch that failed, as the last step expects.
    if (r.status != 0) return std::string();
    return read_report(tree.path("report")).argv0;
  };
  tree.program("p2/prog.exe");
  EXPECT_EQ(launch(), tree.path("p2/prog.exe"));
  tree.program("p1/PROG.EXE");
  EXPECT_EQ(launch(), tree.path("p1/PROG.EXE"));
  // Only the letter case changes, so a name remembered from the launch before would no longer
  // exist on disk.
  fs::rename(tree.path("p1/PROG.EXE"), tree.path("p1/Prog.Exe"));
  EXPECT_EQ(launch(), tree.path("p1/Prog.Exe"));
  fs::remove(tree.path("p1/Prog.Exe"));
  // With p1 empty again, the search falls through to the program in p2, which has been there all
  // along.
  EXPECT_EQ(launch(), tree.path("p2/prog.exe"));
  fs::rename(tree.path("p2/prog.exe"), tree.path("p2/PrOg.eXe"));
  EXPECT_EQ(launch(), tree.path("p2/PrOg.eXe"));
  fs::remove(tree.path("p2/PrOg.eXe"));
  EXPECT_EQ(launch(), "");
}
