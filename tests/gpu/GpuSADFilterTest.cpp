// The block-matching filter on PoCL against the processor filter: the uploaded tables, the guide
// bytes, filterPlane and removePatterns end to end, cancellation at every poll and crafted
// measurements, with canaries around every device buffer.
#include "engine/filter/GpuSADFilter.h"

#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilter.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/gpu/OpenCLRuntime.h"
#include "engine/gpu/OpenCLSADFilterModule.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint64_t kGuardBytes = 256;
constexpr uint8_t kCanary = 0xA5;
constexpr float kPi = 3.14159265f;

SADMeasurements clearedMeasurements() {
  NoiseParameters record;
  record.clearSADMeasurements();
  return record.sad;
}

// Noise plus a bright square (edges) and a sine texture in the lower half.
std::vector<float> structuredPlane(int64_t w, int64_t h, float sigma, uint32_t seed) {
  std::vector<float> p = makeNoisePlane(w, h, sigma, seed, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      if (x >= w / 4 && x < w / 2 && y >= h / 8 && y < h / 2 - 8)
        p[size_t(y * w + x)] += 60.0f;
      if (y > h / 2)
        p[size_t(y * w + x)] += 20.0f * std::sin(2 * kPi * float(x) / 11.0f);
    }
  return p;
}

// A lattice pattern of periods 7 x 6 pixels.
std::vector<float> latticePattern(int64_t w, int64_t h, float amplitude) {
  std::vector<float> p(size_t(w * h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      p[size_t(y * w + x)] = amplitude * (std::sin(2 * kPi * float(x) / 7.0f) + std::cos(2 * kPi * float(y) / 6.0f));
  return p;
}

// Measurements of a noise sample by the processor filter, levels 0 to 3.
SADMeasurements measuredNoise(uint32_t seed) {
  const std::vector<float> noise = makeNoisePlane(100, 100, 4.0f, seed, 0.0f);
  GrowingMemoryStack stack;
  SADFilter filter(100, 100, &stack);
  SADMeasurements m = clearedMeasurements();
  for (int64_t level = 0; level < 4; ++level)
    filter.measurePlane(noise.data(), noise.data(), 100, 100, level, m);
  return m;
}

bool sameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Stops the run at its k-th poll; counts the polls.
class StopAtPoll final : public TerminateNotifier {
public:
  explicit StopAtPoll(int64_t stopAt) : m_stopAt(stopAt) {}
  bool isTerminated() override { return ++polls == m_stopAt; }
  int64_t polls = 0;

private:
  int64_t m_stopAt;
};

class GpuSADFilterTest : public PoclGpuTest {
protected:
  struct Guarded {
    GPUBufferView whole;
    GPUBufferView view;
    uint64_t bytes;
  };
  Guarded guarded(uint64_t bytes) {
    Guarded g{buffer(bytes + 2 * kGuardBytes), {}, bytes};
    g.view = g.whole;
    g.view.offset += kGuardBytes / 4;
    std::vector<uint8_t> all(bytes + 2 * kGuardBytes, kCanary);
    openCL().memcpyHtoD(all.data(), g.whole, all.size());
    m_guarded.push_back(g);
    return g;
  }
  Guarded plane(const std::vector<float> &values) {
    Guarded g = guarded(values.size() * 4);
    openCL().memcpyHtoD(values.data(), g.view, g.bytes);
    return g;
  }
  // The bytes between the canaries, as floats; the canaries must be intact.
  std::vector<float> read(const Guarded &g) {
    std::vector<uint8_t> all(g.bytes + 2 * kGuardBytes);
    openCL().memcpyDtoH(g.whole, all.data(), all.size());
    for (uint64_t i = 0; i < kGuardBytes; ++i) {
      EXPECT_EQ(kCanary, all[i]) << "canary before, byte " << i;
      EXPECT_EQ(kCanary, all[kGuardBytes + g.bytes + i]) << "canary after, byte " << i;
    }
    std::vector<float> inner(g.bytes / 4);
    std::memcpy(inner.data(), all.data() + kGuardBytes, g.bytes);
    return inner;
  }
  // Every buffer made by the test keeps its canaries.
  void checkCanaries() {
    for (const Guarded &g : m_guarded)
      (void)read(g);
  }
  // The run's tables for three channel sets, in a frame of the slot's stack.
  void upload(const SADMeasurements &m) {
    GrowingMemoryStack host;
    uploadSADFilterTables(m, m, m, tables, host, *runFrame);
  }
  void SetUp() override {
    PoclGpuTest::SetUp();
    if (ready() && acquireSlot())
      runFrame = std::make_unique<GpuMemStackFrame>(stack());
  }
  void TearDown() override {
    if (runFrame)
      runFrame->popAll();
    runFrame.reset();
    PoclGpuTest::TearDown();
  }
  std::unique_ptr<GpuMemStackFrame> runFrame;
  SADDeviceTables tables;

private:
  std::vector<Guarded> m_guarded;
};

TEST_F(GpuSADFilterTest, UploadedTablesEqualTheStatics) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  SADMeasurements sets[3];
  for (int s = 0; s < 3; ++s) {
    sets[s] = clearedMeasurements();
    for (int l = 0; l < 5; ++l)
      for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 48; ++b)
          sets[s].patternOffsets[l][i][b] = int8_t((s * 53 + l * 17 + i * 5 + b) % 255 - 127);
  }
  const int64_t depth = stack()->depth();
  GrowingMemoryStack host;
  uploadSADFilterTables(sets[0], sets[1], sets[2], tables, host, *runFrame);
  EXPECT_EQ(depth + 2, stack()->depth());
  EXPECT_EQ(2, runFrame->count());
  const SADFilterStatics &statics = sadFilterStatics();
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const SADScaleTables &scale = *statics.scaleTables[s];
    std::vector<uint8_t> bytes(8704);
    const size_t tent = size_t(scale.kernelSize * scale.kernelSize) * 4;
    openCL().memcpyDtoH(tables.tentKernels[s], bytes.data(), tent);
    EXPECT_EQ(0, std::memcmp(bytes.data(), scale.tentKernel, tent));
    openCL().memcpyDtoH(tables.offsets[s], bytes.data(), 7168);
    EXPECT_EQ(0, std::memcmp(bytes.data(), scale.offsetBuffer1, 7168));
    const size_t sectors = size_t(scale.sectorCount * kSectorRowEntries) * 4;
    openCL().memcpyDtoH(tables.sectorTables[s], bytes.data(), sectors);
    EXPECT_EQ(0, std::memcmp(bytes.data(), scale.sectorTable, sectors));
  }
  // The module's tables, read back from the thread's kernel set.
  GPUSADFilterThreadData *set = currentOpenCLSADFilterSet();
  ASSERT_NE(nullptr, set);
  const OpenCLRuntime &cl = openCLRuntime();
  cl_command_queue queue = openCL().currentQueueForLaunch();
  std::vector<int32_t> patterns(kSADPatternTableBytes / 4);
  std::vector<int32_t> sizes(kSADSectorTableBytes / 4);
  ASSERT_EQ(CL_SUCCESS, cl.clEnqueueReadBuffer(queue, set->tables[0], CL_TRUE, 0, kSADPatternTableBytes,
                                               patterns.data(), 0, nullptr, nullptr));
  ASSERT_EQ(CL_SUCCESS, cl.clEnqueueReadBuffer(queue, set->tables[1], CL_TRUE, 0, kSADSectorTableBytes, sizes.data(), 0,
                                               nullptr, nullptr));
  for (int s = 0; s < 3; ++s)
    for (int l = 0; l < 5; ++l)
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 24; ++k) {
          const size_t slot = size_t(s * 1280 + l * 256 + i * 32 + k);
          ASSERT_EQ(sets[s].patternOffsets[l][i][2 * k], patterns[slot]) << s << " " << l << " " << i << " " << k;
          ASSERT_EQ(sets[s].patternOffsets[l][i][2 * k + 1], patterns[3840 + slot]);
        }
  for (int64_t j = 0; j < 32; ++j) {
    const int32_t expected = j < 8 ? statics.scale1.sectorSizes[j] : (j >= 16 ? statics.scale2.sectorSizes[j - 16] : 0);
    EXPECT_EQ(expected, sizes[size_t(j)]) << j;
  }
}

// The guide bytes of both twins, borders included, on planes with a flat one among them.
TEST_F(GpuSADFilterTest, GuideBytesEqualTheProcessorsBitwise) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  const int64_t sizes[][2] = {{28, 28}, {61, 47}, {100, 60}};
  for (const auto &size : sizes)
    for (int flat = 0; flat < 2; ++flat) {
      const int64_t w = size[0], h = size[1];
      SCOPED_TRACE(testing::Message() << w << " x " << h << " flat " << flat);
      const std::vector<float> g = flat ? std::vector<float>(size_t(w * h), 3.0f) : structuredPlane(w, h, 5.0f, 4);
      // The processor's guide of filterPlane.
      std::vector<float> sum(g.size()), tmp(g.size());
      GrowingMemoryStack host;
      sadfilter::boxFilterRowsThenColumns(host, 1, g.data(), sum.data(), tmp.data(), w, h, 1);
      addRows(sum.data(), g.data(), sum.data(), w * h);
      PaddedPlane bytes;
      initPaddedPlane(bytes, w, h, kGpuSADMargin, 1, kGpuSADAlignLog2);
      std::vector<uint8_t> hostBytes(size_t(bytes.bufferSize), 0);
      setPaddedPlaneBuffer(bytes, hostBytes.data());
      planeToGuideBytes(sum.data(), w, bytes);

      GpuPaddedPlane device;
      initGpuPaddedPlane(device, w, h, 1);
      Guarded whole = guarded(uint64_t(device.geometry.bufferSize));
      device.whole = whole.view;
      device.whole.sizeLog2 = 0;
      device.whole.offset = whole.view.offset * 4;
      setGpuPaddedPlaneOrigin(device);
      Guarded src = plane(g), scratch = guarded(g.size() * 4), partials = guarded(1024), result = guarded(32);
      gpuSADGuideBytes(src.view, scratch.view, partials.view, result.view, device, w, h);
      std::vector<uint8_t> deviceBytes(hostBytes.size());
      openCL().memcpyDtoH(device.whole, deviceBytes.data(), deviceBytes.size());
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
          ASSERT_EQ(bytes.data[y * bytes.stride + x],
                    deviceBytes[size_t(bytes.data - bytes.buffer) + size_t(y * bytes.stride + x)])
              << "pixel " << x << "," << y;
      checkCanaries();
    }
}

// Bars of the absolute difference to the processor, recorded from the first correct run with
// half as much again for headroom (the processor's normalisation uses reciprocal estimates).
struct FilterCase {
  const char *name;
  int64_t w, h;
  int64_t level;
  float strength, amount;
  double meanBar, percentileBar;
};

// filterPlane against the processor: cleared measurements copy, amount 0 gives the input, and the
// filtered planes agree within the bars of the first correct run (a guide byte can round
// otherwise and change one block's lists).
TEST_F(GpuSADFilterTest, FilterPlaneAgreesWithTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  const SADMeasurements measured = measuredNoise(31);
  upload(measured);
  const FilterCase cases[] = {{"64 x 48 level 0", 64, 48, 0, 1.0f, 1.0f, 0.02, 0.42},
                              {"45 x 77 level 1, weak", 45, 77, 1, 0.6f, 0.7f, 0.0063, 0.06},
                              {"100 x 60 level 2", 100, 60, 2, 1.5f, 1.0f, 0.0017, 0.014},
                              {"33 x 29 level 3 (equal factors)", 33, 29, 3, 1.0f, 1.0f, 0.0, 0.0},
                              {"amount 0", 48, 40, 0, 1.0f, 0.0f, 0.0, 0.0}};
  for (const FilterCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> input = structuredPlane(c.w, c.h, 4.0f, uint32_t(c.w * c.h));
    std::vector<float> expected(input.size());
    GrowingMemoryStack host;
    SADFilter processor(c.w, c.h, &host);
    processor.filterPlane(input.data(), input.data(), expected.data(), c.level, measured, c.strength, c.amount);

    Guarded in = plane(input), out = guarded(input.size() * 4);
    GpuSADFilter filter(c.w, c.h, tables, stack());
    const int64_t depth = stack()->depth();
    filter.filterPlane(in.view, in.view, out.view, c.level, measured, c.strength, c.amount);
    EXPECT_EQ(depth, stack()->depth());
    const std::vector<float> device = read(out);
    EXPECT_EQ(input, read(in));
    if (c.amount == 0.0f) {
      for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE(sameBits(input[i], device[i])) << i;
      continue;
    }
    std::vector<double> differences(input.size());
    double mean = 0.0;
    for (size_t i = 0; i < input.size(); ++i) {
      differences[i] = std::fabs(double(expected[i]) - double(device[i]));
      mean += differences[i];
    }
    mean /= double(input.size());
    std::sort(differences.begin(), differences.end());
    const double p999 = differences[size_t(double(differences.size() - 1) * 0.999)];
    EXPECT_LE(mean, c.meanBar);
    EXPECT_LE(p999, c.percentileBar);
  }

  // Cleared measurements: an exact copy, also in place.
  const SADMeasurements cleared = clearedMeasurements();
  const std::vector<float> input = structuredPlane(40, 36, 4.0f, 8);
  Guarded in = plane(input), out = guarded(input.size() * 4);
  GpuSADFilter filter(40, 36, tables, stack());
  filter.filterPlane(in.view, in.view, out.view, 0, cleared, 1.0f, 1.0f);
  EXPECT_EQ(input, read(out));
  filter.filterPlane(in.view, in.view, in.view, 0, cleared, 1.0f, 1.0f);
  EXPECT_EQ(input, read(in));
  checkCanaries();
}

// A notifier that stops at its k-th poll, for every k of a whole run: the output keeps its
// canary, the stack its depth; a second run of the same size allocates no device block.
TEST_F(GpuSADFilterTest, CancelledAtEveryPollLeavesTheOutputUnwritten) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  const SADMeasurements measured = measuredNoise(32);
  upload(measured);
  const int64_t w = 40, h = 36;
  const std::vector<float> input = structuredPlane(w, h, 4.0f, 2);
  Guarded in = plane(input);
  GpuSADFilter filter(w, h, tables, stack());
  StopAtPoll never(-1);
  filter.terminateNotifier = &never;
  Guarded out = guarded(input.size() * 4);
  filter.filterPlane(in.view, in.view, out.view, 0, measured, 1.0f, 1.0f);
  const int64_t polls = never.polls;
  EXPECT_EQ(12, polls); // six per scale
  const int64_t blocks = stack()->blockCount();
  const int64_t bytes = stack()->totalBlockBytes();
  filter.filterPlane(in.view, in.view, out.view, 0, measured, 1.0f, 1.0f);
  EXPECT_EQ(blocks, stack()->blockCount());
  EXPECT_EQ(bytes, stack()->totalBlockBytes());
  for (int64_t k = 1; k <= polls; ++k) {
    SCOPED_TRACE(k);
    StopAtPoll stop(k);
    filter.terminateNotifier = &stop;
    const std::vector<float> canary(input.size(), -777.0f);
    Guarded target = plane(canary);
    const int64_t depth = stack()->depth();
    filter.filterPlane(in.view, in.view, target.view, 0, measured, 1.0f, 1.0f);
    EXPECT_EQ(k, stop.polls);
    EXPECT_EQ(depth, stack()->depth());
    EXPECT_EQ(canary, read(target));
  }
  checkCanaries();
}

// removePatterns: the lattice goes with the processor's energy within 1 %, pure noise comes back
// as it was, and `removed` holds what went.
TEST_F(GpuSADFilterTest, RemovePatternsAgreesWithTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  const int64_t w = 160, h = 144;
  const std::vector<float> noise = makeNoisePlane(w, h, 3.0f, 21, 0.0f);
  const std::vector<float> pattern = latticePattern(w, h, 4.0f);
  std::vector<float> input(noise.size());
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = noise[i] + pattern[i];
  GrowingMemoryStack host;
  SADFilter processor(w, h, &host);
  SADMeasurements m = clearedMeasurements();
  processor.measurePlane(input.data(), input.data(), w, h, 0, m);
  ASSERT_GT(m.patternStrengths[0][0], 0.1f);
  // The channel set's slot in table 0 holds the measured offsets.
  SADMeasurements other = clearedMeasurements();
  GrowingMemoryStack staging;
  uploadSADFilterTables(other, m, other, tables, staging, *runFrame);
  std::vector<float> expected(input.size()), expectedRemoved(input.size()), scratch(input.size());
  processor.removePatterns(input.data(), expected.data(), 0, expectedRemoved.data(), scratch.data(), m);

  Guarded in = plane(input), out = guarded(input.size() * 4), removed = guarded(input.size() * 4);
  Guarded deviceScratch = guarded(input.size() * 4);
  GpuSADFilter filter(w, h, tables, stack());
  filter.removePatterns(in.view, out.view, 0, removed.view, deviceScratch.view, m, 1);
  const std::vector<float> result = read(out), gone = read(removed);
  double energy = 0.0, expectedEnergy = 0.0;
  for (size_t i = 0; i < input.size(); ++i) {
    energy += double(gone[i]) * gone[i];
    expectedEnergy += double(expectedRemoved[i]) * expectedRemoved[i];
    ASSERT_NEAR(result[i], input[i] - gone[i], 1e-4f) << i;
  }
  EXPECT_NEAR(energy / expectedEnergy, 1.0, 0.01);

  // Pure noise measures no pattern: the input comes back exactly and nothing is removed.
  SADMeasurements none = clearedMeasurements();
  processor.measurePlane(noise.data(), noise.data(), w, h, 0, none);
  ASSERT_EQ(0.0f, none.patternStrengths[0][0]);
  Guarded noiseIn = plane(noise);
  filter.removePatterns(noiseIn.view, out.view, 0, removed.view, deviceScratch.view, none, 0);
  EXPECT_EQ(noise, read(out));
  EXPECT_EQ(std::vector<float>(noise.size(), 0.0f), read(removed));
  checkCanaries();
}

// A strength below any a measurement keeps, over a table that smooth content matches: the device
// removes the same share of the full step as the processor, within the crafted runs' tolerance.
TEST_F(GpuSADFilterTest, SubThresholdStrengthAgreesWithTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  const int64_t w = 64, h = 56;
  std::vector<float> input = makeNoisePlane(w, h, 3.0f, 52, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      input[size_t(y * w + x)] += 40.0f * std::sin(2 * kPi * float(x) / 150.0f) + 0.5f * float(y);
  SADMeasurements m = clearedMeasurements();
  for (int k = 0; k < 12; ++k) {
    m.patternOffsets[0][0][2 * k] = int8_t(2 * k + 2);
    m.patternOffsets[0][0][2 * k + 1] = int8_t(k % 3 - 1);
    m.patternOffsets[0][0][2 * (k + 12)] = int8_t(-(2 * k + 2));
    m.patternOffsets[0][0][2 * (k + 12) + 1] = int8_t(1 - k % 3);
  }
  m.patternStrengths[0][0] = 0.05f;
  m.patternStrengths[0][1] = 0.0f;
  upload(m);
  GrowingMemoryStack host;
  SADFilter processor(w, h, &host);
  std::vector<float> expected(input.size()), expectedRemoved(input.size()), hostScratch(input.size());
  processor.removePatterns(input.data(), expected.data(), 0, expectedRemoved.data(), hostScratch.data(), m);
  Guarded in = plane(input), out = guarded(input.size() * 4), removed = guarded(input.size() * 4);
  Guarded scratch = guarded(input.size() * 4);
  GpuSADFilter filter(w, h, tables, stack());
  filter.removePatterns(in.view, out.view, 0, removed.view, scratch.view, m, 0);
  const std::vector<float> result = read(out), gone = read(removed);
  // The energies differ within 17 pixels of the borders (zeros outside on the device).
  const int64_t band = 17;
  float largest = 0.0f;
  for (int64_t y = band; y < h - band; ++y)
    for (int64_t x = band; x < w - band; ++x) {
      const size_t i = size_t(y * w + x);
      largest = std::max(largest, std::fabs(expectedRemoved[i]));
      ASSERT_NEAR(expectedRemoved[i], gone[i], 1e-3f * (1.0f + std::fabs(expectedRemoved[i]))) << x << "," << y;
      ASSERT_NEAR(expected[i], result[i], 1e-3f * (1.0f + std::fabs(expected[i]))) << x << "," << y;
    }
  // Half of a full step that takes the content away.
  EXPECT_GT(largest, 10.0f);
  checkCanaries();
}

// Crafted measurements as a profile file may bring them: offsets of +-127 in active tables, NaN and
// infinite strengths and ratios, equal quantiles. No write outside a buffer, and the processor's
// result (NaN where the processor gives NaN).
TEST_F(GpuSADFilterTest, CraftedMeasurementsGiveTheProcessorsResult) {
  if (!ready())
    return;
  ASSERT_TRUE(runFrame);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  SADMeasurements crafted = measuredNoise(33);
  for (int l = 0; l < 5; ++l)
    for (int i = 0; i < 8; ++i) {
      crafted.patternStrengths[l][i] = 0.5f;
      for (int b = 0; b < 48; ++b)
        crafted.patternOffsets[l][i][b] = int8_t(b % 2 == 0 ? 127 : -127);
    }
  // Level 1: the first table in range, the second crafted.
  for (int b = 0; b < 48; ++b)
    crafted.patternOffsets[1][0][b] = int8_t((b * 7) % 9 - 4);
  crafted.ratioMedians[0][2] = nan;
  crafted.ratioUpperQuantiles[1][2] = inf;
  crafted.ratioMedians[0][1] = crafted.ratioUpperQuantiles[0][1] = 2.0f;
  crafted.patternStrengths[3][0] = inf;
  crafted.patternStrengths[4][0] = nan;
  upload(crafted);
  const int64_t w = 56, h = 50;
  const std::vector<float> input = structuredPlane(w, h, 4.0f, 17);
  Guarded in = plane(input), out = guarded(input.size() * 4), removed = guarded(input.size() * 4);
  Guarded scratch = guarded(input.size() * 4);
  GpuSADFilter filter(w, h, tables, stack());
  GrowingMemoryStack host;
  SADFilter processor(w, h, &host);
  std::vector<float> expected(input.size()), expectedRemoved(input.size()), hostScratch(input.size());
  const struct {
    int64_t level;
    float strength;
  } runs[] = {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}, {0, nan}, {0, inf}, {0, -1.0f}};
  for (const auto &run : runs) {
    SCOPED_TRACE(testing::Message() << "level " << run.level << " strength " << run.strength);
    processor.removePatterns(input.data(), expected.data(), run.level, expectedRemoved.data(), hostScratch.data(),
                             crafted);
    filter.removePatterns(in.view, out.view, run.level, removed.view, scratch.view, crafted, 0);
    // Level 1 applies its first table; the energies of the removal weight differ within 17 pixels of
    // the borders (zeros outside on the device, repeated samples on the processor).
    const std::vector<float> result = read(out);
    const int64_t band = run.level == 1 ? 17 : 0;
    for (int64_t y = band; y < h - band; ++y)
      for (int64_t x = band; x < w - band; ++x) {
        const size_t i = size_t(y * w + x);
        ASSERT_NEAR(expected[i], result[i], 1e-3f * (1.0f + std::fabs(expected[i]))) << x << "," << y;
      }
    processor.filterPlane(input.data(), input.data(), expected.data(), run.level, crafted, run.strength, 1.0f);
    filter.filterPlane(in.view, in.view, out.view, run.level, crafted, run.strength, 1.0f);
    const std::vector<float> filtered = read(out);
    int64_t far = 0;
    for (size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(std::isnan(expected[i]), std::isnan(filtered[i])) << i;
      far += std::fabs(expected[i] - filtered[i]) > 1.0f;
    }
    EXPECT_LT(far, int64_t(input.size() / 100));
  }
  checkCanaries();
}

} // namespace
