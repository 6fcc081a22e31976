// Engine-thread overhead: start to finished() of a small filter run, a large filter run on the
// thread against the engine's filter called directly, and the memory a repeated frequency-image
// calculation allocates.
#include "task/ZEThread.h"

#include "engine/foundation/SystemAllocatorSeam.h"
#include "task/FreqImage.h"

#include "engine/foundation/Image.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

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
  thread.waitForEnd();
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

/// Bytes asked of the system allocator while installed (no host allocator in this program), and
/// the part of them in blocks of one image plane (its size plus the allocator's header room).
std::atomic<int64_t> g_systemBytes{0};
std::atomic<int64_t> g_planeBytes{0};
std::atomic<uint64_t> g_planeSize{0};
void *countingAllocate(uint64_t size) {
  g_systemBytes += static_cast<int64_t>(size);
  if (size >= g_planeSize && size <= g_planeSize + 8192)
    g_planeBytes += static_cast<int64_t>(size);
  return std::malloc(size);
}
void countingFree(void *raw) {
  std::free(raw);
}

/// Runs one calculation of the slot to its end on this thread; the bytes it allocated, and those of
/// them in blocks of one image plane into `planeBytes`.
int64_t calculationBytes(FreqImage &store, FreqImage::Channel channel, FreqImage::Mode mode, int64_t &planeBytes) {
  const SystemAllocatorFns previous = setSystemAllocator({&countingAllocate, &countingFree});
  g_systemBytes = 0;
  g_planeBytes = 0;
  if (!store.startCalculation(channel, mode))
    return -1;
  while (store.isCalculating()) {
    QCoreApplication::sendPostedEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int64_t bytes = g_systemBytes.load();
  planeBytes = g_planeBytes.load();
  setSystemAllocator(previous);
  return bytes;
}

// 1024 x 768 float source, assist channel: the first calculation allocates the three work images;
// a second one for a new source of the same size reuses them (second_plane_bytes 0 is the aim).
void BM_FreqImage_SecondCalculationMemory(benchmark::State &state) {
  // The store's completion arrives as a queued call, which needs the application object.
  static int argc = 1;
  static char name[] = "ZEThreadBenchmark";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  Image first, second;
  makeSyntheticImage(first, 1024, 768, kSampleFloat, false, false, 1);
  makeSyntheticImage(second, 1024, 768, kSampleFloat, false, false, 2);
  first.updateChecksum();
  second.updateChecksum();
  g_planeSize = 1024 * 768 * sizeof(float);
  int64_t firstBytes = 0;
  int64_t secondBytes = 0;
  int64_t firstPlaneBytes = 0;
  int64_t secondPlaneBytes = 0;
  for (auto _ : state) {
    FreqImage store;
    store.setSourceImage(&first);
    firstBytes = calculationBytes(store, FreqImage::ChannelAssist, FreqImage::PageMode, firstPlaneBytes);
    store.setSourceImage(&second);
    secondBytes = calculationBytes(store, FreqImage::ChannelAssist, FreqImage::PageMode, secondPlaneBytes);
    if (firstBytes < 0 || secondBytes < 0) {
      state.SkipWithError("a calculation did not start");
      return;
    }
  }
  state.counters["first_bytes"] = benchmark::Counter(static_cast<double>(firstBytes));
  state.counters["second_bytes"] = benchmark::Counter(static_cast<double>(secondBytes));
  state.counters["first_plane_bytes"] = benchmark::Counter(static_cast<double>(firstPlaneBytes));
  state.counters["second_plane_bytes"] = benchmark::Counter(static_cast<double>(secondPlaneBytes));
}
BENCHMARK(BM_FreqImage_SecondCalculationMemory)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
