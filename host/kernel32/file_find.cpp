// Directory searches: FindFirstFileW, FindNextFileW, FindClose.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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

// An open directory search over the names of its directory, read whole
// when the search begins.
struct FindObject : Object {
  int fd = -1;
  std::shared_ptr<const Listing> listing;  // the directory's, from kept_listing or read_listing
  size_t next = 0;                         // the index of the next name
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
  std::u16string wide = utf::dos_name_from_posix(name);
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
  while (find->next < find->listing->size()) {
    std::string_view name = find->listing->name(find->next++);
    if (!find->matcher->matches_posix(name)) continue;
    if ((name == "." || name == "..") && !shows_dot_entries(find)) continue;
    if (!fill(find->fd, name.data(), data)) continue;
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_FILES;
}

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// A pattern of the POSIX form of \\?\unix: '*' and '?' are its wildcards,
// every other character is the file name's own and is written in its DOS
// form, as the names it is matched with are.
std::u16string dos_pattern_of_posix(std::u16string_view pattern) {
  std::u16string out;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t j = std::min(pattern.find_first_of(u"*?", i), pattern.size());
    out += utf::dos_name_from_posix(posix_from_utf16(pattern.substr(i, j - i)));
    if (j < pattern.size()) out.push_back(pattern[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace

}  // namespace host

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) try {
  if (!lpFileName || !lpFindFileData) return host::fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::u16string_view name = lpFileName;
  // In the POSIX form of \\?\unix only '/' separates.
  bool posix_form = host::is_posix_form(name);
  // The pattern is the last component; a name ending in "." or ".." names a
  // directory, which is looked for in its parent.
  auto split = [&posix_form](std::u16string_view n, std::u16string_view *dir, std::u16string *pattern) {
    size_t sep = n.size();
    while (sep > 0 && !(posix_form ? n[sep - 1] == u'/' : host::is_sep(n[sep - 1]))) --sep;
    if (sep == 0 && n.size() >= 2 && n[1] == u':') sep = 2;
    *dir = sep == 0 ? std::u16string_view(u".") : n.substr(0, sep);
    pattern->assign(n.substr(sep));
  };
  std::u16string_view dir;
  std::u16string pattern, full;
  split(name, &dir, &pattern);
  if (pattern == u"." || pattern == u"..") {
    std::u16string cwd;
    if (DWORD e = host::current_dos_directory(&cwd)) return host::fail(e, INVALID_HANDLE_VALUE);
    if (DWORD e = host::full_dos_path(name, cwd, &full)) return host::fail(e, INVALID_HANDLE_VALUE);
    while (!full.empty() && full.back() == u'\\') full.pop_back();
    posix_form = false;  // a full path is in DOS form
    split(full, &dir, &pattern);
  }
  if (posix_form) pattern = host::dos_pattern_of_posix(pattern);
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
  // A directory that may be searched but not read still answers for the
  // names it can be asked for exactly (below).
  bool listable = true;
  if (fd < 0 && errno == EACCES) {
    int path_fd = host::sys.openat(AT_FDCWD, posix_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (path_fd >= 0) {
      fd = path_fd;
      listable = false;
    } else {
      errno = EACCES;
    }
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
  // An exact name is one look-up, not a read of the whole directory. So is
  // "name.*" in a directory that cannot be read: of its matches only "name"
  // itself can be asked for.
  std::u16string_view exact = pattern;
  if (!listable && exact.size() > 2 && exact.substr(exact.size() - 2) == u".*") exact.remove_suffix(2);
  if (!host::has_wildcards(exact)) {
    std::string bytes = host::utf::posix_name_from_dos(exact);
    struct stat st;
    if (bytes != "." && bytes != ".." && fstatat(fd, bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      find->only_name = bytes;
  }
  if (find->only_name.empty() && !listable) return host::fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  // A directory in which nothing matches is asked nothing more (the program
  // search passes on to the next): only one with a match is kept in memory.
  bool read_now = false;
  if (find->only_name.empty() && !(find->listing = host::kept_listing(fd, posix_dir))) {
    int error;
    if (!(find->listing = host::read_listing(fd, &error)))
      return host::fail(host::error_from_errno(error), INVALID_HANDLE_VALUE);
    read_now = true;
  }
  DWORD e = host::next_entry(find.get(), lpFindFileData);
  if (e == ERROR_SUCCESS && read_now) host::keep_listing(fd, posix_dir, find->listing);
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
