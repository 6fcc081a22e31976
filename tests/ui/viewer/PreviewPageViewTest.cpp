// The preview page view: the centred rectangle, the request cycle, double-click timing, comparing, split
// layouts, put selections with the page's classes, frames and captions, screenshots.
#include "ui/viewer/PreviewPageView.h"

#include "engine/foundation/Image.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsRectItem>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>
#include <memory>

using namespace viewerfixtures;

namespace {

/// Installs preview options for one test and restores the previous ones.
struct PreviewOptions {
  // The initialiser reads globalOptions into saved before the body replaces it, so the destructor
  // has the earlier pointer to put back. From then on globalOptions points at a member of this
  // object. Tests therefore declare it ahead of their views, so the views are destroyed while
  // these options still exist.
  PreviewOptions(bool limit, int64_t maxPixels) : options(nullptr), saved(globalOptions) {
    options.m_maxPreviewPixelsLimitSize = limit;
    options.m_maxPreviewPixels = maxPixels;
    globalOptions = &options;
  }
  ~PreviewOptions() { globalOptions = saved; }
  ZoltImageOptions options;
  BaseOptions *saved;
};

/// The double-click interval for one test.
struct ClickInterval {
  // The old interval is read in the initialiser, before the new one is set. Instances can nest: an
  // inner one set to 0 gives back the outer one's 200 when its block ends.
  explicit ClickInterval(int ms) : saved(QApplication::doubleClickInterval()) {
    QApplication::setDoubleClickInterval(ms);
  }
  ~ClickInterval() { QApplication::setDoubleClickInterval(saved); }
  int saved;
};

// Two classes are enough to show both bounds. A side of 47 still belongs to the small class, so
// the smallest useful selection is 48, and 1280 is the most a put selection may reach. The
// differing frame colours let a test tell which class was chosen.
void addPreviewClasses(PreviewPageView &view) {
  SizeClass small, large;
  small.size = QSize(47, 47);
  small.frameColor = QColor(110, 110, 0);
  large.size = QSize(1280, 1280);
  large.frameColor = QColor(240, 240, 0);
  view.addSizeClass(small);
  view.addSizeClass(large);
}

// Builds a view in the state most tests start from. The view is sized and shown first, then gets
// its classes and zoom, and receives the image last, so the first preview rectangle is worked out
// from the final geometry. Spies attached afterwards don't see the requests made here.
struct ShownPreview {
  ShownPreview(std::unique_ptr<Image> picture, QSize size = QSize(800, 600), int zoomIndex = 8, bool main = true,
               bool classes = true)
      : image(std::move(picture)), view(nullptr, main) {
    view.resize(size);
    view.show();
    if (classes)
      addPreviewClasses(view);
    view.changeZoom(zoomIndex);
    // The view gets a plain pointer; ownership stays with the image member.
    view.setSrcImage(image.get(), nullptr, QRect(), false);
  }
  // Declared before the view on purpose: members are destroyed in reverse order, so the view goes
  // first and its source pointer stays valid until then.
  std::unique_ptr<Image> image;
  PreviewPageView view;
};

/// The pointer moves to the point first, as a real press comes.
void moveAndPress(ZoomView &v, QPointF p) {
  hover(v, p);
  press(v, p);
}

// Turns the recorded signals into a list of their first argument, oldest first. True marks a
// request that is being held back, false one to be carried out now, so one comparison checks both
// the number and the order.
QVector<bool> delays(const QSignalSpy &spy) {
  QVector<bool> out;
  for (const QList<QVariant> &args : spy)
    out << args.at(0).value<Bool>().value;
  return out;
}

} // namespace

TEST(PreviewPageView, CentredRectangleTable) {
  // 6000 × 4000 image pixels visible at 25 % in a 1500 × 1000 view: the whole image.
  {
    PreviewOptions options(true, 20971520);
    ShownPreview s(geometryOnly(6000, 4000), QSize(1500, 1000), ZoomView::nearestZoomIndex(0.25));
    // The limit cuts this down: 5608 × 3739 is 20,968,312 pixels, just under 20,971,520, and one
    // more row of 5608 would pass it. The sides keep the 3:2 shape of the visible area, and the
    // margins left over are 196 at both sides, 130 above and 131 below.
    EXPECT_EQ(s.view.previewRect(), QRect(196, 130, 5608, 3739));
  }
  // Limit off: the visible area with its 8-pixel margin (32 image pixels at 25 %).
  {
    PreviewOptions options(false, 20971520);
    // The image is larger than the roughly 6000 × 4000 pixels in view, which leaves room inside it
    // for the margin on every side once the view is centred.
    ShownPreview s(geometryOnly(8000, 6000), QSize(1500, 1000), ZoomView::nearestZoomIndex(0.25));
    s.view.centerOn(QPointF(4000, 3000));
    // Asked for explicitly after the scroll, so that the rectangle compared below belongs to the
    // new position.
    s.view.updateCentredPreviewRect(true, true);
    const QRectF b = s.view.visibleImageArea(0);
    EXPECT_EQ(s.view.previewRect().left(), int(b.x()) - 32);
    EXPECT_EQ(s.view.previewRect().top(), int(b.y()) - 32);
    EXPECT_GT(int64_t(s.view.previewRect().width()) * s.view.previewRect().height(), 20971520);
  }
  // Under the limit: the area taken whole.
  {
    PreviewOptions options(true, 20971520);
    ShownPreview s(geometryOnly(1000, 800), QSize(1200, 1000));
    EXPECT_EQ(s.view.previewRect(), QRect(0, 0, 1000, 800));
  }
  // Limits of 0, 1 and beyond any image: at least one pixel, inside the image.
  for (int64_t limit : {int64_t(-5), int64_t(0), int64_t(1), int64_t(1) << 40}) {
    // The image has 6,000,000 pixels. The small and negative limits would leave an empty rectangle
    // without a lower bound, while 1 << 40 doesn't fit in 32 bits and must not push the rectangle
    // past the image's borders.
    PreviewOptions options(true, limit);
    ShownPreview s(geometryOnly(3000, 2000), QSize(800, 600));
    EXPECT_GE(s.view.previewRect().width(), 1) << limit;
    EXPECT_GE(s.view.previewRect().height(), 1) << limit;
    EXPECT_TRUE(QRect(0, 0, 3000, 2000).contains(s.view.previewRect())) << limit;
  }
}

TEST(PreviewPageView, RequestCycle) {
  PreviewOptions options(true, 20971520);
  auto source = makeFlat(3000, 2000, kSampleUInt8, false, false, 60.0f);
  PreviewPageView view(nullptr, true);
  view.resize(800, 600);
  view.show();
  addPreviewClasses(view);
  // The view is set up by hand here because ShownPreview would hand over the image in its
  // constructor, before a spy could be attached to catch the first request.
  QSignalSpy spy(&view, &PreviewPageView::previewRectChanged);
  view.setSrcImage(source.get(), nullptr, QRect(), false);
  // The first centred request always happens.
  ASSERT_GE(spy.count(), 1);
  // This flag means a preview is still owed. It stays set until an image arrives for the current
  // rectangle, as the checks further down show.
  EXPECT_TRUE(view.previewRequested);
  const QRect first = view.previewRect();
  EXPECT_FALSE(first.isNull());
  // Zooming out grows the area: a request. With that preview shown, zooming back in and scrolling inside
  // it make none.
  auto preview = makeFlat(3000, 2000, kSampleUInt8, false, false, 200.0f);
  spy.clear();
  view.zoomOut();
  EXPECT_GE(spy.count(), 1);
  const QRect wide = view.previewRect();
  EXPECT_TRUE(wide.contains(first));
  // Delivering the image for the wide rectangle settles the request. From here the view can
  // compare new visible areas with what it already has.
  view.setPreviewImage(wide, preview.get(), nullptr, QStringLiteral("#1"));
  spy.clear();
  view.zoomIn();
  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 10);
  EXPECT_EQ(spy.count(), 0);
  // The rectangle isn't shrunk to the smaller visible area; keeping the wide one is what saves the
  // request.
  EXPECT_EQ(view.previewRect(), wide);
  // A result for an older rectangle is dropped, the request still owed.
  view.setSelection(QRect(1000, 800, 200, 150), false);
  view.setPreviewImage(wide, preview.get(), nullptr, QStringLiteral("#1"));
  EXPECT_EQ(view.drawer->altImage, nullptr);
  EXPECT_TRUE(view.previewRequested);
  // The current one is shown inside the preview rectangle, the source outside it.
  view.setPreviewImage(view.previewRect(), preview.get(), nullptr, QStringLiteral("#1"));
  EXPECT_EQ(view.drawer->altImage, preview.get());
  EXPECT_FALSE(view.previewRequested);
  view.centerOn(QPointF(1100, 875)); // the main view stays where it was: bring the selection in
  const QImage img = grabPixels(&view);
  // The selection covers columns 1000 to 1199, so x = 1100 lies in it and x = 950 is 50 image
  // pixels to its left, on the same row. The source is a flat 60 and the preview a flat 200, which
  // puts the thresholds of 100 and 150 well between the two.
  const QPoint inside = view.viewportTransform().map(QPointF(1100, 870)).toPoint();
  const QPoint outside = view.viewportTransform().map(QPointF(950, 870)).toPoint();
  EXPECT_GT(qRed(img.pixel(inside)), 150);
  EXPECT_LT(qRed(img.pixel(outside)), 100);
  // Null images and other rectangles: the stale rule.
  view.setPreviewImage(view.previewRect(), nullptr, nullptr, QString());
  EXPECT_EQ(view.drawer->altImage, nullptr);
  view.setPreviewImage(QRect(1, 2, 3, 4), preview.get(), nullptr, QString());
  EXPECT_EQ(view.drawer->altImage, nullptr);
}

TEST(PreviewPageView, DoubleClickTiming) {
  // A fixed interval makes the sums below exact, whatever the desktop's own setting is.
  ClickInterval interval(200);
  PreviewOptions options(true, 20971520);
  int64_t now = 1000;
  // A single click that removes the selection: held back for the rest of the interval.
  {
    ShownPreview s(geometryOnly(3000, 2000));
    // The view reads the time through this function, so the test moves it by assigning to now. The
    // variable is captured by reference and is declared outside the blocks, so it outlives each
    // view that uses it.
    s.view.clock = [&] { return now; };
    s.view.setSelection(QRect(1000, 800, 200, 200), false);
    QSignalSpy spy(&s.view, &PreviewPageView::previewRectChanged);
    now = 1000;
    // The point lies outside the selection, which ends at column 1199 and row 999, so the click
    // removes it instead of starting a move.
    moveAndPress(s.view, QPointF(1400, 1100));
    now = 1050;
    release(s.view, QPointF(1400, 1100));
    EXPECT_FALSE(s.view.hasSelection());
    EXPECT_EQ(delays(spy), QVector<bool>{true});
    EXPECT_TRUE(s.view.delayTimer.isActive());
    // The interval counts from the press: 50 of the 200 ms had passed at the release, which leaves
    // 150.
    EXPECT_EQ(s.view.delayTimer.interval(), 150);
    now = 1150;
    // Calls the timer's slot by name, without waiting for the event loop. At 1150 only 150 ms have
    // passed since the press, so a second click could still come and the request stays held.
    QMetaObject::invokeMethod(&s.view, "onDelayedPreviewRequest");
    EXPECT_EQ(delays(spy), QVector<bool>{true});
    // 201 ms after the press no double-click can follow, so the held request goes out, marked
    // false.
    now = 1201;
    QMetaObject::invokeMethod(&s.view, "onDelayedPreviewRequest");
    EXPECT_EQ(delays(spy), (QVector<bool>{true, false}));
    EXPECT_FALSE(s.view.previewDelayed);
  }
  // A double-click: one held request, then the put selection's, and nothing for the centred rectangle.
  {
    ShownPreview s(geometryOnly(3000, 2000));
    s.view.clock = [&] { return now; };
    s.view.setSelection(QRect(1000, 800, 200, 200), false);
    QSignalSpy spy(&s.view, &PreviewPageView::previewRectChanged);
    now = 2000;
    moveAndPress(s.view, QPointF(1400, 1100));
    now = 2030;
    release(s.view, QPointF(1400, 1100));
    now = 2100;
    // Comes 100 ms after the first press, inside the interval. The selection it puts replaces the
    // centred rectangle that the held request was waiting for.
    send(s.view, QEvent::MouseButtonDblClick, QPointF(1400, 1100), Qt::LeftButton, Qt::LeftButton);
    release(s.view, QPointF(1400, 1100));
    EXPECT_TRUE(s.view.hasSelection());
    EXPECT_EQ(s.view.previewRect(), s.view.selection);
    now = 2500;
    // A late timer call, well past the interval, must find nothing left to do: the last request is
    // still an immediate one and the rectangle still the selection.
    QMetaObject::invokeMethod(&s.view, "onDelayedPreviewRequest");
    const QVector<bool> got = delays(spy);
    ASSERT_FALSE(got.isEmpty());
    EXPECT_LE(got.count(true), 1);
    EXPECT_FALSE(got.last());
    EXPECT_EQ(s.view.previewRect(), s.view.selection);
  }
  // An interval of 0 delays nothing.
  {
    // With no interval there is no remainder to wait for, even though the clock stands still
    // between press and release. The request goes out at once and the timer is never started.
    ClickInterval none(0);
    ShownPreview s(geometryOnly(3000, 2000));
    s.view.clock = [&] { return now; };
    s.view.setSelection(QRect(1000, 800, 200, 200), false);
    QSignalSpy spy(&s.view, &PreviewPageView::previewRectChanged);
    moveAndPress(s.view, QPointF(1400, 1100));
    release(s.view, QPointF(1400, 1100));
    EXPECT_EQ(delays(spy), QVector<bool>{false});
    EXPECT_FALSE(s.view.delayTimer.isActive());
  }
}

TEST(PreviewPageView, ComparingAndSwitchingThePreviewOff) {
  PreviewOptions options(true, 20971520);
  ShownPreview s(makeFlat(1000, 800, kSampleUInt8, false, false, 60.0f), QSize(800, 600));
  auto preview = makeFlat(1000, 800, kSampleUInt8, false, false, 200.0f);
  s.view.setPreviewImage(s.view.previewRect(), preview.get(), nullptr, QStringLiteral("#2"));
  EXPECT_EQ(s.view.previewCaptionItem->text, QStringLiteral("Filtered (#2)"));
  const QPoint inside = s.view.viewportTransform().map(QPointF(500, 400)).toPoint();
  // The reference colour. The later grabs read the same viewport point, so a difference can only
  // come from which image is drawn there.
  const QRgb filtered = grabPixels(&s.view).pixel(inside);
  // With no selection to act on, holding the left button compares: the source is drawn in place of
  // the preview and the caption follows, until the release.
  moveAndPress(s.view, QPointF(500, 400));
  EXPECT_FALSE(s.view.useAlt());
  EXPECT_EQ(s.view.previewCaptionItem->text, QStringLiteral("Original"));
  EXPECT_NE(grabPixels(&s.view).pixel(inside), filtered);
  release(s.view, QPointF(500, 400));
  EXPECT_TRUE(s.view.useAlt());
  EXPECT_EQ(grabPixels(&s.view).pixel(inside), filtered);
  // Off: no requests; on again: the owed preview asked for.
  s.view.hideFilteredPreview();
  EXPECT_FALSE(s.view.isFilteredPreviewShown());
  QSignalSpy spy(&s.view, &PreviewPageView::previewRectChanged);
  // While the preview is off, a changed rectangle is only noted in previewRequested and no signal
  // is sent. Switching it on again turns that note into exactly one request.
  s.view.setSelection(QRect(100, 100, 300, 300), false);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(s.view.previewRequested);
  s.view.showFilteredPreview();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(s.view.previewRect(), QRect(100, 100, 300, 300));
}

TEST(PreviewPageView, SplitLayoutFollowsTheMainView) {
  PreviewOptions options(true, 20971520);
  auto image = geometryOnly(3000, 2000);
  PreviewPageView main(nullptr, true), other(nullptr, false);
  for (PreviewPageView *v : {&main, &other}) {
    v->resize(600, 400);
    v->show();
    addPreviewClasses(*v);
    v->setSrcImage(image.get(), nullptr, QRect(), false);
  }
  DependentView entry;
  entry.view = &other;
  entry.syncImage = true;
  // The link runs one way, from main to other, so whatever the other view shows below was passed
  // on by the main one.
  main.dependents.push_back(entry);
  // The spies are attached after the setup, so the requests made when the images were set don't
  // count.
  QSignalSpy mainRequests(&main, &PreviewPageView::previewRectChanged);
  QSignalSpy otherRequests(&other, &PreviewPageView::previewRectChanged);
  QSignalSpy mainAnnounced(&main, &PreviewPageView::previewWillNeedToBeRecalculated);
  QSignalSpy otherAnnounced(&other, &PreviewPageView::previewWillNeedToBeRecalculated);
  main.setSelection(QRect(100, 100, 200, 200), false);
  moveAndPress(main, QPointF(200, 200));
  drag(main, QPointF(210, 205));
  // A second step, so that the single announcement checked below shows it isn't repeated for each
  // mouse move.
  drag(main, QPointF(230, 215));
  release(main, QPointF(230, 215));
  // The pointer went from (200, 200) to (230, 215), so the corner moves by (30, 15) from (100,
  // 100) and the size stays the same.
  EXPECT_EQ(main.selection, QRect(130, 115, 200, 200));
  EXPECT_EQ(mainAnnounced.count(), 1);
  EXPECT_GE(mainRequests.count(), 2);
  // The other view takes over the rectangle and the selection without signalling. Otherwise one
  // change would ask for the same preview twice.
  EXPECT_EQ(otherRequests.count(), 0);
  EXPECT_EQ(otherAnnounced.count(), 0);
  EXPECT_EQ(other.previewRect(), main.previewRect());
  EXPECT_EQ(other.selection, main.selection);
  // The preview and its caption reach the other view too.
  auto preview = makeFlat(3000, 2000, kSampleUInt8, false, false, 200.0f);
  main.setPreviewImage(main.previewRect(), preview.get(), nullptr, QStringLiteral("#3"));
  EXPECT_EQ(other.drawer->altImage, preview.get());
  EXPECT_EQ(other.variantName, QStringLiteral("#3"));
  EXPECT_EQ(other.previewCaptionItem->text, main.previewCaptionItem->text);
  EXPECT_FALSE(other.previewRequested);
}

TEST(PreviewPageView, PutSelectionsWithThePageClasses) {
  PreviewOptions options(true, 20971520);
  // Half the visible area of a single view.
  {
    ShownPreview s(geometryOnly(3000, 2000), QSize(800, 600));
    s.view.centerOn(QPointF(1500, 1000));
    send(s.view, QEvent::MouseButtonDblClick, QPointF(1500, 1000), Qt::LeftButton, Qt::LeftButton);
    const QRectF area = s.view.visibleImageArea(0);
    // The sides are rounded to whole pixels before the integer halving: 601.4 would become 601 and
    // then 300. Halving first could give a different size.
    const QSize half(int(std::lround(area.width())) / 2, int(std::lround(area.height())) / 2);
    EXPECT_EQ(s.view.selection.size(), half);
    // Near the right and bottom borders: touching them, inside the image.
    s.view.clearSelection();
    s.view.centerOn(QPointF(2900, 1900));
    // Only 5 pixels from both borders, so a selection centred here would stick out. It is shifted
    // inwards and keeps its full size.
    send(s.view, QEvent::MouseButtonDblClick, QPointF(2995, 1995), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(s.view.selection.size(), half);
    // QRect::right() is left + width - 1, so 2999 is the last column of an image 3000 wide.
    EXPECT_EQ(s.view.selection.right(), 2999);
    EXPECT_EQ(s.view.selection.bottom(), 1999);
  }
  // At least 48 in a small view, at most 1280 in a large visible area.
  {
    ShownPreview s(geometryOnly(3000, 2000), QSize(80, 60));
    send(s.view, QEvent::MouseButtonDblClick, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(s.view.selection.size(), QSize(48, 48));
  }
  {
    // At 25 % the view shows up to 5600 × 4000 image pixels. Half of that, 2800 × 2000, is over
    // the large class on both sides, so both are cut to 1280.
    ShownPreview s(geometryOnly(8000, 6000), QSize(1400, 1000), ZoomView::nearestZoomIndex(0.25));
    s.view.centerOn(QPointF(4000, 3000));
    send(s.view, QEvent::MouseButtonDblClick, QPointF(4000, 3000), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(s.view.selection.size(), QSize(1280, 1280));
  }
  // In a split layout the smallest view's visible area, halved in that view.
  {
    auto image = geometryOnly(3000, 2000);
    PreviewPageView big(nullptr, true), small(nullptr, false);
    big.resize(800, 600);
    small.resize(400, 300);
    for (PreviewPageView *v : {&big, &small}) {
      v->show();
      addPreviewClasses(*v);
      v->setSrcImage(image.get(), nullptr, QRect(), false);
    }
    // A view's dependents are the others it takes into account. The small view knows the big one
    // here and is itself the smallest, so its own area is halved.
    DependentView entry;
    entry.view = &big;
    small.dependents.push_back(entry);
    small.putSelection(QPoint(200, 150));
    const QRectF area = small.visibleImageArea(0);
    EXPECT_EQ(small.selection.size(), QSize(int(std::lround(area.width())) / 2, int(std::lround(area.height())) / 2));
    // From the larger view: the smaller one's area, not halved there.
    big.dependents.push_back(DependentView{&small});
    big.putSelection(QPoint(400, 300));
    EXPECT_EQ(big.selection.size(), QSize(int(std::lround(area.width())), int(std::lround(area.height()))));
  }
  // A drawn selection narrower than 48 is dropped; without classes a put one is 1 × 1.
  {
    ShownPreview s(geometryOnly(3000, 2000));
    // The drag spans 47 pixels across and 200 down. One side below 48 is enough to drop the
    // selection, however long the other is.
    moveAndPress(s.view, QPointF(100, 100));
    drag(s.view, QPointF(147, 300));
    release(s.view, QPointF(147, 300));
    EXPECT_FALSE(s.view.hasSelection());
    ShownPreview bare(geometryOnly(3000, 2000), QSize(800, 600), 8, true, false);
    bare.view.putSelection(QPoint(100, 100));
    EXPECT_EQ(bare.view.selection.size(), QSize(1, 1));
  }
}

TEST(PreviewPageView, FramesAndCaption) {
  // The low limit keeps the preview rectangle smaller than the visible area, so its frame lies on
  // screen. The image is a flat mid-grey, so the white pixels counted below belong to the frame.
  PreviewOptions options(true, 100000);
  ShownPreview s(makeFlat(3000, 2000, kSampleUInt8, false, false, 128.0f), QSize(800, 600));
  ASSERT_TRUE(s.view.previewFrameItem->isVisible());
  ASSERT_TRUE(s.view.previewFrameDashItem->isVisible());
  // The dashed frame's top edge: runs of 5 white and 5 black screen pixels.
  const QImage img = grabPixels(&s.view);
  const QPointF tl = s.view.viewportTransform().map(QPointF(s.view.previewRect().topLeft()));
  const QPointF br = s.view.viewportTransform().map(QPointF(s.view.previewRect().bottomRight()));
  int bestRow = -1, bestWhite = 0;
  // Mapping to the viewport rounds, so the edge may lie one row off. Of the three candidate rows,
  // the one with the most white pixels is taken.
  for (int y = int(tl.y()) - 1; y <= int(tl.y()) + 1; ++y) {
    int white = 0;
    for (int x = int(tl.x()); x < int(br.x()); ++x)
      white += img.pixel(x, y) == qRgb(255, 255, 255);
    if (white > bestWhite) {
      bestWhite = white;
      bestRow = y;
    }
  }
  ASSERT_GE(bestRow, 0);
  QVector<int> runs;
  QRgb last = 0;
  // Collects the lengths of stretches of equal colour along the edge. The end columns are left out
  // because the vertical edges meet the row there. The first pixel opens a run whatever last
  // holds, since the list is still empty.
  for (int x = int(tl.x()) + 1; x < int(br.x()) - 1; ++x) {
    const QRgb c = img.pixel(x, bestRow);
    if (!runs.isEmpty() && c == last)
      ++runs.last();
    else
      runs << 1;
    last = c;
  }
  ASSERT_GT(runs.size(), 4);
  // The first and last runs are skipped: the scan may start or stop in the middle of a dash. The
  // check above guarantees at least three whole runs to compare.
  for (int i = 1; i + 1 < runs.size(); ++i)
    EXPECT_EQ(runs[i], 5) << i;
  // Hidden while a scroll-bar slider is held.
  s.view.scrollBarDrags = 1;
  s.view.updateOverlayItems(true);
  EXPECT_FALSE(s.view.previewFrameItem->isVisible());
  s.view.scrollBarDrags = 0;
  s.view.updateOverlayItems(true);
  EXPECT_TRUE(s.view.previewFrameItem->isVisible());
  // A selection hides the frames and shows its own.
  s.view.setSelection(QRect(1000, 800, 200, 200), false);
  EXPECT_FALSE(s.view.previewFrameItem->isVisible());
  EXPECT_TRUE(s.view.selectionFrameItem->isVisible());
  // A side of 200 is past the 47 of the small class, so the large one supplies the colour.
  EXPECT_EQ(s.view.selectionFrameColor(), QColor(240, 240, 0));
  s.view.setVariantName(QStringLiteral("#2"));
  EXPECT_EQ(s.view.variantName, QStringLiteral("#2"));
}

TEST(PreviewPageViewScreenshots, CentredSelectionAndOriginal) {
  // The low limit leaves part of the chart uncovered, so the pictures show the preview next to the
  // original.
  PreviewOptions options(true, 200000);
  ShownPreview s(makeChart(1600, 1200, kSampleUInt8, false, false), QSize(700, 500));
  auto preview = makeFlat(1600, 1200, kSampleUInt8, false, false, 128.0f);
  s.view.setPreviewImage(s.view.previewRect(), preview.get(), nullptr, QStringLiteral("#2"));
  EXPECT_TRUE(
      grabPixels(&s.view).save(screenshotPath(QStringLiteral("viewer"), QStringLiteral("preview_centred.png"))));
  const QPointF centre = s.view.mapToScene(s.view.viewport()->rect().center());
  // The button stays down during the next grab, which therefore shows the original; the release
  // has to come before the selection is set.
  moveAndPress(s.view, centre);
  EXPECT_TRUE(
      grabPixels(&s.view).save(screenshotPath(QStringLiteral("viewer"), QStringLiteral("preview_original.png"))));
  release(s.view, centre);
  s.view.setSelection(QRect(int(centre.x()) - 150, int(centre.y()) - 100, 300, 200), false);
  // The selection changed the preview rectangle, so the image must be handed over again with the
  // new one. Delivered with the old rectangle it would be dropped.
  s.view.setPreviewImage(s.view.previewRect(), preview.get(), nullptr, QStringLiteral("#2"));
  EXPECT_TRUE(
      grabPixels(&s.view).save(screenshotPath(QStringLiteral("viewer"), QStringLiteral("preview_selection.png"))));
}

TEST(PreviewPageView, PanHidesThePreviewUntilItEnds) {
  PreviewOptions options(true, 20971520);
  ShownPreview s(makeFlat(3000, 2000, kSampleUInt8, false, false, 60.0f), QSize(800, 600));
  // The preview has a different sample type from the source, so the type read out below tells
  // which of the two was named.
  auto preview = makeFlat(3000, 2000, kSampleFloat, false, false, 200.0f);
  // The preview is delivered for the zoomed-out area and the view then zoomed back in. The image
  // at hand thus reaches beyond the visible part, and the short pan stays inside it.
  s.view.zoomOut();
  s.view.setPreviewImage(s.view.previewRect(), preview.get(), nullptr, QString());
  s.view.zoomIn();
  ASSERT_TRUE(s.view.useAlt());
  // The pointer over the preview: the pointing hand; the read-out names the source's sample type.
  const QPointF centre = s.view.mapToScene(s.view.viewport()->rect().center());
  send(s.view, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(s.view.pointerOverPreview);
  EXPECT_EQ(s.view.viewport()->cursor().shape(), Qt::PointingHandCursor);
  float r, g, b, a;
  int type = -1;
  s.view.pixelValuesAt(centre.toPoint(), &r, &g, &b, &a, &type);
  EXPECT_EQ(type, int(kSampleUInt8));
  QSignalSpy spy(&s.view, &PreviewPageView::previewRectChanged);
  send(s.view, QEvent::MouseButtonPress, centre, Qt::MiddleButton, Qt::MiddleButton);
  ASSERT_TRUE(s.view.panning);
  // In a move event the button is none and the held one appears only in the button state; the
  // release below has it the other way round.
  send(s.view, QEvent::MouseMove, centre + QPointF(5, 3), Qt::NoButton, Qt::MiddleButton);
  EXPECT_FALSE(s.view.useAlt());
  EXPECT_FALSE(s.view.previewFrameItem->isVisible());
  EXPECT_FALSE(s.view.previewCaptionItem->isVisible());
  send(s.view, QEvent::MouseButtonRelease, centre + QPointF(5, 3), Qt::MiddleButton, Qt::NoButton);
  EXPECT_FALSE(s.view.panning);
  EXPECT_TRUE(s.view.useAlt());
  // The preview comes back from the image already there, without a new request.
  EXPECT_EQ(spy.count(), 0);
  // A new image without keepView forgets the preview rectangle; the page's refresh asks for a new one.
  auto other = geometryOnly(1200, 900);
  s.view.setSrcImage(other.get(), nullptr, QRect(), false);
  // Cleared after the image change, so that only the request made by the refresh is counted.
  spy.clear();
  s.view.refreshPreviewRect();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(QRect(0, 0, 1200, 900).contains(s.view.previewRect()));
  // A late result for the previous image: its rectangle doesn't match the current one, which lies
  // within 1200 × 900, so it isn't shown.
  s.view.setPreviewImage(QRect(0, 0, 3000, 2000), preview.get(), nullptr, QString());
  EXPECT_EQ(s.view.drawer->altImage, nullptr);
}
