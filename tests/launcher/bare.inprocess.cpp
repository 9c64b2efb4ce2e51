// The reporters of a launcher whose messages cannot be loaded, and an error
// code that has no system text: each says so on its channel and still ends
// with exit code 1.
#define wmain opla_wmain
#include "../../programs/opla/opla.cpp"
#undef wmain

#include <gtest/gtest.h>

TEST(Reporters, FailedLoadIsReportedAndTheMessageIsEmpty) {
  EXPECT_EXIT(usage(), ::testing::ExitedWithCode(1), "err:opla:fatal_string LoadString failed, error [0-9]+\n");
  EXPECT_EXIT(fatal_string(MSG_UNIX_PATH_FAILED), ::testing::ExitedWithCode(1),
              "err:opla:fatal_string LoadString failed, error [0-9]+\n");
  EXPECT_EXIT(fatal_string_error(MSG_LAUNCH_FAILED, ERROR_FILE_NOT_FOUND, u"x"), ::testing::ExitedWithCode(1),
              "err:opla:fatal_string_error LoadString failed, error [0-9]+\n");
}

TEST(Reporters, CodeWithoutSystemText) {
  EXPECT_EXIT(fatal_error(u"msg", 0xdeadbeef, u"x"), ::testing::ExitedWithCode(1),
              "^[0-9a-f]{4,}:err:opla:fatal_error FormatMessage failed\n$");
}

TEST(Reporters, QuickTestStopsASecondStatementOnAnUnresolvedChannel) {
  // Unset, the channel's record is resolved by the first statement's full
  // test; the second /i then stops at the one-byte test.
  unsetenv("ZELKDEBUG");
  EXPECT_EQ(__zelk_dbch_opla.flags, 0xff);
  static std::u16string a0 = u"opla", a1 = u"/i", a2 = u"/i", a3 = u"prog";
  WCHAR *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  parse_command_line(4, argv);
  EXPECT_EQ(__zelk_dbch_opla.flags, 3);
}
