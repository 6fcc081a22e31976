// The CUDA implementation of the GPU interface over the driver interface, bound at run time from
// the driver library so that the program loads without it. It runs only where an NVIDIA driver
// and device exist; elsewhere start-up fails before it is created.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>
#include <cuda.h>

// Each driver entry is named once in this list, and the macro passed as X decides what a name
// turns into. CudaRuntime expands it into one pointer member for each entry. The table is either
// complete or all null, so an entry added here becomes a requirement: a driver library without it
// counts as not loaded, even if nothing calls that entry.
#define ZI_CUDA_RUNTIME_CALLS(X)                                                                                       \
  X(cuDeviceGetCount)                                                                                                  \
  X(cuDeviceGet)                                                                                                       \
  X(cuDeviceGetAttribute)                                                                                              \
  X(cuDeviceGetName)                                                                                                   \
  X(cuDeviceTotalMem)                                                                                                  \
  X(cuCtxCreate)                                                                                                       \
  X(cuCtxDestroy)                                                                                                      \
  X(cuCtxSetCurrent)                                                                                                   \
  X(cuMemAlloc)                                                                                                        \
  X(cuMemFree)                                                                                                         \
  X(cuMemAllocHost)                                                                                                    \
  X(cuMemFreeHost)                                                                                                     \
  X(cuMemHostRegister)                                                                                                 \
  X(cuMemHostUnregister)                                                                                               \
  X(cuMemGetInfo)                                                                                                      \
  X(cuMemcpyHtoDAsync)                                                                                                 \
  X(cuMemcpyDtoHAsync)                                                                                                 \
  X(cuMemcpyDtoDAsync)                                                                                                 \
  X(cuMemcpy2DAsync)                                                                                                   \
  X(cuStreamCreate)                                                                                                    \
  X(cuStreamDestroy)                                                                                                   \
  X(cuStreamSynchronize)                                                                                               \
  X(cuEventCreate)                                                                                                     \
  X(cuEventRecord)                                                                                                     \
  X(cuEventQuery)                                                                                                      \
  X(cuEventSynchronize)                                                                                                \
  X(cuEventDestroy)                                                                                                    \
  X(cuEventElapsedTime)                                                                                                \
  X(cuModuleLoadData)                                                                                                  \
  X(cuModuleUnload)                                                                                                    \
  X(cuModuleGetFunction)                                                                                               \
  X(cuFuncGetAttribute)                                                                                                \
  X(cuLaunchKernel)                                                                                                    \
  X(cuGetErrorName)

/// The bound driver entries (by the versioned names cuda.h maps them to); all null when the
/// library or one entry is missing.
struct CudaRuntime {
// The leading :: selects the function declared by cuda.h, since the member being declared has the
// same name. decltype does not evaluate its operand, so the function's type is taken without a
// link-time reference to the driver library. The name is macro-expanded before it is pasted in, so
// a member follows the same renaming in cuda.h as the code that uses it.
#define ZI_CUDA_ENTRY(name) decltype(&::name) name = nullptr;
  ZI_CUDA_RUNTIME_CALLS(ZI_CUDA_ENTRY)
#undef ZI_CUDA_ENTRY
  bool loaded() const {
    // One pointer can answer for the whole table because binding is all or nothing. A fake table
    // must therefore set cuLaunchKernel to count as loaded, even if a test launches no kernel.
    return cuLaunchKernel != nullptr;
  }
};

/// The entries in use: a test's when installed, else those of "libcuda.so.1", loaded once.
const CudaRuntime &cudaRuntime();
/// Installs a fake table (null restores the loaded one); the table stays the caller's.
void setCudaRuntimeForTesting(const CudaRuntime *runtime);

/// One device context; its address is the context handle.
struct CudaContextRecord {
  CUcontext context = nullptr;
  CUdevice device = 0;
  // Null is the value CUDA itself takes as the default stream of the current context.
  CUstream stream = nullptr;
  int deviceNumber = 0;
  int capability = 0;
  // Upper bound on the threads of one block for this device. The filter module hands it to
  // lowerFilterLimits together with the limits of the single kernels, which can be smaller.
  uint64_t maxThreadsPerBlock = 0;
};

// Device memory is addressed by an integer handle plus a separate byte offset, and contexts,
// streams and events also travel as 64-bit integers, so callers need no CUDA types. The context
// and stream belong to the calling thread, so work issued from another thread uses that thread's
// own pair.
class CudaGpuApi final : public GPUApi {
public:
  CudaGpuApi();
  ~CudaGpuApi() override;

  // The driver table lists only the Async copy entries, so copies are ordered by a stream. Host
  // memory handed to such a driver copy must stay valid until the stream has finished with it.
  void memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) override;
  // The rectangle forms have cuMemcpy2DAsync as their counterpart in the driver table, which
  // copies rows with separate pitches and so leaves the padding between rows alone.
  void memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) override;
  void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) override;
  void memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) override;
  void memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                  uint64_t size) override;
  void memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                      const GPUCopyRect &rect) override;
  // The same number is the slot that registerCudaFilterModule fills in gpuFilterModuleTable, so
  // the two must change together.
  int getApiType() override { return 0; }
  // The interface returns eight bits, so it can express at most 255 devices, while m_deviceCount
  // is a plain int.
  uint8_t getDeviceCount() override;
  /// Also fails a device for which a registered module has no image (capabilities below 3.5).
  bool testDevice(int device, GPULogText &log) override;
  void getDeviceName(int device, char *buffer, size_t size, int variant) override;
  void getDeviceMemory(int device, int64_t unused, int64_t &total, int64_t &free) override;
  /// major x 100 + minor x 10.
  int getDeviceVersion(int device) override;
  int getDeviceVersion() override;
  int64_t backEndQuery(int64_t what) override;
  void init() override;
  void createContext(int device, int deviceIndex, const char *tempFolder, int unused) override;
  // The argument is the address of a CudaContextRecord carried as an integer, so the record must
  // still exist when the handle is used.
  void acquireContext(uint64_t context) override;
  void destroyContext() override;
  void releaseContext(uint64_t &contextOut, int deviceIndex) override;
  uint64_t createStream() override;
  void destroyStream(uint64_t stream) override;
  void setCurrentStream(uint64_t stream) override;
  uint64_t createEvent(int flags) override;
  void destroyEvent(uint64_t *event) override;
  // The event is passed by address, as in destroyEvent, so the call is able to change the caller's
  // copy of the handle. The calls that only query or wait take it by value.
  void waitAndDestroyEvent(uint64_t *event) override;
  // The driver's cuEventElapsedTime needs both events to be recorded and finished; it returns an
  // error for one that is still pending or was created with timing disabled.
  double timeBetweenEvents(uint64_t first, uint64_t second) override;
  uint64_t getEventTimestamp(uint64_t event) override;
  int getEventStatus(uint64_t event) override;
  void waitForGPUEventOnCPU(uint64_t event) override;
  // CUDA kernels can store single bytes on every device, so this needs no device query.
  bool getByteAddressableStoreSupported() override { return true; }
  void synchronize() override;
  void ensureSynchronized() override;
  uint64_t mallocGPU(uint64_t size) override;
  void freeGPU(uint64_t handle) override;
  // Memory from here is released with freePinned. It differs from pinMemory, which pins a range
  // that the caller has already allocated.
  void *mallocPinned(uint64_t size) override;
  void freePinned(void *host) override;
  // The caller keeps ownership of the range and must unpin it with unpinMemory before freeing it.
  // The driver has separate release calls for registered and allocated host memory, so freePinned
  // is not a substitute.
  bool pinMemory(void *host, uint64_t length) override;
  void unpinMemory(void *host) override;
  bool isRectUploadSupported() override { return true; }
  bool isRectDownloadSupported() override { return true; }
  uint64_t getMaxWorkGroupSize() override;
  int getCurrentDeviceNumber() override;
  // The code is a CUresult carried as a 32-bit integer, so it has meaning only for this back end.
  const char *getErrorString(int32_t native) override;

  /// The calling thread's current context (throws gekThreadIsNotInitialized without one).
  const CudaContextRecord &currentContext() const;
  /// The calling thread's current stream; marks it as holding unsynchronised work.
  CUstream currentStreamForLaunch();
  void check(CUresult result, const char *operation) const;

private:
  int m_deviceCount = 0;
};

/// The CUDA back end of the running layer, or null.
CudaGpuApi *currentCudaBackEnd();
