// The base of the editor pages' side panels.
#include "ui/editor/CommonSidePanel.h"

#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"

// Gives side panels one route to the editor window: the page pointer leads to the window, and the
// window to its current task, both looked up afresh at each call. Connecting subscribes three
// virtual slots whose bodies are empty here, so a derived panel overrides just the ones it needs.
CommonSidePanel::CommonSidePanel(QWidget *parent) : QWidget(parent), DPICapable(this) {}

CommonSidePanel::~CommonSidePanel() = default;

// Needs `page` set first: without it the sender is null and nothing gets connected.
void CommonSidePanel::connectToEditorForm() {
  BaseFiltrationTaskEditorForm *form = editorForm();
  connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this, &CommonSidePanel::updateControlsState);
  connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &CommonSidePanel::onTaskChanged);
  connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &CommonSidePanel::onAfterTaskChanged);
}

BaseFiltrationTaskEditorForm *CommonSidePanel::editorForm() const {
  return page ? editorFormOfPage(page) : nullptr;
}

ZITask *CommonSidePanel::task() const {
  BaseFiltrationTaskEditorForm *form = editorForm();
  return form ? form->task() : nullptr;
}

void CommonSidePanel::onTaskChanged(ZITask *, ZITask *) {}

void CommonSidePanel::onAfterTaskChanged() {}

void CommonSidePanel::updateControlsState() {}
