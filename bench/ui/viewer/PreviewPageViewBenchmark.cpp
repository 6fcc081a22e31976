// An offscreen 1920 x 1080 preview page view: scroll steps inside the covered area and a zoom sweep, with
// the overlay updates, and how many preview requests each makes.
#include "ui/viewer/PreviewPageView.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "tests/support/ui/ViewerFixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include <memory>

namespace {

// A 3.8-megapixel image keeps the ctest run short; ZI_BENCH_FULL_SIZE=1 shows 6000 x 4000 (24 megapixels).
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 2400;
const int64_t kHeight = kFullSize ? 4000 : 1600;
// The full run scrolls 1000 steps; the ctest run 200, enough to show a stray request.
const int kScrollSteps = kFullSize ? 1000 : 200;

const Image &picture() {
  static const std::unique_ptr<Image> image = viewerfixtures::makeChart(kWidth, kHeight, kSampleUInt16, false, false);
  return *image;
}

struct BenchView {
  BenchView() : view(nullptr, true) {
    view.resize(1920, 1080);
    view.show();
    QObject::connect(&view, &PreviewPageView::previewRectChanged, [this](Bool) { ++requests; });
    view.setSrcImage(&picture(), nullptr, QRect(), false);
    QApplication::processEvents();
  }
  PreviewPageView view;
  int64_t requests = 0;
};

void BM_PreviewPageView_ScrollInsideCoveredArea(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchView b;
  // Zoomed out once and back: the preview covers more than the visible area, so scrolling inside it
  // needs no new preview once one has arrived.
  b.view.zoomOut();
  b.view.setPreviewImage(b.view.previewRect(), &picture(), nullptr, QStringLiteral("#1"));
  b.view.zoomIn();
  QScrollBar *bar = b.view.horizontalScrollBar();
  const int start = bar->value();
  b.requests = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    for (int i = 0; i < kScrollSteps; ++i) {
      // Back and forth over 8 pixels, well inside the covered margin.
      bar->setValue(start + (i % 16 < 8 ? i % 8 : 8 - i % 8));
      QApplication::processEvents();
    }
    steps += kScrollSteps;
  }
  state.counters["us_per_step"] =
      benchmark::Counter(double(steps) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Aim: 0.
  state.counters["requests"] = double(b.requests);
}

void BM_PreviewPageView_ZoomSweep(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchView b;
  int64_t steps = 0, growing = 0;
  b.requests = 0;
  for (auto _ : state) {
    for (int index = 12; index >= 0; --index) {
      const QRect before = b.view.previewRect();
      b.view.changeZoom(index);
      QApplication::processEvents();
      growing += before.contains(b.view.previewRect()) ? 0 : 1;
      b.view.setPreviewImage(b.view.previewRect(), &picture(), nullptr, QStringLiteral("#1"));
      ++steps;
    }
    b.view.changeZoom(12);
  }
  state.counters["us_per_step"] =
      benchmark::Counter(double(steps) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Aim: one request per step that grows the area.
  state.counters["requests"] = double(b.requests);
  state.counters["growing_steps"] = double(growing);
}

} // namespace

BENCHMARK(BM_PreviewPageView_ScrollInsideCoveredArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewPageView_ZoomSweep)->Unit(benchmark::kMillisecond);
