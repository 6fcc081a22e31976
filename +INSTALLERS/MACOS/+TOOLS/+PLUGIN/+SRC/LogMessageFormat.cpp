// The install log's message formatting: printf conversions plus %@ for a UTF-8 C string.
#include "Utilities.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <wchar.h>

namespace installer_utilities {
namespace {

// Expands a printf-style format by cutting it into single directives and giving each to snprintf
// with one argument of the matching type. formatMessage collects flags, width, precision and
// length into a directive, reads the argument, and calls this helper. The helper runs snprintf
// twice, first to measure and then to write: "%5d" with 42 measures 5, needs 6 bytes with the
// closing null, and appends 5. A conversion that snprintf rejects adds nothing.
template <typename T> void appendFormatted(QByteArray &out, const QByteArray &directive, T value) {
  const int size = std::snprintf(nullptr, 0, directive.constData(), value);
  if (size < 0) {
    return;
  }
  QByteArray buffer(size + 1, '\0');
  std::snprintf(buffer.data(), buffer.size(), directive.constData(), value);
  out.append(buffer.constData(), size);
}

enum class Length { none, hh, h, l, ll, j, z, t, L };

} // namespace

// A null format gives an empty result. The arguments are read from a copy, so the caller's list is
// not advanced; the caller still has to end its own.
QByteArray formatMessage(const char *format, va_list arguments) {
  QByteArray out;
  if (!format) {
    return out;
  }
  va_list ap;
  va_copy(ap, arguments);
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char *start = p++;
    QByteArray directive("%");
    // strchr also finds the closing null of its text, so the end of the format is tested first.
    while (*p && std::strchr("-+ #0'", *p)) {
      directive += *p++;
    }
    if (*p == '*') {
      // The width is written out as digits, so snprintf needs no second argument. A negative one
      // turns into the left-align flag: -5 gives "%-5d".
      directive += QByteArray::number(va_arg(ap, int));
      ++p;
    } else {
      while (std::isdigit(static_cast<unsigned char>(*p))) {
        directive += *p++;
      }
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int precision = va_arg(ap, int);
        ++p;
        if (precision >= 0) { // a negative precision counts as none
          directive += '.' + QByteArray::number(precision);
        }
      } else {
        // A point without digits stays in the directive, where it means a precision of zero.
        directive += '.';
        while (std::isdigit(static_cast<unsigned char>(*p))) {
          directive += *p++;
        }
      }
    }
    Length length = Length::none;
    const char *lengthStart = p;
    // The two-letter lengths are tested first, or "ll" would be taken as "l" with a second "l" as
    // its conversion.
    if (p[0] == 'h' && p[1] == 'h') {
      length = Length::hh, p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      length = Length::ll, p += 2;
    } else if (*p == 'h') {
      length = Length::h, ++p;
    } else if (*p == 'l') {
      length = Length::l, ++p;
    } else if (*p == 'j') {
      length = Length::j, ++p;
    } else if (*p == 'z') {
      length = Length::z, ++p;
    } else if (*p == 't') {
      length = Length::t, ++p;
    } else if (*p == 'L' || *p == 'q') {
      length = Length::L, ++p;
    }
    directive.append(lengthStart, static_cast<int>(p - lengthStart));
    const char conversion = *p;
    if (!conversion) {
      out.append(start); // a lone % at the end stays as written
      break;
    }
    ++p;
    directive += conversion;
    switch (conversion) {
    case '%':
      out += '%';
      break;
    case '@': {
      const char *text = va_arg(ap, const char *);
      // Flags, width and precision have no effect here: "%10@" adds the text unpadded.
      out.append(text ? text : "(null)");
      break;
    }
    case 'd':
    case 'i':
      // The type read must be the one the caller passed, or this and later arguments come out
      // wrong. Lengths h and hh fall to the default because such values are promoted to int; the
      // directive keeps the length, so snprintf narrows them again.
      switch (length) {
      case Length::l:
        appendFormatted(out, directive, va_arg(ap, long));
        break;
      case Length::ll:
      case Length::L:
        appendFormatted(out, directive, va_arg(ap, long long));
        break;
      case Length::j:
        appendFormatted(out, directive, va_arg(ap, intmax_t));
        break;
      case Length::z:
        appendFormatted(out, directive, va_arg(ap, ssize_t));
        break;
      case Length::t:
        appendFormatted(out, directive, va_arg(ap, ptrdiff_t));
        break;
      default:
        appendFormatted(out, directive, va_arg(ap, int));
        break;
      }
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      switch (length) {
      case Length::l:
        appendFormatted(out, directive, va_arg(ap, unsigned long));
        break;
      case Length::ll:
      case Length::L:
        appendFormatted(out, directive, va_arg(ap, unsigned long long));
        break;
      case Length::j:
        appendFormatted(out, directive, va_arg(ap, uintmax_t));
        break;
      case Length::z:
        appendFormatted(out, directive, va_arg(ap, size_t));
        break;
      case Length::t:
        appendFormatted(out, directive, va_arg(ap, ptrdiff_t));
        break;
      default:
        appendFormatted(out, directive, va_arg(ap, unsigned int));
        break;
      }
      break;
    case 'c':
      if (length == Length::l) {
        appendFormatted(out, directive, va_arg(ap, wint_t));
      } else {
        appendFormatted(out, directive, va_arg(ap, int));
      }
      break;
    case 's':
      if (length == Length::l) {
        const wchar_t *text = va_arg(ap, const wchar_t *);
        appendFormatted(out, directive, text ? text : L"(null)");
      } else {
        const char *text = va_arg(ap, const char *);
        appendFormatted(out, directive, text ? text : "(null)");
      }
      break;
    case 'p':
      appendFormatted(out, directive, va_arg(ap, void *));
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (length == Length::L) {
        appendFormatted(out, directive, va_arg(ap, long double));
      } else {
        appendFormatted(out, directive, va_arg(ap, double));
      }
      break;
    // The argument is still taken, so that later conversions read their own.
    case 'n':
      (void)va_arg(ap, void *); // never written through: a log line has no business storing counts
      break;
    default:
      // An unknown conversion is copied as written and takes no argument of its own, so "%5k"
      // appears unchanged.
      out.append(start, static_cast<int>(p - start));
      break;
    }
  }
  va_end(ap);
  return out;
}

} // namespace installer_utilities
