// Directory searches: FindFirstFileW, FindNextFileW, FindClose, and the DOS
// wildcard rules they follow.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "../internal/casefold.h"
#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/handle.h"
#include "../internal/sys.h"
#include "../internal/text.h"
#include "../internal/wildcard.h"

namespace host {

namespace {

std::vector<char32_t> code_points(std::u16string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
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

}  // namespace

bool dos_wildcard_match(std::u16string_view pattern, std::u16string_view name16) {
  std::vector<Token> tokens = tokens_of(pattern);
  std::vector<char32_t> name = code_points(name16);
  size_t last_dot = name.size();
  for (size_t j = name.size(); j-- > 0;) {
    if (name[j] == U'.') {
      last_dot = j;
      break;
    }
  }
  // The set of pattern positions that the name read so far can be at.
  std::vector<char> states(tokens.size() + 1, 0), next(tokens.size() + 1, 0);
  states[0] = 1;
  close_over(tokens, &states, name, 0);
  for (size_t j = 0; j < name.size(); ++j) {
    std::fill(next.begin(), next.end(), 0);
    char32_t c = name[j];
    char32_t folded = simple_fold(c);
    bool any = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (!states[i]) continue;
      size_t to = i + 1;
      bool take = false;
      switch (tokens[i].op) {
        case Op::kLiteral: take = tokens[i].folded == folded; break;
        case Op::kStar: take = true, to = i; break;
        case Op::kStarBeforeDot: take = j != last_dot, to = i; break;
        case Op::kQuestion: take = c != U'.'; break;
        case Op::kDot: take = c == U'.'; break;
      }
      if (take) next[to] = 1, any = true;
    }
    if (!any) return false;
    close_over(tokens, &next, name, j + 1);
    states.swap(next);
  }
  return states[tokens.size()] != 0;
}

bool has_wildcards(std::u16string_view pattern) {
  return pattern.find_first_of(u"*?") != std::u16string_view::npos ||
         (!pattern.empty() && pattern.back() == u'.');
}

namespace {

// An open directory search. The directory is read one entry at a time, so a
// search costs the same memory however large the directory is.
struct FindObject : Object {
  DIR *dir = nullptr;
  std::u16string pattern;
  bool skip_dot_entries = false;  // a drive's root has no "." and ".."
  std::string only_name;          // an exact name found without reading the directory
  bool only_name_done = false;
  ~FindObject() override {
    if (dir) closedir(dir);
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

// The next entry of the search; ERROR_SUCCESS with data filled, or
// ERROR_NO_MORE_FILES, or the error of reading the directory.
DWORD next_entry(FindObject *find, WIN32_FIND_DATAW *data) {
  if (!find->only_name.empty()) {
    if (find->only_name_done) return ERROR_NO_MORE_FILES;
    find->only_name_done = true;
    if (fill(dirfd(find->dir), find->only_name.c_str(), data)) return ERROR_SUCCESS;
    return ERROR_NO_MORE_FILES;
  }
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(find->dir);
    if (!e) return errno ? error_from_errno(errno) : ERROR_NO_MORE_FILES;
    std::string_view name = e->d_name;
    if (find->skip_dot_entries && (name == "." || name == "..")) continue;
    if (!dos_wildcard_match(find->pattern, utf16_from_posix(name))) continue;
    if (fill(dirfd(find->dir), e->d_name, data)) return ERROR_SUCCESS;
  }
}

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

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

}  // namespace

}  // namespace host

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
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
  std::string posix_dir;
  if (DWORD e = host::posix_path_from_dos(dir, &posix_dir)) return host::fail(e, INVALID_HANDLE_VALUE);
  int fd = host::sys.openat(AT_FDCWD, posix_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    // The directory that the pattern is looked for in is missing: a path.
    int e = errno;
    DWORD code = e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : host::error_from_errno(e);
    return host::fail(code, INVALID_HANDLE_VALUE);
  }
  auto *find = new host::FindObject;
  find->dir = fdopendir(fd);
  if (!find->dir) {
    int e = errno;
    close(fd);
    delete find;
    return host::fail(host::error_from_errno(e), INVALID_HANDLE_VALUE);
  }
  find->pattern = pattern;
  find->skip_dot_entries = host::is_drive_root(fd);
  if (!host::has_wildcards(pattern)) {
    // An exact name is one look-up, not a read of the whole directory.
    std::string bytes = host::posix_from_utf16(pattern);
    struct stat st;
    if (bytes != "." && bytes != ".." && fstatat(fd, bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      find->only_name = bytes;
  }
  DWORD e = host::next_entry(find, lpFindFileData);
  if (e != ERROR_SUCCESS) {
    delete find;
    return host::fail(e == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : e, INVALID_HANDLE_VALUE);
  }
  return host::new_handle(find);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto *find = host::object_of<host::FindObject>(hFindFile);
  if (!find) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFindFileData) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD e = host::next_entry(find, lpFindFileData)) return host::fail(e, FALSE);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  if (!host::object_of<host::FindObject>(hFindFile)) return host::fail(ERROR_INVALID_HANDLE, FALSE);
  host::close_handle(hFindFile);
  return TRUE;
}
