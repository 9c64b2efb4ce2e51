// The freedesktop.org lookup behind ShellExecuteExW, on fixture directories:
// a glob file of 1200 patterns (the size of shared-mime-info's), a
// mimeapps.list, a mimeinfo.cache and a desktop entry; and on Debian's own
// database (/usr/share/mime from shared-mime-info), which lookup/debian
// measures as a launcher run pays it.
//
// The _first variants make the desktop data afresh before each lookup, so
// that they cost what the one lookup of a launcher run costs (the
// environment and the files read and parsed); the others measure a lookup
// of a process that has them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop_data.h"
#include "desktop_entry.h"
#include "globs.h"
#include "relations.h"
#include "xdg_dirs.h"

namespace {

namespace fs = std::filesystem;
using namespace host::xdg;

void write(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

const char kEntry[] =
    "[Desktop Entry]\nType=Application\nName=Fixture Editor\nName[de]=Editor\n"
    "Comment=Edits text\nIcon=accessories-text-editor\nTryExec=true\n"
    "Exec=true --new-window %F\nMimeType=text/plain;text/x-log;application/x-shellscript;\n"
    "Categories=Utility;TextEditor;\nTerminal=false\n";

// The data of the lookups, made from the environment by renew().
std::unique_ptr<DesktopData> current;

void renew() {
  current = std::make_unique<DesktopData>([](const char *name) -> const char * { return getenv(name); });
}

DesktopData &data() {
  if (!current) renew();
  return *current;
}

class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/opla-assoc-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string globs = "# generated\n";
    for (int i = 0; i < 1200; ++i)
      globs += "50:application/x-bench" + std::to_string(i) + ":*.ext" + std::to_string(i) + "\n";
    globs += "50:text/plain:*.txt\n";
    write(root_ / "data/mime/globs2", globs);
    write(root_ / "data/applications/fixture.desktop", kEntry);
    write(root_ / "data/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=fixture.desktop;\n");
    write(root_ / "config/mimeapps.list", "[Default Applications]\ntext/plain=fixture.desktop;\n");
    write(root_ / "docs/notes.txt", "hello\n");
    // Debian's database as the only data directory below the fixture's
    // applications.
    fs::create_directories(root_ / "debian/apps/applications");
    fs::create_directories(root_ / "debian/sys");
    fs::create_directory_symlink("/usr/share/mime", root_ / "debian/sys/mime");
    write(root_ / "debian/apps/applications/fixture.desktop", kEntry);
    write(root_ / "debian/apps/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=fixture.desktop;\n");
    use();
  }
  // Points the XDG variables at the fixture again (debian: its applications
  // over Debian's database).
  void use(bool debian = false) const {
    setenv("XDG_DATA_HOME", (root_ / (debian ? "debian/apps" : "data")).c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / (debian ? "debian/sys" : "none")).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    // Debian's PATH for users, where the entry's program is found: the
    // PATH of whoever runs the benchmark would measure its length.
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    renew();
  }
  ~Fixture() { fs::remove_all(root_); }
  std::string document() const { return (root_ / "docs/notes.txt").string(); }

 private:
  fs::path root_;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

std::string type_of(const std::string &path) {
  TypeEvidence evidence;
  return data().type_of_file(path, S_IFREG | 0644, &evidence);
}

void mime_type(benchmark::State &state) {
  bool first = state.range(0) != 0;
  std::string doc = fixture().document();
  for (auto _ : state) {
    if (first) renew();
    std::string type = type_of(doc);
    if (type != "text/plain") state.SkipWithError(("type " + type).c_str());
  }
}
BENCHMARK(mime_type)->ArgName("first")->Arg(1)->Arg(0);

// A PNG image typed on the system's own shared-mime-info database, as a
// launcher run types it (the data made afresh first): named photo.png, its
// glob settles it; named photo, the magic file is read and matched. The
// difference is what sniffing costs a launcher run.
void sniffing(benchmark::State &state) {
  bool by_magic = state.range(0) != 0;
  static const std::string dir = [] {
    char tmpl[] = "/tmp/opla-sniff-XXXXXX";
    std::string d = mkdtemp(tmpl);
    const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0";
    for (const char *name : {"/photo.png", "/photo"}) std::ofstream(d + name).write(png, sizeof png - 1);
    return d;
  }();
  struct stat st;
  if (::stat("/usr/share/mime/magic", &st) != 0) {
    state.SkipWithError("no shared-mime-info database in /usr/share/mime");
    return;
  }
  setenv("XDG_DATA_HOME", (dir + "/none").c_str(), 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  std::string doc = dir + (by_magic ? "/photo" : "/photo.png");
  for (auto _ : state) {
    renew();
    std::string type = type_of(doc);
    if (type != "image/png") state.SkipWithError(("type " + type).c_str());
  }
  fixture().use();
}
BENCHMARK(sniffing)->ArgName("magic")->Arg(0)->Arg(1);

void application(benchmark::State &state) {
  bool first = state.range(0) != 0;
  fixture();
  for (auto _ : state) {
    if (first) renew();
    Application app;
    if (data().application_for_type("text/plain", &app) != Lookup::found) state.SkipWithError("no application");
  }
}
BENCHMARK(application)->ArgName("first")->Arg(1)->Arg(0);

// The whole lookup of `opla notes.txt` on Debian's database, the data made
// afresh first: the type by the mime.cache of shared-mime-info, then the
// application under the type's aliases. The goal is 100 microseconds.
void lookup_debian(benchmark::State &state) {
  struct stat st;
  if (::stat("/usr/share/mime/globs2", &st) != 0) {
    state.SkipWithError("no shared-mime-info database in /usr/share/mime");
    return;
  }
  fixture().use(true);
  std::string doc = fixture().document();
  for (auto _ : state) {
    renew();
    std::string type = type_of(doc);
    Application app;
    if (type != "text/plain" || data().application_for_type(type, &app) != Lookup::found)
      state.SkipWithError(("no application for " + type).c_str());
  }
  fixture().use();
}
BENCHMARK(lookup_debian);

void glob_match(benchmark::State &state) {
  fixture();
  GlobSet globs;
  std::string text;
  read_file(base_dirs_from([](const char *name) -> const char * { return getenv(name); }).data[0] + "/mime/globs2",
            &text);
  globs.add_directory(text, GlobFormat::globs2);
  for (auto _ : state) benchmark::DoNotOptimize(globs.matches("Notes.TXT"));
}
BENCHMARK(glob_match);

// Indexing Debian's glob file, as each launcher run that types a file does
// where the directory has no mime.cache as new as its text.
void glob_index(benchmark::State &state) {
  std::string text;
  if (!read_file("/usr/share/mime/globs2", &text)) {
    state.SkipWithError("no shared-mime-info database in /usr/share/mime");
    return;
  }
  for (auto _ : state) {
    GlobSet globs;
    globs.add_directory(text, GlobFormat::globs2);
    benchmark::DoNotOptimize(globs);
  }
}
BENCHMARK(glob_index);

// Typing a name by Debian's mime.cache, as a launcher run does where the
// cache is current: the file mapped, its lists read in place for the name,
// the mapping taken down.
void glob_cache(benchmark::State &state) {
  for (auto _ : state) {
    auto file = std::make_unique<MappedFile>();
    long long modified;
    GlobSet globs;
    if (!file->map("/usr/share/mime/mime.cache", &modified) || !globs.add_cache(std::move(file))) {
      state.SkipWithError("no mime.cache in /usr/share/mime");
      return;
    }
    benchmark::DoNotOptimize(globs.matches("notes.txt"));
  }
}
BENCHMARK(glob_cache);

// The alias questions of a lookup on Debian's aliases file: the canonical
// form of the type and the names it may be listed under.
void alias_queries(benchmark::State &state) {
  std::string text;
  if (!read_file("/usr/share/mime/aliases", &text)) {
    state.SkipWithError("no shared-mime-info database in /usr/share/mime");
    return;
  }
  for (auto _ : state) {
    TypeRelations rel;
    rel.add_aliases(text);
    benchmark::DoNotOptimize(rel.canonical_form("text/plain"));
    benchmark::DoNotOptimize(rel.names_of("text/plain"));
  }
}
BENCHMARK(alias_queries);

void desktop_entry(benchmark::State &state) {
  for (auto _ : state) {
    DesktopEntry e = parse_desktop_entry(kEntry);
    ExecLine line;
    std::string why;
    benchmark::DoNotOptimize(parse_exec(e.exec, &line, &why));
  }
}
BENCHMARK(desktop_entry);

}  // namespace
