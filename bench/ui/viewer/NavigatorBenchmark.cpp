// The navigator over a 16-bit RGB source: the first overview (reduction and render), a resize rebuild from
// the reduced copy, and the area repainted per visible-area change of the followed view.
#include "ui/viewer/ZoomViewNavigator.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/ZoomView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPaintEvent>

#include <algorithm>
#include <memory>

namespace {

// A 3.8-megapixel source keeps the ctest run short; ZI_BENCH_FULL_SIZE=1 reduces 6000 x 4000 (24 megapixels).
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 2400;
const int64_t kHeight = kFullSize ? 4000 : 1600;

const Image &picture() {
  static const std::unique_ptr<Image> image = viewerfixtures::makeChart(kWidth, kHeight, kSampleUInt16, false, false);
  return *image;
}

/// Sums the area of a widget's paint events.
class PaintCounter : public QObject {
public:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) {
      for (const QRect &r : static_cast<QPaintEvent *>(e)->region())
        pixels += int64_t(r.width()) * r.height();
      ++paints;
    }
    return false;
  }
  int64_t pixels = 0;
  int64_t paints = 0;
};

void BM_Navigator_FirstOverview(benchmark::State &state) {
  benchsupport::ensureApplication();
  const Image &source = picture();
  for (auto _ : state) {
    ZoomViewNavigator navigator;
    navigator.resize(242, 162);
    navigator.onZoomViewSrcImageChanged(&source);
    benchmark::DoNotOptimize(navigator.overview.get());
  }
  state.counters["source_megapixels"] = double(kWidth) * double(kHeight) / 1e6;
}

void BM_Navigator_ResizeRebuild(benchmark::State &state) {
  benchsupport::ensureApplication();
  ZoomViewNavigator navigator;
  navigator.resize(242, 162);
  navigator.onZoomViewSrcImageChanged(&picture());
  navigator.show(); // a hidden widget's resize is only delivered when it shows
  QApplication::processEvents();
  int step = 0;
  for (auto _ : state) {
    // Only the 480 x 360 copy is resampled, never the source.
    navigator.resize(242 + step % 2 * 60, 162 + step % 2 * 40);
    ++step;
    benchmark::DoNotOptimize(navigator.overview.get());
  }
}

void BM_Navigator_VisibleAreaRepaint(benchmark::State &state) {
  benchsupport::ensureApplication();
  ZoomView view(nullptr, true);
  view.resize(800, 600);
  view.show();
  view.setSrcImage(&picture(), nullptr, QRect(), false);
  ZoomViewNavigator navigator;
  navigator.resize(242, 162);
  navigator.setZoomView(&view);
  navigator.show();
  QApplication::processEvents();
  PaintCounter counter;
  navigator.installEventFilter(&counter);
  int64_t changes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      view.scrollToImagePoint(QPoint(int((i * 37) % (kWidth - 800)), int((i * 23) % (kHeight - 600))));
      QApplication::processEvents(); // the changed region is painted
      ++changes;
    }
  }
  navigator.removeEventFilter(&counter);
  // Aim: the old and the new rectangle only, a small share of the overview.
  state.counters["repainted_pixels_per_change"] = double(counter.pixels) / double(std::max<int64_t>(1, changes));
  state.counters["navigator_pixels"] = double(navigator.width()) * navigator.height();
}

} // namespace

BENCHMARK(BM_Navigator_FirstOverview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Navigator_ResizeRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Navigator_VisibleAreaRepaint)->Unit(benchmark::kMillisecond);
