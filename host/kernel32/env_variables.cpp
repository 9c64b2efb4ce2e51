// The process environment as the Windows API shows it.
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <new>
#include <string>

#include "../internal/casefold.h"
#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/text.h"
#include "../internal/utf.h"
#include "../internal/wresult.h"

extern char **environ;

namespace {

// What the system supplies when the environment has no PATHEXT. The last,
// empty element lets a program without an extension, the usual form here,
// be found by a program search.
constexpr std::u16string_view kDefaultPathext = u".COM;.EXE;.BAT;.CMD;";

// The name under which the environment holds the variable name: that exact
// name when it is there, otherwise the first entry of the environment whose
// name equals it ignoring case, as variable names do in the Windows API.
// Empty when there is none.
std::string environment_name(std::u16string_view name) {
  std::string bytes = host::posix_from_utf16(name);
  if (getenv(bytes.c_str())) return bytes;
  for (char **e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view entry_name = entry.substr(0, eq);
    if (host::equal_ignoring_case(entry_name, name))
      return std::string(entry_name);
  }
  return {};
}

bool is_name(std::u16string_view found, std::u16string_view expected) {
  return host::equal_ignoring_case(found, expected);
}

}  // namespace

namespace host {

namespace {

// A PATH in POSIX form, directories separated by ':', in DOS form: each
// absolute directory as its DOS path (\\?\unix\... when no drive holds it),
// a relative one relative still, with '\' separators; either with its
// components in their DOS form, like every file name, so that a '\' or a
// '"' of a name can neither split it nor end a quote. An empty one (the
// POSIX spelling of the current directory) is ".". Joined by ';', and an
// element that holds a ';' of its own in double quotes, which the program
// search honours.
std::u16string dos_search_path(std::string_view posix) {
  std::u16string out;
  out.reserve(posix.size() + 16);
  size_t i = 0;
  while (i <= posix.size()) {
    size_t j = posix.find(':', i);
    if (j == std::string_view::npos) j = posix.size();
    std::string_view dir = posix.substr(i, j - i);
    if (i > 0) out.push_back(u';');
    size_t start = out.size();
    if (dir.empty()) {
      out.push_back(u'.');
    } else if (dir[0] == '/') {
      out += dos_form_of_posix(dir);
    } else {
      utf::append_dos_name_from_posix(&out, dir);
      std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), u'/', u'\\');
    }
    if (out.find(u';', start) != std::u16string::npos) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), u'"');
      out.push_back(u'"');
    }
    i = j + 1;
  }
  return out;
}

// Whether a PATH is plainly in DOS form already: its first element (after
// any empty ones, and inside its double quote if it has one) begins with a
// drive letter, a colon and a backslash ("C:\bin;...", ";\"C:\a;b\""). As
// POSIX directories that would be a relative "C" followed by "\bin;...",
// which no one writes.
bool is_dos_search_path(std::string_view raw) {
  size_t i = raw.find_first_not_of(';');
  if (i == std::string_view::npos) return false;
  if (raw[i] == '"') ++i;
  return raw.size() >= i + 3 && utf::is_ascii_letter(raw[i]) && raw[i + 1] == ':' && raw[i + 2] == '\\';
}

}  // namespace

std::u16string dos_form_of_search_path(std::string_view value) {
  return is_dos_search_path(value) ? utf16_from_posix(value) : dos_search_path(value);
}

}  // namespace host

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) try {
  if (!lpName || !*lpName) return host::fail(ERROR_INVALID_PARAMETER, 0u);
  std::u16string_view name = lpName;
  if (name.find(u'=') != std::u16string_view::npos)
    return host::fail(ERROR_ENVVAR_NOT_FOUND, 0u);
  std::string found = environment_name(name);
  std::u16string value;
  if (found.empty()) {
    if (!is_name(name, u"PATHEXT")) return host::fail(ERROR_ENVVAR_NOT_FOUND, 0u);
    value = kDefaultPathext;
  } else {
    std::string_view raw = getenv(found.c_str());
    std::u16string found16 = host::utf16_from_posix(found);
    if (is_name(found16, u"PATH") && !raw.empty()) {
      value = host::dos_form_of_search_path(raw);
    } else {
      value = host::utf16_from_posix(raw);
    }
  }
  if (value.empty()) {
    // An empty value gives 0 like an absent one; the last error tells them apart.
    if (lpBuffer && nSize > 0) lpBuffer[0] = 0;
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return host::copy_wide_result(value, lpBuffer, nSize);
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) try {
  if (!lpName || !*lpName) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  std::u16string_view name = lpName;
  if (name.find(u'=') != std::u16string_view::npos)
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  // A variable that exists under another letter case is the same variable.
  std::string target = environment_name(name);
  if (target.empty()) target = host::posix_from_utf16(name);
  int rc = lpValue ? setenv(target.c_str(), host::posix_from_utf16(lpValue).c_str(), 1)
                   : unsetenv(target.c_str());
  if (rc != 0) return host::fail(host::error_from_errno(errno), FALSE);
  return TRUE;
} catch (const std::bad_alloc &) {
  return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
}
