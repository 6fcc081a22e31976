// The host locator pane driven as the host drives it, with recording prompter and folder chooser.
#include "HostLocatorPane.h"
#include "HostLocatorSection.h"
#include "Utilities.h"

#include "tests/installer/InstallerPaneSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTableView>

namespace {

// Drives the pane against a bash script in a temporary resource folder, so a test decides what the
// scan finds by rewriting locations.sh. section() copies m_configuration into a cleared
// dictionary, attaches a new section and asks whether it loads; enter() builds on it, lays out the
// view and runs the will/did entry pair. Configuration and script changes must therefore come
// before section() or enter(). Outcomes are read from the list, the status label, the recorded
// alerts, the dictionary and the postflight script on disk. The last test exercises ListDataSource
// without the fixture.
class HostLocatorPaneTest : public PaneFixture {
protected:
  void SetUp() override {
    PaneFixture::SetUp();
    // ProductID ends up in the script's file name, and the other two are joined under the target
    // path to make SourcePath. A test wanting other values inserts them here before section().
    m_configuration = {{QStringLiteral("ProductID"), QStringLiteral("t.Locator")},
                       {QStringLiteral("ProductDir"), QStringLiteral("Zolt Image 8")},
                       {QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8-PS.so")}};
    m_bundle = Bundle(root() + QStringLiteral("/res"));
    // Positional initialisation: the volume comes first and the target second, and swapping them
    // would give the scan script the wrong argument.
    m_state = {root() + QStringLiteral("/volume"), root() + QStringLiteral("/target")};
    setLocations("#!/bin/bash\nexit 0\n");
  }

  // Overwrites the script in place. ReScanClick() on a pane already entered picks up the new text,
  // so no new section is needed.
  void setLocations(const QByteArray &script) { writeFile(root() + QStringLiteral("/res/locations.sh"), script, 0755); }

  /// A fresh section with the configuration as it stands; shouldLoad's answer in `loaded`.
  HostLocatorSection &section(bool *loaded = nullptr) {
    // Drops TargetFolders and SourcePath stored by an earlier section, so a second call in the
    // same test cannot pass on old results.
    m_dictionary.map().clear();
    m_dictionary.map().insert(QStringLiteral("Configuration"), m_configuration);
    // Destroys the section of an earlier call, so a pane reference taken from that one should not
    // be used afterwards.
    m_section = std::make_unique<HostLocatorSection>();
    m_section->attach(&m_dictionary, &m_bundle, &m_state);
    // Called even when the caller ignores the answer, because it does work of its own: with
    // ShowHostLocatorPane false it scans, stores the folders and writes the script.
    const bool load = m_section->shouldLoad();
    if (loaded) {
      *loaded = load;
    }
    return *m_section;
  }

  /// The pane entered forward, its view laid out at a fixed size.
  HostLocatorPane &enter() {
    auto *pane = static_cast<HostLocatorPane *>(section().paneAt(0));
    QWidget *view = pane->contentView();
    // A fixed width keeps the wrapping of long paths and the label geometry comparable within a
    // test; the long path test later narrows 560 to 320.
    view->resize(560, 340);
    view->show();
    pane->willEnterPane(0);
    pane->didEnterPane(0);
    // Delivers pending layout and resize events, so that geometry and visibility are settled
    // before a test reads them.
    QApplication::processEvents();
    return *pane;
  }

  // Looks a child up by object name and type. A miss records a failure carrying the name but does
  // not stop the test, so a caller that dereferences the result will then crash on null.
  template <typename W> W *widget(HostLocatorPane &pane, const char *name) {
    W *found = pane.contentView()->findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString status(HostLocatorPane &pane) { return widget<QLabel>(pane, "uiScanStatusLabel")->text(); }
  // The middle part repeats the ProductID from SetUp() and has to change with it.
  QString scriptPath() const { return home() + QStringLiteral("/Library/postflight-t.Locator.sh"); }

  QVariantMap m_configuration;
  SharedDictionary m_dictionary;
  Bundle m_bundle;
  InstallerState m_state;
  // Declared last and so destroyed first, while the dictionary, bundle and state whose addresses
  // it was given still exist.
  std::unique_ptr<HostLocatorSection> m_section;
};

TEST_F(HostLocatorPaneTest, ScanListsEachFolderOnceWithTheVolumeAsArgument) {
  // The same folder twice with other blanks around it; the volume is the script's one argument.
  setLocations("#!/bin/bash\nprintf '  %s/A/Plug-ins\\t\\n\\n%s/A/Plug-ins\\n \\t%s/B\\n' \"$1\" \"$1\" \"$1\"\n");
  HostLocatorPane &pane = enter();
  const QString volume = m_state.targetVolumePath;
  // With volume V the script prints "  V/A/Plug-ins" and a tab, an empty line, "V/A/Plug-ins", and
  // V/B behind a blank and a tab. Trimming makes the first and third equal, the empty line is
  // dropped, and two entries remain in the order printed.
  EXPECT_EQ(pane.detectedHosts()->itemsArray(), (QStringList{volume + "/A/Plug-ins", volume + "/B"}));
  EXPECT_EQ(status(pane), QString());
  EXPECT_TRUE(pane.hostsListIsEditable());
  // Remove All follows the list having rows, Remove follows a selection, and a fresh scan selects
  // nothing.
  EXPECT_TRUE(widget<QPushButton>(pane, "uiRemoveAll")->isEnabled());
  EXPECT_FALSE(widget<QPushButton>(pane, "uiRemove")->isEnabled());
  EXPECT_FALSE(widget<QWidget>(pane, "uiProgressIndicator")->isVisible());
  EXPECT_EQ(pane.title(), QStringLiteral("Locate Host Application(s)"));

  // A script that finds nothing, or fails, leaves the list empty with its own status.
  for (const QByteArray &script : {QByteArray("#!/bin/bash\nexit 0\n"), QByteArray("#!/bin/bash\necho /X\nexit 3\n")}) {
    setLocations(script);
    pane.ReScanClick();
    // The second script prints /X before it exits with 3, so a count of 0 shows that the output of
    // a failed scan is thrown away.
    EXPECT_EQ(pane.detectedHosts()->count(), 0);
    EXPECT_EQ(status(pane), QStringLiteral("No plug-in folders found"));
    EXPECT_FALSE(widget<QPushButton>(pane, "uiRemoveAll")->isEnabled());
  }
}

TEST_F(HostLocatorPaneTest, AddedFoldersAreAppendedUnlessPresent) {
  setLocations("#!/bin/bash\necho /Hosts/One/Plug-ins\n");
  HostLocatorPane &pane = enter();
  struct Case {
    const char *chosen;
    QStringList expected;
  };
  // The cases build on one another, since the list is not reset between them: it holds 1, 2, 2 and
  // then 3 entries. Reordering them changes the expected lists.
  const Case cases[] = {
      {"/Hosts/One/Plug-ins", {"/Hosts/One/Plug-ins"}},                                  // already listed
      {"/Hosts/One/Plug-ins/", {"/Hosts/One/Plug-ins", "/Hosts/One/Plug-ins/"}},         // another text
      {"", {"/Hosts/One/Plug-ins", "/Hosts/One/Plug-ins/"}},                             // cancelled
      {" /Hosts/Two ", {"/Hosts/One/Plug-ins", "/Hosts/One/Plug-ins/", " /Hosts/Two "}}, // not trimmed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.chosen);
    prompter.nextFolder = QString::fromUtf8(c.chosen);
    pane.AddHostClick();
    EXPECT_EQ(pane.detectedHosts()->itemsArray(), c.expected);
    EXPECT_EQ(status(pane), QString());
  }
  // One chooser per click, the duplicate and the cancelled choice included. This has to be checked
  // before the fifth click below adds another.
  EXPECT_EQ(prompter.chooserButtons, QStringList(QVector<QString>(4, QStringLiteral("Select")).toList()));
  // From an empty list, a cancelled choice says there are no folders.
  pane.RemoveAllHostsClick();
  prompter.nextFolder.clear();
  pane.AddHostClick();
  EXPECT_EQ(status(pane), QStringLiteral("No plug-in folders defined"));
}

TEST_F(HostLocatorPaneTest, RemoveTakesOnlyTheSelectedRow) {
  setLocations("#!/bin/bash\nprintf '/A\\n/B\\n/C\\n'\n");
  HostLocatorPane &pane = enter();
  auto *table = widget<QTableView>(pane, "uiDetectedHostsView");
  auto *remove = widget<QPushButton>(pane, "uiRemove");
  // Planted text, so that a click without a selection can be seen to refresh the status although
  // the list stays as it is.
  widget<QLabel>(pane, "uiScanStatusLabel")->setText(QStringLiteral("stale"));
  pane.RemoveHostClick(); // nothing selected
  EXPECT_EQ(pane.detectedHosts()->itemsArray(), (QStringList{"/A", "/B", "/C"}));
  EXPECT_EQ(status(pane), QString());
  table->selectRow(1);
  EXPECT_TRUE(remove->isEnabled());
  // Goes through the button to check its wiring, unlike the direct call above. QPushButton ignores
  // click() while disabled, so the enabled check before it matters.
  remove->click();
  EXPECT_EQ(pane.detectedHosts()->itemsArray(), (QStringList{"/A", "/C"}));
  widget<QPushButton>(pane, "uiRemoveAll")->click();
  EXPECT_EQ(pane.detectedHosts()->count(), 0);
  EXPECT_EQ(status(pane), QStringLiteral("No plug-in folders defined"));
  EXPECT_FALSE(remove->isEnabled());
}

TEST_F(HostLocatorPaneTest, ContinueWithAnEmptyListIsRefusedBackIsAlwaysAllowed) {
  setLocations("#!/bin/bash\necho /A\n");
  HostLocatorPane &pane = enter();
  // Direction 1 is back and 0 is forward.
  EXPECT_TRUE(pane.shouldExitPane(1));
  pane.RemoveAllHostsClick();
  EXPECT_FALSE(pane.shouldExitPane(0));
  ASSERT_EQ(prompter.alerts.size(), 1u);
  EXPECT_EQ(prompter.alerts[0].style, InstallerPrompter::Style::information);
  EXPECT_EQ(prompter.alerts[0].message, QStringLiteral("No plug-in folders defined"));
  EXPECT_EQ(prompter.alerts[0].informativeText,
            QStringLiteral("Please manually add at least one plug-in folder or press Re-Scan button"));
  EXPECT_EQ(prompter.alerts[0].buttons, QStringList{QStringLiteral("OK")});
  // The refusal comes before any result is stored: no folder list in the dictionary and no script
  // on disk.
  EXPECT_FALSE(m_dictionary.map().contains(QStringLiteral("TargetFolders")));
  EXPECT_FALSE(QFileInfo::exists(scriptPath()));
  EXPECT_TRUE(pane.shouldExitPane(1));
  // The count is still one, so going back with an empty list raised no further alert.
  EXPECT_EQ(prompter.alerts.size(), 1u);
}

TEST_F(HostLocatorPaneTest, ContinueStoresTheFoldersAndWritesTheScript) {
  setLocations("#!/bin/bash\necho /Hosts/One\n");
  HostLocatorPane &pane = enter();
  // A folder name that would end a double-quoted shell word reaches the script single-quoted.
  prompter.nextFolder = QStringLiteral("/Hosts/Two \"$(touch pwned)\"");
  pane.AddHostClick();
  ASSERT_TRUE(pane.shouldExitPane(0));
  EXPECT_TRUE(prompter.alerts.empty());
  const QStringList folders = {QStringLiteral("/Hosts/One"), prompter.nextFolder};
  EXPECT_EQ(m_dictionary.map().value(QStringLiteral("TargetFolders")).toStringList(), folders);
  EXPECT_EQ(m_dictionary.map().value(QStringLiteral("SourcePath")).toString(),
            m_state.targetPath + QStringLiteral("/Zolt Image 8/ZoltImage8-PS.so"));
  const QString script = QString::fromUtf8(readFile(scriptPath()));
  // The target directory stays in double quotes for the shell to expand, while the bundle name and
  // the folder are single-quoted literals.
  EXPECT_TRUE(
      script.contains(QStringLiteral("DoInstall \"${TARGET_DIR}\" 'ZoltImage8-PS.so' '/Hosts/One' true true\n")))
      << script.toStdString();
  // Inside single quotes the shell takes the double quotes and the $( ) as plain text, so running
  // the script would not execute the touch.
  EXPECT_TRUE(script.contains(
      QStringLiteral("DoInstall \"${TARGET_DIR}\" 'ZoltImage8-PS.so' '/Hosts/Two \"$(touch pwned)\"' true true\n")))
      << script.toStdString();
  pane.didExitPane(0);
  // Leaving the pane drops the list and detaches it from the table; detectedHosts() stays null
  // until the next entry.
  EXPECT_EQ(pane.detectedHosts(), nullptr);
  EXPECT_EQ(widget<QTableView>(pane, "uiDetectedHostsView")->model(), nullptr);

  // Entering again scans anew; the dictionary keeps the stored list until the next Continue.
  pane.willEnterPane(1);
  pane.didEnterPane(1);
  // The folder added by hand is gone, because the script reports just /Hosts/One.
  EXPECT_EQ(pane.detectedHosts()->itemsArray(), QStringList{QStringLiteral("/Hosts/One")});
  EXPECT_EQ(m_dictionary.map().value(QStringLiteral("TargetFolders")).toStringList(), folders);
}

TEST_F(HostLocatorPaneTest, ScriptThatCannotBeWrittenKeepsTheUserOnThePane) {
  setLocations("#!/bin/bash\necho /Hosts/One\n");
  // A file where the script's folder should be.
  writeFile(home() + QStringLiteral("/Library"), "not a folder");
  HostLocatorPane &pane = enter();
  // A file in the folder's place blocks root as well, which a permission bit would not.
  EXPECT_FALSE(pane.shouldExitPane(0));
  ASSERT_EQ(prompter.alerts.size(), 1u);
  EXPECT_EQ(prompter.alerts[0].message,
            QStringLiteral("The installation script could not be written:\n") + scriptPath());
  EXPECT_EQ(prompter.alerts[0].buttons, QStringList{QStringLiteral("OK")});
  EXPECT_NE(pane.detectedHosts(), nullptr);
}

TEST_F(HostLocatorPaneTest, HiddenLocatorWritesAtOnceAndShowsTheReadOnlySummary) {
  setLocations("#!/bin/bash\necho /Hosts/One\n");
  m_configuration.insert(QStringLiteral("ShowHostLocatorPane"), false);
  bool loaded = true;
  // No pane is entered here, so the script and the stored folders come from shouldLoad() alone.
  section(&loaded);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(QFileInfo::exists(scriptPath()));
  EXPECT_EQ(m_dictionary.map().value(QStringLiteral("TargetFolders")).toStringList(),
            QStringList{QStringLiteral("/Hosts/One")});

  // Were the pane entered anyway, it is the summary: the label over the list's width, no buttons.
  HostLocatorPane &pane = enter();
  // enter() has already written the script through its own section; removing it shows that
  // willEnterPane() writes it again.
  QFile::remove(scriptPath());
  pane.willEnterPane(0);
  EXPECT_TRUE(QFileInfo::exists(scriptPath()));
  pane.didEnterPane(0);
  QApplication::processEvents();
  EXPECT_FALSE(pane.hostsListIsEditable());
  EXPECT_EQ(status(pane), QStringLiteral("Plug-in will be added to the following location(s):"));
  for (const char *name : {"uiRemoveAll", "uiRemove", "uiAddFolder", "uiRescan"}) {
    auto *button = widget<QPushButton>(pane, name);
    // isHidden() asks for the widget's own flag, whatever the state of its parents.
    EXPECT_TRUE(button->isHidden()) << name;
    EXPECT_FALSE(button->isEnabled()) << name;
  }
  auto *label = widget<QLabel>(pane, "uiScanStatusLabel");
  auto *table = widget<QTableView>(pane, "uiDetectedHostsView");
  EXPECT_EQ(label->geometry().left(), table->geometry().left());
  EXPECT_EQ(label->geometry().width(), table->geometry().width());
  EXPECT_EQ(pane.detectedHosts()->itemsArray(), QStringList{QStringLiteral("/Hosts/One")});

  m_configuration.insert(QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8CL"));
  HostLocatorPane &tool = enter();
  EXPECT_EQ(status(tool), QStringLiteral("ZoltImage8CL will be linked to the following location:"));
  EXPECT_EQ(tool.title(), QStringLiteral("Locate Command Line Tool Folder"));
}

TEST_F(HostLocatorPaneTest, LongPathTakesSeveralLinesAndItsToolTipIsTheWholePath) {
  QString longPath = QStringLiteral("/Volumes");
  while (longPath.size() < 300) {
    longPath += QStringLiteral("/Host Application Folder");
  }
  // The path grows from 8 characters by 24 a round and stops at 8 + 13 * 24 = 320. Cut to 300 it
  // ends in "/Hos", not in a blank that the scan would trim off.
  longPath.truncate(300);
  setLocations("#!/bin/bash\necho /Short\necho '" + longPath.toUtf8() + "'\n");
  HostLocatorPane &pane = enter();
  auto *table = widget<QTableView>(pane, "uiDetectedHostsView");
  const int rowHeight = table->verticalHeader()->defaultSectionSize();
  const int line = table->fontMetrics().lineSpacing();
  // A one-line row is the default height plus half of it, for example 30 + 15 = 45.
  EXPECT_EQ(table->rowHeight(0), rowHeight + rowHeight / 2);
  EXPECT_GE(table->rowHeight(1), 3 * line + rowHeight / 2);
  EXPECT_EQ(table->rowHeight(1), pane.heightOfRow(1));
  EXPECT_EQ(table->model()->index(1, 0).data(Qt::ToolTipRole).toString(), longPath);
  // A narrower list wraps the path over more lines.
  const int wide = table->rowHeight(1);
  pane.contentView()->resize(320, 340);
  // Forces the new layout at once; the events processed next let the table adjust its row heights.
  pane.contentView()->layout()->activate();
  QApplication::processEvents();
  EXPECT_GT(table->rowHeight(1), wide);
}

TEST(ListDataSource, UniqueItemsAreTrimmedOfBlanksAndTabsOnly) {
  ListDataSource list;
  const QStringList items = {QStringLiteral(" \t/A\t "), QStringLiteral("/A"), QStringLiteral(" \t "),
                             QStringLiteral("/B\n"), QStringLiteral("/B\n")};
  list.addUniqueItems(&items);
  list.addUniqueItems(nullptr);
  // The first two items trim to the same /A, the blank one vanishes, and "/B\n" keeps its newline
  // and is taken once. The null list adds nothing.
  EXPECT_EQ(list.itemsArray(), (QStringList{QStringLiteral("/A"), QStringLiteral("/B\n")}));
  list.addItem(QStringLiteral("/A"));
  // addItem() does not look for duplicates, so /A is now there twice.
  EXPECT_EQ(list.count(), 3);
  list.removeItem(7);
  list.removeItem(0);
  // Index 7 is out of range and changes nothing; index 0 takes the first /A and leaves the one
  // appended last.
  EXPECT_EQ(list.itemsArray(), (QStringList{QStringLiteral("/B\n"), QStringLiteral("/A")}));
  EXPECT_TRUE(list.itemAlreadyExists(QStringLiteral("/A")));
  EXPECT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.data(list.index(0, 0)).toString(), QStringLiteral("/B\n"));
  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_FALSE(list.data(list.index(0, 0)).isValid());
}

} // namespace
