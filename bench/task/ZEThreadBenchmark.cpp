// Engine-thread overhead: start to finished() of a small filter run, and a large filter run on
// the thread against the engine's filter called directly.
#include "task/ZEThread.h"

#include "engine/foundation/Image.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

struct Sources {
  Sources() : profile(std::make_unique<DeviceNoiseProfile>()) {
    makeMeasuredProfile(*profile, 4.0f, 1, 128);
    preset = builtInFilterParameters;
  }
  std::unique_ptr<DeviceNoiseProfile> profile;
  UserFilterParameters preset;
};

Sources &sources() {
  static Sources made;
  return made;
}

Image *const kNoComponents[3] = {nullptr, nullptr, nullptr};

/// Seconds from the start to the thread's finished() (construction of its engine included).
double threadRunSeconds(const Image &sourceImage, Image &output) {
  const Clock::time_point begin = Clock::now();
  Clock::time_point end = begin;
  ZEThread thread(ZEThread::Filter, *sources().profile, sources().preset);
  QObject::connect(&thread, &QThread::finished, [&end] { end = Clock::now(); });
  thread.startPreviewFilter(0, const_cast<Image *>(&sourceImage), nullptr, &output, kSampleUInt16, nullptr,
                            kNoComponents, false);
  thread.wait();
  if (!thread.success)
    return -1.0;
  return std::chrono::duration<double>(end - begin).count();
}

// A 64 x 64 run: thread start and the private engine's tables dominate; microseconds per run.
void BM_ZEThread_SmallFilterStartToFinished(benchmark::State &state) {
  Image source;
  makeSyntheticImage(source, 64, 64, kSampleUInt16, false, false);
  Image output;
  double total = 0.0;
  for (auto _ : state) {
    const double seconds = threadRunSeconds(source, output);
    if (seconds < 0.0) {
      state.SkipWithError("the filter run failed");
      return;
    }
    total += seconds;
  }
  state.counters["start_to_finished_us"] = benchmark::Counter(total * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ZEThread_SmallFilterStartToFinished)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 2048 x 2048 (4 megapixels): the direct engine filter's time over the thread's; 1.0 means no
// overhead (aim: 0.97 or better).
void BM_ZEThread_LargeFilterAgainstDirect(benchmark::State &state) {
  Image source;
  makeSyntheticImage(source, 2048, 2048, kSampleUInt16, false, false);
  Image output;
  Image direct;
  NoiseEngine engine;
  DeviceNoiseProfile profile;
  profile.copyFrom(*sources().profile);
  UserFilterParameters preset = sources().preset;
  engine.setProfile(&profile);
  engine.setFilterParameters(&preset);
  engine.setBaseTable(&baseChannelSettings);
  double threadTotal = 0.0;
  double directTotal = 0.0;
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    const bool ok = engine.filter(source, source, direct, kSampleUInt16, nullptr, nullptr, nullptr, false);
    directTotal += std::chrono::duration<double>(Clock::now() - begin).count();
    const double seconds = threadRunSeconds(source, output);
    if (!ok || seconds < 0.0) {
      state.SkipWithError("a filter run failed");
      return;
    }
    threadTotal += seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["thread_ms"] = benchmark::Counter(threadTotal * 1e3 / n);
  state.counters["direct_ms"] = benchmark::Counter(directTotal * 1e3 / n);
  state.counters["direct_over_thread"] = benchmark::Counter(directTotal / threadTotal);
}
BENCHMARK(BM_ZEThread_LargeFilterAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
