// The frequency components of a device plane: the processor steps with one GPU operation each.
#include "engine/filter/FrequencyComponents.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/gpu/GPUApi.h"

void extractFrequencyComponentsGpu(DeviceBufferRef, DeviceBufferRef, bool, bool, int64_t, int64_t,
                                   GPUMemoryStack *) {
  throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotSupported), "extractFrequencyComponentsGpu");
}
