// The editor window on real pages: enabling, keys, routing between pages and menu, title, Apply texts,
// editor mode, the checker's lifetime and the new buttons after a look change.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/TaskFixtures.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/MainMenu.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/viewer/NavigatorSidePanel.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>

using namespace editorwindowtests;

namespace {

/// Runs events until `condition` holds or `ms` passed (a wait bound, not a speed goal).
template <typename Condition> bool waitFor(Condition condition, int ms) {
  // The condition is tested before the first round of events, so one that already holds returns at
  // once and no event runs. Called with a condition that is never true, this is a plain pause:
  // waitFor([] { return false; }, 400) runs events for about 400 ms, and callers then check that
  // nothing happened.
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more after the loop, because the last round of events may have made the condition
  // true just as the time ran out.
  return condition();
}

// Fixture for tests on one real window over one task. The window works on the task through a raw
// pointer, so the member order matters: members are destroyed in reverse, which takes the window
// down first, then the task, and the option and settings scope last.
struct WindowFixture : testing::Test {
  // Builds the window without showing it, which is enough for tests that read state or call
  // methods. A size of 0 x 0 stands for a task without an image, and built decides whether the
  // task starts with a finished noise profile.
  void open(int width = 96, int height = 64, bool built = true) {
    task = makeTask(width, height, built);
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
    runPostedEvents();
  }
  // Needed by the tests that send keys or set focus: a widget gets keyboard focus only in the
  // active window. The wait is bounded, and the events run afterwards let work posted by showing
  // the window finish before the first key.
  void showActive() {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), kHangGuardMs));
    runPostedEvents();
  }
  // Takes a page slot, not a tab index: tab 0 is slot 1 and tab 1 is slot 2. Slots 0 and 3 hold no
  // page, so they must not be passed here.
  ZoomView *mainViewOf(int slot) const { return form->page(slot)->mainView; }

  WindowScope scope;
  ModalRecorder boxes;
  std::unique_ptr<ZITask> task;
  std::unique_ptr<FiltrationTaskEditorForm> form;
};

using EditorWindowTest = WindowFixture;

TEST_F(EditorWindowTest, HoldsTheTwoWorkingTabsOverPageSlotsOneAndTwo) {
  open();
  ASSERT_EQ(form->modeTabs->count(), 2);
  EXPECT_EQ(form->modeTabs->tabText(0), QStringLiteral("Device Noise Profile"));
  EXPECT_EQ(form->modeTabs->tabText(1), QStringLiteral("Noise Filter Settings"));
  EXPECT_EQ(form->page(0), nullptr);
  EXPECT_EQ(form->page(3), nullptr);
  // Ties the tab to the very page object in the slot, so tab index plus one gives the slot. Other
  // tests rely on this when they switch by tab and then read form->page(tab + 1).
  EXPECT_EQ(form->modeTabs->widget(0)->findChild<CommonEditorPage *>(), form->page(1));
  EXPECT_EQ(form->currentPageIndex(), 1);
  EXPECT_EQ(form->navigator()->view, mainViewOf(1));
  form->setCurrentPage(2);
  EXPECT_EQ(form->currentPageIndex(), 2);
  // Slot 3 has no page, so the request is refused and slot 2 stays current.
  form->setCurrentPage(3);
  EXPECT_EQ(form->currentPageIndex(), 2);
  EXPECT_TRUE(form->thumbsWidget->isHidden());
  EXPECT_FALSE(form->actionSetupButton->isEnabled());
  EXPECT_TRUE(form->applyButton->isDefault());
  EXPECT_EQ(currentEditorWindow, nullptr);
}

// The first two fields are the task's state, the last three the expected enabling. A profile
// without an image is not among the rows.
struct EnablingRow {
  bool image, profile;
  bool profileTab, filterTab, apply;
};

TEST_F(EditorWindowTest, EnablingFollowsImageAndProfileWhileIdle) {
  const EnablingRow rows[] = {
      {false, false, false, false, false},
      {true, false, true, false, false},
      {true, true, true, true, true},
  };
  for (const EnablingRow &row : rows) {
    SCOPED_TRACE(testing::Message() << "image " << row.image << " profile " << row.profile);
    // Without an image both sizes are 0. The rows go up one condition at a time: the image opens
    // the profile tab, and the built profile on top of it opens the filter tab and Apply.
    open(row.image ? 96 : 0, row.image ? 64 : 0, row.profile);
    EXPECT_TRUE(form->modeTabs->isEnabled());
    EXPECT_EQ(form->modeTabs->isTabEnabled(0), row.profileTab);
    EXPECT_EQ(form->modeTabs->isTabEnabled(1), row.filterTab);
    EXPECT_EQ(form->applyButton->isEnabled(), row.apply);
    EXPECT_EQ(form->mainMenu()->applyAction->isEnabled(), row.apply);
    // Cancel and the menu do not depend on image or profile: while the task is idle the user can
    // leave the window even with nothing loaded.
    EXPECT_TRUE(form->cancelButton->isEnabled());
    EXPECT_TRUE(form->mainMenu()->isEnabled());
  }
}

TEST_F(EditorWindowTest, LosingTheProfileMovesTheCurrentTabLeft) {
  open();
  form->modeTabs->setCurrentIndex(1);
  // The flag is written straight into the profile, so the test itself asks the window to look
  // again with updateControlsState.
  task->profile->built = 0;
  form->updateControlsState();
  // Tab 1 was current and has just become disabled. The window must not stay on a page the user
  // can no longer choose, so tab 0 takes over.
  EXPECT_EQ(form->modeTabs->currentIndex(), 0);
  EXPECT_FALSE(form->modeTabs->isTabEnabled(1));
  EXPECT_FALSE(form->applyButton->isEnabled());
}

TEST_F(EditorWindowTest, AnAutoProfileRunDisablesTabsMenuApplyAndCancel) {
  open(256, 256, false);
  // Function 7 runs on the engine thread; the window follows threadCreated and threadDestroyed.
  task->startAutoProfile(task->source.get(), false);
  // No events are run between the start and these checks, so the window has to lock its controls
  // within the startAutoProfile call itself. A lock that waited for the event loop would leave a
  // moment in which Apply or Cancel could be pressed during the run.
  ASSERT_NE(task->thread, nullptr);
  EXPECT_EQ(task->currentFunction(), 7);
  EXPECT_FALSE(form->modeTabs->isEnabled());
  EXPECT_FALSE(form->mainMenu()->isEnabled());
  EXPECT_FALSE(form->applyButton->isEnabled());
  EXPECT_FALSE(form->cancelButton->isEnabled());
  ASSERT_TRUE(waitUntilIdle(*task));
  EXPECT_TRUE(form->modeTabs->isEnabled());
  EXPECT_TRUE(form->cancelButton->isEnabled());
  EXPECT_TRUE(form->mainMenu()->isEnabled());
}

TEST_F(EditorWindowTest, EscapeDuringAnAutoProfileRunDoesNothing) {
  open(256, 256, false);
  showActive();
  task->startAutoProfile(task->source.get(), false);
  ASSERT_NE(task->thread, nullptr);
  QTest::keyClick(form.get(), Qt::Key_Escape);
  // Gives a close that was merely posted the chance to happen, so that the next check would catch
  // it.
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  ASSERT_TRUE(waitUntilIdle(*task));
  // Checked again after the run: the Escape was dropped, not kept and carried out once the task
  // became idle.
  EXPECT_TRUE(form->isVisible());
}

// ---- keys

TEST_F(EditorWindowTest, ReturnAppliesAndClosesWithTheAppliedFlag) {
  open();
  showActive();
  QTest::keyClick(form.get(), Qt::Key_Return);
  // The window may close from a later event rather than inside keyClick, hence the wait instead of
  // an immediate check.
  EXPECT_TRUE(waitFor([&] { return !form->isVisible(); }, kHangGuardMs));
  EXPECT_TRUE(task->applied);
}

TEST_F(EditorWindowTest, ReturnWhileTheTuningAssistIsUsedKeepsTheWindowAndTheViewGetsNoKey) {
  open();
  showActive();
  // The signal is a question: the receiver answers by writing into the reference argument. This
  // works because the lambda is called directly during the emit, so the window reads the answer as
  // soon as the emit returns.
  QObject::connect(form.get(), &BaseFiltrationTaskEditorForm::getTuningAssistUsed,
                   [](Bool &used) { used = true; });
  QTest::keyClick(form.get(), Qt::Key_Return);
  // The result is ignored on purpose. The pause gives a delayed apply time to show itself;
  // checking straight after the key could pass too early.
  waitFor([] { return false; }, 400);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(task->applied);
  // Sent straight to the window: the immediate path is refused too and the view sees nothing.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &press);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(task->applied);
}

TEST_F(EditorWindowTest, ShiftReturnGoesToTheViewAndNeitherAppliesNorCloses) {
  open();
  showActive();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
  QCoreApplication::sendEvent(form.get(), &press);
  waitFor([] { return false; }, 400);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(task->applied);
}

TEST_F(EditorWindowTest, EscapeClosesWithoutTheAppliedFlag) {
  open();
  showActive();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(waitFor([&] { return !form->isVisible(); }, kHangGuardMs));
  EXPECT_FALSE(task->applied);
}

TEST_F(EditorWindowTest, TheMenusApplyClosesLater) {
  open();
  showActive();
  form->mainMenu()->applyAction->trigger();
  // Triggering the entry returns with the window still open; the close follows from the event
  // loop. The Apply button differs: its click has hidden the window by the time it returns.
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(waitFor([&] { return !form->isVisible(); }, kHangGuardMs));
  EXPECT_TRUE(task->applied);
}

TEST_F(EditorWindowTest, ReturnInALineEditStaysWithTheEdit) {
  open();
  showActive();
  // The side panel container is the parent and deletes the edit, so the test does not. Being
  // inside the page also gives the edit the same key path to the window as the page's own
  // controls.
  auto *edit = new QLineEdit(form->page(1)->sidePanelContainerWidget);
  edit->show();
  edit->setFocus();
  ASSERT_TRUE(waitFor([&] { return edit->hasFocus(); }, kHangGuardMs));
  QSignalSpy returned(edit, &QLineEdit::returnPressed);
  QTest::keyClick(edit, Qt::Key_Return);
  waitFor([] { return false; }, 400);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(task->applied);
  // Exactly one report shows that the edit received the key and handled it once. Without this
  // check the test would also pass if the key had simply been lost.
  EXPECT_EQ(returned.count(), 1);
}

TEST_F(EditorWindowTest, ReturnInTheProfileDeviceNameStaysWithTheEdit) {
  open(96, 64, true);
  form->setEditorMode(0);
  form->updateControlsState();
  showActive();
  auto *edit = form->page(1)->simpleSidePanel->findChild<QLineEdit *>(QStringLiteral("deviceNameEdit"));
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(edit->isEnabled());
  edit->setFocus();
  ASSERT_TRUE(waitFor([&] { return edit->hasFocus(); }, kHangGuardMs));
  QTest::keyClicks(edit, QStringLiteral("X1"));
  QTest::keyClick(edit, Qt::Key_Return);
  waitFor([] { return false; }, 400);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(task->applied);
  // Compares the last two characters only, so the name the fixture gave the profile does not
  // matter. For a name of 7 characters the pointer moves on by 5 and the comparison sees the final
  // "X1".
  EXPECT_STREQ(task->profile->deviceName + std::strlen(task->profile->deviceName) - 2, "X1");
}

// ---- routing

TEST_F(EditorWindowTest, OneZoomForAllPagesAndTheZoomEntriesFollowTheEnds) {
  open();
  mainViewOf(1)->changeZoom(5);
  EXPECT_EQ(mainViewOf(2)->zoomIndex, 5);
  // Valid zoom indices run from 0 to zoomCount() - 1. At either end the menu entry that would step
  // past it is disabled, while the opposite one stays usable.
  mainViewOf(1)->changeZoom(ZoomView::zoomCount() - 1);
  EXPECT_FALSE(form->mainMenu()->zoomInAction->isEnabled());
  EXPECT_TRUE(form->mainMenu()->zoomOutAction->isEnabled());
  mainViewOf(1)->changeZoom(0);
  EXPECT_TRUE(form->mainMenu()->zoomInAction->isEnabled());
  EXPECT_FALSE(form->mainMenu()->zoomOutAction->isEnabled());
  EXPECT_EQ(mainViewOf(2)->zoomIndex, 0);
}

TEST_F(EditorWindowTest, SplitLayoutStepsWrapOnBothPages) {
  open();
  form->setEditorMode(1);
  for (int tab : {0, 1}) {
    SCOPED_TRACE(tab);
    form->modeTabs->setCurrentIndex(tab);
    runPostedEvents();
    // The first argument is the entry and the second the group, where group 1 is the split layout.
    // Starting from layout 2, the last one, makes the next step wrap to 0 and the step back wrap
    // to 2 again.
    form->mainMenu()->viewerModeMenu->setCurrentAction(2, 1);
    CommonEditorPage *page = form->page(tab + 1);
    ASSERT_EQ(page->viewerLayout, 2);
    form->mainMenu()->nextSplitModeAction->trigger();
    EXPECT_EQ(page->viewerLayout, 0);
    // 2 - tab is the slot of the other page: tab 0 gives slot 2, tab 1 gives slot 1. The layout is
    // shared, so the page that is not shown must follow as well.
    EXPECT_EQ(form->page(2 - tab)->viewerLayout, 0);
    form->mainMenu()->prevSplitModeAction->trigger();
    EXPECT_EQ(page->viewerLayout, 2);
  }
}

TEST_F(EditorWindowTest, ATabSwitchCarriesLevelAndNavigatorAndChecksTheModeWithoutEcho) {
  open();
  form->page(1)->setLevelAdjustment(70);
  form->page(2)->setViewerMode(0, 2);
  // Created after the two setup calls, so it counts only what the menu reports during the tab
  // switch.
  QSignalSpy menuReports(form->mainMenu(), &MainMenu::viewerModeChanged);
  form->modeTabs->setCurrentIndex(1);
  runPostedEvents();
  EXPECT_EQ(form->page(2)->levelAdjustment, 70);
  EXPECT_EQ(form->navigator()->view, mainViewOf(2));
  EXPECT_EQ(form->mainMenu()->viewerModeMenu->currentAction(0), form->page(2)->viewerMode);
  EXPECT_EQ(form->mainMenu()->viewerModeMenu->currentAction(1), form->page(2)->viewerLayout);
  // The menu's check marks were moved to match the new page, but silently. A report here would
  // come back to the window as if the user had chosen a mode.
  EXPECT_EQ(menuReports.count(), 0);
  EXPECT_TRUE(form->page(2)->updatesEnabled());
  EXPECT_EQ(form->previousMainView(), mainViewOf(1));
}

TEST_F(EditorWindowTest, ATabSwitchCopiesTheScrollPosition) {
  open(1200, 900);
  form->resize(1214, 700);
  form->show();
  runPostedEvents();
  mainViewOf(1)->changeZoom(8);
  runPostedEvents();
  ZoomView *from = mainViewOf(1);
  // Half of the range differs from both ends, so the other view cannot match by merely resting at
  // its start or its limit.
  from->horizontalScrollBar()->setValue(from->horizontalScrollBar()->maximum() / 2);
  const int value = from->horizontalScrollBar()->value();
  // Guards the comparison below: if the image fitted the view, both bars would be at 0 and the
  // test would pass without anything being copied.
  ASSERT_GT(value, 0);
  form->modeTabs->setCurrentIndex(1);
  runPostedEvents();
  EXPECT_EQ(mainViewOf(2)->horizontalScrollBar()->value(), value);
}

// ---- title

struct TitleRow {
  const char *name;
  // The stored thread setting, which may be larger than the number of processors the process may
  // use. The title shows the smaller: 15 and 100000 both become 13, while 8 stays 8.
  int threads, gpus;
  // Drops the CPU part of the title, but only when a GPU is enabled: with 1 GPU the title names
  // the GPU alone, with 0 it still names the 8 cores.
  bool onlyGpu;
  const char *expected;
};

TEST_F(EditorWindowTest, TitleNamesVersionProcessorAndGpuUse) {
  // A process that may use 13 processors: a stored count above it names the 13 threads that run.
  ProcessorCountsScope counts(13, 13);
  const TitleRow rows[] = {
      {"", 15, 0, false, "Zolt Image 8.6.2 plug-in (64-bit; using 13 CPU core(s))"},
      {"", 100000, 1, false, "Zolt Image 8.6.2 plug-in (64-bit; using 13 CPU core(s) and 1 GPU(s))"},
      {"", 8, 1, false, "Zolt Image 8.6.2 plug-in (64-bit; using 8 CPU core(s) and 1 GPU(s))"},
      {"", 8, 1, true, "Zolt Image 8.6.2 plug-in (64-bit; using 1 GPU(s))"},
      {"", 8, 0, true, "Zolt Image 8.6.2 plug-in (64-bit; using 8 CPU core(s))"},
      {"photo.tif", 8, 0, false, "photo.tif - Zolt Image 8.6.2 plug-in (64-bit; using 8 CPU core(s))"},
  };
  for (const TitleRow &row : rows) {
    SCOPED_TRACE(row.expected);
    // Options and file name are set before the window is built, because the title is checked right
    // after the constructor with no events run in between.
    scope.options.m_numThreads = row.threads;
    scope.options.m_gpuSettings.enabledDeviceCount = static_cast<uint8_t>(row.gpus);
    scope.options.m_gpuSettings.useOnlyGPU = row.onlyGpu ? 1 : 0;
    task = makeTask(96, 64, true);
    task->sourceFileName = QString::fromLatin1(row.name);
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
    EXPECT_EQ(form->windowTitle(), QString::fromLatin1(row.expected));
  }
}

TEST_F(EditorWindowTest, TitleShowsProgressAndIsSetOnlyOnAChange) {
  open();
  const int before = form->titleSetCount();
  // An empty progress text gives the title the window already has, so the counter must not move.
  form->updateWindowTitle(QString(), -1);
  EXPECT_EQ(form->titleSetCount(), before);
  form->updateWindowTitle(QStringLiteral("Profiling: 37%"), -1);
  EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral(") - Profiling: 37%")));
  EXPECT_EQ(form->titleSetCount(), before + 1);
  form->updateWindowTitle(QStringLiteral("Profiling: 37%"), -1);
  EXPECT_EQ(form->titleSetCount(), before + 1);
  // Accepted preferences tell the window, which shows the new thread count (1: within any machine's
  // processors, so the count shown is the stored one).
  scope.options.m_numThreads = 1;
  form->emitOptionsChanged();
  EXPECT_TRUE(form->windowTitle().contains(QStringLiteral("using 1 CPU core(s)"))) << form->windowTitle().toStdString();
}

TEST_F(EditorWindowTest, ApplyTextsNameTheCurrentVariant) {
  open();
  EXPECT_EQ(form->applyButton->text(), QStringLiteral("Apply"));
  EXPECT_EQ(form->applyButton->toolTip(), QStringLiteral("Apply changed filter settings and return"));
  PresetVariant second;
  second.copyFrom(*task->currentVariant, false);
  second.setNumber(2);
  // No refresh is asked for here: adding the variant has to make it current and bring the button's
  // text and tool tip up to date by itself.
  task->addPresetVariant(second, false);
  EXPECT_EQ(form->applyButton->text(), QStringLiteral("Apply (#2)"));
  EXPECT_EQ(form->applyButton->toolTip(), QStringLiteral("Apply changed filter settings (variant #2) and return"));
}

// The filter settings page takes the Filter menu: its entries show and work from the page's tab.
TEST_F(EditorWindowTest, TheFilterMenuAndItsEntriesWorkFromTheFilterSettingsTab) {
  // Puts a local folder set in the global pointer for the length of the test. The member previous
  // is initialised before the constructor body runs, so it holds the old pointer, and the
  // destructor puts it back even if an ASSERT leaves the test early.
  struct FoldersScope {
    FoldersScope() { currentFolders = &folders; }
    ~FoldersScope() { currentFolders = previous; }
    CurrentFolders *previous = currentFolders;
    CurrentFolders folders;
  } foldersScope;
  foldersScope.folders.presetOpenDir = scope.folder.path();
  task = uitestsupport::makeNoiseTask(160, 120, 3);
  ASSERT_TRUE(uitestsupport::buildProfileOn(*task, QRect(16, 16, 128, 96)));
  form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
  runPostedEvents();
  showActive();
  MainMenu *menu = form->mainMenu();
  EXPECT_TRUE(menu->filterMenu->menuAction()->isVisible());
  const QList<QAction *> entries = {menu->undoLastChangeAction,   menu->redoLastChangeAction,
                                    menu->resetNoiseFilterAction, menu->resetSharpeningAction,
                                    menu->resetAllFilterAction,   menu->loadFilterPresetAction,
                                    menu->saveFilterPresetAction, menu->setDefaultPresetAction,
                                    menu->presetDescriptionAction, menu->addPresetVariantMenu->menuAction()};
  for (QAction *entry : entries)
    EXPECT_TRUE(entry->isVisible()) << entry->text().toStdString();

  form->modeTabs->setCurrentIndex(1);
  runPostedEvents();
  auto *page = qobject_cast<PreviewPage *>(form->page(2));
  ASSERT_NE(page, nullptr);
  // Switching to the filter tab starts work that ends later, so the test waits until the page may
  // show its frequency image and the preview has settled before it reads the last operation or
  // changes parameters.
  EXPECT_TRUE(waitFor([&] { return page->mayShowFreqImage() && page->preview->isSettled(); }, kHangGuardMs));
  EXPECT_EQ(form->lastOperationName(), QStringLiteral("Preview"));

  UserFilterParameters changed = task->currentVariant->params();
  changed.overallNoiseLevel = 1.7f;
  task->currentVariant->setParams(changed, false);
  ASSERT_TRUE(menu->resetAllFilterAction->isEnabled());
  menu->resetAllFilterAction->trigger();
  EXPECT_EQ(task->currentVariant->params().overallNoiseLevel, defaultFilterParameters.overallNoiseLevel);
  ASSERT_TRUE(menu->undoLastChangeAction->isEnabled());
  menu->undoLastChangeAction->trigger();
  EXPECT_EQ(task->currentVariant->params().overallNoiseLevel, 1.7f);

  UserFilterParameters stored = defaultFilterParameters;
  stored.sharpeningOn = 1;
  const QString path = scope.folder.filePath(QStringLiteral("Sharp.zpr"));
  ASSERT_EQ(stored.saveToFile(pathToStdString(path).c_str()), 0);
  // The answer has to be queued before the trigger, since the file dialog is asked for while the
  // action runs.
  boxes.queueFileAnswer(path);
  menu->loadFilterPresetAction->trigger();
  EXPECT_EQ(task->currentVariant->params().sharpeningOn, 1);
  menu->addPresetVariantMenu->defaultPresetAction->trigger();
  EXPECT_EQ(task->variantCount, 2);
  EXPECT_TRUE(boxes.boxes.empty());
  // The window goes while currentFolders still points at the local folders. The fixture would
  // destroy it only after the test body, when foldersScope is already gone.
  form.reset();
}

// ---- mode, geometry, checker, look

TEST_F(EditorWindowTest, EditorModeIsReadAndWrittenWithTheCornerTitle) {
  open();
  EXPECT_EQ(form->editorMode(), 0);
  EXPECT_EQ(form->mainMenu()->editorModeMenu->title(), QStringLiteral("&Beginner Mode"));
  EXPECT_TRUE(form->mainMenu()->beginnerModeAction->isChecked());
  form->mainMenu()->advancedModeAction->trigger();
  // The entry switches the running window, which is the current one only inside Start.
  form->setEditorMode(1);
  EXPECT_EQ(form->mainMenu()->editorModeMenu->title(), QStringLiteral("&Advanced Mode"));
  // The mode is read back from the store after the window is destroyed, since that is when the
  // test expects it to be written.
  form.reset();
  EXPECT_EQ(scope.store->value(QStringLiteral("AdvancedControlsMode")).toInt(), 1);
  open();
  EXPECT_EQ(form->editorMode(), 1);
  form.reset();
  // A stored number beyond the two modes is taken as 1, and closing the window replaces the 7 in
  // the store with that 1.
  scope.store->setValue(QStringLiteral("AdvancedControlsMode"), 7);
  open();
  EXPECT_EQ(form->editorMode(), 1);
  form.reset();
  EXPECT_EQ(scope.store->value(QStringLiteral("AdvancedControlsMode")).toInt(), 1);
}

TEST_F(EditorWindowTest, OneCheckerPerProcessDeletedWithAWindow) {
  open();
  EXPECT_EQ(scope.services.creates, 1);
  EXPECT_EQ(scope.services.benchmarkClears, 1);
  auto secondTask = makeTask(32, 32, false);
  auto second = std::make_unique<FiltrationTaskEditorForm>(nullptr, secondTask.get(), 0);
  EXPECT_EQ(scope.services.creates, 1);
  // The checker is shared, not counted per window: destroying the second window deletes it
  // although the first is still open. The first then finds nothing left to delete, so the count
  // stays at 1.
  second.reset();
  EXPECT_EQ(scope.services.deletes, 1);
  form.reset();
  EXPECT_EQ(scope.services.deletes, 1);
}

TEST_F(EditorWindowTest, AfterALookChangeTheNewButtonsStillApplyAndCancel) {
  open();
  // A QPointer turns null when its object is destroyed, which shows that the look change replaced
  // the button instead of restyling it. Code that keeps a plain pointer to a button across a look
  // change would be left with a dead one.
  QPointer<QPushButton> oldApply = form->applyButton;
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  stylist->applyDarkStyle(nullptr, 0.2f);
  runPostedEvents();
  EXPECT_TRUE(oldApply.isNull());
  ASSERT_NE(form->applyButton, nullptr);
  EXPECT_TRUE(form->applyButton->isDefault());
  EXPECT_GE(form->applyButton->minimumWidth(), 90);
  EXPECT_FALSE(form->actionSetupButton->isEnabled());
  EXPECT_EQ(form->modeTabs->font().weight(), 75);
  form->show();
  // Cancel is tried before Apply because the applied flag is checked after both: once Apply has
  // set it, a Cancel that wrongly set it too could not be told apart.
  form->cancelButton->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(task->applied);
  form->show();
  form->applyButton->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(task->applied);
  // The stylist is one shared instance, so the look is put back for the tests that run after this
  // one.
  stylist->applySystemStyle();
}

} // namespace
