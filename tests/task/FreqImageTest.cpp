// FreqImage: slots, staleness, release with veto, allocation failure and the calculation thread.
#include "task/FreqImage.h"

#include "engine/foundation/SystemAllocatorSeam.h"
#include "engine/foundation/ZICriticalSectionChecked.h"
#include "task/ZEThread.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/HangGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Channel = FreqImage::Channel;
using Mode = FreqImage::Mode;

/// One emitted signal of the store, in arrival order.
struct Event {
  std::string name;
  // Channel and mode stay 0 for the two signals that name no slot, and the image is null for every
  // signal but `changed`.
  int channel = 0;
  int mode = 0;
  const ImageWithLevels *image = nullptr;
};

/// Records every signal of a store; `deny` answers `beforeRelease` per slot.
struct SignalLog {
  // The lambdas hold `this` and run directly in the emitting thread, so the log must stay at its
  // address and outlive the store's last signal.
  explicit SignalLog(FreqImage &store) {
    QObject::connect(&store, &FreqImage::freqImageChanged, [this](Channel c, Mode m, const ImageWithLevels *image) {
      events.push_back({"changed", c, m, image});
    });
    QObject::connect(&store, &FreqImage::allocateFailed, [this](Channel c, Mode m) {
      events.push_back({"allocateFailed", c, m, nullptr});
    });
    QObject::connect(&store, &FreqImage::inProgressChanged, [this](Channel c, Mode m) {
      events.push_back({"inProgress", c, m, nullptr});
    });
    QObject::connect(&store, &FreqImage::beforeRelease, [this](Channel c, Mode m, Bool &denyIt) {
      events.push_back({"beforeRelease", c, m, nullptr});
      // The key is unique while the mode is 0 or 1: channel 1 in mode 1 gives 3. Tests insert keys
      // by the same formula. The answer goes back through the reference, which works because the
      // call is direct.
      if (deny.count(c * 2 + m))
        denyIt = true;
    });
    QObject::connect(&store, &FreqImage::beforeCalculationStarted, [this] {
      events.push_back({"beforeStarted", 0, 0, nullptr});
    });
    QObject::connect(&store, &FreqImage::afterCalculationFinished, [this] {
      events.push_back({"afterFinished", 0, 0, nullptr});
    });
  }
  // Leaves out the release questions, whose number depends on which slots hold memory. A test that
  // expects no question at all must look at `events` itself.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event &e : events)
      if (e.name != "beforeRelease")
        out.push_back(e.name);
    return out;
  }
  // Searches from the newest event back. The pointer goes into `events`, so it is good only until
  // the next signal or `clear()`.
  const Event *last(const std::string &name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name)
        return &*it;
    return nullptr;
  }
  std::vector<Event> events;
  std::set<int> deny;
};

/// Runs the toolkit loop until the store has no calculation.
void waitUntilIdle(FreqImage &store) {
  QElapsedTimer timer;
  timer.start();
  // The loop must run because the end of a calculation is delivered as a queued event; sleeping
  // alone would never see the store become idle. The time limit turns a hang into a failure.
  while (store.isCalculating() && timer.elapsed() < kHangGuardMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  // A failed ASSERT leaves only this helper, so the calling test goes on after it.
  ASSERT_FALSE(store.isCalculating());
}

/// Refuses system allocations from `threshold` bytes up once `allowed` of them were granted, and
/// tracks the big blocks still live. No host allocator is installed in this test program.
class BigBlockSeam {
public:
  // The allocator functions are static and share one state, so only one seam may exist at a time.
  // The constructor clears what an earlier seam left and installs the functions last, so no
  // allocation is counted against old numbers.
  BigBlockSeam(uint64_t threshold, int allowed) {
    state().threshold = threshold;
    state().allowed = allowed;
    state().granted = 0;
    state().refused = 0;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      state().live.clear();
    }
    m_previous = setSystemAllocator({&allocate, &release});
  }
  // Puts back the functions that were in force before, so that the refusals end with the scope.
  ~BigBlockSeam() { setSystemAllocator(m_previous); }
  BigBlockSeam(const BigBlockSeam &) = delete;
  BigBlockSeam &operator=(const BigBlockSeam &) = delete;

  static size_t liveBigBlocks() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().live.size();
  }
  static int refused() { return state().refused; }
  static void allowMore(int n) { state().allowed += n; }

private:
  // The counters are atomic and `live` has a mutex because a calculation thread may allocate too.
  // `threshold` is plain: it is set only before the functions are installed.
  struct State {
    std::mutex mutex;
    std::set<void *> live;
    uint64_t threshold = 0;
    std::atomic<int> allowed{0};
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
  };
  static State &state() {
    static State instance;
    return instance;
  }
  static void *allocate(uint64_t size) {
    // Small blocks pass through uncounted, so only image planes use up the allowance.
    if (size < state().threshold)
      return std::malloc(size);
    // With `allowed` = 2 the first two big blocks are granted and the third is refused.
    if (state().granted >= state().allowed) {
      ++state().refused;
      return nullptr;
    }
    ++state().granted;
    void *raw = std::malloc(size);
    std::lock_guard<std::mutex> lock(state().mutex);
    state().live.insert(raw);
    return raw;
  }
  static void release(void *raw) {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      // Erased before the memory is freed: afterwards another thread could get the same address,
      // and erasing would then drop its new entry. For a small block the erase finds nothing.
      state().live.erase(raw);
    }
    std::free(raw);
  }
  SystemAllocatorFns m_previous;
};

TEST(FreqImage, RegistersItsEnumerations) {
  FreqImage store;
  for (const char *name : {"FreqImage::Channel", "FreqImage::Frequency", "FreqImage::Mode"}) {
    SCOPED_TRACE(name);
    // Qt gives type id 0 for a name it does not know, and queued signals need their argument types
    // registered.
    EXPECT_NE(QMetaType::type(name), 0);
  }
  EXPECT_EQ(QMetaType::type("FreqImage::Channel"), qMetaTypeId<FreqImage::Channel>());
}

TEST(FreqImage, WithoutASourceNothingIsShownOrStarted) {
  FreqImage store;
  SignalLog log(store);
  for (int channel = 0; channel < FreqImage::kChannelCount; ++channel)
    for (int mode = 0; mode < FreqImage::kModeCount; ++mode) {
      EXPECT_EQ(store.freqImage(Channel(channel), Mode(mode)), nullptr);
      EXPECT_FALSE(store.startCalculation(Channel(channel), Mode(mode)));
    }
  // Asking for no channel is silent, while asking for a real one is answered with `changed` even
  // without a source, so a page always learns that it has nothing to show.
  store.requestFreqImage(FreqImage::NoChannel, FreqImage::PageMode);
  EXPECT_TRUE(log.events.empty());
  store.requestFreqImage(FreqImage::ChannelY, FreqImage::PageMode);
  ASSERT_EQ(log.names(), (std::vector<std::string>{"changed"}));
  EXPECT_EQ(log.events.back().image, nullptr);
  EXPECT_FALSE(store.isCalculating());
}

TEST(FreqImage, DiscardedSourceGivesNullEverywhereAndStartsNothing) {
  FreqImage store;
  SignalLog log(store);
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  source.updateChecksum();
  // Discarded after stamping, so the source keeps its size and stamp and lacks only the pixels.
  source.discardPixels();
  store.setSourceImage(&source);
  // A discarded source asks no page before releasing.
  EXPECT_TRUE(log.events.empty());
  for (int channel = 1; channel < FreqImage::kChannelCount; ++channel)
    for (int mode = 0; mode < FreqImage::kModeCount; ++mode) {
      SCOPED_TRACE(channel * 2 + mode);
      store.requestFreqImage(Channel(channel), Mode(mode));
      ASSERT_FALSE(log.events.empty());
      EXPECT_EQ(log.events.back().name, "changed");
      EXPECT_EQ(log.events.back().image, nullptr);
      EXPECT_FALSE(store.startCalculation(Channel(channel), Mode(mode)));
      EXPECT_EQ(store.freqImage(Channel(channel), Mode(mode)), nullptr);
    }
  EXPECT_FALSE(store.isCalculating());
}

TEST(FreqImage, AssistAllocationFailureReleasesAllWorkImagesAndTriesAgainLater) {
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  source.updateChecksum();
  FreqImage store;
  SignalLog log(store);
  store.setSourceImage(&source);
  // One float plane is 128 * 96 * 4 = 49152 bytes. Used as the threshold, it makes the seam count
  // every plane and ignore smaller allocations.
  const uint64_t plane = 128 * 96 * sizeof(float);
  {
    // Two of the three work images are granted, the third is refused.
    BigBlockSeam seam(plane, 2);
    EXPECT_FALSE(store.startCalculation(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
    EXPECT_EQ(BigBlockSeam::refused(), 1);
    // The two images already granted must be given back when the third fails, otherwise a failed
    // start would hold their memory.
    EXPECT_EQ(BigBlockSeam::liveBigBlocks(), 0u);
  }
  EXPECT_FALSE(store.isCalculating());
  const Event *failed = log.last("allocateFailed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->channel, FreqImage::ChannelAssist);
  EXPECT_EQ(failed->mode, FreqImage::ProfilePageMode);
  // No progress signal may appear, since the calculation never got as far as running.
  EXPECT_EQ(log.last("inProgress"), nullptr);
  EXPECT_EQ(store.freqImage(FreqImage::ChannelAssist, FreqImage::ProfilePageMode), nullptr);
  // The slot stays outdated, so the next request starts again.
  {
    // The higher allowance never refuses here; a new seam also starts counting from zero.
    BigBlockSeam seam(plane, 100);
    EXPECT_TRUE(store.startCalculation(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
    waitUntilIdle(store);
  }
  EXPECT_NE(log.last("inProgress"), nullptr);
}

TEST(FreqImage, ChannelAllocationFailureIsReported) {
  Image source;
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false);
  source.updateChecksum();
  FreqImage store;
  SignalLog log(store);
  store.setSourceImage(&source);
  {
    BigBlockSeam seam(128 * 96 * sizeof(float), 0);
    EXPECT_FALSE(store.startCalculation(FreqImage::ChannelCr, FreqImage::PageMode));
    EXPECT_EQ(BigBlockSeam::liveBigBlocks(), 0u);
  }
  // `beforeStarted` comes before the memory is requested, so a failed start sends it without a
  // matching `afterFinished`. A receiver cannot rely on the two being paired.
  EXPECT_EQ(log.names(), (std::vector<std::string>{"beforeStarted", "allocateFailed"}));
  EXPECT_EQ(log.events.back().channel, FreqImage::ChannelCr);
  EXPECT_FALSE(store.isCalculating());
}

/// A 128 x 96 float source with its stamp, as the task's working image.
void makeSource(Image &source, uint32_t seed) {
  // Different seeds give different pixels and so different stamps, which the tests of outdated
  // slots depend on.
  makeSyntheticImage(source, 128, 96, kSampleFloat, false, false, seed);
  source.updateChecksum();
}

/// Starts the slot's calculation and waits for its end.
void calculate(FreqImage &store, Channel channel, Mode mode) {
  // Needs a slot that is not current: for one already calculated `startCalculation` returns false
  // and this fails.
  ASSERT_TRUE(store.startCalculation(channel, mode));
  waitUntilIdle(store);
}

// True only when the low and high levels of all three bands differ from the "not computed" mark.
bool levelsComputed(const ImageWithLevels &image) {
  for (int k = 0; k < 3; ++k)
    if (image.lowLevels[k] == ImageWithLevels::kLevelNotComputed ||
        image.highLevels[k] == ImageWithLevels::kLevelNotComputed)
      return false;
  return true;
}

TEST(FreqImageCalculation, RequestThenCalculateShowsTheImageWithLevels) {
  Image source;
  makeSource(source, 1);
  for (int channel = 1; channel < FreqImage::kChannelCount; ++channel)
    for (int mode = 0; mode < FreqImage::kModeCount; ++mode) {
      SCOPED_TRACE(channel * 2 + mode);
      FreqImage store;
      store.setSourceImage(&source);
      SignalLog log(store);
      store.requestFreqImage(Channel(channel), Mode(mode));
      // The request only reports that there is no image yet; the calculation starts when the
      // receiver calls `startCalculation`.
      ASSERT_EQ(log.names(), (std::vector<std::string>{"changed"}));
      EXPECT_EQ(log.events.back().image, nullptr);
      log.events.clear();
      calculate(store, Channel(channel), Mode(mode));
      // `inProgress` is sent twice, at the start and at the end. The image is announced before the
      // second one, so a receiver already has it when the progress display goes away.
      EXPECT_EQ(log.names(),
                (std::vector<std::string>{"beforeStarted", "inProgress", "changed", "inProgress", "afterFinished"}));
      const ImageWithLevels *image = store.freqImage(Channel(channel), Mode(mode));
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(log.last("changed")->image, image);
      EXPECT_EQ(image->width, 128);
      EXPECT_EQ(image->height, 96);
      EXPECT_TRUE(levelsComputed(*image));
      // Calculated and current: nothing more to start.
      EXPECT_FALSE(store.startCalculation(Channel(channel), Mode(mode)));
    }
}

TEST(FreqImageCalculation, RequestingTheSlotInProgressNeitherStopsNorRestartsIt) {
  Image source;
  makeSource(source, 2);
  FreqImage store;
  store.setSourceImage(&source);
  SignalLog log(store);
  // Holding the engine-run lock keeps the calculation waiting at its filter step.
  ASSERT_TRUE(engineRunLock()->tryEnterFor(0));
  ASSERT_TRUE(store.startCalculation(FreqImage::ChannelCb, FreqImage::PageMode));
  log.events.clear();
  store.requestFreqImage(FreqImage::ChannelCb, FreqImage::PageMode);
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(store.isCalculating());
  EXPECT_FALSE(store.startCalculation(FreqImage::ChannelCb, FreqImage::PageMode));
  // The lock must be left before waiting, since the calculation cannot pass its filter step while
  // the test holds it.
  engineRunLock()->leave();
  waitUntilIdle(store);
  // The log was cleared after the start, so only the closing half of the signals is left. A
  // restart would have added another `beforeStarted`.
  EXPECT_EQ(log.names(), (std::vector<std::string>{"changed", "inProgress", "afterFinished"}));
  EXPECT_NE(store.freqImage(FreqImage::ChannelCb, FreqImage::PageMode), nullptr);
}

TEST(FreqImageCalculation, RequestingAnotherSlotStopsTheRunAndStartsNothing) {
  Image source;
  makeSource(source, 3);
  FreqImage store;
  store.setSourceImage(&source);
  SignalLog log(store);
  ASSERT_TRUE(engineRunLock()->tryEnterFor(0));
  ASSERT_TRUE(store.startCalculation(FreqImage::ChannelY, FreqImage::PageMode));
  log.events.clear();
  // The request returns without a signal: the answer for the new slot comes only when the stopped
  // run has ended.
  store.requestFreqImage(FreqImage::ChannelCr, FreqImage::ProfilePageMode);
  EXPECT_TRUE(log.events.empty());
  engineRunLock()->leave();
  waitUntilIdle(store);
  // The one `changed` names the requested slot with a null image, so the page knows it may start;
  // the abandoned slot is not reported.
  ASSERT_EQ(log.names(), (std::vector<std::string>{"changed", "afterFinished"}));
  EXPECT_EQ(log.events.front().channel, FreqImage::ChannelCr);
  EXPECT_EQ(log.events.front().mode, FreqImage::ProfilePageMode);
  EXPECT_EQ(log.events.front().image, nullptr);
  EXPECT_FALSE(store.isCalculating());
  EXPECT_EQ(store.freqImage(FreqImage::ChannelY, FreqImage::PageMode), nullptr);
  // The page asks again; now the requested slot is calculated.
  calculate(store, FreqImage::ChannelCr, FreqImage::ProfilePageMode);
  EXPECT_NE(store.freqImage(FreqImage::ChannelCr, FreqImage::ProfilePageMode), nullptr);
}

TEST(FreqImageCalculation, AVetoKeepsAnImageThroughAnotherSlotsCalculation) {
  Image source;
  makeSource(source, 4);
  FreqImage store;
  store.setSourceImage(&source);
  SignalLog log(store);
  calculate(store, FreqImage::ChannelY, FreqImage::PageMode);
  const ImageWithLevels *y = store.freqImage(FreqImage::ChannelY, FreqImage::PageMode);
  ASSERT_NE(y, nullptr);
  // Keeping the plane's address shows that the image was left alone, not released and allocated
  // again.
  const uint8_t *plane = y->planes[0];
  float low[3], high[3];
  y->getLevels(low, high);
  log.deny.insert(FreqImage::ChannelY * 2 + FreqImage::PageMode);
  calculate(store, FreqImage::ChannelAssist, FreqImage::PageMode);
  ASSERT_EQ(store.freqImage(FreqImage::ChannelY, FreqImage::PageMode), y);
  EXPECT_EQ(y->planes[0], plane);
  EXPECT_EQ(y->lowLevels[0], low[0]);
  EXPECT_NE(store.freqImage(FreqImage::ChannelAssist, FreqImage::PageMode), nullptr);
  // Without the veto the next calculation takes the memory of both.
  log.deny.clear();
  calculate(store, FreqImage::ChannelCb, FreqImage::ProfilePageMode);
  EXPECT_EQ(store.freqImage(FreqImage::ChannelY, FreqImage::PageMode), nullptr);
  EXPECT_EQ(store.freqImage(FreqImage::ChannelAssist, FreqImage::PageMode), nullptr);
  EXPECT_NE(store.freqImage(FreqImage::ChannelCb, FreqImage::ProfilePageMode), nullptr);
}

TEST(FreqImageCalculation, SameSizeSourceKeepsThePlanesAndOutdatesEverySlot) {
  Image first, second;
  makeSource(first, 5);
  makeSource(second, 6);
  // A precondition: with equal stamps the store could not tell the second source from the first.
  ASSERT_NE(first.contentStamp, second.contentStamp);
  FreqImage store;
  store.setSourceImage(&first);
  SignalLog log(store);
  calculate(store, FreqImage::ChannelAssist, FreqImage::ProfilePageMode);
  // The veto lets both slots hold memory at once; without it calculating Y would release the
  // assist image and its planes could not be compared later.
  log.deny.insert(FreqImage::ChannelAssist * 2 + FreqImage::ProfilePageMode);
  calculate(store, FreqImage::ChannelY, FreqImage::ProfilePageMode);
  const ImageWithLevels *assist = store.freqImage(FreqImage::ChannelAssist, FreqImage::ProfilePageMode);
  const ImageWithLevels *y = store.freqImage(FreqImage::ChannelY, FreqImage::ProfilePageMode);
  ASSERT_NE(assist, nullptr);
  ASSERT_NE(y, nullptr);
  const uint8_t *assistPlanes[3] = {assist->planes[0], assist->planes[1], assist->planes[2]};
  const uint8_t *yPlane = y->planes[0];
  log.events.clear();
  store.setSourceImage(&second);
  // A source of the same size releases nothing, so the pages are not asked either.
  EXPECT_TRUE(log.events.empty());
  for (int channel = 1; channel < FreqImage::kChannelCount; ++channel)
    for (int mode = 0; mode < FreqImage::kModeCount; ++mode)
      EXPECT_EQ(store.freqImage(Channel(channel), Mode(mode)), nullptr);
  // Recalculating on the same size reuses the planes.
  calculate(store, FreqImage::ChannelY, FreqImage::ProfilePageMode);
  // The same object and the same plane address are expected: outdating a slot drops its validity,
  // not its memory.
  EXPECT_EQ(store.freqImage(FreqImage::ChannelY, FreqImage::ProfilePageMode), y);
  EXPECT_EQ(y->planes[0], yPlane);
  calculate(store, FreqImage::ChannelAssist, FreqImage::ProfilePageMode);
  ASSERT_EQ(store.freqImage(FreqImage::ChannelAssist, FreqImage::ProfilePageMode), assist);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(assist->planes[k], assistPlanes[k]);
}

TEST(FreqImageCalculation, ChangedPixelsOfTheSameSourceMakeTheSlotStale) {
  Image source;
  makeSource(source, 7);
  FreqImage store;
  store.setSourceImage(&source);
  SignalLog log(store);
  calculate(store, FreqImage::ChannelCr, FreqImage::PageMode);
  ASSERT_NE(store.freqImage(FreqImage::ChannelCr, FreqImage::PageMode), nullptr);
  // The source stays the same object and `setSourceImage` is not called again, so the store can
  // notice the change only by the new stamp.
  reinterpret_cast<float *>(source.planes[0])[0] += 50.0f;
  source.updateChecksum();
  log.events.clear();
  store.requestFreqImage(FreqImage::ChannelCr, FreqImage::PageMode);
  ASSERT_EQ(log.names(), (std::vector<std::string>{"changed"}));
  EXPECT_EQ(log.events.back().image, nullptr);
  EXPECT_TRUE(store.startCalculation(FreqImage::ChannelCr, FreqImage::PageMode));
  waitUntilIdle(store);
}

TEST(FreqImageCalculation, DiscardedSourceAfterACalculationReleasesWithoutAsking) {
  Image source;
  makeSource(source, 8);
  FreqImage store;
  store.setSourceImage(&source);
  SignalLog log(store);
  calculate(store, FreqImage::ChannelY, FreqImage::PageMode);
  // The veto is set on purpose: a source without pixels must release the slot without consulting
  // it.
  log.deny.insert(FreqImage::ChannelY * 2 + FreqImage::PageMode);
  log.events.clear();
  source.discardPixels();
  store.setSourceImage(&source);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(store.freqImage(FreqImage::ChannelY, FreqImage::PageMode), nullptr);
  EXPECT_FALSE(store.startCalculation(FreqImage::ChannelY, FreqImage::PageMode));
}

TEST(FreqImageCalculation, ReceiversMayCallBackWithoutDeadlock) {
  Image source;
  makeSource(source, 9);
  FreqImage store;
  store.setSourceImage(&source);
  int changes = 0;
  int nested = 0;
  // A page: on null it starts the calculation; on an image it asks once more.
  QObject::connect(&store, &FreqImage::freqImageChanged, [&](Channel c, Mode m, const ImageWithLevels *image) {
    // Three changes are expected: null for the first request, the finished image, and the image
    // again for the nested request.
    ++changes;
    if (!image) {
      // Starts a calculation from inside the store's own signal, which would hang if the store
      // emitted while holding a plain lock that this call needs.
      store.startCalculation(c, m);
    } else if (nested++ == 0) {
      store.requestFreqImage(c, m);
      EXPECT_EQ(store.freqImage(c, m), image);
    }
  });
  QObject::connect(&store, &FreqImage::beforeRelease, [&](Channel c, Mode m, Bool &) {
    store.freqImage(c, m);
    store.isCalculating();
  });
  store.requestFreqImage(FreqImage::ChannelAssist, FreqImage::PageMode);
  EXPECT_TRUE(store.isCalculating());
  waitUntilIdle(store);
  EXPECT_EQ(changes, 3);
  EXPECT_NE(store.freqImage(FreqImage::ChannelAssist, FreqImage::PageMode), nullptr);
}

TEST(FreqImageCalculation, TerminateLeavesTheSlotOutdated) {
  Image source;
  makeSource(source, 10);
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    FreqImage store;
    store.setSourceImage(&source);
    SignalLog log(store);
    ASSERT_TRUE(store.startCalculation(FreqImage::ChannelY, FreqImage::PageMode));
    store.terminateCalculation(wait);
    // Only the waiting form promises an idle store on return. After the other one the run may
    // still be ending, so the loop below has to be run in both cases.
    if (wait) {
      EXPECT_FALSE(store.isCalculating());
    }
    waitUntilIdle(store);
    const Event *changed = log.last("changed");
    ASSERT_NE(changed, nullptr);
    // A stopped run still reports its slot, with a null image, so a page is not left waiting.
    EXPECT_EQ(changed->image, nullptr);
    EXPECT_EQ(store.freqImage(FreqImage::ChannelY, FreqImage::PageMode), nullptr);
    // Outdated, so the page can start it again.
    calculate(store, FreqImage::ChannelY, FreqImage::PageMode);
    EXPECT_NE(store.freqImage(FreqImage::ChannelY, FreqImage::PageMode), nullptr);
  }
}

TEST(FreqImageCalculation, DestroyingTheStoreStopsAndWaitsForItsThread) {
  Image source;
  makeSource(source, 11);
  auto store = std::make_unique<FreqImage>();
  store->setSourceImage(&source);
  ASSERT_TRUE(store->startCalculation(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
  // Destroyed while the calculation may still be running, so the destructor itself has to stop the
  // thread and wait for it.
  store.reset();
  // The queued completion was delivered in the destructor: nothing is left to run.
  QCoreApplication::processEvents();
  // There is no value to check: the test passes by neither crashing nor hanging.
  SUCCEED();
}

} // namespace

// An image too narrow for the bands fails its calculation; the store remembers that for this source,
// so that a page does not start it again and again.
TEST(FreqImageCalculation, AFailedCalculationIsRememberedForItsSource) {
  Image source;
  makeSyntheticImage(source, 47, 100, kSampleUInt16, false, false, 3);
  source.updateChecksum();
  FreqImage store;
  store.setSourceImage(&source);
  EXPECT_FALSE(store.calculationFailed(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
  // The helper's check that the start succeeded holds here too: this failure happens during the
  // run, unlike a refused allocation, which makes the start return false.
  calculate(store, FreqImage::ChannelAssist, FreqImage::ProfilePageMode);
  ASSERT_EQ(store.freqImage(FreqImage::ChannelAssist, FreqImage::ProfilePageMode), nullptr);
  EXPECT_TRUE(store.calculationFailed(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
  // Failure is remembered per slot, so another channel may still be tried on the same source.
  EXPECT_FALSE(store.calculationFailed(FreqImage::ChannelY, FreqImage::ProfilePageMode));
  // New pixels may calculate.
  makeSyntheticImage(source, 47, 100, kSampleUInt16, false, false, 4);
  // The new stamp alone ends the remembered failure; the source does not have to be set again.
  source.updateChecksum();
  EXPECT_FALSE(store.calculationFailed(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
}

TEST(FreqImageCalculation, ASuccessfulCalculationIsNoFailure) {
  Image source;
  makeSource(source, 5);
  FreqImage store;
  store.setSourceImage(&source);
  calculate(store, FreqImage::ChannelY, FreqImage::PageMode);
  // A finished run with an image must not leave the failure mark, or a page would stop asking for
  // a slot that works.
  EXPECT_FALSE(store.calculationFailed(FreqImage::ChannelY, FreqImage::PageMode));
}
