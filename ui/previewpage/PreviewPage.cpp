// The "Noise Filter Settings" page.
#include "ui/previewpage/PreviewPage.h"

#include "ui/editor/BaseFiltrationTaskEditorForm.h"

PreviewPage::PreviewPage(QWidget *parent) : CommonEditorPage(parent) {}

int PreviewPage::availableViewerModeCount() {
  return editorForm != nullptr && editorForm->isAdvancedMode() ? 6 : 2;
}
