// ZIPreview's threads: cache hits without a thread, replaced requests, restart, stop and progress.
#include "task/ZIPreview.h"

#include "tests/task/PreviewFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Answers = std::vector<std::string>;

// The preview and its result cache live for the whole test, so a later block that needs a thread
// has to choose a rectangle or channel not used before in it.
class ZIPreviewThread : public testing::Test {
protected:
  /// Starts a request and waits for its answer; the log's answers.
  Answers runToEnd(const QRect &rect, int channel) {
    PreviewSignalLog log(preview);
    preview.startPreview(&fixture.task, rect, channel);
    EXPECT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
    return log.finished();
  }
  PreviewTask fixture{128, 96, kSampleUInt16};
  ZIPreview preview;
};

/// A small synthetic cache entry under a key no request makes.
void insertFiller(PreviewStageCache &cache, int n) {
  PreviewCacheKey key;
  // The frame index runs down from -1000, so each `n` gives its own key: filler 0 is -1000, filler
  // 100 is -1100.
  key.frameIndex = -1000 - n;
  key.descriptionChecksum = uint32_t(n);
  cache.insert(key, nullptr, nullptr, RunState(), 1);
}

} // namespace

TEST_F(ZIPreviewThread, RepeatedRequestIsAnsweredFromTheCacheAndItsEntrySurvivesEviction) {
  const QRect a(10, 10, 64, 64);
  EXPECT_EQ(runToEnd(a, 1), Answers{finishedOk(fixture.stamp())});
  EXPECT_EQ(preview.threadStartCount(), 1);
  PreviewStageCache &cache = preview.stageCache();
  ASSERT_EQ(cache.usedCount(), 1);
  Image first;
  first.copyFrom(preview.filteredResult());
  Image firstComponent;
  firstComponent.copyFrom(preview.componentResult());
  EXPECT_EQ(cache.totalBytes(), first.dataSize() + firstComponent.dataSize());

  // Thirty fillers join the entry of `a`, leaving one of the 32 places free.
  for (int n = 0; n < PreviewStageCache::kEntryCount - 2; ++n)
    insertFiller(cache, n);
  ASSERT_EQ(cache.usedCount(), 31);

  PreviewSignalLog log(preview);
  // The hit does more than save a thread: it renews the entry's age. Without that, `a` would be
  // the oldest entry and the first to go in the eviction below.
  preview.startPreview(&fixture.task, a, 1);
  EXPECT_FALSE(preview.isRunning());
  EXPECT_TRUE(log.finished().empty()); // answered through the posted event
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  EXPECT_EQ(log.finished(), Answers{finishedOk(fixture.stamp())});
  EXPECT_EQ(preview.threadStartCount(), 1);
  EXPECT_TRUE(samePixels(preview.filteredResult(), first));
  EXPECT_TRUE(samePixels(preview.componentResult(), firstComponent));

  // The 32nd and 33rd results: the oldest filler goes, the entry just hit stays.
  insertFiller(cache, 100);
  ASSERT_EQ(cache.usedCount(), 32);
  // The cache is full, so this result pushes out one entry. The count stays at 32, and the later
  // request for `a` without a new thread shows which entry was spared.
  EXPECT_EQ(runToEnd(QRect(40, 20, 64, 64), 1), Answers{finishedOk(fixture.stamp())});
  EXPECT_EQ(preview.threadStartCount(), 2);
  EXPECT_EQ(cache.usedCount(), 32);
  EXPECT_EQ(runToEnd(a, 1), Answers{finishedOk(fixture.stamp())});
  EXPECT_EQ(preview.threadStartCount(), 2);
  PreviewCacheKey oldestFiller;
  oldestFiller.frameIndex = -1000;
  oldestFiller.descriptionChecksum = 0;
  EXPECT_EQ(cache.find(oldestFiller), -1);

  // A changed setting or channel is filtered anew.
  EXPECT_EQ(runToEnd(a, 2), Answers{finishedOk(fixture.stamp())});
  EXPECT_EQ(preview.threadStartCount(), 3);
}

TEST_F(ZIPreviewThread, SecondRequestStopsTheFirstAndWaitsForIt) {
  {
    SCOPED_TRACE("first request on a thread");
    PreviewSignalLog log(preview);
    preview.startPreview(&fixture.task, QRect(0, 0, 128, 96), 1);
    // A quick thread may have ended already, so having been started counts as well.
    ASSERT_TRUE(preview.isRunning() || preview.threadStartCount() == 1);
    preview.startPreview(&fixture.task, QRect(8, 8, 64, 64), 2);
    // The first thread has ended and reported inside the second start.
    ASSERT_FALSE(log.finished().empty());
    ASSERT_TRUE(waitUntil([&] { return log.finished().size() == 2; }));
    const Answers answers = log.finished();
    EXPECT_EQ(answers[0], "finished 0 0");
    EXPECT_EQ(answers[1], finishedOk(fixture.stamp()));
    EXPECT_EQ(preview.threadStartCount(), 2);
    EXPECT_EQ(preview.filteredResult().width, 64);
    // The first request's results were not cached.
    EXPECT_EQ(preview.stageCache().usedCount(), 1);
  }
  {
    SCOPED_TRACE("first request answered by a posted event");
    PreviewSignalLog log(preview);
    // Its answer is queued but no event has been handled yet, so the next start must replace it
    // with a failure instead of letting the queued event report success.
    preview.startPreview(&fixture.task, QRect(8, 8, 64, 64), 2); // a cache hit now
    preview.startPreview(&fixture.task, QRect(16, 8, 64, 64), 3);
    ASSERT_TRUE(waitUntil([&] { return log.finished().size() == 2; }));
    EXPECT_EQ(log.finished(), (Answers{"finished 0 0", finishedOk(fixture.stamp())}));
  }
}

TEST_F(ZIPreviewThread, RestartWhileIdleAndWhileRunning) {
  {
    PreviewSignalLog log(preview);
    // With nothing to stop, "ready" is emitted within the call itself, so no wait is needed.
    preview.restart();
    EXPECT_EQ(log.names, Answers{"ready"});
  }
  PreviewSignalLog log(preview);
  preview.startPreview(&fixture.task, QRect(0, 0, 128, 96), 1);
  preview.restart();
  // While a run is active, restart() asks it to stop and returns; "ready" has to wait until the
  // run has given its answer.
  EXPECT_TRUE(std::find(log.names.begin(), log.names.end(), "ready") == log.names.end());
  ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
  // Stopped by the restart unless it had finished already: then it reports its result.
  const auto finished = std::find_if(log.names.begin(), log.names.end(),
                                     [](const std::string &n) { return n.rfind("finished", 0) == 0; });
  ASSERT_NE(finished, log.names.end());
  ASSERT_LT(finished + 1, log.names.end());
  EXPECT_EQ(*(finished + 1), "ready");
  EXPECT_EQ(log.names.back(), "running");
  EXPECT_FALSE(preview.isRunning());
}

TEST_F(ZIPreviewThread, ProgressStaysInRangeAndEndsAtOneOrZero) {
  {
    SCOPED_TRACE("finished run");
    PreviewSignalLog log(preview);
    preview.startPreview(&fixture.task, QRect(0, 0, 128, 96), 1);
    ASSERT_TRUE(waitUntil([&] { return !log.finished().empty(); }));
    ASSERT_FALSE(log.progress.empty());
    for (float p : log.progress) {
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 1.0f);
    }
    EXPECT_FLOAT_EQ(log.progress.back(), 1.0f);
  }
  {
    SCOPED_TRACE("stopped run");
    PreviewSignalLog log(preview);
    // The first block left its result in the cache, so the stopped run is measured against this
    // count rather than zero.
    const int cached = preview.stageCache().usedCount();
    preview.startPreview(&fixture.task, QRect(0, 0, 120, 90), 2);
    // Returns when the thread is gone and the answer is logged, which is why the checks follow
    // without a wait.
    preview.stop(true);
    EXPECT_FALSE(preview.isRunning());
    ASSERT_EQ(log.finished(), Answers{"finished 0 0"});
    ASSERT_FALSE(log.progress.empty());
    for (float p : log.progress) {
      EXPECT_GE(p, 0.0f);
      EXPECT_LE(p, 1.0f);
    }
    EXPECT_FLOAT_EQ(log.progress.back(), 0.0f);
    EXPECT_FALSE(preview.filteredResult().hasPixels);
    EXPECT_EQ(preview.stageCache().usedCount(), cached);
  }
}

TEST_F(ZIPreviewThread, DestroyingWhileRunningWaitsForTheThread) {
  auto doomed = std::make_unique<ZIPreview>();
  PreviewSignalLog log(*doomed);
  doomed->startPreview(&fixture.task, QRect(0, 0, 128, 96), 4);
  // The destructor has to outlast the thread and must emit no answer: the log stays empty.
  doomed.reset();
  EXPECT_TRUE(log.finished().empty());
  // Events posted to it before are dropped with it.
  QCoreApplication::processEvents();
}

TEST_F(ZIPreviewThread, RequestStartedFromTheStoppedOnesAnswerIsStoppedToo) {
  PreviewSignalLog log(preview);
  // Lets the handler start one new request. Without it the failure of that request would start
  // another, and so on inside the same call.
  bool restarted = false;
  // Declared after `restarted`, so the connection goes with the context before the variable that
  // the handler writes to.
  QObject context;
  QObject::connect(&preview, &ZIPreview::finishedFilterPreview, &context, [&](Bool ok, Uint32) {
    // The page answers a failed preview with a new request, from inside the next start.
    if (!ok && !restarted) {
      restarted = true;
      preview.startPreview(&fixture.task, QRect(4, 4, 100, 80), 2);
    }
  });
  preview.startPreview(&fixture.task, QRect(0, 0, 128, 96), 1);
  // This start stops channel 1, whose failure makes the handler start channel 2; back in this
  // start, that one has to be found and stopped as well before channel 3 begins. Hence three
  // threads, and two failures ahead of the success.
  preview.startPreview(&fixture.task, QRect(8, 8, 64, 64), 3);
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(waitUntil([&] { return !preview.isRunning() && log.finished().size() == 3; }));
  // Hands out anything still queued, so a late extra answer would show up in the comparison below.
  QCoreApplication::processEvents();
  EXPECT_EQ(log.finished(), (Answers{"finished 0 0", "finished 0 0", finishedOk(fixture.stamp())}));
  EXPECT_EQ(preview.threadStartCount(), 3);
  EXPECT_EQ(preview.filteredResult().width, 64);
  EXPECT_EQ(preview.channel(), 3);
}
