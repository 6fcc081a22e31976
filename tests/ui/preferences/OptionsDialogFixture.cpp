// The preferences dialog's test set-up.
#include "tests/ui/preferences/OptionsDialogFixture.h"

#include "task/ZITask.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/EditorWindowLink.h"
#include "ui/widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>

namespace preferencestests {

void giveUsableFolders(uitestsupport::WindowScope &scope) {
  scope.options.m_profileDir = scope.folder.filePath(QStringLiteral("Profiles"));
  scope.options.m_presetDir = scope.folder.filePath(QStringLiteral("Presets"));
  // mkpath also creates missing parent folders and succeeds when the folder already exists, so
  // repeated calls on one scope are harmless.
  QDir().mkpath(scope.options.m_profileDir);
  QDir().mkpath(scope.options.m_presetDir);
}

PluginFoldersScope::PluginFoldersScope(const QString &profileFolder, const QString &presetFolder)
    : m_previous(pluginFolders) {
  m_folders.defaultProfileFolder = profileFolder;
  m_folders.defaultPresetFolder = presetFolder;
  // The global now points into this object, so nested scopes must end in reverse order for the
  // outer folders to come back.
  pluginFolders = &m_folders;
}

PluginFoldersScope::~PluginFoldersScope() {
  pluginFolders = m_previous;
}

EditorWindowFixture::EditorWindowFixture() {
  giveUsableFolders(scope);
  task = uitestsupport::makeTask(64, 64, true);
  window = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
  currentEditorWindow = window.get();
  previousDialogs = setEditorDialogs(&dialogs);
  setEditorWindowLink(currentFormLink());
  uitestsupport::runPostedEvents();
}

EditorWindowFixture::~EditorWindowFixture() {
  // The dialogs, the link and the current-window pointer are taken back before the window is
  // destroyed, so none of these globals is left pointing at it.
  setEditorDialogs(previousDialogs);
  setEditorWindowLink(EditorWindowLink());
  currentEditorWindow = nullptr;
  window.reset();
  // Events posted during the window's destruction run here, while the task, the dialogs and the
  // scope still exist.
  uitestsupport::runPostedEvents();
}

int EditorWindowFixture::runFromMenu(int startCode) {
  QSignalSpy changed(window.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
  window->mainMenu()->showOptionsDialog(startCode);
  return changed.count();
}

BenchmarkRunner *runnerOf(OptionsDialog &dialog) {
  return dialog.findChild<BenchmarkRunner *>();
}

bool waitFor(const std::function<bool()> &condition, int ms) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds returns without running
  // events. The final test after the loop decides the answer, so a condition met during the last
  // round counts even when the time is up.
  while (!condition() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

} // namespace preferencestests
