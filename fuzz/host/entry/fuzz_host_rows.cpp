// Host rows of random geometry through read, write and read again: no crash, and the round trip holds.
#include "engine/foundation/Image.h"
#include "fuzz/support/FuzzSeeds.h"
#include "host/entry/HostPixelTransfer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps each case small so the fuzzer spends its time on layouts, not on copying.
constexpr int64_t kMaxSide = 64;

} // namespace

// Five bytes choose the geometry and the rest fill the pixels. At least one fill byte is needed,
// because the fill loop takes an index modulo size - 5.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) {
    return 0;
  }
  const int64_t width = data[0] % kMaxSide;
  const int64_t height = data[1] % kMaxSide;
  const int32_t sampleClass = data[2] % 3;
  const bool gray = (data[3] & 1) != 0;
  const bool transparency = (data[3] & 2) != 0;
  const int64_t padding = data[4] % 9;
  const int64_t stride = hostPixelStride(sampleClass, gray, transparency);
  const int64_t rowBytes = width * stride + padding;
  // Any geometry built above must be accepted, including a width or height of 0. The input pointer
  // stands for the row address, as the host buffer does not exist yet.
  if (!hostRowsUsable(data, width, height, stride, rowBytes)) {
    std::abort();
  }
  // The extra byte keeps the buffer non-empty when a side is 0.
  std::vector<uint8_t> host(static_cast<size_t>(rowBytes * height + 1));
  for (size_t i = 0; i < host.size(); ++i) {
    host[i] = data[5 + i % (size - 5)];
  }
  Image image;
  readHostBufferToImage(host.data(), width, height, sampleClass, gray, transparency, rowBytes, image);
  const int64_t colours = gray ? 1 : 3;
  const int64_t bytes = sampleBytes[sampleClass];
  // The written rows hold colour samples only, so transparency adds nothing here and the second
  // read passes false for it. Width 17 with three two-byte colours and padding 3 gives 17 * 3 * 2
  // + 3 = 105 bytes.
  const int64_t outRowBytes = width * colours * bytes + padding;
  std::vector<uint8_t> out(static_cast<size_t>(outRowBytes * height + 1), 0);
  writeImageToHostBuffer(image, 0, 0, width, height, out.data(), outRowBytes);
  Image again;
  readHostBufferToImage(out.data(), width, height, sampleClass, gray, false, outRowBytes, again);
  // Reading back what was written gives the same engine values (16-bit and 8-bit exactly).
  if (sampleClass != kSampleFloat) {
    for (int k = 0; k < colours; ++k) {
      // Planes are compared as width * height packed samples. An empty picture is skipped, so
      // memcmp is never given its plane pointers.
      if (width * height > 0 && std::memcmp(image.planes[k], again.planes[k], static_cast<size_t>(width * height * bytes)) != 0) {
        std::abort();
      }
    }
  } else {
    for (int k = 0; k < colours; ++k) {
      for (int64_t i = 0; i < width * height; ++i) {
        const float a = reinterpret_cast<const float *>(image.planes[k])[i];
        const float b = reinterpret_cast<const float *>(again.planes[k])[i];
        // NaN, infinities and magnitudes from 1e30 up are left out. The tolerance is 1e-4 up to
        // magnitude 1 and grows with the value above that, so 255 may be off by 0.0255.
        if (std::isfinite(a) && std::fabs(a) < 1e30f && std::fabs(a - b) > 1e-4f * std::max(1.0f, std::fabs(a))) {
          std::abort();
        }
      }
    }
  }
  return 0;
}

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  // Twelve seeds pair each sample class with each mix of the gray and transparency bits, all at 17
  // x 5 with padding 3.
  for (int c = 0; c < 3; ++c) {
    for (int flags = 0; flags < 4; ++flags) {
      std::string seed = {static_cast<char>(17), static_cast<char>(5), static_cast<char>(c), static_cast<char>(flags),
                          static_cast<char>(3)};
      for (int i = 0; i < 64; ++i) {
        seed.push_back(static_cast<char>(i * 29 + c));
      }
      seeds.push_back(seed);
    }
  }
  return seeds;
}
