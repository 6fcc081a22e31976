// The level bar: accepted and refused markers, its pixels and pen by look, and the help text.
#include "ui/widgets/HistogramWidget.h"

#include "host/core/ZoltImageOptions.h"
#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QToolTip>

#include <cmath>

namespace {

// Sets markers on a level bar and checks the resulting rectangle, the painted pixels and the help
// shown on a click. A marker is a colour, a lower bound, an upper bound and a value. The bar's
// width is the value's share of the range times the widget's width less one: 5 in 0 to 10 on 101
// pixels gives 50.
TEST(HistogramWidget, MarkersOutsideTheirBoundsKeepThePreviousBar) {
  HistogramWidget bar;
  bar.resize(101, 15);
  bar.setMarker(Qt::green, 0, 10, 5);
  EXPECT_EQ(bar.barRect(), QRect(0, 0, 50, 14));
  // The value lies above the range, then below it, then the bounds are reversed, then the value is
  // NaN. NaN makes every ordered comparison false, so a plain test for too low or too high would
  // let it through.
  for (const auto &refused : {std::array<double, 3>{0, 10, 11}, std::array<double, 3>{0, 10, -1},
                              std::array<double, 3>{10, 0, 5}, std::array<double, 3>{0, 10, std::nan("")}}) {
    bar.setMarker(Qt::red, refused[0], refused[1], refused[2]);
    EXPECT_EQ(bar.barColor(), QColor(Qt::green));
    EXPECT_EQ(bar.value(), 5);
  }
  bar.setMarker(Qt::yellow, 2, 4, 2);
  EXPECT_EQ(bar.barRect().width(), 0); // the lower bound: no width
  bar.setMarker(Qt::yellow, 3, 3, 3);
  EXPECT_TRUE(bar.barRect().isNull()); // equal bounds: nothing to draw
  bar.setMarker(Qt::yellow, 0, 3, 1);
  EXPECT_EQ(bar.barRect().width(), 33); // trunc(100 / 3)
}

TEST(HistogramWidget, DrawsOutlinedBarWithThePenOfTheLook) {
  for (int theme : {0, 1}) {
    SCOPED_TRACE(theme);
    ScopedTheme scoped(theme);
    HistogramWidget bar;
    bar.resize(101, 15);
    bar.setMarker(QColor(0, 200, 0), 0, 4, 1); // width 25
    const QImage image = paintedOnWhite(bar);
    const QColor pen = theme == 1 ? QColor(Qt::black) : QColor(96, 96, 96);
    EXPECT_EQ(pixel(image, 0, 0), pen);
    // The outline is drawn one pixel beyond the rectangle's width, so a width of 25 puts the right
    // edge on column 25 and leaves column 26 white.
    EXPECT_EQ(pixel(image, 25, 7), pen); // the right edge
    EXPECT_EQ(pixel(image, 26, 7), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 12, 7), QColor(0, 200, 0));
    EXPECT_EQ(pixel(image, 12, 14), pen);
  }
  HistogramWidget empty;
  empty.resize(20, 10);
  empty.setMarker(Qt::red, 1, 1, 1);
  const QImage image = paintedOnWhite(empty);
  // With equal bounds not even the outline is painted, so the corner keeps the white ground.
  EXPECT_EQ(pixel(image, 0, 0), QColor(Qt::white));
}

TEST(HistogramWidget, ReleaseShowsTheHelpTextAtOnce) {
  HistogramWidget bar;
  bar.resize(100, 15);
  bar.show();
  bar.setClickHelpText(QStringLiteral("Noise is high"));
  EXPECT_EQ(bar.cursor().shape(), Qt::WhatsThisCursor);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), bar.mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // Events start out accepted; clearing the flag first makes the later check prove that the widget
  // took the release.
  release.ignore();
  QCoreApplication::sendEvent(&bar, &release);
  EXPECT_TRUE(release.isAccepted());
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Noise is high");
  QToolTip::hideText();
  // An empty text switches the help off and brings the normal cursor back.
  bar.setClickHelpText(QString());
  EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(bar.helpText().isEmpty());
}

} // namespace
