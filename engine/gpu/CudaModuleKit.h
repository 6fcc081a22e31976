// What the CUDA module back ends share: the image of a device's capability, the module loaded
// from it, functions by name, launches on the calling thread's stream and the tables kept in a
// thread's kernel set.
#pragma once

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/gpu/CudaBackEnd.h"
#include "engine/gpu/CudaImages.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

/// One module back end's images by capability and their unpacked copies (null until first use),
/// guarded by the module back end's own lock.
struct CudaModuleImages {
  static constexpr int kMaxImages = 16;
  const CudaImageEntry *table;
  const int *count;
  unsigned char *unpacked[kMaxImages];
};

/// `getCudaImage` of a module: the image chosen for capability `cc`, unpacked under `lock` on first
/// use; false with null and 0 when there is none (capabilities 3.0-3.4 and below 3.0) or it is
/// damaged.
bool cudaModuleImage(int cc, CudaModuleImages &images, ZICommonCriticalSection &lock, const void *&image, size_t &size);
/// Frees the unpacked copies (the module back end is being unregistered).
void releaseCudaModuleImages(CudaModuleImages &images, ZICommonCriticalSection &lock);

/// Loads `image` under the current context; gekGetModuleFailed with the driver's code.
CUmodule loadCudaModule(const void *image);
/// The `count` functions of `names` into `functions`; a missing one throws gekKernelNotFound.
void getCudaModuleFunctions(CUmodule module, const char *const *names, size_t count, CUfunction *functions);
/// Frees each table that is set, then unloads the module.
void releaseCudaModuleObjects(CUmodule module, CUdeviceptr *tables, size_t tableCount);

/// Throws the GPUError of the calling thread's CUDA device.
[[noreturn]] void failCudaModule(uint32_t kind, int32_t native, const char *operation);

/// A float argument in the low four bytes of its 8-byte slot: the driver reads four bytes there.
uint64_t cudaFloatArg(float value);
/// Launches `function` on the calling thread's stream; every argument is an 8-byte slot (device
/// pointers, 64-bit integers, `cudaFloatArg`). Nothing for an empty launch.
void launchCudaKernel(CUfunction function, const char *name, const GPULaunch &geometry,
                      std::initializer_list<uint64_t> args);

/// Copies `size` host bytes into `slot`, a table of the calling thread's kernel set, allocating it
/// on first use; returns when the bytes are on the device.
void writeCudaModuleTable(CUdeviceptr &slot, const void *data, uint64_t size, const char *operation);

/// The function's CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, 0 when unknown.
uint64_t cudaKernelGroupSize(CUfunction function);
