// The base of the editor pages' side panels.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QWidget>

class BaseFiltrationTaskEditorForm;
class CommonEditorPage;
class ZITask;

/// The editor window that `CommonEditorPage::initPage` gave `page` (not null). Defined beside the page
/// class, which keeps the window; the panel cannot see the page's members from here.
BaseFiltrationTaskEditorForm *editorFormOfPage(const CommonEditorPage *page);

/// A side panel of an editor page: follows the window's task switches and control-state changes through
/// three slots that do nothing here. Owned by its toolkit parent (the page's side area once embedded).
/// Toolkit thread only.
class CommonSidePanel : public QWidget, public DPICapable {
  Q_OBJECT
public:
  explicit CommonSidePanel(QWidget *parent);
  ~CommonSidePanel() override;

  /// Connects the page's editor window to the three slots. Called once, after `page` was set;
  /// overrides call this one first.
  virtual void connectToEditorForm();
  /// The editor window of the page, read on every call; null while `page` is not set.
  BaseFiltrationTaskEditorForm *editorForm() const;
  /// The window's current task, read on every call: never keep it.
  ZITask *task() const;

  /// The page whose side area shows the panel; set by the page before it connects the panel.
  CommonEditorPage *page = nullptr;

signals:
  void switchToAdvancedModeRequested();

protected slots:
  virtual void onTaskChanged(ZITask *oldTask, ZITask *newTask);
  virtual void onAfterTaskChanged();
  virtual void updateControlsState();
};
