// Executable images: what GetBinaryTypeW reports and what a forced machine
// type checks.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>

#include <new>

#include "../internal/dospath.h"
#include "../internal/error.h"
#include "../internal/image.h"
#include "../internal/sys.h"
#include "../internal/text.h"

namespace host {

USHORT machine_from_elf(unsigned e_machine) {
  switch (e_machine) {
    case EM_X86_64: return IMAGE_FILE_MACHINE_AMD64;
    case EM_386: return IMAGE_FILE_MACHINE_I386;
    case EM_AARCH64: return IMAGE_FILE_MACHINE_ARM64;
    case EM_ARM: return IMAGE_FILE_MACHINE_ARMNT;
    default: return 0;
  }
}

ImageHeader parse_image_header(std::string_view bytes) {
  ImageHeader h;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 20 && bytes.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) {
    unsigned cls = byte(EI_CLASS), data = byte(EI_DATA);
    if ((cls == ELFCLASS32 || cls == ELFCLASS64) && (data == ELFDATA2LSB || data == ELFDATA2MSB)) {
      unsigned e_machine = data == ELFDATA2LSB ? byte(18) | byte(19) << 8 : byte(18) << 8 | byte(19);
      h.kind = cls == ELFCLASS32 ? ImageKind::elf32 : ImageKind::elf64;
      h.machine = machine_from_elf(e_machine);
    }
    return h;
  }
  if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!') {
    h.kind = ImageKind::script;
    size_t p = 2;
    while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
    size_t start = p;
    while (p < bytes.size() && bytes[p] != ' ' && bytes[p] != '\t' && bytes[p] != '\n' &&
           bytes[p] != '\0')
      ++p;
    bool truncated = p == bytes.size() && bytes.size() >= image_header_bytes;
    if (!truncated) h.interpreter.assign(bytes.substr(start, p - start));
  }
  return h;
}

DWORD read_image_header(const std::string &posix_path, ImageHeader *header) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
  int fd = sys.openat(AT_FDCWD, posix_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  // A socket (or a device node without its device) cannot be opened at all;
  // it is no regular file either.
  if (fd < 0) return errno == ENXIO ? ERROR_ACCESS_DENIED : error_for_path(errno, posix_path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;  // what exec says of anything but a regular file
  }
  char buf[image_header_bytes];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = robust_read(fd, buf + got, sizeof buf - got);
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return error_from_errno(e);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  *header = parse_image_header(std::string_view(buf, got));
  return ERROR_SUCCESS;
}

DWORD check_image_machine(const std::string &program, const std::string &directory,
                          USHORT machine) {
  std::string path = program;
  // The program and up to four interpreters, as far as the kernel follows.
  for (int level = 0; level < 5; ++level) {
    ImageHeader h;
    DWORD e = read_image_header(path, &h);
    if (e != ERROR_SUCCESS) return e;
    switch (h.kind) {
      case ImageKind::elf32:
      case ImageKind::elf64: return h.machine == machine ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
      case ImageKind::script:
        if (h.interpreter.empty()) return ERROR_BAD_EXE_FORMAT;
        // The kernel looks a relative interpreter up from the new directory.
        if (h.interpreter[0] != '/' && !directory.empty())
          path = directory + "/" + h.interpreter;
        else
          path = h.interpreter;
        break;
      case ImageKind::other: return ERROR_BAD_EXE_FORMAT;
    }
  }
  return error_from_errno(ELOOP);
}

}  // namespace host

// Whether a file is an executable that this host can start, and its kind:
// TRUE for a regular file that the user may execute and that begins with an
// ELF header (*lpBinaryType SCS_32BIT_BINARY or SCS_64BIT_BINARY by the ELF
// class, whatever the machine) or with "#!" (SCS_POSIX_BINARY: a program run
// through the interpreter that its first line names). FALSE otherwise, with
// the last error: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing
// file, ERROR_ACCESS_DENIED for a directory or a file the user may not
// execute or read, ERROR_BAD_EXE_FORMAT for any other file (a document),
// ERROR_INVALID_PARAMETER for a null argument.
BOOL GetBinaryTypeW(LPCWSTR lpApplicationName, LPDWORD lpBinaryType) {
  if (!lpApplicationName || !lpBinaryType) return host::fail(ERROR_INVALID_PARAMETER, FALSE);
  try {
    std::string path;
    DWORD e = host::posix_path_from_dos(host::view(lpApplicationName), &path);
    if (e != ERROR_SUCCESS) return host::fail(e, FALSE);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return host::fail(host::error_for_path(errno, path), FALSE);
    if (S_ISDIR(st.st_mode)) return host::fail(ERROR_ACCESS_DENIED, FALSE);
    if (!S_ISREG(st.st_mode)) return host::fail(ERROR_BAD_EXE_FORMAT, FALSE);
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0)
      return host::fail(host::error_from_errno(errno), FALSE);
    host::ImageHeader h;
    e = host::read_image_header(path, &h);
    if (e != ERROR_SUCCESS) return host::fail(e, FALSE);
    switch (h.kind) {
      case host::ImageKind::elf32: *lpBinaryType = SCS_32BIT_BINARY; return TRUE;
      case host::ImageKind::elf64: *lpBinaryType = SCS_64BIT_BINARY; return TRUE;
      case host::ImageKind::script: *lpBinaryType = SCS_POSIX_BINARY; return TRUE;
      case host::ImageKind::other: break;
    }
    return host::fail(ERROR_BAD_EXE_FORMAT, FALSE);
  } catch (const std::bad_alloc &) {
    return host::fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
}
