// The equalizer: one paint of the profile page's three series of nine points, and a locked batch of
// 27 value changes with its one repaint.
#include "bench/support/UiBenchmarkApp.h"
#include "ui/widgets/EqualizerWidget.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>

namespace {

/// Counts its paints, so that the batch can show it repainted once.
class CountingEqualizer : public EqualizerWidget {
public:
  int paints = 0;

protected:
  // Counts first and then paints as the base class does, so the counted widget costs the same as a
  // plain one apart from the increment.
  void paintEvent(QPaintEvent *event) override {
    ++paints;
    EqualizerWidget::paintEvent(event);
  }
};

// Sets the range and the counts of series and points before the values that rely on them. The
// values run from -10 (first series, last point) to 180 (last series, first point), inside the
// range of -100 to 200.
void setUp(EqualizerWidget &eq) {
  eq.resize(600, 300);
  eq.setMinimumValue(-100);
  eq.setMaximumValue(200);
  eq.setClampToMaximum(false);
  eq.setValueStep(5);
  eq.setSeriesCount(3);
  eq.setPointCount(9);
  EqualizerAppearance a;
  a.gridColor = Qt::gray;
  a.referenceLineColor = Qt::darkGray;
  a.gridStep = 50;
  a.referenceValue = 0;
  a.labelColor = Qt::black;
  a.labelStep = 100;
  a.labelFormat = QStringLiteral("%1%");
  a.stripStartColor = Qt::black;
  a.stripEndColor = Qt::white;
  eq.setAppearance(a);
  for (int s = 0; s < 3; ++s) {
    eq.setSeriesStyle(s, EqualizerSeriesStyle{Qt::red, Qt::blue, Qt::black, Qt::red, s == 0, true});
    for (int p = 0; p < 9; ++p)
      eq.setValue(s, p, 150 - 20 * p + 15 * s);
  }
  eq.setCurrentSeries(0);
}

void BM_Equalizer_Paint600x300(benchmark::State &state) {
  benchsupport::ensureApplication();
  EqualizerWidget eq;
  setUp(eq);
  QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
  int value = 0;
  for (auto _ : state) {
    eq.setValue(0, 4, value); // a refit each time, as while dragging
    // Cycles through 0, 5, up to 195, so each iteration sets a value different from the one
    // before.
    value = (value + 5) % 200;
    // Draws the widget straight into the image, so it needn't be shown.
    eq.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Equalizer_Paint600x300)->Unit(benchmark::kMicrosecond);

void BM_Equalizer_LockedBatchOf27Values(benchmark::State &state) {
  benchsupport::ensureApplication();
  CountingEqualizer eq;
  setUp(eq);
  eq.show();
  // Gets the paints caused by showing the widget out of the way before the first batch.
  QApplication::processEvents();
  int paints = 0;
  int batches = 0;
  double shift = 0;
  for (auto _ : state) {
    const int before = eq.paints;
    eq.beginUpdate();
    for (int s = 0; s < 3; ++s)
      for (int p = 0; p < 9; ++p)
        eq.setValue(s, p, 100 - 10 * p + shift);
    eq.endUpdate();
    // Delivers the pending repaint inside the batch that caused it; otherwise the difference taken
    // below would miss it.
    QApplication::processEvents();
    paints += eq.paints - before;
    ++batches;
    // The shift runs from 0 to 55 in steps of 5 and starts again, so consecutive batches never set
    // the same values.
    shift = shift > 50 ? 0 : shift + 5;
  }
  // The average over the batches: 1 means that the 27 changes were merged into one repaint.
  state.counters["paints_per_batch"] = batches > 0 ? double(paints) / batches : 0.0;
}
BENCHMARK(BM_Equalizer_LockedBatchOf27Values)->Unit(benchmark::kMicrosecond);

} // namespace
