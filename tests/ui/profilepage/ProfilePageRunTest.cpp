// The profile page over real engine runs: Auto Profile end to end on the planted scene, the title and
// progress display during a run, and a stop request.
#include "ui/profilepage/ProfilePage.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZEThread.h"
#include "task/ZITask.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/viewer/ProfilePageHintGraphicsItem.h"
#include "ui/viewer/ProfilePageView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>

using namespace profilepagetests;

namespace {

// Small enough for the sanitizer trees; its patch is what the search should find. The search places an
// area of side s around a reduced window's centre (x f - s / 2), up to one reduction block (8 pixels here)
// past the window it found flat: the patch must hold a 48-pixel area with that margin, which the
// scene's own 67 pixels leave to a single column and row of windows (the first reaching 5 pixels over).
constexpr int64_t kSceneWidth = 384;
constexpr int64_t kSceneHeight = 288;
constexpr int64_t kPatchSide = 96;

SceneOptions sceneWithPatch() {
  SceneOptions options;
  options.patchSide = kPatchSide;
  return options;
}

class ProfilePageRun : public ::testing::Test {
protected:
  void SetUp() override {
    f.task = std::make_unique<ZITask>();
    makeSceneImage(*f.task->source, kSceneWidth, kSceneHeight, kSampleUInt8, sceneWithPatch());
    f.task->source->updateChecksum();
    f.setTask(f.task.get());
    f.window->showProfilePage(true);
    f.page->setViewerMode(0, 1);
  }
  PageFixture f;
};

} // namespace

TEST_F(ProfilePageRun, AutoProfileSelectsTheFoundAreaAndBuilds) {
  f.window->resize(1000, 640);
  f.window->show();
  // A found area below 128 pixels asks first; the user goes on.
  f.boxes.queueButton(QMessageBox::Yes);
  f.boxes.queueButton(QMessageBox::Yes);
  QRect found;
  int code = -1;
  bool applied = false;
  // Connected after the page: sees its answer.
  QObject::connect(f.task.get(), &ZITask::finishedFindBuildAndTune, f.page,
                   [&](FindFlatAreaError error, QRect area, Bool &apply) {
                     code = error;
                     found = area;
                     applied = apply;
                   });
  // The progress as the page shows it, at every update the task sends.
  QStringList suffixes;
  QVector<int> progress;
  QObject::connect(f.task.get(), &ZITask::taskProgressUpdated, f.page, [&] {
    if (!f.window->titleUpdates.isEmpty())
      suffixes << f.window->titleUpdates.last().first;
    progress << f.view()->progress;
  });
  f.page->autoBuildProfile();
  ASSERT_EQ(runningFunction(*f.task), ZEThread::FindBuildAndTune);
  ASSERT_TRUE(waitUntilIdle(*f.task));

  ASSERT_NE(code, -1);
  ASSERT_NE(code, int(kFlatAreaNone));
  EXPECT_TRUE(applied);
  EXPECT_TRUE(f.view()->hasSelection());
  EXPECT_EQ(f.view()->selectionRect(), found);
  EXPECT_TRUE(f.view()->isSelectionAutoPlaced());
  EXPECT_EQ(f.view()->framePen.color(), QColor(15, 15, 255));
  EXPECT_EQ(f.page->profileArea, found);
  EXPECT_NE(f.task->profile->built, 0);
  // The area lies inside the planted patch, and the page finds it uniform.
  int64_t x = 0, y = 0, side = 0;
  scenePatchRect(kSceneWidth, kSceneHeight, x, y, side, kPatchSide);
  EXPECT_TRUE(QRect(int(x), int(y), int(side), int(side)).contains(found))
      << found.x() << "," << found.y() << " " << found.width() << "x" << found.height() << " code " << code << " patch "
      << x << "," << y << " " << side;
  const HintGraphicsItem *hint = f.view()->hintItem;
  EXPECT_FALSE(hint->textVisible && hint->text.contains(QStringLiteral("not uniform"))) << hint->text.toStdString();

  // While the run went: "Profiling: N%" with the bar at the same N; at the end both are gone.
  const QRegularExpression pattern(QStringLiteral("^Profiling: (\\d+)%$"));
  int seen = 0;
  for (int i = 0; i < suffixes.size(); ++i) {
    const QRegularExpressionMatch match = pattern.match(suffixes[i]);
    if (!match.hasMatch() || progress[i] == -1)
      continue;
    ++seen;
    const int n = match.captured(1).toInt();
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 100);
    EXPECT_EQ(progress[i], n);
  }
  EXPECT_GT(seen, 0);
  for (const auto &update : f.window->titleUpdates)
    EXPECT_TRUE(update.first.isEmpty() || pattern.match(update.first).hasMatch()) << update.first.toStdString();
  ASSERT_FALSE(f.window->titleUpdates.isEmpty());
  EXPECT_EQ(f.window->titleUpdates.last(), qMakePair(QString(), -1));
  EXPECT_EQ(f.view()->progress, -1);

  // The found area (blue frame) on the page, for the screenshots.
  QApplication::processEvents();
  EXPECT_TRUE(f.window->grab().toImage().save(
      screenshotPath(QStringLiteral("profilepage"), QStringLiteral("profile_page_found_area.png"))));
}

TEST_F(ProfilePageRun, AStopRequestShowsTerminatingAndTheEndClearsIt) {
  bool shown = false;
  // The run may end before the page hears of it; a few tries give the stop a running thread.
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    f.window->titleUpdates.clear();
    f.page->autoBuildProfile();
    ASSERT_EQ(runningFunction(*f.task), ZEThread::FindBuildAndTune);
    f.task->terminateThread(false);
    // The progress timer's update, handled before any event runs. The page shows a title only while
    // the thread still profiles, and a stopped search may end at once: only a shown title counts.
    emit f.task->taskProgressUpdated(f.task.get());
    if (!f.window->titleUpdates.isEmpty()) {
      shown = true;
      EXPECT_EQ(f.window->titleUpdates.last().first, "Terminating");
    }
    ASSERT_TRUE(waitUntilIdle(*f.task));
    ASSERT_FALSE(f.window->titleUpdates.isEmpty());
    EXPECT_EQ(f.window->titleUpdates.last(), qMakePair(QString(), -1));
    EXPECT_EQ(f.view()->progress, -1);
    // A stopped search asks nothing and builds nothing.
    EXPECT_TRUE(f.boxes.boxes.empty());
    EXPECT_EQ(f.task->profile->built, 0);
  }
  EXPECT_TRUE(shown);
}
