// Megapixels per second of the processor filter runs: whole image and the host's tile loop.
#include "bench/support/Cores.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUManager.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <thread>

namespace {

// 1 megapixel keeps the ctest run short; ZI_BENCH_FULL_SIZE=1 in the environment runs 6000 x 4000.
const bool kFullSize = [] {
  const char *value = std::getenv("ZI_BENCH_FULL_SIZE");
  return value && std::strcmp(value, "1") == 0;
}();
const int64_t kWidth = kFullSize ? 6000 : 1200;
const int64_t kHeight = kFullSize ? 4000 : 834;

/// Measured noise on a "YCrCb" profile, built once: a cleared profile would leave the channel
/// filter idle.
const DeviceNoiseProfile &measuredProfile() {
  static const std::unique_ptr<DeviceNoiseProfile> measured = [] {
    auto profile = std::make_unique<DeviceNoiseProfile>();
    makeMeasuredProfile(*profile, 4.0f, 1);
    return profile;
  }();
  return *measured;
}

struct BenchRun {
  BenchRun() : engine(std::make_unique<NoiseEngine>()), profile(std::make_unique<DeviceNoiseProfile>()) {
    preset = builtInFilterParameters;
    profile->copyFrom(measuredProfile());
    engine->setProfile(profile.get());
    engine->setFilterParameters(&preset);
    engine->setBaseTable(&baseChannelSettings);
  }
  std::unique_ptr<NoiseEngine> engine;
  std::unique_ptr<DeviceNoiseProfile> profile;
  UserFilterParameters preset;
};

int64_t threadsOf(const benchmark::State &state) {
  return state.range(0) == 0 ? std::max<int64_t>(1, benchsupport::coreCount()) : state.range(0);
}

void setRate(benchmark::State &state) {
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(kWidth * kHeight) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: threads (0 = all), sample type.
void BM_FilterRun_Whole(benchmark::State &state) {
  const int64_t savedThreads = processorThreadCount();
  setProcessorThreadCount(threadsOf(state));
  BenchRun b;
  Image source, output;
  makeSyntheticImage(source, kWidth, kHeight, static_cast<SampleType>(state.range(1)), false, false);
  for (auto _ : state)
    benchmark::DoNotOptimize(filterAll(*b.engine, source, output, source.sampleType));
  setRate(state);
  setProcessorThreadCount(savedThreads);
}
// Rates over wall time: the main thread's processor time leaves out the workers.
BENCHMARK(BM_FilterRun_Whole)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Host allocator that counts its blocks and the bytes they hold; installed once, on the first run
// that reads it.
std::atomic<int64_t> hostAllocations{0};
std::atomic<int64_t> hostLiveBytes{0};
std::atomic<int64_t> hostPeakBytes{0};
void *countingAllocate(uint64_t size) {
  ++hostAllocations;
  void *block = std::malloc(static_cast<size_t>(size));
  if (block) {
    const int64_t live = hostLiveBytes += int64_t(malloc_usable_size(block));
    int64_t peak = hostPeakBytes.load();
    while (live > peak && !hostPeakBytes.compare_exchange_weak(peak, live)) {
    }
  }
  return block;
}
void countingFree(void *block) {
  if (block)
    hostLiveBytes -= int64_t(malloc_usable_size(block));
  std::free(block);
}
void installCountingAllocator() {
  static const bool installed = (setHostAllocator(&countingAllocate, &countingFree), true);
  (void)installed;
}

// Argument: threads (0 = all). The whole-image filter of a 16-bit colour scene with noise (4000 x
// 3000 with ZI_BENCH_FULL_SIZE=1), with the peak of the engine's memory during the run above what it
// held before: the allocator's bytes, counted through the host callbacks.
void BM_FilterRun_WholeScene(benchmark::State &state) {
  installCountingAllocator();
  const int64_t savedThreads = processorThreadCount();
  setProcessorThreadCount(threadsOf(state));
  const int64_t w = kFullSize ? 4000 : 1200, h = kFullSize ? 3000 : 900;
  BenchRun b;
  Image source, output;
  makeSceneImage(source, w, h, kSampleUInt16);
  double peakMegabytes = 0.0;
  for (auto _ : state) {
    output.release();
    const int64_t before = hostLiveBytes.load();
    hostPeakBytes.store(before);
    benchmark::DoNotOptimize(filterAll(*b.engine, source, output, source.sampleType));
    peakMegabytes = std::max(peakMegabytes, double(hostPeakBytes.load() - before) / 1048576.0);
  }
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(w * h) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_megabytes"] = peakMegabytes;
  setProcessorThreadCount(savedThreads);
}
BENCHMARK(BM_FilterRun_WholeScene)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: threads (0 = all), enabled devices (1 selects the 4,194,304-pixel budget), preset (0
// default, 1 border 48).
void BM_FilterRun_Tiled(benchmark::State &state) {
  const int64_t savedThreads = processorThreadCount();
  const uint8_t savedDevices = liveGPUSettings.enabledDeviceCount;
  setProcessorThreadCount(threadsOf(state));
  liveGPUSettings.enabledDeviceCount = static_cast<uint8_t>(state.range(1));
  installCountingAllocator();
  BenchRun b;
  if (state.range(2) == 1)
    setBorder48Preset(b.preset);
  Image source, input, output, whole;
  makeSyntheticImage(source, kWidth, kHeight, kSampleUInt16, false, false);
  // One whole-image run of the same settings gives the tiled/whole ratio.
  auto t0 = std::chrono::steady_clock::now();
  filterAll(*b.engine, source, whole, source.sampleType);
  const double wholeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double tiledSeconds = 0.0;
  int64_t laterTileAllocations = 0;
  int64_t tiles = 0;
  for (auto _ : state) {
    int64_t tileNumber = 0;
    t0 = std::chrono::steady_clock::now();
    beginTiledFilter(*b.engine, kWidth, kHeight, 0, 0, kWidth, kHeight);
    int64_t ix, iy, iw, ih, ox, oy, ow, oh;
    while (nextTile(*b.engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
      input.allocate(iw, ih, kSampleUInt16, false, false, false);
      for (int k = 0; k < 3; ++k)
        for (int64_t r = 0; r < ih; ++r)
          std::memcpy(input.planes[k] + r * iw * 2, source.planes[k] + ((iy + r) * kWidth + ix) * 2,
                      static_cast<size_t>(iw * 2));
      const int64_t before = hostAllocations.load();
      benchmark::DoNotOptimize(filterTile(*b.engine, input, output, nullptr));
      if (tileNumber++ > 0)
        laterTileAllocations += hostAllocations.load() - before;
    }
    endTiledFilter(*b.engine);
    tiles = tileNumber;
    tiledSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  setRate(state);
  state.counters["allocations_after_first_tile"] =
      static_cast<double>(laterTileAllocations) / static_cast<double>(state.iterations());
  // Every block the host gave since installation: shows the counting allocator is in use.
  state.counters["host_allocations"] = static_cast<double>(hostAllocations.load());
  state.counters["tiles"] = static_cast<double>(tiles);
  state.counters["tile_border"] = static_cast<double>(b.engine->tileBorder);
  state.counters["tiled_over_whole"] =
      wholeSeconds > 0.0 ? tiledSeconds / static_cast<double>(state.iterations()) / wholeSeconds : 0.0;
  liveGPUSettings.enabledDeviceCount = savedDevices;
  setProcessorThreadCount(savedThreads);
}
BENCHMARK(BM_FilterRun_Tiled)
    ->Args({1, 0, 0})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
