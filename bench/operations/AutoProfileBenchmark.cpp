// Auto Profile end to end (brightness-noise curve and candidate loop apart), Auto Profile against
// the whole-image filter, the frequency images and the display levels. The ctest run uses a
// 160 x 120 scene and one argument of each Auto Profile case (a search costs seconds even there);
// ZI_BENCH_FULL_SIZE=1 selects every argument and the 24-megapixel (6000 x 4000) 16-bit scene the
// figures are quoted for, and 12 megapixels (4000 x 3000) for Auto Profile against the filter.
#include "bench/support/Cores.h"
#include "bench/support/FullSize.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/operations/ProfileInspection.h"
#include "engine/operations/ProfileOperations.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct Size {
  int64_t width, height;
};

const bool kFullSize = benchsupport::fullSizeRequested();

Size sceneSize() {
  return kFullSize ? Size{6000, 4000} : Size{160, 120};
}

/// Made per benchmark: an image kept past main would be freed after the engine's statics.
void makeScene(Image &image) {
  const Size s = sceneSize();
  makeSceneImage(image, s.width, s.height, kSampleUInt16);
}

using BenchEngine = EngineWithOwnProfile;

/// A benchmark's thread argument: 0 means all processors.
int64_t threadsOf(int64_t n) {
  return n == 0 ? std::max<int64_t>(1, benchsupport::coreCount()) : n;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Argument: profile threads (0 = all). An iteration is Auto Profile's work (the search, then the
// build from the found area); counters: the brightness-noise curve (measured once more on its own),
// the search, the candidate loop (search less curve) and the build, in seconds per iteration, and the
// candidates of the loop with those left partly unmeasured because they could not win, and the
// candidate planes measured (three per candidate without pruning).
void BM_AutoProfile_EndToEnd(benchmark::State &state) {
  ProfileThreadsScope threads(threadsOf(state.range(0)));
  Image image;
  makeScene(image);
  double curve = 0.0, search = 0.0, build = 0.0, candidates = 0.0, pruned = 0.0, planes = 0.0;
  for (auto _ : state) {
    BenchEngine b;
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    LinearInterpolator<double> points;
    benchmark::DoNotOptimize(b.engine->measureBrightnessNoiseCurve(image, points));
    curve += secondsSince(start);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    int64_t x = 0, y = 0, w = 0, h = 0;
    FlatAreaReport report;
    const FindFlatAreaError code = findFlatArea(*b.engine, image, false, x, y, w, h, &report);
    search += secondsSince(start);
    candidates += double(report.candidates);
    pruned += double(report.prunedCandidates);
    planes += double(report.measuredPlanes);
    start = std::chrono::steady_clock::now();
    if (code != kFlatAreaNone && code != kFlatAreaCancelled) {
      Image area;
      image.copyRectTo(x, y, w, h, area, image.sampleType);
      benchmark::DoNotOptimize(b.engine->buildProfile(area, true));
    }
    build += secondsSince(start);
  }
  const double n = double(state.iterations());
  state.counters["curve_seconds"] = curve / n;
  state.counters["search_seconds"] = search / n;
  state.counters["candidate_loop_seconds"] = (search - curve) / n;
  state.counters["build_seconds"] = build / n;
  state.counters["candidates"] = candidates / n;
  state.counters["pruned_candidates"] = pruned / n;
  state.counters["measured_planes"] = planes / n;
}
void endToEndArguments(benchmark::internal::Benchmark *b) {
  if (kFullSize)
    b->Arg(1);
  b->Arg(0);
}
BENCHMARK(BM_AutoProfile_EndToEnd)->Apply(endToEndArguments)->Unit(benchmark::kSecond)->Iterations(1);

// Argument: scene (0 with a flat patch, 1 texture only). The road of a user without the window, on
// one scene in one run: Auto Profile, then the whole-image filter with the profile it built (prepared
// untimed in between), each at one thread and at all. Counters: the seconds of each, Auto Profile's
// time at all threads as a multiple of the filter's, and each one's speed-up from one thread to all
// (also as a share of the thread count).
void BM_AutoProfileAgainstFilter(benchmark::State &state) {
  SceneOptions options;
  options.noPatch = state.range(0) == 1;
  Image image;
  makeSceneImage(image, kFullSize ? 4000 : 160, kFullSize ? 3000 : 120, kSampleUInt16, options);
  const int64_t all = threadsOf(0);
  const int64_t savedFilterThreads = processorThreadCount();
  // The reference noise is measured once per process, by the first Auto Profile: measured here, it
  // is in neither run's time, so that the two runs do the same work.
  ensureReferenceNoise();
  double autoSeconds[2] = {0.0, 0.0}, filterSeconds[2] = {0.0, 0.0};
  for (auto _ : state) {
    for (int t = 0; t < 2; ++t) {
      const int64_t threads = t == 0 ? 1 : all;
      ProfileThreadsScope profileThreads(threads);
      setProcessorThreadCount(threads);
      BenchEngine b;
      auto start = std::chrono::steady_clock::now();
      const int32_t result = b.engine->autoProfile(image);
      autoSeconds[t] += secondsSince(start);
      // Texture alone may give no area: the filter then runs on the engine's own profile.
      if (result == 1 || result == 8 || result == 16 || result == 32)
        b.engine->prepareProfile(image, 0, nullptr);
      Image output;
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(filterAll(*b.engine, image, output, image.sampleType));
      filterSeconds[t] += secondsSince(start);
    }
  }
  setProcessorThreadCount(savedFilterThreads);
  const double n = double(state.iterations());
  state.counters["threads"] = double(all);
  state.counters["auto_seconds_1"] = autoSeconds[0] / n;
  state.counters["auto_seconds_all"] = autoSeconds[1] / n;
  state.counters["filter_seconds_1"] = filterSeconds[0] / n;
  state.counters["filter_seconds_all"] = filterSeconds[1] / n;
  state.counters["auto_over_filter"] = filterSeconds[1] > 0.0 ? autoSeconds[1] / filterSeconds[1] : 0.0;
  const double autoSpeedUp = autoSeconds[1] > 0.0 ? autoSeconds[0] / autoSeconds[1] : 0.0;
  const double filterSpeedUp = filterSeconds[1] > 0.0 ? filterSeconds[0] / filterSeconds[1] : 0.0;
  state.counters["auto_speedup"] = autoSpeedUp;
  state.counters["filter_speedup"] = filterSpeedUp;
  state.counters["auto_speedup_per_thread"] = autoSpeedUp / double(all);
  state.counters["filter_speedup_per_thread"] = filterSpeedUp / double(all);
}
void againstFilterArguments(benchmark::internal::Benchmark *b) {
  b->Arg(0);
  if (kFullSize)
    b->Arg(1);
}
BENCHMARK(BM_AutoProfileAgainstFilter)->Apply(againstFilterArguments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Arguments: profile threads (0 = all), mode.
void BM_FrequencyImages(benchmark::State &state) {
  ProfileThreadsScope threads(threadsOf(state.range(0)));
  Image image;
  makeScene(image);
  BenchEngine b;
  Image out[3];
  for (auto _ : state)
    benchmark::DoNotOptimize(b.engine->computeFrequencyImages(image, &out[0], &out[1], &out[2],
                                                              int32_t(state.range(1)), false));
  state.counters["megapixels_per_second"] = benchmark::Counter(double(image.width * image.height) / 1e6,
                                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FrequencyImages)->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// Argument: flag. The levels of a float image of the scene's size (the task's mode-1 case with flag 1).
void BM_ComputeLevels(benchmark::State &state) {
  ProfileThreadsScope threads(threadsOf(0));
  Image scene, image;
  makeScene(scene);
  scene.copyRectTo(0, 0, scene.width, scene.height, image, kSampleFloat);
  BenchEngine b;
  float low[3], high[3];
  for (auto _ : state) {
    b.engine->computeLevels(image, low, high, state.range(0) != 0);
    benchmark::DoNotOptimize(low[0]);
  }
}
BENCHMARK(BM_ComputeLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
