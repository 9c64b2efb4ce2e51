// The ring of 32 short-lived copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "debug_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define RING_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RING_TEST_ASAN 1
#endif
#endif
#ifdef RING_TEST_ASAN
// The sanitizer runtime's answer to "is this block allocated and not yet
// freed" (declared here: GCC ships no header for it).
extern "C" int __sanitizer_get_ownership(const volatile void *p);
#endif

namespace {

class StringRing : public ::testing::Test {
 protected:
  void SetUp() override { debug_state::reset(); }
  void TearDown() override { debug_state::reset(); }
};

TEST_F(StringRing, CopiesTakeSlotsInOrder) {
  const char *copies[34] = {};
  for (int k = 1; k <= 32; ++k) {
    std::string text = "copy " + std::to_string(k);
    copies[k] = debug_state::strdup(text.c_str());
    ASSERT_NE(copies[k], nullptr);
    EXPECT_NE(copies[k], text.c_str());
    EXPECT_STREQ(copies[k], text.c_str());
  }
  // The first copy took slot 1, the 32nd slot 0; all 32 are alive.
  EXPECT_EQ(debug_state::ring_slot(1), copies[1]);
  EXPECT_EQ(debug_state::ring_slot(31), copies[31]);
  EXPECT_EQ(debug_state::ring_slot(0), copies[32]);
  for (int k = 1; k <= 32; ++k) EXPECT_STREQ(copies[k], ("copy " + std::to_string(k)).c_str());
  EXPECT_EQ(debug_state::ring_count(), 32);
}

TEST_F(StringRing, ThirtyThirdCopyFreesTheFirst) {
  // A size that nothing else in the test allocates.
  const std::string text(77, 'x');
  const char *first = debug_state::strdup(text.c_str());
  for (int k = 2; k <= 32; ++k) debug_state::strdup("filler");
  const char *last = debug_state::strdup("thirty-third");
#ifdef RING_TEST_ASAN
  bool first_still_allocated = __sanitizer_get_ownership(first);
  EXPECT_FALSE(first_still_allocated);
#else
  // The allocator hands the block just released back for the same size.
  void *reused = malloc(text.size() + 1);
  EXPECT_EQ(reused, first);
  free(reused);
#endif
  EXPECT_EQ(debug_state::ring_slot(1), last);
  EXPECT_STREQ(debug_state::ring_slot(1), "thirty-third");
  EXPECT_EQ(debug_state::ring_count(), 33);
}

TEST_F(StringRing, EmptyStringIsCopiedToo) {
  const char *copy = debug_state::strdup("");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "");
  EXPECT_EQ(debug_state::ring_slot(1), copy);
}

TEST_F(StringRing, EntryUsesTheRing) {
  const char *copy = __zelk_dbg_strdup("through the entry");
  EXPECT_STREQ(copy, "through the entry");
  EXPECT_EQ(debug_state::ring_slot(1), copy);
}

}  // namespace
