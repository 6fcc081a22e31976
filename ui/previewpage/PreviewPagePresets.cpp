// The filter settings page's preset commands: files, the default preset, resets, undo, the description,
// the variants, the tuning-assist veto and the Filter menu's states.
#include "ui/previewpage/PreviewPage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/previewpage/PresetInfoDialog.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

// Carries out the preset commands on the task's current variant: it runs the dialogs, changes the
// variant or the task, and records undo steps. Results come back through handlers such as
// onPresetChanged and onPresetVariantActivated, which refresh the preview, the controls and the
// caption. While a peek runs, the current variant holds borrowed settings and peekParameters keeps
// its own, so commands call endPresetVariantPeek before they touch the variant. A cancelled file
// or edit dialog leaves presets and history as they were.
const char *const kPresetExtension = "zpr";
// Shared by the add commands and updateMenuItemsState, so the menu entry goes grey at the same
// count at which an add is refused.
constexpr int kMaxVariants = ZITask::kVariantSlots;

QString presetFilter() {
  return PreviewPage::tr("Zolt Image Filter Preset (*.zpr)");
}

/// The folder of `fileName`, absolute.
QString folderOf(const QString &fileName) {
  return QFileInfo(fileName).absolutePath();
}

/// The open dialog of the page's preset commands, at the current preset-open folder when it exists.
QString askPresetToOpen(QWidget *parent, const QString &caption) {
  // currentFolders is used here without a test, so the callers check it before they ask for a
  // file.
  return askOpenFileName(parent, caption, existingFolderOrEmpty(currentFolders->presetOpenDir, true), presetFilter(),
                         nullptr, kFileDialogOptions);
}

/// The bytes of the record's description: up to the first zero, at most the text limit.
QByteArray descriptionBytes(const UserFilterParameters &record) {
  // qstrnlen stops at the limit even when it has met no zero, so a description that uses the full
  // length is not read past its end.
  return QByteArray(record.description,
                    static_cast<int>(qstrnlen(record.description, PreviewPage::kDescriptionByteLimit)));
}

} // namespace

// ---- Preset files

void PreviewPage::loadPreset() {
  endPresetVariantPeek();
  if (currentVariant() == nullptr || currentFolders == nullptr)
    return;
  const QString fileName = askPresetToOpen(this, tr("Load Filter Preset"));
  if (fileName.isEmpty())
    return;
  // Stored before the load, so the next dialog starts in this folder even when the chosen file is
  // rejected.
  currentFolders->setPresetOpenDir(folderOf(fileName));
  loadPreset(fileName);
}

// Entered from the dialog command above and directly from the side panel's preset name edit, so
// the peek, the variant and the name are checked here again. A code of 0 means success; any other
// value becomes a message.
void PreviewPage::loadPreset(const QString &fileName) {
  endPresetVariantPeek();
  PresetVariant *variant = currentVariant();
  if (variant == nullptr || fileName.isEmpty())
    return;
  const int code = variant->loadFromFile(fileName);
  if (code != 0)
    showInformation(presetLoadErrorMessage(pathToStdString(fileName), code));
}

void PreviewPage::savePreset() {
  QString folder;
  QString fileName;
  savePresetAs(folder, fileName, true);
}

// Returns true only once the file is written; a cancelled dialog, a tuning assist in use and a
// failed write all give false. `folder` and `fileName` are starting values that are filled in when
// empty, so the caller's strings can change, but the path the user picks is not passed back in
// them.
bool PreviewPage::savePresetAs(QString &folder, QString &fileName, bool rememberFolder) {
  endPresetVariantPeek();
  PresetVariant *variant = currentVariant();
  if (variant == nullptr || editorForm == nullptr || editorForm->isTuningAssistUsed())
    return false;
  // The save folder is tried first and the open folder only when that gives nothing. A caller that
  // brings its own folder skips both.
  if (folder.isEmpty() && currentFolders != nullptr) {
    folder = existingFolderOrEmpty(currentFolders->presetSaveDir, true);
    if (folder.isEmpty())
      folder = existingFolderOrEmpty(currentFolders->presetOpenDir, true);
  }
  if (fileName.isEmpty())
    fileName = fileNameWithExtension(variant->fileName(), QLatin1String(kPresetExtension));
  const QString start = fileName.isEmpty() ? folder : QDir(folder).filePath(fileName);
  QString path = askSaveFileName(this, tr("Save Filter Preset As"), start, presetFilter(), nullptr, kFileDialogOptions);
  if (path.isEmpty())
    return false;
  // Done before the folder is stored, the file written and the path compared with the default
  // preset, so that all three use the final name.
  path = ensureExtension(path, QLatin1String(kPresetExtension));
  if (rememberFolder && currentFolders != nullptr)
    currentFolders->setPresetSaveDir(folderOf(path));
  const int code = variant->saveToFile(path);
  if (code != 0) {
    showInformation(presetSaveErrorMessage(pathToStdString(path), code));
    return false;
  }
  // Method 1 means that a preset file supplies the defaults. If that very file was just
  // overwritten, the defaults read from it earlier are out of date, so they are loaded again and
  // the listeners told.
  if (globalOptions != nullptr && globalOptions->m_defPresetMethod == 1 && path == globalOptions->m_defaultPreset) {
    globalOptions->loadDefaultPreset();
    editorForm->emitOptionsChanged();
  }
  return true;
}

void PreviewPage::saveAsDefaultPreset() {
  if (globalOptions == nullptr || currentVariant() == nullptr)
    return;
  QString folder;
  QString fileName = QStringLiteral("Custom Default.zpr");
  // With independent folders the dialog finds and remembers its own folder. Otherwise it starts in
  // the preset folder, and the remembered save folder is not moved by this command.
  const bool remember = globalOptions->m_independentImProfPresDir;
  if (!remember)
    folder = globalOptions->m_presetDir;
  if (!savePresetAs(folder, fileName, remember))
    return;
  // Taken from the variant, because `fileName` still holds the suggested name while the user may
  // have typed another. The name and the method are both set before loadDefaultPreset, which gets
  // no arguments and has only the options to go by.
  globalOptions->m_defaultPreset = currentVariant()->fileName();
  globalOptions->m_defPresetMethod = 1;
  globalOptions->loadDefaultPreset();
  editorForm->emitOptionsChanged();
}

void PreviewPage::resetToProgramDefaultPreset() {
  endPresetVariantPeek();
  if (globalOptions == nullptr || editorForm == nullptr)
    return;
  // Method 0 selects the program's own defaults. The path in m_defaultPreset is left as it is;
  // only the method decides whether it counts.
  globalOptions->m_defPresetMethod = 0;
  globalOptions->loadDefaultPreset();
  editorForm->emitOptionsChanged();
}

void PreviewPage::changePresetOptions() {
  endPresetVariantPeek();
  if (editorForm != nullptr && editorForm->mainMenu() != nullptr)
    editorForm->mainMenu()->showOptionsDialog(1);
}

void PreviewPage::autoMatchPreset() {}

// ---- Preset changes, resets, undo

void PreviewPage::onPresetChanged(ZITask *, Bool dataChanged, Bool, Bool loadedFromFile, Bool) {
  PresetVariant *variant = currentVariant();
  // Posted and not opened here: a modal dialog would run its event loop inside the change signal,
  // before the preview and the controls below have followed the new preset.
  if (loadedFromFile && variant != nullptr && globalOptions != nullptr && globalOptions->m_showPresetInfoOnLoad &&
      variant->params().description[0] != 0)
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(showDescriptionEventType)));
  if (dataChanged)
    postPreviewRequest();
  if (editorForm != nullptr)
    editorForm->updateControlsState();
  if (previewView != nullptr && !previewView->isFilteredPreviewShown())
    previewView->showFilteredPreview();
}

// Resets first and records afterwards, since only a comparison of both records tells whether
// anything changed; a reset of settings already at their defaults leaves no empty undo step.
// `reset` is a plain function pointer, so the lambdas passed to it cannot capture anything.
void PreviewPage::resetWithHistory(void (*reset)(PresetVariant &), const QString &undoText, const QString &redoText) {
  endPresetVariantPeek();
  PresetVariant *variant = currentVariant();
  if (variant == nullptr)
    return;
  // A copy, not a reference, because the reset overwrites the variant's record.
  const UserFilterParameters before = variant->params();
  reset(*variant);
  if (!before.isEqual(variant->params()))
    variant->addHistoryStep(before, undoText, redoText);
}

void PreviewPage::resetFilter() {
  resetWithHistory([](PresetVariant &v) { v.resetAllSettings(true); }, tr("Undo reset All Settings"),
                   tr("Redo reset All Settings"));
}

void PreviewPage::resetFilterSettings() {
  resetWithHistory([](PresetVariant &v) { v.resetFilterSettings(); }, tr("Undo reset Filter Settings"),
                   tr("Redo reset Filter Settings"));
}

void PreviewPage::resetSharpeningSettings() {
  resetWithHistory([](PresetVariant &v) { v.resetSharpeningSettings(); }, tr("Undo reset Sharpening Settings"),
                   tr("Redo reset Sharpening Settings"));
}

void PreviewPage::undo() {
  endPresetVariantPeek();
  if (PresetVariant *variant = currentVariant())
    variant->undo();
}

void PreviewPage::redo() {
  endPresetVariantPeek();
  if (PresetVariant *variant = currentVariant())
    variant->redo();
}

void PreviewPage::onPresetHistoryChanged(ZITask *) {
  updateMenuItemsState();
}

// ---- The description

QString PreviewPage::currentDescription() const {
  PresetVariant *variant = currentVariant();
  // Decoded here, not through the local codec: the field holds UTF-8 whatever the process's locale.
  return variant != nullptr ? QString::fromUtf8(descriptionBytes(variant->params())) : QString();
}

void PreviewPage::showPresetInfoEditDialog() {
  endPresetVariantPeek();
  PresetVariant *variant = currentVariant();
  if (variant == nullptr)
    return;
  UserFilterParameters edited = variant->params();
  const QString shown = currentDescription();
  QByteArray text;
  {
    PresetInfoDialog dialog(this, shown, kDescriptionByteLimit, false);
    // Compared with the text as shown, not with the stored bytes: decoding can replace invalid
    // UTF-8, and a mere OK must not write that replacement into the preset.
    if (execModalDialog(dialog) != QDialog::Accepted || dialog.text() == shown)
      return;
    text = dialog.text().toUtf8();
  }
  // The field is limited in bytes, while the dialog returns characters: "é" alone takes two bytes.
  // A cut at the bare limit could fall inside such a character, so the length comes from
  // utf8PrefixLength.
  text.truncate(static_cast<int>(utf8PrefixLength(text.constData(), static_cast<size_t>(text.size()),
                                                  static_cast<size_t>(kDescriptionByteLimit))));
  // Text typed past the limit may shrink back to the stored bytes, and then there is nothing to
  // record.
  if (text == descriptionBytes(edited))
    return;
  // The step takes the settings from before the edit, so it is added before the description is
  // overwritten.
  variant->addHistoryStep(edited, tr("Undo Edit Preset Description"), tr("Redo Edit Preset Description"));
  // Clears what a shorter text would leave behind: "Day" copied over "Night scene" would otherwise
  // read "Dayht scene".
  std::memset(edited.description, 0, sizeof edited.description);
  std::memcpy(edited.description, text.constData(), static_cast<size_t>(text.size()));
  variant->setParams(edited, false);
}

void PreviewPage::showLoadedPresetDescription() {
  endPresetVariantPeek();
  if (currentVariant() == nullptr)
    return;
  PresetInfoDialog dialog(this, currentDescription(), kDescriptionByteLimit, true);
  execModalDialog(dialog);
  if (globalOptions != nullptr)
    globalOptions->m_showPresetInfoOnLoad = !dialog.doNotShowAgain();
}

// ---- Variants

void PreviewPage::addNumberedVariant(PresetVariant &variant, bool loadedFromFile) {
  endPresetVariantPeek();
  ZITask *task = currentTask();
  if (task == nullptr || task->variantCount >= kMaxVariants)
    return;
  variant.setNumber(task->nextFreeVariantNumber());
  task->addPresetVariant(variant, loadedFromFile);
}

void PreviewPage::onAddDefaultPresetVariantTriggered() {
  PresetVariant variant;
  addNumberedVariant(variant, false);
}

void PreviewPage::addPresetVariant() {
  // The copy takes the current variant's own record, not a peeked one.
  endPresetVariantPeek();
  PresetVariant *current = currentVariant();
  if (current == nullptr)
    return;
  PresetVariant variant;
  variant.copyFrom(*current, false);
  addNumberedVariant(variant, false);
}

void PreviewPage::onAddPresetVariantTriggered() {
  addPresetVariant();
}

void PreviewPage::onAddPresetVariantFromFileTriggered() {
  endPresetVariantPeek();
  if (currentTask() == nullptr || currentFolders == nullptr)
    return;
  const QString fileName = askPresetToOpen(this, tr("Add saved Filter Preset to comparison"));
  if (!fileName.isEmpty())
    addPresetVariantFromFile(fileName);
}

void PreviewPage::onPresetVariantFileQuicklySelected(const QString &fileName) {
  addPresetVariantFromFile(fileName);
}

// The slot limit is tested here although addNumberedVariant tests it again, so that a full task
// neither moves the open folder nor reads the file.
void PreviewPage::addPresetVariantFromFile(const QString &fileName) {
  endPresetVariantPeek();
  ZITask *task = currentTask();
  if (task == nullptr || fileName.isEmpty() || task->variantCount >= kMaxVariants)
    return;
  if (currentFolders != nullptr)
    currentFolders->setPresetOpenDir(folderOf(fileName));
  // Starts from the defaults, so whatever the loader leaves untouched has a defined value. Since
  // it is a separate record, a failed load adds no variant.
  UserFilterParameters record = defaultFilterParameters;
  const int code = record.loadFromFile(pathToStdString(fileName).c_str());
  if (code != 0) {
    showInformation(presetLoadErrorMessage(pathToStdString(fileName), code));
    return;
  }
  PresetVariant variant;
  variant.setPreset(record, fileName);
  addNumberedVariant(variant, true);
}

// A peek lends the current variant another one's settings with no history step; every change of the
// current variant, its records or the task ends it first, so that the variant never keeps them.
void PreviewPage::peekPresetVariant(int index) {
  ZITask *task = currentTask();
  if (task == nullptr || task->currentVariant == nullptr || index < 0 || index >= task->variantCount)
    return;
  // Must come before the current settings are saved below. Going straight from variant 1 to
  // variant 2 while 0 is current would otherwise store variant 1's settings as those of 0, and its
  // own would be lost.
  endPresetVariantPeek();
  caption = task->variants[index].shortName();
  peekParameters = task->currentVariant->params();
  // Set before applyParams, so that whatever reacts to the change already sees a running peek.
  m_peekRunning = true;
  task->currentVariant->applyParams(task->variants[index].params(), false);
}

void PreviewPage::endPresetVariantPeek() {
  // Asked on every deactivation, also while the window is being destroyed: nothing of it is read then.
  if (m_peekRunning)
    endPeekOn(currentVariant());
}

void PreviewPage::endPeekOn(PresetVariant *variant) {
  if (!m_peekRunning)
    return;
  // Cleared before applyParams, so that a nested request to end the peek finds nothing to do, and
  // cleared even when no variant is left to restore.
  m_peekRunning = false;
  if (variant == nullptr)
    return;
  caption = variant->shortName();
  variant->applyParams(peekParameters, false);
}

void PreviewPage::activatePresetVariant(int index) {
  ZITask *task = currentTask();
  if (task == nullptr || index < 0 || index >= task->variantCount)
    return;
  // Ended while the old variant is still current: the restore goes to currentVariant(), which
  // after the switch would be the wrong one.
  endPresetVariantPeek();
  task->activatePresetVariant(index, false);
}

void PreviewPage::removePresetVariant(int index) {
  ZITask *task = currentTask();
  // The last variant cannot be removed, so this command leaves the task with at least one.
  if (task == nullptr || task->variantCount <= 1 || index < 0 || index >= task->variantCount)
    return;
  endPresetVariantPeek();
  task->removePresetVariant(index);
}

void PreviewPage::onPresetVariantActivated(ZITask *task, int, int presetVariantIdx) {
  if (task == nullptr)
    return;
  // A single variant needs no name to tell it apart, so the caption stays empty until there are
  // two.
  caption = task->variantCount >= 2 && presetVariantIdx >= 0 && presetVariantIdx < task->variantCount
                ? task->variants[presetVariantIdx].shortName()
                : QString();
}

void PreviewPage::onPresetVariantRemoved(ZITask *task, int) {
  if (task != nullptr && task->variantCount == 1) {
    caption.clear();
    if (previewView != nullptr)
      previewView->setVariantName(caption);
  }
  if (editorForm != nullptr)
    editorForm->updateControlsState();
}

// ---- Tuning-assist veto and menu states

void PreviewPage::onGetTuningAssistUsed(Bool &tuningAssistUsed) {
  // Asked before Apply: the filter and the veto read the current variant's own settings.
  endPresetVariantPeek();
  PresetVariant *variant = currentVariant();
  if (variant == nullptr)
    return;
  const UserFilterParameters &p = variant->params();
  if (p.tuningAssistOn == 0 && p.temporalOnly == 0 && p.temporalStrengthOnly == 0)
    return;
  showInformation(tr("Tuning Assist tool is currently being used.\nThe tuning process needs to be finished before "
                     "proceeding.\n\nPlease press the Finish button, check preview and retry."));
  // Written only to refuse. Otherwise the reference keeps the value the caller gave it.
  tuningAssistUsed = true;
}

void PreviewPage::updateMenuItemsState() {
  MainMenu *menu = editorForm != nullptr ? editorForm->mainMenu() : nullptr;
  // This one action is tested on behalf of those in presetActions, which are used below without
  // tests of their own.
  if (menu == nullptr || menu->undoLastChangeAction == nullptr)
    return;
  ZITask *task = currentTask();
  PresetVariant *variant = currentVariant();
  const bool ready = isReady();
  menu->undoLastChangeAction->setEnabled(ready && variant != nullptr && variant->canUndo());
  menu->redoLastChangeAction->setEnabled(ready && variant != nullptr && variant->canRedo());
  const QList<QAction *> presetActions = {menu->resetNoiseFilterAction, menu->resetSharpeningAction,
                                          menu->resetAllFilterAction,   menu->loadFilterPresetAction,
                                          menu->saveFilterPresetAction, menu->setDefaultPresetAction,
                                          menu->presetDescriptionAction};
  for (QAction *action : presetActions)
    action->setEnabled(ready);
  if (menu->addPresetVariantMenu != nullptr)
    menu->addPresetVariantMenu->menuAction()->setEnabled(ready && task->variantCount < kMaxVariants);
}
