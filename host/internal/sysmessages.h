// Host-internal: the table of system messages behind FormatMessageW.
#pragma once

#include <cstddef>

#include <windows.h>

namespace host {

// One system message: English, in the host's own wording, ending with "\n".
// The only insert a text may hold is %1: callers such as the launcher pass
// exactly one, and FormatMessageW cannot know how many it was given.
struct SystemMessage {
  DWORD code;
  const WCHAR *text;
};

// Sorted by code, one entry per code.
extern const SystemMessage system_messages[];
extern const size_t system_message_count;

// The text for code, or nullptr when the table has none.
const WCHAR *system_message(DWORD code);

}  // namespace host
