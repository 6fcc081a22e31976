// The editor window's base: the current task, the editor mode, the broadcast signals of the pages, the
// modal run inside the host's call and the close protocol with its veto.
#pragma once

#include "task/TaskTypes.h"
#include "ui/widgets/DPICapable.h"

#include <QMainWindow>
#include <QString>

class CommonEditorPage;
class MainMenu;
class NavigatorSidePanel;
class QEventLoop;
class ZITask;
class ZoomView;

/// The toolkit's meta-type id of `ZITask*`, the same on every call; the task core registers it once.
int registerZITaskPtrMetaType();

/// The abstract editor window. The host bridge owns it and runs it with `runModal`; it does not own the
/// task. Pages, side panels and toolbars connect to its signals once and learn of every change through
/// them. Page slots: 0 input, 1 device noise profile, 2 noise filter settings, 3 output. Editor mode:
/// 0 Beginner, 1 Advanced. Toolkit thread only: every signal is emitted and received there, and the
/// `Bool&` answers work only through direct connections.
class BaseFiltrationTaskEditorForm : public QMainWindow, public DPICapable {
  Q_OBJECT
public:
  BaseFiltrationTaskEditorForm(QWidget *parent, ZITask *task, int flags);
  ~BaseFiltrationTaskEditorForm() override;

  ZITask *task() const { return m_task; }
  int editorMode() const { return m_editorMode; }
  NavigatorSidePanel *navigator() const { return m_navigator; }
  MainMenu *mainMenu() const { return m_mainMenu; }
  int flags() const { return m_flags; }
  bool isRunningModally() const { return m_runningModally; }
  /// The previous page's main view, kept by the window across a tab switch.
  ZoomView *previousMainView() const { return m_previousMainView; }

  /// Shows the window and runs a local event loop until it has closed.
  void runModal();

  virtual void setTask(ZITask *task);
  virtual QString windowTitleText() = 0;
  virtual void updateWindowTitle(const QString &extra, int value) = 0;
  virtual int currentPageIndex() = 0;
  virtual void setCurrentPage(int page) = 0;
  virtual bool isCurrentPage(CommonEditorPage *page) = 0;
  virtual ZoomView *currentMainZoomView() = 0;
  virtual void setEditorMode(int mode);
  virtual int currentSidePanelLeft() = 0;

  /// The Advanced editor mode is on.
  bool isAdvancedMode() const { return m_editorMode != 0; }
  int sidePanelAreaLeft() { return currentSidePanelLeft(); }
  /// Remembers the last engine operation and its time (ms) and refreshes the title with them.
  void setLastOperationTime(const QString &name, int ms);
  QString lastOperationName() const { return m_lastOperationName; }
  int lastOperationTime() const { return m_lastOperationTime; }

  /// Holds back ordinary tool tips of the whole process while `ShowToolHints` is off; forced ones pass.
  bool eventFilter(QObject *watched, QEvent *event) override;

signals:
  void taskChanged(ZITask *oldTask, ZITask *newTask);
  void afterTaskChanged();
  void controlsStateChanged();
  void srcImageChanging(Bool &allowChange);
  void beforeSrcImageChanged();
  void srcImageChanged(bool mainImageChanged);
  void applyFilterStarted();
  void applyFilterFinished(ZITask *task, Bool success);
  void optionsChanged();
  void taskChangedEmittedByQueue();
  void getTuningAssistUsed(Bool &tuningAssistUsed);
  void editorModeChanged();
  void currentViewIndexChanging(int newIndex, bool &lock);
  void currentViewIndexChanged();
  void formClosing(Bool &allowClose);
  void formClosed();

public slots:
  virtual void updateControlsState();
  virtual void emitSrcImageChanging(Bool &allowChange);
  virtual void emitBeforeSrcImageChanged();
  virtual void emitSrcImageChanged(bool mainImageChanged);
  virtual void emitApplyFilterStarted();
  virtual void emitApplyFilterFinished(ZITask *task, Bool success);
  virtual void emitOptionsChanged();
  virtual Bool isTuningAssistUsed();
  virtual void emitTaskChangedEmittedByQueue();
  virtual void toggleNavigator() = 0;
  virtual void onNavigatorPositionChangedFromMenu() = 0;
  virtual void onNavigatorPositionChangedFromNavigator() = 0;

protected:
  void closeEvent(QCloseEvent *event) override;

  int m_editorMode = 1;
  bool m_runningModally = false;
  QEventLoop *m_eventLoop = nullptr;
  /// Set by `setTask` while the new task's page is still to be selected; the window's image-change
  /// handling reads it to post its fit instead of fitting at once.
  bool m_viewIndexPending = false;
  int m_flags;
  NavigatorSidePanel *m_navigator = nullptr;
  ZITask *m_task;
  ZoomView *m_previousMainView = nullptr;
  MainMenu *m_mainMenu = nullptr;

private:
  QString m_lastOperationName;
  int m_lastOperationTime = -1;
};

/// `currentEditorWindow` as the editor window, null while none runs.
BaseFiltrationTaskEditorForm *currentEditorForm();
