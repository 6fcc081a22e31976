// The viewer toolbar's mouse read-out: microseconds per update on a shown toolbar, and the layout requests
// that the updates cause after the first one (aim: none, the label widths are fixed per refresh).
#include "ui/viewer/ViewerToolbar.h"

#include "bench/support/UiBenchmarkApp.h"
#include "imageio/ImageIO.h"
#include "task/ZITask.h"
#include "ui/widgets/CommonToolbar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <memory>

namespace {

constexpr int kCalls = 100000;
// Posted layout requests are delivered here, once per this many calls.
constexpr int kCallsPerEventRound = 1000;

/// A window answering one task; the toolbar needs nothing else of it here.
class BenchPage final : public ToolbarPageLink {
public:
  BenchPage(QWidget *window, ZITask *task) : m_window(window), m_task(task) {}
  QWidget *editorWindow() const override { return m_window; }
  ZITask *currentTask() const override { return m_task; }

private:
  QWidget *m_window;
  ZITask *m_task;
};

class LayoutRequestCounter : public QObject {
public:
  int64_t requests = 0;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::LayoutRequest)
      ++requests;
    return false;
  }
};

void BM_ViewerToolbar_UpdateCoordsOrSize(benchmark::State &state) {
  benchsupport::ensureApplication();
  ZITask task;
  task.source = std::make_unique<ImageIO>();
  task.source->allocate(600, 400, kSampleUInt16, false, false, false);
  QWidget window;
  BenchPage page(&window, &task);
  ViewerToolbar toolbar;
  toolbar.editorForm = &page;
  toolbar.resize(777, 25);
  toolbar.show();
  QMetaObject::invokeMethod(&toolbar, "onImageChanged");
  toolbar.updateCoordsOrSize(Bool(), QPoint(0, 0), QSize(1, 1), 1, 2, 3, 1, QSize(), kSampleUInt16);
  QApplication::processEvents();

  LayoutRequestCounter counter;
  qApp->installEventFilter(&counter);
  int64_t calls = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      const float v = float(i % 25600) / 100.0f;
      toolbar.updateCoordsOrSize(Bool(), QPoint(i % 600, i % 400), QSize(i % 1280, i % 999), v, 255.0f - v, v * 0.5f,
                                 1.0f, QSize(), kSampleUInt16);
      if (i % kCallsPerEventRound == 0)
        QApplication::processEvents();
    }
    QApplication::processEvents();
    calls += kCalls;
  }
  qApp->removeEventFilter(&counter);
  state.counters["us_per_call"] =
      benchmark::Counter(double(calls) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Aim: 0.
  state.counters["layout_requests"] = double(counter.requests);
}

} // namespace

BENCHMARK(BM_ViewerToolbar_UpdateCoordsOrSize)->Unit(benchmark::kMillisecond)->Iterations(1);
