// The task's host filtering against the engine's whole-image filter, and the cost of one task.
#include "task/ZITask.h"

#include "engine/foundation/Image.h"
#include "engine/operations/FilterRuns.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

/// Bytes asked of operator new while counting is on (the task's members, engine and records).
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_newBytes{0};

} // namespace

void *operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_newBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  if (void *p = std::malloc(size != 0 ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "ZITaskBenchmark";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

const DeviceNoiseProfile &measuredProfile() {
  static const DeviceNoiseProfile *const made = [] {
    auto *profile = new DeviceNoiseProfile();
    makeMeasuredProfile(*profile, 4.0f, 1, 128);
    return profile;
  }();
  return *made;
}

// 2048 x 2048 16-bit RGB with a loaded profile and nothing pending: runFiltration's time against
// filterAll on the same engine; direct_over_task 1.0 means no overhead (aim: 0.95 or better).
void BM_ZITask_RunFiltrationAgainstFilterAll(benchmark::State &state) {
  ensureApplication();
  ZITask task;
  task.setProfile(measuredProfile(), "measured.dnp");
  makeSyntheticImage(*task.source, 2048, 2048, kSampleUInt16, false, false);
  task.source->updateChecksum();
  task.outputSampleType = kSampleUInt16;
  Image direct;
  double taskTotal = 0.0;
  double directTotal = 0.0;
  for (auto _ : state) {
    Clock::time_point begin = Clock::now();
    const bool directOk = filterAll(*task.engine, *task.source, direct, kSampleUInt16);
    directTotal += std::chrono::duration<double>(Clock::now() - begin).count();
    begin = Clock::now();
    const bool taskOk = task.runFiltration();
    taskTotal += std::chrono::duration<double>(Clock::now() - begin).count();
    if (!directOk || !taskOk) {
      state.SkipWithError("a filter run failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["task_ms"] = benchmark::Counter(taskTotal * 1e3 / n);
  state.counters["direct_ms"] = benchmark::Counter(directTotal * 1e3 / n);
  state.counters["direct_over_task"] = benchmark::Counter(directTotal / taskTotal);
  state.counters["megapixels_per_s"] = benchmark::Counter(4.194304 * n / taskTotal);
}
BENCHMARK(BM_ZITask_RunFiltrationAgainstFilterAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One task from construction to destruction: four variants, the profile, the engine, the
// frequency-image store; the bytes its construction asks of operator new.
void BM_ZITask_Construction(benchmark::State &state) {
  ensureApplication();
  double constructTotal = 0.0;
  int64_t bytes = 0;
  for (auto _ : state) {
    g_newBytes = 0;
    g_counting = true;
    const Clock::time_point begin = Clock::now();
    auto *task = new ZITask();
    constructTotal += std::chrono::duration<double>(Clock::now() - begin).count();
    g_counting = false;
    bytes = g_newBytes.load();
    benchmark::DoNotOptimize(task->engine.get());
    delete task;
  }
  state.counters["construct_ms"] = benchmark::Counter(constructTotal * 1e3 / static_cast<double>(state.iterations()));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes));
}
BENCHMARK(BM_ZITask_Construction)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
