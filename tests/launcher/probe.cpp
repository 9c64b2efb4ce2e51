// A test program that reports what it was started with, then exits as told.
//
// Environment:
//   PROBE_OUT       file to write the report to (written whole, then renamed into place)
//   PROBE_PIDFILE   file to write the process id to, as soon as the probe starts
//   PROBE_SLEEP_MS  sleep this long before exiting
//   PROBE_EXIT      exit code (default 0)
//   PROBE_SIGNAL    end by this signal instead
//   PROBE_STDOUT    text to write to standard output
#include <dirent.h>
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
    auto c = static_cast<unsigned char>(*s);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void write_file(const char *path, const std::string &text) {
  std::string tmp = std::string(path) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  rename(tmp.c_str(), path);
}

}  // namespace

int main(int argc, char **argv) {
  if (const char *pidfile = getenv("PROBE_PIDFILE"))
    write_file(pidfile, std::to_string(getpid()) + "\n");

  std::string report;
  report += "argc " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) report += (i ? "arg " : "argv0 ") + hex(argv[i]) + "\n";
  char cwd[8192];
  report += "cwd " + hex(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  errno = 0;
  report += "nice " + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n";

  report += "fds";
  if (DIR *d = opendir("/proc/self/fd")) {
    int self = dirfd(d);
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd != self) report += " " + std::to_string(fd);
    }
    closedir(d);
  }
  report += "\n";

  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  report += "blocked";
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&mask, s) == 1) report += " " + std::to_string(s);
  report += "\nignored";
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa;
    if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) report += " " + std::to_string(s);
  }
  report += "\n";

  if (const char *text = getenv("PROBE_STDOUT")) {
    fputs(text, stdout);
    fflush(stdout);
  }
  if (const char *out = getenv("PROBE_OUT")) write_file(out, report);
  if (const char *ms = getenv("PROBE_SLEEP_MS")) usleep(static_cast<useconds_t>(atoi(ms)) * 1000);
  if (const char *sig = getenv("PROBE_SIGNAL")) {
    signal(atoi(sig), SIG_DFL);
    raise(atoi(sig));
  }
  const char *code = getenv("PROBE_EXIT");
  return code ? atoi(code) : 0;
}
