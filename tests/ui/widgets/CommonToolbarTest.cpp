// The toolbar base: item layout and painting, the resting tool-tip refresh, and the tie to its page's
// editor window and task.
#include "ui/widgets/CommonToolbar.h"

#include "tests/support/ui/FakeEditorPage.h"
#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>

namespace {

// Width and height are device pixels. With a ratio of 2 a 40 x 40 pixmap takes up 20 x 20 in the
// layout.
QPixmap filled(int width, int height, const QColor &color, double ratio = 1.0) {
  QPixmap pixmap(width, height);
  pixmap.fill(color);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

/// A toolbar 200 x 30 with items of logical widths 20 and 30.
struct TwoItemToolbar {
  TwoItemToolbar() {
    toolbar.resize(200, 30);
    toolbar.items[0] = {filled(20, 10, Qt::red), QStringLiteral("first")};
    toolbar.items[1] = {filled(30, 16, Qt::blue), QStringLiteral("second")};
  }
  CommonToolbar toolbar;
};

TEST(CommonToolbar, ItemsStandAtTheRightEndTwoPixelsApart) {
  TwoItemToolbar f;
  // Counted from the right: 200 less a margin of 8 is 192, less the width 30 is 162 for the second
  // item, less the gap 2 and the width 20 is 140 for the first. Each item is centred vertically:
  // (30 - 10) / 2 = 10 and (30 - 16) / 2 = 7.
  EXPECT_EQ(f.toolbar.itemPosition(0), QPoint(140, 10));
  EXPECT_EQ(f.toolbar.itemPosition(1), QPoint(162, 7));
  EXPECT_EQ(f.toolbar.itemPosition(1).x() + 30, 192);

  CommonToolbar dense;
  dense.resize(100, 31);
  dense.items[0] = {filled(40, 40, Qt::green, 2.0), QString()};
  EXPECT_EQ(dense.itemPosition(0), QPoint(100 - 8 - 20, 5)); // counts as 20 x 20; (31 - 20) / 2 truncated
}

TEST(CommonToolbar, PaintsItsItemsAndNothingWithoutThem) {
  TwoItemToolbar f;
  // With a filled white background each pixel not covered by an item is known to be white.
  f.toolbar.setAutoFillBackground(true);
  QPalette palette = f.toolbar.palette();
  palette.setColor(QPalette::Window, Qt::white);
  f.toolbar.setPalette(palette);
  QImage image = grabbed(&f.toolbar);
  // The probes sit on the corners and just outside: the first item covers x 140 to 159, the gap is
  // 160 and 161, and the second covers 162 to 191.
  EXPECT_EQ(pixel(image, 140, 10), QColor(Qt::red));
  EXPECT_EQ(pixel(image, 159, 19), QColor(Qt::red));
  EXPECT_EQ(pixel(image, 160, 15), QColor(Qt::white));
  EXPECT_EQ(pixel(image, 162, 7), QColor(Qt::blue));
  EXPECT_EQ(pixel(image, 191, 22), QColor(Qt::blue));
  EXPECT_EQ(pixel(image, 192, 15), QColor(Qt::white));
  f.toolbar.items.clear();
  image = grabbed(&f.toolbar);
  // The coarse grid still crosses both former item areas, for example at (140, 10) and (168, 10),
  // so a leftover item would be found.
  for (int x = 0; x < 200; x += 7)
    for (int y = 0; y < 30; y += 5)
      ASSERT_EQ(pixel(image, x, y), QColor(Qt::white)) << x << "," << y;
}

TEST(CommonToolbar, ChildWidgetsKeepTheirOwnToolTips) {
  CommonToolbar toolbar;
  toolbar.resize(200, 30);
  auto *button = new QToolButton(&toolbar);
  button->setGeometry(0, 0, 30, 30);
  button->setToolTip(QStringLiteral("Zoom in"));
  toolbar.show();
  // The event goes to the child itself, and the tip must be the child's text even though the
  // toolbar has tool-tip handling of its own.
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(button, &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Zoom in");
  QToolTip::hideText();
}

/// Counts the tool-tip events that reach a widget.
class ToolTipCounter : public QObject {
public:
  // Returning false lets the event go on to the widget, so counting does not disturb the tool tip
  // being tested.
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::ToolTip)
      ++count;
    return false;
  }
  int count = 0;
};

TEST(CommonToolbar, RestingToolTipIsRefreshedUntilTheMouseMoves) {
  TwoItemToolbar f;
  f.toolbar.show();
  QApplication::processEvents();
  // The point (170, 12) lies within the second item, which covers x 162 to 191 and y 7 to 22.
  const QPoint over = f.toolbar.mapToGlobal(QPoint(170, 12));
  QCursor::setPos(over);
  // The refresh depends on the real cursor position, so the test stops if the platform did not
  // move the cursor.
  ASSERT_EQ(QCursor::pos(), over);
  QHelpEvent help(QEvent::ToolTip, f.toolbar.mapFromGlobal(over), over);
  EXPECT_TRUE(QCoreApplication::sendEvent(&f.toolbar, &help));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "second");
  EXPECT_EQ(f.toolbar.lastToolTipPos, over);

  ToolTipCounter counter;
  f.toolbar.installEventFilter(&counter);
  f.toolbar.items[1].toolTip = QStringLiteral("second, changed");
  // The timeout slot is called directly, so the test need not wait for a timer. It posts its
  // event, and the next line delivers it at once.
  f.toolbar.onRefreshToolTipTimeout();
  QCoreApplication::sendPostedEvents(&f.toolbar, QEvent::ToolTip);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(QToolTip::text(), "second, changed");

  // One pixel to the right is still over the same item, so it is the movement itself that ends the
  // refresh, not leaving the item.
  QCursor::setPos(over + QPoint(1, 0));
  f.toolbar.onRefreshToolTipTimeout();
  QCoreApplication::sendPostedEvents(&f.toolbar, QEvent::ToolTip);
  EXPECT_EQ(counter.count, 1);
  f.toolbar.removeEventFilter(&counter);
  QToolTip::hideText();
}

/// A page toolbar as the pages derive it: counts its re-evaluations.
class CountingToolbar : public CommonToolbar {
public:
  void updateControlsState() override { ++updates; }
  int updates = 0;
};

TEST(CommonToolbar, WindowAnnouncementsReachTheDerivedToolbar) {
  FakeEditorWindow window;
  FakeEditorPage page(&window);
  CountingToolbar toolbar;
  // Without a page each of these queries must answer null instead of failing.
  EXPECT_EQ(toolbar.editorForm(), nullptr);
  EXPECT_EQ(toolbar.task(), nullptr);
  EXPECT_EQ(toolbar.buttonsContainer(), nullptr);
  toolbar.page = &page;
  // The window is found through the page, so the page has to be set before connecting.
  toolbar.connectToEditorForm();
  EXPECT_EQ(toolbar.editorForm(), &window);
  emit window.controlsStateChanged();
  emit window.controlsStateChanged();
  // Two signals give exactly two updates, so the toolbar is connected once, and the call reaches
  // the override.
  EXPECT_EQ(toolbar.updates, 2);
  EXPECT_EQ(toolbar.task(), nullptr);
  int stand = 0; // only compared, never used as a task
  page.setTask(reinterpret_cast<ZITask *>(&stand));
  // The task is asked for through the page on each call: it was null a moment ago and follows the
  // page without a new connection.
  EXPECT_EQ(toolbar.task(), reinterpret_cast<ZITask *>(&stand));
}

} // namespace
