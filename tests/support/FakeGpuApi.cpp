// A GPU interface over host memory for tests.
#include "tests/support/FakeGpuApi.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint64_t kPage = 4096;
} // namespace

FakeGpuApi::~FakeGpuApi() {
  for (auto &buffer : m_buffers)
    std::free(reinterpret_cast<void *>(buffer.first));
}

bool FakeGpuApi::pinMemory(void *host, uint64_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pinCalls += 1;
  if (reinterpret_cast<uintptr_t>(host) % kPage != 0 || length % kPage != 0 || m_pins.count(host))
    m_pinMisuses += 1;
  if (m_refusePins)
    return false;
  m_pins[host] = length;
  return true;
}

void FakeGpuApi::unpinMemory(void *host) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pins.erase(host) == 0)
    m_pinMisuses += 1;
}

uint64_t FakeGpuApi::mallocGPU(uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mallocSuccessesLeft == 0)
    throw GPUError(kFakeErrorCode, "GPU failed to allocate the requested amount of memory.\n"
                                   "Try to reduce the amount of used GPU memory in Preferences > Performance.");
  if (m_mallocSuccessesLeft > 0)
    m_mallocSuccessesLeft -= 1;
  void *memory = std::malloc(size ? size : 1);
  if (!memory)
    throw GPUError(kFakeErrorCode, "fake device out of host memory");
  uint64_t handle = reinterpret_cast<uint64_t>(memory);
  m_buffers[handle] = size;
  m_mallocSizes.push_back(size);
  return handle;
}

void FakeGpuApi::freeGPU(uint64_t handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_freeCalls += 1;
  if (m_freeFails)
    throw GPUError(kFakeErrorCode, "fake freeGPU failure");
  auto found = m_buffers.find(handle);
  if (found == m_buffers.end())
    throw GPUError(kFakeErrorCode, "freeGPU of an unknown handle");
  std::free(reinterpret_cast<void *>(handle));
  m_buffers.erase(found);
}

uint8_t *FakeGpuApi::addressLocked(const GPUBufferView &view, uint64_t size) const {
  auto found = m_buffers.find(view.handle);
  if (found == m_buffers.end())
    throw GPUError(kFakeErrorCode, "unknown device buffer");
  uint64_t byteOffset = view.offset << (static_cast<uint32_t>(view.sizeLog2) & 63);
  if (byteOffset > found->second || size > found->second - byteOffset)
    throw GPUError(kFakeErrorCode, "device access out of range");
  return reinterpret_cast<uint8_t *>(view.handle) + byteOffset;
}

uint8_t *FakeGpuApi::hostAddress(const GPUBufferView &view, uint64_t size) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return addressLocked(view, size);
}

void FakeGpuApi::memcpyHtoD(const void *host, const GPUBufferView &dst, uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memcpy(addressLocked(dst, size), host, size);
}

void FakeGpuApi::memcpyDtoH(const GPUBufferView &src, void *host, uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memcpy(host, addressLocked(src, size), size);
}

void FakeGpuApi::memcpyDtoD(const GPUBufferView &src, const GPUBufferView &dst, uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memmove(addressLocked(dst, size), addressLocked(src, size), size);
}

void FakeGpuApi::setRefusePins(bool refuse) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refusePins = refuse;
}

void FakeGpuApi::setMallocFailsAfter(int64_t successes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mallocSuccessesLeft = successes;
}

void FakeGpuApi::setFreeFails(bool fail) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_freeFails = fail;
}

int64_t FakeGpuApi::pinnedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int64_t>(m_pins.size());
}

int64_t FakeGpuApi::pinnedBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t total = 0;
  for (const auto &pin : m_pins)
    total += pin.second;
  return static_cast<int64_t>(total);
}

int64_t FakeGpuApi::pinCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pinCalls;
}

int64_t FakeGpuApi::pinMisuses() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pinMisuses;
}

int64_t FakeGpuApi::liveBuffers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int64_t>(m_buffers.size());
}

std::vector<uint64_t> FakeGpuApi::mallocSizes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mallocSizes;
}

int64_t FakeGpuApi::freeCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_freeCalls;
}
