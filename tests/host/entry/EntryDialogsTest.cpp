// The entry's launcher: the real tool dialogs behind the editor window's commands, each run once through
// the modal hook with the window as parent, the Smart Profile settings behind the action set-up dialog's
// link, and the defaults back after the exit.
#include "host/entry/EntryDialogs.h"

#include "host/ui/ActionSetupDialog.h"
#include "host/entry/HostUpdateServices.h"
#include "host/ui/SmartProfileOptionsLauncher.h"
#include "host/entry/PluginPlaceholders.h"
#include "task/ZITask.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/preferences/SmartProfileOptionsDialog.h"
#include "ui/preferences/UpdateAvailableDialog.h"
#include "ui/preferences/UpdateChecker.h"
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <vector>

namespace {

/// Notes the parent of every dialog run, then hands the dialog to the hook it replaced (a recorder's).
class ParentLog {
public:
  // The hook captures this object and forwards to m_next, which is set before a dialog can run. A
  // log must therefore be created after the recorder it forwards to and must stay in place while
  // it is installed.
  ParentLog() {
    m_next = setModalDialogHook([this](QDialog &dialog) {
      parents.push_back(dialog.parentWidget());
      return m_next(dialog);
    });
  }
  // Puts the replaced hook back. Locals are destroyed in reverse order, so the log is gone before
  // the recorder declared ahead of it.
  ~ParentLog() { setModalDialogHook(std::move(m_next)); }
  std::vector<QWidget *> parents;

private:
  ModalDialogHook m_next;
};

TEST(EntryDialogs, EachCommandRunsItsDialogOnceWithTheWindowAsParent) {
  installRealDialogs();
  // The cast shows which implementation is installed, since the accessor returns only the base
  // type.
  ASSERT_NE(dynamic_cast<EntryDialogs *>(&editorDialogs()), nullptr);
  QWidget window;
  ZITask task;
  struct Case {
    const char *title;
    // Wrapping each call lets commands with different arguments share one table. The lambdas hold
    // window and task by reference, so both must outlive the loop.
    std::function<void()> run;
  };
  const Case cases[] = {
      {"Profile Viewer", [&] { editorDialogs().runProfileViewer(&window, &task); }},
      {"Profiling with Calibration Target", [&] { editorDialogs().runCalibrationTarget(&window); }},
      {"Batch Profiler", [&] { editorDialogs().runBatchProfiler(&window); }},
      {"Profile Converter", [&] { editorDialogs().runProfileConverter(&window); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh recorder for each command keeps the titles of one case out of the next.
    ModalRecorder recorder;
    ParentLog log;
    c.run();
    // Comparing the whole list catches a wrong title as well as a dialog that runs twice.
    EXPECT_EQ(recorder.dialogTitles, QStringList{QLatin1String(c.title)});
    EXPECT_EQ(log.parents, std::vector<QWidget *>{&window});
  }

  // This recorder stays in place to the end of the test, so it also watches the calls made on the
  // defaults.
  ModalRecorder recorder;
  editorDialogs().runProfileViewer(&window, nullptr);
  EXPECT_TRUE(recorder.dialogTitles.isEmpty()) << "a null task opens nothing";

  // Null does not leave the accessor empty: it brings back default dialogs, which can still be
  // called and open nothing.
  setEditorDialogs(nullptr);
  EXPECT_EQ(dynamic_cast<EntryDialogs *>(&editorDialogs()), nullptr);
  editorDialogs().runProfileViewer(&window, &task);
  editorDialogs().runCalibrationTarget(&window);
  editorDialogs().runBatchProfiler(&window);
  editorDialogs().runProfileConverter(&window);
  EXPECT_TRUE(recorder.dialogTitles.isEmpty()) << "the defaults open nothing";
}

TEST(EntryDialogs, PreferencesRunThroughTheModalHookAndAnswerWhetherAccepted) {
  installRealDialogs();
  QWidget window;
  for (const int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
    SCOPED_TRACE(result);
    ModalRecorder recorder;
    // The queued result is the answer the dialog run gives, so no user input is needed.
    recorder.queueDialogResult(result);
    ParentLog log;
    // The command turns the dialog's result into 1 for accepted and 0 for rejected.
    EXPECT_EQ(editorDialogs().runOptions(&window, 0), result == QDialog::Accepted ? 1 : 0);
    EXPECT_EQ(recorder.dialogTitles, QStringList{QStringLiteral("Preferences")});
    EXPECT_EQ(log.parents, std::vector<QWidget *>{&window});
  }
  setEditorDialogs(nullptr);
}

TEST(EntryDialogs, TheFirstCallInstallsThemAndTheExitPutsTheDefaultsBack) {
  // A portable folder of its own keeps the set-up away from the test home's settings.
  QTemporaryDir portable;
  ASSERT_TRUE(portable.isValid());
  // The variable is set before the set-up runs and removed only after the tear-down, so both work
  // with the same folder.
  qputenv("ZI8PS_PATH", portable.path().toLocal8Bit());
  firstCallSetUp(0);
  EXPECT_NE(dynamic_cast<EntryDialogs *>(&editorDialogs()), nullptr);
  EXPECT_NE(dynamic_cast<HostUpdateServices *>(&updateServices()), nullptr);
  // The launcher is a plain function pointer, so it can be compared directly; after the exit it
  // must be null again.
  EXPECT_EQ(smartProfileOptionsLauncher(), &runSmartProfileOptions);
  exitTearDown();
  qunsetenv("ZI8PS_PATH");
  EXPECT_EQ(smartProfileOptionsLauncher(), nullptr);
  EXPECT_EQ(dynamic_cast<EntryDialogs *>(&editorDialogs()), nullptr);
  EXPECT_EQ(dynamic_cast<HostUpdateServices *>(&updateServices()), nullptr);
}

TEST(EntryDialogs, AboutRunsTheAboutBoxThroughTheModalHook) {
  installRealDialogs();
  ModalRecorder recorder;
  ParentLog log;
  editorDialogs().runAbout();
  EXPECT_EQ(recorder.dialogTitles, QStringList{QStringLiteral("About")});
  // The command takes no parent, so only the number of runs is checked and not whose child the box
  // is.
  ASSERT_EQ(log.parents.size(), 1u);
  setEditorDialogs(nullptr);
}

TEST(EntryDialogs, TheHostUpdateServicesOwnTheCheckerCompareAndRunTheOffer) {
  HostUpdateServices services;
  // The previous services are kept and put back at the end, because services is a local object and
  // must not stay installed after the test.
  UpdateServices *previous = setUpdateServices(&services);
  UpdateServices &installed = updateServices();
  EXPECT_FALSE(installed.hasChecker());
  installed.createChecker();
  EXPECT_TRUE(installed.hasChecker());
  // The checker is also reachable through the global pointer, so deleting it must clear that
  // pointer too.
  EXPECT_NE(globalUpdateChecker, nullptr);
  installed.deleteChecker();
  EXPECT_FALSE(installed.hasChecker());
  EXPECT_EQ(globalUpdateChecker, nullptr);

  // Starts as true so that a successful comparison has to clear it.
  bool error = true;
  // The parts are compared as numbers: 10 is greater than 2, although as text "8.6.10" would sort
  // before "8.6.2".
  EXPECT_GT(installed.compareVersions(QStringLiteral("8.6.10"), QStringLiteral("8.6.2"), error), 0);
  EXPECT_FALSE(error);
  // A version with two parts is reported through the error flag, so the returned order is not
  // looked at.
  installed.compareVersions(QStringLiteral("8.7"), QStringLiteral("8.6.2"), error);
  EXPECT_TRUE(error);

  QWidget window;
  for (const bool check : {true, false}) {
    SCOPED_TRACE(check);
    QString shownText;
    QWidget *parent = nullptr;
    // The hook plays the user: it notes the text, sets the check box and accepts. It captures this
    // pass's locals by reference, so the earlier hook is put back before they go out of scope.
    ModalDialogHook previousHook = setModalDialogHook([&](QDialog &dialog) {
      auto *offer = dynamic_cast<UpdateAvailableDialog *>(&dialog);
      EXPECT_NE(offer, nullptr);
      if (offer != nullptr) {
        shownText = offer->updateTextLabel->text();
        offer->doNotShowAganCheckBox->setChecked(check);
      }
      parent = dialog.parentWidget();
      return int(QDialog::Accepted);
    });
    const bool skip = installed.runUpdateOffer(&window, QStringLiteral("8.6.10"), QStringLiteral("<p>Notes</p>"),
                                               QStringLiteral("https://zoltimage.example/download"));
    setModalDialogHook(std::move(previousHook));
    // The dialog is accepted in both passes, so the answer must follow the check box and not the
    // dialog's result.
    EXPECT_EQ(skip, check);
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("Zolt Image 8.6.10"))) << shownText.toStdString();
  }
  setUpdateServices(previous);
}

TEST(EntryDialogs, TheActionSetupLinkOpensTheSmartProfileSettingsOnlyOnceInstalled) {
  // The launcher and the window link are global, so both are cleared first in case an earlier test
  // left them set.
  setSmartProfileOptionsLauncher(nullptr);
  setEditorWindowLink(EditorWindowLink());
  ZITask task;
  // The same dialog is used before and after the installation, so the launcher has to be looked up
  // when the link is clicked and not when the dialog is built.
  ActionSetupDialog setup(&task, nullptr);
  {
    ModalRecorder recorder;
    setup.smartProfileSettingsLabelLinkActivated();
    EXPECT_TRUE(recorder.dialogTitles.isEmpty()) << "no launcher opens nothing";
  }
  installRealDialogs();
  {
    ModalRecorder recorder;
    ParentLog log;
    setup.smartProfileSettingsLabelLinkActivated();
    EXPECT_EQ(recorder.dialogTitles, QStringList{QStringLiteral("Smart Profile Settings")});
    // The settings open as a child of the set-up dialog that holds the link.
    EXPECT_EQ(log.parents, std::vector<QWidget *>{&setup});
  }
  // The link is in place; without a running window it finds no task.
  EXPECT_EQ(editorWindowTask(), nullptr);
  // With no running window the mode reads as advanced.
  EXPECT_TRUE(editorWindowIsAdvancedMode());
  setEditorDialogs(nullptr);
  setSmartProfileOptionsLauncher(nullptr);
  setEditorWindowLink(EditorWindowLink());
}

TEST(EntryDialogs, TheEditorWindowLinkReadsTheRunningWindowsTaskAndMode) {
  installRealDialogs();
  ZITask task;
  {
    TestEditorWindow window(&task);
    // The link finds the window through this global pointer, so the test sets it by hand.
    currentEditorWindow = &window;
    EXPECT_EQ(editorWindowTask(), &task);
    EXPECT_TRUE(editorWindowIsAdvancedMode());
    // The mode changes after the link was installed, so the link must ask the window each time and
    // not keep an earlier answer.
    window.setEditorMode(0);
    EXPECT_FALSE(editorWindowIsAdvancedMode());
    // Cleared before the window is destroyed at the end of the block; otherwise the next query
    // would read a dead object.
    currentEditorWindow = nullptr;
  }
  EXPECT_EQ(editorWindowTask(), nullptr);
  setEditorDialogs(nullptr);
  setSmartProfileOptionsLauncher(nullptr);
  setEditorWindowLink(EditorWindowLink());
}

} // namespace
