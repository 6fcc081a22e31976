// The profile page's side panel of the Beginner editor mode.
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/WindowUtilities.h"

#include <QLayout>
#include <QMouseEvent>
#include <QTextCursor>

#include <cmath>

namespace {

/// Every kind but tab bars.
constexpr unsigned kFixedFontKinds = 0x2FF;

/// The decoded text of a zero-terminated field of `size` bytes; damaged bytes become replacement marks.
QString fieldText(const char *field, int size) {
  // qstrnlen stops at `size` when the field holds no zero byte, so a full or damaged field is
  // never read past its end.
  return QString::fromUtf8(field, int(qstrnlen(field, uint(size))));
}

/// The quality as a percentage; a value no measurement gives (from a damaged or crafted file: not finite,
/// or outside 0 to 1) shows as not measured, 0.
int qualityPercent(float quality) {
  // The finite test has to be there: both range comparisons are false for NaN, which would
  // otherwise reach qRound.
  if (!std::isfinite(quality) || quality < 0.0f || quality > 1.0f)
    return 0;
  // Rounds to the nearest whole percent, so 0.376 gives 38; the range check above keeps the result
  // within 0 to 100.
  return qRound(quality * 100.0f);
}

} // namespace

// Adds up the UTF-8 size of the whole text once, then takes characters off the end until the sum
// fits, so no encoded copy is made. For "aé€" the sizes are 1 + 2 + 3 = 6 bytes; with a limit of 4
// the last character goes, leaving 3 bytes and a result of 2 units. Text that already fits gives
// its full length, which the edit handlers take as "nothing to cut".
int devicePrefixLength(const QString &text, int byteLimit) {
  int length = text.size();
  // Half of a pair (the line edit's own cut can leave one) would be stored as a replacement mark.
  if (length > 0 && text.at(length - 1).isHighSurrogate())
    --length;
  int bytes = 0;
  for (int i = 0; i < length; ++i) {
    const uint unit = text.at(i).unicode();
    // A proper pair is one code point of four bytes spread over two units, hence the extra step of
    // `i`. An unpaired surrogate falls through to the three-byte case.
    if (QChar::isHighSurrogate(unit) && i + 1 < length && text.at(i + 1).isLowSurrogate())
      bytes += 4, ++i;
    else if (unit >= 0x800)
      bytes += 3;
    else if (unit >= 0x80)
      bytes += 2;
    else
      bytes += 1;
  }
  // Whole code points off the end until the rest fits.
  while (length > 0 && bytes > byteLimit) {
    const uint unit = text.at(length - 1).unicode();
    // Sizes here must be classed just as in the counting loop, or `bytes` would drift from the
    // text that is left. A pair goes as a whole, two units and four bytes, because removing only
    // its second half would leave a broken character.
    if (QChar::isLowSurrogate(unit) && length >= 2 && text.at(length - 2).isHighSurrogate()) {
      bytes -= 4;
      length -= 2;
    } else {
      bytes -= unit >= 0x800 ? 3 : unit >= 0x80 ? 2 : 1;
      --length;
    }
  }
  return length;
}

ProfilePageSimpleSidePanel::ProfilePageSimpleSidePanel(QWidget *parent) : CommonSidePanel(parent) {
  setupUi(this);

  // onProfileChanged shows and hides the indicators through this pointer, not through the group
  // box itself, so a derived class can point it elsewhere. The box starts hidden and appears once
  // a built profile is reported.
  m_statusWidget = simpleQualityMatchGroupBox;
  simpleQualityMatchGroupBox->hide();

  fixChildWidgetFonts(this, kFixedFontKinds, nullptr);
  addTopContentsMargin(deviceNoiseProfileGroupBox, 4);

  profileNameEdit->extension = QStringLiteral("dnp");
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    profileNameEdit->setNavigateButtonIcon(stylist->profilePopupButtonIcon());
  profileNameEdit->setPlaceholderText(tr("profile not ready"));
  profileNameEdit->setPlaceholderToolTip(
      tr("Build a noise profile by analysing a uniform area or load a ready-made profile."));
  profileNameEdit->emptyFolderMessage =
      tr("Zolt Image could not find any profiles in the assigned Profile folder:\n %1\n\nPlease either put some "
         "profiles to that folder or adjust its location using the Preferences dialog:\n  menu Tools > "
         "Preferences > Folders > Profile folder");
  profileNameEdit->setNavigateButtonToolTip(tr("Click to see profiles list"));
  profileNameEdit->menuTitle = tr("Profile Folder");
  connect(profileNameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
          &ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu);

  m_editingGuard = false;
  // QLineEdit::textEdited comes only from the user's typing, while QPlainTextEdit::textChanged
  // also follows setPlainText. The mode edit therefore depends on `m_editingGuard` to tell the
  // panel's own writes from the user's.
  connect(deviceNameEdit, &QLineEdit::textEdited, this, &ProfilePageSimpleSidePanel::onDeviceNameTextEdited);
  connect(deviceModeEdit, &QPlainTextEdit::textChanged, this, &ProfilePageSimpleSidePanel::onDeviceModeTextChanged);
  connect(deviceNameAndModeCaptionLabel, &DoubleClickableLabel::doubleClicked, this,
          &ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked);

  applyIndicatorColors(qualityLabel);
  applyIndicatorColors(matchLabel);
  // Keeps the form's own tooltip, which updateMatchDisplay puts back whenever neither of its
  // special texts applies.
  m_defaultMatchToolTip = matchLabel->toolTip();
  modeCommentLabel->hide();
}

ProfilePageSimpleSidePanel::~ProfilePageSimpleSidePanel() = default;

// The cast gives null for a missing page and for a page of another class alike, so callers have to
// test the result.
ProfilePage *ProfilePageSimpleSidePanel::profilePage() const {
  return qobject_cast<ProfilePage *>(page);
}

// A task can hold a profile object that is not built yet, so the pointer alone is not enough. A
// true result also guarantees that the task and its profile are not null, which onProfileChanged
// and updateMatchDisplay rely on before dereferencing them.
bool ProfilePageSimpleSidePanel::profileBuilt() const {
  ZITask *current = task();
  return current != nullptr && current->profile != nullptr && current->profile->built != 0;
}

bool ProfilePageSimpleSidePanel::sourceIsGray() const {
  ZITask *current = task();
  return current != nullptr && current->source != nullptr && current->source->hasPixels && current->source->gray;
}

// Without global options the look counts as light.
bool ProfilePageSimpleSidePanel::darkLook() const {
  return globalOptions != nullptr && globalOptions->m_colorTheme == 1;
}

void ProfilePageSimpleSidePanel::applyIndicatorColors(PercentLabel *label) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  if (stylist == nullptr || label == nullptr)
    return;
  QColor bar;
  QColor background;
  stylist->equalizerCurveColors(matchLabel->palette(), bar, background);
  label->barColor = bar;
  label->backgroundColor = background;
  label->update();
}

void ProfilePageSimpleSidePanel::connectToEditorForm() {
  CommonSidePanel::connectToEditorForm();
  BaseFiltrationTaskEditorForm *form = editorForm();
  ProfilePage *owner = profilePage();
  connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &ProfilePageSimpleSidePanel::onSrcImageChanged);
  // Loading, saving and viewing are the page's work, so these buttons go straight to its slots;
  // without a profile page they stay unconnected.
  if (owner != nullptr) {
    connect(profileOpenButton, &QToolButton::clicked, owner, qOverload<>(&ProfilePage::loadProfile));
    connect(profileSaveButton, &QToolButton::clicked, owner, &ProfilePage::saveProfile);
    connect(profileNameEdit, &FileNameEditWithPopup::fileSelected, owner,
            qOverload<QString>(&ProfilePage::loadProfile));
    connect(profileInfoButton, &QToolButton::clicked, owner, &ProfilePage::showProfileViewer);
  }
  connect(modeCommentLabel, &ModeCommentLabel::switchToAdvancedModeRequested, this,
          &CommonSidePanel::switchToAdvancedModeRequested);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &ProfilePageSimpleSidePanel::onStylistStyleChanged);
  // The signal reports only later style changes, so the handler is run once by hand to set the
  // first colours, icon and margins.
  onStylistStyleChanged();
}

// The old task is disconnected first, so that a task no longer shown cannot refresh this panel
// with its changes. Either pointer may be null.
void ProfilePageSimpleSidePanel::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  if (oldTask != nullptr)
    disconnect(oldTask, &ZITask::profileChanged, this, &ProfilePageSimpleSidePanel::onProfileChanged);
  if (newTask != nullptr)
    connect(newTask, &ZITask::profileChanged, this, &ProfilePageSimpleSidePanel::onProfileChanged);
}

// Replays a change of everything except a file load, so that one handler serves both a task switch
// and a later edit.
void ProfilePageSimpleSidePanel::onAfterTaskChanged() {
  onProfileChanged(task(), true, true, false, true, true);
}

void ProfilePageSimpleSidePanel::updateControlsState() {
  const bool built = profileBuilt();
  profileSaveButton->setEnabled(built);
  profileInfoButton->setEnabled(built);
  deviceNameAndModeCaptionLabel->setEnabled(built);
  deviceNameEdit->setEnabled(built);
  deviceModeEdit->setEnabled(built);
}

void ProfilePageSimpleSidePanel::showModeComment(bool show) {
  modeCommentLabel->setVisible(show);
}

// Only the match depends on the source image; the quality is read from the profile alone and stays
// as it is.
void ProfilePageSimpleSidePanel::onSrcImageChanged() {
  updateMatchDisplay();
}

// The folder is read each time the menu opens, so a changed preference takes effect without
// reconnecting. With no options the caller's value stays.
void ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu(QString &rootFolder) {
  if (globalOptions != nullptr)
    rootFolder = globalOptions->m_profileDir;
}

// The flags choose which parts are refreshed. The task argument is ignored in favour of the
// current task, which may be null, so the parts that read it test for that.
void ProfilePageSimpleSidePanel::onProfileChanged(ZITask *, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                                  Bool changedFlagChanged, Bool deviceNameModeChanged) {
  ZITask *current = task();
  const bool built = profileBuilt();
  // While an edit handler is storing text, the visibility is left alone, so a notification raised
  // by that store cannot disturb the widgets being typed in.
  if (!m_editingGuard) {
    m_statusWidget->setVisible(built);
    showModeComment(built);
  }
  if (dataChanged) {
    if (built)
      qualityLabel->setPercent(qualityPercent(current->profile->quality()));
    updateMatchDisplay();
  }
  // The name field also shows the modified state, so a change of that flag alone must refresh it
  // too.
  if ((nameChanged || changedFlagChanged) && current != nullptr)
    profileNameEdit->setFileName(current->profileFileName, !built, current->profileModified);
  // A load brings the file's name and mode whatever it tells of them: a Zedi Vuzud hit is loaded
  // quietly, and would otherwise leave the previous profile's texts in the edits.
  if ((deviceNameModeChanged || loadedFromFile) && !m_editingGuard && current != nullptr &&
      current->profile != nullptr) {
    // Filling the mode edit emits textChanged at once; without the guard onDeviceModeTextChanged
    // would write the text just read back into the profile.
    m_editingGuard = true;
    deviceNameEdit->setText(fieldText(current->profile->deviceName, DeviceNoiseProfile::kDeviceNameSize));
    deviceModeEdit->setPlainText(fieldText(current->profile->deviceMode, DeviceNoiseProfile::kDeviceModeSize));
    m_editingGuard = false;
  }
}

void ProfilePageSimpleSidePanel::onDeviceNameTextEdited() {
  ZITask *current = task();
  if (m_editingGuard || current == nullptr)
    return;
  m_editingGuard = true;
  QString text = deviceNameEdit->text();
  // The limit is in bytes while the edit counts UTF-16 units, so the edit's own length cannot
  // enforce it. The edit is rewritten only when something was cut, since setText moves the cursor
  // to the end.
  const int keep = devicePrefixLength(text, ZITask::kDeviceNameBytes);
  if (keep < text.size()) {
    text.truncate(keep);
    deviceNameEdit->setText(text);
  }
  current->setProfileDeviceName(text);
  m_editingGuard = false;
}

void ProfilePageSimpleSidePanel::onDeviceModeTextChanged() {
  ZITask *current = task();
  if (m_editingGuard || current == nullptr)
    return;
  m_editingGuard = true;
  QString text = deviceModeEdit->toPlainText();
  const int keep = devicePrefixLength(text, ZITask::kDeviceModeBytes);
  if (keep < text.size()) {
    text.truncate(keep);
    deviceModeEdit->setPlainText(text);
    // setPlainText puts the cursor back at the start, so it is moved to the end; otherwise further
    // typing would go in front of the text.
    QTextCursor cursor = deviceModeEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    deviceModeEdit->setTextCursor(cursor);
  }
  current->setProfileDeviceMode(text);
  m_editingGuard = false;
}

// Shift with a left double click updates the device name and mode; adding Alt or Control calls
// saveProfileEXIFToFile instead, with false for Alt and true for Control. Alt and Control together
// do nothing.
void ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent *e) {
  // Option is the Alt key and Command the Control key here.
  const Qt::KeyboardModifiers modifiers = e->modifiers();
  const bool option = modifiers.testFlag(Qt::AltModifier);
  const bool command = modifiers.testFlag(Qt::ControlModifier);
  if (e->button() != Qt::LeftButton || !modifiers.testFlag(Qt::ShiftModifier) || (option && command) ||
      page == nullptr)
    return;
  // By name, so that any page offering these commands can take them.
  if (!option && !command)
    QMetaObject::invokeMethod(page, "updateProfileDevNameMode", Qt::DirectConnection);
  else
    QMetaObject::invokeMethod(page, "saveProfileEXIFToFile", Qt::DirectConnection, Q_ARG(Bool, Bool(command)));
}

void ProfilePageSimpleSidePanel::updateMatchDisplay() {
  QString toolTip = m_defaultMatchToolTip;
  ZITask *current = task();
  if (current != nullptr && current->source != nullptr && current->source->hasPixels && profileBuilt()) {
    const DeviceNoiseProfile &profile = *current->profile;
    // Equal stamps mean the profile came from this very image, so there is no rating to compute.
    if (current->source->contentStamp == profile.imageStamp) {
      matchLabel->showText(QStringLiteral("(AP)"), false);
      toolTip = tr("Noise profile was built by Auto Profile using the input image");
    } else {
      static const int32_t kNoPriorities[6] = {};
      const int32_t *priorities = globalOptions != nullptr ? globalOptions->m_priorities : kNoPriorities;
      const float rating = ProfileMatcher::rateProfile(priorities, current->source->contentStamp,
                                                       current->source->exifInfo, profile);
      // Any positive rating gets the bar, even one that rounds to zero: 0.734 shows 73 and 0.004
      // shows 0. Only a rating of zero or less gives the highlighted text and its explanation.
      if (rating > 0.0f) {
        matchLabel->showBar();
        matchLabel->setPercent(qRound(rating * 100.0f));
      } else {
        matchLabel->showText(tr("0%"), true);
        toolTip = tr("Noise profile is for a different device or input image has no metadata");
      }
    }
  }
  // Set on every path, so an explanation left by an earlier image or profile does not linger.
  matchLabel->setToolTip(toolTip);
}

void ProfilePageSimpleSidePanel::onStylistStyleChanged() {
  applyIndicatorColors(qualityLabel);
  applyIndicatorColors(matchLabel);
  updateMatchDisplay();
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    profileNameEdit->setNavigateButtonIcon(stylist->profilePopupButtonIcon());

  const bool dark = darkLook();
  QLayout *groupLayout = deviceNoiseProfileGroupBox->layout();
  // Each margin is read, changed on some sides and written back, so the other sides keep their
  // values. The numbers are absolute, not increments, so repeated style changes do not add up.
  QMargins margins = groupLayout->contentsMargins();
  margins.setLeft(dark ? 4 : 2);
  margins.setRight(dark ? 4 : 2);
  groupLayout->setContentsMargins(margins);
  margins = layout()->contentsMargins();
  margins.setBottom(dark ? 5 : 3);
  layout()->setContentsMargins(margins);
  if (QLayout *commentLayout = modeCommentLabel->layout()) {
    margins = commentLayout->contentsMargins();
    margins.setTop(dark ? 3 : 0);
    margins.setBottom(dark ? 5 : 9);
    commentLayout->setContentsMargins(margins);
  }
}
