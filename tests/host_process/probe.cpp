// The child program of the process tests. It writes what it was started
// with (arguments, working directory, nice value, open descriptors, signal
// mask and dispositions) into the file named by PROBE_REPORT, then does what
// PROBE_DO says:
//   exit:N     exit with code N
//   signal:N   end by signal N
//   sleep      wait until killed (a minute at most, so that no probe outlives
//              a failed test for long)
//   echo       read one byte from descriptor PROBE_IN, write "ok" to
//              PROBE_OUT, exit 0
//   fork-echo  fork a child that does "echo", write one byte to PROBE_READY
//              once it exists, then sleep
// Plain POSIX: it tests the host from outside.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string hex(const char *s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string report(int argc, char **argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) out += "arg " + hex(argv[i]) + "\n";
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) out += "cwd " + hex(cwd) + "\n";
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) out += "nice " + std::to_string(nice) + "\n";
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != dirfd(d)) out += "fd " + std::to_string(fd) + "\n";
    }
    closedir(d);
  }
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) out += "blocked " + std::to_string(sig) + "\n";
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) != 0) continue;
    if (sa.sa_handler == SIG_IGN)
      out += "ignored " + std::to_string(sig) + "\n";
    else if (sa.sa_handler != SIG_DFL)
      out += "caught " + std::to_string(sig) + "\n";
  }
  return out;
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
  if (const char *path = getenv("PROBE_REPORT")) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 125;
    close(fd);
  }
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
