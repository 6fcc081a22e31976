// The Beginner side panel on the live page: the conversion to the default preset's hidden settings as one
// undo step, the switch back to Advanced mode for presets with other hidden settings, its five controls and
// the Sharpening group state it shares with the Advanced panel.
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"

#include "host/core/ZoltImageOptions.h"
#include "tests/ui/previewpage/PreviewPagePanelFixture.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/ModeCommentLabel.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

using namespace previewpagetests;

namespace {

/// The bytes of the hidden settings that Beginner mode holds at the defaults, by the record's offsets.
std::set<size_t> convertedBytes() {
  const struct {
    size_t first;
    size_t size;
  } ranges[] = {
      {304, 4}, {296, 4},  {212, 4}, {316, 1}, {317, 1},  {220, 4}, {224, 4},  {300, 4}, {228, 1}, {232, 4},  {236, 4},
      {216, 1}, {260, 4},  {308, 1}, {312, 4}, {28, 20},  {64, 8},  {8, 20},   {48, 12}, {72, 1},  {76, 20},  {112, 1},
      {128, 4}, {132, 12}, {116, 4}, {120, 8}, {100, 12}, {96, 1},  {148, 12}, {145, 1}, {268, 1}, {272, 16},
  };
  std::set<size_t> bytes;
  for (const auto &range : ranges)
    for (size_t i = 0; i < range.size; ++i)
      bytes.insert(range.first + i);
  return bytes;
}

struct BeginnerFixture : PanelFixture {
  void setMode(int mode) {
    window->setEditorMode(mode);
    EXPECT_TRUE(waitForPreview());
  }
  int mode() const { return window->editorMode(); }
  /// Beginner mode with Sharpening on: its sliders take keys only while their group is on.
  void beginWithSharpeningOn() {
    setMode(0);
    UserFilterParameters record = params();
    record.sharpeningOn = 1;
    load(record);
  }
  /// Loads `record` from a preset file, as the preset field does.
  void loadFromFile(const UserFilterParameters &record, const QString &name) {
    const QString path = scope.path(name);
    ASSERT_TRUE(writePreset(record, path));
    page->loadPreset(path);
    EXPECT_TRUE(waitForPreview());
  }
};

} // namespace

TEST(PreviewPageSimpleSidePanel, SwitchingToBeginnerIsOneStepToTheDefaultsThatUndoTakesBackToAdvanced) {
  BeginnerFixture f;
  // The program's own default preset is the global default here.
  ASSERT_EQ(f.scope.options.m_defPresetMethod, 0);
  ASSERT_TRUE(sameBytes(defaultFilterParameters, builtInDefaultPresets[1]));
  ASSERT_FLOAT_EQ(defaultFilterParameters.channelReductionAmounts[1], 0.8f);
  UserFilterParameters record = f.params();
  record.channelReductionAmounts[1] = 0.5f;
  record.qualityMode = 2;
  record.tuningAssistOn = 1;
  f.load(record);
  const int stepsBefore = f.steps();

  f.setMode(0);
  EXPECT_EQ(f.mode(), 0);
  EXPECT_TRUE(f.simple->isVisible());
  ASSERT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_EQ(f.lastUndoCaption(), QStringLiteral("Undo convert settings to beginner mode"));
  EXPECT_EQ(f.variant().currentHistoryEntry()->redoCaption, QStringLiteral("Redo convert settings to beginner mode"));
  EXPECT_EQ(f.params().channelReductionAmounts[1], 0.8f);
  EXPECT_EQ(f.params().qualityMode, 1);
  EXPECT_EQ(f.params().tuningAssistOn, 0);

  // The undone record holds a hidden setting off the default: the editor goes back to Advanced.
  f.page->undo();
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.params().channelReductionAmounts[1], 0.5f);
  EXPECT_EQ(f.mode(), 1);
  EXPECT_TRUE(f.panel->isVisible());

  // A preset with the defaults in every hidden setting switches without a step and keeps its shown ones.
  record = defaultFilterParameters;
  record.channelReductionAmounts[0] = 0.35f;
  record.overallNoiseLevel = 1.4f;
  record.sharpeningOn = 1;
  f.load(record);
  const UserFilterParameters kept = f.params();
  const int stepsNow = f.steps();
  f.setMode(0);
  EXPECT_EQ(f.mode(), 0);
  EXPECT_EQ(f.steps(), stepsNow);
  EXPECT_TRUE(sameBytes(f.params(), kept));
  EXPECT_EQ(f.simple->luminanceAmount->preciseValue(), 35);
  EXPECT_EQ(f.simple->overallLevel->preciseValue(), 40);
  EXPECT_TRUE(f.simple->sharpeningGroup->isChecked());
}

TEST(PreviewPageSimpleSidePanel, TheConversionWritesExactlyTheHiddenSettingsAndReplacesNaN) {
  BeginnerFixture f;
  // Every byte off the default, then NaN, infinity and out-of-range values in hidden and in kept fields.
  UserFilterParameters record = defaultFilterParameters;
  auto *bytes = reinterpret_cast<unsigned char *>(&record);
  for (size_t i = 0; i < sizeof record; ++i)
    bytes[i] = static_cast<unsigned char>(~bytes[i]);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  record.frequencyNoiseLevels[2] = nan;
  record.channelFactorScale = std::numeric_limits<float>::infinity();
  record.detailRecoveryAmount = 1e30f;
  record.tuningAssistAmount = -5.0f;
  record.overallNoiseLevel = nan;
  record.channelReductionAmounts[0] = nan;
  record.sharpeningFrequencyAmounts[1] = nan;
  // Silently: no control and no preview sees this record.
  f.variant().setParams(record, true);

  UserFilterParameters converted;
  bool changed = false;
  f.simple->convertToBeginnerSettings(converted, changed);
  EXPECT_TRUE(changed);
  const std::set<size_t> hidden = convertedBytes();
  const auto *out = reinterpret_cast<const unsigned char *>(&converted);
  const auto *defaults = reinterpret_cast<const unsigned char *>(&defaultFilterParameters);
  int wrong = 0;
  for (size_t i = 0; i < sizeof record; ++i) {
    const unsigned char expected = hidden.count(i) != 0 ? defaults[i] : bytes[i];
    if (out[i] != expected && ++wrong <= 10)
      ADD_FAILURE() << "byte " << i << (hidden.count(i) != 0 ? " (hidden)" : " (kept)");
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(std::isnan(converted.overallNoiseLevel));
  EXPECT_TRUE(std::isnan(converted.sharpeningFrequencyAmounts[1]));
  EXPECT_EQ(converted.frequencyNoiseLevels[2], defaultFilterParameters.frequencyNoiseLevels[2]);
  EXPECT_EQ(converted.detailRecoveryAmount, defaultFilterParameters.detailRecoveryAmount);

  // Converted once, nothing is left to convert.
  f.variant().setParams(converted, true);
  UserFilterParameters again;
  f.simple->convertToBeginnerSettings(again, changed);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(sameBytes(again, converted));
  // No preview ever runs on the scrambled record.
  f.variant().setParams(defaultFilterParameters, true);
}

TEST(PreviewPageSimpleSidePanel, ADefaultPresetHoldingNaNStillLetsBeginnerModeHold) {
  BeginnerFixture f;
  // A custom default preset from a file may carry NaN in a hidden setting (one the filter does not read, so
  // the previews stay sound); the scope reloads the default.
  defaultFilterParameters.detailRecoveryReserved[0] = std::numeric_limits<float>::quiet_NaN();
  const int stepsBefore = f.steps();
  f.setMode(0);
  EXPECT_EQ(f.mode(), 0);
  EXPECT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_TRUE(std::isnan(f.params().detailRecoveryReserved[0]));
  // Further changes keep the mode and add no conversion steps.
  PanelFixture::keyStep(f.simple->luminanceAmount);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.mode(), 0);
  EXPECT_EQ(f.steps(), stepsBefore + 2);
  EXPECT_TRUE(f.lastUndoCaption().startsWith(QStringLiteral("Undo Luminance Reduction Amount")));
}

TEST(PreviewPageSimpleSidePanel, APresetLoadedInBeginnerModeSwitchesToAdvancedOnlyForHiddenDifferences) {
  BeginnerFixture f;
  f.setMode(0);
  UserFilterParameters shownOnly = f.params();
  shownOnly.channelReductionAmounts[0] = 0.2f;
  shownOnly.overallNoiseLevel = 0.5f;
  shownOnly.sharpeningOn = 1;
  shownOnly.sharpeningFrequencyAmounts[0] = 1.5f;
  shownOnly.sharpeningFrequencyAmounts[1] = 0.0f;
  shownOnly.sharpeningFrequencyAmounts[2] = 2.0f;
  f.loadFromFile(shownOnly, QStringLiteral("shown.zpr"));
  EXPECT_EQ(f.mode(), 0);
  EXPECT_EQ(f.simple->luminanceAmount->preciseValue(), 20);
  EXPECT_EQ(f.simple->overallLevel->preciseValue(), -50);
  EXPECT_TRUE(f.simple->sharpeningGroup->isChecked());
  EXPECT_EQ(f.simple->sharpeningAmount[0]->preciseValue(), 150);
  EXPECT_EQ(f.simple->sharpeningAmount[1]->preciseValue(), 0);
  EXPECT_EQ(f.simple->sharpeningAmount[2]->preciseValue(), 200);

  UserFilterParameters hidden = shownOnly;
  hidden.detailRecoveryOn = defaultFilterParameters.detailRecoveryOn != 0 ? 0 : 1;
  f.loadFromFile(hidden, QStringLiteral("hidden.zpr"));
  EXPECT_EQ(f.mode(), 1);
  // The preset itself stays as loaded.
  EXPECT_EQ(f.params().detailRecoveryOn, hidden.detailRecoveryOn);
  EXPECT_TRUE(f.panel->isVisible());
}

TEST(PreviewPageSimpleSidePanel, EachControlWritesOnlyItsFieldWithOneNamedStep) {
  BeginnerFixture f;
  f.beginWithSharpeningOn();
  PreviewPageSimpleSidePanel *panel = f.simple;
  const struct {
    FixedPosSlider *slider;
    size_t offset;
    const char *caption;
  } rows[] = {
      {panel->luminanceAmount, offsetof(UserFilterParameters, channelReductionAmounts), "Luminance Reduction Amount"},
      {panel->overallLevel, offsetof(UserFilterParameters, overallNoiseLevel), "Overall Noise Level"},
      {panel->sharpeningAmount[0], offsetof(UserFilterParameters, sharpeningFrequencyAmounts),
       "Fine details Sharpening Amount"},
      {panel->sharpeningAmount[1], offsetof(UserFilterParameters, sharpeningFrequencyAmounts) + 4,
       "Medium details Sharpening Amount"},
      {panel->sharpeningAmount[2], offsetof(UserFilterParameters, sharpeningFrequencyAmounts) + 8,
       "Large details Sharpening Amount"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.caption);
    f.expectOneStepWithin([&row] { PanelFixture::keyStep(row.slider); }, row.offset, sizeof(float),
                          QStringLiteral("Undo ") + QLatin1String(row.caption));
    EXPECT_EQ(f.mode(), 0);
  }
  f.expectOneStepWithin([panel] { panel->sharpeningGroup->checkBox()->click(); },
                        offsetof(UserFilterParameters, sharpeningOn), 1, QStringLiteral("Undo Sharpening"));
}

TEST(PreviewPageSimpleSidePanel, SlidersStoreTheAdvancedPanelsValuesAndShowOffAsItDoes) {
  BeginnerFixture f;
  f.beginWithSharpeningOn();
  PreviewPageSimpleSidePanel *panel = f.simple;
  const struct {
    int value;
    float stored;
  } levels[] = {{0, 1.0f}, {150, 2.5f}, {-100, 0.0f}};
  for (const auto &row : levels) {
    SCOPED_TRACE(row.value);
    panel->overallLevel->setPreciseValue(row.value);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_EQ(f.params().overallNoiseLevel, row.stored);
    EXPECT_EQ(f.panel->overallLevel->preciseValue(), row.value);
  }
  panel->overallLevel->setPreciseValue(0);
  EXPECT_NE(panel->filterArea->valueLabelOf(panel->overallLevel)->text(), QStringLiteral("  off  "));
  for (FixedPosSlider *slider :
       {panel->luminanceAmount, panel->sharpeningAmount[0], panel->sharpeningAmount[1], panel->sharpeningAmount[2]}) {
    SCOPED_TRACE(slider->settingName.toStdString());
    slider->setPreciseValue(0);
    EXPECT_EQ(panel->filterArea->valueLabelOf(slider)->text(), QStringLiteral("  off  "));
  }
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.params().channelReductionAmounts[0], 0.0f);
  EXPECT_EQ(f.params().sharpeningFrequencyAmounts[2], 0.0f);

  // A switched-off noise filter is switched on by the next change.
  UserFilterParameters record = f.params();
  record.noiseReductionOn = 0;
  f.load(record);
  EXPECT_EQ(f.mode(), 0);
  PanelFixture::keyStep(panel->luminanceAmount);
  EXPECT_EQ(f.params().noiseReductionOn, 1);
}

TEST(PreviewPageSimpleSidePanel, SharpeningCollapseIsSharedWithTheAdvancedPanelAndTheNotesLinkToAdvanced) {
  BeginnerFixture f;
  // Expanded in Advanced mode, expanded after the switch to Beginner mode.
  f.panel->sharpeningGroup->setCollapsed(false);
  EXPECT_EQ(f.params().panelStates[8], 0);
  f.setMode(0);
  PreviewPageSimpleSidePanel *panel = f.simple;
  EXPECT_FALSE(panel->sharpeningGroup->isCollapsed());
  EXPECT_TRUE(panel->spatialModeCommentLabel->isVisible());
  // Collapsing by its title stores byte 180 without a step or a run.
  const int stepsBefore = f.steps();
  const int64_t runsBefore = f.page->preview->threadStartCount();
  QTest::mouseClick(panel->sharpeningGroup->titleLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 5));
  ASSERT_TRUE(panel->sharpeningGroup->isCollapsed());
  EXPECT_EQ(f.params().panelStates[8], 1);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.steps(), stepsBefore);
  EXPECT_EQ(f.page->preview->threadStartCount(), runsBefore);

  // The Filter tab's note switches to Advanced, which shows its Sharpening group collapsed too.
  emit panel->spatialModeCommentLabel->modeCommentLabel->linkActivated(QStringLiteral("dummy"));
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.mode(), 1);
  EXPECT_TRUE(f.panel->sharpeningGroup->isCollapsed());

  // The stored tab comes back with the switch; the Performance tab's note links as well.
  UserFilterParameters record = f.params();
  record.panelMode = 2;
  f.variant().setParams(record, true);
  f.setMode(0);
  EXPECT_EQ(panel->filterSettingsTabs->currentIndex(), 1);
  EXPECT_TRUE(panel->performanceModeCommentLabel->isVisible());
  emit panel->performanceModeCommentLabel->modeCommentLabel->linkActivated(QStringLiteral("dummy"));
  EXPECT_EQ(f.mode(), 1);
}

TEST(PreviewPageSimpleSidePanel, APresetThatSwitchesToAdvancedKeepsItsOwnGroupStates) {
  BeginnerFixture f;
  f.setMode(0);
  // Every group expanded in the file, while the Advanced panel still shows its own (mostly collapsed) ones.
  UserFilterParameters record = f.params();
  std::memset(record.panelStates, 0, sizeof record.panelStates);
  record.detailRecoveryOn = defaultFilterParameters.detailRecoveryOn != 0 ? 0 : 1;
  f.loadFromFile(record, QStringLiteral("expanded.zpr"));
  ASSERT_EQ(f.mode(), 1);
  EXPECT_EQ(0, std::memcmp(f.params().panelStates, record.panelStates, sizeof record.panelStates));
  for (const auto &entry : f.panel->groupBytes)
    EXPECT_FALSE(entry.group->isCollapsed()) << entry.group->title().toStdString();
  EXPECT_FALSE(f.variant().isChanged());
}

TEST(PreviewPageSimpleSidePanel, WithoutATaskTheModeSwitchesOnlyShowTheOtherPanel) {
  BeginnerFixture f;
  f.window->setTask(nullptr);
  runPostedEvents();
  f.window->setEditorMode(0);
  runPostedEvents();
  EXPECT_EQ(f.mode(), 0);
  EXPECT_TRUE(f.simple->isVisible());
  emit f.simple->spatialModeCommentLabel->modeCommentLabel->linkActivated(QStringLiteral("dummy"));
  EXPECT_EQ(f.mode(), 1);
  EXPECT_TRUE(f.panel->isVisible());
}
