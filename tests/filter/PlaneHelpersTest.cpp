// Tests of the pyramid layout, plane halving and doubling, level rectangles, rectangle placement,
// gather by index and the robust row quantile.
#include "engine/filter/PlaneHelpers.h"

#include "engine/filter/RowKernels.h"
#include "engine/foundation/Checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Fills output buffers before a call, and elements past the expected end must still hold it
// afterwards. Where it is used the test data stays within -1 to 255, so a computed sample cannot
// pass for it.
constexpr float kCanary = -12345.0f;

std::vector<float> randomValues(int64_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(lo, hi);
  std::vector<float> values(static_cast<size_t>(n));
  for (float &v : values)
    v = value(rng);
  return values;
}

TEST(PyramidLayoutTest, LevelsOfAWideLowPlane) {
  PyramidLayout layout;
  // Sides halve with the remainder dropped, so 7 rows become 3, 1 and then 0. Offsets are rounded
  // up to a multiple of 16: level 0 holds 1001 * 7 = 7007 samples and level 1 starts at 7008; its
  // 500 * 3 samples end at 8508 and level 2 starts at 8512. From level 3 on the sizes are 0, so
  // the offset stays at 8768.
  initPyramidLayout(layout, 1001, 7);
  const int64_t widths[6] = {1001, 500, 250, 125, 62, 31};
  const int64_t heights[6] = {7, 3, 1, 0, 0, 0};
  const uint8_t oddWidths[6] = {1, 0, 0, 1, 0, 1};
  const uint8_t oddHeights[6] = {1, 1, 1, 0, 0, 0};
  const int64_t offsets[6] = {0, 7008, 8512, 8768, 8768, 8768};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout.width[i], widths[i]);
    EXPECT_EQ(layout.height[i], heights[i]);
    EXPECT_EQ(layout.oddWidth[i], oddWidths[i]);
    EXPECT_EQ(layout.oddHeight[i], oddHeights[i]);
    EXPECT_EQ(layout.offset[i], offsets[i]);
    EXPECT_EQ(layout.size[i], widths[i] * heights[i]);
  }
}

TEST(PyramidLayoutTest, LevelsFitTheStatedBound) {
  for (int64_t w : {1, 2, 3, 17, 64, 255, 1000, 4097})
    for (int64_t h : {1, 5, 32, 333}) {
      PyramidLayout layout;
      initPyramidLayout(layout, w, h);
      const int64_t end = layout.offset[5] + layout.size[5];
      // Each level has at most a quarter of the samples of the one before, so the sum stays below
      // 4/3 of the plane. Rounding the five later offsets up to multiples of 16 adds at most 15
      // each, 75 together, which the 90 covers.
      EXPECT_LE(double(end), 4.0 / 3.0 * double(w * h) + 90.0) << w << "x" << h;
      for (int i = 1; i < 6; ++i)
        EXPECT_EQ(layout.offset[i] % 16, 0);
    }
}

TEST(DownsamplePlaneTest, AveragesTwoByTwoBlocksAndDropsOddEdges) {
  // The 100s fill the odd last column and row. Only the block 1, 2, 3, 6 counts, giving 12 / 4 =
  // 3; a single 100 taken in would show at once.
  const std::vector<float> three = {1, 2, 100, 3, 6, 100, 100, 100, 100};
  std::vector<float> one(2, kCanary);
  downsamplePlane2x(three.data(), one.data(), 3, 3);
  EXPECT_EQ(one[0], 3.0f);
  EXPECT_EQ(one[1], kCanary);

  const int64_t w = 9, h = 7;
  const std::vector<float> src = randomValues(w * h, 5);
  std::vector<float> dst(size_t((w / 2) * (h / 2)) + 1, kCanary);
  downsamplePlane2x(src.data(), dst.data(), w, h);
  for (int64_t r = 0; r < h / 2; ++r)
    for (int64_t j = 0; j < w / 2; ++j) {
      auto in = [&](int64_t x, int64_t y) { return src[size_t(y * w + x)]; };
      // The two samples of each column are added first, then the two sums. Float addition depends
      // on grouping and the comparison is exact, so this order has to match that of the function
      // under test.
      const float expected =
          ((in(2 * j, 2 * r) + in(2 * j, 2 * r + 1)) + (in(2 * j + 1, 2 * r) + in(2 * j + 1, 2 * r + 1))) * 0.25f;
      EXPECT_EQ(dst[size_t(r * (w / 2) + j)], expected) << j << "," << r;
    }
  EXPECT_EQ(dst.back(), kCanary);
}

/// The doubling written straight from its formulas, with edge indices clamped.
std::vector<float> referenceUpsample(const std::vector<float> &src, int64_t hw, int64_t hh, bool oddW, bool oddH) {
  const int64_t w = 2 * hw + oddW, h = 2 * hh + oddH;
  std::vector<float> dst(size_t(w * h), 0.0f);
  if (hw == 0 || hh == 0)
    return dst;
  auto in = [&](int64_t x, int64_t y) { return src[size_t(y * hw + x)]; };
  for (int64_t yo = 0; yo < 2 * hh; ++yo) {
    const int64_t r = yo / 2;
    // An even output row leans on the source row above, an odd one on the row below. At the top
    // and bottom the index is clamped to r itself, so v becomes 4 * in(j, r).
    const int64_t neighbour = yo % 2 == 0 ? std::max<int64_t>(r - 1, 0) : std::min(r + 1, hh - 1);
    auto v = [&](int64_t j) { return 3.0f * in(j, r) + in(j, neighbour); };
    for (int64_t j = 0; j < hw; ++j) {
      // v already carries weight 4, so the inner formula divides by 4 * 4 = 16 and the edge, which
      // has no column beyond it, by 4. For a constant c both give c: 4c / 4 and (4c + 12c) / 16.
      dst[size_t(yo * w + 2 * j)] = j == 0 ? v(0) / 4.0f : (v(j - 1) + 3.0f * v(j)) / 16.0f;
      dst[size_t(yo * w + 2 * j + 1)] = j == hw - 1 ? v(j) / 4.0f : (3.0f * v(j) + v(j + 1)) / 16.0f;
    }
    // The extra column repeats its left neighbour. It is written before the extra row below is
    // copied, so the bottom right corner gets its value too.
    if (oddW)
      dst[size_t(yo * w + 2 * hw)] = dst[size_t(yo * w + 2 * hw - 1)];
  }
  if (oddH)
    for (int64_t x = 0; x < w; ++x)
      dst[size_t(2 * hh * w + x)] = dst[size_t((2 * hh - 1) * w + x)];
  return dst;
}

TEST(UpsamplePlaneTest, ConstantPlaneStaysConstantAtEverySmallSize) {
  const float c = 0.7f;
  for (int64_t hw = 0; hw <= 9; ++hw)
    for (int64_t hh = 0; hh <= 9; ++hh)
      for (bool oddW : {false, true})
        for (bool oddH : {false, true}) {
          SCOPED_TRACE(testing::Message() << hw << "x" << hh << " odd " << oddW << oddH);
          // When hw or hh is 0 the source is empty, yet the output may not be: hw = 0, hh = 3 with
          // an odd width gives a column of 1 x 6 samples, which must be written as zeros.
          const std::vector<float> src(size_t(hw * hh), c);
          const int64_t w = 2 * hw + oddW, h = 2 * hh + oddH;
          // Exactly the output size, so AddressSanitizer sees any write outside it.
          std::vector<float> dst(size_t(w * h), kCanary);
          upsamplePlane2x(src.data(), dst.data(), hw, hh, oddW, oddH);
          const float expected = (hw == 0 || hh == 0) ? 0.0f : c;
          for (float v : dst)
            ASSERT_NEAR(v, expected, 1e-6f);
        }
}

TEST(UpsamplePlaneTest, StripPathMatchesTheDirectFormulas) {
  for (int64_t hw = 1; hw <= 40; ++hw)
    for (int64_t hh : {1, 2, 3, 6})
      for (bool oddW : {false, true})
        for (bool oddH : {false, true}) {
          SCOPED_TRACE(testing::Message() << hw << "x" << hh << " odd " << oddW << oddH);
          const std::vector<float> src = randomValues(hw * hh, uint32_t(hw * 100 + hh), 0.0f, 255.0f);
          const int64_t w = 2 * hw + oddW, h = 2 * hh + oddH;
          std::vector<float> dst(size_t(w * h) + 4, kCanary);
          upsamplePlane2x(src.data(), dst.data(), hw, hh, oddW, oddH);
          const std::vector<float> expected = referenceUpsample(src, hw, hh, oddW, oddH);
          // Has to agree with the condition by which upsamplePlane2x takes its strip kernel.
          // Otherwise the comparison is exact; with strips the tolerance is 255 * 4e-7, about
          // 1e-4, or some seven steps between neighbouring floats near 255.
          const bool strips = hw > 4 && hh >= 2;
          for (size_t i = 0; i < expected.size(); ++i) {
            // The strip kernel weights rows and columns in another order: equal up to rounding.
            if (strips)
              ASSERT_NEAR(dst[i], expected[i], 255.0f * 4e-7f) << "sample " << i;
            else
              ASSERT_EQ(dst[i], expected[i]) << "sample " << i;
          }
          for (size_t i = expected.size(); i < dst.size(); ++i)
            ASSERT_EQ(dst[i], kCanary);
        }
}

TEST(ComputeLevelRectsTest, PartialFlagsAndClampedRectangles) {
  PyramidLayout layout;
  initPyramidLayout(layout, 640, 480);
  LevelRects rects;
  // The four numbers are top, left, width and height. A rectangle that covers the plane covers
  // each level too, so no level is marked partial, and the margin of 4 is cut off at the borders.
  computeLevelRects(rects, layout, {0, 0, 640, 480}, 4);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(rects.partial[k], 0) << k;
    EXPECT_EQ(rects.level[k].width, layout.width[k]);
    EXPECT_EQ(rects.level[k].height, layout.height[k]);
  }
  // A left border 80 samples inside stays inside at level 4 (80 >> 4 = 5 > margin 4).
  computeLevelRects(rects, layout, {0, 80, 560, 480}, 4);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(rects.partial[k], 1) << k;
  // 79 samples inside: level 4 reaches the border again.
  computeLevelRects(rects, layout, {0, 79, 561, 480}, 4);
  // 79 >> 4 = 4, and 4 minus the margin 4 is column 0, while level 3 starts at (79 >> 3) - 4 = 5.
  EXPECT_EQ(rects.partial[4], 0);
  EXPECT_EQ(rects.partial[3], 1);

  // Exact values: rectangle (top 100, left 200, 50 x 30) with margin 2.
  computeLevelRects(rects, layout, {100, 200, 50, 30}, 2);
  // Near edges round down and far edges round up before the margin is added. At level 2 the
  // columns 200 to 250 become 50 to 63 and with the margin 48 to 65, a width of 17; the rows 100
  // to 130 become 25 to 33, then 23 to 35, a height of 12.
  const LevelRect expected[5] = {{98, 198, 54, 34}, {48, 98, 29, 19}, {23, 48, 17, 12}, {10, 23, 11, 9}, {4, 10, 8, 7}};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rects.level[k].top, expected[k].top);
    EXPECT_EQ(rects.level[k].left, expected[k].left);
    EXPECT_EQ(rects.level[k].width, expected[k].width);
    EXPECT_EQ(rects.level[k].height, expected[k].height);
    EXPECT_EQ(rects.partial[k], 1);
  }

  // Levels without samples (a plane 7 rows high) give empty rectangles, never negative ones.
  initPyramidLayout(layout, 1001, 7);
  computeLevelRects(rects, layout, {0, 0, 1001, 7}, 4);
  EXPECT_EQ(rects.level[3].height, 0);
  EXPECT_EQ(rects.level[4].height, 0);
  for (int k = 0; k < 5; ++k) {
    EXPECT_GE(rects.level[k].width, 0);
    EXPECT_GE(rects.level[k].height, 0);
  }
}

template <typename T> void expectPlaced(int64_t w, int64_t h, const LevelRect &rect) {
  SCOPED_TRACE(testing::Message() << w << "x" << h << " rect " << rect.top << "," << rect.left << " " << rect.width
                                  << "x" << rect.height);
  std::vector<T> src(size_t(std::max<int64_t>(rect.width * rect.height, 0)));
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = T(1 + i % 200);
  std::vector<T> dst(size_t(w * h), T(99)); // exact size for AddressSanitizer
  if constexpr (sizeof(T) == 1)
    placeRectBytes(src.data(), dst.data(), w, h, rect);
  else
    placeRectFloats(src.data(), dst.data(), w, h, rect);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const bool inside = y >= rect.top && y < rect.top + rect.height && x >= rect.left && x < rect.left + rect.width;
      const T expected = inside ? src[size_t((y - rect.top) * rect.width + (x - rect.left))] : T(0);
      ASSERT_EQ(dst[size_t(y * w + x)], expected) << x << "," << y;
    }
}

TEST(PlaceRectTest, CopiesTheRectangleAndZerosAround) {
  // Besides the whole plane these take its first and last sample, an inner block, blocks that
  // touch the right border or span the full width, and two without width or height, for which the
  // whole plane must come out zero.
  const LevelRect rects[] = {{0, 0, 13, 9}, {0, 0, 1, 1},  {8, 12, 1, 1}, {2, 3, 5, 4},
                             {0, 5, 8, 9},  {4, 0, 13, 2}, {3, 3, 0, 4},  {3, 3, 4, 0}};
  for (const LevelRect &rect : rects) {
    expectPlaced<float>(13, 9, rect);
    expectPlaced<uint8_t>(13, 9, rect);
  }
}

TEST(GatherByIndexTest, PicksEachSampleFromItsIndexedPlane) {
  // The stride exceeds the count so that the two cannot be mixed up unnoticed: with 6 as the step
  // between planes, plane 2 at sample 1 would read element 13, which holds 105 instead of 201.
  const int64_t stride = 8, count = 6;
  std::vector<float> planes(size_t(3 * stride));
  for (int64_t p = 0; p < 3; ++p)
    for (int64_t i = 0; i < stride; ++i)
      planes[size_t(p * stride + i)] = float(p * 100 + i);
  const uint8_t index[count] = {0, 2, 1, 1, 0, 2};
  const float expected[count] = {0, 201, 102, 103, 4, 205};
  std::vector<float> out(count + 1, kCanary);
  gatherByIndex(index, planes.data(), out.data(), stride, count);
  for (int64_t i = 0; i < count; ++i)
    EXPECT_EQ(out[size_t(i)], expected[i]) << i;
  EXPECT_EQ(out[count], kCanary);
}

double meanOf(const std::vector<float> &v) {
  double s = 0;
  for (float x : v)
    s += x;
  return s / double(v.size());
}

double sdOf(const std::vector<float> &v) {
  const double m = meanOf(v);
  double s = 0;
  for (float x : v)
    s += (x - m) * (x - m);
  return std::sqrt(s / double(v.size()));
}

TEST(RowQuantileTest, CloseToTheSortedQuantileOnRandomRows) {
  std::mt19937 rng(99);
  std::normal_distribution<float> normal(10.0f, 3.0f);
  std::uniform_real_distribution<float> uniform(-5.0f, 5.0f);
  for (int64_t n : {5, 7, 20, 49, 50, 51, 300, 1000, 5000})
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<float> row(static_cast<size_t>(n));
      for (float &v : row)
        v = kind == 0 ? normal(rng) : uniform(rng);
      std::vector<float> sorted = row;
      std::sort(sorted.begin(), sorted.end());
      const double sd = sdOf(row);
      for (float p : {0.5f, 0.66f, 0.85f, 0.99f}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind << " p " << p);
        const float q = rowQuantile(row.data(), false, 1, n, p);
        // The search stops after eight halvings of the deviation step; between neighbours of
        // the exact order statistic it may land anywhere.
        const int64_t k = int64_t(std::ceil(double(n) * double(p))) - 1;
        const double lo = sorted[size_t(std::max<int64_t>(k - 2, 0))] - sd / 64;
        const double hi = sorted[size_t(std::min(k + 1, n - 1))] + sd / 64;
        EXPECT_GE(q, lo);
        EXPECT_LE(q, hi);
      }
    }
}

/// The step search as it counts over the whole row at every probe: the counts the bracketed
/// search must reproduce (rows of 50 samples or more, where no refinement follows).
float wholeRowSearch(const float *row, int64_t n, float p) {
  float mean = 0.0f, sd = 0.0f;
  rowMean(row, &mean, n);
  rowRmsDeviation(row, &sd, n, mean);
  const float target = float(n) * p;
  // The walk starts at the mean with a step of one deviation. Each reversal halves the step, so
  // after eight it is sd / 256. With mean 10, sd 3 and the crossing at 11 the probes go 13, 11.5,
  // 10, 10.75, 11.5, 11.125.
  float t = mean, step = sd;
  int reversals = 0;
  for (int round = 0; round < 100 && reversals < 8; ++round) {
    t += step;
    int64_t c = 0;
    countAtMost(row, &c, n, t);
    // A count equal to the target turns the walk whichever way it goes. If the step is 0 neither
    // condition holds, and the limit of 100 rounds ends the loop.
    if ((double(c) >= double(target) && step > 0.0f) || (double(c) <= double(target) && step < 0.0f)) {
      ++reversals;
      step = -step / 2.0f;
    }
  }
  return t;
}

TEST(RowQuantileTest, BracketedSearchTakesTheWholeRowSteps) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(10.0f, 3.0f);
  std::exponential_distribution<float> skewed(0.5f);
  std::uniform_int_distribution<int> level(0, 6);
  const float inf = std::numeric_limits<float>::infinity();
  for (int64_t n : {50, 51, 257, 1001, 4099})
    for (int kind = 0; kind < 5; ++kind) {
      std::vector<float> row(static_cast<size_t>(n));
      for (float &v : row)
        v = kind == 0 ? normal(rng) : kind == 1 ? skewed(rng) : float(level(rng));
      // Kind 4: 0 and 2 in turn, whose mean and deviation put probes on the samples themselves.
      if (kind == 4)
        for (int64_t i = 0; i < n; ++i)
          row[size_t(i)] = float(2 * (i % 2));
      // Kind 3: ties with a NaN and infinities among them, which no count takes or all do.
      if (kind == 3) {
        row[3] = std::nanf("");
        row[size_t(n / 2)] = inf;
        row[size_t(n - 1)] = -inf;
      }
      for (float p : {0.01f, 0.3f, 0.5f, 0.85f, 0.99f, 0.999f}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind << " p " << p);
        const float expected = wholeRowSearch(row.data(), n, p);
        const float q = rowQuantile(row.data(), false, 1, n, p);
        EXPECT_EQ(std::memcmp(&q, &expected, sizeof q), 0) << q << " against " << expected;
      }
    }
}

TEST(RowQuantileTest, MaximumZeroSpreadAndSmallSampleFloor) {
  const std::vector<float> row = {3.0f, -1.0f, 7.5f, 2.0f, 0.5f};
  // From p = 1 upward the result is the maximum, and this comes before the rule for rows without
  // spread: a single sample gives itself, not the 0 of a flat row.
  EXPECT_EQ(rowQuantile(row.data(), false, 1, 5, 1.0f), 7.5f);
  EXPECT_EQ(rowQuantile(row.data(), true, 1, 5, 1.5f), 7.5f);
  const float single = 4.25f;
  EXPECT_EQ(rowQuantile(&single, false, 1, 1, 1.0f), 4.25f);

  // No spread: 0, with or without the floor.
  const std::vector<float> flat(64, 2.5f);
  EXPECT_EQ(rowQuantile(flat.data(), false, 1, 64, 0.5f), 0.0f);
  EXPECT_EQ(rowQuantile(flat.data(), true, 1, 64, 0.99f), 0.0f);

  // Five samples, the median with the floor: at least the mean (the normal quantile of 0.5 is 0).
  const std::vector<float> skewed = {0.0f, 0.0f, 0.0f, 0.1f, 10.0f};
  const float mean = float(meanOf(skewed));
  EXPECT_LT(rowQuantile(skewed.data(), false, 1, 5, 0.5f), mean);
  EXPECT_GE(rowQuantile(skewed.data(), true, 1, 5, 0.5f), mean);

  // 20 values, 0.99 in groups of 4 (5 groups): at least mean + z(0.99) * 1.082 * sd.
  const std::vector<float> twenty = randomValues(20, 3);
  const float floor = float(sdOf(twenty)) * 1.082f * normalQuantile(0.99f) + float(meanOf(twenty));
  EXPECT_GE(rowQuantile(twenty.data(), true, 4, 20, 0.99f), floor - 1e-5f);
  // With 100 or more groups the floor is off and the result stays a sample quantile.
  const std::vector<float> many = randomValues(400, 4);
  // 400 samples in groups of 4 make exactly 100 groups, 200 make 50. Uniform values in -1 to 1
  // have a deviation near 0.58, so 2.33 deviations above the mean lie near 1.34, beyond the
  // largest sample; where the floor acts, the two results must differ.
  EXPECT_EQ(rowQuantile(many.data(), true, 4, 400, 0.99f), rowQuantile(many.data(), false, 4, 400, 0.99f));
  EXPECT_NE(rowQuantile(many.data(), true, 4, 200, 0.99f), rowQuantile(many.data(), false, 4, 200, 0.99f));
}

} // namespace
