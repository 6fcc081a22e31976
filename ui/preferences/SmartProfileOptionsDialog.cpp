// The small dialog that sets which of Smart Profile's two profiles is preferred.
#include "ui/preferences/SmartProfileOptionsDialog.h"

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WindowUtilities.h"

namespace {

// "SmartProfileKind": automatic choice, prefer Auto Profile, prefer the matched profile.
constexpr int kSmartAuto = 0;
constexpr int kSmartPreferAutoProfile = 1;
constexpr int kSmartPreferMatched = 2;
// Every widget kind but tab bars.
constexpr unsigned kFontFixKinds = 767;

} // namespace

SmartProfileOptionsDialog::SmartProfileOptionsDialog(QWidget *parent) : QDialog(parent) {
  setupUi(this);
  fixChildWidgetFonts(this, kFontFixKinds, nullptr);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  setFixedSize(sizeHint());
  const int kind = globalOptions != nullptr ? globalOptions->m_smartProfileKind : kSmartAuto;
  if (kind == kSmartPreferMatched)
    smartPreferAMRB->setChecked(true);
  else if (kind == kSmartPreferAutoProfile)
    smartPreferAPRB->setChecked(true);
  else
    smartAutoRB->setChecked(true);
}

void SmartProfileOptionsDialog::accept() {
  if (globalOptions != nullptr) {
    if (smartAutoRB->isChecked())
      globalOptions->m_smartProfileKind = kSmartAuto;
    else if (smartPreferAPRB->isChecked())
      globalOptions->m_smartProfileKind = kSmartPreferAutoProfile;
    else if (smartPreferAMRB->isChecked())
      globalOptions->m_smartProfileKind = kSmartPreferMatched;
  }
  QDialog::accept();
}

void runSmartProfileOptions(QWidget *parent) {
  SmartProfileOptionsDialog dialog(parent);
  execModalDialog(dialog);
}
