// Megapixels per second of the processor filter runs: whole image and the host's tile loop.
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUManager.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>

namespace {

// 1 megapixel keeps the ctest run short; 6000 x 4000 is the size to run by hand.
constexpr int64_t kWidth = 1200;
constexpr int64_t kHeight = 834;

struct BenchRun {
  BenchRun() : engine(std::make_unique<NoiseEngine>()), profile(std::make_unique<DeviceNoiseProfile>()) {
    preset = builtInFilterParameters;
    engine->setProfile(profile.get());
    engine->setFilterParameters(&preset);
    engine->setBaseTable(&baseChannelSettings);
  }
  std::unique_ptr<NoiseEngine> engine;
  std::unique_ptr<DeviceNoiseProfile> profile;
  UserFilterParameters preset;
};

int64_t threadsOf(const benchmark::State &state) {
  return state.range(0) == 0 ? std::max<int64_t>(1, std::thread::hardware_concurrency()) : state.range(0);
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
BENCHMARK(BM_FilterRun_Whole)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);

// Arguments: threads (0 = all), enabled devices (1 selects the 4,194,304-pixel budget).
void BM_FilterRun_Tiled(benchmark::State &state) {
  const int64_t savedThreads = processorThreadCount();
  const uint8_t savedDevices = liveGPUSettings.enabledDeviceCount;
  setProcessorThreadCount(threadsOf(state));
  liveGPUSettings.enabledDeviceCount = static_cast<uint8_t>(state.range(1));
  BenchRun b;
  Image source, input, output;
  makeSyntheticImage(source, kWidth, kHeight, kSampleUInt16, false, false);
  for (auto _ : state) {
    beginTiledFilter(*b.engine, kWidth, kHeight, 0, 0, kWidth, kHeight);
    int64_t ix, iy, iw, ih, ox, oy, ow, oh;
    while (nextTile(*b.engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
      input.allocate(iw, ih, kSampleUInt16, false, false, false);
      for (int k = 0; k < 3; ++k)
        for (int64_t r = 0; r < ih; ++r)
          std::memcpy(input.planes[k] + r * iw * 2, source.planes[k] + ((iy + r) * kWidth + ix) * 2,
                      static_cast<size_t>(iw * 2));
      benchmark::DoNotOptimize(filterTile(*b.engine, input, output, nullptr));
    }
    endTiledFilter(*b.engine);
  }
  setRate(state);
  liveGPUSettings.enabledDeviceCount = savedDevices;
  setProcessorThreadCount(savedThreads);
}
BENCHMARK(BM_FilterRun_Tiled)->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

} // namespace
