// What the filter settings page's two side panels build alike: the tabs, slider rows of the four kinds and
// the Performance tab's speed block.
#include "ui/previewpage/PreviewPageSidePanel.h"

#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/ZIBenchmark.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/ModeCommentLabel.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/TabWidgets.h"
#include "ui/widgets/VerticalScrollPanel.h"
#include "ui/widgets/WindowUtilities.h"

#include <QLabel>
#include <QTextEdit>
#include <QToolButton>

namespace {

// Builds the widgets both side panels share and reads preset records by byte offset. A slider row
// takes its ranges from a table by kind and its reference value from the global default preset,
// and the scroll area hands the new widgets back through pointers. The construction steps depend
// on one another: `setUpTabs` sets the two area pointers, `buildPerformanceTab` fills the button
// and label pointers, and `finishConstruction` connects those buttons and prepares both areas.
// Calling them in another order would use null pointers or rename the wrong tab.
struct KindRange {
  int minimum;
  int maximum;
  int step;
  int pageStep;
  float floatMinimum;
  float floatMaximum;
  bool zeroAsOff;
};

// Indexed directly by `SliderKind`, so the rows must stay in the enum's order. Recovery's float
// range runs downwards: position -100 goes with 1.5 and 100 with 0.5, so a higher position means a
// smaller stored value. Level spans 250 positions over 2.5, which puts position 0 at 1.0 on a
// straight scale.
const KindRange kKinds[] = {
    {0, 100, 5, 10, 0.0f, 1.0f, true},     // Amount
    {-100, 150, 5, 20, 0.0f, 2.5f, false}, // Level
    {-100, 100, 5, 20, 1.5f, 0.5f, false}, // Recovery
    {0, 250, 5, 20, 0.0f, 2.5f, true},     // Sharpen
};

} // namespace

// Hands out a reference, so a caller that wants to alter the values must copy them first. During a
// peek this is the borrowed record, not the variant's own settings; `ownParams` is for those.
const UserFilterParameters &PreviewPageSidePanel::currentParams() const {
  PresetVariant *variant = currentVariant();
  return variant != nullptr ? variant->params() : defaultFilterParameters;
}

// The offset is not checked: it must come from `offsetof` of a float field, plus whole floats for
// an array item.
float &PreviewPageSidePanel::floatAt(UserFilterParameters &params, size_t offset) {
  return *reinterpret_cast<float *>(reinterpret_cast<char *>(&params) + offset);
}

// The pointer leads into `params` itself, so it is good for as long as that record lives;
// `addKindSlider` passes the global default preset.
const float *PreviewPageSidePanel::floatIn(const UserFilterParameters &params, size_t offset) {
  return reinterpret_cast<const float *>(reinterpret_cast<const char *>(&params) + offset);
}

// The byte must hold 0 or 1, since C++ gives no meaning to other values read through a bool
// pointer.
const bool *PreviewPageSidePanel::switchOf(const uint8_t &field) {
  return reinterpret_cast<const bool *>(&field);
}

// Matches the English prefix literally; a text that starts otherwise, such as a translated one,
// comes back unchanged.
QString PreviewPageSidePanel::valueToolTipOf(const QString &adjustText) {
  QString text = adjustText;
  const QString prefix = QStringLiteral("Adjust ");
  if (text.startsWith(prefix)) {
    text.remove(0, prefix.size());
    // A text of just the prefix is empty by now and has no first character to raise.
    if (!text.isEmpty())
      text[0] = text.at(0).toUpper();
  }
  return text;
}

PreviewPageSidePanel::SliderRow PreviewPageSidePanel::addKindSlider(SidePanelScrollArea *area, QWidget *parent,
                                                                    const QString &caption, const QString &icon,
                                                                    const QString &example, SliderKind kind,
                                                                    size_t offset, const QString &undoName,
                                                                    const QString &adjustText, bool title) {
  const KindRange &range = kKinds[kind];
  // The area receives the address of the default preset's field rather than a number.
  const float *reference = floatIn(defaultFilterParameters, offset);
  const QString valueTip = valueToolTipOf(adjustText);
  const QString iconTip = example.isEmpty() ? valueTip : example;
  SliderRow row;
  if (title)
    area->addSlider(parent, &row.icon, icon, iconTip, &row.slider, range.floatMinimum, range.floatMaximum, adjustText,
                    range.minimum, range.maximum, range.step, range.pageStep, reference, undoName, &row.value,
                    valueTip);
  else
    area->addIconSlider(parent, &row.caption, caption, &row.icon, range.floatMinimum, range.floatMaximum, icon, iconTip,
                        &row.slider, adjustText, range.minimum, range.maximum, range.step, range.pageStep, reference,
                        undoName, &row.value, valueTip, 0, 0, range.zeroAsOff);
  // A title row never passes `row.caption` on, so it is still null there.
  if (row.caption != nullptr)
    row.caption->setToolTip(adjustText);
  return row;
}

// Caption, icon and example are empty, and the slider sits in the group's title line. The derived
// tip "Overall estimation of noise level" still goes to the icon; the value label's is replaced
// below.
FixedPosSlider *PreviewPageSidePanel::addOverallLevelSlider(SidePanelScrollArea *area, QWidget *group,
                                                            const QString &undoName) {
  const SliderRow row = addKindSlider(area, group, QString(), QString(), QString(), Level,
                                      offsetof(UserFilterParameters, overallNoiseLevel), undoName,
                                      QStringLiteral("Adjust overall estimation of noise level") + kT2, true);
  if (row.value != nullptr)
    row.value->setToolTip(QStringLiteral("Estimation of overall noise level") + kT2);
  return row.slider;
}

void PreviewPageSidePanel::setUpTabs(const QString &filterText, const QString &filterTitle) {
  const int32_t kind = globalOptions != nullptr ? globalOptions->m_defaultColorModel : 1;
  benchmark = new ZIBenchmark(kind, true);
  runner->setBenchmark(benchmark);
  filterArea = spatialScrollPanel->scrollArea;
  performanceArea = performanceScrollPanel->scrollArea;
  // Index 1 is right while the temporal tab is still at 0; after the removal the same page is tab
  // 0.
  filterSettingsTabs->setTabText(1, filterText);
  filterSettingsTabs->removeTab(0);
  temporalTab->hide();
  filterArea->setWindowTitle(filterTitle);
}

void PreviewPageSidePanel::buildPerformanceTab(const QString &text, const QString &title, const QString &innerToolTip,
                                               const QString &checkSpeedText, const QString &preferencesText) {
  // With the temporal tab gone, index 1 is the Performance page. Before `setUpTabs` it would be
  // the Filter page.
  filterSettingsTabs->setTabText(1, text);
  performanceArea->setWindowTitle(title);
  ContainerGroupBox *outer = nullptr;
  ContainerGroupBox *inner = nullptr;
  performanceArea->addContainerGroupBox(performanceArea->widget(), &outer,
                                        QStringLiteral("Adjust performance settings of Zolt Image filters"), 0, false,
                                        false);
  performanceArea->addContainerGroupBox(outer, &inner, innerToolTip, 0, false, false);
  performanceArea->addInfoText(
      inner, checkSpeedText, QStringLiteral("Measure processing speed achieved with current filter settings"),
      &measureButton, preferencesText, QStringLiteral("Open Preferences to adjust and optimize CPU and GPU settings"),
      &optimizeButton, &progressLabel, &performanceTextArea,
      QStringLiteral("Current filter settings that affect processing speed the most"), &speedLabel,
      QStringLiteral("Processing speed achieved with current filter settings"), 0);
  speedGroupBox = inner;
}

void PreviewPageSidePanel::finishConstruction(bool showModeComments) {
  connect(measureButton, &QToolButton::clicked, this, &PreviewPageSidePanel::measureButtonClick);
  connect(optimizeButton, &QToolButton::clicked, this, &PreviewPageSidePanel::optimizeButtonClick);
  if (!showModeComments) {
    spatialModeCommentLabel->hide();
    performanceModeCommentLabel->hide();
  }
  // Comes after the rows are in place, so that the defaults and the scroll buttons are worked out
  // for the finished content.
  for (SidePanelScrollArea *area : {filterArea, performanceArea}) {
    area->onDefaultsChanged();
    area->installDragFilter();
    updateScrollButtons(area);
  }
  addTopContentsMargin(filterSettingsGroupBox, 4);
  fixChildWidgetFonts(this, 1023, nullptr);
}

// Does nothing until `buildPerformanceTab` has made the text area.
void PreviewPageSidePanel::showPerformanceText(bool beginner) {
  if (performanceTextArea != nullptr)
    performanceTextArea->setHtml(performanceText(beginner));
}
