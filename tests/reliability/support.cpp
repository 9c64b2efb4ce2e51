/*
 * Observes processes from outside, mostly through what Linux shows in /proc, and turns raw
 * backtrace addresses into function names. One half lists children and descendants, tells whether
 * a process sleeps in a wait, lists open descriptors and reaps children. Nothing there is cached,
 * so each answer is a snapshot that may be stale by the time it is used. The other half loads the
 * function symbols of an ELF file once into a sorted table, which name_frames then queries for
 * each backtrace line.
 */
#include "support.h"

#include <cxxabi.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace reliability {

namespace {

using clock = std::chrono::steady_clock;

}  // namespace

// The object owns the descriptor until its destructor closes it. Being close-on-exec, this number
// does not leak into executed programs; a copy made with dup2 does not carry that flag.
NullFd::NullFd() : fd(open("/dev/null", O_RDWR | O_CLOEXEC)) {}
NullFd::~NullFd() { close(fd); }

namespace {

// The children of parent that have not ended (no zombies), or all of them,
// from every process's parent in /proc: the way that works on every kernel.
std::vector<pid_t> children_from_stat(pid_t parent, bool running_only) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    // Names such as "self" leave text after the number, so only process directories go on.
    if (*end || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    // A process may end between the directory read and this one; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one: in "12 (a) b) S 1 ..." the state is S and the parent
    // 1.
    auto paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 2));
    char state;
    long ppid;
    rest >> state >> ppid;
    if (ppid == parent && !(running_only && (state == 'Z' || state == 'X')))
      out.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return out;
}

}  // namespace

std::vector<pid_t> live_children() { return children_from_stat(getpid(), true); }

std::string comm_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

std::string cmdline_of(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  // Arguments are separated and ended by NULs: "a\0b\0" becomes "a b ", then "a b". An argument
  // that holds a space can no longer be told from two.
  std::replace(text.begin(), text.end(), '\0', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

namespace {

// The children of pid, from the kernel's list of each of its threads; false
// where the kernel keeps no such list.
bool children_from_tasks(pid_t pid, std::vector<pid_t> *out) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(tasks.c_str());
  if (!d) return errno == ENOENT;  // it has gone: no children
  bool ok = true;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(tasks + "/" + e->d_name + "/children");
    if (!f) {
      ok = access((tasks + "/" + e->d_name).c_str(), F_OK) != 0;  // the thread went
      continue;
    }
    for (long kid; f >> kid;) out->push_back(static_cast<pid_t>(kid));
  }
  closedir(d);
  return ok;
}

}  // namespace

// Walks the tree breadth first, with the vector as its own queue. The kernel keeps at most 15
// characters of a command name, so a longer name matches nothing.
std::vector<pid_t> descendants_named(const std::string &name) {
  // The tree below this process, read quickly, so that a kill by name comes
  // as soon after the start as killall's would.
  std::vector<pid_t> below = {getpid()};
  // By index, because the insert below may move the vector's storage. A partial list from a failed
  // children_from_tasks is replaced whole by the fallback.
  for (size_t i = 0; i < below.size(); ++i) {
    std::vector<pid_t> kids;
    if (!children_from_tasks(below[i], &kids)) kids = children_from_stat(below[i], false);
    below.insert(below.end(), kids.begin(), kids.end());
  }
  std::vector<pid_t> out;
  // Entry 0 is this process itself, never a match.
  for (size_t i = 1; i < below.size(); ++i)
    if (comm_of(below[i]) == name) out.push_back(below[i]);
  return out;
}

// Collects every child and drops its status, so a caller that needs an exit code must wait for
// that child first. Returns 0 once no child is left, or the number still running at the deadline.
// The pause doubles from 50 microseconds up to 5000, and at least one sweep is made even with a
// timeout of 0.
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

bool in_wait(pid_t pid) {
  if (!ignores(pid, SIGINT)) return false;
  // The system call it sleeps in: the first field of /proc/PID/syscall.
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  // A process that is on a processor shows "running" here instead of a number, which matches none
  // of these.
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
  // Listing this process's own descriptors would also show the one opendir just opened.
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
  std::string image = read_file(path);
  if (image.size() < sizeof(Elf64_Ehdr)) return;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return;
  auto section = [&](size_t i) {
    Elf64_Shdr sh{};
    size_t at = eh.e_shoff + i * eh.e_shentsize;
    // A header outside the image stays all zero; its type then matches neither symbol table.
    if (at + sizeof sh <= image.size()) std::memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  // The full symbol table is preferred; a stripped file has only the dynamic one, which is read
  // when the first yields nothing.
  for (unsigned want : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh = section(i);
      if (sh.sh_type != want || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
      Elf64_Shdr strtab = section(sh.sh_link);
      for (size_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size && at + sizeof(Elf64_Sym) <= image.size();
           at += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        std::memcpy(&sym, image.data() + at, sizeof sym);
        // Undefined functions, imported from other libraries, have the value 0 and no code here.
        if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || !sym.st_value || !sym.st_size) continue;
        size_t name_at = strtab.sh_offset + sym.st_name;
        if (name_at >= image.size()) continue;
        std::string name = image.c_str() + name_at;
        int ok = -1;
        // Fails for plain C names, which are then kept as they are. The result is allocated with
        // malloc, hence the free.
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

// Finds the last symbol that starts at or below the offset, then checks that it reaches that far.
// With one at 0x100 of size 0x20 and the next at 0x200, 0x11f gives the first and 0x120, in the
// gap, an empty string.
std::string Symbols::at(unsigned long offset) const {
  auto it = std::upper_bound(syms_.begin(), syms_.end(), offset,
                             [](unsigned long o, const Sym &s) { return o < s.start; });
  if (it == syms_.begin()) return {};
  --it;
  return offset < it->start + it->size ? it->name : std::string();
}

// Rewrites each line as "file: function", taking the name from symbols for the program itself,
// else the exported name on the line, else "?". A line without a plus sign before its first space
// is kept unchanged.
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
    // The last plus sign before the space was taken, so a module such as libstdc++.so.6 keeps its
    // own.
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
