// Area analyses of the profile search: level uniformity, uniform-area candidates, structure weights.
#pragma once

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

/// The constants of the area analyses: one process-wide record, set up once and read-only after.
/// Fields in the order the uniform-area search of the engine operations expects them.
struct AreaAnalysisParameters {
  int64_t directionSet; ///< direction set of measureDirectionalStructure
  int64_t levels;       ///< pyramid levels of measureDirectionalStructure
  int64_t window;       ///< analysis window of the uniform-area search (samples)
  int64_t border;       ///< border around the window (samples)
  int64_t searchParameterA; ///< read only by the uniform-area search
  float searchParameterB;   ///< read only by the uniform-area search
  float structureRatioLow;  ///< structure ramp: weight 1 at or below
  float structureRatioHigh; ///< structure ramp: weight 0 at or above
  float residualRatioLow;
  float residualRatioHigh;
  float unreadValue;        ///< kept for the record's layout; nothing reads it
  int64_t searchParameterC; ///< read only by the uniform-area search
};

/// Window and border sizes by direction set (rows) and level count 1 to 5 (columns).
extern const int64_t areaWindowTable[5][5];
extern const int64_t areaBorderTable[5][5];

/// The record, with window and border looked up for its set and level count. Thread-safe.
const AreaAnalysisParameters &areaAnalysisParameters();

/// The per-level local-RMS statistics (values 0 to 54) of one channel of a sample area (width x
/// height floats, read only) with margin 2; the rest of `out` is cleared. Stops at the first level
/// whose region would have to shrink or that is narrower than 3. Uses its own scratch stack.
/// Thread-safe for distinct outputs.
void measureAreaUniformity(const float *plane, int64_t width, int64_t height, NoiseParameters &out);

/// Proposes up to bins x perBin places of lowest local deviation (window (2 rx + 1) x (2 ry + 1),
/// background box radius r0) in a plane on the 0 ... 255 scale, at most perBin per brightness
/// bin of 256 / bins, in the order found; unfilled slots get -1 and -1.0. The four arrays hold
/// bins x perBin entries and stay the caller's. Thread-safe for distinct outputs.
void findUniformAreaCandidates(const float *plane, int64_t width, int64_t height, int64_t rx, int64_t ry, int64_t r0,
                               int64_t bins, int64_t perBin, int64_t *xs, int64_t *ys, float *means,
                               float *deviations);

/// Multiplies `weights` (width x height, in place) by weights in [0, 1] that fall to 0 where
/// structure or uneven noise shows in `plane`; `lowPass` and `residualRms` receive the level-0
/// smooth plane and the level-0 local RMS of the directional residual. `noise` holds the scale-A
/// direction energies of the record's direction set, measured before. Scratch on `stack` (the
/// calling thread's own). A plane too large for the set's slanted lines is a fatal assertion.
void measureDirectionalStructure(const float *plane, float *weights, float *lowPass, float *residualRms, int64_t width,
                                 int64_t height, const NoiseParameters &noise, GrowingMemoryStack &stack);
