// The modal hooks: message boxes, file dialogs and dialogs, with the answers of unattended runs.
#include "ui/widgets/ModalHooks.h"

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>

#include <cstdio>
#include <utility>

namespace {

// Sends message boxes, file dialogs and other dialogs through three replaceable hooks kept in
// globals: a hook that is set gives the answer, otherwise the toolkit's blocking call runs.
// Unattended runs use the same setters, with a box hook that prints the box's line and picks a
// button, and two more that reject dialogs and cancel file dialogs. The answer choice is stored
// apart from the hooks and read anew for each automatically answered box, so it may change after
// installation.
MessageBoxHook g_messageBoxHook;
FileDialogHook g_fileDialogHook;
ModalDialogHook g_modalDialogHook;
// Set only while the installed message-box hook is the automatic one.
bool g_autoAnswerInstalled = false;
AutoAnswerChoice g_autoAnswerChoice = AutoAnswerChoice::Default;

int chosenAnswer(const OSXMessageBox &box) {
  if (g_autoAnswerChoice == AutoAnswerChoice::Default)
    return automaticAnswer(box);
  const bool yes = g_autoAnswerChoice == AutoAnswerChoice::Yes;
  // Both arrays are in order of preference, not in the box's button order: with Yes chosen, a box
  // offering Save and Retry answers Retry. With No chosen, a box that has only OK offers nothing
  // to decline and ends at the default rule.
  const QMessageBox::StandardButton accepting[] = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Retry,
                                                   QMessageBox::Save};
  const QMessageBox::StandardButton declining[] = {QMessageBox::No, QMessageBox::Cancel};
  if (yes) {
    for (QMessageBox::StandardButton button : accepting) {
      if (box.button(button) != nullptr)
        return button;
    }
  } else {
    for (QMessageBox::StandardButton button : declining) {
      if (box.button(button) != nullptr)
        return button;
    }
  }
  return automaticAnswer(box);
}

int answerAutomatically(OSXMessageBox &box) {
  std::fprintf(stderr, "%s\n", messageBoxLine(box).toUtf8().constData());
  std::fflush(stderr);
  return chosenAnswer(box);
}

} // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
  g_autoAnswerInstalled = false;
  return std::exchange(g_messageBoxHook, std::move(hook));
}

FileDialogHook setFileDialogHook(FileDialogHook hook) {
  return std::exchange(g_fileDialogHook, std::move(hook));
}

ModalDialogHook setModalDialogHook(ModalDialogHook hook) {
  return std::exchange(g_modalDialogHook, std::move(hook));
}

bool hasMessageBoxHook() {
  return static_cast<bool>(g_messageBoxHook);
}

int runMessageBox(OSXMessageBox &box) {
  if (g_messageBoxHook)
    return g_messageBoxHook(box);
  return box.exec();
}

QFileDialog::Options fileDialogLookOptions() {
  // A platform's own dialog takes no style sheet: in the dark look the toolkit's dialog shows it.
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  return stylist != nullptr && !stylist->isSystemStyle() ? QFileDialog::DontUseNativeDialog : QFileDialog::Options();
}

QString runFileDialog(const FileDialogRequest &request) {
  if (g_fileDialogHook)
    return g_fileDialogHook(request);
  // The look's options are added for the real dialog only; a hook gets the request just as the
  // caller made it.
  const QFileDialog::Options options = request.options | fileDialogLookOptions();
  switch (request.kind) {
  case FileDialogRequest::Open:
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.folder, request.filter, nullptr,
                                        options);
  case FileDialogRequest::Save:
    return QFileDialog::getSaveFileName(request.parent, request.caption, request.folder, request.filter, nullptr,
                                        options);
  case FileDialogRequest::Folder:
    return QFileDialog::getExistingDirectory(request.parent, request.caption, request.folder, options);
  }
  return QString();
}

int execModalDialog(QDialog &dialog) {
  if (g_modalDialogHook)
    return g_modalDialogHook(dialog);
  return dialog.exec();
}

int automaticAnswer(const OSXMessageBox &box) {
  QAbstractButton *button = box.defaultButton();
  if (button == nullptr)
    button = box.escapeButton();
  const QList<QAbstractButton *> buttons = box.buttons();
  // The null test in the condition skips the search when a default or escape button was found and
  // ends it at the first match. A Yes and No box with neither of them set answers No, whose role
  // is `NoRole`.
  for (int i = 0; button == nullptr && i < buttons.size(); ++i) {
    const QMessageBox::ButtonRole role = box.buttonRole(buttons[i]);
    if (role == QMessageBox::RejectRole || role == QMessageBox::NoRole)
      button = buttons[i];
  }
  if (button == nullptr && !buttons.isEmpty())
    button = buttons.first();
  // A box without buttons gives `NoButton`, and so does a custom button, which has no standard
  // value.
  return button != nullptr ? box.standardButton(button) : QMessageBox::NoButton;
}

QString messageBoxLine(const OSXMessageBox &box) {
  return box.text() + QStringLiteral(": ") + box.informativeText();
}

void setAutoAnswerChoice(AutoAnswerChoice choice) {
  g_autoAnswerChoice = choice;
}

AutoAnswerChoice autoAnswerChoice() {
  return g_autoAnswerChoice;
}

void installAutoAnswerHooks() {
  setMessageBoxHook(answerAutomatically);
  // Has to come after `setMessageBoxHook`, which clears the flag on each call so that any other
  // hook ends the automatic state.
  g_autoAnswerInstalled = true;
  setModalDialogHook([](QDialog &dialog) {
    // `exec()` never runs here, so `reject()` is what sets the dialog's result and emits its
    // `finished` and `rejected` signals.
    dialog.reject();
    return static_cast<int>(QDialog::Rejected);
  });
  setFileDialogHook([](const FileDialogRequest &) { return QString(); });
}

bool autoAnswerHooksInstalled() {
  return g_autoAnswerInstalled;
}

void installAutoAnswerHooksIfRequested() {
  static bool checked = false;
  if (checked)
    return;
  // Set whatever the request says: the first call decides for the whole process, and later calls
  // cannot overwrite hooks set in the meantime.
  checked = true;
  if (autoAnswerRequested())
    installAutoAnswerHooks();
}
