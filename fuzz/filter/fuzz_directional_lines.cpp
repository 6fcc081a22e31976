// Fuzz target: plane size, angle and radius from the bytes; the lines must put every sample on
// exactly one line inside the plane, and the box filter must stay inside its planes.
#include "engine/filter/DirectionalLines.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Width (2 bytes), height (2), angle (2), radius (1); the rest fills the plane.
constexpr size_t kHeaderBytes = 7;
constexpr int64_t kMaxSide = 512;
constexpr int64_t kMaxRadius = 40;

uint32_t read16(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

std::string seed(uint16_t width, uint16_t height, uint16_t angle, uint8_t radius) {
  std::string bytes = {char(width - 1), char((width - 1) >> 8), char(height - 1), char((height - 1) >> 8),
                       char(angle),     char(angle >> 8),       char(radius)};
  for (int i = 0; i < 64; ++i)
    bytes.push_back(char(i * 37));
  return bytes;
}

// The angle code of a direction in [0, pi): code / 65536 * pi.
uint16_t angleCode(double angle) {
  return uint16_t(std::lround(angle / 3.14159265358979323846 * 65536.0));
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  return {seed(1, 1, 0, 0),
          seed(4, 3, angleCode(0.7853981633974483), 1),
          seed(512, 512, angleCode(0.24497866312686414), 12),
          seed(512, 7, angleCode(2.356194490192345), 30),
          seed(3, 500, angleCode(1.5707963267948966), 5),
          seed(22, 9, angleCode(0.011), 40),
          seed(100, 511, angleCode(2.896613990462929), 3)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderBytes)
    return 0;
  const int64_t width = 1 + int64_t(read16(data)) % kMaxSide;
  const int64_t height = 1 + int64_t(read16(data + 2)) % kMaxSide;
  const float angle = float(read16(data + 4)) / 65536.0f * 3.14159265f;
  const int64_t radius = int64_t(data[6]) % (kMaxRadius + 1);

  auto lines = std::make_unique<DirectionalLines>(width, height, angle);
  const int64_t count = width * height;
  if (!lines->horizontal && !lines->vertical) {
    if (lines->lineCount > DirectionalLines::kMaxLines || lines->stepCount > DirectionalLines::kMaxSteps)
      __builtin_trap();
    std::vector<uint8_t> hits(static_cast<size_t>(count), 0);
    for (int64_t k = 0; k < lines->lineCount; ++k) {
      const DirectionalLine &line = lines->lines[k];
      if (line.length < 1 || line.firstStep < 0 || line.firstStep + line.length > lines->stepCount)
        __builtin_trap();
      for (int64_t m = 0; m < line.length; ++m) {
        const int64_t index = int64_t(line.start) + lines->stepOffsets[line.firstStep + m];
        if (index < 0 || index >= count || hits[size_t(index)]++ != 0)
          __builtin_trap();
      }
    }
    for (uint8_t hit : hits)
      if (hit != 1)
        __builtin_trap();
  }

  // Exactly the plane size, so AddressSanitizer sees any access outside it.
  std::vector<float> src(static_cast<size_t>(count)), dst(static_cast<size_t>(count));
  const size_t payload = size - kHeaderBytes;
  for (int64_t i = 0; i < count; ++i)
    src[size_t(i)] = payload == 0 ? 1.0f : float(data[kHeaderBytes + size_t(i) % payload]);
  for (bool zeroOutside : {false, true}) {
    boxFilterAlongLines(*lines, src.data(), dst.data(), radius, zeroOutside);
    // Means of samples in 0 .. 255 stay there.
    for (float v : dst)
      if (!(v >= -0.01f && v <= 255.01f))
        __builtin_trap();
  }
  return 0;
}
