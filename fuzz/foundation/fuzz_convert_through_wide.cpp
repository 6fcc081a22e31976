// Fuzz target: convertThroughWide on arbitrary text and capacity; it must stay inside the buffer
// (exactly capacity bytes, so AddressSanitizer sees any overrun) and leave a terminated text.
#include "engine/foundation/FileHelpers.h"

#include "fuzz/support/FuzzSeeds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The first byte picks the capacity relative to the text: shorter, equal or longer.
constexpr size_t kHeaderBytes = 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool environmentSet = [] {
    // The conversions decode under the environment's locale: make it a multibyte one.
    ::setenv("LC_ALL", "C.UTF-8", 0);
    return true;
  }();
  (void)environmentSet;
  if (size < kHeaderBytes)
    return 0;
  const size_t textBytes = size - kHeaderBytes;
  const int slack = static_cast<int8_t>(data[0]) % 4; // -3 .. 3
  const int64_t capacity = static_cast<int64_t>(textBytes) + slack;
  // Room for exactly the capacity (at least one byte, so the pointer is valid).
  std::vector<char> buffer(capacity > 0 ? static_cast<size_t>(capacity) : 1, '\0');
  std::memcpy(buffer.data(), data + kHeaderBytes, std::min(textBytes, buffer.size()));
  const std::vector<char> original = buffer;
  convertThroughWide(buffer.data(), capacity);
  if (capacity < 1) {
    if (buffer != original)
      __builtin_trap();
  } else if (std::memchr(buffer.data(), '\0', buffer.size()) == nullptr && buffer != original) {
    // A converted text always ends within the capacity.
    __builtin_trap();
  }
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  return {
      std::string("\x00", 1) + "Canon EOS 5D",
      std::string("\x01", 1) + "Caf\xC3\xA9 \xE2\x82\xAC",
      std::string("\xFF", 1) + "abc\xFF\xFE",
      std::string("\x02", 1) + "a\xE2\x82",
      std::string("\x00", 1) + std::string("ab\0cd", 5),
  };
}
