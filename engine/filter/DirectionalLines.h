// Direction sets, digital straight lines over a float plane, and box filtering along them.
#pragma once

#include "engine/filter/TerminateNotifier.h"
#include "engine/gpu/GPUApi.h"

#include <cstdint>

/// The parameters of one analysis scale of a direction set (radii in samples).
struct DirectionScale {
  int64_t radius;       ///< smoothing radius along each direction; 0: the scale does nothing
  int64_t energyRadius; ///< row-and-column box radius that turns the squared result into an energy
  int64_t smoothRadius; ///< row-and-column box radius of the spatial filter
  float thresholdScale; ///< threshold factor of the spatial filter
  int64_t minBlocks;    ///< measured region holds at least 8 * minBlocks samples; quantile block size
  int64_t margin;       ///< samples the measured region keeps from every border
};

/// One entry of `directionSets`: up to 16 directions and up to three analysis scales A, B, C.
/// Constant data, shared freely between threads.
struct DirectionSet {
  uint8_t refineResidual;
  float spatialFactor;
  int64_t directionCount;
  float angles[16];          ///< radians, the floats nearest the exact angles
  int64_t pairDirection[16]; ///< direction smoothed after direction j, or -1
  int64_t pairRadius[16];
  DirectionScale scales[3]; ///< A, B, C
  int64_t residualRadius;
  uint8_t residualTwoPass;
  int64_t residualMinBlocks;
  int64_t residualMargin;
  uint8_t sadMeasure;
  int64_t levelRectMargin;
};

/// The five direction sets: 0 none, 1 four directions, 2 eight, 3 and 4 sixteen.
extern const DirectionSet directionSets[5];

/// One digital line of a `DirectionalLines` record: sample m (0 <= m < length) is the plane sample
/// at `start + stepOffsets[firstStep + m]`.
struct DirectionalLine {
  int32_t start;     ///< plane index of the line's reference sample (may lie outside the plane)
  int32_t firstStep; ///< first step inside the plane
  int32_t length;    ///< steps inside the plane, at least 1
};

/// How a width x height float plane is cut into digital straight lines of one angle: the rows,
/// the columns, or slanted lines whose steps run along the major axis. Every plane sample lies on
/// exactly one line. Built once per size and angle, then read by any number of threads.
/// Angles run from the rows towards increasing row index: 0 a row, pi/2 a column, pi/4 one column
/// right per row down, 3pi/4 one column left per row down; valid angles lie in [0, pi).
class DirectionalLines {
public:
  /// Steps along the major axis that a slanted description holds.
  static constexpr int64_t kMaxSteps = 512;
  /// Lines that a slanted description holds.
  static constexpr int64_t kMaxLines = 1024;

  /// Width, height and angle 0; usable only after `init`.
  DirectionalLines();
  DirectionalLines(int64_t width, int64_t height, float angle);

  /// Fills the record for a width x height plane and an angle in [0, pi). A slanted angle on a
  /// plane with more than kMaxSteps samples along its major axis or more than kMaxLines lines, or
  /// an angle outside [0, pi), is a fatal assertion; rows and columns have no size limit. A plane
  /// without samples gets an empty description.
  void init(int64_t width, int64_t height, float angle);

  int64_t stepCount;
  int32_t stepOffsets[kMaxSteps];
  DirectionalLine lines[kMaxLines];
  int64_t lineCount;
  int64_t width;
  int64_t height;
  float angle;
  uint8_t horizontal; ///< the lines are the rows; no tables are built
  uint8_t vertical;   ///< the lines are the columns; no tables are built
};

/// The slope of the slanted lines of `angle` (in (0, pi), neither a row nor a column), as
/// `DirectionalLines::init` derives it: shallow when the angle folded into [0, pi/2] is at most
/// pi/4 (compared in double), mirrored above pi/2; the result is t of d[i] = round(i x t + 0.26).
float directionalLineSlope(float angle, bool &shallow, bool &mirrored);

/// Moving average of 2 * radius + 1 samples along every line of `lines`, from `src` into `dst`
/// (distinct planes of lines.width x lines.height floats, 16-byte aligned for the fastest kernels).
/// Outside a line, rows and columns repeat their end samples or count 0 (`zeroOutside`), always
/// dividing by 2 * radius + 1; slanted lines average only their own samples, or divide their sum by
/// 2 * radius + 1 (`zeroOutside`). Radius 0 (or below) copies. Writes every sample of `dst`.
/// Thread-safe for distinct destinations.
void boxFilterAlongLines(const DirectionalLines &lines, const float *src, float *dst, int64_t radius, bool zeroOutside);

namespace directionallines {

// The two paths of boxFilterAlongLines on slanted lines, equal for every input; exposed for the
// tests. The scalar one filters one line at a time; the other four neighbouring lines at once, one
// per vector lane, each lane in its line's own order of operations.
void boxFilterSlantedScalar(const DirectionalLines &lines, const float *src, float *dst, int64_t radius,
                            bool zeroOutside);
void boxFilterSlantedFourLines(const DirectionalLines &lines, const float *src, float *dst, int64_t radius,
                               bool zeroOutside);
// The zero-outside path: every line at once, one step of the major axis after the other, so that
// each step reads and writes one contiguous run of a row (a shallow plane is filtered transposed,
// in a per-thread scratch pair). Equal to the scalar path with zeroOutside for every input.
void boxFilterSlantedSteps(const DirectionalLines &lines, const float *src, float *dst, int64_t radius);
/// dst[x * dstPitch + y] = src[y * srcPitch + x] for x < w, y < h (pitches in floats), the
/// transpose of that scratch; the planes must not overlap.
void transposePlane(const float *src, int64_t srcPitch, float *dst, int64_t dstPitch, int64_t w, int64_t h);
/// The row pitch, in floats, of that scratch for rows of `length` floats: whole 64-byte lines, an
/// odd count of them, so that a walk down a column of the transpose spreads over the cache sets.
int64_t transposedPitch(int64_t length);

} // namespace directionallines

/// `rangeMapRow` of `count` floats from [low, low * ratio] onto [outLow, outHigh], clamped. A16.
void mapRangeScaled(const float *src, float *dst, int64_t count, float low, float ratio, float outLow, float outHigh);

/// A device buffer of floats as (handle, element offset), the form the GPU passes hand around.
struct DeviceBufferRef {
  uint64_t handle;
  uint64_t offset;
};

/// The same on the GPU through `gpuMathMapRange`, with float views of `src` and `dst`.
/// Throws GPUError.
void gpuMapRangeScaled(DeviceBufferRef src, DeviceBufferRef dst, int64_t count, float low, float ratio, float outLow,
                       float outHigh);

/// True when the slot holds a notifier and it reports termination. A null slot counts as empty.
bool terminationRequested(TerminateNotifier *const *notifierSlot);

/// True when two views name different memory (the negation of `sameGpuBuffer`).
inline bool gpuViewsDiffer(const GPUBufferView &a, const GPUBufferView &b) {
  return !sameGpuBuffer(a, b);
}
