// Host-internal: how the shell's diagnostic lines show bytes that come from
// outside (paths, names, types, ids, values read from files).
#pragma once

#include <string_view>

namespace host::xdg {

// The bytes as the diagnostics library renders text (debugstr_w: L"...",
// controls, quotes, backslashes and non-ASCII characters escaped, cut after
// some 290 bytes), read as the host reads POSIX text (UTF-8, a stray byte
// as its own escape). The result is a copy in the library's ring of short
// strings: valid while at most 31 further copies are made.
const char *debugstr_bytes(std::string_view bytes);

}  // namespace host::xdg
