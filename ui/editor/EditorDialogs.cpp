// The launcher through which the editor window opens the dialogs of other libraries.
#include "ui/editor/EditorDialogs.h"

#include <QDateTime>

namespace {

// Keeps two replaceable service objects behind global pointers, each starting at a built-in
// default whose methods do nothing or give a neutral answer. Callers go through the accessors and
// so need no null test. Installing another object swaps the pointer only, so that object must
// outlive its time as the installed one.
EditorDialogs g_defaultDialogs;
EditorDialogs *g_dialogs = &g_defaultDialogs;
UpdateServices g_defaultUpdateServices;
UpdateServices *g_updateServices = &g_defaultUpdateServices;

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

// The default is reported as null, so handing the result back in later restores the earlier state,
// whether that was the default or another launcher.
EditorDialogs *setEditorDialogs(EditorDialogs *dialogs) {
  EditorDialogs *previous = g_dialogs == &g_defaultDialogs ? nullptr : g_dialogs;
  g_dialogs = dialogs != nullptr ? dialogs : &g_defaultDialogs;
  return previous;
}

void UpdateServices::createChecker() {}

void UpdateServices::deleteChecker() {}

bool UpdateServices::hasChecker() const {
  return false;
}

void UpdateServices::checkForUpdates(bool) {}

// `error` keeps the caller from reading the 0 as equal versions.
int UpdateServices::compareVersions(const QString &, const QString &, bool &error) {
  error = true;
  return 0;
}

bool UpdateServices::runUpdateOffer(QWidget *, const QString &, const QString &, const QString &) {
  return false;
}

void UpdateServices::clearBenchmarkFrameFlag() {}

int64_t UpdateServices::now() {
  return QDateTime::currentSecsSinceEpoch();
}

UpdateServices &updateServices() {
  return *g_updateServices;
}

UpdateServices *setUpdateServices(UpdateServices *services) {
  UpdateServices *previous = g_updateServices == &g_defaultUpdateServices ? nullptr : g_updateServices;
  g_updateServices = services != nullptr ? services : &g_defaultUpdateServices;
  return previous;
}
