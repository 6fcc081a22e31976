// Plane transfers on PoCL: uploads and downloads of every sample type through the packed,
// rectangle and repack paths, the device conversions against the processor's, the output dither.
#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRows.h"
#include "tests/support/ForwardingGpuApi.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Counts the calls the transfers make and the buffers they touch, forwarding to the back end.
class RecordingGpuApi final : public ForwardingGpuApi {
public:
  explicit RecordingGpuApi(GPUApi &inner) : ForwardingGpuApi(inner) {}
  int htod = 0, htodRect = 0, dtoh = 0, dtohRect = 0, syncs = 0;
  std::vector<uint64_t> handles;

  void memcpyHtoD(const void *h, uint64_t b, uint64_t o, uint64_t s) override {
    ++htod;
    handles.push_back(b);
    m.memcpyHtoD(h, b, o, s);
  }
  void memcpyHtoDRect(const void *h, uint64_t b, uint64_t o, const GPUCopyRect &r) override {
    ++htodRect;
    handles.push_back(b);
    m.memcpyHtoDRect(h, b, o, r);
  }
  void memcpyDtoH(uint64_t b, uint64_t o, void *h, uint64_t s) override {
    ++dtoh;
    handles.push_back(b);
    m.memcpyDtoH(b, o, h, s);
  }
  void memcpyDtoHRect(uint64_t b, uint64_t o, void *h, const GPUCopyRect &r) override {
    ++dtohRect;
    handles.push_back(b);
    m.memcpyDtoHRect(b, o, h, r);
  }
  void ensureSynchronized() override {
    ++syncs;
    m.ensureSynchronized();
  }
};

/// Puts a recording wrapper in the OpenCL entry of the interface table for one scope.
class ScopedRecording {
public:
  ScopedRecording() : recorder(*gpuApiTable[1]), m_saved(gpuApiTable[1]) { gpuApiTable[1] = &recorder; }
  ~ScopedRecording() { gpuApiTable[1] = m_saved; }
  RecordingGpuApi recorder;

private:
  GPUApi *m_saved;
};

constexpr uint64_t kCanaryBytes = 256;
constexpr uint8_t kCanary = 0xA5;

class GPUPlaneTransferTest : public PoclGpuTest {
protected:
  /// A device buffer of `bytes` with a canary block before and after; the view starts after the first.
  GPUBufferView guarded(uint64_t bytes) {
    const uint64_t total = bytes + 2 * kCanaryBytes;
    GPUBufferView whole = buffer(total);
    std::vector<uint8_t> fill(total, kCanary);
    openCL().memcpyHtoD(fill.data(), whole, total);
    m_guarded.push_back({whole, bytes});
    GPUBufferView view = whole;
    view.offset = kCanaryBytes / 4;
    return view;
  }
  /// Every canary still intact.
  void expectCanaries() {
    for (const auto &g : m_guarded) {
      std::vector<uint8_t> bytes(g.second + 2 * kCanaryBytes);
      openCL().memcpyDtoH(g.first, bytes.data(), bytes.size());
      for (uint64_t i = 0; i < kCanaryBytes; ++i) {
        ASSERT_EQ(kCanary, bytes[i]) << "before, byte " << i;
        ASSERT_EQ(kCanary, bytes[kCanaryBytes + g.second + i]) << "after, byte " << i;
      }
    }
  }
  GPUBufferView ditherTable() {
    GPUBufferView table = buffer(sizeof outputDitherTable);
    openCL().memcpyHtoD(outputDitherTable, table, sizeof outputDitherTable);
    return table;
  }

private:
  std::vector<std::pair<GPUBufferView, uint64_t>> m_guarded;
};

std::vector<uint8_t> randomSamples(SampleType type, int64_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size_t(count * sampleBytes[type]));
  for (int64_t i = 0; i < count; ++i) {
    if (type == kSampleUInt8) {
      bytes[size_t(i)] = uint8_t(random());
    } else if (type == kSampleUInt16) {
      const uint16_t v = uint16_t(random());
      std::memcpy(&bytes[size_t(2 * i)], &v, 2);
    } else {
      const float v = std::uniform_real_distribution<float>(-20.0f, 280.0f)(random);
      std::memcpy(&bytes[size_t(4 * i)], &v, 4);
    }
  }
  return bytes;
}

struct Shape {
  int64_t width, height;
};

// Types x packed and strided host rows x sizes x rectangle copies on and off.
TEST_F(GPUPlaneTransferTest, RoundTripsOfEveryTypeAndPathAreExact) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const Shape shapes[] = {{1, 1}, {3, 1}, {5, 1}, {77, 13}};
  for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
    const int64_t bps = sampleBytes[type];
    for (const Shape &shape : shapes) {
      // The device plane has a wider pitch and more rows than the window at (x, y).
      const int64_t x = 2, y = 1, pitch = shape.width + 5, rows = shape.height + 2;
      const int64_t planeSamples = pitch * rows;
      for (bool strided : {false, true}) {
        for (bool rect : {true, false}) {
          SCOPED_TRACE(testing::Message() << "type " << type << " " << shape.width << " x " << shape.height
                                          << (strided ? " strided" : " packed") << (rect ? " rect" : " no rect"));
          openCL().setRectCopiesForTesting(rect);
          GPUBufferView floats = guarded(uint64_t(4 * planeSamples));
          GPUBufferView raw = guarded(uint64_t(bps * planeSamples + 8));
          // Upload the whole plane from host rows, packed or with a gap after each row.
          const int64_t stride = strided ? pitch * bps + 7 : pitch * bps;
          std::vector<uint8_t> plane = randomSamples(type, planeSamples, uint32_t(shape.width * 7 + type));
          std::vector<uint8_t> host(size_t(stride * rows), 0x3C);
          for (int64_t r = 0; r < rows; ++r)
            std::memcpy(&host[size_t(r * stride)], &plane[size_t(r * pitch * bps)], size_t(pitch * bps));
          std::vector<uint8_t> scratch(size_t(planeSamples * bps));
          gpuUploadPlane(host.data(), type, stride, scratch.data(), raw, floats, pitch, rows);

          std::vector<float> expected(static_cast<size_t>(planeSamples));
          convertSampleRows(plane.data(), type, pitch * bps, expected.data(), kSampleFloat, pitch * 4, pitch, rows);
          std::vector<float> device(static_cast<size_t>(planeSamples));
          openCL().memcpyDtoH(floats, device.data(), uint64_t(4 * planeSamples));
          ASSERT_EQ(0, std::memcmp(expected.data(), device.data(), device.size() * 4));

          // Download the window into host rows with a gap, canaries around it.
          const int64_t dstStride = strided ? shape.width * bps + 3 : shape.width * bps;
          std::vector<uint8_t> out(size_t(dstStride * shape.height + 16), kCanary);
          std::vector<uint8_t> downloadScratch(size_t(planeSamples * bps));
          gpuDownloadPlane(floats, x, y, pitch, rows, downloadScratch.data(), raw, out.data(), type, dstStride,
                           shape.width, shape.height, GPUBufferView(), false);
          std::vector<uint8_t> want(out.size(), kCanary);
          convertSampleRows(expected.data() + x + y * pitch, kSampleFloat, pitch * 4, want.data(), type, dstStride,
                            shape.width, shape.height);
          for (int64_t r = 0; r < shape.height; ++r)
            ASSERT_EQ(0,
                      std::memcmp(&want[size_t(r * dstStride)], &out[size_t(r * dstStride)], size_t(shape.width * bps)))
                << "row " << r;
          for (size_t i = size_t(dstStride * (shape.height - 1) + shape.width * bps); i < out.size(); ++i)
            ASSERT_EQ(kCanary, out[i]);
          if (strided) {
            ASSERT_EQ(kCanary, out[size_t(shape.width * bps)]);
          }
          expectCanaries();
        }
      }
    }
  }
}

TEST_F(GPUPlaneTransferTest, TheTransfersTakeThePathsTheirRowsAllow) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t width = 6, height = 4, pitch = 9, rows = 5;
  GPUBufferView floats = guarded(4 * pitch * rows);
  GPUBufferView raw = guarded(2 * pitch * rows);
  std::vector<uint8_t> host(size_t(pitch * rows * 4), 7);
  std::vector<uint8_t> scratch(host.size());
  {
    // Packed rows: one plain copy, whatever the rectangle support.
    openCL().setRectCopiesForTesting(false);
    ScopedRecording recording;
    gpuUploadPlane(host.data(), kSampleUInt16, width * 2, scratch.data(), raw, floats, width, height);
    EXPECT_EQ(1, recording.recorder.htod);
    EXPECT_EQ(0, recording.recorder.htodRect);
  }
  {
    // Float samples never touch the raw view.
    openCL().setRectCopiesForTesting(true);
    ScopedRecording recording;
    gpuUploadPlane(host.data(), kSampleFloat, width * 4 + 4, scratch.data(), raw, floats, width, height);
    EXPECT_EQ(1, recording.recorder.htodRect);
    for (uint64_t handle : recording.recorder.handles)
      EXPECT_NE(raw.handle, handle);
  }
  {
    // No rectangle downloads and pitch != width: the whole plane converted and copied, one
    // synchronisation, and only the window repacked.
    openCL().setRectCopiesForTesting(false);
    ScopedRecording recording;
    std::vector<uint8_t> out(size_t(width * height * 2 + 2), kCanary);
    gpuDownloadPlane(floats, 2, 1, pitch, rows, scratch.data(), raw, out.data(), kSampleUInt16, width * 2, width,
                     height, GPUBufferView(), false);
    EXPECT_EQ(1, recording.recorder.dtoh);
    EXPECT_EQ(0, recording.recorder.dtohRect);
    EXPECT_EQ(1, recording.recorder.syncs);
    EXPECT_EQ(kCanary, out[out.size() - 1]);
    EXPECT_EQ(kCanary, out[out.size() - 2]);
  }
  {
    // Sample type 3 moves nothing and raises nothing.
    ScopedRecording recording;
    gpuUploadPlane(host.data(), SampleType(3), width, scratch.data(), raw, floats, width, height);
    gpuDownloadPlane(floats, 0, 0, pitch, rows, scratch.data(), raw, host.data(), SampleType(3), width, width, height,
                     GPUBufferView(), false);
    EXPECT_TRUE(recording.recorder.handles.empty());
  }
  expectCanaries();
}

TEST_F(GPUPlaneTransferTest, FloatToIntegerConversionsClampAndRoundLikeTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> samples = {255.0f, 300.0f, -3.0f, nan, 0.5f, 1.5f, 254.5f, 127.49f, 1e30f, -1e30f, 0.0f};
  const int64_t n = int64_t(samples.size());
  GPUBufferView floats = guarded(uint64_t(4 * n));
  GPUBufferView raw = guarded(uint64_t(2 * n + 8));
  openCL().memcpyHtoD(samples.data(), floats, uint64_t(4 * n));
  std::vector<uint16_t> shorts(static_cast<size_t>(n));
  gpuConvertPlaneFromFloat(floats, raw, GPUBufferView(), shorts.data(), kSampleUInt16, n, 1, false);
  EXPECT_EQ(65535, shorts[0]);
  EXPECT_EQ(65535, shorts[1]);
  EXPECT_EQ(0, shorts[2]);
  EXPECT_EQ(0, shorts[3]);
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  gpuConvertPlaneFromFloat(floats, raw, GPUBufferView(), bytes.data(), kSampleUInt8, n, 1, false);
  std::vector<uint16_t> wantShorts(static_cast<size_t>(n));
  std::vector<uint8_t> wantBytes(static_cast<size_t>(n));
  convertSampleRows(samples.data(), kSampleFloat, 4 * n, wantShorts.data(), kSampleUInt16, 2 * n, n, 1);
  convertSampleRows(samples.data(), kSampleFloat, 4 * n, wantBytes.data(), kSampleUInt8, n, n, 1);
  EXPECT_EQ(wantShorts, shorts);
  EXPECT_EQ(wantBytes, bytes);
  EXPECT_EQ(255, bytes[1]);
  EXPECT_EQ(0, bytes[3]);
  expectCanaries();
}

// Dithered downloads against the processor's dithered quantisation.
TEST_F(GPUPlaneTransferTest, DitheredDownloadsStayWithinOneStepOfTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const GPUBufferView table = ditherTable();
  const int64_t width = 1000, height = 1000;
  const int64_t n = width * height;
  std::vector<float> ramp(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    ramp[size_t(i)] = float(i % width) * (255.0f / float(width - 1)) + float(i / width) * 1e-3f;
  ramp[7] = std::numeric_limits<float>::quiet_NaN();
  ramp[8] = -4.0f;
  ramp[9] = 400.0f;
  GPUBufferView floats = guarded(uint64_t(4 * n));
  GPUBufferView raw = guarded(uint64_t(2 * n));
  openCL().memcpyHtoD(ramp.data(), floats, uint64_t(4 * n));
  for (SampleType type : {kSampleUInt8, kSampleUInt16}) {
    SCOPED_TRACE(type);
    std::vector<uint16_t> gpu(static_cast<size_t>(n)), cpu(static_cast<size_t>(n));
    std::vector<uint8_t> scratch(size_t(2 * n));
    const int64_t bps = sampleBytes[type];
    gpuDownloadPlane(floats, 0, 0, width, height, scratch.data(), raw, gpu.data(), type, width * bps, width, height,
                     table, true);
    quantizeFloatRows(ramp.data(), width * 4, cpu.data(), type, width * bps, width, height);
    auto at = [&](const std::vector<uint16_t> &v, int64_t i) -> int64_t {
      return type == kSampleUInt8 ? reinterpret_cast<const uint8_t *>(v.data())[i] : v[size_t(i)];
    };
    double gpuSum = 0, cpuSum = 0;
    int64_t worst = 0;
    for (int64_t i = 0; i < n; ++i) {
      worst = std::max(worst, std::abs(at(gpu, i) - at(cpu, i)));
      gpuSum += double(at(gpu, i));
      cpuSum += double(at(cpu, i));
    }
    // The dither's expectation: the clamped value (16-bit: 257 v - 1/4, the quarter-step rule's
    // own offset). 8-bit: within 0.01 of the processor. 16-bit: the processor lands 0.009 steps
    // above the expectation on this ramp (its reservoir is refilled once the bits left are zero,
    // so the zero pairs at the top of each word are never drawn and its bits average about 1.54,
    // not 1.5), the device's table bits 0.002 below it; the device is held to the expectation
    // within 0.01 and to the processor within 0.02.
    double expectation = 0;
    for (int64_t i = 0; i < n; ++i) {
      const float v = ramp[size_t(i)] > 0.0f ? std::min(ramp[size_t(i)], 255.0f) : 0.0f;
      expectation += type == kSampleUInt8 ? double(v) : double(v) * 257.0 - 0.25;
    }
    EXPECT_LE(worst, 1);
    EXPECT_NEAR(gpuSum / double(n), expectation / double(n), 0.01);
    EXPECT_NEAR(gpuSum / double(n), cpuSum / double(n), type == kSampleUInt8 ? 0.01 : 0.02);
    EXPECT_EQ(0, at(gpu, 7));
    EXPECT_EQ(0, at(gpu, 8));
    EXPECT_EQ(type == kSampleUInt8 ? 255 : 65535, at(gpu, 9));
  }

  // A constant row gives at most two neighbouring values; float output copies the bits.
  std::vector<float> constant(size_t(width), 100.3f);
  openCL().memcpyHtoD(constant.data(), floats, uint64_t(4 * width));
  std::vector<uint8_t> row(static_cast<size_t>(width));
  std::vector<uint8_t> scratch(size_t(4 * width));
  gpuDownloadPlane(floats, 0, 0, width, 1, scratch.data(), raw, row.data(), kSampleUInt8, width, width, 1, table, true);
  const auto [low, high] = std::minmax_element(row.begin(), row.end());
  EXPECT_LE(int(*high) - int(*low), 1);
  std::vector<float> copied(static_cast<size_t>(width));
  gpuDownloadPlane(floats, 0, 0, width, 1, scratch.data(), raw, copied.data(), kSampleFloat, 4 * width, width, 1, table,
                   true);
  EXPECT_EQ(0, std::memcmp(constant.data(), copied.data(), copied.size() * 4));
  expectCanaries();
}

TEST_F(GPUPlaneTransferTest, CopyRectMovesOnlyTheBlock) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t pitch = 40, rows = 30;
  GPUBufferView src = guarded(4 * pitch * rows);
  GPUBufferView dst = guarded(4 * pitch * rows);
  std::vector<float> a(size_t(pitch * rows)), zero(size_t(pitch * rows), 0.0f);
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = float(i) + 0.25f;
  openCL().memcpyHtoD(a.data(), src, a.size() * 4);
  openCL().memcpyHtoD(zero.data(), dst, zero.size() * 4);
  gpuMathCopyRect(src, 3, 2, pitch * 4, dst, 5, 7, pitch * 4, 17, 19);
  std::vector<float> out(a.size());
  openCL().memcpyDtoH(dst, out.data(), out.size() * 4);
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < pitch; ++x) {
      const bool inside = x >= 5 && x < 22 && y >= 7 && y < 26;
      const float want = inside ? a[size_t((y - 7 + 2) * pitch + x - 5 + 3)] : 0.0f;
      ASSERT_EQ(want, out[size_t(y * pitch + x)]) << x << ", " << y;
    }
  expectCanaries();
}

} // namespace
