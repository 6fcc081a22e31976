// The GPU interface that the engine foundation calls; the GPU acceleration layer implements it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

/// Names device memory: a device buffer handle and an element offset into it. The byte offset is
/// `offset << sizeLog2`. The null view has handle 0 and offset 0. Plain value, copy freely.
struct GPUBufferView {
  uint64_t handle = 0;
  uint64_t offset = 0;
  /// Base-2 logarithm of the element size (2 for floats); set by the caller before a stack push.
  int32_t sizeLog2 = 0;
};

/// The exception of GPU failures, thrown by value by the GPU interface and modules; catch by const
/// reference. The layout of the 32-bit code (device, interface, kind, native code) belongs to the
/// GPU layer.
class GPUError : public std::runtime_error {
public:
  GPUError(uint32_t code, const std::string &message) : std::runtime_error(message), m_code(code) {}
  uint32_t code() const { return m_code; }

private:
  uint32_t m_code;
};

/// One kind of GPU (CUDA or OpenCL) as the allocator and the memory stacks use it. Every operation
/// acts on the device of the calling thread. Implementations are thread-safe.
class GPUApi {
public:
  virtual ~GPUApi() = default;

  /// Registers host memory for direct copies. `host` is on a 4096-byte boundary and `length` a
  /// multiple of 4096. False when the driver refuses; the memory then stays ordinary.
  virtual bool pinMemory(void *host, uint64_t length) = 0;
  /// Undoes a `pinMemory` that returned true.
  virtual void unpinMemory(void *host) = 0;
  /// A device buffer of `size` bytes. Throws GPUError on failure, so no invalid handle is returned.
  virtual uint64_t mallocGPU(uint64_t size) = 0;
  /// Frees a buffer of `mallocGPU`; may throw GPUError.
  virtual void freeGPU(uint64_t handle) = 0;

  virtual void memcpyHtoD(const void *host, const GPUBufferView &dst, uint64_t size) = 0;
  virtual void memcpyDtoH(const GPUBufferView &src, void *host, uint64_t size) = 0;
  virtual void memcpyDtoD(const GPUBufferView &src, const GPUBufferView &dst, uint64_t size) = 0;
};

/// Index 0 CUDA, index 1 OpenCL; an entry is null while that kind of GPU is not in use. Set by the
/// GPU layer before engine work starts (storage in the foundation).
extern GPUApi *gpuApiTable[2];

/// The GPU manager's `apiIndexOfThread`: 0 or 1 for the calling thread.
using ApiIndexOfThreadFn = int (*)();

/// Installs the GPU manager's lookup (nullptr when there is no manager). Thread-safe.
void setApiIndexOfThreadHook(ApiIndexOfThreadFn hook);

/// The `gpuApiTable` entry that serves the calling thread; index 0 when no manager is installed.
GPUApi *currentGpuApi();

/// True when two views name the same memory: equal handles and element offsets equal in their low
/// 62 bits. Tests an optional view against the null view.
inline bool sameGpuBuffer(const GPUBufferView &a, const GPUBufferView &b) {
  constexpr uint64_t kOffsetMask = (uint64_t{1} << 62) - 1;
  return a.handle == b.handle && ((a.offset ^ b.offset) & kOffsetMask) == 0;
}
