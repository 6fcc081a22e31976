// The 32 x 32 tent weights of the motion-compensated window blend, in three number formats.
#pragma once

#include <cstdint>

/// W(i, j) = floor(t(i) t(j) / 16), t(k) = 16 - |k - 16|, row i and column j at 32 i + j: zero on
/// row and column 0, 16 at (16, 16). One table per accumulation kernel: 16-bit for 8-bit images,
/// 32-bit for 16-bit images, float for float images; all hold the same numbers. Owned by the
/// process-wide static (priority 1000); read-only once built, shared freely between threads.
struct BlendWeightFuncs {
  BlendWeightFuncs();
  ~BlendWeightFuncs();
  BlendWeightFuncs(const BlendWeightFuncs &) = delete;
  BlendWeightFuncs &operator=(const BlendWeightFuncs &) = delete;

  uint16_t *weights16;
  uint32_t *weights32;
  float *weightsFloat;
};

/// Side of the blended windows; blocks lie every half side.
constexpr int64_t kBlendWindow = 32;

/// The tables; the first call builds them (once per process, under the statics lock). Thread-safe.
const BlendWeightFuncs &blendWeightFuncs();
