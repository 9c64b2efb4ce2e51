// A host object that supplies two of the four entries: the channel flags
// and the output. The header and the string ring stay the library's own.
#include <string.h>
#include <unistd.h>

#include <zelk/debug.h>

namespace {

void say(const char *text) {
  ssize_t written = write(2, text, strlen(text));
  (void)written;
}

}  // namespace

// Every class of the channel "probe", nothing for any other (the header's
// time stamp and process id switches among them).
extern "C" unsigned char __zelk_dbg_get_channel_flags(__zelk_debug_channel *channel) {
  return strcmp(channel->name, "probe") == 0 ? 0x0f : 0;
}

extern "C" int __zelk_dbg_output(const char *str) {
  say("[host output ");
  say(str);
  say("]");
  return static_cast<int>(strlen(str));
}
