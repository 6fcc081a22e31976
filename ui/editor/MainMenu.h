// The editor window's menu bar: every command as an entry, the window-wide shortcuts without one, the
// editor-mode corner bar, and which entries and shortcuts are live.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMenuBar>

class ActionsMenu;
class AddPresetVariantMenu;
class QActionGroup;
class QMenu;
class QShortcut;

/// A command entry of the main menu; the type tells command entries from separators and submenu entries.
class ActionEx : public QAction {
  Q_OBJECT
public:
  using QAction::QAction;
};

/// The menu bar of the editor window, owned by the window. Built by `createMenus` and `assembleMenuBar`;
/// every member is null before. Toolkit thread only.
class MainMenu : public QMenuBar, public DPIReady {
  Q_OBJECT
public:
  explicit MainMenu(QWidget *parent = nullptr);
  ~MainMenu() override;

  void createMenus();
  void assembleMenuBar();
  ActionEx *createAction(const QString &text, const QString &iconName, const QKeySequence &shortcut,
                         QAction::MenuRole role);

  /// Start code 0 entry, 1 presets, 2 optimizer, 3 performance; tells the window when accepted.
  void showOptionsDialog(int startCode);

  /// Takes the entry's shortcuts into `parkedShortcuts` when it has any (replacing an older list).
  void parkShortcuts(QAction *action);
  /// Hides the entries nothing but their menu listens to, then the menus left without a visible entry.
  void hideUnconnectedActions();
  /// Shown only when available and connected; hiding parks the shortcuts, showing gives them back.
  void setActionAvailable(QAction *action, bool available);
  /// Parks or gives back the shortcuts of the submenu's entries and shows its own entry accordingly.
  void setMenuAvailable(QMenu *menu, bool available);
  /// Moves the source's live (else parked) shortcut list to the target, parked when it is hidden.
  void exchangeShortcuts(QAction *source, QAction *target);
  /// Hides the separators that would stand first, twice in a row or last in each menu of the bar.
  void tidyMenuSeparators();

  QMenu *effectMenu = nullptr;
  QMenu *viewMenu = nullptr;
  QMenu *profileMenu = nullptr;
  QMenu *filterMenu = nullptr;
  QMenu *toolsMenu = nullptr;
  QMenu *helpMenu = nullptr;
  QMenu *updatesMenu = nullptr;
  QMenu *editorModeMenu = nullptr;
  ActionsMenu *zoomMenu = nullptr;
  ActionsMenu *viewerModeMenu = nullptr;
  QMenu *navigatorMenu = nullptr;
  AddPresetVariantMenu *addPresetVariantMenu = nullptr;
  QMenuBar *cornerMenuBar = nullptr;

  ActionEx *applyAction = nullptr;
  ActionEx *exitProgramAction = nullptr;
  QAction *zoomFitAction = nullptr;
  QAction *zoomInAction = nullptr;
  QAction *zoomOutAction = nullptr;
  QAction *nextSplitModeAction = nullptr;
  QAction *prevSplitModeAction = nullptr;
  ActionEx *navigatorTopLeftAction = nullptr;
  ActionEx *navigatorBottomLeftAction = nullptr;
  ActionEx *showNavigatorAction = nullptr;
  ActionEx *newProfileAction = nullptr;
  ActionEx *loadProfileAction = nullptr;
  ActionEx *autoMatchAction = nullptr;
  ActionEx *saveProfileAction = nullptr;
  ActionEx *autoProfileAction = nullptr;
  ActionEx *autoProfileCalibrationTargetAction = nullptr;
  ActionEx *smartProfileAction = nullptr;
  ActionEx *autoFineTuneAction = nullptr;
  ActionEx *fineTuneAction = nullptr;
  ActionEx *undoLastFineTuningAction = nullptr;
  ActionEx *autoCompleteAction = nullptr;
  ActionEx *resetFineTuningAction = nullptr;
  ActionEx *profileViewerAction = nullptr;
  ActionEx *undoLastChangeAction = nullptr;
  ActionEx *redoLastChangeAction = nullptr;
  ActionEx *resetNoiseFilterAction = nullptr;
  ActionEx *resetSharpeningAction = nullptr;
  ActionEx *resetAllFilterAction = nullptr;
  ActionEx *loadFilterPresetAction = nullptr;
  ActionEx *saveFilterPresetAction = nullptr;
  ActionEx *setDefaultPresetAction = nullptr;
  ActionEx *presetDescriptionAction = nullptr;
  ActionEx *calibrationTargetAction = nullptr;
  ActionEx *batchProfilerAction = nullptr;
  ActionEx *profileConverterAction = nullptr;
  ActionEx *beginnerModeAction = nullptr;
  ActionEx *advancedModeAction = nullptr;
  ActionEx *optionsAction = nullptr;
  ActionEx *helpAction = nullptr;
  ActionEx *readmeAction = nullptr;
  ActionEx *whatsNewAction = nullptr;
  ActionEx *howtoAction = nullptr;
  ActionEx *webPageAction = nullptr;
  ActionEx *forumAction = nullptr;
  ActionEx *reportBugAction = nullptr;
  ActionEx *emailSupportAction = nullptr;
  ActionEx *aboutAction = nullptr;
  ActionEx *updateToAction = nullptr;

  QActionGroup *navigatorPositionGroup = nullptr;
  QActionGroup *editorModeGroup = nullptr;
  QShortcut *zoomInAltShortcut = nullptr;
  QShortcut *performanceShortcut = nullptr;
  QShortcut *optimizerShortcut = nullptr;

  QHash<QAction *, QList<QKeySequence>> parkedShortcuts;

signals:
  void zoomIndexChanged(int zoomIndex);
  void viewerModeChanged(int viewerMode, int viewerLayout);

public slots:
  void exitProgramActionTriggered();
  void onViewerModeChanged();
  void calibrationTargetActionTriggered();
  void batchProfilerActionTriggered();
  void profileConverterActionTriggered();
  void onChangeModeActionTriggered();
  void optionsActionTriggered();
  void onPerformanceShortcutActivated();
  void onOptimizerShortcutActivated();
  void helpActionTriggered();
  void readmeActionTriggered();
  void whatsNewActionTriggered();
  void howtoActionTriggered();
  void webPageActionTriggered();
  void forumActionTriggered();
  void reportBugActionTriggered();
  void emailSupportActionTriggered();
  void aboutActionTriggered();
  void updateToActionTriggered();
  /// Help is enabled exactly when the help file was found.
  virtual void updateItemsState();

private:
  /// True when something besides the entry's menus and group listens to its triggered signal.
  bool hasOwnReceiver(QAction *action) const;
  QAction *separator();
};
