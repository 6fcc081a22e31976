// One pass of the program's benchmark, the figure "Check Speed" shows, on 1 and all threads.
#include "bench/support/Cores.h"
#include "bench/support/FullSize.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/CountingHostAllocator.h"
#include "ui/preferences/ZIBenchmark.h"

#include <benchmark/benchmark.h>

namespace {

const bool kFullSize = benchsupport::fullSizeRequested();
// ctest's smoke run takes a small frame; the quoted figures are for the benchmark's own 1600 x 1600.
const int64_t kSide = kFullSize ? ZIBenchmark::kFrameSide : 400;

void BM_BenchmarkPass(benchmark::State &state) {
  const int64_t threads = state.range(0) == 0 ? int64_t(benchsupport::coreCount()) : state.range(0);
  const int64_t saved = processorThreadCount();
  setProcessorThreadCount(threads);
  ZIBenchmark pass(1, false);
  pass.setFrameSize(kSide, kSide);
  pass.prepare(nullptr, nullptr);
  CountingHostAllocator::install();
  pass.runPass(); // the first pass sizes the output image and the engine's stacks
  CountingHostAllocator::reset();
  for (auto _ : state)
    pass.runPass();
  state.counters["MPix/s"] =
      benchmark::Counter(pass.frameMegapixels() * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_after_first"] = double(CountingHostAllocator::counts().bytes) / double(state.iterations());
  state.SetLabel(std::to_string(threads) + " threads, " + std::to_string(kSide) + " x " + std::to_string(kSide));
  pass.releaseTestData();
  setProcessorThreadCount(saved);
}
BENCHMARK(BM_BenchmarkPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
