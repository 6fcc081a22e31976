// Storage of the motion module table and the slots that a back end leaves without kernels.
#include "engine/filter/GPUMotionFrontEnd.h"

GPUMotionModule *gpuMotionModuleTable[2] = {nullptr, nullptr};

GPUMotionModule *currentGpuMotionModule() {
  // As for the math module: a thread without an interface uses index 0.
  GPUApi *api = currentGpuApi();
  const int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuMotionModuleTable[index];
}

void GPUMotionModule::mirrorStage1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("mirrorStage1");
}

void GPUMotionModule::mirrorStage2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("mirrorStage2");
}

void GPUMotionModule::mirrorByteStrideStage1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                                             uint64_t) {
  throwGpuSlotNotSupported("mirrorByteStrideStage1");
}

void GPUMotionModule::mirrorByteStrideStage2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                                             uint64_t) {
  throwGpuSlotNotSupported("mirrorByteStrideStage2");
}

void GPUMotionModule::motionOp5(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp5");
}

void GPUMotionModule::motionOp6(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp6");
}

void GPUMotionModule::motionOp7(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp7");
}

void GPUMotionModule::motionOp8(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp8");
}

void GPUMotionModule::motionOp9(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp9");
}

void GPUMotionModule::motionOp10(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp10");
}

void GPUMotionModule::motionOp11(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp11");
}

void GPUMotionModule::motionOp12(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp12");
}

void GPUMotionModule::motionOp13(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp13");
}

void GPUMotionModule::motionOp14(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp14");
}

void GPUMotionModule::motionOp15(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp15");
}

void GPUMotionModule::motionOp16(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp16");
}

void GPUMotionModule::motionOp17(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp17");
}

void GPUMotionModule::motionOp18(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp18");
}

void GPUMotionModule::motionOp19(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp19");
}

void GPUMotionModule::motionOp20(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp20");
}

void GPUMotionModule::motionOp21(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp21");
}

void GPUMotionModule::motionOp22(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp22");
}

void GPUMotionModule::motionOp23(const GPULaunch &, const GPUKernelBuffer *, size_t, const uint64_t *, size_t) {
  throwGpuSlotNotSupported("motionOp23");
}
