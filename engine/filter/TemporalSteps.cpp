// Luminance and chrominance temporal steps and the per-level noise test.
#include "engine/filter/TemporalSteps.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/NoiseMeasurementDetail.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SampleRows.h"

#include <cmath>

namespace {

// Judges, pixel by pixel, how much a difference plane looks like noise, and writes the verdict as
// weights. The luminance step splits the plane into three detail levels and a coarse rest, has
// `temporalLevelWeights` test each part against the reference and the noise profile, and
// multiplies the answers from coarse to fine. The chrominance step tests only a plane halved three
// times. Scratch comes from one stack in frames that nest: a level test pushes its frame on top of
// the luminance step's and pops it before it returns.
constexpr uint64_t kTagLumaScratch = 0x905B22A1;
constexpr uint64_t kTagLevelScratch = 0xC0398A4C;
constexpr uint64_t kTagChromaScratch = 0xE0512DC1;

/// The built-in level factors: level 0 is tested 6 % more leniently.
constexpr float kLevelFactor0 = 1.06f;
constexpr float kRmsThreshold = 1.2678186f;
constexpr float kDirectionThreshold = 1.2101904f;
constexpr float kRatioBias = 0.0001f;
/// The coarsest luminance level is judged with this much more strength.
constexpr float kCoarsestStrength = 1.3f;
constexpr float kChromaThreshold = 5.0713744f;
/// Luminance detail levels; the rest of the pyramid is level 3.
constexpr int64_t kDetailLevels = 3;
/// The columns' angle.
constexpr float kHalfPi = 1.5707964f;

using noisemeasure::RowColumnLines;

bool odd(int64_t size) {
  return (size & 1) != 0;
}

} // namespace

void temporalLevelWeights(float *x, float *weights, const float *reference, float *scratchA, float *scratchB,
                          float strength, int64_t w, int64_t h, int64_t level, const NoiseParameters &noise,
                          int64_t setIndex, GrowingMemoryStack *stack) {
  const int64_t n = w * h;
  const DirectionSet &d = directionSets[setIndex];
  const int64_t r = d.scales[0].radius;
  const int64_t g = d.scales[0].energyRadius;
  // The direction test needs planes wider and higher than twice the radius: with r = 4, a side of
  // 8 fails (8 < 8) and 9 passes. Otherwise the local RMS alone decides.
  const bool directional = r > 0 && noise.directionNoiseA(int(setIndex), int(level), 0) != NoiseParameters::unsetValue &&
                           2 * r < w && 2 * r < h;
  const int64_t directions = directional ? d.directionCount : 0;

  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> pop(frame);
  const uint64_t planeBytes = uint64_t(n) * sizeof(float);
  float *ownA = nullptr;
  float *ownB = nullptr;
  float *c = nullptr;
  void *lineStorage = nullptr;
  frame.push(kTagLevelScratch, {{&ownA, scratchA == nullptr ? planeBytes : 0},
                                {&ownB, scratchB == nullptr ? planeBytes : 0},
                                {&c, directional ? planeBytes : 0},
                                {&lineStorage, uint64_t(2 + directions) * sizeof(DirectionalLines)}});
  float *a = scratchA != nullptr ? scratchA : ownA;
  float *b = scratchB != nullptr ? scratchB : ownB;
  DirectionalLines *lines = noisemeasure::makeLineRecords(lineStorage, 2 + directions);
  lines[0].init(w, h, 0.0f);
  lines[1].init(w, h, kHalfPi);
  const RowColumnLines rc{&lines[0], &lines[1]};

  const float phi = level == 0 ? kLevelFactor0 : 1.0f;
  const float k1 = kRmsThreshold * phi * strength;
  const float k2 = kDirectionThreshold * phi * strength;
  // Example at level 0 with strength 1 and a noise level of 0.01: k1 = 1.2678186 x 1.06 = 1.3439,
  // so t = 0.01344. An RMS up to t gives weight 1, 1.5 t gives 0.5, and 2 t = 0.02688 or more
  // gives 0.
  const float t = std::fabs(noise.levelNoise(int(level))) * k1;

  divideRowsBiased(x, reference, x, n, kRatioBias);
  // Local RMS: the 3 x 3 mean of the squares, rows then columns, zero outside.
  squareRow(x, a, n);
  // `weights` may serve as the work plane when `c` was not requested, because its first real
  // content is written two steps later.
  noisemeasure::boxRowsColumns(rc, a, b, c != nullptr ? c : weights, 1, true);
  sqrtAbsRow(b, b, n);
  mapRangeScaled(b, weights, n, t, 2.0f, 1.0f, 0.0f);
  if (!directional)
    return;

  // Samples that stand out of the noise are attenuated before the directional energies are taken.
  attenuateSquaredRow(x, b, x, n, t);
  // The records are set up in a loop of their own because a direction may name a pair with a
  // higher index.
  DirectionalLines *dirs = lines + 2;
  for (int64_t j = 0; j < directions; ++j)
    dirs[j].init(w, h, d.angles[j]);
  for (int64_t j = 0; j < directions; ++j) {
    const DirectionalLines *pair = d.pairDirection[j] >= 0 ? &dirs[d.pairDirection[j]] : nullptr;
    noisemeasure::smoothAlongDirection(dirs[j], pair, d.pairRadius[j], x, c, a, r);
    squareRow(c, c, n);
    noisemeasure::boxRowsColumns(rc, c, c, a, g, true);
    const float amplitude = std::fabs(noise.directionNoiseA(int(setIndex), int(level), int(j)));
    // Each direction is measured against its own noise amplitude, so one threshold `k2` fits them
    // all after the maximum.
    scaledSqrtAbsRow(c, c, n, 1.0f / amplitude);
    // `b` still holds the local RMS here, so the first direction overwrites it rather than being
    // compared with it.
    if (j == 0)
      copyBytes(b, c, n * int64_t(sizeof(float)));
    else
      maxRows(b, c, b, n);
  }
  mapRangeScaled(b, b, n, k2, 2.0f, 1.0f, 0.0f);
  // Either test can lower the weight: 0.5 from the RMS and 0.5 from the directions leave 0.25.
  multiplyRows(weights, b, weights, n);
}

void temporalStepLumaCpu(const float *current, const float *reference, float *weights, int64_t width, int64_t height,
                         float strength, const NoiseParameters &noise, int64_t setIndex, GrowingMemoryStack *stack) {
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const int64_t n = width * height;
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> pop(frame);
  float *detail = nullptr;
  float *planes[3] = {};
  void *lineStorage = nullptr;
  // The detail levels lie at their layout offsets: the buffer ends where level 3 would start.
  frame.push(kTagLumaScratch, {{&detail, uint64_t(layout.offset[kDetailLevels]) * sizeof(float)},
                               {&planes[0], uint64_t(n) * sizeof(float)},
                               {&planes[1], uint64_t(n) * sizeof(float)},
                               {&planes[2], uint64_t(n) * sizeof(float)},
                               {&lineStorage, 2 * sizeof(DirectionalLines)}});
  DirectionalLines *lines = noisemeasure::makeLineRecords(lineStorage, 2);

  // Detail levels: D_l = L - up(down(3 x 3 box of L)); L moves down one level each time.
  const float *level = current;
  for (int64_t l = 0; l < kDetailLevels; ++l) {
    float *free[2];
    int k = 0;
    // In the first pass `level` is the caller's plane and matches none of the three, so `k < 2`
    // keeps the third out of `free`. Taking the planes as P0, P1, P2, `level` becomes P0, then P1,
    // then P0 again.
    for (float *p : planes)
      if (p != level && k < 2)
        free[k++] = p;
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    lines[0].init(w, h, 0.0f);
    lines[1].init(w, h, kHalfPi);
    float *box = free[1];
    noisemeasure::boxRowsColumns({&lines[0], &lines[1]}, level, box, free[0], 1, false);
    downsamplePlane2x(box, free[0], w, h);
    upsamplePlane2x(free[0], box, layout.width[l + 1], layout.height[l + 1], odd(w), odd(h));
    subtractRows(level, box, detail + layout.offset[l], w * h);
    level = free[0];
  }

  // The product of the level weights goes up level by level; no upsampling reads the plane it
  // writes, so the products alternate between a scratch plane and `weights`.
  float *rest = const_cast<float *>(level);
  // `level` has left the caller's plane by now, so casting away const touches scratch only, and
  // exactly two other planes remain.
  float *others[2];
  int k = 0;
  for (float *p : planes)
    if (p != rest)
      others[k++] = p;
  const int64_t w3 = layout.width[kDetailLevels];
  const int64_t h3 = layout.height[kDetailLevels];
  // `weights` holds nothing yet and lends itself as scratch. The test divides `rest` in place,
  // which uses that plane up and frees it for the level weights below.
  temporalLevelWeights(rest, others[0], reference + layout.offset[kDetailLevels], others[1], weights,
                       kCoarsestStrength * strength, w3, h3, kDetailLevels, noise, 0, stack);
  upsamplePlane2x(others[0], weights, w3, h3, odd(layout.width[2]), odd(layout.height[2]));
  float *levelWeights = rest;
  for (int64_t l = kDetailLevels - 1; l >= 0; --l) {
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    temporalLevelWeights(detail + layout.offset[l], levelWeights, reference + layout.offset[l], others[0], others[1],
                         strength, w, h, l, noise, setIndex, stack);
    // Level 0 is full size, so the product ends in `weights`; leaving here also keeps
    // `layout.width[l - 1]` from being read at index -1.
    if (l == 0) {
      multiplyRows(weights, levelWeights, weights, w * h);
      break;
    }
    multiplyRows(weights, levelWeights, levelWeights, w * h);
    upsamplePlane2x(levelWeights, weights, w, h, odd(layout.width[l - 1]), odd(layout.height[l - 1]));
  }
}

void temporalStepChromaCpu(const float *current, float *weights, int64_t width, int64_t height,
                           const NoiseParameters &noise, float strength, GrowingMemoryStack *stack) {
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const int64_t n = width * height;
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> pop(frame);
  float *a = nullptr;
  float *b = nullptr;
  frame.push(kTagChromaScratch, {{&a, uint64_t(n) * sizeof(float)}, {&b, uint64_t(n) * sizeof(float)}});

  // The halvings go from `current` to `a`, to `b` and back to `a`, each reading one plane and
  // writing another, so the caller's input stays as it was.
  downsamplePlane2x(current, a, layout.width[0], layout.height[0]);
  downsamplePlane2x(a, b, layout.width[1], layout.height[1]);
  downsamplePlane2x(b, a, layout.width[2], layout.height[2]);
  const int64_t n3 = layout.width[3] * layout.height[3];
  absRow(a, a, n3);
  // With strength 1 and a noise level of 0.01, t = 0.0507: a magnitude of 0.0761 lies halfway
  // between t and 2 t and gets weight 0.5.
  const float t = strength * kChromaThreshold * std::fabs(noise.levelNoise(3));
  mapRangeScaled(a, a, n3, t, 2.0f, 1.0f, 0.0f);
  upsamplePlane2x(a, b, layout.width[3], layout.height[3], odd(layout.width[2]), odd(layout.height[2]));
  upsamplePlane2x(b, a, layout.width[2], layout.height[2], odd(layout.width[1]), odd(layout.height[1]));
  upsamplePlane2x(a, weights, layout.width[1], layout.height[1], odd(layout.width[0]), odd(layout.height[0]));
}
