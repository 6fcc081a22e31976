// The dialogs the plug-in's entry installs into the editor window's launcher.
#pragma once

#include "ui/editor/EditorDialogs.h"
#include "ui/preferences/EditorWindowLink.h"

/// The real tool dialogs behind the editor window's commands; each runs one dialog built on the stack
/// through `execModalDialog`. What has no override here keeps the launcher's default. Toolkit thread only.
class EntryDialogs final : public EditorDialogs {
public:
  /// The about box, without a parent, inside the running window's application.
  void runAbout() override;
  void runCalibrationTarget(QWidget *parent) override;
  void runBatchProfiler(QWidget *parent) override;
  void runProfileConverter(QWidget *parent) override;
  /// Nothing for a null task.
  void runProfileViewer(QWidget *parent, ZITask *task) override;
  /// The preferences opened on the page of `startCode`; 1 when accepted, else 0.
  int runOptions(QWidget *parent, int startCode) override;
};

/// The preferences' view of the running editor window, read through `currentEditorForm()`.
EditorWindowLink currentFormLink();

/// Installs the process's one `EntryDialogs`, the Smart Profile settings launcher and the editor window
/// link at the first call; again is harmless. `exitTearDown` puts the defaults back.
void installRealDialogs();
