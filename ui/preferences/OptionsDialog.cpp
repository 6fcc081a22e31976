// The plug-in's preferences dialog: construction, its options, value labels, enabled states and OK.
#include "ui/preferences/OptionsDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/HostUi.h"
#include "task/SmartProfiler.h"
#include "ui/preferences/ZIBenchmark.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/WindowUtilities.h"

#include <QGroupBox>
#include <QLayout>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>

#include <algorithm>

namespace {

// "DefProfileMethod" codes of the hidden automatic choices.
constexpr int kProfileMethodAutoBuild = 1;
constexpr int kProfileMethodAutoMatch = 2;
constexpr int kProfileMethodSmart = 5;
// "SmartProfileKind".
constexpr int kSmartAuto = 0;
constexpr int kSmartPreferAP = 1;
constexpr int kSmartPreferAM = 2;
// "MaxPreviewPixels" is shown in megapixels of 2^20 pixels.
constexpr int64_t kPixelsPerMegapixel = 1048576;
// The processing priorities of the hidden slider's three positions.
constexpr int kPriorityOfPosition[3] = {0, 2, 3};
// The fields' own font kinds: line edits.
constexpr unsigned kLineEditFonts = 0x10;
const QString kDefaultTempFolder = QStringLiteral("/var/tmp/");

void setBrowse(DirEdit *field, const QString &toolTip, const QString &caption) {
  field->browseButton->setToolTip(toolTip);
  field->browseCaption = caption;
}

void showPriorityName(QLabel *label, int value) {
  label->setText(toQString(matchingPriorityName(value)));
}

} // namespace

// Prepares the pages, connections and hidden controls. The option values are not loaded here but
// in `showEvent`.
OptionsDialog::OptionsDialog(QWidget *parent, int code) : BaseOptionsDialog(parent, code) {
  // Without options the benchmark is created with kind 1.
  const int kind = globalOptions != nullptr ? globalOptions->m_defaultColorModel : 1;
  m_benchmark = new ZIBenchmark(kind, true);
  createPerformancePage(performanceTab, performanceTabLayout);

  if (ApplicationStylist *stylist = ApplicationStylist::instance()) {
    if (QLayout *layout = colorThemeGroupBox->layout()) {
      QMargins margins = layout->contentsMargins();
      // Limited to zero, as the reduction can exceed the margin: a margin of 9 less a reduction of
      // 12 gives 0, not -3.
      margins.setTop(std::max(0, margins.top() - stylist->dialogTopMarginReduction()));
      layout->setContentsMargins(margins);
    }
  }

  // This choice is fixed: ticked, disabled and hidden.
  splashScreenChBx->setChecked(true);
  splashScreenChBx->setEnabled(false);
  splashScreenChBx->hide();
  presetGroupBox->setToolTip(QString());

  // `clicked` reports the user's clicks but not `setChecked`, so code that checks these buttons
  // has to call `setControlsActive` itself, as `showEvent` does.
  for (QRadioButton *radio : {autoMatchProfileRB, autoBuildProfileRB, smartProfileRB})
    connect(radio, &QRadioButton::clicked, this, &OptionsDialog::setControlsActive);
  loadLastUsedProfileRB->hide();
  smartProfileSettingsLabel->usePlainLinkPalette();
  connect(smartProfileSettingsLabel, &QLabel::linkActivated, this, &OptionsDialog::smartProfileSettingsLinkActivated);

  setBrowse(profileMatchingDirEdit, tr("Select folder to look for matching profiles"),
            tr("Select folder with device noise profiles"));
  connect(resetMatchingProfilesDir, &QAbstractButton::clicked, this, &OptionsDialog::resetMatchingProfilesDirClick);
  for (QRadioButton *radio : {profileMatchFldSpecificRB, profileMatchFldImageRB})
    connect(radio, &QRadioButton::clicked, this, &OptionsDialog::setControlsActive);

  // `valueChanged` also fires when code moves a slider, but not when the new value equals the old
  // one. `refreshValueLabels` covers that case.
  connect(matchingDevNameTrBar, &QSlider::valueChanged, this, &OptionsDialog::matchingDevNameTrBarChange);
  connect(matchingISOTrBar, &QSlider::valueChanged, this, &OptionsDialog::matchingISOTrBarChange);
  connect(matchingCompressionTrBar, &QSlider::valueChanged, this, &OptionsDialog::matchingCompressionTrBarChange);
  connect(matchingExposureTrBar, &QSlider::valueChanged, this, &OptionsDialog::matchingExposureTrBarChange);
  connect(matchingResolutionTrBar, &QSlider::valueChanged, this, &OptionsDialog::matchingResolutionTrBarChange);
  connect(matchingSharpnessTrBar, &QSlider::valueChanged, this, &OptionsDialog::matchingSharpnessTrBarChange);
  connect(maxPreviewSzSlider, &QSlider::valueChanged, this, &OptionsDialog::maxPreviewSzSliderChange);
  connect(maxPreviewLimitSizeChBox, &QCheckBox::stateChanged, this,
          &OptionsDialog::maxPreviewLimitSizeChBoxStateChanged);

  setUpFolderFields();
  independentImProfPresChBx->setText(QStringLiteral("Use independent folders for profiles and presets"));
  independentImProfPresChBx->setToolTip(QStringLiteral("Use independent folders for profiles and presets"));
  setUpOutputPage();

  profileGroupBox->hide();
  filtQueueBx->hide();
  queuePriorityBx->hide();
  optionsPageControl->setTabText(optionsPageControl->indexOf(filtrationTab), tr("Preview"));
  // `setControlsActive` still works on the controls of this page, so they have to stay alive after
  // its removal.
  removePage(outputTab, false);
  // Hidden but still in use: the state of the specific-folder button decides in
  // `setControlsActive` whether the matching folder can be edited, and in `okButtonClick` whether
  // it is searched for profiles.
  profileMatchFldImageRB->hide();
  profileMatchFldSpecificRB->hide();
  // The temporary folder still passes through `tempEdit` when options are loaded and stored, so
  // hiding the box loses no stored value.
  temporaryFolderGroupBox->hide();

  fixChildWidgetFonts(this, kLineEditFonts, nullptr);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::setUpFolderFields() {
  setBrowse(profileEdit, tr("Select profile folder"), QStringLiteral("Select folder with device noise profiles"));
  setBrowse(presetEdit, tr("Select preset folder"), QStringLiteral("Select folder with filter presets"));
  setBrowse(tempEdit, tr("Select temporary folder"), QStringLiteral("Select folder to store temporary files"));
  connect(resetProfileDirButton, &QAbstractButton::clicked, this, &OptionsDialog::resetProfileDirButtonClick);
  connect(resetPresetDirButton, &QAbstractButton::clicked, this, &OptionsDialog::resetPresetDirButtonClick);
  connect(resetTempButton, &QAbstractButton::clicked, this, &OptionsDialog::resetTempButtonClick);
}

void OptionsDialog::setUpOutputPage() {
  // The page is removed right after; its controls stay consistent all the same.
  connect(autoSaveOutputChBx, &QCheckBox::stateChanged, this, &OptionsDialog::autoSaveOutputChBxStateChanged);
  for (QRadioButton *radio : {outputToSourceFolderRB, outputToSpecifiedFolderRB})
    connect(radio, &QRadioButton::clicked, this, &OptionsDialog::setControlsActive);
  // `currentIndexChanged` may be overloaded, so the int version is named explicitly.
  connect(defOutputFormatCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &OptionsDialog::setControlsActive);
  connect(jpegQualitySlider, &PreciseSlider::preciseValueChanged, this, &OptionsDialog::jpegQualitySliderChange);
  connect(pngCompressionSlider, &PreciseSlider::preciseValueChanged, this, &OptionsDialog::pngCompressionSliderChange);
  connect(alwaysUseTheseSettingsChBox, &QCheckBox::stateChanged, this,
          &OptionsDialog::alwaysUseTheseSettingsChBxStateChanged);
}

// ---- Options and controls ----

void OptionsDialog::optionsToControls(const BaseOptions &options) {
  // The base class fills its controls first, so the settings below have the last word.
  // `controlsToOptions` mirrors this method, and a field added to one belongs in the other.
  BaseOptionsDialog::optionsToControls(options);
  autoZoomToFitChBx->setChecked(options.m_autoZoomToFit);
  showHintsChBx->setChecked(options.m_showToolHints);
  normalBrightnessRB->setChecked(options.m_colorTheme == 0);
  reducedBrightnessRB->setChecked(options.m_colorTheme == 1);
  // Handles the three automatic methods. With another code these buttons stay as the base class
  // left them.
  if (options.m_defProfileMethod == kProfileMethodSmart)
    smartProfileRB->setChecked(true);
  else if (options.m_defProfileMethod == kProfileMethodAutoMatch)
    autoMatchProfileRB->setChecked(true);
  else if (options.m_defProfileMethod == kProfileMethodAutoBuild)
    autoBuildProfileRB->setChecked(true);
  putImage2ProfileChBx->setChecked(options.m_storeNoiseSamples);
  showWarningsChBx->setChecked(options.m_showProfilingWarnings);
  // An unknown kind falls back to the automatic choice, which `controlsToOptions` then stores.
  if (options.m_smartProfileKind == kSmartPreferAM)
    smartPreferAMRB->setChecked(true);
  else if (options.m_smartProfileKind == kSmartPreferAP)
    smartPreferAPRB->setChecked(true);
  else
    smartAutoRB->setChecked(true);
  profileMatchingDirEdit->setDir(options.m_matchingProfileDir);
  // The sliders clamp stored values to their ranges.
  matchingDevNameTrBar->setValue(options.m_priorities[0]);
  // The positions in `m_priorities` are fixed: resolution is 3, sharpness 4 and exposure 5.
  // `controlsToOptions` has to use the same numbers, or priorities would change places when saved.
  matchingISOTrBar->setValue(options.m_priorities[1]);
  matchingCompressionTrBar->setValue(options.m_priorities[2]);
  matchingResolutionTrBar->setValue(options.m_priorities[3]);
  matchingSharpnessTrBar->setValue(options.m_priorities[4]);
  matchingExposureTrBar->setValue(options.m_priorities[5]);

  // The fields below exist in `ZoltImageOptions` alone; options of another type skip them.
  if (const auto *own = dynamic_cast<const ZoltImageOptions *>(&options)) {
    // The division drops the remainder: 52000000 pixels show as 49 megapixels, and pressing OK
    // then stores 49 * 1048576 = 51380224. Clamping happens in 64 bits, before the cast to int, so
    // a huge stored value ends at the slider's maximum instead of wrapping.
    const int64_t megapixels = std::clamp<int64_t>(own->m_maxPreviewPixels / kPixelsPerMegapixel,
                                                   maxPreviewSzSlider->minimum(), maxPreviewSzSlider->maximum());
    maxPreviewSzSlider->setValue(static_cast<int>(megapixels));
    maxPreviewLimitSizeChBox->setChecked(own->m_maxPreviewPixelsLimitSize);
    const int priority = own->workThreadPriority();
    // The reverse of `kPriorityOfPosition`: 3 gives position 2, 2 gives position 1, and anything
    // else position 0. A priority of 1 therefore shows as position 0, for which
    // `controlsToOptions` passes on 0.
    priorityTrack->setValue(priority == 3 ? 2 : priority == 2 ? 1 : 0);
    autoRstQueueChBox->setChecked(own->m_autoRestoreOnFinish);
    tempEdit->setDir(own->m_tempFolder);
  }
  // Needed although the sliders are connected: one whose value did not change sent no signal, and
  // its label could still hold the form's text.
  refreshValueLabels();
}

void OptionsDialog::controlsToOptions(BaseOptions &options) {
  // Runs first, so the values assigned below replace what the base class wrote to the same fields.
  BaseOptionsDialog::controlsToOptions(options);
  options.m_autoZoomToFit = autoZoomToFitChBx->isChecked();
  options.m_showToolHints = showHintsChBx->isChecked();
  options.m_colorTheme = reducedBrightnessRB->isChecked() ? 1 : 0;
  // There is no final else: with none of the three buttons checked, the method is left as the base
  // class set it.
  if (autoBuildProfileRB->isChecked())
    options.m_defProfileMethod = kProfileMethodAutoBuild;
  else if (autoMatchProfileRB->isChecked())
    options.m_defProfileMethod = kProfileMethodAutoMatch;
  else if (smartProfileRB->isChecked())
    options.m_defProfileMethod = kProfileMethodSmart;
  options.m_storeNoiseSamples = putImage2ProfileChBx->isChecked();
  options.m_showProfilingWarnings = showWarningsChBx->isChecked();
  if (smartAutoRB->isChecked())
    options.m_smartProfileKind = kSmartAuto;
  else if (smartPreferAPRB->isChecked())
    options.m_smartProfileKind = kSmartPreferAP;
  else if (smartPreferAMRB->isChecked())
    options.m_smartProfileKind = kSmartPreferAM;
  options.m_matchingProfileDir = profileMatchingDirEdit->dir();
  options.m_priorities[0] = matchingDevNameTrBar->value();
  options.m_priorities[1] = matchingISOTrBar->value();
  options.m_priorities[2] = matchingCompressionTrBar->value();
  options.m_priorities[3] = matchingResolutionTrBar->value();
  options.m_priorities[4] = matchingSharpnessTrBar->value();
  options.m_priorities[5] = matchingExposureTrBar->value();

  if (auto *own = dynamic_cast<ZoltImageOptions *>(&options)) {
    // Widened before multiplying, as the product can exceed an int: 2048 * 1048576 is 2147483648,
    // one more than a 32-bit int holds.
    own->m_maxPreviewPixels = int64_t{maxPreviewSzSlider->value()} * kPixelsPerMegapixel;
    own->m_maxPreviewPixelsLimitSize = maxPreviewLimitSizeChBox->isChecked();
    // The clamp keeps the index inside the three-entry table whatever range the form gives the
    // slider.
    own->setProcessingPriority(kPriorityOfPosition[std::clamp(priorityTrack->value(), 0, 2)]);
    own->m_autoRestoreOnFinish = autoRstQueueChBox->isChecked();
    own->m_tempFolder = tempEdit->dir();
  }
}

// ---- Show ----

void OptionsDialog::showEvent(QShowEvent *event) {
  // The options are loaded at each show event, so edits left from an earlier showing are replaced
  // by the values in force.
  if (globalOptions != nullptr)
    optionsToControls(*globalOptions);
  optionsPageControl->setCurrentWidget(generalTab);
  splashScreenChBx->setEnabled(false);
  // The group is tested for null before use, and with a single logical processor it is hidden.
  if (cpuGroupBox != nullptr)
    cpuGroupBox->setVisible(logicalProcessorCount() > 1);
  // Loading the options checked the radio buttons without a `clicked` signal, so the enabled
  // states are brought up to date here.
  setControlsActive();
  BaseOptionsDialog::showEvent(event);
}

// ---- Value labels and resets ----

void OptionsDialog::refreshValueLabels() {
  matchingDevNameTrBarChange();
  matchingISOTrBarChange();
  matchingCompressionTrBarChange();
  matchingExposureTrBarChange();
  matchingResolutionTrBarChange();
  matchingSharpnessTrBarChange();
  maxPreviewSzSliderChange();
  // Sets enabled states rather than text: the preview slider and its labels follow the check box.
  maxPreviewLimitSizeChBoxStateChanged();
}

void OptionsDialog::smartProfileSettingsLinkActivated() {
  optionsPageControl->setCurrentWidget(profilingTab);
}

void OptionsDialog::resetMatchingProfilesDirClick() {
  // Copies the folder now shown in the profile field, which may be an edit not yet saved.
  profileMatchingDirEdit->setDir(profileEdit->dir());
}

// Like the five slots after it, this one reads its slider instead of taking the signal's value, so
// `refreshValueLabels` can call it directly.
void OptionsDialog::matchingDevNameTrBarChange() {
  showPriorityName(matchingDevNameLabel, matchingDevNameTrBar->value());
}

void OptionsDialog::matchingISOTrBarChange() {
  showPriorityName(matchingISOLabel, matchingISOTrBar->value());
}

void OptionsDialog::matchingCompressionTrBarChange() {
  showPriorityName(matchingCompressionLabel, matchingCompressionTrBar->value());
}

void OptionsDialog::matchingExposureTrBarChange() {
  showPriorityName(matchingExposureLabel, matchingExposureTrBar->value());
}

void OptionsDialog::matchingResolutionTrBarChange() {
  showPriorityName(matchingResolutionLabel, matchingResolutionTrBar->value());
}

void OptionsDialog::matchingSharpnessTrBarChange() {
  showPriorityName(matchingSharpnessLabel, matchingSharpnessTrBar->value());
}

void OptionsDialog::maxPreviewSzSliderChange() {
  maxPreviewSzLabel->setText(QString::number(maxPreviewSzSlider->value()));
}

// Greys out the slider and its two labels when the limit is off. The slider keeps its value, which
// `controlsToOptions` stores either way.
void OptionsDialog::maxPreviewLimitSizeChBoxStateChanged() {
  const bool limited = maxPreviewLimitSizeChBox->isChecked();
  for (QWidget *widget : {static_cast<QWidget *>(maxPreviewSzSlider), static_cast<QWidget *>(maxPreviewSzLabel),
                          static_cast<QWidget *>(maxPreviewMPixLabel)})
    widget->setEnabled(limited);
}

void OptionsDialog::resetTempButtonClick() {
  tempEdit->setDir(kDefaultTempFolder);
}

// Changes just the field; the option follows when OK is pressed. Without `pluginFolders` the
// button has no effect.
void OptionsDialog::resetProfileDirButtonClick() {
  if (pluginFolders != nullptr)
    profileEdit->setDir(pluginFolders->defaultProfileFolder);
}

void OptionsDialog::resetPresetDirButtonClick() {
  if (pluginFolders != nullptr)
    presetEdit->setDir(pluginFolders->defaultPresetFolder);
}

void OptionsDialog::autoSaveOutputChBxStateChanged() {
  // With automatic saving off and the settings always used, automatic removal is unticked. This is
  // exactly the case in which `setControlsActive` disables its box, so the box cannot stay ticked
  // while greyed out.
  if (!autoSaveOutputChBx->isChecked() && alwaysUseTheseSettingsChBox->isChecked())
    autoRemoveTaskChBx->setChecked(false);
  setControlsActive();
}

void OptionsDialog::jpegQualitySliderChange() {
  jpegQualityValLabel->setText(QString::number(jpegQualitySlider->preciseValue()));
}

void OptionsDialog::pngCompressionSliderChange() {
  pngCompressionValLabel->setText(QString::number(pngCompressionSlider->preciseValue()));
}

// The rule for automatic removal depends on both check boxes, so a change of this one runs the
// same code.
void OptionsDialog::alwaysUseTheseSettingsChBxStateChanged() {
  autoSaveOutputChBxStateChanged();
}

// ---- Enabled states, help and OK ----

void OptionsDialog::setControlsActive() {
  // The base class sets its states first, and the lines below override them where this dialog
  // differs.
  BaseOptionsDialog::setControlsActive();
  // Fine tuning needs a profile to start from: a matched one, the last used one, or a specified
  // one whose file name is known. Choosing a specified profile without naming a file leaves the
  // box disabled.
  autoFineTuneChBx->setEnabled(autoMatchProfileRB->isChecked() || loadLastUsedProfileRB->isChecked() ||
                               (useSpecifiedProfileRB->isChecked() && !profileFileName.isEmpty()));
  const bool smart = smartProfileRB->isChecked();
  for (QWidget *widget : {static_cast<QWidget *>(smartProfileSettingsLabel), static_cast<QWidget *>(leftParLabel),
                          static_cast<QWidget *>(rightParLabel)})
    widget->setEnabled(smart);
  // The matching folder and its reset button can be used while the specific-folder button is
  // checked.
  const bool specificFolder = profileMatchFldSpecificRB->isChecked();
  profileMatchingDirEdit->setControlsEnabled(specificFolder);
  resetMatchingProfilesDir->setEnabled(specificFolder);

  outputFolderEdit->setControlsEnabled(outputToSpecifiedFolderRB->isChecked());
  // Selects the parameter page of the output format: entry 0 shows page 1 and entry 2 shows page
  // 2. Other entries, such as 1, and a disabled combo show page 0.
  int formatPage = 0;
  if (defOutputFormatCombo->isEnabled() && defOutputFormatCombo->currentIndex() == 0)
    formatPage = 1;
  else if (defOutputFormatCombo->isEnabled() && defOutputFormatCombo->currentIndex() == 2)
    formatPage = 2;
  outputFormatParamsStackedWidget->setCurrentIndex(formatPage);
  // The opposite of the condition in `autoSaveOutputChBxStateChanged`; the two have to change
  // together.
  autoRemoveTaskChBx->setEnabled(autoSaveOutputChBx->isChecked() || !alwaysUseTheseSettingsChBox->isChecked());
}

void OptionsDialog::onHelpShortcutActivated() {
  openHelpFile();
}

// Checks the folders first and writes the controls to the options once every check has passed. A
// failed check returns early, leaving the dialog open with the user's entries in place and the
// options not yet overwritten by `controlsToOptions`.
void OptionsDialog::okButtonClick() {
  BaseOptionsDialog::okButtonClick();
  // Without options there is nothing to compare with or write to, so the rest, `accept` included,
  // is skipped.
  if (globalOptions == nullptr)
    return;

  // An empty answer means the folder passed; otherwise it is the message for the user. The page is
  // switched first, so the field concerned is visible behind the message.
  const QString matchingAnswer = DirEdit::validateDir(profileMatchingDirEdit);
  if (!matchingAnswer.isEmpty()) {
    optionsPageControl->setCurrentWidget(matchingTab);
    showInformation(matchingAnswer);
    return;
  }
  if (profileMatchFldSpecificRB->isChecked()) {
    const QString folder = profileMatchingDirEdit->dir();
    // Asks only about a folder that was changed, so a user who kept one without profiles is not
    // asked at each OK. The order of the tests also spares searching an unchanged folder.
    if (folder != globalOptions->m_matchingProfileDir && !hasProfilesInFolder(folder)) {
      const QString question = QStringLiteral("Zolt Image found no noise profiles in the folder used for matching:\n ") +
                               folder + QStringLiteral("\n\n") + QStringLiteral("Zedi Vuzud ") +
                               QStringLiteral("(itself and as a part of Smart Profile) ") +
                               QStringLiteral("will not be able to find any profiles because of that.\n\n"
                                              "Do you want to continue?");
      // Any answer but Yes, including closing the question, counts as no and leads back to the
      // folder field.
      if (askConfirmation(question) != QMessageBox::Yes) {
        optionsPageControl->setCurrentWidget(matchingTab);
        profileMatchingDirEdit->focusEdit();
        return;
      }
    }
  }
  // The profile and preset folders are checked together and share one message and page.
  const QString foldersAnswer = DirEdit::validateDirs({profileEdit, presetEdit});
  if (!foldersAnswer.isEmpty()) {
    optionsPageControl->setCurrentWidget(foldersTab);
    showInformation(foldersAnswer);
    return;
  }

  // The order matters: the options take the values from the controls, are applied to the running
  // program, and are then saved. Swapping the first two steps would apply the old values.
  controlsToOptions(*globalOptions);
  globalOptions->apply();
  globalOptions->save(userSettings);
  // QSettings may hold changes in memory for a while; `sync` writes them out before the dialog
  // closes.
  if (userSettings != nullptr)
    userSettings->sync();
  accept();
}
