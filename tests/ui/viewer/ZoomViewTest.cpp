// The zoom view: wheel and fit tables, pans and gestures, read-out, caption, progress bar, sync, lifetimes.
#include "ui/viewer/ZoomView.h"

#include "engine/foundation/Image.h"
#include "task/ImageWithLevels.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"
#include "ui/viewer/ZoomViewProgressBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

using namespace viewerfixtures;

namespace {

/// A shown view of `size` over `image` at 100 %.
struct ShownView {
  // The image is handed over as a bare pointer, so the callers declare it before the ShownView and
  // it is destroyed after the view. Resizing before show gives the view its final size when the
  // image arrives, and the tests' scroll and fit numbers rest on that size.
  ShownView(const Image *image, QSize size = QSize(400, 300)) : view(nullptr, true) {
    view.resize(size);
    view.show();
    view.setSrcImage(image, nullptr, QRect(), false);
  }
  ZoomView view;
};

// The pixel delta is left empty and `delta` goes into the vertical angle delta, where 120 is one
// notch of an ordinary wheel. The position is (10, 10) in each call, so a test that needs another
// anchor has to move the mouse first. Delivery is synchronous: the view has handled the event when
// this returns.
void wheel(ZoomView &view, int delta) {
  QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &event);
}

// `button` is the one that caused the event and `buttons` is the state after it, as Qt delivers
// them: a move passes NoButton plus the held buttons, and a release no longer lists the released
// button in `buttons`.
void mouse(ZoomView &view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &event);
}

/// Counts the overlay updates a subclass would make.
class CountingView : public ZoomView {
public:
  CountingView() : ZoomView(nullptr, true) {}
  // Counts first and then forwards to the base class, so the real overlay work still happens and
  // the view behaves as it would without the counter.
  void updateOverlayItems(bool showProgress) override {
    ++overlayUpdates;
    ZoomView::updateOverlayItems(showProgress);
  }
  int overlayUpdates = 0;
};

} // namespace

// The table has indices 0 to 12, index 8 is 100 %, and an index outside gives -1.0 instead of a
// read past the end. Since 1.5 is a tie between indices 8 and 9, index 9 must be 2.0. Factors
// below or above the table end at its first or last index.
TEST(ZoomView, Statics) {
  EXPECT_EQ(ZoomView::zoomCount(), 13);
  EXPECT_EQ(ZoomView::zoomValue(8), 1.0);
  EXPECT_EQ(ZoomView::zoomValue(-1), -1.0);
  EXPECT_EQ(ZoomView::zoomValue(13), -1.0);
  EXPECT_EQ(ZoomView::nearestZoomIndex(1.6), 9);
  EXPECT_EQ(ZoomView::nearestZoomIndex(1.5), 8); // a tie: the lower index
  EXPECT_EQ(ZoomView::nearestZoomIndex(-4), 0);
  EXPECT_EQ(ZoomView::nearestZoomIndex(1e6), 12);
  EXPECT_EQ(ZoomView::componentModeName(8), QStringLiteral("Y Mid"));
  EXPECT_EQ(ZoomView::clampInterval(0, 100, -5, 10), 0);
  // An interval of length 10 starting at 95 would reach 105, so its start moves back to 90. A
  // start that already fits, such as 40, is returned unchanged.
  EXPECT_EQ(ZoomView::clampInterval(0, 100, 95, 10), 90);
  EXPECT_EQ(ZoomView::clampInterval(0, 100, 40, 10), 40);
}

TEST(ZoomView, WheelTable) {
  auto image = geometryOnly(800, 600);
  ShownView s(image.get());
  QSignalSpy spy(&s.view, &ZoomView::zoomIndexChanged);
  // Two notches in one event still move one step, from 8 to 9, and leave no remainder for the next
  // event.
  wheel(s.view, 240);
  EXPECT_EQ(s.view.zoomIndex, 9);
  EXPECT_EQ(s.view.wheelAccumulator, 0);
  // Half a notch is kept in the accumulator and changes nothing; the second half completes 120 and
  // makes the step from 9 to 10. Wheels that report small deltas depend on this.
  wheel(s.view, 60);
  EXPECT_EQ(s.view.zoomIndex, 9);
  wheel(s.view, 60);
  EXPECT_EQ(s.view.zoomIndex, 10);
  // One step down uses up 120 of the 130, and the remaining -10 stays in the accumulator with its
  // sign. The three signals counted below are 8 to 9, 9 to 10 and 10 to 9.
  wheel(s.view, -130);
  EXPECT_EQ(s.view.zoomIndex, 9);
  EXPECT_EQ(s.view.wheelAccumulator, -10);
  EXPECT_EQ(spy.count(), 3);
  // At the last index neither a full notch nor zoomIn() may emit the signal, because the index
  // does not change. The accumulator is cleared first so that the old -10 does not keep 120 from
  // completing a notch. The same is checked at index 0 in the other direction.
  s.view.changeZoom(12);
  spy.clear();
  s.view.wheelAccumulator = 0;
  wheel(s.view, 120);
  s.view.zoomIn();
  EXPECT_EQ(spy.count(), 0);
  s.view.changeZoom(0);
  spy.clear();
  wheel(s.view, -120);
  s.view.zoomOut();
  EXPECT_EQ(spy.count(), 0);
  // Any delta: the index stays in the table.
  for (int delta : {INT32_MAX, INT32_MIN, 1, -1})
    wheel(s.view, delta);
  EXPECT_GE(s.view.zoomIndex, 0);
  EXPECT_LE(s.view.zoomIndex, 12);
}

TEST(ZoomView, FitTable) {
  struct Case {
    int64_t w, h;
    bool allowZoomIn;
    int expected;
  };
  // In a view of 800 by 600, the first image fits at about 800 / 4000 = 0.2. A 100 by 100 image
  // could grow about 600 / 100 = 6 times, which gives index 11, or stays at 100 % (index 8) when
  // enlarging is not allowed. The last one needs about 0.006 and ends at the lowest index.
  const Case cases[] = {{4000, 3000, true, 4}, {100, 100, true, 11}, {100, 100, false, 8}, {100000, 100000, true, 0}};
  for (const Case &c : cases) {
    auto image = geometryOnly(c.w, c.h);
    ShownView s(image.get(), QSize(800, 600));
    s.view.zoomFit(c.allowZoomIn);
    EXPECT_EQ(s.view.zoomIndex, c.expected) << c.w;
  }
  // Hidden: recorded, carried out at the next show; a paint before it drops it.
  auto image = geometryOnly(4000, 3000);
  ZoomView hidden(nullptr, true);
  hidden.resize(800, 600);
  hidden.setSrcImage(image.get(), nullptr, QRect(), false);
  hidden.zoomFit();
  EXPECT_EQ(hidden.zoomIndex, 8);
  EXPECT_TRUE(hidden.pendingZoomFit);
  hidden.show();
  EXPECT_EQ(hidden.zoomIndex, 4);
  hidden.hide();
  // Going back to index 8 makes the outcome visible: if the request survived the paint, the next
  // show would fit the image and give index 4 again.
  hidden.changeZoom(8);
  hidden.zoomFit();
  hidden.grab(); // a paint
  EXPECT_FALSE(hidden.pendingZoomFit);
  hidden.show();
  EXPECT_EQ(hidden.zoomIndex, 8);
}

TEST(ZoomView, ZoomInKeepsTheViewportCentre) {
  auto image = geometryOnly(2000, 1500);
  ShownView s(image.get());
  s.view.changeZoom(9);
  // The scroll position lies away from the edges, so the view has room to keep its centre after
  // the step. The tolerance of one scene unit allows for scroll bars that hold whole pixels.
  s.view.horizontalScrollBar()->setValue(700);
  s.view.verticalScrollBar()->setValue(500);
  const QPointF before = s.view.mapToScene(s.view.viewport()->rect().center());
  s.view.zoomIn();
  const QPointF after = s.view.mapToScene(s.view.viewport()->rect().center());
  EXPECT_NEAR(before.x(), after.x(), 1.0);
  EXPECT_NEAR(before.y(), after.y(), 1.0);
}

TEST(ZoomView, MiddleButtonPan) {
  auto image = geometryOnly(3000, 2000);
  ShownView s(image.get());
  s.view.horizontalScrollBar()->setValue(500);
  s.view.verticalScrollBar()->setValue(400);
  QVector<bool> reported;
  // Connected after the scroll bars are set, so the list holds just the reports that come from the
  // pan itself. Reports made while panning carry true and the closing one false, which lets a
  // receiver tell an intermediate position from the final one.
  QObject::connect(&s.view, &ZoomView::visibleAreaChanged, [&](Bool pan) { reported.push_back(pan.value); });
  mouse(s.view, QEvent::MouseButtonPress, QPoint(100, 100), Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_TRUE(s.view.panning);
  EXPECT_EQ(s.view.panKind, 1);
  // The content follows the pointer, so the bars move against it: 30 to the right gives 500 - 30 =
  // 470, and 20 up gives 400 + 20 = 420.
  mouse(s.view, QEvent::MouseMove, QPoint(130, 80), Qt::NoButton, Qt::MiddleButton);
  EXPECT_EQ(s.view.horizontalScrollBar()->value(), 470);
  EXPECT_EQ(s.view.verticalScrollBar()->value(), 420);
  // A left release does not end a middle-button pan.
  mouse(s.view, QEvent::MouseButtonRelease, QPoint(130, 80), Qt::LeftButton, Qt::MiddleButton);
  EXPECT_TRUE(s.view.panning);
  mouse(s.view, QEvent::MouseButtonRelease, QPoint(130, 80), Qt::MiddleButton, Qt::NoButton);
  EXPECT_FALSE(s.view.panning);
  ASSERT_GE(reported.size(), 2);
  EXPECT_TRUE(reported.front());
  EXPECT_FALSE(reported.back());
  // Space and the left button.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(&s.view, &space);
  EXPECT_TRUE(s.view.spaceHeld);
  mouse(s.view, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(s.view.panning);
  // panKind records what started the pan: 0 for space with the left button, 1 for the middle
  // button, 2 for a gesture. A release ends the pan only if it matches that kind, so an unrelated
  // button cannot stop it.
  EXPECT_EQ(s.view.panKind, 0);
  mouse(s.view, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(s.view.panning);
  // Other keys go on to the page.
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(&s.view, &other);
  EXPECT_FALSE(other.isAccepted());
}

TEST(ZoomView, GestureHandlers) {
  auto image = geometryOnly(3000, 2000);
  ShownView s(image.get());
  s.view.horizontalScrollBar()->setValue(300);
  s.view.handlePanGesture(Qt::GestureStarted, QPointF(0, 0));
  EXPECT_TRUE(s.view.panning);
  EXPECT_EQ(s.view.panKind, 2);
  // As with the mouse, the content follows the movement: 20 to the right takes the horizontal bar
  // from 300 to 280.
  s.view.handlePanGesture(Qt::GestureUpdated, QPointF(20, 0));
  EXPECT_EQ(s.view.horizontalScrollBar()->value(), 280);
  // A mouse release does not end a gesture pan.
  mouse(s.view, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(s.view.panning);
  s.view.handlePanGesture(Qt::GestureFinished, QPointF(0, 0));
  EXPECT_FALSE(s.view.panning);

  s.view.changeZoom(8);
  // The pinch factor is applied to the zoom at the start of the gesture. From 1.0, a factor of 1.6
  // is nearest to index 9; cancelling returns to index 8, whatever factor the cancel event
  // carries.
  s.view.handlePinchGesture(Qt::GestureStarted, true, 1.0);
  s.view.handlePinchGesture(Qt::GestureUpdated, true, 1.6);
  EXPECT_EQ(s.view.zoomIndex, 9);
  s.view.handlePinchGesture(Qt::GestureCanceled, false, 1.6);
  EXPECT_EQ(s.view.zoomIndex, 8);
  // Zero, negative, not-a-number and huge factors also arrive here without a new start, since the
  // pinch was cancelled above. The result is left open except that the index must stay inside the
  // table.
  for (double bad : {0.0, -3.0, std::nan(""), 1e300}) {
    s.view.handlePinchGesture(Qt::GestureUpdated, true, bad);
    EXPECT_GE(s.view.zoomIndex, 0);
    EXPECT_LE(s.view.zoomIndex, 12);
  }
}

TEST(ZoomView, MouseReadOut) {
  // The 16-bit sample 257 * 30 = 7710 has to be read out as 30, because 65535 / 255 = 257 maps the
  // 16-bit range onto 0 to 255.
  auto image = makeFlat(50, 40, kSampleUInt16, false, false, 257 * 30);
  ShownView s(image.get());
  QSignalSpy spy(&s.view, &ZoomView::mouseCoordsChanged);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&s.view, &enter);
  mouse(s.view, QEvent::MouseMove, s.view.mapFromScene(QPointF(10, 12)), Qt::NoButton, Qt::NoButton);
  ASSERT_FALSE(spy.isEmpty());
  QList<QVariant> last = spy.takeLast();
  EXPECT_EQ(last.at(1).toPoint(), QPoint(10, 12));
  EXPECT_FLOAT_EQ(last.at(3).toFloat(), 30.0f);
  EXPECT_EQ(last.at(7).toSize(), QSize(50, 40));
  EXPECT_EQ(last.at(8).toInt(), 1);
  // Column 70 lies beyond the image width of 50 but still within the viewport. The view then
  // reports the point (-1, -1) and a value of 0 rather than reading a sample outside the image.
  // Leaving the view gives the same point.
  mouse(s.view, QEvent::MouseMove, s.view.mapFromScene(QPointF(70, 12)), Qt::NoButton, Qt::NoButton);
  last = spy.takeLast();
  EXPECT_EQ(last.at(1).toPoint(), QPoint(-1, -1));
  EXPECT_EQ(last.at(3).toFloat(), 0.0f);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&s.view, &leave);
  last = spy.takeLast();
  EXPECT_EQ(last.at(1).toPoint(), QPoint(-1, -1));
}

TEST(ZoomView, Caption) {
  auto image = geometryOnly(300, 200);
  ShownView s(image.get());
  EXPECT_FALSE(s.view.caption->isVisible()); // mode 0
  s.view.setViewerMode(8, 0);
  s.view.setImageUpdating(true);
  EXPECT_EQ(s.view.caption->text, QStringLiteral("Updating - Y Mid"));
  EXPECT_TRUE(s.view.caption->isVisible());
  // The fields are set directly, so updateCaption() has to be called for them to take effect. A
  // scroll bar drag or a pan hides the caption even though mode 8 and the update state would show
  // it.
  s.view.scrollBarDrags = 1;
  s.view.updateCaption();
  EXPECT_FALSE(s.view.caption->isVisible());
  s.view.scrollBarDrags = 0;
  s.view.panning = true;
  s.view.updateCaption();
  EXPECT_FALSE(s.view.caption->isVisible());
  s.view.panning = false;
  // The same text twice changes nothing in the scene.
  QSignalSpy changes(&s.view.m_scene, &QGraphicsScene::changed);
  s.view.caption->setText(QStringLiteral("Same"));
  QApplication::processEvents();
  changes.clear();
  s.view.caption->setText(QStringLiteral("Same"));
  QApplication::processEvents();
  EXPECT_EQ(changes.count(), 0);

  EXPECT_EQ(ZoomViewLabelGraphicsItem::captionText(false, QString()), QStringLiteral("Filtered"));
  EXPECT_EQ(ZoomViewLabelGraphicsItem::captionText(false, QStringLiteral("B")), QStringLiteral("Filtered (B)"));
  EXPECT_EQ(ZoomViewLabelGraphicsItem::captionText(true, QStringLiteral("B")), QStringLiteral("Original"));
}

TEST(ZoomView, ProgressBar) {
  QGraphicsScene scene;
  auto *parent = scene.addRect(0, 0, 10, 10);
  ZoomViewProgressBar bar(parent, nullptr);
  bar.setValue(50);
  bar.setGeometry(QRectF(10, 20, 200, 30), 2);
  // The frame is 4.0 high although the given rectangle is 30 high. At 50 % the fill is 99.5 wide,
  // half a unit short of half the given width of 200.
  EXPECT_DOUBLE_EQ(bar.frameItem->rect().height(), 4.0);
  EXPECT_DOUBLE_EQ(bar.fillItem->rect().width(), 99.5);
  bar.setVisible(true);
  bar.setValue(99);
  bar.setVisible(false);
  EXPECT_FALSE(bar.frameItem->isVisible());
  bar.setVisible(true);
  // At 99 the bar disappears at once, but at 100 hiding is delayed so that the finished state can
  // be seen. The clock starts before the hide call and thus covers the whole delay, and the hang
  // guard ends the loop if the timer never fires.
  bar.setValue(100);
  QElapsedTimer clock;
  clock.start();
  bar.setVisible(false);
  EXPECT_TRUE(bar.frameItem->isVisible());
  while (bar.frameItem->isVisible() && clock.elapsed() < kHangGuardMs)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(bar.frameItem->isVisible());
  EXPECT_GE(clock.elapsed(), ZoomViewProgressBar::kHideDelayMs);

  CountingView view;
  auto image = geometryOnly(400, 300);
  view.resize(300, 200);
  view.show();
  view.setSrcImage(image.get(), nullptr, QRect(), false);
  view.overlayUpdates = 0;
  // A repeated value of 40 causes no second overlay update, while each -1 causes one: 1 + 2 = 3.
  // Dropping repeats keeps frequent progress calls cheap.
  view.setProgress(40);
  view.setProgress(40);
  EXPECT_EQ(view.overlayUpdates, 1);
  view.setProgress(-1);
  view.setProgress(-1);
  EXPECT_EQ(view.overlayUpdates, 3);
  // An obscured rectangle over the bar's left part moves its left edge to its right edge.
  view.progress = 30;
  view.obscuredRect = QRect(0, 0, 60, 50);
  view.updateProgressBar(true, QRectF(0, 0, 400, 300));
  EXPECT_NEAR(view.progressBar->geometry.left(), view.mapToScene(QPoint(60, 0)).x(), 1.0);
}

TEST(ZoomView, SyncReachesTheOtherViewOnce) {
  auto image = geometryOnly(900, 700);
  ShownView a(image.get()), b(image.get());
  DependentView toB;
  toB.view = &b.view;
  toB.syncImage = true;
  DependentView toA;
  toA.view = &a.view;
  // Each view lists the other as a dependent, which forms a cycle. A change in `a` must reach `b`
  // without coming back as a second change, so each view emits exactly one signal.
  a.view.dependents.push_back(toB);
  b.view.dependents.push_back(toA);
  QSignalSpy spyA(&a.view, &ZoomView::zoomIndexChanged);
  QSignalSpy spyB(&b.view, &ZoomView::zoomIndexChanged);
  a.view.changeZoom(10);
  EXPECT_EQ(b.view.zoomIndex, 10);
  EXPECT_EQ(spyA.count(), 1);
  EXPECT_EQ(spyB.count(), 1);

  // Raised blocks, then the posted value-0 event: synced once, after delivery.
  a.view.syncBlock = 1;
  b.view.syncBlock = 1;
  a.view.changeZoom(7);
  EXPECT_EQ(b.view.zoomIndex, 10);
  // With both counts at 1 the zoom to index 7 stays in `a`. Posting changes nothing yet; on
  // delivery the counts of the listed views go to 0 and `b` catches up with index 7.
  ZoomView::postSyncDependentViewsState(&a.view, 0, {&a.view, &b.view});
  EXPECT_EQ(b.view.zoomIndex, 10);
  QApplication::processEvents();
  EXPECT_EQ(b.view.zoomIndex, 7);
  EXPECT_EQ(a.view.syncBlock, 0);
  EXPECT_EQ(b.view.syncBlock, 0);

  // A listed view deleted before delivery is skipped.
  auto *doomed = new ZoomView(nullptr, false);
  ZoomView::postSyncDependentViewsState(&a.view, 0, {doomed});
  delete doomed;
  QApplication::processEvents();

  // Scroll sync between views of different image size does nothing.
  auto other = geometryOnly(901, 700);
  ShownView c(other.get());
  c.view.changeZoom(7);
  a.view.changeZoom(10);
  a.view.horizontalScrollBar()->setValue(200);
  c.view.syncScrollPosition(&a.view, 0);
  EXPECT_EQ(c.view.horizontalScrollBar()->value(), 0);
}

TEST(ZoomView, SyncCopiesAChangedPreviewStamp) {
  auto image = makeFlat(60, 40, kSampleUInt8, false, false, 10);
  auto preview = makeFlat(20, 10, kSampleUInt8, false, false, 200);
  ShownView a(image.get()), b(image.get());
  DependentView toB;
  toB.view = &b.view;
  toB.syncImage = true;
  a.view.dependents.push_back(toB);
  a.view.drawer->altImage = preview.get();
  a.view.drawer->altRect = QRect(5, 5, 20, 10);
  a.view.syncDependentViews();
  EXPECT_EQ(b.view.drawer->altImage, preview.get());
  const unsigned first = b.view.drawer->altStamp;
  // The preview keeps its address while its samples change, so comparing pointers would not reveal
  // the new content. updateChecksum() renews contentStamp, and the next sync has to carry that
  // stamp to the other drawer, which shares the image rather than owning a copy.
  preview->planes[0][0] = 99;
  preview->updateChecksum();
  a.view.syncDependentViews();
  EXPECT_NE(b.view.drawer->altStamp, first);
  EXPECT_EQ(b.view.drawer->altStamp, preview->contentStamp);
  // The band image follows too.
  const float low[3] = {-5, -5, -5};
  const float high[3] = {5, 5, 5};
  auto bands = makeBands(60, 40, low, high);
  a.view.setFreqImage(bands.get());
  EXPECT_EQ(b.view.freqImage, bands.get());
  EXPECT_EQ(b.view.drawer->freqImage, bands.get());
}

// Views torn down idle, while showing progress, while the hide timer runs, and after 100 rebuilds.
TEST(ZoomView, Lifetimes) {
  auto image = geometryOnly(300, 200);
  { ZoomView idle(nullptr, true); }
  {
    ShownView s(image.get());
    s.view.setProgress(50);
  }
  {
    ShownView s(image.get());
    // The bar's rectangles under the image item, as the subclass views place them.
    s.view.progressBar->setParentItem(s.view.imageItem);
    s.view.progressBar->setValue(100);
    s.view.progressBar->setVisible(true);
    s.view.progressBar->setVisible(false); // the hide timer runs
    EXPECT_TRUE(s.view.progressBar->hideDelayTimer.isActive());
  }
  ShownView s(image.get());
  // Even passes keep the view and odd ones do not, so both paths of setSrcImage() follow each
  // other repeatedly on one view. A null image at the end leaves the view without a drawer, and it
  // is then destroyed in that state.
  for (int i = 0; i < 100; ++i)
    s.view.setSrcImage(image.get(), nullptr, QRect(), i % 2 == 0);
  s.view.setSrcImage(nullptr, nullptr, QRect(), false);
  EXPECT_EQ(s.view.drawer, nullptr);
}

// The pictures are written for inspection and not compared with stored ones; the test fails only
// if a file cannot be saved. The folder is created first because saving does not create it.
TEST(ZoomViewScreenshots, ModesCaptionAndProgress) {
  const QString dir = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/viewer");
  QDir().mkpath(dir);
  auto image = makeChart(480, 320, kSampleUInt16, false, false);
  const float low[3] = {-40, -40, -40};
  const float high[3] = {40, 40, 40};
  auto bands = makeBands(480, 320, low, high);
  struct Shot {
    const char *name;
    int mode, zoom;
    bool progress;
  };
  const Shot shots[] = {{"zoomview_mode0", 0, 8, false},         {"zoomview_mode1_R", 1, 8, false},
                        {"zoomview_mode8_caption", 8, 8, false}, {"zoomview_progress_obscured", 0, 8, true},
                        {"zoomview_zoom_sixth", 0, 3, false},    {"zoomview_zoom8", 1, 12, false}};
  for (const Shot &shot : shots) {
    // Each shot gets a new view, so mode, zoom, band image and progress settings cannot leak from
    // one picture into the next.
    ShownView s(image.get(), QSize(360, 240));
    s.view.setFreqImage(bands.get());
    s.view.setViewerMode(shot.mode, 0);
    s.view.changeZoom(shot.zoom);
    if (shot.progress) {
      s.view.progressBar->setParentItem(s.view.imageItem);
      s.view.progressBar->setColors(QColor(40, 40, 40), QColor(110, 110, 0));
      s.view.progressBar->setZValue(5);
      // The area covers the upper left 120 by 60 pixels, so the bar has to begin to the right of
      // it. It is set before updateProgressBar(), which computes the position from it.
      s.view.obscuredRect = QRect(0, 0, 120, 60);
      s.view.progress = 45;
      s.view.updateProgressBar(true, s.view.visibleImageArea(0));
    }
    EXPECT_TRUE(
        grabPixels(&s.view).save(dir + QLatin1Char('/') + QString::fromLatin1(shot.name) + QStringLiteral(".png")));
  }
}

// The wheel keeps the scene point under the cursor, left to right and right to left.
TEST(ZoomView, WheelZoomKeepsThePointUnderTheCursor) {
  auto image = geometryOnly(3000, 2000);
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
    for (QPoint at : {QPoint(150, 100), QPoint(60, 220), QPoint(300, 40)})
      for (int start : {5, 8, 10}) {
        SCOPED_TRACE(std::to_string(int(direction)) + " " + std::to_string(at.x()) + " zoom " + std::to_string(start));
        ShownView s(image.get());
        s.view.setLayoutDirection(direction);
        s.view.changeZoom(start);
        // Starting from the middle of both ranges leaves room to scroll either way; at an edge the
        // bars could be clamped and the point would move for that reason alone.
        s.view.horizontalScrollBar()->setValue(s.view.horizontalScrollBar()->maximum() / 2);
        s.view.verticalScrollBar()->setValue(s.view.verticalScrollBar()->maximum() / 2);
        QCursor::setPos(s.view.viewport()->mapToGlobal(at));
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&s.view, &enter);
        mouse(s.view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        // The anchor is copied before the wheel event, as the zoom may change it. wheel() itself
        // reports (10, 10) whatever `at` is, so the view has to use the tracked mouse position.
        // The highest start index is 10, so the step up always exists.
        const QPointF anchor = s.view.anchorScenePos;
        wheel(s.view, 120);
        ASSERT_EQ(s.view.zoomIndex, start + 1);
        const QPoint now = s.view.mapFromScene(anchor);
        EXPECT_LE(std::abs(now.x() - at.x()), 1);
        EXPECT_LE(std::abs(now.y() - at.y()), 1);
      }
}

// Mode 1 centres the follower on the source's common viewport.
TEST(ZoomView, CentreSyncBetweenViewsOfOneSize) {
  auto image = geometryOnly(2000, 1500);
  ShownView a(image.get()), b(image.get());
  a.view.horizontalScrollBar()->setValue(700);
  a.view.verticalScrollBar()->setValue(450);
  b.view.syncScrollPosition(&a.view, 1);
  const QPointF ca = a.view.mapToScene(a.view.viewport()->rect().center());
  const QPointF cb = b.view.mapToScene(b.view.viewport()->rect().center());
  EXPECT_NEAR(ca.x(), cb.x(), 1.0);
  EXPECT_NEAR(ca.y(), cb.y(), 1.0);
  // Another zoom: nothing.
  b.view.changeZoom(9);
  // Read after the zoom change, because zooming moves the bar as well. From here on, just the sync
  // call could change the value, and it must not while the zooms differ.
  const int before = b.view.horizontalScrollBar()->value();
  a.view.horizontalScrollBar()->setValue(100);
  b.view.syncScrollPosition(&a.view, 1);
  EXPECT_EQ(b.view.horizontalScrollBar()->value(), before);
}

// keepView swaps the drawer's source: the same drawer and item, the new size in the item and the scene.
TEST(ZoomView, KeepViewSwapsTheSource) {
  auto first = geometryOnly(300, 200);
  auto second = geometryOnly(500, 100);
  ShownView s(first.get());
  BresenhamDrawer *drawer = s.view.drawer;
  SrcImageGraphicsItem *item = s.view.imageItem;
  QSignalSpy changed(&s.view, &ZoomView::srcImageChanged);
  s.view.setSrcImage(second.get(), nullptr, QRect(), true);
  EXPECT_EQ(s.view.drawer, drawer);
  EXPECT_EQ(s.view.imageItem, item);
  EXPECT_EQ(drawer->source, second.get());
  EXPECT_EQ(s.view.srcImage, second.get());
  EXPECT_EQ(item->boundingRect(), QRectF(0, 0, 500, 100));
  EXPECT_EQ(s.view.m_scene.sceneRect(), QRectF(0, 0, 500, 100));
  // x = 450 lies outside the old width of 300 and inside the new 500, so a scene that still used
  // the old bounds would not find the item here.
  EXPECT_TRUE(s.view.m_scene.items(QPointF(450, 50)).contains(item)); // the scene's index knows the new size
  EXPECT_EQ(changed.count(), 1);
}

// Huge and thin images: fit, scroll mapping, caption and read-out without overflow; float samples that are
// not numbers give finite levels and a read-out without undefined behaviour.
TEST(ZoomView, BadInput) {
  auto huge = geometryOnly(40000, 30000);
  auto thin = makeFlat(1, 100000, kSampleUInt8, true, false, 77);
  for (const Image *image : {static_cast<const Image *>(huge.get()), static_cast<const Image *>(thin.get())}) {
    ShownView s(image);
    s.view.zoomFit();
    EXPECT_EQ(s.view.zoomIndex, 0);
    s.view.changeZoom(12);
    // The last pixel at the largest zoom gives the highest scroll target, up to row 99999 in the
    // thin image. An overflow in the scaling would show as a negative value or one above the
    // maximum.
    s.view.scrollToImagePoint(QPoint(int(image->width - 1), int(image->height - 1)));
    EXPECT_GE(s.view.horizontalScrollBar()->value(), 0);
    EXPECT_GE(s.view.verticalScrollBar()->value(), 0);
    EXPECT_LE(s.view.verticalScrollBar()->value(), s.view.verticalScrollBar()->maximum());
    s.view.setViewerMode(8, 0);
    EXPECT_TRUE(s.view.caption->isVisible());
    EXPECT_LE(s.view.caption->anchorX, double(image->width - 1));
    EXPECT_LE(s.view.caption->anchorY, double(image->height - 1));
    s.view.grab();
  }
  ShownView t(thin.get());
  QSignalSpy spy(&t.view, &ZoomView::mouseCoordsChanged);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&t.view, &enter);
  t.view.updateMouseCoords(QPointF(0, 99999));
  ASSERT_FALSE(spy.isEmpty());
  EXPECT_EQ(spy.last().at(1).toPoint(), QPoint(0, 99999));
  EXPECT_FLOAT_EQ(spy.last().at(3).toFloat(), 77.0f);
  // Converting not-a-number or 1e300 to an int is undefined in C++, so the view has to reject such
  // a position before converting it and report (-1, -1).
  t.view.updateMouseCoords(QPointF(std::nan(""), 1e300));
  EXPECT_EQ(spy.last().at(1).toPoint(), QPoint(-1, -1));

  auto odd = makeFlat(8, 8, kSampleFloat, false, false, 0.0f);
  float *plane = reinterpret_cast<float *>(odd->planes[0]);
  plane[0] = std::nanf("");
  plane[1] = std::numeric_limits<float>::infinity();
  plane[2] = -std::numeric_limits<float>::infinity();
  // The samples were written behind the image's back, so its stamp is renewed before a view uses
  // it. The remaining finite samples are all 0, so the range they span is zero, which makes finite
  // scales and offsets harder to obtain.
  odd->updateChecksum();
  ShownView f(odd.get());
  for (int mode : {0, 1, 4, 5}) {
    for (int level : {0, 50, 100}) {
      f.view.setViewerMode(mode, 0);
      f.view.setLevelAdjustment(level);
      for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::isfinite(f.view.drawer->scale[c])) << mode << " " << level;
        EXPECT_TRUE(std::isfinite(f.view.drawer->offset[c]));
      }
    }
  }
  QApplication::sendEvent(&f.view, &enter);
  // Neither this read-out nor the paint has an expectation; they must simply get through samples
  // that are not finite.
  f.view.updateMouseCoords(QPointF(1, 0));
  f.view.grab();
}
