// The navigator: the reduced copy and its stamps, the overview's size limit, cursor, mouse, wheel and pixels.
#include "ui/viewer/ZoomViewNavigator.h"

#include "engine/foundation/Image.h"
#include "tests/support/ui/ProfileViewFixtures.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/viewer/ZoomView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace viewerfixtures;

namespace {

/// A parent that counts the mouse events its child passes on.
class CountingParent : public QWidget {
public:
  int presses = 0, moves = 0, releases = 0;

protected:
  // QWidget's own mouse handlers ignore the event, while these leave it accepted. An event the
  // navigator passes on is therefore counted once here and goes no further up.
  void mousePressEvent(QMouseEvent *) override { ++presses; }
  void mouseMoveEvent(QMouseEvent *) override { ++moves; }
  void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

// `pos` is in the widget's own coordinates, and the global position is derived from it so that the
// two agree. `buttons` is the state after the event: a press includes its button, a release no
// longer does. Delivery is synchronous, so checks can follow the call directly.
void mouse(QWidget &w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

// Only the vertical angle delta is filled in, the pixel delta stays null. A delta of 120 is one
// notch of an ordinary wheel.
void wheel(QWidget &w, int delta) {
  QWheelEvent event(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&w, &event);
}

/// A shown 200 x 150 view at 100 % over an 800 x 600 flat image, followed by a 162 x 122 navigator
/// (overview 160 x 120, scale 0.2).
struct Followed {
  // The view has its image before the navigator is attached, so setZoomView itself must pick up
  // the current image; no later change announces it. The members are destroyed in reverse order,
  // navigator first and image last, so the raw pointers passed here stay valid throughout.
  explicit Followed(QSize viewSize = QSize(200, 150), int64_t w = 800, int64_t h = 600)
      : image(makeFlat(w, h, kSampleUInt8, true, false, 0.0f)), view(nullptr, true) {
    view.resize(viewSize);
    view.show();
    view.setSrcImage(image.get(), nullptr, QRect(), false);
    navigator.resize(162, 122);
    navigator.setZoomView(&view);
  }
  // In image pixels, not overview pixels; divide an overview distance by the scale to compare the
  // two.
  QRectF area() { return view.visibleImageArea(0); }
  std::unique_ptr<Image> image;
  ZoomView view;
  ZoomViewNavigator navigator;
};

/// `src` drawn over `dst` with the source's alpha, per channel.
QColor over(const QColor &src, const QColor &dst) {
  const double a = src.alphaF();
  return QColor(int(std::lround(src.red() * a + dst.red() * (1 - a))),
                int(std::lround(src.green() * a + dst.green() * (1 - a))),
                int(std::lround(src.blue() * a + dst.blue() * (1 - a))));
}

// The default tolerance absorbs rounding differences between the painter's blending and the
// arithmetic in over(). Pass 0 where nothing is blended.
void expectNear(QRgb actual, const QColor &expected, int tolerance = 3) {
  EXPECT_NEAR(qRed(actual), expected.red(), tolerance);
  EXPECT_NEAR(qGreen(actual), expected.green(), tolerance);
  EXPECT_NEAR(qBlue(actual), expected.blue(), tolerance);
}

/// A dependent view that counts how often its main view syncs it.
class SyncCountingView : public ZoomView {
public:
  SyncCountingView() : ZoomView(nullptr, false) {}
  // The base call has to stay: the test also checks that this view really ends up at the main
  // view's position.
  void syncStateFrom(ZoomView *source, const DependentView &entry) override {
    ++syncs;
    ZoomView::syncStateFrom(source, entry);
  }
  int syncs = 0;
};

} // namespace

// The copy has to fit 480 x 360, and the tighter side sets the scale. For 6000 x 4000 the
// candidates are 480 / 6000 = 0.08 and 360 / 4000 = 0.09; 0.08 wins and gives 480 x 320.
TEST(ZoomViewNavigator, CopySizeAndScaleTable) {
  struct Row {
    int64_t w, h;
    QSize copy;
    // The unrounded ratio. For 1 x 1000 it stays 0.36 although the copy's width is raised from
    // 0.36 to 1.
    double copyScale;
  };
  // The two thin rows would give a zero side without the one-pixel floor.
  const Row rows[] = {{6000, 4000, {480, 320}, 0.08},
                      {3000, 4000, {270, 360}, 0.09},
                      {480, 360, {480, 360}, 1.0},
                      {1, 1000, {1, 360}, 0.36},
                      {1000, 1, {480, 1}, 0.48}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.w << " x " << row.h);
    auto image = makeFlat(row.w, row.h, kSampleUInt8, true, false, 90.0f);
    ZoomViewNavigator navigator;
    navigator.resize(102, 82);
    // The slot is called directly with no view attached, so copy and overview must come from the
    // image alone.
    navigator.onZoomViewSrcImageChanged(image.get());
    EXPECT_EQ(QSize(int(navigator.sourceCopy.width), int(navigator.sourceCopy.height)), row.copy);
    EXPECT_NEAR(navigator.copyScale, row.copyScale, 1e-12);
    ASSERT_NE(navigator.overview, nullptr);
    // The overview fills the whole inside of the one-pixel frame for every row, whatever the
    // image's proportions: 102 x 82 leaves 100 x 80.
    EXPECT_EQ(navigator.imageRect, QRect(1, 1, 100, 80));
    EXPECT_EQ(navigator.overview->pixel(50, 40), qRgb(90, 90, 90));
  }
}

TEST(ZoomViewNavigator, NothingForNullOrEmptySources) {
  ZoomViewNavigator navigator;
  navigator.resize(100, 100);
  navigator.onZoomViewSrcImageChanged(nullptr);
  // One zero side is enough to count as empty, even with a height of 50.
  auto empty = geometryOnly(0, 50);
  navigator.onZoomViewSrcImageChanged(empty.get());
  EXPECT_FALSE(navigator.hasCopy);
  EXPECT_EQ(navigator.overview, nullptr);
}

TEST(ZoomViewNavigator, ContentStamps) {
  ZoomViewNavigator navigator;
  navigator.resize(100, 100);
  // A stamped source announced twice (another page with the same image) is copied once.
  auto stamped = makeFlat(64, 64, kSampleUInt8, true, false, 40.0f);
  // Same stamp but different pixels, so the result shows that the stamp decides, not the content.
  auto sameStamp = makeFlat(64, 64, kSampleUInt8, true, false, 200.0f);
  sameStamp->contentStamp = stamped->contentStamp;
  navigator.onZoomViewSrcImageChanged(stamped.get());
  navigator.sourceCopy.planes[0][0] = 7; // a copy made again would overwrite this
  navigator.onZoomViewSrcImageChanged(sameStamp.get());
  EXPECT_EQ(navigator.sourceCopy.planes[0][0], 7);

  // Sources never stamped (stamp 0) each get their own overview.
  auto first = makeFlat(64, 64, kSampleUInt8, true, false, 10.0f);
  auto second = makeFlat(64, 64, kSampleUInt8, true, false, 220.0f);
  // The two zeros are equal, yet must not count as a match. The grey values 10 and 220 show which
  // source the overview was made from.
  first->contentStamp = 0;
  second->contentStamp = 0;
  navigator.onZoomViewSrcImageChanged(first.get());
  EXPECT_EQ(navigator.overview->pixel(10, 10), qRgb(10, 10, 10));
  navigator.onZoomViewSrcImageChanged(second.get());
  EXPECT_EQ(navigator.overview->pixel(10, 10), qRgb(220, 220, 220));
}

TEST(ZoomViewNavigator, TooSmallShowsOnlyTheFrameAndPassesTheMouseOn) {
  // One short side is enough to lose the overview, whichever it is.
  for (QSize size : {QSize(39, 100), QSize(100, 39)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    Followed f;
    CountingParent parent;
    parent.resize(200, 200);
    f.navigator.setParent(&parent);
    f.navigator.setFrameShape(QFrame::Panel);
    f.navigator.setFrameShadow(QFrame::Sunken);
    f.navigator.resize(size);
    // A hidden widget receives its resize event only when it is shown, so this brings the new size
    // to the navigator before the overview is checked.
    parent.show();
    EXPECT_EQ(f.navigator.overview, nullptr);
    const QRectF before = f.area();
    mouse(f.navigator, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    mouse(f.navigator, QEvent::MouseMove, QPoint(25, 25), Qt::NoButton, Qt::LeftButton);
    mouse(f.navigator, QEvent::MouseButtonRelease, QPoint(25, 25), Qt::LeftButton, Qt::NoButton);
    wheel(f.navigator, 120);
    EXPECT_EQ(parent.presses, 1);
    EXPECT_EQ(parent.moves, 1);
    EXPECT_EQ(parent.releases, 1);
    EXPECT_EQ(f.area(), before);
    EXPECT_EQ(f.view.zoomIndex, 8);
    // The black image does not show: the inside is the frame's background.
    const QImage pixels = grabPixels(&f.navigator);
    // The image is black, so a painted overview would make the middle pixel black.
    EXPECT_NE(pixels.pixel(size.width() / 2, size.height() / 2), qRgb(0, 0, 0));
    // The parent is declared after `f` and destroyed before it. A widget deletes its children, and
    // the navigator is a member of `f`, not a heap object, so it must be detached first.
    f.navigator.setParent(nullptr);
  }
}

TEST(ZoomViewNavigator, WholeImageVisibleDrawsNoRectangle) {
  // A large image at a low scale and a small one at a scale near 1: both fit their views at 100 %.
  const struct {
    int64_t w, h;
    QSize viewSize;
  } rows[] = {{320, 240, {400, 300}}, {150, 100, {300, 300}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << row.w << " x " << row.h);
    Followed f(row.viewSize, row.w, row.h);
    ASSERT_NE(f.navigator.overview, nullptr);
    // visibleRect is relative to the overview's corner, hence the shift by the frame. The
    // intersection allows it to reach beyond the image.
    EXPECT_EQ(f.navigator.visibleRect.translated(1, 1) & f.navigator.imageRect, f.navigator.imageRect);
    EXPECT_EQ(shapeOf(f.navigator), Qt::ArrowCursor);
    f.navigator.show();
    const QImage pixels = grabPixels(&f.navigator);
    // Black image, no red anywhere inside.
    for (int y = 1; y < 121; y += 7)
      for (int x = 1; x < 161; x += 7)
        ASSERT_EQ(pixels.pixel(x, y), qRgb(0, 0, 0)) << x << ", " << y;
  }
}

TEST(ZoomViewNavigator, CursorShapes) {
  Followed f;
  // updateCursor takes widget coordinates, so its point (10, 10) is (9, 9) in the overview. The
  // visible part is at most 200 * 0.2 = 40 by 30 pixels, which leaves (100, 100) outside.
  ASSERT_TRUE(f.navigator.visibleRect.contains(QPoint(9, 9)));
  f.navigator.updateCursor(QPoint(10, 10));
  EXPECT_EQ(shapeOf(f.navigator), Qt::OpenHandCursor);
  f.navigator.updateCursor(QPoint(100, 100));
  EXPECT_EQ(shapeOf(f.navigator), Qt::PointingHandCursor);
  // A drag in progress outranks the position: the same point gave the pointing hand just before.
  f.navigator.dragging = true;
  f.navigator.updateCursor(QPoint(100, 100));
  EXPECT_EQ(shapeOf(f.navigator), Qt::ClosedHandCursor);
}

TEST(ZoomViewNavigator, ClickOutsideCentresTheView) {
  Followed f;
  const double scale = f.navigator.scale;
  ASSERT_NEAR(scale, 0.2, 1e-12);
  const QPoint click(101, 61);
  mouse(f.navigator, QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(f.view.panning);
  mouse(f.navigator, QEvent::MouseButtonRelease, click, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(f.view.panning);
  const QRectF a = f.area();
  // (101 - 1) / 0.2 = 500 and (61 - 1) / 0.2 = 300. The tolerance 1 / scale is 5 image pixels, the
  // size of one overview pixel.
  const QPointF clicked((click.x() - 1) / scale, (click.y() - 1) / scale);
  EXPECT_NEAR(a.center().x(), clicked.x(), 1 / scale);
  EXPECT_NEAR(a.center().y(), clicked.y(), 1 / scale);
}

TEST(ZoomViewNavigator, PressInsideGrabsAndDragKeepsTheGrabPoint) {
  Followed f;
  const QRectF start = f.area();
  mouse(f.navigator, QEvent::MouseMove, QPoint(11, 11), Qt::NoButton, Qt::NoButton);
  mouse(f.navigator, QEvent::MouseButtonPress, QPoint(11, 11), Qt::LeftButton, Qt::LeftButton);
  // The press at (11, 11) less the frame's (1, 1) is 10 pixels into the rectangle, which starts at
  // the overview's corner.
  EXPECT_EQ(f.navigator.grabOffset, QPoint(10, 10));
  EXPECT_EQ(shapeOf(f.navigator), Qt::ClosedHandCursor);
  EXPECT_NEAR(f.area().left(), start.left(), 1.0); // a grab where it lies moves nothing
  // The rectangle's corner would go to (20, 10), (60, 40) and (40, 30), all within the overview,
  // so clamping at the image border never disturbs the grab point.
  for (QPoint p : {QPoint(31, 21), QPoint(71, 51), QPoint(51, 41)}) {
    mouse(f.navigator, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    const QPoint grabbed = f.navigator.visibleRect.topLeft() + f.navigator.imageRect.topLeft() + QPoint(10, 10);
    EXPECT_NEAR(grabbed.x(), p.x(), 1);
    EXPECT_NEAR(grabbed.y(), p.y(), 1);
  }
  EXPECT_TRUE(f.view.panning);
}

TEST(ZoomViewNavigator, ReleaseEndsThePanAndSyncsOnce) {
  Followed f;
  SyncCountingView dependent;
  dependent.resize(200, 150);
  dependent.show();
  dependent.setSrcImage(f.image.get(), nullptr, QRect(), false);
  DependentView entry;
  entry.view = &dependent;
  entry.copyScroll = true;
  entry.scrollSyncWhenSettled = true;
  f.view.dependents.push_back(entry);

  mouse(f.navigator, QEvent::MouseButtonPress, QPoint(11, 11), Qt::LeftButton, Qt::LeftButton);
  mouse(f.navigator, QEvent::MouseMove, QPoint(61, 41), Qt::NoButton, Qt::LeftButton);
  QSignalSpy settled(&f.view, &ZoomView::visibleAreaChanged);
  // Clears what the press and the move may have caused, so the count covers the release alone.
  dependent.syncs = 0;
  mouse(f.navigator, QEvent::MouseButtonRelease, QPoint(61, 41), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(f.view.panning);
  // Must be an ASSERT, since last() below needs a non-empty list.
  ASSERT_GE(settled.count(), 1);
  EXPECT_FALSE(settled.last().at(0).value<Bool>());
  EXPECT_EQ(dependent.syncs, 1);
  EXPECT_NEAR(dependent.visibleImageArea(0).left(), f.area().left(), 1.0);
}

TEST(ZoomViewNavigator, WheelZoomsTheView) {
  // The view starts at index 8. A delta of 0 zooms out like a negative one.
  const struct { int delta, zoomIndex; } rows[] = {{120, 9}, {-120, 7}, {0, 7}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.delta);
    Followed f;
    wheel(f.navigator, row.delta);
    EXPECT_EQ(f.view.zoomIndex, row.zoomIndex);
  }
}

TEST(ZoomViewNavigator, VisibleRectanglePixels) {
  Followed f;
  // Moves the rectangle away from the overview's borders, so that all four edges and the pixel
  // beyond the right one can be read.
  f.view.scrollToImagePoint(QPoint(300, 200));
  f.navigator.show();
  const QRect v = f.navigator.visibleRect.translated(f.navigator.imageRect.topLeft());
  ASSERT_GT(v.width(), 4);
  ASSERT_GT(v.height(), 4);
  const QImage pixels = grabPixels(&f.navigator);
  const QColor black(0, 0, 0);
  const QColor fill = over(QColor(255, 74, 74, 127), black);
  // The edge lines lie on top of the fill, so they are blended with it and not with black. Dark
  // comes to about (232, 67, 67) and light to (232, 111, 111); only green and blue tell them
  // apart, well beyond the tolerance of 3.
  const QColor dark = over(QColor(255, 74, 74, 210), fill);
  const QColor light = over(QColor(255, 127, 127, 210), fill);
  expectNear(pixels.pixel(v.center()), fill);
  expectNear(pixels.pixel(v.right(), v.center().y()), dark);
  expectNear(pixels.pixel(v.center().x(), v.bottom()), dark);
  expectNear(pixels.pixel(v.left(), v.center().y()), light);
  expectNear(pixels.pixel(v.center().x(), v.top()), light);
  // Outside the rectangle the overview stays as drawn.
  EXPECT_EQ(pixels.pixel(v.right() + 3, v.center().y()), qRgb(0, 0, 0));
}

TEST(ZoomViewNavigator, SelectionFrameOfASelectionView) {
  auto image = makeFlat(800, 600, kSampleUInt8, true, false, 0.0f);
  ProfilePageView view(nullptr, true);
  setUpProfileView(view, true);
  view.resize(400, 300);
  view.show();
  view.setSrcImage(image.get(), nullptr, QRect(), false);
  view.changeZoom(0); // the whole image visible: no red rectangle over the frame
  ZoomViewNavigator navigator;
  navigator.resize(162, 122);
  navigator.setZoomView(&view);
  view.setSelection(QRect(400, 300, 200, 150), Bool(false));
  // The scale is 160 / 800 = 0.2, so 400, 300, 200 and 150 become 80, 60, 40 and 30, relative to
  // the overview's corner.
  EXPECT_EQ(navigator.selectionRect, QRect(80, 60, 40, 30));
  const QColor colour = view.selectionFrameColor();
  // Alpha 0 is what the navigator holds when there is no frame, so without this check two
  // transparent colours could pass as equal.
  EXPECT_NE(colour.alpha(), 0);
  EXPECT_EQ(navigator.selectionColor, colour);
  navigator.show();
  const QImage pixels = grabPixels(&navigator);
  const QRect s = navigator.selectionRect.translated(1, 1);
  expectNear(pixels.pixel(s.left(), s.center().y()), colour, 0);
  expectNear(pixels.pixel(s.center().x(), s.top()), colour, 0);
  // Only the outline is drawn; the inside keeps the black of the image.
  expectNear(pixels.pixel(s.center()), QColor(0, 0, 0), 0);
}

TEST(ZoomViewNavigator, ViewWithoutSelectionDrawsNoFrame) {
  Followed f;
  EXPECT_TRUE(f.navigator.selectionRect.isEmpty());
  EXPECT_EQ(f.navigator.selectionColor.alpha(), 0);
}

TEST(ZoomViewNavigator, DetachingKeepsTheOverviewAndStopsFollowing) {
  Followed f;
  ZoomView *view = &f.view;
  f.navigator.setZoomView(nullptr);
  EXPECT_NE(f.navigator.overview, nullptr);
  wheel(f.navigator, 120);
  EXPECT_EQ(view->zoomIndex, 8);
  // A view that dies first leaves no dangling reference.
  auto other = std::make_unique<ZoomView>(nullptr, true);
  other->setSrcImage(f.image.get(), nullptr, QRect(), false);
  f.navigator.setZoomView(other.get());
  other.reset();
  mouse(f.navigator, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
  f.navigator.resize(150, 100);
  // The navigator's reference becomes null when the view is destroyed, so the press above finds
  // nothing to pan.
  EXPECT_EQ(f.navigator.view, nullptr);
}
