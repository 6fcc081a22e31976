// The uniform-area search and Auto Profile: the search's pure rules, the block averages, the
// brightness-noise curve and the engine operations built on them.
#pragma once

#include "engine/foundation/Interpolators.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

class Image;
class ProfileStacks;
class WorkItemSet;

/// A rectangle in image coordinates. Plain value.
struct AreaRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};

/// Largest side of a reported area; larger finds are cut to their centre.
constexpr int64_t kMaxFlatAreaSide = 512;
/// Smallest side of an area reported as found (smaller ones give kFlatAreaTooSmall).
constexpr int64_t kMinFlatAreaSide = 128;
/// The brightness-noise curve: 8 bins of 32 over 0..256.
constexpr int kCurveBins = 8;

/// The candidate sizes of an image of `pixelCount` pixels and their weights, largest first; returns
/// the count (6 or 7). A smaller weight favours the size.
int flatAreaSizeClass(int64_t pixelCount, const int64_t *&sizes, const float *&weights);

/// Reduction factor of the candidate search: from 8 up while (W div f) x (H div f) > 262,144 and
/// both reduced sides are at least 5.
int64_t flatAreaReduction(int64_t width, int64_t height);

/// The s x s area around the reduced candidate centre (cx, cy) at factor f, kept inside W x H; a
/// size above a side keeps the side's full length from 0.
AreaRect placeCandidateArea(int64_t cx, int64_t cy, int64_t f, int64_t s, int64_t width, int64_t height);

/// Cuts an area to at most kMaxFlatAreaSide on each side, keeping its centre.
AreaRect capFlatArea(AreaRect area);

/// The search's result in its order: not found 1, not noise-like 3, clipped 4, both sides at least
/// 128 -> 0, else 2.
FindFlatAreaError flatAreaResult(bool found, bool noiseLike, bool clipped, const AreaRect &area);

/// What the score of one candidate reads.
struct FlatAreaCandidate {
  /// The three planes' measured sets (values 0..4 read).
  const NoiseParameters *sets[3] = {nullptr, nullptr, nullptr};
  /// noiseLevelScore of each set.
  float scores[3] = {1.0f, 1.0f, 1.0f};
  /// Local mean on the 0..255 scale.
  float mean = 0.0f;
  /// The brightness-noise curve at the mean.
  double curveNoise = 1.0;
  /// Weight of the candidate's size.
  float weight = 1.0f;
  /// Clipping fractions of the three planes.
  float clipFractions[3] = {0.0f, 0.0f, 0.0f};
};

/// Planes of a candidate clipped above 0.33.
int clippedPlaneCount(const float clipFractions[3]);

/// The candidate's score; false when it may not be chosen (curve value below 1e-6, fewer than two
/// measured levels). A NaN or infinite score may come out: it never compares below the best.
bool flatAreaScore(const FlatAreaCandidate &candidate, double &score);

/// A bound that the candidate's flatAreaScore cannot fall below, from its first `planes` (0 to 3)
/// measured sets (the others may be unset pointers); false when the candidate may not be chosen
/// whatever the other planes hold. With all three planes the bound is the score itself.
bool flatAreaScoreLowerBound(const FlatAreaCandidate &candidate, int planes, double &bound);

/// Mean of the per-level noise-likeness contributions of a set, at least 1.0; 1.0 when no level
/// has noise. `lumaLike` selects the stricter thresholds of luma-like channels.
float noiseLevelScore(const NoiseParameters &set, bool lumaLike);

/// Steps 4 to 6 of the curve: levels from per-bin sums and counts (a bin needs `minCount` samples
/// and a level above 0), the missing bins completed by fits, then smoothed with both ends kept.
void completeBrightnessCurve(const double sums[kCurveBins], const int64_t counts[kCurveBins], int64_t minCount,
                             double levels[kCurveBins]);

// The block averages: dst holds (width div n) x (height div n) means of n x n blocks on the 0..255
// scale; rows and columns left over are ignored. n at least 1.
void blockAverage8BitPlane(const uint8_t *src, float *dst, int64_t width, int64_t height, int64_t n);
void blockAverage16BitPlane(const uint16_t *src, float *dst, int64_t width, int64_t height, int64_t n);
void blockAverageFloatPlane(const float *src, float *dst, int64_t width, int64_t height, int64_t n);

// The engine operations (the NoiseEngine members forward to these).

/// What a search found beside its code, for the diagnostics. Plain value.
struct FlatAreaReport {
  FindFlatAreaError code = kFlatAreaNone;
  AreaRect area;
  /// noiseLevelScore of the best candidate's three channels.
  float scores[3] = {0.0f, 0.0f, 0.0f};
  /// Candidates of the loop, and how many of them were left (partly) unmeasured because their score
  /// provably could not win.
  int64_t candidates = 0;
  int64_t prunedCandidates = 0;
  /// Candidate planes measured (their per-level statistics): three per candidate without pruning.
  int64_t measuredPlanes = 0;
};

/// Finds the largest area of `image` that holds little but noise; the outputs are written only
/// when an area is found. Progress 0 to 1; a stop gives kFlatAreaCancelled. `report`, when given,
/// receives the code, the area and the best candidate's scores. `measureEveryCandidate` measures
/// every plane of every candidate, also those that cannot win (the reference the pruned loop is
/// checked against; the result is the same). `stacks`, when given, are the runners' scratch (kept
/// for a pass after the search); else the search makes its own.
FindFlatAreaError findFlatArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, int64_t &left,
                               int64_t &top, int64_t &width, int64_t &height, FlatAreaReport *report = nullptr,
                               bool measureEveryCandidate = false, ProfileStacks *stacks = nullptr);
/// Builds the engine's profile from the area `findFlatArea` finds: 1 built, 2 failed, 4 no area, 8, 16,
/// 32 built with the warning of codes 2, 3, 4.
int32_t autoProfile(NoiseEngine &engine, const Image &image);
/// autoProfile with the search's calibration-target flag and its report (the diagnostics' form).
int32_t autoProfile(NoiseEngine &engine, const Image &image, bool calibrationTarget, FlatAreaReport *report);
/// The image's noise per brightness into `curve`; false when stopped.
bool measureBrightnessNoiseCurve(NoiseEngine &engine, const Image &image, LinearInterpolator<double> &curve);
/// The same on the runners' stacks `stacks`.
bool measureBrightnessNoiseCurve(NoiseEngine &engine, const Image &image, LinearInterpolator<double> &curve,
                                 ProfileStacks &stacks);
/// One runner's share of the curve; false when stopped.
bool brightnessNoiseTileStep(NoiseEngine &engine, const Image &image, double *sums, int64_t *counts, int binCount,
                             WorkItemSet &set, GrowingMemoryStack *stack);
