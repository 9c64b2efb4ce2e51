// The host exports that the diagnostics library relies on: modules and
// export lookup, the process heap, the tick count, the string probe, and the
// runtime's formatters.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <functional>

#include <windows.h>

#include "../../host/internal/sys.h"

namespace {

// Holds the host's Windows-style functions to exact results, last-error values and buffer
// contents, using libc, POSIX calls and known bytes as the yardstick. Where a test reads the last
// error or errno it presets it first, so a value left by an earlier call cannot pass for a new
// one. The string probe runs against a fixture whose last page is unreadable, and the formatter
// tests go through small variadic helpers that build the va_list the formatters take. One test
// swaps an entry of the process-wide host::sys table and must put it back before anything else
// allocates.
HMODULE ntdll() { return GetModuleHandleW(u"ntdll.dll"); }

TEST(ModuleHandles, NamesAndStability) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  ASSERT_NE(ntdll(), nullptr);
  EXPECT_NE(program, ntdll());
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  // Matching ignores case and the extension may be left off, and both forms give the same handle
  // as the full lowercase name.
  EXPECT_EQ(GetModuleHandleW(u"NTDLL.DLL"), ntdll());
  EXPECT_EQ(GetModuleHandleW(u"NtDll"), ntdll());
  // Near misses: one letter too many, one too few, and a bare trailing dot, which does not count
  // as a left-off extension.
  for (const char16_t *name : {u"kernel32.dll", u"ntdll.dllx", u"ntdl", u"", u"ntdll."}) {
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
}

TEST(ExportLookup, FindsLoadedSharedObjects) {
  void *expected = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
  ASSERT_NE(expected, nullptr);
  // A successful lookup must leave the last error as it was, so an arbitrary value is planted here
  // and expected back below.
  SetLastError(0x1234);
  EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(ntdll(), "gnu_get_libc_version")), expected);
  EXPECT_EQ(GetLastError(), 0x1234u);
}

// The program exports its own entries (it is linked with its symbols in the
// dynamic table), and the lookup must still not answer them.
TEST(ExportLookup, NeverTheProgramsOwnDefinitions) {
  // Proves that the program's symbols really are in the dynamic table. Without that, the null
  // results below would also come from a program that exports nothing, and the test would show
  // nothing.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "__zelk_dbg_header"), nullptr);
  for (const char *name : {"__zelk_dbg_header", "__zelk_dbg_strdup", "__zelk_dbg_output",
                           "__zelk_dbg_get_channel_flags"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(ntdll(), name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
}

TEST(ExportLookup, ObjectLoadedLaterAndLocally) {
  // RTLD_LOCAL keeps the object's symbols out of the global scope, so a lookup that only asked
  // RTLD_DEFAULT would miss them.
  void *object = dlopen(DBG_PRELOAD_SOME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(object, nullptr) << dlerror();
  // Asking through the object's handle yields its own definition rather than the program's
  // function of the same name, so the comparison below tells the two apart.
  void *own = dlsym(object, "__zelk_dbg_output");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(ntdll(), "__zelk_dbg_output")), own);
  // Not exported by the object, only by the program.
  EXPECT_EQ(GetProcAddress(ntdll(), "__zelk_dbg_strdup"), nullptr);
  // Once the object is gone, the name must fail again: an answer remembered from the earlier
  // lookup would point into unmapped code.
  dlclose(object);
  EXPECT_EQ(GetProcAddress(ntdll(), "__zelk_dbg_output"), nullptr);
}

TEST(ExportLookup, Failures) {
  // The address of a local is a non-null handle that belongs to no module. It must give the module
  // error, whereas a null module counts as the program and gives the procedure error.
  int not_a_module = 0;
  struct {
    const char *name;
    HMODULE module;
    // May be null or a small integer in place of a name, as Windows callers do for ordinals. The
    // value 12 must be turned down without being read as a string.
    const char *proc;
    DWORD error;
  } rows[] = {
      {"unknown name", ntdll(), "no_such_function_anywhere", ERROR_PROC_NOT_FOUND},
      {"ordinal", ntdll(), reinterpret_cast<const char *>(12), ERROR_PROC_NOT_FOUND},
      {"null name", ntdll(), nullptr, ERROR_PROC_NOT_FOUND},
      {"program has no exports", GetModuleHandleW(nullptr), "gnu_get_libc_version", ERROR_PROC_NOT_FOUND},
      {"null module is the program", nullptr, "gnu_get_libc_version", ERROR_PROC_NOT_FOUND},
      {"not a module", static_cast<HMODULE>(&not_a_module), "gnu_get_libc_version", ERROR_MOD_NOT_FOUND},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(row.module, row.proc), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
  }
}

TEST(ProcessHeap, AllocZeroAndResize) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);

  // A request for zero bytes still returns a real block, which has to be freed like any other.
  void *empty = HeapAlloc(heap, 0, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, empty));
  auto *zeroed = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % alignof(std::max_align_t), 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  // Overwrites the zeros with a visible pattern, so that after growing, bytes carried over (0xab)
  // can be told from bytes newly cleared (0).
  memset(zeroed, 0xab, 100);

  // From here on only grown may be used, since the block may have moved. Bytes 0 to 99 are carried
  // over and HEAP_ZERO_MEMORY clears just the added part, 100 to 3999.
  auto *grown = static_cast<unsigned char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, zeroed, 4000));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], 0xab) << i;
  for (int i = 100; i < 4000; ++i) ASSERT_EQ(grown[i], 0) << i;

  // In place: shrinking works, and so does growing back within the block.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 10), grown);
  // Dirties the first byte beyond the shrunken size of 10. Growing to 20 must clear it, which
  // shows that zeroing starts at the size last asked for and not at the 4000 bytes the block once
  // had.
  grown[10] = 0xcd;
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY | HEAP_ZERO_MEMORY, grown, 20), grown);
  EXPECT_EQ(grown[10], 0);
  SetLastError(0);
  // 5000 is more than the block ever held, so it cannot grow in place. The failure must leave the
  // old block intact and still owned by the caller, hence the check of byte 0 and the free that
  // follows.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 5000), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(grown[0], 0xab);
  EXPECT_TRUE(HeapFree(heap, 0, grown));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(ProcessHeap, Failures) {
  HANDLE heap = GetProcessHeap();
  int other = 0;
  SetLastError(0);
  EXPECT_EQ(HeapAlloc(&other, 0, 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  // The handle is checked before the pointer: freeing null succeeds on the real heap but fails on
  // a wrong one.
  EXPECT_FALSE(HeapFree(&other, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  // Unlike C's realloc, a null block is an error here and does not turn into a fresh allocation.
  EXPECT_EQ(HeapReAlloc(heap, 0, nullptr, 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Replaces the allocator behind the heap with one that always fails. The original goes back
  // right after the single call under test, before the results are checked, because the table is
  // shared by the whole process and later allocations would fail too.
  auto real_malloc = host::sys.malloc;
  host::sys.malloc = [](size_t) -> void * {
    errno = ENOMEM;
    return nullptr;
  };
  SetLastError(0);
  void *none = HeapAlloc(heap, 0, 10);
  host::sys.malloc = real_malloc;
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  SetLastError(0);
  // Here malloc is the real one again. The size lies so close to the top of size_t that adding 5
  // or more bytes would wrap it round to a tiny request; the call has to fail rather than return a
  // short block.
  EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX - 4), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// Computes in 64 bits and then keeps the low 32, so the value wraps after about 49.7 days, as a
// DWORD tick count does. For example, 5 s and 42000000 ns give 5042.
DWORD boot_ms() {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<DWORD>(static_cast<unsigned long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Compares distances from before instead of the raw values, so a wrap between the readings does no
// harm: with before 0xFFFFFFFE, ticks 1 and after 3, the test is 3 <= 5. A tick count earlier than
// before would give a huge distance and fail.
TEST(TickCount, MillisecondsSinceBoot) {
  DWORD before = boot_ms();
  DWORD ticks = GetTickCount();
  DWORD after = boot_ms();
  EXPECT_LE(static_cast<DWORD>(ticks - before), static_cast<DWORD>(after - before));
}

// Gives each test readable memory directly followed by a page that faults when touched, so that
// reading even one byte too far matters.
class StringProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // All four pages come from one mapping, which guarantees that the page after the readable ones
    // is ours to protect and not some unrelated readable memory.
    void *p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<char *>(p);
    // Three readable pages, then one without access.
    ASSERT_EQ(mprotect(base_ + 3 * page_, page_, PROT_NONE), 0);
    // Fresh anonymous pages are all zero, and a zero would end a string. Filling them means that
    // only a terminator written on purpose can stop the probe.
    memset(base_, 'x', 3 * page_);
  }
  void TearDown() override { munmap(base_, 4 * page_); }

  // A string of n WCHARs 'x' that ends right before the no-access page,
  // terminated when terminated says so.
  const WCHAR *ending_at_bad_page(size_t n, bool terminated, size_t misalign = 0) {
    // A misalign of 1 leaves a single readable byte before the bad page, so the WCHAR after the
    // string would straddle the boundary.
    char *end = base_ + 3 * page_ - misalign;
    WCHAR x = u'x', zero = 0;
    // Copies bytewise because the address may be odd, where a direct WCHAR store would be
    // misaligned.
    for (size_t i = 1; i <= n; ++i) memcpy(end - 2 * i, &x, 2);
    // The terminator replaces the last 'x' and so is included in n: 4 gives three characters and a
    // zero.
    if (terminated) memcpy(end - 2, &zero, 2);
    return reinterpret_cast<const WCHAR *>(end - 2 * n);
  }

  size_t page_ = 0;
  char *base_ = nullptr;
};

TEST_F(StringProbe, Table) {
  const UINT_PTR all = ~static_cast<UINT_PTR>(0);
  struct {
    const char *name;
    // A function and not a pointer, because the rows share the same pages: each string must be
    // built just before its own check, after the refill, or later rows would overwrite earlier
    // ones.
    std::function<const WCHAR *()> str;
    // Counts WCHARs, not bytes. With four units before the bad page, 4 stops in time and 5 touches
    // it. On 4096-byte pages, 3 * page_ / 2 is 6144 units, exactly the three readable pages.
    UINT_PTR max;
    BOOL bad;
  } rows[] = {
      {"null", [] { return static_cast<const WCHAR *>(nullptr); }, all, TRUE},
      {"null, nothing to check", [] { return static_cast<const WCHAR *>(nullptr); }, 0, FALSE},
      {"literal", [] { return u"hello"; }, all, FALSE},
      {"terminated before the bad page", [&] { return ending_at_bad_page(4, true); }, all, FALSE},
      {"runs into the bad page", [&] { return ending_at_bad_page(4, false); }, all, TRUE},
      {"max stops before the bad page", [&] { return ending_at_bad_page(4, false); }, 4, FALSE},
      {"max reaches the bad page", [&] { return ending_at_bad_page(4, false); }, 5, TRUE},
      {"the bad page itself", [&] { return reinterpret_cast<const WCHAR *>(base_ + 3 * page_); }, 1, TRUE},
      {"odd address, terminated", [&] { return ending_at_bad_page(3, true, 1); }, all, FALSE},
      {"odd address, next unit split by the bad page", [&] { return ending_at_bad_page(3, false, 1); }, all,
       TRUE},
      {"WCHAR half on the bad page",
       [&] { return reinterpret_cast<const WCHAR *>(base_ + 3 * page_ - 1); }, 1, TRUE},
      {"three pages long, terminated at the end", [&] { return ending_at_bad_page(3 * page_ / 2, true); }, all,
       FALSE},
      {"three pages long from an odd address",
       [&] { return ending_at_bad_page(3 * page_ / 2 - 1, true, 1); }, all, FALSE},
      {"three pages long, unterminated", [&] { return ending_at_bad_page(3 * page_ / 2, false); }, all, TRUE},
      {"max ends inside the pages", [&] { return ending_at_bad_page(3 * page_ / 2, false); }, 3 * page_ / 2,
       FALSE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    memset(base_, 'x', 3 * page_);
    const WCHAR *s = row.str();
    // The probe must leave the last error alone whichever answer it gives, even when it has met
    // the unreadable page.
    SetLastError(0x77);
    EXPECT_EQ(IsBadStringPtrW(s, row.max), row.bad);
    EXPECT_EQ(GetLastError(), 0x77u);
  }
}

// The runtime's formatter, as the library's messages use it.
std::string fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Of the options value 6, the 2 selects the standard overflow behaviour and the 4 is the legacy
  // wide bit named in the overflow table below. The result is then the full length even when the
  // text is cut, so the comparison with strlen also catches output too long for buf.
  int n = __stdio_common_vsprintf(6, buf, sizeof buf, format, nullptr, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  return buf;
}

TEST(RuntimeFormatter, Conversions) {
  int x = 0;
  struct {
    const char *name;
    // Runs inside the checking loop, so a length mismatch reported by fmt itself appears under the
    // row's name as well.
    std::function<std::string()> out;
    // Some results differ from the C library's own printf: pointers are 16 uppercase hex digits
    // without a prefix, and %S takes 16-bit units and writes UTF-8. An unknown conversion, and %n,
    // is copied as written and uses up no argument, so the %d after it still gets the 5. The h
    // sizes cut the value: 65537 - 65536 prints as 1.
    std::string expected;
  } rows[] = {
      {"plain", [] { return fmt("plain text"); }, "plain text"},
      {"percent", [] { return fmt("100%%"); }, "100%"},
      {"int", [] { return fmt("%d %i", -42, 7); }, "-42 7"},
      {"width", [] { return fmt("[%5d][%-5d][%05d]", 42, 42, 42); }, "[   42][42   ][00042]"},
      {"signs", [] { return fmt("%+d % d", 5, 5); }, "+5  5"},
      {"hex and octal", [] { return fmt("%x %X %#x %o", 255u, 255u, 255u, 8u); }, "ff FF 0xff 10"},
      {"header ids", [] { return fmt("%04x:", 0x24u); }, "0024:"},
      {"time stamp", [] { return fmt("%3u.%03u:", 5u, 42u); }, "  5.042:"},
      {"unsigned wraps", [] { return fmt("%u", -1); }, "4294967295"},
      {"long is 64 bits", [] { return fmt("%ld %lu", LONG_MIN, ULONG_MAX); },
       "-9223372036854775808 18446744073709551615"},
      {"long long", [] { return fmt("%lld", -1234567890123LL); }, "-1234567890123"},
      {"I64", [] { return fmt("%I64d %I64x", 1234567890123LL, 0xabcdef012345ULL); }, "1234567890123 abcdef012345"},
      {"I32", [] { return fmt("%I32d", -5); }, "-5"},
      {"I pointer-sized", [] { return fmt("%Iu", static_cast<size_t>(1) << 40); }, "1099511627776"},
      {"z", [] { return fmt("%zu", static_cast<size_t>(3)); }, "3"},
      {"h truncates", [] { return fmt("%hd %hu", 65537, 65535 + 2); }, "1 1"},
      {"hh truncates", [] { return fmt("%hhd", 257); }, "1"},
      {"char", [] { return fmt("[%c][%3c][%-3c]", 'a', 'b', 'c'); }, "[a][  b][c  ]"},
      {"string", [] { return fmt("[%s][%.3s][%6s][%-6s]", "abc", "abcdef", "abc", "abc"); },
       "[abc][abc][   abc][abc   ]"},
      {"null string", [] { return fmt("%s", static_cast<const char *>(nullptr)); }, "(null)"},
      {"narrow with h", [] { return fmt("%hs %hc", "narrow", 'n'); }, "narrow n"},
      {"wide S", [] { return fmt("%S", u"wide"); }, "wide"},
      {"wide ls and ws", [] { return fmt("%ls %ws", u"l", u"w"); }, "l w"},
      {"wide as UTF-8", [] { return fmt("%S", u"\u00e9\U0001f600"); }, "\xc3\xa9\xf0\x9f\x98\x80"},
      {"wide precision counts WCHARs", [] { return fmt("[%.2S][%4S]", u"abcdef", u"ab"); }, "[ab][  ab]"},
      {"null wide string", [] { return fmt("%S", static_cast<const WCHAR *>(nullptr)); }, "(null)"},
      {"wide chars", [] { return fmt("%C%lc%wc", u'a', u'\u00e9', u'z'); }, "a\xc3\xa9z"},
      {"pointer", [&] { return fmt("%p", reinterpret_cast<void *>(0x1fULL)); }, "000000000000001F"},
      {"pointer to a local", [&] {
         return fmt("%p", static_cast<void *>(&x)) == fmt("%016llX", static_cast<unsigned long long>(
                                                                          reinterpret_cast<uintptr_t>(&x)))
                    ? std::string("same")
                    : std::string("different");
       },
       "same"},
      {"floating", [] { return fmt("%f %.2f %e %g", 1.5, 2.3456, 1000.0, 0.0001); },
       "1.500000 2.35 1.000000e+03 0.0001"},
      {"long double", [] { return fmt("%.1Lf", static_cast<long double>(2.25)); }, "2.2"},
      {"star width and precision", [] { return fmt("[%*d][%-*d][%*d][%.*s]", 4, 1, 3, 2, -3, 3, 2, "abc"); },
       "[   1][2  ][3  ][ab]"},
      {"negative precision is none", [] { return fmt("[%.*s]", -1, "abc"); }, "[abc]"},
      {"unknown conversion as written", [] { return fmt("%y %d", 5); }, "%y 5"},
      {"n stores nothing", [] { return fmt("%n%d", 5); }, "%n5"},
      {"format ends with percent", [] { return fmt("end %"); }, "end %"},
      {"format ends inside a conversion", [] { return fmt("end %-5"); }, "end %-5"},
      {"wide number", [] { return fmt("[%300d]", 1).size() == 302 ? std::string("ok") : std::string("no"); },
       "ok"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.out(), row.expected);
  }
}

// Leaves options and count to the caller, unlike fmt, and checks nothing itself, so cut and failed
// calls can be examined.
int common(unsigned long long options, char *buf, size_t count, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = __stdio_common_vsprintf(options, buf, count, format, nullptr, args);
  va_end(args);
  return n;
}

int vsn(char *buf, size_t count, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(buf, count, format, args);
  va_end(args);
  return n;
}

// What lands in a buffer of 8 bytes prefilled with '#', and the result.
struct OverflowRow {
  const char *name;
  unsigned long long options;  // ~0: _vsnprintf
  // The size the formatter is told, which may be less than the real 8 bytes. Bytes from this
  // position on must keep their '#'.
  size_t count;
  const char *text;
  int result;
  // All 8 bytes are compared. Expectations with a zero inside are built with an explicit length,
  // since the plain constructor would stop at that zero.
  std::string buffer;
};

TEST(RuntimeFormatter, OverflowBehaviour) {
  // A marker that picks the function to call; it is never passed on as an options value.
  const unsigned long long vsnprintf_row = ~0ULL;
  // Three ways of handling "too long" are set side by side. _vsnprintf fills count bytes, adds no
  // terminator and returns -1; a text of exactly count bytes also goes unterminated but returns
  // its length. With option 2 the text is cut to count - 1 bytes, terminated, and the full length
  // returned, so "abcdef" with count 3 leaves "ab" and gives 6. With no option bits the buffer is
  // the same but the result is -1.
  const OverflowRow rows[] = {
      {"_vsnprintf fits", vsnprintf_row, 8, "abc", 3, std::string("abc\0####", 8)},
      {"_vsnprintf one short", vsnprintf_row, 4, "abc", 3, std::string("abc\0####", 8)},
      {"_vsnprintf exactly count: no terminator", vsnprintf_row, 3, "abc", 3, "abc#####"},
      {"_vsnprintf over: -1, no terminator", vsnprintf_row, 2, "abc", -1, "ab######"},
      {"_vsnprintf count 0", vsnprintf_row, 0, "abc", -1, "########"},
      {"_vsnprintf count 0, empty text", vsnprintf_row, 0, "", 0, "########"},
      {"standard fits", 2, 8, "abc", 3, std::string("abc\0####", 8)},
      {"standard cut, terminated, full length", 2, 3, "abcdef", 6, std::string("ab\0#####", 8)},
      {"standard with legacy wide: same", 6, 3, "abcdef", 6, std::string("ab\0#####", 8)},
      {"standard count 0", 2, 0, "abcdef", 6, "########"},
      {"no overflow bits: -1, terminated", 0, 3, "abcdef", -1, std::string("ab\0#####", 8)},
      {"no overflow bits, fits", 0, 8, "abc", 3, std::string("abc\0####", 8)},
  };
  for (const OverflowRow &row : rows) {
    SCOPED_TRACE(row.name);
    char buf[8];
    memset(buf, '#', sizeof buf);
    int n = row.options == vsnprintf_row ? vsn(buf, row.count, "%s", row.text)
                                         : common(row.options, buf, row.count, "%s", row.text);
    EXPECT_EQ(n, row.result);
    EXPECT_EQ(std::string(buf, sizeof buf), row.buffer);
  }
}

TEST(RuntimeFormatter, MeasuringAndInvalidArguments) {
  // A null buffer with count 0 asks for the length only. This holds even for the two forms that
  // return -1 on overflow: _vsnprintf gives -1 for "abc" when it has a real buffer and count 0,
  // but measures when the buffer is null.
  EXPECT_EQ(vsn(nullptr, 0, "%s", "abcdef"), 6);
  EXPECT_EQ(common(2, nullptr, 0, "%d", 12345), 5);
  EXPECT_EQ(common(0, nullptr, 0, "%d", 12345), 5);
  char buf[4];
  errno = 0;
  EXPECT_EQ(common(2, buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // Null is accepted as a buffer only together with count 0; with room claimed behind it, the call
  // is refused with EINVAL.
  EXPECT_EQ(common(2, nullptr, 5, "x"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(RuntimeStrings, Strdup) {
  const char *texts[] = {"", "a", "a longer text with spaces"};
  for (const char *text : texts) {
    char *copy = _strdup(text);
    ASSERT_NE(copy, nullptr);
    // Compares addresses, not text: the result must be a separate copy. The caller owns it and
    // releases it with plain free, so it has to come from the matching allocator.
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    free(copy);
  }
}

}  // namespace
