// Rendering wide strings for diagnostics.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "debug_state.h"

namespace {

class Rendering : public ::testing::Test {
 protected:
  void SetUp() override { debug_state::reset(); }
  void TearDown() override { debug_state::reset(); }
};

struct TextRow {
  const char *name;
  std::u16string input;
  std::string expected;
};

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST_F(Rendering, Text) {
  const TextRow rows[] = {
      {"empty", u"", "L\"\""},
      {"plain", u"/foo", "L\"/foo\""},
      {"two-character escapes", u"\\\"\t\r\n", "L\"\\\\\\\"\\t\\r\\n\""},
      {"backslashes doubled", u".;C:\\windows\\system32", "L\".;C:\\\\windows\\\\system32\""},
      {"printable edges", u" ~", "L\" ~\""},
      {"e acute", u"\u00e9", "L\"\\00e9\""},
      {"delete", u"\u007f", "L\"\\007f\""},
      {"control", u"\u0001", "L\"\\0001\""},
      {"escape", u"\u001b[", "L\"\\001b[\""},
      {"highest unit", u"\uffff", "L\"\\ffff\""},
      {"surrogate pair", u"\U0001f600", "L\"\\d83d\\de00\""},
      {"lone surrogate", u"a\xdc80z", "L\"a\\dc80z\""},
      {"289 printable: whole", repeat(u'a', 289), "L\"" + std::string(289, 'a') + "\""},
      {"290 printable: cut", repeat(u'a', 290), "L\"" + std::string(289, 'a') + "\"..."},
      {"1000 printable: cut", repeat(u'a', 1000), "L\"" + std::string(289, 'a') + "\"..."},
      {"58 non-ASCII: whole", repeat(u'\u00e9', 58), "L\"" + [] {
         std::string s;
         for (int i = 0; i < 58; ++i) s += "\\00e9";
         return s;
       }() + "\""},
      {"59 non-ASCII: cut after 58", repeat(u'\u00e9', 59), "L\"" + [] {
         std::string s;
         for (int i = 0; i < 58; ++i) s += "\\00e9";
         return s;
       }() + "\"..."},
      // Two-byte escapes after 288 plain bytes: the last one starts at 290.
      {"escape at the edge", repeat(u'a', 288) + u"\n\n", "L\"" + std::string(288, 'a') + "\\n\"..."},
  };
  for (const TextRow &row : rows) {
    SCOPED_TRACE(row.name);
    const char *out = debugstr_w(row.input.c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), row.expected);
    EXPECT_LE(strlen(out), 299u);
    EXPECT_STREQ(zelk_dbgstr_w(row.input.c_str()), row.expected.c_str());
  }
}

TEST_F(Rendering, LongestResultFitsTheBuffer) {
  // 57 five-byte escapes reach 287 bytes, then three printable ones 290, then
  // one more escape: 295, the quote, "..." and the terminator make 300.
  std::u16string s = repeat(u'\u00e9', 57) + u"abc" + u"\u00e9" + u"tail";
  const char *out = debugstr_w(s.c_str());
  EXPECT_EQ(strlen(out), 299u);
  EXPECT_EQ(std::string(out).substr(287), "abc\\00e9\"...");
}

TEST_F(Rendering, Counts) {
  EXPECT_STREQ(zelk_dbgstr_wn(u"abcdef", 3), "L\"abc\"");
  EXPECT_STREQ(zelk_dbgstr_wn(u"abcdef", 0), "L\"\"");
  EXPECT_STREQ(zelk_dbgstr_wn(u"abcdef", -1), "L\"abcdef\"");
  // A terminator within the count ends the text.
  EXPECT_STREQ(zelk_dbgstr_wn(u"ab", 10), "L\"ab\"");
}

TEST_F(Rendering, NumbersAndNull) {
  struct {
    ULONG_PTR value;
    const char *expected;
  } rows[] = {{0, "(null)"}, {1, "#0001"}, {0x65, "#0065"}, {0xabc, "#0abc"}, {0xffff, "#ffff"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_STREQ(debugstr_w(reinterpret_cast<const WCHAR *>(row.value)), row.expected);
  }
  // The constant results take no ring slot; the number form does.
  debug_state::reset();
  debugstr_w(nullptr);
  EXPECT_EQ(debug_state::ring_count(), 0);
  debugstr_w(reinterpret_cast<const WCHAR *>(0x65));
  EXPECT_EQ(debug_state::ring_count(), 1);
}

// Memory that cannot be read: a page with no access, and a string that runs
// into one.
class Unreadable : public Rendering {
 protected:
  void SetUp() override {
    Rendering::SetUp();
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<char *>(p);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
  }
  void TearDown() override {
    munmap(base_, 2 * page_);
    Rendering::TearDown();
  }
  size_t page_ = 0;
  char *base_ = nullptr;
};

TEST_F(Unreadable, NoAccessPage) {
  EXPECT_STREQ(debugstr_w(reinterpret_cast<const WCHAR *>(base_ + page_)), "(invalid)");
  EXPECT_EQ(debug_state::ring_count(), 0);
}

TEST_F(Unreadable, StringRunsIntoNoAccessPage) {
  auto *end = reinterpret_cast<WCHAR *>(base_ + page_);
  for (int i = 1; i <= 4; ++i) end[-i] = u'x';
  EXPECT_STREQ(debugstr_w(end - 4), "(invalid)");
  // Ending just before the page, the same string is fine.
  end[-1] = 0;
  EXPECT_STREQ(debugstr_w(end - 4), "L\"xxx\"");
  // And a count that stops before the page never reaches it.
  end[-1] = u'x';
  EXPECT_STREQ(zelk_dbgstr_wn(end - 4, 4), "L\"xxxx\"");
}

TEST_F(Unreadable, FirstValueAboveNumbersIsAPointer) {
  // Make sure that the lowest address above the numbers is not readable.
  const uintptr_t address = 0x10000;
  void *reserved = mmap(reinterpret_cast<void *>(address), page_, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (reserved != MAP_FAILED && reserved != reinterpret_cast<void *>(address)) {
    munmap(reserved, page_);  // an old kernel placed it elsewhere
    reserved = MAP_FAILED;
  }
  if (reserved == MAP_FAILED) {
    ASSERT_NE(errno, EEXIST) << "something is mapped at 0x10000";
  }
  EXPECT_STREQ(debugstr_w(reinterpret_cast<const WCHAR *>(address)), "(invalid)");
  if (reserved != MAP_FAILED) munmap(reserved, page_);
}

}  // namespace
