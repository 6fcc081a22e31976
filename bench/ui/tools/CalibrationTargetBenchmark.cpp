// The calibration chart drawn into a 3840 x 2160 image: what the full-screen window paints on every
// paint event of a 4K screen.
#include "bench/support/UiBenchmarkApp.h"
#include "ui/tools/CalibrationTarget.h"

#include <benchmark/benchmark.h>

#include <QImage>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

void BM_CalibrationTarget_Draw4K(benchmark::State &state) {
  benchsupport::ensureApplication();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    drawCalibrationTarget(kWidth, kHeight, kHeight, &image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["MPix/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalibrationTarget_Draw4K)->Unit(benchmark::kMillisecond);

} // namespace
