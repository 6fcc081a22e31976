// Action menus (codes, groups, sections, current entries) and the menu button (text, wheel, right click).
#include "ui/widgets/ActionMenus.h"

#include "tests/support/ui/ModalRecorder.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include <utility>
#include <vector>

namespace {

using Changes = std::vector<std::pair<int, int>>;

/// Group 0 exclusive with codes 0..3 in two titled sections, group 1 not exclusive.
struct Menu {
  Menu() {
    menu.addGroup(0, true);
    menu.addGroup(1, false);
    menu.addTitle(0, 0, QStringLiteral("Views"));
    // Group and section are given as -1 here and end up in group 0, section 0, while the modes
    // below name theirs. Codes 0 and 1 get Ctrl+1 and Ctrl+2; the modes have no shortcut.
    for (int code = 0; code < 2; ++code)
      actions.push_back(menu.addAction(nullptr, code, QStringLiteral("View %1").arg(code), false, false, QString(), -1,
                                       -1, QKeySequence(QStringLiteral("Ctrl+%1").arg(code + 1))));
    menu.addTitle(0, 1, QStringLiteral("Modes"));
    for (int code = 2; code < 4; ++code)
      actions.push_back(
          menu.addAction(nullptr, code, QStringLiteral("Mode %1").arg(code), false, false, QString(), 0, 1, {}));
    QObject::connect(&menu, &ActionsMenu::currentChanged, [this](int code, int group) { changes.emplace_back(code, group); });
  }
  // Lists the menu as text: titles in brackets, separators as a dash, visible actions by their
  // text. Titles are listed without asking whether they are visible, so a title missing from the
  // result has really been taken out of the menu and not just hidden.
  QStringList entries() const {
    QStringList texts;
    for (QAction *action : menu.actions()) {
      if (auto *title = qobject_cast<QWidgetAction *>(action))
        texts << "[" + title->defaultWidget()->findChild<QLabel *>()->text() + "]";
      else if (action->isSeparator())
        texts << "-";
      else if (action->isVisible())
        texts << action->text();
    }
    return texts;
  }
  ActionsMenu menu;
  std::vector<QAction *> actions;
  Changes changes;
};

TEST(StyledMenu, ItsIconSizeAnswersTheSmallIconMetricAndSizesItems) {
  StyledMenu own;
  own.setMenuIconSize(13);
  EXPECT_EQ(own.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &own), 13);
  StyledMenu defaults;
  EXPECT_EQ(defaults.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &defaults),
            QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize));
  StyledMenu large;
  large.setMenuIconSize(40);
  // The pixmap is larger than both icon sizes, so it can be scaled down to 13 or 40. The
  // difference in item height then comes from the menu's own metric and not from the picture.
  QPixmap icon(64, 64);
  icon.fill(Qt::red);
  QAction *small = own.addAction(QIcon(icon), QStringLiteral("Entry"));
  QAction *big = large.addAction(QIcon(icon), QStringLiteral("Entry"));
  // The product's application hides menu icons unless an entry asks for its own.
  small->setIconVisibleInMenu(true);
  big->setIconVisibleInMenu(true);
  // Polishing applies the style before the geometry is read; the menus are never shown here, so
  // nothing else would do it beforehand.
  own.ensurePolished();
  large.ensurePolished();
  EXPECT_LT(own.actionGeometry(small).height(), 40);
  EXPECT_GE(large.actionGeometry(big).height(), 40);
}

TEST(ActionsMenu, CurrentActionRulesAndTheBlockCount) {
  Menu m;
  m.menu.setCurrentAction(1);
  EXPECT_EQ(m.changes, (Changes{{1, 0}}));
  EXPECT_TRUE(m.actions[1]->isChecked());
  // A choice is reported when the code differs from the stored one. Setting the current code again
  // or triggering the checked entry adds nothing, so the list grows to two only with the trigger
  // of code 2.
  m.menu.setCurrentAction(1, 0); // already current
  EXPECT_EQ(m.changes.size(), 1u);
  m.actions[1]->trigger(); // the checked entry again
  EXPECT_EQ(m.changes.size(), 1u);
  m.actions[2]->trigger();
  EXPECT_EQ(m.changes.back(), std::make_pair(2, 0));
  EXPECT_EQ(m.menu.checkedAction(), m.actions[2]);

  m.menu.setCurrentAction(77); // unknown: unchecks, no signal
  EXPECT_EQ(m.changes.size(), 2u);
  EXPECT_EQ(m.menu.checkedAction(), nullptr);
  EXPECT_EQ(m.menu.currentAction(0), 0); // the group's first, the stored code being -99999
  m.menu.setCurrentAction(0);
  EXPECT_EQ(m.changes.back(), std::make_pair(0, 0)); // 0 differed from the stored -99999

  // While the count is above zero the choice is checked and stored, but not reported. Repeating it
  // after the count is back at 0 stays silent too, so a blocked change is not made up for later.
  m.menu.signalBlockCount = 1;
  m.menu.setCurrentAction(3);
  EXPECT_TRUE(m.actions[3]->isChecked());
  EXPECT_EQ(m.menu.currentAction(-1), 3);
  EXPECT_EQ(m.changes.size(), 3u);
  m.menu.signalBlockCount = 0;
  m.menu.setCurrentAction(3);
  EXPECT_EQ(m.changes.size(), 3u); // stored while blocked

  // Outside the owners' limits: answered, never a crash.
  EXPECT_EQ(m.menu.currentAction(1), ActionsMenu::kNoCode);
  EXPECT_EQ(m.menu.currentAction(9), ActionsMenu::kNoCode);
  m.menu.setCurrentAction(0, 9);
  m.menu.setActionsVisible({{5, 9}}, false);
  m.menu.setActionText({5, 9}, QStringLiteral("x"));
}

TEST(ActionsMenu, NonExclusiveGroupsAndAvailability) {
  Menu m;
  // Code 0 is used in group 0 as well, so an action is identified by code and group together. The
  // entry is not checkable because its group is not exclusive. The two true arguments ask for a
  // separator before and after it.
  QAction *plain = m.menu.addAction(nullptr, 0, QStringLiteral("Plain"), true, true, QString(), 1, 0, {});
  EXPECT_FALSE(plain->isCheckable());
  EXPECT_TRUE(m.actions[0]->isCheckable());
  EXPECT_TRUE(m.menu.isActionAvailable(0, 0));
  m.actions[1]->setVisible(false);
  EXPECT_FALSE(m.menu.isActionAvailable(1, 0));
  // Here -1 is not a wildcard: group 0 stays enabled. This differs from currentAction(-1), which
  // answers with the code of group 0 in this menu.
  m.menu.setGroupEnabled(-1, false); // a group of its own
  EXPECT_TRUE(m.actions[0]->isEnabled());
  m.menu.setGroupEnabled(0, false);
  EXPECT_FALSE(m.menu.isActionAvailable(0, 0));
  EXPECT_TRUE(plain->isEnabled());
  EXPECT_FALSE(m.menu.isActionAvailable(42, 0));
  EXPECT_FALSE(m.menu.isActionAvailable(0, 7));
  // Separators before and after the plain entry.
  EXPECT_EQ(m.entries().mid(m.entries().size() - 3), QStringList({"-", "Plain", "-"}));
}

TEST(ActionsMenu, SectionTitlesShowOnlyAboveAVisibleEntry) {
  Menu m;
  EXPECT_EQ(m.entries(), QStringList({"[Views]", "View 0", "View 1", "[Modes]", "Mode 2", "Mode 3"}));
  m.menu.setActionsVisible({{0, 0}, {1, 0}}, false);
  EXPECT_EQ(m.entries(), QStringList({"[Modes]", "Mode 2", "Mode 3"}));
  // With group -1, code 1 is still found in group 0. View 0 remains hidden, so the title has to
  // land above View 1; it moves back above View 0 once that is shown again.
  m.menu.setActionsVisible({{1, -1}}, true);
  // The title goes directly above the first visible entry of its section.
  EXPECT_EQ(m.entries(), QStringList({"[Views]", "View 1", "[Modes]", "Mode 2", "Mode 3"}));
  EXPECT_EQ(m.actions[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+2")));
  // Showing an action restores the shortcut it was added with, so the menu must keep its own
  // record and not read the key back from the action.
  m.actions[0]->setShortcut(QKeySequence()); // an owner dropped it while hidden
  m.menu.setActionsVisible({{0, 0}}, true);
  EXPECT_EQ(m.actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
  EXPECT_EQ(m.entries(), QStringList({"[Views]", "View 0", "View 1", "[Modes]", "Mode 2", "Mode 3"}));

  // An untitled section holds actions and adds no entry.
  m.menu.addTitle(0, 2, QString());
  m.menu.addAction(nullptr, 4, QStringLiteral("Mode 4"), false, false, QString(), 0, 2, {});
  m.menu.setActionsVisible({{4, 0}}, false);
  m.menu.setActionsVisible({{4, 0}}, true);
  // Six entries plus Mode 4 make seven, so hiding and showing an action of an untitled section
  // must not insert an empty title.
  EXPECT_EQ(m.entries().last(), "Mode 4");
  EXPECT_EQ(m.entries().size(), 7);
  m.menu.setActionText({4, 0}, QStringLiteral("Renamed"));
  EXPECT_EQ(m.entries().last(), "Renamed");
}

TEST(ActionsMenu, ForeignActionsGetGeneratedCodesThatClearDoesNotReset) {
  ActionsMenu menu;
  menu.addGroup(0, true);
  menu.addTitle(0, 0, QString());
  // These actions are declared after the menu and so destroyed before it; a QAction removes itself
  // from its widgets on destruction. Each inserted action gets the next code downwards: -1, then
  // -2.
  QAction first(QStringLiteral("First"), nullptr);
  QAction second(QStringLiteral("Second"), nullptr);
  menu.insertExistingAction(nullptr, &first, false, false, -1, -1);
  menu.insertExistingAction(nullptr, &second, false, false, 0, 0);
  menu.setCurrentAction(-2);
  EXPECT_TRUE(second.isChecked());
  EXPECT_EQ(menu.currentAction(0), -2);
  // Here -1 is a real code, that of the first action, and not a marker for no selection.
  menu.setCurrentAction(-1);
  EXPECT_EQ(menu.currentAction(0), -1);
  menu.removeAction(&first);
  menu.removeAction(&second);
  menu.clear();
  EXPECT_TRUE(menu.actions().isEmpty());
  menu.addGroup(0, true);
  QAction third(QStringLiteral("Third"), nullptr);
  menu.insertExistingAction(nullptr, &third, false, false, 0, 0);
  // The counter goes on after clear(), giving -3 instead of starting again at -1, so an old code
  // cannot come to mean a new action. Nothing is selected yet, so the answer is the code of the
  // group's first action.
  EXPECT_EQ(menu.currentAction(0), -3);
}

TEST(ActionsMenu, IconsVisibleInMenuReachesEveryEntry) {
  Menu m;
  m.menu.setIconsVisibleInMenu(false);
  for (QAction *action : m.menu.actions())
    EXPECT_FALSE(action->isIconVisibleInMenu());
}

/// A button with codes 0..3 in group 0, button texts for 1 and 2.
struct Button {
  Button() {
    button.actionsMenu->addGroup(0, true);
    button.actionsMenu->addTitle(0, 0, QString());
    // The codes differ on purpose: 3 has a separate menu text, 1 has an icon, and 1 and 2 have
    // button texts Z1 and Z2. Code 0 has none of these and shows the fallback to the plain text.
    // Codes equal positions here, which the index checks use.
    for (int code = 0; code < 4; ++code)
      actions.push_back(button.addAction(nullptr, code, QStringLiteral("Zoom %1").arg(code),
                                         code == 3 ? QStringLiteral("Zoom three (menu)") : QString(), false, false,
                                         code == 1 ? QStringLiteral("StartTuning.png") : QString(), 0, 0,
                                         code == 1 || code == 2 ? QStringLiteral("Z%1").arg(code) : QString(), {}));
    QObject::connect(&button, &MenuButton::currentIndexChanged, [this](int now, int old) { indexChanges.emplace_back(now, old); });
    QObject::connect(&button, &MenuButton::currentChanged, [this](int code, int group) { changes.emplace_back(code, group); });
  }
  void wheel(int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&button, &event);
  }
  MenuButton button;
  std::vector<QAction *> actions;
  Changes indexChanges, changes;
};

TEST(MenuButton, ShowsTheButtonTextPlusSuffixAndTheIcon) {
  Button b;
  EXPECT_EQ(b.button.menu(), b.button.actionsMenu);
  EXPECT_EQ(b.actions[3]->text(), "Zoom three (menu)");
  b.button.setTextSuffix(QStringLiteral(" %"));
  // Without a choice the text is the suffix alone. The first choice then reports -1 as the old
  // index.
  EXPECT_EQ(b.button.text(), " %");
  EXPECT_TRUE(b.button.icon().isNull());
  b.button.setCurrentIndex(1);
  EXPECT_EQ(b.button.text(), "Z1 %");
  EXPECT_FALSE(b.button.icon().isNull());
  EXPECT_EQ(b.indexChanges, (Changes{{1, -1}}));
  EXPECT_EQ(b.changes, (Changes{{1, 0}}));
  b.button.setCurrentAction(0);
  EXPECT_EQ(b.button.text(), "Zoom 0 %");
  EXPECT_TRUE(b.button.icon().isNull());
  EXPECT_EQ(b.indexChanges.back(), std::make_pair(0, 1));

  // Blocking holds back both signals but not the display: the stored code and the text follow to
  // code 2 while the lists stay at two entries.
  b.button.signalBlockCount = 1;
  b.button.setCurrentAction(2);
  EXPECT_EQ(b.button.lastActionCode, 2);
  EXPECT_EQ(b.button.text(), "Z2 %");
  EXPECT_EQ(b.indexChanges.size(), 2u);
  EXPECT_EQ(b.changes.size(), 2u);
  b.button.signalBlockCount = 0;

  EXPECT_EQ(b.button.itemText(2), "Z2"); // position 2: the untitled section adds no entry
  EXPECT_EQ(b.button.itemText(3), "Zoom three (menu)");
  EXPECT_EQ(b.button.itemText(9), "");
  EXPECT_EQ(b.button.itemText(-1), "");
}

TEST(MenuButton, TheWheelStepsToAvailableNeighboursOnly) {
  Button b;
  b.button.setCurrentAction(3);
  b.wheel(120); // past the last code
  EXPECT_EQ(b.button.currentAction(0), 3);
  b.wheel(-120);
  EXPECT_EQ(b.button.currentAction(0), 2);
  b.wheel(0); // a zero delta selects the previous one
  EXPECT_EQ(b.button.currentAction(0), 1);
  // The wheel tries just the direct neighbour and does not look further. From code 1 the previous
  // code 0 is hidden, so the choice stays, as it does when the whole group is disabled.
  b.button.setActionsVisible({{0, 0}}, false);
  b.wheel(-120);
  EXPECT_EQ(b.button.currentAction(0), 1);
  b.button.setGroupEnabled(0, false);
  b.wheel(120);
  EXPECT_EQ(b.button.currentAction(0), 1);
  b.button.setGroupEnabled(0, true);
  b.button.reverseWheel = true;
  b.wheel(120); // away from the user: the previous code, hidden here
  EXPECT_EQ(b.button.currentAction(0), 1);
  // With the direction reversed, a negative delta selects the next code, so 1 becomes 2.
  b.wheel(-120);
  EXPECT_EQ(b.button.currentAction(0), 2);
}

TEST(MenuButton, AWheelOverTheButtonNeverScrollsItsArea) {
  QScrollArea area;
  auto *content = new QWidget;
  // Content 2000 high in an area 100 high gives the scroll bar a real range, so a wheel event
  // passed on by the button would move it. The button has one entry and thus nothing to step to,
  // yet it must accept the event.
  content->setMinimumSize(200, 2000);
  auto *button = new MenuButton(content);
  button->actionsMenu->addGroup(0, true);
  button->actionsMenu->addTitle(0, 0, QString());
  button->addAction(nullptr, 0, QStringLiteral("Only"), QString(), false, false, QString(), 0, 0, QString(), {});
  area.setWidget(content);
  area.resize(200, 100);
  area.show();
  QWheelEvent event(QPointF(5, 5), button->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(button, &event);
  EXPECT_TRUE(event.isAccepted());
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

TEST(MenuButton, ARightReleaseOpensTheMenuDrawnDownAndRestoresTheState) {
  for (bool wasDown : {false, true}) {
    SCOPED_TRACE(wasDown);
    Button b;
    b.button.show();
    b.button.setDown(wasDown);
    bool downWhileOpen = false;
    // The call is queued before the menu opens and runs in the menu's nested event loop, which is
    // how the state can be sampled while the menu is open. The driver is prepared beforehand as
    // well, because opening the menu blocks this function.
    QTimer::singleShot(0, [&] { downWhileOpen = b.button.isDown(); });
    PopupDriver driver;
    driver.chooseNext(QStringLiteral("Zoom 2"));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&b.button, &release);
    EXPECT_TRUE(release.isAccepted());
    // The release does not open the menu directly but posts an event to the button. Sending just
    // that type runs the menu here and returns when the driver has chosen, after which the button
    // must be back in its earlier state, pressed or not.
    QCoreApplication::sendPostedEvents(&b.button, MenuButton::menuEventType);
    EXPECT_TRUE(driver.seen);
    EXPECT_TRUE(downWhileOpen);
    EXPECT_EQ(b.button.isDown(), wasDown);
    EXPECT_EQ(b.button.currentAction(0), 2);
  }
}

} // namespace
