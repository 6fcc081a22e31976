// Benchmarks of the pyramid resampling: downsamplePlane2x and upsamplePlane2x on filter-tile planes.
#include "engine/filter/PlaneHelpers.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The fixed seed gives the same plane for the same size in each run, which keeps results
// comparable between runs.
std::vector<float> noisePlane(int64_t samples) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> plane(static_cast<size_t>(samples));
  for (float &v : plane)
    v = value(rng);
  return plane;
}

// Both callers pass side * side, the size of the larger plane, so the rates of the two directions
// refer to the same number of samples.
void setRate(benchmark::State &state, int64_t outputSamples) {
  state.counters["MPix/s"] =
      benchmark::Counter(double(outputSamples) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Planes of side range(0) (level 0 of a 512 or 1024 block, or a level's odd size).
void BM_Pyramid_Downsample(benchmark::State &state) {
  const int64_t side = state.range(0);
  const std::vector<float> src = noisePlane(side * side);
  // Integer division drops the last row and column of an odd side: 257 gives a 128 x 128 target.
  std::vector<float> dst(size_t((side / 2) * (side / 2)));
  for (auto _ : state) {
    downsamplePlane2x(src.data(), dst.data(), side, side);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRate(state, side * side);
}

void BM_Pyramid_Upsample(benchmark::State &state) {
  const int64_t side = state.range(0);
  const int64_t half = side / 2;
  // Doubling 128 gives 256, so for a side of 257 the flags ask for the one extra column and row
  // that fill the target.
  const bool odd = side % 2 != 0;
  const std::vector<float> src = noisePlane(half * half);
  std::vector<float> dst(size_t(side * side));
  for (auto _ : state) {
    upsamplePlane2x(src.data(), dst.data(), half, half, odd, odd);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setRate(state, side * side);
}

} // namespace

BENCHMARK(BM_Pyramid_Downsample)->Arg(512)->Arg(1024)->Arg(257);
BENCHMARK(BM_Pyramid_Upsample)->Arg(512)->Arg(1024)->Arg(257);
