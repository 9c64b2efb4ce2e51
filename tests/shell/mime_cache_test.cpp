// The glob lists of mime.cache against the text that update-mime-database
// writes with it: a package of its own made into a database in a temporary
// directory, and the system's database where it is installed; which of the
// two a lookup reads; damaged caches. Skipped, saying so, where
// update-mime-database is not installed (Debian package shared-mime-info).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "globs.h"
#include "mime.h"
#include "mime_cache.h"
#include "support/run.h"
#include "xdg_dirs.h"
#include "xdg_fixture.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr const char *kUpdate = "/usr/bin/update-mime-database";

// Patterns of every kind the cache keeps apart: literal names and suffixes,
// each in either case rule, other patterns, weights, a non-ASCII suffix.
// (Not "*" alone, which update-mime-database writes into the cache as a
// leaf without a type.)
constexpr const char kPackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "<mime-type type=\"text/x-makefile\"><glob pattern=\"Makefile\"/><glob pattern=\"makefile.*\" weight=\"10\"/></mime-type>\n"
    "<mime-type type=\"application/x-rdk\"><glob pattern=\"RDKFILE\" case-sensitive=\"true\"/>"
    "<glob pattern=\"Foo*.[ab]\" case-sensitive=\"true\"/></mime-type>\n"
    "<mime-type type=\"text/x-c++src\"><glob pattern=\"*.C\" case-sensitive=\"true\"/><glob pattern=\"*.cc\"/></mime-type>\n"
    "<mime-type type=\"text/x-csrc\"><glob pattern=\"*.c\" case-sensitive=\"true\"/></mime-type>\n"
    "<mime-type type=\"application/gzip\"><glob pattern=\"*.gz\"/></mime-type>\n"
    "<mime-type type=\"application/x-compressed-tar\"><glob pattern=\"*.tar.gz\"/></mime-type>\n"
    "<mime-type type=\"application/x-keynote\"><glob pattern=\"*.key\" weight=\"80\"/></mime-type>\n"
    "<mime-type type=\"application/pgp-keys\"><glob pattern=\"*.key\"/></mime-type>\n"
    "<mime-type type=\"text/x-readme\"><glob pattern=\"README*\" weight=\"10\"/></mime-type>\n"
    "<mime-type type=\"application/x-troff-man\"><glob pattern=\"*.[1-9]\"/></mime-type>\n"
    "<mime-type type=\"text/x-genie\"><glob pattern=\"*.gs\" case-sensitive=\"true\"/></mime-type>\n"
    "<mime-type type=\"text/x-spanish\"><glob pattern=\"*.a\xc3\xb1o\"/></mime-type>\n"
    "</mime-info>\n";

const char *const kNames[] = {
    "Makefile", "makefile", "MAKEFILE", "makefile.am", "Makefile.in", "RDKFILE", "rdkfile", "Foo1.a", "foo1.a",
    "x.C",      "x.c",      "x.cc",     "x.CC",        "a.gz",        "A.GZ",    "a.tar.gz", "A.Tar.Gz", "x.key",
    "README",   "readme.md", "x.1",     "x.9",         "x.0",         "Fontmap.GS", "x.gs", "a.a\xc3\xb1o", "x",
    "",         ".gz",      "gz",       "\xff.gz",     "x.\xc3\xb1o", "tar.gz",
};

// A database of one package made by update-mime-database, and the reader
// of each of its forms.
class MimeCacheTest : public XdgFixture {
 protected:
  void SetUp() override {
    if (access(kUpdate, X_OK) != 0) GTEST_SKIP() << "update-mime-database is not installed (Debian package shared-mime-info)";
    ASSERT_TRUE(make_root("shell-cache", {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"}));
    write("data/mime/packages/test.xml", kPackage);
    ASSERT_EQ(update("data/mime"), 0);
  }

  int update(const std::string &rel) {
    test_support::Spawn s;
    s.program = kUpdate;
    s.args = {path(rel)};
    s.env["PATH"] = "/usr/bin:/bin";
    s.std_fds[1] = s.std_fds[2] = test_support::Spawn::kNull;
    return test_support::run(s).status;
  }

  static std::string read(const std::string &p) {
    std::string text;
    EXPECT_TRUE(host::xdg::read_file(p, &text)) << p;
    return text;
  }

  // The glob set of a directory's text, and of its cache.
  static host::xdg::GlobSet from_text(const std::string &mime) {
    host::xdg::GlobSet set;
    set.add_directory(read(mime + "/globs2"), host::xdg::GlobFormat::globs2);
    return set;
  }
  static host::xdg::GlobSet from_cache(const std::string &mime) {
    host::xdg::GlobSet set;
    auto file = std::make_unique<host::xdg::MappedFile>();
    long long modified;
    EXPECT_TRUE(file->map(mime + "/mime.cache", &modified));
    EXPECT_TRUE(set.add_cache(std::move(file)));
    return set;
  }

  static void expect_same(const host::xdg::GlobSet &text, const host::xdg::GlobSet &cache, std::string_view name) {
    SCOPED_TRACE(std::string(name));
    bool literal_text, literal_cache;
    EXPECT_EQ(text.matches(name, &literal_text), cache.matches(name, &literal_cache));
    EXPECT_EQ(literal_text, literal_cache);
  }
};

// Every name gets the same types, in the same order, from the cache as from
// the text written with it.
TEST_F(MimeCacheTest, AgreesWithTheTextWrittenWithIt) {
  host::xdg::GlobSet text = from_text(path("data/mime")), cache = from_cache(path("data/mime"));
  for (const char *name : kNames) expect_same(text, cache, name);
  EXPECT_EQ(cache.matches("x.C"), Strings{"text/x-c++src"});
  EXPECT_EQ(cache.matches("Fontmap.GS"), Strings{});
  EXPECT_EQ(cache.matches("x.key"), (Strings{"application/x-keynote", "application/pgp-keys"}));
}

// The same on the system's database, for a name of every pattern of its
// globs2 in the case written and in upper case.
TEST_F(MimeCacheTest, AgreesOnTheSystemDatabase) {
  const std::string mime = "/usr/share/mime";
  if (host::xdg::modified_time(mime + "/mime.cache") < host::xdg::modified_time(mime + "/globs2"))
    GTEST_SKIP() << "no current mime.cache in " << mime << " (Debian package shared-mime-info)";
  host::xdg::GlobSet text = from_text(mime), cache = from_cache(mime);
  std::string globs = read(mime + "/globs2");
  size_t n = 0;
  host::xdg::for_each_line(globs, [&](std::string_view line) {
    host::xdg::GlobRule rule;
    bool noglobs;
    if (!host::xdg::parse_glob_line(line, host::xdg::GlobFormat::globs2, &rule, &noglobs) || noglobs) return;
    std::string name;
    for (char c : rule.pattern) name += c == '*' ? std::string("sample") : c == '?' ? std::string("x") : std::string(1, c);
    expect_same(text, cache, name);
    std::string upper = name;
    for (char &c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    expect_same(text, cache, upper);
    ++n;
  });
  EXPECT_GT(n, 500u);
}

// The lookup reads the cache only when it is not older than the text and
// the package files it was made from, and a cache it cannot read not at all.
TEST_F(MimeCacheTest, TheTextWhenTheCacheIsOlderOrDamaged) {
  setenv("HOME", path("home").c_str(), 1);
  setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", path("none").c_str(), 1);
  write("docs/x.cc", "int x;\n");
  const std::string mime = path("data/mime");
  long long made = host::xdg::modified_time(mime + "/mime.cache");
  // The text says otherwise than the cache, from now on.
  write("data/mime/globs2", "50:text/x-edited:*.cc\n");
  auto set_time = [](const std::string &p, long long ns) {
    struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
  };
  auto type = [&] {
    renew_data();
    host::xdg::TypeEvidence evidence;
    return data().type_of_file(path("docs/x.cc"), S_IFREG | 0644, &evidence);
  };
  struct Row {
    const char *name;
    long long globs2, packages;  // relative to the cache, in seconds
    const char *type;
  } rows[] = {
      {"the cache as new as the text", 0, -10, "text/x-c++src"},
      {"the cache newer", -10, -10, "text/x-c++src"},
      {"the text newer", 10, -10, "text/x-edited"},
      {"a package file added since", -10, 10, "text/x-edited"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    set_time(mime + "/globs2", made + r.globs2 * 1000000000);
    set_time(mime + "/packages", made + r.packages * 1000000000);
    EXPECT_EQ(type(), r.type);
  }
  // A damaged cache, however new, leaves the text as the source.
  set_time(mime + "/globs2", made - 10ll * 1000000000);
  std::string cache = read(mime + "/mime.cache");
  for (size_t size : {size_t{0}, size_t{3}, size_t{39}}) {
    SCOPED_TRACE(size);
    fs::remove(mime + "/mime.cache");
    write("data/mime/mime.cache", cache.substr(0, size));
    EXPECT_EQ(type(), "text/x-edited");
  }
  write("data/mime/mime.cache", std::string("\0\2", 2) + cache.substr(2));  // another major version
  EXPECT_EQ(type(), "text/x-edited");
}

// A cache cut short anywhere, or with its offsets and counts made large,
// answers what it can and reads nothing outside its data (the sanitizers
// check that).
TEST_F(MimeCacheTest, DamagedCachesReadNothingOutside) {
  const std::string whole = read(path("data/mime/mime.cache"));
  auto ask = [](std::string_view data) {
    host::xdg::MimeCache cache(data);
    std::vector<host::xdg::MimeCache::Match> found;
    for (const char *name : kNames) {
      std::string lower(name);
      for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      cache.literals(name, lower, &found);
      cache.suffixes(name, lower, &found);
      cache.others(name, lower, &found);
    }
    cache.noglobs();
    for (const auto &m : found) EXPECT_NE(m.rule.type.find('/'), std::string_view::npos);
  };
  for (size_t size = 0; size < whole.size(); size += 7) {
    // A copy of its own, so that the sanitizer sees the end of the data.
    auto cut = std::make_unique<char[]>(size);
    std::memcpy(cut.get(), whole.data(), size);
    ask(std::string_view(cut.get(), size));
  }
  for (size_t at = 0; at + 4 <= whole.size(); at += 4) {
    std::string bad = whole;
    bad[at] = '\x7f';
    ask(bad);
  }
}

}  // namespace
