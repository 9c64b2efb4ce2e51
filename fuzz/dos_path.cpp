// DOS path normalisation (host::full_dos_path, GetFullPathNameW) and the
// way from a DOS path to a POSIX one (host::posix_path_from_dos).
//
// Input: the name, then after a NUL the current directory for the pure
// normalisation, then after another NUL one byte for the size of the buffer
// handed to GetFullPathNameW; names are UTF-8, read losslessly as the host
// reads arguments. Runs in a fixture directory made once, with C: mapped to
// it and D: to a directory below it, and entries that differ only in letter
// case. Checked:
// - full_dos_path fails only with ERROR_INVALID_NAME, and only for an empty
//   name, a UNC name without a server, or a current directory that is not
//   itself a full path;
// - its result is full: normalising it again, against any current
//   directory, gives it back unchanged; outside the names that are passed on
//   verbatim (\\?\ and \\.\ other than drives and unix), it has no '/', no
//   empty, "." or ".." component, and an upper-case drive letter;
// - GetFullPathNameW writes within the buffer it is given, returns the
//   length (or the size needed), and its file part points into the buffer;
// - posix_path_from_dos fails only with the documented errors; a name on a
//   drive stays inside that drive's directory; every result is absolute,
//   without empty, "." or ".." components;
// - the name's bytes, read as a POSIX path, survive the round trip through
//   the DOS form: each component to its DOS form and back gives the same
//   bytes, the DOS form holds no character that DOS names cannot and gives
//   itself back, and the whole path comes back the same from its DOS path on
//   a drive, from the DOS form of the \\?\unix namespace and from its POSIX
//   form after \\?\unix/.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <windows.h>

#include "../host/internal/dospath.h"
#include "../host/internal/text.h"
#include "../host/internal/utf.h"
#include "support.h"

namespace {

std::string fixture;

void remove_fixture() {
  if (!fixture.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(fixture, ignored);
  }
}

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// \\?\ and \\.\ names other than drive and unix names are kept as written.
bool is_verbatim(std::u16string_view full) {
  if (full.size() < 4 || !is_sep(full[0]) || !is_sep(full[1]) || (full[2] != u'?' && full[2] != u'.') ||
      !is_sep(full[3]))
    return false;
  std::u16string_view p = full.substr(4);
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (p.size() >= 2 && letter(p[0]) && p[1] == u':' && (p.size() == 2 || is_sep(p[2]))) return false;
  return !(p.size() >= 4 && (p[0] | 0x20) == u'u' && (p[1] | 0x20) == u'n' && (p[2] | 0x20) == u'i' &&
           (p[3] | 0x20) == u'x' && (p.size() == 4 || is_sep(p[4])));
}

// The components of a normalised result after its root, for the checks.
void check_components(std::u16string_view full, const std::string &context) {
  size_t root;
  if (full.size() >= 2 && full[1] == u':') {
    FUZZ_CHECK(full[0] >= u'A' && full[0] <= u'Z', context);
    FUZZ_CHECK(full.size() >= 3 && full[2] == u'\\', context);
    root = 3;
  } else if (full.substr(0, 4) == u"\\\\?\\" && full.size() >= 6 && full[5] == u':') {
    FUZZ_CHECK(full[4] >= u'A' && full[4] <= u'Z', context);
    FUZZ_CHECK(full.size() >= 7 && full[6] == u'\\', context);
    root = 7;
  } else if (full.substr(0, 8) == u"\\\\?\\unix") {
    FUZZ_CHECK(full.size() >= 9 && full[8] == u'\\', context);
    root = 9;
  } else {
    // \\server\share: the root holds two names.
    FUZZ_CHECK(full.substr(0, 2) == u"\\\\" && full.size() > 2, context);
    size_t server_end = full.find(u'\\', 2);
    if (server_end == std::u16string_view::npos) return;
    size_t share_end = full.find(u'\\', server_end + 1);
    if (share_end == std::u16string_view::npos) return;
    root = share_end + 1;
  }
  FUZZ_CHECK(full.find(u'/') == std::u16string_view::npos, context);
  std::u16string_view rest = full.substr(root);
  while (!rest.empty()) {
    size_t sep = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, sep);
    FUZZ_CHECK(!part.empty() && part != u"." && part != u"..", context);
    if (sep == std::u16string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
}

void check_posix(std::string_view posix, const std::string &context) {
  FUZZ_CHECK(!posix.empty() && posix[0] == '/', context);
  std::string_view rest = posix.substr(1);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  while (!rest.empty()) {
    size_t sep = rest.find('/');
    std::string_view part = rest.substr(0, sep);
    FUZZ_CHECK(!part.empty() && part != "." && part != "..", context);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
}

// POSIX -> DOS -> POSIX and DOS -> POSIX -> DOS for the components of bytes,
// and for the path they make, on a drive and outside every drive.
void check_round_trip(std::string_view bytes) {
  std::string rel;
  size_t i = 0;
  while (i <= bytes.size()) {
    size_t j = std::min(bytes.find('/', i), bytes.size());
    std::string_view part = bytes.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == "." || part == "..") continue;
    std::string context = "component " + fuzz::show(host::utf16_from_posix(part));
    std::u16string dos = host::utf::dos_name_from_posix(part);
    FUZZ_CHECK(host::utf::posix_name_from_dos(dos) == part, context + ": back from " + fuzz::show(dos));
    FUZZ_CHECK(host::utf::dos_name_from_posix(host::utf::posix_name_from_dos(dos)) == dos, context);
    for (char16_t c : dos)
      FUZZ_CHECK(!host::utf::is_dos_reserved(c) && c != u'/', context + ": DOS form " + fuzz::show(dos));
    if (!rel.empty()) rel.push_back('/');
    rel += part;
  }
  if (rel.empty()) return;
  std::string context = "path " + fuzz::show(host::utf16_from_posix(rel));
  std::string on_drive = fixture + "/" + rel, back;
  std::u16string dos;
  FUZZ_CHECK(host::dos_path_from_posix(on_drive, &dos), context + ": no drive");
  FUZZ_CHECK(host::posix_path_as_written(dos, &back) == ERROR_SUCCESS && back == on_drive,
             context + ": " + fuzz::show(dos) + " gave " + fuzz::show(host::utf16_from_posix(back)));
  std::string outside = "/opla-fuzz-nowhere/" + rel;
  std::u16string unix_dos = host::dos_form_of_posix(outside);
  FUZZ_CHECK(unix_dos.find(u'"') == std::u16string::npos, context + ": " + fuzz::show(unix_dos));
  FUZZ_CHECK(host::posix_path_from_dos(unix_dos, &back) == ERROR_SUCCESS && back == outside,
             context + ": " + fuzz::show(unix_dos) + " gave " + fuzz::show(host::utf16_from_posix(back)));
  std::u16string posix_form = u"\\\\?\\unix" + host::utf16_from_posix(outside), full;
  FUZZ_CHECK(host::posix_path_from_dos(posix_form, &back) == ERROR_SUCCESS && back == outside,
             context + ": the POSIX form gave " + fuzz::show(host::utf16_from_posix(back)));
  FUZZ_CHECK(host::full_dos_path(posix_form, u"C:\\", &full) == ERROR_SUCCESS && full == unix_dos,
             context + ": the POSIX form's full path " + fuzz::show(full));
}

bool is_under(std::string_view posix, std::string_view dir) {
  return posix == dir || (posix.substr(0, dir.size()) == dir && posix.size() > dir.size() && posix[dir.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/opla-fuzz-dospath-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  fixture = tmpl;
  atexit(remove_fixture);
  namespace fs = std::filesystem;
  fs::create_directories(fixture + "/Sub/Deeper");
  fs::create_directories(fixture + "/sub");
  fs::create_directories(fixture + "/Other Dir");
  std::ofstream(fixture + "/Sub/File.TXT") << "x";
  std::ofstream(fixture + "/Sub/file.txt") << "x";
  std::ofstream(fixture + "/README") << "x";
  // The drive map is read once, at its first use.
  std::string drives = "C:=" + fixture + ";D:=" + fixture + "/Sub";
  setenv("ZELK_DRIVES", drives.c_str(), 1);
  if (chdir((fixture + "/Sub").c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string_view> parts = fuzz::fields(fuzz::bytes(data, size), 3);
  std::u16string name = host::utf16_from_posix(parts[0]);
  std::u16string cwd = parts.size() > 1 ? host::utf16_from_posix(parts[1]) : std::u16string(u"C:\\work");
  std::string context = "name " + fuzz::show(name) + " in " + fuzz::show(cwd);
  check_round_trip(parts[0]);

  // The pure normalisation.
  std::u16string full;
  DWORD e = host::full_dos_path(name, cwd, &full);
  std::u16string cwd_full;
  // A name kept verbatim is full, but no directory to resolve names in.
  bool cwd_is_full =
      host::full_dos_path(cwd, u"C:\\", &cwd_full) == ERROR_SUCCESS && cwd_full == cwd && !is_verbatim(cwd);
  // A current directory on a server named "?" or "." (which the host never
  // has) makes names that read back as \\?\ and \\.\ names.
  bool odd_server = cwd.size() == 3 && is_sep(cwd[0]) && is_sep(cwd[1]) && (cwd[2] == u'?' || cwd[2] == u'.');
  if (e != ERROR_SUCCESS) {
    FUZZ_CHECK(e == ERROR_INVALID_NAME, context + ": error " + std::to_string(e));
    // A UNC name without a server ("\\\\", "\\\\\\x") is refused too.
    bool no_server = name.size() >= 2 && is_sep(name[0]) && is_sep(name[1]) && (name.size() == 2 || is_sep(name[2]));
    FUZZ_CHECK(name.empty() || no_server || !cwd_is_full, context + ": refused");
  } else {
    context += " gave " + fuzz::show(full);
    FUZZ_CHECK(!full.empty(), context);
    for (std::u16string_view other : {u"C:\\", u"Q:\\elsewhere\\x", u"\\\\?\\unix\\tmp"}) {
      if (odd_server) break;
      std::u16string again;
      FUZZ_CHECK(host::full_dos_path(full, other, &again) == ERROR_SUCCESS && again == full,
                 context + ", then " + fuzz::show(again));
    }
    if (!is_verbatim(full) && !odd_server) check_components(full, context);
  }

  // The exported form, with a buffer of a chosen size, over the real
  // current directory.
  if (!name.empty()) {
    DWORD cap = parts.size() > 2 && !parts[2].empty() ? static_cast<unsigned char>(parts[2][0]) : 300;
    std::unique_ptr<WCHAR[]> buf(new WCHAR[cap ? cap : 1]);
    WCHAR *file_part = nullptr;
    DWORD n = GetFullPathNameW(name.c_str(), cap, cap ? buf.get() : nullptr, &file_part);
    std::u16string cur;
    DWORD ce = host::current_dos_directory(&cur);
    std::u16string expected;
    if (ce == ERROR_SUCCESS && host::full_dos_path(name, cur, &expected) == ERROR_SUCCESS) {
      std::u16string_view want = expected;
      if (want.find(u'\0') != std::u16string_view::npos) want = want.substr(0, want.find(u'\0'));
      if (n < cap) {
        FUZZ_CHECK(n == want.size() && std::u16string_view(buf.get(), n) == want && buf[n] == 0,
                   context + ": GetFullPathNameW gave " + std::to_string(n));
        FUZZ_CHECK(!file_part || (file_part > buf.get() && file_part < buf.get() + n),
                   context + ": file part outside the result");
      } else {
        FUZZ_CHECK(n == want.size() + 1, context + ": size needed " + std::to_string(n));
      }
    }
  }

  // To a POSIX path, on the fixture drives.
  std::string posix;
  DWORD pe = host::posix_path_from_dos(name, &posix);
  if (pe != ERROR_SUCCESS) {
    FUZZ_CHECK(pe == ERROR_PATH_NOT_FOUND || pe == ERROR_BAD_NETPATH || pe == ERROR_INVALID_NAME,
               "name " + fuzz::show(name) + ": error " + std::to_string(pe));
    return 0;
  }
  std::string pcontext = "name " + fuzz::show(name) + " gave " + fuzz::show(posix);
  check_posix(posix, pcontext);
  std::u16string real_full;
  std::u16string cur;
  if (host::current_dos_directory(&cur) == ERROR_SUCCESS &&
      host::full_dos_path(name, cur, &real_full) == ERROR_SUCCESS && real_full.size() >= 2) {
    char16_t drive = real_full[1] == u':' ? real_full[0]
                     : real_full.size() >= 6 && real_full.substr(0, 4) == u"\\\\?\\" && real_full[5] == u':'
                         ? real_full[4]
                         : 0;
    if (drive == u'C') FUZZ_CHECK(is_under(posix, fixture), pcontext);
    if (drive == u'D') FUZZ_CHECK(is_under(posix, fixture + "/Sub"), pcontext);
  }
  return 0;
}
