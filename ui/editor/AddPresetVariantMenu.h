// The menu that offers the ways to add a filter preset variant, with a quick-load list of the preset folder.
#pragma once

#include "ui/widgets/ActionMenus.h"

class FolderMenuManager;

/// Reports the user's choice by signals; the preview page carries it out. Owned by its parent; toolkit
/// thread only.
class AddPresetVariantMenu : public ActionsMenu {
  Q_OBJECT
public:
  AddPresetVariantMenu(bool withTitle, QWidget *parent = nullptr);
  ~AddPresetVariantMenu() override;

  QAction *duplicateAction;
  QAction *defaultPresetAction;
  ActionsMenu *quickLoadMenu;
  QAction *loadPresetAction;
  /// Null until the menu first opens; replaced on every opening.
  FolderMenuManager *folderMenuManager = nullptr;

signals:
  void presetVariantFileQuicklySelected(const QString &fileName);
  void addDefaultPresetVariantTriggered();
  void addPresetVariantTriggered();
  void addPresetVariantFromFileTriggered();

public slots:
  void onAddPresetVariantMenuAboutToShow();
  void onQuickLoadPresetMenuAboutToShow();
};
