// The host's reader of compiled resource directories refuses malformed ones.
#include <gtest/gtest.h>

#include <functional>

#include "compiled.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Two resources: English block 1 and German block 1.
std::vector<uint8_t> sample() {
  Compiled c = compile("LANGUAGE 9,0\nSTRINGTABLE { 1 \"a\" }\nLANGUAGE 7,0\nSTRINGTABLE { 1 \"b\" }");
  EXPECT_TRUE(c.ok);
  return c.bytes;
}

struct Damage {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> apply;
};

// Header: magic, version, count at 8, size at 12. Entries from 16, 20 bytes
// each: type, name, language, reserved, code page at +8, offset at +12, size at +16.
const Damage kDamage[] = {
    {"magic", [](auto &b) { b[0] = 'X'; }},
    {"version", [](auto &b) { b[4] = 2; }},
    {"size field", [](auto &b) { put32(b, 12, static_cast<uint32_t>(b.size() + 4)); }},
    {"count beyond the table", [](auto &b) { put32(b, 8, 1000); }},
    {"count overflowing", [](auto &b) { put32(b, 8, 0xFFFFFFFF); }},
    {"offset past the end", [](auto &b) { put32(b, 16 + 12, static_cast<uint32_t>(b.size() + 4)); }},
    {"offset inside the table", [](auto &b) { put32(b, 16 + 12, 16); }},
    {"offset not aligned", [](auto &b) { put32(b, 16 + 12, 16 + 2 * 20 + 2); }},
    {"data past the end", [](auto &b) { put32(b, 16 + 16, 0xFFFFFFF0); }},
    {"entries out of order", [](auto &b) { std::swap(b[16 + 4], b[36 + 4]); }},
    {"duplicate entries", [](auto &b) { b[36 + 4] = b[16 + 4]; }},
    {"truncated", [](auto &b) { b.resize(20); }},
    {"empty", [](auto &b) { b.clear(); }},
};

TEST(Reader, AcceptsTheCompilersOutput) {
  std::vector<uint8_t> b = sample();
  host::rsrc::Directory dir;
  ASSERT_EQ(host::rsrc::Directory::open(b.data(), b.size(), &dir), ERROR_SUCCESS);
  EXPECT_EQ(dir.languages(6, 1), (std::vector<LANGID>{7, 9}));
  EXPECT_NE(dir.find(6, 1, 7), nullptr);
  EXPECT_EQ(dir.find(6, 1, 8), nullptr);
  EXPECT_EQ(dir.find(6, 2, 7), nullptr);
  EXPECT_EQ(dir.find(5, 1, 7), nullptr);
  EXPECT_TRUE(dir.has_type(6));
  EXPECT_FALSE(dir.has_type(5));
}

TEST(Reader, RefusesMalformedDirectories) {
  for (const Damage &row : kDamage) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> b = sample();
    row.apply(b);
    host::rsrc::Directory dir;
    EXPECT_EQ(host::rsrc::Directory::open(b.data(), b.size(), &dir), ERROR_INVALID_DATA);
  }
}

TEST(Reader, RefusesStringBlocksRunningPastTheirData) {
  // 16 counts of 0 are a whole block; anything short of it is not.
  alignas(4) uint8_t data[40] = {};
  std::array<std::u16string_view, 16> texts;
  host::rsrc::Resource whole{6, 1, 9, 0, data, 32};
  EXPECT_EQ(host::rsrc::string_block(whole, &texts), ERROR_SUCCESS);
  host::rsrc::Resource short_block{6, 1, 9, 0, data, 30};
  EXPECT_EQ(host::rsrc::string_block(short_block, &texts), ERROR_INVALID_DATA);
  data[30] = 3;  // the last entry claims 3 units, and only 2 bytes follow
  host::rsrc::Resource overrun{6, 1, 9, 0, data, 34};
  EXPECT_EQ(host::rsrc::string_block(overrun, &texts), ERROR_INVALID_DATA);
}

}  // namespace
