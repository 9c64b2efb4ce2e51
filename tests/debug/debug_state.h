// Test access to the state of the diagnostics library.
//
// debug_state.cpp compiles the library's source into the test program, so
// that its file-local state can be reset between tests and inspected. The
// test program therefore holds its own definitions of the four entries;
// these are never what the host's export lookup answers, so the entries
// resolve to the local implementations.
#pragma once

#include <string>
#include <vector>

#include <zelk/debug.h>

namespace debug_state {

struct Entry {
  std::string name;
  unsigned flags;
  bool operator==(const Entry &) const = default;
};

// Everything as in a freshly loaded process: configuration unread, table
// released, ring emptied, entries unresolved, no line open.
void reset();

// The configuration.
std::vector<Entry> table();
unsigned default_flags();
int nb_options();
int options_size();

// The local implementations, called directly.
unsigned char query(__zelk_debug_channel *channel);
int header(__zelk_debug_class cls, __zelk_debug_channel *channel, const char *function);
int output(const char *str);
const char *strdup(const char *str);

// The string ring and the open line.
const char *ring_slot(unsigned slot);
long ring_count();
DWORD partial_line_tid();

// The two switch channels of the header.
__zelk_debug_channel &timestamp_channel();
__zelk_debug_channel &pid_channel();

// Whether each entry is resolved (to its local implementation).
bool entries_unresolved();
bool entries_use_fallbacks();

}  // namespace debug_state
