// The equalizer: snapping and refusals, layout, labels, pixels, drags, wheel, clicks and the update lock.
#include "ui/widgets/EqualizerWidget.h"

#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace {

// Exercises an equalizer widget through its public calls, synthetic mouse and wheel events and the
// pixels it paints. The fixture builds one fixed chart, records two of the widget's signals in
// vectors, then shows and grabs the widget so that a layout exists. Tests send events at places
// computed from that layout and compare the whole recorded list, so an extra or reordered report
// fails like a wrong value. After a change of size or point count, grab the widget again before
// relying on new positions. Tests of plain value rules use a fresh widget with its defaults
// instead.
struct Change {
  int series, index;
  double oldValue, newValue;
  bool inProgress;
  bool operator==(const Change &o) const {
    return series == o.series && index == o.index && oldValue == o.oldValue && newValue == o.newValue &&
           inProgress == o.inProgress;
  }
};

// Sits in the same namespace as Change so that GoogleTest finds it by argument-dependent lookup
// and prints readable values when a comparison fails.
std::ostream &operator<<(std::ostream &out, const Change &c) {
  return out << "(" << c.series << "," << c.index << "," << c.oldValue << "," << c.newValue << "," << c.inProgress
             << ")";
}

const QColor kGrid(10, 200, 10);
const QColor kReference(200, 10, 200);
const QColor kFill(250, 250, 0);
const QColor kStart(0, 0, 0);
const QColor kEnd(255, 255, 255);

/// The profile page's set-up: three series of nine points, -100..200 in steps of 5, grid 50, reference 0.
struct Equalizer : ::testing::Test {
  void SetUp() override {
    eq.setFrameShape(QFrame::NoFrame);
    eq.resize(600, 300);
    eq.setMinimumValue(-100);
    eq.setMaximumValue(200);
    eq.setClampToMaximum(false);
    eq.setValueStep(5);
    eq.setSeriesCount(3);
    eq.setPointCount(9);
    EqualizerAppearance a;
    a.gridColor = kGrid;
    a.referenceLineColor = kReference;
    a.gridStep = 50;
    a.referenceValue = 0;
    a.stripStartColor = kStart;
    a.stripEndColor = kEnd;
    eq.setAppearance(a);
    for (int s = 0; s < 3; ++s) {
      EqualizerSeriesStyle style;
      style.primaryCurveColor = QColor(192, 0, 0);
      style.secondaryCurveColor = QColor(255, 160, 160);
      style.stripStartColor = Qt::black;
      style.stripEndColor = Qt::red;
      eq.setSeriesStyle(s, style);
      for (int p = 0; p < 9; ++p) {
        // Gives 100, 125 and 150 for the three series, all multiples of 5, so snapping leaves them
        // as they are.
        eq.setValue(s, p, 100 + 25 * s); // level curves away from the reference line
        eq.setPointStyle(s, p, EqualizerPointStyle{kFill, Qt::black, 3});
      }
    }
    // Connected after the values are set, so both lists start without entries from the set-up.
    QObject::connect(&eq, &EqualizerWidget::valueChanged, [this](int s, int i, double o, double n, bool p) {
      changes.push_back({s, i, o, n, p});
    });
    QObject::connect(&eq, &EqualizerWidget::seriesGraphClicked, [this](int s) { clicks.push_back(s); });
    eq.show();
    grabbed(&eq); // lays out and paints once
  }
  // Widget coordinates rounded to whole pixels. With cells of 47 pixels, point (2, 3) at 150 lies
  // at x = 4 + 3 * 47 = 145 and y = 4 + 47 = 51, one grid step below the top.
  QPoint pointAt(int s, int p) const {
    return QPoint(int(std::lround(eq.pointX()[size_t(p)])), int(std::lround(eq.valueToY(eq.value(s, p)))));
  }
  // `buttons` is the state after the event, so a release passes Qt::NoButton. sendEvent delivers
  // at once, so the recorded lists are up to date when this returns.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, eq.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&eq, &event);
  }
  // `delta` is in eighths of a degree: 120 is one notch of a common mouse wheel and moves a value
  // by one step.
  void wheel(QPoint at, int delta) {
    QWheelEvent event(at, eq.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&eq, &event);
  }
  EqualizerWidget eq;
  std::vector<Change> changes;
  std::vector<int> clicks;
};

TEST(EqualizerSnapping, ValuesSnapToTheStepAndClampByFlag) {
  // With step 5 and the default range 0 to 100: 12.4 is 2.48 steps and goes to 10, 12.5 is exactly
  // 2.5 steps and goes up to 15, 7.49 goes down to 5. -3 ends at the minimum, and 250 becomes 100
  // or stays, depending on the flag.
  const struct {
    double given;
    bool clampMax;
    double stored;
  } cases[] = {{12.4, true, 10}, {12.5, true, 15},  {-3, true, 0},
               {250, true, 100}, {250, false, 250}, {7.49, false, 5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    EqualizerWidget eq;
    eq.setValueStep(5);
    eq.setClampToMaximum(c.clampMax);
    eq.setSeriesCount(1);
    eq.setPointCount(1);
    eq.setValue(0, 0, c.given);
    EXPECT_EQ(eq.value(0, 0), c.stored);
  }
}

// Each of the four calls would put the minimum at or above the maximum. They are refused whole,
// not adjusted, so the defaults 0 and 100 remain.
TEST(EqualizerRange, TheMinimumStaysBelowTheMaximum) {
  EqualizerWidget eq;
  eq.setMinimumValue(150); // above the maximum
  eq.setMaximumValue(-5);  // below the minimum
  eq.setMinimumValue(100); // equal to the maximum: y(v) would divide by zero
  eq.setMaximumValue(0);   // equal to the minimum
  EXPECT_EQ(eq.minimumValue(), 0.0);
  EXPECT_EQ(eq.maximumValue(), 100.0);
  eq.setSeriesCount(1);
  eq.setPointCount(3);
  eq.resize(200, 100);
  EXPECT_TRUE(std::isfinite(eq.valueToY(50)));
  EXPECT_FALSE(grabbed(&eq).isNull());
}

// Values already stored follow the limits too: turning the upper clamp on cuts 150 to 100, and a
// new minimum of 30 lifts 20 to 30. With the lower clamp off, a minimum of 40 leaves that 30
// alone.
TEST(EqualizerRange, ClampingOnRaisesAndLowersStoredValues) {
  EqualizerWidget eq;
  eq.setClampToMaximum(false);
  eq.setSeriesCount(1);
  eq.setPointCount(2);
  eq.setValue(0, 0, 150);
  eq.setValue(0, 1, 20);
  EXPECT_EQ(eq.value(0, 0), 150.0);
  eq.setClampToMaximum(true);
  EXPECT_EQ(eq.value(0, 0), 100.0);
  eq.setMinimumValue(30);
  EXPECT_EQ(eq.value(0, 1), 30.0);
  eq.setClampToMinimum(false);
  eq.setMinimumValue(40);
  EXPECT_EQ(eq.value(0, 1), 30.0);
}

TEST(EqualizerLabels, SignedShortestNumbersInTheFormat) {
  EqualizerWidget eq;
  EqualizerAppearance a;
  a.labelFormat = QStringLiteral("%1%");
  eq.setAppearance(a);
  // Zero takes a plus sign too, and numbers keep at most six significant digits.
  const std::pair<double, const char *> cases[] = {
      {0, "+0%"}, {50, "+50%"}, {-25, "-25%"}, {2.5, "+2.5%"}, {1234567, "+1.23457e+06%"}};
  for (const auto &c : cases)
    EXPECT_EQ(eq.valueLabelText(c.first), QString::fromUtf8(c.second));
}

// Nine points leave 8 gaps, and a range of 300 in steps of 50 gives 6 rows.
TEST_F(Equalizer, GraphIsMadeOfSquareCellsAndPointsSpanIt) {
  const QRect g = eq.graphRect();
  // 600 x 300 without margins: 592 x 282 available; cells of min(592 / 8, 282 / 6) = 47.
  EXPECT_EQ(g, QRect(4, 4, 8 * 47, 6 * 47));
  ASSERT_EQ(eq.pointX().size(), 9u);
  EXPECT_EQ(eq.pointX().front(), 4.0);
  // QRect::right() is the last pixel inside, so the far edge is one more: 379 + 1 = 4 + 8 * 47.
  EXPECT_EQ(eq.pointX().back(), double(g.right() + 1));
  EXPECT_EQ(eq.valueToY(200), double(g.top()));
  EXPECT_EQ(eq.valueToY(-100), double(g.bottom() + 1));
}

// With no step there are no cells to keep square, so the graph is not cut down to whole cells. The
// reference line goes away together with the grid.
TEST_F(Equalizer, GridStepZeroKeepsTheFullAvailableSizeAndDrawsNoGrid) {
  EqualizerAppearance a = eq.appearance();
  a.gridStep = 0;
  eq.setAppearance(a);
  const QImage shot = grabbed(&eq);
  EXPECT_EQ(eq.graphRect(), QRect(4, 4, 592, 300 - 1 - 1 - 8 - 6));
  const int bandOutlineTop = 300 - 6 - 2;
  // A tolerance of 30, against the 2 used to find a line, makes this scan stricter: blended traces
  // of either colour count too.
  for (int y = 0; y < bandOutlineTop; ++y)
    for (int x = 0; x < shot.width(); ++x)
      ASSERT_FALSE(near(pixel(shot, x, y), kGrid, 30) || near(pixel(shot, x, y), kReference, 30)) << x << "," << y;
}

TEST_F(Equalizer, GridReferenceLinePointSquareAndBandPixels) {
  const QImage shot = grabbed(&eq);
  const QRect g = eq.graphRect();
  // The reference line at 0 is solid between two point columns.
  const int yReference = int(std::lround(eq.valueToY(0)));
  // Columns 9 to 43 stay clear of the point squares around x = 4 and x = 51.
  for (int x = g.left() + 5; x < g.left() + 40; ++x)
    EXPECT_TRUE(near(pixel(shot, x, yReference), kReference, 2)) << x;
  // The dotted grid line at -50: about every other pixel.
  const int yGrid = int(std::lround(eq.valueToY(-50)));
  int gridPixels = 0;
  for (int x = g.left() + 5; x < g.left() + 40; ++x)
    gridPixels += near(pixel(shot, x, yGrid), kGrid, 2);
  // 35 columns are scanned, so every other pixel gives 17 or 18 hits; 10 leaves some slack.
  EXPECT_GE(gridPixels, 10);
  // The last series' point square, away from its curve's line.
  const QPoint point = pointAt(2, 4);
  // A mark of 3 puts the outline 3 pixels from the centre, so 2 pixels out is still fill.
  EXPECT_TRUE(near(pixel(shot, point.x() - 2, point.y() + 1), kFill, 2));
  EXPECT_TRUE(near(pixel(shot, point.x() - 3, point.y() + 1), Qt::black, 2));
  // The band: black at its left end, white at its right end.
  const int bandY = 300 - 3;
  EXPECT_TRUE(near(pixel(shot, g.left() + 1, bandY), kStart, 8));
  EXPECT_TRUE(near(pixel(shot, g.right(), bandY), kEnd, 8));
}

TEST_F(Equalizer, NoSeriesOrNoPointDrawsOnlyTheFrame) {
  // The first pass sets no series count, the second sets two series but no point count; lacking
  // either is enough to suppress the graph.
  for (bool noSeries : {true, false}) {
    SCOPED_TRACE(noSeries);
    EqualizerWidget empty;
    empty.setFrameShape(QFrame::Box);
    empty.resize(200, 100);
    empty.setAppearance(eq.appearance());
    if (!noSeries)
      empty.setSeriesCount(2);
    QFrame frame;
    frame.setFrameShape(QFrame::Box);
    frame.resize(200, 100);
    EXPECT_EQ(grabbed(&empty), grabbed(&frame));
  }
}

TEST_F(Equalizer, OnePointSitsInTheMiddleWithItsWheelColumn) {
  eq.setPointCount(1);
  grabbed(&eq);
  const QRect g = eq.graphRect();
  EXPECT_EQ(eq.pointX()[0], double((g.left() + g.right()) / 2));
  eq.setCurrentSeries(0);
  // Ten pixels below the top is well away from the value 100, so the wheel has to find the point
  // by its column.
  const QPoint column(int(eq.pointX()[0]), g.top() + 10);
  mouse(QEvent::MouseMove, column, Qt::NoButton);
  wheel(column, 120);
  EXPECT_EQ(changes, (std::vector<Change>{{0, 0, 100, 105, false}}));
}

// The pointer leaves the graph, whose top is at y = 4. The first move goes from 150 to 200 and is
// reported as in progress; the second gives the same value and stays silent. The release adds a
// report with equal old and new values and inProgress false, and it does not count as a click.
TEST_F(Equalizer, DragAboveTheGraphStoresTheMaximumThenOneClosingReport) {
  const QPoint start = pointAt(2, 3);
  mouse(QEvent::MouseMove, start, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(start.x(), 0), Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(start.x(), -40), Qt::LeftButton); // held at the maximum: no second step
  mouse(QEvent::MouseButtonRelease, QPoint(start.x(), -40), Qt::NoButton);
  EXPECT_EQ(eq.value(2, 3), 200.0);
  EXPECT_EQ(changes, (std::vector<Change>{{2, 3, 150, 200, true}, {2, 3, 200, 200, false}}));
  EXPECT_TRUE(clicks.empty());
}

// The move lands on the press position, so the value stays 150 and no step is reported. The
// closing report comes even so.
TEST_F(Equalizer, DragEndingWhereItBeganReportsOnlyTheClose) {
  const QPoint start = pointAt(2, 5);
  mouse(QEvent::MouseMove, start, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(QEvent::MouseMove, start, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, start, Qt::NoButton);
  EXPECT_EQ(changes, (std::vector<Change>{{2, 5, 150, 150, false}}));
}

TEST_F(Equalizer, WheelChangesOnlyTheCurrentSeries) {
  const QPoint overSecond = pointAt(1, 2);
  mouse(QEvent::MouseMove, overSecond, Qt::NoButton);
  wheel(overSecond, 120); // no current series
  EXPECT_TRUE(changes.empty());
  eq.setCurrentSeries(0);
  // The pointer is on the curve of series 1, yet the wheel acts on series 0 in the same column:
  // 100 goes to 95.
  mouse(QEvent::MouseMove, overSecond, Qt::NoButton);
  wheel(overSecond, -120);
  EXPECT_EQ(eq.value(1, 2), 125.0);
  EXPECT_EQ(changes, (std::vector<Change>{{0, 2, 100, 95, false}}));
}

TEST_F(Equalizer, ClickOnEmptySpaceReportsMinusOneAndOnACurveItsSeries) {
  // x = 24 lies between the point columns at 4 and 51, and -80 is below the three curves at 100,
  // 125 and 150.
  const QPoint empty(eq.graphRect().left() + 20, int(std::lround(eq.valueToY(-80))));
  mouse(QEvent::MouseMove, empty, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, empty, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, empty, Qt::NoButton);
  const QPoint onCurve(eq.graphRect().left() + 20, int(std::lround(eq.valueToY(125))));
  mouse(QEvent::MouseMove, onCurve, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, onCurve, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, onCurve, Qt::NoButton);
  EXPECT_EQ(clicks, (std::vector<int>{-1, 1}));
}

TEST_F(Equalizer, WhileUpdateLockedNothingIsPaintedAndTheMouseIsIgnored) {
  QFrame frame;
  frame.setFrameShape(QFrame::NoFrame);
  frame.resize(eq.size());
  eq.beginUpdate();
  EXPECT_TRUE(eq.isUpdateLocked());
  EXPECT_EQ(grabbed(&eq), grabbed(&frame));
  // The same gesture as in the drag test above, which gives two reports without the lock.
  const QPoint start = pointAt(2, 3);
  mouse(QEvent::MouseMove, start, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPoint(start.x(), 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(start.x(), 0), Qt::NoButton);
  EXPECT_TRUE(changes.empty());
  eq.endUpdate();
  EXPECT_FALSE(eq.isUpdateLocked());
}

TEST_F(Equalizer, WhereNoGraphIsDrawnTheMouseFindsNothing) {
  for (const QSize size : {QSize(12, 300), QSize(600, 12), QSize(2, 2)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    eq.resize(size);
    grabbed(&eq);
    ASSERT_FALSE(eq.hasDrawnGraph());
    // Also covers a margin of 2 pixels outside the widget, where positions kept from the larger
    // layout could otherwise be hit.
    for (int y = -2; y <= size.height() + 2; y += 2)
      for (int x = -2; x <= size.width() + 2; x += 2) {
        const QPoint at(x, y);
        mouse(QEvent::MouseMove, at, Qt::NoButton);
        ASSERT_EQ(eq.QWidget::cursor().shape(), Qt::ArrowCursor) << x << "," << y;
      }
    // With a current series set, its absence cannot be the reason why the wheel does nothing.
    eq.setCurrentSeries(0);
    const QPoint middle(size.width() / 2, size.height() / 2);
    mouse(QEvent::MouseMove, middle, Qt::NoButton);
    wheel(middle, 120);
    mouse(QEvent::MouseButtonPress, middle, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPoint(middle.x(), 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(middle.x(), 0), Qt::NoButton);
    EXPECT_TRUE(changes.empty());
    eq.setCurrentSeries(-1);
  }
}

TEST_F(Equalizer, ADragWhoseGraphShrinksAwayStillClosesOnce) {
  const QPoint start = pointAt(2, 3);
  mouse(QEvent::MouseMove, start, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  // The graph goes away between press and move. The move then has no scale to turn a position into
  // a value, so it stores nothing, while the release still closes the drag with 150 to 150.
  eq.resize(12, 300);
  mouse(QEvent::MouseMove, QPoint(6, 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPoint(6, 0), Qt::NoButton);
  EXPECT_EQ(eq.value(2, 3), 150.0);
  EXPECT_EQ(changes, (std::vector<Change>{{2, 3, 150, 150, false}}));
}

TEST_F(Equalizer, GettersReturnWhatWasSet) {
  EqualizerSeriesStyle style;
  style.primaryCurveColor = Qt::green;
  style.highlighted = false;
  style.visible = false;
  eq.setSeriesStyle(1, style);
  eq.setPointStyle(0, 8, EqualizerPointStyle{Qt::blue, Qt::red, 4});
  eq.setCurrentSeries(2);
  eq.setCurrentSeries(3); // not below the series count
  EXPECT_EQ(eq.currentSeries(), 2);
  EXPECT_EQ(eq.seriesStyle(1).primaryCurveColor, QColor(Qt::green));
  EXPECT_FALSE(eq.seriesStyle(1).highlighted);
  EXPECT_FALSE(eq.seriesStyle(1).visible);
  EXPECT_EQ(eq.pointStyle(0, 8).mark, 4);
  EXPECT_EQ(eq.pointStyle(0, 8).outlineColor, QColor(Qt::red));
  EXPECT_EQ(eq.appearance().gridStep, 50.0);
  EXPECT_EQ(eq.appearance().innerSpacing, 4);
  // Index 2 does not exist with two series, so the selection falls back to none.
  eq.setSeriesCount(2);
  EXPECT_EQ(eq.currentSeries(), -1);
}

} // namespace
