// The plug-in's editor window: the profile and filter settings pages in tabs, the menu bar, the navigator,
// Cancel and Apply, with the start-up checks once it is on screen.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "filtrationTaskEditorForm" (the generated class lives in
/// Zolt8Space).
inline QString filtrationTaskEditorFormTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("filtrationTaskEditorForm", text, disambiguation);
}

#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui_FiltrationTaskEditorForm.h"

class QSizeGrip;

/// The editor window that Start creates over its task, runs with `runModal` and deletes. Owns its pages,
/// menu bar and navigator panel through the toolkit; never the task. Page slots 1 (profile) and 2 (filter
/// settings) are filled; 0 and 3 stay empty. Toolkit thread only.
class FiltrationTaskEditorForm : public BaseFiltrationTaskEditorForm,
                                 public Zolt8Space::Ui::filtrationTaskEditorForm {
  Q_OBJECT
public:
  static constexpr int kPageSlots = 4;
  static constexpr int kTabCount = 2;

  FiltrationTaskEditorForm(QWidget *parent, ZITask *task, int flags);
  // The form's member of the same name is the same menu.
  using BaseFiltrationTaskEditorForm::mainMenu;
  ~FiltrationTaskEditorForm() override;

  void setTask(ZITask *task) override;
  QString windowTitleText() override;
  void updateWindowTitle(const QString &extra, int value) override;
  int currentPageIndex() override;
  void setCurrentPage(int page) override;
  bool isCurrentPage(CommonEditorPage *page) override;
  ZoomView *currentMainZoomView() override;
  void setEditorMode(int mode) override;
  int currentSidePanelLeft() override;
  void updateDPI() override;

  /// The page of slot 0..3, null for an empty slot.
  CommonEditorPage *page(int slot) const;
  /// The event types of the window, registered by the first window.
  static int menuCleanUpEventType();
  static int startupChecksEventType();
  /// How often the title was set (tests see that an equal text is not set again).
  int titleSetCount() const { return m_titleSetCount; }

public slots:
  void updateControlsState() override;
  void emitSrcImageChanged(bool mainImageChanged) override;
  void onNavigatorUnfoldStateChanged();
  void toggleNavigator() override;
  void onNavigatorPositionChangedFromMenu() override;
  void onNavigatorPositionChangedFromNavigator() override;

private slots:
  void onModeTabsCurrentChanged(int newIndex);
  void onZoomIndexChangedOnPage(int zoomIndex);
  void onZoomIndexChangedInMainMenu(int zoomIndex);
  void onViewerModeChangedOnPage(int viewerMode, int viewerLayout);
  void onViewerModeChangedInMainMenu(int viewerMode, int viewerLayout);
  void onStylistStyleChanged();
  void applyPlugin();
  void applyPluginDelayed();
  void cancelPlugin();
  void actionSetupButtonClicked();
  void onFreqImageAllocateFailed();
  void onTaskWorkingImageChanged();
  void onTaskScanTypeChanged();
  void onTaskGammaChanged();
  void onPresetVariantIndexChanged(ZITask *task);
  void onNextLayout();
  void onPrevLayout();

protected:
  bool event(QEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void showEvent(QShowEvent *e) override;

private:
  void connectPage(CommonEditorPage *page);
  void disconnectPage(CommonEditorPage *page);
  void connectTask(ZITask *task, bool doConnect);
  CommonEditorPage *pageOfTab(int tab) const;
  bool workingImageHasPixels() const;
  /// True when no box or dialog other than this window is open and the task runs no work: a box of the
  /// start-up checks then opens alone.
  bool isIdleForStartupChecks() const;
  /// True while a text field of this window has the focus: Return stays with it.
  bool textInputHasFocus() const;
  void rebuildButtons();

  QString m_titleExtra;
  int m_titleValue = -1;
  bool m_firstShowPending = true;
  CommonEditorPage *m_pages[kPageSlots] = {nullptr, nullptr, nullptr, nullptr};
  int m_tabToPage[kTabCount] = {1, 2};
  int m_pageToTab[kPageSlots] = {-1, 0, 1, -1};
  int m_handledTabIndex = 0;
  int m_currentTabIndex = 0;
  QSizeGrip *m_sizeGrip = nullptr;
  int m_titleSetCount = 0;
};
