// One pyramid level of the spatial noise filter on the GPU: noise estimate and correction.
#include "engine/filter/SpatialFilterGpu.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/GPUProgress.h"
#include "engine/filter/SpatialFilterGpuDetail.h"
#include "engine/filter/SpatialFilterScalars.h"
#include "engine/foundation/MemStackFrame.h"

namespace {

constexpr uint64_t kLevelFrameTag = 0xC0398A4C;
// Each of the two stack frames below has its own tag, so the level planes and the direction stacks
// stay separate pushes.
constexpr uint64_t kDirectionFrameTag = 0xC0398A4E;
/// Float planes of the first frame; the second holds two more beside the direction stacks.
constexpr int kLevelPlanes = 11;
constexpr int kDirectionPlanes = 2;
/// Keeps the normalisation away from a zero amplitude.
constexpr float kAmpBias = 0.0001f;
/// A threshold ramp runs from the threshold to this multiple of it.
constexpr float kRampRatio = 2.0f;
// The residual ramp is shorter than the others: a threshold of 2 ends it at 3 instead of 4.
constexpr float kResidualRampRatio = 1.5f;
// Box radius for averaging the smoothing weight around a sample in dots removal.
constexpr uint64_t kDotsRadius = 5;
// Bias for the sharpening ratio, whose divisor is a smoothed magnitude that can reach zero.
constexpr float kSharpenBias = 0.001f;

// Progress kinds, one per stage of the level.
constexpr int32_t kKindNormalise = 0;
constexpr int32_t kKindScaleA = 1;
constexpr int32_t kKindScaleB = 2;
constexpr int32_t kKindScaleC = 3;
constexpr int32_t kKindDetail = 4;
constexpr int32_t kKindResidual = 5;
constexpr int32_t kKindOutput = 6;
constexpr int32_t kKindSharpen = 7;

// Passes on handle and offset but drops sizeLog2, so the callers hand it float planes.
DeviceBufferRef ref(const GPUBufferView &v) {
  return {v.handle, v.offset};
}

/// The level's planes and the operations named in the algorithm, on device views.
struct GpuLevelWork {
  uint64_t width;
  uint64_t height;
  uint64_t n;
  uint64_t stride; ///< floats between the planes of a direction stack
  const DirectionSet *set;
  // Index planes hold bytes when set, floats otherwise. It selects the matching function variant,
  // so it must agree with the element size the index plane was allocated with.
  bool byteIndex;

  /// box(X, r) into `dst`, with `scratch` for the row pass; src and dst distinct.
  void box(const GPUBufferView &src, const GPUBufferView &dst, const GPUBufferView &scratch, uint64_t r) const {
    // The call gets copies of the views, so nothing it does to them can redirect the planes the
    // caller named.
    GPUBufferView result = dst;
    GPUBufferView spare = scratch;
    gpuFilterSeparable(src, result, spare, width, height, r);
  }
  void along(const GPUBufferView &src, const GPUBufferView &dst, int j, uint64_t r) const {
    gpuFilterDirectionalOnFloatPlanes(ref(src), ref(dst), width, height, r, set->angles[j]);
  }
  /// lines(X, j, r): along j, then along the pair direction with its radius (`tmp` between).
  void lines(const GPUBufferView &src, const GPUBufferView &dst, const GPUBufferView &tmp, int j, uint64_t r) const {
    // A negative entry means the direction has no pair. One pass then writes dst and tmp stays
    // untouched.
    const int64_t pair = set->pairDirection[j];
    if (pair < 0) {
      along(src, dst, j, r);
      return;
    }
    // The radius r governs the first pass alone; the pair pass takes its own radius from the set.
    along(src, tmp, j, r);
    along(tmp, dst, int(pair), uint64_t(set->pairRadius[j]));
  }
  /// dst = scale x sqrt(|box(src^2, r)|), the box once or twice; `t0` and `t1` are spare planes.
  void energy(const GPUBufferView &src, const GPUBufferView &dst, const GPUBufferView &t0, const GPUBufferView &t1,
              uint64_t r, bool twice, float scale) const {
    // src is read here and not again, so the later passes work from t0 alone.
    gpuMathSquare(src, t0, n);
    GPUBufferView filtered = t0;
    if (twice) {
      // dst serves as scratch for the first box before it receives the result. The square in t0 is
      // used up by then, so t0 becomes the spare of the root pass.
      box(t0, t1, dst, r);
      filtered = t1;
    }
    GPUBufferView result = dst;
    GPUBufferView spare = twice ? t0 : t1;
    gpuFilterScaledRootOfFiltered(filtered, result, spare, width, height, r, scale);
  }
  /// sqrt(box(src^2, r)) into `dst`.
  void rms(const GPUBufferView &src, const GPUBufferView &dst, const GPUBufferView &scratch, uint64_t r) const {
    GPUBufferView result = dst;
    GPUBufferView spare = scratch;
    gpuFilterRootOfFilteredSquare(src, result, spare, width, height, r);
  }
  // A sample at the threshold maps to `from` and one at ratio x threshold to `to`. With threshold
  // 2 and ratio 2 the ramp spans 2 to 4. src and dst may be the same plane, as several callers do.
  void ramp(const GPUBufferView &src, const GPUBufferView &dst, float threshold, float ratio, float from,
            float to) const {
    gpuMapRangeScaled(ref(src), ref(dst), int64_t(n), threshold, ratio, from, to);
  }
  /// w = -ramp(Emax; t, 2, 0 -> -1)
  void structureWeight(const GPUBufferView &emax, const GPUBufferView &w, float threshold) const {
    // After the sign flip the weight is 0 at the threshold and 1 at twice the threshold, where the
    // structure is fully protected.
    ramp(emax, w, threshold, kRampRatio, 0.0f, -1.0f);
    gpuMathScale(w, w, -1.0f, n);
  }
  /// Isolated structure responses lose their protection.
  void linesRemoval(const GPUBufferView &w, const GPUBufferView &t0, const GPUBufferView &t1,
                    const SpatialLevelScalars &sc, int scale) const {
    if (!sc.runsLines)
      return;
    // The neighbourhood average of w tells a lone response from an extended one: a single high
    // weight among zeros averages low, gets a factor near 0 and is wiped out. Both t0 and t1 are
    // overwritten.
    box(w, t0, t1, uint64_t(set->scales[scale].smoothRadius));
    ramp(t0, t0, sc.linesThreshold[scale], kRampRatio, 0.0f, 1.0f);
    gpuMathMultiply(w, t0, w, n);
  }
  /// Per sample the direction of the largest energy and that energy.
  void bestDirection(const GPUBufferView &eStack, const GPUBufferView &index, const GPUBufferView &emax) const {
    const uint64_t count = uint64_t(set->directionCount);
    if (byteIndex)
      gpuFilterMaxOverDirections(eStack, index, emax, n, stride, count);
    else
      gpuFilterMaxOverDirectionsFloatIndex(eStack, index, emax, n, stride, count);
  }
  // Takes each sample from the plane of sStack that its index names, so index must be final before
  // this call.
  void gather(const GPUBufferView &index, const GPUBufferView &sStack, const GPUBufferView &out) const {
    if (byteIndex)
      gpuFilterGatherByDirection(index, sStack, out, stride, n);
    else
      gpuFilterGatherByDirectionFloatIndex(index, sStack, out, stride, n);
  }
  /// At level 0 the guide is smoothed once more before a wider scale.
  void smoothGuide(const GPUBufferView &guide, const GPUBufferView &t0, const GPUBufferView &t1) const {
    // The guide becomes the mean of itself and its radius 1 box: a sample of 4 whose box gives 2
    // ends at 3.
    box(guide, t0, t1, 1);
    gpuMathAdd(guide, t0, guide, n);
    gpuMathScale(guide, guide, 0.5f, n);
  }
};

void report(GPUProgress::GPUProgressMonitor *monitor, int32_t kind, int mode, int64_t width, int64_t height) {
  if (monitor != nullptr)
    monitor->addWorkItem(kind, mode, width, height, true);
}

} // namespace

// Computes a correction to add to `detail`, not the filtered detail. The detail is normalised by
// `noiseAmp`, a noise estimate Q is built with or without direction analysis, and `out` becomes -A
// x Q, optionally sharpened, times `noiseAmp`. `out` is also a work plane and `noiseAmp` is read
// last, so the two must not overlap. A default view stands for an absent carry. Carries are read
// and then rewritten for the next finer level, so levels must run from coarse to fine; a level
// without direction analysis leaves them as they came.
void filterLevelGpu(TerminateNotifier *const *notifierSlot, const GPUBufferView &detail, const GPUBufferView &out,
                    const GPUBufferView &noiseAmp, int64_t width, int64_t height, int channel, int level,
                    const ChannelFilterParameters &params, const NoiseParameters &noise,
                    const GPUBufferView &guideCarry, const GPUBufferView &patternCarry,
                    const SADDeviceTables &sadTables, const GPUBufferView &structureCarry,
                    const GPUBufferView &directionCarry, GPUProgress::GPUProgressMonitor *progressMonitor,
                    GPUMemoryStack *gpuStack) {
  const int64_t count = width * height;
  if (count <= 0)
    return;
  const SpatialLevelScalars sc = spatialLevelScalars(params, noise, level, width, height);
  const DirectionSet &set = *sc.set;
  const int mode = sc.mode;
  const int dirCount = int(set.directionCount);
  const bool byteIndex = gpuIndexPlanesAreBytes();
  const uint64_t n = uint64_t(count);
  // Rounds the plane length up to a multiple of four floats: 10 samples give a stride of 12.
  const uint64_t stride = (n + 3) / 4 * 4;
  const int64_t planeBytes = int64_t(n * sizeof(float));
  const GPUBufferView none;
  GPUApi &api = threadGpuApi();

  GPUBufferView planes[kLevelPlanes];
  for (GPUBufferView &p : planes)
    p.sizeLog2 = 2;
  GpuMemStackFrame frame(gpuStack);
  // The early return on termination relies on this guard to release the planes.
  FramePopGuard<GpuMemStackFrame> guard(frame);
  frame.push(kLevelFrameTag, {{&planes[0], planeBytes},
                              {&planes[1], planeBytes},
                              {&planes[2], planeBytes},
                              {&planes[3], planeBytes},
                              {&planes[4], planeBytes},
                              {&planes[5], planeBytes},
                              {&planes[6], planeBytes},
                              {&planes[7], planeBytes},
                              {&planes[8], planeBytes},
                              {&planes[9], planeBytes},
                              {&planes[10], planeBytes}});
  // N and L are written in step 0 and stay unchanged to the end, because the residual check and
  // the sharpening read them again. The t planes, and later u2 and w, are reused as scratch.
  const GPUBufferView &N = planes[0];
  const GPUBufferView &L = planes[1];
  const GPUBufferView &R = planes[2];
  const GPUBufferView &Q = planes[3];
  const GPUBufferView &X = planes[4];
  const GPUBufferView &H = planes[5];
  const GPUBufferView &guide = planes[6];
  const GPUBufferView &w = planes[7];
  const GPUBufferView &u2 = planes[8];
  const GPUBufferView &t0 = planes[9];
  const GPUBufferView &t1 = planes[10];
  const GPUBufferView &C = out; // the clipped detail lives in `out` until the output step
  const GpuLevelWork work{uint64_t(width), uint64_t(height), n, stride, &set, byteIndex};
  const float A = sc.reduction;
  const float G = sc.dots;
  GPUBufferView Y; // null until detail recovery produces it

  // Step 0: normalise by the expected noise amplitude.
  gpuMathDivideBiased(detail, noiseAmp, N, kAmpBias, n);
  work.rms(N, L, t0, 1);

  if (!sc.directional) {
    // Where the local RMS is at or below the threshold the whole sample counts as noise; at twice
    // the threshold none of it does.
    work.ramp(L, t0, sc.flatThreshold, kRampRatio, 1.0f, 0.0f);
    gpuMathMultiply(N, t0, Q, n);
    report(progressMonitor, kKindNormalise, mode, width, height);
  } else {
    report(progressMonitor, kKindNormalise, mode, width, height);
    GPUBufferView dirPlanes[kDirectionPlanes];
    GPUBufferView sStack;
    GPUBufferView eStack;
    GPUBufferView index;
    for (GPUBufferView &p : dirPlanes)
      p.sizeLog2 = 2;
    sStack.sizeLog2 = 2;
    eStack.sizeLog2 = 2;
    // Log2 of the element size: 0 for bytes, 2 for floats. The size pushed for the index plane is
    // shifted by it.
    index.sizeLog2 = byteIndex ? 0 : 2;
    // Every direction takes a full stride, padding included: 8 directions with a stride of 12 need
    // 384 bytes.
    const int64_t stackBytes = int64_t(uint64_t(dirCount) * stride * sizeof(float));
    // A frame of its own lets the large stacks be released before the level's other planes.
    GpuMemStackFrame directionFrame(gpuStack);
    FramePopGuard<GpuMemStackFrame> directionGuard(directionFrame);
    directionFrame.push(kDirectionFrameTag, {{&dirPlanes[0], planeBytes},
                                             {&dirPlanes[1], planeBytes},
                                             {&sStack, stackBytes},
                                             {&eStack, stackBytes},
                                             {&index, int64_t(n) << index.sizeLog2}});
    const GPUBufferView &Emax = dirPlanes[0];
    const GPUBufferView &S = dirPlanes[1];
    // View offsets count elements, not bytes, so plane j starts j x stride floats into the stack.
    auto plane = [stride](const GPUBufferView &stack, int j) {
      return GPUBufferView{stack.handle, stack.offset + uint64_t(j) * stride, 2};
    };
    const bool refine = set.refineResidual == 1;
    const DirectionScale &scaleA = set.scales[0];
    const DirectionScale &scaleB = set.scales[1];
    const DirectionScale &scaleC = set.scales[2];
    const uint64_t rA = uint64_t(scaleA.radius);

    // Step 1: clip outliers.
    gpuMathAttenuateByRatio(N, L, C, sc.clipThreshold, n);
    // Step 2: per direction smoothing and energy (R, Q and X are free until step 6).
    for (int j = 0; j < dirCount; ++j) {
      const GPUBufferView Sj = plane(sStack, j);
      // K_j ends in `K`; `spare` is free again after it.
      const GPUBufferView &K = refine ? t0 : t1;
      const GPUBufferView &spare = refine ? t1 : t0;
      work.along(C, t0, j, rA);
      if (refine) {
        // The refined path judges C by the RMS of what smoothing along j leaves over, rather than
        // by the plain difference at each sample.
        gpuMathSubtract(C, t0, t0, n);
        work.rms(t0, t1, R, 1);
        gpuMathAttenuateByRatioSquared(C, t1, K, sc.directionThreshold, n);
      } else {
        gpuMathAttenuateByDifferenceSquared(C, t0, K, sc.directionThreshold, n);
      }
      work.lines(K, Sj, spare, j, rA);
      // Scaling by the inverse noise of direction j makes energies comparable between directions.
      // It is measured before the refinement below changes Sj.
      work.energy(Sj, plane(eStack, j), spare, Q, uint64_t(scaleA.energyRadius), refine, sc.energyScaleA[j]);
      if (refine) {
        // Filters what the lines lost and adds it back. A pattern they keep at 0.8 leaves 0.2, of
        // which 0.16 returns, so Sj holds 0.96 of it.
        gpuMathSubtract(K, Sj, spare, n);
        work.lines(spare, Q, R, j, rA);
        gpuMathAdd(Sj, Q, Sj, n);
      }
    }
    // Step 3: best direction.
    work.bestDirection(eStack, index, Emax);
    // Step 4: the structure and direction of the coarser level.
    if (gpuViewsDiffer(structureCarry, none) && gpuViewsDiffer(directionCarry, none)) {
      // t1 is large where this level's own energy is weak but the coarser level saw structure;
      // there the coarser direction can be preferred.
      work.ramp(Emax, t0, sc.carryThreshold, kRampRatio, 1.0f, 0.0f);
      gpuMathMultiply(t0, structureCarry, t1, n);
      // Stores 1 - t0 as this level's structure for the next finer one. It must follow the product
      // above, which still needs the old carry. Level 0 has no finer level to serve.
      if (level != 0)
        gpuMathScaleOffset(t0, structureCarry, -1.0f, 1.0f, n);
      if (byteIndex)
        gpuFilterPreferPreviousDirection(directionCarry, t1, index, Emax, eStack, stride, set.spatialFactor, n);
      else
        gpuFilterPreferPreviousDirectionFloatIndex(directionCarry, t1, index, Emax, eStack, stride, set.spatialFactor,
                                                   n);
    }
    // Steps 5 and 6.
    work.gather(index, sStack, S);
    // R was scratch in the direction loop; from here it holds what the best direction does not
    // explain, and must survive until the residual check.
    gpuMathSubtract(C, S, R, n);
    // Steps 7 to 9: structure weight and noise estimate.
    work.structureWeight(Emax, w, sc.structureThreshold);
    work.linesRemoval(w, t0, t1, sc, 0);
    // Q = C - w x S takes protected structure out of the noise estimate: C = 3, S = 2 and w = 0.5
    // give 2.
    gpuMathMultiplyScaleAdd(w, S, C, Q, -1.0f, n);
    // Steps 10 to 12: noise-like weight from the local RMS (P in H, free until step 17).
    const GPUBufferView &P = H;
    // P is the root of the squared Q after two radius 1 boxes; the second box is part of the root
    // call.
    gpuMathSquare(Q, t0, n);
    work.box(t0, t1, P, 1);
    {
      GPUBufferView result = P;
      GPUBufferView spare = t0;
      gpuFilterScaledRootOfFiltered(t1, result, spare, work.width, work.height, 1, 1.0f);
    }
    // Lowers the measured RMS beside structure so that more is smoothed there: edge 0.5 with w = 1
    // halves P.
    if (sc.edge > 0.0f) {
      gpuMathScaleOffset(w, t0, -sc.edge, 1.0f, n);
      gpuMathMultiply(P, t0, P, n);
    }
    work.ramp(P, u2, sc.smoothingThreshold, kRampRatio, 1.0f, 0.0f);
    // Steps 13 to 15: dots removal keeps an extra share, added back in step 23.
    if (G > 0.0f) {
      // A sample whose surroundings are mostly smoothed gets a high weight even if its own u2 is
      // low. With G = 1 an average of 0.9 maps to 0 and 0.95 to 1. The factor 1 - w exempts
      // structure, and the maximum keeps the weight from falling below u2.
      work.box(u2, t0, t1, kDotsRadius);
      gpuMathMapRange(t0, t0, int64_t(n), sc.dotsLow, sc.dotsHigh, 0.0f, 1.0f);
      gpuMathScaleOffset(w, t1, -1.0f, 1.0f, n);
      gpuMathMultiply(t0, t1, t0, n);
      gpuMathMax(t0, u2, t0, n);
      // Must read Q before u2 scales it. With Q = 5, weight 1 and u2 = 0.2, X is 5, Q becomes 1
      // and X ends as the extra 4.
      gpuMathMultiply(t0, Q, X, n);
    }
    gpuMathMultiply(u2, Q, Q, n);
    if (G > 0.0f)
      gpuMathSubtract(X, Q, X, n);
    // Step 16: second threshold; K in w, G2 in t1.
    const float t2 = sc.secondThreshold;
    // Overwrites the structure weight in w, which steps 7 to 15 have finished with.
    gpuMathAttenuateByRatioSquared(S, Emax, w, t2, n);
    work.structureWeight(Emax, t0, t2);
    gpuMathMultiplyScaleAdd(t0, S, C, t1, -1.0f, n);
    gpuMathMultiply(u2, t1, t1, n);
    // Step 17: guide.
    if (refine && gpuViewsDiffer(guideCarry, none)) {
      // The incoming carry is needed for the guide and for H before K replaces it, so these three
      // calls must keep their order. The copies take the source first and the destination second.
      gpuMathAdd(t1, guideCarry, guide, n);
      api.memcpyDtoD(guideCarry, H, uint64_t(planeBytes));
      api.memcpyDtoD(w, guideCarry, uint64_t(planeBytes));
    } else {
      api.memcpyDtoD(w, guide, uint64_t(planeBytes));
      api.memcpyDtoD(t1, H, uint64_t(planeBytes));
    }
    report(progressMonitor, kKindScaleA, mode, width, height);

    // Step 19: scale B (C is free from here on).
    if (sc.runsB) {
      const uint64_t rB = uint64_t(scaleB.radius);
      if (level == 0)
        work.smoothGuide(guide, t0, t1);
      for (int j = 0; j < dirCount; ++j) {
        const GPUBufferView Sj = plane(sStack, j);
        // Energy is measured on the guide while the smoothing below is applied to Q, so the guide
        // picks the direction. u2 serves as scratch from here, its weight having been applied
        // already.
        work.lines(guide, t0, t1, j, rB);
        work.energy(t0, plane(eStack, j), t1, u2, uint64_t(scaleB.energyRadius), true, sc.energyScaleB[j]);
        work.lines(Q, Sj, t1, j, rB);
        gpuMathSubtract(Q, Sj, t0, n);
        // The same add-back as in scale A, here with half the radius, rounded down: 5 becomes 2.
        work.lines(t0, t1, u2, j, rB / 2);
        gpuMathAdd(Sj, t1, Sj, n);
      }
      work.bestDirection(eStack, index, Emax);
      work.gather(index, sStack, S);
      work.structureWeight(Emax, t0, t2);
      // The guide for scale C uses the second threshold and the Q from before this scale, so it
      // has to be formed before Q is updated below.
      gpuMathMultiplyScaleAdd(t0, S, Q, t1, -1.0f, n);
      gpuMathAdd(H, t1, guide, n);
      work.structureWeight(Emax, w, sc.structureThresholdB);
      work.linesRemoval(w, t0, t1, sc, 1);
      gpuMathMultiplyScaleAdd(w, S, Q, Q, -1.0f, n);
      report(progressMonitor, kKindScaleB, mode, width, height);
    }

    // Step 21: scale C.
    if (sc.runsC) {
      const uint64_t rC = uint64_t(scaleC.radius);
      if (level == 0)
        work.smoothGuide(guide, t0, t1);
      for (int j = 0; j < dirCount; ++j) {
        // As in scale B the guide supplies the energies, but Q is smoothed with half the radius
        // and without an add-back pass.
        work.lines(guide, t0, t1, j, rC);
        work.energy(t0, plane(eStack, j), t1, u2, uint64_t(scaleC.energyRadius), true, sc.energyScaleC[j]);
        work.lines(Q, plane(sStack, j), t1, j, rC / 2);
      }
      work.bestDirection(eStack, index, Emax);
      work.gather(index, sStack, S);
      gpuMathAttenuateByRatio(S, Emax, t0, sc.structureThresholdC, n);
      // H = Q + attenuated S becomes the input of detail recovery. It needs Q as it was before
      // this scale subtracts its structure.
      gpuMathAddScaled(Q, t0, H, 1.0f, n);
      work.structureWeight(Emax, w, sc.structureThresholdC);
      work.linesRemoval(w, t0, t1, sc, 2);
      gpuMathMultiplyScaleAdd(w, S, Q, Q, -1.0f, n);
      report(progressMonitor, kKindScaleC, mode, width, height);
    }
    // The block-matching filter below finds the direction stacks' memory free.
    directionFrame.popAll();

    if (sc.runsC && sc.detailRecovery && gpuViewsDiffer(patternCarry, none)) {
      const GPUBufferView &p1 = t0;
      const GPUBufferView &p2 = t1;
      const GPUBufferView &p3 = u2;
      const GPUBufferView &scratch = w;
      GpuSADFilter sad(width, height, sadTables, gpuStack);
      sad.terminateNotifier = notifierSlot != nullptr ? *notifierSlot : nullptr;
      sad.removePatterns(H, p1, level, none, scratch, noise.sad, channel);
      sad.removePatterns(Q, p2, level, p3, scratch, noise.sad, channel);
      // Adds the coarser level's pattern plane before the copy below replaces it with this level's
      // p1.
      gpuMathAdd(p1, patternCarry, H, n);
      api.memcpyDtoD(p1, patternCarry, uint64_t(planeBytes));
      sad.filterPlane(p2, H, p2, level, noise.sad, sc.detailStrength, sc.detailAmount);
      // On termination `out` still holds the clipped detail rather than a correction.
      if (terminationRequested(notifierSlot))
        return;
      gpuMathAdd(p2, p3, p2, n);
      // Reuses the guide's memory, and a non-null Y tells the output step to subtract it. Y = Q -
      // (p2 + p3) is kept apart so that the residual check and dots removal still work on the
      // whole Q.
      Y = guide;
      gpuMathSubtract(Q, p2, Y, n);
      report(progressMonitor, kKindDetail, mode, width, height);
    } else if (!sc.runsC && gpuViewsDiffer(patternCarry, none)) {
      gpuMathClear(patternCarry, uint64_t(planeBytes));
    }

    // Step 22: residual check.
    if (sc.runsResidual) {
      const uint64_t r = uint64_t(set.residualRadius);
      gpuMathAttenuateByRatioSquared(R, L, t0, sc.residualAttThreshold, n);
      const bool twoPass = set.residualTwoPass == 1;
      const GPUBufferView &T = twoPass ? t0 : t1;
      if (twoPass) {
        // Four passes alternate rows and columns through t0, t1, w, t1 and back to t0, so no pass
        // reads the plane it writes.
        gpuFilterRowsKind1OnFloatPlanes(ref(t0), ref(t1), work.width, work.height, r);
        gpuFilterColumnsOnFloatPlanes(ref(t1), ref(w), work.width, work.height, r);
        gpuFilterRowsOnFloatPlanes(ref(w), ref(t1), work.width, work.height, r);
        gpuFilterColumnsKind2OnFloatPlanes(ref(t1), ref(T), work.width, work.height, r, 1.0f);
      } else {
        work.rms(t0, T, w, r);
      }
      // Fades the estimate where much is left unexplained: Q is kept whole at the threshold and
      // drops to 0 at 1.5 times it.
      work.ramp(T, T, sc.residualThreshold, kResidualRampRatio, 1.0f, 0.0f);
      gpuMathMultiply(Q, T, Q, n);
      report(progressMonitor, kKindResidual, mode, width, height);
    }
    // Added after the residual check, so that check does not scale the dots share.
    if (G > 0.0f)
      gpuMathAdd(Q, X, Q, n);
  }

  // Step 24: output.
  GPUBufferView Qo = Q;
  if (gpuViewsDiffer(Y, none)) {
    gpuMathSubtract(Q, Y, t0, n);
    Qo = t0;
  }
  if (sc.runsTemporal) {
    gpuMathReciprocal(noiseAmp, t1, n);
    // The gain stays between -1 and -A, and gets stronger where the noise amplitude is small. With
    // A = 0.6 and a temporal factor of 2 the scale is 0.8: amplitude 4 gives 0.2 - 1 = -0.8, while
    // amplitude 1 gives -0.2, clamped to -0.6.
    gpuMathScaleOffsetClamp(t1, t1, sc.temporalScale, -1.0f, -1.0f, -A, n);
    gpuMathMultiply(Qo, t1, out, n);
  } else {
    gpuMathScale(Qo, out, -A, n);
  }
  report(progressMonitor, kKindOutput, mode, width, height);

  // Step 26: sharpening of the detail that stays (Q from before the output, without Y).
  const float s = sc.sharpening;
  if (s != 0.0f) {
    const GPUBufferView &hp = w;
    gpuMathSubtract(N, Q, t0, n);
    gpuFilterRadius1(t0, t1, work.width, work.height);
    gpuFilterRadius1(t1, u2, work.width, work.height);
    // hp is the remaining detail minus its twice smoothed copy. It has to be taken before t0 is
    // replaced by its magnitude.
    gpuMathSubtract(t0, u2, hp, n);
    gpuMathAbs(t0, t0, n);
    gpuFilterRadius1(t0, t1, work.width, work.height);
    gpuFilterRadius1(t1, t0, work.width, work.height);
    gpuMathAbs(u2, u2, n);
    // Compares the average magnitude with the magnitude of the average. Where neighbours share a
    // sign the ratio is near 1 and sharpening is off; where signs alternate it grows, and from 1
    // to 2 it opens the gate: 3 over 2 gives about 0.5.
    gpuMathDivideBiased(t0, u2, t0, kSharpenBias, n);
    gpuMathMapRange(t0, t0, int64_t(n), 1.0f, 2.0f, 0.0f, 1.0f);
    gpuMathMultiply(hp, t0, hp, n);
    if (params.preventOverSharpening == 1) {
      // Relates the sharpening signal to the local RMS of the input and attenuates it against a
      // limit that falls as s grows: 0.665 for s = 1.
      gpuMathDivideBiased(hp, L, t0, kAmpBias, n);
      gpuMathAttenuateByRatio(hp, t0, hp, sc.overSharpenLimit, n);
    }
    // hp is in normalised units, so it has to be added before the final multiplication by the
    // noise amplitude.
    gpuMathAddScaled(out, hp, out, s, n);
    report(progressMonitor, kKindSharpen, mode, width, height);
  }
  // Step 27: back to the sample scale.
  gpuMathMultiply(out, noiseAmp, out, n);
}
