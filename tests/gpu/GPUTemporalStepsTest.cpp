// The temporal steps on PoCL against their processor versions, and the device stack after a
// failing launch.
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/TemporalSteps.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const NoiseParameters &measuredNoise() {
  static const NoiseParameters noise = measureNoiseOfPlane(3.0f, 21);
  return noise;
}

// A noise plane with a bright stripe, so that the weights are not all 1.
std::vector<float> stripedNoise(int64_t w, int64_t h, uint32_t seed) {
  std::vector<float> plane = makeNoisePlane(w, h, 4.0f, seed, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = w / 3; x < w / 2; ++x)
      plane[size_t(y * w + x)] += 12.0f;
  return plane;
}

std::vector<float> referencePyramid(int64_t w, int64_t h) {
  PyramidLayout layout;
  initPyramidLayout(layout, w, h);
  std::vector<float> reference(size_t(layout.offset[5] + layout.size[5] + 16));
  for (size_t i = 0; i < reference.size(); ++i)
    reference[i] = 0.8f + 0.4f * float(i % 7) / 7.0f;
  return reference;
}

// The processor's vector steps divide and take roots through its reciprocal estimates (relative
// error up to 1.5 x 2^-12) where the device computes exactly, and the maps of [t, 2t] onto [1, 0]
// double that error in the weights of every level. With exact processor kernels the two agree
// within 3e-6; with the estimates the worst sample differs by up to 1.4e-3 and the mean by up to
// 3.6e-4 (sets 3 and 4 at 512 x 512), hence the bounds on the worst sample and on the mean.
::testing::AssertionResult closeToExpected(const std::vector<float> &expected, const std::vector<float> &actual,
                                           float worstBound, float meanBound) {
  double sum = 0.0;
  float worst = 0.0f;
  size_t at = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const float d = std::fabs(expected[i] - actual[i]) / std::max(1.0f, std::fabs(expected[i]));
    if (!(d <= worst)) {
      worst = d;
      at = i;
    }
    sum += d;
  }
  const double mean = expected.empty() ? 0.0 : sum / double(expected.size());
  if (!(worst <= worstBound) || !(mean <= meanBound))
    return ::testing::AssertionFailure() << "mean difference " << mean << ", worst " << worst << " at " << at
                                         << ": expected " << expected[at] << ", got " << actual[at];
  return ::testing::AssertionSuccess();
}

class GPUTemporalStepsTest : public PoclGpuTest {
protected:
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

const int64_t kSizes[][2] = {{97, 61}, {512, 512}};

// Every direction set on an odd and an even size: the luma weights within the estimates' reach of
// the processor's.
TEST_F(GPUTemporalStepsTest, LumaStepEqualsTheProcessorStep) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  for (const auto &size : kSizes) {
    const int64_t w = size[0], h = size[1], n = w * h;
    const std::vector<float> current = stripedNoise(w, h, uint32_t(w));
    const std::vector<float> reference = referencePyramid(w, h);
    const DeviceBufferRef deviceCurrent = upload(current);
    const DeviceBufferRef deviceReference = upload(reference);
    const DeviceBufferRef deviceWeights = upload(std::vector<float>(size_t(n), -1.0f));
    for (int64_t set = 0; set < 5; ++set) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", set " + std::to_string(set));
      std::vector<float> expected(size_t(n + 4), -1.0f);
      GrowingMemoryStack stack;
      temporalStepLumaCpu(current.data(), reference.data(), expected.data(), w, h, 1.0f, measuredNoise(), set, &stack);
      expected.resize(size_t(n));
      const int64_t depth = this->stack()->depth();
      temporalStepLumaGpu(deviceCurrent, deviceReference, deviceWeights, w, h, 1.0f, measuredNoise(), set,
                          this->stack());
      EXPECT_EQ(depth, this->stack()->depth());
      ASSERT_TRUE(closeToExpected(expected, download(deviceWeights, size_t(n)), 3e-3f, 5e-4f));
      EXPECT_TRUE(download(deviceCurrent, size_t(n)) == current) << "the current plane is read only";
    }
  }
}

// Cr- and Cb-like planes against the processor's chroma step.
TEST_F(GPUTemporalStepsTest, ChromaStepEqualsTheProcessorStep) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  for (const auto &size : kSizes) {
    const int64_t w = size[0], h = size[1], n = w * h;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::vector<float> current = stripedNoise(w, h, uint32_t(h));
    for (float strength : {0.5f, 1.5f}) {
      std::vector<float> expected(size_t(n + 4), -1.0f);
      GrowingMemoryStack stack;
      temporalStepChromaCpu(current.data(), expected.data(), w, h, measuredNoise(), strength, &stack);
      expected.resize(size_t(n));
      const DeviceBufferRef deviceCurrent = upload(current);
      const DeviceBufferRef deviceWeights = upload(std::vector<float>(size_t(n), -1.0f));
      temporalStepChromaGpu(deviceCurrent, deviceWeights, w, h, measuredNoise(), strength, this->stack());
      ASSERT_TRUE(closeToExpected(expected, download(deviceWeights, size_t(n)), 1e-4f, 1e-5f)) << strength;
    }
  }
}

// The local-RMS test of one level on the device against the exact chain in double (the processor's
// own result differs from it by its reciprocal estimates): within 1e-6 everywhere.
TEST_F(GPUTemporalStepsTest, LevelTestIsTheExactChain) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 97, h = 61, n = w * h;
  const std::vector<float> x = stripedNoise(w, h, 5);
  std::vector<float> reference(static_cast<size_t>(n), 0.0f);
  for (int64_t i = 0; i < n; ++i)
    reference[size_t(i)] = 0.8f + 0.4f * float(i % 7) / 7.0f;
  for (int64_t level : {0, 1}) {
    SCOPED_TRACE(level);
    const double t =
        double(std::fabs(measuredNoise().levelNoise(int(level))) * 1.2678186f * (level == 0 ? 1.06f : 1.0f));
    std::vector<double> ratio(static_cast<size_t>(n), 0.0);
    for (int64_t i = 0; i < n; ++i)
      ratio[size_t(i)] = double(x[size_t(i)]) / (double(reference[size_t(i)]) + double(0.0001f));
    std::vector<float> expected(static_cast<size_t>(n), 0.0f);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t c = 0; c < w; ++c) {
        double sum = 0.0;
        for (int64_t j = std::max<int64_t>(y - 1, 0); j <= std::min(y + 1, h - 1); ++j)
          for (int64_t i = std::max<int64_t>(c - 1, 0); i <= std::min(c + 1, w - 1); ++i)
            sum += ratio[size_t(j * w + i)] * ratio[size_t(j * w + i)];
        expected[size_t(y * w + c)] = float(std::clamp(2.0 - std::sqrt(sum / 9.0) / t, 0.0, 1.0));
      }
    const DeviceBufferRef deviceX = upload(x);
    const DeviceBufferRef deviceReference = upload(reference);
    const DeviceBufferRef deviceWeights = upload(std::vector<float>(size_t(n), -1.0f));
    temporalLevelWeightsGpu(deviceX, deviceWeights, deviceReference, {0, 0}, {0, 0}, 1.0f, w, h, level, measuredNoise(),
                            0, stack());
    ASSERT_TRUE(closeToExpected(expected, download(deviceWeights, size_t(n)), 1e-6f, 1e-7f));
  }
}

// A failing launch anywhere in a step leaves the device stack at its depth.
TEST_F(GPUTemporalStepsTest, AFailingLaunchLeavesTheDeviceStackAtItsDepth) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 97, h = 61, n = w * h;
  const DeviceBufferRef current = upload(stripedNoise(w, h, 3));
  const DeviceBufferRef reference = upload(referencePyramid(w, h));
  const DeviceBufferRef weights = upload(std::vector<float>(size_t(n), 0.0f));
  for (uint64_t k : {1, 5, 17, 40, 90}) {
    SCOPED_TRACE(k);
    const int64_t depth = stack()->depth();
    injectGPUFault(GPUFaultSite::launch, k, false);
    EXPECT_THROW(temporalStepLumaGpu(current, reference, weights, w, h, 1.0f, measuredNoise(), 2, stack()), GPUError);
    EXPECT_EQ(depth, stack()->depth());
    injectGPUFault(GPUFaultSite::launch, k % 7 + 1, false);
    EXPECT_THROW(temporalStepChromaGpu(current, weights, w, h, measuredNoise(), 1.0f, stack()), GPUError);
    EXPECT_EQ(depth, stack()->depth());
    clearGPUFaults();
  }
}

} // namespace
