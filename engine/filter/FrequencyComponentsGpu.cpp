// The frequency components of a device plane: the processor steps with one GPU operation each.
#include "engine/filter/FrequencyComponents.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/gpu/GPUApi.h"

#include <algorithm>

namespace {

constexpr uint64_t kFrequencyFrameTag = 0x7FCAE56D;
constexpr int kComponentLevels = 5;
constexpr int kSeparateComponents = 3;
constexpr float kNormalizeBias = 0.01f;
constexpr float kLevelWeightGrowth = 1.25f;
constexpr int32_t kFloatLog2 = 2;

int64_t roundUpFloats(int64_t n) {
  // Each slot starts on 64 bytes, as the device stack's elements do.
  return (n + 15) & ~int64_t(15);
}

GPUBufferView at(GPUBufferView view, int64_t floats) {
  view.offset += uint64_t(floats);
  return view;
}

/// Upsamples a level-`level` plane at `src` step by step to level 0 into `dst`; the intermediate
/// levels (all at most a quarter plane) alternate between the two slots.
void upsampleToFull(const GPUBufferView &src, const GPUBufferView &dst, int level, const PyramidLayout &layout,
                    const GPUBufferView slots[2]) {
  GPUBufferView from = src;
  for (int k = level; k >= 1; --k) {
    const GPUBufferView to = k == 1 ? dst : slots[k % 2];
    gpuMathUpsample2x(from, to, uint64_t(layout.width[k - 1]), uint64_t(layout.height[k - 1]),
                      layout.oddWidth[k - 1] != 0, layout.oddHeight[k - 1] != 0);
    from = to;
  }
}

} // namespace

void extractFrequencyComponentsGpu(DeviceBufferRef planeRef, DeviceBufferRef outRef, bool sumLevels, bool normalize,
                                   int64_t width, int64_t height, GPUMemoryStack *gpuStack) {
  const int64_t n = width * height;
  // Level 1 and every coarser level fit a quarter slot; each plane holds the whole level 0 or four slots.
  const int64_t slot = roundUpFloats(n / 4);
  const int64_t planeFloats = std::max(roundUpFloats(n), 4 * slot);
  GPUBufferView p0{}, p1{}, p2{};
  p0.sizeLog2 = p1.sizeLog2 = p2.sizeLog2 = kFloatLog2;
  GpuMemStackFrame frame(gpuStack);
  FramePopGuard<GpuMemStackFrame> guard(frame);
  const int64_t bytes = planeFloats * int64_t(sizeof(float));
  frame.push(kFrequencyFrameTag, {{&p0, bytes}, {&p1, bytes}, {&p2, bytes}});
  if (n == 0)
    return;

  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const GPUBufferView plane{planeRef.handle, planeRef.offset, kFloatLog2};
  const GPUBufferView out{outRef.handle, outRef.offset, kFloatLog2};
  // p0: box, doubling, energy (whole at level 0, slots 0, 1 and 3 later); p1: the detail in slot 2
  // and its way up in slots 0 and 1 (whole at level 0); p2: the reduced planes, alternating slots.
  const GPUBufferView upSlots[2] = {at(p1, 0), at(p1, slot)};
  GPUBufferView current = plane;
  float weight = 1.0f;
  const int levels = sumLevels ? kComponentLevels : kSeparateComponents;
  for (int i = 0; i < levels; ++i) {
    const uint64_t w = uint64_t(layout.width[i]);
    const uint64_t h = uint64_t(layout.height[i]);
    const uint64_t count = w * h;
    const GPUBufferView box = p0;
    const GPUBufferView half = at(p2, (i % 2) * slot);
    const GPUBufferView doubled = i == 0 ? p1 : at(p0, slot);
    // Level 0's detail goes straight to the output; coarser ones wait in p1's third slot.
    const GPUBufferView detail = i == 0 ? out : at(p1, 2 * slot);
    gpuFilterBox3x3(current, box, w, h);
    gpuMathDownsample2x(box, half, w, h);
    gpuMathUpsample2x(half, doubled, w, h, layout.oddWidth[i] != 0, layout.oddHeight[i] != 0);
    gpuMathSubtract(current, doubled, detail, count);
    current = half;

    if (!sumLevels) {
      if (i >= 1)
        upsampleToFull(detail, at(out, i * n), i, layout, upSlots);
      continue;
    }
    if (normalize && count > 0) {
      // Divisor: the fourth root of the twice-boxed square, so the square root of the local RMS.
      const GPUBufferView energy = i == 0 ? p0 : at(p0, 3 * slot);
      const GPUBufferView boxed = i == 0 ? p1 : p0;
      gpuMathSquare(detail, energy, count);
      gpuFilterBox3x3(energy, boxed, w, h);
      gpuFilterBox3x3(boxed, energy, w, h);
      gpuMathSqrtAbs(energy, energy, count);
      gpuMathSqrtAbs(energy, energy, count);
      gpuMathDivideBiased(detail, energy, detail, kNormalizeBias, count);
    }
    if (i > 0) {
      upsampleToFull(detail, p0, i, layout, upSlots);
      gpuMathAddScaled(out, p0, out, weight, uint64_t(n));
    }
    if (normalize)
      weight *= kLevelWeightGrowth;
  }
}
