// The temporal filter steps on the device: the processor steps with one GPU operation each.
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/TemporalSteps.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/gpu/GPUApi.h"

#include <cmath>

namespace {

// Runs the luminance and chrominance noise tests on the GPU of the calling thread, following the
// processor steps and their constants. The public functions take (handle, offset) references, turn
// them into views of floats for the math and filter calls, and turn them back for the calls that
// want references. The luminance step builds the detail levels, then calls the level test once for
// the rest and once per detail level, multiplying the results upwards. Scratch frames nest on
// `gpuStack`, and their guards pop them when a `GPUError` passes through.
constexpr uint64_t kTagLumaScratch = 0x6D438F03;
constexpr uint64_t kTagLevelScratch = 0xD600981C;
constexpr uint64_t kTagChromaScratch = 0x154FA143;

// The processor steps' constants.
constexpr float kLevelFactor0 = 1.06f;
// These repeat the processor file's values; a change on one side only would make the two paths
// disagree.
constexpr float kRmsThreshold = 1.2678186f;
constexpr float kDirectionThreshold = 1.2101904f;
constexpr float kRatioBias = 0.0001f;
constexpr float kCoarsestStrength = 1.3f;
constexpr float kChromaThreshold = 5.0713744f;
constexpr int64_t kDetailLevels = 3;
// Element size as a power of two: 1 << 2 = 4 bytes, the size of a float.
constexpr int32_t kFloatLog2 = 2;

bool odd(int64_t size) {
  return (size & 1) != 0;
}

GPUBufferView floats(DeviceBufferRef ref) {
  return GPUBufferView{ref.handle, ref.offset, kFloatLog2};
}

DeviceBufferRef ref(const GPUBufferView &view) {
  return DeviceBufferRef{view.handle, view.offset};
}

// The view comes in by value, so the caller's stays put. The step counts elements: offset 100
// moved by 50 is 150, or byte 600 for floats.
GPUBufferView at(GPUBufferView view, int64_t elements) {
  view.offset += uint64_t(elements);
  return view;
}

// The length is given in floats, while the copy itself works in bytes. Without a current interface
// it throws before copying anything.
void copyFloats(const GPUBufferView &src, const GPUBufferView &dst, int64_t n) {
  GPUApi *api = currentGpuApi();
  if (api == nullptr)
    throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotInitialized), "no GPU interface");
  api->memcpyDtoD(src.handle, src.byteOffset(), dst.handle, dst.byteOffset(), uint64_t(n) * sizeof(float));
}

} // namespace

void temporalLevelWeightsGpu(DeviceBufferRef xRef, DeviceBufferRef weightsRef, DeviceBufferRef referenceRef,
                             DeviceBufferRef scratchA, DeviceBufferRef scratchB, float strength, int64_t w, int64_t h,
                             int64_t level, const NoiseParameters &noise, int64_t setIndex, GPUMemoryStack *gpuStack) {
  const int64_t n = w * h;
  const DirectionSet &d = directionSets[setIndex];
  const int64_t r = d.scales[0].radius;
  const int64_t g = d.scales[0].energyRadius;
  const bool directional = r > 0 &&
                           noise.directionNoiseA(int(setIndex), int(level), 0) != NoiseParameters::unsetValue &&
                           2 * r < w && 2 * r < h;
  const int64_t directions = directional ? d.directionCount : 0;

  GpuMemStackFrame frame(gpuStack);
  FramePopGuard<GpuMemStackFrame> pop(frame);
  const int64_t planeBytes = n * int64_t(sizeof(float));
  GPUBufferView ownA{0, 0, kFloatLog2}, ownB{0, 0, kFloatLog2}, c{0, 0, kFloatLog2};
  // Handle 0 marks a scratch plane the caller did not give, and only then are bytes requested for
  // it.
  frame.push(kTagLevelScratch, {{&ownA, scratchA.handle == 0 ? planeBytes : 0},
                                {&ownB, scratchB.handle == 0 ? planeBytes : 0},
                                {&c, directional ? planeBytes : 0}});
  GPUBufferView a = scratchA.handle != 0 ? floats(scratchA) : ownA;
  GPUBufferView b = scratchB.handle != 0 ? floats(scratchB) : ownB;
  const GPUBufferView x = floats(xRef);
  const GPUBufferView weights = floats(weightsRef);

  const float phi = level == 0 ? kLevelFactor0 : 1.0f;
  const float k1 = kRmsThreshold * phi * strength;
  const float k2 = kDirectionThreshold * phi * strength;
  const float t = std::fabs(noise.levelNoise(int(level))) * k1;

  gpuMathDivideBiased(x, floats(referenceRef), x, kRatioBias, uint64_t(n));
  // One call covers squaring, the 3 x 3 mean and the root; `b` receives the RMS and `a` is work
  // space.
  gpuFilterRootOfFilteredSquare(x, b, a, uint64_t(w), uint64_t(h), 1);
  gpuMapRangeScaled(ref(b), ref(weights), n, t, 2.0f, 1.0f, 0.0f);
  if (!directional)
    return;

  // Changes `x` a second time after the division, so the caller must not expect its plane back.
  // `b` is read as the RMS for the last time here, then reused for the maximum.
  gpuMathAttenuateByRatioSquared(x, b, x, t, uint64_t(n));
  for (int64_t j = 0; j < directions; ++j) {
    const int64_t pair = d.pairDirection[j];
    // With a pair, the plane is smoothed along its own angle into `a`, then along the pair's angle
    // with the pair radius into `c`; without one, a single pass goes straight to `c`.
    if (pair >= 0) {
      gpuFilterDirectionalOnFloatPlanes(ref(x), ref(a), uint64_t(w), uint64_t(h), uint64_t(r), d.angles[j]);
      gpuFilterDirectionalOnFloatPlanes(ref(a), ref(c), uint64_t(w), uint64_t(h), uint64_t(d.pairRadius[j]),
                                        d.angles[pair]);
    } else {
      gpuFilterDirectionalOnFloatPlanes(ref(x), ref(c), uint64_t(w), uint64_t(h), uint64_t(r), d.angles[j]);
    }
    gpuMathSquare(c, c, uint64_t(n));
    GPUBufferView energy = c, scratch = a;
    gpuFilterSeparable(c, energy, scratch, uint64_t(w), uint64_t(h), uint64_t(g));
    const float amplitude = std::fabs(noise.directionNoiseA(int(setIndex), int(level), int(j)));
    gpuMathScaledSqrtAbs(energy, energy, 1.0f / amplitude, uint64_t(n));
    if (j == 0)
      copyFloats(energy, b, n);
    else
      gpuMathMax(b, energy, b, uint64_t(n));
    // The separable pass may have exchanged the two scratch planes.
    c = energy;
    a = scratch;
  }
  // Levels other than 0 at strength 1 have k2 = 1.2102: a strongest energy of 1.8 gives (2.4204 -
  // 1.8) / 1.2102 = 0.51.
  gpuMapRangeScaled(ref(b), ref(b), n, k2, 2.0f, 1.0f, 0.0f);
  gpuMathMultiply(weights, b, weights, uint64_t(n));
}

void temporalStepLumaGpu(DeviceBufferRef current, DeviceBufferRef reference, DeviceBufferRef weightsRef, int64_t width,
                         int64_t height, float strength, const NoiseParameters &noise, int64_t setIndex,
                         GPUMemoryStack *gpuStack) {
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const int64_t n = width * height;
  GpuMemStackFrame frame(gpuStack);
  FramePopGuard<GpuMemStackFrame> pop(frame);
  GPUBufferView detail{0, 0, kFloatLog2};
  GPUBufferView planes[3] = {{0, 0, kFloatLog2}, {0, 0, kFloatLog2}, {0, 0, kFloatLog2}};
  const int64_t planeBytes = n * int64_t(sizeof(float));
  frame.push(kTagLumaScratch, {{&detail, layout.offset[kDetailLevels] * int64_t(sizeof(float))},
                               {&planes[0], planeBytes},
                               {&planes[1], planeBytes},
                               {&planes[2], planeBytes}});
  const GPUBufferView weights = floats(weightsRef);
  const GPUBufferView referenceView = floats(reference);

  // The processor's alternation of the three planes, so that no operation reads what it writes.
  auto same = [](const GPUBufferView &p, const GPUBufferView &q) {
    // Handles alone are not enough: planes can lie in one buffer and differ only in their offset.
    return p.handle == q.handle && p.byteOffset() == q.byteOffset();
  };
  GPUBufferView level = floats(current);
  for (int64_t l = 0; l < kDetailLevels; ++l) {
    GPUBufferView free[2];
    int k = 0;
    for (const GPUBufferView &p : planes)
      if (!same(p, level) && k < 2)
        free[k++] = p;
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    const GPUBufferView box = free[1];
    gpuFilterBox3x3(level, box, uint64_t(w), uint64_t(h));
    gpuMathDownsample2x(box, free[0], uint64_t(w), uint64_t(h));
    // This upsampler takes the size of the finer target, w x h, where the processor's takes the
    // size of the coarser source. The flags tell it which sides were odd, which the halved size no
    // longer shows.
    gpuMathUpsample2x(free[0], box, uint64_t(w), uint64_t(h), odd(w), odd(h));
    gpuMathSubtract(level, box, at(detail, layout.offset[l]), uint64_t(w * h));
    level = free[0];
  }

  const GPUBufferView rest = level;
  GPUBufferView others[2];
  int k = 0;
  for (const GPUBufferView &p : planes)
    if (!same(p, rest))
      others[k++] = p;
  const int64_t w3 = layout.width[kDetailLevels];
  const int64_t h3 = layout.height[kDetailLevels];
  // The rest is tested with direction set 0, whatever `setIndex` says. `weights` is scratch for
  // this call, since its first product arrives with the upsampling that follows.
  temporalLevelWeightsGpu(ref(rest), ref(others[0]), ref(at(referenceView, layout.offset[kDetailLevels])),
                          ref(others[1]), ref(weights), kCoarsestStrength * strength, w3, h3, kDetailLevels, noise, 0,
                          gpuStack);
  gpuMathUpsample2x(others[0], weights, uint64_t(layout.width[2]), uint64_t(layout.height[2]), odd(layout.width[2]),
                    odd(layout.height[2]));
  // The test has divided the rest in place, so its plane is free to hold each level's weights.
  const GPUBufferView levelWeights = rest;
  for (int64_t l = kDetailLevels - 1; l >= 0; --l) {
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    temporalLevelWeightsGpu(ref(at(detail, layout.offset[l])), ref(levelWeights),
                            ref(at(referenceView, layout.offset[l])), ref(others[0]), ref(others[1]), strength, w, h, l,
                            noise, setIndex, gpuStack);
    if (l == 0) {
      gpuMathMultiply(weights, levelWeights, weights, uint64_t(w * h));
      break;
    }
    // The product goes into `levelWeights` because the upsampling writes `weights` and must not
    // read it. A coarse weight of 0.8 and a level weight of 0.5 pass on 0.4.
    gpuMathMultiply(weights, levelWeights, levelWeights, uint64_t(w * h));
    gpuMathUpsample2x(levelWeights, weights, uint64_t(layout.width[l - 1]), uint64_t(layout.height[l - 1]),
                      odd(layout.width[l - 1]), odd(layout.height[l - 1]));
  }
}

void temporalStepChromaGpu(DeviceBufferRef current, DeviceBufferRef weightsRef, int64_t width, int64_t height,
                           const NoiseParameters &noise, float strength, GPUMemoryStack *gpuStack) {
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const int64_t n = width * height;
  GpuMemStackFrame frame(gpuStack);
  FramePopGuard<GpuMemStackFrame> pop(frame);
  GPUBufferView a{0, 0, kFloatLog2}, b{0, 0, kFloatLog2};
  const int64_t planeBytes = n * int64_t(sizeof(float));
  frame.push(kTagChromaScratch, {{&a, planeBytes}, {&b, planeBytes}});
  const GPUBufferView weights = floats(weightsRef);

  // No reference enters here: the plane itself is halved three times, from `current` to `a`, to
  // `b` and back to `a`, and its magnitude is tested.
  gpuMathDownsample2x(floats(current), a, uint64_t(layout.width[0]), uint64_t(layout.height[0]));
  gpuMathDownsample2x(a, b, uint64_t(layout.width[1]), uint64_t(layout.height[1]));
  gpuMathDownsample2x(b, a, uint64_t(layout.width[2]), uint64_t(layout.height[2]));
  const int64_t n3 = layout.width[3] * layout.height[3];
  gpuMathAbs(a, a, uint64_t(n3));
  const float t = strength * kChromaThreshold * std::fabs(noise.levelNoise(3));
  gpuMapRangeScaled(ref(a), ref(a), n3, t, 2.0f, 1.0f, 0.0f);
  // The sizes are again those of the target: level 2, then 1, then 0, with the last pass writing
  // the caller's plane.
  gpuMathUpsample2x(a, b, uint64_t(layout.width[2]), uint64_t(layout.height[2]), odd(layout.width[2]),
                    odd(layout.height[2]));
  gpuMathUpsample2x(b, a, uint64_t(layout.width[1]), uint64_t(layout.height[1]), odd(layout.width[1]),
                    odd(layout.height[1]));
  gpuMathUpsample2x(a, weights, uint64_t(layout.width[0]), uint64_t(layout.height[0]), odd(layout.width[0]),
                    odd(layout.height[0]));
}
