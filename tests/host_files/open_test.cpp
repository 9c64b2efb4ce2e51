// Opening files by DOS and POSIX name, reading them, and their final paths.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "../../host/internal/handle.h"
#include "fixture.h"

namespace files_test {
namespace {

using OpenTest = FilesTest;

// Turns a name into a handle without creating anything: OPEN_EXISTING fails on a missing file.
// FILE_FLAG_BACKUP_SEMANTICS is what lets the same call open directories, which the table below
// relies on. On failure it returns INVALID_HANDLE_VALUE with the reason in GetLastError; otherwise
// the caller closes the handle.
HANDLE open_for_translation(const std::u16string &name) {
  // As the launcher opens a file to learn its DOS path.
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Asks for the final path with flags 0, the form with a drive letter, and returns it as UTF-8. An
// empty result means failure, and *error then holds the reason; on success *error is 0, so a stale
// last error does not leak into the check.
std::string final_path(HANDLE h, DWORD *error) {
  WCHAR buf[4096];
  DWORD n = GetFinalPathNameByHandleW(h, buf, 4096, 0);
  *error = n == 0 ? GetLastError() : 0;
  // On success n is the length without the terminator. When the buffer is too small, n is the size
  // needed and buf holds no usable path, so n >= 4096 also gives an empty string, with *error left
  // at 0.
  return n == 0 || n >= 4096 ? std::string() : u8(std::u16string_view(buf, n));
}

struct UnixRow {
  const char *name;
  std::string posix;     // relative to the test's directory
  std::string expected;  // the final path; empty: the open fails
  // Compared only in rows whose expected path is empty.
  DWORD error;           // why the open or the final-path query failed
};

TEST_F(OpenTest, UnixNamespaceTable) {
  mkdirs("data/Sub dir");
  touch("data/report.txt", "hello");
  touch("data/Sub dir/x");
  ASSERT_EQ(symlink(path("data/report.txt").c_str(), path("data/alias").c_str()), 0);
  // The target is relative, so it is resolved from data, where the link itself lies.
  ASSERT_EQ(symlink("Sub dir", path("data/linkdir").c_str()), 0);
  // Nothing creates "nowhere", so opening this link must fail as a missing file does.
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("data/dangling").c_str()), 0);
  // Both drives hold everything under data, since C: is the whole file system. The rows expect D:,
  // the drive with the longer directory; only the test's directory itself falls back to C:.
  set_drives("C:=/;D:=" + root_ + "/data");
  // The expected path of the test's directory on C:. With root_ as /tmp/t the loop builds
  // \\?\C:\tmp\t.
  std::string on_c = "\\\\?\\C:";
  for (char c : root_) on_c.push_back(c == '/' ? '\\' : c);
  const UnixRow rows[] = {
      {"file", "data/report.txt", "\\\\?\\D:\\report.txt", 0},
      {"directory", "data/Sub dir", "\\\\?\\D:\\Sub dir", 0},
      {"drive's own directory", "data", "\\\\?\\D:\\", 0},
      {"symbolic link to a file", "data/alias", "\\\\?\\D:\\report.txt", 0},
      {"symbolic link to a directory", "data/linkdir/x", "\\\\?\\D:\\Sub dir\\x", 0},
      {"dot components", "data/./Sub dir/../report.txt", "\\\\?\\D:\\report.txt", 0},
      {"outside the longer drive", "", on_c, 0},
      {"missing file", "data/none.txt", "", ERROR_FILE_NOT_FOUND},
      {"missing directory", "nodir/none.txt", "", ERROR_PATH_NOT_FOUND},
      {"dangling link", "data/dangling", "", ERROR_FILE_NOT_FOUND},
      {"letter case is exact", "data/REPORT.TXT", "", ERROR_FILE_NOT_FOUND},
  };
  for (const UnixRow &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string &expected = row.expected;
    // path() gives an absolute path, so its leading slash directly follows the prefix.
    HANDLE h = open_for_translation(u"\\\\?\\unix" + u16(path(row.posix)));
    if (expected.empty()) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), row.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD error;
    EXPECT_EQ(final_path(h, &error), expected);
    EXPECT_TRUE(CloseHandle(h));
  }
}

TEST_F(OpenTest, FinalPathOutsideEveryDrive) {
  touch("f");
  set_drives("D:=/nonexistent-drive-dir");
  HANDLE h = open_for_translation(u"\\\\?\\unix" + u16(path("f")));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD error;
  EXPECT_EQ(final_path(h, &error), "");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  CloseHandle(h);
}

// The drive's directory is a link, while the opened file really lies under real/dir. The query
// must still find E:, which works only if the drive's directory is compared with its links
// resolved. The name is given as DIR\F and comes back as dir\f, the case on disk.
TEST_F(OpenTest, FinalPathDriveThroughSymbolicLink) {
  mkdirs("real/dir");
  touch("real/dir/f");
  ASSERT_EQ(symlink(path("real").c_str(), path("via").c_str()), 0);
  set_drives("E:=" + root_ + "/via");
  HANDLE h = open_for_translation(u"E:\\DIR\\F");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD error;
  EXPECT_EQ(final_path(h, &error), "\\\\?\\E:\\dir\\f");
  CloseHandle(h);
}

// Both letters name one directory, the second with a trailing slash that must make no difference.
// The answer is X:, the lower letter, although Y: stands first in the map and was used for the
// open.
TEST_F(OpenTest, FinalPathDuplicateDirectoryTakesFirstLetter) {
  touch("f");
  set_drives("Y:=" + root_ + ";X:=" + root_ + "/");
  HANDLE h = open_for_translation(u"Y:\\f");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD error;
  EXPECT_EQ(final_path(h, &error), "\\\\?\\X:\\f");
  CloseHandle(h);
}

TEST_F(OpenTest, FinalPathSizeSemantics) {
  touch("abc");
  set_drives("D:=" + root_);
  HANDLE h = open_for_translation(u"D:\\abc");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The lambda leaves only buffer and size open, so the shared helper can call the query with
  // sizes of its choice and compare with the expected text.
  files_test::check_buffer_sizes(
      u"\\\\?\\D:\\abc", [&](LPWSTR buf, DWORD size) { return GetFinalPathNameByHandleW(h, buf, size, 0); },
      [](LPWSTR) {});
  WCHAR none[16];
  // VOLUME_NAME_NONE drops \\?\D: and leaves \abc. The count is 4, without the terminator.
  EXPECT_EQ(GetFinalPathNameByHandleW(h, none, 16, VOLUME_NAME_NONE), 4u);
  EXPECT_EQ(std::u16string(none), u"\\abc");
  // The NT volume form is refused as a bad parameter, even with a good handle and enough room.
  EXPECT_EQ(GetFinalPathNameByHandleW(h, none, 16, VOLUME_NAME_NT), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(h);
  // The handle value is used again after its close on purpose: the call must report it as invalid.
  EXPECT_EQ(GetFinalPathNameByHandleW(h, none, 16, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A directory opens only with FILE_FLAG_BACKUP_SEMANTICS and only for reading here; without the
// flag, or with GENERIC_WRITE, the reason is ERROR_ACCESS_DENIED, not a missing file.
TEST_F(OpenTest, DirectoryNeedsBackupSemantics) {
  mkdirs("dir");
  HANDLE h = CreateFileW(u"T:\\DIR", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  h = CreateFileW(u"T:\\DIR", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = CreateFileW(u"T:\\dir", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                  nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Reads until a read fails or returns nothing, so the caller cannot tell an error from the end.
// The buffer of 7 bytes makes longer content take several reads: 16 bytes come as 7, 7 and 2, then
// 0 ends the loop.
std::string read_all(HANDLE h) {
  std::string out;
  char buf[7];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// Reads a file by its exact POSIX name, so "f" and "F" are different files here. Any failed open
// gives "<missing>", which keeps it apart from an empty file's "". Its calls may change the last
// error, so check that first.
std::string file_content(const std::string &p) {
  HANDLE h = CreateFileW((u"\\\\?\\unix" + u16(p)).c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s = read_all(h);
  CloseHandle(h);
  return s;
}

struct DispositionRow {
  const char *name;
  // Whether a file "f" with the content "old" is there before the call.
  bool exists;
  DWORD disposition;
  bool opens;
  // Also set on some successful opens: opening a file that was already there with CREATE_ALWAYS or
  // OPEN_ALWAYS reports ERROR_ALREADY_EXISTS.
  DWORD error;  // after the call
  std::string content;  // of the file afterwards
};

TEST_F(OpenTest, DispositionTable) {
  const DispositionRow rows[] = {
      {"open existing, there", true, OPEN_EXISTING, true, 0, "old"},
      {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {"create new, missing", false, CREATE_NEW, true, 0, ""},
      {"create new, there", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"create always, missing", false, CREATE_ALWAYS, true, 0, ""},
      {"create always, there", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"open always, missing", false, OPEN_ALWAYS, true, 0, ""},
      {"open always, there", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {"truncate existing, there", true, TRUNCATE_EXISTING, true, 0, ""},
      {"truncate existing, missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND,
       "<missing>"},
      {"no such disposition", true, 9, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const DispositionRow &row : rows) {
    SCOPED_TRACE(row.name);
    // Removes what the previous row left, so that each row starts from its own state.
    unlink(path("f").c_str());
    if (row.exists) touch("f", "old");
    // A value no row expects: a row with error 0 passes only if the successful call itself resets
    // the last error.
    SetLastError(1234);
    // The name is F while the file on disk is f, so each row also tests that an existing entry is
    // matched in another case.
    HANDLE h = CreateFileW(u"T:\\F", GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Created under the name as written when no entry matched it.
    EXPECT_EQ(file_content(path(row.exists ? "f" : "F")), row.content);
    // An F left behind would be the exact match for T:\F in the next row and hide its f. Where no
    // F exists, the failed unlink does no harm.
    unlink(path("F").c_str());
  }
}

TEST_F(OpenTest, ReadFile) {
  touch("f", "0123456789abcdef");
  HANDLE h = CreateFileW(u"T:\\f", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_all(h), "0123456789abcdef");
  // Starts at 99 so that the 0 below must have been written by the call.
  DWORD n = 99;
  char c;
  EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(n, 0u);  // the end of a file is a read of nothing
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The end of a pipe is reported differently from the end of a file: the read fails with
// ERROR_BROKEN_PIPE instead of succeeding with 0 bytes.
TEST_F(OpenTest, ReadFileFromPipeEndsWithBrokenPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  HANDLE h = host::new_handle(new host::FileObject(fds[0], true));
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  // The only write end must be closed before the second read, which would otherwise wait for more
  // data. The two bytes already written stay readable.
  close(fds[1]);
  char buf[8];
  DWORD n;
  // A read returns what is there, 2 bytes, and does not wait to fill all 8.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(h);
}

TEST_F(OpenTest, DescriptorIsCloseOnExec) {
  touch("f");
  // Access 0 is a handle for queries only. It has a descriptor too, and that must not pass to an
  // executed program either.
  for (DWORD access : {0u, GENERIC_READ, GENERIC_WRITE}) {
    SCOPED_TRACE(access);
    HANDLE h = CreateFileW(u"T:\\f", access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto *file = host::object_of<host::FileObject>(h);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(fcntl(file->fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(file->posix_path, path("f"));
    CloseHandle(h);
  }
}

TEST_F(OpenTest, QueryOnlyHandleOfUnreadableFile) {
  // Root is not bound by permission bits, so the open for reading would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  touch("secret", "x", 0000);
  EXPECT_EQ(CreateFileW(u"T:\\secret", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Access 0 asks for no right to read, so mode 0000 does not stop it, and the final path is still
  // available.
  HANDLE h = CreateFileW(u"T:\\secret", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD error;
  EXPECT_EQ(final_path(h, &error), "\\\\?\\T:\\secret");
  CloseHandle(h);
}

// FIFOs, sockets and devices: every open answers at once, with a handle
// or the reason, and a handle blocks again for its reads and writes.
TEST_F(OpenTest, SpecialFilesOpenWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = path("sock");
  // Strictly less, so that a zero byte is left after the path: copy() adds no terminator, and the
  // zeroed addr supplies it.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  // Binding is what creates the socket's file, which the rows then open by name.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  struct Row {
    const char *name;
    std::string posix;
    DWORD access;
    DWORD error;  // 0: a handle
  } rows[] = {
      {"FIFO for reading, no writer", path("fifo"), GENERIC_READ, 0},
      {"FIFO for reading and writing", path("fifo"), GENERIC_READ | GENERIC_WRITE, 0},
      {"FIFO for writing, no reader", path("fifo"), GENERIC_WRITE, ERROR_PIPE_NOT_CONNECTED},
      {"FIFO for queries", path("fifo"), 0, 0},
      {"socket", sock_path, GENERIC_READ, 0},
      {"socket for queries", sock_path, 0, 0},
      {"/dev/zero", "/dev/zero", GENERIC_READ, 0},
      {"/dev/null", "/dev/null", GENERIC_READ | GENERIC_WRITE, 0},
  };
  alarm(10);  // an open that waits ends the test here
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // A success must overwrite this with ERROR_SUCCESS.
    SetLastError(0xdead);
    HANDLE h = CreateFileW((u"\\\\?\\unix" + u16(row.posix)).c_str(), row.access, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (row.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), row.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto *file = host::object_of<host::FileObject>(h);
    ASSERT_NE(file, nullptr);
    // Rows with access 0 neither read nor write, so the blocking mode is checked only for the
    // others.
    if (row.access) {
      EXPECT_EQ(fcntl(file->fd, F_GETFL) & O_NONBLOCK, 0);
    }
    DWORD error;
    EXPECT_NE(final_path(h, &error), "") << error;
    CloseHandle(h);
  }

  // Reading answers too: a FIFO without a writer has ended, /dev/zero gives
  // what was asked and no more.
  HANDLE fifo = CreateFileW((u"\\\\?\\unix" + u16(path("fifo"))).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(fifo, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD n = 99;
  EXPECT_FALSE(ReadFile(fifo, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(fifo);
  HANDLE zero = CreateFileW(u"\\\\?\\unix/dev/zero", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(zero, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ReadFile(zero, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, sizeof buf);
  // Built with an explicit length, since the zero bytes would end a C string at once.
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
  CloseHandle(zero);
  // A socket opens for its name; only reading it fails.
  HANDLE sock_handle = CreateFileW((u"\\\\?\\unix" + u16(sock_path)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(sock_handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(sock_handle, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(sock_handle);
  // Cancels the alarm, which would otherwise end the process during a later test.
  alarm(0);
  close(sock);
}

}  // namespace
}  // namespace files_test
