// Owning engine-allocator buffers of the profile runs.
#pragma once

#include "engine/foundation/Allocator.h"

#include <algorithm>
#include <cstdint>
#include <memory>

struct EngineFree {
  void operator()(void *block) const { Free(block); }
};

/// A `Malloc` block of `count` T (at least one), freed on every way out. Contents undefined.
template <class T> using EngineBuffer = std::unique_ptr<T[], EngineFree>;

template <class T> EngineBuffer<T> engineBuffer(int64_t count, uint64_t tag) {
  return EngineBuffer<T>(static_cast<T *>(Malloc(uint64_t(std::max<int64_t>(count, 1)) * sizeof(T), tag)));
}
