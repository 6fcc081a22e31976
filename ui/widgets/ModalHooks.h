// The one place every modal thing of the program runs through: message boxes, file dialogs and dialogs.
// Inert unless a hook is set; tests and test-host runs answer through them instead of blocking.
#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>

class OSXMessageBox;
class QDialog;
class QWidget;

/// Gets the fully built box and returns the pressed standard button in place of `exec()`.
using MessageBoxHook = std::function<int(OSXMessageBox &box)>;

/// What a file dialog would have been asked.
struct FileDialogRequest {
  enum Kind { Open, Save, Folder };
  Kind kind = Open;
  QWidget *parent = nullptr;
  QString caption;
  QString folder;
  QString filter;
  QFileDialog::Options options;
};
/// Returns the chosen path, or an empty string for a cancelled dialog.
using FileDialogHook = std::function<QString(const FileDialogRequest &request)>;

/// Inspects the dialog and returns its result (QDialog::Accepted or Rejected) in place of `exec()`.
using ModalDialogHook = std::function<int(QDialog &dialog)>;

/// Each returns the hook it replaced; an empty hook restores the real modal run. Toolkit thread only.
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);
FileDialogHook setFileDialogHook(FileDialogHook hook);
ModalDialogHook setModalDialogHook(ModalDialogHook hook);
bool hasMessageBoxHook();

/// `box.exec()`, or the hook's answer.
int runMessageBox(OSXMessageBox &box);
/// The file-dialog options the current look adds: the toolkit's own dialog in the dark look.
QFileDialog::Options fileDialogLookOptions();
/// The toolkit's file dialog for the request (with the look's options), or the hook's answer; not trimmed.
QString runFileDialog(const FileDialogRequest &request);
/// Every modal dialog of the program runs its `exec()` through here.
int execModalDialog(QDialog &dialog);

/// The answer nobody gives: the box's default button, else its escape button, else its reject or No
/// button, else its only (or first) button.
int automaticAnswer(const OSXMessageBox &box);
/// "<title word>: <message>", the line a test-host run prints for a box.
QString messageBoxLine(const OSXMessageBox &box);

/// What the automatic answer picks: the box's default rule, else its first accepting button (Yes, OK,
/// Retry, Save) or its first declining one (No, Cancel), falling back to the default rule.
enum class AutoAnswerChoice { Default, Yes, No };
void setAutoAnswerChoice(AutoAnswerChoice choice);
AutoAnswerChoice autoAnswerChoice();

/// Installs the hooks of unattended runs: boxes answered automatically with their line on standard
/// error, dialogs rejected, file dialogs cancelled.
void installAutoAnswerHooks();
/// True while the hooks of `installAutoAnswerHooks` are the installed message-box hook.
bool autoAnswerHooksInstalled();
/// True when the environment asks for unattended answers (ZI_TEST_AUTO_ANSWER exactly "1"); always false
/// in builds without test hooks.
bool autoAnswerRequested();
/// Installs the auto-answer hooks once per process when requested; later calls do nothing.
void installAutoAnswerHooksIfRequested();
