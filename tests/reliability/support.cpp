#include "support.h"

#include <cxxabi.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace reliability {

Subreaper::Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
Subreaper::~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

namespace {

using clock = std::chrono::steady_clock;

using opla_test::decode;
using opla_test::drain;

}  // namespace

NullFd::NullFd() : fd(open("/dev/null", O_RDWR | O_CLOEXEC)) {}
NullFd::~NullFd() { close(fd); }

Desktop::Desktop() : env(opla_test::base_env()), document(root / "docs/notes.txt") {
  for (auto d : {"docs", "data/mime", "data/applications", "config"})
    std::filesystem::create_directories(root / d);
  opla_test::write_file(root / "data/mime/globs2", "50:text/plain:*.txt\n");
  opla_test::write_file(root / "data/applications/rec.desktop",
                        "[Desktop Entry]\nType=Application\nName=rec\nExec=" + opla_test::probe_path() +
                            " --text %f\n");
  opla_test::write_file(root / "config/mimeapps.list", "[Default Applications]\ntext/plain=rec.desktop\n");
  opla_test::write_file(document, "hello\n");
  env["XDG_DATA_HOME"] = root / "data";
  env["XDG_CONFIG_HOME"] = root / "config";
}

pid_t start(const Spawn &s, int *out_fd, int *err_fd, int *exec_errno) {
  std::vector<std::string> argv{s.program.empty() ? opla_test::opla_path() : s.program};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  std::vector<std::string> envs;
  for (auto &[k, v] : s.env) envs.push_back(k + "=" + v);
  std::vector<char *> cargv, cenv;
  for (auto &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto &e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // Every descriptor made here is close-on-exec and numbered above 2, so
  // that only what the spawn asks for reaches the launcher.
  auto high = [](int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
  };
  int capture[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int source[3];
  for (int i = 0; i < 3; ++i) {
    source[i] = s.std_fds[i];
    if (s.std_fds[i] != Spawn::kCapture) continue;
    if (i == 0) {
      source[i] = high(open("/dev/null", O_RDONLY | O_CLOEXEC));
      capture[i][0] = source[i];
    } else {
      pipe2(capture[i], O_CLOEXEC);
      capture[i][0] = high(capture[i][0]);
      capture[i][1] = high(capture[i][1]);
      source[i] = capture[i][1];
    }
  }
  int report[2];
  pipe2(report, O_CLOEXEC);
  report[0] = high(report[0]);
  report[1] = high(report[1]);

  pid_t pid = fork();
  if (pid == 0) {
    // Sources above 2 first, so that no dup2 overwrites another's source.
    for (int i = 0; i < 3; ++i) {
      if (source[i] == Spawn::kClosed) {
        close(i);
      } else if (source[i] == i) {
        fcntl(i, F_SETFD, 0);
      } else {
        dup2(source[i], i);
      }
    }
    // Whatever this test process inherited stays out of the launcher;
    // before_exec adds what a case wants it to inherit.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(125);
    if (s.before_exec) s.before_exec();
    execve(cargv[0], cargv.data(), cenv.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  ssize_t n;
  while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (exec_errno) *exec_errno = n == sizeof e ? e : 0;
  for (int i = 0; i < 3; ++i) {
    if (capture[i][1] >= 0) close(capture[i][1]);
    if (i == 0 && capture[0][0] >= 0) close(capture[0][0]);
  }
  if (out_fd) *out_fd = capture[1][0];
  else if (capture[1][0] >= 0) close(capture[1][0]);
  if (err_fd) *err_fd = capture[2][0];
  else if (capture[2][0] >= 0) close(capture[2][0]);
  return pid;
}

Finished run(const Spawn &s, int timeout_ms) {
  int out = -1, err = -1;
  Finished r;
  pid_t pid = start(s, &out, &err, &r.exec_errno);
  if (out >= 0) fcntl(out, F_SETFL, O_NONBLOCK);
  if (err >= 0) fcntl(err, F_SETFL, O_NONBLOCK);
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    poll(fds, 2, 10);
    if (out >= 0) drain(out, r.out);
    if (err >= 0) drain(err, r.err);
    int status;
    rusage ru{};
    pid_t w = wait4(pid, &status, WNOHANG, &ru);
    if (w == pid) {
      r.status = decode(status);
      r.max_rss_kib = ru.ru_maxrss;
      break;
    }
    if (clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.status = -1;
      break;
    }
  }
  // What it wrote before it ended is in the pipes by now, even when a
  // program it started still holds them.
  if (out >= 0) drain(out, r.out), close(out);
  if (err >= 0) drain(err, r.err), close(err);
  return r;
}

int wait_for(pid_t pid, int timeout_ms, long *max_rss_kib) {
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int pause_us = 50;; pause_us = std::min(pause_us * 2, 5000)) {
    int status;
    rusage ru{};
    pid_t w = wait4(pid, &status, WNOHANG, &ru);
    if (w == pid) {
      if (max_rss_kib) *max_rss_kib = ru.ru_maxrss;
      return decode(status);
    }
    if (w < 0) return -2;
    if (clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
}

std::vector<pid_t> live_children() {
  std::vector<pid_t> out;
  pid_t self = getpid();
  DIR *d = opendir("/proc");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    if (ppid == self && state != 'Z' && state != 'X') out.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return out;
}

int reap_children(int timeout_ms) {
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int pause_us = 50;; pause_us = std::min(pause_us * 2, 5000)) {
    int status;
    pid_t w;
    while ((w = waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (w < 0 && errno == ECHILD) return 0;
    if (clock::now() > deadline) return static_cast<int>(live_children().size());
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
}

bool wait_until(const std::function<bool()> &condition, int timeout_ms) {
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int pause_us = 50; !condition(); pause_us = std::min(pause_us * 2, 2000)) {
    if (clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
  return true;
}

bool ignores(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

bool in_wait(pid_t pid) {
  if (!ignores(pid, SIGINT)) return false;
  // The system call it sleeps in: the first field of /proc/PID/syscall.
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (f >> first) {
    static const char *const waiting[] = {"7", "271", "247", "61", "232", "281"};  // poll ppoll waitid wait4 epoll_wait epoll_pwait
    return std::find_if(std::begin(waiting), std::end(waiting),
                        [&](const char *n) { return first == n; }) != std::end(waiting);
  }
  // Without that file, where the kernel put it to sleep.
  std::ifstream w("/proc/" + std::to_string(pid) + "/wchan");
  std::string wchan;
  w >> wchan;
  return wchan.find("poll") != std::string::npos || wchan.find("wait") != std::string::npos;
}

std::vector<int> open_fds(pid_t pid) {
  std::vector<int> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  int self = pid == getpid() ? dirfd(d) : -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != self) out.push_back(fd);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

Symbols::Symbols(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return;
  auto section = [&](size_t i) {
    Elf64_Shdr sh{};
    size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= image.size()) std::memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  for (unsigned want : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh = section(i);
      if (sh.sh_type != want || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
      Elf64_Shdr strtab = section(sh.sh_link);
      for (size_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size && at + sizeof(Elf64_Sym) <= image.size();
           at += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        std::memcpy(&sym, image.data() + at, sizeof sym);
        if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || !sym.st_value || !sym.st_size) continue;
        size_t name_at = strtab.sh_offset + sym.st_name;
        if (name_at >= image.size()) continue;
        std::string name = image.c_str() + name_at;
        int ok = -1;
        char *plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &ok);
        if (ok == 0 && plain) name = plain;
        std::free(plain);
        syms_.push_back({sym.st_value, sym.st_size, name});
      }
    }
    if (!syms_.empty()) break;
  }
  std::sort(syms_.begin(), syms_.end(), [](const Sym &a, const Sym &b) { return a.start < b.start; });
}

std::string Symbols::at(unsigned long offset) const {
  auto it = std::upper_bound(syms_.begin(), syms_.end(), offset,
                             [](unsigned long o, const Sym &s) { return o < s.start; });
  if (it == syms_.begin()) return {};
  --it;
  return offset < it->start + it->size ? it->name : std::string();
}

std::vector<std::string> name_frames(const std::string &backtrace, const std::string &program,
                                     const Symbols &symbols) {
  std::vector<std::string> out;
  std::istringstream in(backtrace);
  std::string line;
  while (std::getline(in, line)) {
    // module+0xOFFSET[ exported-name]
    auto plus = line.rfind('+', line.find(' '));
    if (plus == std::string::npos) {
      out.push_back(line);
      continue;
    }
    std::string module = line.substr(0, plus);
    auto space = line.find(' ', plus);
    unsigned long offset = std::strtoul(line.c_str() + plus + 1, nullptr, 16);
    std::string name;
    // A return address: the call is the byte before it.
    if (module == program) name = symbols.at(offset ? offset - 1 : 0);
    if (name.empty() && space != std::string::npos) name = line.substr(space + 1);
    std::string base = module.substr(module.rfind('/') + 1);
    out.push_back(base + ": " + (name.empty() ? "?" : name));
  }
  return out;
}

std::string join(const std::vector<std::string> &lines, const char *sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? sep : "") + lines[i];
  return out;
}

}  // namespace reliability
