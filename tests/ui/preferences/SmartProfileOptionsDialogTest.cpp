// The Smart Profile settings: the stored kind checked, OK writing it in memory only, Cancel keeping it, the
// fixed size and the launcher run through the modal hook.
#include "ui/preferences/SmartProfileOptionsDialog.h"

#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/ModalRecorder.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>

#include <memory>

namespace {

/// An options record as `globalOptions` for the object's lifetime.
class OptionsScope {
public:
  // The old pointer is saved in the initialiser, before the body points the global at the new
  // record. The destructor could not put it back otherwise.
  OptionsScope() : m_previous(globalOptions) {
    const int theme = 0;
    m_options = std::make_unique<ZoltImageOptions>(&theme);
    globalOptions = m_options.get();
  }
  // The body runs before the members are destroyed, so the global has left the record by the time
  // m_options frees it.
  ~OptionsScope() { globalOptions = m_previous; }
  BaseOptions &options() { return *m_options; }

private:
  std::unique_ptr<ZoltImageOptions> m_options;
  BaseOptions *m_previous;
};

TEST(SmartProfileOptionsDialog, TheStoredKindIsCheckedAndOkStoresTheChoiceShown) {
  // Kinds outside 0 to 2 fall back to the automatic button, and OK then writes what is shown: a
  // stored 7 checks smartAutoRB and becomes 0.
  const struct {
    int stored;
    const char *checked;
    int afterOk;
  } cases[] = {{0, "smartAutoRB", 0}, {1, "smartPreferAPRB", 1}, {2, "smartPreferAMRB", 2}, {7, "smartAutoRB", 0},
               {-1, "smartAutoRB", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    // Declared before the dialog, so the record outlives it; each case starts from a fresh one.
    OptionsScope scope;
    scope.options().m_smartProfileKind = c.stored;
    SmartProfileOptionsDialog dialog(nullptr);
    auto *checked = dialog.findChild<QRadioButton *>(QString::fromLatin1(c.checked));
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->isChecked());
    EXPECT_EQ(checked->parentWidget(), dialog.widget);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(scope.options().m_smartProfileKind, c.afterOk);
  }
}

TEST(SmartProfileOptionsDialog, OkStoresAChangedChoiceAndCancelNone) {
  OptionsScope scope;
  {
    // The inner block destroys the cancelled dialog first, so the second one opens on the
    // untouched kind 0.
    SmartProfileOptionsDialog dialog(nullptr);
    dialog.smartPreferAMRB->click();
    dialog.reject();
    EXPECT_EQ(scope.options().m_smartProfileKind, 0);
  }
  SmartProfileOptionsDialog dialog(nullptr);
  dialog.smartPreferAPRB->click();
  // Clicking the real button also covers the button box's connection, which a direct accept()
  // would bypass.
  dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(scope.options().m_smartProfileKind, 1);
}

TEST(SmartProfileOptionsDialog, TheFormIsFixedInSizeWithoutContextHelp) {
  OptionsScope scope;
  SmartProfileOptionsDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Smart Profile Settings"));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_EQ(dialog.size(), dialog.sizeHint());
  EXPECT_TRUE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
  EXPECT_EQ(dialog.frame->toolTip(), QStringLiteral("Smart Profile settings"));
}

TEST(SmartProfileOptionsDialog, TheLauncherRunsItModallyWithItsParent) {
  OptionsScope scope;
  // A kind other than the initial 0 shows that rejecting neither changes nor resets it.
  scope.options().m_smartProfileKind = 2;
  ModalRecorder recorder;
  QWidget parent;
  runSmartProfileOptions(&parent);
  EXPECT_EQ(recorder.dialogTitles, QStringList{QStringLiteral("Smart Profile Settings")});
  // The recorder rejects: nothing is stored.
  EXPECT_EQ(scope.options().m_smartProfileKind, 2);
}

} // namespace
