// The noise-sample check of a selected area: uniformity per colour-model channel and noise amount.
#include "engine/operations/ProfileInspection.h"

#include "engine/filter/AreaUniformity.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/operations/EngineBuffer.h"
#include "engine/operations/FlatAreaSearch.h"

#include <cmath>
#include <memory>

namespace {

// Judges a selected area in two passes over one set of planes. The first measures the noise of the
// planes as copied from the image and condenses it into one amount. The second converts the planes
// in place to the profile's colour model and scores each channel for uniformity. The order is
// fixed, because the conversion overwrites the values the first pass needs.
constexpr uint64_t kSamplePlanesTag = 0x5C4E0A11;
/// A channel whose noise-level score reaches this is not uniform.
constexpr float kUniformScoreLimit = 2.0f;

} // namespace

void checkNoiseSample(NoiseEngine &engine, const Image &area, uint8_t &uniform0, uint8_t &uniform1,
                      uint8_t &uniform2, float &noiseAmount) {
  // Set before the early returns, so an empty or too small area reports three uniform channels and
  // zero noise.
  uniform0 = uniform1 = uniform2 = 1;
  noiseAmount = 0.0f;
  if (!area.hasPixels || area.width < 1 || area.height < 1)
    return;
  // Sides are capped before narrowing, so that a huge one cannot wrap to a negative number.
  if (areaSizeLevel(int32_t(std::min<int64_t>(area.width, INT32_MAX)),
                    int32_t(std::min<int64_t>(area.height, INT32_MAX))) < 1.0f)
    return;
  const int64_t n = area.width * area.height;
  EngineBuffer<float> planes = engineBuffer<float>(3 * n, kSamplePlanesTag);
  // One block holds the planes back to back, each n floats long.
  float *p[3] = {planes.get(), planes.get() + n, planes.get() + 2 * n};
  area.copyToFloatPlanes(p[0], p[1], p[2]);

  auto sets = std::make_unique<NoiseParameters[]>(3);
  GrowingMemoryStack stack;
  for (int c = 0; c < 3; ++c)
    measurePlaneNoise(p[c], area.width, area.height, sets[c], 5, 0, stack);
  double sum = 0.0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < NoiseParameters::kLevelCount; ++i) {
      const double v = sets[c].values[i];
      sum += v * v;
    }
  // Root of the sum of squares over all planes and levels: two values 3 and 4 with the rest zero
  // give 5.
  noiseAmount = float(std::sqrt(sum));

  const int32_t model = engine.profile->tableColorMode();
  forwardConversions(model)(p[0], p[1], p[2], p[0], p[1], p[2], n);
  uint8_t *verdicts[3] = {&uniform0, &uniform1, &uniform2};
  for (int c = 0; c < 3; ++c) {
    // The score is read from `sets[c]` after this call. A NaN score fails the comparison and gives
    // verdict 0.
    measureAreaUniformity(p[c], area.width, area.height, sets[c]);
    *verdicts[c] = noiseLevelScore(sets[c], lumaLikeChannels[model][c]) < kUniformScoreLimit ? 1 : 0;
  }
}
