// The batch profiler over eight generated calibration target shots (2 megapixels at full size), without a window:
// seconds and engine bytes allocated per image once the first image has set up the reused buffers.
#include "ui/tools/BatchProfilerThread.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/ui/tools/BatchFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

// Full size 1632 x 1224, 2 megapixels at 4:3; ctest's smoke run takes a small shot.
constexpr int64_t kFullWidth = 1632;
constexpr int64_t kFullHeight = 1224;
constexpr int64_t kSmallWidth = 400;
constexpr int64_t kSmallHeight = 300;
constexpr int kImages = 8;

void BM_BatchProfiler_EightImages(benchmark::State &state) {
  benchsupport::ensureApplication();
  const bool full = benchsupport::fullSizeRequested();
  const int64_t width = full ? kFullWidth : kSmallWidth;
  const int64_t height = full ? kFullHeight : kSmallHeight;
  QTemporaryDir source;
  for (int i = 0; i < kImages; ++i) {
    Image image;
    batchtests::makeTargetImage(image, width, height, uint32_t(i + 1));
    batchtests::writeFile(source.path() + QStringLiteral("/shot%1.tif").arg(i), batchtests::tiffOf(image, true));
  }
  CountingHostAllocator::install();
  double seconds = 0;
  double bytesAfterFirst = 0;
  for (auto _ : state) {
    QTemporaryDir output;
    BatchProfilerThread thread(nullptr, source.path(), false, output.path());
    bool first = true;
    // Called in the batch thread after each image: the first image's allocations are left out.
    QObject::connect(
        &thread, &BatchProfilerThread::updateProgress, &thread,
        [&first](int) {
          if (first)
            CountingHostAllocator::reset();
          first = false;
        },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    thread.start(QThread::InheritPriority);
    thread.wait();
    seconds += double(timer.nsecsElapsed()) / 1e9;
    bytesAfterFirst += double(CountingHostAllocator::counts().bytes);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  }
  const double runs = double(state.iterations());
  state.counters["s_per_image"] = seconds / runs / kImages;
  state.counters["bytes_per_image_after_first"] = bytesAfterFirst / runs / (kImages - 1);
  state.counters["MPix/s"] = double(width * height) * kImages * runs / seconds / 1e6;
}
BENCHMARK(BM_BatchProfiler_EightImages)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
