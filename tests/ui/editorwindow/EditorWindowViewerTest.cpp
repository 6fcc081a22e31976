// The viewer inside the real editor window: the navigator's side button and the main view's scroll bars
// around the real navigator panel.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "task/ZITask.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/viewer/NavigatorSidePanel.h"
#include "ui/viewer/ViewerToolbar.h"
#include "ui/viewer/ZoomSelectView.h"
#include "ui/viewer/ZoomView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

using namespace editorwindowtests;

namespace {

struct ViewerWindowFixture : testing::Test {
  /// A window over an image larger than its views, shown at its first size; `restored` lets the
  /// navigator's posted size restore run.
  void open(bool restored = true, int width = 1600, int height = 1200) {
    scope.options.m_navigatorPosition = 1;
    // Every window starts folded, whatever the one before it left.
    scope.store->remove(QStringLiteral("NavigatorVisible"));
    scope.store->setValue(QStringLiteral("ViewerMode_Profile"), 0); // one view: Normal
    task = makeTask(width, height, true);
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
    runPostedEvents();
    form->show();
    if (restored) {
      runPostedEvents();
      return;
    }
    // Laid out, with the panel's posted restore still waiting.
    for (int i = 0; i < 3; ++i)
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  CommonEditorPage *page() const { return form->page(1); }
  NavigatorSidePanel *navigator() const { return form->navigator(); }

  /// The side button's rectangle in the viewer frame.
  QRect buttonRect() const {
    QPixmap pixmap;
    QRect rect;
    page()->sideButtonPixmap(pixmap, rect);
    return rect;
  }
  /// A left click at the centre of the side button, delivered to `view`'s viewport.
  void clickButtonOn(ZoomView *view) {
    const QPoint at = view->viewport()->mapFrom(page()->viewerFrame, buttonRect().center());
    ASSERT_TRUE(view->viewport()->rect().contains(at))
        << "the button lies outside view " << view->objectName().toStdString();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    runPostedEvents();
  }

  /// The whole window as the user sees it, named after its state, the system look and the density.
  void shoot(const char *state) const {
    const QPixmap picture = form->grab();
    const QString name = QStringLiteral("editor-window-%1-system-%2.png")
                             .arg(QLatin1String(state))
                             .arg(qRound(96 * picture.devicePixelRatio()));
    EXPECT_TRUE(picture.save(screenshotPath(QStringLiteral("editor"), name), "PNG")) << name.toStdString();
  }

  WindowScope scope;
  ModalRecorder boxes;
  std::unique_ptr<ZITask> task;
  std::unique_ptr<FiltrationTaskEditorForm> form;
};

using EditorWindowNavigatorTest = ViewerWindowFixture;

/// Pixels of `a` and `b` inside `rect` that differ.
int differingPixels(const QImage &a, const QImage &b, const QRect &rect) {
  int count = 0;
  for (int y = std::max(0, rect.top()); y <= std::min(rect.bottom(), a.height() - 1); ++y)
    for (int x = std::max(0, rect.left()); x <= std::min(rect.right(), a.width() - 1); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        ++count;
  return count;
}

/// A mouse event at a viewport position of `view`.
void mouseAt(ZoomView *view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &event);
}

QPoint scrollOf(ZoomView *view) {
  return QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
}

int oneToOneZoom() {
  int index = 0;
  while (index < ZoomView::zoomCount() && ZoomView::zoomValue(index) != 1.0)
    ++index;
  return index;
}

} // namespace

// The button is max(panel height − 50, 53) pixels high and its centre follows the panel's, for the
// panel's own size and for sizes the panel is given: the low panel of a wide image takes the floor of
// 53, the panels of a 4:3 image their height less 50.
TEST_F(EditorWindowNavigatorTest, TheButtonIsSizedFromTheRealPanel) {
  struct Row {
    int width, height;
    int panelHeight; // 0: the panel's own
    bool floor;
  };
  const Row rows[] = {{4000, 500, 0, true}, {1600, 1200, 0, false}, {1600, 1200, 200, false}};
  for (const Row &row : rows) {
    open(true, row.width, row.height);
    ASSERT_TRUE(navigator()->initialised);
    if (row.panelHeight > 0)
      navigator()->placePanel(navigator()->width(), row.panelHeight);
    const int h = navigator()->height();
    SCOPED_TRACE("image " + std::to_string(row.width) + " x " + std::to_string(row.height) + ", panel height " +
                 std::to_string(h));
    ASSERT_GT(h, 0);
    ASSERT_EQ(h - 50 < 53, row.floor);
    const QRect rect = buttonRect();
    EXPECT_EQ(rect.height(), std::max(h - 50, 53));
    EXPECT_EQ(rect.x(), 1);
    // Bottom-left corner: centred on the panel's place above the viewer toolbar.
    const int frameHeight = page()->viewerFrame->height();
    const int toolbarHeight = page()->viewerToolbar->height();
    EXPECT_EQ(rect.y(), int((frameHeight - toolbarHeight) - (rect.height() + h) / 2.0));
    form.reset();
    task.reset();
  }
}

// Before the panel has restored its size nothing is drawn and a click does nothing; after it the button
// shows where its rectangle says and a click inside it unfolds the panel, one outside does not.
TEST_F(EditorWindowNavigatorTest, TheButtonAppearsOnceThePanelIsRestoredAndUnfoldsIt) {
  open(false);
  ASSERT_FALSE(navigator()->initialised);
  const QImage before = page()->viewerFrame->grab().toImage();
  const QRect early = buttonRect();
  const QPoint at = page()->mainView->viewport()->mapFrom(page()->viewerFrame, early.center());
  QTest::mouseClick(page()->mainView->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_FALSE(navigator()->unfolded);
  runPostedEvents();
  ASSERT_TRUE(navigator()->initialised);
  ASSERT_FALSE(navigator()->unfolded);
  const QImage after = page()->viewerFrame->grab().toImage();
  ASSERT_EQ(before.size(), after.size());
  const QRect rect = buttonRect();
  shoot("navigator-folded-side-button");
  EXPECT_GT(differingPixels(before, after, rect), rect.width() * rect.height() / 4);
  EXPECT_EQ(differingPixels(before, after, QRect(rect.right() + 8, rect.top(), 40, rect.height())), 0);

  const QPoint outside = page()->mainView->viewport()->mapFrom(page()->viewerFrame, rect.center() + QPoint(40, 0));
  QTest::mouseClick(page()->mainView->viewport(), Qt::LeftButton, Qt::NoModifier, outside);
  runPostedEvents();
  EXPECT_FALSE(navigator()->unfolded);
  clickButtonOn(page()->mainView);
  EXPECT_TRUE(navigator()->unfolded);
  EXPECT_TRUE(navigator()->isVisible());
  shoot("navigator-unfolded-by-side-button");
}

// In the split layouts the bottom-left view takes the button: view 1 in "1+3 Bottom", view 2 in "2 x 2".
TEST_F(EditorWindowNavigatorTest, TheBottomLeftViewOfASplitLayoutTakesTheButton) {
  struct Row {
    int layout;
    int view;
  };
  const Row rows[] = {{1, 1}, {0, 2}};
  for (const Row &row : rows) {
    SCOPED_TRACE("layout " + std::to_string(row.layout));
    open();
    page()->setViewerMode(1, row.layout);
    runPostedEvents();
    ASSERT_EQ(page()->views.size(), 4);
    ASSERT_FALSE(navigator()->unfolded);
    clickButtonOn(page()->views[row.view]);
    EXPECT_TRUE(navigator()->unfolded);
    form.reset();
    task.reset();
  }
}

// With the panel unfolded, a trip through a split layout back to Normal at 100 % leaves the main view
// without scroll bars; folded, the same trip shows them (the image is larger than the view).
TEST_F(EditorWindowNavigatorTest, TheRebuildTakesTheScrollBarsFromThePanelsFoldState) {
  for (bool unfolded : {true, false}) {
    SCOPED_TRACE(unfolded ? "unfolded" : "folded");
    open();
    ZoomView *view = page()->mainView;
    view->changeZoom(oneToOneZoom());
    if (unfolded)
      form->toggleNavigator();
    runPostedEvents();
    ASSERT_EQ(navigator()->unfolded, unfolded);
    page()->setViewerMode(1, 1);
    runPostedEvents();
    page()->setViewerMode(0);
    runPostedEvents();
    ASSERT_EQ(page()->views.size(), 1);
    EXPECT_EQ(view->scrollBarsHidden, unfolded);
    EXPECT_EQ(view->horizontalScrollBar()->isVisible(), !unfolded);
    EXPECT_EQ(view->verticalScrollBar()->isVisible(), !unfolded);
    form.reset();
    task.reset();
  }
}

using EditorWindowPanningTest = ViewerWindowFixture;

// A selection drawn in the profile page's main view leaves the view where it was; a middle-button drag
// then still pans it and the wheel still zooms about the point under the mouse.
TEST_F(EditorWindowPanningTest, TheMainViewStaysPannableAfterASelection) {
  open();
  auto *view = qobject_cast<ZoomSelectView *>(page()->mainView);
  ASSERT_NE(view, nullptr);
  view->changeZoom(oneToOneZoom());
  runPostedEvents();
  view->centerOn(QPointF(500, 400));
  runPostedEvents();
  const QPoint before = scrollOf(view);
  ASSERT_GT(before.x(), 0);
  ASSERT_GT(before.y(), 0);

  const QPoint from(40, 30), to(140, 110);
  mouseAt(view, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  mouseAt(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  mouseAt(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  mouseAt(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  mouseAt(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  runPostedEvents();
  ASSERT_TRUE(view->hasSelection());
  EXPECT_TRUE(view->panEnabled);
  EXPECT_EQ(scrollOf(view), before);

  const QPoint grab(200, 150), dropped(140, 110);
  mouseAt(view, QEvent::MouseButtonPress, grab, Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_TRUE(view->panning);
  mouseAt(view, QEvent::MouseMove, (grab + dropped) / 2, Qt::NoButton, Qt::MiddleButton);
  mouseAt(view, QEvent::MouseMove, dropped, Qt::NoButton, Qt::MiddleButton);
  mouseAt(view, QEvent::MouseButtonRelease, dropped, Qt::MiddleButton, Qt::NoButton);
  runPostedEvents();
  EXPECT_EQ(scrollOf(view), before + (grab - dropped));
  EXPECT_TRUE(view->hasSelection());
  shoot("selection-then-middle-button-pan");

  const QPoint at(260, 90);
  QCursor::setPos(view->viewport()->mapToGlobal(at));
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(view, &enter);
  mouseAt(view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  const QPointF anchor = view->anchorScenePos;
  const int zoom = view->zoomIndex;
  QWheelEvent wheel(QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  runPostedEvents();
  ASSERT_EQ(view->zoomIndex, zoom + 1);
  const QPoint now = view->mapFromScene(anchor);
  EXPECT_LE(std::abs(now.x() - at.x()), 1);
  EXPECT_LE(std::abs(now.y() - at.y()), 1);
}
