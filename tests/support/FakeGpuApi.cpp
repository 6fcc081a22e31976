// A GPU interface over host memory for tests.
#include "tests/support/FakeGpuApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// `pinMemory` expects both the address and the length to be multiples of this.
constexpr uint64_t kPage = 4096;
} // namespace

// Takes no lock, so no other thread may still be using the fake. The map keys are the addresses
// that `mallocGPU` got from calloc.
FakeGpuApi::~FakeGpuApi() {
  for (auto &buffer : m_buffers)
    std::free(reinterpret_cast<void *>(buffer.first));
}

// Calls and misuses are counted before the refusal check, so refused pins show up in both
// counters. A misaligned or repeated pin is counted but still succeeds; a repeat replaces the
// stored length.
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

// An address that is not pinned now, such as one unpinned twice or one whose pin was refused,
// counts as a misuse.
void FakeGpuApi::unpinMemory(void *host) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pins.erase(host) == 0)
    m_pinMisuses += 1;
}

uint64_t FakeGpuApi::mallocGPU(uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Zero means the allowance is used up, and it stays zero until `setMallocFailsAfter` is called
  // again. With 2 set, two calls succeed and the third throws; a negative value is never counted
  // down.
  if (m_mallocSuccessesLeft == 0)
    throw GPUError(kFakeErrorCode, "GPU failed to allocate the requested amount of memory.\n"
                                   "Try to reduce the amount of used GPU memory in Preferences > Performance.");
  if (m_mallocSuccessesLeft > 0)
    m_mallocSuccessesLeft -= 1;
  // Zeroed, as no scripted kernel writes most planes that later reads see.
  void *memory = std::calloc(size ? size : 1, 1);
  if (!memory)
    throw GPUError(kFakeErrorCode, "fake device out of host memory");
  uint64_t handle = reinterpret_cast<uint64_t>(memory);
  // Keeps the requested size, not the one byte allocated for a request of zero, so range checks
  // allow no access to an empty buffer.
  m_buffers[handle] = size;
  m_mallocSizes.push_back(size);
  return handle;
}

// Failed calls are counted too. With `m_freeFails` set the buffer stays in the map: it remains
// live and is released by the destructor at the latest.
void FakeGpuApi::freeGPU(uint64_t handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_freeCalls += 1;
  if (m_freeFails)
    throw GPUError(kFakeErrorCode, "fake freeGPU failure");
  // Looking the handle up first makes a second free of the same buffer throw instead of reaching
  // std::free.
  auto found = m_buffers.find(handle);
  if (found == m_buffers.end())
    throw GPUError(kFakeErrorCode, "freeGPU of an unknown handle");
  std::free(reinterpret_cast<void *>(handle));
  m_buffers.erase(found);
}

// The caller must hold `m_mutex`, which cannot be locked twice by one thread. The handle must be
// exactly what `mallocGPU` returned; positions inside a buffer go into `byteOffset`.
uint8_t *FakeGpuApi::addressLocked(uint64_t handle, uint64_t byteOffset, uint64_t size) const {
  auto found = m_buffers.find(handle);
  if (found == m_buffers.end())
    throw GPUError(kFakeErrorCode, "unknown device buffer");
  // Compares with the remaining bytes because `byteOffset + size` could wrap around. For a buffer
  // of 100 bytes and offset 90, a size of 20 exceeds the remaining 10 and throws.
  if (byteOffset > found->second || size > found->second - byteOffset)
    throw GPUError(kFakeErrorCode, "device access out of range");
  return reinterpret_cast<uint8_t *>(handle) + byteOffset;
}

// The lock covers only the lookup; the pointer is valid until the buffer is freed, and accesses
// through it are not synchronized.
uint8_t *FakeGpuApi::hostAddress(const GPUBufferView &view, uint64_t size) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return addressLocked(view.handle, view.byteOffset(), size);
}

void FakeGpuApi::memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memcpy(addressLocked(handle, byteOffset, size), host, size);
}

void FakeGpuApi::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memcpy(host, addressLocked(handle, byteOffset, size), size);
}

void FakeGpuApi::memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                            uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Source and destination may overlap within one buffer, which memcpy would not allow.
  std::memmove(addressLocked(dstHandle, dstOffset, size), addressLocked(srcHandle, srcOffset, size), size);
}

// Copies `width` bytes per row and leaves the bytes between the width and the destination pitch
// untouched.
void FakeGpuApi::copyRectLocked(const uint8_t *src, uint64_t srcPitch, uint8_t *dst, uint64_t dstPitch, uint64_t width,
                                uint64_t rows) const {
  for (uint64_t row = 0; row < rows; ++row)
    std::memmove(dst + row * dstPitch, src + row * srcPitch, width);
}

namespace {
// Bytes from the first byte of a rect's device side to the end of its last row.
uint64_t deviceRectSpan(const GPUCopyRect &rect) {
  // The last row counts only its width, so a rect may end flush with its buffer: 3 rows of 40
  // bytes at pitch 100 span 240 bytes, not 300. Without the test for zero rows the unsigned
  // subtraction would wrap.
  return rect.rows == 0 ? 0 : (rect.rows - 1) * rect.devicePitch + rect.widthBytes;
}
// Row 2 at pitch 100 with 8 bytes in x gives 208.
uint64_t deviceRectStart(const GPUCopyRect &rect) {
  return rect.deviceRow * rect.devicePitch + rect.deviceXBytes;
}
} // namespace

void FakeGpuApi::memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The whole device span is checked once before the first row is copied, so a rect out of range
  // throws without a partial copy.
  uint8_t *device = addressLocked(handle, byteOffset + deviceRectStart(rect), deviceRectSpan(rect));
  const uint8_t *source = static_cast<const uint8_t *>(host) + rect.hostRow * rect.hostPitch + rect.hostXBytes;
  copyRectLocked(source, rect.hostPitch, device, rect.devicePitch, rect.widthBytes, rect.rows);
}

void FakeGpuApi::memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint8_t *device = addressLocked(handle, byteOffset + deviceRectStart(rect), deviceRectSpan(rect));
  uint8_t *target = static_cast<uint8_t *>(host) + rect.hostRow * rect.hostPitch + rect.hostXBytes;
  copyRectLocked(device, rect.devicePitch, target, rect.hostPitch, rect.widthBytes, rect.rows);
}

// One rect describes both sides: row, x offset and pitch are the same, and only handles and base
// offsets differ.
void FakeGpuApi::memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                                const GPUCopyRect &rect) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint8_t *source = addressLocked(srcHandle, srcOffset + deviceRectStart(rect), deviceRectSpan(rect));
  uint8_t *target = addressLocked(dstHandle, dstOffset + deviceRectStart(rect), deviceRectSpan(rect));
  copyRectLocked(source, rect.devicePitch, target, rect.devicePitch, rect.widthBytes, rect.rows);
}

void FakeGpuApi::getDeviceName(int, char *buffer, size_t size, int) {
  if (size > 0)
    std::snprintf(buffer, size, "%s", "Fake GPU");
}

// Fixed values; buffers allocated from the fake do not change them.
void FakeGpuApi::getDeviceMemory(int, int64_t, int64_t &total, int64_t &free) {
  total = int64_t{1} << 30;
  free = -1;
}

void *FakeGpuApi::mallocPinned(uint64_t size) {
  // malloc(0) may return null, which a caller could take for a failure, so at least one byte is
  // requested. These blocks are not entered in `m_pins`.
  return std::malloc(size ? size : 1);
}

void FakeGpuApi::freePinned(void *host) {
  std::free(host);
}

// Affects later calls only; blocks already pinned stay pinned and can be unpinned as usual.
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

// Adds up the lengths passed to `pinMemory` for the blocks still pinned.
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

// Returns a copy taken under the lock, in call order. Freed buffers remain listed, while calls
// that threw do not appear.
std::vector<uint64_t> FakeGpuApi::mallocSizes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mallocSizes;
}

int64_t FakeGpuApi::freeCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_freeCalls;
}
