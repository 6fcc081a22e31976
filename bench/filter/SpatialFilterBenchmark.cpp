// Benchmarks of the spatial filter of one channel and of the frequency components. The ctest run
// uses planes of a quarter of the side; ZI_BENCH_FULL_SIZE=1 selects the sizes the figures are quoted for.
#include "bench/support/Cores.h"
#include "bench/support/FullSize.h"
#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/filter/SpatialFilter.h"

#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Has to stand before kBlockSide, which reads it: constants of one file that need run-time
// initialization are set in the order of their definition.
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kBlockSide = kFullSize ? 512 : 128;

// The function-local static is measured on the first call and then shared by the benchmarks of
// this file, so repeated calls just return the reference.
const NoiseParameters &benchNoise() {
  static const NoiseParameters noise = [] {
    NoiseParameters p;
    // Cleared before the measurement, so no field is left uninitialized in the record that the
    // filter later reads.
    p.clear();
    const std::vector<float> plane = makeNoisePlane(256, 256, 8.0f, 991);
    GrowingMemoryStack stack;
    measurePlaneNoise(plane.data(), 256, 256, p, 5, -1, stack);
    return p;
  }();
  return noise;
}

// Takes the shared base parameters and overrides the ones that the benchmarks vary, so their cases
// differ in these alone.
ChannelFilterParameters benchParameters(int64_t levels, int64_t mode, bool detailRecovery) {
  ChannelFilterParameters p = baseFilterParameters();
  p.levelCount = levels;
  p.qualityMode = mode;
  // The condition groups as (detailRecovery && l < 3), so recovery applies to levels 0 to 2.
  // Levels 3 and 4 stay at zero even in a run with five levels.
  for (int l = 0; l < 5; ++l)
    p.detailRecoverySensitivity[l] = detailRecovery && l < 3 ? 1.0f : 0.0f;
  return p;
}

/// Arguments: level count, quality mode, detail recovery.
void BM_SpatialFilter_Block(benchmark::State &state) {
  CountingHostAllocator::install();
  const ChannelFilterParameters p = benchParameters(state.range(0), state.range(1), state.range(2) != 0);
  const std::vector<float> src = makeNoisePlane(kBlockSide, kBlockSide, 8.0f, 3);
  const std::vector<float> amp = neutralNoiseAmplitude(kBlockSide, kBlockSide);
  std::vector<float> dst(src.size());
  GrowingMemoryStack stack;
  // The rectangle spans the full block, so the whole target is asked for and the rate below may
  // count all its samples.
  const LevelRect whole{0, 0, kBlockSide, kBlockSide};
  // This untimed call fills the stack's caches and also triggers the one-time noise measurement,
  // so neither falls into the timed loop or the byte count.
  filterChannelCpu(nullptr, src.data(), dst.data(), amp.data(), kBlockSide, kBlockSide, whole, p, benchNoise(),
                   nullptr, false, &stack);
  CountingHostAllocator::reset();
  for (auto _ : state) {
    filterChannelCpu(nullptr, src.data(), dst.data(), amp.data(), kBlockSide, kBlockSide, whole, p, benchNoise(),
                     nullptr, false, &stack);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["bytes_after_first_block"] = double(CountingHostAllocator::counts().bytes);
  // 0.262 MPix per block at side 512, about 0.016 at side 128.
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(kBlockSide * kBlockSide) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

/// A 1024 x 1024 plane (256 x 256 in the ctest run) through the test tiler. Arguments: level count, quality mode, detail
/// recovery, threads (0: all cores).
void BM_SpatialFilter_Tiled(benchmark::State &state) {
  const ChannelFilterParameters p = benchParameters(state.range(0), state.range(1), state.range(2) != 0);
  const int threads = state.range(3) == 0 ? int(std::max(1u, benchsupport::coreCount())) : 1;
  const int64_t side = kFullSize ? 1024 : 256;
  const std::vector<float> src = makeNoisePlane(side, side, 8.0f, 4);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    // Unlike the block benchmark there is no warm-up call and no stack kept here, so what the
    // tiler sets up per call is part of the time.
    filterPlaneTiled(src.data(), dst.data(), side, side, p, benchNoise(), threads);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["threads"] = threads;
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(side * side) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrequencyComponents_Extract(benchmark::State &state) {
  const int64_t side = kFullSize ? 2048 : 512;
  const std::vector<float> src = makeNoisePlane(side, side, 8.0f, 5);
  // Room for three full-size planes: 3 * 512 * 512 = 786432 floats in the small run, 12582912 in
  // the full one.
  std::vector<float> out(size_t(3 * side * side));
  GrowingMemoryStack stack;
  for (auto _ : state) {
    // One argument drives both flags, so they are either both off or both on; mixed settings are
    // not measured.
    extractFrequencyComponents(src.data(), out.data(), state.range(0) != 0, state.range(0) != 0, side, side, &stack);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(side * side) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Produces 2 * 4 * 2 = 16 cases. The order of the values has to match the positions that the
// benchmark reads with state.range.
void blockArguments(benchmark::internal::Benchmark *b) {
  for (int64_t levels : {3, 5})
    for (int64_t mode = 1; mode <= 4; ++mode)
      for (int64_t detail : {0, 1})
        b->Args({levels, mode, detail});
}

// Mode 2 runs without detail recovery and mode 4 with it, each on one thread and on all cores: {3,
// 2, 0, 1}, {3, 2, 0, 0}, {3, 4, 1, 1} and {3, 4, 1, 0}.
void tiledArguments(benchmark::internal::Benchmark *b) {
  // The all-cores / one-thread ratio is the quotient of the two rows of a case.
  for (int64_t mode : {2, 4})
    for (int64_t threads : {1, 0})
      b->Args({3, mode, mode == 4 ? 1 : 0, threads});
}

BENCHMARK(BM_SpatialFilter_Block)->Apply(blockArguments)->Unit(benchmark::kMillisecond);
// Timed in real time, since the work may run on threads other than the calling one.
BENCHMARK(BM_SpatialFilter_Tiled)->Apply(tiledArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrequencyComponents_Extract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
