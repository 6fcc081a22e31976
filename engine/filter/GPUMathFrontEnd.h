// Front ends of the GPU math module that the filter passes call on device views.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>

/// The element-wise operations of one kind of GPU (CUDA or OpenCL) on float views. Each operation
/// enqueues its work on the calling thread's current stream and equals, element by element, the
/// processor row kernel named with it. Implementations are thread-safe and throw GPUError.
class GPUMathModule {
public:
  virtual ~GPUMathModule() = default;
  /// `rangeMapRow`: maps srcLow .. srcHigh onto dstLow .. dstHigh, clamped.
  virtual void mapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                        float dstLow, float dstHigh) = 0;
};

/// Math modules beside `gpuApiTable`: index 0 CUDA, index 1 OpenCL, null while that kind of GPU is
/// not in use. Set by the GPU layer before engine work starts and cleared after it.
extern GPUMathModule *gpuMathModuleTable[2];

/// The math module of the interface that serves the calling thread (`currentGpuApi`), or null.
GPUMathModule *currentGpuMathModule();

/// `gpuMathMapRange` on the calling thread's module. Throws GPUError when no module is installed,
/// so a pass without a GPU layer falls back to the processor like any other GPU failure.
void gpuMathMapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                     float dstLow, float dstHigh);
