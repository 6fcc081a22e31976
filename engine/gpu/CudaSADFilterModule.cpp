// The CUDA SAD-filter module back end.
#include "engine/gpu/CudaSADFilterModule.h"

#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaModuleKit.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"

namespace {

ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuSADFilterCudaUnpackLock);
CudaModuleImages g_images = {kCudaSADFilterImages, &kCudaSADFilterImageCount, {}};

GPUModuleData<GPUSADFilterCudaThreadData> &sadSets() {
  static GPUModuleData<GPUSADFilterCudaThreadData> sets;
  return sets;
}

void releaseSet(GPUSADFilterCudaThreadData *set) {
  if (set == nullptr)
    return;
  releaseCudaModuleObjects(set->module, set->tables, 2);
  delete set;
}

void createCudaKernels(const void *image, size_t) {
  auto *set = new GPUSADFilterCudaThreadData();
  try {
    set->module = loadCudaModule(image);
    getCudaModuleFunctions(set->module, kSADFilterKernelNames.data(), kSADFilterKernelNames.size(),
                           set->kernels.data());
  } catch (...) {
    releaseSet(set);
    throw;
  }
  if (!sadSets().add(set)) {
    releaseSet(set);
    failCudaModule(gekInitThreadDataFailed, 0, "createCudaKernels");
  }
}

void destroyThreadKernels() {
  releaseSet(sadSets().take());
}

void attachThreadKernels(uint64_t context) {
  sadSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  sadSets().detach(context);
}

const CudaModuleCallbacks kCallbacks = {getCudaSADFilterImage, createCudaKernels, destroyThreadKernels,
                                        attachThreadKernels, detachThreadKernels};

class CudaSADFilterModule final : public GPUSADFilterModule {
public:
  // Into the calling thread's own set, so two slots never share tables.
  void uploadConstantTable(int32_t index, const void *data, uint64_t size) override {
    const uint64_t expected = index == 0 ? kSADPatternTableBytes : kSADSectorTableBytes;
    if (index < 0 || index > 1 || size != expected)
      failCudaModule(gekIncorrectSymbolSize, 0, "uploadConstantTable");
    GPUSADFilterCudaThreadData *set = sadSets().current();
    if (set == nullptr)
      failCudaModule(gekThreadIsNotInitialized, 0, "uploadConstantTable");
    writeCudaModuleTable(set->tables[index], data, size, "uploadConstantTable");
  }
};

CudaSADFilterModule *g_module = nullptr;

} // namespace

bool getCudaSADFilterImage(int cc, const void *&image, size_t &size) {
  return cudaModuleImage(cc, g_images, *g_unpackLock.get(), image, size);
}

void registerCudaSADFilterModule() {
  registerCudaModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new CudaSADFilterModule();
  gpuSADFilterModuleTable[0] = g_module;
}

void unregisterCudaSADFilterModule() {
  releaseCudaModuleImages(g_images, *g_unpackLock.get());
  unregisterCudaModule(kCallbacks);
  if (gpuSADFilterModuleTable[0] == g_module)
    gpuSADFilterModuleTable[0] = nullptr;
  delete g_module;
  g_module = nullptr;
}
