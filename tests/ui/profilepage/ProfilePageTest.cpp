// The profile page: set-up, size gates and starts, the search's result codes, task switches and the
// pending automatic steps.
#include "ui/profilepage/ProfilePage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "task/ZEThread.h"
#include "task/ZITask.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/editor/MainMenu.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"
#include "ui/profilepage/ProfilePageToolbar.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/widgets/ActionMenus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QMetaMethod>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>

using namespace profilepagetests;

namespace {

// The expected box texts are spelled out here and compared whole, so a changed word, space or line
// break in one of the page's messages fails the tests that use it.
const QString kImageTooSmall =
    "Image is too small to find a uniform area automatically.\nPlease prepare a larger photo or scan.";
const QString kAreaTooSmall =
    "Too small area to build a noise profile.\n\nThe selected area should be at least 32x32 pixels large.";
// Asked for a selection that passes the 32-pixel gate but stays below the recommended 128 pixels,
// and then just while the profiling warnings are switched on. The run depends on the queued Yes or
// No.
const QString kAreaSmallQuestion =
    "The selected area is small.\n\nUsing a larger area may produce a more accurate noise profile.\n"
    "The recommended size is 128x128 (or more) pixels.\n\nYou can:\n1) Manually select a larger area, if possible\n"
    "2) Continue building profile using the currently-selected area\n3) Try to use Generic profiles (see Profiles "
    "folder)\n\nContinue building profile?";
const QString kNoUniformArea = "Zolt Image cannot automatically find a uniform area.\nPlease select a uniform area "
                               "manually and re-apply Auto Profile.\nYou can also try to use Generic profiles (see "
                               "Profiles folder).";
// The question behind search codes 3 and 4. Unlike kNoUniformArea, which ends the attempt, it
// leaves the choice to the user, so its cases need a queued answer.
const QString kNoLargeArea =
    "Zolt Image cannot automatically find a large uniform area.\n\nYou can continue building profile using the "
    "selected area,\nbut resulting profile quality may be low.\n\nYou can also try to use Generic profiles (see "
    "Profiles folder).\n\nContinue building profile?";
const QString kFineTuneTooSmall =
    "Too small area for fine-tuning.\n\nThe selected area should be at least 16x16 pixels large.";

// The folder goes through toNativeSeparators because the page shows it in the platform's own form;
// with plain slashes the comparison would fail where the separator is a backslash.
QString noProfilesText(const QString &folder) {
  return "Zolt Image found no noise profiles in the folder used for matching:\n " + QDir::toNativeSeparators(folder) +
         "\n\nPlease either put some noise profiles to that folder or adjust its location\n(you can adjust its "
         "location in the Matching section \nin Zolt Image Preferences).";
}

// GoogleTest builds a new fixture for each TEST_F, so nothing carries over between tests. The
// table-driven loops inside one test do share it, which is why they reset boxes, titles and areas
// for each case.
class ProfilePageTest : public ::testing::Test {
protected:
  void useTask(int64_t width, int64_t height) {
    // The window lets go of the old task before it is deleted.
    auto next = makeNoiseTask(width, height);
    f.setTask(next.get());
    // This assignment destroys the previous task, so it has to stay behind setTask. The pointer
    // given to the window remains valid, as the move changes the owner and not the object.
    f.task = std::move(next);
  }
  /// Stops a started run and waits for its completion, so that the next case starts clean.
  void stopRun() {
    // Also called after a case that was refused, so it has to cope with a task on which nothing is
    // running.
    f.task->terminateThread(true);
    runPostedEvents();
  }
  PageFixture f;
};

} // namespace

// ---- Set-up

TEST_F(ProfilePageTest, ConstructionAndSetUp) {
  ProfilePage *page = f.page;
  // These corners are Qt's null rectangle: the width is right - left + 1 = -1 - 0 + 1 = 0, and the
  // height likewise. It equals QRect() and means that no area has been chosen yet.
  EXPECT_EQ(page->profileArea, QRect(QPoint(0, 0), QPoint(-1, -1)));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(page->selectionLevelIndex[i], -1);
  EXPECT_NE(page->selectionAnalysis, nullptr);
  EXPECT_NE(ProfilePage::pendingStepsEventType, 0);
  const int type = ProfilePage::pendingStepsEventType;
  ProfilePage second(nullptr);
  // The event number is shared by the pages. If building a second page replaced it, an event
  // already posted for the first page would carry a number that no longer matches.
  EXPECT_EQ(ProfilePage::pendingStepsEventType, type);
  // A page built with a null argument has no profile view, while the fixture's page must have one,
  // as asserted below.
  EXPECT_EQ(second.profileView, nullptr);

  // The signal and the 34 slots, in the meta-object of the page's own class.
  const QMetaObject *meta = page->metaObject();
  // methodCount() includes the inherited methods and methodOffset() is the number of those, so the
  // difference is what the class itself declares: 1 signal + 34 slots = 35. Adding or removing a
  // signal or slot changes this number.
  EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 35);
  EXPECT_EQ(QByteArray(meta->method(meta->methodOffset()).name()), "eqMeasurementsChanged");
  // The meta-object lists signals before slots and keeps the slots in their declared order, so
  // this pins the slot declared last. The signature is in Qt's normalised form, without spaces;
  // string-based connections depend on that spelling.
  EXPECT_EQ(QByteArray(meta->method(meta->methodCount() - 1).methodSignature()),
            "onFinishedFindBuildAndTune(FindFlatAreaError,QRect,Bool&)");
  EXPECT_NE(page->qt_metacast("ProfilePage"), nullptr);

  EXPECT_NE(qobject_cast<ProfilePageToolbar *>(page->pageToolbar), nullptr);
  EXPECT_NE(qobject_cast<ProfilePageSimpleSidePanel *>(page->simpleSidePanel), nullptr);
  EXPECT_NE(qobject_cast<ProfilePageAdvancedSidePanel *>(page->advancedSidePanel), nullptr);
  ASSERT_NE(page->profileView, nullptr);
  // The base page's mainView and the page's typed profileView must be one and the same object. The
  // upcast makes both sides ZoomView pointers before they are compared.
  EXPECT_EQ(static_cast<ZoomView *>(page->profileView), page->mainView);
  EXPECT_EQ(page->freqImageMode(), 1);
}

TEST_F(ProfilePageTest, ViewsOfTheMainAndTheOtherViews) {
  useTask(300, 200);
  ProfilePageView *main = f.view();
  EXPECT_EQ(main->putSize, QSize(192, 192));
  EXPECT_EQ(main->frameLightColor, QColor(15, 15, 255));
  EXPECT_EQ(main->frameDarkColor, QColor(15, 15, 128));
  // An ASSERT, because the lines below index up to element 7. The test samples both ends, 15 and
  // 512 pixels, and element 3, the class that the 100 x 100 selection picks further down.
  ASSERT_EQ(main->sizeClasses.size(), 8);
  EXPECT_EQ(main->sizeClasses[0].size, QSize(15, 15));
  EXPECT_EQ(main->sizeClasses[0].penStyle, int(Qt::DashLine));
  EXPECT_EQ(main->sizeClasses[3].frameColor, QColor(255, 208, 15));
  EXPECT_EQ(main->sizeClasses[3].penWidth, 4);
  EXPECT_EQ(main->sizeClasses[7].size, QSize(512, 512));
  EXPECT_EQ(main->sizeClasses[7].penWidth, 10);

  // A 100 x 100 selection: solid orange-yellow 4-pixel frame on the main view, grey on the others.
  f.page->setViewerMode(ViewerModeRGB, ViewerLayout1Plus3Bottom);
  // One large view plus three small ones makes four. The test stops here if the layout gave fewer,
  // since views[1] is read below.
  ASSERT_EQ(f.page->views.size(), 4);
  f.select(QRect(10, 10, 100, 100));
  // The pen shows which class was chosen: colour and width are those of sizeClasses[3] checked
  // above, so the choice follows the selection's size.
  EXPECT_EQ(main->framePen.color(), QColor(255, 208, 15));
  EXPECT_EQ(main->framePen.width(), 4);
  auto *other = qobject_cast<ProfilePageView *>(f.page->views[1]);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->putSize, QSize(192, 192));
  EXPECT_EQ(other->frameLightColor, QColor(192, 192, 192));
  EXPECT_EQ(other->frameDarkColor, QColor(64, 64, 64));
  // The secondary views keep the size classes but lose their colours, so a selection of whatever
  // size is drawn grey there and the coloured frame marks the main view.
  for (const SizeClass &c : other->sizeClasses) {
    EXPECT_EQ(c.frameColor, QColor(192, 192, 192));
    EXPECT_EQ(c.outlineColor, QColor(64, 64, 64));
  }
}

TEST_F(ProfilePageTest, ViewerModesCountAndNames) {
  useTask(200, 200);
  // Editor mode 1 accepts viewer mode 5. This is set up first so that the switch to editor mode 0
  // has something to bring down.
  f.window->setEditorMode(1);
  f.page->setViewerMode(5);
  EXPECT_EQ(f.page->viewerMode, 5);
  f.window->setEditorMode(0);
  // Beginner users keep Normal and the assist mode only.
  EXPECT_LE(f.page->viewerMode, 2);
  // The limit has to hold for later requests as well, not just at the moment the editor mode
  // changes.
  f.page->setViewerMode(5);
  EXPECT_NE(f.page->viewerMode, 5);

  f.window->showProfilePage(true);
  QStringList texts;
  // The entries are searched by text instead of compared as a list, so other entries and their
  // order do not matter here. On failure the joined list is printed.
  for (QAction *action : f.window->menu->viewerModeMenu->actions())
    texts << action->text();
  EXPECT_TRUE(texts.contains("Normal")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("Profile Assist (default)")) << texts.join('|').toStdString();
}

TEST_F(ProfilePageTest, ViewerModeSettingsAreReadAndWritten) {
  QTemporaryDir dir;
  QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
  // The global settings pointer is turned to a temporary file so that the test leaves the user's
  // real settings alone. The previous pointer is kept for the end of the test.
  QSettings *previous = userSettings;
  userSettings = &store;
  useTask(200, 200);
  struct Case {
    QVariant mode, layout;
    int wantMode, wantLayout;
  };
  // Damaged values fall back as the base page clamps them.
  const Case cases[] = {{3, 0, 3, 0}, {QVariant(), QVariant(), 1, 1}, {99, 7, 1, 1}, {-4, -9, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode.toString().toStdString());
    // Starting from 1, 1 shows that the 3, 0 and the 0, 1 results really come from the restore and
    // are not left from the case before.
    f.page->setViewerMode(1, 1);
    // The keys written by the previous case are dropped. Otherwise the case without stored values
    // would read the 3 and 0 of the first one.
    store.remove("ViewerMode_Profile");
    store.remove("ViewerLayout_Profile");
    if (c.mode.isValid()) {
      writeSettingInt(&store, "ViewerMode_Profile", c.mode.toInt());
      writeSettingInt(&store, "ViewerLayout_Profile", c.layout.toInt());
    }
    f.page->restoreViewerMode();
    EXPECT_EQ(f.page->viewerMode, c.wantMode);
    EXPECT_EQ(f.page->viewerLayout, c.wantLayout);
  }
  f.page->setViewerMode(2, 2);
  f.page->saveViewerMode();
  // The default of -1 is no value the page was given, so a key that was not written shows up as a
  // failure.
  EXPECT_EQ(readSettingInt(&store, "ViewerMode_Profile", -1), 2);
  EXPECT_EQ(readSettingInt(&store, "ViewerLayout_Profile", -1), 2);
  // The store is a local and is destroyed before the fixture, so the global pointer must be put
  // back here. Left as it was, it would point to a dead object during tear-down and in later
  // tests.
  userSettings = previous;
}

// ---- Size gates and starts

TEST_F(ProfilePageTest, AutoProfileOnASelectionChecksItsSize) {
  useTask(300, 300);
  struct Case {
    QRect selection;
    bool warnings;
    int answer;
    QStringList boxes;
    int started;
  };
  // A side of 31 is refused whichever side it is and whatever the warnings option says. At 32 x
  // 200 the question appears with warnings on, and No stops the start; with warnings off the build
  // starts at once. 128 x 128 reaches the recommended size and starts without a question. An
  // answer of 0 queues no button, and -1 means no run.
  const Case cases[] = {
      {QRect(5, 5, 31, 200), true, 0, {kAreaTooSmall}, -1},
      {QRect(5, 5, 200, 31), false, 0, {kAreaTooSmall}, -1},
      {QRect(5, 5, 32, 200), true, QMessageBox::No, {kAreaSmallQuestion}, -1},
      {QRect(5, 5, 32, 200), true, QMessageBox::Yes, {kAreaSmallQuestion}, ZEThread::BuildProfileOnArea},
      {QRect(5, 5, 32, 200), false, 0, {}, ZEThread::BuildProfileOnArea},
      {QRect(5, 5, 127, 127), false, 0, {}, ZEThread::BuildProfileOnArea},
      {QRect(5, 5, 128, 128), true, 0, {}, ZEThread::BuildProfileOnArea},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QString("%1x%2 warnings %3 answer %4")
                     .arg(c.selection.width())
                     .arg(c.selection.height())
                     .arg(c.warnings)
                     .arg(c.answer)
                     .toStdString());
    // Both entry points share the same gates, boxes and thread function, so each case is run
    // through the two of them.
    for (bool calibration : {false, true}) {
      f.scope.options.m_showProfilingWarnings = c.warnings;
      f.select(c.selection);
      // Emptied so that the check after the call proves that the call itself stored the selection.
      f.page->profileArea = QRect();
      f.boxes.boxes.clear();
      f.window->titleUpdates.clear();
      // A button is queued just for cases that bring up the question, so no unused answer is left
      // for a later case.
      if (c.answer != 0)
        f.boxes.queueButton(c.answer);
      if (calibration)
        f.page->autoBuildProfileWithCalibrationTarget();
      else
        f.page->autoBuildProfile();
      EXPECT_EQ(f.boxes.messages(), c.boxes);
      EXPECT_EQ(runningFunction(*f.task), c.started);
      // The selection stays the profile's area even when it was refused.
      EXPECT_EQ(f.page->profileArea, c.selection);
      if (c.started < 0) {
        // A refusal clears the title's suffix.
        ASSERT_FALSE(f.window->titleUpdates.isEmpty());
        // An empty text with -1 is the pair that removes the progress from the window title. The
        // view's own progress is reset to -1 along with it.
        EXPECT_EQ(f.window->titleUpdates.last(), qMakePair(QString(), -1));
        EXPECT_EQ(f.view()->progress, -1);
      }
      stopRun();
    }
  }
}

TEST_F(ProfilePageTest, AutoProfileWithoutSelectionNeedsA64PixelImage) {
  struct Case {
    int64_t width, height;
    bool starts;
  };
  // Either side below 64 is enough for a refusal, and 64 x 64 is the smallest image that starts.
  // This limit is twice the 32 pixels asked of a selection, because here an area must first be
  // found inside the image.
  for (const Case &c : {Case{63, 500, false}, Case{500, 63, false}, Case{64, 64, true}}) {
    SCOPED_TRACE(QString("%1x%2").arg(c.width).arg(c.height).toStdString());
    useTask(c.width, c.height);
    f.view()->clearSelection();
    // An arbitrary rectangle that the page would not produce by itself, so an untouched area can
    // be told from a rewritten one.
    const QRect before(1, 2, 3, 4);
    f.page->profileArea = before;
    f.boxes.boxes.clear();
    f.window->titleUpdates.clear();
    f.page->autoBuildProfile();
    if (c.starts) {
      EXPECT_TRUE(f.boxes.boxes.empty());
      EXPECT_EQ(runningFunction(*f.task), ZEThread::FindBuildAndTune);
      // With no selection the area is not known when the run starts. The marker kSearchArea stands
      // in its place until the search reports a result.
      EXPECT_EQ(f.page->profileArea, ProfilePage::kSearchArea);
      stopRun();
    } else {
      EXPECT_EQ(f.boxes.messages(), QStringList{kImageTooSmall});
      EXPECT_EQ(f.boxes.boxes[0].title, "Information");
      EXPECT_EQ(runningFunction(*f.task), -1);
      // This refusal comes before anything is changed: neither the area nor the title is touched.
      // It differs from the refusal of a small selection, which stores the area and clears the
      // title.
      EXPECT_EQ(f.page->profileArea, before);
      EXPECT_TRUE(f.window->titleUpdates.isEmpty());
    }
  }
}

TEST_F(ProfilePageTest, FineTuneNeedsSixteenPixels) {
  useTask(300, 300);
  struct Case {
    QRect selection;
    bool selected;
    bool starts;
  };
  // Fine-tuning needs 16 pixels on both sides, half of what building asks for. In the last row the
  // 100 x 100 selection is made and then cleared, so a missing selection is refused with the same
  // text as one that is too small.
  const Case cases[] = {{QRect(5, 5, 15, 200), true, false},
                        {QRect(5, 5, 200, 15), true, false},
                        {QRect(5, 5, 16, 16), true, true},
                        {QRect(5, 5, 100, 100), false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(QString("%1x%2 %3").arg(c.selection.width()).arg(c.selection.height()).arg(c.selected).toStdString());
    f.select(c.selection);
    if (!c.selected)
      f.view()->clearSelection();
    const QRect area(7, 7, 70, 70);
    f.page->profileArea = area;
    f.boxes.boxes.clear();
    f.page->fineTune();
    EXPECT_EQ(runningFunction(*f.task), c.starts ? int(ZEThread::FineTune) : -1);
    EXPECT_EQ(f.boxes.messages(), c.starts ? QStringList() : QStringList{kFineTuneTooSmall});
    if (!c.starts) {
      EXPECT_EQ(f.boxes.boxes[0].title, "Error");
    }
    // Fine-tuning leaves the stored profile area alone whether it starts or not, since it works on
    // a profile that already exists. Compare autoBuildProfile, which overwrites the area.
    EXPECT_EQ(f.page->profileArea, area);
    stopRun();
  }
}

TEST_F(ProfilePageTest, DoriDidaZavoStartsOnTheWholeImage) {
  useTask(128, 96);
  // No selection is made beforehand, and none is asked for: the run starts without a box.
  f.page->autoFineTune();
  EXPECT_EQ(runningFunction(*f.task), ZEThread::AutoFineTune);
  EXPECT_TRUE(f.boxes.boxes.empty());
  stopRun();
}

TEST_F(ProfilePageTest, SmartProfileNeedsProfilesToMatch) {
  useTask(128, 96);
  f.page->smartProfile();
  // The matching folder is still empty here, so the page refuses before starting a thread and
  // names the folder in the message.
  EXPECT_EQ(f.boxes.messages(), QStringList{noProfilesText(f.scope.folder.path())});
  EXPECT_EQ(runningFunction(*f.task), -1);

  // Profiles in a folder below the matching folder count.
  ASSERT_TRUE(QDir().mkpath(f.scope.folder.filePath("sub")));
  // Nothing is written to the file. Its presence below the matching folder is enough for the run
  // to start; the contents are not checked at this gate.
  QFile file(f.scope.folder.filePath("sub/camera.DNP"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The box of the first refusal is still recorded and would fail the next check. The third call
  // needs no such reset, as the second one shows no box.
  f.boxes.boxes.clear();
  f.page->smartProfile();
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_EQ(runningFunction(*f.task), ZEThread::SmartProfile);
  stopRun();

  // The input images' folders are searched: the empty matching folder does not matter.
  ASSERT_TRUE(QFile::remove(file.fileName()));
  // The file has just been removed, so the matching folder holds no profile again. With this
  // option on, that must no longer block the start.
  f.scope.options.m_matchInImageFolder = true;
  f.page->smartProfile();
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_EQ(runningFunction(*f.task), ZEThread::SmartProfile);
  stopRun();
}

// ---- The search's result

TEST_F(ProfilePageTest, SearchResultCodes) {
  useTask(512, 384);
  f.window->resize(1100, 700);
  f.window->show();
  // The page's view laid out on screen: the zoom to fit that shows an off-screen area needs it.
  f.window->showProfilePage(true);
  runPostedEvents();
  // With the small-area warnings off, no size question can mix into the expected boxes, although
  // the found area is just 100 pixels high. The questions for codes 3 and 4 must still appear, so
  // this option does not silence them.
  f.scope.options.m_showProfilingWarnings = false;
  // The area lies near the bottom right corner of the 512 x 384 image: it ends at 380 + 130 = 510
  // across and 280 + 100 = 380 down. Its centre is therefore out of sight once the view is zoomed
  // in at the top left.
  const QRect found(380, 280, 130, 100);
  struct Case {
    int code;
    QRect area;
    int answer;
    QStringList boxes;
    bool apply;
    bool selected;
  };
  // Code 1 stops with a message and selects nothing. Codes 3 and 4 ask, and answering No still
  // leaves the area selected. Codes 0, 2 and 5 are applied without a box. In the last row the code
  // is 0, but 20 x 20 is below the 32-pixel gate, so the area is selected and yet refused.
  const Case cases[] = {
      {1, found, 0, {kNoUniformArea}, false, false},
      {3, found, QMessageBox::No, {kNoLargeArea}, false, true},
      {4, found, QMessageBox::No, {kNoLargeArea}, false, true},
      {3, found, QMessageBox::Yes, {kNoLargeArea}, true, true},
      {4, found, QMessageBox::Yes, {kNoLargeArea}, true, true},
      {0, found, 0, {}, true, true},
      {2, found, 0, {}, true, true},
      {5, found, 0, {}, true, true},
      {0, QRect(10, 10, 20, 20), 0, {kAreaTooSmall}, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QString("code %1 answer %2").arg(c.code).arg(c.answer).toStdString());
    f.view()->clearSelection();
    // Zoomed in at the top-left corner, the found area's centre is off screen.
    f.view()->changeZoom(12);
    f.view()->horizontalScrollBar()->setValue(0);
    f.view()->verticalScrollBar()->setValue(0);
    const QRect before(1, 1, 50, 50);
    f.page->profileArea = before;
    f.boxes.boxes.clear();
    f.window->titleUpdates.clear();
    if (c.answer != 0)
      f.boxes.queueButton(c.answer);
    // The output argument starts as the opposite of the expected result, so a path that forgets to
    // write it is caught.
    Bool apply = !c.apply;
    f.page->onFinishedFindBuildAndTune(static_cast<FindFlatAreaError>(c.code), c.area, apply);
    EXPECT_EQ(bool(apply), c.apply);
    EXPECT_EQ(f.boxes.messages(), c.boxes);
    EXPECT_EQ(f.view()->hasSelection(), c.selected);
    if (c.selected) {
      EXPECT_EQ(f.view()->selectionRect(), c.area);
      EXPECT_TRUE(f.view()->isSelectionAutoPlaced());
      // The mark for automatic placement replaces the size class's colour with the main view's
      // light frame colour. By its size alone, a 130 x 100 area would not be blue.
      EXPECT_EQ(f.view()->framePen.color(), QColor(15, 15, 255));
      EXPECT_TRUE(f.view()->isSelectionCentreVisible());
    }
    // The area is taken over just when the result is applied. After a No or a refusal the
    // selection is visible, but profileArea keeps its earlier value.
    EXPECT_EQ(f.page->profileArea, c.apply ? c.area : before);
    if (!c.apply) {
      ASSERT_FALSE(f.window->titleUpdates.isEmpty());
      EXPECT_EQ(f.window->titleUpdates.last(), qMakePair(QString(), -1));
      EXPECT_EQ(f.view()->progress, -1);
    }
  }
}

// ---- Following the task

TEST_F(ProfilePageTest, TaskSwitchBringsTheSelectionBack) {
  auto a = makeNoiseTask(300, 300, 1);
  auto b = makeNoiseTask(200, 150, 2);
  f.setTask(a.get());
  const QRect areaA(10, 20, 100, 90), areaB(30, 40, 50, 60);
  // The areas differ in position and size, and the placement marks differ too (true for the first,
  // false for the second), so a mix-up between the tasks cannot pass.
  f.select(areaA, true);
  f.setTask(b.get());
  // A task seen for the first time must start without an area instead of inheriting the one of the
  // task before it.
  EXPECT_EQ(f.page->profileArea, QRect(QPoint(0, 0), QPoint(-1, -1)));
  f.select(areaB, false);
  f.setTask(a.get());
  EXPECT_TRUE(f.view()->hasSelection());
  EXPECT_EQ(f.view()->selectionRect(), areaA);
  EXPECT_TRUE(f.view()->isSelectionAutoPlaced());
  // The test does not set profileArea itself; it has to come back together with the task's
  // selection.
  EXPECT_EQ(f.page->profileArea, areaA);
  f.setTask(b.get());
  EXPECT_EQ(f.view()->selectionRect(), areaB);
  EXPECT_FALSE(f.view()->isSelectionAutoPlaced());
  EXPECT_EQ(f.page->profileArea, areaB);
  // Both tasks are locals and die before the fixture does, so the window must let go of them
  // first.
  f.setTask(nullptr);
}

TEST_F(ProfilePageTest, ANewMainImageStartsTheSearchAreaAndASameImageIsAnalysedAgain) {
  useTask(200, 200);
  f.select(QRect(10, 10, 64, 64));
  f.page->profileArea = QRect(10, 10, 64, 64);
  QSignalSpy changes(f.page, &ProfilePage::eqMeasurementsChanged);
  // With false the image counts as the same one: the change signal must come exactly once and the
  // area is kept. With true, below, the old area no longer fits the picture and is replaced by the
  // search marker.
  f.window->emitSrcImageChanged(false);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(f.page->profileArea, QRect(10, 10, 64, 64));
  f.window->emitSrcImageChanged(true);
  EXPECT_EQ(f.page->profileArea, ProfilePage::kSearchArea);
}

TEST_F(ProfilePageTest, PendingSteps) {
  struct Case {
    const char *name;
    int64_t side;
    bool autoProfile, autoFineTune, smart, built;
    int started;
    bool toPage1;
  };
  // A side of 0 gives a task without pixels, for which the profiling steps are dropped. With all
  // three flags set, auto profile wins. The automatic fine-tune needs a built profile and does not
  // ask for page 1, while the other two steps do when they start.
  const Case cases[] = {
      {"auto profile", 96, true, false, false, false, ZEThread::FindBuildAndTune, true},
      {"auto profile without pixels", 0, true, false, false, false, -1, false},
      {"auto profile first", 96, true, true, true, true, ZEThread::FindBuildAndTune, true},
      {"dori dida-zavo with a built profile", 96, false, true, false, true, ZEThread::AutoFineTune, false},
      {"dori dida-zavo without", 96, false, true, false, false, -1, false},
      {"smart profile", 96, false, false, true, false, ZEThread::SmartProfile, true},
      {"smart profile without pixels", 0, false, false, true, false, -1, false},
      {"nothing pending", 96, false, false, false, true, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The window is detached before the old task is replaced. useTask does not fit here: it hands
    // the task over at once, whereas the pending flags must be set before the window sees it.
    f.setTask(nullptr);
    f.task = makeNoiseTask(c.side, c.side);
    f.task->pendingAutoProfile = c.autoProfile;
    f.task->pendingAutoFineTune = c.autoFineTune;
    f.task->pendingSmartProfile = c.smart;
    f.task->profile->built = c.built ? 1 : 0;
    f.window->pageRequests.clear();
    // A short step can end, and its completion drop the thread, within the events that start it:
    // the first thread's function is taken as it is created.
    QObject context;
    int started = -1;
    // The context object ends the connection with the iteration. The task lives on into the next
    // one, and without the context a late signal would write to a local variable that is gone.
    QObject::connect(f.task.get(), &ZITask::threadCreated, &context, [&started](ZITask *task) {
      if (started < 0)
        started = task->currentFunction();
    });
    f.window->setTask(f.task.get());
    // The steps wait for the posted event.
    EXPECT_EQ(started, -1);
    EXPECT_EQ(runningFunction(*f.task), -1);
    runPostedEvents();
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(f.window->pageRequests.contains(1), c.toPage1);
    // A pending step that cannot run is skipped silently. The same action started by hand would
    // show a message, but here the user has not just asked for it.
    EXPECT_TRUE(f.boxes.boxes.empty());
    f.task->terminateThread(true);
    runPostedEvents();
  }
}

TEST_F(ProfilePageTest, CompletionsClearTheTitleAndSmartProfileSelectsItsArea) {
  useTask(300, 300);
  ZITask *task = f.task.get();
  // This task is not given to the window. It serves as the sender of a completion that does not
  // belong to the page's current task.
  auto other = makeNoiseTask(64, 64);
  const QRect area(40, 50, 128, 96);
  struct Case {
    const char *name;
    std::function<void()> emitIt;
    bool pendingTaken;
  };
  // The signals are emitted directly, without running a thread. Just a successful smart profile of
  // the current task and the background preparation take the pending selection; after a failure,
  // or for another task, it stays with the task.
  const Case cases[] = {
      {"build profile", [&] { emit task->finishedBuildProfile(task, true); }, false},
      {"fine-tune", [&] { emit task->finishedFineTune(task, false); }, false},
      {"dori dida-zavo", [&] { emit task->finishedAutoFineTune(task, true); }, false},
      {"smart profile", [&] { emit task->finishedSmartProfile(task, true); }, true},
      {"failed smart profile", [&] { emit task->finishedSmartProfile(task, false); }, false},
      {"smart profile of another task", [&] { emit task->finishedSmartProfile(other.get(), true); }, false},
      {"background preparation", [&] { emit task->finishedPrepareProfileInBG(task); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.view()->clearSelection();
    f.page->profileArea = QRect(1, 1, 5, 5);
    task->setPendingSelection(area, true);
    // A progress text is put in the title first, so that clearing it can be seen.
    f.window->updateWindowTitle("Profiling: 40%", -1);
    c.emitIt();
    QRect left;
    bool mark = false;
    // A true result means that the page left the pending selection in place. The call also removes
    // it, so the next case starts without a remainder.
    EXPECT_EQ(task->takePendingSelection(left, mark), !c.pendingTaken);
    if (c.pendingTaken) {
      EXPECT_EQ(f.page->profileArea, area);
      EXPECT_TRUE(f.view()->hasSelection());
      EXPECT_EQ(f.view()->selectionRect(), area);
      EXPECT_TRUE(f.view()->isSelectionAutoPlaced());
    } else {
      EXPECT_EQ(f.page->profileArea, QRect(1, 1, 5, 5));
      EXPECT_FALSE(f.view()->hasSelection());
    }
    // Background preparation leaves the title alone; every run's end clears the suffix.
    const bool clears = QByteArray(c.name) != "background preparation";
    // The completion of another task's smart profile clears the title as well, although it leaves
    // the selection and the area untouched.
    EXPECT_EQ(f.lastTitle().isEmpty(), clears);
  }
}
