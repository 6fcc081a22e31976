// The profile page's side panel of the Advanced editor mode.
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/SelectionAnalysis.h"
#include "task/ZITask.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanelLowerPart.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/NoiseLevelIndicators.h"
#include "ui/widgets/WindowUtilities.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

constexpr unsigned kFixedFontKinds = 0x2FF;
/// The engine's smallest analysed side: size level 1 of the area-size scale.
constexpr int kMinimumTuneSide = 16;
// In percent, the unit of the plot: one step changes the stored factor by 0.05.
constexpr double kValueStep = 5.0;

// Indexed by series: 0 red, 1 green, 2 blue. These outline the points; the lighter set below fills
// those that were really measured.
const QColor kSeriesDarkColors[3] = {QColor(192, 0, 0), QColor(0, 96, 0), QColor(0, 0, 192)};
const QColor kSeriesMeasuredFill[3] = {QColor(255, 96, 96), QColor(64, 220, 64), QColor(128, 128, 255)};

// The gray flag changes series 1 alone, since that one stands for the single channel of a grey
// image while the other two are hidden.
EqualizerSeriesStyle seriesStyleFor(int series, bool gray) {
  EqualizerSeriesStyle style;
  switch (series) {
  case 0:
    style.primaryCurveColor = QColor(192, 0, 0);
    style.secondaryCurveColor = QColor(255, 160, 160);
    style.stripEndColor = QColor(255, 0, 0);
    break;
  case 1:
    style.primaryCurveColor = gray ? QColor(Qt::black) : QColor(0, 128, 0);
    style.secondaryCurveColor = QColor(160, 192, 160);
    style.stripEndColor = gray ? QColor(Qt::white) : QColor(0, 255, 0);
    break;
  default:
    style.primaryCurveColor = QColor(0, 0, 192);
    style.secondaryCurveColor = QColor(160, 160, 255);
    style.stripEndColor = QColor(0, 0, 255);
    break;
  }
  style.stripStartColor = Qt::black;
  return style;
}

/// A damaged profile's non-finite factor goes to the plot's border, never into the widget as NaN.
double shownValue(float factor) {
  // NaN is sent to the top border together with positive infinity, because comparisons with NaN
  // are false and it would otherwise reach the formula below.
  if (std::isnan(factor) || factor == INFINITY)
    return ProfilePageAdvancedSidePanel::kMaximumValue;
  if (factor == -INFINITY)
    return ProfilePageAdvancedSidePanel::kMinimumValue;
  // Factors are shown as a deviation from 1.0 in percent: 1.0 gives 0, 1.5 gives 50, 0.8 gives
  // -20. onEqValueChanged() does the reverse, so the two formulas must change together.
  return (double(factor) - 1.0) * 100.0;
}

} // namespace

ProfilePageAdvancedSidePanel::ProfilePageAdvancedSidePanel(QWidget *parent) : ProfilePageSimpleSidePanel(parent) {
  // The base constructor has already built the simple panel. Its match group gives way to the
  // measurements panel added below, which carries its own indicators.
  simpleQualityMatchGroupBox->hide();

  m_measurements = new ProfilePageAdvancedSidePanelLowerPart(this);
  m_statusWidget = m_measurements;
  fixChildWidgetFonts(m_measurements, kFixedFontKinds, nullptr);
  deviceNoiseProfileGroupBox->layout()->addWidget(m_measurements);
  // Stays hidden until updateControlsState() finds a built profile.
  m_measurements->hide();

  m_channelButtons[0] = m_measurements->rgbButton;
  m_channelButtons[1] = m_measurements->redButton;
  m_channelButtons[2] = m_measurements->greenButton;
  m_channelButtons[3] = m_measurements->blueButton;
  m_channelActions = new QActionGroup(this);
  m_channelActions->setExclusive(true);
  for (int i = 0; i < 4; ++i) {
    QToolButton *button = m_channelButtons[i];
    auto *action = new QAction(button->icon(), button->text(), button);
    // The button shows its action from now on: keep the form's tool tip.
    action->setToolTip(button->toolTip());
    // Has to come before setChecked(), which Qt ignores on an action that is not checkable.
    action->setCheckable(true);
    action->setChecked(i == 0);
    button->setDefaultAction(action);
    m_channelActions->addAction(action);
    // The first button stands for all channels and maps to -1; the red, green and blue ones map to
    // series 0, 1 and 2.
    const int series = i - 1;
    // The signal triggered comes from user action and not from setChecked(), so
    // setEqPrimarySeries() can check the matching button without calling itself again.
    connect(action, &QAction::triggered, this, [this, series] { setEqPrimarySeries(series); });
  }

  EqualizerWidget *eq = m_measurements->equalizer;
  eq->beginUpdate();
  eq->setMinimumValue(kMinimumValue);
  eq->setMaximumValue(kMaximumValue);
  // Values may go past the upper end; onEqValueChanged() compares each one with the range and
  // passes the result on to the task.
  eq->setClampToMaximum(false);
  eq->setValueStep(kValueStep);
  eq->setSeriesCount(kSeriesCount);
  eq->setPointCount(kPointCount);
  updateEqualizerAppearance();
  // Starts with the colour look; onSrcImageChanged() changes series 1 when a grey image arrives.
  for (int s = 0; s < kSeriesCount; ++s)
    eq->setSeriesStyle(s, seriesStyleFor(s, false));
  eq->endUpdate();
  // Connected after the plot is set up, so signals from the set-up itself cannot reach the
  // handlers.
  connect(eq, &EqualizerWidget::valueChanged, this, &ProfilePageAdvancedSidePanel::onEqValueChanged);
  connect(eq, &EqualizerWidget::seriesGraphClicked, this, &ProfilePageAdvancedSidePanel::setEqPrimarySeries);

  // The inherited indicator code works on the measurements panel's widgets from here on.
  qualityLabel->deleteLater();
  matchCaptionLabel->deleteLater();
  matchLabel->deleteLater();
  // deleteLater() waits for the event loop, so the inherited pointers are redirected before the
  // old labels are gone and base class code never meets a dangling one.
  qualityLabel = m_measurements->qualityLabel;
  matchCaptionLabel = m_measurements->matchCaptionLabel;
  matchLabel = m_measurements->matchLabel;
  applyIndicatorColors(qualityLabel);
  applyIndicatorColors(matchLabel);
  applyIndicatorColors(m_measurements->fineTuningLabel);
  m_measurements->noiseLevelSelectionLabel->setText(QStringLiteral("-"));
  // The values give way to their captions (they may be narrower than their text).
  m_measurements->noiseLevelLabel->installEventFilter(this);
  m_measurements->noiseLevelSelectionLabel->installEventFilter(this);
}

ProfilePageAdvancedSidePanel::~ProfilePageAdvancedSidePanel() = default;

bool ProfilePageAdvancedSidePanel::eventFilter(QObject *watched, QEvent *event) {
  auto *label = qobject_cast<QLabel *>(watched);
  if (event->type() != QEvent::Paint || label == nullptr ||
      (label != m_measurements->noiseLevelLabel && label != m_measurements->noiseLevelSelectionLabel))
    return ProfilePageSimpleSidePanel::eventFilter(watched, event);
  const QRect area = label->contentsRect();
  const QFontMetrics metrics = label->fontMetrics();
  // Text exactly as wide as the label still counts as fitting. Returning false lets the event
  // continue to the label.
  if (metrics.horizontalAdvance(label->text()) <= area.width())
    return false; // fits: the label draws itself
  // Painting on another widget from here is allowed because the filter runs while that label's
  // paint event is being delivered.
  QPainter painter(label);
  label->style()->drawItemText(&painter, area, int(label->alignment()), label->palette(), label->isEnabled(),
                               metrics.elidedText(label->text(), Qt::ElideRight, area.width()),
                               label->foregroundRole());
  // Stops the event, so the label does not draw its full text over the shortened one.
  return true;
}

void ProfilePageAdvancedSidePanel::connectToEditorForm() {
  ProfilePageSimpleSidePanel::connectToEditorForm();
  // The buttons call the same page slots that ProfilePage::initPage() ties to the menu, so both
  // ways run the same checks. Without a page they stay unconnected, but the viewer mode menu is
  // still set up.
  if (ProfilePage *owner = profilePage()) {
    connect(owner, &ProfilePage::eqMeasurementsChanged, this, &ProfilePageAdvancedSidePanel::onEqMeasurementsChanged);
    connect(m_measurements->manualFineTuneButton, &QToolButton::clicked, owner, &ProfilePage::fineTune);
    connect(m_measurements->autoCompleteButton, &QToolButton::clicked, owner, &ProfilePage::autoComplete);
    connect(m_measurements->undoButton, &QToolButton::clicked, owner, &ProfilePage::undoLastMeasurement);
    connect(m_measurements->resetButton, &QToolButton::clicked, owner, &ProfilePage::resetEqualizer);
  }
  m_measurements->setupViewerModeMenu();
}

// Replaces the simple panel's version with an empty one, so a request for a mode comment has no
// effect here.
void ProfilePageAdvancedSidePanel::showModeComment(bool) {}

void ProfilePageAdvancedSidePanel::updateControlsState() {
  ProfilePageSimpleSidePanel::updateControlsState();
  const bool built = profileBuilt();
  const bool gray = sourceIsGray();
  m_measurements->setVisible(built);
  // A grey image has a single channel, so there is nothing to choose between.
  m_measurements->channelButtonsWidget->setVisible(!gray);
  m_measurements->line1Widget->setVisible(!gray);
  bool selectionFits = false;
  if (ProfilePage *owner = profilePage(); owner != nullptr && owner->profileView != nullptr &&
                                          owner->profileView->hasSelection()) {
    const QSize size = owner->profileView->selectionSize();
    // Both sides must reach 16 pixels: 16 x 16 enables the button, 15 x 200 does not.
    // ProfilePage::fineTune() makes its own check through areaSizeLevel(), so the two limits have
    // to agree.
    selectionFits = size.width() >= kMinimumTuneSide && size.height() >= kMinimumTuneSide;
  }
  m_measurements->manualFineTuneButton->setEnabled(built && selectionFits);
  // The order matters: task()->profile is followed only once the profile is known to be built.
  m_measurements->undoButton->setEnabled(built && task()->profile->levels.undoAvailable != 0);
}

void ProfilePageAdvancedSidePanel::onStylistStyleChanged() {
  ProfilePageSimpleSidePanel::onStylistStyleChanged();
  applyIndicatorColors(m_measurements->fineTuningLabel);
  // The plot was given finished colours, not a link to the stylist, so they must be set again
  // after a style change.
  updateEqualizerAppearance();
  updateNoiseLevels();
}

void ProfilePageAdvancedSidePanel::updateEqualizerAppearance() {
  EqualizerWidget *eq = m_measurements->equalizer;
  EqualizerAppearance appearance;
  // Without a stylist the default colours stay, while the grid, margins and labels below are still
  // set.
  if (ApplicationStylist *stylist = ApplicationStylist::instance()) {
    const QPalette &palette = eq->palette();
    appearance.gridColor = stylist->equalizerPrimaryColor(palette);
    appearance.referenceLineColor = stylist->equalizerSecondaryColor(palette);
    appearance.labelColor = stylist->equalizerTertiaryColor(palette);
    appearance.valueTextColor = stylist->equalizerForegroundColor();
    appearance.valueHaloColor = stylist->equalizerBackgroundColor(palette);
  }
  // In percent: a grid line every 50 and a label on every second one. The reference line at 0
  // marks factor 1.0, an unchanged level.
  appearance.gridStep = 50.0;
  appearance.referenceValue = 0.0;
  appearance.marginLeft = 2;
  appearance.marginTop = 4;
  appearance.marginRight = 2;
  appearance.marginBottom = 4;
  appearance.labelStep = 100.0;
  // The %1 is replaced by the number and the last sign is printed as it is, giving for example
  // 100%.
  appearance.labelFormat = QStringLiteral("%1%");
  appearance.stripStartColor = Qt::black;
  appearance.stripEndColor = Qt::white;
  eq->setAppearance(appearance);
}

int ProfilePageAdvancedSidePanel::pointMark(int seriesIndex, int index) const {
  // Each point starts at 2 and gains 1 if its series is the current one and 1 if it is the level
  // of the analysed selection. With series 1 current and its selection level at 4, point 4 gets 4
  // and point 3 gets 3. A level index of -1 matches no point.
  int mark = 2;
  if (m_measurements->equalizer->currentSeries() == seriesIndex)
    ++mark;
  if (ProfilePage *owner = profilePage(); owner != nullptr && owner->selectionLevelIndex[seriesIndex] == index)
    ++mark;
  return mark;
}

void ProfilePageAdvancedSidePanel::updateEqPointStyle(int seriesIndex, int index, const LevelMeasurement &record) {
  const bool grayLuma = seriesIndex == 1 && sourceIsGray();
  const QColor dark = grayLuma ? QColor(Qt::black) : kSeriesDarkColors[seriesIndex];
  EqualizerPointStyle style;
  style.mark = pointMark(seriesIndex, index);
  // The first match decides: an excluded point is black even if it is also out of range or was set
  // by hand. Then come values that cannot be used, then those not backed by a measurement, and
  // last the measured ones.
  if (record.excluded != 0) {
    style.fillColor = Qt::black;
    style.outlineColor = Qt::white;
  } else if (record.outOfRange != 0 || !std::isfinite(record.value)) {
    // Takes the grid's colour from the plot, so the appearance must have been set before points
    // are styled. Damaged values, which shownValue() puts on the border, end up here too.
    style.fillColor = style.outlineColor = m_measurements->equalizer->appearance().gridColor;
  } else if (record.assigned != 0 || record.measured == 0) {
    // Yellow covers two cases: values that were assigned and levels that were never measured.
    style.fillColor = QColor(255, 255, 0);
    style.outlineColor = dark;
  } else {
    style.fillColor = grayLuma ? QColor(96, 96, 96) : kSeriesMeasuredFill[seriesIndex];
    style.outlineColor = dark;
  }
  m_measurements->equalizer->setPointStyle(seriesIndex, index, style);
}

void ProfilePageAdvancedSidePanel::updatePointMarks() {
  EqualizerWidget *eq = m_measurements->equalizer;
  for (int s = 0; s < kSeriesCount; ++s) {
    for (int i = 0; i < kPointCount; ++i) {
      // The present style is read first and only its mark replaced, so the colours chosen from the
      // measurement records survive.
      EqualizerPointStyle style = eq->pointStyle(s, i);
      style.mark = pointMark(s, i);
      eq->setPointStyle(s, i, style);
    }
  }
}

void ProfilePageAdvancedSidePanel::updateCoverage() {
  ZITask *current = task();
  // A fraction turned into a whole percentage: 0.456 becomes 45.6 and shows as 46.
  if (current != nullptr && current->profile != nullptr)
    m_measurements->fineTuningLabel->setPercent(qRound(current->profile->levels.coverage() * 100.0f));
}

void ProfilePageAdvancedSidePanel::onEqValueChanged(int seriesIndex, int index, double, double newValue,
                                                    bool changeInProgress) {
  ZITask *current = task();
  if (current == nullptr || seriesIndex < 0 || seriesIndex >= kSeriesCount || index < 0 || index >= kPointCount)
    return;
  // Storing the value can make the task report a profile change. With the guard set,
  // onProfileChanged() then leaves the plot alone and does not rewrite it in the middle of a drag.
  m_updatingGuard = true;
  current->beginEqualizerChange();
  const bool outOfRange = newValue != std::clamp(newValue, kMinimumValue, kMaximumValue);
  // Back from percent to factor: 50 becomes 1.5 and -20 becomes 0.8. An out-of-range value is
  // stored unclamped, with the flag beside it.
  const float factor = float(newValue) / 100.0f + 1.0f;
  // A grey image has one channel: its edit goes into all three tables.
  const bool gray = sourceIsGray();
  // For a grey image the loop runs over series 0 to 2; for colour it runs once, for the edited
  // series.
  const int first = gray ? 0 : seriesIndex;
  const int last = gray ? kSeriesCount - 1 : seriesIndex;
  EqualizerWidget *eq = m_measurements->equalizer;
  eq->beginUpdate();
  for (int k = first; k <= last; ++k) {
    const LevelMeasurement *record = current->setEqualizerValue(k, index, true, outOfRange, false, factor);
    // The edited series already shows the new value; the others have to be moved along with it.
    if (k != seriesIndex)
      eq->setValue(k, index, newValue);
    if (record != nullptr)
      updateEqPointStyle(k, index, *record);
  }
  eq->endUpdate();
  // Closes the change opened by beginEqualizerChange(). The argument is true only for the last
  // step of a drag, when no change is in progress any more.
  current->endEqualizerChange(!changeInProgress);
  // Needed here because the guard keeps onProfileChanged() from reaching updateNoiseLevels(),
  // which refreshes the coverage in other cases.
  updateCoverage();
  m_updatingGuard = false;
}

void ProfilePageAdvancedSidePanel::onProfileChanged(ZITask *changed, Bool dataChanged, Bool nameChanged,
                                                    Bool loadedFromFile, Bool changedFlagChanged,
                                                    Bool deviceNameModeChanged) {
  ProfilePageSimpleSidePanel::onProfileChanged(changed, dataChanged, nameChanged, loadedFromFile, changedFlagChanged,
                                               deviceNameModeChanged);
  // A change of name or flags does not affect the plot, and one caused by the panel's own edit is
  // already shown.
  if (!dataChanged || m_updatingGuard)
    return;
  m_updatingGuard = true;
  // Without a built profile the old points stay in the plot, which updateControlsState() hides in
  // that case.
  if (profileBuilt()) {
    const LevelMeasurements &levels = task()->profile->levels;
    EqualizerWidget *eq = m_measurements->equalizer;
    eq->beginUpdate();
    for (int i = 0; i < kPointCount; ++i) {
      for (int k = 0; k < kSeriesCount; ++k) {
        // The table is indexed by series first and brightness level second. Value and style come
        // from the same record, so position and colour always match.
        eq->setValue(k, i, shownValue(levels.live[k][i].value));
        updateEqPointStyle(k, i, levels.live[k][i]);
      }
    }
    eq->endUpdate();
  }
  m_updatingGuard = false;
  updateNoiseLevels();
}

void ProfilePageAdvancedSidePanel::updateNoiseLevels() {
  if (!profileBuilt())
    return;
  updateCoverage();
  float total = 0.0f;
  float base = 0.0f;
  float perFrequency[5] = {};
  float y = 0.0f;
  float cr = 0.0f;
  float cb = 0.0f;
  task()->profile->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
  // The label shows the base level with one decimal, so 3.14 appears as 3.1.
  m_measurements->noiseLevelLabel->setText(QString::number(double(base), 'f', 1));
  // The largest of the five levels is handed over as the common scale of the bars; it stays 0 when
  // all levels are 0.
  float maximum = 0.0f;
  for (float level : perFrequency)
    maximum = std::max(maximum, level);
  // The order must match perFrequency, where index 0 belongs to the first bar and index 4 to the
  // last.
  HistogramWidget *const bars[5] = {m_measurements->hfHist, m_measurements->mfHist, m_measurements->lfHist,
                                    m_measurements->vlfHist, m_measurements->ulfHist};
  updateNoiseLevelIndicators(bars, nullptr, perFrequency, 5, maximum);
}

void ProfilePageAdvancedSidePanel::onEqMeasurementsChanged() {
  ProfilePage *owner = profilePage();
  const SelectionAnalysis *analysis = owner != nullptr ? owner->selectionAnalysis : nullptr;
  // A result counts only if it is valid and its area reaches size level 1; otherwise the dash
  // returns, so no number from an earlier selection stays on show.
  if (analysis != nullptr && analysis->valid &&
      areaSizeLevel(analysis->rectangle.width(), analysis->rectangle.height()) >= 1.0f)
    m_measurements->noiseLevelSelectionLabel->setText(QString::number(double(analysis->noiseMagnitude), 'f', 1));
  else
    m_measurements->noiseLevelSelectionLabel->setText(QStringLiteral("-"));
  EqualizerWidget *eq = m_measurements->equalizer;
  eq->beginUpdate();
  // The selection's level indices feed pointMark(), so the marks have to be worked out again; the
  // point colours do not depend on the selection.
  updatePointMarks();
  eq->endUpdate();
}

void ProfilePageAdvancedSidePanel::setEqPrimarySeries(int seriesIndex) {
  // Showing all channels makes no sense for a grey image, where series 1 is the visible one, so
  // the request is dropped.
  if (seriesIndex == -1 && sourceIsGray())
    return;
  EqualizerWidget *eq = m_measurements->equalizer;
  eq->beginUpdate();
  eq->setCurrentSeries(seriesIndex);
  for (int s = 0; s < kSeriesCount; ++s) {
    EqualizerSeriesStyle style = eq->seriesStyle(s);
    // With -1 all curves stand out; otherwise just the chosen one does.
    style.highlighted = seriesIndex == -1 || seriesIndex == s;
    eq->setSeriesStyle(s, style);
  }
  // Must follow setCurrentSeries(), because pointMark() asks the plot which series is current.
  updatePointMarks();
  eq->endUpdate();
  // The shift by one undoes the mapping from the constructor: -1 checks the first button and
  // series 2 the last. This keeps the buttons in step when the choice came from a click on a
  // curve.
  if (seriesIndex >= -1 && seriesIndex < kSeriesCount)
    m_channelButtons[seriesIndex + 1]->defaultAction()->setChecked(true);
}

void ProfilePageAdvancedSidePanel::onSrcImageChanged() {
  ProfilePageSimpleSidePanel::onSrcImageChanged();
  EqualizerWidget *eq = m_measurements->equalizer;
  const bool gray = sourceIsGray();
  // The visibility of series 0 serves as the record of the present look. Going from one colour
  // image to another ends here, so the user's choice of channel is kept.
  if (eq->seriesStyle(0).visible == !gray)
    return;
  eq->beginUpdate();
  // A grey image selects its one channel, a colour image all of them. The call with -1 is not
  // refused, because sourceIsGray() already answers for the new image.
  setEqPrimarySeries(gray ? 1 : -1);
  for (int s : {0, 2}) {
    EqualizerSeriesStyle style = eq->seriesStyle(s);
    style.visible = !gray;
    eq->setSeriesStyle(s, style);
  }
  EqualizerSeriesStyle luma = eq->seriesStyle(1);
  const EqualizerSeriesStyle wanted = seriesStyleFor(1, gray);
  // Just the two colours that depend on grey are copied. Replacing the whole style would lose the
  // highlight that setEqPrimarySeries() has just set.
  luma.primaryCurveColor = wanted.primaryCurveColor;
  luma.stripEndColor = wanted.stripEndColor;
  eq->setSeriesStyle(1, luma);
  if (profileBuilt()) {
    for (int i = 0; i < kPointCount; ++i)
      updateEqPointStyle(1, i, task()->profile->levels.live[1][i]);
  }
  eq->endUpdate();
}
