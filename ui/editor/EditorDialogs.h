// The launcher through which the editor window opens the dialogs of other libraries: the plug-in's entry
// installs the real ones at its first call, so this library links none of them.
#pragma once

class QWidget;
class ZITask;

/// Opens the tool, preferences and about dialogs. The default opens nothing and answers 0. Toolkit thread
/// only.
class EditorDialogs {
public:
  virtual ~EditorDialogs() = default;
  /// The preferences at `startCode`'s tab; 1 when accepted.
  virtual int runOptions(QWidget *parent, int startCode);
  virtual void runAbout();
  virtual void runCalibrationTarget(QWidget *parent);
  virtual void runBatchProfiler(QWidget *parent);
  virtual void runProfileConverter(QWidget *parent);
  virtual void runProfileViewer(QWidget *parent, ZITask *task);
};

/// The installed launcher, never null.
EditorDialogs &editorDialogs();
/// Installs `dialogs` (not owned; null restores the default) and returns the one it replaced.
EditorDialogs *setEditorDialogs(EditorDialogs *dialogs);
