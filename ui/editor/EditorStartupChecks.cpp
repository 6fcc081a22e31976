// The editor window's start-up checks.
#include "ui/editor/EditorStartupChecks.h"

#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ProgramVersion.h"
#include "host/core/ZoltImageOptions.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/editor/MainMenu.h"
#include "ui/widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>

#include <mutex>

namespace {

// Tests the saved default preset first and then decides about updates from the fields recorded in
// the options. A newer recorded version reveals the updates menu and may lead to the offer;
// otherwise a new check is started when the last one is old enough. The result of such a check is
// not awaited here. Texts are translated in the editor window's context.
QString tr(const char *text) {
  return QCoreApplication::translate("FiltrationTaskEditorForm", text);
}

void checkDefaultPreset(BaseOptions &options, MainMenu &menu) {
  if (options.m_defPresetMethod != 1)
    return;
  const QByteArray path = QFile::encodeName(options.m_defaultPreset);
  UserFilterParameters scratch;
  // Loaded into a scratch object, so the test does not touch the current default parameters.
  const int code = scratch.loadFromFile(path.constData());
  if (code == 0)
    return;
  const QString reason = QString::fromStdString(presetLoadErrorMessage(path.toStdString(), code));
  // The failing preset is dropped before the question is asked, so it stays dropped even when the
  // user answers No.
  options.m_defaultPreset.clear();
  options.m_defPresetMethod = 0;
  if (programDefaultPreset != nullptr)
    defaultFilterParameters = *programDefaultPreset;
  const QString question = tr("Selected default preset cannot be loaded.\n\n") + reason +
                           tr("\n\nWould you like to open Preferences window and select a different preset?");
  if (askConfirmation(question) == QMessageBox::Yes && menu.optionsAction != nullptr)
    menu.optionsAction->trigger();
}

// `known` is a copy: the update checker records into the options from its own thread.
void offerUpdate(BaseOptions &options, const UpdateFields &known, int64_t now, UpdateServices &services,
                 QWidget *parent) {
  // Stays quiet without notes, for notes the user has skipped, and within 48 hours of the last
  // showing: notes shown 100000 seconds ago wait, those shown 200000 seconds ago come up again.
  if (known.nextAvailableReleaseNotes.isEmpty() ||
      known.lastSkippedReleaseNotesVer == known.nextAvailableReleaseNotesVer ||
      !isLongAgo(now, known.lastReleaseNotesShownTime, kReleaseNotesInterval))
    return;
  // Recorded in the store before the offer lays the notes out.
  recordReleaseNotesShown(options, now, userSettings);
  // The dialog may end the window's run and a check may record meanwhile: it shows the copy.
  if (!services.runUpdateOffer(parent, known.nextAvailableUpdateVer, known.nextAvailableReleaseNotes,
                               known.nextAvailableUpdateUrl))
    return;
  // Locked only after the modal offer has ended; held any longer, the mutex would keep the
  // checker's thread waiting for the user.
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  options.m_lastSkippedReleaseNotesVer = known.nextAvailableReleaseNotesVer;
  options.m_nextAvailableReleaseNotesVer.clear();
  options.m_nextAvailableReleaseNotes.clear();
}

} // namespace

bool isLongAgo(int64_t now, int64_t then, int64_t interval) {
  if (then > now)
    return true;
  int64_t elapsed = 0;
  // A stored time so far back that the difference overflows is long ago too.
  if (__builtin_sub_overflow(now, then, &elapsed))
    return true;
  // Strictly more than the interval: with `now` 1000000 and `then` 395200 exactly 604800 seconds
  // have passed, which is not yet long ago for the update check; one second later it is.
  return elapsed > interval;
}

void runEditorStartupChecks(BaseOptions &options, int64_t now, UpdateServices &services, MainMenu &menu,
                            QWidget *parent) {
  checkDefaultPreset(options, menu);
  // Hidden up front, so the menu also stays hidden when checks are switched off or nothing newer
  // is known.
  if (menu.updatesMenu != nullptr)
    menu.updatesMenu->menuAction()->setVisible(false);
  if (!options.m_checkForUpdates)
    return;
  const UpdateFields known = copyUpdateFields(options);
  bool error = false;
  const int difference =
      services.compareVersions(known.nextAvailableUpdateVer, QString::fromLatin1(kProgramVersion), error);
  // A failed comparison counts as no newer version and falls through to the interval test.
  if (!error && difference > 0) {
    if (menu.updateToAction != nullptr) {
      menu.updateToAction->setText(tr("Update to version") + QStringLiteral(" ") + known.nextAvailableUpdateVer +
                                   QStringLiteral("..."));
      menu.updateToAction->setData(known.nextAvailableUpdateUrl);
    }
    if (menu.updatesMenu != nullptr)
      menu.updatesMenu->menuAction()->setVisible(true);
    offerUpdate(options, known, now, services, parent);
    // With a newer version already known, this run starts no further check.
    return;
  }
  if (isLongAgo(now, known.lastUpdateCheckTime, kUpdateCheckInterval))
    services.checkForUpdates(false);
}
