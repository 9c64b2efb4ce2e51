// Diagnostic channels.
//
// Every diagnostic statement names a channel and one of four classes (fixme,
// err, warn, trace). Which classes a channel shows is configured by the
// ZELKDEBUG environment variable, and each shown line goes to standard error
// with a header naming the thread, class, channel and function:
//
//   ZELK_DEFAULT_DEBUG_CHANNEL(opla);
//   ...
//   ERR("Unknown option '%s'\n", debugstr_w(arg));
//
// prints "0024:err:opla:parse_command_line Unknown option 'L"/foo"'".
//
// A statement first tests its channel's flags byte itself; when the class is
// disabled there, it evaluates none of its arguments and makes no call. The
// byte starts as 0xff (unresolved, every class passes) and, for a channel
// that ZELKDEBUG does not name, holds the final answer after its first query.
//
// The four entries below are resolved once each: a host may supply any of
// them as an export of its ntdll, and the library's own implementations serve
// the rest. The functions defined in this header are file-local copies in
// every program that includes it.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#include <atomic>

#include <windows.h>

// A channel: its enabled classes and its name. Bit n of flags set means class
// n is enabled; bit 7 set means the record has not been resolved yet.
struct __zelk_debug_channel {
  unsigned char flags;
  char name[15];  // at most 14 characters and the terminator
};

enum __zelk_debug_class {
  __ZELK_DBCL_FIXME = 0,
  __ZELK_DBCL_ERR = 1,
  __ZELK_DBCL_WARN = 2,
  __ZELK_DBCL_TRACE = 3,
  __ZELK_DBCL_INIT = 7,  // no class: marks an unresolved record
};

static_assert(sizeof(__zelk_debug_channel) == 16);
static_assert(sizeof(enum __zelk_debug_class) == sizeof(int));

extern "C" {

// A copy of str that stays valid while at most 31 further copies are made
// (by any thread); the caller never frees it. NULL when no memory was left.
const char *__zelk_dbg_strdup(const char *str);

// Writes str, a piece of a line, to standard error. Returns the number of
// bytes written, 0 for an empty string.
int __zelk_dbg_output(const char *str);

// The set of classes enabled for channel (bit n for class n). May store the
// answer into channel->flags, so that the call sites' test rejects disabled
// classes without a call.
unsigned char __zelk_dbg_get_channel_flags(struct __zelk_debug_channel *channel);

// Starts a line of class cls on channel from function (NULL for no class,
// channel and function part). -1 when the class is disabled: nothing was
// written and the message must not be. Otherwise the bytes of header written:
// 0 when this thread's previous line is still open and continues.
int __zelk_dbg_header(enum __zelk_debug_class cls, struct __zelk_debug_channel *channel,
                      const char *function);

}  // extern "C"

// Formatting of messages: standard snprintf results with the runtime's
// conversions (%S and %ls for WCHAR text among them).
#define __ZELK_DBG_PRINTF_OPTIONS \
  (_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR | _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS)

// Formats a message into at most 1023 bytes and writes it; the result is
// that of __zelk_dbg_output.
static inline int zelk_dbg_vprintf(const char *format, va_list args) {
  char buffer[1024];
  __stdio_common_vsprintf(__ZELK_DBG_PRINTF_OPTIONS, buffer, sizeof(buffer), format, NULL, args);
  buffer[sizeof(buffer) - 1] = 0;
  return __zelk_dbg_output(buffer);
}

// Writes one diagnostic line: the header, then the message. -1 when the
// class is disabled for the channel (nothing is formatted or written);
// otherwise the bytes written, header and message together. A format that
// begins with the byte 1 gets a header without its class, channel and
// function part; the byte itself is not printed.
static inline int zelk_dbg_vlog(enum __zelk_debug_class cls, struct __zelk_debug_channel *channel,
                                const char *function, const char *format, va_list args) {
  if (*format == '\1') {
    ++format;
    function = NULL;
  }
  int header = __zelk_dbg_header(cls, channel, function);
  if (header == -1) return -1;
  return header + zelk_dbg_vprintf(format, args);
}

__attribute__((format(printf, 4, 5))) static inline int zelk_dbg_log(
    enum __zelk_debug_class cls, struct __zelk_debug_channel *channel, const char *function,
    const char *format, ...) {
  va_list args;
  va_start(args, format);
  int ret = zelk_dbg_vlog(cls, channel, function, format, args);
  va_end(args);
  return ret;
}

// Formats a short string, at most 199 bytes, into a ring copy (see
// __zelk_dbg_strdup).
static inline const char *zelk_dbg_vsprintf(const char *format, va_list args) {
  char buffer[200];
  __stdio_common_vsprintf(__ZELK_DBG_PRINTF_OPTIONS, buffer, sizeof(buffer), format, NULL, args);
  buffer[sizeof(buffer) - 1] = 0;
  return __zelk_dbg_strdup(buffer);
}

__attribute__((format(printf, 1, 2))) static inline const char *zelk_dbg_sprintf(const char *format,
                                                                                  ...) {
  va_list args;
  va_start(args, format);
  const char *ret = zelk_dbg_vsprintf(format, args);
  va_end(args);
  return ret;
}

// Renders n WCHARs of str (n < 0: up to its terminator; a terminator within
// the n also ends the text) as a quoted, escaped narrow string, L"...", cut
// with "..." once 290 bytes are used. NULL gives "(null)", a value up to
// 0xffff (a resource number, not a pointer) gives "#" and four hexadecimal
// digits, unreadable memory gives "(invalid)". Other results are ring copies
// (see __zelk_dbg_strdup).
static inline const char *zelk_dbgstr_wn(const WCHAR *str, int n) {
  static const char hex[] = "0123456789abcdef";
  if (!str) return "(null)";
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(str);
  if (value <= 0xffff) return zelk_dbg_sprintf("#%04x", static_cast<unsigned>(static_cast<WORD>(value)));
  if (IsBadStringPtrW(str, n < 0 ? ~static_cast<UINT_PTR>(0) : static_cast<UINT_PTR>(n))) return "(invalid)";
  size_t count = n < 0 ? wcslen(str) : wcsnlen(str, static_cast<size_t>(n));

  char buffer[300];
  char *dst = buffer;
  *dst++ = 'L';
  *dst++ = '"';
  size_t i = 0;
  // The widest character takes 5 bytes; stopping past 290 leaves room for it,
  // the closing quote, "..." and the terminator.
  for (; i < count && dst - buffer <= static_cast<ptrdiff_t>(sizeof(buffer) - 10); ++i) {
    WCHAR c = str[i];
    switch (c) {
      case u'\n': *dst++ = '\\'; *dst++ = 'n'; break;
      case u'\r': *dst++ = '\\'; *dst++ = 'r'; break;
      case u'\t': *dst++ = '\\'; *dst++ = 't'; break;
      case u'"': *dst++ = '\\'; *dst++ = '"'; break;
      case u'\\': *dst++ = '\\'; *dst++ = '\\'; break;
      default:
        if (c >= 32 && c <= 126) {
          *dst++ = static_cast<char>(c);
        } else {
          *dst++ = '\\';
          *dst++ = hex[(c >> 12) & 0x0f];
          *dst++ = hex[(c >> 8) & 0x0f];
          *dst++ = hex[(c >> 4) & 0x0f];
          *dst++ = hex[c & 0x0f];
        }
    }
  }
  *dst++ = '"';
  if (i < count) {
    *dst++ = '.';
    *dst++ = '.';
    *dst++ = '.';
  }
  *dst = 0;
  return __zelk_dbg_strdup(buffer);
}

static inline const char *zelk_dbgstr_w(const WCHAR *s) { return zelk_dbgstr_wn(s, -1); }

static inline const char *debugstr_w(const WCHAR *s) { return zelk_dbgstr_wn(s, -1); }

// The call sites' quick test. The byte is read atomically, because another
// thread's first query may be resolving the record at the same moment.
static inline bool __zelk_dbg_class_enabled(struct __zelk_debug_channel *channel,
                                            enum __zelk_debug_class cls) {
  return std::atomic_ref<unsigned char>(channel->flags).load(std::memory_order_relaxed) & (1u << cls);
}

// Defines the file's channel, named ch, and makes it the channel of the
// statements below.
#define ZELK_DEFAULT_DEBUG_CHANNEL(ch)                                                   \
  [[maybe_unused]] static struct __zelk_debug_channel __zelk_dbch_##ch = {0xff, #ch}; \
  [[maybe_unused]] static struct __zelk_debug_channel *const __zelk_dbch___default = &__zelk_dbch_##ch

// One statement: nothing happens, and no argument is evaluated, unless the
// class passes the channel's quick test.
#define __ZELK_DBG_STATEMENT(cls, channel, ...)                           \
  do {                                                                    \
    struct __zelk_debug_channel *const __dbch = (channel);                \
    const enum __zelk_debug_class __dbcl = (cls);                         \
    if (__zelk_dbg_class_enabled(__dbch, __dbcl))                         \
      zelk_dbg_log(__dbcl, __dbch, __func__, __VA_ARGS__);                \
  } while (0)

#define FIXME(...) __ZELK_DBG_STATEMENT(__ZELK_DBCL_FIXME, __zelk_dbch___default, __VA_ARGS__)
#define ERR(...) __ZELK_DBG_STATEMENT(__ZELK_DBCL_ERR, __zelk_dbch___default, __VA_ARGS__)
#define WARN(...) __ZELK_DBG_STATEMENT(__ZELK_DBCL_WARN, __zelk_dbch___default, __VA_ARGS__)
#define TRACE(...) __ZELK_DBG_STATEMENT(__ZELK_DBCL_TRACE, __zelk_dbch___default, __VA_ARGS__)
