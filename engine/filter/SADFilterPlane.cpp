// SADFilter::filterPlane: subtracts the block-coherent structure of a plane twice per block scale.
#include "engine/filter/SADFilter.h"

#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/foundation/ErrorLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Filters a plane by estimating its block-coherent structure and subtracting it from a working
// copy. For each enabled scale, sector lists found on the guide average the working plane t into
// u, block matching on u gives every cell a second list and a weight, and those gather the
// structure of u into v, which is subtracted from t. The second scale starts from what the first
// left in t. The measured ratio quantiles set the thresholds for the weights. Output is written
// only at the end, so a cancelled run leaves it untouched.
constexpr uint64_t kTagFilterPlanes = 0x26733FD;
constexpr uint64_t kTagFilterScale = 0x26722FD;
// ID1 of the assertion on a level outside 0 .. 4.
constexpr uint64_t kBadLevelId = 0x26733FE;
// Margin 8 covers blockSize / 4 of both scales.
constexpr int64_t kWorkMargin = 8;
constexpr int kAlignLog2 = 4;
// Keeps the structure ratio finite when the best matches are exact.
constexpr float kRatioBias = 0.00001f;
// Neighbours of a block within the smoothing radius 3: (2 x 3 + 1)^2 - 1.
constexpr float kSmoothingNeighbours = 48.0f;

} // namespace

namespace sadfilter {

// Damps the weight of cells whose surroundings show no structure. Two measures are taken over the
// neighbourhood: the plain mean of the values, own cell included, and a mean over the neighbours
// alone that counts those with a similar sector more. Sums read values while weights change only
// afterwards, so the visiting order does not matter. The caller must ensure smoothingLevel is
// above 0, or the first mapping has no range.
void smoothWeights(const ScaleWeights &b, const SADScaleParameters &scale) {
  const int64_t r = scale.smoothingRadius;
  for (int64_t k = 0; k < b.rows; ++k)
    for (int64_t j = 0; j < b.cols; ++j) {
      const int64_t cell = k * b.cols + j;
      const float own = b.values[cell];
      float sum1 = own;
      float sum2 = 0.0f;
      int64_t c = 0;
      for (int64_t kk = std::max<int64_t>(0, k - r); kk <= std::min(b.rows - 1, k + r); ++kk)
        for (int64_t jj = std::max<int64_t>(0, j - r); jj <= std::min(b.cols - 1, j + r); ++jj) {
          const int64_t other = kk * b.cols + jj;
          if (other == cell)
            continue;
          // Counts the neighbours that exist: 48 inside the plane for radius 3, but 15 in a
          // corner.
          ++c;
          const float v = b.values[other];
          sum1 += v;
          const float distance = float(std::abs(b.sectors[cell] - b.sectors[other])) / scale.sectorDistanceScale;
          // A neighbour's share shrinks with the sector difference: with a distance scale of 4,
          // sectors 2 and 5 differ by 0.75 and the value counts a quarter.
          sum2 += (1.0f - std::min(1.0f, distance)) * v;
        }
      b.coherent[cell] = sadCoherentMean(sum2, int(c));
      b.means[cell] = sum1 / float(c + 1);
    }
  const int64_t n = b.cols * b.rows;
  rangeMapRow(b.means, b.means, n, scale.smoothingLevel / 2, scale.smoothingLevel, 0.0f, 1.0f);
  rangeMapRow(b.coherent, b.coherent, n, float(scale.minCoherentNeighbours) / kSmoothingNeighbours,
              float(scale.fullCoherentNeighbours) / kSmoothingNeighbours, 0.0f, 1.0f);
  // Either measure is enough to keep a cell, hence the larger of the two.
  maxRows(b.means, b.coherent, b.means, n);
  multiplyRows(b.weights, b.means, b.weights, n);
}

// Turns a cell's cost sums into a weight of 0 .. 1. A ratio of 2 with s = 1, low = 1.5 and high =
// 2.5 gives 0.5; s = 1.25 lowers the ratio to 1.6 and the weight to 0.1.
float structureValue(uint32_t bestSum, uint32_t worstSum, const SADScaleParameters &scale, float s, float low,
                     float high) {
  const float picks = float(scale.listBCount - 1);
  const float ratio = (picks * float(worstSum) / (float(bestSum) + kRatioBias)) / float(scale.worstCount) / s;
  return sadBlockValue(ratio, low, high);
}

} // namespace sadfilter

namespace {

// Treats the rows as one run from the left margin, so margin columns are subtracted too, but not
// the margin rows above and below. Both planes need the same layout; filterPlane makes v as a copy
// of t's.
void subtractPlanes(const PaddedPlane &t, const PaddedPlane &v) {
  const int64_t n = t.height * t.stride / 4;
  float *tData = reinterpret_cast<float *>(t.data - t.margin * t.elementSize);
  const float *vData = reinterpret_cast<const float *>(v.data - v.margin * v.elementSize);
  subtractRows(tData, vData, tData, n);
}

} // namespace

void SADFilter::filterPlane(const float *input, const float *guide, float *output, int64_t level,
                            const SADMeasurements &measurements, float strength, float amount) {
  if (level < 0 || level > 4)
    fatalAssertion("SAD filter level out of range", kBadLevelId, 0);
  const int64_t w = width;
  const int64_t h = height;
  const int64_t n = w * h;
  // The negated test sends a NaN pattern strength the same way as a negative one: the plane passes
  // through unfiltered.
  if (!(measurements.patternStrengths[level][0] >= 0.0f) || w < kMinFilterSide || h < kMinFilterSide) {
    if (output != input)
      std::memmove(output, input, size_t(n) * sizeof(float));
    return;
  }
  const SADFilterStatics &statics = sadFilterStatics();
  MemStackFrame work(stack);
  FramePopGuard<MemStackFrame> guard(work);
  PaddedPlane g1, g2, t, u, v;
  initPaddedPlane(g1, w, h, kWorkMargin, 1, kAlignLog2);
  copyPaddedPlane(g2, g1);
  initPaddedPlane(t, w, h, kWorkMargin, 4, kAlignLog2);
  copyPaddedPlane(u, t);
  copyPaddedPlane(v, t);
  // Cells are counted for a spacing of 8 pixels and the buffers are shared by both scales: 100 x
  // 60 gives 13 * 8 = 104.
  const int64_t cells = ((w + 7) / 8) * ((h + 7) / 8);
  uint8_t *g1Buffer, *g2Buffer, *tBuffer, *uBuffer, *vBuffer;
  float *x, *tmp, *weights, *values;
  int8_t *listA, *listB;
  int32_t *sectors;
  work.push(kTagFilterPlanes, {{&g1Buffer, g1.bufferSize}, {&g2Buffer, g2.bufferSize}, {&tBuffer, t.bufferSize},
                               {&uBuffer, u.bufferSize}, {&vBuffer, v.bufferSize}, {&x, n * 4}, {&tmp, n * 4},
                               {&listA, cells * kCellListBytes}, {&listB, cells * kCellListBytes},
                               {&weights, cells * 4}, {&values, cells * 4}, {&sectors, cells * 4}});
  setPaddedPlaneBuffer(g1, g1Buffer);
  setPaddedPlaneBuffer(g2, g2Buffer);
  setPaddedPlaneBuffer(t, tBuffer);
  setPaddedPlaneBuffer(u, uBuffer);
  setPaddedPlaneBuffer(v, vBuffer);

  // Guide: the plane plus its 3 x 3 box mean, stretched to bytes.
  sadfilter::boxFilterRowsThenColumns(*stack, kTagFilterPlanes, guide, x, tmp, w, h, 1);
  addRows(x, guide, x, n);
  planeToGuideBytes(x, w, g1);

  // From here on t carries the result, and input stays intact for the final blend.
  importPlaneRows(t, input);
  const float s = effectiveSADStrength(strength);

  for (int si = 0; si < 2; ++si) {
    const SADScaleParameters &scale = sadScaleParameters[si];
    if (scale.enabled == 0)
      continue;
    const int64_t idx = scale.scaleIndex;
    const SADScaleTables &tables = *statics.scaleTables[idx];
    const int64_t bs = scale.blockSize;
    const int64_t cols = blockCount(w, bs);
    const int64_t rows = blockCount(h, bs);

    // The sectors come from the guide in both scales, whereas the matching below uses the plane as
    // filtered so far.
    findSectorCandidates(g1, listA, sectors, scale);
    if (cancelled())
      return;
    sadfilter::accumulateLists(t, u, listA, nullptr, scale.listACount, scale, tables, sectorNorm[idx]);
    // x held the guide image, which is no longer needed once g1 exists, so it serves as a tight
    // copy of u.
    exportPlaneRows(u, x);
    planeToGuideBytes(x, w, g2);
    mirrorPlaneBorders(g2, bs / 4);

    const float m = measurements.ratioMedians[idx][level];
    const float upper = measurements.ratioUpperQuantiles[idx][level];
    // With a median of 1.2, an upper quantile of 2.0 and factors 0.25 and 0.75, the thresholds are
    // 1.4 and 1.8.
    const float low = m + scale.lowFactors[level] * (upper - m);
    const float high = m + scale.highFactors[level] * (upper - m);
    {
      // A frame of its own releases these buffers before the rounds below and before the next
      // scale pushes again.
      MemStackFrame perScale(stack);
      FramePopGuard<MemStackFrame> scaleGuard(perScale);
      uint32_t *costs;
      float *means, *coherent;
      perScale.push(kTagFilterScale, {{&costs, tables.count2 * 4}, {&means, cells * 4}, {&coherent, cells * 4}});
      const int64_t picks = scale.listBCount - 1;
      for (int64_t k = 0; k < rows; ++k) {
        const int64_t by = blockStart(k, h, bs);
        for (int64_t j = 0; j < cols; ++j) {
          const int64_t bx = blockStart(j, w, bs);
          const int64_t cell = k * cols + j;
          blockCosts(g2, bx, by, scale, tables, 2, scale.structureSearchRadius, costs);
          int8_t *list = listB + cell * kCellListBytes;
          uint32_t bestSum = 0;
          uint32_t worstSum = 0;
          selectCandidates(costs, list, picks, scale.worstCount, scale.structureSearchRadius, 1, bestSum, worstSum,
                           tables.dx2, tables.dy2, tables.count2);
          // The block itself is the last entry of its list, which is why only listBCount - 1
          // offsets are searched.
          list[2 * picks] = 0;
          list[2 * picks + 1] = 0;
          const float value = sadfilter::structureValue(bestSum, worstSum, scale, s, low, high);
          weights[cell] = value;
          // A second copy, because smoothing changes weights but needs the raw values of the
          // neighbours.
          values[cell] = value;
        }
      }
      if (scale.smoothingLevel > 0)
        sadfilter::smoothWeights({weights, values, means, coherent, sectors, cols, rows}, scale);
    }
    if (cancelled())
      return;

    // The first round uses the u built for the matching. The second averages the reduced t again
    // with the same lists and weights, which picks up structure the first one left.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        sadfilter::accumulateLists(t, u, listA, nullptr, scale.listACount, scale, tables, sectorNorm[idx]);
        if (cancelled())
          return;
      }
      sadfilter::accumulateLists(u, v, listB, weights, scale.listBCount, scale, tables, structureNorm[idx]);
      if (cancelled())
        return;
      subtractPlanes(t, v);
    }
  }
  exportPlaneRows(t, x);
  // An amount of 0 returns the input and 1 the filtered plane. Reading input here is still valid
  // when output is the same buffer.
  blendRows(input, x, output, n, 1.0f - amount, amount);
}
