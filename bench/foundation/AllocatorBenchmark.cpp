// Benchmarks of the engine allocator: a Malloc/Free pair from the system and from host callbacks.
#include "engine/foundation/Allocator.h"

#include "tests/support/CountingHostAllocator.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint64_t kTag = 0xBE4C0001;

void mallocFreePairs(benchmark::State &state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    void *block = Malloc(size, kTag);
    benchmark::DoNotOptimize(block);
    Free(block);
  }
}

// Runs before the host benchmark installs its callbacks (they stay for the process).
void BM_Malloc_System(benchmark::State &state) {
  void *probe = Malloc(1, kTag);
  bool fromSystem = blockHeaderOf(probe)->origin == MallocBlockHeader::kOriginSystem;
  Free(probe);
  if (!fromSystem) {
    state.SkipWithError("host callbacks already installed; run this benchmark on its own");
    return;
  }
  mallocFreePairs(state);
}
BENCHMARK(BM_Malloc_System)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Malloc_HostCallbacks(benchmark::State &state) {
  CountingHostAllocator::install();
  mallocFreePairs(state);
}
BENCHMARK(BM_Malloc_HostCallbacks)->Arg(64)->Arg(4096)->Arg(1 << 20);

} // namespace
