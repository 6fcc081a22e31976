// FreqImage: slots, staleness, release with veto, allocation failure and the calculation thread.
#include "task/FreqImage.h"

#include "engine/foundation/SystemAllocatorSeam.h"
#include "engine/foundation/ZICriticalSectionChecked.h"
#include "task/ZEThread.h"
#include "tests/support/FilterRunDoubles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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
  int channel = 0;
  int mode = 0;
  const ImageWithLevels *image = nullptr;
};

/// Records every signal of a store; `deny` answers `beforeRelease` per slot.
struct SignalLog {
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
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event &e : events)
      if (e.name != "beforeRelease")
        out.push_back(e.name);
    return out;
  }
  const Event *last(const std::string &name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name)
        return &*it;
    return nullptr;
  }
  std::vector<Event> events;
  std::set<int> deny;
};

/// Runs the toolkit loop until the store has no calculation (or 20 s pass).
void waitUntilIdle(FreqImage &store) {
  QElapsedTimer timer;
  timer.start();
  while (store.isCalculating() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  ASSERT_FALSE(store.isCalculating());
}

/// Refuses system allocations from `threshold` bytes up once `allowed` of them were granted, and
/// tracks the big blocks still live. No host allocator is installed in this test program.
class BigBlockSeam {
public:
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
    if (size < state().threshold)
      return std::malloc(size);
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
  const uint64_t plane = 128 * 96 * sizeof(float);
  {
    // Two of the three work images are granted, the third is refused.
    BigBlockSeam seam(plane, 2);
    EXPECT_FALSE(store.startCalculation(FreqImage::ChannelAssist, FreqImage::ProfilePageMode));
    EXPECT_EQ(BigBlockSeam::refused(), 1);
    EXPECT_EQ(BigBlockSeam::liveBigBlocks(), 0u);
  }
  EXPECT_FALSE(store.isCalculating());
  const Event *failed = log.last("allocateFailed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->channel, FreqImage::ChannelAssist);
  EXPECT_EQ(failed->mode, FreqImage::ProfilePageMode);
  EXPECT_EQ(log.last("inProgress"), nullptr);
  EXPECT_EQ(store.freqImage(FreqImage::ChannelAssist, FreqImage::ProfilePageMode), nullptr);
  // The slot stays outdated, so the next request starts again.
  {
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
  EXPECT_EQ(log.names(), (std::vector<std::string>{"beforeStarted", "allocateFailed"}));
  EXPECT_EQ(log.events.back().channel, FreqImage::ChannelCr);
  EXPECT_FALSE(store.isCalculating());
}

} // namespace
