// The action set-up dialog over a real task: the choices it shows and stores, its form, geometry and link.
#include "host/ui/ActionSetupDialog.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/ui/SmartProfileOptionsLauncher.h"
#include "task/ZITask.h"
#include "tests/ui/widgets/UiTestHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include <set>

namespace {

/// The options, a task and a user store in a temporary folder for one test.
class ActionSetup : public testing::Test {
protected:
  // Points the global userSettings at this test's own file, so the dialog's stored geometry stays
  // inside the temporary folder.
  ActionSetup() : theme(0), store(dir.path() + "/user.ini", QSettings::IniFormat) { userSettings = &store; }
  // Runs before the members are destroyed, so the global never points at a dead store. The
  // simulated command key is released here too, even when a test stops early.
  ~ActionSetup() override {
    userSettings = nullptr;
    setCommandKeyPressedForTesting(false);
  }
  // Returns the checked choice, or null when none is. A second checked button is reported as a
  // failure, but the search goes on and the last one found is returned.
  QRadioButton *checkedButton(ActionSetupDialog &dialog) {
    QRadioButton *checked = nullptr;
    for (QRadioButton *button :
         {dialog.autoProfileRB, dialog.autoMatchRB, dialog.useCurrentProfileRB, dialog.smartProfileRB}) {
      if (button->isChecked()) {
        EXPECT_EQ(checked, nullptr) << "two checked";
        checked = button;
      }
    }
    return checked;
  }
  // Clicks the real OK button, so its signal connections are tested along with the storing.
  void pressOk(ActionSetupDialog &dialog) { dialog.buttonBox->button(QDialogButtonBox::Ok)->click(); }

  ScopedTheme theme;
  // Must stay declared before store, whose initialiser uses this folder's path.
  QTemporaryDir dir;
  QSettings store;
  ZITask task;
};

TEST_F(ActionSetup, ProfileModesRoundTripAndOthersSelectNothing) {
  struct Case {
    int mode;
    const char *button; // object name, or empty for none
    int stored;
  };
  // Modes 1, 2, 3 and 5 each have a button and come back unchanged. 255, 4 and 0 check no button,
  // and OK then stores 255 for all three, so an unknown 4 does not survive the round trip.
  for (const Case &c : {Case{1, "autoProfileRB", 1}, Case{2, "autoMatchRB", 2}, Case{3, "useCurrentProfileRB", 3},
                        Case{5, "smartProfileRB", 5}, Case{255, "", 255}, Case{4, "", 255}, Case{0, "", 255}}) {
    SCOPED_TRACE(c.mode);
    task.profileMode = c.mode;
    // Set to something other than 1, so the check after OK proves that the dialog wrote
    // presetMode.
    task.presetMode = 3;
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
    QRadioButton *checked = checkedButton(dialog);
    // A null QString compares equal to an empty text, so an empty table entry means that no button
    // is checked.
    EXPECT_EQ(checked != nullptr ? checked->objectName() : QString(), c.button);
    pressOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.profileMode, c.stored);
    EXPECT_EQ(task.presetMode, 1);
  }
}

TEST_F(ActionSetup, TheFormStartsAtSmartProfileBeforeTheTaskIsShown) {
  // Deliberately not shown: these are the form's own defaults, and the task's values appear only
  // once show() is called.
  ActionSetupDialog dialog(&task, nullptr);
  EXPECT_TRUE(dialog.smartProfileRB->isChecked());
  EXPECT_FALSE(dialog.autoProfileRB->isChecked() || dialog.autoMatchRB->isChecked() ||
               dialog.useCurrentProfileRB->isChecked());
  EXPECT_TRUE(dialog.autoFineTuneChBx->isChecked());
  EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
  EXPECT_TRUE(dialog.profileNameLabel->text().isEmpty());
  EXPECT_TRUE(dialog.presetNameLabel->text().isEmpty());
  EXPECT_EQ(dialog.windowTitle(), "Action Setup");
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
  for (QWidget *label : {static_cast<QWidget *>(dialog.leftParLabel), static_cast<QWidget *>(dialog.rightParLabel),
                         static_cast<QWidget *>(dialog.smartProfileSettingsLabel)})
    EXPECT_EQ(label->contentsMargins(), QMargins(0, 1, 0, 0)) << label->objectName().toStdString();
  EXPECT_FALSE(dialog.buttonBox->centerButtons());
  const QMetaObject &meta = ActionSetupDialog::staticMetaObject;
  QStringList methods;
  // Starting at methodOffset() leaves out inherited methods. The comparison is exact, so adding,
  // renaming or reordering a signal, slot or invokable method of the dialog fails this test.
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    methods << QString::fromLatin1(meta.method(i).methodSignature());
  EXPECT_EQ(methods, QStringList({"okButtonClick()", "syncControls()", "smartProfileSettingsLabelLinkActivated()"}));
}

TEST_F(ActionSetup, SyncControlsFollowsTheChoice) {
  // Starts at useCurrentProfileRB, so every click in the table below, the first included, really
  // changes the choice.
  task.profileMode = 3;
  ActionSetupDialog dialog(&task, nullptr);
  dialog.show();
  struct Case {
    QRadioButton *button;
    bool fineTune, smart;
  };
  // Fine tuning is available for autoMatchRB and useCurrentProfileRB only, while the settings link
  // and the labels on either side of it are enabled for smartProfileRB only.
  for (const Case &c : {Case{dialog.autoProfileRB, false, false}, Case{dialog.autoMatchRB, true, false},
                        Case{dialog.useCurrentProfileRB, true, false}, Case{dialog.smartProfileRB, false, true}}) {
    SCOPED_TRACE(c.button->objectName().toStdString());
    c.button->click();
    EXPECT_TRUE(c.button->isChecked());
    EXPECT_EQ(dialog.autoFineTuneChBx->isEnabled(), c.fineTune);
    EXPECT_EQ(dialog.leftParLabel->isEnabled(), c.smart);
    EXPECT_EQ(dialog.smartProfileSettingsLabel->isEnabled(), c.smart);
    EXPECT_EQ(dialog.rightParLabel->isEnabled(), c.smart);
    // The link keeps its own greyed and hover states besides the enabled flag, and all of them
    // must change together.
    EXPECT_EQ(dialog.smartProfileSettingsLabel->isGreyed(), !c.smart);
    EXPECT_EQ(dialog.smartProfileSettingsLabel->hoverHighlight(), c.smart);
  }
}

TEST_F(ActionSetup, FineTuneIsStoredAlsoWhileDisabled) {
  // Mode 1 disables the fine-tune box. Its tick must still show the task's value, and pressing OK
  // must not turn that value off.
  task.profileMode = 1;
  task.actionAutoFineTune = true;
  ActionSetupDialog dialog(&task, nullptr);
  dialog.show();
  EXPECT_TRUE(dialog.autoFineTuneChBx->isChecked());
  EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
  pressOk(dialog);
  EXPECT_EQ(task.profileMode, 1);
  EXPECT_TRUE(task.actionAutoFineTune);
}

TEST_F(ActionSetup, ProfileAndPresetNames) {
  {
    ActionSetupDialog dialog(&task, nullptr); // the new task's profile is not built
    dialog.show();
    EXPECT_TRUE(dialog.profileNameLabel->text().isEmpty());
  }
  // From here the profile counts as built, so its name may be shown. Names lose both folder and
  // extension: "/x/Cam ISO400.dnp" appears as "Cam ISO400".
  task.profile->built = 1;
  task.profileFileName = QStringLiteral("/x/Cam ISO400.dnp");
  task.currentVariant->setFileName(QStringLiteral("/p/Portrait Soft.zpr"));
  // Giving the variant a file name must not mark it as changed, or the dialog would not show the
  // preset's name below.
  ASSERT_FALSE(task.currentVariant->isChanged());
  {
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.profileNameLabel->text(), "Cam ISO400");
    EXPECT_EQ(dialog.profileNameLabel->toolTip(), "Cam ISO400");
    EXPECT_EQ(dialog.presetNameLabel->text(), "Portrait Soft");
    EXPECT_EQ(dialog.presetNameLabel->toolTip(), "Portrait Soft");
  }
  UserFilterParameters changed = task.currentVariant->params();
  // Any real difference will do. Once the variant counts as changed, its file name is no longer
  // shown, although it is still set.
  changed.overallNoiseLevel += 5.0f;
  task.currentVariant->setParams(changed, true);
  ASSERT_TRUE(task.currentVariant->isChanged());
  ActionSetupDialog dialog(&task, nullptr);
  dialog.show();
  EXPECT_EQ(dialog.presetNameLabel->text(), "Custom preset");
  EXPECT_EQ(dialog.presetNameLabel->toolTip(), "Custom preset");
}

TEST_F(ActionSetup, CancelAndClosingStoreNothing) {
  // Pass 0 clicks Cancel, pass 1 closes the window and pass 2 calls reject() directly.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    task.profileMode = 2;
    task.actionAutoFineTune = true;
    task.presetMode = 3;
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
    // Both edits differ from the task's values. Had they been stored, the task would hold mode 1,
    // no fine tuning and presetMode 1 instead of 2, true and 3.
    dialog.autoProfileRB->click();
    dialog.autoFineTuneChBx->setChecked(false);
    if (way == 0)
      dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    else if (way == 1)
      dialog.close();
    else
      dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(task.profileMode, 2);
    EXPECT_TRUE(task.actionAutoFineTune);
    EXPECT_EQ(task.presetMode, 3);
  }
}

TEST_F(ActionSetup, GeometryIsStoredAndRestoredUnlessTheCommandKeyIsHeld) {
  QPoint placed;
  {
    // The inner scope matters: the geometry has been stored by the time this dialog is destroyed,
    // and the next one reads it.
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.height(), dialog.sizeHint().height());
    // Equal limits mean that the user cannot change the height.
    EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight());
    // An uneven shift away from the default place, so a dialog that merely opened there again
    // would not pass as restored.
    dialog.move(dialog.pos() + QPoint(-37, 23));
    placed = dialog.pos();
  }
  // Larger than the 10 bytes expected, so the returned count cannot simply be the size of the
  // buffer.
  unsigned char record[16];
  EXPECT_EQ(readSettingBinary(&store, "ActionSetupDialog", record, sizeof record), 10);
  {
    // Shown as the user sees it: the record holds the client area's place, the frame comes back around it.
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.pos(), placed);
  }
  // Must be set before the dialog is constructed: the position is checked without show(), so the
  // stored place has to be ignored by then.
  setCommandKeyPressedForTesting(true);
  ActionSetupDialog dialog(&task, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_NE(dialog.pos(), placed);
  // Allows for rounding when centring: one pixel off in both directions gives a distance of 2.
  EXPECT_LE((dialog.frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

// The launcher is installed as a plain function, which cannot capture anything, so what it was
// called with is kept in globals.
QWidget *g_launchedWith = nullptr;
int g_launches = 0;
void recordLaunch(QWidget *parent) {
  g_launchedWith = parent;
  ++g_launches;
}

// Delivers a press and a release straight to the label, without needing the real pointer. Qt
// widgets ignore mouse events while disabled, so the same helper also shows that a disabled link
// does nothing.
void clickLink(QLabel *link) {
  const QPoint at = link->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(link, &press);
  // The left button caused this event but is no longer down, hence NoButton for the held buttons.
  QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(link, &release);
}

TEST_F(ActionSetup, TheSettingsLinkRunsTheLauncherWithTheDialog) {
  // Mode 5 checks smartProfileRB, the one choice under which the link is enabled.
  task.profileMode = 5;
  ActionSetupDialog dialog(&task, nullptr);
  dialog.show();
  clickLink(dialog.smartProfileSettingsLabel); // no launcher installed: nothing happens
  setSmartProfileOptionsLauncher(recordLaunch);
  clickLink(dialog.smartProfileSettingsLabel);
  EXPECT_EQ(g_launches, 1);
  // The launcher receives the dialog itself, so that whatever it opens can use it as parent.
  EXPECT_EQ(g_launchedWith, &dialog);
  dialog.autoMatchRB->click(); // the link is disabled with the other choices
  clickLink(dialog.smartProfileSettingsLabel);
  EXPECT_EQ(g_launches, 1);
  // The launcher outlives the dialog and this test, so it is removed for the tests that follow.
  setSmartProfileOptionsLauncher(nullptr);
}

/// Records the context of every translation asked for.
class RecordingTranslator : public QTranslator {
public:
  QString translate(const char *context, const char *sourceText, const char *, int) const override {
    seen.insert({context != nullptr ? context : "", sourceText != nullptr ? sourceText : ""});
    // A null string means that no translation was found, so Qt falls back to the source text and
    // the dialog looks as usual.
    return QString();
  }
  // A QTranslator with nothing loaded reports itself as empty; this override makes Qt treat it as
  // one in use.
  bool isEmpty() const override { return false; }
  // Mutable because translate() is const. As a set, it keeps one entry however often a text is
  // requested.
  mutable std::set<std::pair<std::string, std::string>> seen;
};

TEST_F(ActionSetup, TheFormsTextsAreTranslatedInTheDialogsContext) {
  RecordingTranslator translator;
  // Installed before the dialog is built, since the form requests its texts during construction.
  QCoreApplication::installTranslator(&translator);
  // Changes the variant so that the dialog also has to request "Custom preset", which it shows
  // only for a changed one.
  task.currentVariant->setParams([&] {
    UserFilterParameters changed = task.currentVariant->params();
    changed.overallNoiseLevel += 1.0f;
    return changed;
  }(), true);
  {
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
  }
  QCoreApplication::removeTranslator(&translator);
  std::set<std::string> ours;
  for (const auto &entry : translator.seen) {
    EXPECT_EQ(entry.first.find("Zolt8Space"), std::string::npos) << entry.first;
    // Only texts requested in the dialog's own context count; the same text under another context
    // would not satisfy the list below.
    if (entry.first == "ActionSetupDialog")
      ours.insert(entry.second);
  }
  for (const char *text : {"Action Setup", "Device Noise Profile", "Filter Preset", "Use Current Profile",
                           "Zedi Vuzud", "Dori Dida-Zavo", "settings...", "Use Current Preset", "Custom preset"})
    EXPECT_EQ(ours.count(text), 1u) << text;
}

TEST_F(ActionSetup, ScreenshotsInBothLooks) {
  // Creates missing parent folders too, and an existing folder is no error.
  QDir().mkpath(QString::fromUtf8(ZI_SCREENSHOT_DIR));
  task.profile->built = 1;
  task.profileFileName = QStringLiteral("/home/user/Profiles/Tarnwick Sample One ISO 1600.dnp");
  task.currentVariant->setFileName(QStringLiteral("/home/user/Presets/Portrait Soft.zpr"));
  // The two passes also differ in content: the system look shows mode 5 without fine tuning, the
  // dark look mode 2 with it.
  for (bool dark : {false, true}) {
    theme.options.m_colorTheme = dark ? 1 : 0;
    dark ? useDarkLook() : useSystemLook();
    task.profileMode = dark ? 2 : 5;
    task.actionAutoFineTune = dark;
    ActionSetupDialog dialog(&task, nullptr);
    dialog.show();
    const QImage shot = grabbed(&dialog);
    const QString path = QString::fromUtf8(ZI_SCREENSHOT_DIR) +
                         QStringLiteral("/action-setup-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("system"));
    // Stops here on a null image, as there would be nothing to save.
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
  }
  // The last pass leaves the dark look on, so the system look is put back for later tests.
  theme.options.m_colorTheme = 0;
  useSystemLook();
}

} // namespace
