// The library's source, compiled into the test program with access to its
// file-local state.
#include "debug.cpp"

#include "debug_state.h"

namespace debug_state {

void reset() {
  // The table is released while its pointer is still known; pointer, size and count are then
  // cleared together so that they agree.
  HeapFree(GetProcessHeap(), 0, debug_options);
  debug_options = nullptr;
  ::options_size = 0;
  // A count of -1 means unread, which makes the next query parse ZELKDEBUG again.
  nb_debug_options = -1;
  ::default_flags = (1 << __ZELK_DBCL_ERR) | (1 << __ZELK_DBCL_FIXME);
  // A query may have stored old defaults in these two records; 0xff makes them unresolved again.
  __zelk_dbch_timestamp.flags = 0xff;
  __zelk_dbch_pid.flags = 0xff;
  ::partial_line_tid = 0;
  // The loop variable is a reference to the pointer, so the slot itself is cleared. A stale
  // pointer would be freed a second time by the next reset.
  for (char *&slot : strdup_ring) {
    free(slot);
    slot = nullptr;
  }
  strdup_pos = 0;
  p__zelk_dbg_strdup = nullptr;
  p__zelk_dbg_output = nullptr;
  p__zelk_dbg_get_channel_flags = nullptr;
  p__zelk_dbg_header = nullptr;
}

// Copies the entries, so the result outlives a reset. With a count of -1 or 0 the loop does not
// run and the result is empty.
std::vector<Entry> table() {
  std::vector<Entry> entries;
  for (int i = 0; i < nb_debug_options; ++i) entries.push_back({debug_options[i].name, debug_options[i].flags});
  return entries;
}

// The leading :: is needed, since the bare name would mean this function itself.
unsigned default_flags() { return ::default_flags; }
int nb_options() { return nb_debug_options; }
int options_size() { return ::options_size; }

unsigned char query(__zelk_debug_channel *channel) { return fallback__zelk_dbg_get_channel_flags(channel); }

int header(__zelk_debug_class cls, __zelk_debug_channel *channel, const char *function) {
  return fallback__zelk_dbg_header(cls, channel, function);
}

int output(const char *str) { return fallback__zelk_dbg_output(str); }

const char *strdup(const char *str) { return fallback__zelk_dbg_strdup(str); }

const char *ring_slot(unsigned slot) { return strdup_ring[slot]; }
long ring_count() { return strdup_pos; }
DWORD partial_line_tid() { return ::partial_line_tid; }

__zelk_debug_channel &timestamp_channel() { return __zelk_dbch_timestamp; }
__zelk_debug_channel &pid_channel() { return __zelk_dbch_pid; }

// Not the opposite of entries_use_fallbacks: with only some of the pointers set, both return
// false.
bool entries_unresolved() {
  return !p__zelk_dbg_strdup && !p__zelk_dbg_output && !p__zelk_dbg_get_channel_flags && !p__zelk_dbg_header;
}

bool entries_use_fallbacks() {
  return p__zelk_dbg_strdup == fallback__zelk_dbg_strdup && p__zelk_dbg_output == fallback__zelk_dbg_output &&
         p__zelk_dbg_get_channel_flags == fallback__zelk_dbg_get_channel_flags &&
         p__zelk_dbg_header == fallback__zelk_dbg_header;
}

}  // namespace debug_state
