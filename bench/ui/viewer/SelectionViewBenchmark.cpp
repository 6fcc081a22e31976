// A selection dragged over an offscreen 1920 x 1080 profile view with the warning line on: the cost of a
// mouse move with its repaint, and how much of the viewport each move repaints.
#include "ui/viewer/ProfilePageView.h"

#include "bench/support/UiBenchmarkApp.h"
#include "engine/foundation/Image.h"
#include "tests/support/ui/ProfileViewFixtures.h"
#include "tests/support/ui/ViewerFixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>

#include <algorithm>
#include <memory>

namespace {

// A 3.8-megapixel image keeps the ctest run short; ZI_BENCH_FULL_SIZE=1 drags over 6000 x 4000 (24 megapixels).
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 2400;
const int64_t kHeight = kFullSize ? 4000 : 1600;
// One drag of the benchmark: this many mouse moves.
constexpr int kSteps = 1000;

const Image &picture() {
  static const std::unique_ptr<Image> image = viewerfixtures::makeChart(kWidth, kHeight, kSampleUInt16, false, false);
  return *image;
}

/// Sums the area of the viewport's paint events.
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

void send(ProfilePageView &view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &event);
}

void BM_SelectionView_DragWithWarning(benchmark::State &state) {
  benchsupport::ensureApplication();
  ProfilePageView view(nullptr, true);
  view.resize(1920, 1080);
  view.show();
  viewerfixtures::setUpProfileView(view, true);
  view.setSrcImage(&picture(), nullptr, QRect(), false);
  view.centerOn(QPointF(kWidth / 2.0, kHeight / 2.0));
  const QPointF centre = view.mapToScene(view.viewport()->rect().center());
  view.setSelection(QRect(int(centre.x()) - 100, int(centre.y()) - 80, 200, 160), false);
  view.showHintWarning(QColor(220, 220, 220), QStringLiteral("Noise level 2.31 (profile 2.05)"));
  QApplication::processEvents();
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  const QPoint grab = view.viewport()->rect().center();
  int64_t moves = 0;
  for (auto _ : state) {
    send(view, QEvent::MouseMove, grab, Qt::NoButton, Qt::NoButton);
    send(view, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= kSteps; ++i) {
      // Back and forth over 200 pixels, a pixel per move.
      const int offset = (i / 200) % 2 == 0 ? i % 200 : 200 - i % 200;
      send(view, QEvent::MouseMove, grab + QPoint(offset, offset / 2), Qt::NoButton, Qt::LeftButton);
      QApplication::processEvents(); // the changed region is painted
    }
    send(view, QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    moves += kSteps;
  }
  view.viewport()->removeEventFilter(&counter);
  // Seconds per million moves: microseconds per move.
  state.counters["us_per_move"] =
      benchmark::Counter(double(moves) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Aim: the frame and the text's neighbourhood, a small share of the viewport.
  state.counters["repainted_pixels_per_move"] = double(counter.pixels) / double(std::max<int64_t>(1, moves));
  state.counters["viewport_pixels"] = double(view.viewport()->width()) * view.viewport()->height();
}

} // namespace

BENCHMARK(BM_SelectionView_DragWithWarning)->Unit(benchmark::kMillisecond);
