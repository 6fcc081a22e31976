// The side panel's tab widget (style, palette, corner button by look and size) and the lockable tab bar.
#include "ui/widgets/TabWidgets.h"

#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/FixedSizeWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace {

// Two icons loaded separately cannot be compared directly, so both are rendered at 16 by 16 and
// brought to one pixel format; QImage's == then compares pixels and not storage formats.
QImage iconImage(const QIcon &icon) {
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

/// The side panel's bar with tabs of a chosen height.
class FixedHeightBar : public CheckableTabsTabBar {
public:
  explicit FixedHeightBar(int height) : m_height(height) {}

protected:
  // The width still comes from the base class, so labels keep their room; replacing the height
  // alone lets a test dictate the number from which the corner button's size is worked out.
  QSize tabSizeHint(int index) const override { return QSize(CheckableTabsTabBar::tabSizeHint(index).width(), m_height); }

private:
  int m_height;
};

/// The side panel's tab widget over a bar of its own choosing (the toolkit keeps that protected).
class TabsOverBar : public CheckableTabsWidget {
public:
  // The bar has to be installed before the first addTab, because QTabWidget does not support
  // exchanging its bar once tabs exist. The widget becomes the bar's parent and deletes it, so
  // callers pass a fresh heap object.
  explicit TabsOverBar(QTabBar *bar) {
    setTabBar(bar);
    addTab(new QLabel(QStringLiteral("Noise")), QStringLiteral("Noise"));
    addTab(new QLabel(QStringLiteral("Sharpen")), QStringLiteral("Sharpen"));
  }
};

/// A plain bar that answers its size hint.
class PlainBar : public QTabBar {
public:
  // tabSizeHint is protected in QTabBar, hence the subclass. Tab 0 must exist before this is
  // called.
  int firstHeight() const { return tabSizeHint(0).height(); }
};

TEST(CheckableTabsWidget, FusionStyleBoldTabsAndTheDarkenedButtonPalette) {
  QWidget parent;
  CheckableTabsWidget tabs(&parent);
  ASSERT_NE(tabs.fusionStyle(), nullptr);
  EXPECT_EQ(tabs.style(), tabs.fusionStyle());
  EXPECT_EQ(tabs.tabBar()->style(), tabs.fusionStyle());
  EXPECT_EQ(tabs.tabBar()->font().weight(), 75);
  EXPECT_NE(qobject_cast<CheckableTabsTabBar *>(tabs.tabBar()), nullptr);
  EXPECT_EQ(tabs.contentsMargins(), QMargins(0, 0, 0, 0));
  tabs.addTab(new QLabel(QStringLiteral("Noise")), QStringLiteral("Noise"));
  // The reference bar gets the same style, font and label as the tested one, so the remaining
  // height difference is what CheckableTabsTabBar adds itself: 2 pixels.
  PlainBar plain;
  plain.setStyle(tabs.fusionStyle());
  plain.setFont(tabs.tabBar()->font());
  plain.addTab(QStringLiteral("Noise"));
  EXPECT_EQ(static_cast<CheckableTabsTabBar *>(tabs.tabBar())->firstTabHeight(), plain.firstHeight() + 2);
  EXPECT_FALSE(tabs.autoFillBackground());
  // Derived from the parent's window colour, not from the tab widget's own palette, which has
  // already been changed. A factor of 110 divides the brightness by 1.1.
  const QColor expected = parent.palette().color(QPalette::Window).darker(110);
  // A palette stores its colours per group, so setting the active group alone would let the tabs
  // change shade when the window loses focus. The disabled group is not covered here.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(tabs.palette().color(group, QPalette::Button), expected);
    EXPECT_EQ(tabs.tabBar()->palette().color(group, QPalette::Button), expected);
  }
}

TEST(CheckableTabsWidget, CornerButtonAndContainerSizesFollowTheTabHeight) {
  struct Case {
    int tabHeight;
    QSize button, container;
  };
  // At a tab height of 18 the button is 15 high, 3 less than the tab; at 30 it is 20 and not 27,
  // so the height does not keep following a tall tab. In both cases the container is 5 wider and 2
  // higher than the button.
  for (const Case &c : {Case{30, {20, 20}, {25, 22}}, Case{18, {20, 15}, {25, 17}}}) {
    SCOPED_TRACE(c.tabHeight);
    TabsOverBar tabs(new FixedHeightBar(c.tabHeight));
    tabs.addTopRightButton();
    ASSERT_NE(tabs.topRightButton(), nullptr);
    EXPECT_EQ(tabs.topRightButton()->size(), c.button);
    EXPECT_EQ(tabs.cornerContainer()->size(), c.container);
    EXPECT_EQ(tabs.cornerWidget(Qt::TopRightCorner), tabs.cornerContainer());
    EXPECT_EQ(tabs.topRightButton()->objectName(), "navigateButton");
    // A deliberately wrong size, so that the next check can pass only if updateDPI() works the
    // size out again.
    tabs.topRightButton()->setFixedSize(5, 5);
    tabs.updateDPI();
    EXPECT_EQ(tabs.topRightButton()->size(), c.button);
  }
}

TEST(CheckableTabsWidget, ALookSwitchRecreatesTheButtonWithTheThemesIcon) {
  CheckableTabsWidget tabs;
  tabs.addTab(new QLabel(QStringLiteral("Noise")), QStringLiteral("Noise"));
  int clicks = 0;
  // Connected to the tab widget's signal and not to the button's, so the connection outlives every
  // button that a look switch replaces.
  QObject::connect(&tabs, &CheckableTabsWidget::topRightButtonClicked, [&] { ++clicks; });
  {
    // The block ends this record before the next one is published: ScopedTheme's destructor sets
    // globalOptions to null and does not bring back an earlier record.
    ScopedTheme theme(0);
    useSystemLook();
    tabs.addTopRightButton();
    auto *push = qobject_cast<QPushButton *>(tabs.topRightButton());
    ASSERT_NE(push, nullptr);
    EXPECT_TRUE(push->isFlat());
    EXPECT_EQ(iconImage(push->icon()), iconImage(DPICapable::loadIcon("SidePanelMenuPopupButton.png")));
  }
  ScopedTheme theme(1);
  useDarkLook();
  // addTopRightButton() is not called again; the look switch alone has replaced the push button by
  // a tool button. Pointers to the corner button must therefore be fetched anew after each switch.
  auto *tool = qobject_cast<QToolButton *>(tabs.topRightButton());
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(iconImage(tool->icon()), iconImage(DPICapable::loadIcon("SidePanelMenuPopupButtonLight.png")));
  tool->click();
  EXPECT_EQ(clicks, 1);
  tabs.setTopRightButtonEnabled(false);
  EXPECT_FALSE(tool->isEnabled());
  // The record is changed before the look is switched, because the switch is the moment at which
  // the button is rebuilt.
  theme.options.m_colorTheme = 0;
  useSystemLook();
  EXPECT_NE(qobject_cast<QPushButton *>(tabs.topRightButton()), nullptr);
  // click() does nothing on a disabled button, so the count going from 1 to 2 also shows that the
  // new button starts enabled, although its predecessor had been disabled.
  tabs.topRightButton()->click();
  EXPECT_EQ(clicks, 2);
}

/// Three tabs, the middle one disabled, and a receiver that counts and optionally locks.
struct LockableTabs {
  LockableTabs() {
    // The indices are 0 Input, 1 Preview, 2 Output and 3 Profile. With 1 disabled, a step right
    // from 0 has to land on 2.
    for (const char *name : {"Input", "Preview", "Output", "Profile"})
      tabs.addTab(new QLabel(QString::fromLatin1(name)), QString::fromLatin1(name));
    tabs.setTabEnabled(1, false);
    tabs.resize(400, 200);
    tabs.show();
    // The lambda is called directly during the emit, so the value written through the reference is
    // there when the tab widget reads it. It is written on every call, false included.
    QObject::connect(&tabs, &LockableTabWidget::currentChanging, [this](int index, bool &lock) {
      asked.push_back(index);
      lock = locking;
    });
  }
  // Coordinates are those of the bar, as tabRect() gives them. sendEvent() returns after the
  // handlers have run, so callers can check the result at once. The release carries no held
  // buttons, since that field describes the state after the event.
  void click(QPoint at) {
    QTabBar *bar = tabs.tabBar();
    QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
  }
  void key(Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(tabs.tabBar(), &press);
  }
  QPoint centreOf(int index) { return tabs.tabBar()->tabRect(index).center(); }
  LockableTabWidget tabs;
  std::vector<int> asked;
  bool locking = false;
};

TEST(LockableTabWidget, ClicksOnEnabledTabsAskAndALockKeepsTheTab) {
  LockableTabs t;
  t.click(t.centreOf(1)); // disabled
  // The rectangle of the last tab; 20 pixels beyond its right edge no tab is hit, so there is no
  // index to ask about.
  const QRect last = t.tabs.tabBar()->tabRect(3);
  t.click(QPoint(last.right() + 20, last.center().y())); // beside the tabs
  EXPECT_TRUE(t.asked.empty());
  t.locking = true;
  // The question for tab 2 is recorded first and then answered with a lock, so the index stays 0
  // while `asked` grows.
  t.click(t.centreOf(2));
  EXPECT_EQ(t.tabs.currentIndex(), 0);
  t.click(t.centreOf(0)); // the current tab is asked too
  EXPECT_EQ(t.asked, (std::vector<int>{2, 0}));
  t.key(Qt::Key_Right);
  EXPECT_EQ(t.tabs.currentIndex(), 0);
  EXPECT_EQ(t.asked.back(), 2); // the disabled tab is skipped
  t.tabs.setCurrentIndex(3);    // programmatic: not asked
  // Still the three questions 2, 0 and 2 from the two clicks and the key. setCurrentIndex(3) got
  // through although locking was on, so a lock binds the user's input and not the program's.
  EXPECT_EQ(t.asked.size(), 3u);
  t.locking = false;
  t.tabs.setCurrentIndex(0);
  t.click(t.centreOf(2));
  EXPECT_EQ(t.tabs.currentIndex(), 2);
}

TEST(LockableTabWidget, ArrowKeysAskForTheNextEnabledTabAndLeaveTheEndToTheToolkit) {
  LockableTabs t;
  t.key(Qt::Key_Right);
  EXPECT_EQ(t.asked, std::vector<int>{2});
  EXPECT_EQ(t.tabs.currentIndex(), 2);
  // From 2 the step left passes over the disabled tab 1 and asks about 0.
  t.key(Qt::Key_Left);
  EXPECT_EQ(t.asked.back(), 0);
  EXPECT_EQ(t.tabs.currentIndex(), 0);
  t.key(Qt::Key_Left); // nothing before the first tab
  EXPECT_EQ(t.asked.size(), 2u);
  t.tabs.setCurrentIndex(3);
  t.key(Qt::Key_Right); // the last enabled tab
  EXPECT_EQ(t.asked.size(), 2u);
  EXPECT_EQ(t.tabs.currentIndex(), 3);
  // Mirroring swaps the meaning of the arrows. From tab 3, Left now points past the end and asks
  // nothing, while Right goes down to 2.
  t.tabs.setLayoutDirection(Qt::RightToLeft);
  t.key(Qt::Key_Left); // reversed: towards higher indices, none left
  EXPECT_EQ(t.asked.size(), 2u);
  t.key(Qt::Key_Right);
  EXPECT_EQ(t.asked.back(), 2);
}

} // namespace
