// A host object that supplies all four entries, and marks everything it
// writes, so that a test sees which implementation served each call.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zelk/debug.h>

namespace {

void say(const char *text) {
  ssize_t written = write(2, text, strlen(text));
  (void)written;
}

}  // namespace

// Every class of every channel: the library's own configuration must not
// matter.
extern "C" unsigned char __zelk_dbg_get_channel_flags(__zelk_debug_channel *) { return 0x0f; }

extern "C" int __zelk_dbg_header(__zelk_debug_class cls, __zelk_debug_channel *channel, const char *function) {
  char text[256];
  snprintf(text, sizeof text, "[host header %d %s %s]", static_cast<int>(cls), channel->name,
           function ? function : "-");
  say(text);
  return static_cast<int>(strlen(text));
}

extern "C" int __zelk_dbg_output(const char *str) {
  say("[host output ");
  say(str);
  say("]");
  return static_cast<int>(strlen(str));
}

extern "C" const char *__zelk_dbg_strdup(const char *str) {
  static char ring[4][256];
  static unsigned next;
  char *slot = ring[next++ % 4];
  snprintf(slot, sizeof ring[0], "host:%s", str);
  return slot;
}
