// Documents and URLs opened through fixture freedesktop.org associations;
// every application is the probe, told apart by its first argument.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.h"

using namespace opla_test;

// Each row opens one document or URL with /wait; the application, the
// probe, ends with 4, which opla gives back.
TEST(Documents, OpenWithTheirApplication) {
  Desktop d;
  const std::string cwd = d.cwd, docs = d.root / "docs";
  struct Case {
    const char *name;
    std::string document;  // the file made for the row (none for a URL)
    std::string content;   // "<dir>" for a directory
    std::vector<std::string> args;      // opla's, after /wait
    std::vector<std::string> expected;  // the application's arguments
    std::string app_cwd;                // the application's working directory
    Env extra;                          // more of opla's environment
  } cases[] = {
      {"a text file by its glob", cwd + "/notes.txt", "hello\n", {"notes.txt"}, {"--text", cwd + "/notes.txt"}, cwd, {}},
      {"the glob ignores letter case", cwd + "/NOTES.TXT", "hello\n", {"NOTES.TXT"},
       {"--text", cwd + "/NOTES.TXT"}, cwd, {}},
      {"the longest glob wins", cwd + "/archive.tar.gz", std::string("\x1f\x8b", 2), {"archive.tar.gz"},
       {"--tar", cwd + "/archive.tar.gz"}, cwd, {}},
      {"a directory", cwd + "/folder", "<dir>", {"folder"}, {"--dir", cwd + "/folder"}, cwd, {}},
      {"text without an extension", cwd + "/README", "plain words\n", {"README"}, {"--text", cwd + "/README"}, cwd, {}},
      {"binary without a glob", cwd + "/blob", std::string("\x00\x01\x02\xff", 4), {"blob"},
       {"--bin", cwd + "/blob"}, cwd, {}},
      {"an entry without a file field gets the document appended", cwd + "/x.oth", "x", {"x.oth"},
       {"--other", cwd + "/x.oth"}, cwd, {}},
      {"a name that is hard to quote", cwd + "/a b\"c$d;e`f\ng.txt", "x", {"a b\"c$d;e`f\ng.txt"},
       {"--text", cwd + "/a b\"c$d;e`f\ng.txt"}, cwd, {}},
      {"parameters follow the document", cwd + "/my notes.txt", "x", {"my notes.txt", "-p", "q r"},
       {"--text", cwd + "/my notes.txt", "-p", "q r"}, cwd, {}},
      {"https", "", "", {"https://example.org/x?y=1"}, {"--web", "https://example.org/x?y=1"}, cwd, {}},
      {"a URL with a space", "", "", {"https://example.org/a b?x=1"}, {"--web", "https://example.org/a b?x=1"}, cwd, {}},
      {"mailto", "", "", {"mailto:ann@example.org"}, {"--mail", "mailto:ann@example.org"}, cwd, {}},
      {"/progIDOpen with a desktop entry id", cwd + "/notes.txt", "x", {"/progIDOpen", "recorder2", "notes.txt"},
       {"--two", cwd + "/notes.txt"}, cwd, {}},
      {"/progIDOpen with an id and .desktop, the document by its POSIX path", cwd + "/notes.txt", "x",
       {"/progIDOpen", "recorder2.desktop", cwd + "/notes.txt"}, {"--two", cwd + "/notes.txt"}, cwd, {}},
      {"/progIDOpen with a MIME type", cwd + "/notes.txt", "x", {"/progIDOpen", "text/x-other", "notes.txt"},
       {"--other", cwd + "/notes.txt"}, cwd, {}},
      {"/unix: the application runs in the document's folder", docs + "/report.txt", "x",
       {"/unix", docs + "/report.txt"}, {"--text", docs + "/report.txt"}, docs, {}},
      {"the PATHEXT retry finds the document", docs + "/doc.txt", "x", {"/d", dos(docs), "doc", "extra arg"},
       {"--text", docs + "/doc.txt", "extra arg"}, docs, {{"PATHEXT", ".TXT"}}},
  };
  d.env["PROBE_DO"] = "exit:4";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content == "<dir>")
      std::filesystem::create_directories(c.document);
    else if (!c.document.empty())
      write_file(c.document, c.content);
    std::filesystem::remove(d.root / "report");
    Env env = d.env;
    for (const auto &[k, v] : c.extra) env[k] = v;
    std::vector<std::string> args{"/wait"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run_opla(args, env, cwd);
    EXPECT_EQ(r.status, 4) << r.out;
    Report rep = d.report();
    EXPECT_EQ(rep.argv0, probe_path());
    EXPECT_EQ(rep.args, c.expected);
    EXPECT_EQ(rep.cwd, c.app_cwd);
  }
}

// Nothing starts, and opla says why.
TEST(Documents, WithoutAnApplicationNothingStarts) {
  Desktop d;
  const std::string doc = d.cwd + "/notes.txt", unknown = d.cwd + "/x.zzz";
  write_file(doc, "x");
  write_file(unknown, "x");
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"an unknown class", {"/progIDOpen", "no-such-app", "notes.txt"},
       std::string(kLaunchFailed) + ": " + system_text(31, dos(doc)) + "\n"},
      {"a type without an application", {"x.zzz"},
       std::string(kLaunchFailed) + ": " + system_text(31, dos(unknown)) + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"/wait"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = d.open(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(std::filesystem::exists(d.root / "report"));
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
