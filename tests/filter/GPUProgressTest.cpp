// Tests of the GPU progress monitor: planning and weights, event counting, the timing table, the
// time-based estimate of the polling thread, clean-up after GPU errors and concurrent additions.
#include "engine/filter/GPUProgress.h"

#include "engine/foundation/Atomics.h"
#include "engine/gpu/GPUManager.h"
#include "engine/profiles/NoiseParameters.h"
#include "tests/support/FakeGpuApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using GPUProgress::GPUProgressMonitor;

namespace {

// The injected clock of every monitor here, in microseconds.
std::atomic<int64_t> g_nowUs{0};
int64_t testClock() {
  return g_nowUs.load();
}

/// Events that complete only when the test says so; waits complete them, or throw once the
/// context is marked failed.
class ScriptedEventApi final : public FakeGpuApi {
public:
  uint64_t createEvent(int) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    const uint64_t id = m_next++;
    m_complete[id] = false;
    return id;
  }
  void destroyEvent(uint64_t *event) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_complete.erase(*event);
    *event = 0;
  }
  int getEventStatus(uint64_t event) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    failIfBroken();
    return m_complete[event] ? 1 : 0;
  }
  void waitForGPUEventOnCPU(uint64_t event) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    failIfBroken();
    m_complete[event] = true;
  }

  void complete(uint64_t event) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_complete[event] = true;
  }
  void breakContext() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_broken = true;
  }
  size_t liveEvents() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_complete.size();
  }
  uint64_t created() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_next - 1;
  }

private:
  void failIfBroken() const {
    if (m_broken)
      throw GPUError(GPUError::makeCode(0, 1, gekNativeError, -5), "context lost");
  }

  std::mutex m_mutex;
  std::map<uint64_t, bool> m_complete;
  uint64_t m_next = 1;
  bool m_broken = false;
};

/// A channel's settings: `levels` levels of mode `mode`, every level reducing.
ChannelFilterSettings channel(int64_t mode, int64_t levels) {
  ChannelFilterSettings s{};
  s.qualityMode = mode;
  s.levelCount = levels;
  for (float &a : s.reductionAmount)
    a = 0.5f;
  return s;
}

/// A noise set with every value measured (1.0).
std::unique_ptr<NoiseParameters> measuredNoise() {
  auto p = std::make_unique<NoiseParameters>();
  std::fill(std::begin(p->values), std::end(p->values), 1.0f);
  return p;
}

/// Three channels and their noise sets, started on one monitor.
struct Job {
  ChannelFilterSettings settings[3];
  std::unique_ptr<NoiseParameters> noise[3];
  const NoiseParameters *sets[3];
  Job() {
    for (int c = 0; c < 3; ++c) {
      settings[c] = channel(0, 1);
      noise[c] = measuredNoise();
      sets[c] = noise[c].get();
    }
  }
};

std::vector<int32_t> plannedKinds(const GPUProgressMonitor &m) {
  std::vector<int32_t> kinds;
  for (int64_t i = 0; i < m.plannedCount(); ++i)
    kinds.push_back(m.item(i).kind);
  return kinds;
}

/// Reports every planned pass, as the channel filter does.
void reportPlanned(GPUProgressMonitor &m, bool recordEvent) {
  const int64_t n = m.plannedCount();
  for (int64_t i = 0; i < n; ++i)
    m.addWorkItem(m.item(i).kind, m.item(i).variant, m.item(i).size, 1, recordEvent);
}

/// Waits (without a time assertion) until `done` holds; false when it never does within 10 s.
template <class Pred> bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class GPUProgressTest : public ::testing::Test {
protected:
  void SetUp() override {
    GPUProgress::clearTimingTable();
    g_nowUs = 1000;
  }
  void TearDown() override { GPUProgress::clearTimingTable(); }

  /// Runs one synchronous luminance job of `job` at width x height that takes `us` microseconds.
  void recordDuration(Job &job, int64_t width, int64_t height, int64_t us) {
    std::atomic<float> sink{0.0f};
    GPUProgressMonitor m(&sink, testClock);
    m.start(nullptr, true, true, job.sets, 1.0f, job.settings, width, height);
    reportPlanned(m, true);
    g_nowUs += us;
    m.finish();
    m.stop();
  }

  std::atomic<float> progress{0.0f};
  ScriptedEventApi api;
};

struct PlanCase {
  const char *name;
  ChannelFilterSettings y;
  bool lumaOnly;
  int64_t width, height;
  std::vector<int32_t> kinds;
  std::vector<int64_t> sizes;
};

ChannelFilterSettings detailAndSharpening() {
  ChannelFilterSettings s = channel(4, 3);
  s.detailRecoverySensitivity[0] = 0.5f;
  s.sharpening[1] = 0.3f;
  return s;
}

ChannelFilterSettings reducingOnlyAbove(int64_t levels) {
  ChannelFilterSettings s = channel(2, levels);
  std::fill(std::begin(s.reductionAmount), std::end(s.reductionAmount), 0.0f);
  s.reductionAmount[4] = 0.5f;
  return s;
}

ChannelFilterSettings temporalOnly() {
  ChannelFilterSettings s = reducingOnlyAbove(1);
  s.temporalFactor = 0.25f;
  return s;
}

TEST_F(GPUProgressTest, PlansTheKindsAndSizesOfEveryChannelInOrder) {
  // 64 x 48: levels 64x48, 32x24, 16x12. Mode 4: r1 4, r2 6, r3 12, r5 4, detail flag set.
  const std::vector<PlanCase> cases = {
      {"mode 4, coarsest level first",
       detailAndSharpening(),
       true,
       64,
       48,
       {0, 1, 5, 6, /**/ 0, 1, 2, 5, 6, 7, /**/ 0, 1, 2, 3, 4, 5, 6},
       {192, 192, 192, 192, 768, 768, 768, 768, 768, 768, 3072, 3072, 3072, 3072, 3072, 3072, 3072}},
      {"mode 0 has no directions", channel(0, 2), true, 64, 48, {0, 6, 0, 6}, {768, 768, 3072, 3072}},
      {"mode 1", channel(1, 1), true, 64, 48, {0, 1, 6}, {3072, 3072, 3072}},
      {"mode 3: no scale C", channel(3, 1), true, 64, 48, {0, 1, 2, 5, 6}, {3072, 3072, 3072, 3072, 3072}},
      {"radius 4 needs more than 8 samples", channel(2, 1), true, 8, 9, {0, 6}, {72, 72}},
      {"reduction only above levelCount: skipped", reducingOnlyAbove(2), true, 64, 48, {}, {}},
      {"temporal factor keeps the channel", temporalOnly(), true, 64, 48, {0, 1, 5, 6}, {3072, 3072, 3072, 3072}},
  };
  Job job;
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.name);
    job.settings[0] = c.y;
    GPUProgressMonitor m(&progress, testClock);
    m.start(nullptr, true, c.lumaOnly, job.sets, 1.0f, job.settings, c.width, c.height);
    EXPECT_EQ(plannedKinds(m), c.kinds);
    std::vector<int64_t> sizes;
    for (int64_t i = 0; i < m.plannedCount(); ++i) {
      sizes.push_back(m.item(i).size);
      EXPECT_EQ(m.item(i).variant, c.y.qualityMode);
    }
    EXPECT_EQ(sizes, c.sizes);
    m.stop();
  }
}

TEST_F(GPUProgressTest, UnmeasuredNoiseValuesDropTheirPasses) {
  Job job;
  job.settings[0] = channel(4, 1);
  job.settings[0].detailRecoverySensitivity[0] = 1.0f;
  struct Case {
    const char *name;
    int index;
    float value;
    std::vector<int32_t> kinds;
  } cases[] = {
      {"all measured", 0, 1.0f, {0, 1, 2, 3, 4, 5, 6}},
      {"scale A unmeasured", NoiseParameters::directionNoiseAIndex(4, 0, 0), NoiseParameters::unsetValue, {0, 6}},
      {"scale B unmeasured",
       NoiseParameters::directionNoiseBIndex(4, 0, 0),
       NoiseParameters::unsetValue,
       {0, 1, 3, 4, 5, 6}},
      {"scale C not positive", NoiseParameters::directionNoiseCIndex(4, 0, 0), 0.0f, {0, 1, 2, 5, 6}},
      {"residual unmeasured",
       NoiseParameters::residualNoiseIndex(4, 0),
       NoiseParameters::unsetValue,
       {0, 1, 2, 3, 4, 6}},
      // Other modes' values are not this channel's.
      {"mode 3's scale A",
       NoiseParameters::directionNoiseAIndex(3, 0, 0),
       NoiseParameters::unsetValue,
       {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto noise = measuredNoise();
    noise->values[c.index] = c.value;
    const NoiseParameters *sets[3] = {noise.get(), noise.get(), noise.get()};
    GPUProgressMonitor m(&progress, testClock);
    m.start(nullptr, true, true, sets, 1.0f, job.settings, 64, 48);
    EXPECT_EQ(plannedKinds(m), c.kinds);
    m.stop();
  }
}

TEST_F(GPUProgressTest, PlansYCrCbUnlessLuminanceOnlyAndNormalisesTheWeights) {
  Job job;
  job.settings[0] = channel(0, 1);
  job.settings[1] = channel(1, 1);
  job.settings[2] = channel(0, 1);
  job.settings[2].sharpening[0] = 1.0f;
  GPUProgressMonitor m(&progress, testClock);
  m.start(nullptr, true, false, job.sets, 1.0f, job.settings, 8, 8);
  EXPECT_EQ(plannedKinds(m), (std::vector<int32_t>{0, 6, 0, 6, 0, 6, 7}));
  // 8 x 8 is too small for mode 1's radius 4, so Cr has no directional pass either.
  EXPECT_EQ(m.item(2).variant, 1);
  // Costs per pixel: 0.000618 + 0.0001 (Y), the same for Cr, and 0.000618 + 0.0001 + 0.000526 (Cb).
  const double total = 0.000618 * 3 + 0.0001 * 3 + 0.000526;
  const double expected[] = {0.000618, 0.0001, 0.000618, 0.0001, 0.000618, 0.0001, 0.000526};
  float sum = 0.0f;
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(m.item(i).weight, expected[i] / total, 1e-6) << i;
    sum += m.item(i).weight;
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  m.stop();

  // A grey source plans Y alone; its two passes carry the whole weight.
  GPUProgressMonitor grey(&progress, testClock);
  grey.start(nullptr, true, true, job.sets, 1.0f, job.settings, 8, 8);
  ASSERT_EQ(grey.plannedCount(), 2);
  EXPECT_NEAR(grey.item(0).weight, 0.000618 / 0.000718, 1e-6);
  EXPECT_NEAR(grey.item(0).weight + grey.item(1).weight, 1.0f, 1e-6f);
  EXPECT_NE(grey.jobKey(), m.jobKey());
  grey.stop();
}

TEST_F(GPUProgressTest, SynchronousMonitorAddsTheShareOnceWithoutThreadOrEvents) {
  Job job;
  job.settings[0] = channel(4, 3);
  for (bool viaFinish : {true, false}) {
    SCOPED_TRACE(viaFinish ? "finish, then stop" : "stop alone");
    progress = 0.25f;
    GPUProgressMonitor m(&progress, testClock);
    m.start(&api, true, false, job.sets, 0.5f, job.settings, 64, 48);
    EXPECT_FALSE(m.hasThread());
    reportPlanned(m, true);
    EXPECT_EQ(api.created(), 0u);
    EXPECT_EQ(progress.load(), 0.25f) << "nothing is counted before the item ends";
    if (viaFinish) {
      m.finish();
      EXPECT_NEAR(progress.load(), 0.75f, 1e-6f);
    }
    m.stop();
    EXPECT_NEAR(progress.load(), 0.75f, 1e-6f);
    EXPECT_EQ(m.shownFraction(), 1.0f);
    m.stop();
    EXPECT_NEAR(progress.load(), 0.75f, 1e-6f) << "a second stop adds nothing";
  }
}

TEST_F(GPUProgressTest, CountsCompletedEventsOnlyInOrder) {
  Job job;
  job.settings[0] = channel(4, 1); // kinds 0, 1, 2, 3, 5, 6
  GPUProgressMonitor m(&progress, testClock);
  m.start(&api, false, true, job.sets, 1.0f, job.settings, 64, 48);
  ASSERT_EQ(m.plannedCount(), 6);
  const float w0 = m.item(0).weight;
  const float w1 = m.item(1).weight;
  const float w2 = m.item(2).weight;
  m.addWorkItem(0, 4, 64, 48, true); // event 1
  m.addWorkItem(1, 4, 64, 48, true); // event 2
  api.complete(2);
  m.addWorkItem(2, 4, 64, 48, true); // event 3
  EXPECT_EQ(m.doneWeight(), 0.0f) << "event 2 completed before event 1";
  api.complete(1);
  api.complete(3);
  m.addWorkItem(3, 4, 64, 48, true); // event 4, pending
  EXPECT_FLOAT_EQ(m.doneWeight(), w0 + w1 + w2);
  EXPECT_FLOAT_EQ(progress.load(), w0 + w1 + w2);
  EXPECT_EQ(api.liveEvents(), 1u) << "retired events are destroyed";
  m.addWorkItem(5, 4, 64, 48, true);
  m.addWorkItem(6, 4, 64, 48, true);
  m.finish();
  EXPECT_EQ(api.liveEvents(), 0u);
  EXPECT_FALSE(m.hasThread());
  m.stop();
  EXPECT_NEAR(progress.load(), 1.0f, 1e-6f);
}

TEST_F(GPUProgressTest, TimingTableReplacesTheOldestEntriesWhenFull) {
  Job job;
  // Distinct sizes of one kind of job: 1 x 1 up to 102 x 1.
  for (int64_t w = 1; w <= 100; ++w)
    recordDuration(job, w, 1, 10 * w);
  EXPECT_EQ(GPUProgress::timingEntry(0, 99).size, 100);
  recordDuration(job, 101, 1, 7);
  EXPECT_EQ(GPUProgress::timingEntry(0, 0).size, 101);
  EXPECT_EQ(GPUProgress::timingEntry(0, 0).timeUs, 7);
  EXPECT_EQ(GPUProgress::timingEntry(0, 1).size, 2);
  recordDuration(job, 102, 1, 9);
  EXPECT_EQ(GPUProgress::timingEntry(0, 1).size, 102);
  // The same job again updates its own entry and moves no cursor.
  recordDuration(job, 50, 1, 11);
  EXPECT_EQ(GPUProgress::timingEntry(0, 49).timeUs, 11);
  recordDuration(job, 103, 1, 13);
  EXPECT_EQ(GPUProgress::timingEntry(0, 2).size, 103);
}

TEST_F(GPUProgressTest, SecondRunShowsTimeBasedProgressBeforeAnyEventCompletes) {
  Job job;
  job.settings[0] = channel(4, 2);
  const float scale = 0.5f;
  {
    // First run: no earlier timing, so the clock alone moves nothing.
    GPUProgressMonitor m(&progress, testClock);
    m.start(&api, false, true, job.sets, scale, job.settings, 64, 48);
    reportPlanned(m, true);
    g_nowUs += 400000;
    m.poll();
    EXPECT_EQ(progress.load(), 0.0f);
    g_nowUs += 600000;
    m.finish();
    m.stop();
  }
  EXPECT_EQ(GPUProgress::timingEntry(0, 0).timeUs, 1000000);
  progress = 0.0f;
  {
    GPUProgressMonitor m(&progress, testClock);
    m.start(&api, false, true, job.sets, scale, job.settings, 64, 48);
    ASSERT_TRUE(m.hasThread());
    reportPlanned(m, true);
    std::vector<float> seen{progress.load()};
    // Half the earlier duration: the polling thread shows half the share.
    g_nowUs += 500000;
    ASSERT_TRUE(eventually([&] { return m.shownFraction() >= 0.5f; }));
    seen.push_back(progress.load());
    EXPECT_NEAR(seen.back(), 0.25f, 1e-6f);
    EXPECT_EQ(m.doneWeight() > 0.0f, true) << "the passes the estimate covers are counted";
    // Past the estimate the thread waits for the events.
    g_nowUs += 2000000;
    m.poll();
    seen.push_back(progress.load());
    for (uint64_t e = 1; e <= api.created(); ++e)
      api.complete(e);
    m.finish();
    seen.push_back(progress.load());
    m.stop();
    seen.push_back(progress.load());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    for (float v : seen)
      EXPECT_LE(v, scale + 1e-6f);
    EXPECT_NEAR(seen.back(), scale, 1e-6f);
  }
}

TEST_F(GPUProgressTest, EstimateScalesTheTimingOfTheNearestSize) {
  Job job;
  // Same kinds (mode 0 plans 0 and 6 at any size): 768 pixels took 0.1 s, 3072 pixels 1 s.
  recordDuration(job, 32, 24, 100000);
  recordDuration(job, 64, 48, 1000000);
  GPUProgressMonitor m(&progress, testClock);
  m.start(&api, false, true, job.sets, 1.0f, job.settings, 64, 40);
  // 2560 pixels are nearest 3072: expected 2560 x 1 s / 3072 = 833,333 us. Scaled from the 768
  // entry the item would be long overdue and show nothing.
  g_nowUs += 416666;
  m.poll();
  EXPECT_NEAR(m.shownFraction(), 0.5f, 1e-5f);
  EXPECT_EQ(m.doneWeight(), 0.0f) << "the first pass holds 86 % of the weight";
  m.stop();
  EXPECT_NEAR(progress.load(), 1.0f, 1e-6f);
}

TEST_F(GPUProgressTest, AnItemCountedByTheEstimateIsNotCountedAgain) {
  Job job;
  job.settings[0] = channel(4, 1);
  recordDuration(job, 64, 48, 1000000);
  GPUProgressMonitor m(&progress, testClock);
  m.start(&api, false, true, job.sets, 1.0f, job.settings, 64, 48);
  reportPlanned(m, true);
  // 90 % of the time: the estimate counts kinds 0, 1 and 2 (59 % of the weight); kind 3 would pass 90 %.
  g_nowUs += 900000;
  m.poll();
  const float counted = m.doneWeight();
  EXPECT_GT(counted, 0.5f);
  EXPECT_NEAR(m.shownFraction(), 0.9f, 1e-6f);
  for (uint64_t e = 1; e <= api.created(); ++e)
    api.complete(e);
  m.finish();
  // Every weight entered once: the sum of the weights, never more.
  EXPECT_NEAR(m.doneWeight(), 1.0f, 1e-6f);
  EXPECT_LE(m.shownFraction(), 1.0f);
  m.stop();
  EXPECT_NEAR(progress.load(), 1.0f, 1e-6f);
}

TEST_F(GPUProgressTest, StopAfterAGpuErrorStillAddsTheShareAndJoinsTheThread) {
  Job job;
  job.settings[0] = channel(4, 1);
  GPUProgressMonitor m(&progress, testClock);
  m.start(&api, false, true, job.sets, 0.5f, job.settings, 64, 48);
  m.addWorkItem(0, 4, 64, 48, true);
  // The next pass fails: the context is gone before the second report.
  api.breakContext();
  EXPECT_THROW(m.addWorkItem(1, 4, 64, 48, true), GPUError);
  EXPECT_NO_THROW(m.stop());
  EXPECT_FALSE(m.hasThread());
  EXPECT_NEAR(progress.load(), 0.5f, 1e-6f);
  EXPECT_EQ(api.liveEvents(), 0u) << "the pending events are released";
  EXPECT_EQ(GPUProgress::timingEntry(0, 0).size, 0) << "a failed job stores no duration";
}

TEST_F(GPUProgressTest, FinishPassesTheGpuErrorOfItsWaitsOn) {
  Job job;
  GPUProgressMonitor m(&progress, testClock);
  m.start(&api, false, true, job.sets, 1.0f, job.settings, 8, 8);
  m.addWorkItem(0, 0, 8, 8, true);
  api.breakContext();
  EXPECT_THROW(m.finish(), GPUError);
  m.stop();
  EXPECT_NEAR(progress.load(), 1.0f, 1e-6f);
}

class DeviceIndexManager final : public GPUManager {
public:
  int deviceIndexOfThread() override { return 3; }
};

TEST_F(GPUProgressTest, TimingsAreKeptPerDevice) {
  DeviceIndexManager manager;
  gpuManager = &manager;
  Job job;
  recordDuration(job, 16, 16, 500);
  gpuManager = nullptr;
  EXPECT_EQ(GPUProgress::timingEntry(3, 0).size, 256);
  EXPECT_EQ(GPUProgress::timingEntry(0, 0).size, 0);
}

// Dyadic shares keep every partial sum exact, so any lost addition shows as a difference.
TEST_F(GPUProgressTest, MonitorPollingThreadAndProcessorRunnersAddConcurrentlyWithoutLoss) {
  Job job;
  // 2^20 us earlier: a clock step of 1024 us moves the estimate by exactly 1/1024.
  constexpr int64_t kExpectedUs = int64_t(1) << 20;
  recordDuration(job, 64, 48, kExpectedUs);
  constexpr int kRunners = 8;
  constexpr int64_t kMaxSteps = 100000;
  constexpr float kStep = 1.0f / 1024.0f;
  GPUProgressMonitor m(&progress, testClock);
  m.start(&api, false, true, job.sets, 0.5f, job.settings, 64, 48);
  ASSERT_TRUE(m.hasThread());
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<int64_t> steps{0};
  std::vector<std::thread> runners;
  for (int r = 0; r < kRunners; ++r) {
    runners.emplace_back([&] {
      while (!go.load())
        std::this_thread::yield();
      int64_t count = 0;
      while (!done.load() && count < kMaxSteps) {
        atomicAdd(progress, kStep);
        ++count;
      }
      steps += count;
    });
  }
  go = true;
  // Below the first pass's weight (0.86) the estimate alone moves: 1/1024 of the share a step, from
  // this thread and from the polling thread.
  for (int k = 1; k <= 850; ++k) {
    g_nowUs += kExpectedUs / 1024;
    m.poll();
  }
  done = true;
  for (std::thread &t : runners)
    t.join();
  EXPECT_EQ(m.shownFraction(), 850.0f / 1024.0f);
  m.stop();
  EXPECT_EQ(progress.load(), float(steps.load()) * kStep + 0.5f);
}

} // namespace
