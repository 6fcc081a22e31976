// The drawer's full repaints: megapixels per second per zoom and mode, and bytes allocated after the first draw.
#include "ui/viewer/BresenhamDrawer.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "task/ImageWithLevels.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/DisplayLevels.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// A 1.5-megapixel source keeps the ctest run short; ZI_BENCH_FULL_SIZE=1 draws from 6000 x 4000.
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 1500;
const int64_t kHeight = kFullSize ? 4000 : 1000;
// A 2560 x 1440 screen.
const int kTargetWidth = 2560;
const int kTargetHeight = 1440;
// The benchmarks' range argument indexes this table, so its length and the DenseRange(0, 3)
// registrations below must change together.
const double kZooms[4] = {0.05, 1.0 / 6, 1.0, 8.0};

// The inputs shared by the cases. The chart with alpha has the size of the plain one, while the
// preview and the mask have half its width and height, 750 x 500 in the short run, which is also
// the size of the rectangle runCase gives them.
struct Scene {
  std::unique_ptr<Image> source = viewerfixtures::makeChart(kWidth, kHeight, kSampleUInt16, false, false);
  std::unique_ptr<Image> withAlpha = viewerfixtures::makeChart(kWidth, kHeight, kSampleUInt16, false, true);
  std::unique_ptr<Image> preview = viewerfixtures::makeChart(kWidth / 2, kHeight / 2, kSampleUInt16, false, false);
  std::unique_ptr<Image> mask = viewerfixtures::makeMask(kWidth / 2, kHeight / 2);
  std::unique_ptr<ImageWithLevels> bands;
  Scene() {
    const float low[3] = {-20, -10, -5};
    const float high[3] = {20, 10, 5};
    bands = viewerfixtures::makeBands(kWidth, kHeight, low, high);
  }
};

// The static is built on the first call, so a run that filters these benchmarks out doesn't pay
// for the charts. Both callers fetch it before their timed loop, which keeps the construction out
// of the figures.
Scene &scene() {
  static Scene s;
  return s;
}

/// The centred area of a full-screen repaint at `zoom`.
QRectF centredArea(double zoom) {
  // The offset is worked out in screen pixels and divided by the zoom to give image pixels. For
  // the 1500-pixel width at zoom 8 it is (12000 - 2560) / 2 / 8 = 590, with an area 320 wide. At
  // zoom 1 the image is narrower than the screen, so the negative offset becomes 0 and the area
  // reaches past the image's right edge.
  const double x = std::max(0.0, (kWidth * zoom - kTargetWidth) / 2 / zoom);
  const double y = std::max(0.0, (kHeight * zoom - kTargetHeight) / 2 / zoom);
  return QRectF(x, y, kTargetWidth / zoom, kTargetHeight / zoom);
}

enum Case { kMode0, kMode4, kMode8, kAlpha, kPreview };

// Sets up one drawer for the case, warms it up with one draw and then times identical repaints.
// The drawer holds plain pointers into the scene, which outlives it.
void runCase(benchmark::State &state, Case c) {
  Scene &s = scene();
  const double zoom = kZooms[state.range(0)];
  BresenhamDrawer drawer(c == kAlpha ? s.withAlpha.get() : s.source.get());
  // The alpha and preview cases run in mode 0, so each differs from the Mode0 benchmark only by
  // its own addition.
  drawer.componentMode = c == kMode4 ? 4 : (c == kMode8 ? 8 : 0);
  drawer.freqImage = s.bands.get();
  if (c == kPreview) {
    drawer.altImage = s.preview.get();
    // The middle half of the image in each direction: (375, 250) with 750 x 500 pixels in the
    // short run. The preview has the same size, so its pixels match the source's one to one.
    drawer.altRect = QRect(int(kWidth / 4), int(kHeight / 4), int(kWidth / 2), int(kHeight / 2));
    drawer.mask = s.mask.get();
    drawer.maskRect = drawer.altRect;
  }
  float m = 0, M = 0;
  // The range comes from the opaque chart in the alpha case too.
  s.source->getValueRange(&m, &M);
  applyDisplayLevels(drawer, computeDisplayLevels(drawer.componentMode, 50, m, M, kSampleUInt16, s.bands.get()));
  QImage target(kTargetWidth, kTargetHeight, QImage::Format_RGB32);
  const QRectF area = centredArea(zoom);
  // Counting has to be installed before the warm-up draw and reset after it, or the buffers that
  // the first draw allocates would show up in the counter.
  CountingHostAllocator::install();
  drawer.draw(&target, area, zoom); // the first draw fills the scratch stack
  CountingHostAllocator::reset();
  for (auto _ : state) {
    drawer.draw(&target, area, zoom);
    benchmark::DoNotOptimize(target.constBits());
  }
  // One repaint is 2560 x 1440 = 3.6864 megapixels, and kIsRate divides the total by the measured
  // time. At 10 ms per repaint this shows about 369.
  state.counters["MPix/s"] =
      benchmark::Counter(double(kTargetWidth) * kTargetHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  // The total over all iterations, not a figure per repaint.
  state.counters["bytes_after_first"] = double(CountingHostAllocator::counts().bytes);
  state.SetLabel("zoom " + std::to_string(zoom));
}

void BM_BresenhamDrawer_Mode0(benchmark::State &state) {
  runCase(state, kMode0);
}
void BM_BresenhamDrawer_Mode4(benchmark::State &state) {
  runCase(state, kMode4);
}
void BM_BresenhamDrawer_Mode8(benchmark::State &state) {
  runCase(state, kMode8);
}
void BM_BresenhamDrawer_Alpha(benchmark::State &state) {
  runCase(state, kAlpha);
}
void BM_BresenhamDrawer_PreviewMask(benchmark::State &state) {
  runCase(state, kPreview);
}

// The cost follows the target, not the image: the time of a zoom-0.05 repaint over that of a zoom-8 one.
void BM_BresenhamDrawer_ZoomRatio(benchmark::State &state) {
  // Each iteration draws once at either zoom, so both sums cover the same number of repaints and
  // their quotient needs no further scaling.
  Scene &s = scene();
  BresenhamDrawer drawer(s.source.get());
  QImage target(kTargetWidth, kTargetHeight, QImage::Format_RGB32);
  double seconds[2] = {0, 0};
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) {
      const double zoom = k == 0 ? 0.05 : 8.0;
      const auto start = std::chrono::steady_clock::now();
      drawer.draw(&target, centredArea(zoom), zoom);
      seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  // Above 1 the zoomed-out repaint is the slower one; 0 stands for no measured time.
  state.counters["ratio_0.05_to_8"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
}

} // namespace

BENCHMARK(BM_BresenhamDrawer_Mode0)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BresenhamDrawer_Mode4)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BresenhamDrawer_Mode8)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BresenhamDrawer_Alpha)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BresenhamDrawer_PreviewMask)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BresenhamDrawer_ZoomRatio)->Unit(benchmark::kMillisecond);
