// The errno table behind the last error of every call, and the path context
// that tells a missing file from a missing directory.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "../../host/internal/error.h"
#include "support/temp_dir.h"

namespace {

// Checks two functions that turn errno values into Windows error codes, one by a plain table and
// one that also looks at the path. Both tests walk an array of rows and name the current row in
// the failure trace. The path test runs on a temporary directory with one file in it, which gives
// it an existing parent, a missing parent and a parent that is a file.
struct ErrnoRow {
  const char *name;
  int e;
  DWORD expected;
};

// #e takes the argument as spelled, so the trace shows "ENOENT" while the second field holds its
// number.
#define ROW(e, expected) {#e, e, expected}

// One row per entry of the table, and one errno that it does not name.
const ErrnoRow errno_rows[] = {
    ROW(0, ERROR_SUCCESS),
    ROW(ENOENT, ERROR_FILE_NOT_FOUND),
    ROW(ENOTDIR, ERROR_PATH_NOT_FOUND),
    ROW(EACCES, ERROR_ACCESS_DENIED),
    ROW(EPERM, ERROR_ACCESS_DENIED),
    ROW(EROFS, ERROR_WRITE_PROTECT),
    ROW(ENOMEM, ERROR_NOT_ENOUGH_MEMORY),
    ROW(ENOEXEC, ERROR_BAD_EXE_FORMAT),
    ROW(EMFILE, ERROR_TOO_MANY_OPEN_FILES),
    ROW(ENFILE, ERROR_TOO_MANY_OPEN_FILES),
    ROW(EBADF, ERROR_INVALID_HANDLE),
    ROW(EEXIST, ERROR_FILE_EXISTS),
    ROW(ENOTEMPTY, ERROR_DIR_NOT_EMPTY),
    ROW(EINVAL, ERROR_INVALID_PARAMETER),
    ROW(ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE),
    ROW(ELOOP, ERROR_CANT_RESOLVE_FILENAME),
    ROW(ENOSPC, ERROR_DISK_FULL),
    ROW(EPIPE, ERROR_NO_DATA),
    ROW(EBUSY, ERROR_BUSY),
    ROW(ETXTBSY, ERROR_BUSY),
    ROW(E2BIG, ERROR_BAD_ENVIRONMENT),
    ROW(EFAULT, ERROR_NOACCESS),
    ROW(ENOSYS, ERROR_NOT_SUPPORTED),
    ROW(EOPNOTSUPP, ERROR_NOT_SUPPORTED),
    ROW(EISDIR, ERROR_ACCESS_DENIED),
    ROW(EAGAIN, ERROR_NOT_ENOUGH_MEMORY),
    ROW(EIO, ERROR_IO_DEVICE),
    ROW(EXDEV, ERROR_NOT_SUPPORTED),
    ROW(EMLINK, ERROR_TOO_MANY_LINKS),
    ROW(EDOM, ERROR_INTERNAL_ERROR),
};

#undef ROW

// EIO and EDOM expect the same code, so an errno outside the table is reported as a general
// failure.
TEST(ErrorFromErrno, EveryEntry) {
  for (const ErrnoRow &row : errno_rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::error_from_errno(row.e), row.expected);
  }
}

// Codes 26 to 32 are the shell's SE_ERR_* codes, whose texts speak of the
// desktop's outcomes: none of the host's own failures may come out as one,
// neither an errno of the table nor any other.
TEST(ErrorFromErrno, NoFailureOfTheHostsOwnIsAShellCode) {
  for (const ErrnoRow &row : errno_rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.expected >= 26 && row.expected <= 32) << row.expected;
  }
  for (int e = 0; e < 4096; ++e) {
    DWORD code = host::error_from_errno(e);
    EXPECT_FALSE(code >= 26 && code <= 32) << "errno " << e << " gives " << code;
  }
}

// A directory holding one file, "file", and nothing else.
class ErrorForPathTest : public ::testing::Test {
 protected:
  // With an empty root_ the path below would become "/file", at the top of the file system, so
  // set-up stops first.
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    int fd = open((root_ + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // Must stay declared before root_, which is initialised from it; members are built in
  // declaration order.
  test_support::TempDir dir_{"host_base"};
  const std::string root_ = dir_.path();
};

struct PathRow {
  const char *name;
  int e;
  std::string path;  // "@" stands for the test's directory
  DWORD expected;
};

TEST_F(ErrorForPathTest, MissingFileOrMissingDirectory) {
  const PathRow rows[] = {
      {"the directory is there", ENOENT, "@/absent", ERROR_FILE_NOT_FOUND},
      {"a directory on the way is missing", ENOENT, "@/absent/name", ERROR_PATH_NOT_FOUND},
      {"a file on the way", ENOENT, "@/file/name", ERROR_PATH_NOT_FOUND},
      {"in the root directory", ENOENT, "/absent-name-of-the-host-tests", ERROR_FILE_NOT_FOUND},
      {"a name without a directory", ENOENT, "absent", ERROR_FILE_NOT_FOUND},
      {"another errno goes by the table", EACCES, "@/absent/name", ERROR_ACCESS_DENIED},
      {"ENOTDIR is a path not found as it stands", ENOTDIR, "@/file/name", ERROR_PATH_NOT_FOUND},
  };
  for (const PathRow &row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = row.path;
    // "@/absent" becomes the directory's path plus "/absent"; rows without "@" pass through
    // unchanged, so "absent" stays a relative name.
    if (path[0] == '@') path.replace(0, 1, root_);
    EXPECT_EQ(host::error_for_path(row.e, path), row.expected);
  }
}

}  // namespace
