// Host scratch stack: slot reuse, list pushes, imbalance reports.
#include "engine/foundation/GrowingMemoryStack.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/ErrorLog.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

constexpr uint64_t kMemoryStackOverflowId = 0x1491A014;
constexpr uint64_t kCpuStackImbalanceId = 0x91A98401;
// List buffers start on this boundary.
constexpr uint64_t kListAlignment = 32;

std::atomic<bool> g_imbalanceReported{false};

/// Rounded up to 32; saturates, so an impossible total reaches the allocator's out-of-memory path.
uint64_t roundListSize(uint64_t size) {
  if (size > std::numeric_limits<uint64_t>::max() - (kListAlignment - 1))
    return std::numeric_limits<uint64_t>::max();
  return (size + kListAlignment - 1) & ~(kListAlignment - 1);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

} // namespace

GrowingMemoryStack::GrowingMemoryStack() : m_blocks{}, m_sizes{}, m_top{}, m_depth(0), m_pushSlots{}, m_pushBank{} {}

GrowingMemoryStack::~GrowingMemoryStack() {
  if (m_depth != 0 && !g_imbalanceReported.exchange(true)) {
    char text[64];
    std::snprintf(text, sizeof text, "Balance: %i", static_cast<int32_t>(m_depth));
    showErrorAlert("Error!", text, "~GrowingMemoryStack", 601, 0, 0);
  }
  trim();
}

void GrowingMemoryStack::checkDepth() const {
  // The push records hold kMaxDepth entries whichever bank the pushes use, slot or no slot.
  if (m_depth >= kMaxDepth)
    fatalAssertion("Memory stack overflow!", kMemoryStackOverflowId, 0);
}

void *GrowingMemoryStack::takeSlot(int bank, uint64_t requested, uint64_t tag) {
  int64_t t = m_top[bank];
  // A slot in use must never look empty (size 0): an empty slot below cached ones would hide them
  // from reuse and from trim. So a push of 0 bytes takes a 1-byte block.
  uint64_t size = requested == 0 ? 1 : requested;
  if (t >= kSlotsPerBank)
    fatalAssertion("Memory stack overflow!", kMemoryStackOverflowId, 0);
  void **blocks = m_blocks[bank];
  int64_t *sizes = m_sizes[bank];
  // Cached sizes are never negative, so comparing unsigned matches every real request and lets
  // no huge one reuse a small block.
  if (static_cast<uint64_t>(sizes[t]) >= size)
    return blocks[t];

  int64_t best = -1;
  for (int64_t s = t + 1; s < kSlotsPerBank && sizes[s] != 0; ++s) {
    if (static_cast<uint64_t>(sizes[s]) >= size && (best < 0 || sizes[s] < sizes[best]))
      best = s;
  }
  if (best >= 0) {
    std::swap(blocks[t], blocks[best]);
    std::swap(sizes[t], sizes[best]);
    return blocks[t];
  }

  if (blocks[t]) {
    Free(blocks[t]);
    blocks[t] = nullptr;
    sizes[t] = 0;
  }
  void *block = bank == kOrdinaryBank ? Malloc(size, tag) : MallocTransferBuffer(size, tag);
  // Only a caller that passed the may-fail tag sees null; the slot then stays empty.
  if (block) {
    blocks[t] = block;
    sizes[t] = static_cast<int64_t>(size);
  }
  return block;
}

void GrowingMemoryStack::recordPush(int bank, int64_t slots) {
  m_top[bank] += slots;
  m_pushBank[m_depth] = bank;
  m_pushSlots[m_depth] = slots;
  m_depth += 1;
}

void *GrowingMemoryStack::push(uint64_t size, uint64_t tag) {
  checkDepth();
  void *block = takeSlot(kOrdinaryBank, size, tag);
  recordPush(kOrdinaryBank, 1);
  return block;
}

void *GrowingMemoryStack::pushTransfer(uint64_t size, uint64_t tag) {
  checkDepth();
  void *block = takeSlot(kTransferBank, size, tag);
  recordPush(kTransferBank, 1);
  return block;
}

void *GrowingMemoryStack::pushList(uint64_t tag, std::initializer_list<MemListEntry> list) {
  checkDepth();
  uint64_t total = 0;
  for (const MemListEntry &entry : list)
    total = saturatingAdd(total, roundListSize(entry.size()));

  uint8_t *block = nullptr;
  if (total > 0) {
    block = static_cast<uint8_t *>(takeSlot(kOrdinaryBank, total, tag));
    recordPush(kOrdinaryBank, 1);
  } else {
    recordPush(kOrdinaryBank, 0);
  }

  uint64_t offset = 0;
  for (const MemListEntry &entry : list) {
    entry.assign(entry.size() != 0 && block ? block + offset : nullptr);
    offset += roundListSize(entry.size());
  }
  return block;
}

void GrowingMemoryStack::pop() {
  if (m_depth < 1) {
    assertionAlert("CPU stack imbalance", kCpuStackImbalanceId, 0);
    if (m_depth < 1)
      return;
  }
  m_depth -= 1;
  m_top[m_pushBank[m_depth]] -= m_pushSlots[m_depth];
  m_pushSlots[m_depth] = 0;
}

void GrowingMemoryStack::freeCachedAboveTop(int bank) {
  // Every slot to the end, not only up to the first empty one: a failed may-fail push leaves an
  // empty slot that cached blocks may follow.
  for (int64_t s = m_top[bank]; s < kSlotsPerBank; ++s) {
    if (m_blocks[bank][s])
      Free(m_blocks[bank][s]);
    m_blocks[bank][s] = nullptr;
    m_sizes[bank][s] = 0;
  }
}

void GrowingMemoryStack::trim() {
  for (int bank = 0; bank < kBankCount; ++bank)
    freeCachedAboveTop(bank);
}
