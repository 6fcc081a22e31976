// What the preferences read of the running editor window.
#include "ui/preferences/EditorWindowLink.h"

namespace {

EditorWindowLink g_link;

} // namespace

void setEditorWindowLink(const EditorWindowLink &link) {
  g_link = link;
}

ZITask *editorWindowTask() {
  return g_link.task != nullptr ? g_link.task() : nullptr;
}

bool editorWindowIsAdvancedMode() {
  return g_link.isAdvancedMode != nullptr ? g_link.isAdvancedMode() : true;
}
