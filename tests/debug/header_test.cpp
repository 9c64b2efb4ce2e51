// Line headers and output: the formats, open lines, the 200-byte bound.
#include <gtest/gtest.h>

#include <thread>

#include "debug_state.h"
#include "support.h"

namespace {

class LineHeader : public ::testing::Test {
 protected:
  void SetUp() override { debug_state::reset(); }
  void TearDown() override { debug_state::reset(); }

  // The fixture is built anew for each test, so every test starts with an unresolved record.
  __zelk_debug_channel opla_ = {0xff, "opla"};
};

// A time stamp at the start of text: seconds right-aligned in at least three
// places, a point, exactly three digits of milliseconds, a colon.
bool parse_time_stamp(const std::string &text, DWORD *ticks, size_t *length) {
  // For " 12.345:" the point is at index 3, the colon at index 7, the ticks are 12345 and the
  // length is 8. The size check comes before the colon is read, so the index stays inside the
  // text.
  size_t point = text.find('.');
  if (point == std::string::npos || point < 3 || text.size() < point + 5 || text[point + 4] != ':') return false;
  size_t digits = text.find_first_not_of(' ');
  // The first character after the padding that is not a digit must be the point itself, which
  // rules out signs, inner spaces and a field of spaces alone.
  if (digits >= point || text.find_first_not_of("0123456789", digits) != point) return false;
  if (text.substr(point + 1, 3).find_first_not_of("0123456789") != std::string::npos) return false;
  *ticks = static_cast<DWORD>(std::stoul(text.substr(digits, point - digits)) * 1000 +
                              std::stoul(text.substr(point + 1, 3)));
  *length = point + 5;
  return true;
}

// The class is kept as an int so that rows can hold values without a class name, such as 4 and 6.
// The two booleans say which optional parts must stand before the thread id.
struct FormatRow {
  const char *name;
  const char *zelkdebug;
  int cls;
  const char *function;
  bool timestamp, pid;
  std::string rest;  // after the ids
};

TEST_F(LineHeader, Formats) {
  // An empty rest means that only the ids are written. The rows for classes 4 and 6 use "+opla",
  // which sets all eight bits; under the default 0x03 those classes would be disabled and nothing
  // at all would be written.
  const FormatRow rows[] = {
      {"thread id alone", nullptr, __ZELK_DBCL_ERR, "parse_command_line", false, false,
       "err:opla:parse_command_line "},
      {"fixme", nullptr, __ZELK_DBCL_FIXME, "f", false, false, "fixme:opla:f "},
      {"warn", "warn+opla", __ZELK_DBCL_WARN, "f", false, false, "warn:opla:f "},
      {"trace", "trace+opla", __ZELK_DBCL_TRACE, "search_path", false, false, "trace:opla:search_path "},
      {"with process id", "+pid", __ZELK_DBCL_ERR, "f", false, true, "err:opla:f "},
      {"with time stamp", "+timestamp", __ZELK_DBCL_ERR, "f", true, false, "err:opla:f "},
      {"time stamp, then process id", "+pid,+timestamp", __ZELK_DBCL_ERR, "f", true, true, "err:opla:f "},
      {"trace for all switches both on", "trace+all", __ZELK_DBCL_TRACE, "f", true, true, "trace:opla:f "},
      {"trace off for the switches", "trace+all,-pid,-timestamp", __ZELK_DBCL_ERR, "f", false, false,
       "err:opla:f "},
      {"other classes of the switches do nothing", "err+pid,fixme+timestamp", __ZELK_DBCL_ERR, "f", false,
       false, "err:opla:f "},
      {"null function", nullptr, __ZELK_DBCL_ERR, nullptr, false, false, ""},
      {"class 4", "+opla", 4, "f", false, false, ""},
      {"class 6", "+opla", 6, "f", false, false, ""},
  };
  for (const FormatRow &row : rows) {
    SCOPED_TRACE(row.name);
    debug_state::reset();
    // The record outlives the row, and a row without an entry for the channel may have stored its
    // default in it, so it is made unresolved again along with the reset.
    opla_.flags = 0xff;
    SavedVariable env("ZELKDEBUG", row.zelkdebug);
    StderrCapture err;
    // The ticks are read on both sides of the call, so the printed stamp can be checked against a
    // range without knowing the exact moment.
    DWORD before = GetTickCount();
    int n = debug_state::header(static_cast<__zelk_debug_class>(row.cls), &opla_, row.function);
    DWORD after = GetTickCount();
    std::string text = err.text();
    // The return value is the number of bytes written, stamp and ids included.
    EXPECT_EQ(n, static_cast<int>(text.size()));
    if (row.timestamp) {
      DWORD ticks;
      size_t length = 0;
      // Stops the test on a bad stamp, because ticks is set only when the parsing succeeds.
      ASSERT_TRUE(parse_time_stamp(text, &ticks, &length)) << text;
      EXPECT_GE(ticks, before);
      EXPECT_LE(ticks, after);
      // The stamp varies from run to run, so it is cut off once checked and the remainder can be
      // compared exactly.
      text = text.substr(length);
    }
    // The process id comes before the thread id, whatever the order of the items in the variable.
    std::string expected = (row.pid ? id_part(GetCurrentProcessId()) : "") + tid_part() + row.rest;
    EXPECT_EQ(text, expected);
  }
}

// Text without a final newline leaves the line open for its thread. While it is open, a header
// from that thread writes nothing and returns 0, even for another class, so the pieces join into
// one line. The newline sets the owner back to 0, and the next header is written in full.
TEST_F(LineHeader, OpenLineContinuesOnSameThread) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  EXPECT_GT(debug_state::header(__ZELK_DBCL_ERR, &opla_, "f"), 0);
  EXPECT_EQ(debug_state::output("part one"), 8);
  EXPECT_EQ(debug_state::partial_line_tid(), GetCurrentThreadId());
  EXPECT_EQ(debug_state::header(__ZELK_DBCL_ERR, &opla_, "g"), 0);
  EXPECT_EQ(debug_state::header(__ZELK_DBCL_FIXME, &opla_, "g"), 0);
  EXPECT_EQ(debug_state::output(", part two\n"), 11);
  EXPECT_EQ(debug_state::partial_line_tid(), 0u);
  EXPECT_GT(debug_state::header(__ZELK_DBCL_ERR, &opla_, "h"), 0);
  EXPECT_EQ(err.text(), tid_part() + "err:opla:f part one, part two\n" + tid_part() + "err:opla:h ");
}

// Only one open line is remembered, that of the last thread to write. Once the other thread has
// written, this thread's header is printed in full again, and no newline is put between the
// pieces.
TEST_F(LineHeader, OtherThreadsOutputClosesTheContinuation) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  debug_state::output("mine");
  std::string other_tid;
  // The thread is joined at once, so its id and the library's state are read below without a race.
  std::thread([&] {
    other_tid = tid_part();
    // The other thread's line is open now, not ours.
    EXPECT_GT(debug_state::header(__ZELK_DBCL_ERR, &opla_, "t"), 0);
    debug_state::output("theirs");
  }).join();
  EXPECT_NE(debug_state::partial_line_tid(), GetCurrentThreadId());
  EXPECT_GT(debug_state::header(__ZELK_DBCL_ERR, &opla_, "f"), 0);
  EXPECT_EQ(err.text(), "mine" + other_tid + "err:opla:t theirs" + tid_part() + "err:opla:f ");
}

// An empty message neither opens a line nor closes one. The first half also shows that a header
// alone does not open a line: the owner is still 0 after it.
TEST_F(LineHeader, EmptyMessageChangesNothing) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  debug_state::header(__ZELK_DBCL_ERR, &opla_, "f");
  EXPECT_EQ(debug_state::output(""), 0);
  EXPECT_EQ(debug_state::partial_line_tid(), 0u);
  debug_state::output("open");
  EXPECT_EQ(debug_state::output(""), 0);
  EXPECT_EQ(debug_state::partial_line_tid(), GetCurrentThreadId());
  EXPECT_EQ(err.text(), tid_part() + "err:opla:f open");
}

// The result -1 for a disabled class differs from the 0 of a continued line, so the class is
// checked first even when this thread's line is open. The default 0x03 lacks both warn (0x04) and
// trace (0x08).
TEST_F(LineHeader, DisabledClassWritesNothingEvenOnOpenLine) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  debug_state::output("open");
  EXPECT_EQ(debug_state::header(__ZELK_DBCL_TRACE, &opla_, "f"), -1);
  EXPECT_EQ(debug_state::header(__ZELK_DBCL_WARN, &opla_, "f"), -1);
  EXPECT_EQ(debug_state::partial_line_tid(), GetCurrentThreadId());
  EXPECT_EQ(err.text(), "open");
}

// The class, channel and function part is cut so that the header keeps to
// its 200-byte buffer, terminator included.
TEST_F(LineHeader, BoundedTo200Bytes) {
  // Fourteen characters is the longest name that the table stores, so this leaves the least room
  // for the function.
  SavedVariable env("ZELKDEBUG", "+abcdefghijklmn");
  __zelk_debug_channel longest = {0xff, "abcdefghijklmn"};
  const size_t ids = tid_part().size();
  // Everything except the function name: the ids plus 4 + 15 + 1 = 20 bytes. The rows derive their
  // lengths from it because the size of the id part is measured, not assumed.
  const size_t fixed = ids + strlen("err:") + strlen("abcdefghijklmn:") + strlen(" ");
  struct {
    const char *name;
    size_t function_length;
  } rows[] = {
      {"one byte short of the buffer", 199 - fixed},
      {"fills the buffer without terminator", 200 - fixed},
      {"one over", 201 - fixed},
      {"far over", 5000},
  };
  // No reset is needed between rows: a header alone opens no line, so each call writes a full
  // header.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::string function(row.function_length, 'f');
    std::string full = tid_part() + "err:abcdefghijklmn:" + function + " ";
    StderrCapture err;
    int n = debug_state::header(__ZELK_DBCL_ERR, &longest, function.c_str());
    std::string text = err.text();
    EXPECT_EQ(n, static_cast<int>(text.size()));
    EXPECT_LE(text.size(), 199u);
    // With a full text of 199 bytes nothing is lost. At 200 the final space goes, and at 201 the
    // last letter of the function goes too.
    EXPECT_EQ(text, full.substr(0, 199));
  }
  // With a time stamp and a process id in front, the bound is the same.
  debug_state::reset();
  // The reset above makes this new value count. The record can be used again as it is, since a
  // listed channel's record stays at 0xff.
  SavedVariable both("ZELKDEBUG", "+abcdefghijklmn,+pid,+timestamp");
  StderrCapture err;
  // The name alone is longer than the buffer, so the cut falls inside it whatever the ids and the
  // stamp take up, and the last byte is a 'g' rather than the closing space.
  std::string function(300, 'g');
  int n = debug_state::header(__ZELK_DBCL_ERR, &longest, function.c_str());
  std::string text = err.text();
  EXPECT_EQ(n, 199);
  EXPECT_EQ(text.size(), 199u);
  EXPECT_EQ(text.back(), 'g');
}

}  // namespace
