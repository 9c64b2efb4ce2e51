// Documents and URLs opened through fixture freedesktop.org associations;
// every application is the probe, told apart by its first argument.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

TEST(Documents, EachKindOpensWithItsApplication) {
  struct Case {
    const char *name;
    std::string document;  // created under cwd unless it is a URL
    std::string content;   // "<dir>" for a directory
    std::vector<std::string> expected;  // the application's arguments; "{}" is the document's path
  } cases[] = {
      {"a text file by its glob", "notes.txt", "hello\n", {"--text", "{}"}},
      {"the glob ignores letter case", "NOTES.TXT", "hello\n", {"--text", "{}"}},
      {"the longest glob wins", "archive.tar.gz", std::string("\x1f\x8b", 2), {"--tar", "{}"}},
      {"a directory", "folder", "<dir>", {"--dir", "{}"}},
      {"text without an extension", "README", "plain words\n", {"--text", "{}"}},
      {"binary without a glob", "blob", std::string("\x00\x01\x02\xff", 4), {"--bin", "{}"}},
      {"an entry without a file field gets the document appended", "x.oth", "x", {"--other", "{}"}},
      {"a name that is hard to quote", "a b\"c$d;e`f\ng.txt", "x", {"--text", "{}"}},
      {"https", "https://example.org/x?y=1", "", {"--web", "https://example.org/x?y=1"}},
      {"mailto", "mailto:ann@example.org", "", {"--mail", "mailto:ann@example.org"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    bool url = c.document.find(':') != std::string::npos;
    std::string path = d.cwd + "/" + c.document;
    if (!url) {
      if (c.content == "<dir>")
        mkdir(path.c_str(), 0755);
      else
        write_file(path, c.content);
    }
    d.env["PROBE_EXIT"] = "4";
    Result r = d.open({"/wait", c.document});
    EXPECT_EQ(r.status, 4) << r.out;
    std::vector<std::string> expected = c.expected;
    for (auto &e : expected)
      if (e == "{}") e = path;
    Report rep = d.report();
    EXPECT_EQ(rep.args, expected);
    EXPECT_EQ(rep.cwd, d.cwd);
  }
}

TEST(Documents, WithoutWaitOplaEndsAtOnce) {
  Desktop d;
  write_file(d.cwd + "/notes.txt", "x");
  d.env["PROBE_EXIT"] = "4";
  Result r = d.open({"notes.txt"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(wait_for_file(d.root / "report", 10000));
  EXPECT_EQ(d.report().args, (std::vector<std::string>{"--text", d.cwd + "/notes.txt"}));
}

TEST(Documents, ClassChosenWithProgIdOpen) {
  struct Case {
    const char *name;
    std::string cls;
    std::string first_arg;
  } cases[] = {
      {"a desktop entry id", "recorder2", "--two"},
      {"a desktop entry id with .desktop", "recorder2.desktop", "--two"},
      {"a MIME type", "text/x-other", "--other"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    write_file(d.cwd + "/notes.txt", "x");
    Result r = d.open({"/wait", "/progIDOpen", c.cls, "notes.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    Report rep = d.report();
    ASSERT_FALSE(rep.args.empty());
    EXPECT_EQ(rep.args[0], c.first_arg);
    EXPECT_EQ(rep.args.back(), d.cwd + "/notes.txt");
  }
}

TEST(Documents, UnknownClassIsReported) {
  Desktop d;
  write_file(d.cwd + "/notes.txt", "x");
  Result r = d.open({"/wait", "/progIDOpen", "no-such-app", "notes.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kLaunchFailed) + ": " + system_text(31, dos(d.cwd + "/notes.txt")) + "\n");
  EXPECT_TRUE(read_file(d.root / "report").empty());
}

TEST(Documents, PathextRetryFindsTheDocument) {
  Desktop d;
  write_file(d.root / "docs/doc.txt", "x");
  d.env["PATHEXT"] = ".TXT";
  Result r = d.open({"/wait", "/d", dos(d.root / "docs"), "doc", "extra arg"});
  EXPECT_EQ(r.status, 0) << r.out;
  Report rep = d.report();
  EXPECT_EQ(rep.args, (std::vector<std::string>{"--text", d.root / "docs/doc.txt", "extra arg"}));
  EXPECT_EQ(rep.cwd, d.root / "docs");
}

TEST(Documents, UnixPathOpensInItsFolder) {
  Desktop d;
  write_file(d.root / "docs/report.txt", "x");
  Result r = d.open({"/wait", "/unix", d.root / "docs/report.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  Report rep = d.report();
  EXPECT_EQ(rep.args, (std::vector<std::string>{"--text", d.root / "docs/report.txt"}));
  EXPECT_EQ(rep.cwd, d.root / "docs");
}
