// Front ends of the GPU math module that the filter passes call on device views.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>

/// The geometry of one launch: group counts and work-group sizes in three dimensions.
struct GPULaunch {
  uint64_t groups[3] = {1, 1, 1};
  uint64_t groupSize[3] = {1, 1, 1};
};

/// The element-wise operations of one kind of GPU (CUDA or OpenCL) on float views. Each operation
/// enqueues its work on the calling thread's current stream and equals, element by element, the
/// processor row kernel named with it. Implementations are thread-safe and throw GPUError.
class GPUMathModule {
public:
  virtual ~GPUMathModule() = default;
  /// `rangeMapRow`: maps srcLow .. srcHigh onto dstLow .. dstHigh, clamped.
  virtual void mapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                        float dstLow, float dstHigh) = 0;

  // The launching slots take the front end's geometry first, then (handle, offset) pairs in the
  // kernel's unit. Slots without kernels in a back end throw GPUError (gekNotSupported).

  /// A width x height block of floats; offsets in floats, pitches in bytes.
  virtual void copyRect(const GPULaunch &launch, uint64_t src, uint64_t srcOffset, uint64_t srcPitch, uint64_t dst,
                        uint64_t dstOffset, uint64_t dstPitch, uint64_t width, uint64_t height);
  /// n samples; offsets in units of four samples.
  virtual void convertU8ToFloat(const GPULaunch &launch, uint64_t raw, uint64_t rawOffset, uint64_t out,
                                uint64_t outOffset, uint64_t n);
  virtual void convertU16ToFloat(const GPULaunch &launch, uint64_t raw, uint64_t rawOffset, uint64_t out,
                                 uint64_t outOffset, uint64_t n);
  virtual void convertFloatToU8(const GPULaunch &launch, uint64_t in, uint64_t inOffset, uint64_t raw,
                                uint64_t rawOffset, uint64_t n);
  virtual void convertFloatToU16(const GPULaunch &launch, uint64_t in, uint64_t inOffset, uint64_t raw,
                                 uint64_t rawOffset, uint64_t n);
  /// The whole pitch x rows plane with the output dither; the table offset counts floats.
  virtual void convertFloatToU8Dithered(const GPULaunch &launch, uint64_t in, uint64_t inOffset, uint64_t raw,
                                        uint64_t rawOffset, uint64_t table, uint64_t tableOffset, uint64_t pitch,
                                        uint64_t rows);
  virtual void convertFloatToU16Dithered(const GPULaunch &launch, uint64_t in, uint64_t inOffset, uint64_t raw,
                                         uint64_t rawOffset, uint64_t table, uint64_t tableOffset, uint64_t pitch,
                                         uint64_t rows);
};

/// Throws the GPUError of a slot whose kernels this build's back end lacks.
[[noreturn]] void throwGpuSlotNotSupported(const char *operation);

/// Math modules beside `gpuApiTable`: index 0 CUDA, index 1 OpenCL, null while that kind of GPU is
/// not in use. Set by the GPU layer before engine work starts and cleared after it.
extern GPUMathModule *gpuMathModuleTable[2];

/// The math module of the interface that serves the calling thread (`currentGpuApi`), or null.
GPUMathModule *currentGpuMathModule();

/// `gpuMathMapRange` on the calling thread's module. Throws GPUError when no module is installed,
/// so a pass without a GPU layer falls back to the processor like any other GPU failure.
void gpuMathMapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                     float dstLow, float dstHigh);
