// Device scratch stack: best-fit placement, block growth and release.
#include "engine/foundation/GPUMemoryStack.h"

#include "engine/foundation/ErrorLog.h"

namespace {

constexpr uint64_t kBlocksOverflowId = 0x0A19E482;
constexpr uint64_t kElementsOverflowId = 0x51CE8A04;
constexpr uint64_t kPushesOverflowId = 0x51CE8A05;
constexpr uint64_t kImbalanceId = 0x581054CE;
constexpr uint64_t kElemsCountId = 0x410C1AE0;
// Element granularity on the device.
constexpr int64_t kElementAlignment = 256;
// Device blocks grow in steps of 8 MiB.
constexpr int64_t kBlockGranularity = 0x800000;
// Larger requests cannot be rounded or grown without overflow; no device has that much.
constexpr int64_t kMaxElementBytes = int64_t{1} << 62;
constexpr uint32_t kNoDeviceMemoryCode = 0;

[[noreturn]] void refuseAllocation() {
  throw GPUError(kNoDeviceMemoryCode, "GPU failed to allocate the requested amount of memory.\n"
                                      "Try to reduce the amount of used GPU memory in Preferences > Performance.");
}

GPUApi &deviceApi() {
  GPUApi *api = currentGpuApi();
  if (!api)
    refuseAllocation();
  return *api;
}

} // namespace

GPUMemoryStack::GPUMemoryStack()
    : m_blockCount(0), m_nextBlockSize(kFirstBlockSize), m_blocks{}, m_used{}, m_blockSizes{},
      m_depth(0), m_pushElems{}, m_elemCount(0), m_elemSizes{}, m_elemBlocks{} {}

void GPUMemoryStack::beginPush() const {
  // Raised before anything is recorded: the push record holds kMaxDepth entries.
  if (m_depth >= kMaxDepth)
    fatalAssertion("GPU Memory pushes overflow!", kPushesOverflowId, 0);
}

void GPUMemoryStack::placeElement(int64_t size, GPUBufferView &view) {
  if (m_elemCount >= kMaxElements)
    fatalAssertion("GPU Memory elements overflow!", kElementsOverflowId, 0);
  if (size < 0 || size > kMaxElementBytes)
    refuseAllocation();
  int64_t rounded = (size + kElementAlignment - 1) & ~(kElementAlignment - 1);

  int64_t best = -1;
  for (int64_t b = 0; b < m_blockCount; ++b) {
    int64_t room = m_blockSizes[b] - m_used[b];
    if (room >= rounded && (best < 0 || room < m_blockSizes[best] - m_used[best]))
      best = b;
  }
  if (best < 0) {
    if (m_blockCount >= kMaxBlocks)
      fatalAssertion("GPU Memory blocks overflow!", kBlocksOverflowId, 0);
    if (m_nextBlockSize < rounded) {
      // Smaller empty blocks at the end are no use any more: give them back before growing.
      freeTrailingEmptyBlocks();
      while (m_nextBlockSize < rounded) {
        int64_t grown = m_nextBlockSize + m_nextBlockSize / 4;
        m_nextBlockSize = (grown + kBlockGranularity - 1) / kBlockGranularity * kBlockGranularity;
      }
    }
    uint64_t handle = deviceApi().mallocGPU(static_cast<uint64_t>(m_nextBlockSize));
    best = m_blockCount;
    m_blocks[best] = GPUBufferView{handle, 0, 0};
    m_used[best] = 0;
    m_blockSizes[best] = m_nextBlockSize;
    m_blockCount += 1;
  }

  uint64_t byteOffset = m_blocks[best].offset + static_cast<uint64_t>(m_used[best]);
  m_used[best] += rounded;
  m_elemSizes[m_elemCount] = rounded;
  m_elemBlocks[m_elemCount] = best;
  m_elemCount += 1;
  view.handle = m_blocks[best].handle;
  view.offset = byteOffset >> (static_cast<uint32_t>(view.sizeLog2) & 63);
}

template <class SizeAt, class ViewAt> int64_t GPUMemoryStack::pushEntries(int64_t n, SizeAt sizeAt, ViewAt viewAt) {
  beginPush();
  int64_t created = 0;
  try {
    for (int64_t i = 0; i < n; ++i) {
      GPUBufferView &view = viewAt(i);
      if (sizeAt(i) == 0) {
        view.handle = 0;
        view.offset = 0;
        continue;
      }
      placeElement(sizeAt(i), view);
      created += 1;
    }
  } catch (const GPUError &) {
    // The push never happened: its elements would otherwise stay live with no pop to remove them.
    removeLastElements(created);
    throw;
  }
  m_pushElems[m_depth] = created;
  m_depth += 1;
  return created;
}

int64_t GPUMemoryStack::pushArray(int64_t n, const int64_t *sizes, GPUBufferView *views) {
  return pushEntries(
      n, [sizes](int64_t i) { return sizes[i]; }, [views](int64_t i) -> GPUBufferView & { return views[i]; });
}

int64_t GPUMemoryStack::pushList(std::initializer_list<GpuListEntry> list) {
  const GpuListEntry *entries = list.begin();
  return pushEntries(
      static_cast<int64_t>(list.size()), [entries](int64_t i) { return entries[i].size; },
      [entries](int64_t i) -> GPUBufferView & { return *entries[i].view; });
}

void GPUMemoryStack::removeLastElements(int64_t n) {
  bool emptiedOlderBlock = false;
  for (int64_t i = 0; i < n; ++i) {
    if (m_elemCount < 1)
      fatalAssertion("ElemsCount out of range", kElemsCountId, 0);
    m_elemCount -= 1;
    int64_t block = m_elemBlocks[m_elemCount];
    m_used[block] -= m_elemSizes[m_elemCount];
    if (m_used[block] == 0 && m_blockSizes[block] < m_nextBlockSize)
      emptiedOlderBlock = true;
  }
  // Blocks from before the last growth are released as soon as they empty.
  if (emptiedOlderBlock)
    freeTrailingEmptyBlocks();
}

void GPUMemoryStack::pop() {
  if (m_depth < 1) {
    assertionAlert("GPU stack imbalance", kImbalanceId, 0);
    if (m_depth < 1)
      return;
  }
  m_depth -= 1;
  int64_t n = m_pushElems[m_depth];
  m_pushElems[m_depth] = 0;
  removeLastElements(n);
}

void GPUMemoryStack::freeTrailingEmptyBlocks() {
  while (m_blockCount > 0 && m_used[m_blockCount - 1] == 0) {
    int64_t last = m_blockCount - 1;
    if (GPUApi *api = currentGpuApi()) {
      try {
        api->freeGPU(m_blocks[last].handle);
      } catch (const GPUError &) {
        // Forgotten all the same: the device slot goes on with the blocks it still has.
      }
    }
    m_blocks[last] = GPUBufferView{};
    m_blockSizes[last] = 0;
    m_blockCount -= 1;
  }
}

void GPUMemoryStack::releaseUnusedBlocks() {
  freeTrailingEmptyBlocks();
}

int64_t GPUMemoryStack::totalBlockBytes() const {
  int64_t total = 0;
  for (int64_t b = 0; b < m_blockCount; ++b)
    total += m_blockSizes[b];
  return total;
}
