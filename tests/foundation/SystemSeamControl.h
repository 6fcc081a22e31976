// A controllable system allocator under the engine allocator, for the allocator tests.
#pragma once

#include "engine/foundation/SystemAllocatorSeam.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

/// Installs itself as the system allocator for its lifetime (one at a time). Records every
/// request, refuses the next n on demand, and can answer requests from a threshold up with a small
/// stand-in region, so an alert about a huge size can be followed by a "success" without mapping
/// gigabytes; blocks built on a stand-in must only be freed, never written.
class SystemSeamControl {
public:
  // Room for a transfer block header too (it lies up to 4119 bytes in).
  static constexpr uint64_t kStandInBytes = 8448;

  SystemSeamControl() : m_previous(setSystemAllocator({&allocate, &release})) {
    state().refuseNext = 0;
    state().standInFrom = UINT64_MAX;
    state().frees = 0;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().requests.clear();
  }
  ~SystemSeamControl() { setSystemAllocator(m_previous); }
  SystemSeamControl(const SystemSeamControl &) = delete;
  SystemSeamControl &operator=(const SystemSeamControl &) = delete;

  void refuseNext(int64_t n) { state().refuseNext = n; }
  void standInFrom(uint64_t size) { state().standInFrom = size; }
  std::vector<uint64_t> requests() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().requests;
  }
  int64_t frees() const { return state().frees; }

private:
  struct State {
    std::atomic<int64_t> refuseNext{0};
    std::atomic<uint64_t> standInFrom{UINT64_MAX};
    std::atomic<int64_t> frees{0};
    std::mutex mutex;
    std::vector<uint64_t> requests;
  };
  static State &state() {
    static State instance;
    return instance;
  }
  static void *allocate(uint64_t size) {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      state().requests.push_back(size);
    }
    if (state().refuseNext.fetch_sub(1) > 0)
      return nullptr;
    state().refuseNext = 0;
    return std::malloc(size >= state().standInFrom ? kStandInBytes : size);
  }
  static void release(void *raw) {
    state().frees += 1;
    std::free(raw);
  }

  SystemAllocatorFns m_previous;
};
