// Plane noise measurement: the measured region, the robust statistics and measurePlaneNoise.
#pragma once

#include "engine/filter/PlaneHelpers.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

/// The part of a width x height plane that a statistic looks at: every border keeps a margin.
/// A plain value; `reduced` set means the margin asked for did not fit, so nothing is measured.
struct MeasureRegion {
  int64_t rowMargin; ///< rows left out at the top and at the bottom
  int64_t colMargin; ///< columns left out at the left and at the right
  int64_t cols;      ///< width - 2 colMargin
  int64_t rows;      ///< height - 2 rowMargin
  int64_t area;      ///< cols x rows
  uint8_t tooSmall;  ///< both margins reached 0 and the area is still below the minimum
  uint8_t reduced;   ///< a margin had to be made smaller than asked
};

/// Value added to every stored measurement, so a measured 0 stays apart from the marks.
constexpr float kMeasuredOffset = 0.000001f;
/// Quantile fraction of the noise amplitudes.
constexpr float kNoiseQuantile = 0.99f;

/// The region keeping `margin` samples from every border (clipped to (size - 1) / 2) and holding at
/// least 8 x minBlocks samples, shrinking both margins by one while it holds fewer.
MeasureRegion innerRegion(int64_t width, int64_t height, int64_t margin, int64_t minBlocks);

/// Copies the region's rows of `cols` samples of `sampleBytes` bytes each, packed, into `dst`.
void copyRegion(const void *plane, int64_t width, const MeasureRegion &region, void *dst, int64_t sampleBytes);

/// The value below which `fraction` of the `count` floats lie (16-byte aligned), with the
/// small-sample normal floor for fewer than max(10, 1 / (1 - fraction)) blocks of `blockSize`.
/// Values without spread give 0.
float quantileEstimate(const float *values, int64_t blockSize, int64_t count, float fraction);
/// quantileEstimate with the fraction 0.5 (its floor is the mean).
float medianEstimate(const float *values, int64_t blockSize, int64_t count);

/// out[k] = deviation / mean of the region's values after k successive 2 x 2 averagings, while at
/// least 4 values remain and the mean (taken once) is not 0; k < 8. Entries not reached keep what
/// they held. `region` (cols x rows packed floats, 16-byte aligned) stays; `scratch` holds at
/// least cols x rows floats.
void relativeRmsSpread(const float *region, float *scratch, float *out, int64_t cols, int64_t rows);

/// Level `level`'s statistics from its local RMS plane (`width` samples a row): the region's mean,
/// noise quantile and median, each with the measured offset, and its relative spreads. The region's
/// values are copied into `region`; `region` and `scratch` hold at least its samples (16-byte aligned).
void measureLevelStatistics(const float *localRms, int64_t width, const MeasureRegion &r, float *region, float *scratch,
                            NoiseParameters &out, int level);

/// The previous level's value carried to a level too small to measure: the mark stays the mark,
/// else -(ratio x |v|).
float derivedValue(float v, float ratio);

/// Measures the noise of one uniform plane (width x height floats, read only) into `out`, which is
/// cleared first: per pyramid level (`levels` 1 to 5) the local-RMS statistics and, for the
/// direction set `setArg` (0 to 4; -1 all five one after another), the directional energies, the
/// residuals of the adaptive smoothing and the block-matching statistics. Levels too small to
/// measure get values derived from the level before. Scratch comes from `stack` (the calling
/// thread's own) and is popped on return, also when an exception passes. Thread-safe for distinct
/// stacks and outputs. A slanted set on a plane with more than DirectionalLines::kMaxSteps samples
/// along a major axis is a fatal assertion.
void measurePlaneNoise(const float *plane, int64_t width, int64_t height, NoiseParameters &out, int64_t levels,
                       int64_t setArg, GrowingMemoryStack &stack);

/// The per-level statistics alone: measurePlaneNoise's values [0, kLevelStatisticsCount) byte for
/// byte (the local-RMS statistics of each level, unmeasured levels derived), every other value of
/// `out` unset. What the uniform-area search's scores read, at about 1 % of the whole measurement's
/// work. Scratch from `stack`, popped on return.
void measurePlaneLevelStatistics(const float *plane, int64_t width, int64_t height, NoiseParameters &out,
                                 int64_t levels, GrowingMemoryStack &stack);

/// One share of measurePlaneNoise's work: scale `scale` (0 with the smoothing and other residuals,
/// 1, or 2 with the block-matching statistics) of direction set `set`. The block-matching statistics
/// weigh more than the rest of a plane, three quarters of them at level 0: a scale with them comes
/// in two pieces, `piece` 0 with the scale's values and the statistics of levels 1 to 4,
/// kLevel0Statistics with those of level 0 alone (measuring the level's guide again). Plain value.
struct PlaneNoisePart {
  int set;
  int scale;
  int piece;
  static constexpr int kLevel0Statistics = 1;
};
/// Most parts a measurement has: scale A of sets 1 to 4, scale B of sets 3 and 4, two pieces of
/// scale C of set 4.
constexpr int kMaxPlaneNoiseParts = 8;

/// The parts of measurePlaneNoise with `setArg` (as there), those with the most work first;
/// returns their count.
int planeNoiseParts(int64_t setArg, PlaneNoisePart parts[kMaxPlaneNoiseParts]);

/// The per-level statistics come first in a record: values [0, kLevelStatisticsCount).
constexpr int kLevelStatisticsCount = NoiseParameters::residualNoiseIndex(0, 0);

/// What every part of one plane reads and none changes: the pyramid's detail levels, each level's
/// local RMS and the per-level statistics with the ratio they give. Made once per plane by
/// preparePlaneNoiseShared; read-only afterwards, so any number of threads measure parts from it.
/// The storage is the caller's; the plane itself is not read again.
struct PlaneNoiseShared {
  int64_t width = 0;
  int64_t height = 0;
  int64_t levels = 0;
  PyramidLayout layout{};
  const float *detail = nullptr;             ///< level i (width[i] x height[i]) at layout.offset[i]
  const float *localRms = nullptr;           ///< each level's local RMS, laid out as `detail`
  float levelValues[kLevelStatisticsCount];  ///< the record's per-level statistics, unset where unmeasured
  float ratio[NoiseParameters::kLevelCount]; ///< the noise ratio in force from each level on
};

/// Floats of storage the shared record of a width x height plane at `levels` levels takes (2.8 MB
/// for 512 x 512 at 5 levels).
int64_t planeNoiseSharedFloats(int64_t width, int64_t height, int64_t levels);

/// Fills `shared` for the plane (width x height floats, read only) at `levels` levels (1 to 5), its
/// arrays in `storage` (planeNoiseSharedFloats floats, 16-byte aligned, kept by the caller while
/// parts are measured). Scratch comes from `stack` and is popped on return.
void preparePlaneNoiseShared(const float *plane, int64_t width, int64_t height, int64_t levels, float *storage,
                             PlaneNoiseShared &shared, GrowingMemoryStack &stack);

/// measurePlaneNoise of one part alone, from the plane's shared record: `out` gets the per-level
/// statistics and that part's values; the others stay unset. Distinct threads may measure parts of
/// one record at once, each with its own stack and output.
void measurePlaneNoisePart(const PlaneNoiseShared &shared, NoiseParameters &out, PlaneNoisePart part,
                           GrowingMemoryStack &stack);
/// The same with the record prepared for this part alone.
void measurePlaneNoisePart(const float *plane, int64_t width, int64_t height, NoiseParameters &out, int64_t levels,
                           PlaneNoisePart part, GrowingMemoryStack &stack);

/// Copies the values `part` measured (and the per-level statistics) from `measured` into `out`.
/// Merging every part of a setArg into a cleared record gives measurePlaneNoise's record byte for
/// byte, as each part reads only the plane and the per-level statistics.
void mergePlaneNoisePart(const NoiseParameters &measured, PlaneNoisePart part, NoiseParameters &out);
