// The spatial filter of one channel on PoCL against the processor filter: every quality mode on a
// noisy plane, detail recovery, sharpening, the temporal factor and the level outputs, index planes
// of both widths, the exact copy, the reported progress kinds, cancellation and GPU failures.
#include "engine/filter/SpatialFilterGpu.h"

#include "engine/filter/GPUProgress.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/SpatialFilter.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUManager.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kSigma = 8.0f;

const NoiseParameters &measuredNoise() {
  static const NoiseParameters noise = measureNoiseOfPlane(kSigma, 991);
  return noise;
}

/// The clean edges plane and the same with seeded noise.
struct TestPlane {
  int64_t width;
  int64_t height;
  std::vector<float> clean;
  std::vector<float> noisy;
};

TestPlane makeTestPlane(int64_t w, int64_t h) {
  TestPlane p{w, h, makeEdgesPlane(w, h), {}};
  const std::vector<float> noise = makeNoisePlane(w, h, kSigma, 5, 0.0f);
  p.noisy.resize(p.clean.size());
  for (size_t i = 0; i < p.clean.size(); ++i)
    p.noisy[i] = p.clean[i] + noise[i];
  return p;
}

/// A noise-amplitude pyramid that varies slowly around 1, so the normalisation and the temporal
/// factor's reciprocal see more than a constant.
std::vector<float> varyingAmplitude(int64_t w, int64_t h) {
  PyramidLayout layout;
  initPyramidLayout(layout, w, h);
  std::vector<float> amp(size_t(layout.offset[5] + layout.size[5] + 16), 1.0f);
  for (int k = 0; k < 6; ++k)
    for (int64_t y = 0; y < layout.height[k]; ++y)
      for (int64_t x = 0; x < layout.width[k]; ++x)
        amp[size_t(layout.offset[k] + y * layout.width[k] + x)] =
            1.0f + 0.15f * std::sin(float(x) / 23.0f) * std::cos(float(y) / 17.0f);
  return amp;
}

ChannelFilterParameters modeParameters(int64_t mode, bool detailRecovery) {
  ChannelFilterParameters p = baseFilterParameters();
  p.qualityMode = mode;
  p.levelCount = 4;
  for (int l = 0; l < 5; ++l) {
    p.detailRecoverySensitivity[l] = detailRecovery && l < 3 ? 1.0f : 0.0f;
    p.detailRecoveryStrength[l] = 1.0f;
    p.sharpening[l] = 0.0f;
  }
  return p;
}

/// |a - b| statistics and the PSNR of each against the clean plane.
struct Agreement {
  double mean = 0.0;
  double p999 = 0.0;
};

Agreement agreement(const std::vector<float> &a, const std::vector<float> &b) {
  std::vector<double> d(a.size());
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    d[i] = std::fabs(double(a[i]) - double(b[i]));
    sum += d[i];
  }
  std::sort(d.begin(), d.end());
  return {sum / double(d.size()), d[std::min(d.size() - 1, size_t(double(d.size()) * 0.999))]};
}

double psnr(const std::vector<float> &a, const std::vector<float> &clean) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += (double(a[i]) - double(clean[i])) * (double(a[i]) - double(clean[i]));
  return 20.0 * std::log10(255.0 / std::sqrt(sum / double(a.size())));
}

/// Stops at its k-th poll.
class StopAtPoll final : public TerminateNotifier {
public:
  explicit StopAtPoll(int64_t stopAt) : m_stopAt(stopAt) {}
  bool isTerminated() override { return ++polls >= m_stopAt; }
  int64_t polls = 0;

private:
  int64_t m_stopAt;
};

/// What one run writes: the channel and, when asked for, the level outputs.
struct Result {
  std::vector<float> dst;
  std::vector<float> levelOut;
};

enum class LevelOut { none, summed, perLevel };

class GPUSpatialFilterTest : public PoclGpuTest {
protected:
  void SetUp() override {
    PoclGpuTest::SetUp();
    if (!ready())
      return;
    ASSERT_TRUE(acquireSlot());
    m_runFrame = std::make_unique<GpuMemStackFrame>(stack());
    GrowingMemoryStack host;
    const SADMeasurements &m = measuredNoise().sad;
    uploadSADFilterTables(m, m, m, m_tables, host, *m_runFrame);
    m_depth = stack()->depth();
  }
  void TearDown() override {
    if (m_runFrame)
      m_runFrame->popAll();
    m_runFrame.reset();
    PoclGpuTest::TearDown();
  }

  GPUBufferView upload(const std::vector<float> &values) {
    const GPUBufferView v = buffer(values.size() * sizeof(float));
    openCL().memcpyHtoD(values.data(), v, values.size() * sizeof(float));
    return v;
  }
  std::vector<float> download(const GPUBufferView &v, size_t count) {
    std::vector<float> out(count);
    openCL().memcpyDtoH(v, out.data(), count * sizeof(float));
    return out;
  }

  Result runGpu(const std::vector<float> &src, int64_t w, int64_t h, const ChannelFilterParameters &p,
                LevelOut mode = LevelOut::none, GPUProgress::GPUProgressMonitor *monitor = nullptr,
                TerminateNotifier *notifier = nullptr, int channel = 0) {
    const size_t n = size_t(w * h);
    const GPUBufferView s = upload(src);
    const GPUBufferView d = upload(std::vector<float>(n, -7.0f));
    const GPUBufferView amp = upload(varyingAmplitude(w, h));
    const size_t outCount = mode == LevelOut::none ? 0 : mode == LevelOut::summed ? n : n * size_t(p.levelCount);
    const GPUBufferView lo = outCount > 0 ? upload(std::vector<float>(outCount, -7.0f)) : GPUBufferView{};
    filterChannelGpu(&notifier, s, d, amp, w, h, channel, p, measuredNoise(), lo, m_tables, monitor,
                     mode == LevelOut::summed, stack());
    Result r{download(d, n), outCount > 0 ? download(lo, outCount) : std::vector<float>()};
    EXPECT_EQ(m_depth, stack()->depth()) << "GPU stack left unbalanced";
    return r;
  }

  static Result runCpu(const std::vector<float> &src, int64_t w, int64_t h, const ChannelFilterParameters &p,
                       LevelOut mode = LevelOut::none) {
    const size_t n = size_t(w * h);
    Result r{std::vector<float>(n, -7.0f), {}};
    if (mode != LevelOut::none)
      r.levelOut.assign(mode == LevelOut::summed ? n : n * size_t(p.levelCount), -7.0f);
    const std::vector<float> amp = varyingAmplitude(w, h);
    GrowingMemoryStack stack;
    filterChannelCpu(nullptr, src.data(), r.dst.data(), amp.data(), w, h, LevelRect{0, 0, w, h}, p, measuredNoise(),
                     r.levelOut.empty() ? nullptr : r.levelOut.data(), mode == LevelOut::summed, &stack);
    return r;
  }

  SADDeviceTables m_tables;
  std::unique_ptr<GpuMemStackFrame> m_runFrame;
  int64_t m_depth = 0;
};

// Bars: a little above the first correct run's figures (recorded in the test's properties).
struct TwinCase {
  const char *name;
  int64_t mode;
  bool detailRecovery;
  bool sharpen;
  float temporalFactor;
  double maxMean;
  double maxP999;
};

TEST_F(GPUSpatialFilterTest, EveryQualityModeAgreesWithTheProcessor) {
  if (!ready())
    return;
  // The largest block whose slanted lines the processor filter takes whole.
  const TestPlane plane = makeTestPlane(512, 384);
  const TwinCase cases[] = {
      {"mode0", 0, false, false, 0.0f, 1e-3, 1e-2},  // first run 0.00057, 0.0052
      {"mode1", 1, false, false, 0.0f, 3e-3, 3e-2},  // 0.00195, 0.0177
      {"mode2", 2, false, true, 0.0f, 4e-3, 7e-2},   // 0.00273, 0.0429
      {"mode3", 3, false, true, 0.6f, 5e-3, 0.23},   // 0.00342, 0.151
      {"mode4", 4, true, false, 0.0f, 1.2e-2, 0.53}, // 0.00791, 0.356
      {"mode4-plain", 4, false, false, 0.0f, 1.2e-2, 0.53},
  };
  for (const TwinCase &c : cases) {
    SCOPED_TRACE(c.name);
    ChannelFilterParameters p = modeParameters(c.mode, c.detailRecovery);
    p.temporalFactor = c.temporalFactor;
    if (c.sharpen)
      for (int l = 0; l < 3; ++l) {
        p.sharpening[l] = 0.6f;
        p.edgeSmoothing[l] = 0.5f;
      }
    const Result gpu = runGpu(plane.noisy, plane.width, plane.height, p);
    const Result cpu = runCpu(plane.noisy, plane.width, plane.height, p);
    const Agreement ag = agreement(gpu.dst, cpu.dst);
    const double gpuPsnr = psnr(gpu.dst, plane.clean);
    const double cpuPsnr = psnr(cpu.dst, plane.clean);
    RecordProperty(std::string(c.name) + "_mean", std::to_string(ag.mean));
    RecordProperty(std::string(c.name) + "_p999", std::to_string(ag.p999));
    RecordProperty(std::string(c.name) + "_psnr_delta", std::to_string(gpuPsnr - cpuPsnr));
    EXPECT_LE(ag.mean, c.maxMean);
    EXPECT_LE(ag.p999, c.maxP999);
    EXPECT_GE(gpuPsnr, cpuPsnr - 0.05);
    EXPECT_GT(cpuPsnr, psnr(plane.noisy, plane.clean) + 3.0) << "the filter must actually filter";
  }
}

// The level outputs, summed and per level, with sharpening and the temporal factor on a small plane.
TEST_F(GPUSpatialFilterTest, LevelOutputsAgreeWithTheProcessor) {
  if (!ready())
    return;
  const TestPlane plane = makeTestPlane(160, 120);
  ChannelFilterParameters p = modeParameters(4, true);
  p.temporalFactor = 0.5f;
  for (int l = 0; l < 2; ++l)
    p.sharpening[l] = 0.8f;
  struct Case {
    const char *name;
    LevelOut mode;
    double maxMean;
    double maxP999;
  } cases[] = {{"summed", LevelOut::summed, 1.5e-2, 0.6},      // first run 0.0099, 0.398
               {"perLevel", LevelOut::perLevel, 1.5e-2, 0.6}}; // levels 0.0029, 0.241
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result gpu = runGpu(plane.noisy, plane.width, plane.height, p, c.mode);
    const Result cpu = runCpu(plane.noisy, plane.width, plane.height, p, c.mode);
    const Agreement channel = agreement(gpu.dst, cpu.dst);
    const Agreement levels = agreement(gpu.levelOut, cpu.levelOut);
    EXPECT_LE(channel.mean, c.maxMean);
    EXPECT_LE(channel.p999, c.maxP999);
    EXPECT_LE(levels.mean, c.maxMean);
    EXPECT_LE(levels.p999, c.maxP999);
    // The sentinel is gone everywhere: every level plane was written whole.
    EXPECT_EQ(0, std::count(gpu.levelOut.begin(), gpu.levelOut.end(), -7.0f));
  }
}

// A device without byte stores runs the 4-byte forms of the index operations: same planes, bitwise.
TEST_F(GPUSpatialFilterTest, ByteAndWordIndexPlanesGiveIdenticalResults) {
  if (!ready())
    return;
  GPUThreadRecord *record = currentGPUThreadRecord();
  ASSERT_NE(nullptr, record);
  const uint8_t saved = record->filterFlag1;
  const TestPlane plane = makeTestPlane(160, 120);
  for (int64_t mode : {3, 4}) {
    SCOPED_TRACE(mode);
    const ChannelFilterParameters p = modeParameters(mode, mode == 4);
    record->filterFlag1 = 1;
    const Result bytes = runGpu(plane.noisy, plane.width, plane.height, p, LevelOut::perLevel);
    record->filterFlag1 = 0;
    const Result words = runGpu(plane.noisy, plane.width, plane.height, p, LevelOut::perLevel);
    record->filterFlag1 = saved;
    EXPECT_EQ(0, std::memcmp(bytes.dst.data(), words.dst.data(), bytes.dst.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(bytes.levelOut.data(), words.levelOut.data(), bytes.levelOut.size() * sizeof(float)));
  }
}

TEST_F(GPUSpatialFilterTest, NothingToDoIsAnExactCopy) {
  if (!ready())
    return;
  const TestPlane plane = makeTestPlane(97, 61);
  for (int64_t mode = 0; mode < 5; ++mode) {
    SCOPED_TRACE(mode);
    ChannelFilterParameters p = modeParameters(mode, true);
    for (int l = 0; l < 5; ++l) {
      p.reductionAmount[l] = 0.0f;
      p.sharpening[l] = 0.0f;
    }
    // Amounts beyond the filtered levels do not count.
    p.levelCount = 3;
    p.reductionAmount[4] = 1.0f;
    const Result gpu = runGpu(plane.noisy, plane.width, plane.height, p);
    EXPECT_EQ(0, std::memcmp(plane.noisy.data(), gpu.dst.data(), plane.noisy.size() * sizeof(float)));
  }
}

// The frames of one block are the slot stack's cached blocks for every later block of that size or
// smaller: the block-matching filter reuses what the direction stacks gave back.
TEST_F(GPUSpatialFilterTest, LaterBlocksAllocateNoDeviceMemory) {
  if (!ready())
    return;
  const TestPlane plane = makeTestPlane(160, 120);
  const TestPlane smaller = makeTestPlane(120, 90);
  const ChannelFilterParameters p = modeParameters(4, true);
  (void)runGpu(plane.noisy, plane.width, plane.height, p, LevelOut::summed);
  const int64_t blocks = stack()->blockCount();
  const int64_t bytes = stack()->totalBlockBytes();
  (void)runGpu(plane.noisy, plane.width, plane.height, p, LevelOut::summed);
  (void)runGpu(smaller.noisy, smaller.width, smaller.height, p, LevelOut::summed);
  EXPECT_EQ(blocks, stack()->blockCount());
  EXPECT_EQ(bytes, stack()->totalBlockBytes());
}

// Profiles come from files: zeros, NaN, infinities, negatives and the not-measured mark in every
// value still give finite samples on the working scale, as on the processor.
TEST_F(GPUSpatialFilterTest, BadNoiseValuesStayInBounds) {
  if (!ready())
    return;
  const int64_t w = 40, h = 40;
  const std::vector<float> src = makeNoisePlane(w, h, kSigma, 7);
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 0.0f, -3.0f, NoiseParameters::unsetValue};
  const GPUBufferView s = upload(src);
  const GPUBufferView d = upload(src);
  const GPUBufferView amp = upload(varyingAmplitude(w, h));
  for (float v : bad) {
    NoiseParameters noise = measuredNoise();
    for (float &x : noise.values)
      x = v;
    // No directions; eight without the refined residual; sixteen with block matching.
    for (int64_t mode : {0, 2, 4}) {
      SCOPED_TRACE(mode);
      ChannelFilterParameters p = modeParameters(mode, true);
      p.levelCount = 3;
      TerminateNotifier *notifier = nullptr;
      filterChannelGpu(&notifier, s, d, amp, w, h, 0, p, noise, GPUBufferView{}, m_tables, nullptr, false, stack());
      const std::vector<float> dst = download(d, size_t(w * h));
      for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_TRUE(std::isfinite(dst[i]) && dst[i] >= 0.0f && dst[i] <= 255.0f)
            << "noise " << v << " sample " << i << ": " << dst[i];
    }
  }
}

/// The kinds the monitor planned for the three channels, then the kinds the passes reported.
std::vector<int32_t> plannedKinds(const GPUProgress::GPUProgressMonitor &monitor) {
  std::vector<int32_t> kinds;
  for (int64_t i = 0; i < monitor.plannedCount(); ++i)
    kinds.push_back(monitor.item(i).kind);
  return kinds;
}

std::vector<int32_t> reportedKinds(const GPUProgress::GPUProgressMonitor &monitor) {
  std::vector<int32_t> kinds;
  for (int64_t i = 0; i < monitor.itemCount(); ++i)
    kinds.push_back(monitor.item(i).kind);
  return kinds;
}

// A mismatch would skew the progress: the weights of the planned slots go to the reported passes.
// Asked for its frequency images, a channel without any amount is filtered all the same.
TEST_F(GPUSpatialFilterTest, ReportedKindsAreThePlannedKinds) {
  if (!ready())
    return;
  // 120 x 90: scale C does not fit level 2, scale B not level 3.
  const TestPlane plane = makeTestPlane(120, 90);
  struct Case {
    const char *name;
    int64_t modes[3];
    int64_t levelCount;
    bool detailRecovery;
    bool sharpenLevel0;
    bool chromaIdle;
    LevelOut levels;
  } cases[] = {
      {"modes 4 2 2", {4, 2, 2}, 4, true, true, false, LevelOut::none},
      {"modes 3 1 0", {3, 1, 0}, 5, false, false, false, LevelOut::none},
      {"mode 4 no detail", {4, 4, 4}, 3, false, true, false, LevelOut::none},
      {"idle chroma", {4, 3, 3}, 4, true, false, true, LevelOut::none},
      {"idle chroma with frequency images", {4, 3, 3}, 4, true, false, true, LevelOut::perLevel},
  };
  const NoiseParameters *sets[3] = {&measuredNoise(), &measuredNoise(), &measuredNoise()};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChannelFilterSettings settings[3];
    for (int ch = 0; ch < 3; ++ch) {
      settings[ch] = modeParameters(c.modes[ch], c.detailRecovery && ch == 0);
      settings[ch].levelCount = c.levelCount;
      settings[ch].sharpening[0] = c.sharpenLevel0 ? 0.5f : 0.0f;
      if (c.chromaIdle && ch > 0)
        for (int l = 0; l < 5; ++l)
          settings[ch].reductionAmount[l] = 0.0f;
    }
    const bool levelsOut = c.levels != LevelOut::none;
    const bool asked[3] = {levelsOut, levelsOut, levelsOut};
    std::atomic<float> progress{0.0f};
    GPUProgress::GPUProgressMonitor monitor(&progress);
    // With frequency images the device's events move the progress as the passes complete.
    monitor.start(levelsOut ? &openCL() : nullptr, !levelsOut, false, sets, 1.0f, settings, plane.width, plane.height,
                  asked);
    const std::vector<int32_t> planned = plannedKinds(monitor);
    std::vector<float> seen = {progress.load()};
    for (int ch = 0; ch < 3; ++ch) {
      (void)runGpu(plane.noisy, plane.width, plane.height, settings[ch], c.levels, &monitor, nullptr, ch);
      seen.push_back(progress.load());
    }
    EXPECT_EQ(planned, reportedKinds(monitor));
    monitor.finish();
    seen.push_back(progress.load());
    monitor.stop();
    if (levelsOut) {
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
      EXPECT_NEAR(1.0f, seen.back(), 1e-5f) << "the reported passes carry the whole share";
      EXPECT_LT(seen[1], 0.9f) << "the luminance passes took the chroma channels' share";
    }
  }
}

// The order itself, written out for one channel: per level from the coarsest, 0 normalise, 1 scale
// A, 2 scale B, 3 scale C, 4 detail recovery, 5 residual check, 6 output, 7 sharpening.
TEST_F(GPUSpatialFilterTest, ReportsTheStagesInOrder) {
  if (!ready())
    return;
  const TestPlane plane = makeTestPlane(120, 90);
  ChannelFilterSettings settings[3];
  for (ChannelFilterSettings &s : settings) {
    s = modeParameters(4, false);
    s.levelCount = 3;
    s.detailRecoverySensitivity[0] = 1.0f;
    s.sharpening[0] = 0.5f;
  }
  const NoiseParameters *sets[3] = {&measuredNoise(), &measuredNoise(), &measuredNoise()};
  std::atomic<float> progress{0.0f};
  GPUProgress::GPUProgressMonitor monitor(&progress);
  monitor.start(nullptr, true, true, sets, 1.0f, settings, plane.width, plane.height);
  (void)runGpu(plane.noisy, plane.width, plane.height, settings[0], LevelOut::none, &monitor);
  const std::vector<int32_t> expected = {0, 1, 2, 5, 6,           // level 2, 30 x 23: no room for scale C
                                         0, 1, 2, 3, 5, 6,        // level 1
                                         0, 1, 2, 3, 4, 5, 6, 7}; // level 0
  EXPECT_EQ(expected, reportedKinds(monitor));
  for (int64_t i = 0; i < monitor.itemCount(); ++i) {
    EXPECT_EQ(4, monitor.item(i).variant);
  }
  EXPECT_EQ(120 * 90, monitor.item(monitor.itemCount() - 1).size);
  monitor.stop();
}

// Without block matching the pass polls once per level; a stop seen anywhere (also inside the
// block-matching filter) returns with the stack balanced (checked by `runGpu`).
TEST_F(GPUSpatialFilterTest, CancellationReturnsWithTheStackBalanced) {
  if (!ready())
    return;
  const TestPlane plane = makeTestPlane(96, 64);
  const ChannelFilterParameters plain = modeParameters(2, false);
  StopAtPoll never(1000);
  (void)runGpu(plane.noisy, plane.width, plane.height, plain, LevelOut::none, nullptr, &never);
  EXPECT_EQ(plain.levelCount, never.polls);
  const ChannelFilterParameters detailed = modeParameters(4, true);
  StopAtPoll all(1000);
  (void)runGpu(plane.noisy, plane.width, plane.height, detailed, LevelOut::summed, nullptr, &all);
  ASSERT_GT(all.polls, detailed.levelCount);
  for (int64_t stopAt : {int64_t(1), all.polls / 2, all.polls - 1}) {
    SCOPED_TRACE(stopAt);
    StopAtPoll stop(stopAt);
    (void)runGpu(plane.noisy, plane.width, plane.height, detailed, LevelOut::summed, nullptr, &stop);
    EXPECT_GE(stop.polls, stopAt);
    if (stopAt == 1) {
      EXPECT_EQ(1, stop.polls) << "the coarsest level has no block matching: one poll, then return";
    }
    if (stopAt == all.polls / 2) {
      EXPECT_LT(stop.polls, all.polls) << "a stop half-way leaves the rest undone";
    }
  }
}

// A failing launch, allocation or copy anywhere in the pass leaves it as GPUError with every frame
// popped.
TEST_F(GPUSpatialFilterTest, GpuFailuresLeaveTheStackBalanced) {
  if (!ready())
    return;
  const TestPlane plane = makeTestPlane(96, 64);
  const ChannelFilterParameters p = modeParameters(4, true);
  // The launches of one whole pass, so that the faults below land at its start, middle and end.
  resetGPUSiteCallCounts();
  (void)runGpu(plane.noisy, plane.width, plane.height, p);
  const uint64_t launches = gpuSiteCallCount(GPUFaultSite::launch);
  ASSERT_GT(launches, 100u);
  const GPUBufferView s = upload(plane.noisy);
  const GPUBufferView d = upload(plane.noisy);
  const GPUBufferView amp = upload(varyingAmplitude(plane.width, plane.height));
  for (uint64_t nth : {uint64_t(1), launches / 2, launches - 1}) {
    SCOPED_TRACE(nth);
    injectGPUFault(GPUFaultSite::launch, nth, false);
    TerminateNotifier *notifier = nullptr;
    EXPECT_THROW(filterChannelGpu(&notifier, s, d, amp, plane.width, plane.height, 0, p, measuredNoise(),
                                  GPUBufferView{}, m_tables, nullptr, false, stack()),
                 GPUError);
    clearGPUFaults();
    EXPECT_EQ(m_depth, stack()->depth());
  }
}

} // namespace
