// Smart Profile end to end with the real engine and matcher: matched profiles, Auto Profile on
// scenes, neither, stops, the booked units and the folder searched for a host image.
#include "task/SmartProfiler.h"

#include "engine/operations/NoiseEngine.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "imageio/ImageIO.h"
#include "task/ZEThread.h"
#include "tests/profiles/ProfileMatcherFixtures.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/task/EngineThreadFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Written into both the stored profiles and the source images, so the matcher finds the same
// camera and ISO on either side.
const matcher_fixtures::Shot kShot{"Zolt Test Camera Co.", "ZT-100", 400};
const int32_t kPriorities[6] = {3, 2, 1, 1, 1, 1};

/// A profile built by the engine from a flat patch, with the shot's EXIF block, saved at `path`.
void writeBuiltProfile(const std::string &path, uint32_t seed, float sigma = 5.0f) {
  // The engine builds into the profile it was pointed at, so profile, filter parameters and base
  // table are all set before buildProfile(). Different seeds give different noise, and so files
  // with different contents.
  NoiseEngine engine;
  DeviceNoiseProfile profile;
  profile.colorMode = 1;
  UserFilterParameters preset = builtInFilterParameters;
  engine.setProfile(&profile);
  engine.setFilterParameters(&preset);
  engine.setBaseTable(&baseChannelSettings);
  Image sample;
  makeFlatPatchImage(sample, 64, 64, kSampleUInt16, 120.0f, sigma, seed);
  // A fatal assertion leaves this helper but not the calling test, and it compiles here because
  // the function returns void.
  ASSERT_TRUE(engine.buildProfile(sample, true));
  const std::string block = matcher_fixtures::exifBlock(kShot);
  profile.exifBlock.assign(block.data(), block.size());
  std::strcpy(profile.deviceName, "ZT-100");
  // Comes after the EXIF block and device name are filled in, so that the checksum matches what is
  // saved.
  profile.updateChecksum();
  ASSERT_EQ(profile.saveToFile(path.c_str(), false), 0);
}

/// The task's source: flat noisy pixels with the shot's EXIF description.
void makeShotImage(ImageIO &image, int64_t width, int64_t height) {
  makeFlatPatchImage(image, width, height, kSampleUInt16, 130.0f, 5.0f, 9);
  image.updateChecksum();
  const std::string block = matcher_fixtures::exifBlock(kShot);
  image.exifInfo.readFromExifData(block.data(), static_cast<int64_t>(block.size()));
}

// The engine keeps a pointer to `target`, which lives in the same object, so an instance must stay
// where it was built and not be copied.
struct EngineOnProfile {
  EngineOnProfile() {
    target.colorMode = 1;
    target.updateChecksum();
    preset = builtInFilterParameters;
    engine.setProfile(&target);
    engine.setFilterParameters(&preset);
    engine.setBaseTable(&baseChannelSettings);
    // Taken last, once the target is fully set up, as the reference for the tests that expect a
    // run to leave the target alone.
    original.copyFrom(target);
  }
  NoiseEngine engine;
  DeviceNoiseProfile target;
  DeviceNoiseProfile original;
  UserFilterParameters preset;
};

/// Records what the runner books, to check that it adds up to the announced total.
class BookingProfiler final : public SmartProfiler {
public:
  using SmartProfiler::SmartProfiler;
  void setWorkTotals(int64_t units) override { total = units; }
  // Adds up the announced units and checks that steps do not nest: each one must be closed by
  // endStep() before the next begins.
  void beginProfileStep(int64_t units) override {
    EXPECT_FALSE(inStep);
    inStep = true;
    booked += units;
  }
  void endStep() override {
    EXPECT_TRUE(inStep);
    inStep = false;
  }
  // Starts at -1 so that a run which announces no total cannot pass the comparison with `booked`,
  // which starts at 0.
  int64_t total = -1;
  int64_t booked = 0;
  bool inStep = false;
};

std::string pathOf(const QTemporaryDir &dir, const char *name) {
  return QDir(dir.path()).filePath(name).toStdString();
}

/// Runs Smart Profile on an engine thread; the thread's success, and its trace in `trace`.
bool runOnThread(const DeviceNoiseProfile &profile, ImageIO &image, int kind, const QString &folder,
                 ProgressTrace &trace, std::unique_ptr<ZEThread> &thread) {
  // The thread is handed to the caller, who reads its profile, area and runner after the run.
  thread = std::make_unique<ZEThread>(ZEThread::SmartProfile, profile, builtInFilterParameters);
  // The empty source path and the final `false` leave `folder` as the place to search for stored
  // profiles.
  thread->startSmartProfile(&image, &kind, kPriorities, QString(), folder, false);
  trace.follow(*thread);
  // Holds for failed runs too: profile progress must reach 1 whatever the outcome, without going
  // back on the way. Filter progress stays at 0, as nothing is filtered here.
  EXPECT_EQ(trace.profile.back(), 1.0f);
  EXPECT_TRUE(ProgressTrace::nonDecreasing(trace.profile));
  for (float p : trace.filter)
    EXPECT_EQ(p, 0.0f);
  return thread->success;
}

TEST(SmartProfileRun, MatchedProfileWinsForASmallCrop) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string stored = pathOf(folder, "zt100.dnp");
  writeBuiltProfile(stored, 21);
  DeviceNoiseProfile file;
  bool needsRebuild = false;
  // Reads the saved profile back, so that the run's result is compared with what the file really
  // holds.
  ASSERT_EQ(file.loadFromFile(stored.c_str(), needsRebuild), 0);
  ImageIO image;
  // At 50 x 50 pixels Auto Profile ends with result 4 for every kind, so a successful run must
  // come from the matched file.
  makeShotImage(image, 50, 50);
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    EngineOnProfile f;
    BookingProfiler runner(&f.engine, &f.target, &image, &kind, kPriorities, "", folder.path().toStdString(), false);
    ASSERT_TRUE(runner.run());
    EXPECT_FALSE(runner.autoProfileChosen);
    EXPECT_EQ(runner.autoProfileResult, 4);
    EXPECT_EQ(runner.autoMatchResult, 0);
    EXPECT_EQ(runner.matchedProfilePath, stored);
    EXPECT_TRUE(f.target.built);
    // Compares the noise data byte by byte: the matched file's contents must have been copied into
    // the caller's profile, not just its path noted.
    EXPECT_EQ(std::memcmp(f.target.noiseSets, file.noiseSets, sizeof file.noiseSets), 0);
    // Whatever the engine worked on during the run, it must be left pointing at the caller's
    // profile.
    EXPECT_EQ(f.engine.profile, &f.target);
    EXPECT_EQ(runner.booked, runner.total);
  }
  // The same match again, this time through the engine thread.
  EngineOnProfile f;
  ProgressTrace trace;
  std::unique_ptr<ZEThread> thread;
  ASSERT_TRUE(runOnThread(f.target, image, 0, folder.path(), trace, thread));
  EXPECT_FALSE(thread->smartProfiler->autoProfileChosen);
  // A matched profile was not measured in this image, so there is no area to show.
  EXPECT_TRUE(thread->area.isNull());
  EXPECT_EQ(std::memcmp(thread->profile->noiseSets, file.noiseSets, sizeof file.noiseSets), 0);
}

TEST(SmartProfileRun, NeitherMethodLeavesTheTargetUnchanged) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ImageIO image;
  // The crop is again too little for Auto Profile and the folder is empty, so both methods end
  // with result 4 and the run fails.
  makeShotImage(image, 60, 60);
  const int kind = 0;
  EngineOnProfile f;
  BookingProfiler runner(&f.engine, &f.target, &image, &kind, kPriorities, "", folder.path().toStdString(), false);
  EXPECT_FALSE(runner.run());
  EXPECT_EQ(runner.autoProfileResult, 4);
  EXPECT_EQ(runner.autoMatchResult, 4);
  // A failed run must not leave a half-written profile behind: the data has to equal the copy
  // taken before it.
  EXPECT_TRUE(sameProfileData(f.target, f.original));
  EXPECT_EQ(f.engine.profile, &f.target);
  // The units of methods that found nothing are booked as well; otherwise progress would stop
  // short of its end.
  EXPECT_EQ(runner.booked, runner.total);

  ProgressTrace trace;
  std::unique_ptr<ZEThread> thread;
  EXPECT_FALSE(runOnThread(f.target, image, 0, folder.path(), trace, thread));
  EXPECT_TRUE(sameProfileData(*thread->profile, f.original));
}

TEST(SmartProfileRun, StopBeforeTheRunChoosesNothingButBooksEverything) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // This file would match, as in MatchedProfileWinsForASmallCrop, so the failure below is due to
  // the stop request alone.
  writeBuiltProfile(pathOf(folder, "zt100.dnp"), 22);
  ImageIO image;
  makeShotImage(image, 50, 50);
  const int kind = 2;
  EngineOnProfile f;
  BookingProfiler runner(&f.engine, &f.target, &image, &kind, kPriorities, "", folder.path().toStdString(), false);
  runner.stopRequested = true;
  EXPECT_FALSE(runner.run());
  EXPECT_TRUE(runner.matchedProfilePath.empty());
  EXPECT_TRUE(sameProfileData(f.target, f.original));
  // Even a stopped run announces a total and books all of it. The check that the total is above 0
  // rules out passing with 0 == 0.
  EXPECT_EQ(runner.booked, runner.total);
  EXPECT_GT(runner.total, 0);
}

TEST(SmartProfileRun, HostImageSearchesTheMatchingFolderNotTheCurrentOne) {
  // Each folder gets a profile that fits the image, so the path of the match tells which folder
  // was searched.
  QTemporaryDir matching, current;
  ASSERT_TRUE(matching.isValid() && current.isValid());
  const std::string inMatching = pathOf(matching, "matching.dnp");
  const std::string inCurrent = pathOf(current, "current.dnp");
  writeBuiltProfile(inMatching, 23);
  writeBuiltProfile(inCurrent, 24);
  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(current.path()));
  ImageIO image;
  makeShotImage(image, 50, 50);
  const int kind = 0;
  struct Case {
    std::string sourcePath;
    std::string expected;
  };
  // An empty path stands for a host image without a file. Its folder must not be taken as the
  // current directory, where current.dnp is waiting. The photo.tif of the second case is not
  // created; its folder is enough.
  const Case cases[] = {
      {"", inMatching},
      // A source file's own folder is searched when asked.
      {pathOf(current, "photo.tif"), inCurrent},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sourcePath);
    EngineOnProfile f;
    SmartProfiler runner(&f.engine, &f.target, &image, &kind, kPriorities, c.sourcePath, matching.path().toStdString(),
                         true);
    // Non-fatal checks are used in this loop so that a failure still reaches the line that
    // restores the current directory.
    EXPECT_TRUE(runner.run());
    EXPECT_EQ(runner.matchedProfilePath, c.expected);
  }
  QDir::setCurrent(saved);
}

TEST(SmartProfileRun, EmptyFolderAndASceneGiveAutoProfileWithItsArea) {
  if (kSanitizerBuild)
    GTEST_SKIP() << "a full search of a scene; plain build only";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ImageIO scene;
  makeSceneImage(scene, 640, 560, kSampleUInt16);
  scene.updateChecksum();
  EngineOnProfile f;
  ProgressTrace trace;
  std::unique_ptr<ZEThread> thread;
  ASSERT_TRUE(runOnThread(f.target, scene, 0, folder.path(), trace, thread));
  // The runner belongs to the thread, so `thread` must outlive this reference.
  const SmartProfiler &runner = *thread->smartProfiler;
  EXPECT_TRUE(runner.autoProfileChosen);
  // The result is tested against a mask because more than one outcome can count as usable.
  EXPECT_NE(runner.autoProfileResult & kUsableAutoProfileResults, 0);
  EXPECT_EQ(runner.autoMatchResult, 4);
  EXPECT_TRUE(thread->profile->built);
  // The runner's area is stored as x, y, width and height, the order QRect takes.
  EXPECT_EQ(thread->area, QRect(static_cast<int>(runner.area[0]), static_cast<int>(runner.area[1]),
                                static_cast<int>(runner.area[2]), static_cast<int>(runner.area[3])));
  EXPECT_GT(runner.area[2], 0);
  int64_t px = 0, py = 0, side = 0;
  scenePatchRect(640, 560, px, py, side);
  const QRect patch(static_cast<int>(px), static_cast<int>(py), static_cast<int>(side), static_cast<int>(side));
  // Allows the chosen area to pass the scene's patch by up to 32 pixels on each side, so the
  // search need not hit its edges exactly but must not settle elsewhere.
  EXPECT_TRUE(patch.adjusted(-32, -32, 32, 32).contains(thread->area));
}

} // namespace
