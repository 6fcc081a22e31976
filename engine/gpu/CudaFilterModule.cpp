// The CUDA filter module back end.
#include "engine/gpu/CudaFilterModule.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLFilterModule.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kCuda = 0;
static_assert(sizeof(GPUFilterCudaThreadData::kernels) / sizeof(CUfunction) == kFilterKernelCount, "kernel count");

// Each capability's image, unpacked on first use.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuFilterCudaUnpackLock);
constexpr int kMaxImages = 16;
unsigned char *g_unpacked[kMaxImages] = {};

GPUModuleData<GPUFilterCudaThreadData> &filterSets() {
  static GPUModuleData<GPUFilterCudaThreadData> sets;
  return sets;
}

int deviceNumber() {
  CudaGpuApi *api = currentCudaBackEnd();
  const int device = api ? api->getCurrentDeviceNumber() : -1;
  return device < 0 ? int(GPUError::kNoDevice) : device;
}

[[noreturn]] void fail(uint32_t kind, int32_t native, const char *operation) {
  throwGPUError(GPUError::makeCode(uint32_t(deviceNumber()), kCuda, kind, native), operation);
}

void releaseSet(GPUFilterCudaThreadData *set) {
  if (set == nullptr)
    return;
  if (set->module != nullptr)
    cudaRuntime().cuModuleUnload(set->module);
  delete set;
}

void createCudaKernels(const void *image, size_t) {
  const CudaRuntime &cu = cudaRuntime();
  auto *set = new GPUFilterCudaThreadData();
  CUresult result = cu.cuModuleLoadData(&set->module, image);
  if (result != CUDA_SUCCESS) {
    releaseSet(set);
    fail(gekGetModuleFailed, result, "cuModuleLoadData");
  }
  for (int k = 0; k < kFilterKernelCount; ++k) {
    result = cu.cuModuleGetFunction(&set->kernels[k], set->module, kFilterKernelNames[k]);
    if (result != CUDA_SUCCESS) {
      releaseSet(set);
      fail(gekKernelNotFound, result, kFilterKernelNames[k]);
    }
  }
  if (!filterSets().add(set)) {
    releaseSet(set);
    fail(gekInitThreadDataFailed, 0, "createCudaKernels");
  }
}

void destroyThreadKernels() {
  releaseSet(filterSets().take());
}
void attachThreadKernels(uint64_t context) {
  filterSets().attach(context);
}
void detachThreadKernels(uint64_t context) {
  filterSets().detach(context);
}

const CudaModuleCallbacks kCallbacks = {getCudaFilterImage, createCudaKernels, destroyThreadKernels,
                                        attachThreadKernels, detachThreadKernels};

// A float argument in the low four bytes of its 8-byte slot: the driver reads four bytes there.
uint64_t flt(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Kernel arguments are 8-byte slots: device pointers, 64-bit integers and floats (see flt).
void launch(FilterKernel which, const GPULaunch &geometry, std::initializer_list<uint64_t> args) {
  for (int d = 0; d < 3; ++d)
    if (geometry.groups[d] == 0 || geometry.groupSize[d] == 0)
      return;
  CudaGpuApi *api = currentCudaBackEnd();
  if (api == nullptr)
    fail(gekNotInitialized, 0, kFilterKernelNames[which]);
  CUstream stream = api->currentStreamForLaunch();
  checkGPUFault(GPUFaultSite::launch, int(kCuda), deviceNumber(), kFilterKernelNames[which]);
  GPUFilterCudaThreadData *set = filterSets().current();
  if (set == nullptr)
    fail(gekThreadIsNotInitialized, 0, kFilterKernelNames[which]);
  uint64_t values[16] = {};
  void *pointers[16] = {};
  size_t count = 0;
  if (args.size() > sizeof values / sizeof *values)
    fail(gekNativeError, 0, kFilterKernelNames[which]);
  for (uint64_t arg : args) {
    values[count] = arg;
    pointers[count] = &values[count];
    ++count;
  }
  const CUresult result = cudaRuntime().cuLaunchKernel(set->kernels[which], unsigned(geometry.groups[0]),
                                                       unsigned(geometry.groups[1]), unsigned(geometry.groups[2]),
                                                       unsigned(geometry.groupSize[0]), unsigned(geometry.groupSize[1]),
                                                       unsigned(geometry.groupSize[2]), 0, stream, pointers, nullptr);
  if (result != CUDA_SUCCESS)
    fail(gekNativeError, result, kFilterKernelNames[which]);
}

class CudaFilterModule final : public GPUFilterModule {
public:
  void filterColumns(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight, uint64_t r) override {
    launch(kFilter_filterColumns, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight, r});
  }
  void filterColumnsKind2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t width,
                          uint64_t height, uint64_t tileHeight, uint64_t r) override {
    launch(kFilter_filterColumnsKind2, g,
           {src.handle, src.offset, dst.handle, dst.offset, flt(s), width, height, tileHeight, r});
  }
  void filterRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight) override {
    launch(kFilter_filterRadius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight});
  }
  void rootOfFilteredSquareRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                   uint64_t height, uint64_t tileHeight) override {
    launch(kFilter_rootOfFilteredSquareRadius1, g,
           {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight});
  }
  void scaledRootOfFilteredRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                   uint64_t width, uint64_t height, uint64_t tileHeight) override {
    launch(kFilter_scaledRootOfFilteredRadius1, g,
           {src.handle, src.offset, dst.handle, dst.offset, flt(s), width, height, tileHeight});
  }
  void box3x3(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
              uint64_t tileHeight) override {
    launch(kFilter_box3x3, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight});
  }
  void filterRows(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  uint64_t r) override {
    launch(kFilter_filterRows, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, r});
  }
  void filterRowsKind1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                       uint64_t r) override {
    launch(kFilter_filterRowsKind1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, r});
  }
  void filterRowsRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    launch(kFilter_filterRowsRadius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void filterRowsKind1Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                              uint64_t height) override {
    launch(kFilter_filterRowsKind1Radius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  // The slope and the two flags exactly as the processor's lines derive them from the angle.
  void directionalGeneral(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float angle, uint64_t width,
                          uint64_t height, uint64_t r) override {
    bool shallow = false, mirrored = false;
    const float t = directionalLineSlope(angle, shallow, mirrored);
    launch(kFilter_directionalGeneral, g,
           {src.handle, src.offset, dst.handle, dst.offset, flt(t), width, height, r, uint64_t(shallow ? 1 : 0),
            uint64_t(mirrored ? 1 : 0)});
  }
  void diagonal45Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    launch(kFilter_diagonal45Radius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void diagonal135Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                          uint64_t height) override {
    launch(kFilter_diagonal135Radius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void maxOverDirections(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index, GPUKernelBuffer maximum,
                         uint64_t n, uint64_t step, uint64_t count) override {
    launch(
        kFilter_maxOverDirections, g,
        {stacked.handle, stacked.offset, index.handle, index.offset, maximum.handle, maximum.offset, n, step, count});
  }
  void maxOverDirectionsFloatIndex(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index,
                                   GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count) override {
    launch(
        kFilter_maxOverDirectionsFloatIndex, g,
        {stacked.handle, stacked.offset, index.handle, index.offset, maximum.handle, maximum.offset, n, step, count});
  }
  void gatherByDirection(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked, GPUKernelBuffer output,
                         uint64_t step, uint64_t n) override {
    launch(kFilter_gatherByDirection, g,
           {index.handle, index.offset, stacked.handle, stacked.offset, output.handle, output.offset, step, n});
  }
  void gatherByDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked,
                                   GPUKernelBuffer output, uint64_t step, uint64_t n) override {
    launch(kFilter_gatherByDirectionFloatIndex, g,
           {index.handle, index.offset, stacked.handle, stacked.offset, output.handle, output.offset, step, n});
  }
  void preferPreviousDirection(const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                               GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step,
                               float k, uint64_t n) override {
    prefer(kFilter_preferPreviousDirection, g, previous, weight, index, maximum, stacked, step, k, n);
  }
  void preferPreviousDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                                         GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked,
                                         uint64_t step, float k, uint64_t n) override {
    prefer(kFilter_preferPreviousDirectionFloatIndex, g, previous, weight, index, maximum, stacked, step, k, n);
  }

private:
  static void prefer(FilterKernel which, const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                     GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step, float k,
                     uint64_t n) {
    launch(which, g,
           {previous.handle, previous.offset, weight.handle, weight.offset, index.handle, index.offset, maximum.handle,
            maximum.offset, stacked.handle, stacked.offset, step, flt(k), n});
  }
};

CudaFilterModule *g_module = nullptr;

// The record's filter limits from each kernel's thread limit, capped by the device's.
void filterLimits(GPUFilterKernelLimits &limits) {
  CudaGpuApi *api = currentCudaBackEnd();
  GPUFilterCudaThreadData *set = filterSets().current();
  if (api == nullptr || set == nullptr)
    return;
  const uint64_t cap = api->currentContext().maxThreadsPerBlock;
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  lowerFilterLimits(limits, [&](int k) {
    int threads = 0;
    if (cudaRuntime().cuFuncGetAttribute(&threads, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, set->kernels[k]) !=
        CUDA_SUCCESS)
      return uint64_t(0);
    return uint64_t(threads > 0 ? threads : 0);
  });
}

} // namespace

bool getCudaFilterImage(int cc, const void *&image, size_t &size) {
  image = nullptr;
  size = 0;
  const int index = chooseCudaImage(cc, kCudaFilterImages, kCudaFilterImageCount);
  if (index < 0 || index >= kMaxImages || kCudaFilterImages[index].image == nullptr)
    return false;
  const CudaImageEntry &entry = kCudaFilterImages[index];
  ZICriticalSectionGuard guard(*g_unpackLock.get());
  if (g_unpacked[index] == nullptr)
    unpackGPUImage(entry.image, *entry.size, g_unpacked[index]);
  if (g_unpacked[index] == nullptr)
    return false;
  image = g_unpacked[index];
  size = gpuImageUnpackedSize(entry.image, *entry.size);
  return true;
}

void registerCudaFilterModule() {
  registerCudaModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new CudaFilterModule();
  gpuFilterModuleTable[0] = g_module;
  setGPUFilterKernelLimitSource(0, filterLimits);
  setGpuDirectionClassifier(classifyDirectionAngle);
}

void unregisterCudaFilterModule() {
  {
    ZICriticalSectionGuard guard(*g_unpackLock.get());
    for (unsigned char *&slot : g_unpacked) {
      delete[] slot;
      slot = nullptr;
    }
  }
  unregisterCudaModule(kCallbacks);
  if (gpuFilterModuleTable[0] == g_module)
    gpuFilterModuleTable[0] = nullptr;
  setGPUFilterKernelLimitSource(0, nullptr);
  delete g_module;
  g_module = nullptr;
}
