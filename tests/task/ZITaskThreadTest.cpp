// ZITask engine threads: creation and release, the completion slots' order, stops, destruction.
#include "task/ZITask.h"

#include "host/StringConversion.h"
#include "tests/task/ZITaskFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/// Delivers queued calls until the task's thread is gone (the completion slot deletes it).
void waitUntilIdle(ZITask &task) {
  QElapsedTimer guard;
  guard.start();
  // Generous: the sanitizer trees run the engine many times slower.
  while (task.thread != nullptr && guard.elapsed() < 600000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  ASSERT_EQ(task.thread, nullptr);
}

/// The entries of `names` that start with one of the prefixes, in order.
Names keep(const Names &names, std::initializer_list<const char *> prefixes) {
  Names r;
  for (const std::string &n : names)
    for (const char *p : prefixes)
      if (n.rfind(p, 0) == 0) {
        r.push_back(n);
        break;
      }
  return r;
}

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
  QObject context;
  QObject::connect(&task, &ZITask::taskProgressUpdated, &context, [&](ZITask *t) {
    EXPECT_EQ(t, &task);
    ++progressTicks;
  });
  task.startAutoFineTune(task.source.get());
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

TEST_F(ZITaskThread, BuildingFunctionsAreReported) {
  struct Case {
    const char *name;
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
    task.terminateThread(true);
    EXPECT_EQ(task.thread, nullptr);
    EXPECT_EQ(task.areaImage, nullptr);
    EXPECT_FALSE(task.isBuildingProfile());
  }
}

TEST_F(ZITaskThread, NewStartStopsTheRunningThreadAndFinishesItFirst) {
  for (bool onArea : {false, true}) {
    SCOPED_TRACE(onArea);
    TaskSignalLog log(task);
    task.startBuildProfile(task.source.get(), 8, 8, 64, 64, onArea);
    task.startAutoFineTune(task.source.get());
    const Names order = keep(log.take(), {"created", "terminating", "destroyed", "finished"});
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], "created");
    EXPECT_EQ(order[1], onArea ? "terminating 6" : "terminating 4");
    EXPECT_EQ(order[2], "destroyed");
    EXPECT_EQ(order[3].rfind("finishedBuildProfile", 0), 0u);
    EXPECT_EQ(order[4], "created");
    EXPECT_EQ(task.currentFunction(), int(ZEThread::AutoFineTune));
    waitUntilIdle(task);
  }
}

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

TEST_F(ZITaskThread, AStopRequestDropsTheResult) {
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

TEST(ZITaskLifetime, DeletingTheTaskFinishesItsThreadOnce) {
  for (int function : {int(ZEThread::FineTune), int(ZEThread::FindBuildAndTune)}) {
    SCOPED_TRACE(function);
    auto *task = new ZITask();
    makeFlatPatchImage(*task->source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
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

} // namespace
