// The system allocator under the engine allocator, replaceable so tests can make it fail or record sizes.
#pragma once

#include <cstdint>

/// A pair of raw-region functions. `allocate` returns null on failure.
struct SystemAllocatorFns {
  void *(*allocate)(uint64_t size);
  void (*free)(void *raw);
};

/// std::malloc and std::free.
SystemAllocatorFns defaultSystemAllocator();

/// Replaces the system allocator and returns the previous pair. Blocks already taken are freed
/// through the pair installed at the time of `Free`, so a replacement must accept std::malloc
/// regions (forward to std::free) or be restored before they are freed. Thread-safe, but meant to
/// be set while no other thread allocates.
SystemAllocatorFns setSystemAllocator(SystemAllocatorFns fns);
