// The editor window base: the modal run and the close veto, the order of a task switch, the editor mode,
// the broadcasters, the tool-tip filter, the look restored by the destructor, and the window's screenshots.
#include "ui/editor/BaseFiltrationTaskEditorForm.h"

#include "engine/foundation/Image.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

/// Publishes an options record for one test; tool tips on unless told.
struct ScopedOptions {
  // Fills the record first and then publishes its address through the global pointer. The
  // destructor sets that pointer back to null, not to what it held before, so two of these must
  // not be nested.
  explicit ScopedOptions(bool showToolHints) : options(nullptr) {
    options.m_showToolHints = showToolHints;
    globalOptions = &options;
  }
  ~ScopedOptions() { globalOptions = nullptr; }
  ZoltImageOptions options;
};

/// Counts the tool-tip events that reach the watched object, and which of them were forced.
class ToolTipRecorder : public QObject {
public:
  int plain = 0;
  int forced = 0;
  // Picks the counter by the event's dynamic type, so a forced tip is not counted as a plain one.
  // Returning true for a tool tip ends its delivery here, while other events pass on.
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::ToolTip)
      ++(dynamic_cast<QForceToolTipEvent *>(event) ? forced : plain);
    // Keeps the platform's tool-tip window out of the test.
    return event->type() == QEvent::ToolTip;
  }
};

} // namespace

// ---- Modal run and close protocol

TEST(EditorFormModal, TimerCloseEndsTheRunAndClearsItsState) {
  TestEditorWindow window;
  bool sawRunning = false;
  // A zero timer fires only once an event loop runs, so this code executes inside runModal. That
  // is the one place where the running state can be seen as true.
  QTimer::singleShot(0, &window, [&] {
    sawRunning = window.isRunningModally();
    window.close();
  });
  QSignalSpy closed(&window, &BaseFiltrationTaskEditorForm::formClosed);
  window.runModal();
  EXPECT_TRUE(sawRunning);
  EXPECT_FALSE(window.isRunningModally());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.isVisible());
}

TEST(EditorFormModal, VetoKeepsTheWindowOpenUntilALaterClose) {
  // The first close request is refused through the Bool reference the signal carries, and the
  // second is let through. The state in between is stored in variables, because runModal returns
  // only after the second request.
  TestEditorWindow window;
  int closings = 0;
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::formClosing, [&](Bool &allowClose) {
    // The first close is refused.
    if (++closings == 1)
      allowClose = false;
  });
  QSignalSpy closed(&window, &BaseFiltrationTaskEditorForm::formClosed);
  bool visibleAfterVeto = false;
  // Starts at a value no spy can report, so a callback that never ran would not pass for a count
  // of 0.
  int closedAfterVeto = -1;
  bool runningAfterVeto = false;
  QTimer::singleShot(0, &window, [&] { window.close(); });
  // The 20 ms delay puts this after the zero timer above, so it sees the window as the refused
  // close left it. Its own close then ends the run; without it runModal would not return.
  QTimer::singleShot(20, &window, [&] {
    visibleAfterVeto = window.isVisible();
    closedAfterVeto = closed.count();
    runningAfterVeto = window.isRunningModally();
    window.close();
  });
  window.runModal();
  // The closing question is asked for each request, so a refusal is not remembered for the next
  // one.
  EXPECT_EQ(closings, 2);
  EXPECT_TRUE(visibleAfterVeto);
  EXPECT_EQ(closedAfterVeto, 0);
  EXPECT_TRUE(runningAfterVeto);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.isRunningModally());
}

TEST(EditorFormModal, CloseOutsideTheModalRunEndsTheApplicationLoop) {
  TestEditorWindow window;
  // The window is only shown, without runModal, so its close has to end the application's own
  // event loop.
  window.show();
  QTimer::singleShot(0, &window, [&] { window.close(); });
  // A stray exit would end this loop early with another code; the guard ends it if the close does not.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(kHangGuardMs);
  // The exit code tells who ended the loop: 0 for the window's close and 7 for the guard timer.
  EXPECT_EQ(qApp->exec(), 0);
  EXPECT_FALSE(window.isVisible());
}

TEST(EditorFormModal, ExceptionLeavingTheLoopClearsTheRunState) {
  // A type local to the test makes sure that no other exception can satisfy the check.
  struct Escape {};
  TestEditorWindow window;
  QTimer::singleShot(0, &window, [] { throw Escape{}; });
  EXPECT_THROW(window.runModal(), Escape);
  // The running state must be cleared on the way out through an exception as well, or the window
  // would go on reporting a run that is over.
  EXPECT_FALSE(window.isRunningModally());
  window.hide();
}

// ---- Task switch

TEST(EditorFormSetTask, SignalsAndCallsComeInTheirOrder) {
  // Both tasks are declared before the window, so they are destroyed after it and its task pointer
  // stays valid for its whole life.
  ZITask oldTask;
  ZITask task;
  // The flag starts as true so that its change can be seen: the taskChanged entry must still show
  // applied=1, and the srcImageChanged entry already applied=0.
  task.applied = true;
  task.editorPage = 1;
  TestEditorWindow window(&oldTask);
  // The handlers write to the same list as the window's own recorded calls, which puts signals and
  // calls into one sequence. Each entry also notes the state at that moment, where 1 stands for
  // true.
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::taskChanged, [&](ZITask *from, ZITask *to) {
    window.calls.append(QStringLiteral("taskChanged(%1,%2,applied=%3,current=%4)")
                            .arg(from == &oldTask)
                            .arg(to == &task)
                            .arg(task.applied)
                            .arg(window.task() == &task));
  });
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::srcImageChanged, [&](bool mainImageChanged) {
    window.calls.append(QStringLiteral("srcImageChanged(%1,applied=%2,pending=%3)")
                            .arg(mainImageChanged)
                            .arg(task.applied)
                            .arg(window.viewIndexPending()));
  });
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::controlsStateChanged,
                   [&] { window.calls.append(QStringLiteral("controlsStateChanged")); });
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::afterTaskChanged, [&] {
    window.calls.append(QStringLiteral("afterTaskChanged(pending=%1)").arg(window.viewIndexPending()));
  });
  // Drops what was recorded while the window was being built, so the list holds the switch alone.
  window.calls.clear();
  window.setTask(&task);
  // The order is the contract for listeners. The new task is already current when taskChanged
  // arrives, the view index is pending while the image signal goes out, and it is settled by the
  // time afterTaskChanged is sent. The title is refreshed with an empty name and a time of -1.
  const QStringList expected = {"taskChanged(1,1,applied=1,current=1)",
                                "srcImageChanged(1,applied=0,pending=1)",
                                "updateWindowTitle(,-1)",
                                "controlsStateChanged",
                                "setCurrentPage(1)",
                                "afterTaskChanged(pending=0)"};
  EXPECT_EQ(window.calls, expected);
  EXPECT_EQ(window.currentPageIndex(), 1);
}

TEST(EditorFormSetTask, PageIndexTable) {
  // -1 keeps the window's page; an index without a slot is asked for and selects nothing.
  const struct {
    // The columns are the page stored in the task, the page requests the window must make, and the
    // page shown afterwards. For example, 4 is requested but has no slot, so page 2 stays.
    int editorPage;
    std::vector<int> requests;
    int pageAfter;
  } cases[] = {{-1, {}, 2}, {0, {0}, 0}, {3, {3}, 3}, {4, {4}, 2}, {-7, {-7}, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.editorPage);
    ZITask task;
    task.editorPage = c.editorPage;
    TestEditorWindow window;
    // Starting on page 2 and not on 0 lets a kept page be told apart from a switch to the first
    // one.
    window.tabs()->setCurrentIndex(2);
    window.setTask(&task);
    EXPECT_EQ(std::vector<int>(window.pageRequests.begin(), window.pageRequests.end()), c.requests);
    EXPECT_EQ(window.currentPageIndex(), c.pageAfter);
    // The pending mark must be cleared in the rows where no page was selected too.
    EXPECT_FALSE(window.viewIndexPending());
  }
}

TEST(EditorFormSetTask, NullTaskSendsEverySignalAndKeepsTheOldFlag) {
  ZITask oldTask;
  TestEditorWindow window(&oldTask);
  // Set after the window is built, so whatever the constructor does with the flag cannot affect
  // the check at the end.
  oldTask.applied = true;
  QSignalSpy changed(&window, &BaseFiltrationTaskEditorForm::taskChanged);
  QSignalSpy image(&window, &BaseFiltrationTaskEditorForm::srcImageChanged);
  QSignalSpy controls(&window, &BaseFiltrationTaskEditorForm::controlsStateChanged);
  QSignalSpy after(&window, &BaseFiltrationTaskEditorForm::afterTaskChanged);
  window.setTask(nullptr);
  // The entries are indexed below, so the test has to stop here if the signal did not come exactly
  // once.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<ZITask *>(), &oldTask);
  EXPECT_EQ(changed[0][1].value<ZITask *>(), nullptr);
  EXPECT_EQ(image.count(), 1);
  EXPECT_EQ(controls.count(), 1);
  EXPECT_EQ(after.count(), 1);
  // With no task there is no stored page to ask for, although all four signals are still sent.
  EXPECT_TRUE(window.pageRequests.isEmpty());
  // The switch above clears the flag of the task that comes in. Here none comes in, and the
  // outgoing task must keep its own.
  EXPECT_TRUE(oldTask.applied);
  EXPECT_EQ(window.task(), nullptr);
}

// ---- Mode, broadcasters, meta-object

TEST(EditorFormState, EditorModeEmitsOnlyOnAChange) {
  TestEditorWindow window;
  EXPECT_EQ(window.editorMode(), 1);
  EXPECT_TRUE(window.isAdvancedMode());
  QSignalSpy spy(&window, &BaseFiltrationTaskEditorForm::editorModeChanged);
  // Setting the value the window already has sends nothing, so listeners may set the mode from
  // their own handler without starting a loop.
  window.setEditorMode(1);
  EXPECT_EQ(spy.count(), 0);
  window.setEditorMode(0);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(window.editorMode(), 0);
  EXPECT_FALSE(window.isAdvancedMode());
  window.setEditorMode(0);
  EXPECT_EQ(spy.count(), 1);
}

TEST(EditorFormState, OptionsChangedFollowsTheTitleRefresh) {
  TestEditorWindow window;
  window.titleUpdates.clear();
  // The handler stores how many title updates it finds when the signal arrives. A 1 proves that
  // the title was refreshed first, a 0 would mean the signal came too early, and -1 that it did
  // not come.
  int titlesSeen = -1;
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::optionsChanged,
                   [&] { titlesSeen = window.titleUpdates.size(); });
  window.emitOptionsChanged();
  EXPECT_EQ(titlesSeen, 1);
  ASSERT_EQ(window.titleUpdates.size(), 1);
  EXPECT_EQ(window.titleUpdates[0], qMakePair(QString(), -1));
}

TEST(EditorFormState, LastOperationTimeReachesTheTitle) {
  TestEditorWindow window;
  window.setLastOperationTime(QStringLiteral("Build profile"), 1250);
  EXPECT_EQ(window.lastOperationName(), QStringLiteral("Build profile"));
  EXPECT_EQ(window.lastOperationTime(), 1250);
  // The name and the time must reach the title as a pair; a plain refresh passes an empty name and
  // -1 instead.
  EXPECT_EQ(window.titleUpdates.last(), qMakePair(QStringLiteral("Build profile"), 1250));
}

TEST(EditorFormState, TuningAssistAnswer) {
  TestEditorWindow window;
  // The window asks its listeners through a signal that carries a Bool by reference. With nobody
  // connected the answer stays false.
  EXPECT_FALSE(window.isTuningAssistUsed());
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::getTuningAssistUsed, [](Bool &used) { used = true; });
  EXPECT_TRUE(window.isTuningAssistUsed());
}

TEST(EditorFormState, BroadcastersPassTheirArguments) {
  ZITask task;
  TestEditorWindow window;
  QSignalSpy finished(&window, &BaseFiltrationTaskEditorForm::applyFilterFinished);
  QSignalSpy started(&window, &BaseFiltrationTaskEditorForm::applyFilterStarted);
  QSignalSpy before(&window, &BaseFiltrationTaskEditorForm::beforeSrcImageChanged);
  QSignalSpy queued(&window, &BaseFiltrationTaskEditorForm::taskChangedEmittedByQueue);
  // This listener answers by writing into the reference, so the caller's own variable must have
  // changed once the emit call returns.
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::srcImageChanging, [](Bool &allow) { allow = false; });
  Bool allow(true);
  window.emitSrcImageChanging(allow);
  EXPECT_FALSE(allow);
  window.emitBeforeSrcImageChanged();
  window.emitApplyFilterStarted();
  window.emitApplyFilterFinished(&task, Bool(true));
  window.emitTaskChangedEmittedByQueue();
  EXPECT_EQ(before.count(), 1);
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(queued.count(), 1);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].value<ZITask *>(), &task);
  EXPECT_TRUE(finished[0][1].value<Bool>());
}

TEST(EditorFormState, TaskPointerMetaTypeIsRegisteredOnce) {
  const int id = registerZITaskPtrMetaType();
  EXPECT_NE(id, QMetaType::UnknownType);
  // A second registration must return the same id, so callers need not know whether someone
  // registered the type before them.
  EXPECT_EQ(registerZITaskPtrMetaType(), id);
  EXPECT_EQ(qMetaTypeId<ZITask *>(), id);
  // The lookup by name has to work as well, because that is how Qt finds the type for connections
  // made from signature strings.
  EXPECT_EQ(QMetaType::type("ZITask*"), id);
}

TEST(EditorFormState, InterfaceSignaturesOnTheMetaObject) {
  // The kit's and the viewer's toolbars connect these by string, without the window's header.
  const char *const signatures[] = {"controlsStateChanged()", "srcImageChanged(bool)", "taskChanged(ZITask*,ZITask*)",
                                    "afterTaskChanged()", "editorModeChanged()"};
  const QMetaObject &meta = BaseFiltrationTaskEditorForm::staticMetaObject;
  // The lookup returns -1 for an unknown signature and compares the text exactly, so renaming a
  // signal or changing a parameter type fails here. String connections would otherwise fail only
  // at run time.
  for (const char *signature : signatures) {
    SCOPED_TRACE(signature);
    EXPECT_GE(meta.indexOfSignal(signature), 0);
  }
  // Sixteen signals and twelve slots of its own.
  EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 28);
  // Qt lists a class's signals before its slots, in the order they are declared. With 16 signals,
  // index 0 is the first signal, 15 the last and 16 the first slot, so these three checks notice a
  // signal added, removed or moved across the ends.
  EXPECT_EQ(meta.method(meta.methodOffset()).methodSignature(), QByteArray("taskChanged(ZITask*,ZITask*)"));
  EXPECT_EQ(meta.method(meta.methodOffset() + 15).methodSignature(), QByteArray("formClosed()"));
  EXPECT_EQ(meta.method(meta.methodOffset() + 16).methodSignature(), QByteArray("updateControlsState()"));
}

TEST(EditorFormState, ParentFallsBackToTheRunningEditorWindow) {
  TestEditorWindow first;
  // The global pointer is set by hand here, standing in for a window that is running.
  currentEditorWindow = &first;
  EXPECT_EQ(currentEditorForm(), &first);
  {
    TestEditorWindow second;
    // No active window offscreen: the running editor window is the parent, and the child stays a window.
    if (!QApplication::activeWindow()) {
      EXPECT_EQ(second.parentWidget(), &first);
    }
    // A widget with a parent is normally embedded in it, so the window flag has to be kept for the
    // editor to stay a separate window.
    EXPECT_TRUE(second.isWindow());
  }
  // The pointer must be reset before the first window goes out of scope, or later tests would find
  // the address of a destroyed window.
  currentEditorWindow = nullptr;
  EXPECT_EQ(currentEditorForm(), nullptr);
}

TEST(EditorFormState, MenuRefreshFollowsTheControlsSignal) {
  class CountingMenu : public MainMenu {
  public:
    int updates = 0;
    void updateItemsState() override { ++updates; }
  };
  TestEditorWindow window;
  auto *menu = new CountingMenu;
  window.setMainMenu(menu);
  QMenu *file = menu->addMenu(QStringLiteral("&File"));
  // The separator is the first entry of its menu, with nothing above it to divide, and it is
  // expected to be hidden after the refresh.
  QAction *lead = file->addSeparator();
  file->addAction(QStringLiteral("Open"));
  // Holds the number of menu refreshes seen when the signal arrives. It must be 0 then and 1 after
  // the call, so listeners run first and the menu reflects what they changed.
  int updatesAtSignal = -1;
  QObject::connect(&window, &BaseFiltrationTaskEditorForm::controlsStateChanged,
                   [&] { updatesAtSignal = menu->updates; });
  window.updateControlsState();
  EXPECT_EQ(updatesAtSignal, 0);
  EXPECT_EQ(menu->updates, 1);
  EXPECT_FALSE(lead->isVisible());
}

// ---- Tool tips

TEST(EditorFormToolTips, FilterTable) {
  // A plain tip gets through only when hints are switched on, while a forced one gets through in
  // both rows.
  const struct {
    bool showToolHints;
    int plain;
    int forced;
  } cases[] = {{false, 0, 1}, {true, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.showToolHints);
    ScopedOptions options(c.showToolHints);
    QWidget other;
    auto *button = new QPushButton(QStringLiteral("Target"), &other);
    button->setToolTip(QStringLiteral("A tip"));
    ToolTipRecorder recorder;
    button->installEventFilter(&recorder);
    TestEditorWindow window;
    // Qt runs filters on the application before those on the receiving object. The recorder on the
    // button therefore counts only the events the window has let through.
    qApp->installEventFilter(&window);
    QHelpEvent plain(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(button, &plain);
    QForceToolTipEvent forced(QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(button, &forced);
    EXPECT_EQ(recorder.plain, c.plain);
    EXPECT_EQ(recorder.forced, c.forced);
    // Takes the window out of the application's filters before the next row installs another one.
    qApp->removeEventFilter(&window);
  }
}

TEST(EditorFormToolTips, NothingHeldBackAfterTheWindowIsGone) {
  ScopedOptions options(false);
  QWidget other;
  auto *button = new QPushButton(QStringLiteral("Target"), &other);
  ToolTipRecorder recorder;
  button->installEventFilter(&recorder);
  {
    // The block destroys the window while it is still installed as a filter. Qt drops a destroyed
    // object from the filter list, so the tip sent afterwards must arrive although hints are off.
    TestEditorWindow window;
    qApp->installEventFilter(&window);
  }
  QHelpEvent plain(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
  QApplication::sendEvent(button, &plain);
  EXPECT_EQ(recorder.plain, 1);
}

TEST(EditorFormToolTips, OtherEventsPass) {
  ScopedOptions options(false);
  QWidget target;
  TestEditorWindow window;
  QEvent event(QEvent::WhatsThis);
  // The filter is called directly, with hints switched off. False lets an event continue and true
  // holds it back, so only the tool tip may return true.
  EXPECT_FALSE(window.eventFilter(&target, &event));
  QHelpEvent tip(QEvent::ToolTip, QPoint(), QPoint());
  EXPECT_TRUE(window.eventFilter(&target, &tip));
}

// ---- Look

TEST(EditorFormLook, DestructorLeavesTheSystemLook) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  // Starting from the dark look, the destructor has to switch back, which gives one signal.
  // Starting from the system look there is nothing to change and no signal is expected.
  const struct {
    bool dark;
    int emitted;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dark);
    if (c.dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    auto window = std::make_unique<TestEditorWindow>();
    // The spy is created after the window, so a style signal sent during construction is not
    // counted and the number belongs to the destructor alone.
    QSignalSpy applied(stylist, &ApplicationStylist::styleApplied);
    // Destroys the window at this exact point, while the spy is still listening.
    window.reset();
    EXPECT_EQ(applied.count(), c.emitted);
    EXPECT_TRUE(stylist->isSystemStyle());
  }
}

// ---- Screenshots

TEST(EditorFormScreenshot, TestWindowInBothLooks) {
  ZITask task;
  task.editorPage = 2;
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  const struct {
    bool dark;
    const char *name;
  } looks[] = {{false, "test_window_system.png"}, {true, "test_window_dark.png"}};
  for (const auto &look : looks) {
    SCOPED_TRACE(look.name);
    if (look.dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    // Each look gets a new window, built after the style has been applied, so nothing carries over
    // from the previous picture.
    TestEditorWindow window;
    auto *menu = new MainMenu;
    menu->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Cancel"));
    menu->addMenu(QStringLiteral("&View"))->addAction(QStringLiteral("Zoom In"));
    window.setMainMenu(menu);
    window.setTask(&task);
    window.resize(900, 560);
    window.show();
    // Makes an 8-bit chart of 640 by 480 pixels, so the zoom view has something to draw in the
    // picture.
    const std::unique_ptr<Image> chart = viewerfixtures::makeChart(640, 480, kSampleUInt8, false, false);
    window.currentMainZoomView()->setSrcImage(chart.get(), nullptr, QRect(), false);
    // Lets pending layout and paint events run first, so the grabbed picture shows the window at
    // its new size with the image in place.
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    // The picture is only saved for people to look at. The test fails if it cannot be written, but
    // it is not compared with a reference.
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("editor"), QString::fromLatin1(look.name))));
    window.hide();
  }
  // The stylist is one instance shared with the other tests, so the system look is set explicitly
  // at the end.
  stylist->applySystemStyle();
}
