// Host memory callbacks that count what the engine allocator asks of them, for tests and tools.
#pragma once

#include <cstdint>

/// Counts since the last `reset()`.
struct HostAllocatorCounts {
  int64_t allocations = 0;
  int64_t frees = 0;
  /// Region bytes handed out (the engine's header room included).
  int64_t bytes = 0;
  /// Calls answered with null on purpose (`refuseNextAllocations`).
  int64_t refusals = 0;
};

/// A stand-in for the host's memory-block callbacks over std::malloc. The engine installs host
/// callbacks once per process, so `install()` is idempotent and the counters are reset, not the
/// installation. Usable outside tests (no test framework). Thread-safe.
class CountingHostAllocator {
public:
  /// Makes these callbacks the engine's host allocator (a no-op after the first call).
  static void install();

  static HostAllocatorCounts counts();
  static void reset();
  /// Blocks handed out and not yet freed, since the process started (`reset` leaves it).
  static int64_t liveBlocks();
  /// The size of the last allocation request, refused or not.
  static uint64_t lastRequestSize();
  /// The next `n` allocation calls return null.
  static void refuseNextAllocations(int64_t n);

  static void *allocate(uint64_t size);
  static void free(void *block);
};
