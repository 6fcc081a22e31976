// The block-matching (SAD) filter on the processor: detail filter, pattern removal and measurement.
#pragma once

#include "engine/filter/SADFilterRules.h"
#include "engine/filter/SADFilterTables.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/PaddedPlane.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

/// Largest offset magnitude a pattern table may hold: the removal step's interior path reads this
/// far around a pixel without bounds checks.
constexpr int64_t kMaxPatternOffset = 24;
/// Offset pairs of a pattern table (12 picks and their negations).
constexpr int64_t kPatternPairs = 24;
/// Planes whose smaller side is below this are copied through by `filterPlane`: the largest block
/// scale needs a full half-block step inside the plane.
constexpr int64_t kMinFilterSide = 16;

/// The block-matching stage of one channel pass over float planes of one frequency level.
/// Planes are row-major floats, width x height, without padding. Owned by the caller for one pass;
/// uses the caller's memory stack, which must be the one thread's own, and whose top must be this
/// filter's pushes when `resize` runs. Not thread-safe: one filter per thread; the shared tables
/// are read-only.
class SADFilter {
public:
  SADFilter(int64_t width, int64_t height, GrowingMemoryStack *stack);
  ~SADFilter();
  SADFilter(const SADFilter &) = delete;
  SADFilter &operator=(const SADFilter &) = delete;

  /// Rebuilds the normalisation planes when the size changes.
  void resize(int64_t width, int64_t height);

  /// output = (1 - amount) input + amount x (input minus its block-coherent structure), guided by
  /// `guide`. Output may be input. Returns with output unwritten when the run is cancelled.
  void filterPlane(const float *input, const float *guide, float *output, int64_t level,
                   const SADMeasurements &measurements, float strength, float amount);

  /// Removes the measured periodic patterns of `level`; `removed` (may be null) receives their sum;
  /// `scratch` is a plane that may be overwritten. Output may be input.
  void removePatterns(const float *input, float *output, int64_t level, float *removed, float *scratch,
                      const SADMeasurements &measurements);

  /// One removal with a table of `count` (dx, dy) byte pairs, each pixel's weight times `factor`
  /// (1 removes in full). A table with an offset beyond kMaxPatternOffset is not applied: output =
  /// input and `removed` stays.
  void removePatternStep(const float *input, float *output, float *removed, const int8_t *offsets, int64_t count,
                         float factor);

  /// Measures the patterns and the block-match ratio spread of `level` on a noise sample; resizes
  /// the filter first (to 3 width x 3 height for planes under 89 pixels). Planes under 28 pixels on
  /// a side leave the measurements as they are.
  void measurePlane(const float *measured, const float *guide, int64_t width, int64_t height, int64_t level,
                    SADMeasurements &measurements);

  /// Best sector per block of the scale and its candidate list (kCellListBytes per cell); mirrors
  /// the guide by blockSize / 4 first.
  void findSectorCandidates(const PaddedPlane &guideBytes, int8_t *cellLists, int32_t *cellSectors,
                            const SADScaleParameters &scale);
  /// The same from 8 x 8 SADs the overlapping blocks share: `ring` holds sectorRingEntries entries
  /// and `rowCosts` blockCount(width) x the scale's list-1 count.
  void findSectorCandidates(const PaddedPlane &guideBytes, int8_t *cellLists, int32_t *cellSectors,
                            const SADScaleParameters &scale, uint16_t *ring, uint32_t *rowCosts);
  /// Ring entries the shared-sum sector search takes for a plane `planeWidth` pixels wide.
  static int64_t sectorRingEntries(const SADScaleParameters &scale, int64_t planeWidth);

  /// Picks the `pickCount` smallest costs of `count` offsets into `list` (dx, dy byte pairs) and
  /// sums them into bestSum, and the `worstCount` largest valid costs into worstSum. Exclusion 1:
  /// plain order; exclusion e >= 2: each pick shuts the (2e - 1)^2 offsets around it (offsets
  /// within `radius`). Costs of 0xFFFFFFFF are invalid: they count in no sum, and a listed one
  /// becomes (0, 0). Returns the number of valid picks.
  int64_t selectCandidates(const uint32_t *costs, int8_t *list, int64_t pickCount, int64_t worstCount,
                           int64_t radius, int64_t exclusion, uint32_t &bestSum, uint32_t &worstSum,
                           const int32_t *dx, const int32_t *dy, int64_t count);

  TerminateNotifier *terminateNotifier;
  int64_t width;
  int64_t height;
  GrowingMemoryStack *stack;
  MemStackFrame frame;
  PaddedPlane sectorNorm[2];
  PaddedPlane structureNorm[2];

private:
  bool cancelled() const;
  /// The best sector of one block's list-1 costs and its candidate list; `gathered` holds a sector.
  void pickSector(const uint32_t *costs, const SADScaleTables &tables, const SADScaleParameters &scale,
                  uint32_t *gathered, int8_t *list, int32_t &sector) const;
  /// Costs of list `which` (1 or 2) of `tables` for the block at (x, y) of a byte plane.
  void blockCosts(const PaddedPlane &bytes, int64_t x, int64_t y, const SADScaleParameters &scale,
                  const SADScaleTables &tables, int which, int64_t radius, uint32_t *costs) const;
};

/// The factor a removal step of pattern strength `strength` weighs its removal by, on both roads:
/// 1 from the smallest strength a measurement keeps (0.1) on, in proportion below it, 0 for a
/// strength that is not above 0.
float patternRemovalFactor(float strength);

/// The strength filterPlane divides the structure ratio by (`sadEffectiveStrength`).
inline float effectiveSADStrength(float strength) {
  return sadEffectiveStrength(strength);
}

/// Cost of an offset whose displaced block would leave the mirrored margin.
constexpr uint32_t kInvalidCost = 0xFFFFFFFFu;

/// Start of block column (or row) j of a scale's grid over a side of `side` pixels.
inline int64_t blockStart(int64_t j, int64_t side, int64_t blockSize) {
  const int64_t u = blockSize / 2;
  return (side - u * j >= u ? u * j : side - u) - blockSize / 4;
}

/// Block columns (or rows) of a scale's grid over a side of `side` pixels.
inline int64_t blockCount(int64_t side, int64_t blockSize) {
  const int64_t u = blockSize / 2;
  return (side + u - 1) / u;
}

/// Accumulates the constant plane times the tent kernel at every block of the scale's grid into
/// `plane` (cleared first, margin blockSize / 4). With `fastPath` and a grid of at least 6 x 6
/// blocks, only the bottom-right 5 x 5 blocks are accumulated and the rest copied in tiles; the
/// sums are the same bit for bit.
void accumulateCoverage(const PaddedPlane &plane, const SADScaleParameters &scale, const SADScaleTables &tables,
                        bool fastPath);

/// Byte plane of a float plane stretched from its minimum to maximum (all 128 when flat).
/// `src` rows are `srcStride` floats apart; 16-byte aligned rows.
void planeToGuideBytes(const float *src, int64_t srcStride, const PaddedPlane &bytes);
