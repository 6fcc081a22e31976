// The profile page view: class frames by grabbed pixels, putting near the borders, hint box and warning line.
#include "ui/viewer/ProfilePageView.h"

#include "engine/foundation/Image.h"
#include "tests/support/ui/ProfileViewFixtures.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/ProfilePageHintGraphicsItem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace viewerfixtures;

namespace {

/// A shown profile view over its own image at 100 %, set up as the page does.
struct ShownProfile {
  // Takes the picture over, so the body reads the member and not the emptied parameter. `mainView`
  // goes to the view's constructor and to setUpProfileView alike, so the two agree. The picture
  // comes last, into a view that is already sized, shown and set up.
  ShownProfile(std::unique_ptr<Image> picture, bool mainView = true, QSize size = QSize(900, 800))
      : image(std::move(picture)), view(nullptr, mainView) {
    view.resize(size);
    view.show();
    setUpProfileView(view, mainView);
    view.setSrcImage(image.get(), nullptr, QRect(), false);
  }
  // Must stay declared before `view`: members are destroyed in reverse order, so the view goes
  // first and its pointer to the picture does not outlive the picture.
  std::unique_ptr<Image> image;
  ProfilePageView view;
};

// The frame tests need a picture of one colour, because runsAbove takes a single pixel inside the
// selection as the background and stops at the first pixel equal to it.
std::unique_ptr<Image> flat(int64_t w, int64_t h) {
  return makeFlat(w, h, kSampleUInt8, false, false, 60.0f);
}

/// The runs of colours met going up from just above the selection's top-left pixel row, at the column of
/// image pixel `x`, until the background comes back.
std::vector<std::pair<QRgb, int>> runsAbove(ProfilePageView &view, int x) {
  const QImage img = grabPixels(&view);
  const QPointF corner = view.viewportTransform().map(QPointF(x, view.selection.top()));
  // Row y0 is the first viewport row inside the selection. floor(v + 0.5) rounds to the nearest
  // row for negative values too, where a plain cast would go towards zero.
  const int cx = int(corner.x()), y0 = int(std::floor(corner.y() + 0.5));
  // Three rows inside the selection, clear of the frame, which is expected outside it. The
  // selection's top must therefore be on screen and its height more than 3.
  const QRgb background = img.pixel(cx, y0 + 3);
  std::vector<std::pair<QRgb, int>> runs;
  // Thirty rows are enough for the widest expected frame of 1 + 8 + 1. The runs come from the
  // inside outwards, so front() is the outline touching the selection. No runs at all means that
  // the row right above already has the background colour.
  for (int y = y0 - 1; y >= 0 && y >= y0 - 30; --y) {
    const QRgb c = img.pixel(cx, y);
    if (c == background)
      break;
    if (!runs.empty() && runs.back().first == c)
      ++runs.back().second;
    else
      runs.emplace_back(c, 1);
  }
  return runs;
}

QString describe(const std::vector<std::pair<QRgb, int>> &runs) {
  QString s;
  for (const auto &r : runs)
    s += QStringLiteral("(%1,%2,%3)x%4 ").arg(qRed(r.first)).arg(qGreen(r.first)).arg(qBlue(r.first)).arg(r.second);
  return s;
}

void doubleClick(ProfilePageView &view, QPointF scenePos) {
  const QPointF pos = view.viewportTransform().map(scenePos);
  // The event goes straight to the viewport, without the press and release of a real double click.
  // sendEvent handles it before returning, so callers can check the selection at once, and it does
  // not take the event over, so a local object will do.
  QMouseEvent event(QEvent::MouseButtonDblClick, pos, view.viewport()->mapToGlobal(pos.toPoint()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &event);
}

// `button` is what caused the event, `buttons` what is held after it. A drag is a press with left
// in both, moves with NoButton and left held, and a release with left and nothing held.
void mouseAt(ProfilePageView &view, QEvent::Type type, QPointF scenePos, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
  const QPointF pos = view.viewportTransform().map(scenePos);
  QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &event);
}

} // namespace

TEST(ProfilePageView, ClassFramesInTheMainView) {
  ShownProfile s(flat(1600, 1400));
  const QRgb darkRed = qRgb(128, 0, 0), yellow = qRgb(255, 208, 15), darkYellow = qRgb(100, 97, 2);
  struct Case {
    QSize size;
    std::vector<std::pair<QRgb, int>> expected;
  };
  // The long side does not lift the class: 100 × 300 stays yellow, though 191 × 191 is already
  // green. Between 191 and 192 the colours are the same and only the line grows, from 6 to 8.
  const Case cases[] = {
      {QSize(16, 16), {{darkYellow, 1}, {yellow, 1}, {darkYellow, 1}}},
      {QSize(100, 300), {{darkYellow, 1}, {yellow, 4}, {darkYellow, 1}}},
      {QSize(191, 191), {{qRgb(0, 94, 0), 1}, {qRgb(15, 192, 15), 6}, {qRgb(0, 94, 0), 1}}},
      {QSize(192, 250), {{qRgb(0, 94, 0), 1}, {qRgb(15, 192, 15), 8}, {qRgb(0, 94, 0), 1}}},
  };
  for (const Case &c : cases) {
    s.view.setSelection(QRect(QPoint(700, 500), c.size), false);
    const auto runs = runsAbove(s.view, 700 + c.size.width() / 2);
    EXPECT_EQ(runs, c.expected) << c.size.width() << ": " << describe(runs).toStdString();
  }
  // 15 × 15: dashed red; some column of the top side shows the dash, another the gap.
  s.view.setSelection(QRect(700, 500, 15, 15), false);
  EXPECT_EQ(s.view.framePen.style(), Qt::DashLine);
  int dashes = 0, gaps = 0;
  // Where the dash pattern starts is left open, so every column of the side is tried. At 100 % one
  // image pixel is one viewport pixel, so the 15 values of x hit 15 different columns.
  for (int x = 700; x < 715; ++x) {
    const auto runs = runsAbove(s.view, x);
    // An ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), std::make_pair(darkRed, 1));
    // A dash: inner outline, red, outer outline; a gap: the inner outline alone, then the background.
    if (runs.size() == 3 && runs[1] == std::make_pair(qRgb(255, 15, 15), 1))
      ++dashes;
    else if (runs.size() == 1)
      ++gaps;
  }
  EXPECT_GT(dashes, 0);
  EXPECT_GT(gaps, 0);
  // Larger than every class through setSelection: half-transparent red hairline, no outline.
  s.view.setSelection(QRect(500, 400, 600, 600), false);
  const auto runs = runsAbove(s.view, 800);
  ASSERT_EQ(runs.size(), 1u) << describe(runs).toStdString();
  EXPECT_EQ(runs[0].second, 1);
  const QImage img = grabPixels(&s.view);
  const int bg = qRed(img.pixel(5, 5));
  // Blends 255 or 15 at alpha 127 over the background. With a background of 60, red comes to (255
  // * 127 + 60 * 128) / 255 = 157 and green to 37. The tolerance of 2 takes up rounding in the
  // painting. The red channel of the background stands in for green too, which needs a grey
  // picture.
  EXPECT_NEAR(qRed(runs[0].first), (255 * 127 + bg * 128) / 255, 2);
  EXPECT_NEAR(qGreen(runs[0].first), (15 * 127 + bg * 128) / 255, 2);
  EXPECT_FALSE(s.view.hintItem->outlineEnabled);
}

TEST(ProfilePageView, AutoPlacedAndOtherViews) {
  ShownProfile s(flat(1600, 1400));
  s.view.setSelection(QRect(700, 500, 100, 300), true);
  auto runs = runsAbove(s.view, 750);
  const std::vector<std::pair<QRgb, int>> blue{{qRgb(15, 15, 128), 1}, {qRgb(15, 15, 255), 4}, {qRgb(15, 15, 128), 1}};
  EXPECT_EQ(runs, blue) << describe(runs).toStdString();
  // The first drag of it: the class colours again.
  mouseAt(s.view, QEvent::MouseMove, QPointF(750, 650), Qt::NoButton, Qt::NoButton);
  // (750, 650) is the centre of the selection, so the drag moves it whole instead of pulling a
  // side.
  mouseAt(s.view, QEvent::MouseButtonPress, QPointF(750, 650), Qt::LeftButton, Qt::LeftButton);
  mouseAt(s.view, QEvent::MouseMove, QPointF(760, 660), Qt::NoButton, Qt::LeftButton);
  // The mark must be gone while the button is still held, not just after the release.
  EXPECT_FALSE(s.view.isSelectionAutoPlaced());
  mouseAt(s.view, QEvent::MouseButtonRelease, QPointF(760, 660), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(s.view.selection, QRect(710, 510, 100, 300));
  runs = runsAbove(s.view, 760);
  const std::vector<std::pair<QRgb, int>> yellow{{qRgb(100, 97, 2), 1}, {qRgb(255, 208, 15), 4}, {qRgb(100, 97, 2), 1}};
  EXPECT_EQ(runs, yellow) << describe(runs).toStdString();

  // The other view of a split layout: the same selection in grey.
  ProfilePageView other(nullptr, false);
  other.resize(900, 800);
  other.show();
  setUpProfileView(other, false);
  // Both views show the one picture that `s` owns; `other` is declared later and so is destroyed
  // before it.
  other.setSrcImage(s.image.get(), nullptr, QRect(), false);
  DependentView entry;
  entry.view = &other;
  entry.syncImage = true;
  s.view.dependents.push_back(entry);
  s.view.setSelection(QRect(700, 500, 100, 300), false);
  // Nothing set this on `other` directly: it came through the list of dependents.
  EXPECT_EQ(other.selection, QRect(700, 500, 100, 300));
  runs = runsAbove(other, 750);
  const std::vector<std::pair<QRgb, int>> grey{{qRgb(64, 64, 64), 1}, {qRgb(192, 192, 192), 4}, {qRgb(64, 64, 64), 1}};
  EXPECT_EQ(runs, grey) << describe(runs).toStdString();
}

TEST(ProfilePageView, PutTouchesTheBorders) {
  ShownProfile s(flat(1600, 1400));
  doubleClick(s.view, QPointF(500, 500));
  EXPECT_EQ(s.view.selection, QRect(404, 404, 192, 192));
  EXPECT_TRUE(s.view.hasSelection());
  // Near the right and bottom borders, from no selection, a small one and a large one.
  for (const QRect &before : {QRect(), QRect(0, 0, 20, 20), QRect(0, 0, 1000, 1000)}) {
    ShownProfile t(flat(1600, 1400));
    if (!before.isNull())
      t.view.setSelection(before, false);
    t.view.centerOn(QPointF(1500, 1300));
    doubleClick(t.view, QPointF(1590, 1390));
    // Centred on the click, the frame would run from 1590 - 96 = 1494 to 1686, past the width of
    // 1600. It is shifted to 1600 - 192 = 1408, and in height to 1400 - 192 = 1208, and keeps its
    // full size. A second click on the same point must change nothing.
    EXPECT_EQ(t.view.selection, QRect(1408, 1208, 192, 192)) << before.width();
    doubleClick(t.view, QPointF(1590, 1390));
    EXPECT_EQ(t.view.selection, QRect(1408, 1208, 192, 192)) << before.width();
  }
  // Near the top-left corner.
  s.view.centerOn(QPointF(0, 0));
  doubleClick(s.view, QPointF(5, 7));
  EXPECT_EQ(s.view.selection, QRect(0, 0, 192, 192));
  // An image smaller than the put size: the image's size.
  ShownProfile small(flat(100, 80));
  doubleClick(small.view, QPointF(50, 40));
  EXPECT_EQ(small.view.selection, QRect(0, 0, 100, 80));
  // The largest class when no put size is set.
  s.view.putSize = QSize(-1, -1);
  s.view.centerOn(QPointF(800, 700));
  doubleClick(s.view, QPointF(800, 700));
  // Centred with a side of 512: 800 - 256 = 544 and 700 - 256 = 444.
  EXPECT_EQ(s.view.selection, QRect(544, 444, 512, 512));
}

TEST(ProfilePageView, HintAndWarningPlacement) {
  ShownProfile s(flat(1600, 1400));
  ProfilePageHintGraphicsItem &item = *s.view.hintItem;
  const QRect port = s.view.viewport()->rect();
  auto frameTop = [&] {
    return int(std::floor(s.view.viewportTransform().map(QPointF(s.view.selection.topLeft())).y() + 0.5));
  };
  auto frameBottom = [&] {
    // QRect::bottomRight() is the last pixel inside, so one is added to reach the edge and taken
    // off again after mapping. For rows 600 to 699 the edge is 700 and the result is the viewport
    // row of 699.
    return int(s.view.viewportTransform().map(QPointF(s.view.selection.bottomRight() + QPoint(1, 1))).y()) - 1;
  };
  // Worked out anew at each call, since the place changes with the selection, the text and whether
  // the hint box is shown.
  auto block = [&] {
    const QTransform t = s.view.viewportTransform();
    return item.warningBlockRect(t.dx(), t.dy(), port);
  };
  auto box = [&] {
    const QTransform t = s.view.viewportTransform();
    return item.hintBoxRect(t.dx(), t.dy(), port);
  };
  s.view.showHintWarning(QColor(220, 220, 220), QStringLiteral("Area 100 x 100, noise level 2.31"));
  s.view.setSelection(QRect(700, 600, 100, 100), false);
  ASSERT_TRUE(item.isVisible());
  // The thickness of the line plus an outline pixel on either side, so 4 + 2 = 6 for a line of
  // four. Read after setSelection, which picks the pen for the size.
  const int c = s.view.framePen.width() + 2;
  EXPECT_LT(block().bottom(), frameTop() - c);
  // The hint box goes above near the bottom of the viewport, the warning above the box.
  s.view.showHint(QColor(255, 255, 0), QColor(255, 0, 0), QStringLiteral(" clipping in \n red channel "));
  s.view.setSelection(QRect(700, 1380, 100, 15), false);
  ASSERT_LT(box().top(), frameTop());
  EXPECT_LT(block().bottom(), box().top());
  // Near the top there is no room above: below the frame (and below a box shown below it).
  s.view.setSelection(QRect(700, 3, 100, 100), false);
  EXPECT_GT(block().top(), frameBottom());
  EXPECT_GT(box().top(), frameBottom());
  EXPECT_GE(block().top(), box().bottom());
  s.view.hideHint();
  EXPECT_GT(block().top(), frameBottom());
  // At the right border a long line stays inside the viewport.
  s.view.showHintWarning(QColor(220, 220, 220), QString(60, QLatin1Char('W')));
  s.view.setSelection(QRect(1580, 600, 20, 20), false);
  EXPECT_LE(block().right(), port.right());
  // The left side is checked as well: a line pushed in from the right must not run out on the
  // left.
  EXPECT_GE(block().left(), port.left());
  // hideHint leaves the warning; no selection hides everything.
  s.view.showHint(QColor(255, 255, 0), QColor(255, 0, 0), QStringLiteral("x"));
  s.view.hideHint();
  // The two texts have a flag each but share one item, so taking the hint away must not hide the
  // item while the warning is shown.
  EXPECT_TRUE(item.warningVisible);
  EXPECT_FALSE(item.textVisible);
  EXPECT_TRUE(item.isVisible());
  s.view.clearSelection();
  EXPECT_FALSE(item.isVisible());
  s.view.hideHintWarning();
  EXPECT_FALSE(item.warningVisible);
}

TEST(ProfilePageView, PaintStaysInsideTheBoundingRectangle) {
  ShownProfile s(flat(1600, 1400));
  struct Case {
    QRect selection;
    bool hint;
    const char *warning;
  };
  const Case cases[] = {
      {QRect(700, 600, 100, 100), true, "Area 100 x 100\nnoise level 2.31"}, // above
      {QRect(700, 1380, 100, 15), true, "Area 100 x 15"},                    // box and warning above
      {QRect(700, 3, 100, 100), true, "Area 100 x 100\nsecond line"},        // both below
      {QRect(1590, 600, 8, 20), false, "A long warning line at the right border"},
      {QRect(700, 600, 5, 5), true, "Tiny frame, wide text"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.warning);
    s.view.setSelection(c.selection, false);
    s.view.centerOn(QRectF(c.selection).center()); // the main view stays where it was: bring the frame in
    if (c.hint)
      s.view.showHint(QColor(255, 255, 0), QColor(255, 0, 0), QStringLiteral(" clipping in \n red channel "));
    else
      s.view.hideHint();
    s.view.showHintWarning(QColor(220, 220, 220), QString::fromUtf8(c.warning));
    // The view is grabbed with and without the item, so the pixels that differ are those it
    // painted. Paint outside the bounding rectangle could be left behind when the item moves,
    // because the scene relies on that rectangle to know what to repaint.
    const QImage with = grabPixels(&s.view);
    s.view.hintItem->setVisible(false);
    const QImage without = grabPixels(&s.view);
    s.view.hintItem->setVisible(true);
    // Scene coordinates become viewport pixels, widened to whole ones; one more pixel on each side
    // allows for rounding.
    const QRect bounds =
        s.view.viewportTransform().mapRect(s.view.hintItem->sceneBoundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
    int changed = 0, outside = 0;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x)
        if (with.pixel(x, y) != without.pixel(x, y)) {
          ++changed;
          if (!bounds.contains(x, y))
            ++outside;
        }
    // Gives the next check its meaning: with the item off screen both grabs would be equal and
    // nothing could lie outside.
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0);
  }
}

TEST(ProfilePageViewScreenshots, FramesHintsAndWarnings) {
  auto chart = makeChart(1400, 1100, kSampleUInt8, false, false);
  ShownProfile s(std::move(chart), true, QSize(700, 640));
  const auto classes = profileSizeClasses(true);
  for (int i = 0; i < classes.size(); ++i) {
    const int size = classes[i].size.width();
    // Centred on the chart's middle, (700, 550): a side of 512 begins at (444, 294).
    s.view.setSelection(QRect(700 - size / 2, 550 - size / 2, size, size), false);
    s.view.showHintWarning(QColor(220, 220, 220), QStringLiteral("%1 x %1").arg(size));
    EXPECT_TRUE(grabPixels(&s.view).save(
        screenshotPath(QStringLiteral("viewer"), QStringLiteral("selection_class%1.png").arg(i + 1))));
  }
  s.view.hideHintWarning();
  s.view.setSelection(QRect(600, 450, 200, 200), true);
  EXPECT_TRUE(
      grabPixels(&s.view).save(screenshotPath(QStringLiteral("viewer"), QStringLiteral("selection_autoplaced.png"))));

  ShownProfile other(makeChart(1400, 1100, kSampleUInt8, false, false), false, QSize(700, 640));
  other.view.setSelection(QRect(600, 450, 200, 200), false);
  EXPECT_TRUE(grabPixels(&other.view)
                  .save(screenshotPath(QStringLiteral("viewer"), QStringLiteral("selection_split_grey.png"))));

  s.view.setSelection(QRect(600, 450, 200, 120), false);
  s.view.showHint(QColor(255, 255, 0), QColor(255, 0, 0), QStringLiteral(" clipping in \n red, green channels "));
  s.view.showHintWarning(QColor(220, 220, 220), QStringLiteral("Noise level 2.31 (profile 2.05)"));
  EXPECT_TRUE(grabPixels(&s.view).save(
      screenshotPath(QStringLiteral("viewer"), QStringLiteral("selection_hint_warning_above.png"))));
  // The hint and the warning stay on for this picture and the next; only the frame moves, first to
  // 4 rows below the top, then to 10 rows above the bottom.
  s.view.setSelection(QRect(600, 4, 200, 120), false);
  EXPECT_TRUE(grabPixels(&s.view).save(
      screenshotPath(QStringLiteral("viewer"), QStringLiteral("selection_hint_warning_below.png"))));
  s.view.setSelection(QRect(600, 1040, 200, 50), false);
  EXPECT_TRUE(grabPixels(&s.view).save(
      screenshotPath(QStringLiteral("viewer"), QStringLiteral("selection_hint_box_above.png"))));
}

TEST(ProfilePageView, AnyStoredRectangleIsFramedWithoutFault) {
  ShownProfile s(flat(400, 300), true, QSize(300, 200));
  s.view.showHint(QColor(255, 255, 0), QColor(255, 0, 0), QStringLiteral("a\nb"));
  s.view.showHintWarning(QColor(220, 220, 220), QStringLiteral("warning"));
  for (int zoomIndex : {0, 8, 12})
    for (const QRect &r :
         {QRect(), QRect(300, 200, -50, -40), QRect(350, 250, 500, 500), QRect(-100000, -100000, 1000000, 1000000)}) {
      s.view.changeZoom(zoomIndex);
      s.view.setSelection(r, false);
      // setSelection keeps these rectangles as given, without fitting them to the picture, so
      // hitTest and the painting have to cope with empty, negative and far too large ones.
      EXPECT_EQ(s.view.selection, r);
      // Larger than every class: the no-class hairline.
      if (r.width() > 512) {
        // Only the last rectangle gets here: 500 × 500 reaches past the picture but is still below
        // 512.
        EXPECT_EQ(s.view.framePen.color(), QColor(255, 15, 15, 127));
      }
      // This only has to return; the answer is not looked at. The grab that follows makes the view
      // paint the rectangle.
      s.view.hitTest(QPointF(100, 100));
      EXPECT_FALSE(grabPixels(&s.view).isNull());
    }
}
