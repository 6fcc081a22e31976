// Storage of the math module table and the front ends that pick the calling thread's module.
#include "engine/filter/GPUMathFrontEnd.h"

#include <string>

GPUMathModule *gpuMathModuleTable[2] = {nullptr, nullptr};

namespace {
// GPU error code of a math call without a module (no GPU layer yet, or torn down).
constexpr uint32_t kNoMathModuleCode = 0x3A7D0001;
} // namespace

GPUMathModule *currentGpuMathModule() {
  // The module sits at the index of the thread's interface; a thread without one uses index 0,
  // as `currentGpuApi` does.
  GPUApi *api = currentGpuApi();
  int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuMathModuleTable[index];
}

void gpuMathMapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                     float dstLow, float dstHigh) {
  GPUMathModule *module = currentGpuMathModule();
  if (module == nullptr)
    throw GPUError(kNoMathModuleCode, "GPU math module not available.");
  module->mapRange(src, dst, n, srcLow, srcHigh, dstLow, dstHigh);
}

void throwGpuSlotNotSupported(const char *operation) {
  throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotSupported),
                 std::string("GPU operation not supported: ") + operation);
}

void GPUMathModule::copyRect(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                             uint64_t) {
  throwGpuSlotNotSupported("copyRect");
}
void GPUMathModule::convertU8ToFloat(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertU8ToFloat");
}
void GPUMathModule::convertU16ToFloat(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertU16ToFloat");
}
void GPUMathModule::convertFloatToU8(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU8");
}
void GPUMathModule::convertFloatToU16(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU16");
}
void GPUMathModule::convertFloatToU8Dithered(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                             uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU8Dithered");
}
void GPUMathModule::convertFloatToU16Dithered(const GPULaunch &, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                              uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU16Dithered");
}
