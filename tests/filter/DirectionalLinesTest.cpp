// Tests of the direction sets, the digital lines, box filtering along them and the small pass
// helpers (range map, GPU range map front end, termination poll, view comparison).
#include "engine/filter/DirectionalLines.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "tests/support/FakeGpuApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

/// The distinct angles of all direction sets (D16 holds those of D4 and D8).
std::vector<float> setAngles() {
  std::set<float> angles;
  for (const DirectionSet &set : directionSets)
    for (int64_t j = 0; j < set.directionCount; ++j)
      angles.insert(set.angles[j]);
  return {angles.begin(), angles.end()};
}

std::vector<float> randomPlane(int64_t w, int64_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::vector<float> plane(size_t(w * h));
  for (float &v : plane)
    v = value(rng);
  return plane;
}

/// Plane index of sample m of line k.
int64_t sampleIndex(const DirectionalLines &lines, int64_t k, int64_t m) {
  const DirectionalLine &line = lines.lines[k];
  return int64_t(line.start) + lines.stepOffsets[line.firstStep + m];
}

TEST(DirectionSetsTest, AnglesAreTheNearestFloatsInTableOrder) {
  const double d4[] = {0, kPi / 2, kPi / 4, 3 * kPi / 4};
  const double d8[] = {
      0, kPi / 2, kPi / 4, 3 * kPi / 4, std::atan(0.5), kPi - std::atan(2.0), std::atan(2.0), kPi - std::atan(0.5)};
  const double d16[] = {0,           std::atan(0.25),       std::atan(0.5),       std::atan(0.75),
                        kPi / 4,     std::atan(4.0 / 3.0),  std::atan(2.0),       std::atan(4.0),
                        kPi / 2,     kPi - std::atan(4.0),  kPi - std::atan(2.0), kPi - std::atan(4.0 / 3.0),
                        3 * kPi / 4, kPi - std::atan(0.75), kPi - std::atan(0.5), kPi - std::atan(0.25)};
  EXPECT_EQ(directionSets[0].directionCount, 0);
  ASSERT_EQ(directionSets[1].directionCount, 4);
  ASSERT_EQ(directionSets[2].directionCount, 8);
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(directionSets[1].angles[j], float(d4[j])) << j;
  for (int j = 0; j < 8; ++j)
    EXPECT_EQ(directionSets[2].angles[j], float(d8[j])) << j;
  for (int e = 3; e < 5; ++e) {
    ASSERT_EQ(directionSets[e].directionCount, 16);
    for (int j = 0; j < 16; ++j)
      EXPECT_EQ(directionSets[e].angles[j], float(d16[j])) << e << "/" << j;
  }
}

TEST(DirectionSetsTest, PairsScalesAndSwitchesPerSet) {
  const int64_t p16[] = {0, 0, 0, 4, 4, 4, 8, 8, 8, 8, 8, 12, 12, 12, 0, 0};
  const int64_t r16[] = {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2};
  const int64_t p8[] = {-1, -1, -1, -1, 0, 1, 1, 0};
  for (int j = 0; j < 16; ++j)
    for (int e = 3; e < 5; ++e) {
      EXPECT_EQ(directionSets[e].pairDirection[j], p16[j]);
      EXPECT_EQ(directionSets[e].pairRadius[j], r16[j]);
    }
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(directionSets[2].pairDirection[j], p8[j]);
    EXPECT_EQ(directionSets[2].pairRadius[j], 1);
  }
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(directionSets[1].pairDirection[j], -1);

  struct Row {
    uint8_t refine;
    float spatial;
    int64_t a[6], b[6], c[6];
    int64_t residualRadius;
    uint8_t twoPass;
    int64_t residualMinBlocks, residualMargin;
    uint8_t sad;
    int64_t levelRectMargin;
  };
  // Scales as radius, energyRadius, smoothRadius, thresholdScale x 1000, minBlocks, margin.
  const Row rows[5] = {
      {0, 1.0f, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 2},
      {0, 1.0f, {4, 1, 8, 80, 6, 4}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 4},
      {0, 1.0f, {4, 1, 8, 80, 8, 4}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 4, 0, 16, 4, 0, 4},
      {1, 0.5f, {4, 1, 8, 80, 16, 4}, {6, 2, 12, 53, 24, 6}, {0, 0, 0, 0, 0, 0}, 4, 1, 36, 6, 0, 8},
      {1, 0.5f, {4, 1, 8, 80, 16, 4}, {6, 2, 12, 53, 24, 6}, {12, 2, 24, 26, 48, 12}, 4, 1, 36, 6, 1, 32},
  };
  for (int e = 0; e < 5; ++e) {
    SCOPED_TRACE(e);
    const DirectionSet &set = directionSets[e];
    const Row &row = rows[e];
    EXPECT_EQ(set.refineResidual, row.refine);
    EXPECT_EQ(set.spatialFactor, row.spatial);
    const int64_t *expected[3] = {row.a, row.b, row.c};
    for (int s = 0; s < 3; ++s) {
      const DirectionScale &scale = set.scales[s];
      EXPECT_EQ(scale.radius, expected[s][0]);
      EXPECT_EQ(scale.energyRadius, expected[s][1]);
      EXPECT_EQ(scale.smoothRadius, expected[s][2]);
      EXPECT_EQ(scale.thresholdScale, float(double(expected[s][3]) / 1000.0));
      EXPECT_EQ(scale.minBlocks, expected[s][4]);
      EXPECT_EQ(scale.margin, expected[s][5]);
    }
    EXPECT_EQ(set.residualRadius, row.residualRadius);
    EXPECT_EQ(set.residualTwoPass, row.twoPass);
    EXPECT_EQ(set.residualMinBlocks, row.residualMinBlocks);
    EXPECT_EQ(set.residualMargin, row.residualMargin);
    EXPECT_EQ(set.sadMeasure, row.sad);
    EXPECT_EQ(set.levelRectMargin, row.levelRectMargin);
  }
}

/// Every sample on exactly one line; a line advances one step along the major axis per sample and
/// 0 or 1 across it, in the direction of the angle; the tables stay within their limits.
void expectWellFormed(const DirectionalLines &lines) {
  const int64_t w = lines.width, h = lines.height;
  ASSERT_FALSE(lines.horizontal);
  ASSERT_FALSE(lines.vertical);
  ASSERT_LE(lines.stepCount, DirectionalLines::kMaxSteps);
  ASSERT_LE(lines.lineCount, DirectionalLines::kMaxLines);
  const bool mirrored = lines.angle > float(kPi / 2);
  const float thetaPrime = mirrored ? float(kPi) - lines.angle : lines.angle;
  const bool shallow = double(thetaPrime) <= kPi / 4;
  ASSERT_EQ(lines.stepCount, shallow ? w : h);
  // Lines climb by tan of the angle from the major axis, to within the rounding of the steps.
  const double slope = std::tan(shallow ? double(thetaPrime) : kPi / 2 - double(thetaPrime));
  std::vector<int> hits(size_t(w * h), 0);
  for (int64_t k = 0; k < lines.lineCount; ++k) {
    const DirectionalLine &line = lines.lines[k];
    int64_t climbed = 0;
    ASSERT_GE(line.length, 1) << k;
    ASSERT_GE(line.firstStep, 0);
    ASSERT_LE(int64_t(line.firstStep) + line.length, lines.stepCount);
    for (int64_t m = 0; m < line.length; ++m) {
      const int64_t index = sampleIndex(lines, k, m);
      ASSERT_TRUE(index >= 0 && index < w * h) << "line " << k << " sample " << m;
      ++hits[size_t(index)];
      if (m == 0)
        continue;
      const int64_t previous = sampleIndex(lines, k, m - 1);
      const int64_t dx = index % w - previous % w, dy = index / w - previous / w;
      const int64_t alongStep = shallow ? dx : dy, acrossStep = shallow ? dy : dx;
      // Mirrored shallow lines run right to left, mirrored steep lines bottom to top; across the
      // major axis every line moves down (shallow) or right (steep) by 0 or 1.
      ASSERT_EQ(alongStep, mirrored ? -1 : 1) << "line " << k;
      ASSERT_TRUE(acrossStep == 0 || acrossStep == 1) << "line " << k;
      climbed += acrossStep;
    }
    if (line.length > 1) {
      ASSERT_NEAR(double(climbed), slope * double(line.length - 1), 1.01) << "line " << k;
    }
  }
  for (int64_t i = 0; i < w * h; ++i)
    ASSERT_EQ(hits[size_t(i)], 1) << "sample " << i;
}

TEST(DirectionalLinesTest, SetAnglesAndRandomAnglesCoverEverySampleOnce) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int64_t> size(1, 512);
  std::uniform_real_distribution<float> randomAngle(0.0f, float(kPi));
  std::vector<float> angles = setAngles();
  for (int i = 0; i < 24; ++i)
    angles.push_back(randomAngle(rng));
  auto lines = std::make_unique<DirectionalLines>();
  for (float angle : angles) {
    for (int trial = 0; trial < 3; ++trial) {
      const int64_t w = trial == 0 ? 512 : size(rng), h = trial == 0 ? 512 : size(rng);
      SCOPED_TRACE(testing::Message() << "angle " << angle << " size " << w << "x" << h);
      lines->init(w, h, angle);
      if (lines->horizontal || lines->vertical)
        continue;
      expectWellFormed(*lines);
      if (HasFatalFailure())
        return;
    }
  }
}

TEST(DirectionalLinesTest, QuarterPiOnFourByThreeIsSteep) {
  // The float pi/4 lies just above pi/4, so the table's diagonals take the steep case.
  DirectionalLines lines(4, 3, directionSets[1].angles[2]);
  EXPECT_EQ(lines.horizontal, 0);
  EXPECT_EQ(lines.vertical, 0);
  EXPECT_EQ(lines.stepCount, 3);
  EXPECT_EQ(lines.lineCount, 6);
  EXPECT_EQ(lines.stepOffsets[0], 0);
  EXPECT_EQ(lines.stepOffsets[1], 5);
  EXPECT_EQ(lines.stepOffsets[2], 10);
  // Line 0 (column offset -2): only (0, 2); line 5 (offset 3): only (3, 0); line 2: the diagonal.
  ASSERT_EQ(lines.lines[0].length, 1);
  EXPECT_EQ(sampleIndex(lines, 0, 0), 2 * 4 + 0);
  ASSERT_EQ(lines.lines[5].length, 1);
  EXPECT_EQ(sampleIndex(lines, 5, 0), 0 * 4 + 3);
  ASSERT_EQ(lines.lines[2].length, 3);
  EXPECT_EQ(sampleIndex(lines, 2, 0), 0);
  EXPECT_EQ(sampleIndex(lines, 2, 1), 5);
  EXPECT_EQ(sampleIndex(lines, 2, 2), 10);
}

TEST(DirectionalLinesTest, RowAndColumnThresholds) {
  struct Case {
    float angle;
    uint8_t horizontal, vertical;
  };
  const Case cases[] = {{0.0f, 1, 0},    {0.009f, 1, 0},  {0.011f, 0, 0}, {1.5655f, 0, 1},
                        {1.5760f, 0, 1}, {1.5605f, 0, 0}, {3.1415f, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    DirectionalLines lines(20, 10, c.angle);
    EXPECT_EQ(lines.horizontal, c.horizontal);
    EXPECT_EQ(lines.vertical, c.vertical);
    EXPECT_EQ(lines.width, 20);
    EXPECT_EQ(lines.height, 10);
    EXPECT_EQ(lines.angle, c.angle);
  }
  // 0.011 on a plane at most 22 wide: every d is 0, so the slanted lines are the rows.
  DirectionalLines nearlyRows(22, 5, 0.011f);
  ASSERT_EQ(nearlyRows.lineCount, 5);
  for (int64_t k = 0; k < 5; ++k) {
    ASSERT_EQ(nearlyRows.lines[k].length, 22);
    for (int64_t m = 0; m < 22; ++m)
      EXPECT_EQ(sampleIndex(nearlyRows, k, m), k * 22 + m);
  }
  // Rows and columns carry no limit.
  DirectionalLines wideRows(100000, 2, 0.0f);
  EXPECT_EQ(wideRows.horizontal, 1);
  DirectionalLines plain;
  EXPECT_EQ(plain.width, 0);
  EXPECT_EQ(plain.height, 0);
  EXPECT_EQ(plain.angle, 0.0f);
}

using DirectionalLinesDeathTest = testing::Test;

TEST_F(DirectionalLinesDeathTest, RefusesPlanesTheTablesCannotHold) {
  const float atanQuarter = directionSets[3].angles[1];
  // 600 samples along the major axis of a shallow direction.
  EXPECT_DEATH(DirectionalLines(600, 100, atanQuarter), "Directional lines steps overflow!");
  // Steep at 3pi/8 on 1000 x 100: 100 steps but 1000 + 41 lines.
  EXPECT_DEATH(DirectionalLines(1000, 100, float(3 * kPi / 8)), "Directional lines overflow!");
  // At the limits themselves: 512 steps and 1023 lines are fine.
  DirectionalLines atLimit(512, 512, directionSets[1].angles[3]);
  EXPECT_EQ(atLimit.stepCount, 512);
  EXPECT_EQ(atLimit.lineCount, 1023);
  EXPECT_DEATH(DirectionalLines(10, 10, -0.5f), "Directional lines angle out of range!");
  EXPECT_DEATH(DirectionalLines(10, 10, 3.5f), "Directional lines angle out of range!");
  EXPECT_DEATH(DirectionalLines(10, 10, std::numeric_limits<float>::quiet_NaN()),
               "Directional lines angle out of range!");
}

/// The window mean of every sample computed in double straight from the edge rules.
std::vector<float> referenceFilter(const DirectionalLines &lines, const std::vector<float> &src, int64_t n,
                                   bool zeroOutside) {
  const int64_t w = lines.width, h = lines.height;
  std::vector<float> dst(src.size());
  // Lines as index lists: rows, columns, or the record's slanted lines.
  std::vector<std::vector<int64_t>> all;
  if (lines.horizontal || lines.vertical) {
    const int64_t count = lines.horizontal ? h : w, length = lines.horizontal ? w : h;
    for (int64_t k = 0; k < count; ++k) {
      std::vector<int64_t> line;
      for (int64_t m = 0; m < length; ++m)
        line.push_back(lines.horizontal ? k * w + m : m * w + k);
      all.push_back(line);
    }
  } else {
    for (int64_t k = 0; k < lines.lineCount; ++k) {
      std::vector<int64_t> line;
      for (int64_t m = 0; m < lines.lines[k].length; ++m)
        line.push_back(sampleIndex(lines, k, m));
      all.push_back(line);
    }
  }
  const bool slanted = !lines.horizontal && !lines.vertical;
  for (const auto &line : all) {
    const int64_t length = int64_t(line.size());
    for (int64_t m = 0; m < length; ++m) {
      double sum = 0;
      int64_t inside = 0;
      for (int64_t q = m - n; q <= m + n; ++q) {
        if (q >= 0 && q < length) {
          sum += src[size_t(line[size_t(q)])];
          ++inside;
        } else if (!zeroOutside && !slanted) {
          sum += src[size_t(line[q < 0 ? 0 : size_t(length - 1)])];
        }
      }
      const double divisor = (slanted && !zeroOutside) ? double(inside) : double(2 * n + 1);
      dst[size_t(line[size_t(m)])] = float(sum / divisor);
    }
  }
  return dst;
}

TEST(BoxFilterAlongLinesTest, MatchesTheWindowReferenceForEveryDirectionRadiusAndEdgeRule) {
  // Sizes with windows longer than rows or columns, rows that take the three-tap and eight-column
  // kernels (width a multiple of 4), and odd sizes for the remainders.
  const int64_t sizes[][2] = {{1, 1}, {3, 5}, {7, 24}, {13, 13}, {40, 33}, {64, 9}, {25, 3}};
  std::vector<float> angles = setAngles();
  for (const auto &size : sizes) {
    const int64_t w = size[0], h = size[1];
    const std::vector<float> src = randomPlane(w, h, uint32_t(w * 131 + h));
    for (float angle : angles) {
      const DirectionalLines lines(w, h, angle);
      for (int64_t n = 0; n <= 12; ++n)
        for (bool zeroOutside : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << w << "x" << h << " angle " << angle << " n " << n << " zero " << zeroOutside);
          std::vector<float> dst(src.size(), -1.0f);
          boxFilterAlongLines(lines, src.data(), dst.data(), n, zeroOutside);
          if (n == 0) {
            ASSERT_EQ(std::memcmp(dst.data(), src.data(), src.size() * sizeof(float)), 0);
            continue;
          }
          const std::vector<float> expected = referenceFilter(lines, src, n, zeroOutside);
          for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_NEAR(dst[i], expected[i], 1e-5) << "sample " << i;
        }
    }
  }
}

TEST(BoxFilterAlongLinesTest, FourLinePathEqualsTheScalarPathBitForBit) {
  // Lines of unequal lengths side by side (square, wide and tall planes, corners of every angle),
  // radii from 1 to past the longest line, and samples of both signs over several magnitudes, so
  // that the running sums round.
  const int64_t sizes[][2] = {{9, 7}, {37, 64}, {130, 45}, {200, 200}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> angles = setAngles();
  for (int i = 0; i < 6; ++i)
    angles.push_back(std::uniform_real_distribution<float>(0.0f, 3.14159f)(rng));
  for (const auto &size : sizes) {
    const int64_t w = size[0], h = size[1];
    std::vector<float> src(size_t(w * h));
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = unit(rng) * std::ldexp(1.0f, int(i % 23) - 8);
    for (float angle : angles) {
      const DirectionalLines lines(w, h, angle);
      if (lines.horizontal || lines.vertical)
        continue;
      for (int64_t n : {1, 2, 5, 16, 63, 300})
        for (bool zeroOutside : {false, true}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " angle " << angle << " n " << n << " zero "
                                          << zeroOutside);
          std::vector<float> scalar(src.size(), -1.0f), four(src.size(), -2.0f);
          directionallines::boxFilterSlantedScalar(lines, src.data(), scalar.data(), n, zeroOutside);
          directionallines::boxFilterSlantedFourLines(lines, src.data(), four.data(), n, zeroOutside);
          ASSERT_EQ(std::memcmp(scalar.data(), four.data(), src.size() * sizeof(float)), 0);
        }
    }
  }
}

TEST(BoxFilterAlongLinesTest, StepwisePathEqualsTheScalarPathBitForBit) {
  // Odd sizes up to the longest slanted line, every angle of the sets and some others, radii past
  // the longest line; samples that round in the running sums, then signed zeros, infinities and
  // NaNs among them, which the lanes outside their lines must not pass on.
  const int64_t sizes[][2] = {{5, 3}, {9, 7}, {37, 65}, {131, 45}, {201, 199}, {511, 33}, {17, 509}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> angles = setAngles();
  for (int i = 0; i < 6; ++i)
    angles.push_back(std::uniform_real_distribution<float>(0.0f, 3.14159f)(rng));
  const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (const auto &size : sizes)
    for (bool special : {false, true}) {
      const int64_t w = size[0], h = size[1];
      std::vector<float> src(size_t(w * h));
      for (size_t i = 0; i < src.size(); ++i)
        src[i] = unit(rng) * std::ldexp(1.0f, int(i % 23) - 8);
      if (special)
        for (size_t i = 0; i < src.size(); i += 1 + rng() % 97)
          src[i] = specials[rng() % 5];
      for (float angle : angles) {
        const DirectionalLines lines(w, h, angle);
        if (lines.horizontal || lines.vertical)
          continue;
        for (int64_t n : {int64_t(1), int64_t(2), int64_t(5), int64_t(16), int64_t(63), int64_t(300), int64_t(1) << 40}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " angle " << angle << " n " << n << " special "
                                          << special);
          std::vector<float> scalar(src.size(), -1.0f), steps(src.size(), -2.0f);
          directionallines::boxFilterSlantedScalar(lines, src.data(), scalar.data(), n, true);
          directionallines::boxFilterSlantedSteps(lines, src.data(), steps.data(), n);
          // Bit for bit, except that a NaN's payload depends on the operand order the compiler picks.
          for (size_t i = 0; i < src.size(); ++i)
            if (!(std::isnan(scalar[i]) && std::isnan(steps[i]))) {
              ASSERT_EQ(std::memcmp(&scalar[i], &steps[i], sizeof(float)), 0) << "sample " << i;
            }
        }
      }
    }
}

// The scratch transpose against the plain loop on sizes around its 4 x 4 blocks and 16-row bands,
// with padded pitches; nothing between the transposed rows is written.
TEST(BoxFilterAlongLinesTest, TransposeMovesEverySampleOnce) {
  std::mt19937 rng(12);
  for (int64_t w : {1, 3, 4, 7, 8, 9, 17, 33})
    for (int64_t h : {1, 5, 8, 15, 16, 23, 41}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      const int64_t srcPitch = w + 3, dstPitch = h + 5;
      std::vector<float> src(size_t(h * srcPitch));
      for (float &v : src)
        v = float(rng() % 2001) - 1000.0f;
      std::vector<float> expected(size_t(w * dstPitch), -7.5f), dst(expected.size(), -7.5f);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
          expected[size_t(x * dstPitch + y)] = src[size_t(y * srcPitch + x)];
      directionallines::transposePlane(src.data(), srcPitch, dst.data(), dstPitch, w, h);
      ASSERT_EQ(dst, expected);
    }
}

// The scratch pitch holds the row in whole 64-byte lines, an odd count of them, so no line count is
// a power of two above one: 1000 floats would round to 1024 under "next line plus one".
TEST(BoxFilterAlongLinesTest, TransposedPitchIsAnOddCountOfCacheLines) {
  for (int64_t length = 1; length <= 2100; ++length) {
    const int64_t pitch = directionallines::transposedPitch(length);
    ASSERT_GE(pitch, length);
    ASSERT_LT(pitch, length + 32) << length;
    ASSERT_EQ(pitch % 16, 0) << length;
    ASSERT_EQ((pitch / 16) % 2, 1) << length;
  }
  EXPECT_EQ(directionallines::transposedPitch(1000), 1008);
  EXPECT_EQ(directionallines::transposedPitch(1024), 1040);
}

TEST(BoxFilterAlongLinesTest, UnalignedPlanesTakeTheGeneralKernels) {
  // Width a multiple of 4 would pick the aligned kernels; planes one float off must still work.
  const int64_t w = 16, h = 12;
  const std::vector<float> plane = randomPlane(w, h, 77);
  std::vector<float> src(plane.size() + 1), dst(plane.size() + 1);
  std::copy(plane.begin(), plane.end(), src.begin() + 1);
  for (float angle : {0.0f, directionSets[1].angles[1]})
    for (bool zeroOutside : {false, true}) {
      const DirectionalLines lines(w, h, angle);
      boxFilterAlongLines(lines, src.data() + 1, dst.data() + 1, 1, zeroOutside);
      const std::vector<float> expected = referenceFilter(lines, plane, 1, zeroOutside);
      for (size_t i = 0; i < plane.size(); ++i)
        ASSERT_NEAR(dst[i + 1], expected[i], 1e-5) << angle << " sample " << i;
    }
}

TEST(BoxFilterAlongLinesTest, ConstantPlanes) {
  const int64_t w = 24, h = 19;
  const float c = 3.25f;
  const std::vector<float> src(size_t(w * h), c);
  for (float angle : setAngles()) {
    const DirectionalLines lines(w, h, angle);
    for (int64_t n : {1, 4, 12, 30}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " n " << n);
      std::vector<float> dst(src.size());
      boxFilterAlongLines(lines, src.data(), dst.data(), n, false);
      for (float v : dst)
        ASSERT_NEAR(v, c, 1e-5);
      boxFilterAlongLines(lines, src.data(), dst.data(), n, true);
      for (float v : dst)
        ASSERT_LE(v, c + 1e-5f);
      // A corner sample is always near a line end, so zeros enter its window.
      EXPECT_LT(dst[0], c - 0.1f);
    }
  }
}

TEST(BoxFilterAlongLinesTest, ShortLineRepeatsEndsOnRowsButAveragesOnSlantedLines) {
  const std::vector<float> src = {1.0f, 2.0f, 6.0f};
  std::vector<float> dst(3);
  // On a row, the window of 11 holds the replicated end samples: (1 * 6 + 2 + 6 * 4) / 11 at x = 0.
  boxFilterAlongLines(DirectionalLines(3, 1, 0.0f), src.data(), dst.data(), 5, false);
  EXPECT_NEAR(dst[0], (6 * 1.0 + 2.0 + 4 * 6.0) / 11, 1e-6);
  EXPECT_NEAR(dst[1], (5 * 1.0 + 2.0 + 5 * 6.0) / 11, 1e-6);
  EXPECT_NEAR(dst[2], (4 * 1.0 + 2.0 + 6 * 6.0) / 11, 1e-6);
  // The slanted tables with every d = 0 give the same line, averaged over its own 3 samples.
  boxFilterAlongLines(DirectionalLines(3, 1, 0.011f), src.data(), dst.data(), 5, false);
  for (float v : dst)
    EXPECT_FLOAT_EQ(v, 3.0f);
  boxFilterAlongLines(DirectionalLines(3, 1, 0.011f), src.data(), dst.data(), 5, true);
  for (float v : dst)
    EXPECT_FLOAT_EQ(v, 9.0f / 11.0f);
}

TEST(BoxFilterAlongLinesTest, SharedLinesOnManyThreadsGiveTheSingleThreadResult) {
  const int64_t w = 96, h = 80;
  const std::vector<float> src = randomPlane(w, h, 8);
  const DirectionalLines lines(w, h, directionSets[3].angles[5]);
  std::vector<float> expected(src.size());
  boxFilterAlongLines(lines, src.data(), expected.data(), 4, false);
  for (int threads : {2, 4}) {
    std::vector<std::vector<float>> results(size_t(threads), std::vector<float>(src.size()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (int pass = 0; pass < 3; ++pass)
          boxFilterAlongLines(lines, src.data(), results[size_t(t)].data(), 4, false);
      });
    for (std::thread &worker : workers)
      worker.join();
    for (const std::vector<float> &result : results)
      EXPECT_EQ(std::memcmp(result.data(), expected.data(), expected.size() * sizeof(float)), 0) << threads;
  }
}

TEST(MapRangeScaledTest, MapsLowToLowTimesRatioAndClamps) {
  alignas(16) const float src[8] = {1.0f, 2.0f, 2.5f, 3.0f, 4.0f, 2.0f, 2.75f, 0.0f};
  alignas(16) float dst[8];
  mapRangeScaled(src, dst, 8, 2.0f, 1.5f, 0.0f, 1.0f);
  const float expected[8] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0.75f, 0.0f};
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(dst[i], expected[i], 1e-6) << i;
  // A falling target range, as the spatial filter's ramps use it.
  mapRangeScaled(src, dst, 8, 2.0f, 1.5f, 1.0f, 0.0f);
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(dst[i], 1.0f - expected[i], 1e-6) << i;
}

/// Records the math calls it receives.
class RecordingMathModule final : public GPUMathModule {
public:
  struct Call {
    GPUBufferView src, dst;
    int64_t n;
    float srcLow, srcHigh, dstLow, dstHigh;
  };
  void mapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                float dstLow, float dstHigh) override {
    calls.push_back({src, dst, n, srcLow, srcHigh, dstLow, dstHigh});
  }
  std::vector<Call> calls;
};

/// Installs a math module for the life of the guard.
class ScopedMathModule {
public:
  ScopedMathModule(int index, GPUMathModule *module) : m_index(index), m_previous(gpuMathModuleTable[index]) {
    gpuMathModuleTable[index] = module;
  }
  ~ScopedMathModule() { gpuMathModuleTable[m_index] = m_previous; }

private:
  int m_index;
  GPUMathModule *m_previous;
};

TEST(GpuMapRangeScaledTest, HandsTheModuleFloatViewsAndTheScaledRange) {
  RecordingMathModule module;
  ScopedMathModule installed(0, &module);
  gpuMapRangeScaled({0x1000, 12}, {0x2000, (uint64_t{3} << 62) | 7}, 640, 0.5f, 3.0f, 1.0f, 0.25f);
  ASSERT_EQ(module.calls.size(), 1u);
  const RecordingMathModule::Call &call = module.calls[0];
  EXPECT_EQ(call.src.handle, 0x1000u);
  EXPECT_EQ(call.src.offset, 12u);
  EXPECT_EQ(call.src.sizeLog2, 2);
  EXPECT_EQ(call.dst.handle, 0x2000u);
  EXPECT_EQ(call.dst.offset, (uint64_t{3} << 62) | 7);
  EXPECT_EQ(call.dst.sizeLog2, 2);
  EXPECT_EQ(call.n, 640);
  EXPECT_EQ(call.srcLow, 0.5f);
  EXPECT_EQ(call.srcHigh, 1.5f);
  EXPECT_EQ(call.dstLow, 1.0f);
  EXPECT_EQ(call.dstHigh, 0.25f);
}

int openClThread() {
  return 1;
}

TEST(GpuMapRangeScaledTest, UsesTheModuleOfTheThreadsInterfaceAndFailsWithoutOne) {
  EXPECT_THROW(gpuMapRangeScaled({1, 0}, {2, 0}, 4, 1.0f, 2.0f, 0.0f, 1.0f), GPUError);

  FakeGpuApi cuda, openCl;
  ScopedGpuApi cudaEntry(0, &cuda), openClEntry(1, &openCl);
  RecordingMathModule cudaMath, openClMath;
  ScopedMathModule cudaModule(0, &cudaMath), openClModule(1, &openClMath);
  gpuMapRangeScaled({1, 0}, {2, 0}, 4, 1.0f, 2.0f, 0.0f, 1.0f);
  EXPECT_EQ(cudaMath.calls.size(), 1u);
  setApiIndexOfThreadHook(&openClThread);
  gpuMapRangeScaled({1, 0}, {2, 0}, 4, 1.0f, 2.0f, 0.0f, 1.0f);
  setApiIndexOfThreadHook(nullptr);
  EXPECT_EQ(cudaMath.calls.size(), 1u);
  EXPECT_EQ(openClMath.calls.size(), 1u);
}

class FlagNotifier final : public TerminateNotifier {
public:
  explicit FlagNotifier(bool stop) : m_stop(stop) {}
  bool isTerminated() override {
    ++asked;
    return m_stop;
  }
  int asked = 0;

private:
  bool m_stop;
};

TEST(TerminationRequestedTest, AsksTheNotifierInTheSlotOnly) {
  EXPECT_FALSE(terminationRequested(nullptr));
  TerminateNotifier *empty = nullptr;
  EXPECT_FALSE(terminationRequested(&empty));
  FlagNotifier running(false), stopped(true);
  TerminateNotifier *slot = &running;
  EXPECT_FALSE(terminationRequested(&slot));
  slot = &stopped;
  EXPECT_TRUE(terminationRequested(&slot));
  EXPECT_EQ(running.asked, 1);
  EXPECT_EQ(stopped.asked, 1);
}

TEST(GpuViewsDifferTest, NegatesSameBufferOnTheLow62OffsetBits) {
  struct Case {
    GPUBufferView a, b;
    bool differ;
  };
  const Case cases[] = {
      {{0, 0, 2}, {0, 0, 0}, false}, // both null; element size ignored
      {{5, 16, 2}, {5, 16, 2}, false},
      {{5, 16, 2}, {5, 17, 2}, true},
      {{5, 16, 2}, {6, 16, 2}, true},
      {{5, 16 | (uint64_t{1} << 63), 2}, {5, 16, 2}, false}, // the top two offset bits do not count
      {{5, 16 | (uint64_t{1} << 61), 2}, {5, 16, 2}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.handle << "/" << c.a.offset << " vs " << c.b.handle << "/" << c.b.offset);
    EXPECT_EQ(gpuViewsDiffer(c.a, c.b), c.differ);
    EXPECT_EQ(gpuViewsDiffer(c.b, c.a), c.differ);
    EXPECT_EQ(gpuViewsDiffer(c.a, c.b), !sameGpuBuffer(c.a, c.b));
  }
}

} // namespace
