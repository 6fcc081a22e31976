// The shared part of the OpenCL module back ends.
#include "engine/gpu/OpenCLModuleKit.h"

#include "engine/foundation/ErrorLog.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/OpenCLBackEnd.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Carries a module back end from packed source image to running kernel. The expected order is
// openCLModuleBinary, buildOpenCLModuleProgram, createOpenCLModuleKernels, any number of launches,
// then releaseOpenCLModuleObjects. Images, locks, kernel arrays and table slots belong to the
// caller; the only state kept here is the default build counter. Queue and device come from the
// back end current on the calling thread, and failures while building, creating or launching leave
// through failOpenCLModule as a GPUError.
constexpr uint32_t kOpenCL = 1;
constexpr const char kSourceMagic[] = "ZICLSRC1";
// sizeof counts the terminating zero, so 9 - 1 = 8 bytes are compared and skipped.
constexpr size_t kSourceMagicLength = sizeof kSourceMagic - 1;

std::atomic<uint64_t> g_programBuilds{0};

// Falls back to GPUError::kNoDevice when the thread has no back end or the back end reports a
// negative number, so an error code can be made before any device is current.
int deviceNumber() {
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  const int device = api ? api->getCurrentDeviceNumber() : -1;
  return device < 0 ? int(GPUError::kNoDevice) : device;
}

// Each value goes through a local of the exact parameter type, because clSetKernelArg checks the
// byte size against the kernel's declaration. It copies the bytes, so the local may end with the
// call.
void setArg(cl_kernel kernel, cl_uint index, const OpenCLKernelArg &arg) {
  const OpenCLRuntime &cl = openCLRuntime();
  cl_int status;
  if (arg.kind == OpenCLKernelArg::buffer) {
    cl_mem buffer = reinterpret_cast<cl_mem>(static_cast<uintptr_t>(arg.value));
    status = cl.clSetKernelArg(kernel, index, sizeof buffer, &buffer);
  } else if (arg.kind == OpenCLKernelArg::integer) {
    cl_long value = static_cast<cl_long>(arg.value);
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  } else if (arg.kind == OpenCLKernelArg::int32) {
    // Keeps the low 32 bits: 0xFFFFFFFF reaches the kernel as -1.
    cl_int value = static_cast<cl_int>(static_cast<uint32_t>(arg.value));
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  } else {
    cl_float value = arg.number;
    status = cl.clSetKernelArg(kernel, index, sizeof value, &value);
  }
  if (status != CL_SUCCESS)
    failOpenCLModule(gekNativeError, status, "clSetKernelArg");
}

} // namespace

void failOpenCLModule(uint32_t kind, int32_t native, const char *operation, const char *detail) {
  throwGPUError(GPUError::makeCode(uint32_t(deviceNumber()), kOpenCL, kind, native), operation, detail);
}

bool openCLModuleMatchesBinaryName(const char *name) {
  return std::strcmp(name, "LLVMIR_addr32") == 0 || std::strcmp(name, "LLVMIR_addr64") == 0;
}

bool openCLModuleBinary(const char *name, OpenCLModuleImage &image, ZICommonCriticalSection &lock,
                        const void *&unpacked, size_t &size) {
  unpacked = nullptr;
  size = 0;
  if (!openCLModuleMatchesBinaryName(name))
    return false;
  // Held over both the check and the unpacking, so two threads asking at once share one copy
  // instead of one overwriting the other's pointer.
  ZICriticalSectionGuard guard(lock);
  if (image.unpacked == nullptr)
    unpackGPUImage(image.packed, image.packedSize, image.unpacked);
  if (image.unpacked == nullptr)
    return false;
  // The caller borrows the shared copy; the pointer is good until releaseOpenCLModuleImage.
  unpacked = image.unpacked;
  size = gpuImageUnpackedSize(image.packed, image.packedSize);
  return true;
}

void releaseOpenCLModuleImage(OpenCLModuleImage &image, ZICommonCriticalSection &lock) {
  ZICriticalSectionGuard guard(lock);
  delete[] image.unpacked;
  // Null makes a second release harmless and lets a later openCLModuleBinary unpack again.
  image.unpacked = nullptr;
}

cl_program buildOpenCLModuleProgram(const void *image, size_t size, void *context, void *device) {
  return buildOpenCLModuleProgram(image, size, context, device, g_programBuilds);
}

cl_program buildOpenCLModuleProgram(const void *image, size_t size, void *context, void *device,
                                    std::atomic<uint64_t> &builds) {
  const OpenCLRuntime &cl = openCLRuntime();
  const char *bytes = static_cast<const char *>(image);
  if (bytes == nullptr || size < kSourceMagicLength || std::memcmp(bytes, kSourceMagic, kSourceMagicLength) != 0)
    failOpenCLModule(gekNoSourceToLoad, 0, "createOpenCLKernels");
  // An image of 108 bytes leaves 100 bytes of source. The length is passed explicitly, so the
  // source needs no terminating zero.
  const char *source = bytes + kSourceMagicLength;
  const size_t length = size - kSourceMagicLength;
  cl_int status = CL_SUCCESS;
  cl_device_id id = static_cast<cl_device_id>(device);
  cl_program program = cl.clCreateProgramWithSource(static_cast<cl_context>(context), 1, &source, &length, &status);
  if (status != CL_SUCCESS)
    failOpenCLModule(gekNativeError, status, "clCreateProgramWithSource");
  // Counted before the outcome is known: a failed build counts, a rejected image or a failed
  // program creation does not.
  builds.fetch_add(1);
  status = cl.clBuildProgram(program, 1, &id, "-cl-std=CL1.2", nullptr, nullptr);
  if (status != CL_SUCCESS) {
    // Stays 0 if the size query fails; the extra zero byte below then makes the log an empty
    // string.
    size_t logSize = 0;
    cl.clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    std::vector<char> log(logSize + 1, '\0');
    if (logSize > 0)
      cl.clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
    writeErrorLog(log.data());
    // The caller never receives the handle when this throws, so it is released here. The log is a
    // host copy and outlives the program.
    cl.clReleaseProgram(program);
    failOpenCLModule(gekNativeError, status, "clBuildProgram", log.data());
  }
  return program;
}

uint64_t openCLModuleProgramBuilds() {
  return g_programBuilds.load();
}

// Slots after a failing one are not touched, so the array must arrive filled with nulls if the
// caller is to release it after a throw.
void createOpenCLModuleKernels(cl_program program, const char *const *names, size_t count, cl_kernel *kernels) {
  for (size_t k = 0; k < count; ++k) {
    cl_int status = CL_SUCCESS;
    kernels[k] = openCLRuntime().clCreateKernel(program, names[k], &status);
    if (status != CL_SUCCESS) {
      kernels[k] = nullptr;
      failOpenCLModule(gekKernelNotFound, status, "clCreateKernel", names[k]);
    }
  }
}

// The handles are not reset, so the caller must discard or clear them; a second call with the same
// arrays would release them twice. `buffers` may be null when `bufferCount` is 0.
void releaseOpenCLModuleObjects(cl_program program, cl_kernel *kernels, size_t kernelCount, cl_mem *buffers,
                                size_t bufferCount) {
  const OpenCLRuntime &cl = openCLRuntime();
  for (size_t k = 0; k < kernelCount; ++k)
    if (kernels[k] != nullptr)
      cl.clReleaseKernel(kernels[k]);
  for (size_t b = 0; b < bufferCount; ++b)
    if (buffers[b] != nullptr)
      cl.clReleaseMemObject(buffers[b]);
  if (program != nullptr)
    cl.clReleaseProgram(program);
}

OpenCLKernelArg clBuffer(uint64_t handle) {
  return {OpenCLKernelArg::buffer, handle, 0.0f};
}

OpenCLKernelArg clInteger(uint64_t value) {
  return {OpenCLKernelArg::integer, value, 0.0f};
}

OpenCLKernelArg clReal(float value) {
  return {OpenCLKernelArg::real, 0, value};
}

OpenCLKernelArg clInt32(uint32_t value) {
  return {OpenCLKernelArg::int32, value, 0.0f};
}

// Group counts are rounded up by the front ends: PoCL refuses a global size that is not a multiple
// of the group size, and every kernel checks its indices.
void launchOpenCLKernel(cl_kernel kernel, const char *name, const GPULaunch &geometry, int dimensions,
                        std::initializer_list<OpenCLKernelArg> args) {
  launchOpenCLSetKernel(kernel, name, name, geometry, dimensions, args);
}

void launchOpenCLSetKernel(cl_kernel kernel, const char *name, const char *setName, const GPULaunch &geometry,
                           int dimensions, std::initializer_list<OpenCLKernelArg> args) {
  // Comes before every other check, so an empty launch succeeds even on a thread with no back end
  // or kernel set.
  for (int d = 0; d < dimensions; ++d)
    if (geometry.groups[d] == 0 || geometry.groupSize[d] == 0)
      return;
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  if (api == nullptr)
    failOpenCLModule(gekNotInitialized, 0, name);
  cl_command_queue queue = api->currentQueueForLaunch();
  checkGPUFault(GPUFaultSite::launch, int(kOpenCL), deviceNumber(), name);
  if (kernel == nullptr)
    failOpenCLModule(gekThreadIsNotInitialized, 0, setName);
  // The position in `args` is the kernel's parameter index. Arguments are stored in the kernel
  // object, so two threads must not launch the same cl_kernel at once.
  cl_uint index = 0;
  for (const OpenCLKernelArg &arg : args)
    setArg(kernel, index++, arg);
  size_t global[3] = {1, 1, 1};
  size_t local[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d) {
    // OpenCL takes the global size in work items, not groups: 3 groups of 64 give 192.
    global[d] = size_t(geometry.groups[d] * geometry.groupSize[d]);
    local[d] = size_t(geometry.groupSize[d]);
  }
  // Returns once the launch is queued, not when it has run. The argument values are captured here,
  // so the kernel can be launched again with others straight away.
  const cl_int status = openCLRuntime().clEnqueueNDRangeKernel(queue, kernel, cl_uint(dimensions), nullptr, global,
                                                               local, 0, nullptr, nullptr);
  if (status != CL_SUCCESS)
    failOpenCLModule(gekNativeError, status, name);
}

void writeOpenCLModuleTable(cl_mem &slot, const void *data, uint64_t size, const char *operation) {
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  if (api == nullptr)
    failOpenCLModule(gekNotInitialized, 0, operation);
  const OpenCLRuntime &cl = openCLRuntime();
  cl_int status = CL_SUCCESS;
  if (slot == nullptr) {
    // The first call's size fixes the capacity, so later writes to the slot must not be larger.
    // The read-only flag binds kernels, not host writes.
    slot = cl.clCreateBuffer(api->currentContext().context, CL_MEM_READ_ONLY, size, nullptr, &status);
    if (status != CL_SUCCESS) {
      slot = nullptr;
      failOpenCLModule(gekNativeError, status, "clCreateBuffer");
    }
  }
  status = cl.clEnqueueWriteBuffer(api->currentQueueForLaunch(), slot, CL_TRUE, 0, size, data, 0, nullptr, nullptr);
  if (status != CL_SUCCESS)
    failOpenCLModule(gekNativeError, status, operation);
}

uint64_t openCLKernelGroupSize(cl_kernel kernel, cl_device_id device) {
  size_t size = 0;
  if (openCLRuntime().clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size,
                                               nullptr) != CL_SUCCESS)
    return 0;
  return size;
}
