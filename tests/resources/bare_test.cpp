// A program linked without resources: LoadStringW finds nothing and says so.
#include <gtest/gtest.h>

#include <windows.h>

#include "internal/resources.h"

namespace {

TEST(NoResources, LoadStringFailsWithDataNotFound) {
  // Starts non-empty, so that the check of buf[0] shows that the failed call itself ended the
  // text.
  WCHAR buf[8] = u"junk";
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(buf[0], u'\0');

  const WCHAR *p = nullptr;
  SetLastError(0);
  // With a length of 0, LoadStringW stores a pointer to the text in place of a copy, hence the
  // cast; on failure p stays null.
  EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 101, reinterpret_cast<LPWSTR>(&p), 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(p, nullptr);
}

TEST(NoResources, TheReaderReportsNoDirectory) {
  const host::rsrc::Directory *dir = nullptr;
  EXPECT_EQ(host::rsrc::program_resources(&dir), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(dir, nullptr);
}

}  // namespace
