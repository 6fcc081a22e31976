// Repaints of an offscreen 1920 x 1080 zoom view: full paints per zoom, one-pixel scroll steps, a wheel step,
// and a scroll step of a four-view layout with its sync.
#include "ui/viewer/ZoomView.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <memory>

namespace {

// A 3.8-megapixel image keeps the ctest run short (and still scrolls at 100 %); ZI_BENCH_FULL_SIZE=1 shows
// 6000 x 4000 (24 megapixels).
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 2400;
const int64_t kHeight = kFullSize ? 4000 : 1600;
// Zoom indices 1/6, 1 and 8.
const int kZoomIndices[3] = {3, 8, 12};

const Image &picture() {
  static const std::unique_ptr<Image> image = viewerfixtures::makeChart(kWidth, kHeight, kSampleUInt16, false, false);
  return *image;
}

/// The view's drawer, counting the pixels it renders.
class CountingDrawer : public BresenhamDrawer {
public:
  // Copies the source, the mode and the levels of the view's drawer as they are now. Later changes
  // to that drawer don't reach this one, so it must be made after the view has its image.
  explicit CountingDrawer(const BresenhamDrawer &view) : BresenhamDrawer(view.source) {
    componentMode = view.componentMode;
    for (int c = 0; c < 3; ++c) {
      scale[c] = view.scale[c];
      offset[c] = view.offset[c];
    }
  }
  void draw(QImage *target, const QRectF &area, double zoom) override {
    // Counts the whole target, whatever part of it the area covers: the figure is the size of the
    // buffers the view asks to have filled.
    pixels += int64_t(target->width()) * target->height();
    BresenhamDrawer::draw(target, area, zoom);
  }
  int64_t pixels = 0;
};

// A shown view of the shared picture, scrolled to the middle. The zoom is set before the scroll
// bars because their ranges depend on it, and the events are processed last so that the first
// paints are over before a benchmark starts timing.
struct BenchView {
  explicit BenchView(int zoomIndex, QSize size = QSize(1920, 1080)) : view(nullptr, true) {
    view.resize(size);
    view.show();
    view.setSrcImage(&picture(), nullptr, QRect(), false);
    view.changeZoom(zoomIndex);
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
  }
  ZoomView view;
};

void BM_ZoomView_FullRepaint(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchView b(kZoomIndices[state.range(0)]);
  // repaint() paints before it returns, so this loop needs no event processing, unlike the
  // scrolling ones.
  for (auto _ : state)
    b.view.viewport()->repaint();
  state.SetLabel("zoom " + std::to_string(ZoomView::zoomValue(b.view.zoomIndex)));
}

void BM_ZoomView_ScrollStep(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchView b(kZoomIndices[state.range(0)]);
  // Declared after the view, so it is destroyed first. The item must get its own drawer back
  // before the function ends, or it would be left with a dangling pointer.
  CountingDrawer counting(*b.view.drawer);
  b.view.imageItem->drawer = &counting;
  QScrollBar *bar = b.view.horizontalScrollBar();
  int step = 1;
  for (auto _ : state) {
    // Turns round at either end: at the maximum a step of 1 would leave the range, so it becomes
    // -1 and the next value is one lower. Without this setValue would clamp, the value would stay
    // the same and the later iterations would time no scrolling.
    if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
      step = -step;
    bar->setValue(bar->value() + step);
    QApplication::processEvents(); // the exposed strip is painted
  }
  // Hands the item back to the view's own drawer while the counting one still exists.
  b.view.imageItem->drawer = b.view.drawer;
  // Aim: the exposed strip plus one scene unit on each side, not the whole viewport.
  state.counters["drawn_pixels_per_step"] = double(counting.pixels) / double(state.iterations());
  // The yardstick for drawn_pixels_per_step: a value close to this one means that a step redraws
  // the whole viewport.
  state.counters["viewport_pixels"] = double(b.view.viewport()->width()) * b.view.viewport()->height();
  state.SetLabel("zoom " + std::to_string(ZoomView::zoomValue(b.view.zoomIndex)) +
                 (bar->maximum() > 0 ? "" : " (fits: nothing to scroll)"));
}

void BM_ZoomView_WheelStep(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchView b(8);
  int delta = 120;
  for (auto _ : state) {
    // Starts at index 8 and sweeps between 12 and 0. The direction changes before the event is
    // sent, so no step is spent on zooming past an end.
    if ((delta > 0 && b.view.zoomIndex == 12) || (delta < 0 && b.view.zoomIndex == 0))
      delta = -delta;
    // The angle delta of 120 is one notch of an ordinary wheel; the pixel delta stays empty. The
    // position is the middle of the 1920 x 1080 view.
    QWheelEvent event(QPointF(960, 540), QPointF(960, 540), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(b.view.viewport(), &event);
    QApplication::processEvents();
  }
}

// Links each view to the other three, twelve entries in all, but scrolls only the first. The time
// therefore covers its own step and whatever the links make the other views do.
void BM_ZoomView_FourViewScrollSync(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchView views[4] = {BenchView(8, QSize(960, 540)), BenchView(8, QSize(960, 540)), BenchView(8, QSize(960, 540)),
                        BenchView(8, QSize(960, 540))};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != j) {
        DependentView entry;
        // The entry points into the local array, whose elements never move.
        entry.view = &views[j].view;
        entry.syncImage = i == 0;
        entry.copyScroll = true;
        entry.scrollSyncWhenSettled = true;
        views[i].view.dependents.push_back(entry);
      }
  QScrollBar *bar = views[0].view.horizontalScrollBar();
  int step = 1;
  for (auto _ : state) {
    if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
      step = -step;
    bar->setValue(bar->value() + step);
    QApplication::processEvents();
  }
}

} // namespace

// The ranges here and in the next line index kZoomIndices and must match its three entries.
BENCHMARK(BM_ZoomView_FullRepaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomView_ScrollStep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomView_WheelStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomView_FourViewScrollSync)->Unit(benchmark::kMillisecond);
