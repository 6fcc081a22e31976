// The block-matching filter: normalisation planes, block searches and the detail filter.
#include "engine/filter/SADFilter.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/filter/SADRatioCosts.h"
#include "engine/foundation/Checksums.h"
#include "engine/foundation/ErrorLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

namespace {

constexpr uint64_t kTagResize = 0x153B11DB;
constexpr uint64_t kTagSectorSearch = 0xA4B74C0;
constexpr int kAlignLog2 = 4;
// Guide value of a flat plane: the middle of the byte range.
constexpr uint8_t kFlatGuide = 128;
// The fast normalisation path needs the 5 x 5 corner blocks and one more row and column of blocks.
constexpr int64_t kCornerBlocks = 5;

void setPlaneBuffer(PaddedPlane &plane, void *buffer) {
  setPaddedPlaneBuffer(plane, buffer);
}

float *floatRow(const PaddedPlane &plane, int64_t y) {
  return reinterpret_cast<float *>(plane.data + y * plane.stride);
}

// Tile map of the fast path: tile 0 is covered by one block, tiles 1 .. c0 like the interior.
int64_t sourceTile(int64_t t, int64_t c0) {
  return t == 0 ? c0 : (t <= c0 ? c0 + 1 : t);
}

void copyClippedTile(const PaddedPlane &plane, const SADScaleParameters &scale, int64_t fromX, int64_t fromY,
                     int64_t toX, int64_t toY, int64_t tileW, int64_t tileH) {
  const int64_t u = scale.blockSize / 2;
  const uint8_t *src = plane.data + fromY * plane.stride + fromX * 4;
  uint8_t *dst = plane.data + toY * plane.stride + toX * 4;
  if (tileW == u && tileH == u) {
    scale.copyTileKernel(src, plane.stride, dst, plane.stride);
    return;
  }
  for (int64_t r = 0; r < tileH; ++r)
    std::memcpy(dst + r * plane.stride, src + r * plane.stride, size_t(tileW * 4));
}

} // namespace

namespace sadfilter {

void boxFilterRowsThenColumns(GrowingMemoryStack &stack, uint64_t tag, const float *src, float *dst, float *tmp,
                              int64_t width, int64_t height, int64_t radius) {
  constexpr float kHalfPi = 1.57079632679489661923f;
  void *block = stack.push(2 * sizeof(DirectionalLines), tag);
  auto *rows = new (block) DirectionalLines(width, height, 0.0f);
  auto *columns =
      new (static_cast<uint8_t *>(block) + sizeof(DirectionalLines)) DirectionalLines(width, height, kHalfPi);
  boxFilterAlongLines(*rows, src, tmp, radius, false);
  boxFilterAlongLines(*columns, tmp, dst, radius, false);
  stack.pop();
}

void accumulateLists(const PaddedPlane &src, const PaddedPlane &dst, const int8_t *cellLists, const float *weights,
                     int64_t entries, const SADScaleParameters &scale, const SADScaleTables &tables,
                     const PaddedPlane &norm) {
  const int64_t bs = scale.blockSize;
  const int64_t w = src.width;
  const int64_t h = src.height;
  mirrorPlaneBorders(src, bs / 4);
  std::memset(dst.buffer, 0, size_t(dst.bufferSize));
  const int64_t cols = blockCount(w, bs);
  const int64_t rows = blockCount(h, bs);
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t y = blockStart(k, h, bs);
    for (int64_t j = 0; j < cols; ++j) {
      const int64_t cell = k * cols + j;
      const float weight = weights != nullptr ? weights[cell] : 1.0f;
      if (weight == 0.0f)
        continue;
      const int64_t x = blockStart(j, w, bs);
      float *out = reinterpret_cast<float *>(dst.data + y * dst.stride + x * 4);
      const int8_t *list = cellLists + cell * kCellListBytes;
      for (int64_t e = 0; e < entries; ++e) {
        const int64_t dx = list[2 * e];
        const int64_t dy = list[2 * e + 1];
        const float *in = reinterpret_cast<const float *>(src.data + (y + dy) * src.stride + (x + dx) * 4);
        scale.accumulateKernel(in, src.stride, out, dst.stride, tables.tentKernel, weight);
      }
    }
  }
  for (int64_t y = 0; y < h; ++y)
    multiplyRows(floatRow(dst, y), floatRow(norm, y), floatRow(dst, y), w);
}

} // namespace sadfilter

void accumulateCoverage(const PaddedPlane &plane, const SADScaleParameters &scale, const SADScaleTables &tables,
                        bool fastPath) {
  const int64_t bs = scale.blockSize;
  const int64_t u = bs / 2;
  const int64_t q = bs / 4;
  const int64_t w = plane.width;
  const int64_t h = plane.height;
  std::memset(plane.buffer, 0, size_t(plane.bufferSize));
  const int64_t cols = blockCount(w, bs);
  const int64_t rows = blockCount(h, bs);
  const bool corner = fastPath && cols > kCornerBlocks && rows > kCornerBlocks;
  const int64_t j0 = corner ? cols - kCornerBlocks : 0;
  const int64_t k0 = corner ? rows - kCornerBlocks : 0;
  for (int64_t k = k0; k < rows; ++k) {
    const int64_t y = blockStart(k, h, bs);
    for (int64_t j = j0; j < cols; ++j) {
      const int64_t x = blockStart(j, w, bs);
      float *out = reinterpret_cast<float *>(plane.data + y * plane.stride + x * 4);
      scale.accumulateKernel(tables.constantPlane, tables.kernelSize * 4, out, plane.stride, tables.tentKernel, 1.0f);
    }
  }
  if (!corner)
    return;
  // Coverage repeats every u pixels: tiles left of and above the corner region copy its first
  // (single-covered) or second (interior) tiles. Tiles reading the first ones go first, before the
  // second pass overwrites the corner's first tile column and row.
  const int64_t tilesX = (w + 2 * q + u - 1) / u;
  const int64_t tilesY = (h + 2 * q + u - 1) / u;
  for (int pass = 0; pass < 2; ++pass)
    for (int64_t tr = 0; tr < tilesY; ++tr)
      for (int64_t tc = 0; tc < tilesX; ++tc) {
        if (tc > j0 && tr > k0)
          continue; // complete in the corner accumulation
        const bool edge = tc == 0 || tr == 0;
        if (edge != (pass == 0))
          continue;
        const int64_t toX = u * tc - q;
        const int64_t toY = u * tr - q;
        const int64_t tileW = std::min(u, w + q - toX);
        const int64_t tileH = std::min(u, h + q - toY);
        copyClippedTile(plane, scale, u * sourceTile(tc, j0) - q, u * sourceTile(tr, k0) - q, toX, toY, tileW, tileH);
      }
}

void planeToGuideBytes(const float *src, int64_t srcStride, const PaddedPlane &bytes) {
  const int64_t w = bytes.width;
  const int64_t h = bytes.height;
  bool any = false;
  float lo = 0.0f;
  float hi = 0.0f;
  for (int64_t y = 0; y < h; ++y) {
    const float *row = src + y * srcStride;
    for (int64_t x = 0; x < w; ++x) {
      const float v = row[x];
      if (std::isnan(v))
        continue;
      if (!any) {
        lo = hi = v;
        any = true;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  if (!any || hi == lo) {
    std::memset(bytes.buffer, kFlatGuide, size_t(bytes.bufferSize));
    return;
  }
  const float scale = 255.0f / (hi - lo);
  const float offset = -(lo * 255.0f) / (hi - lo);
  for (int64_t y = 0; y < h; ++y)
    affineRowToBytes(src + y * srcStride, bytes.data + y * bytes.stride, w, scale, offset);
}

SADFilter::SADFilter(int64_t planeWidth, int64_t planeHeight, GrowingMemoryStack *memoryStack)
    : terminateNotifier(nullptr), width(-1), height(-1), stack(memoryStack), frame(memoryStack) {
  for (int s = 0; s < 2; ++s) {
    clearPaddedPlane(sectorNorm[s]);
    clearPaddedPlane(structureNorm[s]);
  }
  resize(planeWidth, planeHeight);
}

SADFilter::~SADFilter() {
  for (int s = 0; s < 2; ++s) {
    clearPaddedPlane(sectorNorm[s]);
    clearPaddedPlane(structureNorm[s]);
  }
  frame.popAll();
}

void SADFilter::resize(int64_t planeWidth, int64_t planeHeight) {
  if (planeWidth == width && planeHeight == height)
    return;
  for (int s = 0; s < 2; ++s) {
    clearPaddedPlane(sectorNorm[s]);
    clearPaddedPlane(structureNorm[s]);
  }
  frame.popAll();
  frame = MemStackFrame(stack);
  width = planeWidth;
  height = planeHeight;
  // Smaller planes are never block-filtered (see kMinFilterSide), so they need no coverage.
  if (width < kMinFilterSide || height < kMinFilterSide)
    return;
  const SADFilterStatics &statics = sadFilterStatics();
  for (int s = 0; s < 2; ++s) {
    const SADScaleParameters &scale = sadScaleParameters[s];
    const SADScaleTables &tables = *statics.scaleTables[scale.scaleIndex];
    initPaddedPlane(sectorNorm[s], width, height, scale.blockSize / 4, 4, kAlignLog2);
    copyPaddedPlane(structureNorm[s], sectorNorm[s]);
    uint8_t *sectorBuffer = nullptr;
    uint8_t *structureBuffer = nullptr;
    frame.push(kTagResize,
               {{&sectorBuffer, sectorNorm[s].bufferSize}, {&structureBuffer, structureNorm[s].bufferSize}});
    setPlaneBuffer(sectorNorm[s], sectorBuffer);
    setPlaneBuffer(structureNorm[s], structureBuffer);
    accumulateCoverage(sectorNorm[s], scale, tables, true);
    const float ratio = float(scale.listACount) / float(scale.listBCount);
    for (int64_t y = 0; y < height; ++y) {
      reciprocalRow(floatRow(sectorNorm[s], y), floatRow(sectorNorm[s], y), width);
      scaleRow(floatRow(sectorNorm[s], y), floatRow(structureNorm[s], y), width, ratio);
    }
  }
}

bool SADFilter::cancelled() const {
  return terminateNotifier != nullptr && terminateNotifier->isTerminated();
}

void SADFilter::blockCosts(const PaddedPlane &bytes, int64_t x, int64_t y, const SADScaleParameters &scale,
                           const SADScaleTables &tables, int which, int64_t radius, uint32_t *costs) const {
  const int32_t *dx = which == 1 ? tables.dx1 : tables.dx2;
  const int32_t *dy = which == 1 ? tables.dy1 : tables.dy2;
  const int64_t count = which == 1 ? tables.count1 : tables.count2;
  const int64_t q = scale.blockSize / 4;
  const int64_t hiX = width + q - scale.blockSize;
  const int64_t hiY = height + q - scale.blockSize;
  const uint8_t *block = bytes.data + y * bytes.stride + x;
  const bool fits = x - radius >= -q && x + radius <= hiX && y - radius >= -q && y + radius <= hiY;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t ox = x + dx[i];
    const int64_t oy = y + dy[i];
    if (fits || (ox >= -q && ox <= hiX && oy >= -q && oy <= hiY))
      costs[i] = scale.sadKernel(block, block + dy[i] * bytes.stride + dx[i], bytes.stride);
    else
      costs[i] = kInvalidCost;
  }
}

void SADFilter::pickSector(const uint32_t *costs, const SADScaleTables &tables, const SADScaleParameters &scale,
                           uint32_t *gathered, int8_t *list, int32_t &sector) const {
  const int64_t picks = scale.listACount - 1;
  int64_t best = -1;
  uint32_t bestSum = 0;
  uint32_t bestT = 0;
  for (int64_t s = 0; s < scale.sectorCount; ++s) {
    const int32_t *members = tables.sectorTable + s * kSectorRowEntries;
    const int64_t n = tables.sectorSizes[s];
    // Invalid costs are the largest keys and the pick lies among the valid ones: selecting among
    // those alone gives the same key. Padding with invalid costs keeps it.
    static_assert(kSectorRowEntries % sadfilter::kCostPadding == 0, "padding reads past a sector row");
    const int64_t padded = sadfilter::gatherPaddedCosts(costs, members, n, gathered);
    const sadfilter::ValidCosts valid = sadfilter::validCostsOf(gathered, padded);
    if (valid.count / 2 < picks)
      continue;
    if (best >= 0) {
      // Only a smaller sum replaces the best. With b of this sector's costs below bestT summing to
      // S and b < picks, its other picks are at least bestT: its sum is at least
      // S + bestT (picks - b), and at that bound or above the sector cannot win. Block costs are at
      // most 32 x 32 x 255 and a sector holds at most kSectorRowEntries, so no sum wraps.
      uint32_t belowSum = 0;
      const int64_t below = sadfilter::costsBelow(gathered, padded, bestT, belowSum);
      if (below < picks && uint64_t(belowSum) + uint64_t(bestT) * uint64_t(picks - below) >= bestSum)
        continue;
    }
    uint32_t t = 0;
    const uint32_t sum = sadfilter::smallestValidSumPadded(gathered, padded, valid, picks, t);
    if (best < 0 || sum < bestSum) {
      best = s;
      bestSum = sum;
      bestT = t;
    }
  }
  // Without a usable sector every entry is the block itself, which stays inside the margin.
  std::memset(list, 0, size_t(2 * scale.listACount));
  if (best >= 0) {
    const int32_t *members = tables.sectorTable + best * kSectorRowEntries;
    const int64_t n = tables.sectorSizes[best];
    int64_t written = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t m = 0; m < n && written < picks; ++m) {
        const uint32_t c = costs[members[m]];
        if (pass == 0 ? c < bestT : c == bestT) {
          list[2 * written] = int8_t(tables.dx1[members[m]]);
          list[2 * written + 1] = int8_t(tables.dy1[members[m]]);
          ++written;
        }
      }
  }
  sector = int32_t(best);
}

void SADFilter::findSectorCandidates(const PaddedPlane &guideBytes, int8_t *cellLists, int32_t *cellSectors,
                                     const SADScaleParameters &scale) {
  const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
  const int64_t bs = scale.blockSize;
  mirrorPlaneBorders(guideBytes, bs / 4);
  MemStackFrame local(stack);
  FramePopGuard<MemStackFrame> guard(local);
  uint32_t *costs = nullptr;
  uint32_t *gathered = nullptr;
  local.push(kTagSectorSearch, {{&costs, tables.count1 * 4}, {&gathered, tables.maxSectorSize32 * 4}});
  const int64_t cols = blockCount(width, bs);
  const int64_t rows = blockCount(height, bs);
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t y = blockStart(k, height, bs);
    for (int64_t j = 0; j < cols; ++j) {
      const int64_t x = blockStart(j, width, bs);
      const int64_t cell = k * cols + j;
      blockCosts(guideBytes, x, y, scale, tables, 1, scale.sectorSearchRadius, costs);
      pickSector(costs, tables, scale, gathered, cellLists + cell * kCellListBytes, cellSectors[cell]);
    }
  }
}

int64_t SADFilter::sectorRingEntries(const SADScaleParameters &scale, int64_t planeWidth) {
  const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
  return RatioCostRows::ringEntries(scale.blockSize, tables.count1, blockCount(planeWidth, scale.blockSize));
}

void SADFilter::findSectorCandidates(const PaddedPlane &guideBytes, int8_t *cellLists, int32_t *cellSectors,
                                     const SADScaleParameters &scale, uint16_t *ring, uint32_t *rowCosts) {
  const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
  const int64_t bs = scale.blockSize;
  mirrorPlaneBorders(guideBytes, bs / 4);
  MemStackFrame local(stack);
  FramePopGuard<MemStackFrame> guard(local);
  const int64_t cols = blockCount(width, bs);
  const int64_t rows = blockCount(height, bs);
  uint32_t *gathered = nullptr;
  int64_t *xs = nullptr;
  int64_t *ys = nullptr;
  local.push(kTagSectorSearch, {{&gathered, tables.maxSectorSize32 * 4}, {&xs, cols * 8}, {&ys, rows * 8}});
  for (int64_t j = 0; j < cols; ++j)
    xs[j] = blockStart(j, width, bs);
  for (int64_t k = 0; k < rows; ++k)
    ys[k] = blockStart(k, height, bs);
  // Blocks lie blockSize / 2 apart and overlap: their costs come a row at a time from shared sums,
  // equal to blockCosts' for the list-1 offsets.
  RatioCostRows costRows(guideBytes, width, height, bs, bs / 2, scale.sadKernel, tables.dx1, tables.dy1, tables.count1,
                         xs, cols, ys, rows, ring);
  for (int64_t k = 0; k < rows; ++k) {
    costRows.row(k, rowCosts);
    for (int64_t j = 0; j < cols; ++j) {
      const int64_t cell = k * cols + j;
      pickSector(rowCosts + j * tables.count1, tables, scale, gathered, cellLists + cell * kCellListBytes,
                 cellSectors[cell]);
    }
  }
}

int64_t SADFilter::selectCandidates(const uint32_t *costs, int8_t *list, int64_t pickCount, int64_t worstCount,
                                    int64_t radius, int64_t exclusion, uint32_t &bestSum, uint32_t &worstSum,
                                    const int32_t *dx, const int32_t *dy, int64_t count) {
  bestSum = 0;
  worstSum = 0;
  const sadfilter::ValidCosts validCosts = sadfilter::validCostsOf(costs, count);
  const int64_t valid = validCosts.count;
  // With fewer valid costs than asked for, the worst sum takes every valid one. Invalid costs are the
  // largest keys: in descending order they come first, so position bad + worst - 1 of all is position
  // worst - 1 of the valid ones.
  const int64_t worst = std::min(worstCount, valid);
  uint32_t w = 0;
  int64_t validPicks = 0;
  if (exclusion <= 1) {
    pickCount = std::min(pickCount, count);
    if (pickCount <= 0)
      return 0;
    if (pickCount <= valid && sadfilter::plainPicksInOnePass(costs, count, validCosts, pickCount, worst, dx, dy, list,
                                                             bestSum, worstSum, validPicks))
      return validPicks;
    // A pick within the valid costs is found among them alone; one beyond them is an invalid cost.
    uint32_t t = kInvalidCost;
    sadfilter::validCostRanks(costs, count, validCosts, pickCount <= valid ? pickCount - 1 : -1, worst - 1, t, w);
    int64_t listed = 0;
    int64_t summed = 0;
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t c = costs[i];
      if (c < t) {
        list[2 * listed] = int8_t(dx[i]);
        list[2 * listed + 1] = int8_t(dy[i]);
        ++listed;
        bestSum += c;
        ++validPicks;
      }
      if (worst > 0 && c != kInvalidCost && c > w) {
        worstSum += c;
        ++summed;
      }
    }
    // Ties with t fill the list in offset order. At most worst - 1 valid costs exceed w and at least
    // worst reach it, so exactly worst - summed ties with w complete the worst sum.
    for (int64_t i = 0; i < count && listed < pickCount; ++i) {
      const uint32_t c = costs[i];
      if (c == t) {
        const bool ok = c != kInvalidCost;
        list[2 * listed] = ok ? int8_t(dx[i]) : int8_t(ZI_SAD_EMPTY_DX);
        list[2 * listed + 1] = ok ? int8_t(dy[i]) : int8_t(ZI_SAD_EMPTY_DY);
        ++listed;
        if (ok) {
          bestSum += c;
          ++validPicks;
        }
      }
    }
    if (worst > 0)
      worstSum += w * uint32_t(worst - summed);
    return validPicks;
  }
  uint32_t unused = 0;
  sadfilter::validCostRanks(costs, count, validCosts, -1, worst - 1, unused, w);
  const int64_t side = 2 * radius + 2 * exclusion - 1;
  const int64_t centre = radius + exclusion - 1;
  MemStackFrame local(stack);
  FramePopGuard<MemStackFrame> guard(local);
  uint8_t *mask = nullptr;
  uint64_t *keys = nullptr;
  local.push(kTagSectorSearch, {{&mask, side * side}, {&keys, std::max<int64_t>(valid, 1) * 8}});
  std::memset(mask, 0, size_t(side * side));
  // Each pick is the smallest (cost, index) among the valid offsets not yet shut. Shut offsets stay
  // shut, so the picks are the offsets met unshut in one walk through (cost, index) order. A pick
  // shuts at most (2e - 1)^2 offsets, so pick p lies among the first (p - 1) (2e - 1)^2 + 1 of that
  // order: only that many smallest keys are walked. The costs at or below the cost at that rank
  // hold them all (and maybe more ties); the walk pops no more than that many.
  const int64_t shut = (2 * exclusion - 1) * (2 * exclusion - 1);
  const int64_t needed = pickCount > 0 ? std::min(valid, (pickCount - 1) * shut + 1) : 0;
  uint32_t bound = kInvalidCost - 1;
  if (needed > 0 && needed < valid)
    sadfilter::validCostRanks(costs, count, validCosts, needed - 1, -1, bound, unused);
  int64_t keyCount = 0;
  if (needed > 0)
    for (int64_t i = 0; i < count; ++i)
      // Invalid costs are never picked: their blocks lie outside the plane (and above any bound).
      if (costs[i] <= bound)
        keys[keyCount++] = (uint64_t(costs[i]) << 32) | uint64_t(i);
  // The walk usually ends after a few keys: they leave a heap in ascending order, not a full sort.
  std::make_heap(keys, keys + keyCount, std::greater<uint64_t>());
  for (int64_t heapSize = keyCount, popped = 0, p = 0; heapSize > 0 && popped < needed && p < pickCount; ++popped) {
    std::pop_heap(keys, keys + heapSize, std::greater<uint64_t>());
    const int64_t found = int64_t(keys[--heapSize] & 0xFFFFFFFFu);
    if (mask[(dy[found] + centre) * side + dx[found] + centre] != 0)
      continue;
    bestSum += costs[found];
    list[2 * p] = int8_t(dx[found]);
    list[2 * p + 1] = int8_t(dy[found]);
    ++p;
    ++validPicks;
    for (int64_t a = -(exclusion - 1); a <= exclusion - 1; ++a)
      for (int64_t b = -(exclusion - 1); b <= exclusion - 1; ++b)
        mask[(dy[found] + centre + a) * side + dx[found] + centre + b] = 1;
  }
  if (worst > 0) {
    for (int64_t i = 0; i < count; ++i)
      if (costs[i] != kInvalidCost && costs[i] > w)
        worstSum += costs[i];
    int64_t summed = 0;
    for (int64_t i = 0; i < count; ++i)
      summed += costs[i] != kInvalidCost && costs[i] > w;
    for (int64_t i = 0; i < count && summed < worst; ++i)
      if (costs[i] == w) {
        worstSum += w;
        ++summed;
      }
  }
  return validPicks;
}
