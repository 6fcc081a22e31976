// The GPU stage of the filter runs on the OpenCL CPU device: item capacity and run tables, the
// fall-back after device errors, stops during a device item, and agreement with the processor runs.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRows.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/operations/MeasuredScene.h"
#include "tests/operations/RandomPresetRecords.h"
#include "tests/support/ErrorLogCapture.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ForwardingGpuApi.h"
#include "tests/support/PoclGpuFixture.h"
#include "tests/support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Forwards to the device's back end. Records the sizes of host-to-device copies, can pretend a
/// device of `fakeTotalBytes` (0: the real one) and runs `onHtoD` before each such copy.
class RecordingGpuApi final : public ForwardingGpuApi {
public:
  explicit RecordingGpuApi(GPUApi &inner) : ForwardingGpuApi(inner) {}

  std::mutex mutex;
  std::vector<uint64_t> htodSizes;
  std::atomic<int64_t> fakeTotalBytes{0};
  std::function<void(uint64_t size)> onHtoD;

  std::vector<uint64_t> sizes() {
    std::lock_guard<std::mutex> lock(mutex);
    return htodSizes;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    htodSizes.clear();
  }

  void memcpyHtoD(const void *h, uint64_t b, uint64_t o, uint64_t s) override {
    note(s);
    m.memcpyHtoD(h, b, o, s);
  }
  void memcpyHtoDRect(const void *h, uint64_t b, uint64_t o, const GPUCopyRect &r) override {
    note(r.widthBytes * r.rows);
    m.memcpyHtoDRect(h, b, o, r);
  }
  void getDeviceMemory(int d, int64_t u, int64_t &t, int64_t &f) override {
    m.getDeviceMemory(d, u, t, f);
    if (fakeTotalBytes.load() > 0) {
      t = fakeTotalBytes.load();
      f = -1;
    }
  }

private:
  void note(uint64_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      htodSizes.push_back(size);
    }
    if (onHtoD)
      onHtoD(size);
  }
};

struct ThreadCountScope {
  explicit ThreadCountScope(int64_t n) : saved(processorThreadCount()) { setProcessorThreadCount(n); }
  ~ThreadCountScope() { setProcessorThreadCount(saved); }
  int64_t saved;
};

size_t countOccurrences(const std::string &text, const std::string &needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// Beyond every value the synthetic scenes reach after filtering (255 on the 8-bit scale).
constexpr uint8_t kSentinel = 0xFF;

void fillSentinel(Image &image, const Image &like, SampleType type) {
  image.allocate(like.width, like.height, type, like.gray, false, false);
  for (int k = 0; k < (like.gray ? 1 : 3); ++k)
    std::memset(image.planes[k], kSentinel, static_cast<size_t>(like.width * like.height * image.bytesPerSample));
}

/// Samples still holding the sentinel in every byte.
int64_t sentinelSamples(const Image &image) {
  int64_t count = 0;
  const int64_t bps = image.bytesPerSample;
  for (int k = 0; k < (image.gray ? 1 : 3); ++k)
    for (int64_t i = 0; i < image.width * image.height; ++i) {
      const uint8_t *p = image.planes[k] + i * bps;
      count += std::all_of(p, p + bps, [](uint8_t b) { return b == kSentinel; }) ? 1 : 0;
    }
  return count;
}

/// How far two outputs lie apart, in steps of the output's own scale (1 LSB; float on the 8-bit scale).
struct Agreement {
  double withinOneStep = 0.0;
  double meanDifference = 0.0;
  double maxDifference = 0.0;
};

Agreement compareOutputs(const Image &a, const Image &b) {
  std::vector<float> fa(static_cast<size_t>(a.width * a.height)), fb(fa.size());
  // Conversion to float puts 16-bit samples on the 8-bit scale: one 16-bit step is 1/257.
  const double step = a.sampleType == kSampleUInt16 ? 1.0 / 257.0 : 1.0;
  Agreement r;
  int64_t within = 0, n = 0;
  for (int k = 0; k < (a.gray ? 1 : 3); ++k) {
    convertSampleRows(a.planes[k], a.sampleType, a.width * a.bytesPerSample, fa.data(), kSampleFloat, a.width * 4,
                      a.width, a.height);
    convertSampleRows(b.planes[k], b.sampleType, b.width * b.bytesPerSample, fb.data(), kSampleFloat, b.width * 4,
                      b.width, b.height);
    for (size_t i = 0; i < fa.size(); ++i) {
      const double d = std::fabs(double(fa[i]) - double(fb[i])) / step;
      within += d <= 1.0 + 1e-6 ? 1 : 0;
      r.meanDifference += d;
      r.maxDifference = std::max(r.maxDifference, d);
      ++n;
    }
  }
  r.withinOneStep = double(within) / double(n);
  r.meanDifference /= double(n);
  return r;
}

class GPUFilterRunTest : public PoclGpuTest {
protected:
  void SetUp() override {
    setenv("ZI_HEADLESS", "1", 1);
    slotsPerDevice = 1;
    PoclGpuTest::SetUp();
    if (!ready())
      return;
    gpuDeviceManager()->resetErrorCounts();
    m_saved = gpuApiTable[1];
    recorder = std::make_unique<RecordingGpuApi>(*m_saved);
    gpuApiTable[1] = recorder.get();
    resetGpuFilterRunCounters();
  }
  void TearDown() override {
    if (m_saved)
      gpuApiTable[1] = m_saved;
    PoclGpuTest::TearDown();
  }

  /// Every device enabled at `percent` per cent, one slot, the processor filtering too unless `onlyGpu`.
  void configure(uint64_t percent, bool onlyGpu) {
    GPUSettings settings = liveGPUSettings;
    for (int i = 0; i < settings.deviceCount; ++i) {
      settings.deviceEnabled[i] = 1;
      settings.memoryPercent[i] = percent;
    }
    settings.enabledDeviceCount = settings.deviceCount;
    settings.useOnlyGPU = onlyGpu ? 1 : 0;
    ASSERT_TRUE(gpuDeviceManager()->applySettings(settings, true));
  }

  /// The same run with no GPU layer in sight, on two processor threads.
  void processorOnly(Scene &scene, Image &out, SampleType type, bool viaFilter = false) {
    GPUManager *saved = gpuManager;
    gpuManager = nullptr;
    ThreadCountScope threads(2);
    if (viaFilter)
      EXPECT_TRUE(filter(scene.engine(), scene.source, scene.source, out, type, nullptr, nullptr, nullptr, false));
    else
      EXPECT_TRUE(filterAll(scene.engine(), scene.source, out, type));
    gpuManager = saved;
  }

  /// After a run: nothing held, no device buffer left on the slot's stack.
  void expectBalanced(NoiseEngine &engine) {
    EXPECT_EQ(engine.activeCpuRunners.load(), 0);
    EXPECT_EQ(engine.activeGpuRunners.load(), 0);
    EXPECT_EQ(gpuManager->countFreeDeviceSlots(0), 1u);
    ASSERT_TRUE(acquireSlot());
    EXPECT_EQ(stack()->depth(), 0);
    EXPECT_EQ(stack()->elemCount(), 0);
    releaseSlot();
  }

  std::unique_ptr<RecordingGpuApi> recorder;

private:
  GPUApi *m_saved = nullptr;
};

TEST_F(GPUFilterRunTest, CapacityAndRunTablesFollowDeviceAndPreset) {
  if (!ready())
    return;
  configure(5, true);
  struct Case {
    const char *name;
    int64_t fakeDeviceBytes; // 0: PoCL's own, far above these images' needs
    SampleType outType;
    bool detail;
  };
  // 16 MiB at 5 per cent holds about 2000 pixels at 400 bytes: below any padded tile.
  // Detail recovery (the block-matching tables) only where it is asked for: it is slow under the
  // sanitizers.
  const Case cases[] = {
      {"tiny device, detail off", int64_t(16) << 20, kSampleUInt16, false},
      {"image under budget", 0, kSampleUInt16, true},
      {"float output, detail off", 0, kSampleFloat, false},
  };
  constexpr int64_t kWidth = 176;
  constexpr int64_t kHeight = 120;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 176 x 120 x 2 bytes is no table size.
    Scene scene(kWidth, kHeight, kSampleUInt16);
    scene.run.preset.detailRecoveryOn = c.detail ? 1 : 0;
    scene.run.preset.detailRecoveryAmount = c.detail ? 0.5f : 0.0f;
    scene.engine().buildLevelTables(false);
    scene.engine().prepareRunParameters(false);
    bool anyDetail = false;
    for (const ChannelFilterSettings &s : scene.engine().channelSettings)
      for (int64_t j = 0; j < s.levelCount; ++j)
        anyDetail = anyDetail || s.detailRecoverySensitivity[j] > 0.0f;
    ASSERT_EQ(anyDetail, c.detail) << "the preset does not set up the case";
    MallocWorkItemSet planned(
        WorkItemSet::poolCapacityFor(kWidth, kHeight, scene.engine().tileSide, scene.engine().tileSide));
    planned.plan(kWidth, kHeight, scene.engine().tileSide, scene.engine().tileSide, scene.engine().tileBorder,
                 WorkItemSet::kMinOuterSize, 0, 0, kWidth, kHeight, 1, false);
    const int64_t A = largestItemArea(planned);

    recorder->fakeTotalBytes = c.fakeDeviceBytes;
    recorder->clear();
    gpuDeviceManager()->resetErrorCounts();
    resetGpuFilterRunCounters();
    Image out;
    testing::internal::CaptureStdout();
    const bool ok = filterAll(scene.engine(), scene.source, out, c.outType);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const std::vector<uint64_t> sizes = recorder->sizes();
    ASSERT_FALSE(sizes.empty());
    const uint64_t ditherBytes = uint64_t(kOutputDitherTableSize) * 4;
    const int64_t ditherUploads = std::count(sizes.begin(), sizes.end(), ditherBytes);
    EXPECT_EQ(ditherUploads, c.outType == kSampleFloat ? 0 : 1);
    // The item uploads come in threes of one size (planes 0, 1, 2); what goes before them are the
    // run's tables.
    size_t first = 0;
    while (first + 2 < sizes.size() &&
           !(sizes[first] != ditherBytes && sizes[first] == sizes[first + 1] && sizes[first] == sizes[first + 2]))
      ++first;
    ASSERT_LT(first + 2, sizes.size()) << "no item was uploaded";
    int64_t otherUploads = 0;
    for (size_t i = 0; i < first; ++i)
      otherUploads += sizes[i] != ditherBytes ? 1 : 0;
    uint64_t largestUpload = 0;
    for (size_t i = first; i < sizes.size(); ++i)
      largestUpload = std::max(largestUpload, sizes[i] / 2);
    if (c.fakeDeviceBytes > 0) {
      EXPECT_EQ(gpuFilterRunCounters().capacity.load(), A);
      EXPECT_LE(largestUpload, uint64_t(A));
    } else {
      // One item of the whole image: its three planes go up packed.
      EXPECT_EQ(gpuFilterRunCounters().capacity.load(), kWidth * kHeight);
      EXPECT_EQ(sizes[first], uint64_t(kWidth * kHeight * 2));
    }
    // The block-matching tables are the only other host-to-device copies of a run.
    if (c.detail)
      EXPECT_GT(otherUploads, 0);
    else
      EXPECT_EQ(otherUploads, 0);
  }
}

// After the fall-back the device serves the next run; also when the failure was sticky, so that
// the slot's release failed as well and its context was lost.
TEST_F(GPUFilterRunTest, InjectedFailuresFallBackToProcessorOutputAndProgress) {
  if (!ready())
    return;
  configure(5, true);
  struct Case {
    const char *name;
    GPUFaultSite site;
    SampleType type;
    bool releaseFails;
  };
  // The float run's first copy is the first plane upload: the item fails before its monitor starts.
  const Case cases[] = {{"first launch", GPUFaultSite::launch, kSampleUInt16, false},
                        {"first upload", GPUFaultSite::copy, kSampleFloat, false},
                        {"first launch and the release", GPUFaultSite::launch, kSampleUInt16, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(180, 140, c.type);
    scene.run.preset.detailRecoveryAmount = 0.0f;
    Image cpu;
    processorOnly(scene, cpu, c.type);
    const float cpuProgress = readProgressCounter(&scene.engine());
    gpuDeviceManager()->resetErrorCounts();
    scene.engine().clearGpuErrorFlag();
    resetGPUSiteCallCounts();
    resetGpuFilterRunCounters();
    injectGPUFault(c.site, 1, false);
    if (c.releaseFails)
      injectGPUFault(GPUFaultSite::release, 1, false);
    Image out;
    ErrorLogCapture log;
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, c.type));
    const std::string text = log.text();
    clearGPUFaults();
    EXPECT_EQ(countOccurrences(text, "Continuing processing this image using CPU only..."), 1u) << text;
    EXPECT_EQ(countOccurrences(text, "releaseContext"), c.releaseFails ? 1u : 0u) << text;
    EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 1);
    EXPECT_EQ(deviceErrorCounts[0], 1u);
    EXPECT_EQ(gpuFilterRunCounters().items.load(), 0);
    EXPECT_TRUE(samePlanes(out, cpu));
    EXPECT_NEAR(readProgressCounter(&scene.engine()), cpuProgress, 1e-5);
    if (c.site == GPUFaultSite::copy) {
      EXPECT_EQ(gpuSiteCallCount(GPUFaultSite::launch), 0u);
    }
    expectBalanced(scene.engine());

    scene.engine().clearGpuErrorFlag();
    resetGpuFilterRunCounters();
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, c.type));
    EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 0);
    EXPECT_GT(gpuFilterRunCounters().items.load(), 0) << "the device serves the next run";
  }
}

TEST_F(GPUFilterRunTest, ThirdFailingRunDisablesDeviceAndHalvesTileBudget) {
  if (!ready())
    return;
  configure(5, true);
  Scene scene(160, 120, kSampleUInt8);
  // The tile budget of the host's tiled filtering with a device enabled, then without.
  const auto firstTileArea = [&scene] {
    scene.engine().beginTiledFilter(3000, 2000, 0, 0, 3000, 2000);
    int64_t ix, iy, iw, ih, ox, oy, ow, oh;
    EXPECT_TRUE(scene.engine().nextTile(ix, iy, iw, ih, ox, oy, ow, oh));
    scene.engine().endTiledFilter();
    return iw * ih;
  };
  const int64_t withDevice = firstTileArea();
  EXPECT_GT(withDevice, 2097152);
  EXPECT_LE(withDevice, 4194304);
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    scene.engine().clearGpuErrorFlag();
    resetGPUSiteCallCounts();
    injectGPUFault(GPUFaultSite::launch, 1, false);
    Image out;
    ErrorLogCapture log;
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, kSampleUInt8));
    const std::string text = log.text();
    clearGPUFaults();
    EXPECT_EQ(countOccurrences(text, "Too many errors, disabling GPU device..."), run == 3 ? 1u : 0u);
    EXPECT_EQ(scene.engine().gpuErrorFlag.load(), run <= 3 ? 1 : 0);
    EXPECT_EQ(liveGPUSettings.deviceEnabled[0], run < 3 ? 1 : 0);
    if (run == 4) {
      EXPECT_EQ(gpuSiteCallCount(GPUFaultSite::launch), 0u);
      EXPECT_EQ(gpuSiteCallCount(GPUFaultSite::allocation), 0u);
    }
  }
  const int64_t without = firstTileArea();
  EXPECT_LE(without, 2097152);
}

TEST_F(GPUFilterRunTest, StopDuringDeviceItemKeepsSentinelAndReleasesEverything) {
  if (!ready())
    return;
  configure(5, true);
  Scene scene(200, 150, kSampleUInt16);
  // The second copy is the first plane of the only item (the first is the dither table).
  std::atomic<int> copies{0};
  NoiseEngine *engine = &scene.engine();
  recorder->onHtoD = [&copies, engine](uint64_t) {
    if (copies.fetch_add(1) + 1 == 2)
      engine->requestStop();
  };
  Image out;
  fillSentinel(out, scene.source, kSampleUInt16);
  scene.engine().clearGpuErrorFlag();
  ErrorLogCapture log;
  EXPECT_FALSE(
      filter(scene.engine(), scene.source, scene.source, out, kSampleUInt16, nullptr, nullptr, nullptr, false));
  const std::string text = log.text();
  recorder->onHtoD = nullptr;
  EXPECT_GE(copies.load(), 2);
  EXPECT_EQ(sentinelSamples(out), 3 * 200 * 150);
  EXPECT_EQ(text.find("CPU only"), std::string::npos) << text;
  EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 0);
  EXPECT_EQ(deviceErrorCounts[0], 0u);
  expectBalanced(scene.engine());
}

/// Bars of a device run against the processor's, in steps of the output type, recorded from the
/// first correct runs: the device's estimates and sum orders differ, the borders of one large item
/// see other neighbours than the processor's tiles, and the 16-bit dither streams differ by up to
/// two bits a sample. Exact equality holds only where the processor did the work.
struct Bars {
  double withinOneStep;
  double meanDifference;
  double maxDifference;
};

Bars barsFor(SampleType type) {
  switch (type) {
  // The largest differences are near ties of the direction choice, about one 8-bit level.
  case kSampleUInt8:
    return {0.995, 0.3, 3.0};
  case kSampleUInt16:
    return {0.84, 2.0, 400.0};
  default:
    return {0.999, 0.02, 1.6};
  }
}

void expectWithinBars(const Image &a, const Image &b) {
  const Agreement r = compareOutputs(a, b);
  const Bars bars = barsFor(a.sampleType);
  EXPECT_GE(r.withinOneStep, bars.withinOneStep);
  EXPECT_LE(r.meanDifference, bars.meanDifference);
  EXPECT_LE(r.maxDifference, bars.maxDifference);
}

TEST_F(GPUFilterRunTest, DeviceOnlyRunAgreesWithProcessorWithRisingProgress) {
  if (!ready())
    return;
  configure(5, true);
  for (SampleType type : {kSampleUInt16, kSampleFloat}) {
    SCOPED_TRACE(testing::Message() << "sample type " << int(type));
    Scene scene(320, 240, type);
    Image cpu;
    processorOnly(scene, cpu, type);
    resetGpuFilterRunCounters();
    // As on an engine thread: the monitor records events and polls.
    scene.engine().noGpuProgressThread = 0;
    Image out;
    std::vector<float> seen;
    // The poller starts before the run: the processor run's total must not count as a first reading.
    resetProgressCounter(&scene.engine());
    {
      std::atomic<bool> done{false};
      std::thread poller([&] {
        while (!done.load()) {
          seen.push_back(readProgressCounter(&scene.engine()));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
      const bool ok = filterAll(scene.engine(), scene.source, out, type);
      done = true;
      poller.join();
      ASSERT_TRUE(ok);
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 0);
    EXPECT_GE(gpuFilterRunCounters().items.load(), 1);
    EXPECT_NEAR(readProgressCounter(&scene.engine()), 1.0f, 1e-4);
    expectWithinBars(out, cpu);
    // K is computed from the bytes per pixel: a real device of this budget must hold the run.
    const double perPixel =
        double(gpuFilterRunCounters().peakBlockBytes.load()) / double(gpuFilterRunCounters().capacity.load());
    EXPECT_LT(perPixel, double(gpuBytesPerPixel(effectiveQualityMode(scene.run.preset))));
    expectBalanced(scene.engine());
  }
}

// Tables that choose the tuned directional kernels for every direction, size and radius (the launch
// parameters varying with the direction) give the processor's image within the same bars.
std::atomic<int> g_tunedDirectionalChoices{0};
void countTunedDirectionalChoices(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius,
                                  int &mode, int &dx, double angle, int &dy, int64_t &param1, int64_t &param2) {
  classifyDirectionAngle(record, width, height, radius, mode, dx, angle, dy, param1, param2);
  if (mode == 1 || mode == 2)
    ++g_tunedDirectionalChoices;
}

TEST_F(GPUFilterRunTest, TunedDirectionalKernelsGiveTheProcessorImage) {
  if (!ready())
    return;
  configure(5, true);
  static DirectionalLaunchTable tables[2];
  const int64_t launches[3][2] = {{32, 8}, {64, 16}, {256, 64}};
  for (DirectionalLaunchTable &table : tables)
    for (int direction = 0; direction < kDirectionCount; ++direction)
      for (DirectionalLaunchEntry &entry : table.entries[direction])
        entry = {1, launches[direction % 3][0], launches[direction % 3][1]};
  struct Restore {
    ~Restore() {
      setDirectionalLaunchTablesForTesting(nullptr);
      setGpuDirectionClassifier(classifyDirectionAngle);
    }
  } restore;
  setDirectionalLaunchTablesForTesting(tables);
  setGpuDirectionClassifier(countTunedDirectionalChoices);
  for (SampleType type : {kSampleUInt16, kSampleFloat}) {
    SCOPED_TRACE(testing::Message() << "sample type " << int(type));
    Scene scene(320, 240, type);
    Image cpu;
    processorOnly(scene, cpu, type);
    g_tunedDirectionalChoices = 0;
    Image out;
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, type));
    EXPECT_GT(g_tunedDirectionalChoices.load(), 0);
    EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 0);
    expectWithinBars(out, cpu);
    expectBalanced(scene.engine());
  }
}

TEST_F(GPUFilterRunTest, StageVariantsAgreeWithProcessor) {
  if (!ready())
    return;
  configure(5, true);
  struct Case {
    const char *name;
    int32_t model;
    bool grey;
    bool blend;
    bool frequencies;
    bool allLevels;
  };
  const Case cases[] = {
      {"RGB model", 0, false, false, false, false},
      {"opponent model", 2, false, false, false, false},
      {"grey source", 1, true, false, true, false},
      {"blend with the reference", 1, false, true, true, false},
      {"three frequency planes", 1, false, false, true, false},
      {"all levels summed", 1, false, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(160, 120, kSampleUInt8, c.model, c.grey);
    if (c.blend) {
      scene.run.preset.sourceBlendOn = 1;
      scene.run.preset.channelFactorScale = 0.5f;
    }
    Image cpuFreq[3], gpuFreq[3];
    Image *cf[3] = {nullptr, nullptr, nullptr}, *gf[3] = {nullptr, nullptr, nullptr};
    if (c.frequencies)
      for (int k = 0; k < 3; ++k) {
        cf[k] = &cpuFreq[k];
        gf[k] = &gpuFreq[k];
      }
    Image cpu, out;
    {
      GPUManager *saved = gpuManager;
      gpuManager = nullptr;
      ASSERT_TRUE(
          filter(scene.engine(), scene.source, scene.source, cpu, kSampleUInt8, cf[0], cf[1], cf[2], c.allLevels));
      gpuManager = saved;
    }
    resetGpuFilterRunCounters();
    ASSERT_TRUE(
        filter(scene.engine(), scene.source, scene.source, out, kSampleUInt8, gf[0], gf[1], gf[2], c.allLevels));
    EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 0);
    EXPECT_EQ(gpuFilterRunCounters().items.load(), 1);
    expectWithinBars(out, cpu);
    if (!c.frequencies)
      continue;
    // The frequency components, on the 8-bit scale, within the float output's bars.
    for (int k = 0; k < 3; ++k) {
      const int planes = c.allLevels ? 1 : 3;
      double worst = 0.0;
      for (int j = 0; j < planes; ++j) {
        const float *a = reinterpret_cast<const float *>(gpuFreq[k].planes[j]);
        const float *b = reinterpret_cast<const float *>(cpuFreq[k].planes[j]);
        for (int64_t i = 0; i < 160 * 120; ++i)
          worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
      }
      EXPECT_LE(worst, barsFor(kSampleFloat).maxDifference) << "frequency image " << k;
    }
  }
}

// Device blocks come in 8 MiB and more: the image must be large enough that their granularity does
// not decide the figure. The sanitizer trees take a smaller one.
#ifdef ZI_SANITIZER_BUILD
constexpr int64_t kBudgetWidth = 256;
constexpr int64_t kBudgetHeight = 192;
#else
constexpr int64_t kBudgetWidth = 384;
constexpr int64_t kBudgetHeight = 288;
#endif

TEST_F(GPUFilterRunTest, PeakDeviceBytesPerPixelStayBelowTheModesBudget) {
  if (!ready())
    return;
  configure(5, true);
  // Every quality mode and every colour model once: the model leaves the device blocks as they
  // are, the mode decides them.
  for (int32_t mode = 0; mode < 3; ++mode) {
    const int32_t model = mode;
    SCOPED_TRACE(testing::Message() << "colour model " << model << ", quality mode " << mode);
    Scene scene(kBudgetWidth, kBudgetHeight, kSampleUInt8, model);
    scene.run.preset.qualityMode = mode;
    resetGpuFilterRunCounters();
    Image out;
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, kSampleUInt8));
    ASSERT_GE(gpuFilterRunCounters().items.load(), 1);
    const double perPixel =
        double(gpuFilterRunCounters().peakBlockBytes.load()) / double(gpuFilterRunCounters().capacity.load());
    EXPECT_LT(perPixel, double(gpuBytesPerPixel(effectiveQualityMode(scene.run.preset))));
  }
}

TEST_F(GPUFilterRunTest, ErrorAfterFirstItemKeepsOtherPixelsBitwiseProcessor) {
  if (!ready())
    return;
  configure(5, true);
  Scene scene(480, 360, kSampleUInt16);
  // About four tiles per device item, so that several items make up the image.
  scene.engine().buildLevelTables(false);
  scene.engine().prepareRunParameters(false);
  const int64_t side = scene.engine().tileSide + 2 * scene.engine().tileBorder;
  recorder->fakeTotalBytes = int64_t(4 * side * side) * 400 * 20;
  Image cpu, clean, broken;
  processorOnly(scene, cpu, kSampleUInt16, true);
  resetGpuFilterRunCounters();
  ASSERT_TRUE(
      filter(scene.engine(), scene.source, scene.source, clean, kSampleUInt16, nullptr, nullptr, nullptr, false));
  ASSERT_GE(gpuFilterRunCounters().items.load(), 2);
  expectWithinBars(clean, cpu);

  // The first upload after the first finished item fails.
  resetGpuFilterRunCounters();
  std::atomic<bool> failed{false};
  recorder->onHtoD = [&failed](uint64_t) {
    if (gpuFilterRunCounters().items.load() >= 1 && !failed.exchange(true))
      throw GPUError(GPUError::makeCode(0, 1, gekNativeError, -5), "injected upload failure");
  };
  fillSentinel(broken, scene.source, kSampleUInt16);
  scene.engine().clearGpuErrorFlag();
  ErrorLogCapture log;
  ASSERT_TRUE(
      filter(scene.engine(), scene.source, scene.source, broken, kSampleUInt16, nullptr, nullptr, nullptr, false));
  const std::string text = log.text();
  recorder->onHtoD = nullptr;
  ASSERT_TRUE(failed.load());
  EXPECT_EQ(countOccurrences(text, "Continuing processing this image using CPU only..."), 1u);
  EXPECT_EQ(gpuFilterRunCounters().items.load(), 1);
  EXPECT_EQ(sentinelSamples(broken), 0);
  EXPECT_NEAR(readProgressCounter(&scene.engine()), 1.0f, 1e-5);
  // Each sample is the processor's, or the device's from the one item it finished.
  int64_t fromDevice = 0, neither = 0;
  for (int k = 0; k < 3; ++k)
    for (int64_t i = 0; i < 480 * 360; ++i) {
      const uint16_t b = reinterpret_cast<const uint16_t *>(broken.planes[k])[i];
      const uint16_t c = reinterpret_cast<const uint16_t *>(cpu.planes[k])[i];
      const uint16_t g = reinterpret_cast<const uint16_t *>(clean.planes[k])[i];
      if (b != c)
        (b == g ? fromDevice : neither) += 1;
    }
  EXPECT_GT(fromDevice, 0);
  EXPECT_EQ(neither, 0);
  expectBalanced(scene.engine());
}

TEST_F(GPUFilterRunTest, MixedRunWritesEveryPixelWithinProcessorBars) {
  if (!ready())
    return;
  Scene scene(400, 300, kSampleUInt16);
  configure(5, false);
  ThreadCountScope threads(8);
  // A first run leaves the slot's context built (the settings stay as they are), so the device
  // runner starts beside the processor runners instead of after them.
  {
    Scene warmUp(64, 64, kSampleUInt8);
    Image out;
    ASSERT_TRUE(filterAll(warmUp.engine(), warmUp.source, out, kSampleUInt8));
  }
  // Items of about two tiles: the processor runners find work beside the device.
  scene.engine().buildLevelTables(false);
  scene.engine().prepareRunParameters(false);
  const int64_t side = scene.engine().tileSide + 2 * scene.engine().tileBorder;
  recorder->fakeTotalBytes = int64_t(2 * side * side) * 400 * 20;
  Image cpu, out;
  processorOnly(scene, cpu, kSampleUInt16, true);
  fillSentinel(out, scene.source, kSampleUInt16);
  resetGpuFilterRunCounters();
  ASSERT_TRUE(filter(scene.engine(), scene.source, scene.source, out, kSampleUInt16, nullptr, nullptr, nullptr, false));
  EXPECT_EQ(scene.engine().gpuErrorFlag.load(), 0);
  EXPECT_EQ(sentinelSamples(out), 0);
  // How many items the device finished depends on the threads' timing, and so does the agreement:
  // on a busy machine the device may take nearly every item. The bars are those of such a run (the
  // device beside one thread: 0.92 within one step, mean 5.9, largest 507), with some room.
  RecordProperty("device_items", int(gpuFilterRunCounters().items.load()));
  const Agreement r = compareOutputs(out, cpu);
  EXPECT_GE(r.withinOneStep, barsFor(kSampleUInt16).withinOneStep);
  EXPECT_LE(r.meanDifference, 6.5);
  EXPECT_LE(r.maxDifference, 600.0);
  EXPECT_NEAR(readProgressCounter(&scene.engine()), 1.0f, 1e-4);
  expectBalanced(scene.engine());
}

TEST_F(GPUFilterRunTest, TiledDeviceRunAgreesWithWholeDeviceRun) {
  if (!ready())
    return;
  configure(5, true);
  Scene scene(300, 220, kSampleUInt8);
  Image whole;
  ASSERT_TRUE(filterAll(scene.engine(), scene.source, whole, kSampleUInt8));
  // The host's loop, tile by tile, over a budget that makes several tiles.
  setTileBudgetForTests(160 * 160);
  Image tiled, input, tile;
  tiled.allocate(300, 220, kSampleUInt8, false, false, false);
  NoiseEngine &engine = scene.engine();
  engine.beginTiledFilter(300, 220, 0, 0, 300, 220);
  int64_t ix, iy, iw, ih, ox, oy, ow, oh, tiles = 0;
  while (engine.nextTile(ix, iy, iw, ih, ox, oy, ow, oh)) {
    scene.source.copyRectTo(ix, iy, iw, ih, input, kSampleUInt8);
    ASSERT_TRUE(engine.filterTile(input, tile, nullptr));
    for (int k = 0; k < 3; ++k)
      for (int64_t r = 0; r < oh; ++r)
        std::memcpy(tiled.planes[k] + (oy + r) * 300 + ox, tile.planes[k] + (oy - iy + r) * iw + (ox - ix), size_t(ow));
    ++tiles;
  }
  engine.endTiledFilter();
  setTileBudgetForTests(0);
  EXPECT_GT(tiles, 1);
  EXPECT_EQ(engine.gpuErrorFlag.load(), 0);
  expectWithinBars(tiled, whole);
}

// Settings no reader lets through, set on the engine's own record: the stages then compute no number,
// and the device's last guard keeps the source sample there, as the processor's does.
TEST_F(GPUFilterRunTest, LastGuardKeepsTheSourceSampleWhereTheStagesGiveNoNumber) {
  if (!ready())
    return;
  configure(5, true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char *name;
    float overallLevel;
    float sharpening;
  } cases[] = {{"NaN noise level", nan, 1.0f}, {"infinite sharpening", 1.0f, inf}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(120, 90, kSampleFloat);
    scene.run.preset.overallNoiseLevel = c.overallLevel;
    scene.run.preset.sharpeningOn = 1;
    scene.run.preset.sharpeningChannelAmounts[0] = c.sharpening;
    Image cpu, out;
    processorOnly(scene, cpu, kSampleFloat);
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, kSampleFloat));
    EXPECT_GE(gpuFilterRunCounters().items.load(), 1);
    EXPECT_EQ(countDamagedSamples(out).nonFinite, 0);
    EXPECT_EQ(countDamagedSamples(cpu).nonFinite, 0);
    expectWithinBars(out, cpu);
  }
}

// Random records as a damaged file holds them: each that the reader loads filters on the device to
// finite samples (fewer than on the processor: a device run costs more here).
TEST_F(GPUFilterRunTest, RandomRecordsThatLoadFilterToFiniteSamples) {
  if (!ready())
    return;
  configure(5, true);
#ifdef ZI_SANITIZER_BUILD
  constexpr int kRecords = 10;
#else
  constexpr int kRecords = 30;
#endif
  const RandomRecordCounts counts =
      forEachLoadedRandomRecord(kRecords, 1225, [](int n, const UserFilterParameters &record) {
        SCOPED_TRACE("record " + std::to_string(n));
        Scene scene(64, 48, kSampleFloat);
        scene.run.preset = record;
        Image out;
        ASSERT_TRUE(filterAll(scene.engine(), scene.source, out, kSampleFloat));
        EXPECT_EQ(countDamagedSamples(out).nonFinite, 0);
      });
  std::printf("random records on the device: %d refused, %d filtered\n", counts.refused, counts.loaded);
  RecordProperty("refused", counts.refused);
  RecordProperty("filtered", counts.loaded);
  EXPECT_GT(counts.loaded, kRecords / 2);
}

} // namespace
