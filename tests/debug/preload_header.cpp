// A host object whose flags query enables nothing but whose header takes
// every line: a statement that passes the channel's own quick test must
// reach the header, whatever the query would say.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zelk/debug.h>

extern "C" unsigned char __zelk_dbg_get_channel_flags(__zelk_debug_channel *) { return 0; }

extern "C" int __zelk_dbg_header(__zelk_debug_class cls, __zelk_debug_channel *channel, const char *function) {
  char text[256];
  snprintf(text, sizeof text, "[host header %d %s %s]", static_cast<int>(cls), channel->name,
           function ? function : "-");
  ssize_t written = write(2, text, strlen(text));
  (void)written;
  return static_cast<int>(strlen(text));
}
