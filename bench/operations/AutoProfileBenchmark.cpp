// Auto Profile end to end (brightness-noise curve and candidate loop apart), the frequency images
// and the display levels. The ctest run uses a 2-megapixel scene; ZI_BENCH_FULL_SIZE=1 selects the
// 24-megapixel (6000 x 4000) 16-bit scene the figures are quoted for.
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/operations/ProfileInspection.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

struct Size {
  int64_t width, height;
};

Size sceneSize() {
  const char *full = std::getenv("ZI_BENCH_FULL_SIZE");
  return full && full[0] == '1' ? Size{6000, 4000} : Size{1632, 1224};
}

/// Made per benchmark: an image kept past main would be freed after the engine's statics.
void makeScene(Image &image) {
  const Size s = sceneSize();
  makeSceneImage(image, s.width, s.height, kSampleUInt16);
}

using BenchEngine = EngineWithOwnProfile;

/// A benchmark's thread argument: 0 means all processors.
int64_t threadsOf(int64_t n) {
  return n == 0 ? std::max<int64_t>(1, std::thread::hardware_concurrency()) : n;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Argument: profile threads (0 = all). An iteration is Auto Profile's work (the search, then the
// build from the found area); counters: the brightness-noise curve (measured once more on its own),
// the search, the candidate loop (search less curve) and the build, in seconds per iteration.
void BM_AutoProfile_EndToEnd(benchmark::State &state) {
  ProfileThreadsScope threads(threadsOf(state.range(0)));
  Image image;
  makeScene(image);
  double curve = 0.0, search = 0.0, build = 0.0;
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
    const FindFlatAreaError code = b.engine->findFlatArea(image, false, x, y, w, h);
    search += secondsSince(start);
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
}
BENCHMARK(BM_AutoProfile_EndToEnd)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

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
