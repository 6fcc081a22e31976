// The selection view: hit codes, drawing and resizing bounds, mirroring, notification order, sync, bad input.
#include "ui/viewer/ZoomSelectView.h"

#include "engine/foundation/Image.h"
#include "tests/support/ui/ProfileViewFixtures.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/ProfilePageView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>

using namespace viewerfixtures;

static void PrintTo(const QStringList &l, std::ostream *os) {
  *os << l.join(QStringLiteral(", ")).toStdString();
}

namespace {

/// The selection view with a switchable keep-in-view answer and a recorded put.
class TestSelectView : public ZoomSelectView {
public:
  TestSelectView(QWidget *parent, bool mainView) : ZoomSelectView(parent, mainView) {}
  bool keepsSelectionInView() override { return keeps; }
  void putSelection(QPoint pos) override { puts.push_back(pos); }
  bool keeps = false;
  QVector<QPoint> puts;
};

/// The notifications of a view in arrival order.
struct Recorder {
  explicit Recorder(ZoomSelectView &view) {
    QObject::connect(&view, &ZoomSelectView::selectionAboutToBeResetOnLeftPress, [this] { log << "reset"; });
    QObject::connect(&view, &ZoomView::selectionChanged, [this](Bool op) {
      log << (op ? QStringLiteral("changed(true)") : QStringLiteral("changed(false)"));
    });
    QObject::connect(&view, &ZoomSelectView::selectionMoved, [this] { log << "moved"; });
  }
  /// What arrived since the last take.
  QStringList take() {
    QStringList out = log;
    log.clear();
    return out;
  }
  QStringList log;
};

/// Hover, press, drag through `path`, release at its last point.
void gesture(ZoomView &v, QPointF from, std::initializer_list<QPointF> path) {
  hover(v, from);
  press(v, from);
  QPointF last = from;
  for (const QPointF &p : path) {
    drag(v, p);
    last = p;
  }
  release(v, last);
}

template <class View> struct Shown {
  Shown(int64_t w, int64_t h, QSize size = QSize(400, 300)) : image(geometryOnly(w, h)), view(nullptr, true) {
    view.resize(size);
    view.show();
    view.setSrcImage(image.get(), nullptr, QRect(), false);
  }
  std::unique_ptr<Image> image;
  View view;
};

} // namespace

TEST(ZoomSelectView, HitCodes) {
  for (int zoomIndex : {8, ZoomView::nearestZoomIndex(4.0)}) {
    SCOPED_TRACE(zoomIndex);
    Shown<TestSelectView> s(800, 600, QSize(1200, 900));
    s.view.changeZoom(zoomIndex);
    s.view.setSelection(QRect(100, 100, 100, 50), false);
    const QRect port = s.view.viewportTransform().mapRect(s.view.selection);
    const int l = port.left(), r = port.left() + port.width(), t = port.top(), b = port.top() + port.height();
    const int mx = (l + r) / 2, my = (t + b) / 2;
    struct Case {
      int x, y, code;
    };
    const Case cases[] = {
        {mx, my, ZoomSelectView::MoveSelection},
        {l + 10, my, ZoomSelectView::MoveSelection},
        {l + 5, my, ZoomSelectView::LeftEdge},
        {l - 10, my, ZoomSelectView::LeftEdge},
        {r + 5, my, ZoomSelectView::RightEdge},
        {mx, t - 5, ZoomSelectView::TopEdge},
        {mx, b + 9, ZoomSelectView::BottomEdge},
        {l - 5, t - 5, ZoomSelectView::TopLeftCorner},
        {r + 5, t + 2, ZoomSelectView::TopRightCorner},
        {l + 2, b + 5, ZoomSelectView::BottomLeftCorner},
        {r + 5, b + 5, ZoomSelectView::BottomRightCorner},
        {l - 11, my, ZoomSelectView::NewSelection},
        {mx, b + 11, ZoomSelectView::NewSelection},
    };
    for (const Case &c : cases) {
      s.view.hitTest(s.view.viewportTransform().inverted().map(QPointF(c.x, c.y)));
      EXPECT_EQ(s.view.hitCode, c.code) << c.x - l << "," << c.y - t;
    }
    s.view.hitTest(QPointF(-3, 10));
    EXPECT_EQ(s.view.hitCode, -1);
    s.view.hitTest(QPointF(900, 10));
    EXPECT_EQ(s.view.hitCode, -1);
  }
  // Width 20 at zoom 1: no inner band, the whole width moves; 21: a 10-pixel band on each side.
  Shown<TestSelectView> s(800, 600);
  for (int width : {20, 21}) {
    s.view.setSelection(QRect(100, 100, width, 100), false);
    const QRect port = s.view.viewportTransform().mapRect(s.view.selection);
    s.view.hitTest(s.view.viewportTransform().inverted().map(QPointF(port.left() + 5, port.center().y())));
    EXPECT_EQ(s.view.hitCode, width == 20 ? ZoomSelectView::MoveSelection : ZoomSelectView::LeftEdge) << width;
  }
  // Without a selection every point of the image starts a new one.
  s.view.clearSelection();
  s.view.hitTest(QPointF(110, 110));
  EXPECT_EQ(s.view.hitCode, ZoomSelectView::NewSelection);
}

TEST(ZoomSelectView, DrawingIsBoundedByTheLargestClassAndTheImage) {
  // At 50 % the 800 × 600 image fits the view, so every border is in reach.
  Shown<ProfilePageView> s(800, 600, QSize(420, 320));
  s.view.changeZoom(ZoomView::nearestZoomIndex(0.5));
  setUpProfileView(s.view, true);
  gesture(s.view, QPointF(100, 50), {QPointF(300, 300), QPointF(700, 580)});
  EXPECT_EQ(s.view.selection, QRect(100, 50, 512, 512));
  EXPECT_TRUE(s.view.hasSelection());
  // Towards the top-left corner and past it: the image border bounds it.
  s.view.clearSelection();
  gesture(s.view, QPointF(400, 300), {QPointF(-500, -500)});
  EXPECT_EQ(s.view.selection, QRect(0, 0, 400, 300));
  s.view.clearSelection();
  gesture(s.view, QPointF(500, 400), {QPointF(5000, 5000)});
  EXPECT_EQ(s.view.selection, QRect(QPoint(500, 400), QPoint(799, 599)));
  // A resize grows to exactly 512 and no further.
  s.view.setSelection(QRect(100, 100, 300, 300), false);
  const QPointF rightEdge(400, 250);
  gesture(s.view, rightEdge, {QPointF(800, 250)});
  EXPECT_EQ(s.view.selection, QRect(100, 100, 512, 300));
  // The move keeps the size and stays inside.
  s.view.setSelection(QRect(100, 100, 200, 200), false);
  gesture(s.view, QPointF(200, 200), {QPointF(2000, 2000)});
  EXPECT_EQ(s.view.selection, QRect(600, 400, 200, 200));
  gesture(s.view, QPointF(700, 500), {QPointF(-2000, -2000)});
  EXPECT_EQ(s.view.selection, QRect(0, 0, 200, 200));
}

TEST(ZoomSelectView, ZeroWidthDragAndOutsidePresses) {
  Shown<TestSelectView> s(200, 100);
  // The whole image is in view at 100 %: a press left of it is outside the scene.
  Recorder rec(s.view);
  gesture(s.view, QPointF(-20, 50), {QPointF(50, 60)});
  EXPECT_TRUE(rec.take().isEmpty());
  EXPECT_FALSE(s.view.creating);
  EXPECT_FALSE(s.view.hasSelection());
  // Straight down: width 0, below the base minimum of 1, dropped at the release.
  gesture(s.view, QPointF(50, 10), {QPointF(50, 40), QPointF(50, 90)});
  EXPECT_FALSE(s.view.hasSelection());
  EXPECT_EQ(s.view.selection, QRect(QPoint(0, 0), QPoint(-1, -1)));
  EXPECT_FALSE(s.view.isWorkingWithSelection());
}

TEST(ZoomSelectView, ResizeMirrorsPastTheOppositeEdge) {
  Shown<TestSelectView> s(800, 600);
  s.view.setSelection(QRect(100, 100, 100, 50), false);
  // Right edge past the left line: LeftEdge, spanning from the pointer to the old left line.
  hover(s.view, QPointF(200, 125));
  ASSERT_EQ(s.view.hitCode, ZoomSelectView::RightEdge);
  press(s.view, QPointF(200, 125));
  drag(s.view, QPointF(60, 125));
  EXPECT_EQ(s.view.hitCode, ZoomSelectView::LeftEdge);
  EXPECT_EQ(s.view.viewport()->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(s.view.selection, QRect(60, 100, 40, 50));
  release(s.view, QPointF(60, 125));
  // A corner past both lines mirrors both ways.
  s.view.setSelection(QRect(100, 100, 100, 50), false);
  hover(s.view, QPointF(200, 150));
  ASSERT_EQ(s.view.hitCode, ZoomSelectView::BottomRightCorner);
  press(s.view, QPointF(200, 150));
  drag(s.view, QPointF(50, 80));
  EXPECT_EQ(s.view.hitCode, ZoomSelectView::TopLeftCorner);
  EXPECT_EQ(s.view.selection, QRect(50, 80, 50, 20));
  EXPECT_EQ(s.view.viewport()->cursor().shape(), Qt::SizeFDiagCursor);
  // Onto the opposite line: empty, no swap.
  drag(s.view, QPointF(100, 100));
  EXPECT_EQ(s.view.hitCode, ZoomSelectView::TopLeftCorner);
  EXPECT_EQ(s.view.selection.width(), 0);
  EXPECT_EQ(s.view.selection.height(), 0);
  release(s.view, QPointF(100, 100));
  EXPECT_FALSE(s.view.hasSelection());
}

TEST(ZoomSelectView, NotificationOrder) {
  using Act = std::function<void(TestSelectView &, Recorder &)>;
  struct Row {
    const char *name;
    bool oldSelection;
    Act act;
    QStringList expected; // "|" ends what the press (or the first call) announced
  };
  const QRect old(100, 100, 100, 50);
  const Row rows[] = {
      {"click with an old selection",
       true,
       [](TestSelectView &v, Recorder &r) {
         press(v, QPointF(400, 400));
         r.log << "|";
         release(v, QPointF(400, 400));
       },
       {"reset", "changed(true)", "moved", "|", "changed(false)"}},
      {"click without an old rectangle",
       false,
       [](TestSelectView &v, Recorder &r) {
         press(v, QPointF(400, 400));
         r.log << "|";
         release(v, QPointF(400, 400));
       },
       {"changed(true)", "|"}},
      {"a new drag",
       false,
       [](TestSelectView &v, Recorder &r) {
         press(v, QPointF(300, 300));
         r.log << "|";
         drag(v, QPointF(340, 330));
         drag(v, QPointF(350, 340));
         release(v, QPointF(350, 340));
       },
       {"changed(true)", "|", "moved", "changed(true)", "changed(true)", "changed(false)"}},
      {"a move",
       true,
       [](TestSelectView &v, Recorder &r) {
         press(v, QPointF(150, 125));
         r.log << "|";
         drag(v, QPointF(160, 130));
         release(v, QPointF(160, 130));
       },
       {"|", "moved", "changed(true)", "changed(false)"}},
      {"a resize",
       true,
       [](TestSelectView &v, Recorder &r) {
         press(v, QPointF(200, 125));
         r.log << "|";
         drag(v, QPointF(230, 125));
         release(v, QPointF(230, 125));
       },
       {"|", "moved", "changed(true)", "changed(false)"}},
      {"clearSelection, then a new press",
       true,
       [](TestSelectView &v, Recorder &r) {
         v.clearSelection();
         press(v, QPointF(400, 400));
         r.log << "|";
         drag(v, QPointF(420, 420));
         release(v, QPointF(420, 420));
       },
       {"changed(false)", "changed(true)", "moved", "|", "changed(true)", "changed(false)"}},
      {"setSelection",
       false,
       [&](TestSelectView &v, Recorder &r) {
         v.setSelection(old, false);
         r.log << "|";
       },
       {"changed(false)", "|"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Shown<TestSelectView> s(800, 600, QSize(600, 500));
    if (row.oldSelection) {
      s.view.setSelection(old, false);
      // The finished selection centred the view on it; put the image's origin back at the corner.
      s.view.centerOn(QPointF(0, 0));
    }
    Recorder rec(s.view);
    const QPointF start = row.oldSelection ? QPointF(150, 125) : QPointF(400, 400);
    hover(s.view, start);
    row.act(s.view, rec);
    const QStringList log = rec.take();
    EXPECT_EQ(log, row.expected) << log.join(", ").toStdString();
  }
  // An image change without keepView.
  Shown<TestSelectView> s(800, 600);
  s.view.setSelection(old, false);
  Recorder rec(s.view);
  auto other = geometryOnly(300, 200);
  s.view.setSrcImage(other.get(), nullptr, QRect(), false);
  EXPECT_EQ(rec.take(), QStringList{"changed(false)"});
  EXPECT_FALSE(s.view.hasSelection());
  EXPECT_TRUE(s.view.selection.isNull());
}

TEST(ZoomSelectView, ClickWithOldSelectionLeavesNone) {
  Shown<TestSelectView> s(800, 600);
  s.view.setSelection(QRect(100, 100, 100, 50), false);
  gesture(s.view, QPointF(400, 400), {});
  EXPECT_FALSE(s.view.hasSelection());
  EXPECT_TRUE(s.view.selection.isNull());
  EXPECT_FALSE(s.view.operationInProgress);
}

TEST(ZoomSelectView, PanningAndCentring) {
  Shown<TestSelectView> s(3000, 2000);
  // A middle press pans and starts nothing.
  Recorder rec(s.view);
  send(s.view, QEvent::MouseButtonPress, QPointF(100, 100), Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_TRUE(s.view.panning);
  EXPECT_FALSE(s.view.isWorkingWithSelection());
  send(s.view, QEvent::MouseButtonRelease, QPointF(100, 100), Qt::MiddleButton, Qt::NoButton);
  EXPECT_TRUE(rec.take().isEmpty());
  // A view that is panned by dragging keeps its panning and its place when a selection is finished.
  s.view.centerOn(QPointF(1000, 800));
  const QPoint scrolled(s.view.horizontalScrollBar()->value(), s.view.verticalScrollBar()->value());
  gesture(s.view, QPointF(900, 700), {QPointF(1000, 780)});
  ASSERT_TRUE(s.view.hasSelection());
  EXPECT_TRUE(s.view.panEnabled);
  EXPECT_EQ(QPoint(s.view.horizontalScrollBar()->value(), s.view.verticalScrollBar()->value()), scrolled);
  // One whose panning is off (a small view of "1+3") is centred on the selection.
  Shown<TestSelectView> small(3000, 2000);
  small.view.setPanEnabled(false);
  small.view.centerOn(QPointF(400, 300));
  gesture(small.view, QPointF(900, 700), {QPointF(1000, 780)});
  ASSERT_TRUE(small.view.hasSelection());
  const QPointF centre = small.view.viewportTransform().map(QPointF(950, 740));
  EXPECT_NEAR(centre.x(), small.view.viewport()->width() / 2.0, 1.0);
  EXPECT_NEAR(centre.y(), small.view.viewport()->height() / 2.0, 1.0);
  send(small.view, QEvent::MouseButtonPress, QPointF(1000, 1000), Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_FALSE(small.view.panning);
  send(small.view, QEvent::MouseButtonRelease, QPointF(1000, 1000), Qt::MiddleButton, Qt::NoButton);
  EXPECT_TRUE(small.view.isSelectionCentreVisible());
}

TEST(ZoomSelectView, DependentViewTakesTheSelection) {
  Shown<TestSelectView> a(800, 600), b(800, 600);
  DependentView entry;
  entry.view = &b.view;
  entry.syncImage = true;
  a.view.dependents.push_back(entry);
  // One image for both, as in a split layout.
  b.view.setSrcImage(a.image.get(), nullptr, QRect(), false);
  Recorder rec(b.view);
  a.view.setSelection(QRect(10, 20, 30, 40), true);
  EXPECT_EQ(b.view.selection, QRect(10, 20, 30, 40));
  EXPECT_TRUE(b.view.hasSelection());
  EXPECT_TRUE(b.view.isSelectionAutoPlaced());
  EXPECT_EQ(rec.take(), QStringList{"changed(false)"});
  // Nothing differs: no announcement.
  a.view.syncDependentViews();
  EXPECT_TRUE(rec.take().isEmpty());
  // A drag in the main view reaches the other with its operation flag.
  press(a.view, QPointF(300, 300));
  EXPECT_TRUE(b.view.creating);
  drag(a.view, QPointF(350, 340));
  EXPECT_EQ(b.view.selection, QRect(300, 300, 50, 40));
  release(a.view, QPointF(350, 340));
  EXPECT_FALSE(b.view.creating);
  EXPECT_FALSE(b.view.operationInProgress);
  EXPECT_EQ(rec.take().last(), QStringLiteral("changed(false)"));
}

TEST(ZoomSelectView, SyncEventCentresBySelection) {
  Shown<TestSelectView> s(3000, 2000);
  s.view.setSelection(QRect(2000, 1500, 100, 100), false);
  s.view.centerOn(QPointF(200, 200));
  auto centredOnSelection = [&] {
    const QPointF c = s.view.viewportTransform().map(QPointF(2050, 1550));
    return std::abs(c.x() - s.view.viewport()->width() / 2.0) <= 1.0 &&
           std::abs(c.y() - s.view.viewport()->height() / 2.0) <= 1.0;
  };
  // Value 1 re-centres only a view that keeps its selection in view.
  ZoomView::SyncDependentViewsStateEvent one(1, {});
  QApplication::sendEvent(&s.view, &one);
  EXPECT_FALSE(centredOnSelection());
  s.view.keeps = true;
  QApplication::sendEvent(&s.view, &one);
  EXPECT_TRUE(centredOnSelection());
  s.view.keeps = false;
  s.view.centerOn(QPointF(200, 200));
  ZoomView::SyncDependentViewsStateEvent zero(0, {});
  QApplication::sendEvent(&s.view, &zero);
  EXPECT_TRUE(centredOnSelection());
}

TEST(ZoomSelectView, PutAndClassQueries) {
  Shown<TestSelectView> s(800, 600);
  int w = -1, h = -1;
  EXPECT_FALSE(s.view.largestSizeClass(w, h));
  EXPECT_EQ(w, 0);
  for (int size : {10, 40}) {
    SizeClass c;
    c.size = QSize(size, size + 1);
    c.frameColor = QColor(size, 0, 0);
    s.view.addSizeClass(c);
  }
  ASSERT_TRUE(s.view.largestSizeClass(w, h));
  EXPECT_EQ(QSize(w, h), QSize(40, 41));
  ASSERT_TRUE(s.view.smallestSizeClass(w, h));
  EXPECT_EQ(QSize(w, h), QSize(10, 11));
  EXPECT_EQ(s.view.selectionFrameColor(), QColor(10, 0, 0));
  // The context-menu action carries its point; a double-click of another button does nothing.
  QAction action(nullptr);
  action.setData(QPoint(17, 23));
  QObject::connect(&action, &QAction::triggered, &s.view, &ZoomSelectView::onPutSelectionActionTriggered);
  action.trigger();
  ASSERT_EQ(s.view.puts.size(), 1);
  EXPECT_EQ(s.view.puts[0], QPoint(17, 23));
  send(s.view, QEvent::MouseButtonDblClick, QPointF(50, 50), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(s.view.puts.size(), 1);
  // The clamp uses the size it is given.
  EXPECT_EQ(s.view.clampSelectionTopLeft(QPoint(700, 550), QSize(192, 192)), QPoint(608, 408));
  EXPECT_EQ(s.view.clampSelectionTopLeft(QPoint(-5, 10), QSize(192, 192)), QPoint(0, 10));
}

TEST(ZoomSelectView, BadInput) {
  Shown<TestSelectView> s(400, 300);
  // A release without a press, presses far outside, several buttons at once.
  release(s.view, QPointF(50, 50));
  EXPECT_FALSE(s.view.hasSelection());
  const double huge = 1e9;
  gesture(s.view, QPointF(huge, -huge), {QPointF(-huge, huge)});
  EXPECT_FALSE(s.view.hasSelection());
  send(s.view, QEvent::MouseButtonPress, QPointF(50, 50), Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
  send(s.view, QEvent::MouseButtonPress, QPointF(60, 60), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  drag(s.view, QPointF(huge, huge));
  send(s.view, QEvent::MouseButtonRelease, QPointF(huge, huge), Qt::RightButton, Qt::LeftButton);
  release(s.view, QPointF(huge, huge));
  EXPECT_FALSE(s.view.isWorkingWithSelection());
  EXPECT_TRUE(QRect(0, 0, 400, 300).contains(s.view.selection));
  // Any stored rectangle is taken as given, and hit tests and drags over it keep to the image.
  for (const QRect &r :
       {QRect(), QRect(300, 200, -50, -40), QRect(350, 250, 500, 500), QRect(-100, -100, 10000, 10000)}) {
    s.view.setSelection(r, false);
    EXPECT_EQ(s.view.selection, r);
    for (QPointF p : {QPointF(10, 10), QPointF(390, 290), QPointF(200, 150)})
      s.view.hitTest(p);
    gesture(s.view, QPointF(200, 150), {QPointF(250, 180), QPointF(-huge, huge)});
    if (s.view.hasSelection() && s.view.selection.width() <= 400 && s.view.selection.height() <= 300) {
      EXPECT_TRUE(QRect(0, 0, 400, 300).contains(s.view.selection)) << r.x() << "," << r.width();
    }
  }
  // Non-number pointer positions start nothing.
  s.view.clearSelection();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  QMouseEvent event(QEvent::MouseButtonPress, QPointF(nan, nan), QPointF(0, 0), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(s.view.viewport(), &event);
  EXPECT_FALSE(s.view.creating);
}
