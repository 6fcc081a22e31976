// The frequency components on PoCL against the processor's: both output forms, with and without
// normalising, odd sizes, an all-zero plane and a failing launch.
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/FrequencyComponents.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Fills outputs before a run. An element that still holds it was not written, and the sixteen
// floats behind each output must still hold it afterwards.
constexpr float kCanary = -7.0f;

class GPUFrequencyComponentsTest : public PoclGpuTest {
protected:
  // Returns only handle and offset, so the length is lost here and the caller has to pass the
  // count to download() again.
  DeviceBufferRef upload(const std::vector<float> &values) {
    GPUBufferView view = buffer(values.size() * sizeof(float));
    openCL().memcpyHtoD(values.data(), view, values.size() * sizeof(float));
    return {view.handle, view.offset};
  }
  std::vector<float> download(DeviceBufferRef ref, size_t n) {
    std::vector<float> values(n);
    openCL().memcpyDtoH(GPUBufferView{ref.handle, ref.offset, 2}, values.data(), n * sizeof(float));
    return values;
  }
};

// A noisy ramp with a bright square, so every level carries detail.
std::vector<float> texturedPlane(int64_t w, int64_t h, uint32_t seed) {
  // The noise depends only on the size and the seed, so a failure at one element can be reproduced
  // exactly.
  std::vector<float> plane = makeNoisePlane(w, h, 6.0f, seed, 60.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      plane[size_t(y * w + x)] += 0.5f * float(x);
      // Both bounds are strict. For 97 x 67 the square covers x 33 to 47 and y 17 to 32.
      if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2)
        plane[size_t(y * w + x)] += 80.0f;
    }
  return plane;
}

struct Form {
  bool sumLevels;
  bool normalize;
};

TEST_F(GPUFrequencyComponentsTest, MatchesTheProcessorInBothFormsOnOddSizes) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t sizes[][2] = {{97, 67}, {128, 96}, {65, 133}};
  // Normalising is tried only together with summing; separate levels are compared without it.
  const Form forms[] = {{false, false}, {true, false}, {true, true}};
  for (const auto &size : sizes) {
    const int64_t w = size[0], h = size[1], n = w * h;
    const std::vector<float> plane = texturedPlane(w, h, uint32_t(w + h));
    const DeviceBufferRef devicePlane = upload(plane);
    for (const Form &form : forms) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (form.sumLevels ? " summed" : " separate") +
                   (form.normalize ? ", normalised" : ""));
      // Separate levels lie one after another in a single buffer. For 97 x 67 that is 3 * 6499 =
      // 19497 floats, against 6499 when summed.
      const size_t outFloats = size_t(form.sumLevels ? n : 3 * n);
      std::vector<float> expected(outFloats + 16, kCanary);
      GrowingMemoryStack hostStack;
      extractFrequencyComponents(plane.data(), expected.data(), form.sumLevels, form.normalize, w, h, &hostStack);
      const DeviceBufferRef out = upload(std::vector<float>(outFloats + 16, kCanary));
      // Taken just before the call, so an equal depth afterwards means the call popped as many
      // scratch lists as it pushed.
      const int64_t depth = stack()->depth();
      extractFrequencyComponentsGpu(devicePlane, out, form.sumLevels, form.normalize, w, h, stack());
      EXPECT_EQ(depth, stack()->depth());
      const std::vector<float> got = download(out, outFloats + 16);
      float largest = 0.0f;
      for (size_t i = 0; i < outFloats; ++i)
        largest = std::max(largest, std::fabs(expected[i]));
      // The tolerance below scales with this value. Without a real signal the comparison would say
      // little, because an output near zero would agree with almost anything equally small.
      ASSERT_GT(largest, 1.0f);
      // Normalising divides through the processor's unrefined reciprocal and square-root estimates
      // (1.5 x 2^-12 relative); the device divides exactly.
      const float bound = (form.normalize ? 1.5f / 4096.0f : 1e-5f) * largest;
      // The bound is one absolute figure for the whole output, not relative to each element, so
      // coefficients near zero do not fail on rounding. With a largest value of 100 it is about
      // 0.037 when normalised and 0.001 otherwise.
      for (size_t i = 0; i < outFloats; ++i)
        ASSERT_NEAR(got[i], expected[i], bound) << "at " << i;
      // Exact equality is right here: these floats were copied to the device and back, never
      // computed.
      for (size_t i = outFloats; i < outFloats + 16; ++i)
        ASSERT_EQ(got[i], kCanary) << "written past the output at " << i;
      EXPECT_EQ(download(devicePlane, size_t(n)), plane) << "the plane is read only";
    }
  }
}

TEST_F(GPUFrequencyComponentsTest, AllZeroPlaneGivesZeros) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 71, h = 49, n = w * h;
  const DeviceBufferRef plane = upload(std::vector<float>(size_t(n), 0.0f));
  // The normalised form matters most: a plain 0 / 0 would give NaN, and NaN compares unequal to
  // the expected 0. The canary fill also exposes elements the device leaves unwritten.
  for (const Form form : {Form{false, false}, Form{true, true}}) {
    const size_t outFloats = size_t(form.sumLevels ? n : 3 * n);
    const DeviceBufferRef out = upload(std::vector<float>(outFloats, kCanary));
    extractFrequencyComponentsGpu(plane, out, form.sumLevels, form.normalize, w, h, stack());
    EXPECT_EQ(download(out, outFloats), std::vector<float>(outFloats, 0.0f)) << form.sumLevels;
  }
}

TEST_F(GPUFrequencyComponentsTest, FailingLaunchPopsTheScratchAndPassesTheError) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 64, h = 48, n = w * h;
  const DeviceBufferRef plane = upload(texturedPlane(w, h, 3));
  const DeviceBufferRef out = upload(std::vector<float>(size_t(n), 0.0f));
  for (uint64_t k : {1, 6, 30}) {
    SCOPED_TRACE(k);
    // Read again in each round, so scratch left behind is reported for the k that caused it.
    const int64_t depth = stack()->depth();
    injectGPUFault(GPUFaultSite::launch, k, false);
    EXPECT_THROW(extractFrequencyComponentsGpu(plane, out, true, true, w, h, stack()), GPUError);
    // Disarmed before anything else runs, so that no fault carries over into the next round or
    // another test.
    clearGPUFaults();
    EXPECT_EQ(depth, stack()->depth());
  }
}

} // namespace
