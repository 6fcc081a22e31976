// The launcher through which the editor window opens the dialogs of other libraries.
#include "ui/editor/EditorDialogs.h"

namespace {

EditorDialogs g_defaultDialogs;
EditorDialogs *g_dialogs = &g_defaultDialogs;

} // namespace

int EditorDialogs::runOptions(QWidget *, int) {
  return 0;
}

void EditorDialogs::runAbout() {}

void EditorDialogs::runCalibrationTarget(QWidget *) {}

void EditorDialogs::runBatchProfiler(QWidget *) {}

void EditorDialogs::runProfileConverter(QWidget *) {}

void EditorDialogs::runProfileViewer(QWidget *, ZITask *) {}

EditorDialogs &editorDialogs() {
  return *g_dialogs;
}

EditorDialogs *setEditorDialogs(EditorDialogs *dialogs) {
  EditorDialogs *previous = g_dialogs == &g_defaultDialogs ? nullptr : g_dialogs;
  g_dialogs = dialogs != nullptr ? dialogs : &g_defaultDialogs;
  return previous;
}
