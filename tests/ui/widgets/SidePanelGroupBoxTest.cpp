// Side-panel group boxes: reason-keyed enabling, the switches, collapsing and the text colours.
#include "ui/widgets/SidePanelGroupBox.h"

#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Labels.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

/// Records every emission of one signal with its arguments.
template <class Sender, class... Args> struct Spy {
  // The lambda holds this, so a spy has to stay at its address: a copy would start with its own
  // list while the connection went on filling the first one. The connection has no receiver object
  // and lasts as long as the sender.
  Spy(Sender *sender, void (Sender::*signal)(Args...)) {
    QObject::connect(sender, signal, [this](Args... args) { calls.emplace_back(args...); });
  }
  int count() const { return int(calls.size()); }
  // An index past the last emission throws, so a test asserts the count before it reads the
  // arguments.
  const std::tuple<std::decay_t<Args>...> &at(int i) const { return calls.at(size_t(i)); }
  void clear() { calls.clear(); }
  // Decayed types make the record a copy, which stays valid after a reference argument of the
  // signal has gone.
  std::vector<std::tuple<std::decay_t<Args>...>> calls;
};
// Lets the signal belong to a base class of the sender, as with a CollapsibleGroupBox and
// SidePanelGroupBox::toggled. Without the guide Sender would be deduced once from each argument
// and the two answers would clash.
template <class S, class T, class... A> Spy(T *, void (S::*)(A...)) -> Spy<S, A...>;

// The addresses of these two serve as reason keys; their values play no part.
int keyA = 0;
int keyB = 0;

// Five calls take the button's keys through A, A and B, B alone and none. The state changes when
// the first key arrives and when the last one leaves, so the five calls emit twice.
TEST(SidePanelGroupBox, ReasonKeysHoldAControlUntilTheLastIsRemoved) {
  ContainerGroupBox group(nullptr);
  auto *button = new QPushButton(&group);
  Spy changes(&group, &SidePanelGroupBox::controlEnableStateChanged);

  group.setControlEnabled(button, &keyA, false);
  group.setControlEnabled(button, &keyB, false);
  group.setControlEnabled(button, &keyB, false); // already held by this key: nothing added, nothing emitted
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(group.keyCount(button), 2);
  EXPECT_EQ(changes.count(), 1);

  group.setControlEnabled(button, &keyA, true);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(changes.count(), 1);
  group.setControlEnabled(button, &keyB, true);
  EXPECT_TRUE(button->isEnabled());
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(std::get<0>(changes.at(1)), button);

  // A widget that is not a direct child is left alone and not recorded.
  QWidget holder(&group);
  auto *grandChild = new QPushButton(&holder);
  changes.clear();
  group.setControlEnabled(grandChild, &keyA, false);
  EXPECT_TRUE(grandChild->isEnabled());
  EXPECT_EQ(group.keyCount(grandChild), 0);
  EXPECT_EQ(changes.count(), 0);

  // Without a key of its own the group has nothing to enable.
  group.enableContents(&keyA);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(group.areContentsEnabled());
}

TEST(SidePanelGroupBox, DisablingNestsIntoChildGroupsWithTheirSwitches) {
  // Counting the parent as the first argument, the third makes the group collapsible, the fourth
  // asks for a check box, the fifth for the toggle button and the sixth for the header icon.
  CollapsibleGroupBox outer(nullptr, false, true, false, false, true);
  auto *inner = new CollapsibleGroupBox(&outer, false, true, true, false, true);
  auto *innerButton = new QPushButton(inner);
  auto *outerButton = new QPushButton(&outer);

  outer.disableContents(&keyA);
  EXPECT_FALSE(outer.areContentsEnabled());
  EXPECT_FALSE(outerButton->isEnabled());
  EXPECT_FALSE(inner->areContentsEnabled());
  // The outer group holds the inner one with its own address as the key, not with keyA, so this
  // reason stays apart from the one the inner switch adds.
  EXPECT_TRUE(inner->isHeldBy(inner, &outer));
  EXPECT_FALSE(innerButton->isEnabled());
  EXPECT_FALSE(inner->checkBox()->isEnabled()); // switches included
  EXPECT_FALSE(inner->enableLabel()->isEnabled());
  // The titles are greyed, never disabled.
  auto *outerTitle = qobject_cast<LinkLabel *>(outer.titleLabel());
  ASSERT_NE(outerTitle, nullptr);
  EXPECT_TRUE(outerTitle->isEnabled());
  EXPECT_TRUE(outerTitle->isGreyed());
  EXPECT_FALSE(outerTitle->hoverHighlight());

  // The inner group's own switch key survives the outer group's return.
  inner->setChecked(false);
  // The inner contents are now held for two reasons, the outer group and their own switch.
  // Enabling the outer group lifts the first, which frees the check box but not the button;
  // checking the box lifts the second.
  outer.enableContents(&keyA);
  EXPECT_TRUE(outerButton->isEnabled());
  EXPECT_FALSE(outerTitle->isGreyed());
  EXPECT_TRUE(outerTitle->hoverHighlight());
  EXPECT_TRUE(inner->checkBox()->isEnabled());
  EXPECT_FALSE(innerButton->isEnabled());
  inner->setChecked(true);
  EXPECT_TRUE(innerButton->isEnabled());
  EXPECT_TRUE(inner->areContentsEnabled());
  EXPECT_TRUE(inner->enableLabel()->isEnabled());
}

TEST(SidePanelGroupBox, SwitchesTheToggleWinsAndAGroupWithoutOneIgnoresSetChecked) {
  CollapsibleGroupBox both(nullptr, false, true, true, true, false);
  EXPECT_NE(both.toggleButton(), nullptr);
  EXPECT_EQ(both.checkBox(), nullptr);
  EXPECT_EQ(both.enableLabel(), nullptr);
  // Wide enough for the longer of "Begin" and "Finish" beside the icon, never below 58.
  EXPECT_EQ(both.toggleButton()->size(), QSize(std::max(58, both.toggleButton()->widestTextWidth()), 18));
  EXPECT_GE(both.toggleButton()->width(), both.toggleButton()->sizeHint().width());
  EXPECT_EQ(both.titleTop(), 2);
  EXPECT_FALSE(both.isChecked()); // state 0: "Begin"
  auto *row = new QPushButton(&both);
  Spy toggled(&both, &SidePanelGroupBox::toggled);
  // Calling the slot stands for a click: it moves the button from state 0 to the checked state and
  // emits toggled once.
  both.toggleButton()->onClicked();
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_TRUE(std::get<0>(toggled.at(0)));
  EXPECT_TRUE(both.isChecked());
  // A change made from code emits as well, hence the count of 2. The switch stays enabled because
  // otherwise nobody could turn the group on again.
  both.setChecked(false);
  EXPECT_FALSE(row->isEnabled());
  EXPECT_TRUE(both.toggleButton()->isEnabled()); // the switch is spared
  EXPECT_EQ(toggled.count(), 2);

  CollapsibleGroupBox plain(nullptr, false, true, false, false, false);
  EXPECT_EQ(plain.titleTop(), 3);
  auto *plainRow = new QPushButton(&plain);
  Spy plainToggled(&plain, &SidePanelGroupBox::toggled);
  Spy plainChanges(&plain, &SidePanelGroupBox::controlEnableStateChanged);
  // With no switch to turn it back on, an unchecked group would keep its rows disabled for good,
  // so the call changes nothing and emits nothing.
  plain.setChecked(false);
  EXPECT_TRUE(plain.isChecked());
  EXPECT_TRUE(plainRow->isEnabled());
  EXPECT_EQ(plainToggled.count(), 0);
  EXPECT_EQ(plainChanges.count(), 0);
  EXPECT_FALSE(plain.isSwitchEnabled());

  // The check box and its Enable link: a click on the link flips the box.
  CollapsibleGroupBox checkable(nullptr, false, true, true, false, false);
  EXPECT_EQ(checkable.checkBox()->objectName(), "groupBoxCheckBox");
  EXPECT_EQ(checkable.checkBox()->width(), 16);
  EXPECT_EQ(checkable.enableLabel()->objectName(), "groupBoxEnableLabel");
  EXPECT_EQ(checkable.enableLabel()->text(), "Enable");
  EXPECT_TRUE(checkable.isChecked());
  // Emitting the label's signal takes the path of a click on the link without having to find the
  // link's place in the text.
  emit checkable.enableLabel()->linkActivated("groupBoxEnableLabel");
  EXPECT_FALSE(checkable.isChecked());
  EXPECT_FALSE(checkable.areContentsEnabled());

  Spy allowed(&checkable, &SidePanelGroupBox::controlEnableStateChanged);
  checkable.setSwitchAllowed(true); // unchanged
  checkable.setSwitchAllowed(false);
  EXPECT_EQ(allowed.count(), 1);
}

TEST(SidePanelGroupBox, HeaderPositionsFollowTheWidthAndTheLook) {
  for (int theme : {0, 1}) {
    SCOPED_TRACE(theme);
    ScopedTheme scoped(theme);
    CollapsibleGroupBox group(nullptr, true, true, true, false, true);
    group.setSwitchRightMargin(21);
    group.setFixedSize(276, 40);
    group.show(); // a hidden widget gets its resize at the show
    // With a right margin of 21 the 16-pixel box starts at 276 - 21 - 16 = 239. The link starts at
    // 189, 50 pixels further left.
    EXPECT_EQ(group.checkBox()->x(), 276 - 21 - 16);
    EXPECT_EQ(group.checkBox()->y(), group.switchTop() + (theme == 0 ? 1 : 0));
    EXPECT_EQ(group.enableLabel()->x(), 276 - 21 - 66);
    EXPECT_EQ(group.titleLabel()->pos(), QPoint(9, 2));
    EXPECT_GE(group.collapsedHeight(), group.titleTop() + 17);
    EXPECT_EQ(group.headerIconName(), theme == 1 ? "GroupCollapseDark.png" : "GroupCollapse.png");
  }
  CollapsibleGroupBox tuning(nullptr, false, true, false, true, false);
  tuning.setFixedSize(200, 40);
  tuning.show();
  // The right edge stays 21 from the group's edge, before the reset button's column.
  EXPECT_EQ(tuning.toggleButton()->geometry().right() + 1, 200 - 21);
  EXPECT_EQ(tuning.toggleButton()->y(), 1);
  EXPECT_EQ(tuning.headerIconName(), "");
}

TEST(CollapsibleGroupBox, CollapseExpandAndTheRememberedHeight) {
  CollapsibleGroupBox group(nullptr, false, true, false, false, true);
  group.setTitle("Luminance");
  group.setFixedHeight(100);
  Spy collapsed(&group, &CollapsibleGroupBox::collapsedStateChanged);
  Spy heights(&group, &SidePanelGroupBox::heightChanged);

  group.setContentHeight(100);
  EXPECT_EQ(heights.count(), 0);

  group.setCollapsed(true);
  ASSERT_EQ(collapsed.count(), 1);
  // The signal carries the new state, the height before and the height after: 100 gives way to
  // collapsedHeight here, and the later expansion reports collapsedHeight and 125.
  EXPECT_EQ(std::get<0>(collapsed.at(0)), true);
  EXPECT_EQ(std::get<1>(collapsed.at(0)), 100);
  EXPECT_EQ(std::get<2>(collapsed.at(0)), group.collapsedHeight());
  EXPECT_EQ(group.height(), group.collapsedHeight());
  EXPECT_EQ(group.headerIconName(), "GroupExpand.png");
  group.setCollapsed(true); // already collapsed
  EXPECT_EQ(collapsed.count(), 1);

  // Collapsed: only the height restored on expanding changes.
  group.setContentHeight(120);
  // setContentHeight replaces the remembered height and this call adds to it: 120 + 5 = 125, which
  // the expansion below restores.
  group.adjustExpandedHeight(5);
  EXPECT_EQ(heights.count(), 0);
  EXPECT_EQ(group.height(), group.collapsedHeight());
  group.onLinkActivated();
  EXPECT_EQ(group.height(), 125);
  ASSERT_EQ(collapsed.count(), 2);
  EXPECT_EQ(std::get<1>(collapsed.at(1)), group.collapsedHeight());
  EXPECT_EQ(std::get<2>(collapsed.at(1)), 125);
  group.adjustExpandedHeight(5); // expanded: nothing
  EXPECT_EQ(group.expandedHeight(), 125);

  group.setContentHeight(130);
  ASSERT_EQ(heights.count(), 1);
  EXPECT_EQ(std::get<0>(heights.at(0)), 125);
  EXPECT_EQ(std::get<1>(heights.at(0)), 130);

  CollapsibleGroupBox fixed(nullptr, false, false, false, false, true);
  EXPECT_EQ(fixed.headerIconName(), "GroupNotCollapsible.png");
  EXPECT_EQ(qobject_cast<LinkLabel *>(fixed.titleLabel()), nullptr);
  Spy fixedCollapsed(&fixed, &CollapsibleGroupBox::collapsedStateChanged);
  fixed.onLinkActivated();
  fixed.setCollapsed(true);
  EXPECT_FALSE(fixed.isCollapsed());
  EXPECT_EQ(fixedCollapsed.count(), 0);
}

TEST(CollapsibleGroupBox, ChildrenCollapseAfterAndExpandBeforeTheirGroup) {
  CollapsibleGroupBox outer(nullptr, false, true, false, false, false);
  auto *inner = new CollapsibleGroupBox(&outer, false, true, false, false, false);
  QStringList order;
  QObject::connect(&outer, &CollapsibleGroupBox::collapsedStateChanged, [&] { order << "outer"; });
  QObject::connect(inner, &CollapsibleGroupBox::collapsedStateChanged, [&] { order << "inner"; });
  // In both directions the inner group changes while the outer one is collapsed: the outer
  // collapses first and expands last.
  outer.setCollapsedWithChildren(true);
  outer.setCollapsedWithChildren(false);
  EXPECT_EQ(order, (QStringList{"outer", "inner", "inner", "outer"}));
  EXPECT_FALSE(inner->isCollapsed());
}

// The group's labels take the palette's colours under the dark sheet (one-colon pseudo-states).
TEST(SidePanelGroupBox, TextColoursShowUnderTheDarkSheetAndApplyOnce) {
  ScopedTheme theme(1);
  useDarkLook();
  ContainerGroupBox group(nullptr);
  group.setFixedSize(60, 60);
  auto *label = new QLabel(&group);
  QFont font = label->font();
  font.setPixelSize(36);
  label->setFont(font);
  // The full block character fills its cell, so at 36 pixels it covers the label's centre and the
  // sampled pixel is text colour, not a smoothed glyph edge.
  label->setText(QString(QChar(0x2588)));
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(0, 0, 44, 44);
  QPalette palette;
  // The grabbed window may or may not be the active one, so both groups get the same colour.
  for (QPalette::ColorGroup cg : {QPalette::Active, QPalette::Inactive})
    palette.setColor(cg, QPalette::WindowText, QColor(255, 255, 112));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(90, 90, 90));
  group.applyTextColors(palette);
  group.show();
  const double ratio = group.devicePixelRatioF();
  const QColor centre = pixel(grabbed(&group), 22 * ratio, 22 * ratio);
  EXPECT_TRUE(near(centre, QColor(255, 255, 112), 2)) << centre.name().toStdString();

  const QString sheet = label->styleSheet();
  EXPECT_TRUE(sheet.contains("QLabel:active ")) << sheet.toStdString();
  QPalette other;
  other.setColor(QPalette::WindowText, Qt::red);
  group.applyTextColors(other); // already applied: nothing changes
  EXPECT_EQ(label->styleSheet(), sheet);
  // Resetting removes the sheet and clears the applied mark that made the second call do nothing.
  group.resetTextColors();
  EXPECT_TRUE(label->styleSheet().isEmpty());
  EXPECT_FALSE(group.textColorsApplied());
  useSystemLook();
}

} // namespace
