// Failures of the system calls under the file calls, through the injectable
// system-call table.
#include <errno.h>

#include "../../host/internal/sys.h"
#include "fixture.h"

namespace files_test {
namespace {

int failing_openat(int, const char *, int, mode_t) {
  errno = EMFILE;
  return -1;
}

class FaultTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    saved_ = host::sys.openat;
  }
  void TearDown() override {
    host::sys.openat = saved_;
    FilesTest::TearDown();
  }
  decltype(host::sys.openat) saved_;
};

TEST_F(FaultTest, OpenFailureIsReportedWithItsReason) {
  mkdirs("dir");
  touch("dir/f");
  host::sys.openat = failing_openat;
  struct Row {
    const char *name;
    bool failed;
    DWORD error;
  };
  WIN32_FIND_DATAW data;
  HANDLE create = CreateFileW(u"T:\\dir\\f", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  Row create_row{"CreateFileW", create == INVALID_HANDLE_VALUE, GetLastError()};
  HANDLE find = FindFirstFileW(u"T:\\dir\\*", &data);
  Row find_row{"FindFirstFileW", find == INVALID_HANDLE_VALUE, GetLastError()};
  // Letter case cannot be resolved without reading the directory: the name
  // is kept as written and the file is then missing.
  DWORD attributes = GetFileAttributesW(u"T:\\DIR\\F");
  Row attributes_row{"GetFileAttributesW", attributes == INVALID_FILE_ATTRIBUTES, GetLastError()};
  host::sys.openat = saved_;
  for (const Row &row : {create_row, find_row}) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.failed);
    EXPECT_EQ(row.error, static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
  }
  EXPECT_TRUE(attributes_row.failed);
  EXPECT_EQ(attributes_row.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesW(u"T:\\DIR\\F"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace files_test
