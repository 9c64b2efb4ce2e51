// The launcher's program search over arbitrary PATH and PATHEXT values and
// names: its element scanner and the building of candidates in fixed
// buffers, which AddressSanitizer watches for any write past them.
//
// Input: the name, PATH and PATHEXT, separated by NUL (a missing field
// leaves its variable unset). The values are set as POSIX environment
// variables, so that PATH is read as the host reads it: a value whose first
// element begins with a drive letter, ':' and '\' as a DOS list, any other
// as a POSIX one, which must come out as exactly as many directories as ':'
// makes, whatever ';', '\' or '"' their names hold. The run happens in a fixture
// directory made once, holding programs with and without extensions, names
// with spaces, quotes and ';', and a directory whose programs' full paths
// come close to MAX_PATH, so that searches also succeed. Checked, for a
// program found: its full path is shorter than MAX_PATH, names an existing
// file, and ends with a separator, the name searched for and one of the
// extensions of PATHEXT, or none.
#define wmain opla_wmain
#include "../programs/opla/opla.cpp"
#undef wmain

#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "../host/internal/dospath.h"
#include "../host/internal/text.h"
#include "support.h"

namespace {

std::string fixture;

void remove_fixture() {
  if (!fixture.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(fixture, ignored);
  }
}

void touch(const std::string &rel) {
  std::filesystem::path p = std::filesystem::path(fixture) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
}

// Whether s ends with a separator and then tail.
bool ends_with_component(std::u16string_view s, std::u16string_view tail) {
  return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail && s[s.size() - tail.size() - 1] == u'\\';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/opla-fuzz-search-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  fixture = tmpl;
  atexit(remove_fixture);
  for (const char *rel : {"tool.exe", "bin/tool.exe", "bin/Tool.COM", "bin/run.bat", "bin/plain", "bin/a.b.cmd",
                          "with space/app.exe", "semi;colon/x.cmd", "quote\"dir/q.exe", "Mixed/Case.Exe",
                          "bin/dir.exe/inner"})
    touch(rel);
  // Full paths from 252 to 261 characters, around MAX_PATH.
  std::string deep(250 - fixture.size() - 1 - 6, 'd');
  for (const char *name : {"/a.exe", "/abcd.exe", "/abcdefg.exe", "/abcdefghij.exe"}) touch(deep + name);
  if (chdir(fixture.c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string_view> parts = fuzz::fields(fuzz::bytes(data, size), 3);
  std::u16string name = host::utf16_from_posix(parts[0]);
  std::string path = parts.size() > 1 ? std::string(parts[1]) : std::string();
  std::string pathext = parts.size() > 2 ? std::string(parts[2].substr(0, parts[2].find('\0'))) : std::string();
  if (parts.size() > 1) setenv("PATH", path.c_str(), 1);
  else unsetenv("PATH");
  if (parts.size() > 2) setenv("PATHEXT", pathext.c_str(), 1);
  else unsetenv("PATHEXT");

  if (parts.size() > 1 && !path.empty() && path.find('\0') == std::string::npos) {
    std::u16string shown = host::dos_form_of_search_path(path);
    std::string_view first = path;
    while (!first.empty() && first[0] == ';') first.remove_prefix(1);
    if (!first.empty() && first[0] == '"') first.remove_prefix(1);
    bool dos_form = first.size() >= 3 && isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':' &&
                    first[2] == '\\';
    if (!dos_form) {
      size_t directories = std::count(path.begin(), path.end(), ':') + 1;
      FUZZ_CHECK(host::search_path_elements(shown).size() == directories,
                 "PATH=" + fuzz::show(host::utf16_from_posix(path)) + " shown as " + fuzz::show(shown));
    }
  }

  WCHAR *full = nullptr;
  BOOL found = search_path(name.c_str(), &full);
  if (!found) {
    FUZZ_CHECK(full == nullptr, "a result without success");
    return 0;
  }
  FUZZ_CHECK(full != nullptr, "success without a result");
  std::u16string result = full;
  free(full);
  std::string context = fuzz::show(name) + " with PATH=" + fuzz::show(path) + " PATHEXT=" + fuzz::show(pathext) +
                        " gave " + fuzz::show(result);
  FUZZ_CHECK(result.size() < MAX_PATH, context);
  FUZZ_CHECK(GetFileAttributesW(result.c_str()) != INVALID_FILE_ATTRIBUTES, context);

  // The stem is the name itself for a bare name, else what follows its
  // directory in its full form.
  std::u16string stem = name;
  if (name.find_first_of(u"/\\:") != std::u16string::npos) {
    std::unique_ptr<WCHAR[]> buf(new WCHAR[8192]);
    DWORD n = GetFullPathNameW(name.c_str(), 8192, buf.get(), nullptr);
    FUZZ_CHECK(n > 0 && n < 8192, context);
    std::u16string_view f(buf.get(), n);
    stem = f.substr(f.rfind(u'\\') + 1);
  }
  // PATHEXT as the launcher reads it: its own list when the variable is
  // empty or too long.
  std::unique_ptr<WCHAR[]> ext_buf(new WCHAR[8192]);
  DWORD n = GetEnvironmentVariableW(u"PATHEXT", ext_buf.get(), 8192);
  std::u16string exts = n && n < 8192 ? std::u16string(ext_buf.get(), n) : std::u16string(u".bat;.com;.cmd;.exe");
  bool formed = ends_with_component(result, stem);
  for (size_t start = 0; !formed;) {
    size_t end = exts.find(u';', start);
    std::u16string ext = exts.substr(start, end == std::u16string::npos ? end : end - start);
    formed = ends_with_component(result, stem + ext);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  FUZZ_CHECK(formed, context);
  return 0;
}
