// What the OpenCL module back ends share: the source image behind both binary names, the program
// built from memory, kernels by name, launches on the calling thread's queue and the tables kept
// in a thread's kernel set.
#pragma once

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/gpu/OpenCLRuntime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

/// One module back end's packed source image and its unpacked copy (null until first use), guarded
/// by the module back end's own lock.
struct OpenCLModuleImage {
  const unsigned char *packed;
  size_t packedSize;
  unsigned char *unpacked;
};

/// True for the two binary names, "LLVMIR_addr32" and "LLVMIR_addr64".
bool openCLModuleMatchesBinaryName(const char *name);
/// `getOpenCLBinary` of a module: both names give the one image, unpacked under `lock` on first
/// use; false with null and 0 for another name or a damaged image.
bool openCLModuleBinary(const char *name, OpenCLModuleImage &image, ZICommonCriticalSection &lock,
                        const void *&unpacked, size_t &size);
/// Frees the unpacked copy (the module back end is being unregistered).
void releaseOpenCLModuleImage(OpenCLModuleImage &image, ZICommonCriticalSection &lock);

/// Builds the program of a source image ("ZICLSRC1" and the source) for `device` from memory, so
/// that no file exists that another user could swap before the build. Another image throws
/// gekNoSourceToLoad; a failed build reports the start of its log and writes the whole log to the
/// error log.
cl_program buildOpenCLModuleProgram(const void *image, size_t size, void *context, void *device);
/// The same, counting the build in `builds` rather than in the kit's count: for a module back end
/// that keeps its own.
cl_program buildOpenCLModuleProgram(const void *image, size_t size, void *context, void *device,
                                    std::atomic<uint64_t> &builds);
/// Program builds of the module back ends on this kit since load (tests).
uint64_t openCLModuleProgramBuilds();
/// The `count` kernels of `names` into `kernels`; a missing one throws gekKernelNotFound naming it
/// (the kernels made so far stay in `kernels` for the caller's release).
void createOpenCLModuleKernels(cl_program program, const char *const *names, size_t count, cl_kernel *kernels);
/// Releases each kernel and buffer that is set, then the program.
void releaseOpenCLModuleObjects(cl_program program, cl_kernel *kernels, size_t kernelCount, cl_mem *buffers,
                                size_t bufferCount);

/// Throws the GPUError of the calling thread's OpenCL device.
[[noreturn]] void failOpenCLModule(uint32_t kind, int32_t native, const char *operation, const char *detail = nullptr);

/// One kernel argument: a buffer handle, a 64-bit integer, a 32-bit float or a 32-bit integer.
struct OpenCLKernelArg {
  enum Kind { buffer, integer, real, int32 } kind;
  uint64_t value;
  float number;
};
OpenCLKernelArg clBuffer(uint64_t handle);
OpenCLKernelArg clInteger(uint64_t value);
OpenCLKernelArg clReal(float value);
OpenCLKernelArg clInt32(uint32_t value);

/// Enqueues `kernel` on the calling thread's queue with `groups` x `groupSize` work items in
/// `dimensions` dimensions (nothing for an empty launch); fault injection and driver failures
/// throw GPUError naming `name`.
void launchOpenCLKernel(cl_kernel kernel, const char *name, const GPULaunch &geometry, int dimensions,
                        std::initializer_list<OpenCLKernelArg> args);
/// As `launchOpenCLKernel`, but a null `kernel` (the calling thread has no set) throws
/// gekThreadIsNotInitialized naming `setName` rather than the kernel.
void launchOpenCLSetKernel(cl_kernel kernel, const char *name, const char *setName, const GPULaunch &geometry,
                           int dimensions, std::initializer_list<OpenCLKernelArg> args);

/// Writes `size` host bytes into `slot`, a table of the calling thread's kernel set, creating the
/// read-only buffer on first use; returns when the bytes are on the device (the host table may go
/// away after the call).
void writeOpenCLModuleTable(cl_mem &slot, const void *data, uint64_t size, const char *operation);

/// The kernel's CL_KERNEL_WORK_GROUP_SIZE on `device`, 0 when unknown.
uint64_t openCLKernelGroupSize(cl_kernel kernel, cl_device_id device);
