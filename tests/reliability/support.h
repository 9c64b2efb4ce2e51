// What the reliability tests share: starting the real launcher with exactly
// the descriptors, signal state and environment a hostile caller gives it,
// and seeing every process it leaves behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../launcher/harness.h"

namespace reliability {

using opla_test::Env;

// Makes this process the reaper of every orphan below it, so that a program
// that outlives the launcher comes back here and can be seen and reaped.
struct Subreaper {
  Subreaper();
  ~Subreaper();
};

// How a launcher is started.
struct Spawn {
  std::vector<std::string> args;  // after the launcher's own name
  Env env;
  std::string cwd;                 // empty: the test's own
  // What descriptors 0, 1 and 2 are: kCapture is a pipe whose contents end
  // up in Finished::out / Finished::err (0: /dev/null), kClosed leaves it
  // closed, any other value is dup'ed into place.
  static constexpr int kCapture = -2;
  static constexpr int kClosed = -1;
  int std_fds[3] = {kCapture, kCapture, kCapture};
  // Runs in the child just before exec (signal dispositions, masks,
  // descriptors); async-signal-safe calls only.
  std::function<void()> before_exec;
  std::string program;  // empty: the launcher
};

struct Finished {
  int status = -1;          // exit code, 128 + N for signal N, -1 when it had to be killed
  int exec_errno = 0;       // the error of our own exec of the launcher, 0 when it ran
  std::string out, err;     // what it wrote to captured descriptors
  long max_rss_kib = 0;     // its peak resident memory
};

// /dev/null, open for the standard descriptors of a launcher.
struct NullFd {
  NullFd();
  ~NullFd();
  int fd;
};

// A document with an association whose application is the probe, in a
// directory of its own; env points the desktop's directories there.
struct Desktop {
  Desktop();
  opla_test::TempDir root;
  Env env;
  std::string document;
};

// Starts the launcher without waiting; out_fd/err_fd receive the read ends
// of captured pipes (or -1). *exec_errno is set when exec itself failed.
pid_t start(const Spawn &s, int *out_fd = nullptr, int *err_fd = nullptr, int *exec_errno = nullptr);

// Starts, collects and waits (killing it after timeout_ms).
Finished run(const Spawn &s, int timeout_ms = 20000);

// Waits for one child; the status as Finished gives it, -1 on timeout.
int wait_for(pid_t pid, int timeout_ms, long *max_rss_kib = nullptr);

// Reaps every child of this process that has ended, waiting up to timeout_ms
// for those still running; returns how many are still alive then.
int reap_children(int timeout_ms);

// The children of this process that are still alive.
std::vector<pid_t> live_children();

bool wait_until(const std::function<bool()> &condition, int timeout_ms);

// Whether the process ignores the signal (from /proc/PID/status).
bool ignores(pid_t pid, int sig);

// Whether the launcher is blocked in its wait for the program: Ctrl+C is
// ignored from the start of the wait step on, and the process sleeps in a
// system call that waits for another process.
bool in_wait(pid_t pid);

// The descriptors that a process holds.
std::vector<int> open_fds(pid_t pid);

// Names the functions of a module's symbol table (ELF .symtab, else
// .dynsym), for backtraces given as module+offset.
class Symbols {
 public:
  explicit Symbols(const std::string &path);
  // The demangled name of the function holding the offset, or "".
  std::string at(unsigned long offset) const;
  bool empty() const { return syms_.empty(); }

 private:
  struct Sym {
    unsigned long start, size;
    std::string name;
  };
  std::vector<Sym> syms_;
};

// The backtrace text of the failing allocator ("module+0xoff [name]" lines),
// each frame named: the launcher's own frames through its symbol table,
// others by the name the module exports, or the module's file name.
std::vector<std::string> name_frames(const std::string &backtrace, const std::string &program,
                                     const Symbols &symbols);

std::string join(const std::vector<std::string> &lines, const char *sep);

}  // namespace reliability
