// The editor window as Start sees it: a window over the run's task that runs until it closes.
#pragma once

#include <functional>
#include <memory>

class QWidget;
class ZITask;

/// One editor window for one task. `runModal` shows it and returns when it closes; Apply marks the
/// task applied before closing, Cancel only closes.
class TaskEditorWindow {
public:
  virtual ~TaskEditorWindow() = default;
  virtual void runModal() = 0;
  /// The widget for message-box parents; null while the window has none.
  virtual QWidget *widget() { return nullptr; }
};

using TaskEditorFactory = std::function<std::unique_ptr<TaskEditorWindow>(ZITask &task)>;

/// The window Start opens: the editor window over `task`, or the test factory's window when one is set.
std::unique_ptr<TaskEditorWindow> createTaskEditorWindow(ZITask &task);
/// An empty factory restores the editor window.
void setTaskEditorFactoryForTesting(TaskEditorFactory factory);
