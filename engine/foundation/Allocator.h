// The engine allocator: tagged, 32-byte aligned blocks from the host's callbacks or the system.
#pragma once

#include <cstddef>
#include <cstdint>

/// Tag of callers that accept a null result instead of the out-of-memory alert.
constexpr uint64_t kTagMayFail = 1;

/// A block of at least `size` bytes, 32-byte aligned, contents undefined. Null only for tag 1;
/// other tags alert and retry while memory is short. Thread-safe.
void *Malloc(uint64_t size, uint64_t tag);

/// Like Malloc; while a GPU interface exists the block is page-aligned and pinned where the caps allow.
void *MallocTransferBuffer(uint64_t size, uint64_t tag);

/// Returns a block of either function to its own source. `block` must not be null.
void Free(void *block);

using HostAllocateFn = void *(*)(uint64_t size);
using HostFreeFn = void (*)(void *block);

/// Installs the host's callbacks once; a partial or second installation is ignored.
void setHostAllocator(HostAllocateFn allocate, HostFreeFn free);

/// Caps from the megabyte settings: -1 unlimited, n >= 0 gives n MiB (saturating), other negatives pin nothing.
void setPinnedMemoryCaps(int64_t cudaMegabytes, int64_t openclMegabytes);

/// Abstract allocator of the engine's file buffers.
class BaseAllocator {
public:
  virtual void *allocate(uint64_t size, uint64_t tag) = 0;
  virtual void deallocate(void *block) = 0;
  virtual ~BaseAllocator() = default;
};

/// `BaseAllocator` over Malloc and Free; one process-wide instance.
class StandardAllocator final : public BaseAllocator {
public:
  void *allocate(uint64_t size, uint64_t tag) override { return Malloc(size, tag); }
  void deallocate(void *block) override { Free(block); }
};

StandardAllocator &standardAllocator();

/// Owned byte buffer: a Malloc block and its size; the pointer is null exactly when the size is 0.
/// Not thread-safe.
class MemBlock {
public:
  MemBlock() = default;
  ~MemBlock() { release(); }
  MemBlock(const MemBlock &) = delete;
  MemBlock &operator=(const MemBlock &) = delete;

  void release();
  void assign(const void *data, uint64_t size);
  void assign(const MemBlock &other);
  void resize(uint64_t size);
  /// Reverses the byte order of the size field (whole-record byte swaps of profiles).
  void swapByteOrder();

  uint8_t *data() const { return m_data; }
  uint64_t size() const { return m_size; }

private:
  uint8_t *m_data = nullptr;
  uint64_t m_size = 0;
};
