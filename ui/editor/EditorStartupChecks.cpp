// The editor window's start-up checks.
#include "ui/editor/EditorStartupChecks.h"

#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/ProgramVersion.h"
#include "host/ZoltImageOptions.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/editor/MainMenu.h"
#include "ui/widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>

#include <mutex>

namespace {

QString tr(const char *text) {
  return QCoreApplication::translate("FiltrationTaskEditorForm", text);
}

void checkDefaultPreset(BaseOptions &options, MainMenu &menu) {
  if (options.m_defPresetMethod != 1)
    return;
  const QByteArray path = QFile::encodeName(options.m_defaultPreset);
  UserFilterParameters scratch;
  const int code = scratch.loadFromFile(path.constData());
  if (code == 0)
    return;
  const QString reason = QString::fromStdString(presetLoadErrorMessage(path.toStdString(), code));
  options.m_defaultPreset.clear();
  options.m_defPresetMethod = 0;
  if (programDefaultPreset != nullptr)
    defaultFilterParameters = *programDefaultPreset;
  const QString question = tr("Selected default preset cannot be loaded.\n\n") + reason +
                           tr("\n\nWould you like to open Preferences window and select a different preset?");
  if (askConfirmation(question) == QMessageBox::Yes && menu.optionsAction != nullptr)
    menu.optionsAction->trigger();
}

// The offer's fields, copied under the update-fields lock: the update checker records into them from its
// own thread.
struct KnownUpdate {
  QString version;
  QString url;
  QString releaseNotesVer;
  QString releaseNotes;
  QString skippedReleaseNotesVer;
  int64_t releaseNotesShownTime = 0;
  int64_t updateCheckTime = 0;
};

KnownUpdate knownUpdate(const BaseOptions &options) {
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  return {options.m_nextAvailableUpdateVer,      options.m_nextAvailableUpdateUrl,
          options.m_nextAvailableReleaseNotesVer, options.m_nextAvailableReleaseNotes,
          options.m_lastSkippedReleaseNotesVer,  options.m_lastReleaseNotesShownTime,
          options.m_lastUpdateCheckTime};
}

void offerUpdate(BaseOptions &options, const KnownUpdate &known, int64_t now, UpdateServices &services,
                 QWidget *parent) {
  if (known.releaseNotes.isEmpty() || known.skippedReleaseNotesVer == known.releaseNotesVer ||
      !isLongAgo(now, known.releaseNotesShownTime, kReleaseNotesInterval))
    return;
  {
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    options.m_lastReleaseNotesShownTime = now;
  }
  // The dialog may end the window's run and a check may record meanwhile: it shows the copy.
  if (!services.runUpdateOffer(parent, known.version, known.releaseNotes, known.url))
    return;
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  options.m_lastSkippedReleaseNotesVer = known.releaseNotesVer;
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
  return elapsed > interval;
}

void runEditorStartupChecks(BaseOptions &options, int64_t now, UpdateServices &services, MainMenu &menu,
                            QWidget *parent) {
  checkDefaultPreset(options, menu);
  if (menu.updatesMenu != nullptr)
    menu.updatesMenu->menuAction()->setVisible(false);
  if (!options.m_checkForUpdates)
    return;
  const KnownUpdate known = knownUpdate(options);
  bool error = false;
  const int difference = services.compareVersions(known.version, QString::fromLatin1(kProgramVersion), error);
  if (!error && difference > 0) {
    if (menu.updateToAction != nullptr) {
      menu.updateToAction->setText(tr("Update to version") + QStringLiteral(" ") + known.version +
                                   QStringLiteral("..."));
      menu.updateToAction->setData(known.url);
    }
    if (menu.updatesMenu != nullptr)
      menu.updatesMenu->menuAction()->setVisible(true);
    offerUpdate(options, known, now, services, parent);
    return;
  }
  if (isLongAgo(now, known.updateCheckTime, kUpdateCheckInterval))
    services.checkForUpdates(false);
}
