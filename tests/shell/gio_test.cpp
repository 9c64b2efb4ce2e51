// The shell against gio on the system's own shared-mime-info database: the
// type of a sample file for every pattern of /usr/share/mime/globs2 and of
// real file headers that only their content can type, and the application
// that opla starts for fixture desktop entries that list aliases and parent
// types, against `gio info` and `gio mime`. gio reads the same XDG
// variables, so both see one controlled set of directories: the system's
// mime database (a link to /usr/share/mime) and the fixture's entries.
// Skipped, saying so, only where gio or the database is not installed
// (Debian packages libglib2.0-bin and shared-mime-info).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "desktop_data.h"
#include "support/files.h"
#include "support/run.h"
#include "xdg_fixture.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr const char *kGio = "/usr/bin/gio";
constexpr const char *kDatabase = "/usr/share/mime";

const char *const kVariables[] = {"HOME",     "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                                  "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP", "PATH", "SHELL_RECORD"};

// Runs argv with exactly env, standard output captured; *status receives
// the exit status.
std::string capture(const Strings &argv, const Strings &env, int *status) {
  test_support::Spawn s;
  s.program = argv[0];
  s.args.assign(argv.begin() + 1, argv.end());
  for (const auto &e : env) {
    size_t eq = e.find('=');
    s.env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  s.std_fds[2] = test_support::Spawn::kNull;
  test_support::Result r = test_support::run(s);
  *status = r.status;
  return r.out;
}

// A name that the pattern matches: '*' becomes "sample", '?' a letter, a
// set its first member (or a letter outside a negated one), '\' quotes.
std::string sample_name(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*') {
      out += "sample";
    } else if (c == '?') {
      out += 'x';
    } else if (c == '[' && p.find(']', i + 2) != std::string_view::npos) {
      size_t close = p.find(']', i + 2);
      std::string_view set = p.substr(i + 1, close - i - 1);
      out += set[0] == '!' || set[0] == '^' ? '_' : set[0];
      i = close;
    } else if (c == '\\' && i + 1 < p.size()) {
      out += p[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// Headers of real files whose type only their content tells.
struct Header {
  const char *name;
  std::string bytes;
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

std::vector<Header> headers() {
  std::string elf = bytes({0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x3e, 0, 1, 0, 0, 0});
  elf.resize(64, '\0');
  std::string ole = bytes({0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1});
  ole.resize(512, '\0');
  std::string tar(512, '\0');
  // A tar header, which only its "ustar" at byte 257 tells: the sniffer
  // must read past the 128 bytes of the text test.
  std::string ustar = tar;
  ustar.replace(0, 5, "a.txt");
  ustar.replace(100, 7, "0000644");
  ustar.replace(257, 8, std::string("ustar\0" "00", 8));
  return {
      {"png", bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, '\r', 'I', 'H', 'D', 'R'})},
      {"jpeg", bytes({0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1})},
      {"gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00"},
      {"pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"},
      {"zip", bytes({'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,
                     'a', '.', 't', 'x', 't'})},
      {"gzip", bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"xz", bytes({0xfd, '7', 'z', 'X', 'Z', 0, 0, 4, 0xe6, 0xd6, 0xb4, 0x46})},
      {"7z", bytes({'7', 'z', 0xbc, 0xaf, 0x27, 0x1c, 0, 4})},
      {"rar", bytes({'R', 'a', 'r', '!', 0x1a, 7, 1, 0})},
      {"elf", elf},
      {"ole", ole},
      {"sqlite", std::string("SQLite format 3\0", 16) + std::string(84, '\0')},
      {"ogg", std::string("OggS\0\x02", 6) + std::string(22, '\0') + "\x01vorbis"},
      {"webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)},
      {"tiff", bytes({'I', 'I', 42, 0, 8, 0, 0, 0})},
      {"postscript", "%!PS-Adobe-3.0\n%%Creator: test\n"},
      {"html", "<!DOCTYPE html>\n<html><head><title>t</title></head><body></body></html>\n"},
      {"xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root/>\n"},
      {"svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>\n"},
      {"shell", "#!/bin/sh\necho hello\n"},
      {"python", "#!/usr/bin/env python3\nprint('hello')\n"},
      {"text", "just some words\n"},
      {"binary", bytes({0, 1, 2, 3, 0xfe, 0xff, 0x80})},
      {"tar-ish zeros", tar},
      {"ustar", ustar},
      {"empty", ""},
  };
}

class GioParity : public XdgFixture {
 protected:
  void SetUp() override {
    if (access(kGio, X_OK) != 0) GTEST_SKIP() << "gio is not installed (Debian package libglib2.0-bin)";
    if (access((std::string(kDatabase) + "/globs2").c_str(), R_OK) != 0)
      GTEST_SKIP() << "no shared-mime-info database in " << kDatabase << " (Debian package shared-mime-info)";
    ASSERT_TRUE(make_root("shell-gio", {std::begin(kVariables), std::end(kVariables)}));
    for (const char *d : {"home", "data/applications", "sys", "config", "etc", "docs", "bin"})
      fs::create_directories(root_ / d);
    fs::create_directory_symlink(kDatabase, root_ / "sys/mime");
    fs::create_symlink(SHELL_RECORDER, root_ / "bin/recorder");
    env_ = {"HOME=" + path("home"),
            "XDG_DATA_HOME=" + path("data"),
            "XDG_DATA_DIRS=" + path("sys"),
            "XDG_CONFIG_HOME=" + path("config"),
            "XDG_CONFIG_DIRS=" + path("etc"),
            "PATH=" + path("bin"),
            "SHELL_RECORD=" + path("record.log"),
            // gio on its own: local files only, no session bus, no settings.
            "GIO_USE_VFS=local",
            "GIO_USE_VOLUME_MONITOR=unix",
            "GSETTINGS_BACKEND=memory",
            "LC_ALL=C.UTF-8"};
    for (const auto &e : env_) {
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    unsetenv("XDG_CURRENT_DESKTOP");
  }

  // gio's content type for each file.
  std::map<std::string, std::string> gio_types(const Strings &files) {
    Strings argv{kGio, "info", "-a", "standard::content-type"};
    argv.insert(argv.end(), files.begin(), files.end());
    int status;
    std::istringstream out(capture(argv, env_, &status));
    EXPECT_EQ(status, 0);
    std::map<std::string, std::string> types;
    std::string line, current;
    while (std::getline(out, line)) {
      if (line.rfind("local path: ", 0) == 0) current = line.substr(12);
      size_t at = line.find("standard::content-type: ");
      if (at != std::string::npos) types[current] = line.substr(at + 24);
    }
    return types;
  }

  std::string host_type(const std::string &file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return "(missing)";
    host::xdg::TypeEvidence evidence;
    return data().type_of_file(file, st.st_mode, &evidence);
  }

  void expect_same_types(const Strings &files) {
    std::map<std::string, std::string> gio = gio_types(files);
    ASSERT_EQ(gio.size(), files.size()) << "gio did not type every file";
    std::string differences;
    size_t count = 0;
    for (const auto &f : files) {
      std::string mine = host_type(f);
      if (mine == gio[f]) continue;
      ++count;
      differences += "  " + f.substr(root_.string().size()) + ": gio " + gio[f] + ", host " + mine + "\n";
    }
    EXPECT_EQ(count, 0u) << "of " << files.size() << " files:\n" << differences;
  }

  // gio's default application for a type, or empty.
  std::string gio_default(const std::string &type) {
    int status;
    std::istringstream out(capture({kGio, "mime", type}, env_, &status));
    std::string line;
    while (std::getline(out, line))
      if (line.rfind("Default application for", 0) == 0) return line.substr(line.rfind(": ") + 2);
    return {};
  }

  // Runs opla /wait on the document: the entry it started (from the
  // recorder's --app=NAME), empty when it started none; *exit_code its exit.
  std::string opla_app(const std::string &doc, int *exit_code) {
    fs::remove(path("record.log"));
    *exit_code = -1;
    capture({test_support::opla_path(), "/wait", "/unix", doc}, env_, exit_code);
    std::string rec = test_support::read_file(path("record.log"));
    size_t at = rec.find(std::string("\0--app=", 7));
    if (at == std::string::npos) return {};
    return rec.substr(at + 7, rec.find('\0', at + 1) - at - 7) + ".desktop";
  }

  // A desktop entry listing types (as written: aliases stay aliases), and
  // its lines in the directory's mimeinfo.cache, which is where gio looks
  // for the entries of a type (update-desktop-database writes it).
  void entry(const std::string &id, const std::string &types, const std::string &extra = "") {
    write("data/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=recorder --app=" +
                                         id.substr(0, id.size() - 8) + " %f\nMimeType=" + types + ";\n" + extra);
    std::string_view rest = types;
    while (!rest.empty()) {
      std::string type(rest.substr(0, rest.find(';')));
      cache_[type] += id + ";";
      rest.remove_prefix(std::min(rest.size(), type.size() + 1));
    }
    std::string text = "[MIME Cache]\n";
    for (const auto &[type, ids] : cache_) text += type + "=" + ids + "\n";
    write("data/applications/mimeinfo.cache", text);
  }

  std::map<std::string, std::string> cache_;

  Strings env_;
};

TEST_F(GioParity, OneSampleFilePerGlobPattern) {
  std::ifstream in(std::string(kDatabase) + "/globs2");
  std::string line;
  Strings files;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    std::string pattern = line.substr(c2 + 1, line.find(':', c2 + 1) - c2 - 1);
    if (pattern == "__NOGLOBS__") continue;
    // A directory each, so that samples of different patterns never clash;
    // text content, so that nothing but the name can tell the types apart.
    std::string file = "docs/" + std::to_string(n++) + "/" + sample_name(pattern);
    write(file, "sample text\n");
    files.push_back(path(file));
  }
  ASSERT_GT(files.size(), 500u);
  expect_same_types(files);
}

TEST_F(GioParity, FilesThatOnlyTheirContentTypes) {
  Strings files;
  for (const auto &h : headers()) {
    std::string name = h.name;
    for (char &c : name)
      if (c == ' ') c = '-';
    write("docs/" + name, h.bytes);
    files.push_back(path("docs/" + name));
  }
  // Names that conflict, settled by the content.
  for (const auto &[name, data] : std::vector<std::pair<std::string, std::string>>{
           {"graph.dot", "digraph g { a -> b }\n"},
           {"notes.C", "int main() { return 0; }\n"},
           {"slides.key", headers()[4].bytes},  // a zip: Keynote
           {"key.key", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"},
           {"report.doc", headers()[10].bytes},  // OLE: Word
           {"plain.doc", "just words\n"},
       }) {
    write("docs/" + name, data);
    files.push_back(path("docs/" + name));
  }
  expect_same_types(files);
}

// The application that opla starts equals gio's default; where gio has
// none, opla fails and starts nothing.
TEST_F(GioParity, ApplicationsWithAliasesAndParents) {
  entry("dillo.desktop", "text/xml;text/html");
  entry("editor.desktop", "text/plain");
  entry("pdfview.desktop", "image/x-portable-anymap");
  entry("mupdf.desktop", "application/pdf");
  entry("catchall.desktop", "application/octet-stream");
  entry("archiver.desktop", "application/x-tar");
  entry("gz.desktop", "image/x-portable-anymap");
  entry("gone.desktop", "image/png", "TryExec=no-such-program\n");
  entry("viewer.desktop", "image/png");
  write("config/mimeapps.list",
        "[Default Applications]\napplication/x-pdf=pdfview.desktop;\n"
        "[Added Associations]\napplication/x-gzip=gz.desktop;\n");
  struct Row {
    const char *doc, *type;
  } rows[] = {
      {"layout.xml", "application/xml"},       // dillo lists the alias text/xml
      {"drawing.svg", "image/svg+xml"},        // a subclass of application/xml
      {"paper.pdf", "application/pdf"},        // the user's default under the alias x-pdf
      {"main.c", "text/x-csrc"},               // declared parent text/plain
      {"lines.gx", "text/x-gcode-gx"},         // text, but no declared parent: none
      {"archive.rar", "application/vnd.rar"},  // only the catch-all: none
      {"data.gz", "application/gzip"},         // added under the alias x-gzip
      {"photo.png", "image/png"},              // TryExec missing: passed over
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.doc);
    write(std::string("docs/") + r.doc, "sample text\n");
    std::string want = gio_default(r.type);
    int exit_code;
    std::string got = opla_app(path(std::string("docs/") + r.doc), &exit_code);
    EXPECT_EQ(got, want) << "type " << r.type;
    EXPECT_EQ(exit_code, want.empty() ? 1 : 0);
  }
}

// Case-sensitive globs, which update-mime-database writes twice (with
// ":cs" and without), in the system's database and in a user's own; and
// empty files whose names a glob knows, which are text/plain.
TEST_F(GioParity, CaseSensitiveGlobsAndEmptyFiles) {
  // A user's own type, made into the user's database as its package would
  // install it: update-mime-database writes globs2 for opla and mime.cache
  // for gio (which reads no directory's globs2 where another one has a
  // mime.cache, as the system's has).
  const char *update = "/usr/bin/update-mime-database";
  if (access(update, X_OK) != 0) GTEST_SKIP() << "update-mime-database is not installed (Debian package shared-mime-info)";
  write("data/mime/packages/rdk.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-rdk\"><comment>RDK file</comment>"
        "<glob pattern=\"RDKFILE\" case-sensitive=\"true\"/></mime-type>\n</mime-info>\n");
  int status;
  capture({update, path("data/mime")}, env_, &status);
  ASSERT_EQ(status, 0);
  Strings files;
  for (const char *name : {"Fontmap.GS", "notes.gs", "CORE", "core", "Core", "x.C", "x.c", "RDKFILE", "rdkfile"}) {
    write(std::string("docs/text/") + name, "sample text\n");
    files.push_back(path(std::string("docs/text/") + name));
  }
  for (const char *name : {"empty.pdf", ".png", "x.key", "a.tar.gz", "Makefile", "empty.C", "CORE", "core"}) {
    write(std::string("docs/empty/") + name, "");
    files.push_back(path(std::string("docs/empty/") + name));
  }
  expect_same_types(files);
}

// Lists that name a type and its alias, and legacy defaults.list files: the
// application that opla starts for C source equals gio's default on the
// same files (gio takes the keys of a group in the order of the file, and
// reads an applications directory's defaults.list after its mimeapps.list).
TEST_F(GioParity, KeyOrderAndLegacyDefaults) {
  for (const char *id : {"vim", "geany", "other"})
    write("data/applications/" + std::string(id) + ".desktop",
          "[Desktop Entry]\nType=Application\nName=" + std::string(id) + "\nExec=recorder --app=" + id + " %f\n");
  write("data/applications/gone.desktop",
        "[Desktop Entry]\nType=Application\nName=gone\nTryExec=no-such-program\nExec=recorder --app=gone %f\n");
  write("docs/main.c", "int main(void) { return 0; }\n");
  const std::string alias_first = "text/x-c=vim.desktop;\ntext/x-csrc=geany.desktop;vim.desktop;\n";
  const std::string canonical_first = "text/x-csrc=geany.desktop;vim.desktop;\ntext/x-c=vim.desktop;\n";
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char *name;
    Files files;
  } rows[] = {
      {"mimeinfo.cache, the alias first (Debian's)", {{"data/applications/mimeinfo.cache", "[MIME Cache]\n" + alias_first}}},
      {"mimeinfo.cache, the canonical type first", {{"data/applications/mimeinfo.cache", "[MIME Cache]\n" + canonical_first}}},
      {"defaults, the alias first", {{"config/mimeapps.list", "[Default Applications]\n" + alias_first}}},
      {"defaults, the canonical type first", {{"config/mimeapps.list", "[Default Applications]\n" + canonical_first}}},
      {"added associations, the alias first", {{"config/mimeapps.list", "[Added Associations]\n" + alias_first}}},
      {"a key set again keeps its place",
       {{"data/applications/mimeinfo.cache",
         "[MIME Cache]\ntext/x-csrc=geany.desktop;\ntext/x-c=vim.desktop;\ntext/x-csrc=other.desktop;\n"}}},
      {"defaults.list alone", {{"data/applications/defaults.list", "[Default Applications]\ntext/x-csrc=vim.desktop\n"}}},
      {"defaults.list after the mimeapps.list of its directory",
       {{"data/applications/defaults.list", "[Default Applications]\ntext/x-csrc=vim.desktop\n"},
        {"data/applications/mimeapps.list", "[Default Applications]\ntext/x-csrc=other.desktop\n"}}},
      {"defaults.list before added associations",
       {{"data/applications/defaults.list", "[Default Applications]\ntext/x-csrc=vim.desktop\n"},
        {"config/mimeapps.list", "[Added Associations]\ntext/x-csrc=geany.desktop;\n"}}},
      {"defaults.list before a lower directory's mimeapps.list",
       {{"data/applications/defaults.list", "[Default Applications]\ntext/x-csrc=vim.desktop\n"},
        {"sys/applications/mimeapps.list", "[Default Applications]\ntext/x-csrc=other.desktop\n"}}},
      {"defaults.list files in priority order, an unusable entry passed over",
       {{"data/applications/defaults.list", "[Default Applications]\ntext/x-csrc=gone.desktop\n"},
        {"sys/applications/defaults.list", "[Default Applications]\ntext/x-c=geany.desktop\n"}}},
      {"defaults.list under an alias key",
       {{"data/applications/defaults.list", "[Default Applications]\ntext/x-c=other.desktop\n"}}},
      {"defaults.list in a configuration directory is not read",
       {{"config/defaults.list", "[Default Applications]\ntext/x-csrc=vim.desktop\n"},
        {"data/applications/mimeinfo.cache", "[MIME Cache]\ntext/x-csrc=geany.desktop;\n"}}},
      {"only the defaults of defaults.list count",
       {{"data/applications/defaults.list", "[Added Associations]\ntext/x-csrc=vim.desktop;\n"},
        {"data/applications/mimeinfo.cache", "[MIME Cache]\ntext/x-csrc=geany.desktop;\n"}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    for (const char *f : {"config/mimeapps.list", "config/defaults.list", "data/applications/mimeinfo.cache",
                          "data/applications/defaults.list", "data/applications/mimeapps.list",
                          "sys/applications/mimeapps.list",
                          "sys/applications/defaults.list"})
      fs::remove(path(f));
    for (const auto &[rel, text] : r.files) write(rel, text);
    std::string want = gio_default("text/x-csrc");
    EXPECT_FALSE(want.empty());
    int exit_code;
    EXPECT_EQ(opla_app(path("docs/main.c"), &exit_code), want);
  }
}

// The text test, on files that no glob and no magic rule names (the
// database is empty): the whole lookup gives each its type, and gio, where
// it is installed, gives the same.
class TextTest : public XdgFixture {};

TEST_F(TextTest, AsTheDesktopAppliesIt) {
  ASSERT_TRUE(make_root("shell-text", {std::begin(kVariables), std::end(kVariables)}));
  for (const char *d : {"home", "data/mime", "sys/mime", "config", "docs"}) fs::create_directories(root_ / d);
  Strings env = {"HOME=" + path("home"),           "XDG_DATA_HOME=" + path("data"),
                 "XDG_DATA_DIRS=" + path("sys"),   "XDG_CONFIG_HOME=" + path("config"),
                 "XDG_CONFIG_DIRS=" + path("etc"), "GIO_USE_VFS=local",
                 "GIO_USE_VOLUME_MONITOR=unix",    "GSETTINGS_BACKEND=memory",
                 "LC_ALL=C.UTF-8"};
  for (const auto &e : env) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }

  struct Row {
    std::string name, bytes;
    bool text;
  };
  std::vector<Row> rows;
  // Every byte below 0x20, and DEL, amid text: only backspace, tab, line
  // feed, form feed and carriage return keep it text.
  for (int b = 0; b < 0x20; ++b)
    rows.push_back({"byte " + std::to_string(b), std::string("ab") + static_cast<char>(b) + "cd\n",
                    b == 8 || b == 9 || b == 10 || b == 12 || b == 13});
  rows.push_back({"DEL", "ab\x7f" "cd\n", true});
  rows.push_back({"a control as the 128th byte", std::string(127, 'x') + "\x01", false});
  rows.push_back({"a control as the 129th byte", std::string(128, 'x') + "\x01", true});
  rows.push_back({"a NUL as the 129th byte", std::string(128, 'x') + std::string(1, '\0'), true});
  rows.push_back({"a NUL first", std::string(1, '\0') + "abc", false});
  rows.push_back({"NULs only", std::string(16, '\0'), false});
  rows.push_back({"Latin-1", "Caf\xe9 cr\xe8me\n", true});
  rows.push_back({"Windows-1252 quotes", "\x93quoted\x94\n", true});
  rows.push_back({"broken UTF-8", "abc\xe2\x82\n", true});
  rows.push_back({"every high byte", [] {
                    std::string s;
                    for (int b = 0x80; b < 0x100; ++b) s += static_cast<char>(b);
                    return s;
                  }(),
                  true});
  rows.push_back({"a log with ANSI colours", "\x1b[31merror\x1b[0m: disk full\n", false});
  Strings files;
  for (size_t i = 0; i < rows.size(); ++i) {
    write("docs/row" + std::to_string(i), rows[i].bytes);
    files.push_back(path("docs/row" + std::to_string(i)));
  }
  std::map<std::string, std::string> gio;
  if (access(kGio, X_OK) == 0) {
    Strings argv{kGio, "info", "-a", "standard::content-type"};
    argv.insert(argv.end(), files.begin(), files.end());
    int status;
    std::istringstream out(capture(argv, env, &status));
    EXPECT_EQ(status, 0);
    std::string line, current;
    while (std::getline(out, line)) {
      if (line.rfind("local path: ", 0) == 0) current = line.substr(12);
      size_t at = line.find("standard::content-type: ");
      if (at != std::string::npos) gio[current] = line.substr(at + 24);
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string expected = rows[i].text ? "text/plain" : "application/octet-stream";
    host::xdg::TypeEvidence evidence;
    EXPECT_EQ(data().type_of_file(files[i], S_IFREG | 0644, &evidence), expected);
    EXPECT_EQ(evidence, host::xdg::TypeEvidence::text_test);
    if (!gio.empty()) {
      EXPECT_EQ(gio[files[i]], expected) << "gio";
    }
  }
}

}  // namespace
