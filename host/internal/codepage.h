// Host-internal: code pages, the locale's character set, and conversion
// between UTF-16 and the bytes of a code page.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace host {

// One code page that this host converts: its Windows number, its name for
// iconv, and the character-set names that select it, each in the compared
// form of charset_key, separated by spaces.
struct CodePageName {
  UINT code_page;
  const char *iconv_name;
  const char *charsets;
};

extern const CodePageName code_pages[];
extern const size_t code_page_count;

// A character-set name in the form in which names are compared: ASCII letters
// lowered, everything but letters and digits dropped ("UTF-8" -> "utf8").
std::string charset_key(std::string_view name);

// The code page of a character-set name, or 0 when this host knows none.
UINT code_page_of_charset(std::string_view name);

// The code page of the locale's character set, for the first non-empty of
// LC_ALL, LC_CTYPE and LANG (read afresh on every call): for an installed
// locale the character set that the C library gives it (nl_langinfo of that
// locale: "de_DE" -> 28591, as for every other program there), for one that
// is not installed the codeset of its name ("ru_RU.KOI8-R" -> 20866).
// CP_UTF8 when there is no locale, for C and POSIX without a codeset, and
// when the character set has no code page here or none is named.
UINT locale_code_page();

// CP_ACP, CP_OEMCP and CP_THREAD_ACP as locale_code_page, CP_MACCP as 10000,
// any other number as itself when it is in code_pages; 0 otherwise.
UINT resolve_code_page(UINT code_page);

// Appends text in code page cp (already resolved) to *out. U+DC80..U+DCFF go
// back to the bytes they stand for, whatever the code page. A character that
// the code page lacks becomes default_bytes when that is given, else '?', and
// sets *used_default. ERROR_SUCCESS, or ERROR_INVALID_PARAMETER when the
// system cannot convert to cp.
DWORD encode(UINT cp, std::u16string_view text, const std::string *default_bytes,
             std::string *out, bool *used_default);

// Appends bytes of code page cp (already resolved) as UTF-16 to *out. A byte
// that does not begin a character of the code page becomes U+DC00 plus the
// byte, unless strict, which fails with ERROR_NO_UNICODE_TRANSLATION instead.
// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER when the system cannot convert
// from cp.
DWORD decode(UINT cp, std::string_view bytes, bool strict, std::u16string *out);

}  // namespace host
