// The end-to-end quality of the spatial filter on a synthetic plane with noise (a slow case, kept apart).
#include "engine/filter/SpatialFilter.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kSigma = 8.0f;

/// Noise parameters measured once on a separate 256 x 256 plane of the same noise.
const NoiseParameters &measuredNoise() {
  static const NoiseParameters noise = measureNoiseOfPlane(kSigma, 991);
  return noise;
}

double psnr(const std::vector<float> &a, const std::vector<float> &b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  return 20.0 * std::log10(255.0 / std::sqrt(sum / double(a.size())));
}

TEST(SpatialFilterQualityTest, EdgesPlane) {
  const int64_t w = 768, h = 512;
  const std::vector<float> clean = makeEdgesPlane(w, h);
  const std::vector<float> noise = makeNoisePlane(w, h, kSigma, 5, 0.0f);
  std::vector<float> src(clean.size());
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = clean[i] + noise[i];
  // The 3 x 3 box smoothing of the noisy plane, and a band of samples along the edges.
  std::vector<float> boxed(src.size());
  std::vector<uint8_t> band(src.size(), 0);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      double sum = 0.0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += src[size_t(std::clamp<int64_t>(y + dy, 0, h - 1) * w + std::clamp<int64_t>(x + dx, 0, w - 1))];
      boxed[size_t(y * w + x)] = float(sum / 9.0);
      if (x + 1 < w && y + 1 < h &&
          (std::fabs(clean[size_t(y * w + x + 1)] - clean[size_t(y * w + x)]) > 20.0f ||
           std::fabs(clean[size_t((y + 1) * w + x)] - clean[size_t(y * w + x)]) > 20.0f))
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            band[size_t(std::clamp<int64_t>(y + dy, 0, h - 1) * w + std::clamp<int64_t>(x + dx, 0, w - 1))] = 1;
    }
  auto bandError = [&](const std::vector<float> &plane) {
    double sum = 0.0;
    int64_t count = 0;
    for (size_t i = 0; i < plane.size(); ++i)
      if (band[i] != 0) {
        sum += (double(plane[i]) - clean[i]) * (double(plane[i]) - clean[i]);
        ++count;
      }
    return std::sqrt(sum / double(count));
  };
  // Detail recovery works only from measured block-matching statistics; unset ones turn it into a copy.
  for (int l = 0; l < 3; ++l) {
    SCOPED_TRACE(l);
    ASSERT_GE(measuredNoise().sad.patternStrengths[l][0], 0.0f);
    for (int scale = 0; scale < 2; ++scale)
      ASSERT_GT(measuredNoise().sad.ratioMedians[scale][l], 0.0f);
  }
  const double noisyPsnr = psnr(src, clean);
  ChannelFilterParameters p = baseFilterParameters();
  for (int l = 0; l < 5; ++l) {
    p.reductionAmount[l] = l < 3 ? 1.0f : 0.0f;
    p.sharpening[l] = 0.0f;
    p.detailRecoverySensitivity[l] = 0.0f;
  }
  p.levelCount = 3;
  // Bars a little under the first correct run (15.2 and 16.45 dB).
  struct Case {
    int64_t mode;
    bool detailRecovery;
    double minGain;
  } cases[] = {{2, false, 14.5}, {4, true, 15.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    p.qualityMode = c.mode;
    for (int l = 0; l < 3; ++l) {
      p.detailRecoverySensitivity[l] = c.detailRecovery ? 1.0f : 0.0f;
      p.detailRecoveryStrength[l] = 1.0f;
    }
    std::vector<float> dst(src.size());
    filterPlaneTiled(src.data(), dst.data(), w, h, p, measuredNoise(), 2);
    const double gain = psnr(dst, clean) - noisyPsnr;
    RecordProperty("gain_db_mode" + std::to_string(c.mode), std::to_string(gain));
    EXPECT_GE(gain, c.minGain);
    EXPECT_LT(bandError(dst), bandError(boxed));
  }
}

} // namespace
