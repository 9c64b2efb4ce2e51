// Desktop entries: string escapes, the key-file reader, the Exec line and
// desktop file ids; bus addresses and the names of D-Bus activation.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "activation.h"
#include "bus_address.h"
#include "desktop_entry.h"
#include "memory_tree.h"

namespace {

using host::xdg::ExecLine;
using host::xdg::ExecValues;
using Args = std::vector<std::string>;

// The file name holds a space and the URL is the same path with that space as %20, so an expected
// argument shows which of the two a field code took, and a split at the space would show as an
// extra argument. Pass "" as icon for an entry without one.
ExecValues test_values(std::string icon = "app-icon") {
  ExecValues v;
  v.file = "/d/a b.txt";
  v.url = "file:///d/a%20b.txt";
  v.name = "App";
  v.icon = std::move(icon);
  v.location = "/apps/app.desktop";
  return v;
}

// These two must stay equal to file and url in test_values(): expand_exec takes its values from
// there, while the expected lists of the tables are built from these constants.
const std::string F = "/d/a b.txt";
const std::string U = "file:///d/a%20b.txt";

// Raw literals show the text as the file holds it. An unknown escape keeps its backslash because
// the Exec line is read in two passes: \" has to survive this one for parse_exec to see an escaped
// quote.
TEST(XdgUnescapeValue, Table) {
  struct Row {
    const char *name, *raw, *expected;
  } rows[] = {
      {"plain", "abc", "abc"},
      {"space", R"(a\sb)", "a b"},
      {"newline tab cr", R"(\n\t\r)", "\n\t\r"},
      {"backslash", R"(a\\b)", R"(a\b)"},
      {"four backslashes give two", R"(\\\\)", R"(\\)"},
      {"unknown escape kept", R"(\$\"\;)", R"(\$\"\;)"},
      {"lone final backslash kept", "a\\", "a\\"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(host::xdg::unescape_value(r.raw), r.expected);
  }
}

TEST(XdgSplitList, Table) {
  struct Row {
    const char *name, *raw;
    Args expected;
  } rows[] = {
      {"two with final separator", "a.desktop;b.desktop;", {"a.desktop", "b.desktop"}},
      {"no final separator", "a;b", {"a", "b"}},
      {"empty elements dropped", ";;a;;", {"a"}},
      {"escaped semicolon", R"(a\;b;c)", {"a;b", "c"}},
      {"escaped backslash before separator", R"(a\\;b)", {R"(a\)", "b"}},
      {"general escapes per element", R"(x\sy;z)", {"x y", "z"}},
      {"empty", "", {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(host::xdg::split_list(r.raw), r.expected);
  }
}

// The Exec value exactly as written in the file: general escapes first,
// then the quoting rules, then field codes.
TEST(XdgExec, ValidLines) {
  // Each backslash that the program should get inside quotes takes four in raw: a\\\\b becomes
  // a\\b by unescape_value and a\b by the quoting rules. With a\\qb the first pass leaves a\qb,
  // and since q needs no escape in quotes the backslash stays. A line that names no file or URL
  // code gets the file as an added last argument; a quoted "%f" is plain text, so it does not
  // count as one.
  struct Row {
    const char *name, *raw;
    Args expected;
  } rows[] = {
      {"file code", "prog %f", {"prog", F}},
      {"no file code appends the document", "prog --new", {"prog", "--new", F}},
      {"url code", "prog %u", {"prog", U}},
      {"file list code", "prog %F", {"prog", F}},
      {"url list code", "prog %U", {"prog", U}},
      {"file code inside an argument", "prog --file=%f", {"prog", "--file=" + F}},
      {"quoted program with a space", R"("/opt/my app/run" %f)", {"/opt/my app/run", F}},
      {"escaped quote in quotes", R"(prog "a\\"b" %f)", {"prog", "a\"b", F}},
      {"unknown-escape form of the quote", R"(prog "a\"b" %f)", {"prog", "a\"b", F}},
      {"literal backslash needs four", R"(prog "a\\\\b" %f)", {"prog", R"(a\b)", F}},
      {"dollar", R"(prog "\\$HOME" %f)", {"prog", "$HOME", F}},
      {"dollar, short form", R"(prog "\$HOME" %f)", {"prog", "$HOME", F}},
      {"backquote", R"(prog "\\`x\\`" %f)", {"prog", "`x`", F}},
      {"other backslash in quotes is literal", R"(prog "a\\qb" %f)", {"prog", R"(a\qb)", F}},
      {"field code inside quotes is literal", R"(prog "%f")", {"prog", "%f", F}},
      {"percent inside quotes is literal", R"(prog "100%%")", {"prog", "100%%", F}},
      {"percent sign", "prog 100%% %f", {"prog", "100%", F}},
      {"lone percent argument", "prog %% %f", {"prog", "%", F}},
      {"icon", "prog %i %f", {"prog", "--icon", "app-icon", F}},
      {"name", "prog --name %c %u", {"prog", "--name", "App", U}},
      {"location", "prog %k %f", {"prog", "/apps/app.desktop", F}},
      {"deprecated codes removed", "prog %d %D %n %N %v %m %f", {"prog", F}},
      {"deprecated code inside an argument", "prog -x%d %f", {"prog", "-x", F}},
      {"empty quoted argument stays", R"(prog "" %f)", {"prog", "", F}},
      {"runs of spaces", "prog   a    %f  ", {"prog", "a", F}},
      {"escaped tab separates", R"(prog\ta %f)", {"prog", "a", F}},
      {"escaped space in quotes", R"(prog "a\sb" %f)", {"prog", "a b", F}},
      {"escaped space outside quotes separates", R"(prog a\sb %f)", {"prog", "a", "b", F}},
      {"quotes inside an argument", R"(prog a"b c"d %f)", {"prog", "ab cd", F}},
      {"reserved characters taken literally", "prog a;b|c>d 'e' %f", {"prog", "a;b|c>d", "'e'", F}},
      {"unquoted backslash is literal", R"(prog a\\b %f)", {"prog", R"(a\b)", F}},
      {"quote characters of the shell mean nothing", "prog $HOME `x` %f", {"prog", "$HOME", "`x`", F}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ExecLine line;
    std::string error;
    // Both passes run in the order a launch needs. A failed parse stops the whole test here, since
    // there would be no line to expand; the rows after it are then not run.
    ASSERT_TRUE(host::xdg::parse_exec(host::xdg::unescape_value(r.raw), &line, &error)) << error;
    EXPECT_EQ(host::xdg::expand_exec(line, test_values()), r.expected);
  }
}

// Some rows fail only after the first pass: "abc\\" becomes "abc\", whose last quote is escaped,
// so the argument never closes. List codes and %i may yield a number of arguments other than one,
// so they must be a whole argument by themselves; even an empty pair of quotes beside %F breaks
// that. A lone %d is removed and leaves no program to run.
TEST(XdgExec, InvalidLines) {
  struct Row {
    const char *name, *raw;
  } rows[] = {
      {"unknown field code", "prog %x"},
      {"percent at the end", "prog %"},
      {"unterminated quote", R"(prog "abc)"},
      {"escaped closing quote leaves it open", R"(prog "abc\\")"},
      {"two file codes", "prog %f %u"},
      {"file list code twice", "prog %F %F"},
      {"file list code inside an argument", "prog --files=%F"},
      {"url list code inside an argument", "prog x%U"},
      {"file list code beside a quote", R"(prog ""%F)"},
      {"icon inside an argument", "prog a%i"},
      {"field code as the program", "%f"},
      {"field code inside the program", "prog%u"},
      {"empty", ""},
      {"only spaces", "   "},
      {"only a deprecated code", "%d"},
      {"empty program", R"("" %f)"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ExecLine line;
    std::string error;
    EXPECT_FALSE(host::xdg::parse_exec(host::xdg::unescape_value(r.raw), &line, &error));
    EXPECT_FALSE(error.empty());
    // A refused line leaves no arguments behind, even where good ones came before the error, as
    // "prog" does in "prog %x"; a caller cannot run half a line by mistake.
    EXPECT_TRUE(line.args.empty());
  }
}

TEST(XdgExec, ExpansionsAreSingleArguments) {
  ExecLine line;
  std::string error;
  ASSERT_TRUE(host::xdg::parse_exec("prog --in=%f", &line, &error)) << error;
  ExecValues v = test_values();
  // Quotes, a semicolon, a newline and a field code within the file name must all come out
  // unchanged. That holds only if values are put in after the line has been split and its codes
  // found; a second scan would expand the %u or cut the name at its spaces.
  v.file = "/d/x \"q\" $H;`b`\nl' %u *";
  EXPECT_EQ(host::xdg::expand_exec(line, v), (Args{"prog", "--in=" + v.file}));
}

TEST(XdgExec, EmptyExpansions) {
  struct Row {
    const char *name, *raw;
    Args expected;
  } rows[] = {
      {"icon without an icon gives nothing", "prog %i %f", {"prog", F}},
      {"name alone and empty gives nothing", "prog %c %f", {"prog", F}},
      {"quoted empty stays", R"(prog "" %f)", {"prog", "", F}},
  };
  // With both icon and name empty, %i has to drop "--icon" together with its value, or the option
  // would swallow the document as its icon. An empty %c vanishes likewise, whereas "" written in
  // the line is a deliberate empty argument and stays.
  ExecValues v = test_values("");
  v.name.clear();
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ExecLine line;
    std::string error;
    // The rows hold no backslash, so they go to the parser without unescape_value.
    ASSERT_TRUE(host::xdg::parse_exec(r.raw, &line, &error)) << error;
    EXPECT_EQ(host::xdg::expand_exec(line, v), r.expected);
  }
}

TEST(XdgDesktopEntry, Keys) {
  // The lines mix CRLF and LF ends, spaces around the equals sign and before a key, and lines that
  // are no valid key. The action group comes last on purpose: a later key replaces an earlier one,
  // so its Exec and Name would win if the parser ignored group borders.
  auto e = host::xdg::parse_desktop_entry(
      "# comment\n"
      "Exec=before-any-group\n"
      "[Desktop Entry]\r\n"
      "Type = Application\r\n"
      "Name=Editor\n"
      "Name[de]=Bearbeiter\n"
      "Exec=edit \"a\\\\\\\\b\" %f\n"
      "  TryExec=edit\n"
      "Path=/srv/work\\sdir\n"
      "Icon=ed\n"
      "MimeType=text/plain;text/x-c\\;odd;\n"
      "Terminal=true\n"
      "Hidden=false\n"
      "DBusActivatable=true\n"
      "not a key line\n"
      "Bad Key=x\n"
      "[Desktop Action New]\n"
      "Exec=other\n"
      "Name=Other\n");
  EXPECT_TRUE(e.has_group);
  EXPECT_EQ(e.type, "Application");
  EXPECT_EQ(e.name, "Editor");
  // Eight backslashes in the C++ literal are four in the file and two here: the parser has already
  // applied the general escapes, and parse_exec halves them once more. Running unescape_value on
  // this field again would lose a level.
  EXPECT_EQ(e.exec, R"(edit "a\\b" %f)");
  EXPECT_EQ(e.try_exec, "edit");
  EXPECT_EQ(e.path, "/srv/work dir");
  EXPECT_EQ(e.icon, "ed");
  // The list is split on its raw text, so the escaped semicolon stays within the second type
  // instead of starting a third.
  EXPECT_EQ(e.mime_types, (Args{"text/plain", "text/x-c;odd"}));
  EXPECT_TRUE(e.terminal);
  EXPECT_FALSE(e.hidden);
  EXPECT_TRUE(e.dbus_activatable);
}

// Keys of a reopened group add to those read before, so Exec=a survives the group between. A
// header without its closing bracket does not end the current group, which is why Exec=x after it
// still counts.
TEST(XdgDesktopEntry, Edges) {
  struct Row {
    const char *name, *text;
    bool has_group;
    const char *exec;
    bool hidden;
  } rows[] = {
      {"no group", "Exec=x\n", false, "", false},
      {"other group only", "[Other]\nExec=x\n", false, "", false},
      {"later key counts", "[Desktop Entry]\nExec=a\nExec=b\n", true, "b", false},
      {"group reopened", "[Desktop Entry]\nExec=a\n[X]\nExec=c\n[Desktop Entry]\nHidden=true\n", true, "a", true},
      {"old boolean", "[Desktop Entry]\nHidden=1\n", true, "", true},
      {"other boolean text is false", "[Desktop Entry]\nHidden=yes\n", true, "", false},
      {"unclosed group header skipped", "[Desktop Entry]\n[Broken\nExec=x\n", true, "x", false},
      {"no final line end", "[Desktop Entry]\nExec=x", true, "x", false},
      {"empty", "", false, "", false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    auto e = host::xdg::parse_desktop_entry(r.text);
    // This flag alone tells a text without the group from a group that merely lacks Exec: both
    // leave exec empty.
    EXPECT_EQ(e.has_group, r.has_group);
    EXPECT_EQ(e.exec, r.exec);
    EXPECT_EQ(e.hidden, r.hidden);
  }
}

// A dash in an id may stand for a slash or for itself, so one id can name several paths. For
// a-b-c.desktop the search takes a/b-c.desktop before a-b/c.desktop, yet must come back and try
// the second when directory a does not hold the rest.
TEST(XdgDesktopId, Paths) {
  struct Row {
    const char *name;
    Args dirs, files;
    const char *id, *expected;
  } rows[] = {
      {"flat", {}, {"gedit.desktop"}, "gedit.desktop", "gedit.desktop"},
      {"dash without directory", {}, {"org-x.desktop"}, "org-x.desktop", "org-x.desktop"},
      {"one level", {"suite4"}, {"suite4/edit.desktop"}, "suite4-edit.desktop", "suite4/edit.desktop"},
      {"the flat name first", {"suite4"}, {"suite4-edit.desktop", "suite4/edit.desktop"}, "suite4-edit.desktop",
       "suite4-edit.desktop"},
      {"two levels", {"foo", "foo/bar"}, {"foo/bar/baz.desktop"}, "foo-bar-baz.desktop", "foo/bar/baz.desktop"},
      {"the first dash first", {"foo", "foo/bar"}, {"foo/bar/baz.desktop", "foo/bar-baz.desktop"},
       "foo-bar-baz.desktop", "foo/bar-baz.desktop"},
      {"the shorter directory first", {"a", "a-b"}, {"a-b/c.desktop", "a/b-c.desktop"}, "a-b-c.desktop",
       "a/b-c.desktop"},
      {"a directory that does not hold it", {"a", "a-b"}, {"a-b/c.desktop"}, "a-b-c.desktop", "a-b/c.desktop"},
      {"no file", {"foo"}, {}, "foo-bar.desktop", ""},
      {"a directory of the id's name", {"x.desktop"}, {}, "x.desktop", ""},
      {"leading dash is no split", {""}, {"-x.desktop"}, "-x.desktop", "-x.desktop"},
      {"not an id", {}, {"gedit"}, "gedit", ""},
      {"slash", {"a"}, {"a/b.desktop"}, "a/b.desktop", ""},
      {"only the suffix", {}, {".desktop"}, ".desktop", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    MemoryTree tree;
    // The empty name in the leading-dash row adds no directory to the tree.
    for (const auto &d : r.dirs)
      if (!d.empty()) tree.dir(d);
    for (const auto &f : r.files) tree.file(f);
    EXPECT_EQ(host::xdg::desktop_file_of_id(r.id, tree), r.expected);
  }
  // The way back is simple, each slash becoming a dash, but it loses information:
  // foo/bar-baz.desktop would give this same id.
  EXPECT_EQ(host::xdg::desktop_id_from_relative("foo/bar/baz.desktop"), "foo-bar-baz.desktop");
}

// Links that make every prefix of an id the same directory ("a" -> ".",
// "a-a" -> ".", ...): the splits of an id of n parts are 2^(n-1), but each
// rest of the id is tried once per directory, so the search asks the tree
// about n^2 questions.
TEST(XdgDesktopId, LinksBackToTheDirectory) {
  // Trying each split separately would mean 2^19 = 524288 of them for twenty parts and 2^47 for
  // forty-eight, so the larger rows could not finish without the limit on repeated work.
  struct Row {
    const char *name;
    int parts;
    bool with_file;
  } rows[] = {
      {"twenty parts, nothing there", 20, false},
      {"forty-eight parts, nothing there", 48, false},
      {"forty-eight parts, the last part there", 48, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    MemoryTree tree;
    std::string prefix = "a";
    // Links every prefix but the full one. With three parts it links "a" and "a-a" and leaves
    // prefix as "a-a-a", which becomes the id.
    for (int i = 1; i < r.parts; ++i, prefix += "-a") tree.link(prefix, "");
    if (r.with_file) tree.file("a.desktop");
    std::string id = prefix + ".desktop";
    std::string found = host::xdg::desktop_file_of_id(id, tree);
    if (r.with_file) {
      // Several splits reach the one file through the links, so the test fixes no particular path:
      // the result must turn back into the id and name a regular file.
      EXPECT_EQ(host::xdg::desktop_id_from_relative(found), id);
      EXPECT_TRUE(tree.regular_file(found));
    } else {
      EXPECT_EQ(found, "");
    }
    // The bound is 800 questions for twenty parts and 4608 for forty-eight.
    EXPECT_LE(tree.queries, static_cast<size_t>(2 * r.parts * r.parts));
  }
}

// Of a bus address, the elements that reach a bus, in order; the others
// (which would start a program) are passed over.
TEST(BusAddress, OnlyTransportsThatReachABus) {
  struct Row {
    const char *name, *address, *kept;
    Args passed_over;
  } rows[] = {
      {"a path", "unix:path=/run/user/1/bus", "unix:path=/run/user/1/bus", {}},
      {"abstract, dir, tmpdir", "unix:abstract=x;unix:dir=/tmp;unix:tmpdir=/tmp",
       "unix:abstract=x;unix:dir=/tmp;unix:tmpdir=/tmp", {}},
      {"tcp and nonce-tcp", "tcp:host=h,port=1;nonce-tcp:host=h,port=2,noncefile=/n",
       "tcp:host=h,port=1;nonce-tcp:host=h,port=2,noncefile=/n", {}},
      {"autolaunch", "autolaunch:", "", {"autolaunch:"}},
      {"unixexec", "unixexec:path=/bin/sh,argv1=-c", "", {"unixexec:path=/bin/sh,argv1=-c"}},
      {"launchd and systemd", "launchd:env=X;systemd:", "", {"launchd:env=X", "systemd:"}},
      {"in order, the others left out", "autolaunch:;unix:path=/a;unixexec:path=/x;tcp:host=h",
       "unix:path=/a;tcp:host=h", {"autolaunch:", "unixexec:path=/x"}},
      {"letter case counts", "UNIX:path=/a;Unix:path=/b", "", {"UNIX:path=/a", "Unix:path=/b"}},
      {"no transport", "unix;path=/a", "", {"unix", "path=/a"}},
      {"empty elements", ";;unix:path=/a;", "unix:path=/a", {}},
      {"empty", "", "", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Args passed_over;
    // Kept elements are joined again with single semicolons, so empty ones leave no stray
    // separator. An element without a colon has no transport: "unix;path=/a" is two such elements,
    // and both are reported as passed over.
    EXPECT_EQ(host::bus::reachable_elements(row.address, &passed_over), row.kept);
    EXPECT_EQ(passed_over, row.passed_over);
  }
}

// The percent sign is escaped too, or a literal one would be decoded as the start of an escape.
// Escaping works on bytes, so the two UTF-8 bytes of one accented letter give %C3%A9; the D-Bus
// specification lets the backslash and the asterisk stand as they are.
TEST(BusAddress, EscapedValue) {
  EXPECT_EQ(host::bus::escape_address_value("/run/user/1000/bus"), "/run/user/1000/bus");
  EXPECT_EQ(host::bus::escape_address_value("/tmp/a b;c,d=e%"), "/tmp/a%20b%3Bc%2Cd%3De%25");
  EXPECT_EQ(host::bus::escape_address_value("/t/\xc3\xa9-_.\\*"), "/t/%C3%A9-_.\\*");
}

// A desktop file id gives the bus name and object path of its application.
TEST(DBusActivation, NameAndPathOfAnId) {
  // A dash is allowed in a bus name but not in an object path, so only the path turns App-1 into
  // App_1. The suffix is removed only when something precedes it: ".desktop" stays whole, and its
  // dot becomes the second slash of the path.
  struct Row {
    const char *id, *name, *path;
  } rows[] = {
      {"org.gnome.Nautilus.desktop", "org.gnome.Nautilus", "/org/gnome/Nautilus"},
      {"org.example.App-1.desktop", "org.example.App-1", "/org/example/App_1"},
      {"org.example.App", "org.example.App", "/org/example/App"},
      {".desktop", ".desktop", "//desktop"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    std::string name = host::bus::bus_name_of_id(row.id);
    EXPECT_EQ(name, row.name);
    // The path is made from the name, not from the id, so the suffix is already gone and does not
    // become a path element.
    EXPECT_EQ(host::bus::object_path_of_name(name), row.path);
  }
}

// Exec is optional for an entry that the bus starts: the parser reads the
// key either way.
TEST(DBusActivation, EntryWithoutExec) {
  host::xdg::DesktopEntry e = host::xdg::parse_desktop_entry(
      "[Desktop Entry]\nType=Application\nName=A\nDBusActivatable=true\n");
  EXPECT_TRUE(e.dbus_activatable);
  // A missing Exec reads as an empty string, not as a failed parse; parse_exec would refuse that
  // string, so a caller has to look at dbus_activatable first.
  EXPECT_TRUE(e.exec.empty());
  EXPECT_FALSE(host::xdg::parse_desktop_entry("[Desktop Entry]\nDBusActivatable=false\n")
                   .dbus_activatable);
}

}  // namespace
