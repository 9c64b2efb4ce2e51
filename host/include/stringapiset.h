// Text comparison and code-page conversion.
#pragma once

#include "windef.h"

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#define NORM_IGNORECASE 0x00000001u
#define LINGUISTIC_IGNORECASE 0x00000010u

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u

// Compares two strings by code point (a surrogate pair counts as the code
// point it encodes); with NORM_IGNORECASE or LINGUISTIC_IGNORECASE, after the
// Unicode simple case folding of every character. The locale does not change
// the order. A negative count means the string runs to its NUL; otherwise
// exactly that many characters are compared, NULs included. Returns
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 on failure, with
// ERROR_INVALID_PARAMETER for a NULL string and ERROR_INVALID_FLAGS for any
// other flag.
int CompareStringW(LCID Locale, DWORD dwCmpFlags, PCWSTR lpString1, int cchCount1,
                   PCWSTR lpString2, int cchCount2);

// Converts cchWideChar characters (-1: up to and including the NUL) to code
// page CodePage: CP_UTF8 by the host's lossless rule (U+DC80..U+DCFF become
// the bytes they stand for), CP_ACP, CP_OEMCP and CP_THREAD_ACP as GetACP,
// other code pages through iconv. In every code page U+DC80..U+DCFF become
// their bytes, and a character that the page lacks becomes the first
// character of lpDefaultChar (at most two bytes), or '?' when that is NULL,
// and sets *lpUsedDefaultChar (which is otherwise set FALSE). With
// cbMultiByte 0 only the size is computed. Returns the number of bytes; 0 on
// failure, with ERROR_INSUFFICIENT_BUFFER when they do not fit in
// cbMultiByte (nothing is written then), ERROR_INVALID_FLAGS for flags other
// than 0, ERROR_INVALID_PARAMETER for an unknown code page, a default
// character given for CP_UTF8 or CP_UTF7, a NULL or empty source, or a size
// below -1 (characters) or 0 (bytes).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// Converts cbMultiByte bytes (-1: up to and including the NUL) of code page
// CodePage to UTF-16. A byte that does not begin a character becomes U+DC00
// plus the byte, so that WideCharToMultiByte gives it back; with
// MB_ERR_INVALID_CHARS it fails the call with ERROR_NO_UNICODE_TRANSLATION
// instead. With cchWideChar 0 only the size is computed. Returns the number
// of UTF-16 units; 0 on failure, with ERROR_INSUFFICIENT_BUFFER when they do
// not fit (nothing is written then), ERROR_INVALID_FLAGS for flags other than
// MB_ERR_INVALID_CHARS (and MB_PRECOMPOSED, which changes nothing, outside
// CP_UTF8 and CP_UTF7), ERROR_INVALID_PARAMETER for an unknown code page, a
// NULL or empty source, or a size below -1 (bytes) or 0 (characters).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// The code page of the locale's character set: the codeset of the first
// non-empty of LC_ALL, LC_CTYPE and LANG ("ru_RU.KOI8-R" gives 20866), read
// from the environment on every call; character-set names compare ignoring
// letter case and punctuation. 65001 (UTF-8) when the locale names no
// character set (C, POSIX, unset) or one without a code page here. Never
// fails. GetACP and GetOEMCP are the same on this host.
UINT GetOEMCP();
UINT GetACP();
