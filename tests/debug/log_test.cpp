// The logging call, the statement form and entry resolution, on the local
// implementations.
#include <gtest/gtest.h>

#include "debug_state.h"
#include "support.h"

ZELK_DEFAULT_DEBUG_CHANNEL(opla);

namespace {

int evaluations = 0;

const char *counted(const char *s) {
  ++evaluations;
  return s;
}

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_state::reset();
    __zelk_dbch_opla.flags = 0xff;
    evaluations = 0;
  }
  void TearDown() override { debug_state::reset(); }
};

// Statements as the launcher writes them, in functions of its names.
void parse_command_line(const WCHAR *arg) { ERR("Unknown option '%s'\n", debugstr_w(arg)); }
void is_option_with_arg() { ERR("missing argument for %s\n", debugstr_w(u"/machine")); }
void search_path() {
  TRACE("Searching in '%s' for '%s'\n", debugstr_w(u".;C:\\windows\\system32"), debugstr_w(u"notepad"));
}
void traced() { TRACE("traced %s\n", counted("argument")); }
void errored() { ERR("errored %s\n", counted("argument")); }

TEST_F(Logging, LauncherLines) {
  SavedVariable env("ZELKDEBUG", "trace+opla");
  StderrCapture err;
  parse_command_line(u"/foo");
  is_option_with_arg();
  search_path();
  EXPECT_EQ(err.text(), tid_part() + "err:opla:parse_command_line Unknown option 'L\"/foo\"'\n" + tid_part() +
                            "err:opla:is_option_with_arg missing argument for L\"/machine\"\n" + tid_part() +
                            "trace:opla:search_path Searching in 'L\".;C:\\\\windows\\\\system32\"' for "
                            "'L\"notepad\"'\n");
}

TEST_F(Logging, TimeStampAndProcessIdInFront) {
  SavedVariable env("ZELKDEBUG", "+timestamp,+pid");
  StderrCapture err;
  is_option_with_arg();
  std::string text = err.text();
  std::string tail = id_part(GetCurrentProcessId()) + tid_part() +
                     "err:opla:is_option_with_arg missing argument for L\"/machine\"\n";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text[text.size() - tail.size() - 1], ':');
  EXPECT_EQ(text[text.size() - tail.size() - 5], '.');
}

// With ZELKDEBUG unset the first TRACE passes the quick test on the
// unresolved record, evaluates its arguments and is rejected by the header;
// the record then holds 3 and later TRACEs stop at the quick test.
TEST_F(Logging, QuickTestAfterResolution) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  traced();
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(__zelk_dbch_opla.flags, 0x03);
  traced();
  traced();
  EXPECT_EQ(evaluations, 1);
  errored();
  EXPECT_EQ(evaluations, 2);
  EXPECT_EQ(err.text(), tid_part() + "err:opla:errored errored argument\n");
}

// A channel with a table entry keeps 0xff: every statement evaluates its
// arguments, and the header decides.
TEST_F(Logging, TableEntryKeepsRecordUnresolved) {
  SavedVariable env("ZELKDEBUG", "-opla");
  StderrCapture err;
  errored();
  errored();
  traced();
  EXPECT_EQ(evaluations, 3);
  EXPECT_EQ(__zelk_dbch_opla.flags, 0xff);
  EXPECT_EQ(err.text(), "");
}

TEST_F(Logging, DisabledResultIsMinusOne) {
  SavedVariable env("ZELKDEBUG", "err-opla");
  StderrCapture err;
  EXPECT_EQ(zelk_dbg_log(__ZELK_DBCL_ERR, &__zelk_dbch_opla, "f", "%s\n", "x"), -1);
  EXPECT_EQ(err.text(), "");
}

TEST_F(Logging, WrittenResultCountsHeaderAndMessage) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  int n = zelk_dbg_log(__ZELK_DBCL_ERR, &__zelk_dbch_opla, "f", "value %d\n", 42);
  EXPECT_EQ(n, static_cast<int>(err.text().size()));
}

TEST_F(Logging, ByteOneDropsClassChannelFunction) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  ERR("\1bare %d\n", 7);
  EXPECT_EQ(err.text(), tid_part() + "bare 7\n");
}

TEST_F(Logging, LongMessageCutAndLeftOpen) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  std::string long_text(2000, 'm');
  ERR("%s\n", long_text.c_str());
  ERR("next\n");
  EXPECT_EQ(err.text(), tid_part() + "err:opla:TestBody " + std::string(1023, 'm') + "next\n");
}

TEST_F(Logging, MessageWithoutNewlineContinues) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  ERR("first part, ");
  FIXME("second part\n");
  ERR("new line\n");
  EXPECT_EQ(err.text(), tid_part() + "err:opla:TestBody first part, second part\n" + tid_part() +
                            "err:opla:TestBody new line\n");
}

// The statements' format checking knows only the C conversions; the
// runtime's own go through the va_list form.
int log_unchecked(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = zelk_dbg_vlog(__ZELK_DBCL_ERR, &__zelk_dbch_opla, "f", format, args);
  va_end(args);
  return n;
}

TEST_F(Logging, MessagesUseTheRuntimesConversions) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  log_unchecked("%I64d %S %hs %ld\n", 1234567890123LL, u"wide \u00e9", "narrow", 42L);
  EXPECT_EQ(err.text(), tid_part() + "err:opla:f 1234567890123 wide \xc3\xa9 narrow 42\n");
}

TEST_F(Logging, SprintfCopiesCutTo199) {
  std::string long_text(500, 's');
  const char *copy = zelk_dbg_sprintf("%s", long_text.c_str());
  EXPECT_EQ(std::string(copy), std::string(199, 's'));
  EXPECT_STREQ(zelk_dbg_sprintf("#%04x", 0x65u), "#0065");
  EXPECT_EQ(debug_state::ring_slot(2), std::string("#0065"));
}

// Without host exports every entry resolves to the local implementation at
// its first call, and the lookup leaves the last error alone.
TEST_F(Logging, EntriesResolveToFallbacksAndKeepLastError) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  ASSERT_TRUE(debug_state::entries_unresolved());
  SetLastError(0xbeef);
  ERR("resolved\n");
  const char *copy = __zelk_dbg_strdup("copy");
  EXPECT_EQ(GetLastError(), 0xbeefu);
  EXPECT_TRUE(debug_state::entries_use_fallbacks());
  EXPECT_STREQ(copy, "copy");
  // The lookup itself does fail, with the error it would have left.
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "__zelk_dbg_header"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

}  // namespace
