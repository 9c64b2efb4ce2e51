// The open verb in process (host::shell_execute, which ShellExecuteExW calls
// with the process's data, here with data made afresh for each test):
// fixture XDG directories in a temporary folder, desktop entries whose
// program is the recorder (SHELL_RECORDER), which logs its working directory
// and arguments and exits with a chosen code. Nothing but the recorder ever
// runs; URLs never reach a network.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <shellapi.h>
#include <windows.h>

#include "../../host/internal/sys.h"
#include "../../host/internal/text.h"
#include "desktop_data.h"
#include "mime.h"
#include "shellexec.h"
#include "support/files.h"
#include "support/run.h"
#include "xdg_fixture.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The variables the tests depend on. The list is handed to make_root(), and the launcher tests
// copy just these names to the program they start, so a variable set by a test but missing here
// would not reach it.
const char *const kVariables[] = {
    "HOME",        "XDG_DATA_HOME", "XDG_DATA_DIRS",      "XDG_CONFIG_HOME",   "XDG_CONFIG_DIRS",
    "XDG_CURRENT_DESKTOP", "PATH",  "SHELL_RECORD",       "SHELL_RECORD_EXIT", "ZELK_DRIVES",
    "ZELKDEBUG",   "GIO_USE_PORTALS",
};

// One run of the recorder.
struct Record {
  std::string cwd;
  // Includes argv[0]; args_of() strips it, and tests that care how the program was named look at
  // it here.
  Strings argv;
};

// What one call left behind, copied out of the SHELLEXECUTEINFOW before it goes away. The exit
// code stays 0 when there was no process handle, so had_process has to be read along with it.
struct Result {
  BOOL ok = FALSE;
  DWORD error = 0;
  // The value of hInstApp: above 32 for success, otherwise one of the SE_ERR codes.
  INT_PTR inst = 0;
  DWORD exit_code = 0;
  bool had_process = false;
  std::vector<Record> records;
};

struct Request {
  std::u16string params;
  // Unset passes a null pointer, which differs from a directory that is given but missing.
  std::optional<std::u16string> directory;
  std::optional<std::u16string> cls;
  // Unset passes a null verb, which is expected to act like open.
  std::optional<std::u16string> verb = u"open";
  // SEE_MASK_NOCLOSEPROCESS makes the call return a process handle, which open() needs to wait for
  // the recorder before reading its log. SEE_MASK_FLAG_NO_UI keeps a failing call from putting up
  // a message box.
  ULONG mask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
};

// Builds a small XDG world in a temporary root, with user directories data and config and system
// directories sys and etc, and runs the open verb on it. Tests write their files before the first
// open; one that changes desktop entries after an open calls renew_data(), so that the next lookup
// sees them.
class ShellOpen : public XdgFixture {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and skips the test body, so nothing below writes to a root
    // that was not made.
    ASSERT_TRUE(make_root("shell-open", {std::begin(kVariables), std::end(kVariables)}));
    for (const char *d : {"home", "data", "sys", "config", "etc", "docs", "bin", "work"})
      fs::create_directories(root_ / d);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "etc").c_str(), 1);
    // The PATH holds the fixture's bin alone, so programs installed on the machine cannot turn an
    // entry usable or be started by a test.
    setenv("PATH", (root_ / "bin").c_str(), 1);
    setenv("SHELL_RECORD", log().c_str(), 1);
    // Values left over from the session running the tests would change the recorder's exit code,
    // add desktop-specific lists or alter the output, so these start out unset.
    unsetenv("SHELL_RECORD_EXIT");
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("ZELK_DRIVES");
    unsetenv("ZELKDEBUG");
    // The open verb in this process, not the desktop portal of the session
    // running the tests, is under test.
    unsetenv("GIO_USE_PORTALS");
    // Gives the recorder a bare name along PATH, for entries whose Exec says just recorder;
    // entry() uses its full path instead.
    fs::create_symlink(SHELL_RECORDER, root_ / "bin/recorder");

    // Each line is weight, type and pattern. All weights are 50, so archive.tar.gz, which matches
    // both *.gz and *.tar.gz, is decided by the length of the pattern. Nothing opens
    // application/x-zzz, which serves the tests for a missing association.
    write("sys/mime/globs2",
          "# the system's patterns\n"
          "50:text/plain:*.txt\n"
          "50:application/gzip:*.gz\n"
          "50:application/x-compressed-tar:*.tar.gz\n"
          "50:image/png:*.png\n"
          "50:application/x-zzz:*.zzz\n"
          "50:text/x-csrc:*.c\n"
          "50:application/x-old:*.old\n");
    // The first type is a kind of the second, so a C source without a handler of its own falls
    // back to the one for text/plain.
    write("sys/mime/subclasses", "text/x-csrc text/plain\n");
    // The alias comes first and the canonical name second: files typed application/x-old are to
    // reach newtype.desktop, which names application/x-new.
    write("sys/mime/aliases", "application/x-old application/x-new\n");
    entry("sys/applications/editor.desktop", "editor", "MimeType=text/plain;\n");
    entry("sys/applications/viewer.desktop", "viewer", "MimeType=image/png;\n");
    // Without a MimeType line, gz, tar and other are not candidates by themselves; a list or an
    // explicit class has to name them.
    entry("sys/applications/gz.desktop", "gz");
    entry("sys/applications/tar.desktop", "tar");
    entry("sys/applications/files.desktop", "files", "MimeType=inode/directory;\n");
    entry("sys/applications/other.desktop", "other");
    entry("sys/applications/newtype.desktop", "newtype", "MimeType=application/x-new;\n");
    write("sys/applications/browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Browser\nExec=recorder --app=browser %u\n"
          "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    write("sys/applications/mail.desktop",
          "[Desktop Entry]\nType=Application\nName=Mail\nExec=recorder --app=mail %U\n"
          "MimeType=x-scheme-handler/mailto;\n");
    // The mimeapps() helper rewrites this same file whole, so a test that calls it loses these two
    // defaults.
    write("config/mimeapps.list",
          "[Default Applications]\n"
          "application/gzip=gz.desktop\n"
          "application/x-compressed-tar=tar.desktop\n");
  }

  std::string log() const { return (root_ / "record.log").string(); }

  // The DOS path of a path under the fixture (C: is /).
  std::u16string dos(const std::string &rel) const {
    // With a root of /tmp/r, docs/a.txt becomes C:\tmp\r\docs\a.txt.
    std::u16string out = u"C:" + host::utf16_from_posix(path(rel));
    for (auto &c : out)
      if (c == u'/') c = u'\\';
    return out;
  }

  // The \\?\unix form, for names that DOS paths cannot spell.
  std::u16string unix_name(const std::string &rel) const { return u"\\\\?\\unix" + host::utf16_from_posix(path(rel)); }

  // A desktop entry that runs the recorder with --app=name and the document.
  void entry(const std::string &rel, const std::string &name, const std::string &extra = "") const {
    // The recorder's path is quoted so that a space in it would not split the command. The extra
    // lines follow Exec and thus still belong to the Desktop Entry group.
    write(rel, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + SHELL_RECORDER + "\" --app=" +
                   name + " %f\n" + extra);
  }

  // Replaces the user's list instead of adding to it.
  void mimeapps(const std::string &text) const { write("config/mimeapps.list", text); }

  // Fills the structure from the request, makes the call, waits for the process if a handle came
  // back, and gathers the records. The strings behind the pointers belong to file and req, which
  // outlive the call.
  Result open(const std::u16string &file, const Request &req = {}) {
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = req.mask;
    sei.lpVerb = req.verb ? req.verb->c_str() : nullptr;
    sei.lpFile = file.c_str();
    sei.lpParameters = req.params.c_str();
    sei.lpDirectory = req.directory ? req.directory->c_str() : nullptr;
    // lpClass is looked at when its mask bit is set, so the two are set together.
    if (req.cls) {
      sei.fMask |= SEE_MASK_CLASSNAME;
      sei.lpClass = req.cls->c_str();
    }
    sei.nShow = SW_SHOWNORMAL;
    Result r;
    // Clears what an earlier call may have left, so the error read afterwards belongs to this one;
    // it is read straight after the call, before other functions can change it.
    SetLastError(0);
    r.ok = host::shell_execute(&sei, &data());
    r.error = GetLastError();
    r.inst = reinterpret_cast<INT_PTR>(sei.hInstApp);
    r.had_process = sei.hProcess != nullptr;
    // The recorder has to end before its log is read, or the records could be missing or cut
    // short. A failed call leaves nothing to wait for.
    if (r.ok && sei.hProcess) {
      EXPECT_EQ(WaitForSingleObject(sei.hProcess, INFINITE), WAIT_OBJECT_0);
      EXPECT_TRUE(GetExitCodeProcess(sei.hProcess, &r.exit_code));
      CloseHandle(sei.hProcess);
    }
    r.records = read_records();
    return r;
  }

  // The records logged so far; the log is emptied.
  std::vector<Record> read_records() const {
    std::string all = test_support::read_file(log());
    // Emptying the log lets several opens in one test each see just their own records. Removing a
    // log that was not written is no error.
    fs::remove(log());
    Strings fields;
    size_t start = 0;
    // Fields end in a NUL byte, which no argument can contain, so line ends and quotes in names
    // survive, and an empty argument remains as an empty field.
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == '\0') {
        fields.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    std::vector<Record> out;
    // A record is the mark R, the working directory, the argument count and then that many
    // arguments. With two arguments it takes five fields, and the next record starts at i + 5. The
    // bound makes sure that the directory and the count are there before they are read.
    for (size_t i = 0; i + 2 < fields.size() && fields[i] == "R";) {
      Record rec;
      rec.cwd = fields[i + 1];
      size_t argc = std::stoul(fields[i + 2]);
      rec.argv.assign(fields.begin() + i + 3, fields.begin() + i + 3 + argc);
      out.push_back(rec);
      i += 3 + argc;
    }
    return out;
  }

  // The one record of a successful open, with its program's own arguments
  // (argv[0] left out).
  Strings args_of(const Result &r) {
    // The error and hInstApp are printed on failure, since the records alone would not tell why
    // nothing ran.
    EXPECT_TRUE(r.ok) << "error " << r.error << ", hInstApp " << r.inst;
    EXPECT_GT(r.inst, 32);
    EXPECT_EQ(r.records.size(), 1u);
    // The check above does not end the test, so without this return an empty list would be
    // indexed.
    if (r.records.size() != 1) return {};
    return Strings(r.records[0].argv.begin() + 1, r.records[0].argv.end());
  }

};

std::string current_directory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// The user's default for text/plain wins over editor.desktop, which merely names the type in its
// MimeType line.
TEST_F(ShellOpen, TextFileByItsGlobOpensWithTheDefault) {
  write("docs/notes.txt", "hello\n");
  mimeapps("[Default Applications]\ntext/plain=other.desktop\n");
  Result r = open(dos("docs/notes.txt"));
  EXPECT_EQ(args_of(r), (Strings{"--app=other", path("docs/notes.txt")}));
  EXPECT_EQ(r.records[0].argv[0], SHELL_RECORDER);
  // Neither the request nor the entry names a directory, so the program inherits the one of the
  // calling process.
  EXPECT_EQ(r.records[0].cwd, current_directory());
  EXPECT_TRUE(r.had_process);
  EXPECT_EQ(r.exit_code, 0u);
}

// The pattern is *.txt and the name is in capitals; the argument must still carry the capitals.
TEST_F(ShellOpen, UpperCaseNameMatchesTheGlob) {
  write("docs/NOTES.TXT", "hello\n");
  EXPECT_EQ(args_of(open(dos("docs/NOTES.TXT"))), (Strings{"--app=editor", path("docs/NOTES.TXT")}));
}

// DOS names ignore case while the file system does not, so the application must be given the
// spelling found on disk, notes.txt, and not the one asked for.
TEST_F(ShellOpen, DosNameInAnotherCaseFindsTheFile) {
  write("docs/notes.txt", "hello\n");
  EXPECT_EQ(args_of(open(dos("docs/Notes.TXT"))), (Strings{"--app=editor", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, LongestPatternWins) {
  // The length is given because the bytes contain NULs, at which a plain literal would end.
  write("docs/archive.tar.gz", std::string("\x1f\x8b\0\0", 4));
  write("docs/single.gz", std::string("\x1f\x8b\0\0", 4));
  EXPECT_EQ(args_of(open(dos("docs/archive.tar.gz"))), (Strings{"--app=tar", path("docs/archive.tar.gz")}));
  EXPECT_EQ(args_of(open(dos("docs/single.gz"))), (Strings{"--app=gz", path("docs/single.gz")}));
}

TEST_F(ShellOpen, DirectoryIsInodeDirectory) {
  fs::create_directories(root_ / "docs/folder");
  EXPECT_EQ(args_of(open(dos("docs/folder"))), (Strings{"--app=files", path("docs/folder")}));
}

TEST_F(ShellOpen, TextWithoutExtensionIsPlainText) {
  // The two non-ASCII letters are UTF-8, so the content test has to accept multi-byte text and not
  // just ASCII.
  write("docs/README", "plain words, gr\xc3\xbc\xc3\x9f\n");
  write("docs/empty", "");
  EXPECT_EQ(args_of(open(dos("docs/README"))), (Strings{"--app=editor", path("docs/README")}));
  EXPECT_EQ(args_of(open(dos("docs/empty"))), (Strings{"--app=editor", path("docs/empty")}));
}

// The sniffer reads as many bytes as the magic rules reach (a tar header's
// "ustar" is at byte 257, past the 128 of the text test), up to its bound
// of 4096: a rule beyond it never matches.
TEST_F(ShellOpen, SniffingReadsAsFarAsTheRulesReach) {
  // Builds one section of a magic file: weight and type in brackets, then the offset, an equals
  // sign, a two-byte length with the high byte first, and the value. For ustar the length bytes
  // are 0 and 5.
  auto rule = [](const std::string &type, int offset, const std::string &value) {
    return "[50:" + type + "]\n>" + std::to_string(offset) + "=" + std::string(1, '\0') +
           static_cast<char>(value.size()) + value + "\n";
  };
  // The header has a NUL inside, so its 12 bytes are counted out: ten letters and signs, the NUL
  // and the line end.
  write("sys/mime/magic", std::string("MIME-Magic\0\n", 12) + rule("application/x-at257", 257, "ustar") +
                              rule("application/x-at4000", 4000, "deep!") + rule("application/x-at5000", 5000, "far!!"));
  struct Row {
    const char *name;
    int offset;
    const char *value, *type;
  } rows[] = {
      {"at257", 257, "ustar", "application/x-at257"},
      {"at4000", 4000, "deep!", "application/x-at4000"},
      {"at5000", 5000, "far!!", "application/octet-stream"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Zero bytes up to the offset put the value exactly where the rule looks: the first file is
    // 257 + 5 = 262 bytes long.
    std::string bytes(static_cast<size_t>(r.offset), '\0');
    bytes += r.value;
    write(std::string("docs/") + r.name, bytes);
    host::xdg::TypeEvidence evidence;
    EXPECT_EQ(data().type_of_file(path(std::string("docs/") + r.name), S_IFREG | 0644, &evidence), r.type);
  }
}

// An empty file is text/plain whatever its name: its size is looked at
// before its name, as gio does it.
TEST_F(ShellOpen, EmptyFileIsPlainTextWhateverItsName) {
  for (const char *name : {"empty.png", "empty.tar.gz", ".png", "empty.c"}) {
    SCOPED_TRACE(name);
    write(std::string("docs/") + name, "");
    host::xdg::TypeEvidence evidence;
    // The mode is passed in by the caller, here that of a regular file; the size has to come from
    // the file itself.
    EXPECT_EQ(data().type_of_file(path(std::string("docs/") + name), S_IFREG | 0644, &evidence), "text/plain");
    // Tells an empty file apart from one whose content was judged to be text, which gives the same
    // type.
    EXPECT_EQ(evidence, host::xdg::TypeEvidence::empty);
    EXPECT_EQ(args_of(open(dos(std::string("docs/") + name))), (Strings{"--app=editor", path(std::string("docs/") + name)}));
  }
  // Not empty: its name decides.
  write("docs/full.png", "x");
  // The single byte is plain text, yet the image viewer opens it, since a matching pattern comes
  // before the content.
  EXPECT_EQ(args_of(open(dos("docs/full.png"))), (Strings{"--app=viewer", path("docs/full.png")}));
}

// The bytes have no matching pattern and are not text, which leaves application/octet-stream. That
// type has no handler at first, so the open fails until an entry names it.
TEST_F(ShellOpen, BinaryWithoutGlobIsOctetStream) {
  write("docs/blob", std::string("\x7f\x00\x01\x02", 4));
  Result none = open(dos("docs/blob"));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.inst, SE_ERR_NOASSOC);
  entry("data/applications/hexed.desktop", "hexed", "MimeType=application/octet-stream;\n");
  // The open above has already looked up entries, so the data is made anew to take in the one just
  // written.
  renew_data();
  EXPECT_EQ(args_of(open(dos("docs/blob"))), (Strings{"--app=hexed", path("docs/blob")}));
}

// The data reads its environment once, when it is made: the programs of
// the entries are looked for along that PATH, whatever the process's PATH
// is at the time of the lookup.
TEST_F(ShellOpen, ProgramsAlongThePathTheDataWasMadeWith) {
  // Exists but holds no program, so a lookup along it fails for want of the recorder and not for
  // want of the directory.
  fs::create_directories(root_ / "nobin");
  struct Row {
    const char *made_with, *at_lookup;
    bool found;
  } rows[] = {{"bin", "nobin", true}, {"nobin", "bin", false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.made_with);
    std::map<std::string, std::string> env{{"HOME", path("home")},
                                           {"XDG_DATA_HOME", path("data")},
                                           {"XDG_DATA_DIRS", path("sys")},
                                           {"XDG_CONFIG_HOME", path("config")},
                                           {"XDG_CONFIG_DIRS", path("etc")},
                                           {"PATH", path(r.made_with)}};
    // The pointers handed back belong to the strings in env, which is declared before data and so
    // outlives it.
    host::xdg::DesktopData data([&](const char *name) -> const char * {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    // Set after the data was made: a lookup that read the process's PATH would swap the results of
    // the two rows.
    setenv("PATH", path(r.at_lookup).c_str(), 1);
    host::xdg::Application app;
    host::xdg::Lookup found = data.application_for_type("x-scheme-handler/https", &app);
    // The handler, browser.desktop, has a bare program name. With nobin its program is not found,
    // so the entry is passed over and the lookup finds nothing.
    EXPECT_EQ(found == host::xdg::Lookup::found, r.found);
    if (r.found) {
      EXPECT_EQ(app.program, path("bin/recorder"));
    }
    // The terminal emulators are looked for along the same PATH.
    EXPECT_EQ(data.program_along_path("recorder"), r.found ? path("bin/recorder") : "");
  }
}

TEST_F(ShellOpen, UrlsGoToTheirSchemeHandler) {
  EXPECT_EQ(args_of(open(u"https://example.org/x?a=1&b=2")), (Strings{"--app=browser", "https://example.org/x?a=1&b=2"}));
  // The scheme is matched ignoring case, while the URL is passed on as it was written.
  EXPECT_EQ(args_of(open(u"HTTP://example.org/")), (Strings{"--app=browser", "HTTP://example.org/"}));
  EXPECT_EQ(args_of(open(u"mailto:x")), (Strings{"--app=mail", "mailto:x"}));
  Result r = open(u"gopher://example.org/");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inst, SE_ERR_NOASSOC);
  EXPECT_EQ(r.error, ERROR_NO_ASSOCIATION);
}

// With no handler for the file scheme, the URL is turned into a path, %20 becoming a space, and
// opened by the type of the file. Once a handler exists it gets the URL itself, still with its
// %20.
TEST_F(ShellOpen, FileUrlWithoutHandlerOpensTheFile) {
  write("docs/a b.txt", "x\n");
  std::string url = "file://" + path("docs/a%20b.txt");
  EXPECT_EQ(args_of(open(host::utf16_from_posix(url))), (Strings{"--app=editor", path("docs/a b.txt")}));
  // The URL names a file that does not exist, so the error is about the file and not about a
  // missing handler.
  Result missing = open(host::utf16_from_posix("file://" + path("docs/none.txt")));
  EXPECT_EQ(missing.inst, SE_ERR_FNF);

  write("sys/applications/fileurl.desktop",
        "[Desktop Entry]\nType=Application\nExec=recorder --app=fileurl %u\nMimeType=x-scheme-handler/file;\n");
  renew_data();
  EXPECT_EQ(args_of(open(host::utf16_from_posix(url))), (Strings{"--app=fileurl", url}));
}

TEST_F(ShellOpen, AwkwardNameArrivesAsOneUnchangedArgument) {
  // Quotes, a dollar sign, backquotes and a line end would be changed by a shell, and %f would be
  // expanded by a second pass over the field codes. The name has to come through as one argument
  // with none of that done.
  std::string name = "a b \"q\" $x;y`z` 'n'\nl & %f *.txt";
  write("docs/" + name, "x\n");
  EXPECT_EQ(args_of(open(unix_name("docs/" + name))), (Strings{"--app=editor", path("docs/" + name)}));

  write("sys/applications/byurl.desktop",
        "[Desktop Entry]\nType=Application\nExec=recorder --app=byurl %u\nMimeType=text/plain;\n");
  mimeapps("[Default Applications]\ntext/plain=byurl.desktop\n");
  renew_data();
  // With %u the same name arrives as a file URL, so the awkward characters are encoded and not
  // handed over raw.
  EXPECT_EQ(args_of(open(unix_name("docs/" + name))),
            (Strings{"--app=byurl", host::xdg::file_url_from_path(path("docs/" + name))}));
}

TEST_F(ShellOpen, ParametersFollowTheDocument) {
  write("docs/notes.txt", "x\n");
  Request req;
  // The string holds -x, a quoted y z and w\"v, where the backslash makes the quote literal: three
  // arguments, added after the document.
  req.params = u"-x \"y z\" w\\\"v";
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"), req)),
            (Strings{"--app=editor", path("docs/notes.txt"), "-x", "y z", "w\"v"}));
}

// The class names a desktop entry, with or without the .desktop suffix, and overrides
// editor.desktop, which the type of the file would give.
TEST_F(ShellOpen, ClassByDesktopId) {
  write("docs/notes.txt", "x\n");
  for (const char16_t *cls : {u"other", u"other.desktop"}) {
    SCOPED_TRACE(host::posix_from_utf16(cls));
    Request req;
    req.cls = cls;
    EXPECT_EQ(args_of(open(dos("docs/notes.txt"), req)), (Strings{"--app=other", path("docs/notes.txt")}));
  }
}

// A class with a slash is taken as a MIME type: the viewer for image/png opens a text file because
// the class was asked for.
TEST_F(ShellOpen, ClassByMimeType) {
  write("docs/notes.txt", "x\n");
  Request req;
  req.cls = u"image/png";
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"), req)), (Strings{"--app=viewer", path("docs/notes.txt")}));
}

// Without a class the copied recorder would be run as a program; with one it is the document that
// the class's application opens.
TEST_F(ShellOpen, ClassOverridesAnExecutable) {
  fs::copy_file(SHELL_RECORDER, root_ / "bin/tool");
  Request req;
  req.cls = u"other";
  EXPECT_EQ(args_of(open(dos("bin/tool"), req)), (Strings{"--app=other", path("bin/tool")}));
}

// An unknown class, and an entry whose program is missing: the document
// exists, so what is missing is an application, not a file.
TEST_F(ShellOpen, UnknownClassIsNoAssociation) {
  write("docs/notes.txt", "x\n");
  write("sys/applications/gone.desktop", "[Desktop Entry]\nType=Application\nExec=no-such-program %f\n");
  // Here the program of Exec can be found and just the TryExec one is missing, while gone.desktop
  // lacks the program of Exec itself.
  write("sys/applications/untried.desktop",
        "[Desktop Entry]\nType=Application\nTryExec=no-such-program\nExec=recorder %f\n");
  for (const char16_t *cls : {u"nonesuch", u"nonesuch.desktop", u"x-unknown/type", u"gone", u"untried"}) {
    SCOPED_TRACE(host::posix_from_utf16(cls));
    Request req;
    req.cls = cls;
    Result r = open(dos("docs/notes.txt"), req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.inst, SE_ERR_NOASSOC);
    EXPECT_EQ(r.error, ERROR_NO_ASSOCIATION);
    EXPECT_TRUE(r.records.empty());
  }
}

// The two errors differ by what is missing: docs exists, so none.txt is a missing file, while
// nodir does not, so its file gives a missing path. An empty name counts as a missing file.
TEST_F(ShellOpen, MissingFileAndMissingDirectory) {
  Result file = open(dos("docs/none.txt"));
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(file.inst, SE_ERR_FNF);
  EXPECT_EQ(file.error, ERROR_FILE_NOT_FOUND);
  Result dir = open(dos("nodir/none.txt"));
  EXPECT_FALSE(dir.ok);
  EXPECT_EQ(dir.inst, SE_ERR_PNF);
  EXPECT_EQ(dir.error, ERROR_PATH_NOT_FOUND);
  Result empty = open(u"");
  EXPECT_EQ(empty.inst, SE_ERR_FNF);
}

// The content is plain text, but the *.zzz pattern has already settled the type, so the open does
// not fall back to the text editor.
TEST_F(ShellOpen, NoAssociation) {
  write("docs/x.zzz", "x\n");
  Result r = open(dos("docs/x.zzz"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inst, SE_ERR_NOASSOC);
  EXPECT_EQ(r.error, ERROR_NO_ASSOCIATION);
  EXPECT_FALSE(r.had_process);
  EXPECT_TRUE(r.records.empty());
}

TEST_F(ShellOpen, OtherVerbsHaveNoAssociation) {
  write("docs/notes.txt", "x\n");
  Request edit;
  edit.verb = u"edit";
  Result r = open(dos("docs/notes.txt"), edit);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inst, SE_ERR_NOASSOC);
  EXPECT_EQ(r.error, ERROR_NO_ASSOCIATION);
  // The verb in capitals, an empty verb and a null one all mean open.
  for (std::optional<std::u16string> verb : {std::optional<std::u16string>(u"OPEN"),
                                             std::optional<std::u16string>(u""), std::optional<std::u16string>()}) {
    Request req;
    req.verb = verb;
    EXPECT_EQ(args_of(open(dos("docs/notes.txt"), req)), (Strings{"--app=editor", path("docs/notes.txt")}));
  }
}

TEST_F(ShellOpen, ExecutableRunsDirectlyWithSplitParameters) {
  fs::copy_file(SHELL_RECORDER, root_ / "bin/tool");
  Request req;
  // Four arguments come out: a, b c, d"e and an empty one. The last pair of quotes must not be
  // dropped.
  req.params = u"a \"b c\" d\\\"e \"\"";
  req.directory = dos("work");
  Result r = open(dos("bin/tool"), req);
  // Fatal, because the lines below index the first record.
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].argv, (Strings{path("bin/tool"), "a", "b c", "d\"e", ""}));
  EXPECT_EQ(r.records[0].cwd, path("work"));
}

// The program exists, but the directory it is to start in does not: the call fails with the path
// error and nothing has run.
TEST_F(ShellOpen, ExecutableInAMissingDirectory) {
  fs::copy_file(SHELL_RECORDER, root_ / "bin/tool");
  Request req;
  req.directory = dos("nowhere");
  Result r = open(dos("bin/tool"), req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inst, SE_ERR_PNF);
  EXPECT_TRUE(r.records.empty());
}

TEST_F(ShellOpen, ProcessHandleGivesTheExitCode) {
  write("docs/notes.txt", "x\n");
  // The recorder inherits this from the environment of the test process.
  setenv("SHELL_RECORD_EXIT", "7", 1);
  Result r = open(dos("docs/notes.txt"));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.had_process);
  EXPECT_EQ(r.exit_code, 7u);
}

TEST_F(ShellOpen, WithoutNoCloseProcessNoHandle) {
  write("docs/notes.txt", "x\n");
  // A log of its own, since this test makes the call directly and nothing waits for the recorder
  // or reads the usual log.
  setenv("SHELL_RECORD", (root_ / "unwaited.log").c_str(), 1);
  SHELLEXECUTEINFOW sei{};
  // The mask stays 0, so no process handle is asked for and hProcess has to remain null after a
  // successful call.
  sei.cbSize = sizeof sei;
  std::u16string file = dos("docs/notes.txt");
  sei.lpFile = file.c_str();
  EXPECT_TRUE(host::shell_execute(&sei, &data()));
  EXPECT_GT(reinterpret_cast<INT_PTR>(sei.hInstApp), 32);
  EXPECT_EQ(sei.hProcess, nullptr);
  // The recorder still runs; the test's directory goes only once it is done.
  EXPECT_TRUE(test_support::wait_for_file(path("unwaited.log"), 10000));
}

// Starting the application is what counts as success. An exit code of 3 is reported through the
// handle, and the next entry in the list, editor.desktop, must not be tried.
TEST_F(ShellOpen, NoSecondApplicationAfterAFailingOne) {
  write("docs/notes.txt", "x\n");
  mimeapps("[Default Applications]\ntext/plain=other.desktop;editor.desktop;\n");
  setenv("SHELL_RECORD_EXIT", "3", 1);
  Result r = open(dos("docs/notes.txt"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(args_of(r), (Strings{"--app=other", path("docs/notes.txt")}));
}

// A relative document is looked for in the given directory, which also becomes the application's
// working directory. Without one, it is found along PATH.
TEST_F(ShellOpen, RelativeNameInTheDirectoryAndAlongPath) {
  write("docs/notes.txt", "x\n");
  Request req;
  req.directory = dos("docs");
  Result r = open(u"notes.txt", req);
  EXPECT_EQ(args_of(r), (Strings{"--app=editor", path("docs/notes.txt")}));
  EXPECT_EQ(r.records[0].cwd, path("docs"));

  write("pathdocs/onpath.txt", "x\n");
  // Changed after the first open had already used the data: documents are searched for along the
  // process's PATH of the moment, unlike the programs of entries.
  setenv("PATH", (path("bin") + ":" + path("pathdocs")).c_str(), 1);
  EXPECT_EQ(args_of(open(u"onpath.txt")), (Strings{"--app=editor", path("pathdocs/onpath.txt")}));
}

TEST_F(ShellOpen, WorkingDirectoryFromPathUnlessGiven) {
  write("docs/notes.txt", "x\n");
  fs::create_directories(root_ / "appdir");
  // The Path key sets the working directory when the caller names none; the directory of the
  // second request takes its place.
  entry("data/applications/inpath.desktop", "inpath", "Path=" + path("appdir") + "\n");
  mimeapps("[Default Applications]\ntext/plain=inpath.desktop\n");
  Result r = open(dos("docs/notes.txt"));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].cwd, path("appdir"));
  Request req;
  req.directory = dos("work");
  r = open(dos("docs/notes.txt"), req);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].cwd, path("work"));
}

TEST_F(ShellOpen, BareProgramFoundAlongPosixPath) {
  write("docs/notes.txt", "x\n");
  // Exec has no field code, so the document is appended as the last argument. The program is found
  // along PATH, but argv[0] stays recorder as written.
  write("data/applications/bare.desktop", "[Desktop Entry]\nType=Application\nExec=recorder --app=bare\n");
  mimeapps("[Default Applications]\ntext/plain=bare.desktop\n");
  Result r = open(dos("docs/notes.txt"));
  EXPECT_EQ(args_of(r), (Strings{"--app=bare", path("docs/notes.txt")}));
  EXPECT_EQ(r.records[0].argv[0], "recorder");
}

TEST_F(ShellOpen, GlobsFileOnlyWhereThereIsNoGlobs2) {
  // The user's directory has only the older file, which is used; the
  // system's older file stands beside its globs2 and is not read.
  write("data/mime/globs", "# old form\nimage/png:*.pic\n");
  // If this were read, notes.txt could be typed as an image and open in the viewer.
  write("sys/mime/globs", "image/png:*.txt\n");
  write("docs/photo.pic", "x\n");
  write("docs/notes.txt", "x\n");
  EXPECT_EQ(args_of(open(dos("docs/photo.pic"))), (Strings{"--app=viewer", path("docs/photo.pic")}));
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=editor", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, NoGlobsInTheUserDirectory) {
  // The __NOGLOBS__ line drops the patterns for text/plain that lower directories gave, so the
  // system's *.txt is gone. The line after it adds *.text, which stays in force.
  write("data/mime/globs2", "50:text/plain:__NOGLOBS__\n50:text/plain:*.text\n");
  write("docs/notes.txt", "\x01\xff");  // no longer typed by name, and not text
  write("docs/notes.text", "x\n");
  Result r = open(dos("docs/notes.txt"));
  EXPECT_EQ(r.inst, SE_ERR_NOASSOC);
  EXPECT_EQ(args_of(open(dos("docs/notes.text"))), (Strings{"--app=editor", path("docs/notes.text")}));
}

// Precedence over real files: the rules that the tables of mimeapps_test
// check, here through the directories, the caches and the entry checks.
TEST_F(ShellOpen, UserDefaultOverSystemDefault) {
  write("docs/notes.txt", "x\n");
  // The etc directory is the system's configuration directory, so its default ranks below the one
  // in config.
  write("etc/mimeapps.list", "[Default Applications]\ntext/plain=other.desktop\n");
  mimeapps("[Default Applications]\ntext/plain=viewer.desktop\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=viewer", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, DesktopSpecificList) {
  write("docs/notes.txt", "x\n");
  setenv("XDG_CURRENT_DESKTOP", "Test:Other", 1);
  // The file name takes the first name in XDG_CURRENT_DESKTOP in lower case: Test gives
  // test-mimeapps.list.
  write("config/test-mimeapps.list", "[Default Applications]\ntext/plain=other.desktop\n");
  mimeapps("[Default Applications]\ntext/plain=viewer.desktop\n");
  // The desktop names are read when the data is made, so it has to be made again after the
  // variable was set.
  renew_data();
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=other", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, RemovedAssociationAndCache) {
  write("docs/notes.txt", "x\n");
  write("sys/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=other.desktop;viewer.desktop;\n");
  mimeapps("[Removed Associations]\ntext/plain=other.desktop;\n");
  // The cache stands for the directory's MimeType keys: editor.desktop,
  // which is not in it, is not considered.
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=viewer", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, AddedAssociation) {
  write("docs/notes.txt", "x\n");
  // The tar entry names no MIME types, yet as an added association it comes before editor.desktop,
  // which does name text/plain.
  mimeapps("[Added Associations]\ntext/plain=tar.desktop;\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=tar", path("docs/notes.txt")}));
}

// For main.c nothing handles text/x-csrc, so its parent text/plain leads to the editor. For
// thing.old the alias is resolved, and newtype.desktop is found under application/x-new.
TEST_F(ShellOpen, ParentTypeAndAlias) {
  write("docs/main.c", "int main;\n");
  write("docs/thing.old", "x\n");
  EXPECT_EQ(args_of(open(dos("docs/main.c"))), (Strings{"--app=editor", path("docs/main.c")}));
  EXPECT_EQ(args_of(open(dos("docs/thing.old"))), (Strings{"--app=newtype", path("docs/thing.old")}));
}

TEST_F(ShellOpen, HiddenEntryHidesTheSystemOne) {
  write("docs/notes.txt", "x\n");
  // The hidden entry has the same id as the system's editor.desktop and lies higher, so neither of
  // the two is used, and second.desktop is next for the type.
  write("data/applications/editor.desktop", "[Desktop Entry]\nHidden=true\n");
  entry("sys/applications/second.desktop", "second", "MimeType=text/plain;\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=second", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, UserEntryOverridesTheSystemOne) {
  write("docs/notes.txt", "x\n");
  // The same id in the user's directory replaces the system's entry, so the type leads to the
  // recorder run as mine.
  entry("data/applications/editor.desktop", "mine", "MimeType=text/plain;\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=mine", path("docs/notes.txt")}));
}

// The list is tried from the left: a missing TryExec program, an unknown field code %x, a type
// other than Application and a missing program each rule an entry out. The D-Bus entry also has an
// Exec line and is started by it, so editor.desktop after it is not reached.
TEST_F(ShellOpen, UnusableEntriesArePassedOver) {
  write("docs/notes.txt", "x\n");
  write("sys/applications/tryexec.desktop",
        "[Desktop Entry]\nType=Application\nTryExec=no-such-program\nExec=recorder --app=tryexec\n");
  write("sys/applications/badexec.desktop", "[Desktop Entry]\nType=Application\nExec=recorder %x\n");
  write("sys/applications/link.desktop", "[Desktop Entry]\nType=Link\nExec=recorder --app=link\n");
  write("sys/applications/noprog.desktop", "[Desktop Entry]\nType=Application\nExec=no-such-program\n");
  write("sys/applications/dbus.desktop",
        "[Desktop Entry]\nType=Application\nDBusActivatable=true\nExec=recorder --app=dbus\n");
  mimeapps(
      "[Default Applications]\n"
      "text/plain=tryexec.desktop;badexec.desktop;link.desktop;noprog.desktop;dbus.desktop;editor.desktop\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=dbus", path("docs/notes.txt")}));
}

TEST_F(ShellOpen, EntryInASubdirectory) {
  write("docs/notes.txt", "x\n");
  // The id joins the subdirectory and the file name with a dash: vendor/app.desktop becomes
  // vendor-app.desktop.
  entry("sys/applications/vendor/app.desktop", "vendor");
  mimeapps("[Default Applications]\ntext/plain=vendor-app.desktop\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))), (Strings{"--app=vendor", path("docs/notes.txt")}));
}

// Shows what each code becomes: %i gives two arguments, --icon and the icon's name, %c the Name,
// %k the path of the entry, and %% a single percent sign. Inside quotes %f stays as it is, and %U
// gives the document as a URL.
TEST_F(ShellOpen, FieldCodesFromTheEntry) {
  write("docs/notes.txt", "x\n");
  write("sys/applications/codes.desktop",
        "[Desktop Entry]\nType=Application\nName=Codes\nIcon=codes-icon\n"
        "Exec=recorder %i --name %c --desk %k \"%f\" 100%% %U\n");
  mimeapps("[Default Applications]\ntext/plain=codes.desktop\n");
  EXPECT_EQ(args_of(open(dos("docs/notes.txt"))),
            (Strings{"--icon", "codes-icon", "--name", "Codes", "--desk", path("sys/applications/codes.desktop"),
                     "%f", "100%", "file://" + path("docs/notes.txt")}));
}

// The launcher end to end: the built program, run with the fixture's
// variables only.
class OplaOpens : public ShellOpen {
 protected:
  struct Run {
    int exit_code = -1;
    std::vector<Record> records;
    std::string err;  // standard error
  };

  // Runs the built program in the given directory and collects its exit code, the recorder's
  // records and its standard error. Callers pass /wait, so the application has ended by the time
  // the log is read.
  Run opla(const Strings &args, const std::string &cwd) {
    test_support::Spawn s;
    s.args = args;
    // A variable that is unset here is left out of the child's environment and not passed as an
    // empty string.
    for (const char *v : kVariables)
      if (const char *value = getenv(v)) s.env[v] = value;
    s.cwd = cwd;
    // The launcher's failure report goes to standard output; keep it out of
    // the test's own. No terminal either way, whatever runs the tests.
    s.std_fds[1] = test_support::Spawn::kNull;
    test_support::Result result = test_support::run(s);
    Run run;
    run.exit_code = result.status;
    run.records = read_records();
    run.err = result.err;
    return run;
  }
};

TEST_F(OplaOpens, FailingApplicationIsNotFollowedByAnother) {
  write("docs/notes.txt", "x\n");
  mimeapps("[Default Applications]\ntext/plain=other.desktop;editor.desktop;\n");
  setenv("SHELL_RECORD_EXIT", "4", 1);
  Run r = opla({"/wait", "notes.txt"}, path("docs"));
  // With /wait the launcher ends with the application's own exit code, so the 4 comes from the
  // recorder.
  EXPECT_EQ(r.exit_code, 4);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].argv[1], "--app=other");
}

// The shell's diagnostic channel, in the environment's line format: how the
// type was found, each candidate passed over and why, the entry chosen, and
// the command line run. Without the channel, nothing of it.
TEST_F(OplaOpens, ShellChannelTellsWhatWasLookedUp) {
  write("docs/notes.txt", "x\n");
  // The name has no extension, so no pattern can match and the type has to come from the magic
  // rule.
  write("docs/picture", "\x89PNG\r\n\x1a\n");
  // The literal has NULs inside. The two bytes after the equals sign give the length 4, for the
  // byte 89 and the letters PNG.
  const char magic[] = "MIME-Magic\0\n[50:image/png]\n>0=\0\x04\x89PNG\n";
  // Taking one from sizeof drops the terminating NUL but keeps those within the text, which a
  // plain string conversion would cut at.
  write("sys/mime/magic", std::string(magic, sizeof magic - 1));
  write("sys/applications/gone.desktop",
        "[Desktop Entry]\nType=Application\nTryExec=no-such-program\nExec=recorder %f\n");
  mimeapps("[Default Applications]\ntext/plain=gone.desktop;editor.desktop;\n");
  setenv("ZELKDEBUG", "trace+shell", 1);
  Run text = opla({"/wait", "notes.txt"}, path("docs"));
  Run picture = opla({"/wait", "picture"}, path("docs"));
  // The third run differs from the first in this variable alone, so whatever the first one printed
  // came from the channel.
  unsetenv("ZELKDEBUG");
  Run quiet = opla({"/wait", "notes.txt"}, path("docs"));
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(picture.exit_code, 0);
  // Names, types and ids as the library renders text; these have nothing
  // to escape.
  auto q = [](const std::string &s) { return "L\"" + s + "\""; };
  std::string doc = path("docs/notes.txt");
  for (const std::string &line : Strings{
           "trace:shell:file_type " + q(doc) + " is " + q("text/plain") + ", by glob\n",
           "trace:shell:usable " + q("gone.desktop") + " passed over: TryExec program missing\n",
           "trace:shell:chosen " + q("editor.desktop") + " chosen for " + q("text/plain") + "\n",
           "trace:shell:open_document running " + q(SHELL_RECORDER) + " " + q("--app=editor") + " " + q(doc) + "\n",
       }) {
    SCOPED_TRACE(line);
    // Each line begins with the thread id, as the environment's lines do.
    size_t at = text.err.find(line);
    ASSERT_NE(at, std::string::npos) << text.err;
    // The header before the channel text is four characters of thread id and a colon, hence at
    // least five characters. The one before those must be a line end, unless the line is the
    // first.
    ASSERT_GE(at, 5u);
    EXPECT_TRUE(text.err[at - 1] == ':' && (at == 5 || text.err[at - 6] == '\n')) << text.err;
  }
  EXPECT_NE(picture.err.find("trace:shell:file_type " + q(path("docs/picture")) + " is " + q("image/png") +
                             ", by magic\n"),
            std::string::npos)
      << picture.err;
  EXPECT_NE(picture.err.find(q("viewer.desktop") + " chosen for " + q("image/png") + "\n"), std::string::npos)
      << picture.err;
  EXPECT_EQ(quiet.err, "");
  // Tracing must not change what is run, so both runs leave the same number of records.
  EXPECT_EQ(quiet.records.size(), text.records.size());
}

// A document whose name holds a line end, a whole forged diagnostic line and
// the escape that clears a terminal: the channel shows the name escaped, so
// that every line on standard error is one of the shell's own and no
// control byte of the name reaches the terminal.
TEST_F(OplaOpens, ShellChannelRendersNamesFromOutside) {
  std::string name = "e\nffff:err:opla:wmain FORGED\n\x1b[2J.txt";
  write("docs/" + name, "x\n");
  mimeapps("[Default Applications]\ntext/plain=editor.desktop;\n");
  setenv("ZELKDEBUG", "trace+shell", 1);
  Run r = opla({"/wait", name}, path("docs"));
  unsetenv("ZELKDEBUG");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].argv.back(), path("docs/" + name));
  // A line end is shown as a backslash and n, the escape byte as \001b. The forged line thus stays
  // inside one quoted string.
  std::string shown = "L\"" + path("docs/") + "e\\nffff:err:opla:wmain FORGED\\n\\001b[2J.txt\"";
  EXPECT_NE(r.err.find("trace:shell:file_type " + shown + " is L\"text/plain\", by glob\n"), std::string::npos)
      << r.err;
  for (char c : r.err) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    // Apart from line ends, just printable ASCII may appear, which rules out the raw escape byte.
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f));
  }
  // Every line is a header and a message of the shell's channel.
  size_t lines = 0;
  for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1, ++lines) {
    std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    SCOPED_TRACE(line);
    // Four characters of thread id come before the channel's name. A forged line that got through
    // would begin with ffff:err: and fail here.
    EXPECT_EQ(line.find(":trace:shell:"), 4u);
  }
  // At least the type found, the entry chosen and the command run are reported, so the checks in
  // the loop did not pass on empty output.
  EXPECT_GE(lines, 3u);
}

// A terminal application with no terminal: inside the first terminal
// emulator installed, or not at all (mutt without a terminal sends an empty
// mail). The stub emulators are the recorder under their names.
TEST_F(OplaOpens, TerminalApplicationWithoutATerminal) {
  write("docs/notes.txt", "x\n");
  entry("sys/applications/vim.desktop", "vim", "Terminal=true\n");
  mimeapps("[Default Applications]\ntext/plain=vim.desktop\n");
  std::string doc = path("docs/notes.txt");
  struct Row {
    const char *name;
    // The order in a row is not the order of preference: the third row lists xterm first and still
    // expects xdg-terminal-exec.
    Strings stubs;
    Strings expected;  // the emulator's arguments; empty: nothing runs
  } rows[] = {
      {"no emulator: the open fails", {}, {}},
      {"x-terminal-emulator -e", {"x-terminal-emulator", "xterm"},
       {"x-terminal-emulator", "-e", SHELL_RECORDER, "--app=vim", doc}},
      {"xdg-terminal-exec first, without -e", {"xterm", "x-terminal-emulator", "xdg-terminal-exec"},
       {"xdg-terminal-exec", SHELL_RECORDER, "--app=vim", doc}},
      {"a common emulator", {"urxvt"}, {"urxvt", "-e", SHELL_RECORDER, "--app=vim", doc}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the stubs of the row before; removing a name that is not there is no error.
    for (const char *name : {"x-terminal-emulator", "xdg-terminal-exec", "xterm", "urxvt"})
      fs::remove(root_ / "bin" / name);
    for (const auto &stub : r.stubs) fs::create_symlink(SHELL_RECORDER, root_ / "bin" / stub);
    Run run = opla({"/wait", "notes.txt"}, path("docs"));
    // Without an emulator the launcher has to fail with 1 and start nothing, instead of running
    // the application without a terminal.
    if (r.expected.empty()) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(run.records.empty());
      continue;
    }
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.records.size(), 1u);
    // The whole argv is compared, since argv[0] shows which emulator was picked and the next
    // argument whether -e was given.
    EXPECT_EQ(run.records[0].argv, r.expected);
  }
}

// On a real terminal, with an interactive shell: opla without /wait keeps
// the terminal for the application until it ends. The keys typed reach the
// application, not the shell, and the shell's prompt comes back only after.
TEST_F(OplaOpens, TerminalApplicationOwnsTheTerminalUntilItEnds) {
  // By their full names: PATH is the fixture's.
  std::string tmux_program = access("/usr/bin/tmux", X_OK) == 0 ? "/usr/bin/tmux" : "";
  if (tmux_program.empty()) GTEST_SKIP() << "tmux is not installed";
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  write("docs/notes.txt", "x\n");
  entry("sys/applications/vim.desktop", "vim", "Terminal=true\n");
  mimeapps("[Default Applications]\ntext/plain=vim.desktop\n");
  // The recorder is given the first path in SHELL_RECORD_READ, and its appearance tells the test
  // that the application is running; the second receives the screen contents.
  std::string started = path("started"), pane_file = path("pane");
  std::string script = path("run.sh");
  std::string exports;
  // The tmux session gets the fixture's variables through the script, written as export lines.
  for (const char *v : kVariables)
    if (const char *value = getenv(v)) exports += std::string("export ") + v + "='" + value + "'\n";
  // The exec puts bash in the place of the script's shell, and the options keep start-up files
  // from replacing PS1, whose text the test counts on the screen.
  write("run.sh", "#!/bin/sh\n" + exports + "export SHELL_RECORD_READ='" + started + "' PS1='PROMPT> '\ncd '" + path("docs") +
                      "'\nexec /bin/bash --norc --noprofile -i\n");
  fs::permissions(script, fs::perms::owner_all);
  // A server socket named after the process id and an empty configuration keep this session apart
  // from tmux servers already running.
  std::string tmux = tmux_program + " -L opla-shell-" + std::to_string(getpid()) + " -f /dev/null";
  ASSERT_EQ(system((tmux + " new-session -d -x 120 -y 30 " + script).c_str()), 0);
  // Takes a fresh copy of the screen at each call; -J joins wrapped lines, so a long path does not
  // break up the text searched for.
  auto pane = [&] {
    (void)system((tmux + " capture-pane -p -J > " + pane_file + " 2>/dev/null").c_str());
    return test_support::read_file(pane_file);
  };
  auto prompts = [](const std::string &text) {
    size_t n = 0;
    for (size_t at = text.find("PROMPT>"); at != std::string::npos; at = text.find("PROMPT>", at + 1)) ++n;
    return n;
  };
  auto wait_for = [&](auto done) {
    // Polls every 20 milliseconds, up to 500 times, so about ten seconds at most besides the time
    // the checks take. The condition is evaluated once more for the result.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  // Keys are sent only after the shell shows its first prompt, when it is ready to read them.
  EXPECT_TRUE(wait_for([&] { return prompts(pane()) >= 1; })) << pane();
  (void)system((tmux + " send-keys -l \"'" + test_support::opla_path() + "' notes.txt\"; " + tmux +
                " send-keys Enter").c_str());
  EXPECT_TRUE(wait_for([&] { return access(started.c_str(), F_OK) == 0; })) << pane();
  // The application runs and reads: opla has not ended, so the shell shows
  // no new prompt.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string during = pane();
  // Just the prompt at which the command was typed. A second one would mean that the launcher had
  // ended and given the terminal back to the shell.
  EXPECT_EQ(prompts(during), 1u) << during;
  (void)system((tmux + " send-keys -l typed-keys; " + tmux + " send-keys Enter").c_str());
  // The line typed ends the recorder's read; the launcher then ends too, and the shell prints its
  // second prompt.
  EXPECT_TRUE(wait_for([&] { return prompts(pane()) >= 2; })) << pane();
  std::string after = pane();
  (void)system((tmux + " kill-server >/dev/null 2>&1").c_str());
  std::vector<Record> records = read_records();
  ASSERT_EQ(records.size(), 1u) << after;
  // The last two arguments are the recorder's own report: the line it read from the terminal, and
  // that it was in the foreground while doing so.
  EXPECT_EQ(records[0].argv,
            (Strings{SHELL_RECORDER, "--app=vim", path("docs/notes.txt"), "stdin=typed-keys", "foreground=1"}));
  // Had the typed keys gone to the shell, it would have tried to run them as a command and said
  // this.
  EXPECT_EQ(after.find("command not found"), std::string::npos) << after;
}

// Faults injected through the host's system-call table.
class ShellOpenFaults : public ShellOpen {
 protected:
  // Puts the real calls back before the base class cleans up, also when a test ended early.
  void TearDown() override {
    host::sys = saved_sys_;
    XdgFixture::TearDown();
  }
  // Copied when the fixture is constructed, before a test body can replace an entry.
  host::SysCalls saved_sys_ = host::sys;
};

TEST_F(ShellOpenFaults, ForkFailureIsOutOfMemory) {
  write("docs/notes.txt", "x\n");
  // Either way of making the process.
  host::sys.fork = []() -> pid_t {
    errno = ENOMEM;
    return -1;
  };
  host::sys.clone = [](int (*)(void *), void *, int, void *) {
    errno = ENOMEM;
    return -1;
  };
  Result r = open(dos("docs/notes.txt"));
  // Restored straight after the call under test, so the checks that follow run with the real
  // functions.
  host::sys = saved_sys_;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inst, SE_ERR_OOM);
  EXPECT_EQ(r.error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(r.had_process);
}

// The process can be made, but starting the program fails in it. The error has to travel back so
// that the call itself fails with access denied, instead of reporting success for a child that ran
// nothing.
TEST_F(ShellOpenFaults, ExecFailureIsReportedAtOnce) {
  write("docs/notes.txt", "x\n");
  host::sys.execve = [](const char *, char *const *, char *const *) {
    errno = EACCES;
    return -1;
  };
  Result r = open(dos("docs/notes.txt"));
  host::sys = saved_sys_;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inst, SE_ERR_ACCESSDENIED);
  EXPECT_EQ(r.error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(r.records.empty());
}

TEST_F(ShellOpenFaults, UnreadableListCountsAsAbsent) {
  write("docs/notes.txt", "x\n");
  mimeapps("[Default Applications]\ntext/plain=other.desktop\n");
  // Fails for paths that contain mimeapps.list and passes the rest on to the real function, so
  // entries, patterns and caches can still be read.
  host::sys.openat = [](int dirfd, const char *p, int flags, mode_t mode) {
    if (std::string_view(p).find("mimeapps.list") != std::string_view::npos) {
      errno = EIO;
      return -1;
    }
    return ::openat(dirfd, p, flags, mode);
  };
  Result r = open(dos("docs/notes.txt"));
  host::sys = saved_sys_;
  // The unreadable list would have chosen other.desktop. Treated as absent, it leaves the choice
  // to the MimeType line of editor.desktop, and the open succeeds.
  EXPECT_EQ(args_of(r), (Strings{"--app=editor", path("docs/notes.txt")}));
}

}  // namespace
