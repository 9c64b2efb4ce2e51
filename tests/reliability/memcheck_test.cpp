// Valgrind's memcheck over the main end-to-end cases: no invalid read or
// write and no use of uninitialised memory. Leaks are not looked for: the
// launcher never frees, by design. Skipped without valgrind, and in the
// sanitizer build (the two cannot run together).
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>

#include <gtest/gtest.h>

#include "support.h"

using namespace reliability;
using opla_test::dos;
using opla_test::read_file;

namespace {

// One run of the launcher under valgrind. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct Case {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the fixture's root
  Env extra;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by its name
// instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Memcheck : public ::testing::TestWithParam<Case> {};

TEST_P(Memcheck, NoInvalidAccessNorUninitialisedUse) {
#ifdef RELIABILITY_SANITIZED
  GTEST_SKIP() << "valgrind does not run a sanitizer build";
#endif
  if (!*VALGRIND_PATH || access(VALGRIND_PATH, X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  const Case &c = GetParam();
  Subreaper reaper;
  DesktopTree desk;
  const TempDir &dir = desk.root;
  for (auto d : {"bin", "cwd"}) std::filesystem::create_directories(dir / d);
  copy_probe(dir / "bin/tool");

  std::string log = dir / "memcheck.log";
  Spawn s;
  s.program = VALGRIND_PATH;
  s.args = {"--error-exitcode=99", "--track-origins=yes", "--trace-children=no", "--leak-check=no",
            "--log-file=" + log, opla_path()};
  for (const auto &a : c.args) {
    std::string arg;
    for (char ch : a) arg += ch == '@' ? dir.path() : std::string(1, ch);
    s.args.push_back(arg);
  }
  s.env = desk.env;
  s.env["PATH"] = (dir / "bin") + ":/usr/bin:/bin";
  s.env["PROBE_REPORT"] = dir / "report";
  for (auto &[k, v] : c.extra) s.env[k] = v;
  s.cwd = dir / "cwd";
  Result r = run(s, 60000);
  std::string text = read_file(log);
  // This valgrind (3.19) cannot read every compiler's debug information
  // (clang 14 writes DWARF 5 forms it does not know) and then stops before
  // running anything.
  if (text.find("debuginfo reader") != std::string::npos && text.find("Giving up") != std::string::npos)
    GTEST_SKIP() << "valgrind cannot read this build's debug information";
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(text, summary, std::regex(R"(ERROR SUMMARY: (\d+) errors)"))) << text;
  std::cout << "[ figures  ] " << c.name << ": status " << r.status << ", memcheck " << summary[0] << "\n";
  EXPECT_NE(r.status, 99) << text;
  EXPECT_EQ(summary[1], "0") << text;
  EXPECT_EQ(text.find("Invalid read"), std::string::npos) << text;
  EXPECT_EQ(text.find("Invalid write"), std::string::npos) << text;
  EXPECT_EQ(text.find("uninitialised"), std::string::npos) << text;
  EXPECT_EQ(reap_children(20000), 0);
}

const Case kCases[] = {
    {"usage", {"/?"}, {}},
    {"unknown_option", {"/nosuchoption"}, {}},
    {"launch_wait", {"/wait", "C:@/bin/tool", "a b", "c\"d", ""}, {}},
    {"search_path", {"/wait", "tool", "x"}, {}},
    {"unix_path", {"/wait", "/unix", "@/bin/tool"}, {}},
    {"shell_document", {"/wait", "C:@/docs/notes.txt"}, {}},
    {"diagnostics_on", {"/wait", "/i", "/node", "0", "tool"}, {{"ZELKDEBUG", "+timestamp,+pid,trace+all"}}},
    {"launch_failure", {"/wait", "nosuchprogram"}, {}},
    {"latin1_locale", {"/?"}, {{"LANG", "de_DE.ISO-8859-1"}}},
};

// The generator puts the case's name in the test's name, where an index would otherwise stand.
INSTANTIATE_TEST_SUITE_P(EndToEnd, Memcheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
