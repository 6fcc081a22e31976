// Counting host memory callbacks over std::malloc.
#include "tests/support/CountingHostAllocator.h"

#include "engine/foundation/Allocator.h"

#include <atomic>
#include <cstdlib>

namespace {
// Forwards the host memory callbacks to malloc and free and tallies them in atomics, so several
// threads may allocate at once. install registers the two callbacks, and a test can then read the
// totals or make upcoming requests fail.
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_frees{0};
std::atomic<int64_t> g_bytes{0};
std::atomic<int64_t> g_refusals{0};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_refuseNext{0};
std::atomic<uint64_t> g_lastRequest{0};
} // namespace

void CountingHostAllocator::install() {
  setHostAllocator(&CountingHostAllocator::allocate, &CountingHostAllocator::free);
}

HostAllocatorCounts CountingHostAllocator::counts() {
  HostAllocatorCounts counts;
  counts.allocations = g_allocations.load();
  counts.frees = g_frees.load();
  counts.bytes = g_bytes.load();
  counts.refusals = g_refusals.load();
  return counts;
}

// Leaves g_live alone, since blocks handed out earlier are still to be freed, and keeps pending
// refusals too.
void CountingHostAllocator::reset() {
  g_allocations = 0;
  g_frees = 0;
  g_bytes = 0;
  g_refusals = 0;
}

int64_t CountingHostAllocator::liveBlocks() {
  return g_live.load();
}

uint64_t CountingHostAllocator::lastRequestSize() {
  return g_lastRequest.load();
}

void CountingHostAllocator::refuseNextAllocations(int64_t n) {
  g_refuseNext = n;
}

void *CountingHostAllocator::allocate(uint64_t size) {
  g_lastRequest = size;
  int64_t refuse = g_refuseNext.load();
  // Claims one refusal per request: with two left and three threads asking, exactly two get null.
  // A failed exchange reloads refuse; a successful one leaves the old positive count for the test
  // below.
  while (refuse > 0 && !g_refuseNext.compare_exchange_weak(refuse, refuse - 1)) {
  }
  if (refuse > 0) {
    g_refusals += 1;
    return nullptr;
  }
  void *block = std::malloc(size);
  if (!block)
    return nullptr;
  g_allocations += 1;
  g_bytes += static_cast<int64_t>(size);
  g_live += 1;
  return block;
}

void CountingHostAllocator::free(void *block) {
  g_frees += 1;
  g_live -= 1;
  std::free(block);
}
