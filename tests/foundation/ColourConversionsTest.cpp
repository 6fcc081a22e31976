// Tests of the colour-mode plane conversions and their variance matrices.
#include "engine/foundation/ColourConversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

/// Float storage whose element `offset` lies `misalign` floats past a 16-byte boundary.
class TestPlane {
public:
  // The 16 spare floats cover the shift to the boundary, at most 3 floats, and the misalignment,
  // which the tests keep at 3 or less.
  TestPlane(int64_t count, int misalign) : m_storage(static_cast<size_t>(count + 16)) {
    auto address = reinterpret_cast<uintptr_t>(m_storage.data());
    // The bytes up to the next 16-byte boundary; the outer mask turns 16 into 0 for an address
    // already on one. An address ending in 8 gives 8 bytes, so 2 floats.
    const size_t head = ((16 - (address & 15)) & 15) / sizeof(float);
    m_data = m_storage.data() + head + misalign;
  }
  float *data() { return m_data; }
  float &operator[](int64_t i) { return m_data[i]; }

private:
  std::vector<float> m_storage;
  // Points into m_storage, so a copied TestPlane would still refer to the floats of the original.
  float *m_data;
};

// The seed alone fixes the samples, so a test can be repeated exactly and planes with different
// seeds differ.
std::vector<float> randomSamples(int64_t count, uint32_t seed, float lo = 0.0f, float hi = 255.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(static_cast<size_t>(count));
  for (float &x : v)
    x = dist(rng);
  return v;
}

// Copies as many floats as values holds; the plane must have been made with at least that count.
void fill(TestPlane &plane, const std::vector<float> &values) {
  std::memcpy(plane.data(), values.data(), values.size() * sizeof(float));
}

// Stricter than ==: 0 and -0 differ here, while NaNs with the same bits are equal. A count of 0 is
// true.
bool sameBits(const float *a, const float *b, int64_t count) {
  return std::memcmp(a, b, static_cast<size_t>(count) * sizeof(float)) == 0;
}

std::array<float, 3> forwardOne(int mode, float r, float g, float b) {
  float out[3];
  // The conversions work on planes, so a single colour is passed as three planes of one sample
  // each.
  forwardConversions(mode)(&r, &g, &b, &out[0], &out[1], &out[2], 1);
  return {out[0], out[1], out[2]};
}

std::array<float, 3> inverseOne(int mode, float c0, float c1, float c2) {
  float out[3];
  inverseConversions(mode)(&c0, &c1, &c2, &out[0], &out[1], &out[2], 1);
  return {out[0], out[1], out[2]};
}

std::array<float, 9> matrixOf(int mode) {
  std::array<float, 9> m;
  // Fills the matrix row by row: row = output channel, column = input colour, so entry (c, j) is
  // m[c * 3 + j].
  varianceMatrices(mode)(&m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8]);
  return m;
}

// The mode 1 constants invert each other to four digits only: G carries 0.3456 where the exact weight
// of Cb is 0.34569 and 0.7145 for 0.71449 of Cr, up to 0.013 of a level at the far ends of Cr and Cb.
// Mode 2 is exact to float rounding.
constexpr float kRoundTripTolerance[kColourModeCount] = {0.0f, 0.015f, 0.001f};

} // namespace

TEST(ColourConversionsTest, KnownValues) {
  struct Case {
    int mode;
    std::array<float, 3> rgb;
    std::array<float, 3> channels;
    float tolerance;
  };
  // Grey has no colour difference, so mode 1 keeps 100 and gives 0 twice. Pure red gives 0.2989 ×
  // 255 = 76.2195 as its first channel. In mode 2 the first channel is the mean, (30 + 60 + 90) /
  // 3 = 60.
  const Case cases[] = {
      {0, {12, 34, 56}, {12, 34, 56}, 0},
      {1, {100, 100, 100}, {100, 0, 0}, 1e-4f},
      {1, {255, 0, 0}, {76.2195f, 127.5f, -43.0367f}, 0.001f},
      {2, {30, 60, 90}, {60, -22.5f, 22.5f}, 1e-5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rgb " << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2]);
    const auto channels = forwardOne(c.mode, c.rgb[0], c.rgb[1], c.rgb[2]);
    // The inverse is fed the computed channels, not the rounded ones from the table, so the round
    // trip is held to its own tolerance.
    const auto back = inverseOne(c.mode, channels[0], channels[1], channels[2]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(channels[k], c.channels[k], c.tolerance) << "channel " << k;
      EXPECT_NEAR(back[k], c.rgb[k], kRoundTripTolerance[c.mode]) << "colour " << k;
    }
  }
}

TEST(ColourConversionsTest, SinglePlaneIsTheFirstChannel) {
  // 37 is no multiple of 4, so groups of four leave a remainder and both are covered.
  const int64_t n = 37;
  const auto r = randomSamples(n, 1), g = randomSamples(n, 2), b = randomSamples(n, 3);
  for (int mode = 0; mode < kColourModeCount; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<float> c0(n), c1(n), c2(n), single(n);
    forwardConversions(mode)(r.data(), g.data(), b.data(), c0.data(), c1.data(), c2.data(), n);
    singlePlaneConversions(mode)(r.data(), g.data(), b.data(), single.data(), n);
    if (mode == 0) {
      // The green plane stands for the intensity of RGB, not the red one.
      EXPECT_TRUE(sameBits(single.data(), g.data(), n));
    } else if (mode == 1) {
      // Equal bits, not just close values: in mode 1 the single plane can replace the first
      // forward channel without any change in the result.
      EXPECT_TRUE(sameBits(single.data(), c0.data(), n));
    } else {
      // A multiplication by the float nearest 1/3 against the forward division by 3.
      for (int64_t i = 0; i < n; ++i)
        EXPECT_NEAR(single[i], c0[i], 1e-4f);
    }
  }
}

TEST(ColourConversionsTest, CopyPlaneLongAndOverlapping) {
  std::vector<float> data(100);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<float>(i);
  // The first and third inputs hold -1, so an output equal to data proves that only the second
  // plane is copied.
  const std::vector<float> red(60, -1.0f);
  std::vector<float> out(60);
  copyPlane(red.data(), data.data(), red.data(), out.data(), 60);
  EXPECT_TRUE(sameBits(out.data(), data.data(), 60));
  // Overlapping ranges go forward element by element: out[i] = in[i] with out one below in.
  copyPlane(nullptr, data.data() + 1, nullptr, data.data(), 50);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(data[i], static_cast<float>(i + 1));
}

TEST(ColourConversionsTest, VarianceMatrices) {
  const auto identity = matrixOf(0);
  // In a 3 × 3 matrix stored by rows, the indices 0, 4 and 8, the multiples of 4, are the
  // diagonal.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(identity[i], i % 4 == 0 ? 1.0f : 0.0f);
  const auto opponent = matrixOf(2);
  // A row sum is the channel's variance when each colour has noise of variance 1. The narrow
  // tolerance pins the stored value to 0.333; an exact 1/3 would be off by 0.00033 and fail.
  EXPECT_NEAR(opponent[0] + opponent[1] + opponent[2], 0.333f, 1e-6f);
  EXPECT_NEAR(opponent[3] + opponent[4] + opponent[5], 0.375f, 1e-6f);
  EXPECT_NEAR(opponent[6] + opponent[7] + opponent[8], 0.375f, 1e-6f);
}

// Independent RGB noise through the forward conversion gives the variances the matrix predicts.
TEST(ColourConversionsTest, VarianceMatrixPredictsChannelNoise) {
  // With 400000 samples a measured variance scatters by about sqrt(2 / n) = 0.2 percent, so the 2
  // percent allowed below leaves wide room for chance but not for a wrong weight.
  const int64_t n = 400000;
  // Three different strengths, so that swapped columns in a matrix change the prediction.
  const float sigma[3] = {6.0f, 9.0f, 12.0f};
  std::mt19937 rng(20240611);
  std::vector<float> rgb[3];
  for (int k = 0; k < 3; ++k) {
    std::normal_distribution<float> noise(128.0f, sigma[k]);
    rgb[k].resize(n);
    for (float &x : rgb[k])
      x = noise(rng);
  }
  for (int mode = 0; mode < kColourModeCount; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<float> out[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    forwardConversions(mode)(rgb[0].data(), rgb[1].data(), rgb[2].data(), out[0].data(), out[1].data(), out[2].data(),
                             n);
    const auto m = matrixOf(mode);
    for (int c = 0; c < 3; ++c) {
      // The squares add up to several thousand million, more than a float can hold to the unit, so
      // the sums are kept in double.
      double sum = 0, sum2 = 0;
      for (float x : out[c]) {
        sum += x;
        sum2 += static_cast<double>(x) * x;
      }
      const double variance = sum2 / n - (sum / n) * (sum / n);
      // Variances of independent inputs add up, each weighted by its matrix entry. In mode 0 the
      // second channel takes only green: 1 × 9 × 9 = 81.
      double predicted = 0;
      for (int j = 0; j < 3; ++j)
        predicted += m[c * 3 + j] * sigma[j] * sigma[j];
      EXPECT_NEAR(variance / predicted, 1.0, 0.02) << "channel " << c;
    }
  }
}

// Each output's weights are its share of the predicted variance; noise values of 0, NaN or infinity
// (a profile read from a file) give the matrix row's own weights instead, never a NaN.
TEST(ColourConversionsTest, LevelNoiseMixCoefficients) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The flag marks inputs that need the fallback in all rows. The last case, with only the second
  // value above 0, is not marked because it depends on the row: in mode 0 rows 0 and 2 see no
  // noise at all, while row 1 does.
  struct Case {
    float v2[3];
    bool fallback;
  } cases[] = {{{4.0f, 9.0f, 16.0f}, false}, {{0.0f, 0.0f, 0.0f}, true}, {{nan, 1.0f, 1.0f}, true},
               {{inf, 1.0f, 1.0f}, true},    {{0.0f, 2.0f, 0.0f}, false}};
  for (int mode = 0; mode < kColourModeCount; ++mode) {
    const auto flat = matrixOf(mode);
    float m[3][3];
    std::memcpy(m, flat.data(), sizeof m);
    for (const Case &test : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", v2 " << test.v2[0] << " " << test.v2[1] << " "
                                      << test.v2[2]);
      float c[3][3];
      levelNoiseMixCoefficients(m, test.v2, c);
      for (int r = 0; r < 3; ++r) {
        const float den = m[r][0] * test.v2[0] + m[r][1] * test.v2[1] + m[r][2] * test.v2[2];
        // Written as !(den > 0) so that a NaN counts as well as 0. An infinite sum would pass this
        // test, so that case relies on its flag.
        const bool fallback = test.fallback || !(den > 0.0f);
        const float sum = m[r][0] + m[r][1] + m[r][2];
        for (int k = 0; k < 3; ++k) {
          // Finiteness is asserted on its own first, so a NaN is reported as such.
          ASSERT_TRUE(std::isfinite(c[r][k]));
          // In the regular case a row with three equal weights and noise values 4, 9 and 16 would
          // give 4/29, 9/29 and 16/29. In the fallback the row is divided by its own sum. Either
          // way the three weights add up to 1.
          EXPECT_FLOAT_EQ(c[r][k], fallback ? m[r][k] / sum : m[r][k] * test.v2[k] / den);
        }
      }
    }
  }
}

TEST(ColourConversionsTest, RoundTripOverRandomColours) {
  const int64_t n = 20000;
  const auto r = randomSamples(n, 11), g = randomSamples(n, 12), b = randomSamples(n, 13);
  // Mode 0 is left out: its tolerance is 0, and the known values above already check its round
  // trip.
  for (int mode = 1; mode < kColourModeCount; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<float> c0(n), c1(n), c2(n), r2(n), g2(n), b2(n);
    forwardConversions(mode)(r.data(), g.data(), b.data(), c0.data(), c1.data(), c2.data(), n);
    inverseConversions(mode)(c0.data(), c1.data(), c2.data(), r2.data(), g2.data(), b2.data(), n);
    // Keeps the largest error over all samples and colours, so the bound is checked once per mode.
    float worst = 0;
    for (int64_t i = 0; i < n; ++i)
      worst = std::max({worst, std::fabs(r2[i] - r[i]), std::fabs(g2[i] - g[i]), std::fabs(b2[i] - b[i])});
    EXPECT_LE(worst, kRoundTripTolerance[mode]);
  }
}

// Every vector path gives the bits of the scalar loop, at every misalignment and for the remainders.
TEST(ColourConversionsTest, VectorPathsEqualScalarLoop) {
  using Three = void (*)(const float *, const float *, const float *, float *, float *, float *, int64_t);
  using One = void (*)(const float *, const float *, const float *, float *, int64_t);
  // Each vector routine stands beside the scalar loop it has to match. A new routine of the same
  // signature needs only a row here to be run through all counts and misalignments.
  const struct {
    const char *name;
    Three routine, reference;
  } threes[] = {
      {"forward luma", convertRgbToLumaChroma, colour_scalar::convertRgbToLumaChroma},
      {"inverse luma", convertLumaChromaToRgb, colour_scalar::convertLumaChromaToRgb},
  };
  const struct {
    const char *name;
    One routine, reference;
  } ones[] = {
      {"luma plane", computeLumaPlane, colour_scalar::computeLumaPlane},
      {"average", averageThreePlanes, colour_scalar::averageThreePlanes},
  };
  // The samples reach below 0 and above 255, so a routine that clamped where the scalar loop does
  // not would be caught.
  const auto values = randomSamples(12, 5, -40.0f, 300.0f);
  // Counts up to 9 cover no full group of four, one or two groups, and each remainder from 0 to 3.
  // Inputs and outputs are misaligned separately.
  for (int64_t count = 0; count <= 9; ++count)
    for (int misIn = 0; misIn < 4; ++misIn)
      for (int misOut = 0; misOut < 4; ++misOut) {
        SCOPED_TRACE(testing::Message() << "count " << count << " in +" << misIn << " out +" << misOut);
        // Twelve floats for at most nine samples leave at least three behind the count to catch a
        // write too far.
        TestPlane in[3] = {{12, misIn}, {12, misIn}, {12, misIn}};
        for (auto &p : in)
          fill(p, values);
        // All three planes start with the same values. These changes make plane 1 differ at sample
        // 0 and plane 2 at sample 1, so that mixed-up inputs do not go unnoticed.
        in[1][0] += 7, in[2][1] -= 3;
        for (const auto &t : threes) {
          SCOPED_TRACE(t.name);
          TestPlane out[3] = {{12, misOut}, {12, misOut}, {12, misOut}};
          TestPlane ref[3] = {{12, misOut}, {12, misOut}, {12, misOut}};
          for (int k = 0; k < 3; ++k) {
            // Output and reference get the same filler, so comparing all 12 floats also finds a
            // write past the count.
            std::fill(out[k].data(), out[k].data() + 12, -999.0f);
            std::fill(ref[k].data(), ref[k].data() + 12, -999.0f);
          }
          t.routine(in[0].data(), in[1].data(), in[2].data(), out[0].data(), out[1].data(), out[2].data(), count);
          // The scalar loop runs on the same inputs and on an equally misaligned target, which
          // leaves the arithmetic as the only possible difference.
          t.reference(in[0].data(), in[1].data(), in[2].data(), ref[0].data(), ref[1].data(), ref[2].data(), count);
          for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(sameBits(out[k].data(), ref[k].data(), 12)) << "plane " << k; // canaries included
        }
        for (const auto &o : ones) {
          SCOPED_TRACE(o.name);
          TestPlane out(12, misOut), ref(12, misOut);
          std::fill(out.data(), out.data() + 12, -999.0f);
          std::fill(ref.data(), ref.data() + 12, -999.0f);
          o.routine(in[0].data(), in[1].data(), in[2].data(), out.data(), count);
          o.reference(in[0].data(), in[1].data(), in[2].data(), ref.data(), count);
          EXPECT_TRUE(sameBits(out.data(), ref.data(), 12));
        }
      }
}

// In place (outputs are the inputs) gives the bits of out of place, on aligned and misaligned planes.
TEST(ColourConversionsTest, InPlaceEqualsOutOfPlace) {
  const auto r = randomSamples(9, 21), g = randomSamples(9, 22), b = randomSamples(9, 23);
  for (int mode = 0; mode < kColourModeCount; ++mode)
    for (int direction = 0; direction < 2; ++direction)
      for (int64_t count = 0; count <= 9; ++count)
        for (int mis = 0; mis < 4; ++mis) {
          SCOPED_TRACE(testing::Message()
                       << "mode " << mode << " direction " << direction << " count " << count << " misalign " << mis);
          // The inverse gets the same colour samples as the forward conversion. They need not be
          // meaningful channels, since only the two results are compared with each other.
          const ColourConversionFn f = direction == 0 ? forwardConversions(mode) : inverseConversions(mode);
          TestPlane in[3] = {{9, mis}, {9, mis}, {9, mis}}, out[3] = {{9, mis}, {9, mis}, {9, mis}};
          fill(in[0], r), fill(in[1], g), fill(in[2], b);
          for (int k = 0; k < 3; ++k)
            fill(out[k], std::vector<float>(9, -1.0f));
          // The call with separate outputs has to come first, because the next one overwrites the
          // inputs.
          f(in[0].data(), in[1].data(), in[2].data(), out[0].data(), out[1].data(), out[2].data(), count);
          f(in[0].data(), in[1].data(), in[2].data(), in[0].data(), in[1].data(), in[2].data(), count);
          // The untouched samples, needed below to check what lies past the count after the planes
          // themselves were converted.
          const std::vector<float> *source[3] = {&r, &g, &b};
          for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(sameBits(in[k].data(), out[k].data(), count)) << "plane " << k;
            // A count of 0, or the samples past the count, are not touched.
            EXPECT_TRUE(sameBits(in[k].data() + count, source[k]->data() + count, 9 - count));
          }
        }
  for (int mode = 0; mode < kColourModeCount; ++mode) {
    SCOPED_TRACE(mode);
    // New copies for each mode, since the in-place call below destroys in0.
    std::vector<float> in0 = r, in1 = g, in2 = b, out(9);
    singlePlaneConversions(mode)(in0.data(), in1.data(), in2.data(), out.data(), 9);
    // Here the output replaces the first input. In mode 0 the result is the second plane, so in0
    // ends up as a copy of in1.
    singlePlaneConversions(mode)(in0.data(), in1.data(), in2.data(), in0.data(), 9);
    EXPECT_TRUE(sameBits(in0.data(), out.data(), 9));
  }
}

using ColourConversionsDeathTest = testing::Test;

// The mode comes from profile files: out of range stops the program instead of indexing past a table.
TEST_F(ColourConversionsDeathTest, AccessorsRefuseModesOutsideTheTables) {
  // The modes tried are the first one past the tables, a negative one and a very large one, so a
  // check of only one end would be noticed. Each call runs in a child process, and its error
  // output has to contain the message; a plain crash would not pass.
  EXPECT_DEATH(forwardConversions(3), "Colour mode out of range");
  EXPECT_DEATH(inverseConversions(-1), "Colour mode out of range");
  EXPECT_DEATH(varianceMatrices(1 << 30), "Colour mode out of range");
  EXPECT_DEATH(singlePlaneConversions(3), "Colour mode out of range");
}
