// The runtime's narrow formatter, __stdio_common_vsprintf.
//
// Conversions are parsed here, because the runtime's sizes (I, I32, I64, w)
// and wide arguments (WCHAR text, not wchar_t) differ from the C library's;
// each number is then formatted by the C library, which already knows every
// flag, with the width and precision passed as arguments.
#include <errno.h>
#include <stdio.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "../internal/text.h"

namespace {

// Collects the text: stores what fits into the caller's buffer and counts
// the whole length.
struct Sink {
  char *buf;
  size_t cap;
  size_t len = 0;

  void put(const char *s, size_t n) {
    if (len < cap) memcpy(buf + len, s, n < cap - len ? n : cap - len);
    len += n;
  }
  void fill(char c, size_t n) {
    for (size_t i = len; i < cap && i < len + n; ++i) buf[i] = c;
    len += n;
  }
};

enum class Size { none, hh, h, l, ll, L, j, z, t, I32, I64, I, w };

struct Directive {
  char flags[6] = {};  // the flags as written, "-+ #0" at most once each
  bool left = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::none;
};

void add_flag(Directive &directive, char c) {
  if (strchr(directive.flags, c)) return;
  size_t n = strlen(directive.flags);
  directive.flags[n] = c;
  if (c == '-') directive.left = true;
}

// Text padded to the width, on the left unless "-" was given.
void put_padded(Sink &out, const Directive &directive, const char *s, size_t n) {
  size_t pad = directive.width > 0 && static_cast<size_t>(directive.width) > n ? directive.width - n : 0;
  if (!directive.left) out.fill(' ', pad);
  out.put(s, n);
  if (directive.left) out.fill(' ', pad);
}

// The integer conversions that diagnostic headers and messages use (d i u
// x X, flags 0 and - only, no precision), written directly: the C library's
// snprintf costs several times the rest of a diagnostic line. False for
// anything else.
template <class T>
bool put_plain_integer(Sink &out, const Directive &directive, char conv, T value) {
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
    if (negative) out.put("-", 1);
    if (zeros) out.fill('0', pad);
    out.put(p, static_cast<size_t>(end - p));
    if (directive.left) out.fill(' ', pad);
    return true;
  }
}

// One number through the C library: "%<flags>*.*<length><conv>".
template <class T>
void put_number(Sink &out, const Directive &directive, const char *length, char conv, T value) {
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
  if (len < 0) return;
  if (static_cast<size_t>(len) < sizeof small) {
    out.put(small, static_cast<size_t>(len));
    return;
  }
  std::string big(static_cast<size_t>(len) + 1, '\0');
  snprintf(big.data(), big.size(), fmt, directive.width, directive.precision, value);
#pragma GCC diagnostic pop
  out.put(big.data(), static_cast<size_t>(len));
}

void put_wide(Sink &out, const Directive &directive, std::u16string_view text) {
  std::string bytes = host::posix_from_utf16(text);
  put_padded(out, directive, bytes.data(), bytes.size());
}

bool is_wide_text(Size size, char conv) {
  // %S and %C are wide unless h says narrow; %s and %c are narrow unless l or w say wide.
  if (conv == 'S' || conv == 'C') return size != Size::h;
  return size == Size::l || size == Size::w;
}

// Formats everything into out.
void format(Sink &out, const char *format, va_list args) {
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      const char *start = p;
      while (*p && *p != '%') ++p;
      out.put(start, static_cast<size_t>(p - start));
      continue;
    }
    const char *conv_start = p++;
    Directive directive;
    while (*p && strchr("-+ #0", *p)) add_flag(directive, *p++);
    if (*p == '*') {
      ++p;
      directive.width = va_arg(args, int);
      if (directive.width < 0) {
        add_flag(directive, '-');
        directive.width = directive.width == INT_MIN ? INT_MAX : -directive.width;
      }
    } else {
      while (*p >= '0' && *p <= '9') directive.width = directive.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      directive.precision = 0;
      if (*p == '*') {
        ++p;
        directive.precision = va_arg(args, int);
        if (directive.precision < 0) directive.precision = -1;
      } else {
        while (*p >= '0' && *p <= '9') directive.precision = directive.precision * 10 + (*p++ - '0');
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
    char conv = *p;
    if (!conv) {
      // A format that ends inside a conversion shows it as written.
      out.put(conv_start, static_cast<size_t>(p - conv_start));
      break;
    }
    ++p;
    switch (conv) {
      case '%': out.put("%", 1); break;
      case 'c':
      case 'C': {
        int c = va_arg(args, int);
        if (is_wide_text(directive.size, conv)) {
          char16_t w = static_cast<char16_t>(c);
          put_wide(out, directive, std::u16string_view(&w, 1));
        } else {
          char b = static_cast<char>(c);
          put_padded(out, directive, &b, 1);
        }
        break;
      }
      case 's':
      case 'S': {
        if (is_wide_text(directive.size, conv)) {
          const char16_t *s = va_arg(args, const char16_t *);
          if (!s) s = u"(null)";
          size_t n = 0;
          while ((directive.precision < 0 || n < static_cast<size_t>(directive.precision)) && s[n]) ++n;
          put_wide(out, directive, std::u16string_view(s, n));
        } else {
          const char *s = va_arg(args, const char *);
          if (!s) s = "(null)";
          size_t n = directive.precision < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(directive.precision));
          put_padded(out, directive, s, n);
        }
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        bool is_signed = conv == 'd' || conv == 'i';
        switch (directive.size) {
          case Size::hh:
            if (is_signed) put_number(out, directive, "hh", conv, static_cast<signed char>(va_arg(args, int)));
            else put_number(out, directive, "hh", conv, static_cast<unsigned char>(va_arg(args, unsigned)));
            break;
          case Size::h:
            if (is_signed) put_number(out, directive, "h", conv, static_cast<short>(va_arg(args, int)));
            else put_number(out, directive, "h", conv, static_cast<unsigned short>(va_arg(args, unsigned)));
            break;
          case Size::l:  // long is 64 bits on this host
          case Size::ll:
          case Size::L:
          case Size::j:
          case Size::z:
          case Size::t:
          case Size::I:
          case Size::I64:
            if (is_signed) put_number(out, directive, "ll", conv, va_arg(args, long long));
            else put_number(out, directive, "ll", conv, va_arg(args, unsigned long long));
            break;
          default:
            if (is_signed) put_number(out, directive, "", conv, va_arg(args, int));
            else put_number(out, directive, "", conv, va_arg(args, unsigned));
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
        if (directive.size == Size::L) put_number(out, directive, "L", conv, va_arg(args, long double));
        else put_number(out, directive, "", conv, va_arg(args, double));
        break;
      case 'p': {
        char digits[17];
        snprintf(digits, sizeof digits, "%016llX",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void *))));
        put_padded(out, directive, digits, 16);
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
  Sink out{buffer, count};
  format(out, fmt, args);
  if (out.len > INT_MAX) {
    if (count) buffer[count - 1] = 0;
    errno = EOVERFLOW;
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
