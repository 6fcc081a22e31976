// The OpenCL implementation of the GPU interface: one context and in-order queue per device slot,
// the calling thread's current queue, buffers, copies, events and the module kernels of each context.
#pragma once

#include "engine/gpu/GPUApi.h"
#include "engine/gpu/OpenCLRuntime.h"

#include <cstdint>
#include <mutex>
#include <vector>

/// One device context of the back end; its address is the context handle.
struct OpenCLContextRecord {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_device_id device = nullptr;
  int deviceNumber = 0;
  uint64_t maxAllocation = 0;
  uint64_t maxWorkGroupSize = 0;
};

/// Devices of the platform that start-up chose, of the accepted types. Thread-safe once `init`
/// has run on the host's thread.
class OpenCLGpuApi final : public GPUApi {
public:
  OpenCLGpuApi();
  ~OpenCLGpuApi() override;

  void memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) override;
  void memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) override;
  void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) override;
  void memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) override;
  void memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                  uint64_t size) override;
  void memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                      const GPUCopyRect &rect) override;
  int getApiType() override { return 1; }
  uint8_t getDeviceCount() override;
  bool testDevice(int device, GPULogText &log) override;
  void getDeviceName(int device, char *buffer, size_t size, int variant) override;
  void getDeviceMemory(int device, int64_t unused, int64_t &total, int64_t &free) override;
  int getDeviceVersion(int device) override;
  int getDeviceVersion() override;
  int64_t backEndQuery(int64_t what) override;
  void init() override;
  void createContext(int device, int deviceIndex, const char *tempFolder, int unused) override;
  void acquireContext(uint64_t context) override;
  void destroyContext() override;
  void releaseContext(uint64_t &contextOut, int deviceIndex) override;
  uint64_t createStream() override;
  void destroyStream(uint64_t stream) override;
  void setCurrentStream(uint64_t stream) override;
  uint64_t createEvent(int flags) override;
  void destroyEvent(uint64_t *event) override;
  void waitAndDestroyEvent(uint64_t *event) override;
  double timeBetweenEvents(uint64_t first, uint64_t second) override;
  uint64_t getEventTimestamp(uint64_t event) override;
  int getEventStatus(uint64_t event) override;
  void waitForGPUEventOnCPU(uint64_t event) override;
  bool getByteAddressableStoreSupported() override { return true; }
  void synchronize() override;
  void ensureSynchronized() override;
  uint64_t mallocGPU(uint64_t size) override;
  void freeGPU(uint64_t handle) override;
  void *mallocPinned(uint64_t size) override;
  void freePinned(void *host) override;
  /// OpenCL cannot page-lock memory it did not allocate: always false.
  bool pinMemory(void *host, uint64_t length) override;
  void unpinMemory(void *host) override;
  bool isRectUploadSupported() override;
  bool isRectDownloadSupported() override;
  uint64_t getMaxWorkGroupSize() override;
  int getCurrentDeviceNumber() override;
  const char *getErrorString(int32_t native) override;
  using GPUApi::memcpyDtoD;
  using GPUApi::memcpyDtoH;
  using GPUApi::memcpyDtoHRect;
  using GPUApi::memcpyHtoD;
  using GPUApi::memcpyHtoDRect;

  /// Test switch: false makes both rectangle queries answer false, so the transfers take their
  /// repack paths.
  void setRectCopiesForTesting(bool enabled) { m_rectCopies = enabled; }

  /// The calling thread's current context of this back end (throws gekThreadIsNotInitialized
  /// without one) and queue; marks the queue as holding unsynchronised work.
  const OpenCLContextRecord &currentContext() const;
  cl_command_queue currentQueueForLaunch();
  /// Throws with the driver's code when `status` is not CL_SUCCESS.
  void check(cl_int status, const char *operation) const;

private:
  cl_device_id deviceAt(int device) const;
  std::vector<cl_device_id> m_devices;
  bool m_rectCopies = true;
};

/// The OpenCL back end of the running layer, or null when there is none.
OpenCLGpuApi *currentOpenCLBackEnd();

/// The name of an OpenCL 1.2 error code ("CL_OUT_OF_RESOURCES"), or null for others.
const char *openCLErrorName(int32_t code);
