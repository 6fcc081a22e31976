// End to end: RGB images of each sample type through float planes, a colour mode and back.
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/OutputDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int64_t kWidth = 67; // odd, so rows and vector groups do not line up
constexpr int64_t kHeight = 23;

// Random samples with the extremes of the type mixed in: saturated colours are where the four-digit
// inverse weights of mode 1 err most.
void fillImage(Image &image, SampleType type, uint32_t seed) {
  ASSERT_TRUE(image.allocate(kWidth, kHeight, type, false, false, false));
  std::mt19937 rng(seed);
  const int64_t n = kWidth * kHeight;
  for (int p = 0; p < 3; ++p)
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t r = rng();
      const bool extreme = r % 5 == 0;
      if (type == kSampleUInt8)
        image.planes[p][i] = static_cast<uint8_t>(extreme ? (r & 8 ? 255 : 0) : r >> 24);
      else if (type == kSampleUInt16)
        reinterpret_cast<uint16_t *>(image.planes[p])[i] =
            static_cast<uint16_t>(extreme ? (r & 8 ? 65535 : 0) : r >> 16);
      else
        reinterpret_cast<float *>(image.planes[p])[i] =
            extreme ? (r & 8 ? 255.0f : 0.0f) : static_cast<float>(r >> 8) * (255.0f / 16777216.0f);
    }
  image.updateChecksum();
}

// Source → float planes → mode forward and inverse → quantised back into `out` of the source type.
void roundTrip(const Image &source, int mode, Image &out) {
  const int64_t n = source.width * source.height;
  std::vector<float> planes[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  source.copyToFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
  forwardConversions(mode)(planes[0].data(), planes[1].data(), planes[2].data(), planes[0].data(), planes[1].data(),
                           planes[2].data(), n);
  inverseConversions(mode)(planes[0].data(), planes[1].data(), planes[2].data(), planes[0].data(), planes[1].data(),
                           planes[2].data(), n);
  ASSERT_TRUE(out.allocate(source.width, source.height, source.sampleType, false, false, false));
  const int64_t floatStride = source.width * static_cast<int64_t>(sizeof(float));
  const int64_t outStride = source.width * source.bytesPerSample;
  for (int p = 0; p < 3; ++p)
    quantizeFloatRows(planes[p].data(), floatStride, out.planes[p], source.sampleType, outStride, source.width,
                      source.height);
}

double sampleValue(const Image &image, int p, int64_t i) {
  if (image.sampleType == kSampleUInt8)
    return image.planes[p][i];
  if (image.sampleType == kSampleUInt16)
    return reinterpret_cast<const uint16_t *>(image.planes[p])[i];
  return reinterpret_cast<const float *>(image.planes[p])[i];
}

} // namespace

// Mode 2 and the float and dither paths come back within one step. Mode 1 inverts its weights to four
// digits only, up to 0.013 of an 8-bit level for saturated colours: still within one 8-bit step, but
// about three 16-bit steps.
TEST(ImageColourRoundTripTest, EveryTypeThroughModesOneAndTwo) {
  struct Case {
    SampleType type;
    int mode;
    double tolerance;
  } const cases[] = {
      {kSampleUInt8, 1, 1}, {kSampleUInt16, 1, 4}, {kSampleFloat, 1, 0.015},
      {kSampleUInt8, 2, 1}, {kSampleUInt16, 2, 1}, {kSampleFloat, 2, 0.005},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " mode " << c.mode);
    Image source;
    fillImage(source, c.type, 1000 + c.type);
    Image first, second;
    roundTrip(source, c.mode, first);
    roundTrip(source, c.mode, second);
    double worst = 0;
    for (int p = 0; p < 3; ++p)
      for (int64_t i = 0; i < kWidth * kHeight; ++i)
        worst = std::max(worst, std::fabs(sampleValue(first, p, i) - sampleValue(source, p, i)));
    EXPECT_LE(worst, c.tolerance);
    const size_t bytes = static_cast<size_t>(kWidth * kHeight * source.bytesPerSample);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(std::memcmp(first.planes[p], second.planes[p], bytes), 0) << "plane " << p;
    first.updateChecksum();
    second.updateChecksum();
    EXPECT_EQ(first.contentStamp, second.contentStamp);
  }
}
