// The common editor page's viewer-mode changes on a shown page: milliseconds per quick change (two split
// modes in one layout) and per rebuild (a layout change), with the zoom views each one constructs (aim
// for the quick change: none) and the paints of the views before the posted release (aim: none).
#include "ui/editor/CommonEditorPage.h"

#include "bench/support/UiBenchmarkApp.h"
#include "task/ZITask.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/viewer/ZoomView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTabWidget>

#include <memory>

namespace {

/// Counts paint events of every zoom view.
class PaintCounter : public QObject {
public:
  int64_t paints = 0;
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint && qobject_cast<ZoomView *>(watched->parent()) != nullptr)
      ++paints;
    return false;
  }
};

class BenchWindow : public TestEditorWindow {
public:
  using TestEditorWindow::TestEditorWindow;
  bool isCurrentPage(CommonEditorPage *page) override { return page == current; }
  CommonEditorPage *current = nullptr;
};

/// Offers every mode and counts the views it makes.
class BenchPage : public CommonEditorPage {
public:
  using CommonEditorPage::CommonEditorPage;
  int availableViewerModeCount() override { return 6; }
  ZoomView *createZoomView(bool isMainView) override {
    ++constructions;
    return CommonEditorPage::createZoomView(isMainView);
  }
  int64_t constructions = 0;
};

struct AppFirst {
  AppFirst() { benchsupport::ensureApplication(); }
};

struct Fixture {
  Fixture() {
    const bool full = benchsupport::fullSizeRequested();
    // 24 megapixels at full size.
    task.source->allocate(full ? 6000 : 600, full ? 4000 : 400, kSampleUInt16, false, false, false);
    page = new BenchPage(window.tabs());
    window.tabs()->addTab(page, QStringLiteral("Page"));
    page->initPage(&window);
    window.setTask(&task);
    window.emitSrcImageChanged(true);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();
  }
  ~Fixture() { window.setTask(nullptr); }
  AppFirst app;
  ZITask task;
  BenchWindow window;
  BenchPage *page;
};

void BM_CommonEditorPage_QuickChange(benchmark::State &state) {
  Fixture f;
  f.page->setViewerMode(ViewerModeRGB, ViewerLayout1Plus3Bottom);
  QApplication::processEvents();
  const int64_t before = f.page->constructions;
  int64_t changes = 0;
  for (auto _ : state) {
    f.page->setViewerMode(changes % 2 ? ViewerModeRGB : ViewerModeYCrCb);
    QApplication::processEvents();
    ++changes;
  }
  state.counters["views_per_change"] =
      changes ? static_cast<double>(f.page->constructions - before) / static_cast<double>(changes) : 0.0;
}
BENCHMARK(BM_CommonEditorPage_QuickChange)->Unit(benchmark::kMillisecond);

void BM_CommonEditorPage_Rebuild(benchmark::State &state) {
  Fixture f;
  f.page->setViewerMode(ViewerModeRGB, ViewerLayout1Plus3Bottom);
  QApplication::processEvents();
  PaintCounter counter;
  const int64_t before = f.page->constructions;
  int64_t changes = 0;
  int64_t paintsBeforeRelease = 0;
  for (auto _ : state) {
    // Paints inside the rebuild itself, before its posted release runs.
    qApp->installEventFilter(&counter);
    counter.paints = 0;
    f.page->setViewerMode(ViewerModeRGB, changes % 2 ? ViewerLayout1Plus3Bottom : ViewerLayout1Plus3Right);
    paintsBeforeRelease += counter.paints;
    qApp->removeEventFilter(&counter);
    QApplication::processEvents();
    ++changes;
  }
  state.counters["paints_before_release"] = static_cast<double>(paintsBeforeRelease);
  state.counters["views_per_rebuild"] =
      changes ? static_cast<double>(f.page->constructions - before) / static_cast<double>(changes) : 0.0;
}
BENCHMARK(BM_CommonEditorPage_Rebuild)->Unit(benchmark::kMillisecond);

} // namespace
