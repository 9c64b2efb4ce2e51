// FormatMessageW: the system table, inserts, escapes, buffers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include <shellapi.h>
#include <windows.h>

#include "internal/sys.h"
#include "internal/sysmessages.h"

namespace {

// Checks how FormatMessageW turns a system code or a caller's pattern into text, and that the
// host's English message table is ordered, complete and well formed. Tests of system texts go
// mostly through system_text, which lets the call allocate the buffer; pattern tests mostly write
// to a buffer on the stack. Row tables drive the broad cases, and SCOPED_TRACE names the row that
// failed. The last error outlives a call, so a test that checks it first sets a known value. The
// allocation test swaps an entry of the shared host::sys and must put it back.
constexpr DWORD launcher_flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY;

// FormatMessageW as the launcher calls it: one insert, the file name.
std::u16string system_text(DWORD code, const WCHAR *filename, DWORD *result, DWORD *error) {
  // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter points to an array of DWORD_PTR, not to
  // a va_list, hence the cast in the call.
  DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(filename)};
  // Starts as a non-null dummy, so a null afterwards proves that the failing call cleared the
  // pointer itself.
  WCHAR *buffer = reinterpret_cast<WCHAR *>(1);
  // Without this, an error left by an earlier call could pass for this one's.
  SetLastError(0);
  *result = FormatMessageW(launcher_flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                           reinterpret_cast<va_list *>(args));
  *error = GetLastError();
  // The text is copied before LocalFree, since the buffer belongs to this function once the call
  // has returned.
  std::u16string text = buffer ? std::u16string(buffer) : u"(no buffer)";
  if (buffer) {
    EXPECT_EQ(LocalFree(buffer), nullptr);
  }
  return text;
}

TEST(FormatMessageW, FileNameInsert) {
  DWORD result, error;
  std::u16string text = system_text(ERROR_BAD_EXE_FORMAT, u"C:\\tmp\\tool", &result, &error);
  EXPECT_EQ(text, u"C:\\tmp\\tool is not a program that this system can run.\n");
  // The result counts the characters without the terminating null.
  EXPECT_EQ(result, text.size());
}

// The insert of a system text reaches a terminal: what the terminal would act
// on is shown escaped, the rest as it stands, nothing cut.
struct EscapeRow {
  const char *name;
  const WCHAR *insert;
  // What must stand in the message in place of the insert.
  std::u16string_view shown;
};

const EscapeRow escape_rows[] = {
    {"plain", u"C:\\tmp\\tool", u"C:\\tmp\\tool"},
    {"C0 controls", u"a\x1b]0;T\x07" u"b\nc\td", u"a\\x1b]0;T\\x07b\\x0ac\\x09d"},
    {"DEL", u"a\x7f", u"a\\x7f"},
    {"C1 controls", u"a\u009b31m\u0085", u"a\\x9b31m\\x85"},
    {"stray bytes that an 8-bit terminal takes as C1", u"a\xDC9B\xDC80", u"a\\x9b\\x80"},
    {"other stray bytes stay", u"a\xDCE9", u"a\xDCE9"},
    {"the DOS form of a control in a file name", u"a\uF01Bb\uF00A", u"a\\x1bb\\x0a"},
    {"the DOS form of other characters stays", u"a\uF022\uF03A", u"a\uF022\uF03A"},
    {"bidirectional controls",
     u"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
     u"\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069"},
    {"accents and Japanese stay", u"caf\u00E9 \u65E5\u672C\u8A9E", u"caf\u00E9 \u65E5\u672C\u8A9E"},
    {"a long name is not cut", u"\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b",
     u"\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b\\x1b"},
};

TEST(FormatMessageW, TerminalControlsOfTheInsertAreEscaped) {
  for (const EscapeRow &row : escape_rows) {
    SCOPED_TRACE(row.name);
    DWORD result, error;
    std::u16string text = system_text(ERROR_BAD_EXE_FORMAT, row.insert, &result, &error);
    EXPECT_EQ(text, std::u16string(row.shown) + u" is not a program that this system can run.\n");
  }
  // A caller's own pattern gets its insert as given.
  WCHAR buffer[64];
  DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(u"a\x1b")};
  // The pattern comes from the caller here, not from the system table, so the raw escape character
  // must come through.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"[%1]", 0,
                           0, buffer, 64, reinterpret_cast<va_list *>(args));
  EXPECT_EQ(std::u16string_view(buffer, n), u"[a\x1b]");
}

TEST(FormatMessageW, TextWithoutInsertDoesNotNameTheFile) {
  DWORD result, error;
  std::u16string text = system_text(ERROR_ACCESS_DENIED, u"notes.txt", &result, &error);
  EXPECT_GT(result, 0u);
  // The insert is passed anyway; a text without %1 has to ignore it rather than append it.
  EXPECT_EQ(text.find(u"notes.txt"), std::u16string::npos);
}

TEST(FormatMessageW, UnknownCode) {
  DWORD result, error;
  std::u16string text = system_text(0xDEADu, u"x", &result, &error);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  // On failure the dummy pointer must have become null, or system_text would have read from
  // address 1.
  EXPECT_EQ(text, u"(no buffer)");
}

TEST(FormatMessageW, IgnoreInsertsLeavesThemAsWritten) {
  WCHAR buffer[128];
  // No arguments are needed, because the inserts are not looked up; the %1 comes out as two plain
  // characters.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_BAD_EXE_FORMAT, 0, buffer, 128, nullptr);
  EXPECT_EQ(std::u16string(buffer, n), u"%1 is not a program that this system can run.\n");
}

TEST(SystemMessages, EveryTextEndsWithALineEndAndUsesAtMostOneInsert) {
  std::set<DWORD> codes;
  std::span<const host::SystemMessage> english = host::english_messages.messages;
  for (size_t i = 0; i < english.size(); ++i) {
    const host::SystemMessage &m = english[i];
    SCOPED_TRACE(m.code);
    // insert gives false in its second member when the code is already in the set.
    EXPECT_TRUE(codes.insert(m.code).second) << "listed twice";
    if (i > 0) {
      // Strictly ascending: an equal neighbour fails as well.
      EXPECT_LT(english[i - 1].code, m.code) << "out of order";
    }
    std::u16string_view text = m.text;
    // Stops the test here on a shorter text, since size() - 2 below would wrap around.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), u'\n');
    // Together with the check above: one line end closes the text, not two.
    EXPECT_NE(text[text.size() - 2], u'\n');
    for (size_t k = 0; k + 1 < text.size(); ++k) {
      // Any percent sign must begin %1, so even an escaped %% would fail the next check.
      if (text[k] != u'%') continue;
      EXPECT_EQ(text[k + 1], u'1') << "only the insert %1";
      // A digit after %1 would make it another insert: %12 reads as number twelve, not as %1 and a
      // 2.
      EXPECT_TRUE(k + 2 >= text.size() || text[k + 2] < u'0' || text[k + 2] > u'9');
    }
    EXPECT_EQ(host::system_message(m.code), m.text);
  }
}

TEST(SystemMessages, EveryCodeOfTheErrorHeaderHasAText) {
  std::ifstream in(WINERROR_H);
  ASSERT_TRUE(in) << WINERROR_H;
  size_t found = 0;
  for (std::string line; std::getline(in, line);) {
    // #define NAME 123u
    std::istringstream words(line);
    std::string define, name, value;
    // Skips lines with fewer than three words, such as a guard's #define without a value, and
    // lines that are no #define.
    if (!(words >> define >> name >> value) || define != "#define") continue;
    if (!value.empty() && value.back() == 'u') value.pop_back();
    // Only plain decimal values count: 123u becomes 123 and is checked, while a hex number or an
    // expression is passed over.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) continue;
    ++found;
    DWORD code = static_cast<DWORD>(std::stoul(value));
    EXPECT_NE(host::system_message(code), nullptr) << name << " (" << code << ")";
  }
  // Guards against a header whose lines no longer match: the loop would then check nothing and
  // still pass.
  EXPECT_GT(found, 50u);
}

TEST(SystemMessages, EveryShellErrorHasAText) {
  for (DWORD code : {SE_ERR_FNF, SE_ERR_PNF, SE_ERR_ACCESSDENIED, SE_ERR_OOM, SE_ERR_SHARE,
                     SE_ERR_ASSOCINCOMPLETE, SE_ERR_DDETIMEOUT, SE_ERR_DDEFAIL, SE_ERR_DDEBUSY,
                     SE_ERR_NOASSOC, SE_ERR_DLLNOTFOUND}) {
    SCOPED_TRACE(code);
    DWORD result, error;
    system_text(code, u"x", &result, &error);
    EXPECT_GT(result, 0u);
  }
}

struct PatternRow {
  const char *name;
  const WCHAR *pattern;
  // Entries that a row leaves out are zero.
  DWORD_PTR args[3];
  // Added to the flags for a string pattern and an argument array; a small number here is the
  // wrapping width.
  DWORD flags;
  std::u16string_view expected;
};

// 0x100000002 is 4294967298; its low 32 bits are 2, which is what a plain !u! prints. At width 10,
// "the quick" takes 9 characters and " brown" would make 15, so the line breaks before it. At
// width 4, "abcdefgh" has no space to break at and is cut into "abcd" and "efgh". %n still gives a
// line end when inserts are ignored or wrapping is off.
const PatternRow pattern_rows[] = {
    {"two inserts", u"%1 and %2", {DWORD_PTR(u"a"), DWORD_PTR(u"b")}, 0, u"a and b"},
    {"inserts in any order", u"%2%1%2", {DWORD_PTR(u"a"), DWORD_PTR(u"b")}, 0, u"bab"},
    {"percent", u"100%% %%1", {}, 0, u"100% %1"},
    {"line end", u"a%nb", {}, 0, u"a\nb"},
    {"carriage return and tab", u"a%rb%tc", {}, 0, u"a\rb\tc"},
    {"forced space, period, exclamation mark", u"%.%!% x", {}, 0, u".! x"},
    {"%0 ends the message", u"a%0b", {}, 0, u"a"},
    {"own line ends stay", u"a\nb\r\n", {}, 0, u"a\nb\r\n"},
    {"signed", u"%1!d!", {DWORD_PTR(-5)}, 0, u"-5"},
    {"32 bits unless asked", u"%1!u!", {DWORD_PTR(0x100000002ull)}, 0, u"2"},
    {"64 bits with I64", u"%1!I64u!", {DWORD_PTR(0x100000002ull)}, 0, u"4294967298"},
    {"zero-padded hex", u"%1!04x!", {255}, 0, u"00ff"},
    {"left-aligned string", u"%1!-5s!|", {DWORD_PTR(u"ab")}, 0, u"ab   |"},
    {"right-aligned string", u"%1!5s!|", {DWORD_PTR(u"ab")}, 0, u"   ab|"},
    {"string precision", u"%1!.1s!", {DWORD_PTR(u"ab")}, 0, u"a"},
    {"narrow string", u"%1!S!", {DWORD_PTR("h\xC3\xA9")}, 0, u"h\u00E9"},
    {"character", u"%1!c!", {u'x'}, 0, u"x"},
    {"NULL string", u"[%1]", {0}, 0, u"[(null)]"},
    {"an asterisk width is left as written", u"%1!*s!", {5, DWORD_PTR(u"a")}, 0, u"%1!*s!"},
    {"an unclosed format is left as written", u"%1!d", {7}, 0, u"%1!d"},
    {"ignored inserts", u"%1 %2!d!%n", {DWORD_PTR(u"a")}, FORMAT_MESSAGE_IGNORE_INSERTS,
     u"%1 %2!d!\n"},
    {"no wrapping: own line ends become spaces", u"a\nb\r\nc%nd", {},
     FORMAT_MESSAGE_MAX_WIDTH_MASK, u"a b c\nd"},
    {"wrapped at a width", u"the quick brown fox jumps", {}, 10, u"the quick\nbrown fox\njumps"},
    {"a long word is broken", u"abcdefgh ij", {}, 4, u"abcd\nefgh\nij"},
};

TEST(FormatMessageW, Patterns) {
  for (const PatternRow &row : pattern_rows) {
    SCOPED_TRACE(row.name);
    WCHAR buffer[256];
    SetLastError(0);
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | row.flags,
                             row.pattern, 0, 0, buffer, 256,
                             reinterpret_cast<va_list *>(const_cast<DWORD_PTR *>(row.args)));
    EXPECT_EQ(std::u16string_view(buffer, n), row.expected);
    // The terminating null stands right after the counted characters.
    EXPECT_EQ(buffer[n], 0);
  }
}

TEST(FormatMessageW, InsertsNotGivenAreLeftAsWritten) {
  WCHAR buffer[64];
  // No argument list is given, and the flag to ignore inserts is not set either: the call must
  // cope with the null.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"%1 %2!d! %99.", 0, 0, buffer, 64, nullptr);
  EXPECT_EQ(std::u16string_view(buffer, n), u"%1 %2!d! %99.");
}

std::u16string format_va(const WCHAR *pattern, ...) {
  va_list args;
  va_start(args, pattern);
  WCHAR buffer[64];
  // Takes the address of the va_list, as the call expects when FORMAT_MESSAGE_ARGUMENT_ARRAY is
  // absent.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, buffer, 64, &args);
  va_end(args);
  return std::u16string(buffer, n);
}

TEST(FormatMessageW, InsertsFromAVaList) {
  // A va_list can only be read forwards, yet the pattern asks for %2 first and twice. The string
  // has to be fetched before the 42, with the type that %1 has later in the pattern, and the 42
  // kept for its second use.
  EXPECT_EQ(format_va(u"%2!d! %1 %2!u!", u"one", 42), u"42 one 42");
}

TEST(FormatMessageW, BufferSizes) {
  WCHAR buffer[8];
  // Seven characters and the null fill the 8 exactly; the eight characters of the next call would
  // need 9.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"abcdefg", 0, 0, buffer, 8, nullptr), 7u);
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"abcdefgh", 0, 0, buffer, 8, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  WCHAR *allocated = nullptr;
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, u"ab", 0,
                           0, reinterpret_cast<LPWSTR>(&allocated), 1000, nullptr),
            2u);
  ASSERT_NE(allocated, nullptr);
  // nSize is the least that is allocated: all of it may be written.
  allocated[999] = u'z';
  // The z lies far behind the null after "ab", so the text still ends there.
  EXPECT_EQ(std::u16string(allocated), u"ab");
  LocalFree(allocated);
}

TEST(FormatMessageW, EmptyResult) {
  WCHAR *allocated = reinterpret_cast<WCHAR *>(1);
  // An empty text returns 0 just as a failure does. The odd starting value shows that the call
  // itself sets ERROR_SUCCESS, by which a caller can tell the two apart.
  SetLastError(1234);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, u"%0x", 0,
                           0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(allocated, nullptr);
}

TEST(FormatMessageW, Languages) {
  WCHAR buffer[128];
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0409,
                           buffer, 128, nullptr),
            0u);
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 128, nullptr),
            0u);
  // German (Austria) finds the German table through its primary language.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0C07,
                           buffer, 128, nullptr);
  // The low ten bits of a language identifier are the primary language: 0x0C07 gives 0x07, German.
  EXPECT_EQ(std::u16string_view(buffer, n), u"Der Zugriff wurde verweigert.\n");
  // Hebrew has no table of its own: its catalogue entries are English.
  SetLastError(0);
  // A language asked for by number does not fall back to English; the call fails instead.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x040D,
                           buffer, 128, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

struct BadCallRow {
  const char *name;
  DWORD flags;
  // A pattern or a module, depending on the flags.
  const void *source;
  DWORD error;
};

// Each row but the module one is refused for its flags or source; the last has a valid source, so
// only the extra bit can be at fault.
const BadCallRow bad_call_rows[] = {
    {"no source", 0, nullptr, ERROR_INVALID_PARAMETER},
    {"string without a pattern", FORMAT_MESSAGE_FROM_STRING, nullptr, ERROR_INVALID_PARAMETER},
    {"string and system", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_SYSTEM, u"x",
     ERROR_INVALID_PARAMETER},
    {"module without a message table", FORMAT_MESSAGE_FROM_HMODULE, nullptr,
     ERROR_RESOURCE_TYPE_NOT_FOUND},
    {"unknown flag", FORMAT_MESSAGE_FROM_SYSTEM | 0x80000u, nullptr, ERROR_INVALID_FLAGS},
};

TEST(FormatMessageW, BadCalls) {
  for (const BadCallRow &row : bad_call_rows) {
    SCOPED_TRACE(row.name);
    WCHAR buffer[16];
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(row.flags, row.source, ERROR_ACCESS_DENIED, 0, buffer, 16, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), row.error);
  }
}

TEST(FormatMessageW, ModuleFallsBackToTheSystem) {
  WCHAR buffer[128];
  // The same null module fails in bad_call_rows; adding FORMAT_MESSAGE_FROM_SYSTEM is what makes
  // the call succeed.
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                           ERROR_ACCESS_DENIED, 0, buffer, 128, nullptr),
            0u);
}

// Fails the way malloc does, with errno set as well.
void *no_memory(size_t) {
  errno = ENOMEM;
  return nullptr;
}

TEST(FormatMessageW, AllocationFailure) {
  auto saved = host::sys.malloc;
  host::sys.malloc = no_memory;
  DWORD result, error;
  std::u16string text = system_text(ERROR_ACCESS_DENIED, u"x", &result, &error);
  // Restored before the checks, as later tests in this process allocate through the same entry.
  host::sys.malloc = saved;
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(text, u"(no buffer)");
}

TEST(LocalAlloc, ZeroedAndFreed) {
  auto *p = static_cast<unsigned char *>(LocalAlloc(LPTR, 64));
  ASSERT_NE(p, nullptr);
  // LPTR includes the zeroing flag, so each byte must read 0.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(LocalFree(p), nullptr);
  // Freeing null is allowed and also returns null, the value for success.
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  void *empty = LocalAlloc(LMEM_FIXED, 0);
  // A request for zero bytes still gives a pointer, so null can only mean failure.
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
  SetLastError(0);
  // A flag that the host does not take is refused with an error, not ignored.
  EXPECT_EQ(LocalAlloc(0x0002u, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
