// The preview: the first request for a one-megapixel visible area, a cache hit, and the bytes the
// stage cache holds after 32 requests.
#include "task/ZIPreview.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "ZIPreviewBenchmark";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

/// A task over a 1600 x 1200 16-bit RGB noisy source with a measured profile, made once.
ZITask &sharedTask() {
  static ZITask *const made = [] {
    ensureApplication();
    auto *task = new ZITask();
    makeSyntheticImage(*task->source, 1600, 1200, kSampleUInt16, false, false, 5);
    task->source->updateChecksum();
    makeMeasuredProfile(*task->profile, 4.0f, 1, 128);
    return task;
  }();
  return *made;
}

/// Starts the request and delivers events until its answer; true on success.
bool answer(ZIPreview &preview, const QRect &rect, int channel) {
  bool done = false;
  bool ok = false;
  QMetaObject::Connection c = QObject::connect(&preview, &ZIPreview::finishedFilterPreview, [&](Bool success, Uint32) {
    done = true;
    ok = success;
  });
  preview.startPreview(&sharedTask(), rect, channel);
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  QObject::disconnect(c);
  return ok;
}

const QRect kVisibleArea(200, 100, 1024, 1024);

// A fresh preview for every request: the whole filter stage on all cores; milliseconds.
void BM_ZIPreview_FirstRequestOneMegapixel(benchmark::State &state) {
  ZITask &task = sharedTask();
  (void)task;
  for (auto _ : state) {
    ZIPreview preview;
    if (!answer(preview, kVisibleArea, 0)) {
      state.SkipWithError("the preview failed");
      return;
    }
  }
  state.counters["megapixels_per_s"] =
      benchmark::Counter(1.048576 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZIPreview_FirstRequestOneMegapixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request again: the posted event and the copy of the cached images only; microseconds.
void BM_ZIPreview_CacheHit(benchmark::State &state) {
  ZIPreview preview;
  if (!answer(preview, kVisibleArea, 1)) {
    state.SkipWithError("the preview failed");
    return;
  }
  const int64_t threads = preview.threadStartCount();
  for (auto _ : state)
    answer(preview, kVisibleArea, 1);
  if (preview.threadStartCount() != threads)
    state.SkipWithError("a hit started a thread");
  const Image &f = preview.filteredResult();
  const Image &c = preview.componentResult();
  state.counters["copied_bytes"] = benchmark::Counter(static_cast<double>(f.dataSize() + c.dataSize()));
}
BENCHMARK(BM_ZIPreview_CacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 32 distinct 512 x 512 requests with their component images: what the cache holds afterwards.
void BM_ZIPreview_CacheBytesAfter32Requests(benchmark::State &state) {
  int64_t bytes = 0;
  int used = 0;
  for (auto _ : state) {
    ZIPreview preview;
    for (int k = 0; k < PreviewStageCache::kEntryCount; ++k)
      if (!answer(preview, QRect(16 * k, 8 * k, 512, 512), 1)) {
        state.SkipWithError("the preview failed");
        return;
      }
    bytes = preview.stageCache().totalBytes();
    used = preview.stageCache().usedCount();
  }
  state.counters["cache_bytes"] = benchmark::Counter(static_cast<double>(bytes));
  state.counters["cache_entries"] = benchmark::Counter(static_cast<double>(used));
}
BENCHMARK(BM_ZIPreview_CacheBytesAfter32Requests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
