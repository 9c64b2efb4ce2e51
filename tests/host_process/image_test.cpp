// Executable images (GetBinaryTypeW, the forced machine check) and the
// small pure rules of process creation.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <elf.h>

#include <gtest/gtest.h>

#include "../../host/internal/image.h"
#include "../../host/internal/process.h"
#include "support.h"

namespace {

using host::ImageKind;
using proc_test::elf_header;

// Runs parse_image_header over bytes in memory, with no file involved. In the ELF rows the first
// two arguments of elf_header are the class (1 for 32-bit, 2 for 64-bit) and the byte order (1
// little, 2 big). The value 0x3e00 stored big-endian gives the bytes 3e 00, which a little-endian
// reading would take for 0x3e, EM_X86_64; hence the expected machine 0. The machine field takes up
// bytes 18 and 19, so the row cut to 19 bytes holds just half of it.
TEST(ImageHeader, Table) {
  struct Row {
    const char *name;
    std::string bytes;
    ImageKind kind;
    USHORT machine;
    std::string interpreter;
  } rows[] = {
      {"x86-64", elf_header(2, 1, EM_X86_64), ImageKind::elf64, IMAGE_FILE_MACHINE_AMD64, ""},
      {"i386", elf_header(1, 1, EM_386), ImageKind::elf32, IMAGE_FILE_MACHINE_I386, ""},
      {"aarch64", elf_header(2, 1, EM_AARCH64), ImageKind::elf64, IMAGE_FILE_MACHINE_ARM64, ""},
      {"arm", elf_header(1, 1, EM_ARM), ImageKind::elf32, IMAGE_FILE_MACHINE_ARMNT, ""},
      {"big-endian aarch64", elf_header(2, 2, EM_AARCH64), ImageKind::elf64, IMAGE_FILE_MACHINE_ARM64, ""},
      {"machine without a counterpart", elf_header(2, 1, EM_RISCV), ImageKind::elf64, 0, ""},
      {"byte order decides the machine", elf_header(2, 2, 0x3e00), ImageKind::elf64, 0, ""},
      {"ELF of no known class", elf_header(3, 1, EM_X86_64), ImageKind::other, 0, ""},
      {"ELF of no known byte order", elf_header(2, 0, EM_X86_64), ImageKind::other, 0, ""},
      {"ELF cut short", elf_header(2, 1, EM_X86_64).substr(0, 19), ImageKind::other, 0, ""},
      {"script", "#!/bin/sh\necho\n", ImageKind::script, 0, "/bin/sh"},
      {"script with blanks and argument", "#! \t/usr/bin/env  python3 -u\n", ImageKind::script, 0, "/usr/bin/env"},
      {"script without line end", "#!/bin/sh", ImageKind::script, 0, "/bin/sh"},
      {"carriage return belongs to the name", "#!/bin/sh\r\n", ImageKind::script, 0, "/bin/sh\r"},
      {"script naming nothing", "#!\n", ImageKind::script, 0, ""},
      {"script of blanks", "#!   ", ImageKind::script, 0, ""},
      {"interpreter truncated by the header size", "#!/" + std::string(300, 'x'), ImageKind::script, 0, ""},
      {"interpreter ending just inside the header", "#!/" + std::string(250, 'x') + " " + std::string(10, 'y'),
       ImageKind::script, 0, "/" + std::string(250, 'x')},
      {"text", "hello\n", ImageKind::other, 0, ""},
      {"one hash", "#", ImageKind::other, 0, ""},
      {"empty", "", ImageKind::other, 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The parser gets no more than a header's worth of bytes. A name that runs to the end of a
    // shorter file is complete ("#!/bin/sh"), but one that fills the whole header may go on, so
    // the row with 300 x expects an empty interpreter. With 250 x the blank is byte 254 and still
    // inside, which proves the name whole.
    std::string bytes = row.bytes.substr(0, host::image_header_bytes);
    host::ImageHeader h = host::parse_image_header(bytes);
    EXPECT_EQ(h.kind, row.kind);
    EXPECT_EQ(h.machine, row.machine);
    EXPECT_EQ(h.interpreter, row.interpreter);
  }
}

// Where several priority classes are set, the weakest, with the highest nice value, wins: high and
// realtime give -10, not -20, and all six give 19. NORMAL_PRIORITY_CLASS differs from no class at
// all: both rows have nice 0, but only the first reports a value as set.
TEST(NiceFromCreationFlags, Table) {
  struct Row {
    const char *name;
    DWORD flags;
    bool set;
    int nice;
  } rows[] = {
      {"none", 0, false, 0},
      {"other flags only", CREATE_NEW_CONSOLE | EXTENDED_STARTUPINFO_PRESENT, false, 0},
      {"idle", IDLE_PRIORITY_CLASS, true, 19},
      {"below normal", BELOW_NORMAL_PRIORITY_CLASS, true, 10},
      {"normal", NORMAL_PRIORITY_CLASS, true, 0},
      {"above normal", ABOVE_NORMAL_PRIORITY_CLASS, true, -5},
      {"high", HIGH_PRIORITY_CLASS, true, -10},
      {"realtime", REALTIME_PRIORITY_CLASS, true, -20},
      {"idle and high: idle", IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS, true, 19},
      {"high and idle, other order of bits", HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS | CREATE_NEW_CONSOLE, true, 19},
      {"below and above", BELOW_NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS, true, 10},
      {"normal and realtime", NORMAL_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS, true, 0},
      {"high and realtime", HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS, true, -10},
      {"all", 0x40 | 0x20 | 0x80 | 0x100 | 0x4000 | 0x8000, true, 19},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // 12345 lies outside the nice range of -20 to 19, so it shows below that the output stays
    // untouched when no class is given.
    int nice = 12345;
    EXPECT_EQ(host::nice_from_creation_flags(row.flags, &nice), row.set);
    EXPECT_EQ(nice, row.set ? row.nice : 12345);
  }
}

// A normal exit keeps its status; death by a signal becomes 128 plus the signal number, with or
// without a core dump: SIGKILL is 9, so 137, and SIGABRT is 6, so 134.
TEST(ExitCodeFromWait, Table) {
  struct Row {
    const char *name;
    // The pair as waitid reports it in si_code and si_status: status is an exit status for
    // CLD_EXITED and a signal number otherwise.
    int code, status;
    DWORD expected;
  } rows[] = {
      {"exit 0", CLD_EXITED, 0, 0},
      {"exit 3", CLD_EXITED, 3, 3},
      {"exit 255", CLD_EXITED, 255, 255},
      {"killed", CLD_KILLED, SIGKILL, 137},
      {"terminated", CLD_KILLED, SIGTERM, 143},
      {"dumped core", CLD_DUMPED, SIGABRT, 134},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::exit_code_from_wait(row.code, row.status), row.expected);
  }
}

class ImageFiles : public ::testing::Test {
 protected:
  proc_test::TempDir dir;
  std::string file(const std::string &name, const std::string &content, mode_t mode) {
    std::string p = dir / name;
    EXPECT_TRUE(proc_test::write_file(p, content, mode));
    return p;
  }
  // A FIFO and a bound Unix socket, executable by their modes; an image
  // check that waits on either ends the test (alarm).
  std::string fifo() {
    std::string p = dir / "fifo";
    // A test may ask for the FIFO twice, as a script's interpreter and as a row of its own; a
    // second mkfifo would fail with EEXIST.
    if (access(p.c_str(), F_OK) != 0) {
      EXPECT_EQ(mkfifo(p.c_str(), 0755), 0);
    }
    return p;
  }
  std::string socket_file() {
    std::string p = dir / "sock";
    // The open descriptor also marks the socket as made: binding the same path again would fail
    // with EADDRINUSE.
    if (sock_ < 0) {
      sock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // copy adds no terminator; the zeroed struct and the byte held back by the -1 supply it.
      p.copy(addr.sun_path, sizeof addr.sun_path - 1);
      EXPECT_EQ(bind(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
      // The umask applies to the mode that bind gives the file, so the execute bits are set
      // explicitly; a refusal then cannot be put down to missing permission.
      chmod(p.c_str(), 0755);
    }
    return p;
  }
  void SetUp() override { alarm(10); }
  void TearDown() override {
    // A pending alarm would outlive this test and kill the process during a later one.
    alarm(0);
    if (sock_ >= 0) close(sock_);
  }

 private:
  int sock_ = -1;
};

TEST_F(ImageFiles, MachineCheckFollowsScriptsToTheirInterpreter) {
  std::string i386 = file("i386", elf_header(1, 1, EM_386), 0755);
  std::string arm64 = file("arm64", elf_header(2, 1, EM_AARCH64), 0755);
  std::string script = file("script", "#!" + i386 + " -x\n", 0755);
  // Resolved against the directory passed to the check, which its row sets to the temporary
  // directory.
  std::string relative = file("relative", "#!i386\n", 0755);
  // Two steps to the ELF file: chain names script, and script names i386.
  std::string chain = file("chain", "#!" + script + "\n", 0755);
  std::string text = file("text", "just text\n", 0755);
  std::string empty_line = file("empty-line", "#!\n", 0755);
  // The / binds tighter than the +, so the line end is joined on as part of the file name and
  // still closes the #! line.
  std::string missing_interp = file("missing", "#!" + dir / "nowhere\n", 0755);
  // Names itself, so following interpreters never reaches an ELF file; the check has to give up
  // with an error of its own.
  std::string loop = file("loop", "#!" + dir / "loop\n", 0755);
  std::string fifo_script = file("fifo-script", "#!" + fifo() + "\n", 0755);
  std::string zero_script = file("zero-script", "#!/dev/zero\n", 0755);
  struct Row {
    const char *name;
    std::string program, directory;
    USHORT machine;
    DWORD expected;
  } rows[] = {
      {"ELF of the machine", i386, "", IMAGE_FILE_MACHINE_I386, ERROR_SUCCESS},
      {"ELF of another machine", i386, "", IMAGE_FILE_MACHINE_AMD64, ERROR_NOT_SUPPORTED},
      {"aarch64 as ARM64", arm64, "", IMAGE_FILE_MACHINE_ARM64, ERROR_SUCCESS},
      {"aarch64 is not ARMNT", arm64, "", IMAGE_FILE_MACHINE_ARMNT, ERROR_NOT_SUPPORTED},
      {"unknown machine value", arm64, "", 0x1234, ERROR_NOT_SUPPORTED},
      {"script of the machine", script, "", IMAGE_FILE_MACHINE_I386, ERROR_SUCCESS},
      {"script of another machine", script, "", IMAGE_FILE_MACHINE_ARM64, ERROR_NOT_SUPPORTED},
      {"script calling a script", chain, "", IMAGE_FILE_MACHINE_I386, ERROR_SUCCESS},
      {"relative interpreter from the new directory", relative, dir.path(), IMAGE_FILE_MACHINE_I386, ERROR_SUCCESS},
      {"text", text, "", IMAGE_FILE_MACHINE_AMD64, ERROR_BAD_EXE_FORMAT},
      {"script naming nothing", empty_line, "", IMAGE_FILE_MACHINE_AMD64, ERROR_BAD_EXE_FORMAT},
      {"missing interpreter", missing_interp, "", IMAGE_FILE_MACHINE_AMD64, ERROR_FILE_NOT_FOUND},
      {"missing program", dir / "absent", "", IMAGE_FILE_MACHINE_AMD64, ERROR_FILE_NOT_FOUND},
      {"missing directory on the way", dir / "no/absent", "", IMAGE_FILE_MACHINE_AMD64, ERROR_PATH_NOT_FOUND},
      {"directory", dir.path(), "", IMAGE_FILE_MACHINE_AMD64, ERROR_ACCESS_DENIED},
      {"FIFO", fifo(), "", IMAGE_FILE_MACHINE_AMD64, ERROR_ACCESS_DENIED},
      {"socket", socket_file(), "", IMAGE_FILE_MACHINE_AMD64, ERROR_ACCESS_DENIED},
      {"endless device", "/dev/zero", "", IMAGE_FILE_MACHINE_AMD64, ERROR_ACCESS_DENIED},
      {"script run by a FIFO", fifo_script, "", IMAGE_FILE_MACHINE_AMD64, ERROR_ACCESS_DENIED},
      {"script run by an endless device", zero_script, "", IMAGE_FILE_MACHINE_AMD64, ERROR_ACCESS_DENIED},
      {"script running itself", loop, "", IMAGE_FILE_MACHINE_AMD64, ERROR_CANT_RESOLVE_FILENAME},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The error is the return value here, not the last error as with GetBinaryTypeW.
    EXPECT_EQ(host::check_image_machine(row.program, row.directory, row.machine), row.expected);
  }
}

// The expected errors differ from those of the machine check: a FIFO, a socket and /dev/zero are
// ERROR_BAD_EXE_FORMAT here but ERROR_ACCESS_DENIED there, while a directory is
// ERROR_ACCESS_DENIED in both.
TEST_F(ImageFiles, BinaryType) {
  std::string elf32 = file("elf32", elf_header(1, 1, EM_386), 0755);
  std::string script = file("script", "#!/bin/sh\n", 0755);
  std::string script_no_x = file("script-no-x", "#!/bin/sh\n", 0644);
  std::string text = file("notes.txt", "notes\n", 0755);
  std::string empty = file("empty", "", 0755);
  struct Row {
    const char *name;
    std::string path;
    BOOL ok;
    // The SCS_ value if ok is TRUE, otherwise the expected last error.
    DWORD type_or_error;
  } rows[] = {
      {"the probe", proc_test::probe_path(), TRUE, sizeof(void *) == 8 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY},
      {"32-bit ELF", elf32, TRUE, SCS_32BIT_BINARY},
      {"script", script, TRUE, SCS_POSIX_BINARY},
      {"script the user may not execute", script_no_x, FALSE, ERROR_ACCESS_DENIED},
      {"document", text, FALSE, ERROR_BAD_EXE_FORMAT},
      {"empty file", empty, FALSE, ERROR_BAD_EXE_FORMAT},
      {"directory", dir.path(), FALSE, ERROR_ACCESS_DENIED},
      {"FIFO", fifo(), FALSE, ERROR_BAD_EXE_FORMAT},
      {"socket", socket_file(), FALSE, ERROR_BAD_EXE_FORMAT},
      {"endless device", "/dev/zero", FALSE, ERROR_BAD_EXE_FORMAT},
      {"missing", dir / "absent", FALSE, ERROR_FILE_NOT_FOUND},
      {"missing directory", dir / "no/absent", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // No SCS_ value, so a success that leaves the type unwritten fails the comparison.
    DWORD type = 0xdead;
    // Neighbouring rows expect the same error; without the reset, one left by the row before could
    // pass for this row's.
    SetLastError(0);
    BOOL ok = GetBinaryTypeW(proc_test::unix_name(row.path).c_str(), &type);
    EXPECT_EQ(ok, row.ok);
    if (row.ok)
      EXPECT_EQ(type, row.type_or_error);
    else
      EXPECT_EQ(GetLastError(), row.type_or_error);
  }
}

TEST(BinaryType, NullArguments) {
  DWORD type;
  EXPECT_FALSE(GetBinaryTypeW(nullptr, &type));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The path need not exist: the null pointer is to be reported as a bad parameter, not the file
  // as missing.
  EXPECT_FALSE(GetBinaryTypeW(u"C:\\x", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
