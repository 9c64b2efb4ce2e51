// The runtime's formatted output: __stdio_common_vsprintf (behind the
// narrow functions and ntdll's _vsnprintf) and swprintf and vswprintf.
//
// One directive parser serves both widths. Conversions are parsed here,
// because the runtime's sizes (I, I32, I64, w) and text arguments (WCHAR
// text, not wchar_t; %s of the format's own width, %S of the other) differ
// from the C library's; each number is then formatted by the C library,
// which already knows every flag, with the width and precision passed as
// arguments. Text of the other width is converted as the host converts
// between POSIX bytes and UTF-16 everywhere (host/internal/text.h), so that
// a narrow text shown through a wide format and back keeps its bytes.
#include <errno.h>
#include <stdio.h>
#include <wchar.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "../internal/text.h"

namespace {

// Collects the text: stores what fits into the caller's buffer and counts
// the whole length, in units of Char.
template <class Char>
struct Sink {
  Char *buf;
  size_t cap;
  size_t len = 0;
  int error = 0;  // the errno of a number that the C library could not format

  size_t room() const { return len < cap ? cap - len : 0; }
  void put(const Char *s, size_t n) {
    if (len < cap) memcpy(buf + len, s, (n < cap - len ? n : cap - len) * sizeof(Char));
    len += n;
  }
  void fill(Char c, size_t n) {
    for (size_t i = len; i < cap && i < len + n; ++i) buf[i] = c;
    len += n;
  }
  // ASCII from the C library's number formatting, the same in either width.
  void put_ascii(const char *s, size_t n) {
    if constexpr (std::is_same_v<Char, char>) {
      put(s, n);
    } else {
      for (size_t i = 0; i < n && len + i < cap; ++i) buf[len + i] = static_cast<unsigned char>(s[i]);
      len += n;
    }
  }
  // Text that lies beyond the buffer: counted, not stored.
  void skip(size_t n) { len += n; }
};

enum class Size { none, hh, h, l, ll, L, j, z, t, I32, I64, I, w };

struct Directive {
  char flags[6] = {};  // the flags as written, "-+ #0" at most once each
  bool left = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::none;
};

template <class Char>
bool is_flag(Char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

void add_flag(Directive &directive, char c) {
  if (strchr(directive.flags, c)) return;
  size_t n = strlen(directive.flags);
  directive.flags[n] = c;
  if (c == '-') directive.left = true;
}

// A width or precision written in digits. One beyond INT_MAX is held at
// INT_MAX, whose text no call can return anyway.
template <class Char>
int read_count(const Char *&p) {
  int n = 0;
  while (*p >= '0' && *p <= '9') {
    int digit = static_cast<int>(*p++ - '0');
    n = n > (INT_MAX - digit) / 10 ? INT_MAX : n * 10 + digit;
  }
  return n;
}

// What emit writes, n units, padded with spaces to the width, on the left
// unless "-" was given.
template <class Char, class Emit>
void put_padded(Sink<Char> &out, const Directive &directive, size_t n, Emit emit) {
  size_t pad = directive.width > 0 && static_cast<size_t>(directive.width) > n ? directive.width - n : 0;
  if (!directive.left) out.fill(' ', pad);
  emit();
  if (directive.left) out.fill(' ', pad);
}

template <class Char, class Text>
void put_padded_text(Sink<Char> &out, const Directive &directive, const Text &text) {
  put_padded(out, directive, text.size(), [&] { out.put(text.data(), text.size()); });
}

// Narrow text (bytes) in the output's width.
template <class Char>
void put_text(Sink<Char> &out, const Directive &directive, std::string_view bytes) {
  if constexpr (std::is_same_v<Char, char>) put_padded_text(out, directive, bytes);
  else put_padded_text(out, directive, host::utf16_from_posix(bytes));
}

// WCHAR text in the output's width.
template <class Char>
void put_text(Sink<Char> &out, const Directive &directive, std::u16string_view text) {
  if constexpr (std::is_same_v<Char, char>) put_padded_text(out, directive, host::posix_from_utf16(text));
  else put_padded_text(out, directive, text);
}

// The integer conversions that diagnostic headers and messages use (d i u
// x X, flags 0 and - only, no precision), written directly: the C library's
// snprintf costs several times the rest of a diagnostic line. False for
// anything else.
template <class Char, class T>
bool put_plain_integer(Sink<Char> &out, const Directive &directive, char conv, T value) {
  if constexpr (!std::is_integral_v<T>) {
    return false;
  } else {
    if (directive.precision >= 0) return false;
    if (conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X') return false;
    bool zeros = false;
    for (const char *f = directive.flags; *f; ++f) {
      if (*f == '0') zeros = true;
      else if (*f != '-') return false;
    }
    using U = std::make_unsigned_t<T>;
    U magnitude = static_cast<U>(value);
    bool negative = false;
    if constexpr (std::is_signed_v<T>) {
      negative = value < 0;
      if (negative) magnitude = static_cast<U>(U(0) - magnitude);
    }
    const unsigned base = conv == 'x' || conv == 'X' ? 16 : 10;
    const char *digit = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[24];
    char *end = text + sizeof text, *p = end;
    do {
      *--p = digit[magnitude % base];
      magnitude = static_cast<U>(magnitude / base);
    } while (magnitude);
    size_t n = static_cast<size_t>(end - p) + (negative ? 1 : 0);
    size_t pad = directive.width > 0 && static_cast<size_t>(directive.width) > n ? directive.width - n : 0;
    zeros = zeros && !directive.left;  // "-" overrides "0"
    if (!directive.left && !zeros) out.fill(' ', pad);
    if (negative) out.put_ascii("-", 1);
    if (zeros) out.fill('0', pad);
    out.put_ascii(p, static_cast<size_t>(end - p));
    if (directive.left) out.fill(' ', pad);
    return true;
  }
}

// One number through the C library: "%<flags>*.*<length><conv>". Only what
// the buffer can still take is formatted into memory; the rest is counted.
template <class Char, class T>
void put_number(Sink<Char> &out, const Directive &directive, const char *length, char conv, T value) {
  if (put_plain_integer(out, directive, conv, value)) return;
  char fmt[16] = "%";
  strcat(fmt, directive.flags);
  strcat(fmt, "*.*");
  strcat(fmt, length);
  size_t n = strlen(fmt);
  fmt[n] = conv;
  fmt[n + 1] = 0;
  char small[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int len = snprintf(small, sizeof small, fmt, directive.width, directive.precision, value);
  if (len < 0) {
    // Wider than an int can count.
    out.error = EOVERFLOW;
    return;
  }
  size_t total = static_cast<size_t>(len);
  size_t stored = total < out.room() ? total : out.room();
  if (stored < sizeof small) {
    out.put_ascii(small, stored);
  } else {
    std::string big(stored + 1, '\0');
    snprintf(big.data(), big.size(), fmt, directive.width, directive.precision, value);
    out.put_ascii(big.data(), stored);
  }
#pragma GCC diagnostic pop
  out.skip(total - stored);
}

// Whether a %c or %s argument is WCHAR text: h says narrow, l and w say
// wide; otherwise %s and %c take text of the format's own width, and %S and
// %C of the other.
template <class Char>
bool is_wide_text(Size size, Char conv) {
  if (size == Size::h) return false;
  if (size == Size::l || size == Size::w) return true;
  bool own_width = conv == 's' || conv == 'c';
  return own_width == std::is_same_v<Char, char16_t>;
}

// Formats everything into out.
template <class Char>
void format_text(Sink<Char> &out, const Char *format, va_list args) {
  const Char *p = format;
  while (*p) {
    if (*p != '%') {
      const Char *start = p;
      while (*p && *p != '%') ++p;
      out.put(start, static_cast<size_t>(p - start));
      continue;
    }
    const Char *conv_start = p++;
    Directive directive;
    while (is_flag(*p)) add_flag(directive, static_cast<char>(*p++));
    if (*p == '*') {
      ++p;
      directive.width = va_arg(args, int);
      if (directive.width < 0) {
        add_flag(directive, '-');
        directive.width = directive.width == INT_MIN ? INT_MAX : -directive.width;
      }
    } else {
      directive.width = read_count(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        directive.precision = va_arg(args, int);
        if (directive.precision < 0) directive.precision = -1;
      } else {
        directive.precision = read_count(p);
      }
    }
    switch (*p) {
      case 'h':
        directive.size = p[1] == 'h' ? (++p, Size::hh) : Size::h;
        ++p;
        break;
      case 'l':
        directive.size = p[1] == 'l' ? (++p, Size::ll) : Size::l;
        ++p;
        break;
      case 'L': directive.size = Size::L, ++p; break;
      case 'j': directive.size = Size::j, ++p; break;
      case 'z': directive.size = Size::z, ++p; break;
      case 't': directive.size = Size::t, ++p; break;
      case 'w': directive.size = Size::w, ++p; break;
      case 'I':
        if (p[1] == '3' && p[2] == '2') {
          directive.size = Size::I32, p += 3;
        } else if (p[1] == '6' && p[2] == '4') {
          directive.size = Size::I64, p += 3;
        } else {
          directive.size = Size::I, ++p;
        }
        break;
      default: break;
    }
    Char conv = *p;
    if (!conv) {
      // A format that ends inside a conversion shows it as written.
      out.put(conv_start, static_cast<size_t>(p - conv_start));
      break;
    }
    ++p;
    // The conversions are ASCII; anything else is unknown.
    char c = static_cast<std::make_unsigned_t<Char>>(conv) < 0x80 ? static_cast<char>(conv) : '\0';
    switch (c) {
      case '%': out.put(p - 1, 1); break;
      case 'c':
      case 'C': {
        int value = va_arg(args, int);
        if (is_wide_text(directive.size, conv)) {
          char16_t unit = static_cast<char16_t>(value);
          put_text(out, directive, std::u16string_view(&unit, 1));
        } else {
          char byte = static_cast<char>(value);
          put_text(out, directive, std::string_view(&byte, 1));
        }
        break;
      }
      case 's':
      case 'S': {
        // The precision counts units of the argument's own width.
        if (is_wide_text(directive.size, conv)) {
          const char16_t *s = va_arg(args, const char16_t *);
          if (!s) s = u"(null)";
          size_t n = 0;
          while ((directive.precision < 0 || n < static_cast<size_t>(directive.precision)) && s[n]) ++n;
          put_text(out, directive, std::u16string_view(s, n));
        } else {
          const char *s = va_arg(args, const char *);
          if (!s) s = "(null)";
          size_t n = directive.precision < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(directive.precision));
          put_text(out, directive, std::string_view(s, n));
        }
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        bool is_signed = c == 'd' || c == 'i';
        switch (directive.size) {
          case Size::hh:
            if (is_signed) put_number(out, directive, "hh", c, static_cast<signed char>(va_arg(args, int)));
            else put_number(out, directive, "hh", c, static_cast<unsigned char>(va_arg(args, unsigned)));
            break;
          case Size::h:
            if (is_signed) put_number(out, directive, "h", c, static_cast<short>(va_arg(args, int)));
            else put_number(out, directive, "h", c, static_cast<unsigned short>(va_arg(args, unsigned)));
            break;
          case Size::l:  // long is 64 bits on this host
          case Size::ll:
          case Size::L:
          case Size::j:
          case Size::z:
          case Size::t:
          case Size::I:
          case Size::I64:
            if (is_signed) put_number(out, directive, "ll", c, va_arg(args, long long));
            else put_number(out, directive, "ll", c, va_arg(args, unsigned long long));
            break;
          default:
            if (is_signed) put_number(out, directive, "", c, va_arg(args, int));
            else put_number(out, directive, "", c, va_arg(args, unsigned));
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (directive.size == Size::L) put_number(out, directive, "L", c, va_arg(args, long double));
        else put_number(out, directive, "", c, va_arg(args, double));
        break;
      case 'p': {
        char digits[17];
        snprintf(digits, sizeof digits, "%016llX",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void *))));
        put_padded(out, directive, 16, [&] { out.put_ascii(digits, 16); });
        break;
      }
      default:
        // %n among them: the runtime does not store through arguments.
        out.put(conv_start, static_cast<size_t>(p - conv_start));
    }
  }
}

}  // namespace

extern "C" int __stdio_common_vsprintf(unsigned long long options, char *buffer, size_t count,
                                       const char *fmt, _locale_t, va_list args) try {
  if (!fmt || (!buffer && count != 0)) {
    errno = EINVAL;
    return -1;
  }
  Sink<char> out{buffer, count};
  format_text(out, fmt, args);
  if (out.error || out.len > INT_MAX) {
    if (count) buffer[out.len < count ? out.len : count - 1] = 0;
    errno = out.error ? out.error : EOVERFLOW;
    return -1;
  }
  int len = static_cast<int>(out.len);
  if (count == 0) {
    // Nothing can be stored, not even a terminator: only measuring succeeds.
    if (!buffer || (options & _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR)) return len;
    return (options & _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION) && len == 0 ? 0 : -1;
  }
  if (out.len < count) {
    buffer[out.len] = 0;
    return len;
  }
  if (options & _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR) {
    buffer[count - 1] = 0;
    return len;
  }
  if (options & _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION)
    return out.len == count ? len : -1;
  buffer[count - 1] = 0;
  return -1;
} catch (const std::bad_alloc &) {
  // A wide argument or a very wide number found no memory.
  errno = ENOMEM;
  return -1;
}

int vswprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list args) try {
  if (!buffer || count == 0) {
    errno = EINVAL;
    return -1;
  }
  if (!format) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  // The last unit is kept for the terminator.
  Sink<char16_t> out{buffer, count - 1};
  format_text(out, format, args);
  buffer[out.len < count - 1 ? out.len : count - 1] = 0;
  if (out.error) {
    errno = out.error;
    return -1;
  }
  if (out.len > count - 1 || out.len > INT_MAX) return -1;
  return static_cast<int>(out.len);
} catch (const std::bad_alloc &) {
  // A narrow argument or a very wide number found no memory.
  buffer[0] = 0;
  errno = ENOMEM;
  return -1;
}

int swprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf(buffer, count, format, args);
  va_end(args);
  return n;
}
