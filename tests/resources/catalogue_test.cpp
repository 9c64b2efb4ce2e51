// opla's catalogue as compiled into a program (this test program carries the
// same resources as the launcher), read back through the host's reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "english_texts.h"
#include "catalogue.h"
#include "internal/resources.h"

namespace {

using host::rsrc::Directory;
using host::rsrc::kTypeString;


TEST(Catalogue, TheEnglishTextsAreCharacterExact) {
  ASSERT_EQ(kUsageEnglish.size(), 1423u);
  ASSERT_EQ(std::count(kUsageEnglish.begin(), kUsageEnglish.end(), u'\n'), 27);
  auto en = block7(0x0009);
  EXPECT_EQ(en[101 - 96], kUsageEnglish);
  EXPECT_EQ(en[103 - 96], kLaunchFailedEnglish);
  EXPECT_EQ(en[104 - 96], kUnixPathFailedEnglish);
  auto us = block7(0x0409);
  EXPECT_EQ(us[101 - 96], kUsageUS);
  EXPECT_EQ(us[103 - 96], kLaunchFailedEnglish);
  EXPECT_EQ(us[104 - 96], kUnixPathFailedEnglish);
}

// Every string resource is block 7, code page 0, with messages 101, 103 and
// 104 and the other 13 entries empty, in whatever languages the catalogue has.
TEST(Catalogue, OneBlockOfSixteenEntriesPerLanguage) {
  const Directory &dir = catalogue();
  std::vector<LANGID> languages = dir.languages(kTypeString, 7);
  EXPECT_NE(std::find(languages.begin(), languages.end(), 0x0009), languages.end());
  EXPECT_NE(std::find(languages.begin(), languages.end(), 0x0409), languages.end());
  for (const host::rsrc::Resource &r : dir.resources()) {
    SCOPED_TRACE(r.language);
    EXPECT_EQ(r.type, kTypeString);
    EXPECT_EQ(r.name, 7);
    EXPECT_EQ(r.code_page, 0u);
    auto texts = block7(r.language);
    size_t total = 0;
    for (unsigned k = 0; k < 16; ++k) {
      SCOPED_TRACE(96 + k);
      bool message = k + 96 == 101 || k + 96 == 103 || k + 96 == 104;
      EXPECT_EQ(texts[k].empty(), !message);
      // Every text fits the launcher's buffer of 2048 characters.
      EXPECT_LE(texts[k].size(), 2047u);
      total += 2 + 2 * texts[k].size();
    }
    // Nothing but the 16 counted entries.
    EXPECT_EQ(r.size, total);
  }
}

}  // namespace
