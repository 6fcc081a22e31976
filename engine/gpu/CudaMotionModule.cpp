// The CUDA motion module back end.
#include "engine/gpu/CudaMotionModule.h"

#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaModuleKit.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"

namespace {

ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMotionCudaUnpackLock);
CudaModuleImages g_images = {kCudaMotionImages, &kCudaMotionImageCount, {}};

GPUModuleData<GPUMotionCudaThreadData> &motionSets() {
  static GPUModuleData<GPUMotionCudaThreadData> sets;
  return sets;
}

void releaseSet(GPUMotionCudaThreadData *set) {
  if (set == nullptr)
    return;
  releaseCudaModuleObjects(set->module, nullptr, 0);
  delete set;
}

void createCudaKernels(const void *image, size_t) {
  auto *set = new GPUMotionCudaThreadData();
  try {
    set->module = loadCudaModule(image);
    getCudaModuleFunctions(set->module, kMotionKernelNames.data(), kMotionKernelNames.size(), set->kernels.data());
  } catch (...) {
    releaseSet(set);
    throw;
  }
  if (!motionSets().add(set)) {
    releaseSet(set);
    failCudaModule(gekInitThreadDataFailed, 0, "createCudaKernels");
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

const CudaModuleCallbacks kCallbacks = {getCudaMotionImage, createCudaKernels, destroyThreadKernels,
                                        attachThreadKernels, detachThreadKernels};

// Every slot keeps the interface's gekNotSupported until its kernel exists.
class CudaMotionModule final : public GPUMotionModule {};

CudaMotionModule *g_module = nullptr;

} // namespace

bool getCudaMotionImage(int cc, const void *&image, size_t &size) {
  return cudaModuleImage(cc, g_images, *g_unpackLock.get(), image, size);
}

void registerCudaMotionModule() {
  registerCudaModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new CudaMotionModule();
  gpuMotionModuleTable[0] = g_module;
}

void unregisterCudaMotionModule() {
  releaseCudaModuleImages(g_images, *g_unpackLock.get());
  unregisterCudaModule(kCallbacks);
  if (gpuMotionModuleTable[0] == g_module)
    gpuMotionModuleTable[0] = nullptr;
  delete g_module;
  g_module = nullptr;
}
