// What the reliability tests share beyond the test support: seeing every
// process that a launcher leaves behind, what it
// waits in and holds, and naming the frames of a backtrace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "../launcher/harness.h"
#include "support/desktop_tree.h"

namespace reliability {

// The runner of the launcher, the probe, temporary directories.
using namespace test_support;

// /dev/null, open for the standard descriptors of a launcher.
struct NullFd {
  NullFd();
  ~NullFd();
  int fd;
};

// Reaps every child of this process that has ended, waiting up to timeout_ms
// for those still running; returns how many are still alive then.
int reap_children(int timeout_ms);

// The children of this process that are still alive.
std::vector<pid_t> live_children();

// The processes below this one (children, their children, ...) whose name
// (the kernel's comm, as killall and pkill read it) is name.
std::vector<pid_t> descendants_named(const std::string &name);

// What /proc/PID/comm and /proc/PID/cmdline (NULs as spaces, trailing ones
// dropped) say of a process; empty when it has gone.
std::string comm_of(pid_t pid);
std::string cmdline_of(pid_t pid);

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
