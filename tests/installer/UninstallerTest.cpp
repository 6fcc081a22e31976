// The uninstaller's states through its view interface, the runner's outcomes, a real run after an
// installation, and screenshots of its window.
#include "UninstallAppDelegate.h"
#include "UninstallWindow.h"

#include "platform/installer/PrivilegedScriptRunner.h"
#include "platform/installer/TaskRunner.h"

#include "tests/installer/InstallerPaneSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <deque>

namespace {

// Drives the uninstall delegate without a window: an in-memory view keeps the latest texts and
// button states, a queued runner plays back script results, and a settable list stands in for the
// running applications. The fixture writes a configuration, a log and a script into a resources
// folder, and start() builds a delegate over them and launches it, so a test prepares its files
// before that call. Clicks then move the delegate between Retry, Continue and Quit, and the tests
// compare what the view holds. The last two tests swap in real parts: an installation with a
// directly run script, then a real window.
class RecordingView : public UninstallView {
public:
  void setDescription(const QString &text) override { description = text; }
  void showReport(const QString &text) override {
    report = text;
    ++reportsShown;
  }
  void setContinueTitle(const QString &title) override { continueTitle = title; }
  void setContinueEnabled(bool enabled) override { continueEnabled = enabled; }
  void setCancelEnabled(bool enabled) override { cancelEnabled = enabled; }
  void centre() override { centred = true; }
  void quit() override { quitted = true; }

  QString description, report, continueTitle;
  int reportsShown = 0;
  // Both buttons start enabled and both flags start false, so a disabled button or a set flag can
  // only come from a call made on the view. An enabled button proves less: it may simply never
  // have been touched.
  bool continueEnabled = true, cancelEnabled = true, centred = false, quitted = false;
};

class FakeApplications : public RunningApplications {
public:
  // Reads the list at the time of the call, so a test can change running between two clicks and
  // the next check sees the new names.
  QStringList names() const override { return running; }
  QStringList running;
};

/// Answers each run with the next queued result and records the script and its arguments.
class FakeRunner : public PrivilegedScriptRunner {
public:
  ScriptRunResult run(const QString &script, const QStringList &arguments) override {
    scripts.append(script);
    argumentLists.push_back(arguments);
    // The front result is copied before pop_front destroys it. With an empty queue the run still
    // gets a default result, so a test that only cares about the recorded arguments need not queue
    // one.
    ScriptRunResult result = results.empty() ? ScriptRunResult{} : results.front();
    if (!results.empty()) {
      results.pop_front();
    }
    return result;
  }
  std::deque<ScriptRunResult> results;
  QStringList scripts;
  std::vector<QStringList> argumentLists;
};

// Holds two usable patterns, one invalid expression and one value that is not a string, so the
// tests cover skipping bad entries as well as matching. The patterns key must stay spelled exactly
// as here, because the Retry state depends on it being found.
const char kConfiguration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>ProductDir</key><string>Zolt Image 8</string>"
                              "<key>ReqiureToExitApplications</key><array><string>Host.*</string>"
                              "<string>[unclosed</string><integer>3</integer><string>.*Editor</string></array>"
                              "</dict></plist>\n";

class Uninstaller : public PaneFixture {
protected:
  // The service table is filled in before it is installed, and it is a member because
  // installInstallerServices is given its address.
  void SetUp() override {
    PaneFixture::SetUp();
    m_services.runningApplications = &applications;
    installInstallerServices(&m_services);
    setResources(root() + QStringLiteral("/Resources"));
  }
  // Also moves resources, so later file edits and the next start() use the new folder. The log has
  // no newline after its last entry, and the tests expect the report to show it exactly that way.
  void setResources(const QString &folder) {
    resources = folder;
    writeFile(resources + QStringLiteral("/InstallerConf.plist"), kConfiguration);
    writeFile(resources + QStringLiteral("/uninstall.log"), "/Hosts/One/ZoltImage8-PS.so\n/Applications/Zolt Image 8");
    writeFile(resources + QStringLiteral("/uninstall.sh"), "#!/bin/bash\n", 0755);
  }
  // Each call makes a fresh delegate over the same view and runner. The view is not reset here, so
  // a test that starts twice assigns a new RecordingView first; the runner's records keep growing.
  UninstallAppDelegate &start() {
    delegate = std::make_unique<UninstallAppDelegate>(view, resources, runner);
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }

  FakeApplications applications;
  RecordingView view;
  FakeRunner runner;
  QString resources;
  // Declared after the view and the runner it is built with, so it is destroyed before them.
  std::unique_ptr<UninstallAppDelegate> delegate;

private:
  InstallerServices m_services;
};

// The first sentence needs ProductDir from the configuration. Without it only the second sentence
// is expected, as the table in the next test but one shows.
const QString kReady =
    QStringLiteral("This program will uninstall Zolt Image 8. The following files and folders will be deleted:");

TEST_F(Uninstaller, RunningApplicationsMustQuitFirst) {
  // Host.* picks Host App and Host Editor, then .*Editor picks Photo Editor and Host Editor, which
  // gives the four report lines below. bash matches neither pattern.
  applications.running = QStringList{QStringLiteral("Host App"), QStringLiteral("bash"), QStringLiteral("Photo Editor"),
                                     QStringLiteral("Host Editor")};
  start();
  EXPECT_TRUE(view.centred);
  EXPECT_EQ(view.description, QStringLiteral("To continue uninstallation please quit applications listed below:"));
  EXPECT_EQ(view.continueTitle, QStringLiteral("Retry"));
  // In pattern order; the invalid pattern and the number match nothing; two patterns list a name twice.
  EXPECT_EQ(view.report, QStringLiteral("Host App\nHost Editor\nPhoto Editor\nHost Editor"));
  delegate->continueButtonClick(); // still running
  EXPECT_EQ(view.continueTitle, QStringLiteral("Retry"));
  // An application that no pattern matches may keep running: bash alone must not hold the
  // uninstallation back.
  applications.running = QStringList{QStringLiteral("bash")};
  // In the Retry state a click only checks again. Once nothing matches it moves on to the list of
  // files, and a further click would be needed to run the script.
  delegate->continueButtonClick();
  EXPECT_EQ(view.description, kReady);
  EXPECT_EQ(view.report, QStringLiteral("/Hosts/One/ZoltImage8-PS.so\n/Applications/Zolt Image 8"));
  EXPECT_EQ(view.continueTitle, QStringLiteral("Continue"));
  EXPECT_TRUE(runner.scripts.isEmpty());
}

TEST_F(Uninstaller, WhatTheConfigurationAndTheLogGive) {
  // Host App runs during the whole table, so a case that reaches Continue also shows that its
  // configuration gave no usable pattern.
  applications.running = QStringList{QStringLiteral("Host App")};
  struct Case {
    const char *what;
    QByteArray configuration; // empty: missing
    QByteArray log;           // empty: an empty file
    // Needed because an empty log value already means an empty file, so it cannot also mean that
    // there is none.
    bool logMissing;
    QString description;
    QString report;
    bool enabled;
  };
  const QString deleted = QStringLiteral("The following files and folders will be deleted:");
  const QString damaged = QStringLiteral("Uninstall data damaged. Unable to continue uninstallation.");
  // A bad configuration only costs the product name or the patterns, while a bad log stops the
  // uninstallation. In the last case the byte 0xff cannot occur in UTF-8; decoding would put a
  // replacement character in its place, and the text shown would name a different path from the
  // one in the log.
  const Case cases[] = {
      {"no applications to quit",
       "<plist version=\"1.0\"><dict><key>ProductDir</key><string>Zolt Image 8</string></dict></plist>", "/a\n", false,
       kReady, QStringLiteral("/a\n"), true},
      {"no ProductDir", "<plist version=\"1.0\"><dict/></plist>", "/a\n", false, deleted, QStringLiteral("/a\n"), true},
      {"no configuration", QByteArray(), "/a\n", false, deleted, QStringLiteral("/a\n"), true},
      {"unreadable configuration", "<plist><dict><key>", "/a\n", false, deleted, QStringLiteral("/a\n"), true},
      {"patterns of another type",
       "<plist version=\"1.0\"><dict><key>ReqiureToExitApplications</key><string>Host.*</string></dict></plist>",
       "/a\n", false, deleted, QStringLiteral("/a\n"), true},
      {"empty log", "<plist version=\"1.0\"><dict/></plist>", QByteArray(), false, deleted, damaged, false},
      {"missing log", "<plist version=\"1.0\"><dict/></plist>", QByteArray(), true, deleted, damaged, false},
      {"invalid UTF-8: not the path it shows", "<plist version=\"1.0\"><dict/></plist>", "/caf\xff\n", false, deleted,
       damaged, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removed first because setResources() or the previous case left a file here, which would hide
    // the missing-file cases.
    QFile::remove(resources + QStringLiteral("/InstallerConf.plist"));
    if (!c.configuration.isEmpty()) {
      writeFile(resources + QStringLiteral("/InstallerConf.plist"), c.configuration);
    }
    QFile::remove(resources + QStringLiteral("/uninstall.log"));
    if (!c.logMissing) {
      writeFile(resources + QStringLiteral("/uninstall.log"), c.log);
    }
    // A report or a disabled button left by the previous case must not satisfy the checks of this
    // one.
    view = RecordingView();
    start();
    EXPECT_EQ(view.description, c.description);
    EXPECT_EQ(view.report, c.report);
    EXPECT_EQ(view.continueEnabled, c.enabled);
    if (c.enabled) {
      EXPECT_EQ(view.continueTitle, QStringLiteral("Continue"));
    }
  }
}

// Follows a click through each kind of script result. Success and failure both end in Quit with
// Cancel disabled; only a cancelled run goes back to Continue, so that the user can try again.
TEST_F(Uninstaller, RunnerOutcomes) {
  const QString listed = QStringLiteral("/Hosts/One/ZoltImage8-PS.so\n/Applications/Zolt Image 8");
  ScriptRunResult success;
  success.ok = true;
  success.output = QStringLiteral("removed 3 items\n");
  start();
  runner.results = {success};
  delegate->continueButtonClick();
  // The output already ends in a newline and the closing text starts with its own, hence the blank
  // line before Done.
  EXPECT_EQ(view.report, listed + QStringLiteral("\nUninstalling...\nremoved 3 items\n\nDone.\n"));
  EXPECT_EQ(view.continueTitle, QStringLiteral("Quit"));
  EXPECT_TRUE(view.continueEnabled);
  EXPECT_FALSE(view.cancelEnabled);
  EXPECT_EQ(runner.scripts, QStringList{resources + QStringLiteral("/uninstall.sh")});
  EXPECT_EQ(runner.argumentLists.at(0), QStringList());
  // The same button now quits, since its meaning follows the delegate's state and not the number
  // of clicks.
  delegate->continueButtonClick();
  EXPECT_TRUE(view.quitted);

  // Cancelled twice: the privileges text twice, everything before it kept; Continue and Cancel again.
  view = RecordingView();
  start();
  // The fields are success, output, error number and message. The number -128 is what sets a
  // cancelled run apart from the failures in the table below.
  runner.results = {{false, QString(), -128, QStringLiteral("User canceled.")},
                    {false, QString(), -128, QStringLiteral("User canceled.")}};
  const QString privileges =
      QStringLiteral("\nUninstalling...\nUninstall requires administrator privileges to complete.\n");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    delegate->continueButtonClick();
    // The report is appended to and never restarted: after the second attempt it is the file list
    // followed by the same block twice.
    EXPECT_EQ(view.report, listed + privileges.repeated(attempt));
    EXPECT_EQ(view.continueTitle, QStringLiteral("Continue"));
    EXPECT_TRUE(view.continueEnabled);
    EXPECT_TRUE(view.cancelEnabled);
  }

  struct Case {
    const char *what;
    ScriptRunResult result;
    QString last;
  };
  // A code is reported only when there is both a number other than zero and a message. Number 0
  // with a message, or number 5 without one, gives the unrecognized error text.
  const Case cases[] = {
      {"error 5",
       {false, QString(), 5, QStringLiteral("Permission denied")},
       QStringLiteral("Uninstall completed with error code: 5 - Permission denied\n")},
      {"no number",
       {false, QString(), 0, QStringLiteral("Permission denied")},
       QStringLiteral("Uninstall completed with unrecognized error.\n")},
      {"no message",
       {false, QString(), 5, QString()},
       QStringLiteral("Uninstall completed with unrecognized error.\n")},
      {"markup stays text",
       {false, QString(), 2, QStringLiteral("<b>rm</b>: failed")},
       QStringLiteral("Uninstall completed with error code: 2 - <b>rm</b>: failed\n")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    view = RecordingView();
    start();
    runner.results = {c.result};
    delegate->continueButtonClick();
    EXPECT_TRUE(view.report.endsWith(QStringLiteral("Uninstalling...\n") + c.last)) << view.report.toStdString();
    EXPECT_EQ(view.continueTitle, QStringLiteral("Quit"));
    EXPECT_FALSE(view.cancelEnabled);
  }

  view = RecordingView();
  start();
  // The script is deleted after the launch, so it is the click that has to notice it is gone.
  QFile::remove(resources + QStringLiteral("/uninstall.sh"));
  // The runner already holds the runs made earlier in this test, so the check is that the count
  // does not grow, not that it is zero.
  const int runs = static_cast<int>(runner.scripts.size());
  delegate->continueButtonClick();
  EXPECT_TRUE(
      view.report.endsWith(QStringLiteral("Uninstalling...\nInternal error: unable to load uninstall script.\n")));
  EXPECT_EQ(view.continueTitle, QStringLiteral("Quit"));
  EXPECT_EQ(runner.scripts.size(), runs);
}

// The folder name has spaces, quotes, a backslash and shell syntax. The runner must get the path
// unchanged, with no quoting added, and an empty argument list; escaping is left to the runner.
TEST_F(Uninstaller, ScriptPathIsTheRunnersOwnArgument) {
  for (const QString &folder :
       {root() + QStringLiteral("/Un install \"quoted\" back\\slash $(touch pwned)/Resources")}) {
    setResources(folder);
    start();
    delegate->continueButtonClick();
    ASSERT_FALSE(runner.scripts.isEmpty());
    EXPECT_EQ(runner.scripts.last(), folder + QStringLiteral("/uninstall.sh"));
    EXPECT_EQ(runner.argumentLists.back(), QStringList());
  }
}

// uninstall.sh removes every entry whole: an entry an installation cannot have written stops it all.
TEST_F(Uninstaller, OnlyEntriesAnInstallationCanHaveWrittenAreRemoved) {
  // The resources lie in Uninstall/Resources inside the product folder, the same layout the real
  // installation produces in the next test.
  const QString target = root() + QStringLiteral("/target");
  const QString product = target + QStringLiteral("/Zolt Image 8");
  setResources(product + QStringLiteral("/Uninstall/Resources"));
  // Gives the target folder an entry that the log does not list, so removing the target whole
  // would take someone else's data with it.
  writeFile(target + QStringLiteral("/Other Program/data"), "someone else's");
  writeFile(root() + QStringLiteral("/Docs/Read Me.txt"), "ours");
  const QString docs = root() + QStringLiteral("/Docs");
  const QString listed = product + QStringLiteral("\n/Hosts/One/ZoltImage8-PS.so\n");
  const QString damaged = QStringLiteral("Uninstall data damaged. Unable to continue uninstallation.");
  struct Case {
    const char *what;
    QByteArray log;
    bool accepted;
  };
  // A listed folder is accepted only if what it contains is listed too: Docs passes together with
  // Docs/Read Me.txt and fails alone. One bad line rejects the whole log, although the two entries
  // before it are good. The NUL case passes its length, 10, because a QByteArray built from a
  // plain C string would stop at the NUL and hold just /Hosts.
  const Case cases[] = {
      {"what an installation writes", listed.toUtf8(), true},
      {"a folder with only listed entries", (listed + docs + "\n" + docs + "/Read Me.txt\n").toUtf8(), true},
      {"the installation folder", (listed + target + "\n").toUtf8(), false},
      {"the root", (listed + "/\n").toUtf8(), false},
      {"a folder with an entry not listed", (listed + target + "/Other Program\n").toUtf8(), false},
      {"a created folder that someone filled", (listed + docs + "\n").toUtf8(), false},
      {"a relative path", (listed + "Zolt Image 8\n").toUtf8(), false},
      {"a path with ..", (listed + product + "/../Other Program\n").toUtf8(), false},
      {"a path with .", (listed + target + "/./Other Program/data\n").toUtf8(), false},
      {"a trailing /", (listed + product + "/\n").toUtf8(), false},
      {"a doubled /", (listed + "//Hosts\n").toUtf8(), false},
      {"a NUL byte", (listed.toUtf8() + QByteArray("/Hosts\0/x\n", 10)), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(resources + QStringLiteral("/uninstall.log"), c.log);
    view = RecordingView();
    start();
    EXPECT_EQ(view.continueEnabled, c.accepted);
    // Checks both directions at once: a rejected log must show the damaged text, and an accepted
    // one must not.
    EXPECT_EQ(view.report == damaged, !c.accepted) << view.report.toStdString();
    if (c.accepted) {
      EXPECT_EQ(view.continueTitle, QStringLiteral("Continue"));
    }
  }
  // A log larger than any installation writes is not read.
  const QString log = resources + QStringLiteral("/uninstall.log");
  writeFile(log, listed.toUtf8());
  QFile file(log);
  ASSERT_TRUE(file.resize(kMaxUninstallLogBytes + 1)); // sparse: no real 16 MiB written
  view = RecordingView();
  start();
  EXPECT_EQ(view.report, damaged);
  EXPECT_FALSE(view.continueEnabled);
  EXPECT_TRUE(runner.scripts.isEmpty());
}

TEST_F(Uninstaller, RealRunRemovesWhatTheInstallationLists) {
  const QString xdg = root() + QStringLiteral("/etc/xdg");
  qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(xdg));
  const QString volume = root() + QStringLiteral("/volume");
  const QString host = volume + QStringLiteral("/Applications/Host One/Plug-ins");
  QDir().mkpath(host);
  writeFile(host + QStringLiteral("/Other Plug-in.so"), "someone else's");
  const QString target = root() + QStringLiteral("/target");
  const TaskResult install =
      runTask(QString::fromUtf8(ZI_INSTALLER_HOST),
              {QStringLiteral("--package"), QString::fromUtf8(ZI_INSTALLER_PACKAGE_DIR), QStringLiteral("--target"),
               target, QStringLiteral("--volume"), volume, QStringLiteral("--auto")});
  // Set only for the installer run, and cleared before the assertion below, which would leave the
  // test on failure and let the variable reach later tests.
  qunsetenv("SYSTEM_SETTINGS_DIR");
  ASSERT_EQ(install.exitStatus, 0) << install.output.toStdString() << install.errorOutput.toStdString();
  const QString product = target + QStringLiteral("/Zolt Image 8");
  // Assigned directly, because setResources() would overwrite the log and script that the
  // installation has just written.
  resources = product + QStringLiteral("/Uninstall/Resources");
  // The product carries its uninstaller: it can be removed without the package or the build tree.
  EXPECT_TRUE(QFileInfo(product + QStringLiteral("/Uninstall/Uninstall")).isExecutable());
  const QString logPath = resources + QStringLiteral("/uninstall.log");
  // The original bytes are kept so that the log can be put back after the altered list has been
  // tried.
  const QByteArray log = readFile(logPath);
  const QStringList items = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // With an empty list the removal loop further down would check nothing and still pass.
  ASSERT_FALSE(items.isEmpty());
  EXPECT_TRUE(items.contains(product));
  EXPECT_TRUE(items.contains(host + QStringLiteral("/ZoltImage8-PS.so")));
  const QString documentation = volume + QStringLiteral("/Applications/Host One/Documentation");
  const QString script = home() + QStringLiteral("/Library/postflight-com.tarnwick.Zolt Image 8.sh");
  EXPECT_TRUE(QFileInfo(documentation).isDir());
  EXPECT_TRUE(QFileInfo(script).isFile());
  writeFile(target + QStringLiteral("/Other Program/data"), "someone else's");

  // A hand-written list naming the installation folder removes nothing.
  DirectScriptRunner direct;
  writeFile(logPath, log + target.toUtf8() + '\n');
  {
    UninstallAppDelegate handWritten(view, resources, direct);
    handWritten.applicationDidFinishLaunching();
    EXPECT_EQ(view.report, QStringLiteral("Uninstall data damaged. Unable to continue uninstallation."));
    // The click goes straight to the delegate, past any disabled button, so the refusal has to
    // come from the delegate itself. The runner is a real one here, and the product file must
    // still be there afterwards.
    handWritten.continueButtonClick();
    EXPECT_TRUE(QFileInfo(product + QStringLiteral("/ZoltImage8-PS.so")).isFile());
  }

  writeFile(logPath, log);
  view = RecordingView();
  UninstallAppDelegate real(view, resources, direct);
  real.applicationDidFinishLaunching();
  // Stops the test before the real script is run if the restored log is not accepted.
  ASSERT_EQ(view.continueTitle, QStringLiteral("Continue")) << view.report.toStdString();
  real.continueButtonClick();
  EXPECT_TRUE(view.report.endsWith(QStringLiteral("Done.\n"))) << view.report.toStdString();
  for (const QString &item : items) {
    const QFileInfo info(item);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is
    // needed to catch one left behind.
    EXPECT_FALSE(info.exists() || info.isSymLink()) << item.toStdString();
  }
  // What the installation made goes, the folder it made for the extra with it; nothing else.
  EXPECT_FALSE(QFileInfo::exists(documentation));
  EXPECT_FALSE(QFileInfo::exists(script));
  EXPECT_EQ(readFile(host + QStringLiteral("/Other Plug-in.so")), QByteArray("someone else's"));
  EXPECT_EQ(readFile(target + QStringLiteral("/Other Program/data")), QByteArray("someone else's"));
}

TEST_F(Uninstaller, WindowScreenshots) {
  QDir().mkpath(QString::fromUtf8(ZI_SCREENSHOT_DIR));
  UninstallWindow window;
  UninstallAppDelegate shown(window, resources, runner);
  // Window and delegate need each other: the delegate takes the window as its view when it is
  // built, so the window learns of the delegate afterwards. Without this call the clicks below
  // would not reach it.
  window.setDelegate(&shown);
  window.show();
  auto save = [&window](const char *name) {
    // Lets pending layout and paint events run, so the picture shows the state just set.
    QApplication::processEvents();
    const QString path = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/") + QString::fromUtf8(name);
    EXPECT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
  };
  applications.running = QStringList{QStringLiteral("Host Editor 2024")};
  shown.applicationDidFinishLaunching();
  save("uninstaller-retry.png");
  applications.running.clear();
  // The buttons are found by object name. findChild returns null for an unknown name, so renaming
  // a widget in the window breaks this test.
  window.findChild<QPushButton *>(QStringLiteral("continueButton"))->click();
  EXPECT_EQ(window.findChild<QPushButton *>(QStringLiteral("continueButton"))->text(), QStringLiteral("Continue"));
  save("uninstaller-continue.png");
  ScriptRunResult success;
  success.ok = true;
  success.output = QStringLiteral("removed 2 items");
  // Queued before the click, because the result is taken during the run that the click starts.
  runner.results = {success};
  window.findChild<QPushButton *>(QStringLiteral("continueButton"))->click();
  EXPECT_EQ(window.findChild<QPushButton *>(QStringLiteral("continueButton"))->text(), QStringLiteral("Quit"));
  EXPECT_FALSE(window.findChild<QPushButton *>(QStringLiteral("cancelButton"))->isEnabled());
  EXPECT_TRUE(window.findChild<QPlainTextEdit *>(QStringLiteral("reportLabel"))
                  ->toPlainText()
                  .endsWith(QStringLiteral("Done.\n")));
  save("uninstaller-finished.png");
}

} // namespace
