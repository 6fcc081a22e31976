// The Advanced side panel on the live page: controls into the current variant with one undo step per
// change, drags, group resets, the undo and redo menus and the panel state kept in the preset.
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"

#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/previewpage/PreviewPagePanelFixture.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace previewpagetests;

// Loads stored values into the sliders, then moves sliders and reads the record back. Amounts are
// slider / 100, noise levels 1 + slider / 100 over -100 to 150, and sensitivities 1 - slider /
// 200, so a higher sensitivity is stored as a smaller number.
TEST(PreviewPageSidePanel, StoredValuesMapOntoTheFourSliderKindsAndBack) {
  PanelFixture f;
  UserFilterParameters record = f.params();
  // 0.83 falls between two slider steps and shows as 85. The level 3.0 would be position 200 and
  // stops at the maximum of 150.
  record.channelReductionAmounts[0] = 0.83f;
  record.channelNoiseLevels[0] = 3.0f;
  record.sharpeningFrequencyAmounts[2] = 0.0f;
  // None of these three fits an int, and converting them is undefined, so they must be caught
  // before a slider position is made: NaN and minus infinity land on the minimum, 1e30 on the
  // maximum.
  record.frequencyNoiseLevels[0] = std::numeric_limits<float>::quiet_NaN();
  record.frequencyNoiseLevels[1] = -std::numeric_limits<float>::infinity();
  record.frequencyNoiseLevels[2] = 1e30f;
  f.load(record);
  EXPECT_EQ(f.panel->channelReduction[0]->preciseValue(), 85);
  EXPECT_EQ(f.panel->channelLevel[0]->preciseValue(), 150);
  EXPECT_EQ(f.panel->filterArea->valueLabelOf(f.panel->sharpeningFrequency[2])->text(), QStringLiteral("  off  "));
  EXPECT_EQ(f.panel->frequencyLevel[0]->preciseValue(), -100);
  EXPECT_EQ(f.panel->frequencyLevel[1]->preciseValue(), -100);
  EXPECT_EQ(f.panel->frequencyLevel[2]->preciseValue(), 150);

  // Any change rewrites every field its control shows differently.
  PanelFixture::keyStep(f.panel->channelLevel[2]);
  // One key press on another slider is enough: 0.83 becomes 0.85, 3.0 becomes 2.5 and the NaN
  // becomes 0.0, the values that the slider positions stand for.
  EXPECT_EQ(f.params().channelReductionAmounts[0], 0.85f);
  EXPECT_EQ(f.params().channelNoiseLevels[0], 2.5f);
  EXPECT_EQ(f.params().frequencyNoiseLevels[0], 0.0f);
  EXPECT_EQ(f.params().frequencyNoiseLevels[1], 0.0f);
  EXPECT_EQ(f.params().frequencyNoiseLevels[2], 2.5f);

  const struct {
    FixedPosSlider *slider;
    int value;
    float stored;
    // Points into the record that params() returns by reference. It is read again after the slider
    // has moved, so the record must be changed in place.
    const float *field;
  } rows[] = {
      {f.panel->frequencySensitivity[0], 100, 0.5f, &f.params().detailRecoveryFrequencySensitivities[0]},
      {f.panel->frequencySensitivity[1], -100, 1.5f, &f.params().detailRecoveryFrequencySensitivities[1]},
      {f.panel->frequencySensitivity[2], 0, 1.0f, &f.params().detailRecoveryFrequencySensitivities[2]},
      {f.panel->channelLevel[1], -100, 0.0f, &f.params().channelNoiseLevels[1]},
      {f.panel->sharpeningChannel[0], 250, 2.5f, &f.params().sharpeningChannelAmounts[0]},
      {f.panel->channelReduction[1], 0, 0.0f, &f.params().channelReductionAmounts[1]},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.slider->settingName.toStdString());
    row.slider->setPreciseValue(row.value);
    EXPECT_EQ(*row.field, row.stored);
  }
  EXPECT_EQ(f.panel->filterArea->valueLabelOf(f.panel->channelReduction[1])->text(), QStringLiteral("  off  "));
}

// Moves one slider at a time by a key and checks the outcome against its entry in boundSliders:
// only the four bytes at the bound offset may differ, so a slider tied to the wrong field is found
// here.
TEST(PreviewPageSidePanel, EachSliderChangesOnlyItsFieldWithOneNamedStepAndOneRun) {
  PanelFixture f;
  // Every group usable: disabled sliders take no keys.
  f.loadWithEveryGroupUsable();
  // Every control first shows the record exactly: later diffs then show only the row's own bytes.
  PanelFixture::keyStep(f.panel->edgeSmoothing[0]);
  // The preparing change has to finish its preview before the loop, or its run could be taken for
  // that of the first slider.
  ASSERT_TRUE(f.waitForPreview());
  for (const auto &bound : f.panel->boundSliders) {
    // Its group is off until tuning begins: the tuning test covers it.
    if (bound.slider == f.panel->tuningAmount)
      continue;
    SCOPED_TRACE(bound.slider->settingName.toStdString());
    f.expectOneStepWithin([&bound] { PanelFixture::keyStep(bound.slider); }, bound.offset, sizeof(float),
                          QStringLiteral("Undo ") + bound.slider->settingName + ":");
  }
}

TEST(PreviewPageSidePanel, ADragIsOneStepAtItsReleaseAndAnUnreportedReleaseClosesFirst) {
  PanelFixture f;
  FixedPosSlider *slider = f.panel->channelReduction[0];
  // A copy, not a reference: the drag changes the record, and the history entry is compared with
  // the state before it.
  const UserFilterParameters start = f.params();
  int changes = 0;
  QObject::connect(f.task.get(), &ZITask::presetChanged, [&changes](ZITask *, Bool data, Bool, Bool, Bool) {
    changes += data ? 1 : 0;
  });
  const int stepsBefore = f.steps();
  const int from = slider->preciseValue();
  PanelFixture::drag(slider, {-10, -20, -30});
  // Three moves write the variant three times, yet one history step is added, and it holds the
  // values from before the drag.
  EXPECT_EQ(changes, 3);
  EXPECT_LT(slider->preciseValue(), from);
  ASSERT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_TRUE(sameBytes(f.variant().currentHistoryEntry()->params, start));

  // Back to where it started: no step.
  const int atRelease = slider->preciseValue();
  // The last offset of 0 brings the slider back to where it was pressed, so the drag as a whole
  // changed nothing.
  PanelFixture::drag(slider, {-10, 0});
  EXPECT_EQ(slider->preciseValue(), atRelease);
  EXPECT_EQ(f.steps(), stepsBefore + 1);

  // The release goes unreported; the next keyboard change closes the drag first.
  const UserFilterParameters beforeDrag = f.params();
  // With false the drag ends without its release being reported, so it is still open when the next
  // slider is changed.
  PanelFixture::drag(slider, {-10, -20}, false);
  const UserFilterParameters afterDrag = f.params();
  PanelFixture::keyStep(f.panel->channelLevel[0]);
  // One step from the first drag, one for the drag closed now and one for the key make 3. An entry
  // holds the state before its change, so the newest has afterDrag and the one below it
  // beforeDrag.
  ASSERT_EQ(f.steps(), stepsBefore + 3);
  const auto *change = f.variant().currentHistoryEntry();
  EXPECT_TRUE(sameBytes(change->params, afterDrag));
  EXPECT_TRUE(change->undoCaption.startsWith(QStringLiteral("Undo Luminance Noise Level")));
  ASSERT_NE(change->older, nullptr);
  EXPECT_TRUE(sameBytes(change->older->params, beforeDrag));
  EXPECT_TRUE(change->older->undoCaption.startsWith(QStringLiteral("Undo Luminance Reduction Amount")));
}

// Two sliders of the inner group are changed first, so a reset that recorded a step per slider
// would add two. The caption names the outer group, then the inner one.
TEST(PreviewPageSidePanel, ANestedGroupResetIsOneStepNamedByItsPath) {
  PanelFixture f;
  PanelFixture::keyStep(f.panel->frequencyReduction[1]);
  PanelFixture::keyStep(f.panel->frequencyReduction[3]);
  const int stepsBefore = f.steps();
  QAbstractButton *reset = f.panel->filterArea->resetButtonOf(f.panel->reductionFrequenciesGroup);
  ASSERT_NE(reset, nullptr);
  reset->click();
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_EQ(f.lastUndoCaption(), QStringLiteral("Undo reset Noise Reduction Amount > Frequencies"));
  EXPECT_EQ(f.params().frequencyReductionAmounts[1], defaultFilterParameters.frequencyReductionAmounts[1]);
  EXPECT_EQ(f.params().frequencyReductionAmounts[3], defaultFilterParameters.frequencyReductionAmounts[3]);
}

TEST(PreviewPageSidePanel, UndoAndRedoMenusListNineteenStepsAndJump) {
  PanelFixture f;
  PresetVariant &variant = f.variant();
  for (int i = 0; i < 25; ++i) {
    UserFilterParameters next = variant.params();
    next.overallNoiseLevel = 1.0f + 0.01f * float(i + 1);
    const QString name = QStringLiteral("step %1").arg(i + 1);
    // The step is recorded before setParams, since it stores the values to go back to. Step 1
    // holds the starting record and leads to 1.01, step 25 leads to 1.25.
    variant.addHistoryStep(variant.params(), QStringLiteral("Undo ") + name, QStringLiteral("Redo ") + name);
    variant.setParams(next, false);
  }
  ASSERT_TRUE(f.waitForPreview());
  const QList<QAction *> undo = f.panel->undoMenu->actions();
  // The newest step comes first: index n is step 25 - n, so index 18 is step 7. The twentieth
  // entry is disabled and stands for the older steps.
  ASSERT_EQ(undo.size(), 20);
  EXPECT_EQ(undo.at(0)->text(), QStringLiteral("Undo step 25"));
  EXPECT_EQ(undo.at(18)->text(), QStringLiteral("Undo step 7"));
  EXPECT_EQ(undo.at(19)->text(), QStringLiteral("..."));
  EXPECT_FALSE(undo.at(19)->isEnabled());
  EXPECT_TRUE(f.panel->redoMenu->actions().isEmpty());
  EXPECT_TRUE(f.panel->undoButton->isEnabled());
  EXPECT_FALSE(f.panel->redoButton->isEnabled());

  // Hovering checks the entries down to the hovered one; closing unchecks them all.
  f.panel->undoMenu->popup(f.panel->undoButton->mapToGlobal(QPoint(0, f.panel->undoButton->height())));
  f.panel->undoMenu->setActiveAction(undo.at(3));
  for (int i = 0; i < 19; ++i)
    EXPECT_EQ(undo.at(i)->isChecked(), i <= 3) << i;
  f.panel->undoMenu->close();
  for (QAction *action : undo)
    EXPECT_FALSE(action->isChecked());

  // The fifth entry, chosen in the button's own menu, goes back to its step.
  PopupDriver driver;
  // chooseNext comes first because showMenu returns only after the menu has closed.
  driver.chooseNext(QStringLiteral("Undo step 21"));
  f.panel->undoButton->showMenu();
  EXPECT_TRUE(driver.seen);
  ASSERT_EQ(driver.entries.size(), 20);
  ASSERT_TRUE(f.waitForPreview());
  // Undoing step 21 restores what step 20 had set: 1 + 0.01 * 20 = 1.20. Steps 25 down to 21 are
  // undone together, which leaves five redo entries, the nearest first.
  EXPECT_FLOAT_EQ(f.params().overallNoiseLevel, 1.20f);
  const QList<QAction *> redo = f.panel->redoMenu->actions();
  ASSERT_EQ(redo.size(), 5);
  EXPECT_EQ(redo.at(0)->text(), QStringLiteral("Redo step 21"));
  EXPECT_EQ(redo.at(4)->text(), QStringLiteral("Redo step 25"));
  EXPECT_EQ(f.panel->undoMenu->actions().at(0)->text(), QStringLiteral("Undo step 20"));

  // An entry without a number does nothing.
  const UserFilterParameters kept = f.params();
  // Twenty steps are left, so the dots still stand at index 19. Enabling the entry lets it be
  // chosen, which must leave the record as it is.
  f.panel->undoMenu->actions().at(19)->setEnabled(true);
  PopupDriver more;
  more.chooseNext(QStringLiteral("..."));
  f.panel->undoButton->showMenu();
  EXPECT_TRUE(more.seen);
  EXPECT_TRUE(sameBytes(f.params(), kept));
}

TEST(PreviewPageSidePanel, TabsAndCollapsedGroupsAreStoredWithoutStepOrRun) {
  PanelFixture f;
  const int stepsBefore = f.steps();
  const int64_t runsBefore = f.page->preview->threadStartCount();
  // The tab is stored one higher than its index: index 1 as 2, index 0 as 1.
  f.panel->filterSettingsTabs->setCurrentIndex(1);
  EXPECT_EQ(f.params().panelMode, 2);
  f.panel->filterSettingsTabs->setCurrentIndex(0);
  EXPECT_EQ(f.params().panelMode, 1);

  UserFilterParameters record = f.params();
  // Entry 7 and the valid flag are set to disagree with the panel. Opening two groups must store
  // more than their own entries: entry 7 returns to 1 and the flag is set. 0 stands for an open
  // group, 1 for a collapsed one.
  record.panelStates[7] = 0;
  record.panelStatesValid = 0;
  f.variant().setParams(record, true);
  f.panel->levelGroup->setCollapsed(false);
  f.panel->sharpeningChannelsGroup->setCollapsed(false);
  QCoreApplication::processEvents();
  const UserFilterParameters &p = f.params();
  EXPECT_EQ(p.panelStates[1], 0);   // byte 173, Noise Level
  EXPECT_EQ(p.panelStates[9], 0);   // byte 181, Sharpening / Channels
  EXPECT_EQ(p.panelStates[11], 0);  // byte 183, Noise Reduction Amount
  EXPECT_EQ(p.panelStates[0], 1);   // byte 172
  EXPECT_EQ(p.panelStates[7], 1);   // byte 179
  EXPECT_EQ(p.panelStatesValid, 1); // byte 288
  ASSERT_TRUE(f.waitForPreview());
  // Panel state lives in the same record as the filter values, but storing it must add no history
  // step and start no thread.
  EXPECT_EQ(f.steps(), stepsBefore);
  EXPECT_EQ(f.page->preview->threadStartCount(), runsBefore);

  // Stored states come back with the record.
  record = f.params();
  record.panelStates[1] = 1;
  record.panelMode = 2;
  f.load(record);
  EXPECT_TRUE(f.panel->levelGroup->isCollapsed());
  EXPECT_EQ(f.panel->filterSettingsTabs->currentIndex(), 1);
}

TEST(PreviewPageSidePanel, TuningAssistShowsTemporaryAmountsAndKeepsTheStoredOnes) {
  PanelFixture f;
  UserFilterParameters record = f.params();
  // These differ from the amounts shown while tuning, so a temporary amount left in the record
  // would be noticed.
  record.channelReductionAmounts[0] = 0.6f;
  record.frequencyReductionAmounts[2] = 0.4f;
  record.tuningAssistAmount = 0.7f;
  f.load(record);
  const UserFilterParameters stored = f.params();
  ASSERT_NE(f.panel->tuningGroup->toggleButton(), nullptr);
  f.panel->tuningGroup->toggleButton()->click();
  ASSERT_TRUE(f.waitForPreview());
  ASSERT_EQ(f.params().tuningAssistOn, 1);
  // While tuning, the channel sliders show the tuning amount, 0.7 as 70, and the frequency sliders
  // a full 100. After tuning ends they must show the stored 0.6 and 0.4 again.
  for (FixedPosSlider *slider : f.panel->channelReduction)
    EXPECT_EQ(slider->preciseValue(), 70);
  for (FixedPosSlider *slider : f.panel->frequencyReduction)
    EXPECT_EQ(slider->preciseValue(), 100);
  // isHeldBy takes the held widget and the key that holds it. The key here is the tuning group, so
  // a hold by the panel itself would not satisfy the check.
  EXPECT_TRUE(f.panel->reductionGroup->isHeldBy(f.panel->reductionGroup, f.panel->tuningGroup));
  EXPECT_TRUE(f.panel->sharpeningGroup->isHeldBy(f.panel->sharpeningGroup, f.panel->tuningGroup));
  EXPECT_FALSE(f.panel->filterSettingsTabs->isTabEnabled(1));
  for (SidePanelGroupBox *group :
       std::initializer_list<SidePanelGroupBox *>{f.panel->qualityContainer, f.panel->tuningGroup, f.panel->levelGroup,
                                                  f.panel->artifactGroup, f.panel->recoveryGroup, f.panel->edgeGroup})
    EXPECT_TRUE(group->textColorsApplied()) << group->title().toStdString();
  EXPECT_TRUE(f.panel->filterSettingsTabs->styleSheet().startsWith(QStringLiteral("QTabBar::tab:first{ color: ")));

  // Moving the tuning amount writes only its own field.
  const UserFilterParameters before = f.params();
  PanelFixture::keyStep(f.panel->tuningAmount);
  for (size_t byte : differingBytes(before, f.params())) {
    EXPECT_GE(byte, offsetof(UserFilterParameters, tuningAssistAmount));
    EXPECT_LT(byte, offsetof(UserFilterParameters, tuningAssistAmount) + 4);
  }
  // The loop above also passes when nothing differs, so the change itself is checked separately.
  EXPECT_NE(f.params().tuningAssistAmount, before.tuningAssistAmount);

  f.panel->tuningGroup->toggleButton()->click();
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.params().tuningAssistOn, 0);
  EXPECT_EQ(f.panel->channelReduction[0]->preciseValue(), 60);
  EXPECT_EQ(f.panel->frequencyReduction[2]->preciseValue(), 40);
  // Compared byte by byte: the amounts have to come back unrounded, not just close enough to give
  // the same slider position.
  EXPECT_EQ(0, std::memcmp(f.params().channelReductionAmounts, stored.channelReductionAmounts,
                           sizeof stored.channelReductionAmounts));
  EXPECT_EQ(0, std::memcmp(f.params().frequencyReductionAmounts, stored.frequencyReductionAmounts,
                           sizeof stored.frequencyReductionAmounts));
  EXPECT_TRUE(f.panel->filterSettingsTabs->isTabEnabled(1));
  EXPECT_FALSE(f.panel->tuningGroup->textColorsApplied());
  EXPECT_EQ(f.panel->filterSettingsTabs->styleSheet(), QStringLiteral("QTabBar::tab:first{ }"));
}

// The stored switch stays 1 throughout, while the box shows it only in quality mode 2. In modes 1
// and 0 the group is unchecked, held by the panel and explained by a note whose height is above 0.
TEST(PreviewPageSidePanel, DetailRecoveryIsUsableOnlyInHighestAndKeepsItsSwitch) {
  PanelFixture f;
  UserFilterParameters record = f.params();
  record.qualityMode = 1;
  record.detailRecoveryOn = 1;
  f.load(record);
  SidePanelGroupBox *recovery = f.panel->recoveryGroup;
  EXPECT_FALSE(recovery->switchAllowed());
  EXPECT_FALSE(recovery->isChecked());
  EXPECT_GT(f.panel->recoveryNoteContainer->contentHeight(), 0);
  EXPECT_TRUE(recovery->isHeldBy(recovery, f.panel));

  f.panel->qualityButton->setCurrentAction(2);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.params().qualityMode, 2);
  EXPECT_TRUE(recovery->switchAllowed());
  EXPECT_TRUE(recovery->isChecked());
  EXPECT_EQ(f.panel->recoveryNoteContainer->contentHeight(), 0);
  EXPECT_FALSE(recovery->isHeldBy(recovery, f.panel));

  f.panel->qualityButton->setCurrentAction(0);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.params().qualityMode, 0);
  EXPECT_EQ(f.params().detailRecoveryOn, 1);
  EXPECT_FALSE(recovery->switchAllowed());
  EXPECT_FALSE(recovery->isChecked());
  EXPECT_GT(f.panel->recoveryNoteContainer->contentHeight(), 0);
  EXPECT_TRUE(recovery->isHeldBy(recovery, f.panel));
  // The note sits with a group that is held at this point, yet its label must stay enabled.
  EXPECT_TRUE(f.panel->recoveryNoteLabel->isEnabled());
  EXPECT_TRUE(f.lastUndoCaption().startsWith(QStringLiteral("Undo Spatial Quality Mode")));
}

// In this state the sliders show the reference amounts, not the record's 0.2. The overall slider
// takes the temporal level: 1.5 shows as 50, where the stored overall level of 1.0 would show as
// 0.
TEST(PreviewPageSidePanel, TemporalTuningStateShowsTheReferenceAndWritesOnlyTheLevel) {
  PanelFixture f;
  UserFilterParameters record = f.params();
  record.temporalFilterOn = 1;
  record.temporalOnly = 1;
  record.temporalNoiseLevel = 1.5f;
  record.overallNoiseLevel = 1.0f;
  record.channelReductionAmounts[0] = 0.2f;
  f.load(record);
  EXPECT_EQ(f.panel->channelReduction[0]->preciseValue(),
            qRound(referenceFilterParameters.channelReductionAmounts[0] * 100));
  EXPECT_EQ(f.panel->overallLevel->preciseValue(), 50);
  const UserFilterParameters before = f.params();
  PanelFixture::keyStep(f.panel->channelLevel[0]);
  const std::vector<size_t> diff = differingBytes(before, f.params());
  ASSERT_FALSE(diff.empty());
  // The reference amounts on show must not be written: the key may change only the first eight
  // bytes, where the overall level takes the shown 1.5. An empty difference would pass this loop,
  // hence the assertion before it.
  for (size_t byte : diff)
    EXPECT_LT(byte, 8u) << byte;
  EXPECT_EQ(f.params().overallNoiseLevel, 1.5f);
}

// The record is loaded with the filter off; one key press on a level slider must set
// noiseReductionOn to 1 along with the level.
TEST(PreviewPageSidePanel, ASwitchedOffNoiseFilterIsSwitchedOnByTheNextChange) {
  PanelFixture f;
  UserFilterParameters record = f.params();
  record.noiseReductionOn = 0;
  f.load(record);
  PanelFixture::keyStep(f.panel->channelLevel[1]);
  EXPECT_EQ(f.params().noiseReductionOn, 1);
}

namespace {

/// Every shown button of the area, the rows' reset buttons among them, lies whole inside the viewport.
void expectButtonsInsideViewport(SidePanelScrollArea &area) {
  QWidget *viewport = area.viewport();
  ASSERT_NE(area.widget(), nullptr);
  int checked = 0;
  for (QAbstractButton *button : area.widget()->findChildren<QAbstractButton *>()) {
    // findChildren searches the whole tree below the widget, so buttons that are hidden within it
    // have to be left out here.
    if (!button->isVisibleTo(area.widget()))
      continue;
    const QRect inViewport(button->mapTo(viewport, QPoint(0, 0)), button->size());
    // QRect::right() is the last column inside, so a viewport 300 wide allows 299. Top and bottom
    // are not checked.
    EXPECT_LE(inViewport.right(), viewport->width() - 1) << button->metaObject()->className();
    EXPECT_GE(inViewport.left(), 0);
    ++checked;
  }
  // Without this, an area with no shown button would pass.
  EXPECT_GT(checked, 0);
}

} // namespace

TEST(PreviewPageSidePanelScreenshot, FilterTabTuningPerformanceAndDarkLook) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  const auto save = [](QWidget &widget, const QString &name) {
    const QImage shot = widget.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("previewpage"), name + QStringLiteral("-96.png"))));
  };
  {
    PanelFixture f;
    f.window->resize(1000, 1000);
    f.panel->filterArea->expandAll();
    ASSERT_TRUE(f.waitForPreview());
    save(*f.window, QStringLiteral("side-panel-filter-expanded-light"));
    f.panel->tuningGroup->toggleButton()->click();
    ASSERT_TRUE(f.waitForPreview());
    save(*f.window, QStringLiteral("side-panel-tuning-light"));
    expectButtonsInsideViewport(*f.panel->filterArea);
    ToggleButton *toggle = f.panel->tuningGroup->toggleButton();
    // The button's text differs between the two states, so its width is compared with the size
    // hint in both.
    EXPECT_GE(toggle->width(), toggle->sizeHint().width()) << "Finish";
    toggle->click();
    EXPECT_GE(toggle->width(), toggle->sizeHint().width()) << "Begin";
    toggle->click();
    // Ends the tuning begun by the click before, because tab 1 is disabled while tuning lasts.
    f.panel->tuningGroup->toggleButton()->click();
    f.panel->filterSettingsTabs->setCurrentIndex(1);
    ASSERT_TRUE(f.waitForPreview());
    save(*f.window, QStringLiteral("side-panel-performance-light"));
  }
  // Applied only after the first fixture is gone, since a fixture's end puts the system look back.
  stylist->applyDarkStyle(nullptr, 0.2f);
  {
    PanelFixture f;
    f.window->resize(1000, 1000);
    ASSERT_TRUE(f.waitForPreview());
    f.panel->filterArea->expandAll();
    save(*f.window, QStringLiteral("side-panel-filter-dark"));
    expectButtonsInsideViewport(*f.panel->filterArea);
  }
  stylist->applySystemStyle();
}

namespace {

/// The menu entry with `text`; null when none.
QAction *entryOf(ActionsMenu *menu, const QString &text) {
  for (QAction *action : menu->actions())
    if (action->text() == text)
      return action;
  return nullptr;
}

// Calls the panel's handler directly, so a test can also pass a null label or one without a menu.
// The event lives on the stack and is valid only during the call.
void release(PreviewPageAdvancedSidePanel *panel, DoubleClickableLabel *label) {
  QMouseEvent event(QEvent::MouseButtonRelease, QPointF(3.4, 4.6), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  panel->onIconLabelReleased(label, &event);
}

} // namespace

TEST(PreviewPageSidePanel, ViewerModeMenusFollowTheSourceAndThePage) {
  PanelFixture f;
  PreviewPageAdvancedSidePanel *panel = f.panel;
  const auto iconFor = [panel](ActionsMenu *menu) {
    DoubleClickableLabel *found = nullptr;
    // Several icons share a menu, so the map from label to menu is searched by value and the first
    // match is taken; the result is null when no icon opens the menu.
    for (auto it = panel->iconMenus.cbegin(); it != panel->iconMenus.cend() && found == nullptr; ++it)
      if (it.value() == menu)
        found = it.key();
    return found;
  };
  // Every Luminance, Cr and Cb icon of the three channel groups, and six High, Mid and Low icon rows.
  EXPECT_EQ(panel->iconMenus.size(), 3 * 3 + 6 * 3);
  DoubleClickableLabel *frequencyIcon = iconFor(panel->frequencyMenu);
  DoubleClickableLabel *crIcon = iconFor(panel->crMenu);
  ASSERT_NE(frequencyIcon, nullptr);
  ASSERT_NE(crIcon, nullptr);

  release(panel, frequencyIcon);
  EXPECT_TRUE(panel->frequencyMenu->isVisible());
  EXPECT_TRUE(entryOf(panel->frequencyMenu, QStringLiteral("Cr Channel Frequencies"))->isVisible());
  panel->frequencyMenu->hide();

  // A greyscale source with pixels hides the chrominance entries and greys its rows.
  f.task->source->gray = true;
  // Assigning `gray` sends no signal, so the panel has to be told to read the source again.
  panel->updateControlsState();
  release(panel, frequencyIcon);
  EXPECT_FALSE(entryOf(panel->frequencyMenu, QStringLiteral("Cr Channel Frequencies"))->isVisible());
  EXPECT_FALSE(entryOf(panel->frequencyMenu, QStringLiteral("Cb Channel Frequencies"))->isVisible());
  EXPECT_TRUE(entryOf(panel->frequencyMenu, QStringLiteral("Y Channel Frequencies"))->isVisible());
  panel->frequencyMenu->hide();
  release(panel, crIcon);
  EXPECT_FALSE(entryOf(panel->crMenu, QStringLiteral("YCrCb - Luminance and Chrominance"))->isVisible());
  panel->crMenu->hide();
  for (QWidget *w : panel->levelChromaRows)
    EXPECT_FALSE(w->isEnabled());
  for (QWidget *w : panel->sharpeningChromaRows)
    EXPECT_TRUE(panel->sharpeningChannelsGroup->isHeldBy(w, panel));
  EXPECT_TRUE(panel->chrominanceGroup->isHeldBy(panel->chrominanceGroup, panel));
  // Without pixels every entry shows.
  f.task->source->hasPixels = false;
  // No updateControlsState before this: the entries to show are chosen anew as the menu opens.
  release(panel, crIcon);
  EXPECT_TRUE(entryOf(panel->crMenu, QStringLiteral("YCrCb - Luminance and Chrominance"))->isVisible());
  panel->crMenu->hide();
  f.task->source->hasPixels = true;
  f.task->source->gray = false;
  panel->updateControlsState();
  for (QWidget *w : panel->levelChromaRows)
    EXPECT_TRUE(w->isEnabled());
  // Sharpening is off: its own key still holds the rows, the panel's does not.
  for (QWidget *w : panel->sharpeningChromaRows)
    EXPECT_FALSE(panel->sharpeningChannelsGroup->isHeldBy(w, panel));

  // Labels that open nothing, and no label, do nothing.
  release(panel, nullptr);
  // Owned by the panel, which deletes it; it has no entry in iconMenus.
  DoubleClickableLabel *stranger = new DoubleClickableLabel(panel);
  release(panel, stranger);
  for (ActionsMenu *menu : {panel->frequencyMenu, panel->luminanceMenu, panel->crMenu, panel->cbMenu})
    EXPECT_FALSE(menu->isVisible());

  // An entry sets the page's mode and keeps its layout; a mode set elsewhere checks the entries.
  const int layout = f.page->viewerLayout;
  PopupDriver driver;
  // Armed before the menu opens. The release returns with the menu still open, so the test then
  // waits for the driver.
  driver.chooseNext(QStringLiteral("Preview Assist"));
  release(panel, iconFor(panel->luminanceMenu));
  EXPECT_TRUE(QTest::qWaitFor([&] { return driver.seen; }, kHangGuardMs));
  EXPECT_FALSE(panel->luminanceMenu->isVisible());
  EXPECT_EQ(f.page->viewerMode, 1);
  EXPECT_EQ(f.page->viewerLayout, layout);
  f.page->setViewerMode(0);
  for (ActionsMenu *menu : {panel->frequencyMenu, panel->luminanceMenu, panel->crMenu, panel->cbMenu})
    EXPECT_EQ(menu->currentAction(0), 0);
  f.page->setViewerMode(1);
  EXPECT_EQ(panel->frequencyMenu->currentAction(0), 1);
}

TEST(PreviewPageSidePanel, EachSwitchAndChoiceChangesOnlyItsByteWithOneNamedStep) {
  PanelFixture f;
  f.loadWithEveryGroupUsable();
  PanelFixture::keyStep(f.panel->channelLevel[0]);
  ASSERT_TRUE(f.waitForPreview());
  PreviewPageAdvancedSidePanel *panel = f.panel;
  const struct {
    const char *name;
    std::function<void()> act;
    // Offset and size give the only bytes the action may change: one for a switch, four for the
    // quality mode.
    size_t offset;
    size_t size;
    QString caption;
  } rows[] = {
      {"artifacts", [panel] { panel->artifactGroup->checkBox()->click(); }, offsetof(UserFilterParameters, artifactRemovalOn),
       1, QStringLiteral("Undo Artifact Removal")},
      {"edges", [panel] { panel->edgeGroup->checkBox()->click(); }, offsetof(UserFilterParameters, edgeSmoothingOn), 1,
       QStringLiteral("Undo Edge Smoothing")},
      {"recovery", [panel] { panel->recoveryGroup->checkBox()->click(); },
       offsetof(UserFilterParameters, detailRecoveryOn), 1, QStringLiteral("Undo Detail Recovery")},
      {"prevent over-sharpening", [panel] { panel->preventOverSharpeningBox->click(); },
       offsetof(UserFilterParameters, preventOverSharpening), 1, QStringLiteral("Undo Prevent Over-Sharpening")},
      {"sharpening", [panel] { panel->sharpeningGroup->checkBox()->click(); },
       offsetof(UserFilterParameters, sharpeningOn), 1, QStringLiteral("Undo Sharpening")},
      // Leaving Highest keeps the stored recovery switch.
      {"quality", [panel] { panel->qualityButton->setCurrentAction(1); }, offsetof(UserFilterParameters, qualityMode),
       4, QStringLiteral("Undo Spatial Quality Mode")},
  };
  // The rows share one fixture and build on each other. Quality comes last because the recovery
  // switch is usable only in the highest mode.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    f.expectOneStepWithin(row.act, row.offset, row.size, row.caption);
  }
}

TEST(PreviewPageSidePanel, SelfManagedSlidersShowTheirSignAndStrangersAreIgnored) {
  PanelFixture f;
  const UserFilterParameters kept = f.params();
  // No sender, or one outside the maps: nothing.
  f.panel->onSliderValueChanged(7);
  f.panel->onLabelValueEdited(7);
  FixedPosSlider stranger(f.panel);
  QObject::connect(&stranger, &PreciseSlider::preciseValueChanged, f.panel, &PreviewPageSidePanel::onSliderValueChanged);
  // This slider is connected but stands in no map; moving it by one makes it send its signal.
  stranger.setPreciseValue(stranger.preciseValue() + 1);
  EXPECT_TRUE(sameBytes(f.params(), kept));

  const struct {
    int minimum;
    int value;
    const char *text;
  } rows[] = {{-100, 0, "+0%"}, {-100, 35, "+35%"}, {-100, -40, "-40%"}, {0, 0, "0%"}, {0, 60, "60%"}};
  for (const auto &row : rows) {
    FixedPosSlider slider(f.panel);
    EditableLabel label(f.panel);
    // The minimum decides the sign: a range reaching below zero shows "+0%", one starting at 0
    // shows "0%".
    slider.setPreciseMinimum(row.minimum);
    slider.setPreciseMaximum(100);
    f.panel->sliderLabels.insert(&slider, &label);
    QObject::connect(&slider, &PreciseSlider::preciseValueChanged, f.panel, &PreviewPageSidePanel::onSliderValueChanged);
    // A slider already at the wanted value is first moved one away, so that the next call is a
    // real change: from 0 it goes to 1 and back to 0.
    slider.setPreciseValue(row.value == slider.preciseValue() ? row.value + 1 : row.value);
    slider.setPreciseValue(row.value);
    EXPECT_EQ(label.text(), QString::fromLatin1(row.text));
    // The slider and label are destroyed at the end of this turn; clearing the map keeps it from
    // holding pointers to them.
    f.panel->sliderLabels.clear();
  }
}
