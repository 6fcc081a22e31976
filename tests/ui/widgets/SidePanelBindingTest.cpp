// Binding of the side-panel rows to a preset record: reset buttons, change evaluation, captions and resets,
// on the demo panel.
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/widgets/SidePanelDemo.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>
#include <limits>

namespace {

// Shared setup of these tests: a shown window with the demo panel, plus a log of the panel's
// signals. Tests clear the log just before the action they count.
struct Bound {
  Bound() : demo(&window, 420) {
    window.resize(300, 420);
    window.show();
    QObject::connect(demo.area, &SidePanelScrollArea::controlValueChanged, [this](QWidget *w) {
      // The reset state is noted at the moment of the signal, because it is true only while a
      // group reset runs and would read false afterwards.
      changed << w;
      resetFlags << demo.area->isGroupResetInProgress();
    });
    QObject::connect(demo.area, &SidePanelScrollArea::groupResetStarted,
                     [this](SidePanelGroupBox *g) { groupResets << g; });
  }
  QAbstractButton *button(QWidget *key) { return demo.area->resetButtonOf(key); }
  // Visibility is asked relative to the button's parent, so only the button's own hidden state
  // counts. A row button inside a collapsed group can therefore still be reported as shown. A
  // control without a reset button counts as not shown.
  bool shown(QWidget *key) { return button(key) != nullptr && button(key)->isVisibleTo(button(key)->parentWidget()); }
  // The object name tells the two looks apart: "resetSetting" for a single setting, "resetGroup"
  // for a group. The key must have a reset button, as the pointer is not checked.
  QString look(QWidget *key) { return button(key)->objectName(); }
  // Joins the two captions of the last change into one string, so a single comparison covers undo
  // and redo.
  QString undo() {
    QString u, r;
    demo.area->lastUndoRedoTexts(u, r);
    return u + " | " + r;
  }
  // Looks at direct children only, so sliders of nested groups are not counted. The index follows
  // the order of the parent's child list; an index past the end gives null.
  FixedPosSlider *sliderIn(QWidget *parent, int index) {
    QList<FixedPosSlider *> found;
    for (QObject *o : parent->children())
      if (auto *s = qobject_cast<FixedPosSlider *>(o))
        found << s;
    return found.value(index);
  }

  // Must stay before demo: members are built in the order of their declaration, and demo is built
  // on this window.
  QDialog window;
  SidePanelDemo demo;
  QList<QWidget *> changed;
  QList<bool> resetFlags;
  QList<SidePanelGroupBox *> groupResets;
};

// A value the label shows as "off" stands in the undo caption without the label's padding, both ways.
TEST(SidePanelBinding, TheCaptionOfAnOffValueCarriesNoPadding) {
  Bound b;
  FixedPosSlider *dots = b.sliderIn(b.demo.artifacts, 0);
  ASSERT_NE(dots, nullptr);
  // The first move sets a known old value, so the caption of the second move reads from 60% to off
  // wherever the slider started.
  dots->setPreciseValue(60);
  dots->setPreciseValue(0);
  EXPECT_EQ(b.undo(), "Undo Dots: 60% -> off | Redo Dots: 60% -> off");
  dots->setPreciseValue(60);
  EXPECT_EQ(b.undo(), "Undo Dots: off -> 60% | Redo Dots: off -> 60%");
}

// A reset button follows the comparison of value and reference, not the history of moves: going
// 50, 60, 50 hides it again.
TEST(SidePanelBinding, ASliderOffItsReferenceShowsItsButtonAndBackHidesIt) {
  Bound b;
  FixedPosSlider *overall = b.demo.overall;
  EXPECT_FALSE(b.shown(overall));
  EXPECT_FALSE(b.shown(b.demo.noise));
  const int start = overall->preciseValue();
  overall->setPreciseValue(start + 10);
  EXPECT_TRUE(b.shown(overall));
  EXPECT_EQ(b.look(overall), "resetSetting");
  EXPECT_EQ(b.button(overall)->toolTip(), "Reset this setting");
  EXPECT_EQ(b.button(overall)->size(), QSize(17, 17));
  // The button is 17 wide and starts 19 before the right edge, which leaves 2 pixels free: in a
  // group 200 wide it covers 181 to 197.
  EXPECT_EQ(b.button(overall)->x(), b.demo.noise->width() - 19);
  EXPECT_EQ(b.button(overall)->y(), overall->y() - 1);
  // A top-level group shows its button for any change inside.
  EXPECT_TRUE(b.shown(b.demo.noise));
  EXPECT_EQ(b.look(b.demo.noise), "resetGroup");
  EXPECT_EQ(b.undo(), "Undo Overall noise level: 50% -> 60% | Redo Overall noise level: 50% -> 60%");
  // The same step must also hide the group's button, since the group has no other change inside.
  overall->setPreciseValue(start);
  EXPECT_FALSE(b.shown(overall));
  EXPECT_FALSE(b.shown(b.demo.noise));
}

// A nested group shows its button only when the rows' own buttons are not enough: when its changed
// row is hidden by collapsing, or when more than one row has changed. One visible changed row
// needs no second button.
TEST(SidePanelBinding, NestedGroupsShowTheirButtonByTheRules) {
  Bound b;
  FixedPosSlider *high = b.sliderIn(b.demo.frequencies, 0);
  high->setPreciseValue(high->preciseValue() + 5);
  // One changed row with its own button: the nested group stays quiet, the top-level one shows.
  EXPECT_TRUE(b.shown(high));
  EXPECT_FALSE(b.shown(b.demo.frequencies));
  EXPECT_TRUE(b.shown(b.demo.noise));
  b.demo.frequencies->setCollapsed(true); // the row's button is out of sight: the group covers it
  EXPECT_TRUE(b.shown(b.demo.frequencies));
  EXPECT_EQ(b.look(b.demo.frequencies), "resetGroup");
  // Expanding brings the row's button back into sight, so the group's button must go without a
  // change of value.
  b.demo.frequencies->setCollapsed(false);
  EXPECT_FALSE(b.shown(b.demo.frequencies));
  FixedPosSlider *mid = b.sliderIn(b.demo.frequencies, 1);
  mid->setPreciseValue(mid->preciseValue() + 5);
  EXPECT_TRUE(b.shown(b.demo.frequencies)); // two rows
}

// A group button works in two stages: while rows have changed, a click resets the rows and leaves
// the group's own title-line slider alone; with only that slider changed, the next click resets
// it. The button's look tells which stage comes next.
TEST(SidePanelBinding, OwnControlsAndRowsResetInTwoClicks) {
  Bound b;
  CollapsibleGroupBox *group = b.demo.noise;
  // Only the title-line slider changed: the setting look, and a click resets it alone.
  FixedPosSlider *title = b.demo.titleSlider;
  const int titleStart = title->preciseValue();
  title->setPreciseValue(titleStart + 20);
  // The title-line slider shows no button beside it; the group's button stands in for it.
  EXPECT_FALSE(b.shown(title));
  EXPECT_TRUE(b.shown(group));
  EXPECT_EQ(b.look(group), "resetSetting");
  FixedPosSlider *overall = b.demo.overall;
  const int overallStart = overall->preciseValue();
  overall->setPreciseValue(overallStart + 10);
  // This row sits in the nested group, so the click below also shows that a reset of the outer
  // group reaches nested rows.
  FixedPosSlider *high = b.sliderIn(b.demo.frequencies, 0);
  high->setPreciseValue(high->preciseValue() + 10);
  EXPECT_EQ(b.look(group), "resetGroup");

  // The moves above filled the logs; they are emptied so that the counts below belong to the click
  // alone.
  b.changed.clear();
  b.resetFlags.clear();
  const QString captionsBefore = b.undo();
  b.button(group)->click();
  EXPECT_EQ(overall->preciseValue(), overallStart);
  // The title slider keeps its change of 20 after the first click, which is why the button stays
  // visible with the setting look.
  EXPECT_EQ(title->preciseValue(), titleStart + 20);
  EXPECT_EQ(b.groupResets, (QList<SidePanelGroupBox *>{group}));
  EXPECT_EQ(b.changed.count(), 2); // one per changed control
  EXPECT_EQ(b.resetFlags, (QList<bool>{true, true}));
  // The state must be over once the click returns, or later single changes would be taken for part
  // of a group reset.
  EXPECT_FALSE(b.demo.area->isGroupResetInProgress());
  EXPECT_EQ(b.undo(), captionsBefore); // no per-control captions
  EXPECT_TRUE(b.shown(group));
  EXPECT_EQ(b.look(group), "resetSetting");
  b.button(group)->click();
  EXPECT_EQ(title->preciseValue(), titleStart);
  EXPECT_FALSE(b.shown(group));
}

TEST(SidePanelBinding, SwitchesAndCheckBoxesWithTheirCaptions) {
  Bound b;
  CollapsibleGroupBox *artifacts = b.demo.artifacts;
  // The starting state is read and not assumed, so the test holds for either default of the demo's
  // switch.
  const bool was = artifacts->isChecked();
  artifacts->checkBox()->setChecked(!was);
  EXPECT_EQ(b.undo(), was ? "Undo Remove artifacts: Enabled -> Disabled | Redo Remove artifacts: Enabled -> Disabled"
                          : "Undo Remove artifacts: Disabled -> Enabled | Redo Remove artifacts: Disabled -> Enabled");
  EXPECT_TRUE(b.shown(artifacts));
  EXPECT_EQ(b.look(artifacts), "resetSetting");
  // A switch not allowed never shows the group button.
  artifacts->setSwitchAllowed(false);
  EXPECT_FALSE(b.shown(artifacts));
  // The change itself is no longer reported, which goes further than a hidden button. The switch
  // keeps its state meanwhile: once it is allowed again, a click on the button takes it back.
  EXPECT_FALSE(b.demo.area->computeChangeState(artifacts).changed);
  artifacts->setSwitchAllowed(true);
  b.button(artifacts)->click();
  EXPECT_EQ(artifacts->isChecked(), was);
  EXPECT_FALSE(b.shown(artifacts));

  // The tuning toggle is the group's own control; its rows are live while tuning runs.
  ToggleButton *toggle = b.demo.tuning->toggleButton();
  // The captions below read from Disabled to Enabled, so the toggle has to start at 0.
  ASSERT_EQ(toggle->state(), 0);
  toggle->onClicked();
  EXPECT_EQ(b.undo(), "Undo Sharpening: Disabled -> Enabled | Redo Sharpening: Disabled -> Enabled");
  EXPECT_TRUE(b.shown(b.demo.tuning));
  EXPECT_EQ(b.look(b.demo.tuning), "resetSetting");

  QCheckBox *box = b.demo.preventOverSharpening;
  const bool boxWas = box->isChecked();
  box->setChecked(!boxWas);
  // The check box has a reset button of its own, and still the top-level group switches to the
  // group look.
  EXPECT_TRUE(b.shown(box));
  EXPECT_EQ(b.look(b.demo.tuning), "resetGroup"); // a top-level group covers any row
  EXPECT_TRUE(b.undo().startsWith(boxWas ? "Undo Prevent over-sharpening: Enabled -> Disabled"
                                         : "Undo Prevent over-sharpening: Disabled -> Enabled"))
      << b.undo().toStdString();
  // Cleared so that the count below covers only the signal from the reset click.
  b.changed.clear();
  b.button(box)->click();
  EXPECT_EQ(box->isChecked(), boxWas);
  EXPECT_EQ(b.undo(), "Undo reset Prevent over-sharpening | Redo reset Prevent over-sharpening");
  EXPECT_EQ(b.changed.count(), 1);
  // With the check box back at its reference only the toggle still differs, so the look returns to
  // that of a single setting and the next click switches tuning off.
  EXPECT_EQ(b.look(b.demo.tuning), "resetSetting");
  b.button(b.demo.tuning)->click();
  EXPECT_EQ(toggle->state(), 0);
  EXPECT_FALSE(b.shown(b.demo.tuning));
  EXPECT_FALSE(box->isEnabled()); // tuning over: the rows are off again
}

// Two ways to change a setting besides dragging: its reset button, which gives a caption of its
// own without values, and a number typed into the value label.
TEST(SidePanelBinding, ASettingResetAndALabelEditBeyondTheRange) {
  Bound b;
  FixedPosSlider *overall = b.demo.overall;
  overall->setPreciseValue(80);
  b.changed.clear();
  b.button(overall)->click();
  EXPECT_EQ(overall->preciseValue(), 50);
  EXPECT_EQ(b.undo(), "Undo reset Overall noise level | Redo reset Overall noise level");
  EXPECT_EQ(b.changed.count(), 1);

  EditableLabel *label = b.demo.area->valueLabelOf(overall);
  b.changed.clear();
  // The signal is raised directly, as if 150 had been typed. The slider stops at its maximum of
  // 100, and the caption names the value reached, not the one typed.
  emit label->valueEdited(150);
  EXPECT_EQ(overall->preciseValue(), 100);
  EXPECT_EQ(b.undo(), "Undo Overall noise level: 50% -> 100% | Redo Overall noise level: 50% -> 100%");
  EXPECT_EQ(b.changed.count(), 2); // the value change and the edit
}

TEST(SidePanelBinding, AChoiceRowFollowsItsTranslator) {
  Bound b;
  MenuButton *quality = b.demo.quality;
  const int reference = b.demo.params.qualityMode;
  // The reference serves both as action number and as entry index here; the captions below take
  // their names from the entries at these indexes.
  EXPECT_EQ(quality->currentAction(-1), reference);
  // The row's y is taken from the widget itself, so this checks only x 112, width 102 and height
  // 18.
  EXPECT_EQ(quality->geometry(), QRect(112, quality->y(), 102, 18));
  // Picks an entry that surely differs from the reference: 0 when the reference is 2, otherwise 2.
  // Setting the same entry again would change nothing.
  const int other = reference == 2 ? 0 : 2;
  quality->setCurrentIndex(other);
  EXPECT_TRUE(b.shown(quality));
  EXPECT_EQ(b.undo(), "Undo Quality: " + quality->itemText(reference) + " -> " + quality->itemText(other) +
                          " | Redo Quality: " + quality->itemText(reference) + " -> " + quality->itemText(other));
  b.button(quality)->click();
  EXPECT_EQ(quality->currentAction(-1), reference);
  EXPECT_FALSE(b.shown(quality));
  EXPECT_EQ(b.undo(), "Undo reset Quality | Redo reset Quality");

  // A value with no entry: none current, the button shows, and a reset leaves it so.
  b.demo.params.qualityMode = 7;
  // The record is plain data that the test writes directly; this call makes the panel compare its
  // controls with it again.
  b.demo.area->onDefaultsChanged();
  EXPECT_TRUE(b.shown(quality));
  b.button(quality)->click();
  // The reset finds no entry for 7, so the control still differs from its reference and the button
  // stays.
  EXPECT_NE(quality->currentAction(-1), 7);
  EXPECT_TRUE(b.shown(quality));
}

// A drag has two states: the slider counts as dragged from the press on, and the drag in progress
// is checked once values have moved. Both must be over after the release.
TEST(SidePanelBinding, TheDragStateRunsFromPressToRelease) {
  Bound b;
  FixedPosSlider *overall = b.demo.overall;
  EXPECT_FALSE(b.demo.area->isSliderDragged());
  // QAbstractSlider raises its pressed signal from setSliderDown(true) and the released one from
  // setSliderDown(false), so no mouse events are needed.
  overall->setSliderDown(true);
  EXPECT_TRUE(b.demo.area->isSliderDragged());
  overall->setPreciseValue(55);
  overall->setPreciseValue(60);
  EXPECT_TRUE(b.demo.area->isDragInProgress());
  // The start value stays at 50 from before the press, while the caption covers only the last
  // step, 55 to 60. The two must not be mixed up when a whole drag is to be undone.
  EXPECT_EQ(b.demo.area->dragStartValue(), 50);
  EXPECT_EQ(b.undo(), "Undo Overall noise level: 55% -> 60% | Redo Overall noise level: 55% -> 60%");
  int released = 0;
  QObject::connect(b.demo.area, &SidePanelScrollArea::sliderReleased, [&] { ++released; });
  overall->setSliderDown(false);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(b.demo.area->isDragInProgress());
  EXPECT_FALSE(b.demo.area->isSliderDragged());
}

// New defaults move only the reference. In this demo a level of 1.0 belongs to slider position 50,
// so 1.5 makes the untouched slider differ and 1.0 makes it match again.
TEST(SidePanelBinding, ChangedDefaultsMoveButtonsNotControls) {
  Bound b;
  FixedPosSlider *overall = b.demo.overall;
  const int value = overall->preciseValue();
  b.demo.params.overallNoiseLevel = 1.5f;
  b.demo.area->onDefaultsChanged();
  EXPECT_EQ(overall->preciseValue(), value);
  EXPECT_TRUE(b.shown(overall));
  b.demo.params.overallNoiseLevel = 1.0f;
  b.demo.area->onDefaultsChanged();
  EXPECT_FALSE(b.shown(overall));
}

TEST(SidePanelBinding, AProgrammaticChangeSetsNoCaption) {
  Bound b;
  b.demo.overall->setPreciseValue(70);
  const QString before = b.undo();
  {
    // The change counts as programmatic as long as this object lives; the inner block ends it
    // before the checks.
    SidePanelScrollArea::ProgrammaticChange quiet(b.demo.area);
    b.demo.overall->setPreciseValue(20);
  }
  EXPECT_EQ(b.undo(), before);
  // Only the caption is held back. The slider now stands at 20 and its reference is 50, so the
  // reset button is still updated.
  EXPECT_TRUE(b.shown(b.demo.overall));
}

// A NaN reference compares unequal to any number, so no slider position can match it. The reset
// still has to end at a valid position, the minimum 0, and the button stays visible afterwards.
TEST(SidePanelBinding, BadPresetValuesShowTheButtonAndResetToTheReference) {
  Bound b;
  FixedPosSlider *high = b.sliderIn(b.demo.frequencies, 0);
  b.demo.params.frequencyNoiseLevels[0] = std::numeric_limits<float>::quiet_NaN();
  b.demo.area->onDefaultsChanged();
  EXPECT_TRUE(b.shown(high)); // a NaN reference always differs
  b.button(high)->click();
  EXPECT_EQ(high->preciseValue(), 0); // NaN gives the minimum
  EXPECT_TRUE(b.shown(high));
}

// Switching the look replaces the reset buttons and the context menu with new objects. Pointers
// taken earlier serve only for comparison afterwards and must not be used to reach the old
// objects.
TEST(SidePanelBinding, ALookSwitchRebuildsEveryResetButtonAsTheOtherClass) {
  Bound b;
  b.demo.overall->setPreciseValue(70);
  QAbstractButton *before = b.button(b.demo.overall);
  // The system look uses QPushButton, the dark one QToolButton. The class is checked now, while
  // this button still exists.
  EXPECT_NE(qobject_cast<QPushButton *>(before), nullptr);
  StyledMenu *oldMenu = b.demo.area->contextMenu();
  // The list is copied before the switch, so the old menu needn't be touched later.
  const QList<QAction *> oldActions = oldMenu->actions();
  useDarkLook();
  StyledMenu *newMenu = b.demo.area->contextMenu();
  EXPECT_NE(newMenu, oldMenu);
  ASSERT_EQ(newMenu->actions().size(), oldActions.size());
  // Entries must be the very same action objects in the new menu, so that their connections and
  // any pointers to them stay good. Separators are compared by position only.
  for (int i = 0; i < oldActions.size(); ++i) {
    SCOPED_TRACE(i);
    if (oldActions.at(i)->isSeparator())
      EXPECT_TRUE(newMenu->actions().at(i)->isSeparator());
    else
      EXPECT_EQ(newMenu->actions().at(i), oldActions.at(i));
  }
  EXPECT_EQ(newMenu->menuIconSize(), 13);
  QAbstractButton *after = b.button(b.demo.overall);
  EXPECT_NE(after, before);
  EXPECT_NE(qobject_cast<QToolButton *>(after), nullptr);
  // The new buttons take over the visible state: shown for the changed slider, hidden for the
  // unchanged one.
  EXPECT_TRUE(b.shown(b.demo.overall));
  EXPECT_FALSE(b.shown(b.sliderIn(b.demo.frequencies, 0)));
  EXPECT_EQ(b.look(b.demo.noise), "resetGroup");
  // A click shows that the new button is connected too: it takes the slider from 70 back to 50.
  after->click();
  EXPECT_EQ(b.demo.overall->preciseValue(), 50);
  // The look belongs to the whole application, so the next test would otherwise start in the dark
  // one.
  useSystemLook();
}

} // namespace

namespace {

// Hidden entries are left out and a separator is written as "|", so a doubled separator would show
// up as two bars in a row.
QStringList visibleEntries(QMenu *menu) {
  QStringList out;
  for (QAction *action : menu->actions())
    if (action->isVisible())
      out << (action->isSeparator() ? QStringLiteral("|") : action->text());
  return out;
}

TEST(SidePanelContextMenu, EntriesFollowTheTargetAndTheOwnersAnswers) {
  Bound b;
  PopupDriver closer;
  // The driver has to be armed before the menu opens, since updateContextMenu returns only after
  // the menu has closed.
  closer.chooseNext(QString());
  EXPECT_EQ(b.demo.area->updateContextMenu(nullptr, nullptr), nullptr);
  EXPECT_TRUE(closer.seen);
  StyledMenu *menu = b.demo.area->contextMenu();
  EXPECT_EQ(menu->menuIconSize(), 13);
  // The count includes hidden entries and separators. The positions 7, 10 and 11 used below refer
  // to this full list, so a new entry in the menu shifts them.
  EXPECT_EQ(menu->actions().size(), 13);
  // Nothing collapsed yet; no group target: the group entries are hidden and no separators double up.
  EXPECT_EQ(visibleEntries(menu),
            (QStringList{"Collapse all groups", "|", "Reset all filter settings", "|",
                         "Save current settings as default preset...", "Reset default preset to program's default",
                         "Change default preset options..."}));
  QAction *saveAsDefault = menu->actions().at(10);
  QAction *resetToProgram = menu->actions().at(11);
  EXPECT_TRUE(saveAsDefault->isEnabled());
  EXPECT_FALSE(resetToProgram->isEnabled());

  // A collapsible target: its reset entry shows, enabled only with changes.
  PopupDriver onGroup;
  onGroup.chooseNext(QString());
  // The menu object stays the same between calls; only the state of its entries is updated, so the
  // action pointers taken above remain usable.
  b.demo.area->updateContextMenu(b.demo.noise, nullptr);
  QAction *resetGroup = menu->actions().at(7);
  EXPECT_TRUE(resetGroup->isVisible());
  EXPECT_EQ(resetGroup->text(), "Reset changes in this group");
  EXPECT_FALSE(resetGroup->isEnabled());

  b.demo.overall->setPreciseValue(80);
  // The owner answers through the two references just before the menu opens. These answers turn
  // the save entry off and the program-default entry on, the reverse of the state seen without an
  // owner.
  QObject::connect(b.demo.area, &SidePanelScrollArea::beforeShowingContextMenu, [](Bool &differs, Bool &isProgram) {
    differs = false;
    isProgram = true;
  });
  PopupDriver reset;
  reset.chooseNext("Reset changes in this group");
  b.changed.clear();
  b.resetFlags.clear();
  // The chosen action is returned after its command has run: the slider is already back from 80 to
  // 50, and its one change was signalled during a group reset.
  EXPECT_EQ(b.demo.area->updateContextMenu(b.demo.noise, nullptr), resetGroup);
  EXPECT_FALSE(saveAsDefault->isEnabled());
  EXPECT_TRUE(resetToProgram->isEnabled());
  EXPECT_EQ(b.demo.overall->preciseValue(), 50);
  EXPECT_EQ(b.groupResets, (QList<SidePanelGroupBox *>{b.demo.noise}));
  EXPECT_EQ(b.resetFlags, (QList<bool>{true}));
}

TEST(SidePanelContextMenu, EachEntryEmitsItsSignalOrRunsItsCommand) {
  Bound b;
  // Each handler adds its own word, so the final comparison shows that each entry raised its
  // signal once, in the order chosen and with no other signal between.
  QStringList seen;
  QObject::connect(b.demo.area, &SidePanelScrollArea::resetAllFilterSettingsRequested, [&] { seen << "resetAll"; });
  QObject::connect(b.demo.area, &SidePanelScrollArea::saveAsDefaultRequested, [&] { seen << "save"; });
  QObject::connect(b.demo.area, &SidePanelScrollArea::resetToProgramDefaultRequested, [&] { seen << "program"; });
  QObject::connect(b.demo.area, &SidePanelScrollArea::changePresetOptionsRequested, [&] { seen << "options"; });
  bool differs = true; // the two default-preset entries are never enabled together
  // The flag is captured by reference, so each round of the loop can change the answer without a
  // new connection.
  QObject::connect(b.demo.area, &SidePanelScrollArea::beforeShowingContextMenu,
                   [&differs](Bool &presetDiffers, Bool &) { presetDiffers = differs; });
  for (const char *entry : {"Reset all filter settings", "Save current settings as default preset...",
                            "Reset default preset to program's default", "Change default preset options..."}) {
    // The answer is false only for the program-default entry, which is disabled otherwise and
    // could not be chosen.
    differs = QString(entry) != "Reset default preset to program's default";
    PopupDriver driver;
    driver.chooseNext(entry);
    b.demo.area->updateContextMenu(nullptr, nullptr);
  }
  EXPECT_EQ(seen, (QStringList{"resetAll", "save", "program", "options"}));

  PopupDriver collapse;
  collapse.chooseNext("Collapse all groups");
  b.demo.area->updateContextMenu(nullptr, nullptr);
  EXPECT_TRUE(b.demo.noise->isCollapsed());
  EXPECT_TRUE(b.demo.frequencies->isCollapsed());

  // Expand all changed groups: only those with a change their own button does not cover.
  b.demo.overall->setPreciseValue(90);
  PopupDriver expandChanged;
  expandChanged.chooseNext("Expand all changed groups");
  b.demo.area->updateContextMenu(nullptr, nullptr);
  // The changed slider lies directly in this group, and collapsing had hidden its button, so the
  // group opens. The other two hold no change and stay closed.
  EXPECT_FALSE(b.demo.noise->isCollapsed());
  EXPECT_TRUE(b.demo.frequencies->isCollapsed());
  EXPECT_TRUE(b.demo.artifacts->isCollapsed());

  PopupDriver expand;
  // Unlike the entry before, this one also opens the groups without changes.
  expand.chooseNext("Expand all groups");
  b.demo.area->updateContextMenu(nullptr, nullptr);
  EXPECT_FALSE(b.demo.frequencies->isCollapsed());
  EXPECT_FALSE(b.demo.artifacts->isCollapsed());
}

} // namespace
