// Benchmarks of the block-matching filter: filterPlane per thread count, pattern removal, measurement.
#include "bench/support/Cores.h"
#include "engine/filter/SADFilter.h"

#include "tests/support/CountingHostAllocator.h"
#include "tests/support/NoisePlanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The two members belong together: the statistics describe the noise of this very plane, as it was
// before the square was added.
struct Sample {
  std::vector<float> plane;
  SADMeasurements measurements;
};

// A level-0 detail plane (noise plus a square) with statistics measured on its noise.
Sample makeSample(int64_t side) {
  Sample s;
  s.plane = makeNoisePlane(side, side, 4.0f, 5, 0.0f);
  NoiseParameters record;
  // Cleared first, because the measurements copied from the record are the starting state that the
  // measurement below works on.
  record.clearSADMeasurements();
  s.measurements = record.sad;
  // Declared before the filter that receives its address, so it is destroyed after the filter.
  GrowingMemoryStack stack;
  SADFilter filter(side, side, &stack);
  // Has to run before the square is added; otherwise the square would enter the statistics, which
  // are meant to describe noise alone.
  filter.measurePlane(s.plane.data(), s.plane.data(), side, side, 0, s.measurements);
  // The square covers a quarter of the side in each direction: for 256, rows and columns 64 to 127
  // are raised by 60.
  for (int64_t y = side / 4; y < side / 2; ++y)
    for (int64_t x = side / 4; x < side / 2; ++x)
      s.plane[size_t(y * side + x)] += 60.0f;
  return s;
}

void BM_SADFilter_FilterPlane(benchmark::State &state) {
  CountingHostAllocator::install();
  const int64_t side = state.range(0);
  const int threads = state.range(1) == 0 ? int(std::max(1u, benchsupport::coreCount())) : 1;
  const Sample sample = makeSample(side);
  std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[size_t(threads)]);
  // Each thread writes its own output, while the sample is shared and const.
  std::vector<std::vector<float>> outputs(size_t(threads), std::vector<float>(sample.plane.size()));
  // The filter is built inside the run, so its construction is part of each timed pass; its stack
  // persists between passes and keeps its caches.
  auto run = [&](int i) {
    SADFilter filter(side, side, &stacks[size_t(i)]);
    filter.filterPlane(sample.plane.data(), sample.plane.data(), outputs[size_t(i)].data(), 0, sample.measurements,
                       1.0f, 1.0f);
  };
  for (int i = 0; i < threads; ++i)
    run(i); // first pass fills the stacks' caches
  // The warm-up allocations are dropped from the count, so the byte counter shows what the timed
  // passes still request.
  CountingHostAllocator::reset();
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
      pool.emplace_back(run, i);
    run(0);
    for (std::thread &t : pool)
      t.join();
  }
  state.counters["threads"] = threads;
  // The plane is not divided among the threads: each filters all of it. Four threads at side 256
  // therefore count 4 * 65536 samples, about 0.262 MPix per iteration.
  state.counters["MPix/s"] = benchmark::Counter(double(side * side * threads) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytesAfterFirstPass"] = double(CountingHostAllocator::counts().bytes);
}
// Arguments: side, 1 = one thread / 0 = all cores. The ratio all-cores / 1 thread is the ratio
// of the two MPix/s counters.
BENCHMARK(BM_SADFilter_FilterPlane)->Args({256, 1})->Args({256, 0})->Args({512, 1})->Args({512, 0})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SADFilter_RemovePatterns8(benchmark::State &state) {
  const int64_t side = 256;
  const std::vector<float> plane = makeNoisePlane(side, side, 4.0f, 9, 0.0f);
  NoiseParameters record;
  record.clearSADMeasurements();
  SADMeasurements m = record.sad;
  // Fills eight patterns with the same 24 offset pairs each: 12 pairs and, 12 positions further
  // on, their mirror images.
  for (int i = 0; i < 8; ++i) {
    m.patternStrengths[0][i] = 0.5f;
    for (int k = 0; k < 12; ++k) {
      // The first components run through 5, 10, 15, 20 and the second through 0, 6, 12. For k = 6
      // the pair is (15, 6), and entry 18 receives (-15, -6). The largest magnitude is 20, well
      // within int8_t.
      m.patternOffsets[0][i][2 * k] = int8_t((k % 4 + 1) * 5);
      m.patternOffsets[0][i][2 * k + 1] = int8_t((k / 4) * 6);
      // Reads back the pair stored just above, so the mirrored entries have to be written after
      // it.
      m.patternOffsets[0][i][2 * (k + 12)] = int8_t(-m.patternOffsets[0][i][2 * k]);
      m.patternOffsets[0][i][2 * (k + 12) + 1] = int8_t(-m.patternOffsets[0][i][2 * k + 1]);
    }
  }
  GrowingMemoryStack stack;
  SADFilter filter(side, side, &stack);
  std::vector<float> out(plane.size()), scratch(plane.size()), removed(plane.size());
  for (auto _ : state)
    filter.removePatterns(plane.data(), out.data(), 0, removed.data(), scratch.data(), m);
}
BENCHMARK(BM_SADFilter_RemovePatterns8)->Unit(benchmark::kMillisecond);

void BM_SADFilter_MeasurePlane(benchmark::State &state) {
  const int64_t side = 256;
  const std::vector<float> plane = makeNoisePlane(side, side, 4.0f, 13, 0.0f);
  GrowingMemoryStack stack;
  SADFilter filter(side, side, &stack);
  NoiseParameters record;
  for (auto _ : state) {
    // Cleared inside the loop, so each iteration measures from the same state rather than
    // continuing with the previous result; the cost of clearing is timed too.
    record.clearSADMeasurements();
    filter.measurePlane(plane.data(), plane.data(), side, side, 0, record.sad);
  }
}
BENCHMARK(BM_SADFilter_MeasurePlane)->Unit(benchmark::kMillisecond);

} // namespace
