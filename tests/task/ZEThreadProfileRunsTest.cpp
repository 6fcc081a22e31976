// ZEThread's profile runs on the real engine: Fine-Tune, building, Dori Dida-Zavo, building on an
// area and Auto Profile, with their progress, stops and the restored working-profile copy.
#include "task/ZEThread.h"

#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/task/EngineThreadFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

/// Calls `requestTerminate` from the run's own stop check once the run's profile progress passes
/// `threshold`, so the stop lands at that point of the work on any machine. Destroy it after the
/// run's end and before the thread.
class ProgressStopper : public StopCheckScope {
public:
  // The lambda keeps a reference to the thread but its own copy of the threshold, so the thread
  // must outlive this object while the caller's number need not.
  ProgressStopper(ZEThread &thread, float threshold)
      : StopCheckScope(*thread.engine, [&thread, threshold] {
          // Progress exactly at the threshold does not stop the run yet; a test can pass the share
          // of a finished step and be stopped inside the next one.
          if (thread.profileProgress() <= threshold)
            return false;
          // The request goes to the thread before the check answers true, so the thread's own stop
          // state is set by the time the engine starts to unwind.
          thread.requestTerminate();
          return true;
        }) {}
};

// For runs made of profile work alone: their progress must end at exactly 1 while the filter
// progress stays 0 throughout. The trace must already have followed the thread to its end, since
// back() needs at least one entry.
void expectFinishedAtOne(const ProgressTrace &trace) {
  EXPECT_TRUE(ProgressTrace::nonDecreasing(trace.profile));
  EXPECT_EQ(trace.profile.back(), 1.0f);
  for (float p : trace.filter)
    EXPECT_EQ(p, 0.0f);
}

TEST(ZEThreadProfileRuns, FineTuneBuildAndDoriDidaZavoSucceedAtProgressOne) {
  // Preparation units shrink with the worker count; two keep them above 0 for this small scene.
  ThreadCountScope threads(2);
  ThreadSources sources(true);
  Image area;
  makeFlatPatchImage(area, 96, 96, kSampleUInt16, 150.0f, 5.0f, 3);
  Image sample;
  makeFlatPatchImage(sample, 96, 96, kSampleUInt16, 120.0f, 5.0f, 4);
  Image scene;
  makeSceneImage(scene, 256, 192, kSampleUInt16);
  scene.updateChecksum();
  struct Case {
    ZEThread::Funcs code;
    const char *name;
  };
  for (const Case &c : {Case{ZEThread::FineTune, "fine-tune"}, Case{ZEThread::BuildProfile, "build"},
                        Case{ZEThread::AutoFineTune, "Dori Dida-Zavo"}}) {
    SCOPED_TRACE(c.name);
    // The code is fixed at construction, so each case needs a thread of its own. Its start method
    // must be the one that belongs to the code.
    ZEThread thread(c.code, *sources.profile, sources.preset);
    if (c.code == ZEThread::FineTune)
      thread.startFineTune(&area);
    else if (c.code == ZEThread::BuildProfile)
      thread.startBuildProfile(&sample);
    else
      thread.startAutoFineTune(&scene);
    ProgressTrace trace;
    trace.follow(thread);
    EXPECT_TRUE(thread.success);
    expectFinishedAtOne(trace);
    EXPECT_TRUE(thread.profile->built);
    // The creator's profile is never touched.
    EXPECT_TRUE(sameProfileData(*sources.profile, sharedMeasuredProfile()));
    // Building has to give data that differs from the starting profile. The two tuning runs are
    // not held to this; for them it is enough that the profile counts as built.
    if (c.code == ZEThread::BuildProfile) {
      EXPECT_FALSE(sameProfileData(*thread.profile, *sources.profile));
    }
  }
}

TEST(ZEThreadProfileRuns, BuildOnAreaPreparesForTheWholeImage) {
  ThreadCountScope threads(2);
  ThreadSources sources;
  Image sample;
  makeFlatPatchImage(sample, 96, 96, kSampleUInt16, 120.0f, 5.0f, 5);
  Image whole;
  makeSceneImage(whole, 256, 192, kSampleUInt16);
  whole.updateChecksum();
  ZEThread thread(ZEThread::BuildProfileOnArea, *sources.profile, sources.preset);
  // The first image is the area to build from, the second the whole image to prepare for; the
  // total below counts the units of each against its own image.
  thread.startBuildProfileOnArea(&sample, &whole);
  ProgressTrace trace;
  trace.follow(thread);
  EXPECT_TRUE(thread.success);
  expectFinishedAtOne(trace);
  EXPECT_TRUE(thread.profile->built);
  // Preparation must be booked for the whole image and not for the sample, or the progress would
  // reach 1 at the wrong moment.
  EXPECT_EQ(thread.profileWorkTotal(),
            thread.engine->buildProfileWork(sample) + thread.engine->prepareProfileWork(whole));
}

TEST(ZEThreadProfileRuns, BuildOnAreaStoppedDuringPreparationRestoresTheCopy) {
  Image sample;
  makeFlatPatchImage(sample, 64, 64, kSampleUInt16, 120.0f, 5.0f, 6);
  Image whole;
  makeSceneImage(whole, 800, 600, kSampleUInt16);
  whole.updateChecksum();
  ThreadSources sources;
  ZEThread thread(ZEThread::BuildProfileOnArea, *sources.profile, sources.preset);
  // Share of the total that building takes. With 30 units of building and 70 of preparation it
  // would be 0.3, and a stop past 0.3 lands in the preparation.
  const float buildShare = float(thread.engine->buildProfileWork(sample)) /
                           float(thread.engine->buildProfileWork(sample) + thread.engine->prepareProfileWork(whole));
  {
    // The inner block ends the stopper after the wait and before the thread goes away. fired()
    // proves that the stop came from this check and not from a run that failed by itself.
    ProgressStopper stopper(thread, buildShare);
    thread.startBuildProfileOnArea(&sample, &whole);
    thread.waitForEnd();
    EXPECT_TRUE(stopper.fired());
  }
  EXPECT_FALSE(thread.success);
  // Building had already changed the working copy when the stop came, so equality here means that
  // the finished first step was undone as well.
  EXPECT_TRUE(sameProfileData(*thread.profile, *sources.profile));
  EXPECT_LE(thread.profileProgress(), 1.0f);
}

TEST(ZEThreadProfileRuns, AutoProfileWithoutAnAreaSucceedsWithTheProfileUnchanged) {
  ThreadSources sources;
  Image image;
  // This 200 x 40 image offers no flat area to the search, which the run treats as a normal end
  // and not as a failure.
  makeSyntheticImage(image, 200, 40, kSampleUInt16, false, false);
  ZEThread thread(ZEThread::FindBuildAndTune, *sources.profile, sources.preset);
  thread.startFindBuildAndTune(&image, false);
  ProgressTrace trace;
  trace.follow(thread);
  EXPECT_TRUE(thread.success);
  EXPECT_EQ(thread.findAreaResult, kFlatAreaNone);
  // Still the value from construction, as no build took place. A caller must therefore look at
  // findAreaResult before reading this 1 as a built profile.
  EXPECT_EQ(thread.autoProfileResult, 1);
  EXPECT_TRUE(sameProfileData(*thread.profile, *sources.profile));
  // The skipped build and preparation still book their units.
  expectFinishedAtOne(trace);
}

TEST(ZEThreadProfileRuns, AutoProfileOnASceneBuildsFromThePlantedPatch) {
  if (kSanitizerBuild)
    GTEST_SKIP() << "a full search of a scene; plain build only";
  ThreadSources sources;
  Image scene;
  makeSceneImage(scene, 640, 560, kSampleUInt16);
  scene.updateChecksum();
  ZEThread thread(ZEThread::FindBuildAndTune, *sources.profile, sources.preset);
  thread.startFindBuildAndTune(&scene, false);
  ProgressTrace trace;
  trace.follow(thread);
  ASSERT_TRUE(thread.success) << "search result " << thread.findAreaResult;
  EXPECT_TRUE(thread.profile->built);
  // 0x39 is 1 + 8 + 16 + 32, the results that come with a built profile. 2 and 4 share no bit with
  // it: 4 & 0x39 is 0, while 8 & 0x39 is 8.
  EXPECT_NE(thread.autoProfileResult & 0x39, 0);
  expectFinishedAtOne(trace);
  // The area lies inside the planted patch's neighbourhood.
  int64_t px = 0, py = 0, side = 0;
  // Needs the same width and height as the scene above, because the patch position is worked out
  // from them.
  scenePatchRect(640, 560, px, py, side);
  const QRect patch(static_cast<int>(px), static_cast<int>(py), static_cast<int>(side), static_cast<int>(side));
  // Grows the patch by 32 pixels on each side, so the found area may overshoot its edges by that
  // much: a patch from 100 to 163 accepts 68 to 195.
  EXPECT_TRUE(patch.adjusted(-32, -32, 32, 32).contains(thread.area)) << thread.area.x() << "," << thread.area.y();
}

TEST(ZEThreadProfileRuns, AutoProfileStoppedAfterTheSearchRestoresTheCopy) {
  if (kSanitizerBuild)
    GTEST_SKIP() << "a full search of a scene; plain build only";
  Image scene;
  makeSceneImage(scene, 640, 560, kSampleUInt16);
  scene.updateChecksum();
  ThreadSources sources;
  ZEThread thread(ZEThread::FindBuildAndTune, *sources.profile, sources.preset);
  const int64_t search = thread.engine->findFlatAreaWork(scene);
  // The run consists of search, build and preparation. The first one's units over the sum of the
  // three give the progress at which the search ends.
  const float searchShare =
      float(search) / float(search + thread.engine->areaProfileWork(scene) + thread.engine->prepareProfileWork(scene));
  {
    // Just below the share, so that rounding cannot hide the end of the search step.
    ProgressStopper stopper(thread, searchShare * 0.999f);
    thread.startFindBuildAndTune(&scene, false);
    thread.waitForEnd();
    EXPECT_TRUE(stopper.fired());
  }
  EXPECT_FALSE(thread.success);
  // The search does not alter the profile, but the build that follows may have begun when the stop
  // takes effect, so the copy is compared in full.
  EXPECT_TRUE(sameProfileData(*thread.profile, *sources.profile));
}

TEST(ZEThreadProfileRuns, StopsAtRandomMomentsOfAutoProfile) {
  ThreadSources sources;
  Image scene;
  makeSceneImage(scene, 400, 320, kSampleUInt16);
  scene.updateChecksum();
  // With 0 the stop follows the start directly; longer delays let it fall into later work. Where
  // it lands depends on the machine, so the checks below hold for any point.
  for (int delayMs : {0, 1, 3, 8, 20}) {
    SCOPED_TRACE(delayMs);
    ZEThread thread(ZEThread::FindBuildAndTune, *sources.profile, sources.preset);
    thread.startFindBuildAndTune(&scene, false);
    for (int k = 0; k < delayMs; ++k) {
      const float p = thread.profileProgress();
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 1.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Must be read before the request. Afterwards it could not be told whether the run had ended
    // by itself or because of the stop.
    const bool running = !thread.isFinished();
    thread.requestTerminate();
    thread.waitForEnd();
    // A run may still complete between the two calls and then rightly keeps its new profile. Only
    // a run that was under way and did not succeed must show the restored copy.
    if (running && !thread.success) {
      EXPECT_TRUE(sameProfileData(*thread.profile, *sources.profile));
    }
    EXPECT_LE(thread.profileProgress(), 1.0f);
  }
}

} // namespace
