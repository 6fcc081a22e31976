// TiffError: the one exception type of the TIFF library, with its message formatting.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

/// A failure of the TIFF library: a code of the library's table and the message built at full length.
/// Thrown by value, caught by const reference; callers treat every code alike.
/// The detail text and number that throw sites pass (always empty and 0) are not stored.
class TiffError : public std::exception {
public:
  TiffError(int32_t code, const char *message, const char *detailText = "", int32_t detailNumber = 0);
  TiffError(int32_t code, std::string message, const std::string &detailText = std::string(), int32_t detailNumber = 0);
  ~TiffError() override;

  /// The characters of `message`, through `messageText()`.
  const char *what() const noexcept override;
  virtual const char *messageText() const noexcept;

  int32_t code;
  std::string message;
};

/// printf-style formatting at full length (no fixed buffer).
std::string tiffFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// Error codes of the library's table.
constexpr int32_t kTiffErrorGeneral = 1;
constexpr int32_t kTiffErrorNoBufferSpace = 1001;
constexpr int32_t kTiffErrorStripByteCount = 1004;
constexpr int32_t kTiffErrorDirectory = 3002;
constexpr int32_t kTiffErrorTagNotFound = 3003;
constexpr int32_t kTiffErrorFile = 4001;
constexpr int32_t kTiffErrorRead = 4002;
constexpr int32_t kTiffErrorWrite = 4003;
constexpr int32_t kTiffErrorSeek = 4004;
constexpr int32_t kTiffErrorHeader = 5001;
