// The open verb through the desktop portal, end to end: the built launcher
// against a private session of the test's own: an X server (Xvfb), a
// session bus (dbus-daemon) and, started by that bus on demand, the real
// xdg-desktop-portal with its GTK backend, or a misbehaving stand-in
// (fake_portal.py). The application that the session's mimeapps.list names
// is a recorder script that writes down its arguments. A sandbox is made
// with bubblewrap. Nothing here uses the desktop of the machine running the
// tests; the session ends with each test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <stdexcept>
#include <new>
#include <thread>
#include <vector>

#include <shellapi.h>
#include <windows.h>

#include "../../host/internal/sys.h"
#include "support/files.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::Env;
using test_support::read_file;
using test_support::Result;
using test_support::Spawn;
using test_support::write_file;
using Strings = std::vector<std::string>;

// How the reports here begin the system's text of each shell code they
// show (in English, the tests' language).
const char kNoAssociationText[] = "No application is associated";        // 31
const char kTimedOutText[] = "The request to the application timed out";  // 28
const char kFailedText[] = "The request to the application failed";       // 29
const char kNoLibraryText[] = "a library that the program needs";          // 32

// Every run of the launcher is bounded: one that had to be killed fails.
constexpr int kRunLimitMs = 15000;

const char *const kXvfb = "/usr/bin/Xvfb";
const char *const kDbusDaemon = "/usr/bin/dbus-daemon";
const char *const kGdbus = "/usr/bin/gdbus";
const char *const kPortal = "/usr/libexec/xdg-desktop-portal";
const char *const kPortalGtk = "/usr/libexec/xdg-desktop-portal-gtk";
const char *const kBwrap = "/usr/bin/bwrap";
const char *const kPython = "/usr/bin/python3";

bool executable(const char *path) { return access(path, X_OK) == 0; }

// Reads one line from fd within the time; empty when none came.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  char c;
  while (true) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// One run of the recorder: its arguments, and whether the process that
// started it had libdbus-1 mapped.
struct Record {
  Strings args;
  std::string parent_dbus;
};

std::vector<Record> parse_records(const std::string &text) {
  std::vector<Record> out;
  Record r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
    else if (line.rfind("parent-dbus=", 0) == 0) r.parent_dbus = line.substr(12);
    else if (line == "end") out.push_back(std::move(r)), r = Record();
  }
  return out;
}

// The processes a test starts, ended (by their pid) when it is over.
struct Started {
  pid_t pid = -1;
  int out = -1;
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (test_support::wait_for(pid, 5000) == -1) {
        kill(pid, SIGKILL);
        test_support::wait_for(pid, 5000);
      }
    }
    if (out >= 0) close(out);
    pid = -1;
    out = -1;
  }
};

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    for (const char *d : {"run", "home", "config", "data/applications", "sys/mime", "docs/folder",
                          "bin", "services", "empty"})
      fs::create_directories(root_ + "/" + d);
    chmod(run().c_str(), 0700);
    // The recorder: its arguments, then whether its parent (the launcher,
    // when it starts it itself) has the D-Bus library loaded.
    write_file(root_ + "/bin/recorder",
               "#!/bin/sh\n"
               "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
               "  if grep -q libdbus-1 /proc/$PPID/maps 2>/dev/null; then echo parent-dbus=yes;"
               " else echo parent-dbus=no; fi\n"
               "  echo end; } >> " + record() + "\n",
               0755);
    write_file(root_ + "/data/applications/rec-url.desktop",
               "[Desktop Entry]\nType=Application\nName=URL recorder\nExec=" + root_ +
                   "/bin/recorder url %u\nMimeType=x-scheme-handler/https;\n");
    write_file(root_ + "/data/applications/rec-file.desktop",
               "[Desktop Entry]\nType=Application\nName=File recorder\nExec=" + root_ +
                   "/bin/recorder file %f\nMimeType=text/plain;inode/directory;\n");
    write_file(root_ + "/config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=rec-url.desktop;\n"
               "text/plain=rec-file.desktop;\ninode/directory=rec-file.desktop;\n");
    // The launcher's own lookup reads only these globs.
    write_file(root_ + "/sys/mime/globs2", "50:text/plain:*.txt\n");
    write_file(document(), "some notes\n");
    write_file(root_ + "/flatpak-info", "[Application]\nname=org.example.Sandboxed\n");
  }

  void TearDown() override {
    for (Started *s : {&fake_, &bus_, &display_}) s->stop();
    // The document portal, when it could mount its file system, unmounts it
    // as the bus goes; the directory is not removed under it.
    struct stat doc, parent;
    test_support::wait_until(
        [&] {
          return stat((run() + "/doc").c_str(), &doc) != 0 || stat(run().c_str(), &parent) != 0 ||
                 doc.st_dev == parent.st_dev;
        },
        5000);
  }

  std::string run() const { return root_ + "/run"; }
  std::string record() const { return root_ + "/record"; }
  std::string document() const { return root_ + "/docs/my notes.txt"; }
  std::string folder() const { return root_ + "/docs/folder"; }
  std::string bus_address() const { return "unix:path=" + run() + "/bus"; }

  // What the bus, and so the portal and the applications it starts, runs
  // with: the session's directories, the system's data for the MIME
  // database and the service files.
  Env session_env() const {
    Env env = test_support::base_env();
    env["HOME"] = root_ + "/home";
    env["XDG_RUNTIME_DIR"] = run();
    env["XDG_CONFIG_HOME"] = root_ + "/config";
    env["XDG_CONFIG_DIRS"] = root_ + "/empty";
    env["XDG_DATA_HOME"] = root_ + "/data";
    env["XDG_DATA_DIRS"] = "/usr/share";
    env["XDG_CURRENT_DESKTOP"] = "GNOME";
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address();
    if (!display_name_.empty()) env["DISPLAY"] = display_name_;
    env["GTK_A11Y"] = "none";
    env["NO_AT_BRIDGE"] = "1";
    return env;
  }

  // What the launcher runs with: the session's own lookup files only.
  Env opla_env() const {
    Env env = session_env();
    env["XDG_DATA_DIRS"] = root_ + "/sys";
    env["ZELKDEBUG"] = "trace+shell";
    return env;
  }

  void start_display() {
    Spawn s;
    s.program = kXvfb;
    // -displayfd: the server picks a free display and says which.
    s.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    s.env = test_support::base_env();
    s.std_fds[0] = Spawn::kNull;
    s.std_fds[2] = Spawn::kNull;
    display_.pid = test_support::start(s, &display_.out);
    std::string number = read_line(display_.out, 10000);
    ASSERT_FALSE(number.empty()) << "Xvfb named no display";
    display_name_ = ":" + number;
  }

  // The session bus: with the system's service files (the real portal is
  // started from them), or with none (nothing but what the test starts).
  void start_bus(bool system_services) {
    Spawn s;
    s.program = kDbusDaemon;
    if (system_services) {
      s.args = {"--session", "--nofork", "--nopidfile", "--address=" + bus_address(),
                "--print-address=1"};
    } else {
      write_file(root_ + "/bus.conf",
                 "<!DOCTYPE busconfig PUBLIC\n"
                 " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>" + bus_address() + "</listen>"
                 "<auth>EXTERNAL</auth><servicedir>" + root_ + "/services</servicedir>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
      s.args = {"--config-file=" + root_ + "/bus.conf", "--nofork", "--nopidfile",
                "--print-address=1"};
    }
    s.env = session_env();
    s.std_fds[0] = Spawn::kNull;
    s.std_fds[2] = Spawn::kNull;
    bus_.pid = test_support::start(s, &bus_.out);
    // The address is printed once the bus listens.
    ASSERT_FALSE(read_line(bus_.out, 10000).empty()) << "dbus-daemon did not start";
  }

  // The real portal's session. Its app chooser would wait for a person the
  // first times a type of document is opened; a choice it has seen often
  // enough it takes at once, so the session's permission store is told so,
  // for the host and for the sandbox's application.
  void start_real_portal() {
    for (const char *p : {kXvfb, kDbusDaemon, kGdbus, kPortal, kPortalGtk})
      if (!executable(p)) GTEST_SKIP() << p << " is not installed (xvfb, dbus, libglib2.0-bin, "
                                               "xdg-desktop-portal, xdg-desktop-portal-gtk)";
    ASSERT_NO_FATAL_FAILURE(start_display());
    ASSERT_NO_FATAL_FAILURE(start_bus(true));
    for (const char *app : {"", "org.example.Sandboxed"}) {
      Spawn s;
      s.program = kGdbus;
      s.args = {"call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
                "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
                "org.freedesktop.impl.portal.PermissionStore.SetPermission", "desktop-used-apps",
                "true", "text/plain", app, "['rec-file', '3', '3']"};
      s.env = session_env();
      Result r = test_support::run(s, 10000);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  // Skips the test where bubblewrap cannot make a sandbox.
  void require_sandbox() {
    if (!executable(kBwrap)) GTEST_SKIP() << "bubblewrap is not installed";
    Spawn probe;
    probe.program = kBwrap;
    probe.args = {"--ro-bind", "/", "/", "true"};
    probe.env = test_support::base_env();
    if (test_support::run(probe, 10000).status != 0)
      GTEST_SKIP() << "bubblewrap cannot make a sandbox here (no user namespaces)";
  }

  // Skips the test where the bus or the stand-ins' Python modules are
  // missing.
  void require_python_dbus() {
    Spawn check;
    check.program = kPython;
    check.args = {"-c", "import dbus, dbus.mainloop.glib, gi.repository.GLib"};
    check.env = test_support::base_env();
    if (!executable(kDbusDaemon) || !executable(kPython) || test_support::run(check).status != 0)
      GTEST_SKIP() << "dbus-daemon, python3-dbus or python3-gi is not installed";
  }

  // The stand-in portal, answering after the mode that set_mode gave last.
  void set_mode(const std::string &mode) { write_file(root_ + "/portal.mode", mode + "\n"); }
  void start_fake_portal() {
    ASSERT_NO_FATAL_FAILURE(require_python_dbus());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(start_bus(false));
    Spawn s;
    s.program = kPython;
    set_mode("respond-0");
    s.args = {FAKE_PORTAL, root_ + "/portal.mode", root_ + "/portal.log", root_ + "/portal.ready"};
    s.env = session_env();
    s.std_fds[0] = s.std_fds[1] = Spawn::kNull;
    fake_.pid = test_support::start(s);
    ASSERT_TRUE(test_support::wait_for_file(root_ + "/portal.ready", 10000))
        << "the fake portal did not take its name";
  }

  std::vector<Record> records(size_t count) {
    test_support::wait_until([&] { return parse_records(read_file(record())).size() >= count; },
                             10000);
    return parse_records(read_file(record()));
  }

  Result opla(const Strings &args, const Env &env) {
    Result r = test_support::run_opla(args, env, root_, kRunLimitMs);
    EXPECT_NE(r.status, -1) << "the launcher did not end in time";
    return r;
  }

  // The launcher with these arguments in a bubblewrap sandbox: a
  // /.flatpak-info inside, none of the host's applications or
  // associations, the documents' folder and the bus socket (or not) bound
  // in, and the application's own empty directories.
  Spawn sandbox(bool with_bus, const Strings &args) const {
    std::string opla_dir = fs::path(test_support::opla_path()).parent_path();
    Spawn s;
    s.program = kBwrap;
    s.args = {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
              "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
              "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin",
              "--tmpfs", "/usr/share/applications", "--tmpfs", "/etc/xdg",
              "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
              "--ro-bind", root_ + "/flatpak-info", "/.flatpak-info",
              "--ro-bind", opla_dir, opla_dir, "--ro-bind", root_ + "/docs", root_ + "/docs"};
    if (with_bus) s.args.insert(s.args.end(), {"--bind", run() + "/bus", run() + "/bus"});
    s.args.push_back(test_support::opla_path());
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = test_support::base_env();
    s.env["ZELKDEBUG"] = "trace+shell";
    if (with_bus) s.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address();
    s.std_fds[0] = Spawn::kNull;
    return s;
  }

  test_support::TempDir dir_{"zelk-portal"};
  std::string root_, display_name_;
  Started display_, bus_, fake_;
};

// The real portal opens each kind in the application that the session's
// mimeapps.list names, and the launcher's wait step, with no process to wait
// for, ends with 0.
TEST_F(Portal, RealPortalOpensUrlDocumentAndFolder) {
  ASSERT_NO_FATAL_FAILURE(start_real_portal());
  if (IsSkipped()) return;
  struct Row {
    const char *name;
    Strings args;
    const char *method;
    Strings expected;
  };
  const Row rows[] = {
      {"a URL", {"https://example.org/a?b=c"}, "OpenURI", {"url", "https://example.org/a?b=c"}},
      {"a document, waited for", {"/wait", "/unix", document()}, "OpenFile", {"file", document()}},
      {"a folder", {"/unix", folder()}, "OpenFile", {"file", folder()}},
  };
  Env env = opla_env();
  env["GIO_USE_PORTALS"] = "1";
  size_t n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Result r = opla(row.args, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("portal route, GIO_USE_PORTALS=1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("portal: ") + row.method), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the portal's response: 0"), std::string::npos) << r.err;
    std::vector<Record> got = records(++n);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.back().args, row.expected);
  }
}

// A sandbox: Flatpak's /.flatpak-info at its root, none of the host's
// applications or associations inside. The launcher's own lookup finds
// nothing there; through the bus that is bound in, the portal opens the
// document on the host.
TEST_F(Portal, SandboxOpensTheDocumentThroughThePortal) {
  ASSERT_NO_FATAL_FAILURE(require_sandbox());
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(start_real_portal());
  if (IsSkipped()) return;

  auto sandboxed = [&](bool with_bus) {
    Spawn s = sandbox(with_bus, {"/wait", "/unix", document()});
    Result r = test_support::run(s, kRunLimitMs);
    EXPECT_NE(r.status, -1) << "the sandboxed launcher did not end in time";
    return r;
  };

  Result alone = sandboxed(false);
  EXPECT_EQ(alone.status, 1) << alone.out << alone.err;
  EXPECT_NE(alone.err.find("in a sandbox (/.flatpak-info): no session bus"), std::string::npos)
      << alone.err;
  EXPECT_NE(alone.out.find("no application associated"), std::string::npos) << alone.out;

  Result through = sandboxed(true);
  EXPECT_EQ(through.status, 0) << through.out << through.err;
  EXPECT_NE(through.err.find("portal route, in a sandbox (/.flatpak-info)"), std::string::npos)
      << through.err;
  std::vector<Record> got = records(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].args.size(), 2u);
  EXPECT_EQ(got[0].args[0], "file");
  // The portal gives the application the document's own path when the host
  // can reach it, or its export under the document portal's file system.
  const std::string &path = got[0].args[1];
  bool exported = path.rfind(run() + "/doc/", 0) == 0 &&
                  path.size() > 14 && path.compare(path.size() - 13, 13, "/my notes.txt") == 0;
  EXPECT_TRUE(path == document() || exported) << path;
}

// A portal that misbehaves: what it answered decides the report, each
// within the run's bound; the request it received shows what the launcher
// sent. The portal that leaves the bus comes last.
TEST_F(Portal, AnswersOfAPortalAreReported) {
  struct Row {
    const char *mode;
    Strings args;
    const char *method;
    std::string target;
    int status;
    const char *report;  // in the failure's text, or the trace's line
    const char *token = "token-1";  // XDG_ACTIVATION_TOKEN; null: unset
    const char *trace = nullptr;    // a line that the trace must hold too
  };
  const std::string file_url = "file://" + root_ + "/docs/my%20notes.txt";
  const Row rows[] = {
      {"respond-0", {"/wait", "/unix", document()}, "OpenFile", document(), 0,
       "the portal's response: 0"},
      {"respond-0", {"/unix", document()}, "OpenFile", document(), 0,
       "the portal's response: 0", nullptr},
      {"respond-0", {file_url}, "OpenFile", document(), 0, "the portal's response: 0"},
      {"respond-0", {"/unix", folder()}, "OpenFile", folder(), 0, "the portal's response: 0"},
      {"respond-0", {"https://example.org/x"}, "OpenURI", "https://example.org/x", 0,
       "the portal's response: 0"},
      {"respond-1", {"/unix", document()}, "OpenFile", document(), 1,
       kNoAssociationText},
      {"respond-2", {"/unix", document()}, "OpenFile", document(), 1,
       kFailedText},
      {"refuse", {"https://example.org/x"}, "OpenURI", "https://example.org/x", 1,
       "the portal refused OpenURI: L\"org.freedesktop.portal.Error.NotAllowed\""},
      {"silent", {"https://example.org/x"}, "OpenURI", "https://example.org/x", 1,
       kTimedOutText},
      {"mute", {"/unix", document()}, "OpenFile", document(), 1,
       kTimedOutText},
      // Another client of the bus answers for the silent portal: the
      // launcher waits on for the portal until its deadline.
      {"forge-response", {"https://example.org/x"}, "OpenURI", "https://example.org/x", 1,
       kTimedOutText, "token-1",
       "not the portal (L\":"},
      {"forge-gone", {"/unix", document()}, "OpenFile", document(), 1,
       kTimedOutText, "token-1",
       "a NameOwnerChanged from L\":"},
      {"leave", {"/unix", document()}, "OpenFile", document(), 1,
       kFailedText},
  };
  ASSERT_NO_FATAL_FAILURE(start_fake_portal());
  if (IsSkipped()) return;
  Env env = opla_env();
  env["GIO_USE_PORTALS"] = "1";
  env["ZELK_PORTAL_TIMEOUT"] = "1";
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + row.args.back());
    if (row.token) env["XDG_ACTIVATION_TOKEN"] = row.token;
    else env.erase("XDG_ACTIVATION_TOKEN");
    set_mode(row.mode);
    fs::remove(root_ + "/portal.log");
    Result r = opla(row.args, env);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(row.report), std::string::npos) << r.out << r.err;
    if (row.trace) {
      EXPECT_NE(r.err.find(row.trace), std::string::npos) << r.err;
    }
    std::string log = read_file(root_ + "/portal.log");
    EXPECT_NE(log.find(std::string("method=") + row.method + "\ntarget=" + row.target + "\n"),
              std::string::npos)
        << log;
    // Asked once: what the desktop declined is not asked again under other
    // names (the launcher's retry with PATHEXT's extensions).
    EXPECT_EQ(log.find("method="), log.rfind("method=")) << log;
    // The token only when there is one.
    std::string token = row.token ? std::string("option:activation_token=") + row.token + "\n"
                                  : std::string("option:activation_token");
    EXPECT_EQ(log.find(token) != std::string::npos, row.token != nullptr) << log;
    EXPECT_NE(log.find("option:handle_token=opla"), std::string::npos) << log;
    // Nothing was started here: the launcher's own lookup was not taken.
    EXPECT_TRUE(parse_records(read_file(record())).empty());
  }
}

// Where the portal is not asked for, cannot be reached, or cannot do what
// was asked, the launcher's own lookup opens the document, and says why;
// the D-Bus library is loaded only when a bus was there to talk to.
TEST_F(Portal, LocalLookupWhenThePortalIsNotTheRoute) {
  if (!executable(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  // A bus with nothing on it and no service files.
  ASSERT_NO_FATAL_FAILURE(start_bus(false));
  struct Row {
    const char *name;
    Env extra;       // "" removes the variable
    Strings args;
    const char *why;
    const char *dbus_loaded;
  };
  const Row rows[] = {
      {"not asked for", {}, {"/wait", "/unix", document()},
       "local lookup: not in a sandbox, and GIO_USE_PORTALS is not 1", "no"},
      {"GIO_USE_PORTALS=0", {{"GIO_USE_PORTALS", "0"}}, {"/wait", "/unix", document()},
       "local lookup: not in a sandbox", "no"},
      {"no bus at all", {{"GIO_USE_PORTALS", "1"}, {"DBUS_SESSION_BUS_ADDRESS", ""}},
       {"/wait", "/unix", document()}, "GIO_USE_PORTALS=1: no session bus", "no"},
      {"the user's bus socket", {{"GIO_USE_PORTALS", "1"}, {"DBUS_SESSION_BUS_ADDRESS", ""}},
       {"/wait", "https://example.org/y"}, "no portal on the session bus", "yes"},
      {"a bus address with nothing behind it",
       {{"GIO_USE_PORTALS", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
       {"/wait", "/unix", document()}, "local lookup: no session bus at", "yes"},
      {"no portal on the bus", {{"GIO_USE_PORTALS", "1"}}, {"/wait", "/unix", folder()},
       "local lookup: no portal on the session bus", "yes"},
      {"a class", {{"GIO_USE_PORTALS", "1"}},
       {"/wait", "/progIDOpen", "rec-file", "docs/my notes.txt"},
       "a class names a local application", "no"},
      {"parameters", {{"GIO_USE_PORTALS", "1"}}, {"/wait", "/unix", document(), "--extra"},
       "the portal cannot pass parameters", "no"},
  };
  size_t n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Env env = opla_env();
    for (const auto &[k, v] : row.extra) {
      if (v.empty()) env.erase(k);
      else env[k] = v;
    }
    // "no bus at all": not even the user's socket.
    if (std::string(row.name) == "no bus at all") env["XDG_RUNTIME_DIR"] = root_ + "/empty";
    Result r = opla(row.args, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
    std::vector<Record> got = records(++n);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.back().parent_dbus, row.dbus_loaded);
  }
}

// A socket of the test's own where a bus should be, which lets a client
// in and then fails it: it accepts and never answers, or it answers the
// authentication half-way and stalls; or it never accepts, its listen
// backlog full.
class HostileSocket {
 public:
  enum Mode { silent, half_authentication, full_backlog };

  HostileSocket(const std::string &path, Mode mode) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    auto *a = reinterpret_cast<sockaddr *>(&address);
    EXPECT_EQ(bind(fd_, a, sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd_, mode == full_backlog ? 0 : 16), 0);
    if (mode == full_backlog) {
      // Connections that nobody accepts, until the next one would wait.
      for (int i = 0; i < 64; ++i) {
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(c, a, sizeof address) != 0) {
          close(c);
          break;
        }
        held_.push_back(c);
      }
    } else {
      serving_ = std::thread([this, mode] { serve(mode); });
    }
  }
  ~HostileSocket() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    for (int c : held_) close(c);
    close(fd_);
  }
  HostileSocket(const HostileSocket &) = delete;
  HostileSocket &operator=(const HostileSocket &) = delete;

 private:
  void serve(Mode mode) {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      held_.push_back(c);
      if (mode != half_authentication) continue;
      // The client's first line (a NUL, then AUTH ...), then the start of
      // an OK that never ends.
      std::string got;
      char buf[256];
      while (got.find("\r\n") == std::string::npos) {
        pollfd q = {c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      EXPECT_NE(got.find("AUTH"), std::string::npos) << got;
      EXPECT_EQ(write(c, "OK 0123", 7), 7);
    }
  }

  int fd_ = -1;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

// The processes whose parent is this one.
std::set<pid_t> children() {
  std::set<pid_t> out;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stol(line.substr(5)) == getpid()) out.insert(std::stoi(name));
        break;
      }
  }
  return out;
}

// A bus that lets the launcher in and then does not answer ends the route
// by the deadline, connecting and authenticating included, as though there
// were no bus; and the launcher's retries with PATHEXT's extensions (a
// scheme that nothing handles is retried) do not wait on it again.
TEST_F(Portal, HostileBusesEndByTheDeadline) {
  if (!executable(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  struct Row {
    const char *name;
    int mode;  // a HostileSocket mode, or -1: a dbus-daemon, stopped
  };
  const Row rows[] = {
      {"a socket that accepts and never answers", HostileSocket::silent},
      {"a socket that stalls the authentication", HostileSocket::half_authentication},
      {"a full listen backlog", HostileSocket::full_backlog},
      {"a stopped dbus-daemon", -1},
  };
  constexpr int kTimeoutSeconds = 2;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string socket_path = run() + "/bus";
    fs::remove(socket_path);
    std::unique_ptr<HostileSocket> hostile;
    if (row.mode < 0) {
      ASSERT_NO_FATAL_FAILURE(start_bus(false));
      ASSERT_EQ(kill(bus_.pid, SIGSTOP), 0);
    } else {
      hostile = std::make_unique<HostileSocket>(socket_path,
                                                static_cast<HostileSocket::Mode>(row.mode));
    }
    Env env = opla_env();
    env["GIO_USE_PORTALS"] = "1";
    env["ZELK_PORTAL_TIMEOUT"] = std::to_string(kTimeoutSeconds);
    env["PATHEXT"] = ".COM;.EXE";
    Result r = test_support::run_opla({"nohandler:x"}, env, root_, kTimeoutSeconds * 1000 + 1000);
    EXPECT_EQ(r.status, 1) << "-1: not ended within the deadline and a second\n" << r.out << r.err;
    EXPECT_NE(r.out.find(kNoAssociationText), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("did not let us in in time"), std::string::npos) << r.err;
    // Once: the two retries are told that this bus failed.
    EXPECT_EQ(r.err.find("did not let us in"), r.err.rfind("did not let us in")) << r.err;
    EXPECT_NE(r.err.find("the session bus failed before in this launch"), std::string::npos)
        << r.err;
    if (row.mode < 0) {
      kill(bus_.pid, SIGCONT);
      bus_.stop();
    }
  }
}

// Of the bus address, only what reaches a bus is given to libdbus:
// autolaunch: and unixexec: start nothing (no process is left, the command
// has not run), and an element after them that reaches the bus is used.
TEST_F(Portal, BusAddressesStartNothing) {
  test_support::Subreaper reaper;
  std::string marker = root_ + "/unixexec-ran";
  struct Row {
    const char *name;
    std::string address;
    int status;
    const char *trace;
  };
  const Row rows[] = {
      {"autolaunch", "autolaunch:", 1, "nothing in its address reaches one"},
      {"unixexec", "unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20" + marker, 1,
       "nothing in its address reaches one"},
      {"launchd and an unknown transport", "launchd:env=X;frob:x=1", 1,
       "nothing in its address reaches one"},
  };
  std::set<pid_t> before = children();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Env env = opla_env();
    env["GIO_USE_PORTALS"] = "1";
    env["DBUS_SESSION_BUS_ADDRESS"] = row.address;
    Result r = opla({"nohandler:x"}, env);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_NE(r.err.find("passed over in the bus address"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.trace), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(children(), before);
  }

  // The reachable element after those passed over opens through the portal.
  ASSERT_NO_FATAL_FAILURE(start_fake_portal());
  if (IsSkipped()) return;
  Env env = opla_env();
  env["GIO_USE_PORTALS"] = "1";
  env["DBUS_SESSION_BUS_ADDRESS"] = "autolaunch:;unixexec:path=/bin/true;" + bus_address();
  Result r = opla({"https://example.org/z"}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("the portal's response: 0"), std::string::npos) << r.err;
}

// In a sandbox the portal is the way out: when it cannot be asked and
// nothing is found locally, the report says why (the codes the launcher
// prints, and the last error is told apart by them).
TEST_F(Portal, SandboxWithoutItsPortalSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(require_sandbox());
  if (IsSkipped()) return;
  if (!executable(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_NO_FATAL_FAILURE(start_bus(false));  // a bus with no portal on it
  // The library, hidden by an empty file over it.
  std::string library;
  for (const char *dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64",
                          "/usr/lib"})
    if (std::error_code ec; library.empty() && fs::exists(std::string(dir) + "/libdbus-1.so.3"))
      library = fs::canonical(std::string(dir) + "/libdbus-1.so.3", ec);
  struct Row {
    const char *name;
    bool bind_bus;
    bool hide_library;
    const char *trace;
    const char *report;
  };
  const Row rows[] = {
      {"no bus", false, false, "local lookup: no session bus at", kFailedText},
      {"no portal on the bus", true, false, "local lookup: no portal on the session bus",
       kFailedText},
      {"no D-Bus library", true, true, "no D-Bus library", kNoLibraryText},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hide_library && library.empty()) continue;
    Spawn s = sandbox(row.bind_bus, {"/unix", document()});
    // Over the bound /usr, before the launcher's path.
    if (row.hide_library)
      s.args.insert(std::find(s.args.begin(), s.args.end(), test_support::opla_path()),
                    {"--ro-bind", "/dev/null", library});
    // Where there is no bus, its address names nothing inside either.
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address();
    Result r = test_support::run(s, kRunLimitMs);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(row.trace), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(row.report), std::string::npos) << r.out;
  }
}

// D-Bus activation on a session bus of the test's own, with an application
// that serves org.freedesktop.Application (fake_application.py): started
// by the bus from its service file, or already running. What activation
// cannot carry (a wait, parameters, a directory) runs the entry's Exec
// when it has one.
class Activation : public Portal {
 protected:
  void SetUp() override {
    Portal::SetUp();
    ASSERT_NO_FATAL_FAILURE(require_python_dbus());
    if (IsSkipped()) return;
    // Started by the bus: org.example.Act and org.example.Act-Exec (whose
    // entries are without and with Exec), org.example.Mute (which never
    // replies). org.example.Gone has an entry but no service.
    for (const char *name : {"org.example.Act", "org.example.Act-Exec", "org.example.Mute"}) {
      std::string mute = std::string(name) == "org.example.Mute" ? " mute" : "";
      write_file(root_ + "/services/" + name + ".service",
                 std::string("[D-BUS Service]\nName=") + name + "\nExec=" + kPython + " " +
                     FAKE_APPLICATION + " " + name + " " + app_log() + mute + "\n");
    }
    for (const char *name : {"org.example.Act", "org.example.Mute", "org.example.Gone"})
      write_file(root_ + "/data/applications/" + name + ".desktop",
                 std::string("[Desktop Entry]\nType=Application\nName=") + name +
                     "\nDBusActivatable=true\nMimeType=text/x-act;\n");
    write_file(root_ + "/data/applications/org.example.Act-Exec.desktop",
               "[Desktop Entry]\nType=Application\nName=Act with Exec\nDBusActivatable=true\n"
               "Exec=" + root_ + "/bin/recorder exec %f\n");
    // Documents of the entry without Exec, by their type.
    write_file(root_ + "/config/mimeapps.list",
               "[Default Applications]\ntext/x-act=org.example.Act.desktop;\n");
    write_file(root_ + "/sys/mime/globs2", "50:text/plain:*.txt\n50:text/x-act:*.act\n");
    write_file(act_document(), "acted\n");
  }

  std::string app_log() const { return root_ + "/app.log"; }
  std::string act_document() const { return root_ + "/docs/a doc.act"; }
  std::string act_url() const { return "file://" + root_ + "/docs/a%20doc.act"; }
  std::string notes_url() const { return "file://" + root_ + "/docs/my%20notes.txt"; }

  // The calls the applications logged.
  struct Call {
    std::string pid, method;
    Strings uris, data;
  };
  std::vector<Call> calls() {
    std::vector<Call> out;
    Call c;
    std::istringstream in(read_file(app_log()));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("pid=", 0) == 0) c.pid = line.substr(4);
      else if (line.rfind("method=", 0) == 0) c.method = line.substr(7);
      else if (line.rfind("uri=", 0) == 0) c.uris.push_back(line.substr(4));
      else if (line.rfind("data:", 0) == 0) c.data.push_back(line.substr(5));
      else if (line == "end") out.push_back(std::move(c)), c = Call();
    }
    return out;
  }
};

TEST_F(Activation, CallsTheApplicationOrRunsItsExec) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(start_bus(false));
  struct Row {
    const char *name;
    Strings args;
    bool running;        // the application runs before the call (an earlier row started it)
    int status;
    const char *method;  // the call that arrived, or null: none
    Strings uris;
    Strings data;
    Strings exec;        // what the Exec line ran, or empty: nothing
    const char *report = "";
  };
  Strings both = {"activation-token=token-1", "desktop-startup-id=startup-1"};
  const Row rows[] = {
      {"no Exec, by its type, not yet running", {"/unix", act_document()}, false, 0, "Open",
       {act_url()}, both, {}},
      {"no Exec, /wait: activated all the same, running", {"/wait", "/unix", act_document()}, true, 0,
       "Open", {act_url()}, both, {}},
      {"no Exec, parameters: activated all the same, running",
       {"/unix", act_document(), "--extra"}, true, 0, "Open", {act_url()}, both, {}},
      {"Exec, not yet running", {"/progIDOpen", "org.example.Act-Exec", "docs/my notes.txt"},
       false, 0, "Open", {notes_url()}, both, {}},
      {"Exec, running", {"/progIDOpen", "org.example.Act-Exec", "https://example.org/a"}, true,
       0, "Open", {"https://example.org/a"}, both, {}},
      {"Exec, /wait", {"/wait", "/progIDOpen", "org.example.Act-Exec", "docs/my notes.txt"},
       false, 0, nullptr, {}, {}, {"exec", document()}},
      {"Exec, parameters",
       {"/progIDOpen", "org.example.Act-Exec", "docs/my notes.txt", "--extra"}, false, 0,
       nullptr, {}, {}, {"exec", document(), "--extra"}},
      {"Exec, /d", {"/d", root_ + "/docs", "/progIDOpen", "org.example.Act-Exec",
                    "docs/my notes.txt"},
       false, 0, nullptr, {}, {}, {"exec", document()}},
      {"no service for the name", {"/progIDOpen", "org.example.Gone", "docs/my notes.txt"},
       false, 1, nullptr, {}, {}, {}, kFailedText},
      {"an application that never replies",
       {"/progIDOpen", "org.example.Mute", "docs/my notes.txt"}, false, 1, "Open",
       {notes_url()}, both, {}, kTimedOutText},
  };
  size_t records_seen = 0;
  std::set<std::string> instances;  // the applications' processes so far
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(app_log());
    Env env = opla_env();
    env["XDG_ACTIVATION_TOKEN"] = "token-1";
    env["DESKTOP_STARTUP_ID"] = "startup-1";
    env["ZELK_PORTAL_TIMEOUT"] = "2";
    Result r = opla(row.args, env);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_NE(r.out.find(row.report), std::string::npos) << r.out;
    if (row.method) {
      test_support::wait_until([&] { return !calls().empty(); }, 5000);
      std::vector<Call> got = calls();
      ASSERT_EQ(got.size(), 1u) << read_file(app_log());
      EXPECT_EQ(got[0].method, row.method);
      EXPECT_EQ(got[0].uris, row.uris);
      EXPECT_EQ(got[0].data, row.data);
      // The running instance got the call; else the bus started one.
      EXPECT_EQ(instances.count(got[0].pid), row.running ? 1u : 0u);
      instances.insert(got[0].pid);
    } else {
      EXPECT_TRUE(calls().empty()) << read_file(app_log());
    }
    std::vector<Record> ran = parse_records(read_file(record()));
    if (row.exec.empty()) {
      EXPECT_EQ(ran.size(), records_seen);
    } else {
      ran = records(++records_seen);
      ASSERT_EQ(ran.size(), records_seen);
      EXPECT_EQ(ran.back().args, row.exec);
    }
  }
}

// The platform-data holds only what the caller has.
TEST_F(Activation, PlatformDataOnlyWhereTheCallerHasIt) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(start_bus(false));
  struct Row {
    const char *token, *startup;  // null: unset
    Strings data;
  };
  const Row rows[] = {
      {nullptr, nullptr, {}},
      {"t", nullptr, {"activation-token=t"}},
      {nullptr, "s", {"desktop-startup-id=s"}},
      {"", "", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.token ? row.token : "(unset)") + " " +
                 (row.startup ? row.startup : "(unset)"));
    fs::remove(app_log());
    Env env = opla_env();
    env.erase("XDG_ACTIVATION_TOKEN");
    env.erase("DESKTOP_STARTUP_ID");
    if (row.token) env["XDG_ACTIVATION_TOKEN"] = row.token;
    if (row.startup) env["DESKTOP_STARTUP_ID"] = row.startup;
    Result r = opla({"/unix", act_document()}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    test_support::wait_until([&] { return !calls().empty(); }, 5000);
    std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, row.data);
  }
}

// Without a session bus an entry with Exec runs it, and one without Exec
// is passed over like any entry that cannot be used.
TEST_F(Activation, NoBusRunsExecOrPassesOver) {
  if (IsSkipped()) return;
  struct Row {
    const char *name;
    Strings args;
    int status;
    Strings exec;
    const char *trace;
  };
  const Row rows[] = {
      {"Exec", {"/progIDOpen", "org.example.Act-Exec", "docs/my notes.txt"}, 0,
       {"exec", document()}, "is started by its Exec line instead"},
      {"no Exec, by its type", {"/unix", act_document()}, 1, {},
       "no Exec line, and no session bus to activate it"},
      {"no Exec, by its id", {"/progIDOpen", "org.example.Act", "docs/a doc.act"}, 1, {},
       "no Exec line, and no session bus to activate it"},
  };
  size_t records_seen = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Env env = opla_env();
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env["XDG_RUNTIME_DIR"] = root_ + "/empty";
    Result r = opla(row.args, env);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_NE(r.err.find(row.trace), std::string::npos) << r.err;
    if (row.exec.empty()) {
      EXPECT_NE(r.out.find(kNoAssociationText), std::string::npos) << r.out;
      EXPECT_EQ(parse_records(read_file(record())).size(), records_seen);
    } else {
      std::vector<Record> ran = records(++records_seen);
      ASSERT_EQ(ran.size(), records_seen);
      EXPECT_EQ(ran.back().args, row.exec);
    }
  }
}

// Each outcome of the shell's routes through the bus, in process: the
// code that hInstApp holds (and the launcher prints), and the last error
// that tells the outcomes that share it apart.
TEST_F(Activation, EachOutcomeItsCodes) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(start_fake_portal());
  if (IsSkipped()) return;
  for (const auto &[key, value] : opla_env()) setenv(key.c_str(), value.c_str(), 1);
  unsetenv("ZELKDEBUG");
  setenv("ZELK_PORTAL_TIMEOUT", "1", 1);
  write_file(root_ + "/docs/x.unknown", std::string(8, '\0'));
  struct Row {
    const char *name;
    const char *portal_mode;  // with GIO_USE_PORTALS=1, the stand-in's mode; null: no portal
    const char *cls;          // the class (a desktop file id), or null
    std::string file;
    INT_PTR code;
    DWORD error;
  };
  const Row rows[] = {
      {"no application for the type", nullptr, nullptr, root_ + "/docs/x.unknown",
       SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {"the user cancelled the chooser", "respond-1", nullptr, document(), SE_ERR_NOASSOC,
       ERROR_CANCELLED},
      {"the chooser did not answer in time", "silent", nullptr, document(), SE_ERR_DDETIMEOUT,
       ERROR_TIMEOUT},
      {"an activation did not answer in time", nullptr, "org.example.Mute", document(),
       SE_ERR_DDETIMEOUT, ERROR_TIMEOUT},
      {"the portal answered with an error", "refuse", nullptr, document(), SE_ERR_DDEFAIL,
       ERROR_DDE_FAIL},
      {"the portal ended the request otherwise", "respond-2", nullptr, document(),
       SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
      {"the bus could not start the application", nullptr, "org.example.Gone", document(),
       SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
      {"the portal left the bus", "leave", nullptr, document(), SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.portal_mode) {
      setenv("GIO_USE_PORTALS", "1", 1);
      set_mode(row.portal_mode);
    } else {
      unsetenv("GIO_USE_PORTALS");
    }
    std::u16string file = u"\\\\?\\unix" + std::u16string(row.file.begin(), row.file.end());
    std::u16string cls = row.cls ? std::u16string(row.cls, row.cls + std::strlen(row.cls)) : u"";
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof sei;
    sei.fMask = row.cls ? SEE_MASK_CLASSNAME : 0;
    sei.lpFile = file.c_str();
    sei.lpClass = row.cls ? cls.c_str() : nullptr;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&sei));
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(sei.hInstApp), row.code);
  }
}

// What the open verb throws inside is caught: allocation failure is out of
// memory, and anything else a fault of the shell's own that claims no
// missing memory or file. The open of the document, which no glob names and
// whose bytes are read so, throws here.
int throw_kind = 0;          // 1: std::bad_alloc; 2: std::runtime_error
const char *throw_at = "";  // the end of the path whose open throws

// Its own suite, after the others: a lookup made to throw may leave what
// the process's shell has read half-made.
class ShellFault : public Portal {};

TEST_F(ShellFault, AnExceptionInsideIsOutOfMemoryOnlyForAllocation) {
  for (const auto &[key, value] : opla_env()) setenv(key.c_str(), value.c_str(), 1);
  unsetenv("ZELKDEBUG");
  unsetenv("GIO_USE_PORTALS");
  auto real_openat = host::sys.openat;
  host::sys.openat = [](int dirfd, const char *path, int flags, mode_t mode) {
    if (std::string_view(path).ends_with(throw_at)) {
      if (throw_kind == 1) throw std::bad_alloc();
      throw std::runtime_error("a fault");
    }
    return ::openat(dirfd, path, flags, mode);
  };
  struct Row {
    const char *name;
    int kind;
    const char *at;
    INT_PTR code;
    DWORD error;
  };
  const Row rows[] = {
      {"allocation", 1, "/fault-1", SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY},
      {"another exception", 2, "/fault-2", SE_ERR_ASSOCINCOMPLETE, ERROR_INTERNAL_ERROR},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = root_ + "/docs" + row.at;
    write_file(path, "bytes\n");
    std::u16string file = u"\\\\?\\unix" + std::u16string(path.begin(), path.end());
    throw_kind = row.kind;
    throw_at = row.at;
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof sei;
    sei.lpFile = file.c_str();
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&sei));
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(sei.hInstApp), row.code);
  }
  host::sys.openat = real_openat;
}

}  // namespace
