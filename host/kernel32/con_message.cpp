// FormatMessageW and the local memory it hands out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "../internal/error.h"
#include "../internal/sys.h"
#include "../internal/sysmessages.h"
#include "../internal/text.h"
#include "../internal/utf.h"

namespace {

constexpr DWORD known_flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                              FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE |
                              FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                              FORMAT_MESSAGE_MAX_WIDTH_MASK;
constexpr WORD lang_english = 0x09;
constexpr int max_insert_number = 99;

// The insert values: an array of DWORD_PTR, or a va_list read in order (and
// each value once, so values already read are kept).
class Inserts {
 public:
  Inserts(va_list *args, bool array, int given) : args_(args), array_(array), given_(given) {}

  bool has(int n) const { return n >= 1 && n <= given_; }

  DWORD_PTR get(int n) {
    if (array_) return reinterpret_cast<const DWORD_PTR *>(args_)[n - 1];
    while (static_cast<int>(read_.size()) < n) read_.push_back(va_arg(*args_, DWORD_PTR));
    return read_[static_cast<size_t>(n) - 1];
  }

 private:
  va_list *args_;
  bool array_;
  int given_;
  std::vector<DWORD_PTR> read_;
};

struct InsertFormat {
  std::string flags;
  std::string width;
  std::string precision;  // without the dot; empty when none
  bool has_precision = false;
  int bits = 32;          // integer size; strings and characters: see wide
  bool wide = true;       // %s and %c take WCHAR unless h or S/C says otherwise
  char conversion = 's';
};

// Parses a printf format such as "-8.3ls"; false when it is not one
// that this host formats (floating point and * are not).
bool parse_format(std::u16string_view s, InsertFormat *format) {
  size_t i = 0;
  auto at = [&](size_t k) { return k < s.size() ? s[k] : u'\0'; };
  while (at(i) == u'-' || at(i) == u'+' || at(i) == u' ' || at(i) == u'#' || at(i) == u'0')
    format->flags.push_back(static_cast<char>(s[i++]));
  while (at(i) >= u'0' && at(i) <= u'9') format->width.push_back(static_cast<char>(s[i++]));
  if (at(i) == u'.') {
    ++i;
    format->has_precision = true;
    while (at(i) >= u'0' && at(i) <= u'9') format->precision.push_back(static_cast<char>(s[i++]));
  }
  std::u16string_view rest = s.substr(i);
  int bits = 32;
  bool narrow = false, wide = false;
  auto take = [&](std::u16string_view prefix) {
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    return true;
  };
  // Integer sizes follow this host's types: long is 64 bits.
  if (take(u"I32")) {
    bits = 32;
  } else if (take(u"I64") || take(u"ll") || take(u"l") || take(u"I") || take(u"z") ||
             take(u"j") || take(u"t")) {
    bits = 64;
    wide = true;
  } else if (take(u"hh")) {
    bits = 8;
    narrow = true;
  } else if (take(u"h")) {
    bits = 16;
    narrow = true;
  } else if (take(u"w")) {
    wide = true;
  }
  if (rest.size() != 1) return false;
  char c = static_cast<char>(rest[0]);
  if (!std::strchr("cCsSdiuoxXp", c) || rest[0] > 0x7F) return false;
  format->conversion = c;
  format->bits = bits;
  format->wide = (c == 's' || c == 'c') ? !narrow : wide;
  return true;
}

void pad(std::u16string text, const InsertFormat &format, std::u16string *out) {
  if (format.has_precision) {
    size_t limit =
        format.precision.empty() ? 0 : std::strtoul(format.precision.c_str(), nullptr, 10);
    if (text.size() > limit) text.resize(limit);
  }
  size_t width = format.width.empty() ? 0 : std::strtoul(format.width.c_str(), nullptr, 10);
  bool left = format.flags.find('-') != std::string::npos;
  if (!left && text.size() < width) out->append(width - text.size(), u' ');
  out->append(text);
  if (left && text.size() < width) out->append(width - text.size(), u' ');
}

// The byte or character that c shows as when a terminal would act on it
// rather than show it, else 0: the C0 controls, also in the DOS form that a
// file name gives them (U+F000 plus the control), DEL, the C1 controls, also
// as the stray bytes 0x80..0x9F of a name that is not UTF-8 (which an 8-bit
// terminal takes as C1), and the controls of bidirectional text, which
// reorder what follows them.
char16_t terminal_control(char16_t c) {
  if (host::utf::is_dos_mapped(c) && c - host::utf::kDosMappedBase < 0x20)
    return static_cast<char16_t>(c - host::utf::kDosMappedBase);
  if (c >= 0xDC80 && c <= 0xDC9F) return static_cast<char16_t>(c - 0xDC00);
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
      (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
    return c;
  return 0;
}

// The text with each character that a terminal would act on written as an
// escape: \x1b for a control up to 0x9F, \u202e for the others. Everything
// else stays as it is, and nothing is cut.
std::u16string escape_controls(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    char16_t control = terminal_control(c);
    if (!control) {
      out.push_back(c);
      continue;
    }
    char escape[8];
    if (control <= 0x9F) std::snprintf(escape, sizeof escape, "\\x%02x", control);
    else std::snprintf(escape, sizeof escape, "\\u%04x", control);
    out.append(escape, escape + std::strlen(escape));
  }
  return out;
}

void format_insert(DWORD_PTR value, const InsertFormat &format, bool escape, std::u16string *out) {
  auto show = [&](std::u16string s) { return pad(escape ? escape_controls(s) : s, format, out); };
  switch (format.conversion) {
    case 's':
    case 'S':
      if (!value) return pad(u"(null)", format, out);
      if (format.wide) return show(reinterpret_cast<const WCHAR *>(value));
      return show(host::utf16_from_posix(reinterpret_cast<const char *>(value)));
    case 'c':
    case 'C':
      if (format.wide) return show(std::u16string(1, static_cast<WCHAR>(value)));
      return show(host::utf16_from_posix(std::string(1, static_cast<char>(value))));
    default: break;
  }
  // A pointer shows as all its hexadecimal digits.
  std::string fmt = "%016llX";
  unsigned long long u = value;
  long long s = 0;
  bool is_signed = format.conversion == 'd' || format.conversion == 'i';
  if (format.conversion != 'p') {
    fmt = "%" + format.flags + format.width;
    if (format.has_precision) fmt += "." + format.precision;
    fmt += "ll";
    fmt.push_back(format.conversion);
    if (format.bits < 64) u &= (1ull << format.bits) - 1;
    bool negative = format.bits < 64 && ((u >> (format.bits - 1)) & 1);
    s = negative ? static_cast<long long>(u) - (1ll << format.bits) : static_cast<long long>(u);
  }
  int n = is_signed ? std::snprintf(nullptr, 0, fmt.c_str(), s)
                    : std::snprintf(nullptr, 0, fmt.c_str(), u);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  if (is_signed) std::snprintf(text.data(), text.size(), fmt.c_str(), s);
  else std::snprintf(text.data(), text.size(), fmt.c_str(), u);
  text.pop_back();
  out->append(text.begin(), text.end());
}

// Breaks lines longer than width at their last space, or within a word
// longer than the line; the line breaks already there stay.
std::u16string wrap(const std::u16string &text, size_t width) {
  std::u16string out;
  size_t line_start = 0;
  for (char16_t c : text) {
    if (c == u'\n') {
      out.push_back(c);
      line_start = out.size();
      continue;
    }
    if (out.size() - line_start >= width) {
      if (c == u' ') {
        // The space at the margin is where the line breaks.
        out.push_back(u'\n');
        line_start = out.size();
        continue;
      }
      size_t space = out.find_last_of(u' ');
      if (space != std::u16string::npos && space >= line_start) {
        out[space] = u'\n';
        line_start = space + 1;
      } else {
        out.push_back(u'\n');
        line_start = out.size();
      }
    }
    out.push_back(c);
  }
  return out;
}

// Expands the escapes and inserts of a message pattern; with
// escape_inserts, the characters of an insert that a terminal would act on
// are shown escaped.
std::u16string format_message(std::u16string_view p, Inserts *inserts, bool ignore_inserts,
                              bool escape_inserts, DWORD max_width) {
  std::u16string out;
  auto finish = [&] {
    return max_width > 0 && max_width < FORMAT_MESSAGE_MAX_WIDTH_MASK ? wrap(out, max_width) : out;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t c = p[i];
    if (c == u'\r' || c == u'\n') {
      if (max_width == 0) {
        out.push_back(c);
      } else {
        // With a width the text's own line ends are no breaks; %n still is.
        if (c == u'\r' && i + 1 < p.size() && p[i + 1] == u'\n') ++i;
        out.push_back(u' ');
      }
      continue;
    }
    if (c != u'%' || i + 1 >= p.size()) {
      out.push_back(c);
      continue;
    }
    char16_t e = p[++i];
    if (e >= u'1' && e <= u'9') {
      size_t start = i - 1;
      int n = e - u'0';
      if (i + 1 < p.size() && p[i + 1] >= u'0' && p[i + 1] <= u'9' &&
          n * 10 + (p[i + 1] - u'0') <= max_insert_number)
        n = n * 10 + (p[++i] - u'0');
      InsertFormat format;
      bool format_ok = true;
      if (i + 1 < p.size() && p[i + 1] == u'!') {
        size_t close = p.find(u'!', i + 2);
        if (close == std::u16string_view::npos) {
          format_ok = false;
        } else {
          format_ok = parse_format(p.substr(i + 2, close - i - 2), &format);
          i = close;
        }
      }
      if (ignore_inserts || !format_ok || !inserts->has(n)) {
        out.append(p.substr(start, i + 1 - start));
      } else {
        format_insert(inserts->get(n), format, escape_inserts, &out);
      }
      continue;
    }
    switch (e) {
      case u'0': return finish();  // the end of the message, without a line end
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u't': out.push_back(u'\t'); break;
      default: out.push_back(e); break;  // %%, %space, %., %! and any other
    }
  }
  return finish();
}

// The table language for a request: 0 or a neutral language is the user's
// (the language of the program's own texts); another is its translation,
// that of its primary language (neutral or default sublanguage), or English
// for English. False when this host has no table in that language.
bool system_language(LANGID requested, LANGID *out) {
  WORD primary = PRIMARYLANGID(requested);
  if (requested == 0 || primary == LANG_NEUTRAL) {
    *out = host::user_message_language();
    return true;
  }
  const LANGID candidates[] = {requested, static_cast<LANGID>(MAKELANGID(primary, SUBLANG_NEUTRAL)),
                               static_cast<LANGID>(MAKELANGID(primary, SUBLANG_DEFAULT))};
  for (LANGID id : candidates) {
    if (host::translation(id)) {
      *out = id;
      return true;
    }
  }
  *out = host::english_messages.language;
  return primary == lang_english;
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list *Arguments) {
  if (dwFlags & ~known_flags) return host::fail(ERROR_INVALID_FLAGS, 0u);
  if (!lpBuffer) return host::fail(ERROR_INVALID_PARAMETER, 0u);
  bool allocate = dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if (allocate) *reinterpret_cast<LPWSTR *>(lpBuffer) = nullptr;
  const WCHAR *pattern;
  int given;
  if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
    if (dwFlags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE) || !lpSource)
      return host::fail(ERROR_INVALID_PARAMETER, 0u);
    pattern = static_cast<const WCHAR *>(lpSource);
    // The caller's own pattern says how many inserts it passes.
    given = max_insert_number;
  } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
    LANGID language;
    if (!system_language(static_cast<LANGID>(dwLanguageId), &language))
      return host::fail(ERROR_RESOURCE_LANG_NOT_FOUND, 0u);
    pattern = host::system_message(dwMessageId, language);
    if (!pattern) return host::fail(ERROR_MR_MID_NOT_FOUND, 0u);
    // Callers pass one insert for a system text, and with an array there is
    // no knowing its length: nothing beyond %1 is read.
    given = 1;
  } else if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) {
    // No module of this host carries a message table.
    return host::fail(ERROR_RESOURCE_TYPE_NOT_FOUND, 0u);
  } else {
    return host::fail(ERROR_INVALID_PARAMETER, 0u);
  }
  if (!Arguments) given = 0;
  Inserts inserts(Arguments, (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0, given);
  std::u16string text;
  try {
    // The system's texts are written to terminals with the caller's file
    // name in them; a caller's own pattern gets its inserts as given.
    bool escape = (dwFlags & FORMAT_MESSAGE_FROM_STRING) == 0;
    text = format_message(pattern, &inserts, (dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0,
                          escape, dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
  }
  if (text.empty()) {
    if (!allocate && nSize > 0) lpBuffer[0] = 0;
    return host::fail(ERROR_SUCCESS, 0u);
  }
  WCHAR *dest = lpBuffer;
  if (allocate) {
    size_t units = std::max<size_t>(text.size() + 1, nSize);
    dest = static_cast<WCHAR *>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR)));
    if (!dest) return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0u);
    *reinterpret_cast<LPWSTR *>(lpBuffer) = dest;
  } else if (text.size() + 1 > nSize) {
    return host::fail(ERROR_INSUFFICIENT_BUFFER, 0u);
  }
  text.copy(dest, text.size());
  dest[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (uFlags & ~(LMEM_FIXED | LMEM_ZEROINIT)) return host::fail(ERROR_INVALID_PARAMETER, nullptr);
  // malloc(0) may give NULL, which would read as a failure.
  void *p = host::sys.malloc(uBytes ? uBytes : 1);
  if (!p) return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  if (uFlags & LMEM_ZEROINIT) std::memset(p, 0, uBytes);
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  free(hMem);
  return nullptr;
}
