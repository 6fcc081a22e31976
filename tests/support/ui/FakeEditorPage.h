// A stand-in editor page for toolbar tests: the page link over any widget given as the window.
#pragma once

#include "ui/widgets/CommonToolbar.h"

#include <QWidget>

/// A window that announces changes of control state, as the editor window does.
class FakeEditorWindow : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
signals:
  void controlsStateChanged();
};

/// Answers the given window and a settable task. Neither is owned.
class FakeEditorPage final : public ToolbarPageLink {
public:
  explicit FakeEditorPage(QWidget *window) : m_window(window) {}
  QWidget *editorWindow() const override { return m_window; }
  ZITask *currentTask() const override { return m_task; }
  void setTask(ZITask *task) { m_task = task; }

private:
  QWidget *m_window;
  ZITask *m_task = nullptr;
};
