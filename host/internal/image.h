// Host-internal: executable images, as exec reads them: what GetBinaryTypeW
// reports and what a forced machine type checks (proc_image.cpp).
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace host {

enum class ImageKind { elf32, elf64, script, other };

struct ImageHeader {
  ImageKind kind = ImageKind::other;
  USHORT machine = 0;       // ELF: the IMAGE_FILE_MACHINE_* of e_machine, 0 when none maps
  std::string interpreter;  // script: the interpreter named on the #! line (may be empty)
};

// How many leading bytes of a file parse_image_header looks at: as much of
// a #! line as the kernel reads.
constexpr size_t image_header_bytes = 256;

// Reads the leading bytes of an image (at most image_header_bytes; fewer
// when the file is shorter). An ELF image needs its identification and
// machine field (20 bytes), a known class (32 or 64 bit) and a known byte
// order. A script is anything that begins with "#!"; its interpreter is the
// first word after it, as the kernel reads it: spaces and tabs skipped, the
// word ending at a space, tab, line end, NUL or the end of a short file. The
// interpreter is empty when there is no word, or when the word runs to the
// end of a full header (the kernel refuses such a truncated name). Anything
// else is other.
ImageHeader parse_image_header(std::string_view bytes);

// The IMAGE_FILE_MACHINE_* value of an ELF e_machine, 0 for any other.
USHORT machine_from_elf(unsigned e_machine);

// Opens a file and parses its header. ERROR_SUCCESS with *header set, or the
// error of opening or reading it.
DWORD read_image_header(const std::string &posix_path, ImageHeader *header);

// The machine check of process creation: the image that exec would load
// (the program itself, or for a #! script the interpreter it names, followed
// through up to four scripts as the kernel does; a relative interpreter is
// looked up from directory, else from the current directory) must be an ELF
// image of machine. ERROR_SUCCESS, ERROR_NOT_SUPPORTED for another machine,
// ERROR_BAD_EXE_FORMAT for an image that is no ELF, or the error of reading
// an image.
DWORD check_image_machine(const std::string &program, const std::string &directory,
                          USHORT machine);

}  // namespace host
