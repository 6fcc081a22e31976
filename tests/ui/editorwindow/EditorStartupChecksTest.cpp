// The start-up checks with fake services and clock: the default preset question, the Updates menu, the
// offer and the periodic check.
#include "ui/editor/EditorStartupChecks.h"

#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/TaskFixtures.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "task/ZITask.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace editorwindowtests;

namespace {

// Runs the editor's start-up checks against fake update services and looks at the boxes, menu
// entries, offers and update checks that result. The fixture tests call the checks directly with a
// bare menu bar and a fixed time, while the window tests show a real form and pump events until
// the checks have run. Both keep options and services in a WindowScope, which makes them the
// process-wide ones, so it has to exist before the menu or form that works under them. What one
// run writes to the options decides what the next run does, and several tests depend on that. The
// last test covers the automatic answers to message boxes.
constexpr int64_t kNow = 2000000000;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// The scope is declared first, so the test's options and services are in place before the menu is
// built and stay until after it is destroyed.
struct StartupFixture : testing::Test {
  StartupFixture() {
    scope.services.clock = kNow;
    menu.createMenus();
    menu.assembleMenuBar();
  }
  void run() { runEditorStartupChecks(scope.options, kNow, scope.services, menu, nullptr); }
  // Asks the menu's action, because a QMenu itself counts as visible only while it is popped up.
  // The action is what shows or hides the entry in the menu bar.
  bool updatesShown() const { return menu.updatesMenu->menuAction()->isVisible(); }

  WindowScope scope;
  ModalRecorder boxes;
  MainMenu menu;
};

using StartupChecksTest = StartupFixture;

// A preset path with no file behind it leads to one question. Yes triggers the Preferences action
// once, and the run also sets the method back to 0 and clears the path.
TEST_F(StartupChecksTest, AnUnreadableDefaultPresetIsResetAndAskedAboutOnce) {
  scope.options.m_defPresetMethod = 1;
  scope.options.m_defaultPreset = scope.folder.filePath(QStringLiteral("missing.zpr"));
  // Puts a one-letter description into the process-wide parameters before the run. The checksum
  // comparison further down expects the run to bring them back to the program's default preset.
  defaultFilterParameters.description[0] = 'x';
  defaultFilterParameters.description[1] = 0;
  QSignalSpy options(menu.optionsAction, &QAction::triggered);
  // The answer has to be queued before the run, since the box is answered while the run is still
  // in progress.
  boxes.queueButton(QMessageBox::Yes);
  run();
  // An assertion rather than an expectation, because the next lines index the first box and would
  // read past the end of an empty list.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].message.startsWith(QStringLiteral("Selected default preset cannot be loaded.\n\n")));
  EXPECT_TRUE(boxes.boxes[0].message.contains(QStringLiteral("missing.zpr")));
  EXPECT_TRUE(boxes.boxes[0].message.endsWith(
      QStringLiteral("\n\nWould you like to open Preferences window and select a different preset?")));
  EXPECT_EQ(options.count(), 1);
  EXPECT_EQ(scope.options.m_defPresetMethod, 0);
  EXPECT_TRUE(scope.options.m_defaultPreset.isEmpty());
  EXPECT_EQ(defaultFilterParameters.checksum(), programDefaultPreset->checksum());
  // The first run left method 0 and an empty path, so this one has nothing to ask and the count
  // stays at 1. No second answer is queued for it.
  run();
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(StartupChecksTest, NoLeavesThePreferencesClosed) {
  scope.options.m_defPresetMethod = 1;
  scope.options.m_defaultPreset = scope.folder.filePath(QStringLiteral("missing.zpr"));
  QSignalSpy options(menu.optionsAction, &QAction::triggered);
  boxes.queueButton(QMessageBox::No);
  run();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(options.count(), 0);
}

// With method 0 the path is ignored even though its file is missing: no box appears and the stored
// path is kept, not cleared as it is after a failed load.
TEST_F(StartupChecksTest, MethodZeroDoesNotLookAtTheFile) {
  scope.options.m_defPresetMethod = 0;
  scope.options.m_defaultPreset = scope.folder.filePath(QStringLiteral("missing.zpr"));
  run();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_FALSE(scope.options.m_defaultPreset.isEmpty());
}

// One case of the update matrix: the stored state first, then the three expected results.
struct UpdateRow {
  const char *name;
  const char *version;
  const char *notes;
  bool skipped;
  // Both ages are seconds before kNow, and a negative age puts the time in the future: -400 days
  // gives 2000000000 + 34560000 = 2034560000.
  int64_t shownAgo;
  int64_t checkedAgo;
  // Expected results: the Updates menu is visible, the release notes are offered, an update check
  // is started.
  bool menu, dialog, check;
};

// The rows put the wait between two offers of notes between 47 and 49 hours, and the wait between
// two checks between 3 and 30 days. A known newer version shows the menu and holds back the check
// even after 30 days. A version that cannot be compared, such as "8.7" with its two parts, is
// treated like one that is not newer.
TEST_F(StartupChecksTest, UpdateMatrix) {
  const UpdateRow rows[] = {
      {"newer, notes, shown 49 h ago", "8.7.0", "notes", false, 49 * kHour, 3 * kDay, true, true, false},
      {"newer, notes, shown 47 h ago", "8.7.0", "notes", false, 47 * kHour, 30 * kDay, true, false, false},
      {"newer, skipped notes", "8.7.0", "notes", true, 49 * kHour, 30 * kDay, true, false, false},
      {"newer, no notes", "8.7.0", "", false, 49 * kHour, 30 * kDay, true, false, false},
      {"not newer, 3 d", "8.6.2", "notes", false, 49 * kHour, 3 * kDay, false, false, false},
      {"not newer, 30 d", "8.6.1", "notes", false, 49 * kHour, 30 * kDay, false, false, true},
      {"not comparable, 3 d", "8.7", "notes", false, 49 * kHour, 3 * kDay, false, false, false},
      {"not comparable, 30 d", "8.7", "notes", false, 49 * kHour, 30 * kDay, false, false, true},
      {"shown and checked in the future", "8.7.0", "notes", false, -400 * kDay, -400 * kDay, true, true, false},
      {"checked in the future, not newer", "8.6.0", "", false, 0, -400 * kDay, false, false, true},
  };
  // The menu is shared by all rows, so order matters: "newer, no notes" leaves the Updates entry
  // visible, and the next row passes only if its run hides it again.
  for (const UpdateRow &row : rows) {
    SCOPED_TRACE(row.name);
    // Zeroes the counters so that each row counts its own calls. Assigning into the existing
    // object keeps its address, which is the one WindowScope registered as the update services.
    scope.services = FakeUpdateServices();
    scope.options.m_checkForUpdates = true;
    scope.options.m_nextAvailableUpdateVer = QString::fromLatin1(row.version);
    scope.options.m_nextAvailableUpdateUrl = QStringLiteral("https://example.com/download");
    scope.options.m_nextAvailableReleaseNotes = QString::fromLatin1(row.notes);
    scope.options.m_nextAvailableReleaseNotesVer = QString::fromLatin1(row.version);
    // Skipping is tied to a version: the row's own version marks these notes as skipped, and an
    // empty string means none were.
    scope.options.m_lastSkippedReleaseNotesVer = row.skipped ? QString::fromLatin1(row.version) : QString();
    scope.options.m_lastReleaseNotesShownTime = kNow - row.shownAgo;
    scope.options.m_lastUpdateCheckTime = kNow - row.checkedAgo;
    run();
    EXPECT_EQ(updatesShown(), row.menu);
    EXPECT_EQ(scope.services.offers, row.dialog ? 1 : 0);
    EXPECT_EQ(scope.services.checks, row.check ? 1 : 0);
    if (row.menu) {
      EXPECT_EQ(menu.updateToAction->text(), QStringLiteral("Update to version ") + row.version + "...");
      EXPECT_EQ(menu.updateToAction->data().toString(), QStringLiteral("https://example.com/download"));
    }
    // An offer stamps the time it was shown, which starts the wait before the next one.
    if (row.dialog) {
      EXPECT_EQ(scope.options.m_lastReleaseNotesShownTime, kNow);
    }
    if (row.check) {
      EXPECT_FALSE(scope.services.lastManual);
    }
  }
}

// Declining further notes stores their version as skipped and clears the notes, but keeps the
// available version, which the Updates menu still needs.
TEST_F(StartupChecksTest, DoNotShowAgainSkipsTheseNotes) {
  scope.options.m_checkForUpdates = true;
  scope.options.m_nextAvailableUpdateVer = QStringLiteral("9.0.0");
  scope.options.m_nextAvailableReleaseNotes = QStringLiteral("notes");
  scope.options.m_nextAvailableReleaseNotesVer = QStringLiteral("9.0.0");
  scope.services.skipAnswer = true;
  run();
  EXPECT_EQ(scope.services.offers, 1);
  EXPECT_EQ(scope.options.m_lastSkippedReleaseNotesVer, QStringLiteral("9.0.0"));
  EXPECT_TRUE(scope.options.m_nextAvailableReleaseNotes.isEmpty());
  EXPECT_TRUE(scope.options.m_nextAvailableReleaseNotesVer.isEmpty());
  EXPECT_EQ(scope.options.m_nextAvailableUpdateVer, QStringLiteral("9.0.0"));
}

TEST_F(StartupChecksTest, CheckForUpdatesOffKeepsTheMenuHidden) {
  scope.options.m_checkForUpdates = false;
  scope.options.m_nextAvailableUpdateVer = QStringLiteral("9.0.0");
  scope.options.m_lastUpdateCheckTime = 0;
  // Shows the entry first, so the test passes only if the run hides it, not because it was hidden
  // from the start.
  menu.updatesMenu->menuAction()->setVisible(true);
  run();
  EXPECT_FALSE(updatesShown());
  EXPECT_EQ(scope.services.checks, 0);
}

// The limit itself is not long ago: 1000 - 990 = 10 gives false, while 1000 - 989 = 11 gives true.
// A time after now counts as long ago, so a clock once set wrong cannot put off a check for years.
TEST(StartupChecksTime, LongAgoCountsTimesAfterNowAndOverflowsAsLongAgo) {
  EXPECT_FALSE(isLongAgo(1000, 1000, 10));
  EXPECT_FALSE(isLongAgo(1000, 990, 10));
  EXPECT_TRUE(isLongAgo(1000, 989, 10));
  EXPECT_TRUE(isLongAgo(1000, 1001, 10));
  // The distance between these two does not fit in 64 signed bits, so a plain subtraction would
  // overflow. The swapped pair below is a time after now.
  EXPECT_TRUE(isLongAgo(INT64_MAX, INT64_MIN, 10));
  EXPECT_TRUE(isLongAgo(INT64_MIN, INT64_MAX, 10));
}

// The checks run from the window's first show, with the window as the boxes' parent.
TEST(StartupChecksWindow, TheQuestionComesAfterTheWindowIsVisibleAndOnlyOnce) {
  WindowScope scope;
  ModalRecorder boxes;
  scope.options.m_defPresetMethod = 1;
  scope.options.m_defaultPreset = scope.folder.filePath(QStringLiteral("missing.zpr"));
  bool visibleAtBox = false;
  std::unique_ptr<FiltrationTaskEditorForm> form;
  // Tests the pointer first, because form is still null while the window is being constructed and
  // a box opened then would reach this inspector too.
  boxes.setBoxInspector([&](OSXMessageBox &) { visibleAtBox = form && form->isVisible(); });
  auto task = makeTask(64, 64, true);
  form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
  runPostedEvents();
  // Events are pumped before the show to prove that constructing the window does not ask the
  // question by itself.
  EXPECT_TRUE(boxes.boxes.empty());
  form->show();
  runPostedEvents();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(visibleAtBox);
  // The Filter settings page takes the Filter entries; the Updates menu waits for a newer version.
  EXPECT_TRUE(form->mainMenu()->filterMenu->menuAction()->isVisible());
  EXPECT_FALSE(form->mainMenu()->updatesMenu->menuAction()->isVisible());
  // form is declared above task and would otherwise be destroyed after it. The reset ends the
  // window while its task still exists.
  form.reset();
  auto next = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
  next->show();
  runPostedEvents();
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

/// A newer version with release notes not shown for long: the start-up checks offer it.
void knowNewerVersion(BaseOptions &options) {
  options.m_checkForUpdates = true;
  options.m_nextAvailableUpdateVer = QStringLiteral("9.0.0");
  options.m_nextAvailableUpdateUrl = QStringLiteral("https://example.com/download");
  options.m_nextAvailableReleaseNotes = QStringLiteral("notes");
  options.m_nextAvailableReleaseNotesVer = QStringLiteral("9.0.0");
  // Zero lies far enough back for the offer not to be held up by an earlier showing.
  options.m_lastReleaseNotesShownTime = 0;
}

// A box open at the window's first show (a question of the start-up work): the update offer waits until it
// is closed, and then comes once.
TEST(StartupChecksWindow, TheUpdateOfferWaitsUntilTheOpenBoxIsClosed) {
  WindowScope scope;
  ModalRecorder boxes;
  knowNewerVersion(scope.options);
  QDialog question;
  question.setWindowModality(Qt::ApplicationModal);
  // Shown with show() and not exec(), so the box is modal to the application while the test goes
  // on running.
  question.show();
  auto task = makeTask(64, 64, true);
  auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
  form->show();
  // Five rounds of 150 ms give timers about 750 ms in which a premature offer would show up.
  for (int i = 0; i < 5; ++i) {
    runPostedEvents();
    QTest::qWait(150);
  }
  EXPECT_EQ(scope.services.offers, 0);
  question.hide();
  EXPECT_TRUE(spinUntil([&] { return scope.services.offers > 0; }));
  // Keeps the event loop going after the first offer, so that a repeated one would be counted.
  QTest::qWait(300);
  EXPECT_EQ(scope.services.offers, 1);
}

// Auto Profile at start: while its work runs (and would ask its question) the offer does not open; it comes
// once the work has ended.
TEST(StartupChecksWindow, TheUpdateOfferComesAfterTheStartUpWork) {
  WindowScope scope;
  ModalRecorder boxes;
  knowNewerVersion(scope.options);
  auto task = uitestsupport::makeNoiseTask(640, 480);
  // Has to be set before the form is built and shown, since the work is meant to begin at
  // start-up.
  task->pendingAutoProfile = true;
  bool offeredDuringWork = false;
  // The connection's context: its destruction disconnects the lambda, which refers to locals of
  // this test.
  QObject context;
  QObject::connect(task.get(), &ZITask::taskProgressUpdated, &context, [&](ZITask *t) {
    if (t->thread != nullptr && scope.services.offers > 0)
      offeredDuringWork = true;
  });
  auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
  form->show();
  // Looks for an offer during the work on every poll, besides the progress signal, so an overlap
  // between two signals is noticed too. The wait ends only when an offer has come and the task has
  // no thread.
  EXPECT_TRUE(spinUntil([&] {
    if (task->thread != nullptr && scope.services.offers > 0)
      offeredDuringWork = true;
    return scope.services.offers > 0 && task->thread == nullptr;
  }));
  EXPECT_FALSE(offeredDuringWork);
  EXPECT_EQ(scope.services.offers, 1);
}

} // namespace

namespace {

// The script's "boxes:" step sets what the automatic answers pick from then on.
TEST(AutoAnswerChoice, YesNoAndDefaultPickTheirButtons) {
  // The hooks are process-wide. Each setter returns the hook it replaces, and these are put back
  // at the end so that later tests keep theirs.
  MessageBoxHook previousBox = setMessageBoxHook({});
  ModalDialogHook previousDialog = setModalDialogHook({});
  FileDialogHook previousFile = setFileDialogHook({});
  installAutoAnswerHooks();
  struct Row {
    AutoAnswerChoice choice;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton, expected;
  };
  // Yes and No override the box's default button and also stand for Retry and Cancel. A box with
  // only Ok gets Ok even for No.
  const Row rows[] = {
      {AutoAnswerChoice::Default, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No},
      {AutoAnswerChoice::Yes, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes},
      {AutoAnswerChoice::No, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No},
      {AutoAnswerChoice::Yes, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Retry},
      {AutoAnswerChoice::No, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, QMessageBox::Cancel},
      {AutoAnswerChoice::No, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(static_cast<int>(row.expected));
    setAutoAnswerChoice(row.choice);
    OSXMessageBox box(nullptr, QStringLiteral("Confirm"), QStringLiteral("Go on?"));
    box.setStandardButtons(row.buttons);
    box.setDefaultButton(row.defaultButton);
    EXPECT_EQ(runMessageBox(box), row.expected);
  }
  // The choice outlives the hooks, so it is set back separately.
  setAutoAnswerChoice(AutoAnswerChoice::Default);
  setMessageBoxHook(previousBox);
  setModalDialogHook(previousDialog);
  setFileDialogHook(previousFile);
}

} // namespace
