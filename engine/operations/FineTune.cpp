// Fine-Tune: one level-table measurement from an area the user selected.
#include "engine/operations/NoiseEngine.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr uint64_t kFineTunePlanesTag = 0xF17E7B01;
/// Direction set of the measurement: the default quality mode's.
constexpr int64_t kFineTuneSet = 0;
constexpr float kClippedFraction = 0.33f;

/// A value usable in a ratio: not the not-measured mark, not 0, finite.
bool usableValue(float v) {
  return v != NoiseParameters::unsetValue && v != 0.0f && std::isfinite(v);
}

} // namespace

bool NoiseEngine::fineTune(const Image &area, GrowingMemoryStack *stack) {
  cancelRequested.store(0);
  resetProgressCounter(this);
  if (!area.hasPixels)
    return false;
  const int64_t w = area.width, h = area.height;
  // Levels measured: the area level, 0 under 16 pixels, which would give a mean of no ratios.
  const auto clampSide = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
  const int64_t levels = static_cast<int64_t>(areaSizeLevel(clampSide(w), clampSide(h)));
  if (levels < 1)
    return false;
  std::unique_ptr<GrowingMemoryStack> ownStack;
  if (!stack) {
    ownStack = std::make_unique<GrowingMemoryStack>();
    stack = ownStack.get();
  }
  const uint64_t planeBytes = static_cast<uint64_t>(w * h) * sizeof(float);
  float *planes[3] = {nullptr, nullptr, nullptr};
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> guard(frame);
  frame.push(kFineTunePlanesTag, {{&planes[0], planeBytes}, {&planes[1], planeBytes}, {&planes[2], planeBytes}});
  area.copyToFloatPlanes(planes[0], planes[1], planes[2]);

  NoiseParameters measured[3];
  for (int c = 0; c < 3; ++c) {
    measurePlaneNoise(planes[c], w, h, measured[c], levels, kFineTuneSet, *stack);
    addProgress(1.0f / 3.0f);
    if (isCancelled())
      return false;
  }

  float values[3] = {0.0f, 0.0f, 0.0f};
  float factors[3][5];
  bool usable[3] = {false, false, false};
  for (int c = 0; c < 3; ++c) {
    const NoiseParameters &q = profile->noiseSets[c];
    float ratios[5];
    bool inMean[5] = {};
    double sum = 0.0;
    int count = 0;
    for (int64_t i = 0; i < levels; ++i) {
      // Profiles from files may hold 0 or the mark here: such levels stay out of the mean.
      const float m = measured[c].values[i];
      if (!usableValue(q.values[i]) || !usableValue(m))
        continue;
      ratios[i] = std::fabs(m) / std::fabs(q.values[i]);
      if (!std::isfinite(ratios[i]))
        continue;
      inMean[i] = true;
      sum += ratios[i];
      ++count;
    }
    const double mean = count > 0 ? sum / count : 0.0;
    if (!(mean > 0.0) || !std::isfinite(static_cast<float>(mean)))
      continue;
    usable[c] = true;
    values[c] = static_cast<float>(mean);
    for (int i = 0; i < 5; ++i)
      factors[c][i] = inMean[i] ? static_cast<float>(ratios[i] / mean) : 1.0f;
  }
  float brightness[3] = {0.0f, 0.0f, 0.0f};
  area.getMeanValues(&brightness[0], &brightness[1], &brightness[2]);
  float clipped[3] = {0.0f, 0.0f, 0.0f};
  area.getClippingFractions(&clipped[0], &clipped[1], &clipped[2]);

  LevelMeasurements &table = profile->levels;
  table.saveUndoCopy();
  for (int c = 0; c < 3; ++c)
    if (usable[c])
      table.storeAtBrightness(c, factors[c], clipped[c] > kClippedFraction, values[c], brightness[c]);
  profile->updateChecksum();
  return true;
}
