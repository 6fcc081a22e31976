// The vertical scroll panel: its form, the buttons scrolling the area by clicks and while held, the margins and
// separator-line insets of each look, and the screenshots of both looks.
#include "ui/widgets/VerticalScrollPanel.h"

#include "tests/support/HangGuard.h"
#include "tests/ui/widgets/ScrollPanelGallery.h"
#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Sends one half of a click, press or release as `type` says, to the button's centre. A press
// without its release leaves the button held down, which is what starts auto-repeat; the caller
// has to send the release later.
void press(QAbstractButton *button, QEvent::Type type) {
  const QPoint centre = button->rect().center();
  QMouseEvent event(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(button, &event);
}

TEST(VerticalScrollPanel, FormHoldsTheAreaBetweenTwoAutoRepeatingButtons) {
  VerticalScrollPanel panel;
  EXPECT_EQ(panel.objectName(), "verticalScrollPanel");
  EXPECT_EQ(panel.windowTitle(), "Form");
  EXPECT_EQ(panel.size(), QSize(298, 198));
  ASSERT_EQ(panel.layout(), panel.verticalLayout);
  EXPECT_EQ(panel.verticalLayout->objectName(), "verticalLayout");
  EXPECT_EQ(panel.verticalLayout->spacing(), 0);
  EXPECT_EQ(panel.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
  // Asserted and not merely expected, because the next lines dereference items 0 to 2.
  ASSERT_EQ(panel.verticalLayout->count(), 3);
  EXPECT_EQ(panel.verticalLayout->itemAt(0)->widget(), panel.scrollUpButton);
  EXPECT_EQ(panel.verticalLayout->itemAt(1)->widget(), panel.scrollAreaContainer);
  EXPECT_EQ(panel.verticalLayout->itemAt(2)->widget(), panel.scrollDownButton);
  EXPECT_EQ(panel.scrollAreaContainer->objectName(), "scrollAreaContainer");
  EXPECT_EQ(panel.scrollAreaContainer->layout(), panel.scrollAreaContainerLayout);
  EXPECT_EQ(panel.scrollAreaContainerLayout->objectName(), "scrollAreaContainerLayout");
  EXPECT_EQ(panel.scrollAreaContainerLayout->indexOf(panel.scrollArea), 0);

  struct Button {
    ScrollButton *button;
    const char *name;
    const char *icon;
    int direction;
  };
  // Both buttons go through the same checks and differ in name, icon and direction: 0 is up, 1 is
  // down.
  for (const Button &b : {Button{panel.scrollUpButton, "scrollUpButton", ":/icons/small/SidePanelScrollUp.png", 0},
                          Button{panel.scrollDownButton, "scrollDownButton", ":/icons/small/SidePanelScrollDown.png",
                                 1}}) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.button->objectName(), b.name);
    EXPECT_EQ(b.button->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(b.button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(b.button->minimumSize(), QSize(0, 12));
    // 16777215 is the toolkit's QWIDGETSIZE_MAX, meaning no limit on the width. Equal minimum and
    // maximum heights of 12 keep the button from growing with the panel.
    EXPECT_EQ(b.button->maximumSize(), QSize(16777215, 12));
    EXPECT_EQ(b.button->iconSize(), QSize(288, 12));
    EXPECT_TRUE(QFile::exists(b.icon));
    EXPECT_FALSE(b.button->icon().isNull());
    EXPECT_TRUE(b.button->autoRepeat());
    EXPECT_EQ(b.button->autoRepeatInterval(), 70);
    EXPECT_EQ(b.button->direction, b.direction);
  }
  // Of the two buttons just the upper one is set to draw separator lines while disabled; a later
  // test reads those lines pixel by pixel.
  EXPECT_TRUE(panel.scrollUpButton->linesWhenDisabled);
  EXPECT_FALSE(panel.scrollDownButton->linesWhenDisabled);

  EXPECT_EQ(panel.scrollArea->objectName(), "scrollArea");
  EXPECT_EQ(panel.scrollArea->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(panel.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(panel.scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(panel.scrollArea->widgetResizable());
  EXPECT_EQ(panel.scrollAreaWidgetContents->objectName(), "scrollAreaWidgetContents");
  // Laid out: the buttons span the panel, the area fills what they leave less the side margins.
  ScopedTheme theme(0);
  // The panel was built before this options record was published, so it is told by hand to read
  // the theme's insets again.
  panel.onStylistStyleChanged();
  panel.show();
  QApplication::processEvents();
  // From the form's 298 by 198, two buttons of 12 leave 198 - 24 = 174 for the area, which puts
  // the lower button at 12 + 174 = 186. Theme 0 takes 2 pixels on either side, so the area is 298
  // - 4 = 294 wide and starts at (2, 12).
  EXPECT_EQ(panel.scrollUpButton->geometry(), QRect(0, 0, 298, 12));
  EXPECT_EQ(panel.scrollDownButton->geometry(), QRect(0, 186, 298, 12));
  EXPECT_EQ(panel.scrollArea->mapTo(&panel, QPoint(0, 0)), QPoint(2, 12));
  EXPECT_EQ(panel.scrollArea->size(), QSize(294, 174));
}

TEST(VerticalScrollPanel, AreaHoldsTheFormsContentAsItsRegisteredContainer) {
  VerticalScrollPanel panel;
  // Registered before any row: empty, growing from the top as rows come.
  EXPECT_EQ(panel.scrollArea->widget(), panel.scrollAreaWidgetContents);
  // nextTop() is the position at which the next row would be placed; for an empty container it is
  // 0.
  EXPECT_EQ(panel.scrollArea->nextTop(panel.scrollAreaWidgetContents), 0);
  EXPECT_EQ(panel.scrollAreaWidgetContents->height(), 0);
  float value = 0.5f;
  bool enabled = true;
  fillScrollPanel(panel, 3, &value, &enabled);
  const int grown = panel.scrollArea->nextTop(panel.scrollAreaWidgetContents);
  // Three sliders have to take more than 20 pixels each on average.
  EXPECT_GT(grown, 3 * 20);
  // The content's height and the place for the next row must agree; if the height lagged behind,
  // the last rows could not be scrolled into view.
  EXPECT_EQ(panel.scrollAreaWidgetContents->height(), grown);
}

/// A shown panel of the form's size whose content is taller than its area.
struct FilledPanel {
  // The events are processed before the constructor returns because the scroll bar gets its range
  // from the layout; until then maximum() says nothing about the content. The number of sliders
  // must be large enough to overflow the area, which the tests assert for themselves.
  explicit FilledPanel(int sliders) {
    fillScrollPanel(panel, sliders, &value, &enabled);
    panel.show();
    QApplication::processEvents();
  }
  QScrollBar *bar() const { return panel.scrollArea->verticalScrollBar(); }

  // Declared before the panel on purpose. The rows are given the addresses of these two values,
  // and members are destroyed in reverse order, so the values outlive the panel.
  float value = 0.5f;
  bool enabled = true;
  VerticalScrollPanel panel;
};

TEST(VerticalScrollPanel, ClicksScrollTheAreaOneStepEachWay) {
  FilledPanel f(12);
  // With a maximum above 40, two full steps of 20 fit, and the second click cannot be cut short by
  // the end of the range.
  ASSERT_GT(f.bar()->maximum(), 40);
  EXPECT_EQ(f.bar()->value(), 0);
  f.panel.scrollDownButton->click();
  EXPECT_EQ(f.bar()->value(), DraggableScrollArea::kScrollStep);
  // Repeats the check with a literal, so that a changed kScrollStep is noticed here and does not
  // silently move the expectation along with it.
  EXPECT_EQ(f.bar()->value(), 20);
  f.panel.scrollDownButton->click();
  EXPECT_EQ(f.bar()->value(), 40);
  f.panel.scrollUpButton->click();
  f.panel.scrollUpButton->click();
  EXPECT_EQ(f.bar()->value(), 0);
  // The scroll bar clamps its value to its range, so a step up from 0 stays at 0 and does not
  // become -20.
  f.panel.scrollUpButton->click(); // already at the top
  EXPECT_EQ(f.bar()->value(), 0);
}

TEST(VerticalScrollPanel, HoldingTheDownButtonStepsToTheBottom) {
  FilledPanel f(12);
  const int bottom = f.bar()->maximum();
  ASSERT_GT(bottom, 2 * DraggableScrollArea::kScrollStep);
  QList<int> values;
  // valueChanged is emitted only when the value really changes, so repeats at the bottom add
  // nothing to this list, while the click counter below keeps growing.
  QObject::connect(f.bar(), &QScrollBar::valueChanged, [&values](int v) { values.append(v); });
  int clicks = 0;
  QObject::connect(f.panel.scrollDownButton, &QAbstractButton::clicked, [&clicks] { ++clicks; });
  // A division rounded up. For a bottom of 130 it gives (130 + 19) / 20 = 7: six full steps to 120
  // and a seventh to 130.
  const int expectedSteps = (bottom + DraggableScrollArea::kScrollStep - 1) / DraggableScrollArea::kScrollStep;

  press(f.panel.scrollDownButton, QEvent::MouseButtonPress);
  // The repeat timer runs in this loop; the deadline only guards against a hang.
  const QDeadlineTimer guard(kHangGuardMs);
  // Waits for two clicks more than are needed to reach the bottom, so that repeats at the end of
  // the range are covered as well.
  while (clicks < expectedSteps + 2 && !guard.hasExpired())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // Sent before the assertion, so that a failure does not leave the button held. Releasing over
  // the button emits one more click, which is why the count is checked as a lower bound.
  press(f.panel.scrollDownButton, QEvent::MouseButtonRelease);
  ASSERT_GE(clicks, expectedSteps + 2);

  // One 20-pixel step per repeat, the last one shortened by the bottom; further repeats change nothing.
  ASSERT_EQ(values.size(), expectedSteps);
  // The last step is left out of the loop, because the bottom need not be a multiple of 20 and
  // that step may be shorter.
  for (int i = 0; i < expectedSteps - 1; ++i)
    EXPECT_EQ(values[i], (i + 1) * DraggableScrollArea::kScrollStep) << i;
  EXPECT_EQ(values.last(), bottom);
  EXPECT_EQ(f.bar()->value(), bottom);
}

TEST(VerticalScrollPanel, MarginsAndLineInsetsFollowTheColorTheme) {
  struct Case {
    int colorTheme;
    int inset;
  };
  // Theme 1 is the one with an inset of 3; themes 0 and 2 share an inset of 2.
  for (const Case &c : {Case{0, 2}, Case{1, 3}, Case{2, 2}}) {
    SCOPED_TRACE(c.colorTheme);
    ScopedTheme theme(c.colorTheme);
    // Built after the record is published: a new panel takes its insets in the constructor,
    // without any look switch.
    VerticalScrollPanel panel;
    EXPECT_EQ(VerticalScrollPanel::themeInset(), c.inset);
    EXPECT_EQ(panel.scrollAreaContainerLayout->contentsMargins(), QMargins(c.inset, 0, c.inset, 0));
    EXPECT_EQ(panel.scrollUpButton->lineInset, c.inset);
    EXPECT_EQ(panel.scrollUpButton->lineEndOffset, 1);
  }
  // A look switch carries the new theme to a living panel.
  ScopedTheme theme(0);
  VerticalScrollPanel panel;
  EXPECT_EQ(panel.scrollAreaContainerLayout->contentsMargins(), QMargins(2, 0, 2, 0));
  // Changing the record does not reach the panel by itself; the look switch that follows makes it
  // read the theme again. The order matters, since a switch made first would still see the old
  // theme.
  theme.options.m_colorTheme = 1;
  useDarkLook();
  EXPECT_EQ(panel.scrollAreaContainerLayout->contentsMargins(), QMargins(3, 0, 3, 0));
  EXPECT_EQ(panel.scrollUpButton->lineInset, 3);
  theme.options.m_colorTheme = 0;
  useSystemLook();
  EXPECT_EQ(panel.scrollAreaContainerLayout->contentsMargins(), QMargins(2, 0, 2, 0));
  EXPECT_EQ(panel.scrollUpButton->lineInset, 2);
  // Without an options record the panel takes the system theme's insets.
  globalOptions = nullptr;
  // The null pointer must be handled and not followed. ScopedTheme sets it to null once more at
  // the end of the test, which does no harm.
  EXPECT_EQ(VerticalScrollPanel::themeInset(), 2);
}

TEST(VerticalScrollPanel, DisabledUpButtonDrawsItsSeparatorWithTheThemeInsets) {
  for (int colorTheme : {0, 1}) {
    SCOPED_TRACE(colorTheme);
    ScopedTheme theme(colorTheme);
    VerticalScrollPanel panel;
    panel.scrollUpButton->setEnabled(false);
    panel.show();
    QApplication::processEvents();
    ScrollButton *up = panel.scrollUpButton;
    // Two strong colours replace the button's own, so that the separator's pixels can be told from
    // the background and from each other by exact comparison.
    up->darkColor = QColor(10, 20, 200);
    up->lightColor = QColor(230, 240, 40);
    const QImage image = grabbed(up);
    const int inset = colorTheme == 1 ? 3 : 2;
    // The button is 12 high, so the dark line lies in row 6 and the light one directly below it in
    // row 7.
    const int y = up->height() / 2;
    // For a width of 298 and an inset of 2 this is 295, which leaves columns 296 and 297 free,
    // just as 0 and 1 are free on the left. With an inset of 3 it is 294.
    const int lastX = up->width() - inset - 1; // as many free pixels on the right as on the left
    // One pixel outside each end is tested along with the end itself; a line that is too long
    // would pass if only its ends were looked at.
    EXPECT_NE(pixel(image, inset - 1, y), up->darkColor);
    EXPECT_EQ(pixel(image, inset, y), up->darkColor);
    EXPECT_EQ(pixel(image, inset, y + 1), up->lightColor);
    EXPECT_EQ(pixel(image, lastX, y), up->darkColor);
    EXPECT_EQ(pixel(image, lastX, y + 1), up->lightColor);
    EXPECT_NE(pixel(image, lastX + 1, y), up->darkColor);
    // The enabled down button draws its arrow, no line.
    const QImage down = grabbed(panel.scrollDownButton);
    EXPECT_NE(pixel(down, inset, down.height() / 2), up->darkColor);
  }
}

// The density is added by the helper, so runs at different densities do not overwrite each other's
// files.
QString scrollPanelShotPath(const char *look) {
  return densityScreenshotPath(QStringLiteral("scroll-panel-%1").arg(look));
}

TEST(VerticalScrollPanelScreenshots, EnabledAndDisabledButtonsInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    // The theme number has to match the look chosen in the next line, and be published before it,
    // because the panels take insets from the theme and colours from the look.
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();
    QDialog window; // the dark sheet colours dialogs
    auto *row = new QHBoxLayout(&window);
    auto *pair = new ScrollPanelPair(&window);
    row->addWidget(pair);
    window.show();
    QApplication::processEvents();
    // Scrolling needs a range, so the window is shown and its events are processed first; the
    // second round lets the effects of scrolling settle before the picture is taken.
    pair->scrollLeftPanel();
    QApplication::processEvents();
    const QImage shot = grabbed(&window);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(scrollPanelShotPath(dark ? "dark" : "system")));
  }
  // The loop ends in the dark look, and the stylist is one shared instance, so without this the
  // tests that run later would start dark.
  useSystemLook();
}

} // namespace
