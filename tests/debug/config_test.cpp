// Channel configuration: what ZELKDEBUG makes of the table and the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "../../host/internal/sys.h"
#include "debug_state.h"
#include "support.h"

namespace {

using debug_state::Entry;

// The flags start at 0xff. Bit 7 set marks a record as unresolved, so the first query on it
// consults the configuration. snprintf cuts a name that is too long for the field and always
// terminates it.
__zelk_debug_channel channel(const char *name) {
  __zelk_debug_channel c = {0xff, {}};
  snprintf(c.name, sizeof c.name, "%s", name);
  return c;
}

// One value of the variable and what must come of it: table holds the expected entries in their
// stored, sorted order, and default_flags the answer for a channel without an entry.
struct ConfigRow {
  const char *name;
  const char *zelkdebug;  // NULL: unset
  std::vector<Entry> table;
  unsigned default_flags;
};

const ConfigRow config_rows[] = {
    {"unset", nullptr, {}, 0x03},
    {"empty", "", {}, 0x03},
    {"trace for one channel", "trace+opla", {{"opla", 0x0b}}, 0x03},
    {"plus enables every class", "+opla", {{"opla", 0xff}}, 0x03},
    {"bare name enables every class", "opla", {{"opla", 0xff}}, 0x03},
    {"minus disables every class", "-opla", {{"opla", 0x00}}, 0x03},
    {"fixme off", "fixme-opla", {{"opla", 0x02}}, 0x03},
    {"warn for all", "warn+all", {}, 0x07},
    {"nothing for all", "-all", {}, 0x00},
    {"everything for all", "+all", {}, 0xff},
    {"bare all", "all", {}, 0xff},
    {"err off for all", "err-all", {}, 0x01},
    {"later item acts on top", "trace+opla,err-opla", {{"opla", 0x09}}, 0x03},
    {"same name twice", "trace+x,warn+x", {{"x", 0x0f}}, 0x03},
    {"all after an entry leaves it", "trace+foo,warn+all", {{"foo", 0x0b}}, 0x07},
    {"entry after all starts from it, bare", "warn+all,foo", {{"foo", 0xff}}, 0x07},
    {"entry before all", "-opla,trace+all", {{"opla", 0x00}}, 0x0b},
    {"entry after all starts from it", "trace+all,-opla", {{"opla", 0x00}}, 0x0b},
    {"err off after all", "trace+all,err-opla", {{"opla", 0x09}}, 0x0b},
    {"trace for all", "trace+all", {}, 0x0b},
    {"time stamps alone", "+timestamp", {{"timestamp", 0xff}}, 0x03},
    {"class with capital", "Trace+opla", {}, 0x03},
    {"unknown class", "xyz+opla", {}, 0x03},
    {"class without name", "trace+", {}, 0x03},
    {"plus alone", "+", {}, 0x03},
    {"minus alone", "-", {}, 0x03},
    {"empty items between", "a,,b", {{"a", 0xff}, {"b", 0xff}}, 0x03},
    {"trailing comma", "a,", {{"a", 0xff}}, 0x03},
    {"leading comma", ",a", {{"a", 0xff}}, 0x03},
    {"bad items skipped, others applied", "xyz+a,trace+b,Trace+c,-", {{"b", 0x0b}}, 0x03},
    {"no sign: bare name", "trace=opla", {{"trace=opla", 0xff}}, 0x03},
    {"sign inside the name", "+a-b", {{"a-b", 0xff}}, 0x03},
    {"prefix before minus is a class", "a-b", {}, 0x03},
    {"only the first sign counts", "trace+a+b", {{"a+b", 0x0b}}, 0x03},
    {"14 characters stored", "+abcdefghijklmn", {{"abcdefghijklmn", 0xff}}, 0x03},
    {"15 characters ignored", "+abcdefghijklmno", {}, 0x03},
    {"case-sensitive byte order", "b,B,a,A", {{"A", 0xff}, {"B", 0xff}, {"a", 0xff}, {"b", 0xff}}, 0x03},
    {"all is not an entry", "trace+all,all", {}, 0xff},
};

// The library's state is global to the test program, so it is reset on both sides of a test:
// before, against whatever ran earlier, and after, so that no table or defaults reach the next
// suite.
class ChannelConfig : public ::testing::Test {
 protected:
  void SetUp() override { debug_state::reset(); }
  void TearDown() override { debug_state::reset(); }
};

TEST_F(ChannelConfig, Table) {
  for (const ConfigRow &row : config_rows) {
    SCOPED_TRACE(std::string(row.name) + ": ZELKDEBUG=" + (row.zelkdebug ? row.zelkdebug : "(unset)"));
    // The variable is read only once per reset. Without this call every row after the first would
    // be checked against the first row's table.
    debug_state::reset();
    SavedVariable env("ZELKDEBUG", row.zelkdebug);
    // Setting the variable reads nothing: -1 means that the configuration is still unread, and the
    // first query below triggers the parsing.
    EXPECT_EQ(debug_state::nb_options(), -1);
    __zelk_debug_channel unlisted = channel("unlisted");
    // No row names this channel, so the answer is the default. This query must come before the
    // table is inspected, because it is what fills it.
    EXPECT_EQ(debug_state::query(&unlisted), row.default_flags);
    EXPECT_EQ(debug_state::table(), row.table);
    EXPECT_EQ(debug_state::default_flags(), row.default_flags);
    // Every entry answers for its channel, whose record stays unresolved.
    for (const Entry &e : row.table) {
      __zelk_debug_channel listed = channel(e.name.c_str());
      EXPECT_EQ(debug_state::query(&listed), e.flags) << e.name;
      EXPECT_EQ(listed.flags, 0xff) << e.name;
    }
  }
}

TEST_F(ChannelConfig, ReadOnceAtFirstQuery) {
  SavedVariable env("ZELKDEBUG", "trace+opla");
  __zelk_debug_channel opla = channel("opla");
  EXPECT_EQ(debug_state::query(&opla), 0x0b);
  // Had the value been read again, the next answer would be 0x00 instead of 0x0b.
  setenv("ZELKDEBUG", "-opla", 1);
  EXPECT_EQ(debug_state::query(&opla), 0x0b);
}

// A channel without an entry gets the default written into its own record, here 0xff becoming
// 0x03, in contrast to listed channels, whose records stay at 0xff.
TEST_F(ChannelConfig, UnlistedRecordResolvedAtFirstQuery) {
  SavedVariable env("ZELKDEBUG", nullptr);
  __zelk_debug_channel c = channel("opla");
  EXPECT_EQ(debug_state::query(&c), 0x03);
  EXPECT_EQ(c.flags, 0x03);
  // Bit 7 is clear now: the second query leaves the record alone, even when
  // it no longer holds the default.
  c.flags = 0x01;
  // The answer comes from the configuration and not from the record, hence 0x03 although the
  // record holds 0x01.
  EXPECT_EQ(debug_state::query(&c), 0x03);
  EXPECT_EQ(c.flags, 0x01);
}

// Storing a default of 0xff leaves bit 7 set, so the record still looks unresolved afterwards. A
// repeated query has to give the same answer all the same.
TEST_F(ChannelConfig, DefaultWithBit7KeepsRecordUnresolved) {
  SavedVariable env("ZELKDEBUG", "+all");
  __zelk_debug_channel c = channel("opla");
  EXPECT_EQ(debug_state::query(&c), 0xff);
  EXPECT_EQ(c.flags, 0xff);
  EXPECT_EQ(debug_state::query(&c), 0xff);
}

// Joins the names into one value with a comma only between items: {"a", "b"} becomes
// "trace+a,trace+b". Each name so listed should answer 0x0b under the built-in defaults.
std::string names_value(const std::vector<std::string> &names) {
  std::string value;
  for (const std::string &n : names) value += (value.empty() ? "" : ",") + ("trace+" + n);
  return value;
}

TEST_F(ChannelConfig, SeventeenthNameGrowsTableTo32) {
  std::vector<std::string> names;
  // Counting down from 'q' gives exactly 17 letters, ending at 'a'. Each name sorts before all
  // earlier ones, so each new entry belongs at the front of the table.
  for (char c = 'q'; names.size() < 17; --c) names.push_back(std::string("ch_") + c);
  {
    SavedVariable env("ZELKDEBUG", names_value({names.begin(), names.begin() + 16}).c_str());
    __zelk_debug_channel probe = channel("probe");
    // The answer does not matter here; the query is made so that the variable gets parsed.
    debug_state::query(&probe);
    EXPECT_EQ(debug_state::nb_options(), 16);
    // Sixteen entries fill the table exactly and must not make it grow yet; the seventeenth,
    // below, doubles it to 32.
    EXPECT_EQ(debug_state::options_size(), 16);
  }
  debug_state::reset();
  SavedVariable env("ZELKDEBUG", names_value(names).c_str());
  __zelk_debug_channel probe = channel("probe");
  debug_state::query(&probe);
  EXPECT_EQ(debug_state::nb_options(), 17);
  EXPECT_EQ(debug_state::options_size(), 32);
  // Looking up every name after the growth shows that the entries made before it survived with
  // their flags.
  for (const std::string &n : names) {
    __zelk_debug_channel c = channel(n.c_str());
    EXPECT_EQ(debug_state::query(&c), 0x0b) << n;
  }
}

TEST_F(ChannelConfig, SortedWhateverTheOrder) {
  std::vector<std::string> names;
  // 7919 and 1000 have no common factor, so the 40 names are all different and none merges with
  // another entry. For example, i = 12 gives "c28" and i = 37 gives "c3", and byte order puts
  // "c28" first, unlike numeric order.
  for (int i = 0; i < 40; ++i) names.push_back("c" + std::to_string(i * 7919 % 1000));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each round shuffles the order left by the round before, so the order under a given seed also
    // depends on the earlier seeds.
    std::shuffle(names.begin(), names.end(), std::mt19937(seed));
    debug_state::reset();
    SavedVariable env("ZELKDEBUG", names_value(names).c_str());
    __zelk_debug_channel probe = channel("probe");
    debug_state::query(&probe);
    std::vector<Entry> table = debug_state::table();
    // This has to stop the test on a mismatch, since the loop below indexes the table by the
    // expected size.
    ASSERT_EQ(table.size(), sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(table[i].name, sorted[i]);
    // Forty entries take two doublings, from 16 to 32 to 64.
    EXPECT_EQ(debug_state::options_size(), 64);
    for (const std::string &n : names) {
      __zelk_debug_channel c = channel(n.c_str());
      EXPECT_EQ(debug_state::query(&c), 0x0b) << n;
    }
  }
}

// The table cannot be allocated: its items are dropped, never stored
// through a null table, and the rest of the value still applies.
TEST_F(ChannelConfig, TableAllocationFailureDropsItems) {
  auto real_malloc = host::sys.malloc;
  // The lambda captures nothing, so it converts to the plain function pointer stored here. Only
  // the one query runs with it; the real function is put back before the checks.
  host::sys.malloc = [](size_t) -> void * { return nullptr; };
  SavedVariable env("ZELKDEBUG", "trace+opla,warn+all,+foo");
  __zelk_debug_channel opla = channel("opla");
  unsigned char flags = debug_state::query(&opla);
  host::sys.malloc = real_malloc;
  // Only "warn+all" takes effect: 0x03 | 0x04 = 0x07. The channel's own trace item is lost, so it
  // answers with the default.
  EXPECT_EQ(flags, 0x07);
  // Zero rather than -1: the configuration counts as read even though no entry could be stored.
  EXPECT_EQ(debug_state::nb_options(), 0);
  EXPECT_EQ(debug_state::options_size(), 0);
  EXPECT_EQ(debug_state::default_flags(), 0x07u);
}

}  // namespace
