// A GPU interface over host memory for tests: counts pins, fails on demand.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

/// Device buffers are host allocations (the handle is their address). Pins are checked for page
/// alignment and counted; pins can be refused, `mallocGPU` can throw GPUError, `freeGPU` can fail.
/// Buffers still allocated are freed with the fake. Thread-safe.
class FakeGpuApi final : public GPUApi {
public:
  /// Code of the GPUErrors the fake throws.
  static constexpr uint32_t kFakeErrorCode = 0xFA4E;

  FakeGpuApi() = default;
  ~FakeGpuApi() override;
  FakeGpuApi(const FakeGpuApi &) = delete;
  FakeGpuApi &operator=(const FakeGpuApi &) = delete;

  bool pinMemory(void *host, uint64_t length) override;
  void unpinMemory(void *host) override;
  uint64_t mallocGPU(uint64_t size) override;
  void freeGPU(uint64_t handle) override;
  void memcpyHtoD(const void *host, const GPUBufferView &dst, uint64_t size) override;
  void memcpyDtoH(const GPUBufferView &src, void *host, uint64_t size) override;
  void memcpyDtoD(const GPUBufferView &src, const GPUBufferView &dst, uint64_t size) override;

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
  uint8_t *addressLocked(const GPUBufferView &view, uint64_t size) const;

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
