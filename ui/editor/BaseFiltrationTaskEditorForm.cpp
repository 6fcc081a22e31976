// The editor window's base.
#include "ui/editor/BaseFiltrationTaskEditorForm.h"

#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>

// Carries what the editor window needs apart from its pages: the current task, the editor mode,
// the title updates, the modal loop and the signals that tell listeners about changes. setTask
// swaps the task and announces it in a fixed order, while the emit methods let other objects raise
// the window's signals. runModal blocks in a local event loop until closeEvent ends it; a window
// not run modally ends the application's loop instead.
int registerZITaskPtrMetaType() {
  // The static initializer registers the types on the first call; later calls just return the
  // stored id.
  static const int id = [] {
    registerZITaskMetaTypes();
    return qMetaTypeId<ZITask *>();
  }();
  return id;
}

BaseFiltrationTaskEditorForm::BaseFiltrationTaskEditorForm(QWidget *parent, ZITask *task, int flags)
    : QMainWindow(dialogParent(parent, false)), DPICapable(this), m_flags(flags), m_task(task) {
  registerZITaskPtrMetaType();
}

BaseFiltrationTaskEditorForm::~BaseFiltrationTaskEditorForm() {
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applySystemStyle();
}

void BaseFiltrationTaskEditorForm::runModal() {
  // Clears the flag and the loop's address however the loop is left.
  struct RunGuard {
    BaseFiltrationTaskEditorForm *form;
    ~RunGuard() {
      form->m_eventLoop = nullptr;
      form->m_runningModally = false;
    }
  };
  m_runningModally = true;
  RunGuard guard{this};
  show();
  QEventLoop loop;
  m_eventLoop = &loop;
  // Blocks until closeEvent calls exit on this loop. The window's events are handled inside it
  // meanwhile.
  loop.exec(QEventLoop::AllEvents);
}

void BaseFiltrationTaskEditorForm::setTask(ZITask *task) {
  ZITask *oldTask = m_task;
  m_task = task;
  // m_task already holds the new task here, so listeners that ask the form see the new one and get
  // the old one only as an argument. The old task is not deleted.
  emit taskChanged(oldTask, task);
  if (task)
    task->applied = false;
  // An editorPage of -1 means no page to restore. The flag stays true through the image signal and
  // the updates below, until setCurrentPage has run. It is false for a null task, which also
  // guards the later use of task->editorPage.
  m_viewIndexPending = task && task->editorPage != -1;
  emitSrcImageChanged(true);
  updateWindowTitle(QString(), -1);
  updateControlsState();
  if (m_viewIndexPending) {
    setCurrentPage(task->editorPage);
    m_viewIndexPending = false;
  }
  emit afterTaskChanged();
}

void BaseFiltrationTaskEditorForm::setEditorMode(int mode) {
  // Setting the same mode again emits nothing, so a listener that sets the mode it was just told
  // of causes no endless round.
  if (mode == m_editorMode)
    return;
  m_editorMode = mode;
  emit editorModeChanged();
}

void BaseFiltrationTaskEditorForm::setLastOperationTime(const QString &name, int ms) {
  m_lastOperationName = name;
  m_lastOperationTime = ms;
  updateWindowTitle(m_lastOperationName, m_lastOperationTime);
}

void BaseFiltrationTaskEditorForm::updateControlsState() {
  // Listeners are told first, then the menu items are updated, and the separators are tidied last,
  // when the items have their new state.
  emit controlsStateChanged();
  if (m_mainMenu) {
    m_mainMenu->updateItemsState();
    m_mainMenu->tidyMenuSeparators();
  }
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanging(Bool &allowChange) {
  emit srcImageChanging(allowChange);
}

void BaseFiltrationTaskEditorForm::emitBeforeSrcImageChanged() {
  emit beforeSrcImageChanged();
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanged(bool mainImageChanged) {
  emit srcImageChanged(mainImageChanged);
}

void BaseFiltrationTaskEditorForm::emitApplyFilterStarted() {
  emit applyFilterStarted();
}

void BaseFiltrationTaskEditorForm::emitApplyFilterFinished(ZITask *task, Bool success) {
  emit applyFilterFinished(task, success);
}

void BaseFiltrationTaskEditorForm::emitOptionsChanged() {
  // The title shows the processor and GPU use, which the options may have changed.
  updateWindowTitle(QString(), -1);
  emit optionsChanged();
}

Bool BaseFiltrationTaskEditorForm::isTuningAssistUsed() {
  Bool used(false);
  // The answer comes back through the reference: directly connected listeners set it before emit
  // returns. With none connected it stays false.
  emit getTuningAssistUsed(used);
  return used;
}

void BaseFiltrationTaskEditorForm::emitTaskChangedEmittedByQueue() {
  emit taskChangedEmittedByQueue();
}

void BaseFiltrationTaskEditorForm::closeEvent(QCloseEvent *event) {
  Bool allowClose(true);
  emit formClosing(allowClose);
  // The event is refused in advance so that a listener's veto, given by setting allowClose to
  // false, can simply return and leave the window open. Only the end of the method accepts it.
  event->ignore();
  if (!allowClose)
    return;
  emit formClosed();
  if (m_runningModally) {
    if (m_eventLoop)
      m_eventLoop->exit(0);
  } else {
    QCoreApplication::exit(0);
  }
  event->accept();
}

// Returning true swallows the event, which hides ordinary tooltips while hints are switched off. A
// QForceToolTipEvent still passes, and without options no tooltip is held back.
bool BaseFiltrationTaskEditorForm::eventFilter(QObject *watched, QEvent *event) {
  // Every event of the process passes here: the type comes first.
  if (event->type() == QEvent::ToolTip && globalOptions && !globalOptions->m_showToolHints &&
      !dynamic_cast<QForceToolTipEvent *>(event))
    return true;
  return QMainWindow::eventFilter(watched, event);
}

BaseFiltrationTaskEditorForm *currentEditorForm() {
  // The cast gives null when there is no current window or it is of another class, so callers must
  // test the result.
  return qobject_cast<BaseFiltrationTaskEditorForm *>(currentEditorWindow);
}
