// The engine allocator: tagged, 32-byte aligned blocks from the host's callbacks or the system.
#pragma once

#include <cstddef>
#include <cstdint>

/// Tag of callers that accept a null result instead of the out-of-memory alert.
constexpr uint64_t kTagMayFail = 1;

/// A block of at least `size` bytes, 32-byte aligned, contents undefined; one of 2 MiB or more is
/// offered large pages (adviseLargePages). Null only for tag 1; other tags alert and retry while
/// memory is short. Thread-safe.
void *Malloc(uint64_t size, uint64_t tag);

/// Like Malloc; while a GPU interface exists the block is page-aligned and pinned where the caps allow.
void *MallocTransferBuffer(uint64_t size, uint64_t tag);

/// Asks the system to back the whole pages inside [block, block + size) with large pages where it
/// offers them (Linux transparent huge pages): fewer first-touch faults on a fresh full-size plane.
/// A hint only: contents, sizes and the allocator's counts stay as they are. Thread-safe.
void adviseLargePages(void *block, uint64_t size);

/// Returns a block of either function to its own source. `block` must not be null.
void Free(void *block);

using HostAllocateFn = void *(*)(uint64_t size);
using HostFreeFn = void (*)(void *block);

/// Installs the host's callbacks once; a partial or second installation is ignored.
void setHostAllocator(HostAllocateFn allocate, HostFreeFn free);

/// Caps from the megabyte settings: -1 unlimited, n >= 0 gives n MiB (saturating), other negatives pin nothing.
void setPinnedMemoryCaps(int64_t cudaMegabytes, int64_t openclMegabytes);

/// One megabyte setting as a cap in bytes (the rule of setPinnedMemoryCaps).
int64_t pinnedCapFromMegabytes(int64_t megabytes);

/// Recorded sizes of the blocks now pinned with each GPU kind, and their caps, in bytes.
int64_t totalPinnedCUDA();
int64_t totalPinnedOCL();
int64_t maxTotalPinnedCUDA();
int64_t maxTotalPinnedOCL();

/// The 24 bytes just before every block.
struct MallocBlockHeader {
  /// kOriginSystem or kOriginHost: where `raw` goes back to.
  int32_t origin;
  uint8_t pinnedCUDA;
  uint8_t pinnedOCL;
  /// The requested size; for page-aligned transfer blocks the requested size + 8192.
  uint64_t size;
  void *raw;

  static constexpr int32_t kOriginSystem = 0;
  static constexpr int32_t kOriginHost = 1;
};
static_assert(sizeof(MallocBlockHeader) == 24, "the block header is 24 bytes");

/// The header of a block of Malloc or MallocTransferBuffer.
inline MallocBlockHeader *blockHeaderOf(void *block) {
  return static_cast<MallocBlockHeader *>(block) - 1;
}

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

/// The process-wide instance; never destroyed, so exit handlers may still use it.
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
  /// Copies `size` bytes of `data`; empty for null data or size 0. `data` may lie in this block.
  void assign(const void *data, uint64_t size);
  /// Copies another block; assigning a block to itself leaves it unchanged.
  void assign(const MemBlock &other);
  /// `size` uninitialised bytes (none for 0); the old contents are released.
  void resize(uint64_t size);
  /// Reverses the byte order of the size field (whole-record byte swaps of profiles).
  void swapByteOrder();

  uint8_t *data() const { return m_data; }
  uint64_t size() const { return m_size; }

private:
  uint8_t *m_data = nullptr;
  uint64_t m_size = 0;
};
