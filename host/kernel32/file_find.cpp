// Directory searches: FindFirstFileW, FindNextFileW, FindClose, and the DOS
// wildcard rules they follow.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../internal/casefold.h"
#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/handle.h"
#include "../internal/listing.h"
#include "../internal/sys.h"
#include "../internal/text.h"
#include "../internal/utf.h"
#include "../internal/wildcard.h"

namespace host {

namespace {

std::vector<char32_t> code_points(std::u16string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(utf::next_utf16(s, &i));
  return out;
}

enum class Op { kLiteral, kStar, kStarBeforeDot, kQuestion, kDot };

struct Token {
  Op op;
  char32_t folded;  // kLiteral
};

std::vector<Token> tokens_of(std::u16string_view pattern) {
  std::vector<char32_t> p = code_points(pattern);
  std::vector<Token> tokens;
  tokens.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t next = i + 1 < p.size() ? p[i + 1] : 0;
    switch (p[i]) {
      case U'*': tokens.push_back({next == U'.' ? Op::kStarBeforeDot : Op::kStar, 0}); break;
      case U'?': tokens.push_back({Op::kQuestion, 0}); break;
      case U'.':
        if (i + 1 == p.size() || next == U'?' || next == U'*')
          tokens.push_back({Op::kDot, 0});
        else
          tokens.push_back({Op::kLiteral, U'.'});
        break;
      default: tokens.push_back({Op::kLiteral, simple_fold(p[i])}); break;
    }
  }
  return tokens;
}

// Adds the states reached without taking a character at position j of the
// name. Such moves only go forward, so one pass in order reaches them all.
void close_over(const std::vector<Token> &tokens, std::vector<char> *states,
                const std::vector<char32_t> &name, size_t j) {
  bool at_end = j == name.size();
  bool at_dot = !at_end && name[j] == U'.';
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!(*states)[i]) continue;
    switch (tokens[i].op) {
      case Op::kStar:
      case Op::kStarBeforeDot: (*states)[i + 1] = 1; break;
      case Op::kQuestion:
        if (at_end || at_dot) (*states)[i + 1] = 1;
        break;
      case Op::kDot:
        if (at_end) (*states)[i + 1] = 1;
        break;
      case Op::kLiteral: break;
    }
  }
}

// A pattern taken apart once, to match many names: a directory search
// matches every name of its directory against it.
class Matcher {
 public:
  explicit Matcher(std::u16string_view pattern) : tokens_(tokens_of(pattern)) {
    states_.resize(tokens_.size() + 1);
    next_.resize(tokens_.size() + 1);
  }

  bool matches(std::u16string_view name) {
    name_.clear();
    for (size_t i = 0; i < name.size();) name_.push_back(utf::next_utf16(name, &i));
    return run();
  }

  // A POSIX name, read in the host's lossless form as utf16_from_posix reads it.
  bool matches_posix(std::string_view name) {
    name_.clear();
    for (size_t i = 0; i < name.size();) name_.push_back(utf::next_posix(name, &i));
    return run();
  }

 private:
  bool run() {
    const std::vector<char32_t> &name = name_;
    size_t last_dot = name.size();
    for (size_t j = name.size(); j-- > 0;) {
      if (name[j] == U'.') {
        last_dot = j;
        break;
      }
    }
    // The set of pattern positions that the name read so far can be at.
    std::fill(states_.begin(), states_.end(), 0);
    states_[0] = 1;
    close_over(tokens_, &states_, name, 0);
    for (size_t j = 0; j < name.size(); ++j) {
      std::fill(next_.begin(), next_.end(), 0);
      char32_t c = name[j];
      char32_t folded = simple_fold(c);
      bool any = false;
      for (size_t i = 0; i < tokens_.size(); ++i) {
        if (!states_[i]) continue;
        size_t to = i + 1;
        bool take = false;
        switch (tokens_[i].op) {
          case Op::kLiteral: take = tokens_[i].folded == folded; break;
          case Op::kStar: take = true, to = i; break;
          case Op::kStarBeforeDot: take = j != last_dot, to = i; break;
          case Op::kQuestion: take = c != U'.'; break;
          case Op::kDot: take = c == U'.'; break;
        }
        if (take) next_[to] = 1, any = true;
      }
      if (!any) return false;
      close_over(tokens_, &next_, name, j + 1);
      states_.swap(next_);
    }
    return states_[tokens_.size()] != 0;
  }

  std::vector<Token> tokens_;
  std::vector<char> states_, next_;
  std::vector<char32_t> name_;
};

}  // namespace

bool dos_wildcard_match(std::u16string_view pattern, std::u16string_view name) {
  return Matcher(pattern).matches(name);
}

bool has_wildcards(std::u16string_view pattern) {
  return pattern.find_first_of(u"*?") != std::u16string_view::npos ||
         (!pattern.empty() && pattern.back() == u'.');
}

namespace {

// An open directory search over the names of its directory, read whole
// when the search begins.
struct FindObject : Object {
  int fd = -1;
  std::shared_ptr<const std::string> names;  // the directory's, from directory_names
  size_t next = 0;
  std::unique_ptr<Matcher> matcher;
  int dot_entries = -1;    // whether "." and ".." are shown; -1: not asked yet
  std::string only_name;   // an exact name found without reading the directory
  bool only_name_done = false;
  ~FindObject() override {
    if (fd >= 0) close(fd);
  }
};

void to_filetime(const struct timespec &t, FILETIME *ft) {
  // 100-nanosecond intervals since 1601-01-01.
  constexpr int64_t kEpochDifference = 11644473600LL;
  int64_t v = (static_cast<int64_t>(t.tv_sec) + kEpochDifference) * 10000000LL + t.tv_nsec / 100;
  if (v < 0) v = 0;
  ft->dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
}

// Fills data for the entry name of the directory; false when the entry is
// gone by now.
bool fill(int dirfd, const char *name, WIN32_FIND_DATAW *data) {
  struct stat st;
  // A symbolic link shows what it points to; a dangling one shows itself.
  if (fstatat(dirfd, name, &st, 0) != 0 && fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  std::memset(data, 0, sizeof *data);
  bool writable = faccessat(dirfd, name, W_OK, AT_EACCESS) == 0;
  data->dwFileAttributes = attributes_of(S_ISDIR(st.st_mode), writable);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  // POSIX keeps no creation time; the last modification stands in for it.
  to_filetime(st.st_mtim, &data->ftCreationTime);
  to_filetime(st.st_atim, &data->ftLastAccessTime);
  to_filetime(st.st_mtim, &data->ftLastWriteTime);
  std::u16string wide = utf16_from_posix(name);
  size_t n = std::min(wide.size(), static_cast<size_t>(MAX_PATH - 1));
  wide.copy(data->cFileName, n);
  data->cFileName[n] = 0;
  return true;
}

// Whether the open directory is "/" or the directory of a drive.
bool is_drive_root(int fd) {
  struct stat dir, root;
  if (fstat(fd, &dir) != 0) return false;
  auto same = [&](const std::string &p) {
    return !p.empty() && stat(p.c_str(), &root) == 0 && root.st_dev == dir.st_dev &&
           root.st_ino == dir.st_ino;
  };
  if (same("/")) return true;
  for (const Drive &d : *drive_map())
    if (same(d.root)) return true;
  return false;
}

// A drive's root has no "." and "..". Asked only when one of them matches,
// which most patterns never do.
bool shows_dot_entries(FindObject *find) {
  if (find->dot_entries < 0) find->dot_entries = is_drive_root(find->fd) ? 0 : 1;
  return find->dot_entries == 1;
}

// The next entry of the search; ERROR_SUCCESS with data filled, or
// ERROR_NO_MORE_FILES, or the error of reading the directory.
DWORD next_entry(FindObject *find, WIN32_FIND_DATAW *data) {
  if (!find->only_name.empty()) {
    if (find->only_name_done) return ERROR_NO_MORE_FILES;
    find->only_name_done = true;
    if (fill(find->fd, find->only_name.c_str(), data)) return ERROR_SUCCESS;
    return ERROR_NO_MORE_FILES;
  }
  for (;;) {
    std::string_view name = next_name(*find->names, &find->next);
    if (name.empty()) return ERROR_NO_MORE_FILES;
    if (!find->matcher->matches_posix(name)) continue;
    if ((name == "." || name == "..") && !shows_dot_entries(find)) continue;
    if (!fill(find->fd, name.data(), data)) continue;
    return ERROR_SUCCESS;
  }
}

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

}  // namespace host

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) try {
  if (!lpFileName || !lpFindFileData) return host::fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::u16string name = lpFileName;
  // The pattern is the last component; a name ending in "." or ".." names a
  // directory, which is looked for in its parent.
  auto split = [](const std::u16string &n, std::u16string *dir, std::u16string *pattern) {
    size_t sep = n.size();
    while (sep > 0 && !host::is_sep(n[sep - 1])) --sep;
    if (sep == 0 && n.size() >= 2 && n[1] == u':') sep = 2;
    *dir = sep == 0 ? std::u16string(u".") : n.substr(0, sep);
    *pattern = n.substr(sep);
  };
  std::u16string dir, pattern;
  split(name, &dir, &pattern);
  if (pattern == u"." || pattern == u"..") {
    std::u16string cwd, full;
    if (DWORD e = host::current_dos_directory(&cwd)) return host::fail(e, INVALID_HANDLE_VALUE);
    if (DWORD e = host::full_dos_path(name, cwd, &full)) return host::fail(e, INVALID_HANDLE_VALUE);
    while (!full.empty() && full.back() == u'\\') full.pop_back();
    split(full, &dir, &pattern);
  }
  if (pattern.empty()) return host::fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // The directory as written first: letter case needs resolving only when
  // that finds nothing.
  std::string posix_dir;
  if (DWORD e = host::posix_path_as_written(dir, &posix_dir)) return host::fail(e, INVALID_HANDLE_VALUE);
  int fd = host::sys.openat(AT_FDCWD, posix_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    if (DWORD e = host::posix_path_from_dos(dir, &posix_dir)) return host::fail(e, INVALID_HANDLE_VALUE);
    fd = host::sys.openat(AT_FDCWD, posix_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    // The directory that the pattern is looked for in is missing: a path.
    int e = errno;
    DWORD code = e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : host::error_from_errno(e);
    return host::fail(code, INVALID_HANDLE_VALUE);
  }
  // Owned until its handle exists, so that a failure on the way (for memory,
  // too) closes the directory.
  std::unique_ptr<host::FindObject> find(new (std::nothrow) host::FindObject);
  if (!find) {
    close(fd);
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
  find->fd = fd;
  find->matcher.reset(new host::Matcher(pattern));
  if (!host::has_wildcards(pattern)) {
    // An exact name is one look-up, not a read of the whole directory.
    std::string bytes = host::posix_from_utf16(pattern);
    struct stat st;
    if (bytes != "." && bytes != ".." && fstatat(fd, bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      find->only_name = bytes;
  }
  if (find->only_name.empty()) {
    int error;
    if (!(find->names = host::directory_names(fd, &error)))
      return host::fail(host::error_from_errno(error), INVALID_HANDLE_VALUE);
  }
  DWORD e = host::next_entry(find.get(), lpFindFileData);
  if (e != ERROR_SUCCESS)
    return host::fail(e == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : e, INVALID_HANDLE_VALUE);
  HANDLE h = host::new_handle(find.get());
  find.release();
  return h;
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) try {
  auto *find = host::object_of<host::FindObject>(hFindFile);
  if (!find) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFindFileData) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = host::next_entry(find, lpFindFileData)) return host::fail(e, FALSE);
  return TRUE;
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
}

BOOL FindClose(HANDLE hFindFile) {
  if (!host::object_of<host::FindObject>(hFindFile)) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  host::close_handle(hFindFile);
  return TRUE;
}
