// The fast path of ZIStatic::get, once the object exists.
#include "bench/support/Cores.h"
#include "engine/foundation/ZIStatic.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

struct Table {
  int values[64] = {};
};

ZIStatic<Table> g_table(1000, 0xBE4C0001);

void BM_ZIStatic_Get(benchmark::State &state) {
  g_table.get();
  for (auto _ : state)
    benchmark::DoNotOptimize(g_table.get());
}

} // namespace

BENCHMARK(BM_ZIStatic_Get)->Threads(1)->Threads(static_cast<int>(benchsupport::coreCount()))->UseRealTime();
