// swprintf and vswprintf with the runtime's wide conversions.
#include <wchar.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Appends to the caller's buffer and remembers whether anything was cut.
struct Sink {
  WCHAR *buf;
  size_t cap;  // room for text, the terminator excluded
  // Never above cap, so buf[len] stays free for the terminator whatever was cut.
  size_t len = 0;
  bool overflow = false;
  // Units past cap are dropped while the formatting runs on, so the buffer keeps the longest
  // prefix that fits.
  void put(WCHAR c) {
    if (len < cap)
      buf[len++] = c;
    else
      overflow = true;
  }
  void pad(WCHAR c, int n) {
    for (; n > 0; --n) put(c);
  }
};

struct Directive {
  bool left = false, zero = false, plus = false, space = false, alt = false;
  // -1 means not given, which differs from 0: "%.0s" prints nothing, while "%s" prints the whole
  // text.
  int width = -1, precision = -1;
  enum { NONE, H, HH, L, LL, Z, J, T, I64 } size = NONE;
};

void emit_text(Sink &out, const Directive &directive, const WCHAR *text, size_t n) {
  // Width 5 with 3 units gives 2 of padding. A missing width (-1) or a longer text gives 0, since
  // a width never cuts. The zero flag has no effect on text.
  int padding = directive.width > static_cast<int>(n) ? directive.width - static_cast<int>(n) : 0;
  if (!directive.left) out.pad(u' ', padding);
  for (size_t i = 0; i < n; ++i) out.put(text[i]);
  if (directive.left) out.pad(u' ', padding);
}

void emit_narrow(Sink &out, const Directive &directive, const char *text, size_t n) {
  std::u16string wide(text, text + n);
  emit_text(out, directive, wide.data(), wide.size());
}

// Integers go through the narrow formatter, which already knows every flag.
void emit_integer(Sink &out, const Directive &directive, char conv, uintmax_t bits, bool is_signed) {
  // Rebuilds the directive for snprintf. The value is already widened to uintmax_t, so the length
  // is "j" whatever the caller wrote: "%05d" with 42 becomes "%05jd" and yields 00042.
  std::string fmt = "%";
  if (directive.left) fmt += '-';
  if (directive.zero) fmt += '0';
  if (directive.plus) fmt += '+';
  if (directive.space) fmt += ' ';
  if (directive.alt) fmt += '#';
  if (directive.width >= 0) fmt += std::to_string(directive.width);
  if (directive.precision >= 0) fmt += "." + std::to_string(directive.precision);
  fmt += "j";
  fmt += conv;
  char tmp[128];
  int n = is_signed ? snprintf(tmp, sizeof tmp, fmt.c_str(), static_cast<intmax_t>(bits))
                    : snprintf(tmp, sizeof tmp, fmt.c_str(), bits);
  if (n < 0) return;
  // snprintf returns the full length even when it had to cut, so a second call can be sized
  // exactly: "%200d" returns 200 and needs 201 bytes.
  if (static_cast<size_t>(n) >= sizeof tmp) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    is_signed ? snprintf(big.data(), big.size(), fmt.c_str(), static_cast<intmax_t>(bits))
              : snprintf(big.data(), big.size(), fmt.c_str(), bits);
    // Width and flags are already in the digits; an empty directive keeps emit_text from applying
    // them again.
    Directive plain;
    emit_narrow(out, plain, big.data(), static_cast<size_t>(n));
    return;
  }
  Directive plain;
  emit_narrow(out, plain, tmp, static_cast<size_t>(n));
}

}  // namespace

// Returns the units written without the terminator, or -1 on a null buffer, a zero count, cut text
// or lack of memory. The handler may write buffer[0] because nothing allocates before the check of
// buffer and count.
int vswprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list args) try {
  if (!buffer || count == 0) return -1;
  Sink out{buffer, count - 1};
  for (const WCHAR *p = format; *p; ++p) {
    if (*p != u'%') {
      out.put(*p);
      continue;
    }
    ++p;
    Directive directive;
    // Flags come in any order and may repeat. A 0 is a flag only ahead of the width: "%010d" is
    // the zero flag and width 10.
    for (;; ++p) {
      if (*p == u'-') directive.left = true;
      else if (*p == u'0') directive.zero = true;
      else if (*p == u'+') directive.plus = true;
      else if (*p == u' ') directive.space = true;
      else if (*p == u'#') directive.alt = true;
      else break;
    }
    if (*p == u'*') {
      directive.width = va_arg(args, int);
      // A negative width argument is the '-' flag plus its absolute value: -8 pads on the right to
      // 8.
      if (directive.width < 0) directive.left = true, directive.width = -directive.width;
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') directive.width = (directive.width < 0 ? 0 : directive.width * 10) + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      // A lone "." means precision 0.
      directive.precision = 0;
      if (*p == u'*') {
        // A negative argument stays negative and so counts as no precision in the tests for >= 0
        // further on.
        directive.precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') directive.precision = directive.precision * 10 + (*p++ - u'0');
      }
    }
    if (*p == u'h') {
      directive.size = Directive::H;
      if (*++p == u'h') directive.size = Directive::HH, ++p;
    } else if (*p == u'l') {
      directive.size = Directive::L;
      if (*++p == u'l') directive.size = Directive::LL, ++p;
    } else if (*p == u'z') {
      directive.size = Directive::Z, ++p;
    } else if (*p == u'j') {
      directive.size = Directive::J, ++p;
    } else if (*p == u't') {
      directive.size = Directive::T, ++p;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      directive.size = Directive::I64, p += 3;
    }
    WCHAR conv = *p;
    // A format that ends inside a directive, as "50%" does, stops here with "50" written; going on
    // would step p past the terminator.
    if (!conv) break;
    switch (conv) {
      case u'%':
        out.put(u'%');
        break;
      case u'c':
      case u'C': {
        bool narrow = (conv == u'c') ? directive.size == Directive::H : directive.size != Directive::L;
        // A char arrives promoted to int, possibly negative. Going through unsigned char keeps its
        // high bits clear: -23 becomes 0x00E9, not 0xFFE9.
        WCHAR c = narrow ? static_cast<WCHAR>(static_cast<unsigned char>(va_arg(args, int)))
                         : static_cast<WCHAR>(va_arg(args, int));
        emit_text(out, directive, &c, 1);
        break;
      }
      case u's':
      case u'S': {
        // Plain %s is wide and plain %S is narrow; h makes the first narrow and l makes the second
        // wide. A wrong choice would read the argument as the other pointer type.
        bool narrow = (conv == u's') ? directive.size == Directive::H : directive.size != Directive::L;
        if (narrow) {
          const char *s = va_arg(args, const char *);
          if (!s) s = "(null)";
          size_t n = strlen(s);
          if (directive.precision >= 0 && static_cast<size_t>(directive.precision) < n) n = directive.precision;
          emit_narrow(out, directive, s, n);
        } else {
          const WCHAR *s = va_arg(args, const WCHAR *);
          if (!s) s = u"(null)";
          // With a precision the scan stops at that many units, so the text then needs no
          // terminator.
          size_t n = directive.precision >= 0 ? wcsnlen(s, static_cast<size_t>(directive.precision)) : wcslen(s);
          emit_text(out, directive, s, n);
        }
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        bool is_signed = conv == u'd' || conv == u'i';
        uintmax_t bits;
        // Each va_arg type has to match the size the caller passed, or this argument and those
        // after it are misread.
        switch (directive.size) {
          case Directive::LL:
          case Directive::I64:
          case Directive::J:
            bits = is_signed ? static_cast<uintmax_t>(va_arg(args, long long)) : va_arg(args, unsigned long long);
            break;
          case Directive::L:
            // long is 64 bits on this host.
            bits = is_signed ? static_cast<uintmax_t>(va_arg(args, long)) : va_arg(args, unsigned long);
            break;
          case Directive::Z:
          case Directive::T:
            bits = is_signed ? static_cast<uintmax_t>(va_arg(args, ptrdiff_t)) : va_arg(args, size_t);
            break;
          default: {
            unsigned v = va_arg(args, unsigned);
            // Arguments shorter than int arrive promoted, so they are cut back here: 0x1FFFF
            // prints as -1 with %hd and as 65535 with %hu.
            if (directive.size == Directive::H) v = is_signed ? static_cast<unsigned>(static_cast<short>(v)) : static_cast<unsigned short>(v);
            if (directive.size == Directive::HH) v = is_signed ? static_cast<unsigned>(static_cast<signed char>(v)) : static_cast<unsigned char>(v);
            // The step through int extends the sign to 64 bits; without it -1 would print as
            // 4294967295.
            bits = is_signed ? static_cast<uintmax_t>(static_cast<int>(v)) : v;
          }
        }
        emit_integer(out, directive, static_cast<char>(conv), bits, is_signed);
        break;
      }
      case u'p': {
        Directive hex = directive;
        // Pointers print as 16 upper-case digits whatever width was asked for: 0x1234 becomes
        // 0000000000001234.
        hex.zero = true;
        hex.width = 16;
        emit_integer(out, hex, 'X', reinterpret_cast<uintptr_t>(va_arg(args, void *)), false);
        break;
      }
      default:
        // Unknown conversion: shown as written.
        out.put(u'%');
        out.put(conv);
    }
  }
  buffer[out.len] = 0;
  // Cut text stays in the buffer, terminated, although the result is -1.
  return out.overflow ? -1 : static_cast<int>(out.len);
} catch (const std::bad_alloc &) {
  // A narrow argument or a very wide number found no memory.
  buffer[0] = 0;
  return -1;
}

int swprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf(buffer, count, format, args);
  va_end(args);
  return n;
}
