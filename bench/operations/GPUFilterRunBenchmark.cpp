// Megapixels per second of whole-image filtering on the OpenCL device with "use only GPU", beside the
// processor-only run, with the device memory per pixel and the progress updates the monitor makes.
// PoCL shares the processor: these are functional figures, not GPU speed.
#include "bench/support/FullSize.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPULayer.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// 1 megapixel in the ctest run; 24 megapixels with ZI_BENCH_FULL_SIZE=1.
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 1200;
const int64_t kHeight = kFullSize ? 4000 : 834;

/// The layer over the real drivers, OpenCL CPU devices admitted as zi-engine's --opencl-cpu does
/// (ctest sets the switch only for the GPU label and bench/gpu), every device enabled at 5 per cent.
class DeviceOnlyLayer {
public:
  explicit DeviceOnlyLayer(bool onlyGpu) {
    setOpenCLCpuDevicesAllowed(true);
    stopGPULayer();
    liveGPUSettings = GPUSettings();
    startGPULayer(GPUDetectionHooks(), "GPU filter run benchmark");
    if (gpuDeviceManager() == nullptr || liveGPUSettings.deviceCount == 0)
      return;
    GPUSettings settings = liveGPUSettings;
    for (int i = 0; i < settings.deviceCount; ++i) {
      settings.deviceEnabled[i] = 1;
      settings.memoryPercent[i] = 5;
    }
    settings.enabledDeviceCount = settings.deviceCount;
    settings.useOnlyGPU = onlyGpu ? 1 : 0;
    ok = gpuDeviceManager()->applySettings(settings, true);
  }
  ~DeviceOnlyLayer() {
    stopGPULayer();
    liveGPUSettings = GPUSettings();
  }
  bool ok = false;
};

const DeviceNoiseProfile &measuredProfile() {
  static const std::unique_ptr<DeviceNoiseProfile> measured = [] {
    auto profile = std::make_unique<DeviceNoiseProfile>();
    makeMeasuredProfile(*profile, 4.0f, 1);
    return profile;
  }();
  return *measured;
}

/// Counts the changes of the engine's progress seen by a 1 ms sampler, as a progress bar would see them.
class ProgressSampler {
public:
  explicit ProgressSampler(const NoiseEngine &engine)
      : m_thread([this, &engine] {
          float last = readProgressCounter(&engine);
          while (!m_done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const float now = readProgressCounter(&engine);
            if (now != last)
              m_changes.fetch_add(1);
            last = now;
          }
        }) {}
  ~ProgressSampler() {
    m_done = true;
    m_thread.join();
  }
  int64_t changes() const { return m_changes.load(); }

private:
  std::atomic<bool> m_done{false};
  std::atomic<int64_t> m_changes{0};
  std::thread m_thread;
};

void BM_GPUFilterRun_DeviceOnly(benchmark::State &state) {
  DeviceOnlyLayer layer(true);
  if (!layer.ok) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  EngineWithOwnProfile run;
  run.profile->copyFrom(measuredProfile());
  // As on an engine thread: the monitor records events and polls, so the progress moves during an item.
  run.engine->noGpuProgressThread = 0;
  Image source, output;
  makeSyntheticImage(source, kWidth, kHeight, kSampleUInt16, false, false);
  resetGpuFilterRunCounters();
  int64_t updates = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    ProgressSampler sampler(*run.engine);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(filterAll(*run.engine, source, output, kSampleUInt16));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    updates += sampler.changes();
  }
  if (run.engine->gpuErrorFlag.load() != 0 || gpuFilterRunCounters().items.load() == 0)
    state.SkipWithError("the device did not filter the image");
  const GpuFilterRunCounters &counters = gpuFilterRunCounters();
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(kWidth * kHeight) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_device_bytes_per_pixel"] =
      double(counters.peakBlockBytes.load()) / double(std::max<int64_t>(counters.capacity.load(), 1));
  state.counters["device_bytes_after_first_item"] = double(counters.blockBytesAfterFirstItem.load());
  state.counters["device_items"] = double(counters.items.load());
  state.counters["progress_updates_per_second"] = seconds > 0.0 ? double(updates) / seconds : 0.0;
}
// Wall time: the device work runs on PoCL's own threads.
BENCHMARK(BM_GPUFilterRun_DeviceOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GPUFilterRun_ProcessorOnly(benchmark::State &state) {
  EngineWithOwnProfile run;
  run.profile->copyFrom(measuredProfile());
  Image source, output;
  makeSyntheticImage(source, kWidth, kHeight, kSampleUInt16, false, false);
  for (auto _ : state)
    benchmark::DoNotOptimize(filterAll(*run.engine, source, output, kSampleUInt16));
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(kWidth * kHeight) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GPUFilterRun_ProcessorOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
