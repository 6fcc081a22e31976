// The dialogs the plug-in's entry installs into the editor window's launcher.
#include "host/entry/EntryDialogs.h"

#include "host/ui/SmartProfileOptionsLauncher.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/preferences/SmartProfileOptionsDialog.h"
#include "ui/tools/BatchProfilerDialog.h"
#include "ui/tools/CalibrationTargetDialog.h"
#include "ui/tools/ProfileConverterDialog.h"
#include "ui/tools/ProfileViewerDialog.h"
#include "ui/widgets/ModalHooks.h"

namespace {

// Static storage, because `installRealDialogs` hands out its address and the launcher keeps using
// it after that call returns.
EntryDialogs g_entryDialogs;

} // namespace

void EntryDialogs::runAbout() {
  AboutDialog dialog(nullptr);
  execModalDialog(dialog);
}

void EntryDialogs::runCalibrationTarget(QWidget *parent) {
  CalibrationTargetDialog dialog(parent);
  execModalDialog(dialog);
}

void EntryDialogs::runBatchProfiler(QWidget *parent) {
  BatchProfilerDialog dialog(parent);
  execModalDialog(dialog);
}

void EntryDialogs::runProfileConverter(QWidget *parent) {
  ProfileConverterDialog dialog(parent);
  execModalDialog(dialog);
}

void EntryDialogs::runProfileViewer(QWidget *parent, ZITask *task) {
  // A task without a profile is turned away as well as a null one, so no empty viewer opens.
  if (task == nullptr || task->profile == nullptr)
    return;
  ProfileViewerDialog dialog(parent, task);
  execModalDialog(dialog);
}

int EntryDialogs::runOptions(QWidget *parent, int startCode) {
  OptionsDialog dialog(parent, startCode);
  // Any result other than `Accepted`, such as closing the box, counts as 0.
  return execModalDialog(dialog) == QDialog::Accepted ? 1 : 0;
}

EditorWindowLink currentFormLink() {
  EditorWindowLink link;
  // The form is looked up at each call and nothing is captured, so the link may outlive one editor
  // window and serve the next; with no window open the task is null.
  link.task = []() -> ZITask * {
    BaseFiltrationTaskEditorForm *form = currentEditorForm();
    return form != nullptr ? form->task() : nullptr;
  };
  link.isAdvancedMode = []() {
    BaseFiltrationTaskEditorForm *form = currentEditorForm();
    // Without an open form the answer is true, so the preferences then behave as in advanced mode.
    return form == nullptr || form->isAdvancedMode();
  };
  return link;
}

void installRealDialogs() {
  // A repeated call passes the same object and equivalent functions again, which is why installing
  // twice changes nothing.
  setEditorDialogs(&g_entryDialogs);
  setSmartProfileOptionsLauncher(runSmartProfileOptions);
  setEditorWindowLink(currentFormLink());
}
