// TiffError: construction, message text and full-length formatting.
#include "imageio/tiff/TiffError.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

// Keeps an error code with its own copy of the message, and builds messages by printf-style
// formatting; a null message becomes empty text.
TiffError::TiffError(int32_t code, const char *message, const char *, int32_t)
    : code(code), message(message ? message : "") {}

TiffError::TiffError(int32_t code, std::string message, const std::string &, int32_t)
    : code(code), message(std::move(message)) {}

TiffError::~TiffError() = default;

const char *TiffError::what() const noexcept {
  return messageText();
}

const char *TiffError::messageText() const noexcept {
  return message.c_str();
}

std::string tiffFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // Measures only. This pass uses up `args`, so the second needs the copy; a negative result
  // leaves the text empty.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // One byte more for vsnprintf's terminating zero, cut off below.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}
