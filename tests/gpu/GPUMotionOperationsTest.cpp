// The motion module's operations on PoCL against the processor's padded-plane mirror, and their
// launch geometry with a recording module.
#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/PaddedPlane.h"
#include "engine/gpu/GPUManager.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "tests/support/PoclGpuFixture.h"
#include "tests/support/RecordOnlyGpuManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPadBytes = 256; // canary bytes on each side of the plane's buffer
constexpr uint8_t kCanary = 0xA5;

// A padded plane in host memory whose whole buffer (margins, row tails and alignment slack
// included) starts as canaries; the pixels are random, or 10 y + x when `counting`.
struct HostPlane {
  PaddedPlane plane;
  std::vector<uint8_t> bytes;

  HostPlane(int64_t width, int64_t height, int64_t margin, int64_t elementSize, uint32_t seed, bool counting) {
    initPaddedPlane(plane, width, height, margin, elementSize, 7);
    bytes.assign(size_t(plane.bufferSize), kCanary);
    setPaddedPlaneBuffer(plane, bytes.data());
    std::mt19937 random(seed);
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x) {
        uint8_t *at = plane.data + y * plane.stride + x * elementSize;
        if (elementSize == 1) {
          *at = uint8_t(counting ? 10 * y + x : random() & 0xFF);
        } else {
          const float v = counting ? float(10 * y + x) : float(random() % 100000) / 7.0f - 5000.0f;
          std::memcpy(at, &v, sizeof v);
        }
      }
  }
  HostPlane(const HostPlane &) = delete;
  HostPlane &operator=(const HostPlane &) = delete;

  int64_t dataOffset() const { return plane.data - plane.buffer; }
  float sample(int64_t x, int64_t y) const {
    const uint8_t *at = plane.data + y * plane.stride + x * plane.elementSize;
    if (plane.elementSize == 1)
      return float(*at);
    float v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
};

class GPUMotionOperationsTest : public PoclGpuTest {
protected:
  // Mirrors `host`'s copy on the device (at kPadBytes into a buffer of canaries) with the front end
  // of its element size and returns the device bytes, the canaries around the buffer checked.
  std::vector<uint8_t> mirrorOnDevice(const HostPlane &host, int64_t m) {
    const size_t size = host.bytes.size();
    std::vector<uint8_t> all(size + 2 * kPadBytes, kCanary);
    std::memcpy(all.data() + kPadBytes, host.bytes.data(), size);
    GPUBufferView whole = buffer(all.size());
    openCL().memcpyHtoD(all.data(), whole, all.size());
    GPUBufferView origin = whole;
    const PaddedPlane &p = host.plane;
    if (p.elementSize == 1) {
      origin.sizeLog2 = 0;
      origin.offset = kPadBytes + uint64_t(host.dataOffset());
      gpuMirrorPlaneBorders(origin, p.width, p.height, p.stride, m);
    } else {
      origin.sizeLog2 = 2;
      origin.offset = (kPadBytes + uint64_t(host.dataOffset())) / 4;
      gpuMirrorPlaneBordersByteStride(origin, p.width, p.height, p.stride, m);
    }
    openCL().memcpyDtoH(whole, all.data(), all.size());
    for (uint64_t i = 0; i < kPadBytes; ++i) {
      EXPECT_EQ(kCanary, all[i]) << "canary before, " << i;
      EXPECT_EQ(kCanary, all[kPadBytes + size + i]) << "canary after, " << i;
    }
    return std::vector<uint8_t>(all.begin() + kPadBytes, all.begin() + kPadBytes + int64_t(size));
  }
};

::testing::AssertionResult sameBytes(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i] != actual[i])
      return ::testing::AssertionFailure()
             << "byte " << i << ": expected " << int(expected[i]) << ", got " << int(actual[i]);
  return ::testing::AssertionSuccess();
}

// Byte and float planes of odd sizes with margins 1, 4 and 8 (the plane's margin 8 or larger, so
// samples beyond m must stay canaries): the device buffer equals the processor's byte for byte.
TEST_F(GPUMotionOperationsTest, BothMirrorsEqualTheProcessorMirror) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const struct { int64_t width, height, margin; } sizes[] = {{9, 7, 8}, {33, 21, 8}, {131, 17, 12}, {3, 301, 8}};
  for (int64_t elementSize : {1, 4})
    for (const auto &size : sizes)
      for (int64_t m : {1, 4, 8}) {
        if (m >= size.width || m >= size.height)
          continue;
        SCOPED_TRACE(testing::Message() << "element " << elementSize << ", " << size.width << " x " << size.height
                                        << ", m " << m);
        HostPlane host(size.width, size.height, size.margin, elementSize, uint32_t(size.width * m), false);
        const std::vector<uint8_t> device = mirrorOnDevice(host, m);
        mirrorPlaneBorders(host.plane, m);
        ASSERT_TRUE(sameBytes(host.bytes, device));
      }
}

// The 4 x 4 plane of 10 y + x with m = 2: row -1 = row 1, (-2, 0) = 2, (5, 3) = 31, (-1, -1) = 11.
TEST_F(GPUMotionOperationsTest, FourByFourWithMarginTwoReflectsAboutTheEdgeSample) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  for (int64_t elementSize : {1, 4}) {
    SCOPED_TRACE(elementSize);
    HostPlane host(4, 4, 2, elementSize, 0, true);
    const std::vector<uint8_t> device = mirrorOnDevice(host, 2);
    std::memcpy(host.bytes.data(), device.data(), device.size());
    for (int64_t x = 0; x < 4; ++x)
      EXPECT_EQ(host.sample(x, 1), host.sample(x, -1)) << x;
    EXPECT_EQ(2.0f, host.sample(-2, 0));
    EXPECT_EQ(31.0f, host.sample(5, 3));
    EXPECT_EQ(11.0f, host.sample(-1, -1));
    EXPECT_EQ(22.0f, host.sample(-2, -2));
    EXPECT_EQ(21.0f, host.sample(5, 4));
  }
}

// A margin of 0 leaves every byte as it was (and launches nothing, see the launch test).
TEST_F(GPUMotionOperationsTest, MarginZeroChangesNothing) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  for (int64_t elementSize : {1, 4}) {
    HostPlane host(9, 7, 8, elementSize, 5, false);
    EXPECT_TRUE(sameBytes(host.bytes, mirrorOnDevice(host, 0))) << elementSize;
  }
}

// The thread record carries the mirror kernels' limits of the device.
TEST_F(GPUMotionOperationsTest, ThreadRecordHoldsTheMirrorLimits) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const GPUThreadRecord *record = currentGPUThreadRecord();
  ASSERT_NE(nullptr, record);
  EXPECT_GT(record->motionWord1, 0u);
  EXPECT_LE(record->motionWord1, openCL().currentContext().maxWorkGroupSize);
  EXPECT_GT(record->motionWord2By16, 0u);
  EXPECT_LE(record->motionWord2By16 * 16, openCL().currentContext().maxWorkGroupSize);
  EXPECT_EQ(700u, gpuMotionLimit());
}

// Launch geometry without a device.
class RecordingMotionModule final : public GPUMotionModule {
public:
  struct Call {
    std::string slot;
    GPULaunch launch;
    GPUKernelBuffer plane;
    uint64_t width, height, stride, margin;
  };
  std::vector<Call> calls;

  void mirrorStage1(const GPULaunch &g, GPUKernelBuffer p, uint64_t w, uint64_t h, uint64_t s, uint64_t m) override {
    calls.push_back({"mirrorStage1", g, p, w, h, s, m});
  }
  void mirrorStage2(const GPULaunch &g, GPUKernelBuffer p, uint64_t w, uint64_t h, uint64_t s, uint64_t m) override {
    calls.push_back({"mirrorStage2", g, p, w, h, s, m});
  }
  void mirrorByteStrideStage1(const GPULaunch &g, GPUKernelBuffer p, uint64_t w, uint64_t h, uint64_t s,
                              uint64_t m) override {
    calls.push_back({"mirrorByteStrideStage1", g, p, w, h, s, m});
  }
  void mirrorByteStrideStage2(const GPULaunch &g, GPUKernelBuffer p, uint64_t w, uint64_t h, uint64_t s,
                              uint64_t m) override {
    calls.push_back({"mirrorByteStrideStage2", g, p, w, h, s, m});
  }
};

class GPUMotionLaunchTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_previousManager = gpuManager;
    m_previousModule = gpuMotionModuleTable[0];
    gpuManager = &manager;
    gpuMotionModuleTable[0] = &module;
    manager.record.motionWord1 = 64;
    manager.record.motionTileHeight = 16;
    manager.record.motionWord2By16 = 16;
  }
  void TearDown() override {
    gpuManager = m_previousManager;
    gpuMotionModuleTable[0] = m_previousModule;
  }
  RecordOnlyGpuManager manager;
  RecordingMotionModule module;

private:
  GPUManager *m_previousManager = nullptr;
  GPUMotionModule *m_previousModule = nullptr;
};

TEST_F(GPUMotionLaunchTest, StagesSpanTheMarginRowsThenEveryRowWithItsMargins) {
  // Bytes: the origin 8 rows and 8 columns into a 256-byte stride plane.
  gpuMirrorPlaneBorders(GPUBufferView{7, 8 * 256 + 128, 0}, 100, 30, 256, 8);
  ASSERT_EQ(2u, module.calls.size());
  const auto &rows = module.calls[0];
  EXPECT_EQ("mirrorStage1", rows.slot);
  EXPECT_EQ(64u, rows.launch.groupSize[0]);
  EXPECT_EQ(2u, rows.launch.groups[0]);
  EXPECT_EQ(1u, rows.launch.groupSize[1]);
  EXPECT_EQ(16u, rows.launch.groups[1]);
  EXPECT_EQ(8u * 256 + 128, rows.plane.offset);
  EXPECT_EQ(30u, rows.height);
  const auto &columns = module.calls[1];
  EXPECT_EQ("mirrorStage2", columns.slot);
  EXPECT_EQ(16u, columns.launch.groupSize[0]);
  EXPECT_EQ(1u, columns.launch.groups[0]);
  EXPECT_EQ(16u, columns.launch.groupSize[1]);
  EXPECT_EQ(3u, columns.launch.groups[1]); // 46 rows
  EXPECT_EQ(128u, columns.plane.offset);
  EXPECT_EQ(46u, columns.height);
  EXPECT_EQ(7u, columns.plane.handle);

  // Floats with the stride in bytes: the second origin moves back by stride / 4 x m floats.
  module.calls.clear();
  gpuMirrorPlaneBordersByteStride(GPUBufferView{7, 3 * 128 + 32, 2}, 9, 5, 512, 3);
  ASSERT_EQ(2u, module.calls.size());
  EXPECT_EQ("mirrorByteStrideStage1", module.calls[0].slot);
  EXPECT_EQ(9u, module.calls[0].launch.groupSize[0]);
  EXPECT_EQ(6u, module.calls[0].launch.groups[1]);
  EXPECT_EQ(3u * 128 + 32, module.calls[0].plane.offset);
  EXPECT_EQ("mirrorByteStrideStage2", module.calls[1].slot);
  EXPECT_EQ(6u, module.calls[1].launch.groupSize[0]);
  EXPECT_EQ(11u, module.calls[1].launch.groupSize[1]);
  EXPECT_EQ(32u, module.calls[1].plane.offset);
  EXPECT_EQ(512u, module.calls[1].stride);
}

// Drivers refuse empty grids: a stage without work is not launched.
TEST_F(GPUMotionLaunchTest, StagesWithoutWorkAreNotLaunched) {
  gpuMirrorPlaneBorders(GPUBufferView{7, 0, 0}, 100, 30, 256, 0);
  gpuMirrorPlaneBordersByteStride(GPUBufferView{7, 0, 2}, 100, 30, 512, 0);
  gpuMirrorPlaneBorders(GPUBufferView{7, 0, 0}, 0, 30, 256, 2);
  gpuMirrorPlaneBordersByteStride(GPUBufferView{7, 0, 2}, 10, 0, 512, 2);
  EXPECT_TRUE(module.calls.empty());
}

TEST_F(GPUMotionLaunchTest, WithoutAModuleTheMirrorThrowsGPUError) {
  gpuMotionModuleTable[0] = nullptr;
  EXPECT_THROW(gpuMirrorPlaneBorders(GPUBufferView{7, 0, 0}, 10, 10, 256, 2), GPUError);
}

} // namespace
