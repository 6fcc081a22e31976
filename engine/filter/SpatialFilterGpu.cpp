// The pyramid pass of the spatial noise filter of one channel on the GPU.
#include "engine/filter/SpatialFilterGpu.h"

namespace {

[[noreturn]] void throwNotReady() {
  throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 1, gekNotSupported), "GPU spatial filter not available");
}

} // namespace

void filterChannelGpu(TerminateNotifier *const *, const GPUBufferView &, const GPUBufferView &, const GPUBufferView &,
                      int64_t, int64_t, int, const ChannelFilterParameters &, const NoiseParameters &,
                      const GPUBufferView &, const SADDeviceTables &, GPUProgress::GPUProgressMonitor *, bool,
                      GPUMemoryStack *) {
  throwNotReady();
}

void filterLevelGpu(TerminateNotifier *const *, const GPUBufferView &, const GPUBufferView &, const GPUBufferView &,
                    int64_t, int64_t, int, int, const ChannelFilterParameters &, const NoiseParameters &,
                    const GPUBufferView &, const GPUBufferView &, const SADDeviceTables &, const GPUBufferView &,
                    const GPUBufferView &, GPUProgress::GPUProgressMonitor *, GPUMemoryStack *) {
  throwNotReady();
}
