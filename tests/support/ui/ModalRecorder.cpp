// Test answers for every modal run.
#include "tests/support/ui/ModalRecorder.h"

#include "ui/widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

// Answers message boxes, dialogs and file dialogs from queues so that tests run without a user,
// and picks popup menu entries by key press. The recorder's hooks capture it by pointer, so it
// must live through the modal runs it answers, and nested recorders must be destroyed in reverse
// order to restore the right hooks. A separate set of hooks reports a test failure for each modal
// run.
ModalRecorder::ModalRecorder() : m_previousWasAutoAnswer(autoAnswerHooksInstalled()) {
  m_previousBox = setMessageBoxHook([this](OSXMessageBox &box) {
    // The inspector runs before the texts are read, so a change it makes to the box shows up in
    // the record.
    if (m_inspector)
      m_inspector(box);
    RecordedBox recorded;
    recorded.title = box.text();
    recorded.message = box.informativeText();
    recorded.line = messageBoxLine(box);
    if (!m_buttons.empty()) {
      recorded.answer = m_buttons.front();
      m_buttons.pop_front();
    } else {
      recorded.answer = automaticAnswer(box);
    }
    boxes.push_back(recorded);
    return recorded.answer;
  });
  m_previousDialog = setModalDialogHook([this](QDialog &dialog) {
    dialogTitles.push_back(dialog.windowTitle());
    int result = QDialog::Rejected;
    if (!m_dialogResults.empty()) {
      result = m_dialogResults.front();
      m_dialogResults.pop_front();
    }
    // done() also closes the dialog and emits its signals, so code connected to them runs as after
    // a real click.
    dialog.done(result);
    return result;
  });
  m_previousFile = setFileDialogHook([this](const FileDialogRequest &request) {
    fileRequests.push_back(request);
    if (m_fileAnswers.empty())
      return QString();
    const QString answer = m_fileAnswers.front();
    m_fileAnswers.pop_front();
    return answer;
  });
}

ModalRecorder::~ModalRecorder() {
  // This was read in the initializer list, before the first hook was replaced. The automatic hooks
  // are installed afresh rather than moved back.
  if (m_previousWasAutoAnswer) {
    installAutoAnswerHooks();
    return;
  }
  setMessageBoxHook(std::move(m_previousBox));
  setModalDialogHook(std::move(m_previousDialog));
  setFileDialogHook(std::move(m_previousFile));
}

QStringList ModalRecorder::messages() const {
  QStringList out;
  for (const RecordedBox &box : boxes)
    out.push_back(box.message);
  return out;
}

void installUnexpectedModalHooks() {
  // These hooks capture nothing, so they may stay installed after this function returns.
  setMessageBoxHook([](OSXMessageBox &box) {
    ADD_FAILURE() << "unexpected message box: " << messageBoxLine(box).toStdString();
    return automaticAnswer(box);
  });
  setModalDialogHook([](QDialog &dialog) {
    ADD_FAILURE() << "unexpected modal dialog: " << dialog.windowTitle().toStdString();
    dialog.reject();
    return static_cast<int>(QDialog::Rejected);
  });
  setFileDialogHook([](const FileDialogRequest &request) {
    ADD_FAILURE() << "unexpected file dialog: " << request.caption.toStdString();
    return QString();
  });
}

void PopupDriver::chooseNext(const QString &entry) {
  // The timer fires inside the menu's exec() loop, so call this before exec() and keep the driver
  // alive until then. If no menu is open at that moment, seen stays as it was.
  QTimer::singleShot(0, [this, entry]() {
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (menu == nullptr)
      return;
    seen = true;
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions()) {
      if (!action->isVisible() || action->isSeparator())
        continue;
      entries.push_back(action->text());
      // The text must match exactly, any mnemonic ampersand included; among equal entries the last
      // one wins.
      if (!entry.isEmpty() && action->text() == entry)
        chosen = action;
    }
    if (chosen == nullptr) {
      // Without this close, exec() would go on waiting for a user.
      menu->close();
      return;
    }
    // Through the menu's own key handling, so that exec() returns the entry as for a click.
    menu->setActiveAction(chosen);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
  });
}
