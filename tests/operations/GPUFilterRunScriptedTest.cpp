// Whole filter runs with a device slot of the scripted back end beside the processor runners: the
// device's items land in the output, progress rises to 1, and every stack, count and slot is given back.
#include "engine/operations/FilterRuns.h"

#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/operations/WorkItemSet.h"
#include "tests/support/ErrorLogCapture.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/GpuLayerFixture.h"
#include "tests/support/ScriptedGpuModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kWidth = 256;
constexpr int64_t kHeight = 192;
constexpr int64_t kProcessorThreads = 4;
// Beyond every value the synthetic scene reaches after filtering, and not the device's mark.
constexpr uint8_t kSentinel = 0xFF;

struct ThreadCountScope {
  explicit ThreadCountScope(int64_t n) : saved(processorThreadCount()) { setProcessorThreadCount(n); }
  ~ThreadCountScope() { setProcessorThreadCount(saved); }
  int64_t saved;
};

/// A measured profile made once per process on small planes (slow under the sanitizers).
const DeviceNoiseProfile &measuredProfile() {
  static const std::unique_ptr<DeviceNoiseProfile> profile = [] {
    auto made = std::make_unique<DeviceNoiseProfile>();
    makeMeasuredProfile(*made, 4.0f, 1, 64);
    return made;
  }();
  return *profile;
}

/// Samples of a 16-bit output, plane after plane.
std::vector<uint16_t> samples(const Image &image) {
  std::vector<uint16_t> all;
  const size_t n = static_cast<size_t>(image.width * image.height);
  for (int k = 0; k < 3; ++k) {
    const size_t at = all.size();
    all.resize(at + n);
    std::memcpy(all.data() + at, image.planes[k], 2 * n);
  }
  return all;
}

/// Polls the engine's progress until told to stop.
class ProgressPoller {
public:
  explicit ProgressPoller(NoiseEngine &engine)
      : m_thread([this, &engine] {
          while (!m_done.load()) {
            m_seen.push_back(readProgressCounter(&engine));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ProgressPoller() { join(); }
  ProgressPoller(const ProgressPoller &) = delete;
  ProgressPoller &operator=(const ProgressPoller &) = delete;
  const std::vector<float> &join() {
    m_done = true;
    if (m_thread.joinable())
      m_thread.join();
    return m_seen;
  }

private:
  std::atomic<bool> m_done{false};
  std::vector<float> m_seen;
  std::thread m_thread;
};

class GPUFilterRunScriptedTest : public ::testing::Test {
protected:
  GPUFilterRunScriptedTest() : layer({smallDevice()}, {}), modules(*layer.cuda(), 0) {
    run.profile->copyFrom(measuredProfile());
    makeSyntheticImage(source, kWidth, kHeight, kSampleUInt16, false, false, 7);
    engine().buildLevelTables(false);
    engine().prepareRunParameters(false);
    // As on an engine thread: the monitor records events and its polling thread runs.
    engine().noGpuProgressThread = 0;
  }

  // 5 % of 64 MiB holds fewer pixels than one tile: the device takes single tiles, so a run has
  // several device items.
  static ScriptedDevice smallDevice() {
    ScriptedDevice device;
    device.totalBytes = int64_t{64} << 20;
    return device;
  }

  NoiseEngine &engine() { return *run.engine; }

  void configure(bool onlyGpu) {
    GPUSettings settings = liveGPUSettings;
    settings.deviceEnabled[0] = 1;
    settings.memoryPercent[0] = 5;
    settings.enabledDeviceCount = 1;
    settings.slotsPerDevice = 1;
    settings.useOnlyGPU = onlyGpu ? 1 : 0;
    ASSERT_TRUE(layer.manager().applySettings(settings, true));
  }

  /// The whole source through the run skeleton on stacks the test keeps; true when it finished.
  bool runWhole(Image &output, int64_t workers, std::vector<float> &seen) {
    MallocWorkItemSet set(WorkItemSet::poolCapacityFor(kWidth, kHeight, engine().tileSide, engine().tileSide));
    set.plan(kWidth, kHeight, engine().tileSide, engine().tileSide, engine().tileBorder, WorkItemSet::kMinOuterSize, 0,
             0, kWidth, kHeight, 1, false);
    output.allocate(kWidth, kHeight, kSampleUInt16, false, false, false);
    for (int k = 0; k < 3; ++k)
      std::memset(output.planes[k], kSentinel, static_cast<size_t>(2 * kWidth * kHeight));
    FilterRunImages images;
    images.source = &source;
    images.reference = &source;
    images.output = &output;
    stacks = std::make_unique<GrowingMemoryStack[]>(static_cast<size_t>(workers));
    engine().cancelRequested.store(0);
    resetProgressCounter(&engine());
    engine().progressWeight = 1.0f;
    bool ok = false;
    {
      ProgressPoller poller(engine());
      ok = runFilterSkeleton(engine(), images, set, stacks.get(), workers);
      seen = poller.join();
    }
    for (int64_t k = 0; k < workers; ++k) {
      EXPECT_EQ(stacks[k].depth(), 0) << "host stack " << k;
      EXPECT_EQ(stacks[k].top(0), 0) << "host stack " << k;
      EXPECT_EQ(stacks[k].top(1), 0) << "host stack " << k;
    }
    return ok;
  }

  /// Nothing held after a run: both runner counts 0, the slot free, its device stack empty.
  void expectBalanced() {
    EXPECT_EQ(engine().activeCpuRunners.load(), 0);
    EXPECT_EQ(engine().activeGpuRunners.load(), 0);
    EXPECT_EQ(gpuManager->countFreeDeviceSlots(0), 1u);
    GPUMemoryStack *deviceStack = nullptr;
    int api = 0;
    ASSERT_TRUE(gpuManager->acquireDeviceSlot(deviceStack, api, 0, true, true));
    ASSERT_NE(deviceStack, nullptr);
    EXPECT_EQ(deviceStack->depth(), 0);
    EXPECT_EQ(deviceStack->elemCount(), 0);
    gpuManager->releaseDeviceSlot(true);
  }

  /// The same run with no GPU layer in sight; no sample holds the sentinel.
  std::vector<uint16_t> processorOnly(int64_t workers) {
    GPUManager *saved = gpuManager;
    gpuManager = nullptr;
    Image cpu;
    std::vector<float> ignored;
    EXPECT_TRUE(runWhole(cpu, workers, ignored));
    gpuManager = saved;
    std::vector<uint16_t> all = samples(cpu);
    EXPECT_EQ(std::count(all.begin(), all.end(), uint16_t(0xFFFF)), 0);
    return all;
  }

  /// Samples from the device (its mark where the processor-only run has another value); fails
  /// for a sample that is neither the processor's nor the mark.
  static int64_t deviceSamples(const std::vector<uint16_t> &all, const std::vector<uint16_t> &expected) {
    int64_t fromDevice = 0, other = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == expected[i])
        continue;
      if (all[i] == ScriptedGpuModules::kMark16)
        ++fromDevice;
      else
        ++other;
    }
    EXPECT_EQ(other, 0);
    return fromDevice;
  }

  static void expectRisingToOne(const std::vector<float> &seen, float last) {
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_NEAR(last, 1.0f, 1e-4f);
    if (!seen.empty()) {
      EXPECT_LE(seen.back(), last);
    }
  }

  ScriptedGpuLayer layer;
  // After the layer: the modules go back before it stops.
  ScriptedGpuModules modules;
  EngineWithOwnProfile run;
  Image source;
  std::unique_ptr<GrowingMemoryStack[]> stacks;
};

// "Use only GPU": the device runner alone takes every item, each downloaded into its own place.
TEST_F(GPUFilterRunScriptedTest, DeviceOnlyRunWritesEveryPixelFromTheDevice) {
  configure(true);
  resetGpuFilterRunCounters();
  const int64_t launchesBefore = layer.cuda()->kernelLaunches.load();
  Image out;
  std::vector<float> seen;
  ASSERT_TRUE(runWhole(out, 1, seen));
  EXPECT_GT(gpuFilterRunCounters().items.load(), 1);
  EXPECT_GT(layer.cuda()->kernelLaunches.load(), launchesBefore);
  EXPECT_EQ(engine().gpuErrorFlag.load(), 0);
  const std::vector<uint16_t> all = samples(out);
  EXPECT_EQ(std::count(all.begin(), all.end(), ScriptedGpuModules::kMark16), int64_t(all.size()));
  expectRisingToOne(seen, readProgressCounter(&engine()));
  expectBalanced();
}

// Processor runners beside the device slot: every sample is the processor-only run's or the
// device's mark, and the mark is there exactly when the device finished items.
TEST_F(GPUFilterRunScriptedTest, MixedRunWritesEveryPixelAndReleasesEverything) {
  ThreadCountScope threads(kProcessorThreads);
  const std::vector<uint16_t> expected = processorOnly(kProcessorThreads);
  configure(false);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    resetGpuFilterRunCounters();
    Image out;
    std::vector<float> seen;
    ASSERT_TRUE(runWhole(out, kProcessorThreads, seen));
    EXPECT_EQ(engine().gpuErrorFlag.load(), 0);
    const std::vector<uint16_t> all = samples(out);
    const int64_t fromDevice = deviceSamples(all, expected);
    EXPECT_EQ(std::count(all.begin(), all.end(), uint16_t(0xFFFF)), 0);
    // Which items the device took depends on the threads' timing; that its items reached the
    // output does not.
    const int64_t deviceItems = gpuFilterRunCounters().items.load();
    EXPECT_EQ(deviceItems > 0, fromDevice > 0);
    RecordProperty("device_items_pass_" + std::to_string(pass), int(deviceItems));
    expectRisingToOne(seen, readProgressCounter(&engine()));
    expectBalanced();
  }
}

// A launch failing in the second device item: the item goes back, the processor finishes the
// image, the first item's pixels stay, and progress ends at 1 without counting the failed item twice.
TEST_F(GPUFilterRunScriptedTest, LaunchFailureInSecondItemFallsBackWithProgressAtOne) {
  const std::vector<uint16_t> expected = processorOnly(1);
  configure(true);
  // A clean run tells how many launches one item makes.
  {
    resetGpuFilterRunCounters();
    resetGPUSiteCallCounts();
    Image out;
    std::vector<float> seen;
    ASSERT_TRUE(runWhole(out, 1, seen));
  }
  const uint64_t perItem = gpuSiteCallCount(GPUFaultSite::launch) / uint64_t(gpuFilterRunCounters().items.load());
  ASSERT_GT(perItem, 2u);
  gpuDeviceManager()->resetErrorCounts();
  engine().clearGpuErrorFlag();
  resetGpuFilterRunCounters();
  injectGPUFault(GPUFaultSite::launch, perItem + perItem / 2, false);
  Image out;
  std::vector<float> seen;
  bool ok = false;
  std::string text;
  {
    ErrorLogCapture log;
    ok = runWhole(out, 1, seen);
    text = log.text();
  }
  clearGPUFaults();
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("Continuing processing this image using CPU only..."), std::string::npos) << text;
  EXPECT_EQ(engine().gpuErrorFlag.load(), 1);
  EXPECT_EQ(deviceErrorCounts[0], 1u);
  EXPECT_EQ(gpuFilterRunCounters().items.load(), 1);
  const std::vector<uint16_t> all = samples(out);
  EXPECT_GT(deviceSamples(all, expected), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), uint16_t(0xFFFF)), 0);
  // Taking back the failed item's part is the one step down; the run never shows more than all.
  EXPECT_NEAR(readProgressCounter(&engine()), 1.0f, 1e-4f);
  for (float value : seen)
    ASSERT_LE(value, 1.0f + 1e-4f);
  expectBalanced();
}

} // namespace
