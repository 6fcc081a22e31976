// The base of the preferences dialog: construction, the default profile and preset choice, the options it
// owns, the enabled states and the update area.
#include "ui/preferences/BaseOptionsDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPULayer.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ProgramVersion.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/EditorWindowLink.h"
#include "ui/preferences/UpdateChecker.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ScreenUtilities.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/WebLinks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// "DefProfileMethod" and "DefPresetMethod" codes this class decides; the concrete dialog adds its own.
constexpr int kProfileMethodNone = 0;
constexpr int kProfileMethodSpecified = 3;
constexpr int kPresetMethodNone = 0;
constexpr int kPresetMethodSpecified = 1;
// Stored when neither of this class's two radio buttons is checked. On the way back,
// `optionsToControls` shows it like any code but "specified": as "do not load".
constexpr int kMethodOther = 255;
// The page the search starts on has to be shown and laid out before its modal dialog opens.
constexpr int kBestCombinationDelayMs = 500;
// Ten ticks a second while the progress timer runs.
constexpr int kProgressIntervalMs = 100;

} // namespace

// Hands the ranges set in the form to the sliders' precise setters. The three values are read
// before the first setter runs, so a setter that adjusts the slider can't change what the later
// ones receive.
void adoptFormSliderRanges(Zolt8Space::Ui::OptionsDialog &form) {
  for (PreciseSlider *slider : {form.jpegQualitySlider, form.pngCompressionSlider}) {
    const int minimum = slider->minimum();
    const int maximum = slider->maximum();
    const int value = slider->value();
    slider->setPreciseMaximum(maximum);
    slider->setPreciseMinimum(minimum);
    slider->setPreciseValue(value);
  }
}

// Builds the form first, since every later step touches its widgets, then wires the fields, the
// update area and the shortcut. Stored options are not laid out here; that is the work of
// `optionsToControls`.
BaseOptionsDialog::BaseOptionsDialog(QWidget *parent, int code)
    : QDialog(dialogParent(parent, false)), DPIReady(this), startCode(code) {
  setupUi(this);
  adoptFormSliderRanges(*this);
  // Every page's tab stays in sight: without scroll buttons the dialog's size hint takes the whole tab row.
  optionsPageControl->setUsesScrollButtons(false);

  connect(buttonBox, &QDialogButtonBox::accepted, this, &BaseOptionsDialog::okButtonClick);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

  setupFileFields();
  loadLastUsedPresetRB->hide();

  // The link comes from the update server: it is opened here, after its scheme was checked, never by the
  // label itself.
  downloadUpdateLabel->setOpenExternalLinks(false);
  connect(downloadUpdateLabel, &QLabel::linkActivated, this,
          [](const QString &link) { openUrl(QUrl(link, QUrl::StrictMode), false); });

  connect(checkForUpdatesButton, &QToolButton::clicked, this, &BaseOptionsDialog::checkForUpdatesButtonClick);
  // The checker is shared and may be missing, in which case the update area just shows the
  // program's version and stored result. The new-version signal carries four strings, of which the
  // dialog needs the first two.
  if (globalUpdateChecker != nullptr) {
    connect(globalUpdateChecker, &UpdateChecker::currentVerUpToDate, this,
            &BaseOptionsDialog::onUpdateCurrentVerUpToDate);
    connect(globalUpdateChecker, &UpdateChecker::newVerAvailable, this,
            [this](QString version, QString url, QString, QString) { onUpdateNewVerAvailable(version, url); });
    connect(globalUpdateChecker, &UpdateChecker::connectionError, this, &BaseOptionsDialog::onUpdateConnectionError);
    connect(globalUpdateChecker, &UpdateChecker::serverError, this, &BaseOptionsDialog::onUpdateServerError);
  }
  curVersionLabel->setText(QString::fromLatin1(kProgramVersion));
  // Follows the connections and the version label: it may fill the same labels through the very
  // handlers that answer a live check.
  showStoredUpdateResult();
  takeBenchmarkTestFrame();

  // Only prepared here; nothing in the constructor starts it.
  progressTimer.setInterval(kProgressIntervalMs);
  connect(&progressTimer, &QTimer::timeout, this, &BaseOptionsDialog::onProgressTimerTimeout);

  // F1 is claimed only when there is a help file to open. The window context makes it work
  // whichever control of the dialog has the focus.
  if (helpFileExists()) {
    helpShortcut = new QShortcut(QKeySequence(QStringLiteral("F1")), this);
    helpShortcut->setContext(Qt::WindowShortcut);
    connect(helpShortcut, &QShortcut::activated, this, &BaseOptionsDialog::onHelpShortcutActivated);
  }
}

BaseOptionsDialog::~BaseOptionsDialog() {
  // A run still going ends inside the runner's destruction: its result must not reach a dialog half gone.
  if (m_benchmarkRunner != nullptr)
    disconnect(m_benchmarkRunner, nullptr, this, nullptr);
  // The runner goes before the benchmark, so the benchmark still exists while a run is being
  // ended. Both may be null, which delete accepts.
  delete m_benchmarkRunner;
  delete m_benchmark;
  // QObject would drop these connections itself, but only in its own destructor, after this
  // class's members are gone. Cutting them here keeps a late answer from reaching a half-destroyed
  // dialog.
  if (globalUpdateChecker != nullptr)
    disconnect(globalUpdateChecker, nullptr, this, nullptr);
}

namespace {

/// The popup field of a default file: extension, navigate button, the empty-folder tool tip and the group
/// caption; the margins leave room on the left only.
void setupFileField(FileNameEditWithPopup *field, const char *extension, const QString &icon,
                    const QString &emptyFolderMessage, const QString &navigateToolTip, const QString &menuTitle) {
  field->extension = QString::fromLatin1(extension);
  // An empty name, as passed when there is no stylist, leaves the button's icon as it is.
  if (!icon.isEmpty())
    field->setNavigateButtonIcon(icon);
  field->emptyFolderMessage = emptyFolderMessage;
  field->setNavigateButtonToolTip(navigateToolTip);
  field->menuTitle = menuTitle;
  if (field->layout() != nullptr)
    field->layout()->setContentsMargins(6, 0, 0, 0);
}

} // namespace

// Sets up the profile and the preset field in parallel: a popup listing a folder, a button opening
// a file dialog, and two radio buttons. Popup and button both end in `selectProfile` or
// `selectPreset`, so a choice is handled alike whichever way it was made.
void BaseOptionsDialog::setupFileFields() {
  ApplicationStylist *stylist = ApplicationStylist::instance();

  setupFileField(profileNameEdit, "dnp", stylist != nullptr ? stylist->profilePopupButtonIcon() : QString(),
                 QStringLiteral("Zolt Image could not find any profiles in the assigned Profile folder:\n %1\n\n"
                                "Please either put some profiles to that folder or adjust its location using the "
                                "Preferences dialog:\n  menu Tools > Preferences > Folders > Profile folder"),
                 QStringLiteral("Click to see profiles list"), tr("Profile Folder"));
  // The handler fills in the root folder through a reference just before the menu opens, so the
  // list follows the folder entered on the page now, not the saved one.
  connect(profileNameEdit, &FileNameEditWithPopup::beforeShowMenu, this, &BaseOptionsDialog::profileEditBeforeShowMenu);
  connect(profileNameEdit, &FileNameEditWithPopup::fileSelected, this, &BaseOptionsDialog::selectProfile);
  connect(profileLoadBtn, &QToolButton::clicked, this, &BaseOptionsDialog::profileLoadBtnClick);
  // `clicked` fires on a user's click but not on `setChecked`. Code that switches these buttons
  // itself therefore has to call `setControlsActive` for the enabled states to follow.
  connect(useSpecifiedProfileRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
  connect(doNotLoadProfileRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);

  setupFileField(presetNameEdit, "zpr", stylist != nullptr ? stylist->presetPopupButtonIcon() : QString(),
                 QStringLiteral("Zolt Image could not find any presets in the assigned Preset folder:\n %1\n\n"
                                "Please either put some presets to that folder or adjust its location using the "
                                "Preferences dialog:\n  menu Tools > Preferences > Folders > Preset folder"),
                 QStringLiteral("Click to see filter presets list"), tr("Preset Folder"));
  // Only the preset field gets its own order; the profile field keeps the one it has.
  presetNameEdit->sortFunction = presetFolderEntryLessThan;
  connect(presetNameEdit, &FileNameEditWithPopup::beforeShowMenu, this, &BaseOptionsDialog::presetEditBeforeShowMenu);
  connect(presetLoadBtn, &QToolButton::clicked, this, &BaseOptionsDialog::presetLoadBtnClick);
  connect(presetNameEdit, &FileNameEditWithPopup::fileSelected, this, &BaseOptionsDialog::selectPreset);
  connect(useSpecifiedPresetRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
  connect(doNotLoadPresetRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
}

// Shows what is known when the dialog opens: a check still under way, or else the result stored by
// an earlier one. A stored version that can't be compared, or is older than the program, leaves
// the labels untouched.
void BaseOptionsDialog::showStoredUpdateResult() {
  if (globalUpdateChecker != nullptr && !globalUpdateChecker->checkFinished) {
    checkForUpdatesButton->setEnabled(false);
    downloadUpdateLabel->clear();
    newVersionLabel->setText(QStringLiteral("checking..."));
    return;
  }
  QString version;
  QString url;
  if (globalOptions != nullptr) {
    // The fields are shared, so they are copied under the lock and the labels are filled after it
    // is released.
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    version = globalOptions->m_nextAvailableUpdateVer;
    url = globalOptions->m_nextAvailableUpdateUrl;
  }
  bool error = false;
  const int order = compareVersions(version, QString::fromLatin1(kProgramVersion), &error);
  if (!error && order > 0)
    onUpdateNewVerAvailable(version, url);
  else if (!error && order == 0)
    onUpdateCurrentVerUpToDate();
  // A manual check already asked for keeps the button off, so a second one can't be started from
  // here.
  checkForUpdatesButton->setEnabled(!UpdateChecker::manualCheckRequested);
}

// Keeps a frame that is already set, so the first opening with a loaded source decides which
// picture is measured.
void BaseOptionsDialog::takeBenchmarkTestFrame() {
  if (isBenchmarkTestFrameSet())
    return;
  // Without a window or a task (tests, between tasks) the frame waits for the next opening.
  ZITask *task = editorWindowTask();
  if (task != nullptr && task->source != nullptr)
    setBenchmarkTestFrame(*task->source);
}

// Takes out the tab that is the page or contains it, so a widget nested deeper in a tab can be
// named as well. `removeTab` doesn't delete the widget: pointers to its controls stay valid. The
// loop ends at once because the remaining indexes have shifted.
void BaseOptionsDialog::removePage(QWidget *page, bool keep) {
  if (keep || page == nullptr)
    return;
  for (int index = 0; index < optionsPageControl->count(); ++index) {
    QWidget *tab = optionsPageControl->widget(index);
    if (tab == page || tab->isAncestorOf(page)) {
      optionsPageControl->removeTab(index);
      return;
    }
  }
}

// ---- Default profile and preset ----

void BaseOptionsDialog::profileLoadBtnClick() {
  // Starts in the current open folder, unlike the popup, which lists the folder entered on the
  // page. A cancelled dialog returns an empty name and leaves the earlier choice in place.
  const QString folder = currentFolders != nullptr ? currentFolders->profileOpenDir : QString();
  const QString fileName =
      askOpenFileName(this, tr("Load Device Noise Profile"), existingFolderOrEmpty(folder, true),
                      tr("Zolt Image Device Noise Profile (*.dnp)"), nullptr, kFileDialogOptions);
  if (!fileName.isEmpty())
    selectProfile(fileName);
}

void BaseOptionsDialog::selectProfile(const QString &fileName) {
  // Accepted unread: the task that loads it reports a bad profile.
  profileFileName = fileName;
  profileNameEdit->setFileName(fileName, false, false);
  // The auto fine-tune box depends on the file name, so the enabled states are worked out again.
  setControlsActive();
}

void BaseOptionsDialog::profileEditBeforeShowMenu(QString &rootFolder) {
  rootFolder = profileEdit->dir();
}

void BaseOptionsDialog::presetLoadBtnClick() {
  const QString folder = currentFolders != nullptr ? currentFolders->presetOpenDir : QString();
  const QString fileName = askOpenFileName(this, tr("Load Filter Preset"), existingFolderOrEmpty(folder, true),
                                           tr("Zolt Image Filter Preset (*.zpr)"), nullptr, kFileDialogOptions);
  if (!fileName.isEmpty())
    selectPreset(fileName);
}

// Reads the file once as a test and throws the content away; just the path is kept. When loading
// fails the user gets a message and the earlier preset stays, both in the field and in
// `presetFileName`.
void BaseOptionsDialog::selectPreset(const QString &fileName) {
  const std::string path = pathToStdString(fileName);
  // The record is large; keep it off the stack.
  auto scratch = std::make_unique<UserFilterParameters>();
  const int result = scratch->loadFromFile(path.c_str());
  if (result != 0) {
    showInformation(presetLoadErrorMessage(path, result));
    return;
  }
  presetFileName = fileName;
  presetNameEdit->setFileName(fileName, false, false);
  setControlsActive();
}

void BaseOptionsDialog::presetEditBeforeShowMenu(QString &rootFolder) {
  rootFolder = presetEdit->dir();
}

// ---- Options and controls ----

void BaseOptionsDialog::optionsToControls(const BaseOptions &options) {
  // Lays the stored options out on the page; `controlsToOptions` is the way back. Enabled states
  // are not refreshed here, and `setChecked` emits no `clicked`, so the profile and preset fields
  // follow once `setControlsActive` runs.
  profileFileName = options.m_defaultNoiseProfile;
  profileNameEdit->setFileName(profileFileName, profileFileName.isEmpty(), false);
  // Any other code, including those this class doesn't know, checks "do not load".
  if (options.m_defProfileMethod == kProfileMethodSpecified)
    useSpecifiedProfileRB->setChecked(true);
  else
    doNotLoadProfileRB->setChecked(true);
  autoFineTuneChBx->setChecked(options.m_defAutoFineTune);
  presetFileName = options.m_defaultPreset;
  presetNameEdit->setFileName(presetFileName, presetFileName.isEmpty(), false);
  if (options.m_defPresetMethod == kPresetMethodSpecified)
    useSpecifiedPresetRB->setChecked(true);
  else
    doNotLoadPresetRB->setChecked(true);

  if (threadsCombo != nullptr) {
    // The list position is the thread count minus one, and the count is capped at the processors
    // present. With 8 processors a stored 16 becomes 8 and selects index 7; a stored 0 or 1
    // selects index 0.
    const int64_t threads = std::min<int64_t>(options.m_numThreads, logicalProcessorCount());
    threadsCombo->setCurrentIndex(threads < 2 ? 0 : static_cast<int>(threads - 1));
  }
  if (m_gpuPresent)
    gpuSettingsToControls(options.m_gpuSettings);

  checkForUpdatesCheckBox->setChecked(options.m_checkForUpdates);
  profileEdit->setDir(options.m_profileDir);
  presetEdit->setDir(options.m_presetDir);
  showPresetInfoCheckBox->setChecked(options.m_showPresetInfoOnLoad);
  independentLoadSaveCheckBox->setChecked(options.m_independentOpenSaveDir);
  independentImProfPresChBx->setChecked(options.m_independentImProfPresDir);
}

// Writes the page into `options`, comparing the thread count and GPU settings with the old values
// on the way to learn whether the performance settings changed.
void BaseOptionsDialog::controlsToOptions(BaseOptions &options) {
  options.m_defaultNoiseProfile = profileFileName;
  if (useSpecifiedProfileRB->isChecked())
    options.m_defProfileMethod = kProfileMethodSpecified;
  else if (doNotLoadProfileRB->isChecked())
    options.m_defProfileMethod = kProfileMethodNone;
  else
    options.m_defProfileMethod = kMethodOther;
  options.m_defAutoFineTune = autoFineTuneChBx->isChecked();
  options.m_defaultPreset = presetFileName;
  if (useSpecifiedPresetRB->isChecked())
    options.m_defPresetMethod = kPresetMethodSpecified;
  else if (doNotLoadPresetRB->isChecked())
    options.m_defPresetMethod = kPresetMethodNone;
  else
    options.m_defPresetMethod = kMethodOther;

  bool performanceChanged = false;
  // With a single processor the stored count is left alone. Otherwise the index is turned back
  // into a count: index 7 gives 8. A stored 16 shown as 8 is thus saved as 8 and counts as a
  // change.
  if (threadsCombo != nullptr && logicalProcessorCount() >= 2) {
    const int64_t threads = threadsCombo->currentIndex() + 1;
    performanceChanged = threads != options.m_numThreads;
    options.m_numThreads = threads;
  }

  // Kept apart from the thread test instead of joined with `||`: the call also stores the GPU
  // settings and must run even if the thread count has already changed.
  if (m_gpuPresent && controlsToGpuSettings(options.m_gpuSettings))
    performanceChanged = true;

  options.m_checkForUpdates = checkForUpdatesCheckBox->isChecked();
  // Sent once for both kinds of change, after the thread and GPU values are stored. The folders
  // and the options below are written later, so a directly connected receiver still finds their
  // old values.
  if (performanceChanged)
    emit performanceParamsChanged();
  options.m_profileDir = profileEdit->dir();
  options.m_presetDir = presetEdit->dir();
  options.m_showPresetInfoOnLoad = showPresetInfoCheckBox->isChecked();
  options.m_independentOpenSaveDir = independentLoadSaveCheckBox->isChecked();
  options.m_independentImProfPresDir = independentImProfPresChBx->isChecked();
}

// Shows at most `kMaxGpuRows` devices; rows without widgets are skipped. Nothing happens when one
// of the three mode buttons doesn't exist.
void BaseOptionsDialog::gpuSettingsToControls(const GPUSettings &stored) {
  if (cpuOnlyRB == nullptr || gpuOnlyRB == nullptr || cpuAndGpuRB == nullptr)
    return;
  // The rows' change handlers must not react while the stored state is laid out.
  ++m_updateGuard;
  const int rows = std::min<int>(stored.deviceCount, kMaxGpuRows);
  for (int i = 0; i < rows; ++i) {
    if (gpuDeviceCheckBox[i] != nullptr)
      gpuDeviceCheckBox[i]->setChecked(stored.deviceEnabled[i] != 0);
    // A stored percentage above 100 is shown as 100; the limit is applied before the cast, so a
    // huge value can't wrap.
    if (gpuMemorySlider[i] != nullptr)
      gpuMemorySlider[i]->setPreciseValue(static_cast<int>(std::min<uint64_t>(stored.memoryPercent[i], 100)));
  }
  bool anyEnabled = false;
  for (int i = 0; i < rows; ++i)
    anyEnabled = anyEnabled || stored.deviceEnabled[i] != 0;
  // The order of the tests matters: without an enabled device among the shown rows the mode is CPU
  // only, even if the stored "GPU only" flag is set.
  if (!anyEnabled)
    cpuOnlyRB->setChecked(true);
  else if (stored.useOnlyGPU != 0)
    gpuOnlyRB->setChecked(true);
  else
    cpuAndGpuRB->setChecked(true);
  // A counter rather than a flag, so nested updates keep the handlers quiet until the outermost
  // one ends. Each increment needs its decrement on every way out.
  --m_updateGuard;
}

// Returns whether the shown settings differ from the stored ones, so the comparison has to come
// before the assignment. Without the GPU controls `stored` stays as it was and counts as
// unchanged.
bool BaseOptionsDialog::controlsToGpuSettings(GPUSettings &stored) {
  if (gpuOnlyRB == nullptr)
    return false;
  const GPUSettings settings = shownGpuSettings();
  const bool changed = settings != stored;
  stored = settings;
  // The devices' error counts start afresh on each save, whether or not a setting changed.
  if (GPUDeviceManager *manager = gpuDeviceManager())
    manager->resetErrorCounts();
  return changed;
}

// Derives the enabled states from the present choices, so it can be called after any change. It
// alters one choice itself: GPU use without a ticked device falls back to CPU only.
void BaseOptionsDialog::setControlsActive() {
  const bool specifiedProfile = useSpecifiedProfileRB->isChecked();
  profileLoadBtn->setEnabled(specifiedProfile);
  profileNameEdit->setEnabled(specifiedProfile);
  // Needs both the radio button and a file: with "specified" checked but no profile chosen yet,
  // the box stays grey.
  autoFineTuneChBx->setEnabled(specifiedProfile && !profileFileName.isEmpty());
  const bool specifiedPreset = useSpecifiedPresetRB->isChecked();
  presetLoadBtn->setEnabled(specifiedPreset);
  presetNameEdit->setEnabled(specifiedPreset);

  if (m_gpuPresent && cpuOnlyRB != nullptr && gpuGroupBox != nullptr) {
    bool anyDevice = false;
    for (QCheckBox *box : gpuDeviceCheckBox)
      anyDevice = anyDevice || (box != nullptr && box->isChecked());
    // Done before `gpuOn` is read, so that the controls below already follow the corrected mode.
    if (!cpuOnlyRB->isChecked() && !anyDevice)
      cpuOnlyRB->setChecked(true);
    const bool gpuOn = !cpuOnlyRB->isChecked();
    // The search goes through nested children too, so this also enables the memory controls of
    // unticked devices; the row loop below turns those off again and must come second. The log
    // button is left out and stays usable with the GPU off.
    for (QWidget *child : gpuGroupBox->findChildren<QWidget *>())
      if (child != gpuLogButton)
        child->setEnabled(gpuOn);
    for (int i = 0; i < kMaxGpuRows; ++i) {
      if (gpuDeviceCheckBox[i] == nullptr)
        continue;
      // Example: the GPU is in use and the second device is unticked. The loop above enabled its
      // slider and labels, and `on` is false here, so they go grey while its check box stays
      // available.
      const bool on = gpuOn && gpuDeviceCheckBox[i]->isChecked();
      for (QWidget *widget : {static_cast<QWidget *>(gpuMemorySlider[i]), static_cast<QWidget *>(gpuMemoryPercentLabel[i]),
                              static_cast<QWidget *>(gpuMemoryOfLabel[i])})
        if (widget != nullptr)
          widget->setEnabled(on);
    }
    // The thread count has no use when the GPU works alone.
    if (threadsCombo != nullptr && gpuOnlyRB != nullptr)
      threadsCombo->setEnabled(!gpuOnlyRB->isChecked());
  }
  // Placed last so that a running benchmark keeps both buttons off, even if the group box loop has
  // just enabled them.
  if (m_benchmarkRunner != nullptr) {
    const bool idle = !m_benchmarkRunner->isRunning();
    if (measureButton != nullptr)
      measureButton->setEnabled(idle);
    if (optimizeButton != nullptr)
      optimizeButton->setEnabled(idle);
  }
}

// Turns "specified" without a file into "do not load", so that `controlsToOptions` can't store the
// specified method with an empty path. It has to run before the options are taken over. This
// version neither saves nor closes the dialog.
void BaseOptionsDialog::okButtonClick() {
  if (profileFileName.isEmpty() && useSpecifiedProfileRB->isChecked())
    doNotLoadProfileRB->setChecked(true);
  if (presetFileName.isEmpty() && useSpecifiedPresetRB->isChecked())
    doNotLoadPresetRB->setChecked(true);
}

// ---- Show and density ----

void BaseOptionsDialog::showEvent(QShowEvent *event) {
  // Code 1 opens the defaults page, 2 and 3 the performance page; any other code leaves the page
  // as it is. Code 2 also starts the search for the best combination after a delay. The timer is
  // bound to the dialog, so closing and destroying it first cancels the call.
  if (startCode == 1) {
    optionsPageControl->setCurrentWidget(defaultsTab);
  } else if (startCode == 2 || startCode == 3) {
    optionsPageControl->setCurrentWidget(performanceTab);
    if (startCode == 2)
      QTimer::singleShot(kBestCombinationDelayMs, this, &BaseOptionsDialog::detectBestCombinationButtonClick);
  }
  if (gpuLogButton != nullptr && optimizeButton != nullptr) {
    // Both buttons get the width the log button asks for plus 10: a preferred 90 makes each of
    // them 100 wide.
    const int width = preferredButtonWidth(gpuLogButton) + 10;
    gpuLogButton->setFixedWidth(width);
    optimizeButton->setFixedWidth(width);
  }
  // Size first, then density, then position: `updateDPI` may resize the dialog again, and centring
  // before that would leave it off centre.
  resize(sizeHint());
  updateDPI();
  centerOnScreen(this);
  QDialog::showEvent(event);
}

void BaseOptionsDialog::updateDPI() {
  DPIReady::updateDPI();
  if (!isHighDensityScreen())
    return;
  DPICapable::refreshIcons(profileLoadBtn);
  DPICapable::refreshIcons(presetLoadBtn);
  // The refreshed icons can change what the layout asks for, so the size is taken again.
  resize(sizeHint());
}

// ---- Update area (texts not translated) ----

void BaseOptionsDialog::checkForUpdatesButtonClick() {
  if (globalUpdateChecker == nullptr)
    return;
  // The waiting state is shown before the check starts; set afterwards, it could overwrite an
  // answer that came at once. The two error handlers enable the button again, while the handlers
  // for a successful answer leave it off.
  checkForUpdatesButton->setEnabled(false);
  downloadUpdateLabel->clear();
  newVersionLabel->setText(QStringLiteral("checking..."));
  globalUpdateChecker->checkForUpdates(true);
}

void BaseOptionsDialog::onUpdateNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL) {
  // The version is shown even when the address turns out unusable; then there is simply no link.
  newVersionLabel->setText(newAvailableVer);
  // The address comes from the server or the store: only a web address becomes a link (the offer's reading),
  // and it enters the markup percent-encoded and escaped.
  QUrl url = webAddressFromText(newVerDownloadURL);
  if (url.isEmpty()) {
    downloadUpdateLabel->clear();
    return;
  }
  addSourceTag(url);
  // A copy: the link colours are looked up in it, while the version label keeps its own palette.
  QPalette palette = newVersionLabel->palette();
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyLinkPalette(palette);
  const QString color = palette.color(QPalette::Active, QPalette::Text).name(QColor::HexRgb);
  // Both values go into one `arg` call, which replaces the markers in a single pass. Chained calls
  // would search the inserted address again, and an encoded "%2F" in it would be taken for marker
  // %2 and filled with the colour.
  downloadUpdateLabel->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; \">download</a>")
                                   .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), color));
}

void BaseOptionsDialog::onUpdateCurrentVerUpToDate() {
  newVersionLabel->setText(QString::fromLatin1(kProgramVersion));
}

// The error text is not shown. The button comes back so that the user can try again, and a link
// from an earlier answer is removed.
void BaseOptionsDialog::onUpdateConnectionError(QString) {
  checkForUpdatesButton->setEnabled(true);
  downloadUpdateLabel->clear();
  newVersionLabel->setText(QStringLiteral("connection error"));
}

void BaseOptionsDialog::onUpdateServerError() {
  checkForUpdatesButton->setEnabled(true);
  downloadUpdateLabel->clear();
  newVersionLabel->setText(QStringLiteral("server error"));
}
