// The XDG base directories, programs along the POSIX PATH, and file reading.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xdg_dirs.h"

#include "../internal/dospath.h"
#include "../internal/sys.h"
#include "../internal/utf.h"

namespace host::xdg {

namespace {

// The emptiness test must come first, since s[0] is out of range on an empty view.
bool is_absolute(std::string_view s) { return !s.empty() && s[0] == '/'; }

// Stops at one character so that the root stays "/": "/usr/share//" becomes "/usr/share", but "//"
// becomes "/".
std::string without_trailing_slash(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The first occurrence keeps its place, so a directory named twice ranks by its earlier mention.
// The comparison is textual, which is why callers strip trailing slashes first.
void add_unique(std::vector<std::string> *list, std::string dir) {
  for (const auto &d : *list)
    if (d == dir) return;
  list->push_back(std::move(dir));
}

// A *_HOME variable: its value when absolute, else $HOME/suffix when HOME is
// absolute, else nothing.
void add_home(std::vector<std::string> *list, const char *value, const char *home,
              const char *suffix) {
  if (value && is_absolute(value)) {
    add_unique(list, without_trailing_slash(value));
  } else if (home && is_absolute(home)) {
    add_unique(list, join(without_trailing_slash(home), suffix));
  }
}

// A *_DIRS variable: its absolute elements, else the default list.
void add_list(std::vector<std::string> *list, const char *value, std::string_view fallback) {
  // Collected apart from *list so that the fallback depends on the value alone: a value whose
  // elements are all in *list already adds nothing, yet still suppresses the defaults.
  std::vector<std::string> found;
  std::string_view rest = value ? std::string_view(value) : std::string_view();
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view item = rest.substr(0, colon);
    if (is_absolute(item)) found.push_back(without_trailing_slash(item));
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would leave rest unchanged.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (found.empty()) {
    rest = fallback;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      found.push_back(without_trailing_slash(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (auto &d : found) add_unique(list, std::move(d));
}

// The regular-file test matters because access with X_OK also succeeds on a searchable directory.
bool is_executable_file(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

BaseDirs base_dirs_from(const EnvFn &env) {
  BaseDirs dirs;
  const char *home = env("HOME");
  // Each home directory goes in before its list, because order is priority. With only HOME=/home/u
  // set, data becomes /home/u/.local/share, /usr/local/share, /usr/share.
  add_home(&dirs.data, env("XDG_DATA_HOME"), home, ".local/share");
  add_list(&dirs.data, env("XDG_DATA_DIRS"), "/usr/local/share/:/usr/share/");
  add_home(&dirs.config, env("XDG_CONFIG_HOME"), home, ".config");
  add_list(&dirs.config, env("XDG_CONFIG_DIRS"), "/etc/xdg");
  std::string_view desk = env("XDG_CURRENT_DESKTOP") ? env("XDG_CURRENT_DESKTOP") : "";
  while (!desk.empty()) {
    size_t colon = desk.find(':');
    std::string_view item = desk.substr(0, colon);
    // A component is used as part of a file name: one with a slash could
    // point elsewhere, so it is not used.
    if (!item.empty() && item.find('/') == std::string_view::npos)
      add_unique(&dirs.desktops, utf::ascii_lowered(item));
    if (colon == std::string_view::npos) break;
    desk.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<std::string> program_dirs(const char *path_value) {
  // Read as the program search reads PATH, so that a quoted element, or a
  // PATH in DOS form, names the same directories here.
  std::string_view value = path_value ? std::string_view(path_value) : "/usr/local/bin:/usr/bin:/bin";
  if (value.empty()) return {};
  return host::posix_search_directories(host::dos_form_of_search_path(value));
}

std::string find_program(std::string_view name, const std::vector<std::string> &dirs) {
  // A NUL inside the name would cut the path short at c_str(), so the file tested would not be the
  // one named.
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (!is_absolute(name)) {
      char cwd[4096];
      if (!::getcwd(cwd, sizeof cwd)) return {};
      path = join(cwd, name);
    }
    return is_executable_file(path) ? path : std::string();
  }
  // A match that is not executable does not end the search; a later directory can still supply the
  // program.
  for (const auto &dir : dirs) {
    std::string path = join(dir, name);
    if (is_executable_file(path)) return path;
  }
  return {};
}

bool read_file(const std::string &path, std::string *out, size_t limit) {
  out->clear();
  // O_NONBLOCK: a FIFO standing where a file is expected must not hang the
  // lookup; it is rejected below as not regular.
  int fd = host::sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat st;
  // Checking the open descriptor, not the path, ensures that the file tested is the file read,
  // even if the path is replaced meanwhile. The size is checked before the resize, so limit also
  // bounds the allocation.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= limit;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // One read may return less than was asked for. Bytes appended after the fstat are not read.
    while (done < out->size()) {
      ssize_t n = host::robust_read(fd, out->data() + done, out->size() - done);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;  // the file shrank while being read
      done += static_cast<size_t>(n);
    }
    // Drops the zero bytes that resize left beyond what was actually read.
    out->resize(done);
  }
  ::close(fd);
  if (!ok) out->clear();
  return ok;
}

namespace {

long long nanoseconds(const struct timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

MappedFile::~MappedFile() {
  if (at_) ::munmap(at_, size_);
}

bool MappedFile::map(const std::string &path, long long *modified, size_t limit) {
  if (at_) return false;
  // O_NONBLOCK: a FIFO standing where the file is expected must not hang
  // the lookup; it is rejected below as not regular.
  int fd = host::sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<unsigned long long>(st.st_size) <= limit;
  if (ok) {
    void *at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ok = at != MAP_FAILED;
    if (ok) {
      at_ = at;
      size_ = static_cast<size_t>(st.st_size);
      *modified = nanoseconds(st.st_mtim);
    }
  }
  ::close(fd);
  return ok;
}

long long modified_time(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? nanoseconds(st.st_mtim) : -1;
}

}  // namespace host::xdg
