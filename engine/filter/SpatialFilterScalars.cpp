// The host-side numbers of one spatial filter level.
#include "engine/filter/SpatialFilterScalars.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

/// Noise factors of the thresholds, formed as single-precision products on purpose.
constexpr float kNoiseFactor = 1.1f;
constexpr float kStructureFactor = 1.05f;
constexpr float kClipFactor = 4.5f * 1.1f;
constexpr float kRefinedFactor = 0.75f * 1.1f;
constexpr float kSecondFactor = 1.75f * 1.05f;
constexpr float kResidualFactor = 1.375f;
/// Each active wider scale raises the structure threshold by this share of the edge smoothing.
constexpr float kEdgeSmoothingStep = 0.25f;
// With `linesRemoval` and the scale's factor both 1, the threshold is 0.5.
constexpr float kLinesThresholdShare = 0.5f;
constexpr float kOverSharpenLimit = 1.33f;

// The filter's full reach must be smaller than both sides: radius 5 needs at least 11 samples each
// way.
bool scaleFits(const DirectionScale &scale, int64_t width, int64_t height) {
  return 2 * scale.radius < width && 2 * scale.radius < height;
}

} // namespace

// `qualityMode` and `level` index the tables directly, so the caller must keep both in range. The
// run flags come first because the structure thresholds depend on them.
SpatialLevelScalars spatialLevelScalars(const ChannelFilterParameters &params, const NoiseParameters &noise, int level,
                                        int64_t width, int64_t height) {
  const float unset = NoiseParameters::unsetValue;
  // Zeroes the record, so energy scales beyond the set's direction count stay 0.
  SpatialLevelScalars s{};
  s.mode = int(params.qualityMode);
  const int e = s.mode;
  const DirectionSet &set = directionSets[e];
  s.set = &set;
  // The sign of a noise value can mark it as derived; the thresholds need its magnitude.
  s.sigma = std::fabs(noise.levelNoise(level));
  // The small addend keeps the multiplier above zero when `noiseLevel` is 0.
  s.a = params.noiseLevel[level] + 0.000001f;
  s.reduction = params.reductionAmount[level];
  const float sigma = s.sigma;
  const float a = s.a;
  const DirectionScale &scaleA = set.scales[0];
  const DirectionScale &scaleB = set.scales[1];
  const DirectionScale &scaleC = set.scales[2];

  // Direction 0 speaks for the whole set: if its noise is unset, no direction is used. Scales B
  // and C and the residual check all require this flag.
  s.directional =
      set.directionCount > 0 && noise.directionNoiseA(e, level, 0) != unset && scaleFits(scaleA, width, height);
  s.runsB = s.directional && scaleB.radius > 0 && noise.directionNoiseB(e, level, 0) != unset &&
            scaleFits(scaleB, width, height);
  // A derived (negative) value switches scale C off.
  s.runsC = s.directional && scaleC.radius > 0 && noise.directionNoiseC(e, level, 0) > 0.0f &&
            scaleFits(scaleC, width, height);
  s.detailAmount = params.detailRecoverySensitivity[level];
  s.detailStrength = params.detailRecoveryStrength[level];
  s.detailRecovery = s.runsC && set.sadMeasure == 1 && s.detailAmount > 0.0f;
  const float residualNoise = noise.residualNoise(e, level);
  s.runsResidual = s.directional && set.residualRadius > 0 && residualNoise != unset &&
                   2 * set.residualRadius < width && 2 * set.residualRadius < height;

  s.flatThreshold = kNoiseFactor * sigma * a;
  s.clipThreshold = kClipFactor * sigma * a;
  s.directionThreshold = (set.refineResidual == 1 ? kRefinedFactor : kNoiseFactor) * sigma * a;
  s.carryThreshold = kStructureFactor * a;
  s.edge = params.edgeSmoothing[level];
  // With edge smoothing 0.4, g is 1.1 when one wider scale runs and 1.2 when both do, so scale A
  // protects less structure.
  float g = 1.0f;
  if (s.runsB)
    g += kEdgeSmoothingStep * s.edge;
  if (s.runsC)
    g += kEdgeSmoothingStep * s.edge;
  s.structureThreshold = kStructureFactor * a * g;
  s.smoothingThreshold = kNoiseFactor * std::fabs(noise.smoothingResidualNoise(e, level)) * a;
  s.secondThreshold = kSecondFactor * a;
  // Scale C is the one scale wider than B, so it alone can raise B's threshold; C's own threshold
  // gets no raise.
  const float gB = s.runsC ? 1.0f + kEdgeSmoothingStep * s.edge : 1.0f;
  s.structureThresholdB = kStructureFactor * a * gB;
  s.structureThresholdC = kStructureFactor * a;
  const float lines = params.linesRemoval[level];
  s.runsLines = lines > 0.0f;
  for (int k = 0; k < 3; ++k)
    s.linesThreshold[k] = kLinesThresholdShare * lines * set.scales[k].thresholdScale;
  // The energy arrays hold 16 entries, which bounds the set's direction count. B and C are filled
  // even if they do not run; the run flags decide whether they are read.
  for (int j = 0; j < int(set.directionCount); ++j) {
    s.energyScaleA[j] = 1.0f / std::fabs(noise.directionNoiseA(e, level, j));
    s.energyScaleB[j] = 1.0f / std::fabs(noise.directionNoiseB(e, level, j));
    s.energyScaleC[j] = 1.0f / std::fabs(noise.directionNoiseC(e, level, j));
  }
  s.dots = params.dotsRemoval[level];
  // G = 1 gives the range 0.9 to 0.95. At G = 0 both ends meet at 1, and dots removal is skipped.
  s.dotsLow = 1.0f - 0.1f * s.dots;
  s.dotsHigh = 1.0f - 0.05f * s.dots;
  s.residualAttThreshold = kResidualFactor * sigma * a;
  s.residualThreshold = std::fabs(residualNoise) * a;
  const float tf = params.temporalFactor;
  // With a reduction of 1 the gain's range from -1 to -A has no width, so the temporal path could
  // change nothing.
  s.runsTemporal = tf > 0.0f && s.reduction != 1.0f;
  s.temporalScale = (1.0f - s.reduction) * tf;
  s.sharpening = params.sharpening[level];
  s.overSharpenLimit = kOverSharpenLimit / (s.sharpening + 1.0f);
  return s;
}

bool spatialChannelRuns(const ChannelFilterParameters &params, bool levelsOut) {
  // Without levels nothing runs, even if the levels are asked for.
  if (params.levelCount <= 0)
    return false;
  if (levelsOut || params.temporalFactor > 0.0f)
    return true;
  // Caps the loop at the array length, whatever level count the parameters carry.
  const int64_t levels = std::min<int64_t>(params.levelCount, std::size(params.reductionAmount));
  for (int64_t l = 0; l < levels; ++l)
    if (params.reductionAmount[l] != 0.0f || params.sharpening[l] != 0.0f)
      return true;
  return false;
}

// Needs at least one level, because the coarsest index is the count minus one and is used to read
// the layout.
SpatialChannelPlan spatialChannelPlan(const ChannelFilterParameters &params, int64_t width, int64_t height) {
  SpatialChannelPlan plan;
  plan.levelCount = int(params.levelCount);
  plan.set = &directionSets[params.qualityMode];
  initPyramidLayout(plan.layout, width, height);
  plan.coarsest = plan.levelCount - 1;
  // The pyramid ends where its coarsest level ends. The floor of two full planes applies when that
  // end comes earlier: 100 x 100 gives at least 20000 floats.
  plan.pyramidFloats =
      std::max(2 * width * height, plan.layout.offset[plan.coarsest] + plan.layout.size[plan.coarsest]);
  bool wantPattern = false;
  // One level asking for recovery is enough, since the pattern plane is handed from level to
  // level.
  for (int l = 0; l < plan.levelCount; ++l)
    wantPattern = wantPattern || params.detailRecoverySensitivity[l] > 0.0f;
  plan.hasGuide = plan.set->refineResidual == 1;
  plan.hasPattern = plan.set->sadMeasure == 1 && wantPattern;
  plan.hasStructure = plan.set->spatialFactor > 0.0f;
  return plan;
}
