// Command-line errors: the usage text is the whole of standard output, exit code 1.
#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

// Runs the launcher with faulty arguments or a request for help, and compares its whole output
// with kUsage. Help ends with status 1 just as errors do.
TEST(Usage, CommandLineErrorsPrintTheUsageText) {
  struct Case {
    const char *name;
    // Where an option lacks its value, it stands last, so nothing follows for it to take:
    // {"/machine"} has no name at all, while {"/machine", "sparc", "prog"} has one that is
    // refused.
    std::vector<std::string> args;
  } cases[] = {
      {"help", {"/?"}},
      {"help after other options", {"/min", "/b", "/?"}},
      {"unknown option", {"/foo"}},
      {"lone slash", {"/"}},
      {"unix path without /unix", {"/usr/bin/true"}},
      {"/d as the last argument", {"/d"}},
      {"/D as the last argument", {"/min", "/D"}},
      {"bad /machine name", {"/machine", "sparc", "prog"}},
      {"/machine without its name", {"/machine"}},
      {"/node without its argument", {"/node"}},
      {"/affinity without its argument", {"/affinity"}},
      {"/unix without its path", {"/unix"}},
      {"/progIDOpen without its class", {"/progIDOpen"}},
      {"/progIDOpen without a program", {"/progIDOpen", "txtfile"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run_opla(c.args, base_env());
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Usage, OptionLettersIgnoreCase) {
  Result r = run_opla({"/WAIT", "/?"}, base_env());
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 1);
  // "/?" may only be matched whole.
  r = run_opla({"/?x"}, base_env());
  // The extra letter makes "/?x" an unknown option, which still gives the usage text.
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 1);
}
