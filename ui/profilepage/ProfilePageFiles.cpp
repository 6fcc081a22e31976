// The profile page's file and matching commands and the small profile edits.
#include "ui/profilepage/ProfilePage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/WindowUtilities.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <string>

namespace {

// The name the hidden EXIF export proposes when asked for its special name.
const char *const kSpecialExifName = "111632303";

QString profileFilter() {
  return ProfilePage::tr("Device Noise Profile (*.dnp)");
}

/// The wait cursor for one command; one pass of the event loop lets it show.
class WaitCursor {
public:
  WaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
  }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor &) = delete;
  WaitCursor &operator=(const WaitCursor &) = delete;
};

/// The task's source image, null when it holds no pixels (the matcher's no-image case).
const ImageIO *sourceImage(const ZITask &task) {
  return task.source != nullptr && task.source->hasPixels ? task.source.get() : nullptr;
}

void invalidateMatcher() {
  if (profileMatcher != nullptr)
    profileMatcher->invalidate();
}

} // namespace

// ---- New and load

bool ProfilePage::confirmDiscardProfileChanges() {
  ZITask *task = currentTask();
  if (task == nullptr || !profileBuilt() || !task->profileModified)
    return true;
  return askConfirmation(tr("The current device noise profile has unsaved changes.\n\n"
                            "Discard them and continue?")) == QMessageBox::Yes;
}

void ProfilePage::newProfile() {
  ZITask *task = currentTask();
  if (task == nullptr || !confirmDiscardProfileChanges())
    return;
  task->newProfile();
}

void ProfilePage::loadProfile() {
  const QString folder =
      existingFolderOrEmpty(currentFolders != nullptr ? currentFolders->profileOpenDir : QString(), true);
  const QString path =
      askOpenFileName(this, tr("Load Device Noise Profile"), folder, profileFilter(), nullptr, kFileDialogOptions);
  if (path.isEmpty())
    return;
  if (currentFolders != nullptr)
    currentFolders->setProfileOpenDir(QFileInfo(path).absolutePath());
  loadProfileFile(path, kChosenProfile);
}

void ProfilePage::loadProfile(QString fileName) {
  loadProfileFile(fileName, kChosenProfile);
}

void ProfilePage::loadProfileFile(const QString &path, int source) {
  ZITask *task = currentTask();
  if (task == nullptr || !confirmDiscardProfileChanges())
    return;
  // A loaded profile has no area in the working image.
  profileArea = kSearchArea;
  int result = 0;
  {
    WaitCursor wait;
    // The wait's event pass may have replaced the task.
    task = currentTask();
    if (task == nullptr)
      return;
    result = task->loadProfile(path, source == kFoundProfile);
  }
  if (result != 0)
    showInformation(profileLoadErrorMessage(pathToStdString(path), result));
}

// ---- Save As and the EXIF export

QString ProfilePage::profileSaveFolder() const {
  if (currentFolders == nullptr)
    return QString();
  const QString save = existingFolderOrEmpty(currentFolders->profileSaveDir, true);
  return save.isEmpty() ? existingFolderOrEmpty(currentFolders->profileOpenDir, true) : save;
}

QString ProfilePage::askProfileSavePath(const QString &caption, const QString &name) {
  const QString folder = profileSaveFolder();
  // An empty folder resolves the name against the working folder.
  const QString start = name.isEmpty() ? folder : QDir(folder).absoluteFilePath(name);
  return askSaveFileName(this, caption, start, profileFilter(), nullptr, kFileDialogOptions);
}

void ProfilePage::saveProfile() {
  ZITask *task = currentTask();
  if (task == nullptr)
    return;
  // A profile without a file name proposes the folder alone, not a bare ".dnp".
  const QString fileName = QFileInfo(task->profileFileName).fileName();
  const QString name = fileName.isEmpty() ? QString() : fileNameWithExtension(fileName, QStringLiteral("dnp"));
  const QString answer = askProfileSavePath(tr("Save Device Noise Profile As"), name);
  if (answer.isEmpty())
    return;
  const QString path = ensureExtension(answer, QStringLiteral("dnp"));
  // The dialog asked about the name as typed; the added extension may name another, existing file.
  if (path != answer && QFileInfo::exists(path) &&
      askConfirmation(QFileInfo(path).fileName() + tr(" already exists.\nDo you want to replace it?")) !=
          QMessageBox::Yes)
    return;
  if (currentFolders != nullptr)
    currentFolders->setProfileSaveDir(QFileInfo(path).absolutePath());
  const int result = task->saveProfile(path);
  if (result != 0)
    showInformation(profileSaveErrorMessage(pathToStdString(path), result));
  // Also after a failure: the next Zedi Vuzud rescans whatever the attempt left in the folder.
  invalidateMatcher();
}

void ProfilePage::saveProfileEXIFToFile(Bool generateSpecialName) {
  ZITask *task = currentTask();
  if (task == nullptr)
    return;
  const QString name =
      generateSpecialName ? QString::fromLatin1(kSpecialExifName) : QFileInfo(task->profileFileName).fileName();
  const QString answer = askProfileSavePath(tr("Save EXIF From Device Noise Profile As"), name);
  if (answer.isEmpty())
    return;
  const QString path = ensureExtension(answer, QStringLiteral("dnp")) + QStringLiteral(".tif");
  if (currentFolders != nullptr)
    currentFolders->setProfileSaveDir(QFileInfo(path).absolutePath());
  task->saveProfileExifToFile(path);
}

// ---- Zedi Vuzud

void ProfilePage::autoMatchProfile() {
  ZITask *task = currentTask();
  if (task == nullptr || profileMatcher == nullptr || globalOptions == nullptr)
    return;
  const bool inImageFolders = globalOptions->m_matchInImageFolder;
  std::string folder;
  std::string found;
  AutoMatchResult result = AutoMatchResult::Found;
  {
    WaitCursor wait;
    task = currentTask();
    if (task == nullptr)
      return;
    // Host images have no source file; an empty folder would scan the working folder recursively.
    const bool useSourceFolder = inImageFolders && !task->sourceFileName.isEmpty();
    folder = pathToStdString(useSourceFolder ? QFileInfo(task->sourceFileName).absolutePath()
                                             : globalOptions->m_matchingProfileDir);
    if (isCommandKeyDown())
      profileMatcher->invalidate();
    result = profileMatcher->findMatchingProfile(globalOptions->m_priorities, sourceImage(*task), inImageFolders,
                                                 folder, found);
  }
  if (result != AutoMatchResult::Found) {
    showInformation(autoMatchMessage(pathToStdString(task->sourceFileName), folder, result, sourceImage(*task)));
    return;
  }
  loadProfileFile(fromStdString(found), kFoundProfile);
}

// ---- The viewer and the small edits

void ProfilePage::showProfileViewer() {
  editorDialogs().runProfileViewer(editorForm, currentTask());
}

void ProfilePage::autoComplete() {
  if (ZITask *task = currentTask())
    task->autoComplete();
}

void ProfilePage::undoLastMeasurement() {
  if (ZITask *task = currentTask())
    task->undoLastMeasurement();
}

void ProfilePage::resetEqualizer() {
  if (ZITask *task = currentTask())
    task->resetEqualizer();
}

void ProfilePage::updateProfileDevNameMode() {
  if (ZITask *task = currentTask())
    task->updateProfileDevNameMode();
}
