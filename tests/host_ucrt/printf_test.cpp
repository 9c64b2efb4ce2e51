// The runtime's formatted output: __stdio_common_vsprintf and swprintf read
// their formats with one parser, so every format means the same in both
// widths; what differs is only which width %s and %c take by default, and
// the units that widths and the buffer count.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../../host/internal/text.h"

namespace {

constexpr size_t kRoom = 1024;

// The narrow formatter's text, with C99 snprintf results.
std::string narrow(const char *format, ...) {
  char buf[kRoom];
  va_list args;
  va_start(args, format);
  int n = __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR, buf, sizeof buf, format,
                                  nullptr, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  return buf;
}

// The wide formatter's text, in the host's bytes.
std::string wide(const WCHAR *format, ...) {
  WCHAR buf[kRoom];
  va_list args;
  va_start(args, format);
  int n = vswprintf(buf, kRoom, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(wcslen(buf)));
  return host::posix_from_utf16(buf);
}

struct Outputs {
  std::string narrow, wide;
};

// The same ASCII format and arguments through both formatters.
template <class... Args>
Outputs both(const char *format, Args... args) {
  std::u16string wide_format(format, format + strlen(format));
  return {narrow(format, args...), wide(wide_format.c_str(), args...)};
}

struct BothRow {
  const char *name;
  std::function<Outputs()> out;
  std::string expected;
};

// Every row reads the same in a narrow and a wide format. The rows tagged
// "wide differed" caught the wide formatter when it read formats with a
// parser of its own: another text, the sign of a byte spread over a WCHAR,
// or the arguments taken out of turn.
TEST(Formatters, OneFormatInBothWidths) {
  const BothRow rows[] = {
      {"plain", [] { return both("plain text"); }, "plain text"},
      {"percent", [] { return both("%%%d%%", 5); }, "%5%"},
      {"int", [] { return both("%d %i", -42, 7); }, "-42 7"},
      {"width", [] { return both("[%5d][%-5d][%05d][%-05d]", 42, 42, 42, 42); }, "[   42][42   ][00042][42   ]"},
      {"signs", [] { return both("%+d % d %+d", 5, 5, -5); }, "+5  5 -5"},
      {"hex and octal", [] { return both("%x %X %#x %o %#o", 255u, 255u, 255u, 8u, 8u); }, "ff FF 0xff 10 010"},
      {"integer precision", [] { return both("[%.3d][%8.3x][%-6.2d]", 7, 10u, -3); }, "[007][     00a][-03   ]"},
      {"unsigned wraps", [] { return both("%u", -1); }, "4294967295"},
      {"long is 64 bits", [] { return both("%ld %lu", LONG_MIN, ULONG_MAX); },
       "-9223372036854775808 18446744073709551615"},
      {"long long", [] { return both("%lld %llx", -1234567890123LL, 0xabcULL); }, "-1234567890123 abc"},
      {"I64", [] { return both("%I64d %I64x", 1234567890123LL, 0xabcdef012345ULL); }, "1234567890123 abcdef012345"},
      {"I32, wide differed", [] { return both("%I32d|%I32u", -5, 7u); }, "-5|7"},
      {"I pointer-sized, wide differed", [] { return both("%Iu %Id", static_cast<size_t>(1) << 40, -1LL); },
       "1099511627776 -1"},
      {"z j t", [] { return both("%zu %zd %jd %td", size_t{3}, ptrdiff_t{-3}, intmax_t{-4}, ptrdiff_t{5}); },
       "3 -3 -4 5"},
      {"h and hh truncate", [] { return both("%hd %hu %hhd %hhu", 65537, 65537, 257, 511); }, "1 1 1 255"},
      {"floating, wide differed", [] { return both("%f %.2f %e %g %G", 1.5, 2.3456, 1000.0, 0.0001, 1e-10); },
       "1.500000 2.35 1.000000e+03 0.0001 1E-10"},
      {"floating then an int, wide differed", [] { return both("%.1f|%d|%8.3f|%-8.1e|", 2.5, 7, 3.14159, 25.0); },
       "2.5|7|   3.142|2.5e+01 |"},
      {"hexadecimal floating, wide differed", [] { return both("%a %A", 1.5, 1.5); }, "0x1.8p+0 0X1.8P+0"},
      {"long double, wide differed", [] { return both("%.1Lf", static_cast<long double>(2.25)); }, "2.2"},
      {"narrow chars", [] { return both("[%hc][%3hc][%-3hc]", 'a', 'b', 'c'); }, "[a][  b][c  ]"},
      {"wide chars, wc wide differed", [] { return both("%lc%wc%lc", u'\u00e9', u'z', u'\u4e2d'); },
       "\xc3\xa9z\xe4\xb8\xad"},
      {"narrow strings", [] { return both("[%hs][%.3hs][%6hs][%-6hs]", "abc", "abcdef", "abc", "abc"); },
       "[abc][abc][   abc][abc   ]"},
      {"wide strings, ws wide differed", [] { return both("[%ls][%ws][%.2ls][%4ls]", u"l", u"w", u"abcdef", u"ab"); },
       "[l][w][ab][  ab]"},
      {"null strings", [] {
         return both("%hs %ls %ws", static_cast<const char *>(nullptr), static_cast<const WCHAR *>(nullptr),
                     static_cast<const WCHAR *>(nullptr));
       },
       "(null) (null) (null)"},
      {"narrow UTF-8, wide differed", [] { return both("%hs", "\xc3\xa9t\xc3\xa9"); }, "\xc3\xa9t\xc3\xa9"},
      {"narrow bytes that are not UTF-8 keep their bytes, wide differed",
       [] { return both("%hs|%hc", "a\xff\x80", '\xfe'); }, "a\xff\x80|\xfe"},
      {"narrow precision counts bytes, even inside a character, wide differed", [] { return both("[%.1hs]", "\xc3\xa9"); },
       "[\xc3]"},
      {"wide text beyond the BMP and stray units", [] { return both("%ls|%ls", u"\U0001F600", u"\xDCFF"); },
       "\xf0\x9f\x98\x80|\xff"},
      {"pointer", [] { return both("%p", reinterpret_cast<void *>(0x1fULL)); }, "000000000000001F"},
      {"pointer padded to the width, wide differed", [] {
         return both("[%20p][%-18p][%#p][%08p]", reinterpret_cast<void *>(0x1fULL), reinterpret_cast<void *>(0x2ULL),
                     reinterpret_cast<void *>(0x3ULL), reinterpret_cast<void *>(0x4ULL));
       },
       "[    000000000000001F][0000000000000002  ][0000000000000003][0000000000000004]"},
      {"star width and precision", [] { return both("[%*d][%-*d][%*d][%.*hs]", 4, 1, 3, 2, -3, 3, 2, "abc"); },
       "[   1][2  ][3  ][ab]"},
      {"negative precision is none", [] { return both("[%.*hs][%.*d]", -1, "abc", -5, 42); }, "[abc][42]"},
      {"unknown conversion as written, wide differed", [] { return both("%y [%5y] %-#08.3ly %d", 5); },
       "%y [%5y] %-#08.3ly 5"},
      {"n stores nothing", [] { return both("%n%d", 5); }, "%n5"},
      {"format ends with percent, wide differed", [] { return both("end %"); }, "end %"},
      {"format ends inside a conversion, wide differed", [] { return both("end %-5"); }, "end %-5"},
      {"format ends after a size, wide differed", [] { return both("end %.3l"); }, "end %.3l"},
      {"a number longer than the formatter's own buffer", [] { return both("[%300d][%+300d]", 1, 1); },
       "[" + std::string(299, ' ') + "1][" + std::string(298, ' ') + "+1]"},
  };
  for (const BothRow &row : rows) {
    SCOPED_TRACE(row.name);
    Outputs out = row.out();
    EXPECT_EQ(out.narrow, row.expected) << "narrow";
    EXPECT_EQ(out.wide, row.expected) << "wide";
  }
}

struct OwnWidthRow {
  const char *name;
  std::function<std::string()> out;
  std::string expected;
};

// %s and %c take text of the format's own width, %S and %C of the other;
// h makes either narrow and l or w wide.
TEST(Formatters, DefaultTextWidthIsTheFormats) {
  const OwnWidthRow rows[] = {
      {"narrow %s %c", [] { return narrow("%s %c", "n", 'c'); }, "n c"},
      {"narrow %S %C", [] { return narrow("%S %C", u"w", u'\u00e9'); }, "w \xc3\xa9"},
      {"narrow %hS %lS %wS", [] { return narrow("%hS %lS %wS", "h", u"l", u"w"); }, "h l w"},
      {"narrow %hC %lC", [] { return narrow("%hC%lC", 'h', u'l'); }, "hl"},
      {"wide %s %c", [] { return wide(u"%s %c", u"w", u'\u00e9'); }, "w \xc3\xa9"},
      {"wide %S %C", [] { return wide(u"%S %C", "n", 'c'); }, "n c"},
      {"wide %hs %ls %ws", [] { return wide(u"%hs %ls %ws", "h", u"l", u"w"); }, "h l w"},
      {"wide %hS %lS %wS", [] { return wide(u"%hS %lS %wS", "h", u"l", u"w"); }, "h l w"},
      {"wide %hc %lC %wC", [] { return wide(u"%hc%lC%wC", 'h', u'l', u'w'); }, "hlw"},
      {"wide null %s and %S", [] {
         return wide(u"%s %S", static_cast<const WCHAR *>(nullptr), static_cast<const char *>(nullptr));
       },
       "(null) (null)"},
      // The width counts the output's units: two bytes of UTF-8, one WCHAR.
      {"narrow width counts bytes", [] { return narrow("[%3S]", u"\u00e9"); }, "[ \xc3\xa9]"},
      {"wide width counts WCHARs", [] { return wide(u"[%3s]", u"\u00e9"); }, "[  \xc3\xa9]"},
      {"wide width after narrow text counts WCHARs", [] { return wide(u"[%3S]", "\xc3\xa9"); }, "[  \xc3\xa9]"},
      {"wide conversions are ASCII: another unit is unknown", [] { return wide(u"%\u00e9 %d", 1); },
       "%\xc3\xa9 1"},
      {"a wide format keeps its own text", [] { return wide(u"\u4e2d %d \U0001F600", 1); },
       "\xe4\xb8\xad 1 \xf0\x9f\x98\x80"},
  };
  for (const OwnWidthRow &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.out(), row.expected);
  }
}

// What lands in a buffer of 8 WCHARs prefilled with '#', and the result.
struct WideBufferRow {
  const char *name;
  size_t count;
  const WCHAR *format;
  const char *text;
  int result;
  std::u16string buffer;
};

TEST(Formatters, WideBuffer) {
  const WideBufferRow rows[] = {
      {"fits", 8, u"%hs", "abc", 3, std::u16string(u"abc\0####", 8)},
      {"fits with its terminator", 4, u"%hs", "abc", 3, std::u16string(u"abc\0####", 8)},
      {"one short: cut, terminated, -1", 3, u"%hs", "abc", -1, std::u16string(u"ab\0#####", 8)},
      {"only the terminator", 1, u"%hs", "abc", -1, std::u16string(u"\0#######", 8)},
      {"count 0: nothing written", 0, u"%hs", "abc", -1, u"########"},
      {"a narrow character cut", 2, u"%hs", "\xc3\xa9\xc3\xa9", -1, std::u16string(u"\u00e9\0######", 8)},
      {"no format", 8, nullptr, "", -1, std::u16string(u"\0#######", 8)},
  };
  for (const WideBufferRow &row : rows) {
    SCOPED_TRACE(row.name);
    WCHAR buf[8];
    for (WCHAR &c : buf) c = u'#';
    EXPECT_EQ(swprintf(buf, row.count, row.format, row.text), row.result);
    EXPECT_EQ(std::u16string(buf, 8), row.buffer);
  }
  errno = 0;
  EXPECT_EQ(swprintf(nullptr, 0, u"x"), -1);
  EXPECT_EQ(errno, EINVAL);
}

int measure(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR, nullptr, 0, format, nullptr,
                                  args);
  va_end(args);
  return n;
}

// Widths beyond what an int holds: held at INT_MAX, never wrapped into a
// negative or small one; a text longer than INT_MAX is an overflow.
TEST(Formatters, WidthsBeyondAnInt) {
  EXPECT_EQ(measure("%99999999999999999999d", 1), INT_MAX);
  EXPECT_EQ(measure("%4294967297d", 1), INT_MAX);
  EXPECT_EQ(measure("%*d", INT_MIN, 1), INT_MAX);
  EXPECT_EQ(measure("%2147483647hs", "a"), INT_MAX);
  errno = 0;
  EXPECT_EQ(measure("x%99999999999d", 1), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  errno = 0;
  EXPECT_EQ(measure("%2147483647hs%hs", "a", "b"), -1);
  EXPECT_EQ(errno, EOVERFLOW);

  // The wide buffer keeps what fits of the padding, terminated.
  WCHAR buf[8];
  EXPECT_EQ(swprintf(buf, 8, u"%99999999999d", 1), -1);
  EXPECT_EQ(std::u16string(buf, 8), std::u16string(u"       \0", 8));
  // A precision beyond an int cuts nothing.
  EXPECT_EQ(swprintf(buf, 8, u"%.99999999999hs", "abc"), 3);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));
}

}  // namespace
