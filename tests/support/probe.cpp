// The child program that the tests start. It reports what it was started
// with (arguments, working directory, nice value, open descriptors, signal
// mask and dispositions), then does what it is told. Plain POSIX: it sees
// the host and the launcher from outside.
//
// Environment:
//   PROBE_REPORT    file to write the report to (written whole, then renamed
//                   into place, so that a file that exists is complete)
//   PROBE_PIDFILE   file to write the process id to, as soon as it starts
//   PROBE_STDOUT    text to write to standard output
//   PROBE_SLEEP_MS  sleep this long, then do what PROBE_DO says
//   PROBE_DO        exit:N     exit with code N (the default is 0)
//                   signal:N   end by signal N
//                   sleep      wait until killed (a minute at most, so that no
//                              probe outlives a failed test for long)
//                   echo       read one byte from descriptor PROBE_IN, write
//                              "ok" to descriptor PROBE_OUT, exit 0
//                   fork-echo  fork a child that does "echo", write one byte
//                              to descriptor PROBE_READY once it exists, then
//                              sleep
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"

namespace {

std::string hex(const char *s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (; *s; ++s) {
    auto c = static_cast<unsigned char>(*s);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string report(int argc, char **argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) out += (i ? "arg " : "argv0 ") + hex(argv[i]) + "\n";
  char cwd[8192];
  if (getcwd(cwd, sizeof cwd)) out += "cwd " + hex(cwd) + "\n";
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) out += "nice " + std::to_string(nice) + "\n";

  out += "fds";
  if (DIR *d = opendir("/proc/self/fd")) {
    int self = dirfd(d);
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != self) out += " " + std::to_string(fd);
    }
    closedir(d);
  }
  out += "\n";

  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  std::string blocked = "blocked", ignored = "ignored", caught = "caught";
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&mask, s) == 1) blocked += " " + std::to_string(s);
    struct sigaction sa;
    if (sigaction(s, nullptr, &sa) != 0) continue;
    if (sa.sa_handler == SIG_IGN)
      ignored += " " + std::to_string(s);
    else if (sa.sa_handler != SIG_DFL)
      caught += " " + std::to_string(s);
  }
  return out + blocked + "\n" + ignored + "\n" + caught + "\n";
}

// Whole or not at all, for a test that waits for the file to appear.
bool replace_file(const char *path, const std::string &text) {
  std::string tmp = std::string(path) + ".tmp";
  return test_support::write_file(tmp, text) && rename(tmp.c_str(), path) == 0;
}

int env_fd(const char *name) {
  const char *v = getenv(name);
  return v ? atoi(v) : -1;
}

[[noreturn]] void sleep_until_killed() {
  alarm(60);
  for (;;) pause();
}

int echo() {
  char byte;
  if (read(env_fd("PROBE_IN"), &byte, 1) != 1) return 3;
  return write(env_fd("PROBE_OUT"), "ok", 2) == 2 ? 0 : 4;
}

}  // namespace

int main(int argc, char **argv) {
  // Before anything else, so that nothing the probe does shows in it.
  std::string text = report(argc, argv);
  if (const char *pidfile = getenv("PROBE_PIDFILE"))
    replace_file(pidfile, std::to_string(getpid()) + "\n");
  if (const char *out = getenv("PROBE_STDOUT")) {
    fputs(out, stdout);
    fflush(stdout);
  }
  if (const char *path = getenv("PROBE_REPORT"))
    if (!replace_file(path, text)) return 125;
  if (const char *ms = getenv("PROBE_SLEEP_MS")) usleep(static_cast<useconds_t>(atoi(ms)) * 1000);

  const char *action = getenv("PROBE_DO");
  std::string what = action ? action : "";
  if (what.rfind("exit:", 0) == 0) return atoi(what.c_str() + 5);
  if (what.rfind("signal:", 0) == 0) {
    int sig = atoi(what.c_str() + 7);
    signal(sig, SIG_DFL);
    raise(sig);
    return 124;
  }
  if (what == "sleep") sleep_until_killed();
  if (what == "echo") return echo();
  if (what == "fork-echo") {
    pid_t child = fork();
    if (child < 0) return 5;
    if (child == 0) {
      close(env_fd("PROBE_READY"));
      _exit(echo());
    }
    if (write(env_fd("PROBE_READY"), "r", 1) != 1) return 6;
    close(env_fd("PROBE_READY"));
    sleep_until_killed();
  }
  return 0;
}
