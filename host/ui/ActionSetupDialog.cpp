// The action set-up dialog.
#include "host/ui/ActionSetupDialog.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/ui/SmartProfileOptionsLauncher.h"
#include "host/ui/WindowRecords.h"
#include "task/ZITask.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/WindowUtilities.h"

#include <QFileInfo>
#include <QList>

namespace {
// Both the constructor and the destructor use this key, so a changed value would leave the stored
// geometry unread.
constexpr char kGeometryKey[] = "ActionSetupDialog";
} // namespace

// Prepares only the look, the geometry and the connections; the task's values are not read until
// `showEvent`.
ActionSetupDialog::ActionSetupDialog(ZITask *task, QWidget *parent)
    : QDialog(parent), DPICapable(this), m_task(task) {
  setupUi(this);
  // A copy, so the link colours take effect only once it is handed back below. Without a stylist
  // the label gets its own colours back.
  QPalette link = smartProfileSettingsLabel->palette();
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyLinkPalette(link);
  smartProfileSettingsLabel->setCustomPalette(link);
  for (QWidget *label : {static_cast<QWidget *>(leftParLabel), static_cast<QWidget *>(rightParLabel),
                         static_cast<QWidget *>(smartProfileSettingsLabel)})
    label->setContentsMargins(0, 1, 0, 0);
  const QList<QWidget *> excluded = {leftParLabel, smartProfileSettingsLabel, rightParLabel};
  fixChildWidgetFonts(this, 1 | 2 | 4, &excluded);
  // The flags first: changing them re-places the window, taking a restored client position for the frame's.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  restoreWindowGeometry(userSettings, kGeometryKey, this, isCommandKeyDown());

  // OK goes through `okButtonClick`, which writes the task and then closes the dialog itself;
  // Cancel closes it directly, with nothing written.
  connect(buttonBox, &QDialogButtonBox::accepted, this, &ActionSetupDialog::okButtonClick);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // `clicked` comes from the user and not from `setChecked`, so code that checks a button has to
  // call `syncControls` itself.
  for (QRadioButton *button : {autoProfileRB, autoMatchRB, useCurrentProfileRB, smartProfileRB})
    connect(button, &QRadioButton::clicked, this, &ActionSetupDialog::syncControls);
  connect(smartProfileSettingsLabel, &QLabel::linkActivated, this,
          &ActionSetupDialog::smartProfileSettingsLabelLinkActivated);
}

ActionSetupDialog::~ActionSetupDialog() {
  saveWindowGeometry(userSettings, kGeometryKey, this, scaleFactorX(), scaleFactorY());
}

// Reloads the controls from the task each time the dialog is shown, before the base class handles
// the event. The task must not be null.
void ActionSetupDialog::showEvent(QShowEvent *event) {
  const int mode = m_task->profileMode;
  // An auto-exclusive checked button ignores being unchecked; a mode outside the four must leave none.
  const QList<QRadioButton *> buttons = {autoProfileRB, autoMatchRB, useCurrentProfileRB, smartProfileRB};
  for (QRadioButton *button : buttons)
    button->setAutoExclusive(false);
  autoProfileRB->setChecked(mode == AutoProfile);
  autoMatchRB->setChecked(mode == AutoMatch);
  useCurrentProfileRB->setChecked(mode == CurrentProfile);
  smartProfileRB->setChecked(mode == SmartProfile);
  for (QRadioButton *button : buttons)
    button->setAutoExclusive(true);

  // Until a profile is built the label keeps the text it already has.
  if (m_task->profile != nullptr && m_task->profile->built != 0) {
    const QString name = removeExtension(QFileInfo(m_task->profileFileName).fileName(), QStringLiteral("dnp"));
    profileNameLabel->setText(name);
    profileNameLabel->setToolTip(name);
  }
  autoFineTuneChBx->setChecked(m_task->actionAutoFineTune);
  const PresetVariant *variant = m_task->currentVariant;
  if (variant != nullptr) {
    // A changed variant no longer matches its file, so the file's name is not shown for it.
    const QString name = variant->isChanged()
                             ? tr("Custom preset")
                             : removeExtension(QFileInfo(variant->fileName()).fileName(), QStringLiteral("zpr"));
    presetNameLabel->setText(name);
    presetNameLabel->setToolTip(name);
  }

  syncControls();
  updateDPI();
  // Comes after the texts and the scaling, since both can alter the size hint. Only the height is
  // fixed; the width stays adjustable.
  setFixedHeight(sizeHint().height());
  QDialog::showEvent(event);
}

void ActionSetupDialog::syncControls() {
  // Disabling the box leaves its check mark as it is, so switching modes back and forth does not
  // lose the choice.
  autoFineTuneChBx->setEnabled(autoMatchRB->isChecked() || useCurrentProfileRB->isChecked());
  const bool smart = smartProfileRB->isChecked();
  leftParLabel->setEnabled(smart);
  smartProfileSettingsLabel->setEnabled(smart);
  rightParLabel->setEnabled(smart);
  smartProfileSettingsLabel->setGreyed(!smart);
  smartProfileSettingsLabel->setHoverHighlight(smart);
}

void ActionSetupDialog::okButtonClick() {
  // Stays at 255 if no button is checked: a task with mode 4 matches none of the four, and OK
  // without a click then stores 255.
  int mode = NoProfileMode;
  if (autoProfileRB->isChecked())
    mode = AutoProfile;
  else if (autoMatchRB->isChecked())
    mode = AutoMatch;
  else if (useCurrentProfileRB->isChecked())
    mode = CurrentProfile;
  else if (smartProfileRB->isChecked())
    mode = SmartProfile;
  m_task->profileMode = mode;
  // Kept while disabled too: Start's validation clears it for the modes that build a profile.
  m_task->actionAutoFineTune = autoFineTuneChBx->isChecked();
  // Set on every OK, whatever the controls show.
  m_task->presetMode = 1;
  accept();
}

// The selected mode is not stored here; that still waits for OK.
void ActionSetupDialog::smartProfileSettingsLabelLinkActivated() {
  launchSmartProfileOptions(this);
}
