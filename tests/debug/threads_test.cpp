// The library under several threads at once: first uses of the entries,
// the string ring, records resolved while others test them. Built also with
// ThreadSanitizer, which must report nothing.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "debug_state.h"
#include "support.h"

namespace {

constexpr int thread_count = 8;

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { debug_state::reset(); }
  void TearDown() override { debug_state::reset(); }

  // The configuration is read by a first query that runs alone, as the
  // library requires; the entries and the record stay unresolved.
  void read_configuration() {
    __zelk_debug_channel first = {0xff, "first"};
    debug_state::query(&first);
  }

  template <class Body>
  void run_together(Body body) {
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        body(t);
      });
    for (std::thread &th : threads) th.join();
  }
};

TEST_F(Threads, FirstUseOfEntries) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    debug_state::reset();
    read_configuration();
    ASSERT_TRUE(debug_state::entries_unresolved());
    __zelk_debug_channel channel = {0xff, "opla"};
    std::vector<int> flags(thread_count), kept_error(thread_count);
    run_together([&](int t) {
      DWORD mine = 0x1000u + static_cast<DWORD>(t);
      SetLastError(mine);
      flags[t] = __zelk_dbg_get_channel_flags(&channel);
      if (__zelk_dbg_header(__ZELK_DBCL_ERR, &channel, "worker") != -1) __zelk_dbg_output("line\n");
      __zelk_dbg_strdup("copy");
      kept_error[t] = GetLastError() == mine;
    });
    EXPECT_TRUE(debug_state::entries_use_fallbacks());
    for (int t = 0; t < thread_count; ++t) {
      EXPECT_EQ(flags[t], 0x03) << t;
      EXPECT_TRUE(kept_error[t]) << t;
    }
    EXPECT_EQ(debug_state::ring_count(), thread_count);
  }
  std::string text = err.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20 * thread_count);
}

TEST_F(Threads, RingGivesDistinctSlots) {
  constexpr int copies_each = 500;
  run_together([&](int t) {
    std::string text = "thread " + std::to_string(t);
    for (int i = 0; i < copies_each; ++i) __zelk_dbg_strdup(text.c_str());
  });
  EXPECT_EQ(debug_state::ring_count(), thread_count * copies_each);
  std::set<const char *> slots;
  for (unsigned s = 0; s < 32; ++s) {
    const char *slot = debug_state::ring_slot(s);
    ASSERT_NE(slot, nullptr) << s;
    EXPECT_EQ(std::string(slot).rfind("thread ", 0), 0u) << s;
    slots.insert(slot);
  }
  EXPECT_EQ(slots.size(), 32u);
}

// Statements on one unresolved channel: the first queries store the default
// into the record while other threads run their quick tests on it.
TEST_F(Threads, RecordResolvedWhileTested) {
  SavedVariable env("ZELKDEBUG", nullptr);
  StderrCapture err;
  read_configuration();
  __zelk_debug_channel channel = {0xff, "opla"};
  run_together([&](int t) {
    for (int i = 0; i < 50; ++i) {
      if (__zelk_dbg_class_enabled(&channel, __ZELK_DBCL_TRACE))
        zelk_dbg_log(__ZELK_DBCL_TRACE, &channel, "worker", "trace %d\n", t);
      if (__zelk_dbg_class_enabled(&channel, __ZELK_DBCL_ERR))
        zelk_dbg_log(__ZELK_DBCL_ERR, &channel, "worker", "err %d\n", t);
    }
  });
  EXPECT_EQ(channel.flags, 0x03);
  std::string text = err.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50 * thread_count);
  EXPECT_EQ(text.find("trace"), std::string::npos);
}

}  // namespace
