// The shared part of the CUDA module back ends.
#include "engine/gpu/CudaModuleKit.h"

#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUImages.h"

#include <cstring>

namespace {

// Gives the module back ends one path from a packed image to a running kernel: choose and unpack
// the image, load it, look up its functions, then launch them with pointers to 8-byte slots.
// Failures go through failCudaModule, which adds the current device to the error code. Launches
// and table uploads use the calling thread's stream, so that thread needs a current back end.
constexpr uint32_t kCuda = 0;
constexpr size_t kMaxArgs = 32;

// With no back end, or a negative number from it, the result is kNoDevice, so an error code can be
// built even before initialisation.
int deviceNumber() {
  CudaGpuApi *api = currentCudaBackEnd();
  const int device = api ? api->getCurrentDeviceNumber() : -1;
  return device < 0 ? int(GPUError::kNoDevice) : device;
}

} // namespace

void failCudaModule(uint32_t kind, int32_t native, const char *operation) {
  throwGPUError(GPUError::makeCode(uint32_t(deviceNumber()), kCuda, kind, native), operation);
}

bool cudaModuleImage(int cc, CudaModuleImages &images, ZICommonCriticalSection &lock, const void *&image,
                     size_t &size) {
  image = nullptr;
  size = 0;
  const int index = chooseCudaImage(cc, images.table, *images.count);
  // The bound on kMaxImages protects the fixed unpacked array if a table outgrows it. A null image
  // means the entry has nothing to unpack.
  if (index < 0 || index >= CudaModuleImages::kMaxImages || images.table[index].image == nullptr)
    return false;
  const CudaImageEntry &entry = images.table[index];
  // Held across the test and the unpacking, so two threads cannot both unpack the same image. A
  // failed attempt leaves the slot null and is tried again on the next call.
  ZICriticalSectionGuard guard(lock);
  if (images.unpacked[index] == nullptr)
    unpackGPUImage(entry.image, *entry.size, images.unpacked[index]);
  if (images.unpacked[index] == nullptr)
    return false;
  image = images.unpacked[index];
  size = gpuImageUnpackedSize(entry.image, *entry.size);
  return true;
}

void releaseCudaModuleImages(CudaModuleImages &images, ZICommonCriticalSection &lock) {
  ZICriticalSectionGuard guard(lock);
  // The loop variable is a reference to the pointer, so setting it to null resets the cache and a
  // later request unpacks again.
  for (unsigned char *&slot : images.unpacked) {
    delete[] slot;
    slot = nullptr;
  }
}

CUmodule loadCudaModule(const void *image) {
  CUmodule module = nullptr;
  const CUresult result = cudaRuntime().cuModuleLoadData(&module, image);
  if (result != CUDA_SUCCESS)
    failCudaModule(gekGetModuleFailed, result, "cuModuleLoadData");
  return module;
}

// Stops at the first missing name and leaves the module loaded; unloading it is the caller's job.
void getCudaModuleFunctions(CUmodule module, const char *const *names, size_t count, CUfunction *functions) {
  for (size_t k = 0; k < count; ++k) {
    const CUresult result = cudaRuntime().cuModuleGetFunction(&functions[k], module, names[k]);
    if (result != CUDA_SUCCESS) {
      functions[k] = nullptr;
      failCudaModule(gekKernelNotFound, result, names[k]);
    }
  }
}

void releaseCudaModuleObjects(CUmodule module, CUdeviceptr *tables, size_t tableCount) {
  const CudaRuntime &cu = cudaRuntime();
  for (size_t t = 0; t < tableCount; ++t)
    if (tables[t] != 0)
      cu.cuMemFree(tables[t]);
  if (module != nullptr)
    cu.cuModuleUnload(module);
}

// Copies bits instead of converting the value: 1.0f becomes 0x3F800000, with the upper half of the
// slot zero.
uint64_t cudaFloatArg(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void launchCudaKernel(CUfunction function, const char *name, const GPULaunch &geometry,
                      std::initializer_list<uint64_t> args) {
  // A zero in any dimension returns before the back end or function is checked, so empty work
  // never raises an error.
  for (int d = 0; d < 3; ++d)
    if (geometry.groups[d] == 0 || geometry.groupSize[d] == 0)
      return;
  CudaGpuApi *api = currentCudaBackEnd();
  if (api == nullptr)
    failCudaModule(gekNotInitialized, 0, name);
  CUstream stream = api->currentStreamForLaunch();
  checkGPUFault(GPUFaultSite::launch, int(kCuda), deviceNumber(), name);
  if (function == nullptr)
    failCudaModule(gekThreadIsNotInitialized, 0, name);
  if (args.size() > kMaxArgs)
    failCudaModule(gekNativeError, 0, name);
  // The driver takes an array of pointers to arguments, so each value needs its own address. Both
  // arrays can live on the stack because cuLaunchKernel copies the arguments before it returns.
  uint64_t values[kMaxArgs] = {};
  void *pointers[kMaxArgs] = {};
  size_t count = 0;
  for (uint64_t arg : args) {
    values[count] = arg;
    pointers[count] = &values[count];
    ++count;
  }
  const CUresult result = cudaRuntime().cuLaunchKernel(function, unsigned(geometry.groups[0]),
                                                       unsigned(geometry.groups[1]), unsigned(geometry.groups[2]),
                                                       unsigned(geometry.groupSize[0]), unsigned(geometry.groupSize[1]),
                                                       unsigned(geometry.groupSize[2]), 0, stream, pointers, nullptr);
  if (result != CUDA_SUCCESS)
    failCudaModule(gekNativeError, result, name);
}

void writeCudaModuleTable(CUdeviceptr &slot, const void *data, uint64_t size, const char *operation) {
  CudaGpuApi *api = currentCudaBackEnd();
  if (api == nullptr)
    failCudaModule(gekNotInitialized, 0, operation);
  const CudaRuntime &cu = cudaRuntime();
  if (slot == 0) {
    const CUresult result = cu.cuMemAlloc(&slot, size);
    if (result != CUDA_SUCCESS) {
      // Keeps the slot at 0 after a failed allocation, so the next upload allocates again and
      // cleanup has nothing to free.
      slot = 0;
      failCudaModule(gekNativeError, result, operation);
    }
  }
  CUstream stream = api->currentStreamForLaunch();
  CUresult result = cu.cuMemcpyHtoDAsync(slot, data, size, stream);
  // Waits only if the copy was queued, so the first failure's code is the one reported. After the
  // wait the caller may release its host data.
  if (result == CUDA_SUCCESS)
    result = cu.cuStreamSynchronize(stream);
  if (result != CUDA_SUCCESS)
    failCudaModule(gekNativeError, result, operation);
}

uint64_t cudaKernelGroupSize(CUfunction function) {
  int threads = 0;
  if (cudaRuntime().cuFuncGetAttribute(&threads, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, function) != CUDA_SUCCESS)
    return 0;
  return uint64_t(threads > 0 ? threads : 0);
}
