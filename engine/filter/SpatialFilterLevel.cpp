// One pyramid level of the spatial noise filter on the processor: noise estimate and correction.
#include "engine/filter/SpatialFilter.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilter.h"
#include "engine/filter/SpatialFilterScalars.h"
#include "engine/foundation/MemStackFrame.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kLevelFrameTag = 0xC0398A4C;
/// Float planes of the level frame.
constexpr int kLevelPlanes = 16;
/// Keeps the normalisation away from a zero amplitude.
constexpr float kAmpBias = 0.0001f;
/// A threshold ramp runs from the threshold to this multiple of it.
constexpr float kRampRatio = 2.0f;
constexpr float kResidualRampRatio = 1.5f;
constexpr int64_t kDotsRadius = 5;
constexpr float kSharpenBias = 0.001f;

// 10 gives 12, and 12 stays 12. Planes of a direction stack therefore start a multiple of 16 bytes
// apart.
int64_t roundUp4(int64_t n) {
  return (n + 3) / 4 * 4;
}

/// The scratch of one level call and the operations named in the algorithm.
struct LevelWork {
  int64_t n;
  int64_t stride; ///< plane stride of the direction stacks
  const DirectionalLines *rows;
  const DirectionalLines *columns;
  const DirectionalLines *dirs;
  const DirectionSet *set;
  // Overwritten by each `box` call, and so by `energy` too; `linesTmp` is overwritten by `lines`
  // when the direction has a pair. Neither may hold a value across such a call.
  float *boxTmp;
  float *linesTmp;

  /// box(X, r): rows then columns, zero outside; dst may be src.
  void box(const float *src, float *dst, int64_t r) const {
    boxFilterAlongLines(*rows, src, boxTmp, r, true);
    boxFilterAlongLines(*columns, boxTmp, dst, r, true);
  }
  void along(const float *src, float *dst, int j, int64_t r) const {
    boxFilterAlongLines(dirs[j], src, dst, r, true);
  }
  /// lines(X, j, r): along j, then along the pair direction with its radius.
  void lines(const float *src, float *dst, int j, int64_t r) const {
    const int64_t pair = set->pairDirection[j];
    if (pair < 0) {
      along(src, dst, j, r);
      return;
    }
    along(src, linesTmp, j, r);
    along(linesTmp, dst, int(pair), set->pairRadius[j]);
  }
  /// dst = sqrt(|box(src^2, r)|) with the box once or twice.
  void energy(const float *src, float *dst, int64_t r, bool twice, float scale) const {
    // The square goes to `dst` first and the rest works in place, so `src` may be `dst`. The
    // absolute value keeps a slightly negative rounding result out of the square root.
    squareRow(src, dst, n);
    box(dst, dst, r);
    if (twice)
      box(dst, dst, r);
    scaledSqrtAbsRow(dst, dst, n, scale);
  }
  /// w = -ramp(X; t, 2, 0 -> -1)
  void structureWeight(const float *emax, float *w, float threshold) const {
    // With a threshold of 3, an energy of 3 or less gives weight 0 and one of 6 or more gives 1.
    // Weight 1 means the sample is treated as structure and kept out of the noise estimate.
    mapRangeScaled(emax, w, n, threshold, kRampRatio, 0.0f, -1.0f);
    scaleRow(w, w, n, -1.0f);
  }
  /// Isolated structure responses lose their protection.
  void linesRemoval(float *w, float *tmp, const SpatialLevelScalars &sc, int scale) const {
    if (!sc.runsLines)
      return;
    // A lone high weight averages to a small value over its surroundings and is scaled down, while
    // weights with strong neighbours survive. `tmp` must not be `w`, which is still needed for the
    // product.
    box(w, tmp, set->scales[scale].smoothRadius);
    mapRangeScaled(tmp, tmp, n, sc.linesThreshold[scale], kRampRatio, 0.0f, 1.0f);
    multiplyRows(w, tmp, w, n);
  }
};

} // namespace

// Works in units of the expected noise amplitude. `Q` holds the noise estimate: it starts as the
// clipped detail less its directional structure, loses more structure at scales B and C, and
// finally becomes a negative correction scaled back to sample units. The planes are reused
// heavily, so the order of the steps matters.
void filterLevelCpu(TerminateNotifier *const *notifierSlot, const float *detail, float *out, const float *noiseAmp,
                    int64_t width, int64_t height, int level, const ChannelFilterParameters &params,
                    const NoiseParameters &noise, float *guideCarry, float *patternCarry, float *structureCarry,
                    uint8_t *directionCarry, GrowingMemoryStack *stack) {
  const int64_t n = width * height;
  if (n <= 0)
    return;
  const int e = int(params.qualityMode);
  const DirectionSet &set = directionSets[e];
  const int dirCount = int(set.directionCount);
  const int64_t stride = roundUp4(n);
  const uint64_t planeBytes = uint64_t(n) * sizeof(float);

  float *planes[kLevelPlanes] = {};
  float *sStack = nullptr;
  float *eStack = nullptr;
  uint8_t *index = nullptr;
  DirectionalLines *lineTables = nullptr;
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> guard(frame);
  frame.push(kLevelFrameTag,
             {{&planes[0], planeBytes},  {&planes[1], planeBytes},  {&planes[2], planeBytes},
              {&planes[3], planeBytes},  {&planes[4], planeBytes},  {&planes[5], planeBytes},
              {&planes[6], planeBytes},  {&planes[7], planeBytes},  {&planes[8], planeBytes},
              {&planes[9], planeBytes},  {&planes[10], planeBytes}, {&planes[11], planeBytes},
              {&planes[12], planeBytes}, {&planes[13], planeBytes}, {&planes[14], planeBytes},
              {&planes[15], planeBytes},
              {&sStack, uint64_t(dirCount * stride) * sizeof(float)},
              {&eStack, uint64_t(dirCount * stride) * sizeof(float)},
              {&index, uint64_t(n)},
              {&lineTables, uint64_t(dirCount + 2) * sizeof(DirectionalLines)}});
  float *N = planes[0];
  float *L = planes[1];
  float *t0 = planes[2];
  float *t1 = planes[3];
  float *Emax = planes[6];
  float *S = planes[7];
  float *R = planes[8];
  float *w = planes[9];
  float *Q = planes[10];
  float *P = planes[11];
  float *u2 = planes[12];
  float *X = planes[13];
  float *guide = planes[14];
  float *H = planes[15];
  // The output doubles as the clipped detail until the final steps overwrite it. `out` may be
  // `detail` because `detail` is read only by the normalisation, before anything is written here.
  float *C = out;

  // The tables are plain data; building them in stack memory keeps the worker's own stack small.
  for (int j = 0; j < dirCount + 2; ++j)
    new (lineTables + j) DirectionalLines();
  lineTables[0].init(width, height, 0.0f);
  lineTables[1].init(width, height, directionSets[1].angles[1]);
  for (int j = 0; j < dirCount; ++j)
    lineTables[2 + j].init(width, height, set.angles[j]);
  const LevelWork work{n, stride, &lineTables[0], &lineTables[1], &lineTables[2], &set, planes[4], planes[5]};

  const SpatialLevelScalars sc = spatialLevelScalars(params, noise, level, width, height);
  const float A = sc.reduction;
  const DirectionScale &scaleA = set.scales[0];
  const DirectionScale &scaleB = set.scales[1];
  const DirectionScale &scaleC = set.scales[2];

  // Step 0: normalise by the expected noise amplitude.
  divideRowsBiased(detail, noiseAmp, N, n, kAmpBias);
  work.energy(N, L, 1, false, 1.0f);

  const float edge = sc.edge;
  const float G = sc.dots;
  bool haveY = false;
  // One plane serves in turn as local RMS, as the thresholded structure, as `Y` and as the
  // sharpening signal; each use must end before the next begins.
  float *Y = P;

  if (!sc.directional) {
    mapRangeScaled(L, t0, n, sc.flatThreshold, kRampRatio, 1.0f, 0.0f);
    multiplyRows(N, t0, Q, n);
  } else {
    const bool refine = set.refineResidual == 1;
    // Step 1: clip outliers.
    attenuateRow(N, L, C, n, sc.clipThreshold);
    // Step 2: per direction smoothing and energy.
    const float kThreshold = sc.directionThreshold;
    for (int j = 0; j < dirCount; ++j) {
      float *Sj = sStack + j * stride;
      work.along(C, t0, j, scaleA.radius);
      subtractRows(C, t0, t0, n);
      if (refine)
        work.energy(t0, t0, 1, false, 1.0f);
      attenuateSquaredRow(C, t0, t1, n, kThreshold);
      work.lines(t1, Sj, j, scaleA.radius);
      work.energy(Sj, eStack + j * stride, scaleA.energyRadius, refine, sc.energyScaleA[j]);
      if (refine) {
        // What the first smoothing missed is smoothed along the same lines and added back. The
        // energy was taken before this, so the choice of direction rests on the unrefined average.
        subtractRows(t1, Sj, t0, n);
        work.lines(t0, t1, j, scaleA.radius);
        addRows(Sj, t1, Sj, n);
      }
    }
    // Step 3: best direction.
    argmaxAcrossPlanes(eStack, index, Emax, n, stride, dirCount);
    // Step 4: the structure and direction of the coarser level.
    if (structureCarry != nullptr && directionCarry != nullptr) {
      mapRangeScaled(Emax, t0, n, sc.carryThreshold, kRampRatio, 1.0f, 0.0f);
      // The product needs the coarser level's values, so it is formed before `structureCarry` is
      // replaced for the next finer level. Level 0 has no finer level and leaves the carries
      // alone.
      multiplyRows(t0, structureCarry, t1, n);
      if (level != 0)
        scaleOffsetRow(t0, structureCarry, n, -1.0f, 1.0f);
      for (int64_t i = 0; i < n; ++i) {
        const uint8_t d = directionCarry[i];
        if (level != 0)
          directionCarry[i] = index[i];
        // The coarser direction gets a bonus where structure is weak here but was strong there.
        // With a factor of 0.5 and `t1` = 1, an energy of 2 counts as 3 and beats a local best of
        // 2.5. The index saved for the finer level is the one from before this override.
        const float v = (t1[i] * set.spatialFactor + 1.0f) * eStack[d * stride + i];
        if (v > Emax[i]) {
          Emax[i] = v;
          index[i] = d;
        }
      }
    }
    // Steps 5 and 6.
    gatherByIndex(index, sStack, S, stride, n);
    subtractRows(C, S, R, n);
    // Step 7: structure weight.
    work.structureWeight(Emax, w, sc.structureThreshold);
    work.linesRemoval(w, t0, sc, 0);
    // Step 9: noise estimate.
    multiplyScaleAddRows(w, S, C, Q, n, -1.0f);
    // Steps 10 to 12: noise-like weight from the local RMS.
    squareRow(Q, P, n);
    work.box(P, P, 1);
    work.box(P, P, 1);
    sqrtAbsRow(P, P, n);
    if (edge > 0.0f) {
      // Lowers the measured RMS near structure, so more of the estimate there passes as noise:
      // edge 0.5 at weight 1 halves it.
      scaleOffsetRow(w, t0, n, -edge, 1.0f);
      multiplyRows(P, t0, P, n);
    }
    mapRangeScaled(P, u2, n, sc.smoothingThreshold, kRampRatio, 1.0f, 0.0f);
    // Steps 13 to 15: dots removal keeps an extra share, added back in step 23.
    if (G > 0.0f) {
      work.box(u2, t0, kDotsRadius);
      rangeMapRow(t0, t0, n, sc.dotsLow, sc.dotsHigh, 0.0f, 1.0f);
      scaleOffsetRow(w, t1, n, -1.0f, 1.0f);
      multiplyRows(t0, t1, t0, n);
      // The maximum keeps the extra share from going negative. If `u2` is 0.2 and `t0` ends at
      // 0.9, `X` keeps 0.7 of the estimate, so it must be formed before `Q` is scaled by `u2`.
      maxRows(t0, u2, t0, n);
      multiplyRows(t0, Q, X, n);
    }
    multiplyRows(u2, Q, Q, n);
    if (G > 0.0f)
      subtractRows(X, Q, X, n);
    // Step 16: second threshold; K in P (P is no longer needed).
    const float t2 = sc.secondThreshold;
    attenuateSquaredRow(S, Emax, P, n, t2);
    work.structureWeight(Emax, t0, t2);
    multiplyScaleAddRows(t0, S, C, t1, n, -1.0f);
    multiplyRows(u2, t1, t1, n);
    // Step 17: guide.
    if (refine && guideCarry != nullptr) {
      addRows(t1, guideCarry, guide, n);
      // The coarser guide must be saved in `H` before the carry is overwritten with this level's
      // structure for the finer level.
      std::memcpy(H, guideCarry, planeBytes);
      std::memcpy(guideCarry, P, planeBytes);
    } else {
      std::memcpy(guide, P, planeBytes);
      std::memcpy(H, t1, planeBytes);
    }
    if (terminationRequested(notifierSlot))
      return;

    // Step 19: scale B.
    if (sc.runsB) {
      if (level == 0) {
        work.box(guide, t0, 1);
        addRows(guide, t0, guide, n);
        scaleRow(guide, guide, n, 0.5f);
      }
      // The guide decides the direction through its energy, while the smoothed values come from
      // `Q`; the stacks of the first scale are overwritten.
      for (int j = 0; j < dirCount; ++j) {
        float *Sj = sStack + j * stride;
        work.lines(guide, t0, j, scaleB.radius);
        work.energy(t0, eStack + j * stride, scaleB.energyRadius, true, sc.energyScaleB[j]);
        work.lines(Q, Sj, j, scaleB.radius);
        subtractRows(Q, Sj, t0, n);
        work.lines(t0, t1, j, scaleB.radius / 2);
        addRows(Sj, t1, Sj, n);
      }
      argmaxAcrossPlanes(eStack, index, Emax, n, stride, dirCount);
      gatherByIndex(index, sStack, S, stride, n);
      work.structureWeight(Emax, t0, t2);
      multiplyScaleAddRows(t0, S, Q, t1, n, -1.0f);
      addRows(H, t1, guide, n);
      work.structureWeight(Emax, w, sc.structureThresholdB);
      work.linesRemoval(w, t0, sc, 1);
      multiplyScaleAddRows(w, S, Q, Q, n, -1.0f);
    }
    if (terminationRequested(notifierSlot))
      return;

    // Step 21: scale C and detail recovery.
    if (sc.runsC) {
      if (level == 0) {
        work.box(guide, t0, 1);
        addRows(guide, t0, guide, n);
        scaleRow(guide, guide, n, 0.5f);
      }
      for (int j = 0; j < dirCount; ++j) {
        work.lines(guide, t0, j, scaleC.radius);
        work.energy(t0, eStack + j * stride, scaleC.energyRadius, true, sc.energyScaleC[j]);
        work.lines(Q, sStack + j * stride, j, scaleC.radius / 2);
      }
      argmaxAcrossPlanes(eStack, index, Emax, n, stride, dirCount);
      gatherByIndex(index, sStack, S, stride, n);
      attenuateRow(S, Emax, t0, n, sc.structureThresholdC);
      // Built before `Q` loses this scale's structure below, since pattern removal needs both
      // parts.
      addRows(Q, t0, H, n);
      work.structureWeight(Emax, w, sc.structureThresholdC);
      work.linesRemoval(w, t0, sc, 2);
      multiplyScaleAddRows(w, S, Q, Q, n, -1.0f);

      if (sc.detailRecovery && patternCarry != nullptr) {
        float *p1 = t0;
        float *p2 = t1;
        // These two work planes are lent out here, which holds only while no `box` or `lines` call
        // runs before `p3` is added into `Y`.
        float *p3 = work.linesTmp;
        float *scratch = work.boxTmp;
        // The block-matching filter's pushes sit above this frame and leave with it.
        SADFilter sad(width, height, stack);
        sad.terminateNotifier = notifierSlot != nullptr ? *notifierSlot : nullptr;
        sad.removePatterns(H, p1, level, nullptr, scratch, noise.sad);
        sad.removePatterns(Q, p2, level, p3, scratch, noise.sad);
        addRows(p1, patternCarry, H, n);
        std::memcpy(patternCarry, p1, planeBytes);
        sad.filterPlane(p2, H, p2, level, noise.sad, sc.detailStrength, sc.detailAmount);
        if (terminationRequested(notifierSlot))
          return;
        addRows(p2, p3, Y, n);
        // `Y` is the part of the estimate recognised as detail. With Q = 0.5 and recovered noise
        // 0.3 it is 0.2, which the output step takes off again.
        subtractRows(Q, Y, Y, n);
        haveY = true;
      }
    } else if (patternCarry != nullptr) {
      // Without this, the finer level would add patterns left from a coarser one.
      std::memset(patternCarry, 0, planeBytes);
    }
    if (terminationRequested(notifierSlot))
      return;

    // Step 22: residual check.
    if (sc.runsResidual) {
      // `R` is what the first scale's best direction left over; where its energy is high, the
      // estimate is reduced.
      attenuateSquaredRow(R, L, t0, n, sc.residualAttThreshold);
      work.energy(t0, t0, set.residualRadius, set.residualTwoPass == 1, 1.0f);
      mapRangeScaled(t0, t0, n, sc.residualThreshold, kResidualRampRatio, 1.0f, 0.0f);
      multiplyRows(Q, t0, Q, n);
    }
    if (G > 0.0f)
      addRows(Q, X, Q, n);
  }

  // Step 24: output.
  const float *Qo = Q;
  if (haveY) {
    subtractRows(Q, Y, t0, n);
    Qo = t0;
  }
  if (sc.runsTemporal) {
    reciprocalRow(noiseAmp, t1, n);
    // Removes at least the share `A` and at most everything. With amplitude 2 and scale 0.6 the
    // factor is 0.3 - 1 = -0.7, leaving noise of 0.6; with `A` = 0.8 the clamp makes it -0.8.
    clampedAffineRow(t1, t1, n, sc.temporalScale, -1.0f, -1.0f, -A);
    multiplyRows(Qo, t1, out, n);
  } else {
    scaleRow(Qo, out, n, -A);
  }
  if (terminationRequested(notifierSlot))
    return;

  // Step 26: sharpening of the detail that stays (Q from before the output, without Y).
  const float s = sc.sharpening;
  if (s != 0.0f) {
    float *hp = P;
    // `t0` may have held the output's noise estimate, so this must follow the output step.
    subtractRows(N, Q, t0, n);
    work.box(t0, t1, 1);
    work.box(t1, t1, 1);
    subtractRows(t0, t1, hp, n);
    absRow(t0, t0, n);
    work.box(t0, t0, 1);
    work.box(t0, t0, 1);
    absRow(t1, t1, n);
    divideRowsBiased(t0, t1, t0, n, kSharpenBias);
    // Sharpens only where the mean absolute detail exceeds that of its smoothed copy: a ratio of 1
    // gives 0, 1.5 gives half and 2 gives full strength.
    rangeMapRow(t0, t0, n, 1.0f, 2.0f, 0.0f, 1.0f);
    multiplyRows(hp, t0, hp, n);
    if (params.preventOverSharpening == 1) {
      divideRowsBiased(hp, L, t0, n, kAmpBias);
      attenuateRow(hp, t0, hp, n, sc.overSharpenLimit);
    }
    addScaledRow(out, hp, out, n, s);
  }
  // Step 27: back to the sample scale.
  multiplyRows(out, noiseAmp, out, n);
}
