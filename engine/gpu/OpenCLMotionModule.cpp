// The OpenCL motion module back end.
#include "engine/gpu/OpenCLMotionModule.h"

#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/OpenCLModuleKit.h"

extern const unsigned char kOpenCLMotionImage[];
extern const size_t kOpenCLMotionImageSize;

const std::array<const char *, kMotionKernelCount> kMotionKernelNames = {
#define ZI_MOTION_KERNEL_NAME(name) #name,
    ZI_MOTION_KERNELS(ZI_MOTION_KERNEL_NAME)
#undef ZI_MOTION_KERNEL_NAME
};

namespace {

ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMotionOpenCLUnpackLock);
OpenCLModuleImage g_image = {kOpenCLMotionImage, kOpenCLMotionImageSize, nullptr};

GPUModuleData<GPUMotionThreadData> &motionSets() {
  static GPUModuleData<GPUMotionThreadData> sets;
  return sets;
}

void releaseSet(GPUMotionThreadData *set) {
  if (set == nullptr)
    return;
  releaseOpenCLModuleObjects(set->program, set->kernels.data(), set->kernels.size(), nullptr, 0);
  delete set;
}

bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  return openCLModuleBinary(name, g_image, *g_unpackLock.get(), image, size);
}

void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  auto *set = new GPUMotionThreadData();
  try {
    set->program = buildOpenCLModuleProgram(image, size, context, device);
    createOpenCLModuleKernels(set->program, kMotionKernelNames.data(), kMotionKernelNames.size(), set->kernels.data());
  } catch (...) {
    releaseSet(set);
    throw;
  }
  if (!motionSets().add(set)) {
    releaseSet(set);
    failOpenCLModule(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

void destroyThreadKernels() {
  releaseSet(motionSets().take());
}

void attachThreadKernels(uint64_t context) {
  motionSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  motionSets().detach(context);
}

const OpenCLModuleCallbacks kCallbacks = {openCLModuleMatchesBinaryName, getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels,          attachThreadKernels, detachThreadKernels};

// Every slot keeps the interface's gekNotSupported until its kernel exists.
class OpenCLMotionModule final : public GPUMotionModule {};

OpenCLMotionModule *g_module = nullptr;

} // namespace

void registerOpenCLMotionModule() {
  registerOpenCLModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new OpenCLMotionModule();
  gpuMotionModuleTable[1] = g_module;
}

void unregisterOpenCLMotionModule() {
  releaseOpenCLModuleImage(g_image, *g_unpackLock.get());
  unregisterOpenCLModule(kCallbacks);
  if (gpuMotionModuleTable[1] == g_module)
    gpuMotionModuleTable[1] = nullptr;
  delete g_module;
  g_module = nullptr;
}

GPUMotionThreadData *currentOpenCLMotionSet() {
  return motionSets().current();
}
