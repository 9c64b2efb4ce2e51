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
    d.env["PROBE_DO"] = "exit:4";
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

// Linux names may hold characters that DOS names cannot (common after
// unpacking archives made on Windows): such a document opens by its Unix
// path, and where the program search can spell it by its name too, and the
// application receives the real POSIX path, as a file and as a URL.
TEST(Documents, NamesThatDosNamesCannotHoldReachTheApplicationUnchanged) {
  struct Case {
    const char *name;
    std::string document;  // under cwd, in a directory that holds such characters too
    std::string url_name;  // the document's name in its file URL
    bool by_name;          // the program search can take it as typed
  } cases[] = {
      {"a backslash", "back\\slash.txt", "back%5Cslash.txt", false},
      {"a colon", "a:b.txt", "a:b.txt", false},
      {"a question mark", "why?.txt", "why%3F.txt", true},
      {"a star", "*.txt", "*.txt", true},
      {"double quotes", "say \"hi\".txt", "say%20%22hi%22.txt", true},
      {"all of them and a tab", "\"*:<>?\\|\t.txt", "%22*:%3C%3E%3F%5C%7C%09.txt", false},
  };
  const std::string dir = "d\\\"q";  // d\"q
  const std::string dir_url = "d%5C%22q";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    d.entry("byurl", "--url %u");
    write_file(d.root / "config/mimeapps.list",
               "[Default Applications]\ntext/plain=recorder.desktop\ntext/x-other=byurl.desktop\n");
    std::filesystem::create_directories(d.cwd + "/" + dir);
    std::string path = d.cwd + "/" + dir + "/" + c.document;
    write_file(path, "words\n");
    const std::string parent = d.cwd + "/" + dir;
    struct Run {
      const char *how;
      std::string where;  // opla's working directory
      std::vector<std::string> args;
      std::vector<std::string> expected;
    };
    std::vector<Run> runs = {
        {"by /unix", d.cwd, {"/wait", "/unix", path}, {"--text", path}},
        {"by /progIDOpen", d.cwd, {"/wait", "/progIDOpen", "text/x-other", path},
         {"--url", "file://" + d.cwd + "/" + dir_url + "/" + c.url_name}},
    };
    // A '\' typed in a name separates, as in every DOS name.
    if (c.by_name) runs.push_back({"by name", parent, {"/wait", c.document}, {"--text", path}});
    for (const Run &run : runs) {
      SCOPED_TRACE(run.how);
      Result r = run_opla(run.args, d.env, run.where);
      ASSERT_EQ(r.status, 0) << r.out;
      Report rep = d.report();
      EXPECT_EQ(rep.args, run.expected);
      // The document's folder, as /unix makes it and the search finds it.
      EXPECT_EQ(rep.cwd, parent);
      std::filesystem::remove(d.root / "report");
    }
  }
}

TEST(Documents, WithoutWaitOplaEndsAtOnce) {
  Desktop d;
  write_file(d.cwd + "/notes.txt", "x");
  d.env["PROBE_DO"] = "exit:4";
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
