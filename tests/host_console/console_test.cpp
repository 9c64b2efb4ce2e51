// The standard handles, WriteConsoleW on terminals and pipes, and WriteFile.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <windows.h>

#include "internal/handle.h"
#include "internal/sys.h"
#include "support/saved_variable.h"

namespace {

using test_support::SavedVariable;

// A handle of this host on a descriptor that the test keeps.
HANDLE handle_on(int fd) { return host::new_handle(new host::FileObject(fd, false)); }

// Everything that can be read from fd without waiting.
std::string drain(int fd) {
  // The original flags are kept and put back at the end, since the caller goes on using the
  // descriptor.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string got;
  char buf[4096];
  // With nothing left to read, a non-blocking read returns -1 where a blocking one would hang the
  // test; end of file gives 0. Both end the loop.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  fcntl(fd, F_SETFL, flags);
  return got;
}

// Owns both ends. Handles that tests make on them do not own the descriptor, so closing such a
// handle leaves the end open until the destructor or a close method runs.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  void close_reader() {
    close(fds_[0]);
    // Marks the end as closed, so the destructor does not close a number that may meanwhile belong
    // to another file.
    fds_[0] = -1;
  }
  void close_writer() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A pseudo-terminal in raw mode, so that what is written arrives unchanged.
class Pty {
 public:
  Pty() {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    tcgetattr(slave_, &t);
    // In the usual mode a terminal may turn "\n" into "\r\n" on output, which would break the
    // comparison with the expected bytes.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
};

// Counts the write calls that go through the host's system-call table.
int write_calls = 0;
ssize_t counting_write(int fd, const void *buf, size_t count) {
  ++write_calls;
  return ::write(fd, buf, count);
}

// Replaces the write entry of the process-wide table for one scope. Tests put it in an inner
// block, so the real function is back before they check results.
class SysWrite {
 public:
  explicit SysWrite(ssize_t (*replacement)(int, const void *, size_t)) : saved_(host::sys.write) {
    host::sys.write = replacement;
  }
  ~SysWrite() { host::sys.write = saved_; }

 private:
  ssize_t (*saved_)(int, const void *, size_t);
};

TEST(GetStdHandle, OneHandlePerStream) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
  EXPECT_NE(in, out);
  EXPECT_NE(err, out);
  // Looks behind the handle: it must refer to descriptor 2 itself, not to a duplicate, and must
  // not own it.
  auto *file = host::object_of<host::FileObject>(err);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fd, 2);
  EXPECT_FALSE(file->owns_fd);
}

TEST(GetStdHandle, BadArgument) {
  SetLastError(0);
  EXPECT_EQ(GetStdHandle(42), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(GetStdHandle, ClosedDescriptorHasNoHandle) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  // An arbitrary value that must survive, since a closed stream is reported by a null handle
  // without setting an error.
  SetLastError(1234);
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  // Descriptor 0 is restored before the checks, so a failing one does not leave the process
  // without standard input.
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetLastError(), 1234u);
  // The earlier null must not be remembered: once the descriptor is open again, a handle is
  // available.
  EXPECT_NE(GetStdHandle(STD_INPUT_HANDLE), nullptr);
}

TEST(GetStdHandle, ClosingItDoesNotCloseTheDescriptor) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  // Closes the handle alone; descriptor 2 must stay open, and the next request must yield a usable
  // handle for it.
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_GE(fcntl(2, F_GETFD), 0);
  HANDLE again = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(again, nullptr);
  auto *file = host::object_of<host::FileObject>(again);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fd, 2);
}

TEST(WriteConsoleW, FailsOnAPipe) {
  Pipe p;
  HANDLE h = handle_on(p.writer());
  // Starts at 99 to show that the failing call sets the count to 0.
  DWORD count = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteConsoleW(h, u"text\n", 5, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(drain(p.reader()), "");
  DWORD mode;
  SetLastError(0);
  EXPECT_FALSE(GetConsoleMode(h, &mode));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(h);
}

TEST(WriteConsoleW, FailsOnAnythingButAHandle) {
  SetLastError(0);
  EXPECT_FALSE(WriteConsoleW(nullptr, u"x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(WriteConsoleW(INVALID_HANDLE_VALUE, u"x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct ConsoleRow {
  const char *name;
  const char *lang;
  std::u16string_view text;
  // One literal is split after \x9F because the following 'e' is a hex digit and would be read as
  // part of the escape.
  std::string_view expected;
};

const ConsoleRow console_rows[] = {
    {"UTF-8 locale", "de_DE.UTF-8", u"Gr\u00FC\u00DFe\n", "Gr\xC3\xBC\xC3\x9F" "e\n"},
    {"no locale is UTF-8", nullptr, u"\u65E5\n", "\xE6\x97\xA5\n"},
    {"KOI8-R locale", "ru_RU.KOI8-R", u"\u041F\u0440\u0438\u0432\u0435\u0442\n",
     "\xF0\xD2\xC9\xD7\xC5\xD4\n"},
    {"missing character", "en_US.ISO-8859-1", u"\u00E9\u4E00\n", "\xE9?\n"},
    {"the host's bytes", "ru_RU.KOI8-R", u"\xDCC1\n", "\xC1\n"},
};

TEST(WriteConsoleW, WritesTheLocaleCharacterSetInOneWrite) {
  for (const ConsoleRow &row : console_rows) {
    SCOPED_TRACE(row.name);
    SavedVariable lc_all("LC_ALL", nullptr), lc_ctype("LC_CTYPE", nullptr), lang("LANG", row.lang);
    Pty pty;
    HANDLE h = handle_on(pty.slave());
    DWORD count = 0;
    write_calls = 0;
    {
      SysWrite counting(counting_write);
      EXPECT_TRUE(WriteConsoleW(h, row.text.data(), static_cast<DWORD>(row.text.size()), &count,
                                nullptr));
    }
    // The converted text must go out in a single system call, whatever its length in bytes.
    EXPECT_EQ(write_calls, 1);
    // The count is in UTF-16 units, not bytes: the first row has 6 units but writes 8 bytes.
    EXPECT_EQ(count, row.text.size());
    EXPECT_EQ(drain(pty.master()), row.expected);
    CloseHandle(h);
  }
}

TEST(WriteConsoleW, EmptyTextWritesNothing) {
  Pty pty;
  HANDLE h = handle_on(pty.slave());
  DWORD count = 7;
  write_calls = 0;
  {
    SysWrite counting(counting_write);
    EXPECT_TRUE(WriteConsoleW(h, u"", 0, &count, nullptr));
  }
  // A zero-length request must not reach the system call at all, yet it succeeds and resets the
  // count from 7 to 0.
  EXPECT_EQ(write_calls, 0);
  EXPECT_EQ(count, 0u);
  CloseHandle(h);
}

TEST(GetConsoleMode, TrueOnATerminal) {
  Pty pty;
  HANDLE h = handle_on(pty.slave());
  DWORD mode = 0;
  EXPECT_TRUE(GetConsoleMode(h, &mode));
  EXPECT_EQ(mode & (ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT),
            ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  CloseHandle(h);
}

// SIGPIPE ignored for the test's duration, as the host's start-up code
// ignores it for the whole process.
class IgnoreSigpipe {
 public:
  // By default, writing to a pipe without a reader kills the process; ignored, the signal leaves
  // write to fail with EPIPE.
  IgnoreSigpipe() { old_ = signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { signal(SIGPIPE, old_); }

 private:
  sighandler_t old_;
};

TEST(WriteFile, ClosedPipeFailsAndTheProcessLives) {
  IgnoreSigpipe ignore;
  Pipe p;
  p.close_reader();
  HANDLE h = handle_on(p.writer());
  DWORD count = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "lost\n", 5, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_EQ(count, 0u);
  CloseHandle(h);
}

TEST(WriteFile, WritesAllToAFile) {
  char path[] = "/tmp/host_console_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file alive without its name, so nothing is left behind even if a
  // check fails.
  unlink(path);
  HANDLE h = handle_on(fd);
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(h, "abc\n", 4, &count, nullptr));
  EXPECT_EQ(count, 4u);
  EXPECT_TRUE(WriteFile(h, "", 0, &count, nullptr));
  EXPECT_EQ(count, 0u);
  char back[8] = {};
  // pread starts at offset 0, while the file position stands after the written bytes. Asking for 8
  // and getting 4 shows the empty write added nothing.
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 4);
  EXPECT_EQ(std::string(back), "abc\n");
  CloseHandle(h);
  close(fd);
}

TEST(WriteFile, BadArguments) {
  DWORD count;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(nullptr, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  Pipe p;
  HANDLE h = handle_on(p.writer());
  SetLastError(0);
  // A null buffer with a non-zero length gives ERROR_NOACCESS, unlike the handle error above.
  EXPECT_FALSE(WriteFile(h, nullptr, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  CloseHandle(h);
}

// Short writes, an interrupted write and a full disk, one after the other.
int fault_step = 0;
// Each call takes the next step, so a test must set fault_step to 0 first. For "abcdefgh" the
// steps write "abc", fail with EINTR, write "de", and then fail with ENOSPC.
ssize_t faulty_write(int fd, const void *buf, size_t count) {
  switch (fault_step++) {
    case 0: return ::write(fd, buf, count < 3 ? count : 3);
    case 1: errno = EINTR; return -1;
    case 2: return ::write(fd, buf, count < 2 ? count : 2);
    default: errno = ENOSPC; return -1;
  }
}

TEST(WriteFile, ShortWritesGoOnAndAFailureReportsWhatWasWritten) {
  Pipe p;
  HANDLE h = handle_on(p.writer());
  DWORD count = 0;
  fault_step = 0;
  SetLastError(0);
  {
    SysWrite faulty(faulty_write);
    EXPECT_FALSE(WriteFile(h, "abcdefgh", 8, &count, nullptr));
  }
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // The count holds 3 + 2 bytes although the call returns FALSE. The interruption is retried and
  // does not show; the error comes from the last step.
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(drain(p.reader()), "abcde");
  CloseHandle(h);
}

TEST(WriteFile, WaitsOnANonBlockingPipe) {
  Pipe p;
  fcntl(p.writer(), F_SETFL, O_NONBLOCK);
  // One mebibyte is more than a pipe holds by default, so the non-blocking write runs into a full
  // pipe and has to wait for the reader.
  std::string data(1 << 20, 'z');
  size_t received = 0;
  // Must be running before WriteFile, which could not finish without someone emptying the pipe.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(p.reader(), buf, sizeof buf)) > 0;)
      received += static_cast<size_t>(n);
  });
  HANDLE h = handle_on(p.writer());
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &count, nullptr));
  EXPECT_EQ(count, data.size());
  CloseHandle(h);
  // CloseHandle left the descriptor open, so without this the reader would wait for more data and
  // join would never return. received is read only after the join, when the thread no longer
  // changes it.
  p.close_writer();  // the reader's end of file
  reader.join();
  EXPECT_EQ(received, data.size());
}

}  // namespace
