// Running the real launcher from tests, with an environment made from nothing.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace opla_test {

// The English texts of the launcher's messages.
extern const char kUsage[];
extern const char kUsageUS[];
extern const char kLaunchFailed[];
extern const char kUnixPathFailed[];

struct Result {
  int status = -1;  // exit code, 128 + N for signal N, -1 when it had to be killed
  std::string out;
  std::string err;
};

using Env = std::map<std::string, std::string>;

// The environment every test starts from: a PATH of the system's directories only.
Env base_env();

// Runs opla with the arguments and exactly this environment, in cwd (empty:
// the test's own). Standard input is /dev/null. Returns once opla has ended;
// what it wrote until then is collected, even when a program it started
// still holds the pipes.
Result run_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd = {},
                int timeout_ms = 20000);

// Starts opla without waiting; its standard output and error go to /dev/null.
pid_t start_opla(const std::vector<std::string> &args, const Env &env, const std::string &cwd = {});

// Waits for a child of this process; its status as run_opla gives it, or -1
// when it did not end within the time.
int wait_child(pid_t pid, int timeout_ms);

// A wait status as the shell shows it: the exit code, 128 + N for signal N,
// -1 for anything else.
int decode(int status);

// Appends everything that can still be read from fd to into.
void drain(int fd, std::string &into);

// True while the process exists and is not a zombie.
bool alive(pid_t pid);

// Waits until the file exists (the probe renames its report into place).
bool wait_for_file(const std::string &path, int timeout_ms);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text, int mode = 0644);
void copy_probe(const std::string &to);

// A temporary directory, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The DOS form of a POSIX path under the default drive map (C: is /).
std::string dos(const std::string &posix);

// The probe's report.
struct Report {
  std::string argv0;
  std::vector<std::string> args;  // after argv[0]
  std::string cwd;
  int nice = 0;
  std::vector<int> fds;
  std::vector<int> blocked, ignored;
};
Report read_report(const std::string &path);

std::string probe_path();
std::string opla_path();

// A desktop of fixture freedesktop.org associations in a temporary tree;
// every application is the probe, told apart by its first argument
// (--text for text/plain, --dir for inode/directory, ...), and reports to
// root/report. cwd is the current directory of the runs.
struct Desktop {
  TempDir root;
  std::string cwd = root / "cwd";
  Env env = base_env();

  Desktop();
  void entry(const std::string &id, const std::string &args);
  Result open(const std::vector<std::string> &args, int timeout_ms = 20000) {
    return run_opla(args, env, cwd, timeout_ms);
  }
  Report report() { return read_report(root / "report"); }
};

// The host's system text for an error code with the file name as its insert.
std::string system_text(unsigned code, const std::string &insert);

}  // namespace opla_test
