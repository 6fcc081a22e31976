// The engine allocator: host callbacks first, then the system; block headers, pinning and caps.
#include "engine/foundation/Allocator.h"

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/SystemAllocatorSeam.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUApi.h"
#include "platform/macos/AlertSink.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Room for the header plus the worst alignment slack of a 32-byte aligned user pointer.
constexpr uint64_t kHeaderRoom = 56;
// A transfer block takes this much more, so its pinned pages (size rounded up to 4096) fit.
constexpr uint64_t kTransferExtra = 8192;
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kNoCap = std::numeric_limits<int64_t>::max();
constexpr int64_t kBytesPerMegabyte = 1048576;
// MemBlock's own buffers: shown in the out-of-memory alert.
constexpr uint64_t kTagMemBlock = 0x4D656D42;

// Priority 5: destroyed after every other static, which may still allocate and free in its destructor.
ZIStatic<ZICommonCriticalSection> g_hostLock(kStaticHostAllocationLock.priority, kStaticHostAllocationLock.id);
ZIStatic<ZICommonCriticalSection> g_systemLock(kStaticSystemAllocationLock.priority, kStaticSystemAllocationLock.id);
ZIStatic<ZICommonCriticalSection> g_pinLock(kStaticPinningLock.priority, kStaticPinningLock.id);

// Host callbacks: written once, then published by the state (0 none, 1 being written, 2 installed).
std::atomic<int> g_hostState{0};
HostAllocateFn g_hostAllocate = nullptr;
HostFreeFn g_hostFree = nullptr;

void *systemMalloc(uint64_t size) {
  return std::malloc(size);
}
void systemFree(void *raw) {
  std::free(raw);
}
std::atomic<void *(*)(uint64_t)> g_systemAllocate{systemMalloc};
std::atomic<void (*)(void *)> g_systemFree{systemFree};

std::atomic<int64_t> g_totalPinned[2] = {{0}, {0}};
std::atomic<int64_t> g_maxTotalPinned[2] = {{kNoCap}, {kNoCap}};

bool hostInstalled() {
  return g_hostState.load(std::memory_order_acquire) == 2;
}

/// One try at each source, host first.
void *tryAllocateRegion(uint64_t regionSize, int32_t &origin) {
  if (hostInstalled()) {
    ZICriticalSectionGuard guard(*g_hostLock.get());
    if (void *raw = g_hostAllocate(regionSize)) {
      origin = MallocBlockHeader::kOriginHost;
      return raw;
    }
  }
  ZICriticalSectionGuard guard(*g_systemLock.get());
  if (void *raw = g_systemAllocate.load(std::memory_order_acquire)(regionSize)) {
    origin = MallocBlockHeader::kOriginSystem;
    return raw;
  }
  return nullptr;
}

/// The out-of-memory alert. Returns only when someone can answer it and a retry can succeed;
/// headless, nobody can free memory, so the process stops instead of retrying for ever.
void reportOutOfMemory(uint64_t requested, uint64_t tag, bool retryPossible) {
  char text[kAlertBufferSize];
  std::snprintf(text, sizeof text,
                "Zolt Image (64 bit) cannot get free memory block from the operating system (or plug-in host).\n"
                "(%i-byte memory block is requested from: %x)\n\n"
                "Please make more memory available for application and retry.",
                static_cast<int32_t>(static_cast<uint32_t>(requested)), static_cast<uint32_t>(tag));
  bool interactive = currentAlertSink().isInteractive();
  showErrorAlert("Error!", text, "Malloc", 280, 0, 0);
  if (!interactive || !retryPossible)
    std::abort();
}

/// The allocation loop of Malloc for `request` bytes of user room; `shownSize` is what the alert names.
void *allocateRegion(uint64_t request, bool requestOverflows, uint64_t shownSize, uint64_t tag, int32_t &origin) {
  // A region that would pass 2^64 can never be had: treat it as both sources failing.
  bool possible = !requestOverflows && request <= kMaxU64 - kHeaderRoom;
  for (;;) {
    if (possible) {
      if (void *raw = tryAllocateRegion(request + kHeaderRoom, origin))
        return raw;
    }
    if (tag == kTagMayFail)
      return nullptr;
    reportOutOfMemory(shownSize, tag, possible);
  }
}

/// The user pointer is the first `alignment` boundary with room for the header before it.
void *buildBlock(void *raw, uint64_t alignment, int32_t origin, uint64_t recordedSize) {
  uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(MallocBlockHeader) + alignment - 1;
  uintptr_t user = first & ~static_cast<uintptr_t>(alignment - 1);
  void *block = reinterpret_cast<void *>(user);
  MallocBlockHeader *header = blockHeaderOf(block);
  header->origin = origin;
  header->pinnedCUDA = 0;
  header->pinnedOCL = 0;
  header->size = recordedSize;
  header->raw = raw;
  return block;
}

/// Pins with one GPU kind when the cap allows; the cap test uses the requested size.
bool pinWith(GPUApi *api, int kind, void *block, uint64_t size, uint64_t pinLength, uint64_t recordedSize) {
  if (!api)
    return false;
  int64_t total = g_totalPinned[kind].load(std::memory_order_relaxed);
  int64_t cap = g_maxTotalPinned[kind].load(std::memory_order_relaxed);
  // total + size < cap, without overflowing for huge sizes.
  if (cap <= total || size >= static_cast<uint64_t>(cap - total))
    return false;
  if (!api->pinMemory(block, pinLength))
    return false;
  atomicAdd(g_totalPinned[kind], static_cast<int64_t>(recordedSize));
  return true;
}

void unpinIfPinned(uint8_t &flag, int kind, void *block, int64_t recordedSize) {
  if (!flag)
    return;
  // The interface may be gone at shutdown; the total still drops so a later one starts from zero.
  if (GPUApi *api = gpuApiTable[kind])
    api->unpinMemory(block);
  flag = 0;
  atomicAdd(g_totalPinned[kind], -recordedSize);
}

} // namespace

SystemAllocatorFns defaultSystemAllocator() {
  return {systemMalloc, systemFree};
}

SystemAllocatorFns setSystemAllocator(SystemAllocatorFns fns) {
  SystemAllocatorFns previous{g_systemAllocate.exchange(fns.allocate, std::memory_order_acq_rel),
                              g_systemFree.exchange(fns.free, std::memory_order_acq_rel)};
  return previous;
}

void *Malloc(uint64_t size, uint64_t tag) {
  int32_t origin = 0;
  void *raw = allocateRegion(size, false, size, tag, origin);
  if (!raw)
    return nullptr;
  void *block = buildBlock(raw, 32, origin, size);
  // Runners fault their fresh scratch in all at once: in large pages that is a few faults per
  // block rather than thousands, which the system serialises (ten times faster on eight threads).
  adviseLargePages(block, size);
  return block;
}

void *MallocTransferBuffer(uint64_t size, uint64_t tag) {
  GPUApi *cuda = gpuApiTable[0];
  GPUApi *opencl = gpuApiTable[1];
  if (!cuda && !opencl)
    return Malloc(size, tag);

  bool overflows = size > kMaxU64 - kTransferExtra;
  uint64_t recordedSize = size + kTransferExtra; // wraps only when `overflows`, which refuses it
  int32_t origin = 0;
  void *raw = allocateRegion(recordedSize, overflows, recordedSize, tag, origin);
  if (!raw)
    return nullptr;
  void *block = buildBlock(raw, kPageSize, origin, recordedSize);

  uint64_t pinLength = (size + kPageSize - 1) & ~(kPageSize - 1);
  MallocBlockHeader *header = blockHeaderOf(block);
  ZICriticalSectionGuard guard(*g_pinLock.get());
  if (pinWith(cuda, 0, block, size, pinLength, recordedSize))
    header->pinnedCUDA = 1;
  if (pinWith(opencl, 1, block, size, pinLength, recordedSize))
    header->pinnedOCL = 1;
  return block;
}

void adviseLargePages(void *block, uint64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below one large page (2 MiB on x86-64) there is nothing to back.
  constexpr uint64_t kLargePage = uint64_t(2) << 20;
  if (!block || size < kLargePage)
    return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uint64_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
  if (end > start)
    (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE); // a refused hint changes nothing
#else
  (void)block;
  (void)size;
#endif
}

void Free(void *block) {
  MallocBlockHeader *header = blockHeaderOf(block);
  // No lock: only the block's owner frees it, and the totals move atomically.
  unpinIfPinned(header->pinnedCUDA, 0, block, static_cast<int64_t>(header->size));
  unpinIfPinned(header->pinnedOCL, 1, block, static_cast<int64_t>(header->size));
  void *raw = header->raw;
  if (header->origin == MallocBlockHeader::kOriginHost) {
    ZICriticalSectionGuard guard(*g_hostLock.get());
    g_hostFree(raw);
  } else {
    ZICriticalSectionGuard guard(*g_systemLock.get());
    g_systemFree.load(std::memory_order_acquire)(raw);
  }
}

void setHostAllocator(HostAllocateFn allocate, HostFreeFn free) {
  if (!allocate || !free)
    return;
  int expected = 0;
  if (!g_hostState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    return;
  g_hostAllocate = allocate;
  g_hostFree = free;
  g_hostState.store(2, std::memory_order_release);
}

int64_t pinnedCapFromMegabytes(int64_t megabytes) {
  if (megabytes == -1)
    return kNoCap;
  if (megabytes < 0)
    return 0; // total + size < 0 never holds: nothing is pinned
  if (megabytes > kNoCap / kBytesPerMegabyte)
    return kNoCap;
  return megabytes * kBytesPerMegabyte;
}

void setPinnedMemoryCaps(int64_t cudaMegabytes, int64_t openclMegabytes) {
  g_maxTotalPinned[0].store(pinnedCapFromMegabytes(cudaMegabytes), std::memory_order_relaxed);
  g_maxTotalPinned[1].store(pinnedCapFromMegabytes(openclMegabytes), std::memory_order_relaxed);
}

int64_t totalPinnedCUDA() {
  return g_totalPinned[0].load(std::memory_order_relaxed);
}
int64_t totalPinnedOCL() {
  return g_totalPinned[1].load(std::memory_order_relaxed);
}
int64_t maxTotalPinnedCUDA() {
  return g_maxTotalPinned[0].load(std::memory_order_relaxed);
}
int64_t maxTotalPinnedOCL() {
  return g_maxTotalPinned[1].load(std::memory_order_relaxed);
}

StandardAllocator &standardAllocator() {
  static StandardAllocator *instance = new StandardAllocator();
  return *instance;
}

void MemBlock::release() {
  if (m_data)
    Free(m_data);
  m_data = nullptr;
  m_size = 0;
}

void MemBlock::assign(const void *data, uint64_t size) {
  // Copy before releasing: `data` may point into this block.
  uint8_t *copy = nullptr;
  if (data && size) {
    copy = static_cast<uint8_t *>(Malloc(size, kTagMemBlock));
    std::memcpy(copy, data, size);
  }
  release();
  m_data = copy;
  m_size = copy ? size : 0;
}

void MemBlock::assign(const MemBlock &other) {
  if (&other == this)
    return;
  assign(other.m_data, other.m_size);
}

void MemBlock::resize(uint64_t size) {
  release();
  if (size) {
    m_data = static_cast<uint8_t *>(Malloc(size, kTagMemBlock));
    m_size = size;
  }
}

void MemBlock::swapByteOrder() {
  m_size = __builtin_bswap64(m_size);
}
