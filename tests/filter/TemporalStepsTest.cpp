// The temporal steps: neutral planes, chroma thresholds, unset directions, the separate-buffer
// reference on odd sizes, tiny planes, and an object that appears in one frame only.
#include "engine/filter/TemporalSteps.h"

#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/TemporalReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

/// 16-byte aligned floats.
struct Floats {
  // Four extra floats leave room to move the start up to 3 floats on to reach a 16-byte boundary.
  // An address 4 past a boundary needs (16 - 4) % 16 = 12 bytes, which is 3 floats; an aligned one
  // needs (16 - 0) % 16 = 0.
  explicit Floats(int64_t n, float v = 0.0f) : storage(size_t(n + 4), v) {
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    data = storage.data() + ((16 - address % 16) % 16) / sizeof(float);
  }
  float &operator[](int64_t i) { return data[i]; }
  std::vector<float> storage;
  // Points into storage, so a copied object would still refer to the buffer of the one it was
  // copied from.
  float *data;
};

std::vector<float> onesPyramid(int64_t w, int64_t h) {
  PyramidLayout layout;
  initPyramidLayout(layout, w, h);
  // The length runs to the end of level 5, with 16 spare floats behind it. Ones make the reference
  // neutral.
  return std::vector<float>(size_t(layout.offset[5] + layout.size[5] + 16), 1.0f);
}

const NoiseParameters &measuredNoise() {
  static const NoiseParameters noise = measureNoiseOfPlane(3.0f, 21);
  return noise;
}

TEST(TemporalStepsTest, AZeroPlaneAgainstAReferenceOfOneBehavesLikeNoise) {
  for (int64_t set = 0; set < 5; ++set) {
    SCOPED_TRACE(set);
    const int64_t w = 97;
    const int64_t h = 61;
    Floats current(w * h, 0.0f);
    // Weights lie in 0..1, so a sample left at -1 shows that it was not written.
    Floats weights(w * h, -1.0f);
    const std::vector<float> reference = onesPyramid(w, h);
    GrowingMemoryStack stack;
    temporalStepLumaCpu(current.data, reference.data(), weights.data, w, h, 1.0f, measuredNoise(), set, &stack);
    for (int64_t i = 0; i < w * h; ++i)
      ASSERT_EQ(weights[i], 1.0f) << i;
    EXPECT_EQ(stack.depth(), 0);
  }
}

TEST(TemporalStepsTest, AConstantChromaPlaneIsNoiseBelowItsThresholdOnly) {
  NoiseParameters noise = measuredNoise();
  noise.levelNoise(3) = -2.0f; // derived values are negative: the magnitude counts
  // The threshold is the factor 1.5 times a constant times the magnitude 2 of the level noise,
  // about 15.2. A plane at 0.9 * t = 13.7 of either sign counts fully as noise, one at 2.1 * t =
  // 31.9 not at all; the test leaves the range between open.
  const float t = 1.5f * 5.0713744f * 2.0f;
  struct Case {
    float value, expected;
  } cases[] = {{0.0f, 1.0f}, {0.9f * t, 1.0f}, {-0.9f * t, 1.0f}, {2.1f * t, 0.0f}, {-3.0f * t, 0.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const int64_t w = 45;
    const int64_t h = 33;
    Floats current(w * h, c.value);
    Floats weights(w * h, -1.0f);
    GrowingMemoryStack stack;
    temporalStepChromaCpu(current.data, weights.data, w, h, noise, 1.5f, &stack);
    for (int64_t i = 0; i < w * h; ++i)
      ASSERT_EQ(weights[i], c.expected) << i;
  }
}

TEST(TemporalStepsTest, TheLumaStepEqualsTheSeparateBufferReference) {
  const int64_t sizes[][2] = {{97, 61}, {45, 33}, {64, 48}};
  for (const auto &size : sizes) {
    const int64_t w = size[0];
    const int64_t h = size[1];
    const std::vector<float> noisy = makeNoisePlane(w, h, 4.0f, uint32_t(w), 0.0f);
    std::vector<float> current = noisy;
    // Some structure, so that the weights are not all 1.
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = w / 3; x < w / 2; ++x)
        current[size_t(y * w + x)] += 12.0f;
    std::vector<float> reference = onesPyramid(w, h);
    // The reference repeats seven values from 0.8 to 0.8 + 0.4 * 6 / 7, about 1.14, so that
    // reading it at a wrong offset can change the weights.
    for (size_t i = 0; i < reference.size(); ++i)
      reference[i] = 0.8f + 0.4f * float(i % 7) / 7.0f;
    for (int64_t set = 0; set < 5; ++set) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", set " + std::to_string(set));
      Floats in(w * h);
      std::copy(current.begin(), current.end(), in.data);
      Floats weights(w * h, -1.0f);
      GrowingMemoryStack stack;
      temporalStepLumaCpu(in.data, reference.data(), weights.data, w, h, 1.0f, measuredNoise(), set, &stack);
      const std::vector<float> expected =
          temporalStepLumaReference(current, reference, w, h, 1.0f, measuredNoise(), set, stack);
      // Bytes are compared, so the step must round exactly as the reference does and not just come
      // close.
      ASSERT_EQ(std::memcmp(weights.data, expected.data(), size_t(w * h) * sizeof(float)), 0);
      EXPECT_TRUE(std::equal(current.begin(), current.end(), in.data)) << "the current plane is read only";
      // Not a trivial plane: the stripe is judged otherwise than the noise around it.
      EXPECT_GT(*std::max_element(weights.data, weights.data + w * h) -
                    *std::min_element(weights.data, weights.data + w * h),
                0.3f);
    }
  }
}

TEST(TemporalStepsTest, UnsetDirectionNoiseSkipsTheDirectionalTest) {
  NoiseParameters unset = measuredNoise();
  // Entry 0 of set 2 is unset at every level while the other sets and entries stay measured; that
  // must be enough to give the weights of set 0.
  for (int l = 0; l < 5; ++l)
    unset.directionNoiseA(2, l, 0) = NoiseParameters::unsetValue;
  const int64_t w = 64;
  const int64_t h = 48;
  const std::vector<float> plane = makeNoisePlane(w, h, 6.0f, 5, 0.0f);
  const std::vector<float> reference = onesPyramid(w, h);
  Floats a(w * h);
  Floats b(w * h);
  GrowingMemoryStack stack;
  temporalStepLumaCpu(plane.data(), reference.data(), a.data, w, h, 1.0f, unset, 2, &stack);
  temporalStepLumaCpu(plane.data(), reference.data(), b.data, w, h, 1.0f, unset, 0, &stack);
  EXPECT_EQ(std::memcmp(a.data, b.data, size_t(w * h) * sizeof(float)), 0);
}

TEST(TemporalStepsTest, TinyPlanesAndBadNoiseValuesGiveWeightsWithoutOverrun) {
  const int64_t sizes[][2] = {{4, 4}, {4, 2}, {2, 2}, {1, 1}, {7, 3}};
  // A copy of the measured set gets a different kind of unusable value at each of the first three
  // levels: NaN, zero and the unset marker.
  NoiseParameters bad = measuredNoise();
  bad.levelNoise(0) = NAN;
  bad.levelNoise(1) = 0.0f;
  bad.levelNoise(2) = NoiseParameters::unsetValue;
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
    const int64_t w = size[0];
    const int64_t h = size[1];
    const std::vector<float> plane = makeNoisePlane(w, h, 6.0f, 5, 0.0f);
    const std::vector<float> reference = onesPyramid(w, h);
    const NoiseParameters *sets[2] = {&measuredNoise(), &bad};
    for (const NoiseParameters *noise : sets) {
      Floats weights(w * h, -1.0f);
      GrowingMemoryStack stack;
      temporalStepLumaCpu(plane.data(), reference.data(), weights.data, w, h, 1.0f, *noise, 4, &stack);
      temporalStepChromaCpu(plane.data(), weights.data, w, h, *noise, 1.0f, &stack);
      // A NaN in the noise values may come through as a NaN weight; any other weight must still
      // lie in 0..1.
      for (int64_t i = 0; i < w * h; ++i)
        EXPECT_TRUE(std::isnan(weights[i]) || (weights[i] >= 0.0f && weights[i] <= 1.0f));
    }
  }
}

TEST(TemporalStepsTest, AnObjectInOneFrameOnlyIsNotNoise) {
  constexpr int64_t kW = 192;
  constexpr int64_t kH = 144;
  constexpr float kSigma = 3.0f;
  MotionScene scene(kW, kH, 8, 13);
  MotionJobInputs job;
  job.render(scene, {{2, 1}, {-2, -1}}, kSampleUInt8, true, kSigma, 17);
  // The +1 frame holds a bright square the centre does not.
  const int64_t ox = 120;
  const int64_t oy = 40;
  const int64_t side = 24;
  // The sum is taken as int and capped at 255 before it is narrowed, since 200 + 70 = 270 would
  // wrap to 14 in a byte.
  for (int64_t y = oy; y < oy + side; ++y)
    for (int64_t x = ox; x < ox + side; ++x)
      job.neighbours[0]->planes[0][y * kW + x] = uint8_t(std::min(255, job.neighbours[0]->planes[0][y * kW + x] + 70));
  // The samples were changed after rendering, so the stored checksum has to be brought up to date
  // before the run.
  job.neighbours[0]->updateChecksum();
  TemporalFilterState state(nullptr, 0.0f);
  ASSERT_TRUE(job.run(state));

  // Holds neighbour 0 as moved onto the centre, minus the centre: where the motion fits, mainly
  // the two noises remain, and the added square stands out by up to about 70.
  Floats difference(kW * kH);
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x)
      difference[y * kW + x] = float(sampleAt(*job.outputs[0], 0, x, y) - sampleAt(job.centre, 0, x, y));
  // The noise of a difference of two frames, measured as a profile measures it.
  const std::vector<float> noiseOnly = makeNoisePlane(256, 256, kSigma * std::sqrt(2.0f), 29, 0.0f);
  NoiseParameters noise;
  GrowingMemoryStack stack;
  // The two frames are taken to carry independent noise of 3 each, and variances add, so the
  // difference has sqrt(9 + 9) = 4.24, which is what this plane was made with.
  measurePlaneNoise(noiseOnly.data(), 256, 256, noise, 5, -1, stack);
  const std::vector<float> reference = onesPyramid(kW, kH);
  Floats weights(kW * kH);
  temporalStepLumaCpu(difference.data, reference.data(), weights.data, kW, kH, 1.0f, noise, 2, &stack);

  double inside = 0.0;
  double outside = 0.0;
  int64_t nInside = 0;
  int64_t nOutside = 0;
  // The object sits at (ox, oy) in the +1 frame, which is the centre moved by (2, 1).
  const int64_t cx = ox - 2;
  const int64_t cy = oy - 1;
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x) {
      // The square lies at 118 to 141 across and 39 to 62 down. Leaving out 4 samples at each side
      // keeps its borders, where the weights change over, out of the mean; 16 x 16 samples remain.
      const bool in = x >= cx + 4 && x < cx + side - 4 && y >= cy + 4 && y < cy + side - 4;
      // Far from the object, and away from the frame edge, where the copy is a reflection.
      const bool far = (x < cx - 32 || x >= cx + side + 32 || y < cy - 32 || y >= cy + side + 32) && x >= 16 &&
                       y >= 16 && x < kW - 16 && y < kH - 16;
      if (in) {
        inside += weights[y * kW + x];
        ++nInside;
      } else if (far) {
        outside += weights[y * kW + x];
        ++nOutside;
      }
    }
  EXPECT_GT(outside / double(nOutside), 0.9);
  EXPECT_LT(inside / double(nInside), 0.1);
}

} // namespace
