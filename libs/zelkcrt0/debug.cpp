// Diagnostic channels: the ZELKDEBUG configuration, line headers and output,
// the string ring, and the four entries that prefer a host's exports.
//
// No lock is taken anywhere. What one thread publishes and another reads
// (the cached entries, the open-line thread id, the ring, a record's flags
// byte) is stored and loaded atomically. The configuration is read once, at
// the first query, unguarded: that query must not run on two threads at once.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <windows.h>
#include <zelk/debug.h>

namespace {

const char *const debug_classes[] = {"fixme", "err", "warn", "trace"};

// Configuration: the sorted table of channels that ZELKDEBUG names, and the
// flags of every other channel. nb_debug_options is -1 until ZELKDEBUG has
// been read.
unsigned char default_flags = (1 << __ZELK_DBCL_ERR) | (1 << __ZELK_DBCL_FIXME);
int nb_debug_options = -1;
int options_size = 0;
__zelk_debug_channel *debug_options = nullptr;

// Switches of the line header: time stamps and process ids, when their trace
// class is enabled.
__zelk_debug_channel __zelk_dbch_timestamp = {0xff, "timestamp"};
__zelk_debug_channel __zelk_dbch_pid = {0xff, "pid"};

// The thread whose last non-empty output left its line open; 0 for none.
DWORD partial_line_tid = 0;

// The ring of the copies handed out most recently, and the count of copies
// made, whose low five bits pick the slot.
char *strdup_ring[32];
LONG strdup_pos = 0;

// The entries, once resolved: a host export or the fallback.
const char *(*p__zelk_dbg_strdup)(const char *) = nullptr;
int (*p__zelk_dbg_output)(const char *) = nullptr;
unsigned char (*p__zelk_dbg_get_channel_flags)(__zelk_debug_channel *) = nullptr;
int (*p__zelk_dbg_header)(__zelk_debug_class, __zelk_debug_channel *, const char *) = nullptr;

// The header's formatters, on ntdll's _vsnprintf as the platform has it.
namespace nt {

__attribute__((format(printf, 3, 4))) int snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int ret = _vsnprintf(buffer, size, format, args);
  va_end(args);
  return ret;
}

__attribute__((format(printf, 2, 3))) int sprintf(char *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int ret = _vsnprintf(buffer, 0x7fffffff, format, args);
  va_end(args);
  return ret;
}

}  // namespace nt

// Applies one item: flags become (flags & ~clear) | set for the channel name,
// whose entry is created, in sorted place, from default_flags.
void add_option(const char *name, unsigned char set, unsigned char clear) {
  if (strlen(name) > sizeof(debug_options[0].name) - 1) return;
  int min = 0, max = nb_debug_options - 1;
  while (min <= max) {
    int pos = (min + max) / 2;
    int res = strcmp(name, debug_options[pos].name);
    if (!res) {
      debug_options[pos].flags = (debug_options[pos].flags & ~clear) | set;
      return;
    }
    if (res < 0) max = pos - 1;
    else min = pos + 1;
  }
  if (nb_debug_options >= options_size) {
    int new_size = options_size * 2 > 16 ? options_size * 2 : 16;
    SIZE_T bytes = static_cast<SIZE_T>(new_size) * sizeof(debug_options[0]);
    void *grown = debug_options ? HeapReAlloc(GetProcessHeap(), 0, debug_options, bytes)
                                : HeapAlloc(GetProcessHeap(), 0, bytes);
    // Without room the item is dropped; the table stays as it was.
    if (!grown) return;
    debug_options = static_cast<__zelk_debug_channel *>(grown);
    options_size = new_size;
  }
  if (min < nb_debug_options)
    memmove(&debug_options[min + 1], &debug_options[min],
            static_cast<size_t>(nb_debug_options - min) * sizeof(debug_options[0]));
  strcpy(debug_options[min].name, name);
  debug_options[min].flags = (default_flags & ~clear) | set;
  nb_debug_options++;
}

// Applies a ZELKDEBUG value: items "[class]+name", "[class]-name" or a bare
// name, separated by ",". The name "all" stands for every channel without an
// entry.
void parse_options(const char *str) {
  char *options = _strdup(str);
  if (!options) return;
  for (char *next = options, *opt; (opt = next); ) {
    if ((next = strchr(opt, ','))) *next++ = 0;

    char *p = opt + strcspn(opt, "+-");
    if (!*p) p = opt;  // a bare name: no class, no sign

    unsigned char set = 0, clear = 0;
    if (p > opt) {
      size_t cls;
      for (cls = 0; cls < sizeof(debug_classes) / sizeof(debug_classes[0]); cls++) {
        size_t len = strlen(debug_classes[cls]);
        if (len == static_cast<size_t>(p - opt) && !memcmp(opt, debug_classes[cls], len)) break;
      }
      if (cls == sizeof(debug_classes) / sizeof(debug_classes[0])) continue;  // not a class
      if (*p == '+') set = 1 << cls;
      else clear = 1 << cls;
    } else if (*p == '-') {
      clear = 0xff;
    } else {
      set = 0xff;
    }
    if (*p == '+' || *p == '-') p++;
    if (!*p) continue;

    if (!strcmp(p, "all")) default_flags = (default_flags & ~clear) | set;
    else add_option(p, set, clear);
  }
  free(options);
}

void init_options() {
  const char *zelkdebug = getenv("ZELKDEBUG");
  nb_debug_options = 0;
  if (zelkdebug) parse_options(zelkdebug);
  // Published with release, so that a later query on another thread that
  // reads the count sees the whole table.
  std::atomic_ref<int>(nb_debug_options).store(nb_debug_options, std::memory_order_release);
}

unsigned char fallback__zelk_dbg_get_channel_flags(__zelk_debug_channel *channel) {
  if (std::atomic_ref<int>(nb_debug_options).load(std::memory_order_acquire) == -1) init_options();

  int min = 0, max = nb_debug_options - 1;
  while (min <= max) {
    int pos = (min + max) / 2;
    int res = strcmp(channel->name, debug_options[pos].name);
    if (!res) return debug_options[pos].flags;
    if (res < 0) max = pos - 1;
    else min = pos + 1;
  }
  // No entry: the record caches the default, so that call sites reject
  // disabled classes themselves from now on. Every thread stores the same value.
  if (__zelk_dbg_class_enabled(channel, __ZELK_DBCL_INIT))
    std::atomic_ref<unsigned char>(channel->flags).store(default_flags, std::memory_order_relaxed);
  return default_flags;
}

const char *fallback__zelk_dbg_strdup(const char *str) {
  char *ret = _strdup(str);
  // The slot comes from the incremented count, so the first copy takes slot 1;
  // the counter's wrap-around stays in the ring, and concurrent callers get
  // distinct slots.
  LONG idx = std::atomic_ref<LONG>(strdup_pos).fetch_add(1, std::memory_order_relaxed) + 1;
  unsigned slot = static_cast<unsigned>(idx) % (sizeof(strdup_ring) / sizeof(strdup_ring[0]));
  // acq_rel: the old string was written by whoever stored it, and is freed here.
  char *old = std::atomic_ref<char *>(strdup_ring[slot]).exchange(ret, std::memory_order_acq_rel);
  free(old);
  return ret;
}

int fallback__zelk_dbg_output(const char *str) {
  size_t len = strlen(str);
  if (!len) return 0;
  DWORD open_by = str[len - 1] == '\n' ? 0 : GetCurrentThreadId();
  std::atomic_ref<DWORD>(partial_line_tid).exchange(open_by, std::memory_order_relaxed);
  return static_cast<int>(fwrite(str, 1, len, stderr));
}

int fallback__zelk_dbg_header(__zelk_debug_class cls, __zelk_debug_channel *channel,
                              const char *function) {
  char buffer[200], *pos = buffer;

  unsigned char flags = __zelk_dbg_get_channel_flags(channel);
  if (static_cast<unsigned>(cls) >= 8 || !(flags & (1u << cls))) return -1;

  // This thread's line is still open and no other thread wrote since.
  if (std::atomic_ref<DWORD>(partial_line_tid).load(std::memory_order_relaxed) == GetCurrentThreadId())
    return 0;

  // The record's own byte first: once resolved, it answers without a call.
  if (__zelk_dbg_class_enabled(&__zelk_dbch_timestamp, __ZELK_DBCL_TRACE) &&
      (__zelk_dbg_get_channel_flags(&__zelk_dbch_timestamp) & (1 << __ZELK_DBCL_TRACE))) {
    DWORD ticks = GetTickCount();
    pos += nt::sprintf(pos, "%3u.%03u:", ticks / 1000, ticks % 1000);
  }
  if (__zelk_dbg_class_enabled(&__zelk_dbch_pid, __ZELK_DBCL_TRACE) &&
      (__zelk_dbg_get_channel_flags(&__zelk_dbch_pid) & (1 << __ZELK_DBCL_TRACE)))
    pos += nt::sprintf(pos, "%04x:", GetCurrentProcessId());
  pos += nt::sprintf(pos, "%04x:", GetCurrentThreadId());

  if (function && static_cast<unsigned>(cls) < sizeof(debug_classes) / sizeof(debug_classes[0])) {
    size_t left = sizeof(buffer) - static_cast<size_t>(pos - buffer);
    int len = nt::snprintf(pos, left, "%s:%s:%s ", debug_classes[cls], channel->name, function);
    // Too long for the buffer: _vsnprintf filled it without a terminator
    // (and said -1, or exactly the room). Cut it at the buffer's last byte.
    if (len < 0 || static_cast<size_t>(len) >= left) {
      buffer[sizeof(buffer) - 1] = 0;
      pos = buffer + sizeof(buffer) - 1;
    } else {
      pos += len;
    }
  }

  return static_cast<int>(fwrite(buffer, 1, static_cast<size_t>(pos - buffer), stderr));
}

// The entry's cached function: on its first use, the host's export of that
// name, or def. Racing first uses all store the same value. The lookup
// leaves the caller's last error as it was.
template <class F>
F load_func(F *func, const char *name, F def) {
  F f = std::atomic_ref<F>(*func).load(std::memory_order_acquire);
  if (f) return f;
  DWORD err = GetLastError();
  FARPROC proc = GetProcAddress(GetModuleHandleW(u"ntdll.dll"), name);
  F found = proc ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc)) : def;
  std::atomic_ref<F>(*func).exchange(found, std::memory_order_acq_rel);
  SetLastError(err);
  return std::atomic_ref<F>(*func).load(std::memory_order_acquire);
}

}  // namespace

extern "C" const char *__zelk_dbg_strdup(const char *str) {
  return load_func(&p__zelk_dbg_strdup, "__zelk_dbg_strdup", fallback__zelk_dbg_strdup)(str);
}

extern "C" int __zelk_dbg_output(const char *str) {
  return load_func(&p__zelk_dbg_output, "__zelk_dbg_output", fallback__zelk_dbg_output)(str);
}

extern "C" unsigned char __zelk_dbg_get_channel_flags(__zelk_debug_channel *channel) {
  return load_func(&p__zelk_dbg_get_channel_flags, "__zelk_dbg_get_channel_flags",
                   fallback__zelk_dbg_get_channel_flags)(channel);
}

extern "C" int __zelk_dbg_header(__zelk_debug_class cls, __zelk_debug_channel *channel,
                                 const char *function) {
  return load_func(&p__zelk_dbg_header, "__zelk_dbg_header", fallback__zelk_dbg_header)(cls, channel,
                                                                                      function);
}
