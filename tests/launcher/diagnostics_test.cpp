// The launcher's diagnostic lines on standard error, by ZELKDEBUG.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <windows.h>

#include "harness.h"

using namespace opla_test;

namespace {

// The lines of standard error without their thread ids, which differ from
// run to run; a line without the usual header is kept whole.
std::vector<std::string> diagnostic_lines(const std::string &err) {
  static const std::regex header("^[0-9a-f]{4,}:(.*)$");
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    lines.push_back(std::regex_match(line, m, header) ? m[1].str() : "<no header> " + line);
  }
  return lines;
}

}  // namespace

// The empty name is searched like any other, so the search's one line is
// written; it is then found nowhere.
TEST(Diagnostics, TheEmptyNameHasItsSearchLine) {
  TempDir dir;
  Env env = base_env();
  env["PATH"] = "C:\\nonexistent";
  env["PATHEXT"] = ".exe";
  env["ZELKDEBUG"] = "trace+opla";
  Result r = run_opla({"/wait", ""}, env, dir.path());
  EXPECT_EQ(diagnostic_lines(r.err),
            std::vector<std::string>{"trace:opla:search_path Searching in 'L\".;C:\\\\nonexistent\"' for 'L\"\"'"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(ERROR_FILE_NOT_FOUND, "") + "\n");
}

TEST(Diagnostics, StatementsByConfiguration) {
  TempDir dir;
  copy_probe(dir / "prog.exe");
  std::string search = "trace:opla:search_path Searching in 'L\".;C:\\\\nonexistent\"' for 'L\"prog\"'";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool is_err;  // ERR statements show by default, TRACE ones only when asked
    std::vector<std::string> lines;
    bool usage;
  } cases[] = {
      {"/d as the last argument", {"/d"}, true,
       {"err:opla:parse_command_line you must specify a directory path for the /d option"}, true},
      {"unknown option", {"/foo"}, true, {"err:opla:parse_command_line Unknown option 'L\"/foo\"'"}, true},
      {"missing argument, spelled as the program does", {"/MACHINE"}, true,
       {"err:opla:is_option_with_arg missing argument for L\"/machine\""}, true},
      {"missing /progIDOpen argument", {"/progidopen"}, true,
       {"err:opla:is_option_with_arg missing argument for L\"/progIDOpen\""}, true},
      {"missing /unix argument", {"/unix"}, true, {"err:opla:is_option_with_arg missing argument for L\"/unix\""}, true},
      {"/i", {"/i", "/wait", "prog"}, false, {"trace:opla:parse_command_line /i is ignored", search}, false},
      {"/node", {"/node", "0", "/wait", "prog"}, false, {"trace:opla:parse_command_line /node is ignored", search}, false},
      {"/affinity", {"/affinity", "3", "/wait", "prog"}, false,
       {"trace:opla:parse_command_line /affinity is ignored", search}, false},
      {"the search, once per run", {"/wait", "prog", "a", "b"}, false, {search}, false},
  };
  for (const char *config : {"", "-opla", "err-opla", "trace+opla", "trace+all"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with ZELKDEBUG=" + config);
      Env env = base_env();
      env["PATH"] = "C:\\nonexistent";
      env["PATHEXT"] = ".exe";
      if (*config) env["ZELKDEBUG"] = config;
      Result r = run_opla(c.args, env, dir.path());
      std::string cfg = config;
      bool shown = cfg.empty() ? c.is_err : (cfg.rfind("trace+", 0) == 0);
      std::vector<std::string> expected = shown ? c.lines : std::vector<std::string>{};
      if (cfg == "trace+all") {
        // Every channel shows its trace lines, and the headers also carry a
        // time stamp and the process id.
        static const std::regex with_pid("^ *[0-9]+\\.[0-9]{3}:[0-9a-f]{4,}:[0-9a-f]{4,}:(.*)$");
        std::vector<std::string> lines;
        std::istringstream in(r.err);
        std::string line;
        while (std::getline(in, line)) {
          std::smatch m;
          lines.push_back(std::regex_match(line, m, with_pid) ? m[1].str() : "<no header> " + line);
        }
        EXPECT_EQ(lines, expected);
      } else {
        EXPECT_EQ(diagnostic_lines(r.err), expected);
      }
      EXPECT_EQ(r.status, c.usage ? 1 : 0);
      if (c.usage) {
        EXPECT_EQ(r.out, kUsage);
      }
    }
  }
}

TEST(Diagnostics, QuietCasesPrintNothing) {
  // Usage errors that have no statement of their own.
  for (std::vector<std::string> args : {std::vector<std::string>{"/?"}, {"/machine", "sparc", "p"}, {"/progIDOpen", "c"}}) {
    Result r = run_opla(args, base_env());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST(Diagnostics, NoSearchLineForAStemTooLongToSearch) {
  Env env = base_env();
  env["ZELKDEBUG"] = "trace+opla";
  Result r = run_opla({std::string(260, 'a')}, env);
  EXPECT_EQ(r.err.find("search_path"), std::string::npos) << r.err;
  r = run_opla({std::string(259, 'a')}, env);
  EXPECT_NE(r.err.find("search_path Searching in"), std::string::npos) << r.err;
}

TEST(Diagnostics, WideTextIsEscaped) {
  Env env = base_env();
  Result r = run_opla({"/\xc3\xa9\\\"\t"}, env);
  EXPECT_EQ(diagnostic_lines(r.err),
            std::vector<std::string>{"err:opla:parse_command_line Unknown option 'L\"/\\00e9\\\\\\\"\\t\"'"});
}

// The search's statement is tested only against the channel's own flags
// byte, like every other: a host header that takes the line gets it even
// when the host's flags query would enable nothing.
TEST(Diagnostics, SearchLineReachesAHostHeaderThatTakesIt) {
  Env env = base_env();
  env["PATH"] = "C:\\nonexistent";
  env["PATHEXT"] = ".exe";
  env["LD_PRELOAD"] = DBG_PRELOAD_HEADER;
  // The sanitizers' runtime need not come first for this preload.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  TempDir dir;
  copy_probe(dir / "prog.exe");
  Result r = run_opla({"/wait", "prog"}, env, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.err.find("[host header 3 opla search_path]Searching in 'L\".;C:\\\\nonexistent\"' for 'L\"prog\"'"),
            std::string::npos)
      << r.err;
}
