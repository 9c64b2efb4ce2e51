// Test helper: opla's catalogue as compiled into this test program.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "internal/resources.h"

inline const host::rsrc::Directory &catalogue() {
  const host::rsrc::Directory *dir = nullptr;
  EXPECT_EQ(host::rsrc::program_resources(&dir), ERROR_SUCCESS);
  return *dir;
}

// The 16 texts of block 7 (ids 96 to 111) in one language.
inline std::array<std::u16string_view, 16> block7(LANGID language) {
  std::array<std::u16string_view, 16> texts{};
  const host::rsrc::Resource *r = catalogue().find(host::rsrc::kTypeString, 7, language);
  EXPECT_NE(r, nullptr) << language;
  if (r) {
    EXPECT_EQ(host::rsrc::string_block(*r, &texts), ERROR_SUCCESS);
  }
  return texts;
}
