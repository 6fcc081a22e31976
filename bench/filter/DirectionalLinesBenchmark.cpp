// Benchmarks of boxFilterAlongLines on 512 x 512 planes: rows, columns, pi/4 and atan(1/4), one
// thread and all cores on separate planes.
#include "bench/support/Cores.h"
#include "engine/filter/DirectionalLines.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// The largest plane slanted lines cover.
constexpr int64_t kSide = 512;
constexpr int64_t kSamples = kSide * kSide;

// The seed is fixed, so every thread and every run filters the same values, though each in its own
// copy.
std::vector<float> noisePlane() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> plane(static_cast<size_t>(kSamples));
  for (float &v : plane)
    v = value(rng);
  return plane;
}

void runAlongLines(benchmark::State &state, float angle) {
  // Each thread filters planes of its own, as the filter's workers do.
  const std::vector<float> src = noisePlane();
  std::vector<float> dst(src.size());
  // Built once before the loop, so the cost of setting up the lines for this size and angle stays
  // out of the measured time.
  const auto lines = std::make_unique<DirectionalLines>(kSide, kSide, angle);
  const int64_t radius = state.range(0);
  for (auto _ : state) {
    boxFilterAlongLines(*lines, src.data(), dst.data(), radius, true);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // The library adds up a counter over the threads of a run, so the run on all cores reports the
  // combined rate, not the rate per thread.
  state.counters["MPix/s"] =
      benchmark::Counter(double(kSamples) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The angles come from the engine's own table by index; reordering directionSets would silently
// change what these four benchmarks measure.
void BM_BoxFilterAlongLines_Rows(benchmark::State &state) {
  runAlongLines(state, directionSets[1].angles[0]);
}
void BM_BoxFilterAlongLines_Columns(benchmark::State &state) {
  runAlongLines(state, directionSets[1].angles[1]);
}
void BM_BoxFilterAlongLines_Diagonal(benchmark::State &state) {
  runAlongLines(state, directionSets[1].angles[2]);
}
void BM_BoxFilterAlongLines_AtanQuarter(benchmark::State &state) {
  runAlongLines(state, directionSets[3].angles[1]);
}

// Threads adds to a list, so the second call is skipped on one core to avoid running the same case
// twice. Rates use real time, which several threads share.
void alongLinesArgs(benchmark::internal::Benchmark *b) {
  b->Arg(1)->Arg(4)->Arg(12)->UseRealTime()->Threads(1);
  const int cores = int(std::max(1u, benchsupport::coreCount()));
  if (cores > 1)
    b->Threads(cores);
}

} // namespace

BENCHMARK(BM_BoxFilterAlongLines_Rows)->Apply(alongLinesArgs);
BENCHMARK(BM_BoxFilterAlongLines_Columns)->Apply(alongLinesArgs);
BENCHMARK(BM_BoxFilterAlongLines_Diagonal)->Apply(alongLinesArgs);
BENCHMARK(BM_BoxFilterAlongLines_AtanQuarter)->Apply(alongLinesArgs);
