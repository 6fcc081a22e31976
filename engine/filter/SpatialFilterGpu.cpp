// The pyramid pass of the spatial noise filter of one channel on the GPU.
#include "engine/filter/SpatialFilterGpu.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/SpatialFilterGpuDetail.h"
#include "engine/filter/SpatialFilterScalars.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>

namespace {

constexpr uint64_t kChannelFrameTag = 0xBEF84D4E;
constexpr uint64_t kQualityModeRangeId = 0xBEF84D60;
constexpr uint64_t kLevelCountRangeId = 0xBEF84D61;
/// Pyramid levels the filter can handle (levels 0 to 4 give details, 5 the remainder).
constexpr int64_t kMaxLevelCount = 5;

// The offset counts elements, not bytes: `floats` is added unscaled and the result is marked as
// 4-byte data, so `v` must already be a float view.
GPUBufferView floatsAt(const GPUBufferView &v, int64_t floats) {
  return {v.handle, v.offset + uint64_t(floats), 2};
}

/// The level-k plane `from` doubled k times; the last step writes `target`, the others ping-pong
/// between `bufA` and `bufB` (either may hold `from`).
void upsampleLevelToFull(GPUBufferView from, const GPUBufferView &target, int level, const PyramidLayout &layout,
                         const GPUBufferView &bufA, const GPUBufferView &bufB) {
  // For level 3 with `from` in `bufA`, the plane goes to `bufB`, back to `bufA`, then to `target`.
  // At level 0 no step runs and `target` is not written, so the caller must have put the data
  // there itself.
  for (int k = level; k >= 1; --k) {
    const GPUBufferView to = k == 1 ? target : (sameGpuBuffer(from, bufA) ? bufB : bufA);
    gpuMathUpsample2x(from, to, uint64_t(layout.width[k - 1]), uint64_t(layout.height[k - 1]),
                      layout.oddWidth[k - 1] != 0, layout.oddHeight[k - 1] != 0);
    from = to;
  }
}

} // namespace

bool gpuIndexPlanesAreBytes() {
  const GPUThreadRecord *record = currentGPUThreadRecord();
  return record != nullptr && record->filterFlag1 != 0;
}

GPUApi &threadGpuApi() {
  GPUApi *api = currentGpuApi();
  if (api == nullptr)
    throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotInitialized), "No GPU interface for this thread.");
  return *api;
}

// Splits `src` into detail planes, then walks from the coarsest level to level 0, adding each
// level's correction to a running sum in `acc` and doubling that sum for the next level. `dst` is
// scratch during the walk while `src` is read again in the last step, so the two must not overlap.
void filterChannelGpu(TerminateNotifier *const *notifierSlot, const GPUBufferView &src, const GPUBufferView &dst,
                      const GPUBufferView &noiseAmp, int64_t width, int64_t height, int channel,
                      const ChannelFilterParameters &params, const NoiseParameters &noise,
                      const GPUBufferView &levelOut, const SADDeviceTables &sadTables,
                      GPUProgress::GPUProgressMonitor *progressMonitor, bool sumLevels, GPUMemoryStack *gpuStack) {
  if (params.qualityMode < 0 || params.qualityMode > 4)
    fatalAssertion("Spatial filter quality mode out of range!", kQualityModeRangeId, 0);
  if (params.levelCount < 0 || params.levelCount > kMaxLevelCount)
    fatalAssertion("Spatial filter level count out of range!", kLevelCountRangeId, 0);
  const int64_t n = width * height;
  if (n <= 0)
    return;
  GPUApi &api = threadGpuApi();
  const uint64_t plane = uint64_t(n) * sizeof(float);
  const bool haveLevelOut = gpuViewsDiffer(levelOut, GPUBufferView{});
  if (!spatialChannelRuns(params, haveLevelOut)) {
    api.memcpyDtoD(src, dst, plane);
    return;
  }

  const SpatialChannelPlan plan = spatialChannelPlan(params, width, height);
  const int levelCount = plan.levelCount;
  const PyramidLayout &layout = plan.layout;
  const int64_t coarsest = plan.coarsest;
  const int64_t pyramidFloats = plan.pyramidFloats;
  const bool hasGuide = plan.hasGuide;
  const bool hasPattern = plan.hasPattern;
  const bool hasStructure = plan.hasStructure;
  // Log2 of the direction element size: 1000 samples take 1000 bytes at 0 and 4000 bytes at 2.
  // Byte counts for the direction planes below must be shifted by it.
  const int32_t indexLog2 = gpuIndexPlanesAreBytes() ? 0 : 2;
  const int64_t indexBytes = hasStructure ? n << indexLog2 : 0;

  GPUBufferView acc, res, workA, workB, pyramid, guideCarry, patternCarry, structureCarry;
  for (GPUBufferView *v : {&acc, &res, &workA, &workB, &pyramid, &guideCarry, &patternCarry, &structureCarry})
    v->sizeLog2 = 2;
  GPUBufferView directionCarry;
  GPUBufferView spareIndex;
  directionCarry.sizeLog2 = indexLog2;
  spareIndex.sizeLog2 = indexLog2;
  const auto bytes = [](uint64_t b) { return int64_t(b); };
  GpuMemStackFrame frame(gpuStack);
  FramePopGuard<GpuMemStackFrame> guard(frame);
  // A carry that the plan does not need is requested with 0 bytes; the steps below recognise an
  // absent float carry by comparing its view with the null view.
  frame.push(kChannelFrameTag, {{&acc, bytes(plane)},
                                {&res, bytes(plane)},
                                {&workA, bytes(plane)},
                                {&workB, bytes(plane)},
                                {&pyramid, bytes(uint64_t(pyramidFloats) * sizeof(float))},
                                {&guideCarry, hasGuide ? bytes(plane) : 0},
                                {&patternCarry, hasPattern ? bytes(plane) : 0},
                                {&structureCarry, hasStructure ? bytes(plane) : 0},
                                {&directionCarry, indexBytes},
                                {&spareIndex, indexBytes}});

  // Decomposition: smooth (end samples repeated), halve, double and subtract; the half planes
  // ping-pong between two work planes.
  GPUBufferView current = src;
  // Even levels write their half plane to `acc` and odd levels to `res`, so a level never
  // overwrites the plane it reads. The last half plane is not used again: the result is `src` plus
  // corrections, so the coarse remainder passes through unfiltered.
  for (int k = 0; k < levelCount; ++k) {
    const uint64_t lw = uint64_t(layout.width[k]);
    const uint64_t lh = uint64_t(layout.height[k]);
    const GPUBufferView half = (k % 2 == 0) ? acc : res;
    gpuFilterBox3x3(current, workB, lw, lh);
    gpuMathDownsample2x(workB, half, lw, lh);
    gpuMathUpsample2x(half, workA, lw, lh, (lw & 1) != 0, (lh & 1) != 0);
    // The subtraction takes the unsmoothed `current`; the smoothed copy in `workB` only feeds the
    // halving.
    gpuMathSubtract(current, workA, floatsAt(pyramid, layout.offset[k]), lw * lh);
    current = half;
  }

  const uint64_t coarseSize = uint64_t(layout.size[coarsest]);
  // `acc` held half planes during the decomposition, so it has to be cleared after that loop. The
  // coarsest size is enough, because each later doubling fills the plane for the next level.
  gpuMathClear(acc, coarseSize * sizeof(float));
  for (const GPUBufferView &carry : {guideCarry, patternCarry, structureCarry})
    if (gpuViewsDiffer(carry, GPUBufferView{}))
      gpuMathClear(carry, coarseSize * sizeof(float));
  if (hasStructure)
    gpuMathClear(directionCarry, coarseSize << indexLog2);

  for (int k = levelCount - 1; k >= 0; --k) {
    const int64_t lw = layout.width[k];
    const int64_t lh = layout.height[k];
    const uint64_t count = uint64_t(layout.size[k]);
    const GPUBufferView detail = floatsAt(pyramid, layout.offset[k]);
    const GPUBufferView amp = floatsAt(noiseAmp, layout.offset[k]);
    filterLevelGpu(notifierSlot, detail, res, amp, lw, lh, channel, k, params, noise, guideCarry, patternCarry,
                   sadTables, structureCarry, directionCarry, progressMonitor, gpuStack);
    if (terminationRequested(notifierSlot))
      return;

    if (haveLevelOut) {
      // The filtered detail of the level, brought to full size.
      const bool first = k == levelCount - 1;
      // When summing, the coarsest level overwrites `levelOut`, which spares a clear, and finer
      // levels pass through `dst`. Otherwise each level has its own plane: with n = 1000, level 2
      // starts at float 2000.
      const GPUBufferView target = sumLevels ? (first ? levelOut : dst) : floatsAt(levelOut, int64_t(k) * n);
      // Level 0 is already full size and the doubling loop does nothing for it, so its sum goes
      // straight to the target.
      const GPUBufferView filtered = k == 0 ? target : workA;
      gpuMathAdd(detail, res, filtered, count);
      upsampleLevelToFull(filtered, target, k, layout, workA, workB);
      if (sumLevels && !first)
        gpuMathAdd(levelOut, dst, levelOut, uint64_t(n));
    }

    if (k == 0) {
      gpuMathAdd(acc, res, acc, count);
      break;
    }
    const uint64_t fw = uint64_t(layout.width[k - 1]);
    const uint64_t fh = uint64_t(layout.height[k - 1]);
    const bool oddW = layout.oddWidth[k - 1] != 0;
    const bool oddH = layout.oddHeight[k - 1] != 0;
    // `res` changes here from this level's correction to the sum so far, so the `levelOut` branch,
    // which needs the correction alone, must come first.
    gpuMathAdd(acc, res, res, count);
    gpuMathUpsample2x(res, acc, fw, fh, oddW, oddH);
    // Each carry is doubled into `dst`, free until the end, and copied back.
    for (const GPUBufferView &carry : {guideCarry, patternCarry, structureCarry}) {
      if (!gpuViewsDiffer(carry, GPUBufferView{}))
        continue;
      gpuMathUpsample2x(carry, dst, fw, fh, oddW, oddH);
      api.memcpyDtoD(dst, carry, fw * fh * sizeof(float));
    }
    if (hasStructure) {
      // Directions are indices, not amounts, so they use doublings of their own, chosen by element
      // size, instead of the float one.
      if (indexLog2 == 0)
        gpuMathUpsample2xOp1(directionCarry, spareIndex, fw, fh, oddW, oddH);
      else
        gpuMathUpsample2xOp2(directionCarry, spareIndex, fw, fh, oddW, oddH);
      api.memcpyDtoD(spareIndex, directionCarry, (fw * fh) << indexLog2);
    }
  }
  gpuMathAdd(src, acc, dst, uint64_t(n));
}
