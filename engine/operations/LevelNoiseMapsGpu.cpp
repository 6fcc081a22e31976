// The per-level noise maps of the staged spatial filter on the device.
#include "engine/operations/FilterRuns.h"

#include "engine/gpu/GPUApi.h"

void computeLevelNoiseMapsGpu(const NoiseEngine &, const GPUBufferView &, const GPUBufferView &,
                              const GPUBufferView &, int64_t, int64_t, const GPUBufferView &, const GPUBufferView &,
                              const GPUBufferView &, int, int, GPUMemoryStack *) {
  throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotSupported), "computeLevelNoiseMapsGpu");
}
