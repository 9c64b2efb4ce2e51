// Host-internal: the objects behind process and thread handles, and the
// pieces of process creation that the kernel32 process area shares.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <windows.h>

#include "guard.h"
#include "handle.h"
#include "sys.h"

namespace host {

// One started process. It is tracked by a pidfd, so that a reused process
// id is never signalled, and reaped only by the process that started it, so
// that the exit code is always there to collect. Its methods live in
// proc_state.cpp.
struct ProcessState {
  pid_t pid = 0;
  int pidfd = -1;

  std::mutex lock;        // guards the fields below
  bool reaped = false;
  DWORD exit_code = STILL_ACTIVE;
  bool terminated = false;  // TerminateProcess sent SIGKILL ...
  DWORD terminate_code = 0;  // ... and asked for this exit code
  int end_signal = 0;  // the signal that ended it, when exit_code is 128 + it

  // A suspended process: our end of the socket on which it waits to be let
  // go on to exec (-1 once resumed, or when it never was suspended), and
  // the program, for the error of a failed exec.
  int control = -1;
  std::string program;

  // What ends it with this process: its parent-death signal, set at its
  // start and kept through its exec (dies_with_owner), or else a watchdog
  // (guard.h), started by the first kill-on-close job that asks for one and
  // shared by all of them (guard_users).
  bool dies_with_owner = false;
  Guard guard;
  int guard_users = 0;

  ProcessState(pid_t pid_, int pidfd_) : pid(pid_), pidfd(pidfd_) {}
  // Closes the pidfd, reaping the process first when it has already ended
  // (a process still running when its last handle closes stays a child of
  // this process until this process ends). A process still suspended is
  // ended and reaped: it never runs the program.
  ~ProcessState();

  // Collects the exit status when the process has ended, without waiting,
  // and stops its watchdog, which has nothing left to guard. True when the
  // exit code is known; false while it runs (*error 0) or when it cannot be
  // collected (*error holds the errno).
  bool reap(int *error);

  // With the lock held: exit_code and end_signal from a waitid result.
  void set_exit_status(const siginfo_t &info);

  // Waits for a process that is sure to end soon (it was killed, or it is
  // ending by itself), with the lock held, and reaps it.
  void reap_ending();

  // With the lock held: one more kill-on-close job wants the process
  // guarded. ERROR_SUCCESS when it is (its death signal, a watchdog already
  // there or started now, or a process already reaped, which needs none),
  // or the error of starting the watchdog.
  DWORD add_guard();
  // With the lock held: one job less; the last one stops the watchdog.
  void drop_guard();
};

// A process handle, and a thread handle (which stands for the process's
// first thread and is signalled when the process has ended).
struct ProcessObject : Object {
  std::shared_ptr<ProcessState> state;
  explicit ProcessObject(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
};

struct ThreadObject : Object {
  std::shared_ptr<ProcessState> state;
  pid_t tid;
  ThreadObject(std::shared_ptr<ProcessState> s, pid_t tid_) : state(std::move(s)), tid(tid_) {}
};

// The exit code for a waitid result (si_code, si_status): the exit status
// for CLD_EXITED, 128 + N for a process ended by signal N (CLD_KILLED,
// CLD_DUMPED).
DWORD exit_code_from_wait(int code, int status);

// The nice value that the priority classes in creation flags ask for. With
// several classes the lowest priority (the highest nice value) wins. False
// when no class is given (the new process keeps the caller's nice value).
bool nice_from_creation_flags(DWORD flags, int *nice);

// Whether a process that this thread starts may set the nice value nice for
// itself, by the kernel's rule (raising it always, lowering it within
// RLIMIT_NICE or with CAP_SYS_NICE). A security module's refusal is not
// foreseen.
bool may_set_nice(int nice);

// ---- Executable images ----

enum class ImageKind { elf32, elf64, script, other };

struct ImageHeader {
  ImageKind kind = ImageKind::other;
  USHORT machine = 0;       // ELF: the IMAGE_FILE_MACHINE_* of e_machine, 0 when none maps
  std::string interpreter;  // script: the interpreter named on the #! line (may be empty)
};

// How many leading bytes of a file parse_image_header looks at: as much of
// a #! line as the kernel reads.
constexpr size_t image_header_bytes = 256;

// Reads the leading bytes of an image (at most image_header_bytes; fewer
// when the file is shorter). An ELF image needs its identification and
// machine field (20 bytes), a known class (32 or 64 bit) and a known byte
// order. A script is anything that begins with "#!"; its interpreter is the
// first word after it, as the kernel reads it: spaces and tabs skipped, the
// word ending at a space, tab, line end, NUL or the end of a short file. The
// interpreter is empty when there is no word, or when the word runs to the
// end of a full header (the kernel refuses such a truncated name). Anything
// else is other.
ImageHeader parse_image_header(std::string_view bytes);

// Whether exec of program may change the credentials of the new process
// (a set-user-ID or set-group-ID image, or one with file capabilities: the
// program itself or, for a #! script, the interpreter it names, followed as
// for check_image_machine), which clears a parent-death signal. True also
// when that cannot be told (the file cannot be read).
bool exec_may_change_credentials(const std::string &program, const std::string &directory);

// The IMAGE_FILE_MACHINE_* value of an ELF e_machine, 0 for any other.
USHORT machine_from_elf(unsigned e_machine);

// Opens a file and parses its header. ERROR_SUCCESS with *header set, or the
// error of opening or reading it.
DWORD read_image_header(const std::string &posix_path, ImageHeader *header);

// The machine check of process creation: the image that exec would load
// (the program itself, or for a #! script the interpreter it names, followed
// through up to four scripts as the kernel does; a relative interpreter is
// looked up from directory, else from the current directory) must be an ELF
// image of machine. ERROR_SUCCESS, ERROR_NOT_SUPPORTED for another machine,
// ERROR_BAD_EXE_FORMAT for an image that is no ELF, or the error of reading
// an image.
DWORD check_image_machine(const std::string &program, const std::string &directory,
                          USHORT machine);

// The highest descriptor number to close by hand where close_range is
// missing: the soft RLIMIT_NOFILE, at most 65536. A plain system call, safe
// in a forked or vfork-style child.
int descriptor_limit();

}  // namespace host
