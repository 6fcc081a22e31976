// Steps shared by the block-matching filter's operations (not for use outside them).
#pragma once

#include "engine/filter/SADFilterTables.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/PaddedPlane.h"

#include <cstdint>

namespace sadfilter {

/// Box mean of radius r along the rows (into `tmp`) and then the columns (into `dst`) of a packed
/// width x height plane; `dst` may be `src`. Pushes and pops a small block on `stack` under `tag`.
void boxFilterRowsThenColumns(GrowingMemoryStack &stack, uint64_t tag, const float *src, float *dst, float *tmp,
                              int64_t width, int64_t height, int64_t radius);

/// dst = norm x (sum over the blocks of the scale's grid, and over `entries` offsets of each
/// block's list, of src's displaced block times the tent kernel, weighted by the block's weight).
/// `weights` null means weight 1 for every block; blocks of weight 0 are skipped. Mirrors src by
/// blockSize / 4 first; dst is cleared first. Lists hold kCellListBytes per cell.
void accumulateLists(const PaddedPlane &src, const PaddedPlane &dst, const int8_t *cellLists, const float *weights,
                     int64_t entries, const SADScaleParameters &scale, const SADScaleTables &tables,
                     const PaddedPlane &norm);

/// Block values of one scale, smoothed over the block grid with sector coherence: `weights` (the
/// values on entry) become value x max(mapped mean, mapped coherent mean); `means` and `coherent`
/// are scratch of one float per cell.
struct ScaleWeights {
  float *weights;
  float *values;
  float *means;
  float *coherent;
  const int32_t *sectors;
  int64_t cols;
  int64_t rows;
};
void smoothWeights(const ScaleWeights &b, const SADScaleParameters &scale);

/// A block's value from its best and worst sums: the structure ratio over the strength `s`,
/// mapped between the thresholds.
float structureValue(uint32_t bestSum, uint32_t worstSum, const SADScaleParameters &scale, float s, float low,
                     float high);

/// a = the mean of the packed width x height plane p over the `count` displaced pixels of the
/// table that lie inside the plane (0 when none does); the table's offsets must be within
/// kMaxPatternOffset.
void latticeAverage(const float *p, float *a, int64_t width, int64_t height, const int8_t *offsets, int64_t count);
/// Its two paths, equal for every input; the AVX2 one only where blockkernels::useAVX2() is true.
void latticeAverageScalar(const float *p, float *a, int64_t width, int64_t height, const int8_t *offsets,
                          int64_t count);
void latticeAverageAVX2(const float *p, float *a, int64_t width, int64_t height, const int8_t *offsets,
                        int64_t count);

/// The removal of a pattern's lattice average `a` weighted by the energy ratio r = sqrt(|s1|) /
/// (sqrt(|s2|) + 1e-6): weight 1 for r <= full, 0 for r >= none, else (none - r) / (none - full),
/// times `factor` (patternRemovalFactor); output = input - a weight, and `removed` (may be null)
/// += a weight. Output may be input.
/// The energies are box means of squares, whose running sums can end a rounding error below zero:
/// their magnitude is taken, as the GPU road's root does, so that no pixel gets a NaN weight.
void removeWeightedPattern(const float *input, const float *a, const float *s1, const float *s2, float *output,
                           float *removed, int64_t n, float full, float none, float factor);
/// Its two paths, equal bit for bit; the AVX2 one only where blockkernels::useAVX2() is true.
void removeWeightedPatternScalar(const float *input, const float *a, const float *s1, const float *s2, float *output,
                                 float *removed, int64_t n, float full, float none, float factor);
void removeWeightedPatternAVX2(const float *input, const float *a, const float *s1, const float *s2, float *output,
                               float *removed, int64_t n, float full, float none, float factor);

/// The valid costs of a list (those other than kInvalidCost): how many, the smallest and the largest.
struct ValidCosts {
  int64_t count;
  uint32_t low;
  uint32_t high;
};

/// The valid costs of a list: their count, the smallest cost of all (kInvalidCost when none is
/// valid) and the largest valid one (0 when none is).
ValidCosts validCostsOf(const uint32_t *costs, int64_t count);
/// Its two paths, equal for every input; the AVX2 one only where blockkernels::useAVX2() is true.
ValidCosts validCostsOfScalar(const uint32_t *costs, int64_t count);
ValidCosts validCostsOfAVX2(const uint32_t *costs, int64_t count);

/// The valid cost at 0-based ascending position `smallRank` into `smallest` and the one at
/// descending position `largeRank` into `largest`; a negative rank leaves its output alone, and
/// each rank must be below `valid.count`. Exact: the keys the radix selects give, in one counting
/// pass over the valid range and a pass that gathers the two bins holding the ranks.
void validCostRanks(const uint32_t *costs, int64_t count, const ValidCosts &valid, int64_t smallRank, int64_t largeRank,
                    uint32_t &smallest, uint32_t &largest);

/// The sum (modulo 2^32, as adding them one by one gives it) of the `picks` smallest valid costs,
/// with the largest of them in `last`; 0 < picks <= valid.count.
uint32_t smallestValidSum(const uint32_t *costs, int64_t count, const ValidCosts &valid, int64_t picks, uint32_t &last);

/// Entries smallestValidSumPadded takes a list padded to.
constexpr int64_t kCostPadding = 8;

/// smallestValidSum of a list padded with kInvalidCost to a multiple of kCostPadding entries
/// (`paddedCount`), by a search on the value: the last pick is the largest value with fewer than
/// `picks` costs below it, each count one vector pass. The same sum and last pick.
uint32_t smallestValidSumPadded(const uint32_t *costs, int64_t paddedCount, const ValidCosts &valid, int64_t picks,
                                uint32_t &last);
/// gathered[m] = costs[members[m]] for m < n, then kInvalidCost up to the next multiple of
/// kCostPadding, which it returns; `members` must hold that many readable entries.
int64_t gatherPaddedCosts(const uint32_t *costs, const int32_t *members, int64_t n, uint32_t *gathered);
/// Its two paths, equal for every input; the AVX2 one only where blockkernels::useAVX2() is true.
int64_t gatherPaddedCostsScalar(const uint32_t *costs, const int32_t *members, int64_t n, uint32_t *gathered);
int64_t gatherPaddedCostsAVX2(const uint32_t *costs, const int32_t *members, int64_t n, uint32_t *gathered);

/// The count of a padded list's costs below x, with their sum modulo 2^32 into `sum`.
int64_t costsBelow(const uint32_t *costs, int64_t paddedCount, uint32_t x, uint32_t &sum);
/// Its two paths, equal for every input; the AVX2 one only where blockkernels::useAVX2() is true.
uint32_t smallestValidSumPaddedSSE2(const uint32_t *costs, int64_t paddedCount, const ValidCosts &valid, int64_t picks,
                                    uint32_t &last);
uint32_t smallestValidSumPaddedAVX2(const uint32_t *costs, int64_t paddedCount, const ValidCosts &valid, int64_t picks,
                                    uint32_t &last);

/// The split of a list's costs the one-pass plain picks take, by value: costs below `keptEnd` go to
/// `kept` (cost and index, in offset order), those in [largeLo, largeHi) to `large`, and those in
/// [largeHi, end) are summed (modulo 2^32) into `aboveSum`. The thresholds lie at or below end,
/// and end at or below kInvalidCost, so an invalid cost falls in none; the buffers hold every cost
/// that falls in theirs.
struct KeptCost {
  uint32_t cost;
  int32_t index;
};
struct CostSplit {
  uint32_t keptEnd;
  uint32_t largeLo;
  uint32_t largeHi;
  uint32_t end;
};
void splitCosts(const uint32_t *costs, int64_t count, const CostSplit &split, KeptCost *kept, int64_t &keptCount,
                uint32_t *large, int64_t &largeCount, uint32_t &aboveSum);
/// Its two paths, equal for every input; the AVX2 one only where blockkernels::useAVX2() is true.
void splitCostsScalar(const uint32_t *costs, int64_t count, const CostSplit &split, KeptCost *kept, int64_t &keptCount,
                      uint32_t *large, int64_t &largeCount, uint32_t &aboveSum);
void splitCostsAVX2(const uint32_t *costs, int64_t count, const CostSplit &split, KeptCost *kept, int64_t &keptCount,
                    uint32_t *large, int64_t &largeCount, uint32_t &aboveSum);

/// Plain-order picks and the worst sum of a list whose picks all lie among its valid costs
/// (0 < pickCount <= valid.count), as SADFilter::selectCandidates gives them, from the histogram
/// and one pass: that pass keeps, in offset order, the costs of the bins up to the last pick's
/// (every pick and its ties lie there), sums the bins above the worst rank's and gathers that bin.
/// False, with nothing written, when those bins hold more keys than the stack buffers take.
bool plainPicksInOnePass(const uint32_t *costs, int64_t count, const ValidCosts &valid, int64_t pickCount,
                         int64_t worst, const int32_t *dx, const int32_t *dy, int8_t *list, uint32_t &bestSum,
                         uint32_t &worstSum, int64_t &validPicks);

} // namespace sadfilter
