// The install report pane over product trees made here: links, copies, headings, the log and the reveal.
#include "InstallReportPane.h"
#include "InstallReportSection.h"
#include "Utilities.h"

#include "tests/installer/InstallerPaneSupport.h"

#include "platform/installer/TaskRunner.h"

#include <QPushButton>

namespace {

// Builds a product folder and host folders under a temporary root, then checks the text the pane
// shows and the lines it logs. report() is the centre: it refills the dictionary, attaches a new
// section, enters the pane forward and returns the text. Links, copies and configuration must be
// in place before that call, because the targets are judged during entry. pane() and logText()
// look at what the latest report() left, so they need one first.
class InstallReportPaneTest : public PaneFixture {
protected:
  void SetUp() override {
    PaneFixture::SetUp();
    m_configuration = {{QStringLiteral("ProductID"), QStringLiteral("t.Report")},
                       {QStringLiteral("ProductDir"), QStringLiteral("Zolt Image 8")},
                       {QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8-PS.so")}};
    // The resource folder starts out without files; the reveal test puts its own gatherlogs.sh
    // there.
    m_bundle = Bundle(root() + QStringLiteral("/res"));
    m_state.targetPath = root() + QStringLiteral("/Applications");
    QDir().mkpath(m_bundle.resourcePath());
  }

  QString product() const { return m_state.targetPath + QStringLiteral("/Zolt Image 8"); }
  // Derived from m_state.targetPath at the time of the call, so a test that changes the target
  // path moves product() and source() with it.
  QString source() const { return product() + QStringLiteral("/ZoltImage8-PS.so"); }
  // Creates the folder as well as naming it: "One" gives Hosts/One/Plug-ins under the root.
  // Calling it again with the same name is harmless.
  QString hostFolder(const QString &name) const {
    const QString folder = root() + QStringLiteral("/Hosts/") + name + QStringLiteral("/Plug-ins");
    QDir().mkpath(folder);
    return folder;
  }
  // The first argument is what the link points to, the second where it is placed. A failed ASSERT
  // leaves this helper but not the test that called it.
  static void link(const QString &to, const QString &at) { ASSERT_TRUE(QFile::link(to, at)) << at.toStdString(); }

  /// A fresh section entered forward, with the log emptied; the pane's text.
  QString report(const QStringList *targets, const QString &failure = QString()) {
    m_dictionary.map().clear();
    m_dictionary.map().insert(QStringLiteral("Configuration"), m_configuration);
    // Tests for null, not for empty: the default argument leaves the key out, while an empty text
    // is stored and has to be treated as no failure.
    if (!failure.isNull()) {
      m_dictionary.map().insert(QStringLiteral("InstallationError"), failure);
    }
    // A null pointer leaves the key out, whereas a pointer to an empty list stores one; the
    // headings test compares the two.
    if (targets) {
      m_dictionary.map().insert(QStringLiteral("TargetFolders"), *targets);
    }
    m_section = std::make_unique<InstallReportSection>();
    m_section->attach(&m_dictionary, &m_bundle, &m_state);
    EXPECT_TRUE(m_section->shouldLoad());
    pane().willEnterPane(0);
    // Standing between the two entry calls, this makes logText() return what was written from
    // didEnterPane() on.
    InitZoltLog(); // the log name is the process's first; each report starts it afresh
    pane().didEnterPane(0);
    return pane().resultsText();
  }
  // Valid after report() has made a section; before that m_section is null.
  InstallReportPane &pane() { return *static_cast<InstallReportPane *>(m_section->paneAt(0)); }
  static QString logText() { return QString::fromUtf8(readFile(QFile::decodeName(ZoltLogFileName()))); }

  QVariantMap m_configuration;
  SharedDictionary m_dictionary;
  Bundle m_bundle;
  InstallerState m_state;
  // Declared last so that it is destroyed before the dictionary, bundle and state it was attached
  // to.
  std::unique_ptr<InstallReportSection> m_section;
};

TEST_F(InstallReportPaneTest, SecondLinkRemovedIsFailedAndBothAreLogged) {
  writeFile(source(), "plug-in");
  const QString first = hostFolder(QStringLiteral("One"));
  const QString second = hostFolder(QStringLiteral("Two"));
  link(source(), first + QStringLiteral("/ZoltImage8-PS.so"));
  link(source(), second + QStringLiteral("/ZoltImage8-PS.so"));
  // The folder stays in the target list while its link is gone, as if the link had been deleted
  // after the installation.
  QFile::remove(second + QStringLiteral("/ZoltImage8-PS.so"));
  const QStringList targets = {first, second};
  // The mark belongs to a single target: the first line stays plain although the second one
  // failed.
  EXPECT_EQ(report(&targets), QStringLiteral("Product installed into:\n\t") + product() +
                                  QStringLiteral("\n\nPlug-in linked into:\n\t") + first + QStringLiteral("\n\t") +
                                  second + QStringLiteral(" - Failed\n"));
  ASSERT_NE(ZoltLogFileName(), nullptr);
  // The comparison is with the whole log, so it also shows that one line is written for each
  // target, with 1 for a right link and 0 for a missing one.
  EXPECT_EQ(logText(), QStringLiteral("InstallReport: target[0]='") + first +
                           QStringLiteral("/ZoltImage8-PS.so', status=1\nInstallReport: target[1]='") + second +
                           QStringLiteral("/ZoltImage8-PS.so', status=0\n"));
}

// The host undid a failed installation: the pane says why instead of judging the targets.
TEST_F(InstallReportPaneTest, FailedInstallationIsShownInsteadOfTheTargets) {
  // Nothing is linked into this folder, so judging it would give a line ending in " - Failed"; the
  // expected text has no target line at all.
  const QString first = hostFolder(QStringLiteral("One"));
  const QStringList targets = {first};
  const QString failure = QStringLiteral("cannot copy the payload to /x/Zolt Image 8: No space left on device");
  EXPECT_EQ(report(&targets, failure),
            QStringLiteral("The installation failed:\n\t") + failure + QStringLiteral("\n\nNothing was installed.\n"));
  // One line for the failure and none for the target.
  EXPECT_EQ(logText(), QStringLiteral("InstallReport: installation failed: ") + failure + QLatin1Char('\n'));
  // An empty text is no failure.
  EXPECT_TRUE(report(&targets, QStringLiteral("")).startsWith(QStringLiteral("Product installed into:")));
}

TEST_F(InstallReportPaneTest, LinksAreJudgedWithEveryLinkResolvedOnBothSides) {
  writeFile(source(), "plug-in");
  writeFile(root() + QStringLiteral("/other.so"), "plug-in");
  const QString hop = root() + QStringLiteral("/hop.so");
  // A link to this one reaches the product in two steps, so resolving a single level would not be
  // enough.
  link(source(), hop);
  // The installation folder reached through a link, as a linked /Applications or /opt would be.
  const QString linkedApplications = root() + QStringLiteral("/LinkedApplications");
  link(m_state.targetPath, linkedApplications);
  QDir().mkpath(root() + QStringLiteral("/Unreadable"));
  struct Case {
    const char *what;
    QString linkTarget; // empty: nothing is placed in the folder
    bool right;
  };
  const Case cases[] = {
      {"direct", source(), true},
      {"through a second link", hop, true},
      {"to the source path through a linked folder",
       linkedApplications + QStringLiteral("/Zolt Image 8/ZoltImage8-PS.so"), true},
      {"to another file", root() + QStringLiteral("/other.so"), false},
      {"dangling", root() + QStringLiteral("/gone.so"), false},
      {"missing", QString(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case name serves as the folder name, which keeps the cases apart and puts blanks into
    // the paths.
    const QString folder = hostFolder(QString::fromUtf8(c.what));
    // The missing case leaves the folder empty, so there is no link to resolve.
    if (!c.linkTarget.isEmpty()) {
      link(c.linkTarget, folder + QStringLiteral("/ZoltImage8-PS.so"));
    }
    const QStringList targets = {folder};
    const QString text = report(&targets);
    // The newline directly after the folder or after the mark makes the match exact: a failed
    // target cannot pass for a right one, nor the other way round.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\t") + folder + (c.right ? QString() : QStringLiteral(" - Failed")) +
                              QStringLiteral("\n")))
        << text.toStdString();
  }
  // The installer's target path itself through the link: the source side is resolved too.
  m_state.targetPath = linkedApplications;
  const QString folder = hostFolder(QStringLiteral("Canonical"));
  // Spelled out because source() now starts with the linked folder. The link names the real path
  // and the report looks for the linked one, so comparing the two texts would fail although both
  // lead to the same file.
  link(root() + QStringLiteral("/Applications/Zolt Image 8/ZoltImage8-PS.so"),
       folder + QStringLiteral("/ZoltImage8-PS.so"));
  const QStringList targets = {folder};
  EXPECT_TRUE(report(&targets).endsWith(QStringLiteral("\t") + folder + QStringLiteral("\n")));
}

TEST_F(InstallReportPaneTest, CopiesAreComparedRecursively) {
  m_configuration.insert(QStringLiteral("CreateSymlinks"), false);
  // In this test the product is a folder, with one file two levels down, so the comparison has to
  // descend.
  writeFile(source() + QStringLiteral("/Contents/Info.txt"), "info");
  writeFile(source() + QStringLiteral("/Contents/Plug-in/code"), "code bytes");
  // The %1 is filled in for each case. The destination name does not exist yet, so cp -R creates
  // the copy under that name and not inside it.
  const QString copyOf = QStringLiteral("cp -R '") + source() + QStringLiteral("' '%1/ZoltImage8-PS.so'");
  struct Case {
    const char *what;
    const char *spoil; // shell command run in the copy, or null
    bool right;
  };
  // "code bytez" has the same ten bytes of length as "code bytes", so that case needs the contents
  // compared and not just the sizes. Others change a size, the set of names or the kind of an
  // entry.
  const Case cases[] = {{"equal", nullptr, true},
                        {"one file differs", "printf 'code bytez' > Contents/Plug-in/code", false},
                        {"one file longer", "printf x >> Contents/Info.txt", false},
                        {"an extra file", "touch Contents/extra", false},
                        {"a file missing", "rm Contents/Info.txt", false},
                        {"a folder for a file", "rm Contents/Info.txt && mkdir Contents/Info.txt", false},
                        {"a link for a file", "ln -sf ../../../../Applications/x Contents/Info.txt", false},
                        {"unreadable file", "chmod 000 Contents/Info.txt", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = hostFolder(QString::fromUtf8(c.what));
    // Asserted so that a copy that never got made cannot pass for a difference found by the
    // report.
    ASSERT_EQ(runTask(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), copyOf.arg(folder)}).exitStatus, 0);
    if (c.spoil) {
      ASSERT_EQ(runTask(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("cd '%1/ZoltImage8-PS.so' && %2").arg(folder, QString::fromUtf8(c.spoil))})
                    .exitStatus,
                0);
    }
    // Mode 000 does not keep root from reading, so the copy would compare equal and the expected
    // failure would not appear.
    if (::geteuid() == 0 && QByteArray(c.what) == "unreadable file") {
      continue; // root reads every file
    }
    const QStringList targets = {folder};
    const QString text = report(&targets);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Product installed into:\n\t") + product() +
                                QStringLiteral("\n\nPlug-in copied into:\n")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\t") + folder + (c.right ? QString() : QStringLiteral(" - Failed")) +
                              QStringLiteral("\n")))
        << text.toStdString();
  }
}

TEST_F(InstallReportPaneTest, HeadingsByProductKind) {
  // CreateSymlinks absent counts as links; no TargetFolders gives the headings only.
  EXPECT_EQ(report(nullptr),
            QStringLiteral("Product installed into:\n\t") + product() + QStringLiteral("\n\nPlug-in linked into:\n"));
  const QStringList none;
  // An empty list reads the same as an absent one: the heading stays, with no folder under it.
  EXPECT_EQ(report(&none),
            QStringLiteral("Product installed into:\n\t") + product() + QStringLiteral("\n\nPlug-in linked into:\n"));
  // The command-line tool: the application three folders above the tool's own.
  m_configuration.insert(QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8CL"));
  // Going up three folders from Tools passes MacOS and Contents and ends at "Zolt Image 8.app",
  // the path expected under the heading.
  m_configuration.insert(QStringLiteral("ProductDir"), QStringLiteral("Zolt Image 8.app/Contents/MacOS/Tools"));
  const QString tools = m_state.targetPath + QStringLiteral("/Zolt Image 8.app/Contents/MacOS/Tools");
  writeFile(tools + QStringLiteral("/ZoltImage8CL"), "tool");
  const QString bin = hostFolder(QStringLiteral("bin"));
  link(tools + QStringLiteral("/ZoltImage8CL"), bin + QStringLiteral("/ZoltImage8CL"));
  const QStringList targets = {bin};
  EXPECT_EQ(report(&targets), QStringLiteral("Application installed into:\n\t") + m_state.targetPath +
                                  QStringLiteral("/Zolt Image 8.app\n\nZolt Image command line tool linked into:\n\t") +
                                  bin + QStringLiteral("\n"));
}

TEST_F(InstallReportPaneTest, BackStaysDisabledAndGoingBackIsRefused) {
  report(nullptr);
  // Two separate guards: the button is disabled, and the pane also refuses direction 1 if asked.
  EXPECT_FALSE(pane().previousEnabled());
  EXPECT_FALSE(pane().shouldExitPane(1));
  EXPECT_TRUE(pane().shouldExitPane(0));
  EXPECT_EQ(pane().title(), QString());
}

TEST_F(InstallReportPaneTest, RevealShowsTheDesktopArchiveOnlyWhenGatheringSucceeded) {
  report(nullptr);
  const QString script = m_bundle.resourcePath() + QStringLiteral("/gatherlogs.sh");
  auto *button = pane().contentView()->findChild<QPushButton *>(QStringLiteral("uiRevealInstallLog"));
  ASSERT_NE(button, nullptr);
  struct Case {
    const char *what;
    QByteArray script; // empty: no gatherlogs.sh
    mode_t mode;
    bool revealed;
  };
  // The first script exits with 9 when it gets an argument, so a reveal also proves that it was
  // run without any.
  const Case cases[] = {{"exit 0", "#!/bin/bash\n[ $# -eq 0 ] || exit 9\nexit 0\n", 0755, true},
                        {"exit 1", "#!/bin/bash\nexit 1\n", 0755, false},
                        {"not executable", "#!/bin/bash\nexit 0\n", 0644, false},
                        {"missing", QByteArray(), 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the previous case's script, so the missing case really has none and the mode is
    // that of a new file.
    QFile::remove(script);
    if (!c.script.isEmpty()) {
      writeFile(script, c.script, c.mode);
    }
    // The recorder keeps what earlier cases revealed, so it is emptied before the click.
    revealer.revealed.clear();
    button->click();
    if (c.revealed) {
      ASSERT_EQ(revealer.revealed.size(), 1u);
      // The script creates no archive here, so the reveal follows from its exit status and not
      // from the file being present.
      EXPECT_EQ(revealer.revealed[0], QStringList{home() + QStringLiteral("/Desktop/ZoltInstallLogs.tar.gz")});
    } else {
      EXPECT_TRUE(revealer.revealed.empty());
    }
    // A gathering that fails stays silent: there is no reveal and no alert either.
    EXPECT_TRUE(prompter.alerts.empty());
  }
}

} // namespace
