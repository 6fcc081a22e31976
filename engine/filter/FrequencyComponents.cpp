// Laplacian split of a plane into detail components: one level, and the frequency components.
#include "engine/filter/FrequencyComponents.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/MemStackFrame.h"

#include <cstring>

namespace {

constexpr uint64_t kFrequencyFrameTag = 0x3FC5276E;
constexpr int kComponentLevels = 5;
/// Components written as separate planes when they are not summed.
constexpr int kSeparateComponents = 3;
/// Level weight growth of the normalised sum.
constexpr float kLevelWeightGrowth = 1.25f;
/// Keeps the divisor of a flat component away from 0.
constexpr float kNormalizeBias = 0.01f;

/// rows then columns, radius 1, replicated borders; `dst` may be `src`.
void box3x3Replicated(const float *src, float *dst, float *scratch, int64_t width, int64_t height) {
  const DirectionalLines rows(width, height, 0.0f);
  const DirectionalLines columns(width, height, directionSets[1].angles[1]);
  boxFilterAlongLines(rows, src, scratch, 1, false);
  boxFilterAlongLines(columns, scratch, dst, 1, false);
}

/// Doubles a level-`level` plane up to full size through level sizes; the last step writes
/// `target`, the others ping-pong between `bufA` and `bufB` (which may hold `src`).
void upsampleToFull(const float *src, float *target, int level, const PyramidLayout &layout, float *bufA,
                    float *bufB) {
  const float *from = src;
  for (int k = level; k >= 1; --k) {
    float *to = k == 1 ? target : (from == bufA ? bufB : bufA);
    upsamplePlane2x(from, to, layout.width[k], layout.height[k], layout.oddWidth[k - 1] != 0,
                    layout.oddHeight[k - 1] != 0);
    from = to;
  }
}

int64_t roundUpFloats(int64_t count) {
  // 32-byte steps keep every slot aligned for the A16 kernels.
  return (count + 7) / 8 * 8;
}

} // namespace

void splitPyramidLevel(const float *current, float *half, float *detail, int64_t width, int64_t height,
                       float *scratchA, float *scratchB) {
  box3x3Replicated(current, scratchB, scratchA, width, height);
  downsamplePlane2x(scratchB, half, width, height);
  upsamplePlane2x(half, scratchA, width / 2, height / 2, (width & 1) != 0, (height & 1) != 0);
  subtractRows(current, scratchA, detail, width * height);
}

void extractFrequencyComponents(const float *plane, float *out, bool sumLevels, bool normalize, int64_t width,
                                int64_t height, GrowingMemoryStack *stack) {
  const int64_t n = width * height;
  // Every level from 1 on is at most a quarter plane, so each scratch plane holds four slots.
  const int64_t slot = roundUpFloats(n / 4);
  const int64_t planeFloats = roundUpFloats(n) + 4 * slot;
  float *s0 = nullptr;
  float *s1 = nullptr;
  float *s2 = nullptr;
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> guard(frame);
  const uint64_t bytes = uint64_t(planeFloats) * sizeof(float);
  frame.push(kFrequencyFrameTag, {{&s0, bytes}, {&s1, bytes}, {&s2, bytes}});
  if (n == 0)
    return;

  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const float *current = plane;
  float weight = 1.0f;
  for (int i = 0; i < kComponentLevels; ++i) {
    const int64_t w = layout.width[i];
    const int64_t h = layout.height[i];
    const int64_t count = w * h;
    float *half = s2 + (i % 2) * slot;
    // Level 0 writes its detail straight into the output; coarser ones into a quarter slot.
    float *detail = i == 0 ? out : s1;
    float *scratchB = i == 0 ? s1 : s0 + slot;
    splitPyramidLevel(current, half, detail, w, h, s0, scratchB);
    current = half;

    if (!sumLevels) {
      if (i >= 1 && i < kSeparateComponents)
        upsampleToFull(detail, out + i * n, i, layout, s1 + slot, s1 + 2 * slot);
      continue;
    }
    if (normalize && count > 0) {
      // Divisor: the fourth root of the twice-boxed square, so the square root of the local RMS.
      float *energy = i == 0 ? s0 : s0 + 2 * slot;
      float *boxScratch = i == 0 ? s1 : s0 + 3 * slot;
      squareRow(detail, energy, count);
      box3x3Replicated(energy, energy, boxScratch, w, h);
      box3x3Replicated(energy, energy, boxScratch, w, h);
      sqrtAbsRow(energy, energy, count);
      sqrtAbsRow(energy, energy, count);
      divideRowsBiased(detail, energy, detail, count, kNormalizeBias);
    }
    if (i > 0) {
      upsampleToFull(detail, s0, i, layout, s1 + slot, s1 + 2 * slot);
      addScaledRow(out, s0, out, n, weight);
    }
    if (normalize)
      weight *= kLevelWeightGrowth;
  }
}
