// FIFOs, sockets and endless devices named as programs and documents: the
// launcher answers at once, never waiting for a writer nor reading forever.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <windows.h>

#include "harness.h"

using namespace opla_test;

namespace {

// Long enough for a loaded machine, short of what a hang would take.
constexpr int kHangMs = 10000;

// A bound Unix socket at path, kept while the object lives.
struct Socket {
  int fd = -1;
  explicit Socket(const std::string &path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return;
    path.copy(addr.sun_path, path.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

TEST(SpecialFiles, EveryRunEndsAtOnce) {
  // In the fixture desktop text/plain opens with the recorder (--text %f);
  // no application is associated with inode/fifo, inode/socket or
  // inode/chardevice.
  Desktop d;
  const std::string cwd = d.cwd;
  for (const char *name : {"pipe", "pipe.txt"}) ASSERT_EQ(mkfifo((cwd + "/" + name).c_str(), 0755), 0);
  Socket sock(cwd + "/sock"), sock_txt(cwd + "/sock.txt");
  ASSERT_GE(sock.fd, 0);
  ASSERT_GE(sock_txt.fd, 0);
  chmod((cwd + "/sock").c_str(), 0755);
  for (const char *name : {"zero", "zero.txt"})
    ASSERT_EQ(symlink("/dev/zero", (cwd + "/" + name).c_str()), 0);

  auto no_application = [](const std::string &dos_path) {
    return std::string(kLaunchFailed) + ": " + system_text(31, dos_path) + "\n";
  };
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out;            // what opla prints
    std::string document;       // the recorder's document; empty: nothing runs
    std::string recorder_cwd;
  } cases[] = {
      {"FIFO as a program", {"pipe"}, 1, no_application(dos(cwd + "/pipe")), "", ""},
      {"FIFO as a document", {"pipe.txt"}, 1, no_application(dos(cwd + "/pipe.txt")), "", ""},
      {"FIFO by /unix", {"/unix", cwd + "/pipe.txt"}, 1, no_application(dos(cwd + "/pipe.txt")), "", ""},
      {"FIFO by /progIDOpen", {"/progIDOpen", "text/plain", cwd + "/pipe.txt"}, 0, "", cwd + "/pipe.txt", cwd},
      {"socket as a program", {"sock"}, 1, no_application(dos(cwd + "/sock")), "", ""},
      {"socket as a document", {"sock.txt"}, 1, no_application(dos(cwd + "/sock.txt")), "", ""},
      // A socket has a DOS path like any file, though it cannot be read.
      {"socket by /unix", {"/unix", cwd + "/sock.txt"}, 1, no_application(dos(cwd + "/sock.txt")), "", ""},
      {"socket by /progIDOpen", {"/progIDOpen", "text/plain", cwd + "/sock.txt"}, 0, "", cwd + "/sock.txt", cwd},
      {"/dev/zero as a program", {"zero"}, 1, no_application(dos(cwd + "/zero")), "", ""},
      {"/dev/zero by its DOS path", {"C:\\dev\\zero"}, 1, no_application("C:\\dev\\zero"), "", ""},
      {"/dev/zero as a document", {"zero.txt"}, 1, no_application(dos(cwd + "/zero.txt")), "", ""},
      // The link leads to the device itself, in its own folder.
      {"/dev/zero by /unix", {"/unix", cwd + "/zero.txt"}, 1, no_application("C:\\dev\\zero"), "", ""},
      {"/dev/zero by /progIDOpen", {"/progIDOpen", "text/plain", cwd + "/zero.txt"}, 0, "", "/dev/zero", "/dev"},
  };
  for (const auto &c : cases) {
    for (bool wait : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (wait ? ", with /wait" : ""));
      std::filesystem::remove(d.root / "report");
      std::vector<std::string> args;
      if (wait) args.push_back("/wait");
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = d.open(args, kHangMs);
      ASSERT_NE(r.status, -1) << "still running after " << kHangMs << " ms";
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      if (c.document.empty()) {
        EXPECT_FALSE(std::filesystem::exists(d.root / "report"));
        continue;
      }
      ASSERT_TRUE(wait || wait_for_file(d.root / "report", kHangMs));
      Report rep = d.report();
      EXPECT_EQ(rep.args, (std::vector<std::string>{"--text", c.document}));
      EXPECT_EQ(rep.cwd, c.recorder_cwd);
    }
  }
}
