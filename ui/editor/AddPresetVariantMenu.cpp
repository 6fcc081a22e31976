// The menu that offers the ways to add a filter preset variant.
#include "ui/editor/AddPresetVariantMenu.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/FolderMenuManager.h"

// Builds the menu for adding a preset variant and passes the user's choice on as signals:
// duplicate, default preset, a preset from the submenu or one loaded from a file. The submenu is
// filled on demand. Opening the outer menu empties it and creates a FolderMenuManager for the
// current preset folder; opening the submenu then lets that manager fill it, so the outer handler
// has to run first.
AddPresetVariantMenu::AddPresetVariantMenu(bool withTitle, QWidget *parent) : ActionsMenu(parent) {
  setTitle(tr("New &Variant"));
  addGroup(0, false);
  addTitle(0, 0, withTitle ? tr("Add New Variant") : QString());

  duplicateAction = new QAction(tr("Duplicate"), this);
  QFont font = duplicateAction->font();
  font.setWeight(75);
  duplicateAction->setFont(font);
  addAction(duplicateAction);
  defaultPresetAction = new QAction(tr("Default Preset"), this);
  addAction(defaultPresetAction);
  quickLoadMenu = new ActionsMenu(this);
  quickLoadMenu->setTitle(tr("Select Preset"));
  addMenu(quickLoadMenu);
  loadPresetAction = new QAction(tr("Load Preset..."), this);
  insertExistingAction(nullptr, loadPresetAction, false, false, 0, 0);

  connect(duplicateAction, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantTriggered);
  connect(defaultPresetAction, &QAction::triggered, this, &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
  connect(loadPresetAction, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
  connect(this, &QMenu::aboutToShow, this, &AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow);
  connect(quickLoadMenu, &QMenu::aboutToShow, this, &AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow);
}

AddPresetVariantMenu::~AddPresetVariantMenu() {
  // The quick-load entries point at the manager; the menus go with the base.
  quickLoadMenu->clear();
  // Still null if the menu was never opened, which delete accepts.
  delete folderMenuManager;
}

void AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow() {
  quickLoadMenu->menuAction()->setVisible(true);
  // The entries go before the old manager is deleted, since they point at it.
  quickLoadMenu->clear();
  if (folderMenuManager != nullptr) {
    disconnect(folderMenuManager, &FolderMenuManager::fileSelected, this,
               &AddPresetVariantMenu::presetVariantFileQuicklySelected);
    delete folderMenuManager;
  }
  // The folder is read again at every opening, so a changed setting takes effect the next time.
  // Without options the path is empty, and the submenu handler then does not use the manager.
  const QString presetDir = globalOptions != nullptr ? globalOptions->m_presetDir : QString();
  folderMenuManager = new FolderMenuManager(QStringLiteral("*.zpr"), presetDir);
  connect(folderMenuManager, &FolderMenuManager::fileSelected, this,
          &AddPresetVariantMenu::presetVariantFileQuicklySelected);
}

void AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow() {
  // An empty folder setting would list the working folder.
  const bool hasFolder = globalOptions != nullptr && !globalOptions->m_presetDir.isEmpty();
  if (folderMenuManager != nullptr && hasFolder)
    folderMenuManager->buildMenu(quickLoadMenu, true, presetFolderEntryLessThan, tr("Preset Folder"));
  // Covers an unset folder as well as one that yielded no entries. Once the placeholder is there
  // the list is no longer empty, so showing the submenu again does not add a second one.
  if (quickLoadMenu->actions().isEmpty()) {
    QAction *none = quickLoadMenu->addAction(tr("No Presets Found"));
    none->setEnabled(false);
  }
}
