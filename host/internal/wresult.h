// Host-internal: how the exported calls hand back a wide string.
#pragma once

#include <string_view>

#include <windows.h>

namespace host {

// The result convention of GetFullPathNameW, GetCurrentDirectoryW,
// GetEnvironmentVariableW and GetFinalPathNameByHandleW: when text and its
// terminator fit in size WCHARs, they are copied and the length without the
// terminator is returned; otherwise nothing is written and the size needed,
// with the terminator, is returned. Nothing is ever written past size.
inline DWORD copy_wide_result(std::u16string_view text, WCHAR *buffer, DWORD size) {
  if (buffer && size > text.size()) {
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  return static_cast<DWORD>(text.size() + 1);
}

}  // namespace host
