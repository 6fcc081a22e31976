// The drag-scrolled side-panel area: threshold, where a drag may start, the watched rows, scroll availability.
#include "ui/widgets/DraggableScrollArea.h"

#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>

namespace {

// Makes the filter callable from a test, which can then look at its return value.
struct TestArea : DraggableScrollArea {
  using DraggableScrollArea::eventFilter;
};

/// A 300 x 200 area over a 276 x 1000 content with one row of each interactive kind at the top.
struct DragFixture {
  // The content is 1000 high in an area of 200, so there is plenty to scroll. The filter is
  // installed once the rows exist, and the signal is connected after show(), so that what showing
  // emits is not counted. The area owns the content, and the content owns the rows.
  DragFixture() {
    area.resize(300, 200);
    content = new QWidget;
    content->setFixedSize(276, 1000);
    area.setWidget(content);
    plain = new QLabel("note", content);
    plain->setGeometry(0, 150, 100, 18);
    button = new QPushButton("b", content);
    button->setGeometry(0, 0, 40, 20);
    slider = new QSlider(Qt::Horizontal, content);
    slider->setGeometry(50, 0, 40, 20);
    combo = new QComboBox(content);
    combo->setGeometry(100, 0, 40, 20);
    editable = new EditableLabel(content);
    editable->setGeometry(150, 0, 40, 20);
    icon = new DoubleClickableLabel(content);
    icon->clickable = true;
    icon->setGeometry(200, 0, 40, 20);
    area.installDragFilter();
    area.show();
    QObject::connect(&area, &DraggableScrollArea::scrollAvailabilityMayBeChanged, [this] { ++availability; });
  }
  /// Sends a mouse event to `target` at a point given in the area's coordinates.
  void mouse(QWidget *target, QEvent::Type type, QPoint inArea, Qt::MouseButtons buttons) {
    const QPoint global = area.mapToGlobal(inArea);
    QMouseEvent event(type, target->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
  // The result depends on the current scroll position, so take it after setting the bar.
  QPoint centreOf(QWidget *w) { return w->mapTo(&area, w->rect().center()); }

  TestArea area;
  QWidget *content;
  QLabel *plain;
  QPushButton *button;
  QSlider *slider;
  QComboBox *combo;
  EditableLabel *editable;
  DoubleClickableLabel *icon;
  int availability = 0;
};

TEST(DraggableScrollArea, ADragScrollsOnlyPastThreePixelsAndThenTheFullDistance) {
  DragFixture f;
  QScrollBar *bar = f.area.verticalScrollBar();
  // Starting at 100 leaves room to scroll both ways. It moves the label from y 150 to about y 50,
  // inside the visible part.
  bar->setValue(100);
  const QPoint start = f.centreOf(f.plain);
  // A move without a button comes first: it decides canStartDrag() for the place under the
  // pointer, before the press starts the drag.
  f.mouse(f.plain, QEvent::MouseMove, start, Qt::NoButton);
  ASSERT_TRUE(f.area.canStartDrag());
  f.mouse(f.plain, QEvent::MouseButtonPress, start, Qt::LeftButton);
  ASSERT_TRUE(f.area.isDragging());
  // Three pixels are still within the threshold and the bar stays at 100. At four the whole
  // distance counts, not just the part past the threshold: 100 + 4 = 104.
  f.mouse(f.plain, QEvent::MouseMove, start - QPoint(0, 3), Qt::LeftButton);
  EXPECT_EQ(bar->value(), 100);
  f.mouse(f.plain, QEvent::MouseMove, start - QPoint(0, 4), Qt::LeftButton);
  EXPECT_EQ(bar->value(), 104);
  // The distance is measured from the press, not from the previous move: 30 pixels down gives 100
  // - 30 = 70.
  f.mouse(f.plain, QEvent::MouseMove, start + QPoint(0, 30), Qt::LeftButton);
  EXPECT_EQ(bar->value(), 70);
  f.mouse(f.plain, QEvent::MouseButtonRelease, start + QPoint(0, 30), Qt::NoButton);
  EXPECT_FALSE(f.area.isDragging());
}

TEST(DraggableScrollArea, NoDragStartsOverControlsNorWhenTheContentFits) {
  DragFixture f;
  // The list type is spelled out because the pointers have different types and no common one could
  // be deduced.
  for (QWidget *control : std::initializer_list<QWidget *>{f.button, f.slider, f.combo, f.editable, f.icon}) {
    SCOPED_TRACE(control->metaObject()->className());
    f.mouse(control, QEvent::MouseMove, f.centreOf(control), Qt::NoButton);
    EXPECT_FALSE(f.area.canStartDrag());
    EXPECT_EQ(f.area.QWidget::cursor().shape(), Qt::ArrowCursor);
    f.mouse(control, QEvent::MouseButtonPress, f.centreOf(control), Qt::LeftButton);
    EXPECT_FALSE(f.area.isDragging());
    // Ends the press, so the next control starts with no button held.
    f.mouse(control, QEvent::MouseButtonRelease, f.centreOf(control), Qt::NoButton);
  }
  // The row got its press unchanged through the watching filter.
  bool clicked = false;
  QObject::connect(f.button, &QPushButton::clicked, [&] { clicked = true; });
  f.mouse(f.button, QEvent::MouseButtonPress, f.centreOf(f.button), Qt::LeftButton);
  f.mouse(f.button, QEvent::MouseButtonRelease, f.centreOf(f.button), Qt::NoButton);
  EXPECT_TRUE(clicked);

  // A disabled button and a plain picture label are no controls.
  f.button->setEnabled(false);
  f.mouse(f.button, QEvent::MouseMove, f.centreOf(f.button), Qt::NoButton);
  EXPECT_TRUE(f.area.canStartDrag());
  EXPECT_EQ(f.area.QWidget::cursor().shape(), Qt::OpenHandCursor);
  f.icon->clickable = false;
  f.mouse(f.icon, QEvent::MouseMove, f.centreOf(f.icon), Qt::NoButton);
  EXPECT_TRUE(f.area.canStartDrag());

  // A content of 150 fits into the area of 200. The same move that allowed a drag before must now
  // take back both the permission and the open hand.
  f.content->setFixedHeight(150);
  f.mouse(f.plain, QEvent::MouseMove, QPoint(20, 120), Qt::NoButton);
  EXPECT_FALSE(f.area.canStartDrag());
  EXPECT_EQ(f.area.QWidget::cursor().shape(), Qt::ArrowCursor);
}

TEST(DraggableScrollArea, ScrollAvailabilityAtTopMiddleAndBottom) {
  DragFixture f;
  QScrollBar *bar = f.area.verticalScrollBar();
  EXPECT_FALSE(f.area.canScrollUp());
  EXPECT_TRUE(f.area.canScrollDown());
  // One step is 20 pixels: 0 becomes 20 here, and the later scrollUp() goes from the maximum to 20
  // below it.
  f.area.scrollDown();
  EXPECT_EQ(bar->value(), 20);
  EXPECT_TRUE(f.area.canScrollUp());
  EXPECT_TRUE(f.area.canScrollDown());
  bar->setValue(bar->maximum());
  EXPECT_TRUE(f.area.canScrollUp());
  EXPECT_FALSE(f.area.canScrollDown());
  f.area.scrollUp();
  EXPECT_EQ(bar->value(), bar->maximum() - 20);

  // A content resize announces itself once, through the posted event.
  bar->setValue(0);
  // Lets events from the earlier steps run out before the counter is reset, so that the resize
  // below is the one counted. The 0 straight after it shows that the signal waits for the event
  // loop.
  QApplication::processEvents();
  f.availability = 0;
  f.content->setFixedHeight(1100);
  EXPECT_EQ(f.availability, 0);
  QApplication::processEvents();
  EXPECT_EQ(f.availability, 1);

  f.content->setFixedHeight(100);
  QApplication::processEvents();
  EXPECT_FALSE(f.area.canScrollUp());
  EXPECT_FALSE(f.area.canScrollDown());
}

TEST(DraggableScrollArea, KeysForAnEditableLabelStopAtTheFilter) {
  DragFixture f;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  // Called directly for its return value: true stops the key before the label sees it, false lets
  // the button have the same key.
  EXPECT_TRUE(f.area.eventFilter(f.editable, &press));
  QKeyEvent other(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  EXPECT_FALSE(f.area.eventFilter(f.button, &other));
}

TEST(LabeledCheckBox, CentresOnItsCaptionAtShow) {
  QWidget parent;
  auto *caption = new QLabel("Caption", &parent);
  caption->move(0, 40);
  auto *box = new LabeledCheckBox(&parent, caption);
  box->setFixedHeight(14);
  box->move(239, 0);
  parent.show();
  // Only y follows the caption. With a size hint 20 high, the box of 14 lands at 40 + (20 - 14) /
  // 2 - 2 = 41, while x stays at 239.
  EXPECT_EQ(box->pos(), QPoint(239, 40 + (caption->sizeHint().height() - 14) / 2 - 2));
  // Without a caption there is nothing to centre on, so a style change must leave the position as
  // it was.
  LabeledCheckBox alone(nullptr, nullptr);
  alone.move(5, 6);
  alone.onStylistStyleChanged();
  EXPECT_EQ(alone.pos(), QPoint(5, 6));
}

} // namespace
