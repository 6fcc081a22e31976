// Scenes for the uniform-area search.
#include "tests/support/SceneFixtures.h"

#include "tests/support/NoisePlanes.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kWaves = 10;
constexpr int64_t kDotCell = 24;
/// Far above the noise, so that every candidate of the background shows its dots.
constexpr float kDotAmplitude = 80.0f;
constexpr int64_t kPatchSide = 700;
/// Mean of the patch per plane; the clipped variant moves plane 0 to 254.
constexpr float kPatchMean[3] = {112.0f, 120.0f, 104.0f};
constexpr float kClippedMean = 254.0f;
constexpr float kTwoPi = 6.2831853f;

uint32_t nextState(uint32_t &state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

/// Uniform in [0, 1) from the state.
float uniform(uint32_t &state) {
  return float(nextState(state)) / 16777216.0f;
}

/// One plane's smooth structure: a sum of products of 1-D waves (so a pixel costs kWaves products),
/// with wavelengths between 50 and 400 pixels.
struct Texture {
  std::vector<float> xs[kWaves];
  std::vector<float> ys[kWaves];
  float amplitude[kWaves];

  Texture(int64_t width, int64_t height, uint32_t &state, float scale) {
    for (int k = 0; k < kWaves; ++k) {
      // Log-uniform over 50..400, so that short waves leave no flat spot of a candidate's size.
      const float lx = 50.0f * std::exp2(3.0f * uniform(state));
      const float ly = 50.0f * std::exp2(3.0f * uniform(state));
      const float px = kTwoPi * uniform(state);
      const float py = kTwoPi * uniform(state);
      amplitude[k] = scale * (0.5f + 0.5f * uniform(state));
      xs[k].resize(size_t(width));
      ys[k].resize(size_t(height));
      for (int64_t x = 0; x < width; ++x)
        xs[k][size_t(x)] = std::sin(kTwoPi * float(x) / lx + px);
      for (int64_t y = 0; y < height; ++y)
        ys[k][size_t(y)] = std::cos(kTwoPi * float(y) / ly + py);
    }
  }

  float at(int64_t x, int64_t y) const {
    float v = 0.0f;
    for (int k = 0; k < kWaves; ++k)
      v += amplitude[k] * xs[k][size_t(x)] * ys[k][size_t(y)];
    return v;
  }
};

/// Sparse detail: in every 24 x 24 cell one 3 x 3 dot at a hashed place with a hashed sign. It
/// keeps even the smallest candidate areas of the background from looking like noise alone.
float dotAt(int64_t x, int64_t y, uint32_t seed, float amplitude) {
  const int64_t cx = x / kDotCell, cy = y / kDotCell;
  uint32_t h = uint32_t(cx) * 73856093u ^ uint32_t(cy) * 19349663u ^ seed * 83492791u;
  h = h * 1664525u + 1013904223u;
  const int64_t dx = cx * kDotCell + 2 + int64_t((h >> 8) % (kDotCell - 4));
  const int64_t dy = cy * kDotCell + 2 + int64_t((h >> 16) % (kDotCell - 4));
  if (x < dx - 1 || x > dx + 1 || y < dy - 1 || y > dy + 1)
    return 0.0f;
  return (h & 0x80000000u) ? amplitude : -amplitude;
}

} // namespace

void scenePatchRect(int64_t width, int64_t height, int64_t &x, int64_t &y, int64_t &side, int64_t patchSide) {
  side = patchSide > 0 ? std::min(patchSide, std::min(width, height))
                       : std::min<int64_t>(kPatchSide, std::min(width, height) * 7 / 30);
  x = std::clamp<int64_t>(width * 60 / 100 - side / 2, 0, std::max<int64_t>(width - side, 0));
  y = std::clamp<int64_t>(height * 45 / 100 - side / 2, 0, std::max<int64_t>(height - side, 0));
}

void makeSceneImage(Image &image, int64_t width, int64_t height, SampleType type, const SceneOptions &options) {
  image.allocate(width, height, type, false, false, false);
  int64_t px = 0, py = 0, side = 0;
  scenePatchRect(width, height, px, py, side, options.patchSide);
  if (options.noPatch)
    side = 0;
  uint32_t state = options.seed * 2654435761u + 17;
  // Texture amplitude: well above the noise, or low-contrast without a patch.
  const float scale = options.noPatch ? 12.0f : 24.0f;
  std::vector<float> row(static_cast<size_t>(width));
  const int64_t bps = sampleBytes[type];
  for (int p = 0; p < 3; ++p) {
    const Texture texture(width, height, state, scale);
    GaussianNoise noise(options.seed * 7919u + uint32_t(p) * 104729u + 1u);
    const float base = 118.0f + 6.0f * float(p);
    const float patchMean = p == 0 && options.clipped ? kClippedMean : kPatchMean[p];
    for (int64_t y = 0; y < height; ++y) {
      const bool patchRow = y >= py && y < py + side;
      for (int64_t x = 0; x < width; ++x) {
        const bool inPatch = patchRow && x >= px && x < px + side;
        const float clean = inPatch ? patchMean : base + texture.at(x, y) + dotAt(x, y, options.seed + uint32_t(p), kDotAmplitude);
        row[size_t(x)] = std::clamp(clean + options.noise * noise.next(), 0.0f, 255.0f);
      }
      convertSampleRows(row.data(), kSampleFloat, width * 4, image.planes[p] + y * width * bps, type, width * bps,
                        width, 1);
    }
  }
  image.updateChecksum();
}

DamagedSamples countDamagedSamples(const Image &image) {
  DamagedSamples counts;
  const int64_t n = image.width * image.height;
  std::vector<float> planes[3];
  for (std::vector<float> &plane : planes)
    plane.resize(size_t(n));
  image.copyToFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
  for (int64_t i = 0; i < n; ++i) {
    bool zero = true;
    for (const std::vector<float> &plane : planes) {
      const float v = plane[size_t(i)];
      counts.nonFinite += std::isfinite(v) ? 0 : 1;
      zero = zero && v == 0.0f;
    }
    counts.zeroPixels += zero ? 1 : 0;
  }
  return counts;
}

double colourPsnr(const Image &image, const Image &reference) {
  const int64_t n = image.width * image.height;
  std::vector<float> a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k].resize(size_t(n));
    b[k].resize(size_t(n));
  }
  image.copyToFloatPlanes(a[0].data(), a[1].data(), a[2].data());
  reference.copyToFloatPlanes(b[0].data(), b[1].data(), b[2].data());
  double sum = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int64_t i = 0; i < n; ++i) {
      const double d = double(a[k][size_t(i)]) - double(b[k][size_t(i)]);
      sum += std::isfinite(d) ? d * d : 255.0 * 255.0;
    }
  const double mse = sum / double(3 * n);
  return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : HUGE_VAL;
}
