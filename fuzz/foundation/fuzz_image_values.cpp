// Fuzz target: arbitrary bytes as the planes of an image through its statistics, stamp and resampling;
// float planes full of NaN, infinities and huge values must neither crash nor index past a histogram.
#include "engine/foundation/Image.h"

#include "fuzz/support/FuzzSeeds.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Header: sample type, grey flag, width; the rest fills the planes row by row.
constexpr size_t kHeaderBytes = 3;
constexpr int64_t kMaxWidth = 64;

// The width byte is stored raw, but the target maps it with 1 + byte % 64, so a seed given width
// 10 is read as 11 columns.
std::string seed(uint8_t type, uint8_t gray, uint8_t width, const void *samples, size_t bytes) {
  std::string s = {char(type), char(gray), char(width)};
  s.append(static_cast<const char *>(samples), bytes);
  return s;
}

// Written as a negated range test because comparisons with NaN are false: a NaN fraction traps as
// well, which f < 0 || f > 1 would let through.
void checkFraction(float f) {
  if (!(f >= 0.0f && f <= 1.0f))
    __builtin_trap();
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const std::vector<float> awkward = {nan, inf, -inf, big, -big, 3e9f, -3e9f, 0.0f, 255.0f, -0.0f, 1e-40f, 127.5f};
  std::vector<uint8_t> ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = uint8_t(i * 7);
  // Equal samples give a value range of zero width, here with the value above 255.
  std::vector<float> same(48, 812.5f);
  return {
      seed(2, 0, 4, awkward.data(), awkward.size() * 4), seed(2, 1, 3, awkward.data(), awkward.size() * 4),
      seed(2, 0, 4, same.data(), same.size() * 4),       seed(0, 0, 10, ramp.data(), ramp.size()),
      seed(1, 0, 5, ramp.data(), ramp.size()),           seed(1, 1, 9, ramp.data(), ramp.size()),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderBytes)
    return 0;
  const SampleType type = static_cast<SampleType>(data[0] % 3);
  const bool gray = data[1] & 1;
  const int64_t width = 1 + data[2] % kMaxWidth;
  const int64_t planeCount = gray ? 1 : 3;
  const int64_t rowBytes = width * sampleBytes[type];
  // The division drops an incomplete last row. The 300 ramp bytes as 8-bit colour, 11 wide, give
  // 300 / 33 = 9 rows and leave 3 bytes unused.
  const int64_t height = int64_t(size - kHeaderBytes) / (rowBytes * planeCount);
  if (height < 1)
    return 0;
  // Exact-size plane copies, so AddressSanitizer sees any read past a plane.
  const int64_t planeBytes = rowBytes * height;
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(planeCount),
                                           std::vector<uint8_t>(static_cast<size_t>(planeBytes)));
  for (int64_t p = 0; p < planeCount; ++p)
    std::memcpy(planes[size_t(p)].data(), data + kHeaderBytes + p * planeBytes, size_t(planeBytes));
  // A grey image has one plane, so all three pointers name it; planes[1] and planes[2] do not
  // exist then.
  uint8_t *p0 = planes[0].data();
  uint8_t *p1 = gray ? p0 : planes[1].data();
  uint8_t *p2 = gray ? p0 : planes[2].data();

  Image image;
  image.attachPlanes(p0, p1, p2, nullptr, width, height, type, gray);
  image.updateChecksum();
  if (image.contentStamp <= 1)
    __builtin_trap();
  float f[3];
  image.getClippingFractions(&f[0], &f[1], &f[2]);
  for (float v : f)
    checkFraction(v);
  float lo, hi;
  image.getValueRange(&lo, &hi);
  image.getValueRange(&lo, &hi); // cached
  image.getMeanValues(&f[0], &f[1], &f[2]);
  float a;
  // The last pixel is the one nearest the end of the exact-size planes, where an indexing error
  // would run over.
  image.getPixel(width - 1, height - 1, &f[0], &f[1], &f[2], &a);

  Image resampled;
  image.resampleTo(resampled, 1 + data[1] % 7, 1 + data[2] % 5);
  resampled.updateChecksum();
  Image copy;
  // Takes the lower half and converts it to the next sample type in the cycle 0, 1, 2, 0. Height 5
  // starts at row 2 and takes 3 rows; height 1 starts at 0 and takes 1, so the rectangle is never
  // empty and ends on the last row.
  image.copyRectTo(0, height / 2, width, height - height / 2, copy, static_cast<SampleType>((type + 1) % 3));
  return 0;
}
