// measureDirectionalStructure: weights that fall where structure or uneven noise shows.
#include "engine/filter/AreaUniformity.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/NoiseMeasurementDetail.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SampleRows.h"

#include <cmath>
#include <utility>

using noisemeasure::boxRowsColumns;
using noisemeasure::RowColumnLines;
using noisemeasure::smoothAlongDirection;

namespace {

constexpr uint64_t kScratchTag = 0x023CE1A7;
constexpr float kHalfPi = 1.5707964f;
// Keeps the ratios finite on flat areas.
constexpr float kRatioBias = 0.0001f;
// Windows of the two tests: 5 x 5 local against 21 x 21 surroundings.
constexpr int64_t kLocalRadius = 2;
constexpr int64_t kWideRadius = 10;
constexpr int64_t kLineRecords = 2 + NoiseParameters::kDirectionCount;

// weights *= w (w at `level`, w and tmp level-0 sized), bringing w up level by level first.
void multiplyAtLevelZero(float *weights, float *w, float *tmp, int64_t level, const PyramidLayout &layout) {
  // Each pass takes level k to k - 1 and swaps, so src always points at the newest plane. From
  // level 2 the data goes w, tmp, w; from level 1 it ends in tmp; at level 0 w is used directly.
  // Treat both planes as overwritten afterwards.
  float *src = w;
  float *dst = tmp;
  for (int64_t k = level; k >= 1; --k) {
    upsamplePlane2x(src, dst, layout.width[k], layout.height[k], layout.oddWidth[k - 1] != 0,
                    layout.oddHeight[k - 1] != 0);
    std::swap(src, dst);
  }
  multiplyRows(weights, src, weights, layout.size[0]);
}

} // namespace

// Each level splits off its detail, smooths it along the direction that responds most strongly,
// and turns two ratios into factors multiplied into weights, so the caller must have filled
// weights beforehand. lowPass and residualRms are written at level 0 only.
void measureDirectionalStructure(const float *plane, float *weights, float *lowPass, float *residualRms, int64_t width,
                                 int64_t height, const NoiseParameters &noise, GrowingMemoryStack &stack) {
  const AreaAnalysisParameters &params = areaAnalysisParameters();
  const int set = int(params.directionSet);
  const DirectionSet &d = directionSets[set];
  const int64_t r = d.scales[0].radius;
  const int64_t g = d.scales[0].energyRadius;
  const int64_t dirCount = d.directionCount;
  const int64_t n = width * height;
  // Rounds up to a multiple of 4 floats, for example 10 samples to 12, so each direction's plane
  // starts a whole number of 16-byte vectors after the first.
  const int64_t stride = (n + 3) & ~int64_t(3);
  const uint64_t planeBytes = uint64_t(n) * sizeof(float);
  const uint64_t directionBytes = uint64_t(dirCount * stride) * sizeof(float);

  MemStackFrame frame(&stack);
  FramePopGuard<MemStackFrame> guard(frame);
  float *levelA = nullptr, *levelB = nullptr, *x = nullptr, *smooth = nullptr, *residual = nullptr;
  float *local = nullptr, *t1 = nullptr, *t2 = nullptr, *p = nullptr, *q = nullptr;
  uint8_t *index = nullptr;
  DirectionalLines *lines = nullptr;
  frame.push(kScratchTag, {{&levelA, planeBytes},
                           {&levelB, planeBytes},
                           {&x, planeBytes},
                           {&smooth, planeBytes},
                           {&residual, planeBytes},
                           {&local, planeBytes},
                           {&t1, planeBytes},
                           {&t2, planeBytes},
                           {&p, directionBytes},
                           {&q, directionBytes},
                           {&index, uint64_t(n)},
                           {&lines, kLineRecords * sizeof(DirectionalLines)}});
  lines = noisemeasure::makeLineRecords(lines, kLineRecords);
  const RowColumnLines rc{&lines[0], &lines[1]};
  const DirectionalLines *dirs = lines + 2;

  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const float *level = plane;
  float *next = levelA;
  for (int64_t l = 0; l < params.levels; ++l) {
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    const int64_t ln = w * h;
    // The plane size changes with each level, so the records are rebuilt in place; rc and dirs
    // point into the same array and follow along.
    lines[0].init(w, h, 0.0f);
    lines[1].init(w, h, kHalfPi);
    for (int64_t j = 0; j < dirCount; ++j)
      lines[2 + j].init(w, h, d.angles[j]);

    // Detail X = L - up(down(3 x 3 box of L)); level 0 leaves the smooth plane in lowPass.
    boxRowsColumns(rc, level, t2, t1, 1, false);
    // The halved plane in next is both the source of the upsampled low pass and the input of the
    // next level.
    downsamplePlane2x(t2, next, w, h);
    upsamplePlane2x(next, t2, layout.width[l + 1], layout.height[l + 1], layout.oddWidth[l] != 0,
                    layout.oddHeight[l] != 0);
    subtractRows(level, t2, x, ln);
    // Copied now because the direction loop below reuses t2.
    if (l == 0)
      copyBytes(lowPass, t2, ln * int64_t(sizeof(float)));

    for (int64_t j = 0; j < dirCount; ++j) {
      float *pj = p + j * stride;
      float *qj = q + j * stride;
      const DirectionalLines *pair = d.pairDirection[j] >= 0 ? &dirs[d.pairDirection[j]] : nullptr;
      smoothAlongDirection(dirs[j], pair, d.pairRadius[j], x, pj, t1, r);
      squareRow(pj, t1, ln);
      boxRowsColumns(rc, t1, qj, t2, g, true);
      sqrtAbsRow(qj, qj, ln);
      // Dividing by the direction's own noise figure puts the responses on one scale before the
      // argmax compares them.
      scaleRow(qj, qj, ln, 1.0f / std::fabs(noise.directionNoiseA(set, int(l), int(j))));
      // The second pass smooths what the first left over and adds it back. qj is already final, so
      // this changes the smoothed value but not which direction wins. local is free as scratch
      // until the structure test.
      if (d.refineResidual) {
        subtractRows(x, pj, t1, ln);
        smoothAlongDirection(dirs[j], pair, d.pairRadius[j], t1, t2, local, r);
        addRows(pj, t2, pj, ln);
      }
    }
    argmaxAcrossPlanes(q, index, t1, ln, stride, dirCount);
    gatherByIndex(index, p, smooth, stride, ln);
    subtractRows(x, smooth, residual, ln);

    squareRow(residual, t1, ln);
    if (l == 0) {
      // Through scratch: the caller's plane need not be aligned for the vector kernel.
      boxRowsColumns(rc, t1, t2, local, 1, true);
      sqrtAbsRow(t2, t2, ln);
      copyBytes(residualRms, t2, ln * int64_t(sizeof(float)));
    }
    // Structure test: the smoothed part against the residual, both over 5 x 5.
    boxRowsColumns(rc, t1, local, t2, kLocalRadius, true);
    sqrtAbsRow(local, local, ln);
    squareRow(smooth, t1, ln);
    // Same radius and border flag as for local, so border effects of the box enter both sides of
    // the ratio alike.
    boxRowsColumns(rc, t1, t1, t2, kLocalRadius, true);
    sqrtAbsRow(t1, t1, ln);
    divideRowsBiased(t1, local, t1, ln, kRatioBias);
    // The output range is reversed: a ratio at or below the low limit gives 1 and keeps the
    // weight, one at or above the high limit gives 0 and clears it.
    rangeMapRow(t1, t1, ln, params.structureRatioLow, params.structureRatioHigh, 1.0f, 0.0f);
    multiplyAtLevelZero(weights, t1, t2, l, layout);
    // Residual test: the local residual against its 21 x 21 surroundings.
    squareRow(residual, t1, ln);
    boxRowsColumns(rc, t1, t1, t2, kWideRadius, false);
    sqrtAbsRow(t1, t1, ln);
    divideRowsBiased(local, t1, t1, ln, kRatioBias);
    rangeMapRow(t1, t1, ln, params.residualRatioLow, params.residualRatioHigh, 1.0f, 0.0f);
    multiplyAtLevelZero(weights, t1, t2, l, layout);

    // Level 0 reads the caller's plane and fills levelA, level 1 reads levelA and fills levelB,
    // level 2 the reverse, so the input plane is never overwritten.
    level = next;
    next = next == levelA ? levelB : levelA;
  }
}
