// Running the built launcher from tests: exactly the arguments, environment,
// working directory and descriptors a test gives it, what it writes
// collected, and a run that hangs killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

using Env = std::map<std::string, std::string>;

// The environment every test starts from: a PATH of the system's
// directories only, and every XDG directory pointing at nothing, so that
// the desktop of the machine running the tests plays no part.
Env base_env();

// The built launcher's POSIX path.
std::string opla_path();

// How a launcher (or another program) is started.
struct Spawn {
  std::vector<std::string> args;  // after the program's own name
  Env env;                        // exactly this environment
  std::string cwd;                // empty: the test's own
  // What descriptors 0, 1 and 2 are: kCapture is a pipe whose contents end
  // up in Result::out / Result::err (for 0: /dev/null), kNull is /dev/null,
  // kClosed leaves it closed, any other value is dup'ed into place.
  static constexpr int kCapture = -2;
  static constexpr int kClosed = -1;
  static constexpr int kNull = -3;
  int std_fds[3] = {kCapture, kCapture, kCapture};
  // Runs in the child just before exec (signal dispositions, masks,
  // descriptors); async-signal-safe calls only. Nothing else that the test
  // process holds is inherited.
  std::function<void()> before_exec;
  std::string program;  // empty: the launcher
};

struct Result {
  int status = -1;       // exit code, 128 + N for signal N, -1 when it had to be killed
  int exec_errno = 0;    // the error of our own exec, 0 when it ran
  std::string out, err;  // what it wrote to captured descriptors
  long max_rss_kib = 0;  // its peak resident memory
};

// Starts without waiting; out_fd/err_fd receive the read ends of captured
// pipes (or -1). *exec_errno is set when exec itself failed.
pid_t start(const Spawn &s, int *out_fd = nullptr, int *err_fd = nullptr, int *exec_errno = nullptr);

// Starts, collects and waits, killing it after timeout_ms. Returns once it
// has ended; what it wrote until then is collected, even when a program it
// started still holds the pipes.
Result run(const Spawn &s, int timeout_ms = 20000);

// The launcher with these arguments and exactly this environment, in cwd;
// standard input is /dev/null, standard output and error are collected.
Result run_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd = {},
                int timeout_ms = 20000);

// Starts the launcher without waiting; its standard output and error go to
// /dev/null.
pid_t start_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd = {});

// Waits for one child; its status as Result gives it, -1 when it did not end
// within the time, -2 when it is no child of ours.
int wait_for(pid_t pid, int timeout_ms, long *max_rss_kib = nullptr);

// A wait status as the shell shows it: the exit code, 128 + N for signal N,
// -1 for anything else.
int decode(int status);

// Appends everything that can still be read from fd to into.
void drain(int fd, std::string &into);

// True while the process exists and is not a zombie.
bool alive(pid_t pid);

// Whether the process ignores the signal (from /proc/PID/status).
bool ignores(pid_t pid, int sig);

// Makes this process the reaper of every orphan below it for the life of
// the object, so that a program that outlives the launcher comes back here
// and its end is seen exactly.
struct Subreaper {
  Subreaper();
  ~Subreaper();
  Subreaper(const Subreaper &) = delete;
  Subreaper &operator=(const Subreaper &) = delete;
};

bool wait_until(const std::function<bool()> &condition, int timeout_ms);

// Waits until the file exists (the probe renames its files into place).
bool wait_for_file(const std::string &path, int timeout_ms);

}  // namespace test_support
