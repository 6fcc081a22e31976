// Test answers for every modal run: recorders over the modal hooks, the failing default and a popup driver.
#pragma once

#include "ui/widgets/ModalHooks.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class QMenu;

/// One message box as the hook saw it.
struct RecordedBox {
  QString title;
  QString message;
  /// "<title>: <message>", the line of unattended runs.
  QString line;
  int answer = 0;
};

/// Installs recording hooks for its lifetime and puts the previous ones back. Boxes are answered from
/// the queue, else automatically; dialogs from their queue, else rejected; file dialogs from their
/// queue, else cancelled. Toolkit thread only.
class ModalRecorder {
public:
  ModalRecorder();
  ~ModalRecorder();
  ModalRecorder(const ModalRecorder &) = delete;
  ModalRecorder &operator=(const ModalRecorder &) = delete;

  void queueButton(int button) { m_buttons.push_back(button); }
  void queueDialogResult(int result) { m_dialogResults.push_back(result); }
  void queueFileAnswer(const QString &path) { m_fileAnswers.push_back(path); }
  /// Called with each box before it is answered (inspect its labels, icon, buttons).
  void setBoxInspector(std::function<void(OSXMessageBox &)> inspector) { m_inspector = std::move(inspector); }

  std::vector<RecordedBox> boxes;
  QStringList messages() const;
  /// Window titles of the dialogs run.
  QStringList dialogTitles;
  std::vector<FileDialogRequest> fileRequests;

private:
  std::deque<int> m_buttons;
  std::deque<int> m_dialogResults;
  std::deque<QString> m_fileAnswers;
  std::function<void(OSXMessageBox &)> m_inspector;
  MessageBoxHook m_previousBox;
  ModalDialogHook m_previousDialog;
  FileDialogHook m_previousFile;
  bool m_previousWasAutoAnswer;
};

/// Hooks that fail the running test on any modal run it did not expect, answering like the auto-answer.
void installUnexpectedModalHooks();

/// Drives the next popup menu run with `exec()`: a zero-interval timer finds the active popup, records
/// its visible entries and triggers the one named `entry` (closes it when empty or missing).
class PopupDriver {
public:
  void chooseNext(const QString &entry);
  QStringList entries;
  bool seen = false;
};
