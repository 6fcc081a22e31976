// The filter settings page's live preview: milliseconds from a preset change to the shown preview on all
// cores, for a 256 x 256 colour source (one megapixel with ZI_BENCH_FULL_SIZE=1), and the engine bytes the
// page allocates per accepted result once a result of that size was taken (the aim is 0: the page's
// result and component images are reused).
#include "ui/previewpage/PreviewPage.h"

#include "bench/support/Cores.h"
#include "bench/support/UiBenchmarkApp.h"
#include "bench/ui/previewpage/PreviewBenchWindow.h"
#include "engine/foundation/SystemInfo.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/ui/TaskFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

struct AppFirst {
  AppFirst() {
    benchsupport::ensureApplication();
    CountingHostAllocator::install();
  }
};

struct Fixture {
  Fixture() : side(benchsupport::fullSizeRequested() ? 1024 : 256), task(uitestsupport::makeNoiseTask(side, side)) {
    globalOptions = &options;
    options.loadDefaultPreset();
    setProcessorThreadCount(std::max<int64_t>(1, benchsupport::coreCount()));
    uitestsupport::buildProfileOn(*task, QRect(side / 4, side / 4, side / 2, side / 2));
    // The page's own share of an accepted result: counted from just before its receiver to just after.
    PreviewPage *page = window.page;
    ZIPreview *preview = page->preview.get();
    QObject::disconnect(preview, &ZIPreview::finishedFilterPreview, page, &PreviewPage::onFinishFilterPreview);
    QObject::connect(preview, &ZIPreview::finishedFilterPreview, page, [] { CountingHostAllocator::reset(); });
    QObject::connect(preview, &ZIPreview::finishedFilterPreview, page, &PreviewPage::onFinishFilterPreview);
    QObject::connect(preview, &ZIPreview::finishedFilterPreview, page,
                     [this] { lastResultBytes = CountingHostAllocator::counts().bytes; });
    window.setTask(task.get());
    window.show();
    uitestsupport::runPostedEvents();
    // As the window does on a tab switch: the page asks for its pending preview.
    window.tabs()->setCurrentIndex(2);
    emit window.currentViewIndexChanged();
    waitForPreview();
  }
  ~Fixture() {
    window.setTask(nullptr);
    uitestsupport::runPostedEvents();
    globalOptions = nullptr;
  }
  /// Runs events until the page shows its preview (a bound against a hang, not a speed goal).
  bool waitForPreview() {
    QElapsedTimer guard;
    guard.start();
    PreviewPage *page = window.page;
    while ((page->previewPending || page->preview->isRunning() || page->isResizing()) && guard.elapsed() < 600000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::yieldCurrentThread();
    }
    return !page->previewPending;
  }

  AppFirst app;
  ZoltImageOptions options{nullptr};
  const int side;
  std::unique_ptr<ZITask> task;
  PreviewBenchWindow window;
  int64_t lastResultBytes = 0;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_PreviewPage_PresetChangeToShownPreview(benchmark::State &state) {
  Fixture &f = fixture();
  PresetVariant &variant = *f.task->currentVariant;
  int64_t step = 0;
  int64_t bytes = 0;
  int64_t counted = 0;
  for (auto _ : state) {
    // A level the stage cache has not seen: every iteration filters.
    UserFilterParameters p = variant.params();
    p.overallNoiseLevel = 0.5f + 0.001f * static_cast<float>(++step % 1000);
    f.window.page->previewPending = true;
    variant.setParams(p, false);
    if (!f.waitForPreview()) {
      state.SkipWithError("no preview");
      break;
    }
    bytes += f.lastResultBytes;
    ++counted;
  }
  state.counters["threads"] = static_cast<double>(benchsupport::coreCount());
  state.counters["megapixels"] = static_cast<double>(int64_t{f.side} * f.side) / 1e6;
  state.counters["page_bytes_per_result"] = counted > 0 ? static_cast<double>(bytes) / counted : 0.0;
}
BENCHMARK(BM_PreviewPage_PresetChangeToShownPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
