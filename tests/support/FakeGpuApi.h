// A GPU interface over host memory for tests: counts pins, fails on demand.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

/// Device buffers are host allocations (the handle is their address). Pins are checked for page
/// alignment and counted; pins can be refused, `mallocGPU` can throw GPUError, `freeGPU` can fail.
/// Buffers still allocated are freed with the fake. The other operations are plain stand-ins (one
/// device, contexts and events that do nothing); tests/support/ScriptedGpuApi.h scripts them.
/// Thread-safe.
class FakeGpuApi : public GPUApi {
public:
  /// Code of the GPUErrors the fake throws.
  static constexpr uint32_t kFakeErrorCode = 0xFA4E;

  FakeGpuApi() = default;
  ~FakeGpuApi() override;
  FakeGpuApi(const FakeGpuApi &) = delete;
  FakeGpuApi &operator=(const FakeGpuApi &) = delete;

  using GPUApi::memcpyDtoD;
  using GPUApi::memcpyDtoH;
  using GPUApi::memcpyDtoHRect;
  using GPUApi::memcpyHtoD;
  using GPUApi::memcpyHtoDRect;

  void memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) override;
  void memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) override;
  void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) override;
  void memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) override;
  void memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                  uint64_t size) override;
  void memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                      const GPUCopyRect &rect) override;
  int getApiType() override { return 0; }
  uint8_t getDeviceCount() override { return 1; }
  bool testDevice(int, GPULogText &) override { return true; }
  void getDeviceName(int device, char *buffer, size_t size, int variant) override;
  void getDeviceMemory(int device, int64_t unused, int64_t &total, int64_t &free) override;
  int getDeviceVersion(int) override { return 0; }
  int getDeviceVersion() override { return 0; }
  int64_t backEndQuery(int64_t) override { return 0; }
  void init() override {}
  void createContext(int, int, const char *, int) override {}
  void acquireContext(uint64_t) override {}
  void destroyContext() override {}
  void releaseContext(uint64_t &contextOut, int) override { contextOut = 0; }
  uint64_t createStream() override { return 1; }
  void destroyStream(uint64_t) override {}
  void setCurrentStream(uint64_t) override {}
  uint64_t createEvent(int) override { return 1; }
  void destroyEvent(uint64_t *event) override { *event = 0; }
  void waitAndDestroyEvent(uint64_t *event) override { *event = 0; }
  double timeBetweenEvents(uint64_t, uint64_t) override { return 0.0; }
  uint64_t getEventTimestamp(uint64_t) override { return 0; }
  int getEventStatus(uint64_t) override { return 1; }
  void waitForGPUEventOnCPU(uint64_t) override {}
  bool getByteAddressableStoreSupported() override { return true; }
  void synchronize() override {}
  void ensureSynchronized() override {}
  uint64_t mallocGPU(uint64_t size) override;
  void freeGPU(uint64_t handle) override;
  void *mallocPinned(uint64_t size) override;
  void freePinned(void *host) override;
  bool pinMemory(void *host, uint64_t length) override;
  void unpinMemory(void *host) override;
  bool isRectUploadSupported() override { return true; }
  bool isRectDownloadSupported() override { return true; }
  uint64_t getMaxWorkGroupSize() override { return 256; }
  int getCurrentDeviceNumber() override { return 0; }
  const char *getErrorString(int32_t) override { return nullptr; }

  void setRefusePins(bool refuse);
  /// `mallocGPU` throws after `successes` more successful calls (-1: never).
  void setMallocFailsAfter(int64_t successes);
  void setFreeFails(bool fail);

  /// Blocks pinned now, and pin calls that broke the alignment rules or unpinned an unknown block.
  int64_t pinnedCount() const;
  int64_t pinnedBytes() const;
  int64_t pinCalls() const;
  int64_t pinMisuses() const;
  /// Device buffers allocated now, the sizes of every `mallocGPU` so far, and `freeGPU` calls.
  int64_t liveBuffers() const;
  std::vector<uint64_t> mallocSizes() const;
  int64_t freeCalls() const;
  /// Host address of a device view's first byte (checked against the buffer's size).
  uint8_t *hostAddress(const GPUBufferView &view, uint64_t size) const;

private:
  uint8_t *addressLocked(uint64_t handle, uint64_t byteOffset, uint64_t size) const;
  void copyRectLocked(const uint8_t *src, uint64_t srcPitch, uint8_t *dst, uint64_t dstPitch, uint64_t width,
                      uint64_t rows) const;

  mutable std::mutex m_mutex;
  std::map<void *, uint64_t> m_pins;
  std::map<uint64_t, uint64_t> m_buffers;
  std::vector<uint64_t> m_mallocSizes;
  bool m_refusePins = false;
  int64_t m_mallocSuccessesLeft = -1;
  bool m_freeFails = false;
  int64_t m_pinCalls = 0;
  int64_t m_pinMisuses = 0;
  int64_t m_freeCalls = 0;
};

/// Puts an interface into `gpuApiTable[index]` for the life of the guard.
class ScopedGpuApi {
public:
  ScopedGpuApi(int index, GPUApi *api) : m_index(index), m_previous(gpuApiTable[index]) { gpuApiTable[index] = api; }
  ~ScopedGpuApi() { gpuApiTable[m_index] = m_previous; }
  ScopedGpuApi(const ScopedGpuApi &) = delete;
  ScopedGpuApi &operator=(const ScopedGpuApi &) = delete;

private:
  int m_index;
  GPUApi *m_previous;
};
