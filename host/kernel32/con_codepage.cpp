// Code pages: the locale's character set, and conversion between UTF-16 and
// code-page bytes (UTF-8 by the host's lossless rule, everything else through
// the C library's iconv).
#include <errno.h>
#include <iconv.h>

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../internal/codepage.h"
#include "../internal/error.h"
#include "../internal/text.h"
#include "../internal/utf.h"

namespace host {

// Windows numbers for the character sets that locales name. Where Windows
// has no number for an ISO-8859 part (10, 11, 14, 16) this host continues the
// 28590 + part series, so that such a locale still converts.
const CodePageName code_pages[] = {
    {437, "IBM437", "ibm437 cp437 437"},
    {737, "CP737", "cp737"},
    {775, "CP775", "cp775 ibm775"},
    {850, "IBM850", "ibm850 cp850 850"},
    {852, "IBM852", "ibm852 cp852"},
    {855, "IBM855", "ibm855 cp855"},
    {857, "IBM857", "ibm857 cp857"},
    {858, "IBM858", "ibm858 cp858"},
    {860, "IBM860", "ibm860 cp860"},
    {861, "IBM861", "ibm861 cp861"},
    {862, "IBM862", "ibm862 cp862"},
    {863, "IBM863", "ibm863 cp863"},
    {864, "IBM864", "ibm864 cp864"},
    {865, "IBM865", "ibm865 cp865"},
    {866, "IBM866", "ibm866 cp866 866"},
    {869, "IBM869", "ibm869 cp869"},
    {874, "CP874", "cp874 windows874 tis620"},
    {932, "CP932", "cp932 shiftjis sjis windows31j mskanji"},
    {936, "CP936", "cp936 gbk"},
    {949, "CP949", "cp949 uhc"},
    {950, "CP950", "cp950 big5"},
    {1250, "CP1250", "cp1250 windows1250"},
    {1251, "CP1251", "cp1251 windows1251"},
    {1252, "CP1252", "cp1252 windows1252"},
    {1253, "CP1253", "cp1253 windows1253"},
    {1254, "CP1254", "cp1254 windows1254"},
    {1255, "CP1255", "cp1255 windows1255"},
    {1256, "CP1256", "cp1256 windows1256"},
    {1257, "CP1257", "cp1257 windows1257"},
    {1258, "CP1258", "cp1258 windows1258"},
    {1361, "JOHAB", "johab cp1361"},
    {10000, "MACINTOSH", "macintosh macroman mac"},
    {20127, "ASCII", "ansix341968 ansix341986 ascii usascii iso646us us"},
    {20866, "KOI8-R", "koi8r"},
    {20936, "GB2312", "gb2312 euccn"},
    {21866, "KOI8-U", "koi8u"},
    {28591, "ISO-8859-1", "iso88591 latin1 l1"},
    {28592, "ISO-8859-2", "iso88592 latin2 l2"},
    {28593, "ISO-8859-3", "iso88593 latin3 l3"},
    {28594, "ISO-8859-4", "iso88594 latin4 l4"},
    {28595, "ISO-8859-5", "iso88595 cyrillic"},
    {28596, "ISO-8859-6", "iso88596 arabic"},
    {28597, "ISO-8859-7", "iso88597 greek"},
    {28598, "ISO-8859-8", "iso88598 hebrew"},
    {28599, "ISO-8859-9", "iso88599 latin5 l5"},
    {28600, "ISO-8859-10", "iso885910 latin6 l6"},
    {28601, "ISO-8859-11", "iso885911"},
    {28603, "ISO-8859-13", "iso885913 latin7 l7"},
    {28604, "ISO-8859-14", "iso885914 latin8 l8"},
    {28605, "ISO-8859-15", "iso885915 latin9 l9"},
    {28606, "ISO-8859-16", "iso885916 latin10 l10"},
    {50220, "ISO-2022-JP", "iso2022jp"},
    {50225, "ISO-2022-KR", "iso2022kr"},
    {51932, "EUC-JP", "eucjp ujis"},
    {51949, "EUC-KR", "euckr"},
    {54936, "GB18030", "gb18030"},
    {65000, "UTF-7", "utf7"},
    {65001, "UTF-8", "utf8"},
};

const size_t code_page_count = sizeof code_pages / sizeof code_pages[0];

namespace {

// A linear search by number; null means that the table has no such page. The symbolic values such
// as CP_ACP have no row, so resolve_code_page must turn them into a real number before encode or
// decode is called.
const CodePageName *find_code_page(UINT cp) {
  for (const CodePageName &entry : code_pages)
    if (entry.code_page == cp) return &entry;
  return nullptr;
}

// Code points go to and come from iconv as UTF-32 in the machine's byte
// order, which needs no byte-order mark.
const char *utf32_name() {
  // The names with an explicit byte order keep iconv from writing a byte-order mark, which the
  // plain name "UTF-32" may add in front of the output.
  return std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
}

// Takes out what a decoder holds back (the code page for Vietnamese waits
// for a combining mark after each letter) and returns it to its initial
// state.
void flush_decoder(iconv_t cd, std::u16string *out) {
  char32_t buf[8];
  char *o = reinterpret_cast<char *>(buf);
  size_t o_left = sizeof buf;
  // A null input asks iconv to write out what it holds and go back to the initial state. The count
  // comes from how far o moved, so nothing held means that nothing is appended.
  iconv(cd, nullptr, nullptr, &o, &o_left);
  size_t n = static_cast<size_t>(o - reinterpret_cast<char *>(buf)) / sizeof(char32_t);
  for (size_t k = 0; k < n; ++k) utf::append_utf16(out, buf[k]);
}

// Owns one iconv descriptor and closes it on every way out of encode and decode. Copying is
// deleted because two owners would close the same descriptor twice. Check ok() before using get().
class Converter {
 public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  // iconv_open reports failure as (iconv_t)-1, not as null. A page in the table can still fail
  // here when the C library has no converter for it.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The encoding side: code points through iconv, with the substitutions.
class Encoder {
 public:
  // Keeps the pointers without copying, so the converter, the default bytes and the output must
  // outlive the encoder. A null default_bytes selects '?' as the substitute.
  Encoder(iconv_t cd, const std::string *default_bytes, std::string *out, bool *used_default)
      : cd_(cd), default_bytes_(default_bytes), out_(out), used_default_(used_default) {}

  // Converts n code points; false on a failure other than a missing character.
  bool convert(const char32_t *text, size_t n, bool substituting = false) {
    char *in = reinterpret_cast<char *>(const_cast<char32_t *>(text));
    size_t in_left = n * sizeof(char32_t);
    while (in_left > 0) {
      char buf[1024];
      char *o = buf;
      size_t o_left = sizeof buf;
      size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
      // errno is saved at once, since the append below may allocate memory and change it.
      int e = errno;
      out_->append(buf, static_cast<size_t>(o - buf));
      if (r != static_cast<size_t>(-1)) continue;
      // The output buffer was full. What it held is already appended and iconv has moved in
      // forward, so the next round goes on from there with an empty buffer.
      if (e == E2BIG) continue;
      if (e != EILSEQ) return false;
      in += sizeof(char32_t);
      // On EILSEQ iconv leaves in at the character it could not convert, so one UTF-32 unit is
      // stepped over and a substitute written in its place. With U+0061 U+4E00 U+0062 for
      // ISO-8859-1, the first round writes "a", the substitute is "?", and the next round writes
      // "b".
      in_left -= sizeof(char32_t);
      // Reached when the substitute '?' itself cannot be converted. The plain byte is written
      // instead of calling substitute() again, which would recurse without end.
      if (substituting) {
        out_->push_back('?');
      } else if (!substitute()) {
        return false;
      }
    }
    return true;
  }

  // The stand-in for a character that the code page lacks.
  bool substitute() {
    *used_default_ = true;
    if (!default_bytes_) {
      // Through the converter, so that a stateful code page gets it in the
      // right shift state.
      static const char32_t question = U'?';
      return convert(&question, 1, true);
    }
    raw(*default_bytes_);
    return true;
  }

  // Bytes written as they are, from the code page's initial shift state.
  void raw(std::string_view bytes) {
    // In a page such as ISO-2022-JP, bytes after an escape sequence are read as part of a
    // double-byte set. Going back to the initial state first keeps the raw bytes from being taken
    // for halves of such characters.
    reset_shift();
    out_->append(bytes);
  }

  void reset_shift() {
    char buf[32];
    char *o = buf;
    size_t o_left = sizeof buf;
    // With null input, iconv writes the sequence that returns to the initial state, for instance
    // the escape back to ASCII. For a page without shift states it writes nothing.
    iconv(cd_, nullptr, nullptr, &o, &o_left);
    out_->append(buf, static_cast<size_t>(o - buf));
  }

 private:
  iconv_t cd_;
  const std::string *default_bytes_;
  std::string *out_;
  bool *used_default_;
};

}  // namespace

// Reduces a charset name to lower-case ASCII letters and digits, so that "ISO_8859-15" and
// "iso8859-15" both become "iso885915". The names in the table are stored in this form; a new
// entry written with hyphens or capitals would never match.
std::string charset_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (utf::is_ascii_letter(c) || (c >= '0' && c <= '9')) key.push_back(utf::ascii_lower(c));
  }
  return key;
}

UINT code_page_of_charset(std::string_view name) {
  std::string key = charset_key(name);
  if (key.empty()) return 0;
  for (const CodePageName &entry : code_pages) {
    std::string_view names = entry.charsets;
    while (!names.empty()) {
      size_t space = names.find(' ');
      // Whole names are compared, so "iso88591" does not match the row of "iso885910". When no
      // space is left, substr up to npos takes the last name, and the next line then ends the
      // loop.
      if (names.substr(0, space) == key) return entry.code_page;
      names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
    }
  }
  return 0;
}

UINT locale_code_page() {
  const char *locale = nullptr;
  // The POSIX order of precedence for the character type. A variable that is set but empty counts
  // as unset, so the next one is tried.
  for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (!locale) return CP_UTF8;
  // language[_territory][.codeset][@modifier]
  std::string_view s(locale);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return CP_UTF8;
  std::string_view codeset = s.substr(dot + 1);
  // Drops the modifier: "de_DE.ISO-8859-15@euro" leaves "ISO-8859-15", which gives 28605. Without
  // an '@', find returns npos and the whole codeset is kept.
  codeset = codeset.substr(0, codeset.find('@'));
  UINT cp = code_page_of_charset(codeset);
  // A codeset that the table does not know falls back to UTF-8, so this function never returns 0
  // and its callers need no failure path.
  return cp ? cp : CP_UTF8;
}

// Turns the symbolic pages into real numbers and checks the others against the table; 0 means
// unsupported. The locale is read from the environment on each call, so a change of LANG shows in
// the next conversion.
UINT resolve_code_page(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP: return locale_code_page();
    case CP_MACCP: return 10000;
    default: return find_code_page(code_page) ? code_page : 0;
  }
}

// Appends to out and may leave part of the text there when it fails, so callers must discard out
// on an error. Ordinary characters are gathered in run and converted together; a stray byte or a
// lone surrogate interrupts the run. UTF-8 takes neither default_bytes nor iconv and leaves
// *used_default false.
DWORD encode(UINT cp, std::u16string_view text, const std::string *default_bytes,
             std::string *out, bool *used_default) {
  *used_default = false;
  if (cp == CP_UTF8) {
    out->append(posix_from_utf16(text));
    return ERROR_SUCCESS;
  }
  const CodePageName *entry = find_code_page(cp);
  if (!entry) return ERROR_INVALID_PARAMETER;
  Converter conv(entry->iconv_name, utf32_name());
  if (!conv.ok()) return ERROR_INVALID_PARAMETER;
  Encoder enc(conv.get(), default_bytes, out, used_default);
  std::u32string run;
  auto flush = [&] {
    bool ok = enc.convert(run.data(), run.size());
    run.clear();
    return ok;
  };
  for (size_t i = 0; i < text.size();) {
    char32_t c = utf::next_utf16(text, &i);
    // This test must come before the one for surrogates: stray bytes are themselves represented by
    // lone surrogates and would otherwise be replaced by the substitute.
    if (utf::is_stray_byte_unit(c)) {
      // The characters gathered so far must go out first, or the raw byte would land ahead of text
      // that precedes it.
      if (!flush()) return ERROR_INVALID_PARAMETER;
      enc.raw(std::string(1, utf::stray_byte_of(c)));
      continue;
    }
    if (utf::is_surrogate(c)) {
      // A lone surrogate is no character of any code page.
      if (!flush() || !enc.substitute()) return ERROR_INVALID_PARAMETER;
      continue;
    }
    run.push_back(c);
  }
  if (!flush()) return ERROR_INVALID_PARAMETER;
  // Ends the output in the initial shift state, so that text appended later by someone else is
  // read correctly.
  enc.reset_shift();
  return ERROR_SUCCESS;
}

DWORD decode(UINT cp, std::string_view bytes, bool strict, std::u16string *out) {
  if (cp == CP_UTF8) {
    std::u16string text = utf16_from_utf8_text(bytes);
    // Valid UTF-8 never encodes a surrogate, so each of these stands for a
    // byte that was not valid.
    if (strict)
      for (char16_t c : text)
        if (utf::is_stray_byte_unit(c)) return ERROR_NO_UNICODE_TRANSLATION;
    out->append(text);
    return ERROR_SUCCESS;
  }
  const CodePageName *entry = find_code_page(cp);
  if (!entry) return ERROR_INVALID_PARAMETER;
  Converter conv(utf32_name(), entry->iconv_name);
  if (!conv.ok()) return ERROR_INVALID_PARAMETER;
  char *in = const_cast<char *>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char32_t buf[256];
    char *o = reinterpret_cast<char *>(buf);
    size_t o_left = sizeof buf;
    size_t r = iconv(conv.get(), &in, &in_left, &o, &o_left);
    int e = errno;
    size_t n = static_cast<size_t>(o - reinterpret_cast<char *>(buf)) / sizeof(char32_t);
    for (size_t k = 0; k < n; ++k) utf::append_utf16(out, buf[k]);
    if (r != static_cast<size_t>(-1) || e == E2BIG) continue;
    if (e != EILSEQ && e != EINVAL) return ERROR_INVALID_PARAMETER;
    if (strict) return ERROR_NO_UNICODE_TRANSLATION;
    flush_decoder(conv.get(), out);
    auto byte = static_cast<unsigned char>(*in);
    // The host's lossless form covers the bytes 0x80..0xFF; a stray byte
    // below that (in a stateful code page) has no such form.
    out->push_back(byte >= 0x80 ? utf::stray_byte_unit(byte) : u'\uFFFD');
    ++in;
    --in_left;
    flush_decoder(conv.get(), out);
  }
  flush_decoder(conv.get(), out);
  return ERROR_SUCCESS;
}

}  // namespace host

namespace {

// UTF-8 and UTF-7 take no default character, as documented for the calls.
bool is_unicode_page(UINT cp) { return cp == CP_UTF8 || cp == CP_UTF7; }

// The result convention of both conversions: with room 0 the length that the
// converted text needs; else the text copied when it fits, and its length.
// Text longer than an int can count is an invalid parameter.
template <class Text, class Unit>
int converted(const Text &text, Unit *buffer, int room) {
  if (text.size() > INT_MAX) return host::fail(ERROR_INVALID_PARAMETER, 0);
  int size = static_cast<int>(text.size());
  if (room == 0) return size;
  if (size > room) return host::fail(ERROR_INSUFFICIENT_BUFFER, 0);
  text.copy(buffer, text.size());
  return size;
}

}  // namespace

UINT GetOEMCP() { return host::locale_code_page(); }

UINT GetACP() { return host::locale_code_page(); }

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr))
    return host::fail(ERROR_INVALID_PARAMETER, 0);
  UINT cp = host::resolve_code_page(CodePage);
  if (cp == 0) return host::fail(ERROR_INVALID_PARAMETER, 0);
  if (dwFlags != 0) return host::fail(ERROR_INVALID_FLAGS, 0);
  if (is_unicode_page(cp) && (lpDefaultChar || lpUsedDefaultChar))
    return host::fail(ERROR_INVALID_PARAMETER, 0);
  // -1: the terminator is converted and counted too.
  std::u16string_view text =
      cchWideChar < 0 ? std::u16string_view(lpWideCharStr, std::char_traits<char16_t>::length(
                                                               lpWideCharStr) + 1)
                      : std::u16string_view(lpWideCharStr, static_cast<size_t>(cchWideChar));
  std::string bytes;
  bool used_default = false;
  try {
    std::string default_bytes;
    // One character of the code page: one byte, or two for a double-byte page.
    if (lpDefaultChar) default_bytes.assign(lpDefaultChar, strnlen(lpDefaultChar, 2));
    DWORD err = host::encode(cp, text, lpDefaultChar ? &default_bytes : nullptr, &bytes,
                             &used_default);
    if (err != ERROR_SUCCESS) return host::fail(err, 0);
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0);
  }
  if (lpUsedDefaultChar) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
  return converted(bytes, lpMultiByteStr, cbMultiByte);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr))
    return host::fail(ERROR_INVALID_PARAMETER, 0);
  UINT cp = host::resolve_code_page(CodePage);
  if (cp == 0) return host::fail(ERROR_INVALID_PARAMETER, 0);
  DWORD allowed =
      is_unicode_page(cp) ? MB_ERR_INVALID_CHARS : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
  if (dwFlags & ~allowed) return host::fail(ERROR_INVALID_FLAGS, 0);
  std::string_view bytes =
      cbMultiByte < 0 ? std::string_view(lpMultiByteStr, strlen(lpMultiByteStr) + 1)
                      : std::string_view(lpMultiByteStr, static_cast<size_t>(cbMultiByte));
  std::u16string text;
  try {
    DWORD err = host::decode(cp, bytes, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &text);
    if (err != ERROR_SUCCESS) return host::fail(err, 0);
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, 0);
  }
  return converted(text, lpWideCharStr, cchWideChar);
}
