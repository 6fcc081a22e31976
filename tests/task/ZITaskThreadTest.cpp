// ZITask engine threads: creation and release, the completion slots' order, stops, destruction.
#include "task/ZITask.h"

#include "engine/profiles/ExifDescriptions.h"
#include "host/core/StringConversion.h"
#include "tests/support/SceneFixtures.h"
#include "tests/task/ZITaskFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/// Delivers queued calls until the task's thread is gone (the completion slot deletes it).
void waitUntilIdle(ZITask &task) {
  // The loop has two ways out: the completion slot clears task.thread, or the guard passes 600000
  // ms, ten minutes. The assertion at the end tells them apart, so an engine that hangs fails the
  // test instead of blocking the run.
  QElapsedTimer guard;
  guard.start();
  // Generous: the sanitizer trees run the engine many times slower.
  while (task.thread != nullptr && guard.elapsed() < 600000) {
    // The test body runs no event loop, so the queued completion has to be delivered by hand.
    // Without this call the engine thread could end, but its completion slot would not run here
    // and task.thread would stay set.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  // A fatal assertion leaves this helper but not the test that called it, so the caller's later
  // checks still run after a timeout.
  ASSERT_EQ(task.thread, nullptr);
}

/// The entries of `names` that start with one of the prefixes, in order.
Names keep(const Names &names, std::initializer_list<const char *> prefixes) {
  Names r;
  for (const std::string &n : names)
    for (const char *p : prefixes)
      if (n.rfind(p, 0) == 0) {
        r.push_back(n);
        // Leaving the prefix loop here keeps one entry per event even when two prefixes match the
        // same name, so the list sizes that the tests assert stay exact.
        break;
      }
  return r;
}

/// "findBuildAndTune N" becomes "area found" for a search result with an area (not 1 or 5).
Names withAreaFound(Names names) {
  // The list is a copy, so the caller's own is untouched. Codes 1 and 5 are compared as whole
  // names: "findBuildAndTune 0" becomes "area found", while "findBuildAndTune 1" stays as it is.
  for (std::string &n : names)
    if (n.rfind("findBuildAndTune ", 0) == 0 && n != "findBuildAndTune 1" && n != "findBuildAndTune 5")
      n = "area found";
  return names;
}

// Gives each test a fresh task whose source is a flat 96 x 96 image. A test starts a function,
// then either delivers events with waitUntilIdle or relies on a call that stops the thread itself,
// and compares the recorded signal names. Members are destroyed in reverse order, so the task goes
// while the folder still exists.
class ZITaskThread : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    makeFlatPatchImage(*task.source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
    task.source->updateChecksum();
  }
  QTemporaryDir dir;
  ZITask task;
};

TEST_F(ZITaskThread, ThreadLifecycleAndQueries) {
  TaskSignalLog log(task);
  int progressTicks = 0;
  // The lambda below refers to local variables. Tying the connection to this object drops it when
  // the test body ends, before progressTicks goes and before the fixture destroys the task, so no
  // late signal reaches a dead variable.
  QObject context;
  QObject::connect(&task, &ZITask::taskProgressUpdated, &context, [&](ZITask *t) {
    EXPECT_EQ(t, &task);
    ++progressTicks;
  });
  task.startAutoFineTune(task.source.get());
  // The test has delivered no events yet, so the creation signal and the first progress tick must
  // come from within the start call. That is why the tick count is exactly 1: the 50 ms timer has
  // had no chance to fire.
  EXPECT_EQ(log.names, (Names{"created"}));
  EXPECT_EQ(progressTicks, 1);
  EXPECT_EQ(task.currentFunction(), int(ZEThread::AutoFineTune));
  EXPECT_FALSE(task.threadIdle);
  EXPECT_TRUE(task.progressTimer.isActive());
  EXPECT_EQ(task.progressTimer.interval(), 50);
  EXPECT_FALSE(task.isBuildingProfile());
  waitUntilIdle(task);
  const Names events = keep(log.take(), {"created", "destroyed", "finished"});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "destroyed");
  EXPECT_EQ(events[2].rfind("finishedAutoFineTune", 0), 0u);
  // Two ticks in the completion slot (before the wait and after the delete), besides the timer's.
  EXPECT_GE(progressTicks, 3);
  EXPECT_EQ(task.currentFunction(), 0);
  EXPECT_FLOAT_EQ(task.profilingProgress(), 0.0f);
  EXPECT_FALSE(task.isProfiling());
  EXPECT_TRUE(task.threadIdle);
  EXPECT_FALSE(task.progressTimer.isActive());
}

// Fine-tuning is the one case here that does not count as building a profile. Both queries are
// read right after the start, when the completion is still undelivered, so the answers hold even
// if the engine has already done its work.
TEST_F(ZITaskThread, BuildingFunctionsAreReported) {
  struct Case {
    const char *name;
    // A callable, so that each start runs inside the loop once the previous case's thread is gone.
    // Starting them while the table is built would make them stop one another.
    std::function<void()> start;
    int function;
    bool building;
  };
  const Case cases[] = {
      {"build", [&] { task.startBuildProfile(task.source.get(), 0, 0, 64, 64, false); }, ZEThread::BuildProfile, true},
      {"build on area", [&] { task.startBuildProfile(task.source.get(), 0, 0, 64, 64, true); },
       ZEThread::BuildProfileOnArea, true},
      {"auto profile", [&] { task.startAutoProfile(task.source.get(), false); }, ZEThread::FindBuildAndTune, true},
      {"fine-tune", [&] { task.startFineTune(task.source.get(), 0, 0, 64, 64); }, ZEThread::FineTune, false},
      {"smart profile", [&] { task.startSmartProfile(); }, ZEThread::SmartProfile, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.start();
    EXPECT_EQ(task.currentFunction(), c.function);
    EXPECT_EQ(task.isBuildingProfile(), c.building);
    // With true the call returns after the thread has been finished and deleted. The null pointer
    // can therefore be checked without delivering events, and the next case begins from an idle
    // task.
    task.terminateThread(true);
    EXPECT_EQ(task.thread, nullptr);
    EXPECT_EQ(task.areaImage, nullptr);
    EXPECT_FALSE(task.isBuildingProfile());
  }
}

// The two starts follow each other with no event delivery between them, so the first thread's
// stop, deletion and completion signal must all happen inside the second start, ahead of its own
// creation signal.
TEST_F(ZITaskThread, NewStartStopsTheRunningThreadAndFinishesItFirst) {
  for (bool onArea : {false, true}) {
    SCOPED_TRACE(onArea);
    TaskSignalLog log(task);
    task.startBuildProfile(task.source.get(), 8, 8, 64, 64, onArea);
    task.startAutoFineTune(task.source.get());
    const Names order = keep(log.take(), {"created", "terminating", "destroyed", "finished"});
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], "created");
    // The figure is the code of the function being stopped: 4 for BuildProfile, 6 for
    // BuildProfileOnArea. Both end in the same finishedBuildProfile signal.
    EXPECT_EQ(order[1], onArea ? "terminating 6" : "terminating 4");
    EXPECT_EQ(order[2], "destroyed");
    EXPECT_EQ(order[3].rfind("finishedBuildProfile", 0), 0u);
    EXPECT_EQ(order[4], "created");
    EXPECT_EQ(task.currentFunction(), int(ZEThread::AutoFineTune));
    // Draining here keeps the second round's log exact: a fine-tune still running would be stopped
    // by the next start and add its own terminating, destroyed and finished entries.
    waitUntilIdle(task);
  }
}

// Stopping one thread is not enough before a new start, because a completion receiver may start
// another. Here the fine-tune start stops the build, whose completion starts an auto fine-tune,
// and that has to be stopped as well before the fine-tune's thread is created.
TEST_F(ZITaskThread, AThreadStartedFromACompletionIsStoppedToo) {
  TaskSignalLog log(task); // first, so that it sees each signal before the receiver acts on it
  bool startedOnce = false;
  QObject receiver;
  QObject::connect(&task, &ZITask::finishedBuildProfile, &receiver, [&](ZITask *, Bool) {
    if (!startedOnce) {
      startedOnce = true;
      task.startAutoFineTune(task.source.get());
    }
  });
  task.startBuildProfile(task.source.get(), 0, 0, 64, 64, false);
  task.startFineTune(task.source.get(), 0, 0, 64, 64);
  const Names order = keep(log.take(), {"created", "terminating", "finished"});
  // The seven entries trace the nesting: created, terminating 4 and finishedBuildProfile for the
  // build; created, terminating 5 and finishedAutoFineTune for the nested start; then the created
  // of the fine-tune that was asked for.
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[0], "created");
  EXPECT_EQ(order[1], "terminating 4");
  EXPECT_EQ(order[2].rfind("finishedBuildProfile", 0), 0u);
  EXPECT_EQ(order[3], "created");
  EXPECT_EQ(order[4], "terminating 5");
  EXPECT_EQ(order[5].rfind("finishedAutoFineTune", 0), 0u);
  EXPECT_EQ(order[6], "created");
  EXPECT_EQ(task.currentFunction(), int(ZEThread::FineTune));
  waitUntilIdle(task);
}

// Replacing the profile must first end the running fine-tune. Its completion, with result 0, has
// to come before the profile signal; in the other order a late result could land on the newly set
// profile.
TEST_F(ZITaskThread, LoadingAProfileDropsTheFineTuneFirst) {
  DeviceNoiseProfile built;
  makeBuiltProfile(built);
  const QString file = dir.filePath("loaded.dnp");
  ASSERT_EQ(built.saveToFile(pathToStdString(file).c_str(), true), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TaskSignalLog log(task);
    task.startFineTune(task.source.get(), 0, 0, 64, 64);
    if (round == 0) {
      ASSERT_EQ(task.loadProfile(file, false), 0);
      // The third figure of the profile entry is 1 after loading a file and 0 for the new profile
      // of the other round. The fourth is 0 in both, in line with profileModified staying false.
      EXPECT_EQ(keep(log.take(), {"destroyed", "finished", "profile"}),
                (Names{"destroyed", "finishedFineTune 0", "profile 1 1 1 0 1"}));
      EXPECT_EQ(task.profileFileName, file);
    } else {
      task.newProfile();
      EXPECT_EQ(keep(log.take(), {"destroyed", "finished", "profile"}),
                (Names{"destroyed", "finishedFineTune 0", "profile 1 1 0 0 1"}));
      EXPECT_EQ(task.profileFileName, "Custom profile");
    }
    EXPECT_FALSE(task.profileModified);
    EXPECT_EQ(task.thread, nullptr);
  }
}

// A stop that does not wait still leads to a completion signal, but with result 0 and no profile
// signal, and the profile's name and modified state stay as they were.
TEST_F(ZITaskThread, AStopRequestDropsTheResult) {
  // Set before the log is attached, so that no signal of this call can be among the recorded
  // names.
  task.setProfile(DeviceNoiseProfile(), "kept.dnp");
  TaskSignalLog log(task);
  task.startFineTune(task.source.get(), 0, 0, 64, 64);
  task.terminateThread(false);
  EXPECT_TRUE(task.terminating);
  waitUntilIdle(task);
  EXPECT_EQ(keep(log.take(), {"finished", "profile"}), (Names{"finishedFineTune 0"}));
  EXPECT_EQ(task.profileFileName, "kept.dnp");
  EXPECT_FALSE(task.profileModified);
  // The next start clears the stop.
  task.startAutoFineTune(task.source.get());
  EXPECT_FALSE(task.terminating);
  waitUntilIdle(task);
}

// The destructor has to finish the running thread itself, because no event is delivered between
// the start and the delete. The task is made with new so that its destruction falls inside the
// test and the count can be read afterwards.
TEST(ZITaskLifetime, DeletingTheTaskFinishesItsThreadOnce) {
  for (int function : {int(ZEThread::FineTune), int(ZEThread::FindBuildAndTune)}) {
    SCOPED_TRACE(function);
    auto *task = new ZITask();
    makeFlatPatchImage(*task->source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
    // The three completion signals feed one counter. An auto profile that runs to its end emits
    // both finishedFindBuildAndTune and finishedBuildProfile; one whose task is being deleted must
    // emit just one.
    int completions = 0;
    QObject::connect(task, &ZITask::finishedFineTune, [&](ZITask *, Bool) { ++completions; });
    QObject::connect(task, &ZITask::finishedBuildProfile, [&](ZITask *, Bool) { ++completions; });
    QObject::connect(task, &ZITask::finishedFindBuildAndTune, [&](FindFlatAreaError, QRect, Bool &) { ++completions; });
    if (function == ZEThread::FineTune)
      task->startFineTune(task->source.get(), 0, 0, 64, 64);
    else
      task->startAutoProfile(task->source.get(), false);
    delete task;
    EXPECT_EQ(completions, 1);
    // Nothing is left to deliver.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
  }
}

TEST(ZITaskAutoProfile, OnTheSceneWithExif) {
#ifdef ZI_SANITIZER_BUILD
  // Half a minute and more per scene there; the flat-image cases take the same task paths.
  GTEST_SKIP() << "the scene's engine runs are left to the plain build";
#endif
  ZITask task;
  makeSceneImage(*task.source, 320, 240, kSampleUInt8);
  task.source->updateChecksum();
  const std::string exif = cameraExifBlock();
  task.source->readExifData(exif.data(), int32_t(exif.size()));
  TaskSignalLog log(task);
  task.startAutoProfile(task.source.get(), false);
  waitUntilIdle(task);
  // The search result is announced while its thread still exists, the new profile after the thread
  // is deleted, and the overall completion last, when receivers can already read the new profile.
  EXPECT_EQ(withAreaFound(keep(log.take(), {"created", "findBuildAndTune", "destroyed", "profile", "finished"})),
            (Names{"created", "area found", "destroyed", "profile 1 1 0 1 1", "finishedBuildProfile 1"}));
  EXPECT_EQ(task.profileFileName, toQString(defaultProfileFileName(task.source->exifInfo, true, -1)) + ".dnp");
  EXPECT_NE(task.profile->built, 0);
  EXPECT_TRUE(task.profileModified);
  EXPECT_STRNE(task.profile->deviceName, "");
  EXPECT_GT(task.profile->exifBlock.size(), 0u);
}

/// A flat 96 x 96 image is one uniform area: the cheapest find, build and tune there is.
void makeFlatSource(ZITask &task) {
  makeFlatPatchImage(*task.source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
  task.source->updateChecksum();
}

// Without EXIF data the new profile is named after the source file, with folder and extension
// removed and no .dnp added: "/pictures/beach day.tif" gives "beach day". With no file name
// either, the name is "Custom profile". The path is only text here, as the image is made in
// memory.
TEST(ZITaskAutoProfile, NamesWithoutExifAndForAHostImage) {
#ifdef ZI_TSAN_BUILD
  // Naming only: the thread paths of these runs are checked by the other cases of this file.
  GTEST_SKIP() << "left to the plain and address-sanitizer builds";
#endif
  struct Case {
    QString sourceFile;
    QString expected;
  };
  for (const Case &c : {Case{"/pictures/beach day.tif", "beach day"}, Case{QString(), "Custom profile"}}) {
    SCOPED_TRACE(c.expected.toStdString());
    ZITask task;
    makeFlatSource(task);
    task.sourceFileName = c.sourceFile;
    // Neither case expects this name, so a run that left it untouched would fail.
    task.profileFileName = "old.dnp";
    task.startAutoProfile(task.source.get(), false);
    waitUntilIdle(task);
    EXPECT_EQ(task.profileFileName, c.expected);
  }
}

// The last signal argument is a reference: a receiver that sets it to false makes the task keep
// its profile, name and modified state. The run itself still counts as completed, so
// finishedBuildProfile carries 1.
TEST(ZITaskAutoProfile, AReceiverMayRefuseTheNewProfile) {
  ZITask task;
  makeFlatSource(task);
  task.profileFileName = "kept.dnp";
  DeviceNoiseProfile before;
  before.copyFrom(*task.profile);
  QObject refuser;
  QObject::connect(&task, &ZITask::finishedFindBuildAndTune, &refuser, [](FindFlatAreaError, QRect area, Bool &apply) {
    EXPECT_GT(area.width(), 0);
    apply = false;
  });
  TaskSignalLog log(task);
  task.startAutoProfile(task.source.get(), false);
  waitUntilIdle(task);
  EXPECT_EQ(withAreaFound(keep(log.take(), {"findBuildAndTune", "profile", "finished"})),
            (Names{"area found", "finishedBuildProfile 1"}));
  EXPECT_EQ(std::memcmp(&before.noiseSets, &task.profile->noiseSets, sizeof before.noiseSets), 0);
  EXPECT_EQ(task.profile->built, before.built);
  EXPECT_EQ(task.profileFileName, "kept.dnp");
  EXPECT_FALSE(task.profileModified);
}

// A search without a result still reaches the receiver, with apply true unless the receiver
// changes it. Nothing is built in either round, so built stays 0; what differs is whether the task
// announces a profile and takes a new name and the modified mark.
TEST(ZITaskAutoProfile, NoUniformAreaIsJudgedByTheReceiver) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    ZITask task;
    // With the calibration-target search an image this small has no area to offer.
    makeFlatSource(task);
    task.sourceFileName = "/pictures/texture.tif";
    task.profileFileName = "kept.dnp";
    QObject judge;
    QObject::connect(&task, &ZITask::finishedFindBuildAndTune, &judge,
                     [refuse](FindFlatAreaError e, QRect, Bool &apply) {
                       if (refuse && e == kFlatAreaNone)
                         apply = false;
                     });
    TaskSignalLog log(task);
    task.startAutoProfile(task.source.get(), true);
    waitUntilIdle(task);
    const Names events = keep(log.take(), {"findBuildAndTune", "profile", "finished"});
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events[0], "findBuildAndTune 1");
    EXPECT_EQ(task.profile->built, 0);
    if (refuse) {
      EXPECT_EQ(events, (Names{"findBuildAndTune 1", "finishedBuildProfile 1"}));
      EXPECT_EQ(task.profileFileName, "kept.dnp");
      EXPECT_FALSE(task.profileModified);
    } else {
      // Without a judge the unchanged profile is taken as a new one.
      EXPECT_EQ(events, (Names{"findBuildAndTune 1", "profile 1 1 0 1 1", "finishedBuildProfile 1"}));
      EXPECT_EQ(task.profileFileName, "texture");
      EXPECT_TRUE(task.profileModified);
    }
  }
}

// Points the matching folder at a temporary directory, so that the tests control which stored
// profiles it holds. storeMatchingProfile and makeSource describe their images with the same EXIF
// block, which lets the stored profile match the shot.
class ZITaskSmartProfile : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    scope.options.m_matchingProfileDir = dir.filePath("match");
    // filePath only composes a path; the folder itself has to exist before a profile can be saved
    // in it.
    ASSERT_TRUE(QDir().mkpath(scope.options.m_matchingProfileDir));
    exif = cameraExifBlock();
  }
  /// A built profile described by the camera's EXIF block, stored in the matching folder.
  QString storeMatchingProfile() {
    DeviceNoiseProfile stored;
    makeBuiltProfile(stored);
    ImageIO described;
    makeFlatPatchImage(described, 64, 64, kSampleUInt8, 100.0f, 5.0f);
    described.readExifData(exif.data(), int32_t(exif.size()));
    stored.setFromImage(described, false);
    const QString path = QDir(scope.options.m_matchingProfileDir).filePath("cam.dnp");
    // Not a fatal assertion, because those need a void function and this one returns the path.
    EXPECT_EQ(stored.saveToFile(pathToStdString(path).c_str(), true), 0);
    return path;
  }
  void makeSource(ZITask &task) {
    makeFlatSource(task);
    task.source->readExifData(exif.data(), int32_t(exif.size()));
    task.sourceFileName = dir.filePath("shot.tif");
  }
  QTemporaryDir dir;
  OptionsScope scope;
  std::string exif;
};

// The same choice is made on two routes: startSmartProfile with its thread and completion, and
// runSmartProfile called directly. Both end with the stored profile in place; the last figure of
// the profile entry is 1 on the thread route and 0 on the direct one.
TEST_F(ZITaskSmartProfile, ChoosingTheMatchNamesTheProfileAfterItsFile) {
#ifdef ZI_TSAN_BUILD
  // Naming only: the thread paths of these runs are checked by the other cases of this file.
  GTEST_SKIP() << "left to the plain and address-sanitizer builds";
#endif
  const QString stored = storeMatchingProfile();
  scope.options.m_smartProfileKind = 2; // prefer the stored profile
  for (bool onThread : {false, true}) {
    SCOPED_TRACE(onThread);
    ZITask task;
    makeSource(task);
    // An older selection is waiting when the smart profile starts. The stored profile brings no
    // area of its own, so on the thread route this selection must be gone afterwards.
    task.setPendingSelection(QRect(1, 2, 30, 30), true);
    TaskSignalLog log(task);
    if (onThread) {
      task.startSmartProfile();
      waitUntilIdle(task);
      EXPECT_EQ(keep(log.take(), {"profile", "finished"}), (Names{"profile 1 1 0 1 1", "finishedSmartProfile 1"}));
      QRect rect;
      bool flag = true;
      EXPECT_FALSE(task.takePendingSelection(rect, flag));
    } else {
      // Starts as true, so the false checked below must have been written by the call.
      bool chosen = true;
      int32_t result = 0;
      ASSERT_TRUE(task.runSmartProfile(chosen, result));
      EXPECT_FALSE(chosen);
      EXPECT_EQ(keep(log.take(), {"profile"}), (Names{"profile 1 1 0 1 0"}));
    }
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which would give one file two spellings.
    EXPECT_EQ(QFileInfo(task.profileFileName).canonicalFilePath(), QFileInfo(stored).canonicalFilePath());
    EXPECT_TRUE(task.profileModified);
    EXPECT_NE(task.profile->built, 0);
  }
}

// Auto Profile does find an area, so it is left as a pending selection for takePendingSelection to
// hand out, with the flag set. The profile is named from the EXIF data, as in a plain auto profile
// run.
TEST_F(ZITaskSmartProfile, ChoosingAutoProfileProposesItsArea) {
  scope.options.m_smartProfileKind = 1; // no stored profiles: Auto Profile
  ZITask task;
  makeSource(task);
  TaskSignalLog log(task);
  task.startSmartProfile();
  waitUntilIdle(task);
  EXPECT_EQ(keep(log.take(), {"profile", "finished"}), (Names{"profile 1 1 0 1 1", "finishedSmartProfile 1"}));
  EXPECT_EQ(task.profileFileName, toQString(defaultProfileFileName(task.source->exifInfo, true, -1)) + ".dnp");
  QRect rect;
  bool flag = false;
  ASSERT_TRUE(task.takePendingSelection(rect, flag));
  EXPECT_TRUE(flag);
  EXPECT_GT(rect.width(), 0);
  EXPECT_TRUE(QRect(0, 0, 96, 96).contains(rect));
}

} // namespace
