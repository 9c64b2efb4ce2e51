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

// An open directory search. The directory is read a buffer at a time, so a
// search costs the same memory however large the directory is.
struct FindObject : Object {
  int fd = -1;
  std::unique_ptr<char[]> buffer;  // what getdents64 gave, from next to used
  size_t next = 0, used = 0;
  bool at_end = false;
  std::u16string pattern;
  // The folded ASCII character that every match begins with, or 0: names
  // that begin with another ASCII character are passed over unread.
  char lead = 0;
  int dot_entries = -1;    // whether "." and ".." are shown; -1: not asked yet
  std::string only_name;   // an exact name found without reading the directory
  bool only_name_done = false;
  int reads = 0;           // getdents64 calls so far
  std::string candidate;   // a name that matches if it exists, to try in a large directory
  std::string first_name;  // the candidate, once given out of turn; skipped when met
  // When the directory's names came from a kept listing: the names that
  // match, in the listing's order, and the next to give.
  bool from_listing = false;
  std::vector<std::string> matches;
  size_t next_match = 0;
  ~FindObject() override {
    if (fd >= 0) close(fd);
  }
};

// The first read is small: most directories fit in it, and it tells a
// large directory (the program search's /usr/bin) early enough to look its
// candidate up before reading the rest.
constexpr size_t kFindBuffer = 32 * 1024;
constexpr size_t kFirstRead = 2048;
constexpr size_t kLongestEntry = 280;  // a record of getdents64 with a 255-byte name

// The next entry of the directory: null at its end (*error 0) or when it
// cannot be read (*error the errno).
const struct dirent64 *read_entry(FindObject *find, int *error) {
  *error = 0;
  if (find->next >= find->used) {
    if (find->at_end) return nullptr;
    ssize_t n;
    size_t size = find->reads++ == 0 ? kFirstRead : kFindBuffer;
    do n = getdents64(find->fd, find->buffer.get(), size);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      find->at_end = true;
      *error = n < 0 ? errno : 0;
      return nullptr;
    }
    find->next = 0;
    find->used = static_cast<size_t>(n);
  }
  auto *e = reinterpret_cast<const struct dirent64 *>(find->buffer.get() + find->next);
  find->next += e->d_reclen;
  return e;
}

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
  if (find->from_listing) {
    while (find->next_match < find->matches.size()) {
      const std::string &name = find->matches[find->next_match++];
      if ((name == "." || name == "..") && !shows_dot_entries(find)) continue;
      if (fill(find->fd, name.c_str(), data)) return ERROR_SUCCESS;
    }
    return ERROR_NO_MORE_FILES;
  }
  for (;;) {
    if (!find->candidate.empty() && find->reads == 1 && find->next >= find->used &&
        find->used + kLongestEntry > kFirstRead) {
      // The first read filled up: rather than read on, look the candidate up.
      std::string name = std::move(find->candidate);
      find->candidate.clear();
      struct stat st;
      if (fstatat(find->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && fill(find->fd, name.c_str(), data)) {
        find->first_name = std::move(name);
        return ERROR_SUCCESS;
      }
    }
    int error;
    const struct dirent64 *e = read_entry(find, &error);
    if (!e) return error ? error_from_errno(error) : ERROR_NO_MORE_FILES;
    std::string_view name = e->d_name;
    if (find->lead && static_cast<unsigned char>(name[0]) < 0x80 &&
        static_cast<char>(simple_fold(static_cast<unsigned char>(name[0]))) != find->lead)
      continue;
    if (name == find->first_name) continue;
    if (!dos_wildcard_match(find->pattern, utf16_from_posix(name))) continue;
    if ((name == "." || name == "..") && !shows_dot_entries(find)) continue;
    if (!fill(find->fd, e->d_name, data)) continue;
    if (name == find->candidate) find->candidate.clear();  // given in turn
    return ERROR_SUCCESS;
  }
}

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

namespace {

// Adds the names of the table that match pattern to *matches, in the
// table's order, until it holds max of them. Only the names with the
// pattern's leading characters are looked at. False when one of them does
// not have its key (a damaged store: the directory must be read instead).
bool matches_in(const NameTable &names, std::u16string_view pattern, size_t max,
                std::vector<std::string> *matches) {
  auto [first, last] = names.with_prefix(pattern_key_prefix(pattern));
  for (size_t i = first; i < last && matches->size() < max; ++i) {
    std::u16string n = utf16_from_posix(names.name(i));
    if (n.empty() || folded_key(n) != names.key(i)) return false;
    if (dos_wildcard_match(pattern, n)) matches->emplace_back(names.name(i));
  }
  return true;
}

}  // namespace

// Whether the directory posix_dir has a kept listing in which no name
// matches pattern: then the search finds nothing, and the directory need
// not even be opened (the program search asks this of every directory of
// PATH).
bool nothing_kept_matches(const std::string &posix_dir, std::u16string_view pattern) {
  struct stat st;
  if (::stat(posix_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::shared_ptr<const DirListing> hold;
  std::string_view table = kept_table(dir_stamp(st), &hold);
  std::vector<std::string> found;
  return !table.empty() && matches_in(NameTable(table), pattern, 1, &found) && found.empty();
}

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
  if (host::has_wildcards(pattern) && host::nothing_kept_matches(posix_dir, pattern))
    return host::fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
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
  find->pattern = pattern;
  if (pattern[0] < 0x80 && pattern[0] != u'*' && pattern[0] != u'?' && pattern[0] != u'.')
    find->lead = static_cast<char>(host::simple_fold(pattern[0]));
  if (!host::has_wildcards(pattern)) {
    // An exact name is one look-up, not a read of the whole directory.
    std::string bytes = host::posix_from_utf16(pattern);
    struct stat st;
    if (bytes != "." && bytes != ".." && fstatat(fd, bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      find->only_name = bytes;
  }
  struct stat dir_st;
  if (find->only_name.empty() && fstat(fd, &dir_st) == 0) {
    // A directory that has not changed lately is answered from its kept
    // listing: only the names with the pattern's leading characters are
    // matched, and none is read from the directory.
    int error;
    if (auto listing = host::kept_listing(fd, host::dir_stamp(dir_st), &error)) {
      find->from_listing = host::matches_in(listing->names(), pattern, SIZE_MAX, &find->matches);
      if (!find->from_listing) find->matches.clear();
    }
  }
  if (!find->from_listing) find->buffer.reset(new char[host::kFindBuffer]);
  if (find->only_name.empty() && !find->from_listing && pattern.size() > 2 &&
      pattern.compare(pattern.size() - 2, 2, u".*") == 0) {
    // "name.*" matches "name" itself. In a large directory that name, when
    // it exists, is given before the rest is read, so that the common
    // question (is there such a program?) is answered without reading all
    // of /usr/bin. The order of a search is not defined beyond that every
    // match comes once.
    std::u16string stem = pattern.substr(0, pattern.size() - 2);
    std::string bytes = host::posix_from_utf16(stem);
    if (!host::has_wildcards(stem) && bytes != "." && bytes != ".." && host::dos_wildcard_match(pattern, stem))
      find->candidate = bytes;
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
