// What the preferences read of the running editor window, without linking the window's library.
#pragma once

class ZITask;

/// What the preferences read of the running editor window. The entry installs it at its first call; without
/// it there is no window. Toolkit thread only.
struct EditorWindowLink {
  ZITask *(*task)() = nullptr;
  bool (*isAdvancedMode)() = nullptr;
};

void setEditorWindowLink(const EditorWindowLink &link);
/// Null without a link, a window or a task.
ZITask *editorWindowTask();
/// True without a link or a window.
bool editorWindowIsAdvancedMode();
