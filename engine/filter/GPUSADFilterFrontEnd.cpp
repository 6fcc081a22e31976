// Storage of the SAD-filter module table and the slots that a back end leaves without kernels.
#include "engine/filter/GPUSADFilterFrontEnd.h"

GPUSADFilterModule *gpuSADFilterModuleTable[2] = {nullptr, nullptr};

GPUSADFilterModule *currentGpuSADFilterModule() {
  // As for the math module: a thread without an interface uses index 0.
  GPUApi *api = currentGpuApi();
  const int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuSADFilterModuleTable[index];
}

void GPUSADFilterModule::sadOp0(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp0");
}

void GPUSADFilterModule::sadOp1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp1");
}

void GPUSADFilterModule::sadOp2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp2");
}

void GPUSADFilterModule::sadOp3(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp3");
}

void GPUSADFilterModule::sadOp4(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, uint64_t, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp4");
}

void GPUSADFilterModule::sadOp5(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                                GPUKernelBuffer, float, float, float, uint64_t) {
  throwGpuSlotNotSupported("sadOp5");
}

void GPUSADFilterModule::sadOp6(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, int64_t,
                                int64_t, float, int64_t, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp6");
}

void GPUSADFilterModule::sadOp7(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) {
  throwGpuSlotNotSupported("sadOp7");
}

void GPUSADFilterModule::uploadConstantTable(int32_t, const void *, uint64_t) {
  throwGpuSlotNotSupported("uploadConstantTable");
}
