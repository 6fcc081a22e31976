// Benchmarks of the noise measurement: profile-sized planes per thread count, tolerance windows,
// and the uniform-area search.
#include "bench/support/Cores.h"
#include "engine/filter/AreaUniformity.h"
#include "engine/filter/PlaneNoiseMeasurement.h"

#include "tests/support/CountingHostAllocator.h"
#include "tests/support/NoisePlanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Arguments: side, levels, set argument, 1 = one thread / 0 = all cores.
void BM_NoiseMeasurement_MeasurePlane(benchmark::State &state) {
  // Installed before the stacks make their first allocations, so that those pass through the
  // counting callbacks.
  CountingHostAllocator::install();
  const int64_t side = state.range(0);
  const int64_t levels = state.range(1);
  const int64_t setArg = state.range(2);
  const int threads = state.range(3) == 0 ? int(std::max(1u, benchsupport::coreCount())) : 1;
  const std::vector<float> plane = makeNoisePlane(side, side, 4.0f, 12, 0.0f);
  // One stack and one result per thread: the runs overlap in time and would corrupt a shared one.
  std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[size_t(threads)]);
  std::vector<NoiseParameters> outs(static_cast<size_t>(threads));
  // The index picks the stack and the result, while the plane is read by all threads at once and
  // stays const, so the runs need no lock.
  auto run = [&](int i) {
    measurePlaneNoise(plane.data(), side, side, outs[size_t(i)], levels, setArg, stacks[size_t(i)]);
  };
  for (int i = 0; i < threads; ++i)
    run(i); // fills the stacks' caches
  // Resetting after the warm-up leaves bytesAfterFirstCall with just what the timed iterations
  // request; a value above zero means the caches did not cover them.
  CountingHostAllocator::reset();
  for (auto _ : state) {
    // Threads are started and joined inside the timed loop, so their start-up cost is part of the
    // result. The calling thread takes index 0: with 8 threads, 7 are started, and with one the
    // pool stays empty.
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
      pool.emplace_back(run, i);
    run(0);
    for (std::thread &t : pool)
      t.join();
  }
  state.counters["threads"] = threads;
  // The library multiplies this value by the iterations and divides by the time: 8 threads over 10
  // iterations in 2 s give 40 calls/s.
  state.counters["calls/s"] = benchmark::Counter(double(threads), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytesAfterFirstCall"] = double(CountingHostAllocator::counts().bytes);
}
// Real time is needed because the CPU time of the calling thread would leave out the work done on
// the pool's threads.
BENCHMARK(BM_NoiseMeasurement_MeasurePlane)
    ->Args({256, 5, -1, 1})
    ->Args({256, 5, -1, 0})
    ->Args({512, 5, -1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoiseMeasurement_MeasurePlane)->Args({32, 2, 2, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);

// One plane measured in parts on one thread, merged. Arguments: side, 1 = the parts read one shared
// record / 0 = every part prepares its own (pyramid and per-level statistics again).
void BM_NoiseMeasurement_MeasureInParts(benchmark::State &state) {
  const int64_t side = state.range(0);
  const bool shareRecord = state.range(1) != 0;
  const std::vector<float> plane = makeNoisePlane(side, side, 4.0f, 12, 0.0f);
  GrowingMemoryStack stack;
  PlaneNoisePart parts[kMaxPlaneNoiseParts];
  const int count = planeNoiseParts(-1, parts);
  // Sized for 5 levels, the same count that is passed to the preparation below; the two have to
  // change together.
  std::vector<float> storage(size_t(planeNoiseSharedFloats(side, side, 5)));
  // One result object serves all parts in turn, so each part has to be merged before the next
  // measurement writes to it.
  NoiseParameters part, merged;
  for (auto _ : state) {
    // Cleared per iteration, so that a merge starts from the same state each time instead of
    // adding to the previous iteration's result.
    merged.clear();
    // The record is rebuilt in each iteration, which puts its preparation inside the timing and
    // makes the two modes comparable as whole measurements.
    PlaneNoiseShared shared;
    if (shareRecord)
      preparePlaneNoiseShared(plane.data(), side, side, 5, storage.data(), shared, stack);
    for (int k = 0; k < count; ++k) {
      if (shareRecord)
        measurePlaneNoisePart(shared, part, parts[k], stack);
      else
        measurePlaneNoisePart(plane.data(), side, side, part, 5, parts[k], stack);
      mergePlaneNoisePart(part, parts[k], merged);
    }
    benchmark::DoNotOptimize(merged.values[0]);
  }
  // The storage is allocated in both modes, so both rows of one side show the same size.
  state.counters["sharedRecordBytes"] = double(storage.size() * sizeof(float));
}
BENCHMARK(BM_NoiseMeasurement_MeasureInParts)
    ->Args({256, 1})
    ->Args({256, 0})
    ->Args({512, 1})
    ->Args({512, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Each part of a 512 x 512 plane alone from one shared record, in planeNoiseParts' order: the
// longest part bounds a build on many threads. Argument: the part's position in that order.
void BM_NoiseMeasurement_MeasurePart(benchmark::State &state) {
  const int64_t side = 512;
  const std::vector<float> plane = makeNoisePlane(side, side, 4.0f, 12, 0.0f);
  GrowingMemoryStack stack;
  PlaneNoisePart parts[kMaxPlaneNoiseParts];
  planeNoiseParts(-1, parts);
  std::vector<float> storage(size_t(planeNoiseSharedFloats(side, side, 5)));
  PlaneNoiseShared shared;
  // Prepared once before the loop, so the timing covers the part alone. The storage, the plane and
  // the stack all outlive the loop that reads the record.
  preparePlaneNoiseShared(plane.data(), side, side, 5, storage.data(), shared, stack);
  const PlaneNoisePart part = parts[state.range(0)];
  NoiseParameters out;
  for (auto _ : state)
    measurePlaneNoisePart(shared, out, part, stack);
  // The label names the part behind the position, since the position alone does not tell which
  // set, scale and piece were timed.
  state.SetLabel("set " + std::to_string(part.set) + " scale " + std::to_string(part.scale) + " piece " +
                 std::to_string(part.piece));
}
BENCHMARK(BM_NoiseMeasurement_MeasurePart)->DenseRange(0, kMaxPlaneNoiseParts - 1)->Unit(benchmark::kMillisecond);

// The shared record alone (pyramid, local RMS, per-level statistics): all a candidate's score reads.
void BM_NoiseMeasurement_PrepareShared(benchmark::State &state) {
  const int64_t side = state.range(0);
  const std::vector<float> plane = makeNoisePlane(side, side, 4.0f, 12, 0.0f);
  GrowingMemoryStack stack;
  std::vector<float> storage(size_t(planeNoiseSharedFloats(side, side, 5)));
  for (auto _ : state) {
    PlaneNoiseShared shared;
    preparePlaneNoiseShared(plane.data(), side, side, 5, storage.data(), shared, stack);
    // Handing one result to the library keeps the compiler from treating the prepared record as
    // unused.
    benchmark::DoNotOptimize(shared.levelValues[0]);
  }
}
BENCHMARK(BM_NoiseMeasurement_PrepareShared)->Arg(128)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NoiseMeasurement_FindCandidates(benchmark::State &state) {
  const int64_t side = 512;
  const std::vector<float> plane = makeNoisePlane(side, side, 3.0f, 4, 128.0f);
  const int64_t bins = 16, perBin = 4;
  // Room for bins * perBin = 16 * 4 = 64 candidates in each of the four result arrays.
  std::vector<int64_t> xs(size_t(bins * perBin)), ys(size_t(bins * perBin));
  std::vector<float> means(size_t(bins * perBin)), deviations(size_t(bins * perBin));
  for (auto _ : state)
    findUniformAreaCandidates(plane.data(), side, side, 8, 8, 16, bins, perBin, xs.data(), ys.data(), means.data(),
                              deviations.data());
  // One iteration scans 512 * 512 samples, about 0.262 MPix.
  state.counters["MPix/s"] = benchmark::Counter(double(side * side) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NoiseMeasurement_FindCandidates)->Unit(benchmark::kMillisecond);

} // namespace
