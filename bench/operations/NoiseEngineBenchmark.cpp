// The per-run set-up of the engine (level tables and run parameters) and contended progress adds.
#include "engine/operations/NoiseEngine.h"

#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using BenchEngine = EngineWithOwnProfile;

// The preview repeats both steps before every run.
void BM_NoiseEngine_RunSetUp(benchmark::State &state) {
  BenchEngine b;
  for (auto _ : state) {
    b.engine->buildLevelTables(true);
    b.engine->prepareRunParameters(false);
    benchmark::DoNotOptimize(b.engine->levelTables[2][4][256]);
    benchmark::DoNotOptimize(b.engine->tileSide);
  }
}
BENCHMARK(BM_NoiseEngine_RunSetUp)->Unit(benchmark::kMicrosecond);

// Additions per second with 1 and all threads on one counter; a lock would show as a collapse.
NoiseEngine &sharedEngine() {
  static NoiseEngine engine;
  return engine;
}

void BM_NoiseEngine_ProgressAdd(benchmark::State &state) {
  NoiseEngine &engine = sharedEngine();
  for (auto _ : state)
    engine.addProgress(1e-9f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseEngine_ProgressAdd)->Threads(1)->ThreadPerCpu();

} // namespace
