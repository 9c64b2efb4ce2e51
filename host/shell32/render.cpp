// The rendering of outside bytes for the shell's diagnostic lines.
#include "render.h"

#include <windows.h>

#include "../internal/text.h"

#include <zelk/debug.h>

namespace host::xdg {

const char *debugstr_bytes(std::string_view bytes) {
  // A NUL (none is in a path; a file may hold one) ends the text shown.
  return debugstr_w(host::utf16_from_posix(bytes).c_str());
}

}  // namespace host::xdg
