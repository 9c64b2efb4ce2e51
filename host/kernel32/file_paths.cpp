// DOS paths: full path names, the current directory, the way to a POSIX
// path, and file attributes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "../internal/casefold.h"
#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/listing.h"
#include "../internal/text.h"
#include "../internal/utf.h"
#include "../internal/wresult.h"

namespace host {

namespace {

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

using utf::ascii_upper;
using utf::is_ascii_letter;

// A full DOS path taken apart: the root it hangs from and its components.
struct FullPath {
  enum Kind { kDrive, kUnix, kUnc, kVerbatim } kind = kDrive;
  char16_t drive = 0;         // kDrive: upper-case letter
  bool long_prefix = false;   // kDrive: written with \\?\ before the letter
  std::u16string unc_root;    // kUnc: \\server\share
  std::u16string verbatim;    // kVerbatim: the whole name, left as it stands
  std::vector<std::u16string> parts;  // in DOS form
  bool trailing_sep = false;  // the name ended with a separator
  // kUnix, as split_root found it: the rest after the prefix is a POSIX path
  // as written ("\\?\unix/..."): only '/' separates and every character is
  // the file name's own, while "\\?\unix\..." is the DOS form of such a path.
  bool posix_rest = false;
};

// What a name that is not full is relative to.
enum class Base { kNone, kCurrentDir, kCurrentRoot, kDriveCurrentDir };

// Splits name into its root (written into *fp) and the rest; *base says
// whether the rest hangs from that root or from the current directory.
DWORD split_root(std::u16string_view name, FullPath *fp, std::u16string_view *rest, Base *base) {
  *base = Base::kNone;
  if (name.empty()) return ERROR_INVALID_NAME;
  if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) {
    if (name.size() >= 4 && (name[2] == u'?' || name[2] == u'.') && is_sep(name[3])) {
      std::u16string_view p = name.substr(4);
      if (utf::starts_with_ignoring_ascii_case(p, std::u16string_view(u"unix")) && (p.size() == 4 || is_sep(p[4]))) {
        fp->kind = FullPath::kUnix;
        fp->posix_rest = p.size() > 4 && p[4] == u'/';
        *rest = p.substr(4);
        return ERROR_SUCCESS;
      }
      if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == u':' && (p.size() == 2 || is_sep(p[2]))) {
        fp->kind = FullPath::kDrive;
        fp->drive = ascii_upper(p[0]);
        fp->long_prefix = true;
        *rest = p.substr(2);
        return ERROR_SUCCESS;
      }
      fp->kind = FullPath::kVerbatim;
      fp->verbatim = std::u16string(name);
      *rest = {};
      return ERROR_SUCCESS;
    }
    // \\server\share: the server and the share form the root.
    size_t i = 2;
    while (i < name.size() && !is_sep(name[i])) ++i;
    if (i == 2) return ERROR_INVALID_NAME;
    size_t server_end = i;
    if (i < name.size()) ++i;
    size_t share_start = i;
    while (i < name.size() && !is_sep(name[i])) ++i;
    fp->kind = FullPath::kUnc;
    fp->unc_root = u"\\\\";
    fp->unc_root += name.substr(2, server_end - 2);
    if (i > share_start) {
      fp->unc_root.push_back(u'\\');
      fp->unc_root += name.substr(share_start, i - share_start);
    }
    // Without a share, the separator after the server starts the rest, so
    // that "\\server\" keeps its trailing separator as "\\server\\" does.
    *rest = name.substr(i > share_start ? i : server_end);
    return ERROR_SUCCESS;
  }
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == u':') {
    fp->kind = FullPath::kDrive;
    fp->drive = ascii_upper(name[0]);
    *rest = name.substr(2);
    if (rest->empty() || !is_sep((*rest)[0])) *base = Base::kDriveCurrentDir;
    return ERROR_SUCCESS;
  }
  *rest = name;
  *base = is_sep(name[0]) ? Base::kCurrentRoot : Base::kCurrentDir;
  return ERROR_SUCCESS;
}

// Adds the components of rest to fp: "." dropped, ".." taking the last one
// away but never the root. A POSIX rest is split at '/' only and its
// components are written in their DOS form.
void add_components(FullPath *fp, std::u16string_view rest, bool posix_rest) {
  auto sep = [posix_rest](char16_t c) { return posix_rest ? c == u'/' : is_sep(c); };
  fp->parts.reserve(fp->parts.size() + 8);
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !sep(rest[j])) ++j;
    std::u16string_view part = rest.substr(i, j - i);
    bool dot = part.size() == 1 && part[0] == u'.';
    bool dot_dot = part.size() == 2 && part[0] == u'.' && part[1] == u'.';
    if (dot_dot) {
      if (!fp->parts.empty()) fp->parts.pop_back();
    } else if (!part.empty() && !dot) {
      fp->parts.push_back(posix_rest ? utf::dos_name_from_posix(posix_from_utf16(part)) : std::u16string(part));
    }
    i = j + 1;
  }
  fp->trailing_sep = !rest.empty() && sep(rest.back());
}

// The full path of name; current_dir is consulted only for a name that is
// not full, and read from the process when it is null.
DWORD resolve_full(std::u16string_view name, const std::u16string_view *current_dir,
                   FullPath *fp) {
  std::u16string_view rest;
  Base base;
  if (DWORD e = split_root(name, fp, &rest, &base)) return e;
  if (fp->kind == FullPath::kVerbatim) return ERROR_SUCCESS;
  if (base != Base::kNone) {
    std::u16string read_dir;
    std::u16string_view dir;
    if (current_dir) {
      dir = *current_dir;
    } else {
      if (DWORD e = current_dos_directory(&read_dir)) return e;
      dir = read_dir;
    }
    FullPath cur;
    std::u16string_view cur_rest;
    Base cur_base;
    if (split_root(dir, &cur, &cur_rest, &cur_base) || cur_base != Base::kNone ||
        cur.kind == FullPath::kVerbatim)
      return ERROR_INVALID_NAME;
    add_components(&cur, cur_rest, cur.posix_rest);
    switch (base) {
      case Base::kNone: break;
      case Base::kCurrentDir: *fp = cur; break;
      case Base::kCurrentRoot:
        *fp = cur;
        fp->parts.clear();
        break;
      case Base::kDriveCurrentDir:
        // Only the current drive has a current directory other than its root.
        if (cur.kind == FullPath::kDrive && cur.drive == fp->drive) fp->parts = cur.parts;
        break;
    }
  }
  // A name that hangs from the current directory is a DOS name.
  add_components(fp, rest, base == Base::kNone && fp->posix_rest);
  return ERROR_SUCCESS;
}

std::u16string render(const FullPath &fp) {
  std::u16string out;
  switch (fp.kind) {
    case FullPath::kVerbatim: return fp.verbatim;
    case FullPath::kDrive:
      if (fp.long_prefix) out = u"\\\\?\\";
      out.push_back(fp.drive);
      out += u":";
      break;
    case FullPath::kUnix: out = u"\\\\?\\unix"; break;
    case FullPath::kUnc: out = fp.unc_root; break;
  }
  for (const std::u16string &part : fp.parts) {
    out.push_back(u'\\');
    out += part;
  }
  // A drive's root and the Unix root are written with their backslash.
  bool bare_root = fp.parts.empty() && fp.kind != FullPath::kUnc;
  if (bare_root || (fp.trailing_sep && !fp.parts.empty()) ||
      (fp.trailing_sep && fp.kind == FullPath::kUnc))
    out.push_back(u'\\');
  return out;
}

std::string join_posix(const std::string &dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

}  // namespace

DWORD full_dos_path(std::u16string_view name, std::u16string_view current_dir,
                    std::u16string *full) {
  FullPath fp;
  if (DWORD e = resolve_full(name, &current_dir, &fp)) return e;
  *full = render(fp);
  return ERROR_SUCCESS;
}

bool is_posix_form(std::u16string_view name) {
  FullPath fp;
  std::u16string_view rest;
  Base base;
  return split_root(name, &fp, &rest, &base) == ERROR_SUCCESS && fp.posix_rest;
}

DWORD current_dos_directory(std::u16string *dos) {
  char *cwd = getcwd(nullptr, 0);
  if (!cwd) return error_from_errno(errno);
  *dos = dos_form_of_posix(cwd);
  free(cwd);
  return ERROR_SUCCESS;
}

namespace {

// The full path of a DOS name and the POSIX directory its components hang
// from; *ignore_case tells whether they are DOS names (on a drive) or exact
// POSIX names (under \\?\unix).
DWORD posix_root(std::u16string_view dos, FullPath *fp, std::string *root, bool *ignore_case) {
  if (DWORD e = resolve_full(dos, nullptr, fp)) return e;
  std::string &out = *root;
  *ignore_case = false;
  switch (fp->kind) {
    case FullPath::kVerbatim: return ERROR_PATH_NOT_FOUND;
    case FullPath::kUnc: return ERROR_BAD_NETPATH;
    case FullPath::kUnix: out.assign(1, '/'); break;
    case FullPath::kDrive: {
      auto drives = drive_map();
      const Drive *drive = nullptr;
      for (const Drive &d : *drives)
        if (d.letter == fp->drive) drive = &d;
      if (!drive) return ERROR_PATH_NOT_FOUND;
      out = drive->root;
      // POSIX names under \\?\unix are exact; DOS names ignore case.
      *ignore_case = true;
      break;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD posix_path_as_written(std::u16string_view dos, std::string *posix) {
  FullPath fp;
  std::string out;
  bool ignore_case;
  if (DWORD e = posix_root(dos, &fp, &out, &ignore_case)) return e;
  for (const std::u16string &part : fp.parts) {
    if (out.empty() || out.back() != '/') out.push_back('/');
    utf::append_posix_name_from_dos(&out, part);
  }
  if (fp.trailing_sep && !fp.parts.empty()) out.push_back('/');
  *posix = std::move(out);
  return ERROR_SUCCESS;
}

DWORD posix_path_from_dos(std::u16string_view dos, std::string *posix) {
  bool missing;
  return posix_path_from_dos(dos, posix, &missing);
}

namespace {

// The resolution of the components of fp below root, when they are on disk
// as written but perhaps the last: one lstat of the whole path, and, when it
// is missing, the question to its directory that the walk would ask too,
// which the directory read last answers from memory. The program search
// asks one directory for a stem and each of its extensions; each candidate
// is settled so in two or three system calls, however deep its directory,
// where a walk takes one lstat per component. A path that resolves exists as
// written in every component on its way, and a directory that can be read
// under its path as written is there so; the walk would thus find each of
// them exactly, with the same answer. False when that does not hold (a
// component on the way is not there as written, or cannot be looked in):
// the walk must resolve it.
bool resolve_as_written(const FullPath &fp, const std::string &root, std::string *out, bool *missing) {
  std::string parent = root;
  for (size_t i = 0; i + 1 < fp.parts.size(); ++i) parent = join_posix(parent, utf::posix_name_from_dos(fp.parts[i]));
  std::string leaf = utf::posix_name_from_dos(fp.parts.back());
  std::string whole = join_posix(parent, leaf);
  struct stat st;
  if (fstatat(AT_FDCWD, whole.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *out = std::move(whole);
    return true;
  }
  if (errno != ENOENT) return false;
  std::string entry;
  if (!entry_ignoring_case(parent, utf16_from_posix(leaf), &entry)) return false;
  *missing = entry.empty();
  *out = entry.empty() ? std::move(whole) : join_posix(parent, entry);
  return true;
}

}  // namespace

DWORD posix_path_from_dos(std::u16string_view dos, std::string *posix, bool *missing) {
  *missing = false;
  FullPath fp;
  std::string out;
  bool ignore_case;
  if (DWORD e = posix_root(dos, &fp, &out, &ignore_case)) return e;
  if (ignore_case && !fp.parts.empty() && resolve_as_written(fp, out, &out, missing)) {
    if (fp.trailing_sep) out.push_back('/');
    *posix = std::move(out);
    return ERROR_SUCCESS;
  }
  bool resolving = ignore_case;
  for (size_t i = 0; i < fp.parts.size(); ++i) {
    const std::u16string &part = fp.parts[i];
    std::string bytes = utf::posix_name_from_dos(part);
    std::string exact = join_posix(out, bytes);
    if (resolving) {
      struct stat st;
      if (fstatat(AT_FDCWD, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        out = std::move(exact);
        continue;
      }
      std::string entry;
      if (errno == ENOENT) {
        // Compared as the POSIX names they are, so that a character typed
        // as it stands matches its DOS form.
        bool read = entry_ignoring_case(out, utf16_from_posix(bytes), &entry);
        if (!entry.empty()) {
          out = join_posix(out, entry);
          continue;
        }
        // The directory was read and holds no such file.
        *missing = read && i + 1 == fp.parts.size();
      }
      // Nothing below a component that does not exist can exist either.
      resolving = false;
    }
    out = std::move(exact);
  }
  if (fp.trailing_sep && !fp.parts.empty()) out.push_back('/');
  *posix = std::move(out);
  return ERROR_SUCCESS;
}

std::vector<std::u16string> search_path_elements(std::u16string_view list) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i < list.size()) {
    // A ';' inside double quotes belongs to the directory's name.
    size_t j = i;
    bool inside_quotes = false;
    while (j < list.size() && (list[j] != u';' || inside_quotes)) {
      if (list[j] == u'"') inside_quotes = !inside_quotes;
      ++j;
    }
    std::u16string_view element = list.substr(i, j - i);
    if (!element.empty() && element.back() == u'"') element.remove_suffix(1);
    if (!element.empty() && element.front() == u'"') element.remove_prefix(1);
    if (!element.empty()) out.emplace_back(element);
    i = j + 1;
  }
  return out;
}

std::vector<std::string> posix_search_directories(std::u16string_view list) {
  std::vector<std::string> out;
  for (const std::u16string &element : search_path_elements(list)) {
    FullPath fp;
    std::u16string_view rest;
    Base base;
    std::string posix;
    if (split_root(element, &fp, &rest, &base) != ERROR_SUCCESS || base != Base::kNone) continue;
    if (posix_path_as_written(element, &posix) == ERROR_SUCCESS) out.push_back(std::move(posix));
  }
  return out;
}

DWORD attributes_of(bool is_directory, bool writable) {
  DWORD attributes = 0;
  if (is_directory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!writable) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace host

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR *lpFilePart) try {
  if (!lpFileName) return host::fail(ERROR_INVALID_PARAMETER, 0u);
  host::FullPath fp;
  if (DWORD e = host::resolve_full(lpFileName, nullptr, &fp)) return host::fail(e, 0u);
  std::u16string full = host::render(fp);
  DWORD n = host::copy_wide_result(full, lpBuffer, nBufferLength);
  if (lpFilePart && n < nBufferLength) {
    // The last component, unless the path ends with a separator.
    size_t sep = full.find_last_of(u"\\/");
    *lpFilePart = sep != std::u16string::npos && sep + 1 < full.size() &&
                          fp.kind != host::FullPath::kVerbatim
                      ? lpBuffer + sep + 1
                      : nullptr;
  }
  return n;
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) try {
  std::u16string dir;
  if (DWORD e = host::current_dos_directory(&dir)) return host::fail(e, 0u);
  return host::copy_wide_result(dir, lpBuffer, nBufferLength);
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) try {
  if (!lpFileName) return host::fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
  std::string posix;
  bool missing;
  if (DWORD e = host::posix_path_from_dos(lpFileName, &posix, &missing))
    return host::fail(e, INVALID_FILE_ATTRIBUTES);
  if (missing) return host::fail(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
  struct stat st;
  if (stat(posix.c_str(), &st) != 0)
    return host::fail(host::error_for_path(errno, posix), INVALID_FILE_ATTRIBUTES);
  bool writable = faccessat(AT_FDCWD, posix.c_str(), W_OK, AT_EACCESS) == 0;
  return host::attributes_of(S_ISDIR(st.st_mode), writable);
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_FILE_ATTRIBUTES);
}
