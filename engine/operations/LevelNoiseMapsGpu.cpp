// The per-level noise maps of the staged spatial filter on the device.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/gpu/GPUApi.h"

#include <utility>

namespace {

// Makes three noise maps for each of `levelCount` successive levels. Each step halves the three
// planes, mixes the squared channel noise of the level over the reduced planes, takes the root and
// enlarges the result back to the size before the halving. The reduced planes are the input of the
// next step, so levels can only run in ascending order. The scratch buffers trade places between
// steps instead of being copied.
constexpr uint64_t kNoiseMapGpuTag = 0x48ECC885;
// Log2 of the 4 bytes of a float.
constexpr int32_t kFloatLog2 = 2;

// Moves the view by a count of floats, not bytes. `view` is a copy, so the caller's view keeps its
// offset.
GPUBufferView at(GPUBufferView view, int64_t floats) {
  view.offset += uint64_t(floats);
  return view;
}

} // namespace

void computeLevelNoiseMapsGpu(const NoiseEngine &engine, const GPUBufferView &p0, const GPUBufferView &p1,
                              const GPUBufferView &p2, int64_t w, int64_t h, const GPUBufferView &outY,
                              const GPUBufferView &outCr, const GPUBufferView &outCb, int firstLevel, int levelCount,
                              GPUMemoryStack *gpuStack) {
  const DeviceNoiseProfile &profile = *engine.profile;
  float m[3][3];
  varianceMatrices(profile.tableColorMode())(&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0],
                                             &m[2][1], &m[2][2]);
  // Room for one plane of level 1, the largest reduced plane.
  const int64_t bytes = w * h / 4 * int64_t(sizeof(float));
  GPUBufferView reduced[3];
  GPUBufferView maps[3];
  for (GPUBufferView *v : {&reduced[0], &reduced[1], &reduced[2], &maps[0], &maps[1], &maps[2]})
    v->sizeLog2 = kFloatLog2;
  GpuMemStackFrame frame(gpuStack);
  FramePopGuard<GpuMemStackFrame> popGuard(frame);
  // The six buffers are pushed once and reused at every level, so scratch use does not grow with
  // `levelCount`.
  frame.push(kNoiseMapGpuTag, {{&reduced[0], bytes},
                               {&reduced[1], bytes},
                               {&reduced[2], bytes},
                               {&maps[0], bytes},
                               {&maps[1], bytes},
                               {&maps[2], bytes}});
  PyramidLayout layout;
  initPyramidLayout(layout, w, h);
  const GPUBufferView nullView{};
  const GPUBufferView outs[3] = {outY, outCr, outCb};
  GPUBufferView current[3] = {p0, p1, p2};
  for (int i = 0; i < levelCount; ++i) {
    // `firstLevel` shifts only the noise lookup and the level given to the mix. The layout is
    // indexed from the planes passed in: with `firstLevel` 2, step 0 reads `layout.width[0]` but
    // `levelNoise(2)`.
    const int level = firstLevel + i;
    const uint64_t lw = uint64_t(layout.width[i]);
    const uint64_t lh = uint64_t(layout.height[i]);
    const uint64_t n = uint64_t(layout.width[i + 1] * layout.height[i + 1]);
    for (int k = 0; k < 3; ++k) {
      // Reduce into the spare buffer, which then takes the channel's place.
      gpuMathDownsample2x(current[k], maps[0], lw, lh);
      // `maps[0]` is free until the mix below writes it. After the swap it is the channel's
      // previous buffer, already consumed, and serves the next channel, so a reduction never
      // writes over its own source.
      std::swap(maps[0], reduced[k]);
      current[k] = reduced[k];
    }
    float v2[3];
    for (int k = 0; k < 3; ++k) {
      const float v = profile.noiseSets[k].levelNoise(level);
      v2[k] = v * v;
    }
    float c[3][3];
    levelNoiseMixCoefficients(m, v2, c);
    // Grouped by source channel, as the kernel reads them.
    const float grouped[9] = {c[0][0], c[1][0], c[2][0], c[0][1], c[1][1], c[2][1], c[0][2], c[1][2], c[2][2]};
    gpuMathLevelNoiseMix(reduced, maps, grouped, level, n);
    for (int r = 0; r < 3; ++r) {
      // A null output skips only the root and the enlargement. Its channel must still be reduced
      // above, because the other maps and the next level draw on it.
      if (sameGpuBuffer(outs[r], nullView))
        continue;
      // The mix worked on squared noise, so the root brings the map back to noise amplitude. It
      // can run in place, as the next level rewrites the map.
      gpuMathSqrtAbs(maps[r], maps[r], n);
      gpuMathUpsample2x(maps[r], at(outs[r], layout.offset[i]), lw, lh, layout.oddWidth[i] != 0,
                        layout.oddHeight[i] != 0);
    }
  }
}
