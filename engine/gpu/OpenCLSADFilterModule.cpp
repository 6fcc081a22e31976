// The OpenCL SAD-filter module back end.
#include "engine/gpu/OpenCLSADFilterModule.h"

#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/OpenCLModuleKit.h"

extern const unsigned char kOpenCLSADFilterImage[];
extern const size_t kOpenCLSADFilterImageSize;

const std::array<const char *, kSADFilterKernelCount> kSADFilterKernelNames = {
#define ZI_SAD_FILTER_KERNEL_NAME(name) #name,
    ZI_SAD_FILTER_KERNELS(ZI_SAD_FILTER_KERNEL_NAME)
#undef ZI_SAD_FILTER_KERNEL_NAME
};

namespace {

ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuSADFilterOpenCLUnpackLock);
OpenCLModuleImage g_image = {kOpenCLSADFilterImage, kOpenCLSADFilterImageSize, nullptr};

GPUModuleData<GPUSADFilterThreadData> &sadSets() {
  static GPUModuleData<GPUSADFilterThreadData> sets;
  return sets;
}

void releaseSet(GPUSADFilterThreadData *set) {
  if (set == nullptr)
    return;
  releaseOpenCLModuleObjects(set->program, set->kernels.data(), set->kernels.size(), set->tables, 2);
  delete set;
}

bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  return openCLModuleBinary(name, g_image, *g_unpackLock.get(), image, size);
}

void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  auto *set = new GPUSADFilterThreadData();
  try {
    set->program = buildOpenCLModuleProgram(image, size, context, device);
    createOpenCLModuleKernels(set->program, kSADFilterKernelNames.data(), kSADFilterKernelNames.size(),
                              set->kernels.data());
  } catch (...) {
    releaseSet(set);
    throw;
  }
  if (!sadSets().add(set)) {
    releaseSet(set);
    failOpenCLModule(gekInitThreadDataFailed, 0, "createOpenCLKernels");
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

const OpenCLModuleCallbacks kCallbacks = {openCLModuleMatchesBinaryName, getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels,          attachThreadKernels, detachThreadKernels};

class OpenCLSADFilterModule final : public GPUSADFilterModule {
public:
  // Into the calling thread's own set, so two slots never share tables.
  void uploadConstantTable(int32_t index, const void *data, uint64_t size) override {
    const uint64_t expected = index == 0 ? kSADPatternTableBytes : kSADSectorTableBytes;
    if (index < 0 || index > 1 || size != expected)
      failOpenCLModule(gekIncorrectSymbolSize, 0, "uploadConstantTable");
    GPUSADFilterThreadData *set = sadSets().current();
    if (set == nullptr)
      failOpenCLModule(gekThreadIsNotInitialized, 0, "uploadConstantTable");
    writeOpenCLModuleTable(set->tables[index], data, size, "uploadConstantTable");
  }
};

OpenCLSADFilterModule *g_module = nullptr;

} // namespace

void registerOpenCLSADFilterModule() {
  registerOpenCLModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new OpenCLSADFilterModule();
  gpuSADFilterModuleTable[1] = g_module;
}

void unregisterOpenCLSADFilterModule() {
  releaseOpenCLModuleImage(g_image, *g_unpackLock.get());
  unregisterOpenCLModule(kCallbacks);
  if (gpuSADFilterModuleTable[1] == g_module)
    gpuSADFilterModuleTable[1] = nullptr;
  delete g_module;
  g_module = nullptr;
}

GPUSADFilterThreadData *currentOpenCLSADFilterSet() {
  return sadSets().current();
}
