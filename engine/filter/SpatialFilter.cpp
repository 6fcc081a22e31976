// The pyramid pass of the spatial noise filter of one channel on the processor.
#include "engine/filter/SpatialFilter.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SpatialFilterScalars.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/MemStackFrame.h"

#include <algorithm>
#include <cstring>

namespace {

// Computes a correction for one channel and adds it to the source. The source is split into detail
// planes of falling size, which are then filtered from the coarsest to the finest. What filtering
// changes at a level is added to the running correction, which is doubled in size for the next
// level, as are the optional guide, pattern, structure and direction planes. A level may be
// filtered in a rectangle alone, packed into small planes and put back afterwards. Work planes are
// reused heavily, the output plane among them, so the order of the steps matters.
constexpr uint64_t kChannelFrameTag = 0x471A021D;
constexpr uint64_t kQualityModeRangeId = 0x471A0230;
constexpr uint64_t kLevelCountRangeId = 0x471A0231;
/// Pyramid levels the filter can handle (levels 0 to 4 give details, 5 the remainder).
constexpr int64_t kMaxLevelCount = 5;

/// Moves the rectangle's rows to the front of the plane; each row moves forward, so a row never
/// overwrites one still to be moved.
template <typename T> void compactRect(T *plane, int64_t width, const LevelRect &r) {
  // The move must be memmove, as a row can overlap its own destination. With a plane 10 wide and a
  // 4-wide rectangle at left 3, top 2, row 0 goes from 23 to 0 and row 1 from 33 to 4.
  for (int64_t y = 0; y < r.height; ++y)
    std::memmove(plane + y * r.width, plane + (r.top + y) * width + r.left, size_t(r.width) * sizeof(T));
}

template <typename T> void copyRectOut(const T *plane, T *out, int64_t width, const LevelRect &r) {
  for (int64_t y = 0; y < r.height; ++y)
    std::memcpy(out + y * r.width, plane + (r.top + y) * width + r.left, size_t(r.width) * sizeof(T));
}

/// The level-k plane `from` doubled k times; the last step writes `target`, the others ping-pong
/// between `bufA` and `bufB` (either may hold `from`).
void upsampleLevelToFull(const float *from, float *target, int level, const PyramidLayout &layout, float *bufA,
                         float *bufB) {
  // From level 3 with the input in bufA, the steps write bufB, bufA and then target. Level 0 does
  // nothing, so the caller must have put the plane in target already.
  for (int k = level; k >= 1; --k) {
    float *to = k == 1 ? target : (from == bufA ? bufB : bufA);
    upsamplePlane2x(from, to, layout.width[k], layout.height[k], layout.oddWidth[k - 1] != 0,
                    layout.oddHeight[k - 1] != 0);
    from = to;
  }
}

} // namespace

// Every output byte is a copy of one source byte, never a blend of neighbours.
void upsampleBytesNearest2x(const uint8_t *src, uint8_t *dst, int64_t halfWidth, int64_t halfHeight, bool oddWidth,
                            bool oddHeight) {
  const int64_t width = 2 * halfWidth + (oddWidth ? 1 : 0);
  const int64_t height = 2 * halfHeight + (oddHeight ? 1 : 0);
  // A side of 1 halves to 0, leaving no source pixel to repeat; clamping would then give index -1.
  if (halfWidth <= 0 || halfHeight <= 0) {
    std::memset(dst, 0, size_t(width * height));
    return;
  }
  for (int64_t y = 0; y < height; ++y) {
    // The clamp serves the extra row or column of an odd size: with halfWidth 2 and width 5, x = 4
    // would read column 2 and takes column 1 instead.
    const uint8_t *row = src + std::min(y / 2, halfHeight - 1) * halfWidth;
    uint8_t *out = dst + y * width;
    for (int64_t x = 0; x < width; ++x)
      out[x] = row[std::min(x / 2, halfWidth - 1)];
  }
}

// src is read again at the very end while dst serves as work space throughout, so the two must not
// overlap. levelOut needs width x height floats when sumLevels is set, otherwise that many for
// each level, with level k at k x n.
void filterChannelCpu(TerminateNotifier *const *notifierSlot, const float *src, float *dst, const float *noiseAmp,
                      int64_t width, int64_t height, const LevelRect &rect, const ChannelFilterParameters &params,
                      const NoiseParameters &noise, float *levelOut, bool sumLevels, GrowingMemoryStack *stack) {
  if (params.qualityMode < 0 || params.qualityMode > 4)
    fatalAssertion("Spatial filter quality mode out of range!", kQualityModeRangeId, 0);
  if (params.levelCount < 0 || params.levelCount > kMaxLevelCount)
    fatalAssertion("Spatial filter level count out of range!", kLevelCountRangeId, 0);
  const int64_t n = width * height;
  if (n <= 0)
    return;
  // With nothing to run the channel passes through unchanged, and levelOut is not written.
  if (!spatialChannelRuns(params, levelOut != nullptr)) {
    std::memcpy(dst, src, size_t(n) * sizeof(float));
    return;
  }

  const SpatialChannelPlan plan = spatialChannelPlan(params, width, height);
  const int levelCount = plan.levelCount;
  const DirectionSet &set = *plan.set;
  const PyramidLayout &layout = plan.layout;
  const int64_t coarsest = plan.coarsest;
  const int64_t pyramidFloats = plan.pyramidFloats;
  const bool hasGuide = plan.hasGuide;
  const bool hasPattern = plan.hasPattern;
  const bool hasStructure = plan.hasStructure;

  const uint64_t plane = uint64_t(n) * sizeof(float);
  float *acc = nullptr;
  float *res = nullptr;
  float *compactDetail = nullptr;
  float *compactAmp = nullptr;
  float *pyramid = nullptr;
  float *guideCarry = nullptr;
  float *patternCarry = nullptr;
  float *structureCarry = nullptr;
  uint8_t *directionCarry = nullptr;
  uint8_t *spareBytes = nullptr;
  MemStackFrame frame(stack);
  // Releases the frame on every way out, including the early return on termination.
  FramePopGuard<MemStackFrame> guard(frame);
  // Planes that are not needed are requested with size 0, and the code below takes a null pointer
  // to mean that the plane is absent.
  frame.push(kChannelFrameTag, {{&acc, plane},
                                {&res, plane},
                                {&compactDetail, plane},
                                {&compactAmp, plane},
                                {&pyramid, uint64_t(pyramidFloats) * sizeof(float)},
                                {&guideCarry, hasGuide ? plane : 0},
                                {&patternCarry, hasPattern ? plane : 0},
                                {&structureCarry, hasStructure ? plane : 0},
                                {&directionCarry, hasStructure ? uint64_t(n) : 0},
                                {&spareBytes, hasStructure ? uint64_t(n) : 0}});

  // Decomposition: the half planes ping-pong between two work planes.
  const float *current = src;
  for (int k = 0; k < levelCount; ++k) {
    // Level 0 reads src and writes acc, level 1 reads acc and writes res, and so on, so input and
    // output differ at each step and src stays intact. dst and compactDetail are scratch here.
    float *half = (k % 2 == 0) ? acc : res;
    splitPyramidLevel(current, half, pyramid + layout.offset[k], layout.width[k], layout.height[k], dst,
                      compactDetail);
    current = half;
  }

  const int64_t coarseSize = layout.size[coarsest];
  // The last half plane is dropped on purpose: acc now gathers corrections, starting from zero,
  // and the unfiltered remainder reaches the output through src.
  std::memset(acc, 0, size_t(coarseSize) * sizeof(float));
  for (float *carry : {guideCarry, patternCarry, structureCarry})
    if (carry != nullptr)
      std::memset(carry, 0, size_t(coarseSize) * sizeof(float));
  if (directionCarry != nullptr)
    std::memset(directionCarry, 0, size_t(coarseSize));

  LevelRects rects;
  computeLevelRects(rects, layout, rect, set.levelRectMargin);

  for (int k = levelCount - 1; k >= 0; --k) {
    const int64_t lw = layout.width[k];
    const int64_t lh = layout.height[k];
    const int64_t count = layout.size[k];
    const float *detail = pyramid + layout.offset[k];
    const float *amp = noiseAmp + layout.offset[k];
    const bool partial = rects.partial[k] != 0;
    const LevelRect &lr = rects.level[k];
    if (partial) {
      // Detail and amplitude are copied out, not packed in place: the amplitudes belong to the
      // caller, and the whole detail plane is read again for levelOut.
      copyRectOut(detail, compactDetail, lw, lr);
      copyRectOut(amp, compactAmp, lw, lr);
      // The carried planes can be packed in place, because they are rebuilt at the next size after
      // filtering.
      for (float *carry : {guideCarry, patternCarry, structureCarry})
        if (carry != nullptr)
          compactRect(carry, lw, lr);
      if (directionCarry != nullptr)
        compactRect(directionCarry, lw, lr);
      filterLevelCpu(notifierSlot, compactDetail, compactDetail, compactAmp, lr.width, lr.height, k, params, noise,
                     guideCarry, patternCarry, structureCarry, directionCarry, stack);
      // Back at its place in a plane of the level's size, so the steps below treat res alike in
      // both branches.
      placeRectFloats(compactDetail, res, lw, lh, lr);
    } else {
      filterLevelCpu(notifierSlot, detail, res, amp, lw, lh, k, params, noise, guideCarry, patternCarry,
                     structureCarry, directionCarry, stack);
    }
    // Stopping here leaves work data in dst, not a usable result.
    if (terminationRequested(notifierSlot))
      return;

    if (levelOut != nullptr) {
      // The filtered detail of the level, brought to full size.
      const bool first = k == levelCount - 1;
      // When summing, the coarsest level is written straight to levelOut, which needs no clearing
      // beforehand; later levels go through dst and are added.
      float *target = sumLevels ? (first ? levelOut : dst) : levelOut + int64_t(k) * n;
      // res holds the change to the detail, so detail plus res is the filtered detail. The compact
      // planes are free again by now, and level 0 goes directly to target because no doubling
      // follows.
      float *filtered = k == 0 ? target : compactAmp;
      addRows(detail, res, filtered, count);
      upsampleLevelToFull(filtered, target, k, layout, compactAmp, compactDetail);
      if (sumLevels && !first)
        addRows(levelOut, dst, levelOut, n);
    }

    if (k == 0) {
      addRows(acc, res, acc, count);
      break;
    }
    const int64_t fw = layout.width[k - 1];
    const int64_t fh = layout.height[k - 1];
    const bool oddW = layout.oddWidth[k - 1] != 0;
    const bool oddH = layout.oddHeight[k - 1] != 0;
    // The sum goes to res so that the expansion can write acc from a separate plane. A correction
    // made at level 2 is thus doubled twice by the time level 0 adds its own.
    addRows(acc, res, res, count);
    upsamplePlane2x(res, acc, lw, lh, oddW, oddH);
    for (float *carry : {guideCarry, patternCarry, structureCarry}) {
      if (carry == nullptr)
        continue;
      // Expanded into `dst` (a literal in-place expansion would overwrite rows still to move).
      if (partial) {
        // Placing the rectangle already moves the data to dst, so the expansion can write the
        // carry directly and the copy back of the other branch is not needed.
        placeRectFloats(carry, dst, lw, lh, lr);
        upsamplePlane2x(dst, carry, lw, lh, oddW, oddH);
      } else {
        upsamplePlane2x(carry, dst, lw, lh, oddW, oddH);
        std::memcpy(carry, dst, size_t(fw * fh) * sizeof(float));
      }
    }
    if (directionCarry != nullptr) {
      // The same two routes as for the float planes, with spareBytes in the part of dst.
      if (partial) {
        placeRectBytes(directionCarry, spareBytes, lw, lh, lr);
        upsampleBytesNearest2x(spareBytes, directionCarry, lw, lh, oddW, oddH);
      } else {
        upsampleBytesNearest2x(directionCarry, spareBytes, lw, lh, oddW, oddH);
        std::memcpy(directionCarry, spareBytes, size_t(fw * fh));
      }
    }
  }
  // The first point at which dst holds the result; before this its contents were scratch.
  addRows(src, acc, dst, n);
}
