// The main menu: its bar, every shortcut, the commands it carries out itself, the availability of entries
// and their shortcuts, the update link, the add-preset-variant menu and the menus' screenshots.
#include "ui/editor/MainMenu.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/FolderMenuManager.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/WebLinks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWidgetAction>

#include <memory>

namespace {

/// Records every launcher call as "name(parent, code)"; the options dialog answers `optionsAnswer`.
class RecordingDialogs : public EditorDialogs {
public:
  // The start code is stored because the shortcuts that reach this dialog differ in it alone:
  // Shift+Ctrl+P gives 3, Shift+Ctrl+O gives 2 and F10 gives 0. The return value is what the menu
  // sees as the dialog's result.
  int runOptions(QWidget *parent, int startCode) override {
    record(QStringLiteral("runOptions"), parent, startCode);
    return optionsAnswer;
  }
  // The launcher passes no parent for the About box, so the record holds null; a parent check on
  // this call would say nothing about the menu.
  void runAbout() override { record(QStringLiteral("runAbout"), nullptr, 0); }
  void runCalibrationTarget(QWidget *parent) override { record(QStringLiteral("runCalibrationTarget"), parent, 0); }
  void runBatchProfiler(QWidget *parent) override { record(QStringLiteral("runBatchProfiler"), parent, 0); }
  void runProfileConverter(QWidget *parent) override { record(QStringLiteral("runProfileConverter"), parent, 0); }
  // The task argument is dropped from the record, so a test can tell that the viewer was asked for
  // but not which task it was given.
  void runProfileViewer(QWidget *parent, ZITask *) override { record(QStringLiteral("runProfileViewer"), parent, 0); }

  // One recorded launch. The parent is a borrowed pointer kept for comparison with the test
  // window; code is 0 for launches that take no start code.
  struct Call {
    QString name;
    QWidget *parent;
    int code;
  };
  std::vector<Call> calls;
  // Zero stands for a dismissed dialog and 1 for an accepted one; a test sets it before triggering
  // the entry, since it is read at the moment of the call.
  int optionsAnswer = 0;

private:
  void record(const QString &name, QWidget *parent, int code) { calls.push_back({name, parent, code}); }
};

// At namespace scope because the opener hook is a free function with no fixture to write to. It
// outlives a single test, so SetUp empties it.
std::vector<QUrl> g_openedUrls;

// Stands in for the desktop's link opener, so no browser or viewer starts. Returning true reports
// success, which is why a good address is expected to raise no message box.
bool recordOpen(const QUrl &url) {
  g_openedUrls.push_back(url);
  return true;
}

/// The test window with a built main menu, the recording launcher, the opener hook, an options record and
/// a program folder without help file.
class MainMenuTest : public ::testing::Test {
protected:
  // The order matters. The program folder must be set and published through pluginFolders before
  // initHelpFilePath looks for the help file, and the launcher and opener are replaced before a
  // menu exists that could call them. The previous launcher is kept so that TearDown can put it
  // back.
  void SetUp() override {
    globalOptions = &options;
    folders.programFolder = programDir.path();
    pluginFolders = &folders;
    initHelpFilePath();
    previousDialogs = setEditorDialogs(&dialogs);
    setDesktopOpenerForTesting(recordOpen);
    g_openedUrls.clear();
    window = std::make_unique<TestEditorWindow>();
    // The window is passed as parent and takes the menu over, so the fixture's pointer is a plain
    // borrowed one, valid until the window is reset.
    menu = new MainMenu(window.get());
    menu->createMenus();
    menu->assembleMenuBar();
    window->setMainMenu(menu);
    currentEditorWindow = window.get();
  }
  // Undoes SetUp so that no global still points into this fixture. The current window is cleared
  // before the window dies, and the window dies while the recording hooks are still in place. The
  // help path is worked out again after pluginFolders is cleared, because its result is remembered
  // between calls.
  void TearDown() override {
    currentEditorWindow = nullptr;
    window.reset();
    setDesktopOpenerForTesting(nullptr);
    setEditorDialogs(previousDialogs);
    pluginFolders = nullptr;
    initHelpFilePath();
    globalOptions = nullptr;
  }
  // Shortcuts are delivered to the active window, so tests that press keys call this first. A
  // failed ASSERT here returns from this helper and marks the test as failed, but does not end the
  // calling test's body.
  void showWindow() {
    window->resize(900, 500);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kHangGuardMs));
  }
  // Writes just enough for the file to exist under the expected name. The menu does not notice it
  // until initHelpFilePath runs again.
  void writeHelpFile() {
    QFile file(programDir.path() + QStringLiteral("/ZoltImage.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
  }
  // Separators are written as "---" so that their positions can be compared along with the
  // captions; hidden entries are left out, as a user would see the menu.
  static QStringList visibleTexts(QMenu *menu) {
    QStringList texts;
    for (QAction *action : menu->actions()) {
      if (action->isVisible())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return texts;
  }

  QTemporaryDir programDir;
  PluginFolders folders;
  ZoltImageOptions options{nullptr};
  RecordingDialogs dialogs;
  EditorDialogs *previousDialogs = nullptr;
  ModalRecorder modals;
  std::unique_ptr<TestEditorWindow> window;
  // Borrowed; it dangles once TearDown has reset the window.
  MainMenu *menu = nullptr;
};

TEST_F(MainMenuTest, BarReadsTheSevenMenusAndTheModeCorner) {
  QStringList titles;
  for (QAction *action : menu->actions())
    titles << action->text();
  EXPECT_EQ(titles, (QStringList{"E&ffect", "&View", "&Profile", "Fil&ter", "T&ools", "&Help", "&Updates"}));
  // The mode switch sits in a second menu bar placed in the corner of the first, so its entry does
  // not appear among the titles checked above.
  ASSERT_EQ(menu->cornerWidget(Qt::TopRightCorner), menu->cornerMenuBar);
  ASSERT_EQ(menu->cornerMenuBar->actions().size(), 1);
  EXPECT_EQ(menu->cornerMenuBar->actions().front()->text(), QStringLiteral("&Advanced Mode"));
  EXPECT_EQ(menu->cornerMenuBar->font().weight(), 75);
  EXPECT_TRUE(menu->advancedModeAction->isChecked());
  EXPECT_TRUE(menu->showNavigatorAction->isChecked());
  // The first four visible entries are skipped, leaving the mode pair and the preferences that
  // close the Tools menu.
  EXPECT_EQ(visibleTexts(menu->toolsMenu).mid(4),
            (QStringList{"&Beginner Mode", "&Advanced Mode", "---", "&Preferences..."}));
  EXPECT_EQ(menu->filterMenu->actions().back(), menu->addPresetVariantMenu->menuAction());
}

TEST_F(MainMenuTest, EveryShortcutTriggersItsEntry) {
  // Cancel would close the window, the dialogs and links are recorded.
  QObject::disconnect(menu->exitProgramAction, nullptr, menu, nullptr);
  // Must come after the disconnect above, as Escape is among the keys sent. The spies below make
  // their own connection to the entry, so Cancel is still counted although the menu no longer
  // hears it.
  showWindow();
  // One key and the entry it must trigger. An entry with two keys takes two rows, such as zoom in
  // with Ctrl++ and Ctrl+=.
  struct Row {
    QAction *action;
    QKeySequence keys;
  };
  // The zoom steps have no member of their own in the menu, so the 100% step is found by its
  // caption.
  QAction *unitZoom = nullptr;
  for (QAction *action : menu->zoomMenu->actions()) {
    if (action->text() == QStringLiteral("100%"))
      unitZoom = action;
  }
  ASSERT_NE(unitZoom, nullptr);
  std::vector<Row> rows = {
      {menu->applyAction, QKeySequence(Qt::Key_Return)},
      {menu->exitProgramAction, QKeySequence(Qt::Key_Escape)},
      {unitZoom, QKeySequence("Ctrl+Alt+0")},
      {menu->zoomFitAction, QKeySequence("Ctrl+0")},
      {menu->zoomInAction, QKeySequence("Ctrl++")},
      {menu->zoomInAction, QKeySequence("Ctrl+=")},
      {menu->zoomOutAction, QKeySequence("Ctrl+-")},
      {menu->nextSplitModeAction, QKeySequence("Ctrl+]")},
      {menu->prevSplitModeAction, QKeySequence("Ctrl+[")},
      {menu->showNavigatorAction, QKeySequence("F8")},
      {menu->autoMatchAction, QKeySequence("Ctrl+M")},
      {menu->autoProfileAction, QKeySequence("F2")},
      {menu->autoProfileCalibrationTargetAction, QKeySequence("F3")},
      {menu->smartProfileAction, QKeySequence("F5")},
      {menu->autoFineTuneAction, QKeySequence("Ctrl+F")},
      {menu->fineTuneAction, QKeySequence("Ctrl+T")},
      {menu->undoLastFineTuningAction, QKeySequence("Ctrl+Z")},
      {menu->undoLastFineTuningAction, QKeySequence("Alt+Ctrl+Z")},
      {menu->profileViewerAction, QKeySequence("Ctrl+I")},
      {menu->redoLastChangeAction, QKeySequence("Shift+Ctrl+Z")},
      {menu->redoLastChangeAction, QKeySequence("Ctrl+Y")},
      {menu->optionsAction, QKeySequence("F10")},
      {menu->helpAction, QKeySequence("F1")},
      {menu->aboutAction, QKeySequence("Alt+F1")},
  };
  const QList<QAction *> modes = menu->viewerModeMenu->actions();
  // Counts the numbered modes in menu order. It is raised before use, so the first match is
  // expected on Ctrl+1, the second on Ctrl+2.
  int mode = 0;
  for (QAction *action : modes) {
    // Picks the entries with a single-digit key: "Ctrl+1" has six characters and ends in a digit.
    // "Ctrl+]" also has six but fails the digit test, so the two stepping entries, already in the
    // table, are not added twice.
    if (!action->shortcut().isEmpty() && action->shortcut().toString().startsWith(QStringLiteral("Ctrl+")) &&
        action->shortcut().toString().size() == 6 && action->shortcut().toString().back().isDigit())
      rows.push_back({action, QKeySequence(QStringLiteral("Ctrl+%1").arg(++mode))});
  }
  // Without this count, a mode that lost its shortcut would slip through the filter above and go
  // untested.
  EXPECT_EQ(mode, 7);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.keys.toString().toStdString());
    QSignalSpy spy(row.action, &QAction::triggered);
    // A key sequence element packs key and modifiers into one integer, while keyClick wants them
    // apart. Ctrl+M is 0x0400004D: masking out the modifier bits leaves 0x4D, the M key, and
    // keeping them leaves 0x04000000, Ctrl.
    const int key = row.keys[0];
    QTest::keyClick(window.get(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    // Exactly one also rules out a key shared by two live entries: Qt reports such a shortcut as
    // ambiguous and does not trigger the action.
    EXPECT_EQ(spy.count(), 1);
  }
}

TEST_F(MainMenuTest, OptionAboutAndHelpKeysReachTheirOpeners) {
  writeHelpFile();
  // SetUp already looked for the help file and found none, so the search is repeated now that the
  // file exists.
  initHelpFilePath();
  ASSERT_TRUE(helpFileExists());
  showWindow();
  for (const char *keys : {"Shift+Ctrl+P", "Shift+Ctrl+O", "F10", "Alt+F1", "F1"}) {
    const int key = QKeySequence(keys)[0];
    QTest::keyClick(window.get(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
  }
  // Five keys but four launches: F1 goes to the link opener instead. The launches are recorded in
  // key order, so indices 0 to 2 are the options keys and 3 is About.
  ASSERT_EQ(dialogs.calls.size(), 4u);
  EXPECT_EQ(dialogs.calls[0].code, 3);
  EXPECT_EQ(dialogs.calls[1].code, 2);
  EXPECT_EQ(dialogs.calls[2].code, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dialogs.calls[i].name, QStringLiteral("runOptions"));
    EXPECT_EQ(dialogs.calls[i].parent, window.get());
  }
  EXPECT_EQ(dialogs.calls[3].name, QStringLiteral("runAbout"));
  ASSERT_EQ(g_openedUrls.size(), 1u);
  EXPECT_EQ(g_openedUrls[0], QUrl::fromLocalFile(programDir.path() + QStringLiteral("/ZoltImage.pdf")));
}

TEST_F(MainMenuTest, ToolsOpenOverTheWindowAndAcceptedPreferencesTellIt) {
  // The signal needs two things at once: a non-zero answer from the dialog and a current editor
  // window. The three triggers below try a refusal, an acceptance, and an acceptance with no
  // current window.
  QSignalSpy changed(window.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
  dialogs.optionsAnswer = 0;
  menu->optionsAction->trigger();
  EXPECT_EQ(changed.count(), 0);
  dialogs.optionsAnswer = 1;
  menu->optionsAction->trigger();
  EXPECT_EQ(changed.count(), 1);
  currentEditorWindow = nullptr;
  menu->optionsAction->trigger();
  EXPECT_EQ(changed.count(), 1);

  // Drops the three options calls recorded above, so the count and indices below cover the tool
  // dialogs alone.
  dialogs.calls.clear();
  menu->calibrationTargetAction->trigger();
  menu->batchProfilerAction->trigger();
  menu->profileConverterAction->trigger();
  ASSERT_EQ(dialogs.calls.size(), 3u);
  EXPECT_EQ(dialogs.calls[0].name, QStringLiteral("runCalibrationTarget"));
  EXPECT_EQ(dialogs.calls[1].name, QStringLiteral("runBatchProfiler"));
  EXPECT_EQ(dialogs.calls[2].name, QStringLiteral("runProfileConverter"));
  for (const auto &call : dialogs.calls)
    EXPECT_EQ(call.parent, window.get());
}

TEST_F(MainMenuTest, DefaultLauncherOpensNothing) {
  // Null does not leave the program without a launcher: editorDialogs() still returns a usable
  // object, whose options dialog answers 0, the same as a refusal.
  setEditorDialogs(nullptr);
  EXPECT_EQ(editorDialogs().runOptions(window.get(), 0), 0);
  editorDialogs().runAbout();
  setEditorDialogs(&dialogs);
}

TEST_F(MainMenuTest, CancelClosesTheWindowAfterItsDelay) {
  showWindow();
  menu->exitProgramAction->trigger();
  // The close is deferred, so the window is still there when trigger() returns. The loop below
  // runs the event loop in 20 ms slices until the close arrives, with the hang guard as its upper
  // limit.
  EXPECT_TRUE(window->isVisible());
  QElapsedTimer waited;
  waited.start();
  while (window->isVisible() && waited.elapsed() < kHangGuardMs)
    QTest::qWait(20);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainMenuTest, ModeEntriesSwitchTheEditorModeOnlyFromThemselves) {
  menu->beginnerModeAction->trigger();
  EXPECT_EQ(window->editorMode(), 0);
  menu->advancedModeAction->trigger();
  EXPECT_EQ(window->editorMode(), 1);
  // Invoked with no sender, or with no window, nothing changes.
  QMetaObject::invokeMethod(menu, "onChangeModeActionTriggered");
  // Still 1 from the Advanced entry. The slot finds out which mode to set from its sender, and a
  // direct invocation has none.
  EXPECT_EQ(window->editorMode(), 1);
  currentEditorWindow = nullptr;
  menu->beginnerModeAction->trigger();
  EXPECT_EQ(window->editorMode(), 1);
}

TEST_F(MainMenuTest, ZoomStepsReadTheirFactorsAndReportAChange) {
  QStringList captions;
  QList<QAction *> steps;
  for (QAction *action : menu->zoomMenu->actions()) {
    // The percent sign separates the fixed steps from the other zoom commands, so an index in
    // steps equals the index the menu reports in its signal.
    if (!action->isSeparator() && action->text().endsWith(QLatin1Char('%'))) {
      captions << action->text();
      steps << action;
    }
  }
  EXPECT_EQ(captions, (QStringList{"5%", "10%", "12.5%", "16.7%", "20%", "25%", "33.3%", "50%", "100%", "200%", "300%",
                                   "400%", "800%"}));
  const QList<QAction *> all = menu->zoomMenu->actions();
  // Index 8 is the 100% step, which stands alone between two separators. Being greater than 0
  // makes the look at the entry before it valid.
  const int unit = all.indexOf(steps[8]);
  ASSERT_GT(unit, 0);
  EXPECT_TRUE(all[unit - 1]->isSeparator());
  EXPECT_TRUE(all[unit + 1]->isSeparator());
  // The comparison covers both sides: at 8 the shortcut must be present, and at the other twelve
  // indices it must be absent.
  for (int i = 0; i < steps.size(); ++i)
    EXPECT_EQ(steps[i]->shortcut().isEmpty(), i != 8) << i;

  QSignalSpy spy(menu, &MainMenu::zoomIndexChanged);
  // Step 3 is 16.7%. The first trigger reports index 3; the repeated one leaves the index as it
  // was and adds no signal. Step 10, 300%, is a change again and makes the second report.
  steps[3]->trigger();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 3);
  steps[3]->trigger();
  EXPECT_EQ(spy.count(), 1);
  steps[10]->trigger();
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[1][0].toInt(), 10);
}

TEST_F(MainMenuTest, StartUpPassHidesWhatOnlyItsMenuHears) {
  // These two connections play the part of a page that handles the entries. They must exist before
  // the hiding pass, which judges the entries by the listeners present when it runs.
  QObject::connect(menu->applyAction, &QAction::triggered, window.get(), [] {});
  QObject::connect(menu->navigatorTopLeftAction, &QAction::triggered, window.get(), [] {});
  menu->hideUnconnectedActions();
  showWindow();
  // Only the menu hears "Smart Profile": hidden, and its key no longer fires.
  EXPECT_FALSE(menu->smartProfileAction->isVisible());
  // A spy is itself a listener on triggered, so it is made after the pass and cannot influence
  // which entries were hidden.
  QSignalSpy smart(menu->smartProfileAction, &QAction::triggered);
  QTest::keyClick(window.get(), Qt::Key_F5);
  EXPECT_EQ(smart.count(), 0);
  EXPECT_TRUE(menu->applyAction->isVisible());
  // Visible with no outside listener added by this test: Cancel is carried out by the menu itself,
  // as are the mode entries checked below.
  EXPECT_TRUE(menu->exitProgramAction->isVisible());
  // In a menu and an action group: the connected corner stays, the other goes.
  EXPECT_TRUE(menu->navigatorTopLeftAction->isVisible());
  EXPECT_FALSE(menu->navigatorBottomLeftAction->isVisible());
  EXPECT_TRUE(menu->beginnerModeAction->isVisible());
  // Menus with nothing visible go: the Profile menu here, not Tools or Help. The Filter menu keeps its
  // "New Variant" submenu, whose entries are not command entries.
  EXPECT_FALSE(menu->profileMenu->menuAction()->isVisible());
  EXPECT_TRUE(menu->toolsMenu->menuAction()->isVisible());
  EXPECT_TRUE(menu->helpMenu->menuAction()->isVisible());
  // An entry hidden as unconnected stays hidden when made available, and keeps its parked key.
  menu->setActionAvailable(menu->fineTuneAction, true);
  EXPECT_FALSE(menu->fineTuneAction->isVisible());
  // The pass parks keys in the same map that availability uses, so the key is kept under its entry
  // rather than lost.
  EXPECT_EQ(menu->parkedShortcuts.value(menu->fineTuneAction), QList<QKeySequence>{QKeySequence("Ctrl+T")});
}

TEST_F(MainMenuTest, AvailabilityParksAndGivesBackShortcuts) {
  // Gives the entry a listener besides the menu, keeping this test clear of the unconnected case,
  // in which an entry stays hidden even when made available.
  QObject::connect(menu->fineTuneAction, &QAction::triggered, window.get(), [] {});
  menu->setActionAvailable(menu->fineTuneAction, false);
  EXPECT_FALSE(menu->fineTuneAction->isVisible());
  // Hiding an entry also takes its keys off it; the menu holds them in parkedShortcuts until the
  // entry returns.
  EXPECT_TRUE(menu->fineTuneAction->shortcuts().isEmpty());
  // The second hiding finds no live keys and keeps the first list.
  menu->setActionAvailable(menu->fineTuneAction, false);
  EXPECT_EQ(menu->parkedShortcuts.value(menu->fineTuneAction), QList<QKeySequence>{QKeySequence("Ctrl+T")});
  menu->setActionAvailable(menu->fineTuneAction, true);
  EXPECT_TRUE(menu->fineTuneAction->isVisible());
  EXPECT_EQ(menu->fineTuneAction->shortcut(), QKeySequence("Ctrl+T"));
  // Giving back moves the keys and removes the map entry, so a list is either live or parked, not
  // both.
  EXPECT_FALSE(menu->parkedShortcuts.contains(menu->fineTuneAction));
}

TEST_F(MainMenuTest, ViewerModeSubmenuParksItsKeysAndReturnsThoseOfVisibleEntries) {
  // Collects the live keys in menu order, so the comparisons check which entry order they came
  // back in as well as which keys they are.
  auto liveKeys = [this] {
    QStringList keys;
    for (QAction *action : menu->viewerModeMenu->actions()) {
      for (const QKeySequence &key : action->shortcuts())
        keys << key.toString();
    }
    return keys;
  };
  const QStringList all{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+]", "Ctrl+["};
  EXPECT_EQ(liveKeys(), all);
  menu->setMenuAvailable(menu->viewerModeMenu, false);
  EXPECT_FALSE(menu->viewerModeMenu->menuAction()->isVisible());
  EXPECT_TRUE(liveKeys().isEmpty());
  // Hidden while the whole submenu is unavailable. When the submenu returns, the keys of these two
  // entries, Ctrl+4 and Ctrl+5, must stay off, so giving back has to look at each entry's own
  // visibility.
  menu->viewerModeMenu->setActionsVisible({{3, 0}, {4, 0}}, false);
  menu->setMenuAvailable(menu->viewerModeMenu, true);
  EXPECT_TRUE(menu->viewerModeMenu->menuAction()->isVisible());
  EXPECT_EQ(liveKeys(), (QStringList{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+6", "Ctrl+7", "Ctrl+]", "Ctrl+["}));
}

TEST_F(MainMenuTest, UndoKeysMoveToExactlyOneEntry) {
  const QList<QKeySequence> undo{QKeySequence("Ctrl+Z"), QKeySequence("Alt+Ctrl+Z")};
  QAction *from = menu->undoLastFineTuningAction;
  QAction *to = menu->undoLastChangeAction;
  // Counts the places that hold the full undo list, live or parked, on either entry. One is right:
  // 0 would mean the keys were lost, and 2 that they were copied instead of moved.
  auto owners = [&] {
    int count = 0;
    for (QAction *action : {from, to}) {
      count += action->shortcuts() == undo ? 1 : 0;
      count += menu->parkedShortcuts.value(action) == undo ? 1 : 0;
    }
    return count;
  };
  // The four combinations of where the keys start and whether the receiving entry can be seen.
  struct Row {
    const char *name;
    bool sourceParked;
    bool targetVisible;
  };
  for (const Row &row : {Row{"live to visible", false, true}, Row{"live to hidden", false, false},
                         Row{"parked to visible", true, true}, Row{"parked to hidden", true, false}}) {
    SCOPED_TRACE(row.name);
    // Rebuilds the starting state, since the previous row left the keys on the target or parked
    // under it. The source gets them live first because parkShortcuts moves whatever is live at
    // that time.
    menu->parkedShortcuts.clear();
    from->setVisible(true);
    from->setShortcuts(undo);
    to->setShortcuts({});
    if (row.sourceParked)
      menu->parkShortcuts(from);
    to->setVisible(row.targetVisible);
    menu->exchangeShortcuts(from, to);
    EXPECT_TRUE(from->shortcuts().isEmpty());
    EXPECT_FALSE(menu->parkedShortcuts.contains(from));
    // The target's visibility decides the destination, wherever the keys came from. In "parked to
    // visible" they leave the map and become live on the target; in "live to hidden" they go
    // straight into the map under the target.
    EXPECT_EQ(row.targetVisible ? to->shortcuts() : menu->parkedShortcuts.value(to), undo);
    EXPECT_EQ(owners(), 1);
  }
  // Neither has keys: nothing changes.
  menu->parkedShortcuts.clear();
  // The last row parked the keys under the target, so the map had to be cleared too; the source
  // was already emptied by the exchange. An exchange with nothing to move must not create an empty
  // map entry.
  to->setShortcuts({});
  to->setVisible(true);
  menu->exchangeShortcuts(from, to);
  EXPECT_TRUE(to->shortcuts().isEmpty());
  EXPECT_TRUE(menu->parkedShortcuts.isEmpty());
}

TEST_F(MainMenuTest, HelpIsEnabledOnlyWithTheHelpFile) {
  ASSERT_FALSE(helpFileExists());
  // Emitting the signal runs the menu's refresh without opening a popup.
  emit menu->helpMenu->aboutToShow();
  EXPECT_FALSE(menu->helpAction->isEnabled());
  writeHelpFile();
  emit menu->helpMenu->aboutToShow();
  // The file is on disk by now, yet the entry stays disabled: opening the menu reads the
  // remembered result, and a new search happens in initHelpFilePath.
  EXPECT_FALSE(menu->helpAction->isEnabled());
  initHelpFilePath();
  emit menu->helpMenu->aboutToShow();
  EXPECT_TRUE(menu->helpAction->isEnabled());
}

TEST_F(MainMenuTest, TidiedMenusShowNoStraySeparator) {
  menu->hideUnconnectedActions();
  menu->tidyMenuSeparators();
  for (QObject *child : menu->children()) {
    auto *sub = qobject_cast<QMenu *>(child);
    if (sub == nullptr)
      continue;
    const QStringList texts = visibleTexts(sub);
    SCOPED_TRACE(sub->title().toStdString());
    // A menu with nothing visible has no first or last text to look at, and front() on an empty
    // list is not allowed.
    if (texts.isEmpty())
      continue;
    // A separator is stray at the top, at the bottom or right after another one. Hiding entries
    // produces all three, so the tidying has to follow the hiding.
    EXPECT_NE(texts.front(), QStringLiteral("---"));
    EXPECT_NE(texts.back(), QStringLiteral("---"));
    for (int i = 1; i < texts.size(); ++i)
      EXPECT_FALSE(texts[i] == QStringLiteral("---") && texts[i - 1] == QStringLiteral("---"));
  }
}

TEST_F(MainMenuTest, UpdateLinkOpensOnlyWebAddresses) {
  // The entry carries its address as action data, read when it is triggered, so replacing the data
  // is enough to try another address.
  menu->updateToAction->setData(QStringLiteral("https://example.org/dl/8.7.0"));
  menu->updateToAction->trigger();
  ASSERT_EQ(g_openedUrls.size(), 1u);
  EXPECT_EQ(g_openedUrls[0].host(), QStringLiteral("example.org"));
  EXPECT_EQ(g_openedUrls[0].path(), QStringLiteral("/dl/8.7.0"));
  // The opened address is the given one with a source tag added as query item "s"; host and path
  // come through unchanged.
  EXPECT_EQ(QUrlQuery(g_openedUrls[0]).queryItemValue(QStringLiteral("s")), webLinkSourceTag());
  EXPECT_TRUE(modals.dialogTitles.isEmpty());

  // Different reasons for refusal: a scheme other than http or https, a web scheme without a host,
  // no text, text without a scheme, characters that do not belong in an address, and a host of
  // 1,048,576 letters.
  const QString bad[] = {"file:///etc/passwd",
                         "smb://host/x",
                         "javascript:alert(1)",
                         "http:/nohost",
                         "",
                         QString(4096, QLatin1Char('a')),
                         "mailto:someone@example.org",
                         "https://exa mple.org/\x01",
                         QStringLiteral("http://") + QString(1 << 20, QLatin1Char('x'))};
  for (const QString &text : bad) {
    // Cut to 40 characters so that a failure with the longest text does not flood the log.
    SCOPED_TRACE(text.left(40).toStdString());
    // Taken before the trigger, so each refusal must add exactly one message box. The opened count
    // stays at 1, from the good address above.
    const int shown = modals.dialogTitles.size();
    menu->updateToAction->setData(text);
    menu->updateToAction->trigger();
    EXPECT_EQ(g_openedUrls.size(), 1u);
    EXPECT_EQ(modals.dialogTitles.size(), shown + 1);
  }
}

/// The add-preset-variant menu over a temporary preset folder.
class AddPresetVariantMenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    globalOptions = &options;
    options.m_presetDir = presets.path();
  }
  void TearDown() override { globalOptions = nullptr; }
  // Creates an empty file and the folders leading to it. The menu lists presets by name, so no
  // content is needed.
  void write(const QString &relative) {
    const QString path = presets.path() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  static QStringList texts(QMenu *menu) {
    QStringList result;
    for (QAction *action : menu->actions()) {
      if (!action->isVisible() || action->isSeparator())
        continue;
      // The heading is a widget action whose text sits in a label inside its widget, so text()
      // would not give it. The cast has to come before the ordinary case.
      if (auto *title = qobject_cast<QWidgetAction *>(action))
        result << title->defaultWidget()->findChild<QLabel *>()->text();
      else
        result << action->text();
    }
    return result;
  }
  /// Opens the parent menu's list, then the quick-load submenu.
  static void open(AddPresetVariantMenu &menu, bool parentToo = true) {
    if (parentToo)
      emit menu.aboutToShow();
    emit menu.quickLoadMenu->aboutToShow();
  }

  QTemporaryDir presets;
  ZoltImageOptions options{nullptr};
};

TEST_F(AddPresetVariantMenuTest, EntriesTitleAndSignals) {
  AddPresetVariantMenu plain(false);
  AddPresetVariantMenu titled(true);
  EXPECT_EQ(plain.title(), QStringLiteral("New &Variant"));
  EXPECT_EQ(texts(&plain), (QStringList{"Duplicate", "Default Preset", "Select Preset", "Load Preset..."}));
  EXPECT_EQ(texts(&titled),
            (QStringList{"Add New Variant", "Duplicate", "Default Preset", "Select Preset", "Load Preset..."}));
  EXPECT_EQ(plain.duplicateAction->font().weight(), 75);

  QSignalSpy duplicate(&plain, &AddPresetVariantMenu::addPresetVariantTriggered);
  QSignalSpy fromDefault(&plain, &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
  QSignalSpy fromFile(&plain, &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
  // Triggering three entries and finding one signal on each spy shows that no entry also fires
  // another's signal.
  plain.duplicateAction->trigger();
  plain.defaultPresetAction->trigger();
  plain.loadPresetAction->trigger();
  EXPECT_EQ(duplicate.count(), 1);
  EXPECT_EQ(fromDefault.count(), 1);
  EXPECT_EQ(fromFile.count(), 1);
}

TEST_F(AddPresetVariantMenuTest, QuickLoadListsThePresetFolder) {
  write("a.zpr");
  write("Portrait.soft.zpr");
  write("Zed/z.zpr");
  write("alpha/al.zpr");
  write("Advanced/ad.zpr");
  write("General/ge.zpr");
  // A folder chain without presets, which must add no heading to the exact list checked below.
  QDir().mkpath(presets.path() + "/General/deeper/deepest");
  AddPresetVariantMenu menu(false);
  open(menu);
  const QStringList listed = texts(menu.quickLoadMenu);
  // Loose files come first under the folder's heading. Just the last suffix is removed, so
  // "Portrait.soft.zpr" reads "Portrait.soft".
  EXPECT_EQ(listed.mid(0, 3), (QStringList{"Preset Folder", "a", "Portrait.soft"}));
  // Subfolder headings are indented by two spaces, which is what the filter looks for. General
  // stands ahead of its alphabetical place; the rest ignore case, since a case-sensitive sort
  // would put Zed before alpha.
  EXPECT_EQ(listed.filter(QRegularExpression("^  ")), (QStringList{"  General", "  Advanced", "  alpha", "  Zed"}));

  QSignalSpy chosen(&menu, &AddPresetVariantMenu::presetVariantFileQuicklySelected);
  for (QAction *action : menu.quickLoadMenu->actions()) {
    if (action->text() == QStringLiteral("a"))
      action->trigger();
  }
  ASSERT_EQ(chosen.count(), 1);
  // The signal carries the full path although the caption is a bare name, so the receiver need not
  // know the preset folder.
  EXPECT_EQ(chosen[0][0].toString(), QDir(presets.path()).absoluteFilePath("a.zpr"));
}

TEST_F(AddPresetVariantMenuTest, ReadsTheFolderOncePerOpeningOfTheParent) {
  write("a.zpr");
  AddPresetVariantMenu menu(false);
  open(menu);
  write("b.zpr");
  // The submenu alone opens again, so the new file stays unseen; the full opening that follows
  // picks it up.
  open(menu, false);
  EXPECT_FALSE(texts(menu.quickLoadMenu).contains(QStringLiteral("b")));
  open(menu);
  EXPECT_TRUE(texts(menu.quickLoadMenu).contains(QStringLiteral("b")));
}

TEST_F(AddPresetVariantMenuTest, MissingOrEmptyFolderGivesOneDisabledEntry) {
  write("plain.txt");
  QDir(presets.path()).mkdir("empty");
  // An existing folder without presets, a path that does not exist, a path that names a file, and
  // no path at all must end in the same state.
  for (const QString &folder :
       {presets.path() + "/empty", presets.path() + "/missing", presets.path() + "/plain.txt", QString()}) {
    SCOPED_TRACE(folder.toStdString());
    options.m_presetDir = folder;
    AddPresetVariantMenu menu(false);
    open(menu);
    const QList<QAction *> actions = menu.quickLoadMenu->actions();
    // One action in total, so the "Preset Folder" heading is left out too when there is nothing to
    // list.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("No Presets Found"));
    EXPECT_FALSE(actions[0]->isEnabled());
  }
}

TEST_F(MainMenuTest, MenusScreenshots) {
  // As in a window whose pages connect every entry.
  for (QObject *child : menu->children()) {
    // The listener keeps the pass below from hiding entries as unconnected, so the pictures show
    // full menus. Children that are not command entries fail the cast and are passed over.
    if (auto *action = qobject_cast<ActionEx *>(child))
      QObject::connect(action, &QAction::triggered, window.get(), [] {});
  }
  menu->hideUnconnectedActions();
  menu->tidyMenuSeparators();
  showWindow();
  window->grab().save(screenshotPath(QStringLiteral("editor"), "main-menu-bar.png"));
  struct Shot {
    QMenu *menu;
    const char *file;
  };
  for (const Shot &shot :
       {Shot{menu->effectMenu, "menu-effect.png"}, Shot{menu->viewMenu, "menu-view.png"},
        Shot{menu->profileMenu, "menu-profile.png"}, Shot{menu->filterMenu, "menu-filter.png"},
        Shot{menu->toolsMenu, "menu-tools.png"}, Shot{menu->helpMenu, "menu-help.png"},
        Shot{menu->updatesMenu, "menu-updates.png"}, Shot{menu->zoomMenu, "menu-zoom.png"},
        Shot{menu->viewerModeMenu, "menu-viewer-mode.png"}, Shot{menu->addPresetVariantMenu, "menu-new-variant.png"},
        Shot{menu->editorModeMenu, "menu-editor-mode.png"}}) {
    // popup() returns at once, unlike exec(), which would wait for a user. The short wait lets the
    // menu be laid out and painted before it is grabbed.
    shot.menu->popup(window->mapToGlobal(QPoint(20, 30)));
    QTest::qWait(50);
    const QImage image = shot.menu->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(screenshotPath(QStringLiteral("editor"), shot.file))) << shot.file;
    // Closed before the next one opens, so that no two menus are up together.
    shot.menu->hide();
  }
}

} // namespace
