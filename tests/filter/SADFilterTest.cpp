// Tests of the block-matching filter: normalisation, filterPlane, pattern removal and measurement.
#include "engine/filter/SADFilter.h"
#include "engine/filter/BlockKernels.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/filter/SADFilterTables.h"

#include "engine/foundation/Allocator.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

// Tests the block-matching filter from its small selection and weighting kernels up to whole
// filter, measure and pattern removal passes. Small helpers build seeded noise, structured planes,
// cost lists and cleared or flat statistics, and the tests compare results with a plain reference
// written here, with another code path or with known input. Paths for AVX2 run only where
// blockkernels::useAVX2() allows it. The filters work on a GrowingMemoryStack that is declared
// before them and so outlives them. Seeds advance from case to case, so adding or reordering draws
// changes the data of later cases.
constexpr float kPi = 3.14159265f;

SADMeasurements clearedMeasurements() {
  NoiseParameters record;
  record.clearSADMeasurements();
  return record.sad;
}

// Measured-looking statistics without patterns.
SADMeasurements flatStatistics(float median, float upper) {
  // Starts from the cleared record, so the pattern offsets keep their cleared content; the zero
  // strengths are what marks them as having no pattern. Both scales and the five levels get the
  // same two ratios.
  SADMeasurements m = clearedMeasurements();
  for (auto &level : m.patternStrengths)
    for (float &s : level)
      s = 0.0f;
  for (int s = 0; s < 2; ++s)
    for (int l = 0; l < 5; ++l) {
      m.ratioMedians[s][l] = median;
      m.ratioUpperQuantiles[s][l] = upper;
    }
  return m;
}

// Zero-mean detail plane: noise plus a bright square (edges) and a sine texture in the lower half.
std::vector<float> structuredPlane(int64_t w, int64_t h, float sigma, uint32_t seed) {
  std::vector<float> p = makeNoisePlane(w, h, sigma, seed, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      // On a 128 x 128 plane the square covers x 32 to 63 and y 16 to 55. The sine starts below
      // row 64, which leaves a band of bare noise between the two, so neither disturbs the other.
      if (x >= w / 4 && x < w / 2 && y >= h / 8 && y < h / 2 - 8)
        p[size_t(y * w + x)] += 60.0f;
      if (y > h / 2)
        p[size_t(y * w + x)] += 20.0f * std::sin(2 * kPi * float(x) / 11.0f);
    }
  return p;
}

// A w x h byte plane padded as the filter pads its guides, in `buffer`; sample (x, y) is
// value(x, y), taken row by row.
template <class Value>
PaddedPlane paddedBytePlane(int64_t w, int64_t h, std::vector<uint8_t> &buffer, Value value) {
  PaddedPlane bytes;
  // The layout must come first, because it sets bufferSize, by which the buffer is sized before
  // the plane is pointed at it. The returned plane refers to the caller's vector, which must stay
  // alive and must not be resized while the plane is in use.
  initPaddedPlane(bytes, w, h, 8, 1, 4);
  buffer.assign(size_t(bytes.bufferSize), 0);
  setPaddedPlaneBuffer(bytes, buffer.data());
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      bytes.data[y * bytes.stride + x] = value(x, y);
  return bytes;
}

// Divides by the length of the first plane and reads the second at the same indices, so b must be
// at least as long and a must not be empty. Against a plane of zeros it gives the plain RMS of a.
double rms(const std::vector<float> &a, const std::vector<float> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(sum / double(a.size()));
}

bool allFinite(const std::vector<float> &p) {
  for (float v : p)
    if (!std::isfinite(v))
      return false;
  return true;
}

TEST(GaussianNoiseTest, SequenceIsPinnedAndNormalised) {
  GaussianNoise noise(12345);
  // The braces guarantee evaluation from left to right, so the four calls land in the array in
  // sequence order. The values are compared exactly, because the seeded planes of the other tests
  // depend on this sequence staying the same.
  const float first[4] = {noise.next(), noise.next(), noise.next(), noise.next()};
  const float golden[4] = {0.419214308f, -1.4339745f, 1.10940504f, -0.159421384f};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(first[i], golden[i]) << i;
  const std::vector<float> plane = makeNoisePlane(200, 200, 1.0f, 7, 0.0f);
  double sum = 0, sum2 = 0;
  for (float v : plane) {
    sum += v;
    sum2 += double(v) * v;
  }
  const double mean = sum / double(plane.size());
  // With 40000 samples of unit variance the mean has a standard error of 1 / 200 = 0.005, so the
  // tolerance is four of them. The deviation computed below is more exact still, with an error of
  // about 0.0035.
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(std::sqrt(sum2 / double(plane.size()) - mean * mean), 1.0, 0.02);
}

TEST(SADFilterNormalisationTest, FastPathEqualsFullAccumulation) {
  for (const SADScaleParameters &scale : sadScaleParameters) {
    const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
    for (int64_t a = 40; a <= 300; ++a) {
      // Every square size, and a wide or tall partner for every fifth.
      const int64_t sizes[2][2] = {{a, a}, {a, 340 - a}};
      for (int pair = 0; pair < (a % 5 == 0 ? 2 : 1); ++pair) {
        const int64_t *size = sizes[pair];
        PaddedPlane fast, full;
        initPaddedPlane(fast, size[0], size[1], scale.blockSize / 4, 4, 4);
        // The second plane takes over the layout of the first and then gets a buffer of its own.
        // Without the separate buffer the two accumulations would add into the same memory and the
        // comparison would prove nothing.
        copyPaddedPlane(full, fast);
        std::vector<uint8_t> fastBuffer(size_t(fast.bufferSize)), fullBuffer(size_t(full.bufferSize));
        setPaddedPlaneBuffer(fast, fastBuffer.data());
        setPaddedPlaneBuffer(full, fullBuffer.data());
        accumulateCoverage(fast, scale, tables, true);
        accumulateCoverage(full, scale, tables, false);
        bool same = true;
        // Rows are compared from the first margin sample on, with the rows above and below the
        // plane included, because blocks also add coverage there. The margin counts samples of 4
        // bytes while the stride counts bytes. The comparison is bitwise, so a different order of
        // float additions that changes a rounding fails.
        for (int64_t y = -fast.margin; y < fast.height + fast.margin && same; ++y)
          same = std::memcmp(fast.data + y * fast.stride - fast.margin * 4,
                             full.data + y * full.stride - full.margin * 4, size_t(fast.stride)) == 0;
        ASSERT_TRUE(same) << "block " << scale.blockSize << " size " << size[0] << " x " << size[1];
      }
    }
  }
}

namespace {

/// The picks with exclusion by their definition: pickCount times the smallest valid cost (first on
/// ties) among the offsets not shut yet, each pick shutting the (2e - 1)^2 offsets around it.
int64_t referencePicks(const std::vector<uint32_t> &costs, int64_t pickCount, int64_t radius, int64_t exclusion,
                       const int32_t *dx, const int32_t *dy, std::vector<int8_t> &list, uint32_t &bestSum) {
  // The mask holds offsets from -radius to radius plus a rim of exclusion - 1, so shutting the
  // neighbours of an outermost pick needs no bounds check. For radius 24 and exclusion 3 the side
  // is 53 and the centre 26: a pick at -24 shuts indices from 0, one at 24 up to 52.
  const int64_t side = 2 * radius + 2 * exclusion - 1, centre = radius + exclusion - 1;
  std::vector<uint8_t> mask(size_t(side * side), 0);
  bestSum = 0;
  int64_t picks = 0;
  for (int64_t p = 0; p < pickCount; ++p) {
    int64_t found = -1;
    for (int64_t i = 0; i < int64_t(costs.size()); ++i)
      if (costs[size_t(i)] != kInvalidCost && mask[size_t((dy[i] + centre) * side + dx[i] + centre)] == 0 &&
          (found < 0 || costs[size_t(i)] < costs[size_t(found)]))
        found = i;
    // When no valid open offset is left, the search ends with fewer picks than asked for. The tail
    // of the list keeps the zeros the caller put there, and the tests compare that tail too.
    if (found < 0)
      break;
    // The sum is held in 32 bits and wraps for the wide cost range. The comparison with the
    // filter's sum therefore also pins the same wrapping arithmetic there.
    bestSum += costs[size_t(found)];
    list[size_t(2 * p)] = int8_t(dx[found]);
    list[size_t(2 * p + 1)] = int8_t(dy[found]);
    ++picks;
    // Exclusion 2 shuts a 3 x 3 square and exclusion 3 a 5 x 5 one. The square contains the pick
    // itself, so this step also keeps an offset from being chosen twice.
    for (int64_t a = -(exclusion - 1); a <= exclusion - 1; ++a)
      for (int64_t b = -(exclusion - 1); b <= exclusion - 1; ++b)
        mask[size_t((dy[found] + centre + a) * side + dx[found] + centre + b)] = 1;
  }
  return picks;
}

} // namespace

TEST(SADFilterSelectionTest, PicksWithExclusionMatchTheirDefinition) {
  // The pattern search's offsets; costs with many ties (a narrow range), invalid runs, a wide range,
  // all equal, few valid at the largest values; exclusions 2 and 3; as many picks as the search takes and more than can
  // fit.
  GrowingMemoryStack stack;
  SADFilter filter(64, 64, &stack);
  const SADScaleTables &tables = sadFilterStatics().pattern;
  const int64_t count = tables.count1;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 28; ++trial) {
    // The last trials: all costs equal, and all but a few invalid with the largest valid cost.
    const uint32_t range = trial >= 24 ? 1u : trial % 3 == 0 ? 8u : trial % 3 == 1 ? 5000u : 0xFFFFFFF0u;
    std::vector<uint32_t> costs(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
      costs[size_t(i)] = (trial % 4 == 1 && next() % 3 == 0) ? kInvalidCost : next() % range;
    if (trial >= 26)
      for (int64_t i = 0; i < count; ++i)
        costs[size_t(i)] = i % 97 == 5 ? kInvalidCost - 1 - uint32_t(i % 2) : kInvalidCost;
    for (int64_t exclusion : {2, 3})
      for (int64_t picks : {int64_t(12), int64_t(400)}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " exclusion " << exclusion << " picks " << picks);
        std::vector<int8_t> expected(size_t(2 * picks), 0), got(size_t(2 * picks), 0);
        uint32_t expectedSum = 0, bestSum = 0, worstSum = 0;
        const int64_t n =
            referencePicks(costs, picks, tables.radius1, exclusion, tables.dx1, tables.dy1, expected, expectedSum);
        // The worst count is 0 here, and the worst sum is not compared. The return value must be
        // the number of picks really made, which can be smaller than the number asked for.
        EXPECT_EQ(filter.selectCandidates(costs.data(), got.data(), picks, 0, tables.radius1, exclusion, bestSum,
                                          worstSum, tables.dx1, tables.dy1, count),
                  n);
        EXPECT_EQ(bestSum, expectedSum);
        EXPECT_EQ(got, expected);
      }
  }
}

namespace {

/// Cost lists of the shapes the searches meet: ties in a narrow range, a wide range, invalid runs,
/// one crowded value with a far outlier (a bin too full to gather), a single valid cost.
std::vector<uint32_t> costList(int shape, int64_t count, uint32_t &seed) {
  // The generator advances the caller's seed, so successive calls give different lists while the
  // whole run stays repeatable. Shapes 3 and 4 draw nothing and leave the seed as it was.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint32_t> costs(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    uint32_t &c = costs[size_t(i)];
    switch (shape) {
    case 0:
      c = 3000u + next() % 40u;
      break;
    case 1:
      c = next() % 0xFFFFFFF0u;
      break;
    case 2:
      c = next() % 3u == 0 ? kInvalidCost : 20000u + next() % 90000u;
      break;
    case 3:
      // One outlier stretches the value range to almost 32 bits while the other costs share the
      // value 77, so evenly spaced bins would put nearly the whole list into one. With a count of
      // 1 the outlier is the list's sole entry.
      c = i == count / 2 ? 0xFFFFFF00u : 77u;
      break;
    default:
      c = i == count - 1 ? 500u : kInvalidCost;
      break;
    }
  }
  return costs;
}

/// The valid costs of a list, ascending.
std::vector<uint32_t> validAscending(const std::vector<uint32_t> &costs) {
  std::vector<uint32_t> ascending;
  for (const uint32_t c : costs)
    if (c != kInvalidCost)
      ascending.push_back(c);
  std::sort(ascending.begin(), ascending.end());
  return ascending;
}

} // namespace

TEST(SADFilterSelectionTest, ValidCostRanksAndSumsMatchSortedOrder) {
  uint32_t seed = 4242;
  for (int shape = 0; shape < 5; ++shape)
    for (const int64_t count : {1, 7, 63, 161, 289, 851}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " count " << count);
      const std::vector<uint32_t> costs = costList(shape, count, seed);
      const std::vector<uint32_t> ascending = validAscending(costs);
      // A short list of shape 2 can come out without a valid cost. Then front() and back() below
      // would read an empty vector, and no rank would exist to ask for.
      if (ascending.empty())
        continue;
      const sadfilter::ValidCosts valid{int64_t(ascending.size()), ascending.front(), ascending.back()};
      const int64_t n = valid.count;
      for (int64_t k = 0; k < n; ++k) {
        uint32_t smallest = 1, largest = 1;
        // Rank k from below and rank n - 1 - k from above name the same element, so both results
        // must equal ascending[k]. With n = 7 and k = 2 these are the third smallest and the fifth
        // largest.
        sadfilter::validCostRanks(costs.data(), count, valid, k, n - 1 - k, smallest, largest);
        ASSERT_EQ(smallest, ascending[size_t(k)]) << k;
        ASSERT_EQ(largest, ascending[size_t(k)]) << k;
      }
      uint32_t untouched = 9;
      // A rank of -1 asks for nothing on the small side, while rank 0 on the other asks for the
      // largest cost. Both references name the same variable, which must end up holding that
      // largest cost.
      sadfilter::validCostRanks(costs.data(), count, valid, -1, 0, untouched, untouched);
      EXPECT_EQ(untouched, ascending.back());
      uint32_t sum = 0;
      for (int64_t picks = 1; picks <= n; ++picks) {
        // The expected sum grows by one sorted cost per round and wraps in 32 bits on the wide
        // shape, as the tested sum must too. Running over each number of picks puts the last pick
        // at the start, inside and at the end of runs of ties.
        sum += ascending[size_t(picks - 1)];
        uint32_t last = 0;
        ASSERT_EQ(sadfilter::smallestValidSum(costs.data(), count, valid, picks, last), sum) << picks;
        ASSERT_EQ(last, ascending[size_t(picks - 1)]) << picks;
      }
    }
}

// The sector sum by a search on the value, both paths, against the histogram selection and the
// sorted order: the shapes above, all costs equal, and the largest valid cost beside zeros and
// invalid ones (the sign of the vector compares); lists up to beyond the largest sector.
TEST(SADFilterSelectionTest, PaddedSmallestSumsMatchTheHistogramSelection) {
  uint32_t seed = 77;
  for (int shape = 0; shape < 7; ++shape)
    for (const int64_t count : {1, 7, 8, 63, 136, 161}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " count " << count);
      // Shapes 5 and 6 have no case of their own in costList: they borrow shape 4 for the length,
      // and the loop below overwrites its entries.
      std::vector<uint32_t> costs = costList(std::min(shape, 4), count, seed);
      for (int64_t i = 0; i < count; ++i) {
        if (shape == 5)
          costs[size_t(i)] = 0u;
        if (shape == 6)
          costs[size_t(i)] = i % 3 == 0 ? 0xFFFFFFFEu : (i % 3 == 1 ? 0u : kInvalidCost);
      }
      const std::vector<uint32_t> ascending = validAscending(costs);
      if (ascending.empty())
        continue;
      const sadfilter::ValidCosts valid{int64_t(ascending.size()), ascending.front(), ascending.back()};
      // Rounds the count up to a whole number of padding steps, so the vector code can read full
      // groups without a separate tail. A count that is already a multiple stays as it is.
      const int64_t padded = (count + sadfilter::kCostPadding - 1) / sadfilter::kCostPadding * sadfilter::kCostPadding;
      std::vector<uint32_t> paddedCosts(costs);
      // The filler is invalid, and the number of picks never exceeds the valid count, so filler
      // cannot enter a sum. Filling with zeros instead would make it the cheapest cost in the
      // list.
      paddedCosts.resize(size_t(padded), kInvalidCost);
      uint32_t sum = 0;
      for (int64_t picks = 1; picks <= valid.count; ++picks) {
        sum += ascending[size_t(picks - 1)];
        uint32_t last = 0, lastSSE2 = 0, lastAVX2 = 0;
        // The histogram selection is first checked against the sorted order and then serves as the
        // reference for the padded versions. Both the sum and the value of the last pick must
        // agree, because the last pick decides which offsets are listed later.
        const uint32_t expected = sadfilter::smallestValidSum(costs.data(), count, valid, picks, last);
        ASSERT_EQ(expected, sum) << picks;
        ASSERT_EQ(sadfilter::smallestValidSumPaddedSSE2(paddedCosts.data(), padded, valid, picks, lastSSE2), expected)
            << picks;
        ASSERT_EQ(lastSSE2, last) << picks;
        if (blockkernels::useAVX2()) {
          ASSERT_EQ(sadfilter::smallestValidSumPaddedAVX2(paddedCosts.data(), padded, valid, picks, lastAVX2), expected)
              << picks;
          ASSERT_EQ(lastAVX2, last) << picks;
        }
      }
    }
}

// The value split of the one-pass picks, both paths: the cost shapes above with thresholds on cost
// values (ties at every border), empty large and above ranges, and a kept range taking every valid
// cost; counts around the 8-cost step.
TEST(SADFilterSelectionTest, CostSplitPathsAgree) {
  if (!blockkernels::useAVX2())
    GTEST_SKIP() << "one path on this processor";
  uint32_t seed = 91;
  for (int shape = 0; shape < 6; ++shape)
    for (const int64_t count : {1, 7, 8, 9, 63, 289, 851}) {
      std::vector<uint32_t> costs = costList(std::min(shape, 4), count, seed);
      if (shape == 5)
        for (int64_t i = 0; i < count; ++i)
          costs[size_t(i)] = i % 4 == 0 ? 0xFFFFFFFEu : (i % 4 == 1 ? kInvalidCost : 0u);
      std::vector<uint32_t> sorted(costs);
      std::sort(sorted.begin(), sorted.end());
      // Takes a quantile of the sorted costs with the index rounded down: for 9 costs, 0.7 gives
      // index 5. The borders are thus values that occur in the list, which tests whether both
      // paths put a cost equal to a border on the same side.
      const auto at = [&](double f) { return sorted[size_t(double(count - 1) * f)]; };
      // One above the largest cost, so that a range ending here still takes that cost. The
      // addition is done in 64 bits and capped, because 0xFFFFFFFF + 1 in 32 bits would wrap to 0
      // and turn the range empty.
      const uint32_t end = std::min(0xFFFFFFFFu, uint32_t(std::min<uint64_t>(uint64_t(at(1.0)) + 1, 0xFFFFFFFFu)));
      const sadfilter::CostSplit splits[] = {{at(0.1), at(0.7), at(0.9), end},
                                             {at(0.0), at(0.5), at(0.5), end},
                                             {end, end, end, end},
                                             {at(0.3), at(0.3), end, end},
                                             {0u, 0u, 0u, 0u}};
      for (const sadfilter::CostSplit &split : splits) {
        // The borders must be in order: the kept range ends no later than the whole range, and the
        // large range lies in order below that same end.
        if (!(split.keptEnd <= split.end && split.largeLo <= split.largeHi && split.largeHi <= split.end))
          continue;
        SCOPED_TRACE(testing::Message() << "shape " << shape << " count " << count << " split " << split.keptEnd << " "
                                        << split.largeLo << " " << split.largeHi << " " << split.end);
        std::vector<sadfilter::KeptCost> keptA(static_cast<size_t>(count)), keptB(keptA);
        std::vector<uint32_t> largeA(static_cast<size_t>(count)), largeB(largeA);
        // The two paths start from different values, so an output that neither of them sets is
        // noticed as a difference instead of passing as agreement.
        int64_t keptCountA = -1, keptCountB = -2, largeCountA = -1, largeCountB = -2;
        uint32_t aboveA = 1, aboveB = 2;
        sadfilter::splitCostsScalar(costs.data(), count, split, keptA.data(), keptCountA, largeA.data(), largeCountA,
                                    aboveA);
        sadfilter::splitCostsAVX2(costs.data(), count, split, keptB.data(), keptCountB, largeB.data(), largeCountB,
                                  aboveB);
        ASSERT_EQ(keptCountB, keptCountA);
        ASSERT_EQ(largeCountB, largeCountA);
        EXPECT_EQ(aboveB, aboveA);
        // Kept costs must match in sequence as well as in value, since their indices lead back to
        // the offsets and decide ties. Entries past the returned counts are not compared, which
        // leaves the vector path free to write whole groups into the arrays of full length.
        for (int64_t k = 0; k < keptCountA; ++k) {
          ASSERT_EQ(keptB[size_t(k)].cost, keptA[size_t(k)].cost) << k;
          ASSERT_EQ(keptB[size_t(k)].index, keptA[size_t(k)].index) << k;
        }
        EXPECT_TRUE(std::equal(largeA.begin(), largeA.begin() + largeCountA, largeB.begin()));
      }
    }
}

// The valid count, smallest and largest valid cost, both paths: the cost shapes above, every cost
// invalid, the largest valid cost, and lists around the 8-cost step including the empty one.
TEST(SADFilterSelectionTest, ValidCostsPathsAgree) {
  uint32_t seed = 31;
  for (int shape = 0; shape < 7; ++shape)
    for (const int64_t count : {0, 1, 7, 8, 9, 63, 851}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " count " << count);
      std::vector<uint32_t> costs = costList(std::min(shape, 4), count, seed);
      for (int64_t i = 0; i < count; ++i) {
        if (shape == 5)
          costs[size_t(i)] = kInvalidCost;
        if (shape == 6)
          costs[size_t(i)] = i == count / 3 ? 0xFFFFFFFEu : (i % 2 == 0 ? kInvalidCost : 5u);
      }
      int64_t valid = 0;
      // These starting values are also the result expected of an empty list or one without valid
      // costs: count 0, low kInvalidCost and high 0. Invalid costs may take part in the minimum
      // because they are larger than any valid one, but they must be kept out of the maximum.
      uint32_t low = kInvalidCost, high = 0;
      for (const uint32_t c : costs) {
        low = std::min(low, c);
        if (c != kInvalidCost) {
          ++valid;
          high = std::max(high, c);
        }
      }
      const sadfilter::ValidCosts scalar = sadfilter::validCostsOfScalar(costs.data(), count);
      EXPECT_EQ(scalar.count, valid);
      EXPECT_EQ(scalar.low, low);
      EXPECT_EQ(scalar.high, high);
      if (blockkernels::useAVX2()) {
        const sadfilter::ValidCosts vector = sadfilter::validCostsOfAVX2(costs.data(), count);
        EXPECT_EQ(vector.count, valid);
        EXPECT_EQ(vector.low, low);
        EXPECT_EQ(vector.high, high);
      }
    }
}

// A sector's gathered costs, both paths: sizes around the padding step up to a full sector row,
// members in any order (repeats too) over costs with invalid ones; nothing past the padding written.
TEST(SADFilterSelectionTest, GatheredCostsPathsAgree) {
  uint32_t seed = 8;
  std::vector<uint32_t> costs = costList(2, 851, seed);
  std::vector<int32_t> members(static_cast<size_t>(kSectorRowEntries));
  for (int32_t &m : members)
    m = int32_t((seed = seed * 1664525u + 1013904223u) % 851u);
  for (const int64_t n : {0, 1, 7, 8, 9, 63, 135, 136}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    const int64_t padded = (n + sadfilter::kCostPadding - 1) / sadfilter::kCostPadding * sadfilter::kCostPadding;
    // The buffer is longer than a sector row and filled with 5, and the whole of it is compared. A
    // path that stores a full vector after the padded end would overwrite one of these marks; for
    // n = 0 nothing at all may change.
    std::vector<uint32_t> expected(size_t(kSectorRowEntries + 8), 5u);
    for (int64_t m = 0; m < padded; ++m)
      expected[size_t(m)] = m < n ? costs[size_t(members[size_t(m)])] : kInvalidCost;
    std::vector<uint32_t> got(expected.size(), 5u);
    EXPECT_EQ(sadfilter::gatherPaddedCostsScalar(costs.data(), members.data(), n, got.data()), padded);
    EXPECT_EQ(got, expected);
    if (blockkernels::useAVX2()) {
      std::fill(got.begin(), got.end(), 5u);
      EXPECT_EQ(sadfilter::gatherPaddedCostsAVX2(costs.data(), members.data(), n, got.data()), padded);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(SADFilterSelectionTest, PlainPicksAndWorstSumMatchTheirDefinition) {
  // The block search's offsets of both scales: the picks are the pickCount smallest costs, those
  // under the last one in offset order and then its ties in offset order (invalid ones listed as
  // the empty offset); the worst sum adds the worstCount largest valid costs.
  GrowingMemoryStack stack;
  SADFilter filter(64, 64, &stack);
  uint32_t seed = 99;
  for (int s = 0; s < 2; ++s) {
    const SADScaleTables &tables = *sadFilterStatics().scaleTables[s];
    const int64_t count = tables.count2;
    for (int shape = 0; shape < 5; ++shape)
      for (const int64_t picks : {int64_t(15), int64_t(31), count + 3}) {
        SCOPED_TRACE(testing::Message() << "scale " << s << " shape " << shape << " picks " << picks);
        const std::vector<uint32_t> costs = costList(shape, count, seed);
        std::vector<uint32_t> sorted = costs;
        std::sort(sorted.begin(), sorted.end());
        const int64_t taken = std::min(picks, count);
        // The cost of the last pick splits the list: costs below it are picked for certain, and
        // its ties fill the places left. With costs 5, 3, 5, 1 and three picks it is 5; the first
        // pass lists indices 1 and 3, the second adds index 0.
        const uint32_t t = sorted[size_t(taken - 1)];
        std::vector<int8_t> expected(size_t(2 * taken), 0);
        uint32_t expectedBest = 0;
        int64_t listed = 0, validPicks = 0;
        for (int pass = 0; pass < 2; ++pass)
          for (int64_t i = 0; i < count && listed < taken; ++i) {
            const uint32_t c = costs[size_t(i)];
            if (pass == 0 ? c >= t : c != t)
              continue;
            const bool ok = c != kInvalidCost;
            // If fewer valid costs exist than places, the last pick's cost is itself kInvalidCost,
            // and the second pass fills the rest with the empty offset. For shape 4 and 15 picks
            // the list has one real offset and 14 empty ones. Empty entries add nothing to the sum
            // or to the returned count.
            expected[size_t(2 * listed)] = ok ? int8_t(tables.dx2[i]) : int8_t(ZI_SAD_EMPTY_DX);
            expected[size_t(2 * listed + 1)] = ok ? int8_t(tables.dy2[i]) : int8_t(ZI_SAD_EMPTY_DY);
            ++listed;
            expectedBest += ok ? c : 0u;
            validPicks += ok;
          }
        const int64_t worstCount = s == 0 ? 64 : 128;
        std::vector<uint32_t> descending;
        for (const uint32_t c : costs)
          if (c != kInvalidCost)
            descending.push_back(c);
        std::sort(descending.begin(), descending.end(), std::greater<uint32_t>());
        uint32_t expectedWorst = 0;
        for (size_t i = 0; i < std::min(descending.size(), size_t(worstCount)); ++i)
          expectedWorst += descending[i];
        std::vector<int8_t> got(size_t(2 * taken), 0);
        uint32_t bestSum = 0, worstSum = 0;
        // Exclusion 1 shuts a square of (2 * 1 - 1)^2 = 1 offset, the pick itself, so these are
        // plain smallest costs without spacing. Asking for count + 3 picks must stop at count, the
        // length the list was given here.
        EXPECT_EQ(filter.selectCandidates(costs.data(), got.data(), picks, worstCount, 0, 1, bestSum, worstSum,
                                          tables.dx2, tables.dy2, count),
                  validPicks);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(bestSum, expectedBest);
        EXPECT_EQ(worstSum, expectedWorst);
      }
  }
}

TEST(SADFilterNormalisationTest, InteriorCoverageIsListACountTimesTent) {
  GrowingMemoryStack stack;
  SADFilter filter(100, 90, &stack);
  // 1 / 16 inside for scale 1 and 1 / 32 for scale 2 (reciprocal estimate: 1e-3 relative).
  const float *row1 = reinterpret_cast<const float *>(filter.sectorNorm[0].data + 40 * filter.sectorNorm[0].stride);
  const float *row2 = reinterpret_cast<const float *>(filter.sectorNorm[1].data + 40 * filter.sectorNorm[1].stride);
  EXPECT_NEAR(row1[50], 1.0f / 16, 1e-4);
  EXPECT_NEAR(row2[50], 1.0f / 32, 1e-4);
  // Fewer blocks overlap at the plane's edge, so the coverage there is smaller and its reciprocal
  // larger than inside.
  EXPECT_GT(row1[0], row1[50]);
}

// GoogleTest builds a new fixture for each test, so planes and stack are never shared between
// tests. The filters are locals of the test bodies and are destroyed before the stack they use.
// The output starts at -1, so a sample that a pass leaves unwritten differs from the expected copy
// of the input.
class SADFilterPlaneTest : public ::testing::Test {
protected:
  static constexpr int64_t kW = 96;
  static constexpr int64_t kH = 80;
  GrowingMemoryStack stack;
  std::vector<float> input = structuredPlane(kW, kH, 4.0f, 3);
  std::vector<float> output = std::vector<float>(size_t(kW * kH), -1.0f);
};

TEST_F(SADFilterPlaneTest, PassThroughCases) {
  struct Case {
    const char *name;
    SADMeasurements m;
    float strength;
    float amount;
  } cases[] = {
      {"cleared", clearedMeasurements(), 1.0f, 1.0f},
      {"amount 0", flatStatistics(1.0f, 1.5f), 1.0f, 0.0f},
      // Every ratio lies below the low threshold: no block is structure.
      {"ratios at or below low", flatStatistics(1e6f, 2e6f), 1.0f, 1.0f},
      // Equal quantiles: high equals low, weights 0.
      {"equal quantiles", flatStatistics(1.2f, 1.2f), 1.0f, 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SADFilter filter(kW, kH, &stack);
    filter.filterPlane(input.data(), input.data(), output.data(), 0, c.m, c.strength, c.amount);
    EXPECT_EQ(output, input);
  }
  SADFilter filter(kW, kH, &stack);
  // Levels 3 and 4 hand the plane through unchanged even with usable statistics and full amount.
  // The output must be a full copy, not merely be left alone.
  for (int level = 3; level < 5; ++level) {
    filter.filterPlane(input.data(), input.data(), output.data(), level, flatStatistics(1.0f, 1.5f), 1.0f, 1.0f);
    EXPECT_EQ(output, input) << "level " << level;
  }
}

TEST_F(SADFilterPlaneTest, StrengthBelowOneActsHalfwayToOne) {
  // Below 1 the strength moves halfway to 1, so 0.6 becomes (1 + 0.6) / 2 = 0.8; from 1 on it is
  // kept. For -1 the halfway value is 0, and the smallest positive float takes its place, so the
  // result stays above zero.
  const float cases[][2] = {
      {0.6f, 0.8f}, {0.0f, 0.5f}, {1.0f, 1.0f}, {2.5f, 2.5f}, {-1.0f, std::numeric_limits<float>::denorm_min()}};
  for (const auto &c : cases)
    EXPECT_EQ(effectiveSADStrength(c[0]), c[1]) << c[0];
  const SADMeasurements m = flatStatistics(1.0f, 1.3f);
  SADFilter filter(kW, kH, &stack);
  std::vector<float> other(output.size());
  filter.filterPlane(input.data(), input.data(), output.data(), 0, m, 0.6f, 1.0f);
  filter.filterPlane(input.data(), input.data(), other.data(), 0, m, 1.0f, 1.0f);
  EXPECT_NE(output, other);
  EXPECT_NE(output, input);
}

TEST_F(SADFilterPlaneTest, KeepsEdgesOnMeasuredNoise) {
  const int64_t w = 128, h = 128;
  const std::vector<float> noise = makeNoisePlane(w, h, 4.0f, 11, 0.0f);
  SADMeasurements m = clearedMeasurements();
  SADFilter filter(w, h, &stack);
  // Statistics come from a plane of pure noise and are then applied to a plane with the same sigma
  // but another seed. This is how the measured ratios are meant to carry over: they describe the
  // noise level, not the single samples.
  filter.measurePlane(noise.data(), noise.data(), w, h, 0, m);
  ASSERT_EQ(m.patternStrengths[0][0], 0.0f);
  for (int s = 0; s < 2; ++s) {
    EXPECT_GT(m.ratioMedians[s][0], 0.0f);
    EXPECT_GE(m.ratioUpperQuantiles[s][0], m.ratioMedians[s][0]);
  }
  const std::vector<float> plane = structuredPlane(w, h, 4.0f, 12);
  std::vector<float> out(plane.size());
  filter.filterPlane(plane.data(), plane.data(), out.data(), 0, m, 1.0f, 1.0f);
  ASSERT_TRUE(allFinite(out));
  // The structure it takes out (input - output) follows the square's left edge more closely than
  // a 3 x 3 box mean does: what stays behind there is smaller than the box mean's error.
  double filterChange = 0, boxChange = 0;
  // The square spans x 32 to 63 and y 16 to 55 here, so the sum runs over rows 20 to 51 and
  // columns 30 to 33, two on each side of the left edge. Staying four rows away from the corners
  // leaves the vertical edge as the one feature tested.
  for (int64_t y = h / 8 + 4; y < h / 2 - 12; ++y)
    for (int64_t x = w / 4 - 2; x < w / 4 + 2; ++x) {
      float box = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          box += plane[size_t((y + dy) * w + x + dx)];
      box /= 9;
      const float p = plane[size_t(y * w + x)];
      // The output is the input less the structure found, so its size near the edge is what the
      // filter left behind. The box mean's counterpart is the difference between the mean and the
      // sample.
      filterChange += std::fabs(out[size_t(y * w + x)]);
      boxChange += std::fabs(box - p);
    }
  EXPECT_LT(filterChange, boxChange);
}

TEST(SADFilterMemoryTest, SecondPassAllocatesNothingAndCancelRestoresDepth) {
  CountingHostAllocator::install();
  const int64_t w = 72, h = 64;
  const std::vector<float> plane = structuredPlane(w, h, 4.0f, 5);
  std::vector<float> out(plane.size());
  const SADMeasurements m = flatStatistics(1.0f, 1.3f);
  GrowingMemoryStack stack;
  SADFilter filter(w, h, &stack);
  filter.filterPlane(plane.data(), plane.data(), out.data(), 0, m, 1.0f, 1.0f);
  // Counting restarts after the first pass, which is the one that may make the stack grow. The
  // second pass has the same size and input and must manage with the memory already there.
  CountingHostAllocator::reset();
  std::vector<float> again(plane.size());
  filter.filterPlane(plane.data(), plane.data(), again.data(), 0, m, 1.0f, 1.0f);
  EXPECT_EQ(CountingHostAllocator::counts().allocations, 0);
  EXPECT_EQ(again, out);

  // Stops at its k-th question.
  struct StopAt : TerminateNotifier {
    int64_t polls = 0;
    int64_t stopAt = 0;
    // Once the wanted question is reached, the answer stays true for later ones. The poll count
    // compared below then shows whether the filter went on asking after being told to stop.
    bool isTerminated() override { return ++polls >= stopAt; }
  } notifier;
  filter.terminateNotifier = &notifier;
  const int64_t depth = stack.depth();
  // Stops the pass at each of its ten questions in turn. Whichever one it is, the stack must be
  // back at its depth, no further question may follow, and the first output sample must still be
  // -7: output is not written before the last question has been answered.
  for (int64_t k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    notifier.polls = 0;
    notifier.stopAt = k;
    std::vector<float> untouched(plane.size(), -7.0f);
    filter.filterPlane(plane.data(), plane.data(), untouched.data(), 0, m, 1.0f, 1.0f);
    EXPECT_EQ(stack.depth(), depth);
    EXPECT_EQ(notifier.polls, k);
    EXPECT_EQ(untouched[0], -7.0f);
  }
  notifier.stopAt = 1000;
  notifier.polls = 0;
  filter.filterPlane(plane.data(), plane.data(), again.data(), 0, m, 1.0f, 1.0f);
  EXPECT_EQ(notifier.polls, 10); // five points per scale
  // A full run after the ten cancelled ones must give the same samples as before, so a stopped
  // pass may not leave anything in the filter that alters the next one.
  EXPECT_EQ(again, out);
}

TEST(SADFilterSweepTest, EverySizeAndLevelStaysFinite) {
  GrowingMemoryStack stack;
  SADMeasurements m = flatStatistics(1.0f, 1.3f);
  // Odd and even sizes put the last block column and row at every offset from the border.
  const int64_t sizes[] = {28, 29, 45, 63, 86, 111, 140};
  for (int64_t size : sizes) {
    // The sides add up to 168, so the list runs from 28 x 140 to 140 x 28 and covers tall, nearly
    // square and wide planes.
    const int64_t w = size, h = 168 - size;
    const std::vector<float> plane = structuredPlane(w, h, 3.0f, uint32_t(size));
    std::vector<float> out(plane.size());
    SADFilter filter(w, h, &stack);
    for (int level = 0; level < 5; ++level) {
      filter.filterPlane(plane.data(), plane.data(), out.data(), level, m, 1.0f, 1.0f);
      ASSERT_TRUE(allFinite(out)) << w << " x " << h << " level " << level;
    }
  }
  // Tiny planes: a single scale-2 block, and planes too small to filter.
  const int64_t sides[] = {16, 17, 15, 3};
  for (int64_t side : sides) {
    const std::vector<float> plane = makeNoisePlane(side, side, 3.0f, 9);
    std::vector<float> out(plane.size());
    SADFilter filter(side, side, &stack);
    filter.filterPlane(plane.data(), plane.data(), out.data(), 0, m, 1.0f, 1.0f);
    EXPECT_TRUE(allFinite(out)) << side;
    // Below the minimum side no filtering takes place and the output must be an exact copy. From
    // that side on the test asks for finite samples only.
    if (side < kMinFilterSide) {
      EXPECT_EQ(out, plane);
    }
  }
  // The filters made in the loops are gone by now, so a depth of zero shows that each gave back
  // what it had taken from the stack.
  EXPECT_EQ(stack.depth(), 0);
}

TEST(SADFilterMeasureTest, SizeLimits) {
  GrowingMemoryStack stack;
  {
    const std::vector<float> noise = makeNoisePlane(27, 200, 3.0f, 1);
    SADMeasurements m = clearedMeasurements();
    const SADMeasurements before = m;
    SADFilter filter(27, 200, &stack);
    // One side of 27 is too short to measure even though the other is 200. The record must then
    // stay the same byte for byte, so callers can still recognise a cleared level.
    filter.measurePlane(noise.data(), noise.data(), 27, 200, 1, m);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
  }
  {
    const std::vector<float> noise = makeNoisePlane(60, 60, 3.0f, 2);
    SADMeasurements m = clearedMeasurements();
    SADFilter filter(60, 60, &stack);
    filter.measurePlane(noise.data(), noise.data(), 60, 60, 2, m);
    // A 60 x 60 plane is measured at three times its size in both directions, and the filter
    // itself stays at 180 x 180 afterwards. Code that goes on using the filter must not count on
    // the size it was built with.
    EXPECT_EQ(filter.width, 180);
    EXPECT_EQ(filter.height, 180);
    EXPECT_EQ(m.patternStrengths[2][0], 0.0f);
    EXPECT_GT(m.ratioMedians[0][2], 0.0f);
    EXPECT_EQ(m.ratioMedians[0][1], -1.0f); // other levels untouched
  }
}

// Noise plus a lattice pattern of periods 7 x 6 pixels.
std::vector<float> latticePattern(int64_t w, int64_t h, float amplitude) {
  std::vector<float> p(size_t(w * h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      p[size_t(y * w + x)] = amplitude * (std::sin(2 * kPi * float(x) / 7.0f) + std::cos(2 * kPi * float(y) / 6.0f));
  return p;
}

TEST(SADFilterPatternTest, MeasuresAndRemovesALattice) {
  const int64_t w = 160, h = 144;
  const std::vector<float> noise = makeNoisePlane(w, h, 3.0f, 21, 0.0f);
  const std::vector<float> pattern = latticePattern(w, h, 4.0f);
  std::vector<float> plane(noise.size());
  for (size_t i = 0; i < plane.size(); ++i)
    plane[i] = noise[i] + pattern[i];
  GrowingMemoryStack stack;
  SADFilter filter(w, h, &stack);
  SADMeasurements m = clearedMeasurements();
  filter.measurePlane(plane.data(), plane.data(), w, h, 0, m);
  ASSERT_GT(m.patternStrengths[0][0], 0.1f);
  for (int k = 0; k < 24; ++k) {
    const int dx = m.patternOffsets[0][0][2 * k], dy = m.patternOffsets[0][0][2 * k + 1];
    // The remainder in C++ takes the sign of the dividend, so 7 is added before the second one: dx
    // = -3 gives -3, then 4, while -14 gives 0.
    EXPECT_EQ(((dx % 7) + 7) % 7, 0) << dx << "," << dy;
    EXPECT_EQ(((dy % 6) + 6) % 6, 0) << dx << "," << dy;
  }
  for (int k = 0; k < 12; ++k) {
    // The second twelve pairs are the negatives of the first twelve. Averaging over such a table
    // treats both directions alike, so it does not shift the pattern sideways.
    EXPECT_EQ(m.patternOffsets[0][0][2 * (k + 12)], -m.patternOffsets[0][0][2 * k]);
    EXPECT_EQ(m.patternOffsets[0][0][2 * (k + 12) + 1], -m.patternOffsets[0][0][2 * k + 1]);
  }

  std::vector<float> out(plane.size()), removed(plane.size()), scratch(plane.size());
  filter.removePatterns(plane.data(), out.data(), 0, removed.data(), scratch.data(), m);
  // Energy of the pattern left behind, away from the borders where fewer offsets count.
  double left = 0, energy = 0;
  // The frame of 24 samples equals the largest reach of a pattern offset, so the samples counted
  // here have their full set of partners inside the plane.
  for (int64_t y = 24; y < h - 24; ++y)
    for (int64_t x = 24; x < w - 24; ++x) {
      const size_t i = size_t(y * w + x);
      const double residue = double(removed[i]) - pattern[i];
      left += residue * residue;
      energy += double(pattern[i]) * pattern[i];
    }
  EXPECT_LT(left, 0.2 * energy);
  for (size_t i = 0; i < plane.size(); ++i)
    ASSERT_FLOAT_EQ(out[i], plane[i] - removed[i]);

  // The noise alone keeps its RMS.
  std::vector<float> noiseOut(noise.size());
  // The removed plane is optional, and null is passed here. The table still describes the lattice,
  // but this plane has none, so the weighting must hold back: the RMS may change by a tenth at
  // most.
  filter.removePatterns(noise.data(), noiseOut.data(), 0, nullptr, scratch.data(), m);
  const std::vector<float> zero(noise.size(), 0.0f);
  EXPECT_NEAR(rms(noiseOut, zero) / rms(noise, zero), 1.0, 0.1);
}

TEST(SADFilterPatternTest, PureNoiseHasNoPattern) {
  const int64_t w = 120, h = 120;
  const std::vector<float> noise = makeNoisePlane(w, h, 3.0f, 31);
  GrowingMemoryStack stack;
  SADFilter filter(w, h, &stack);
  SADMeasurements m = clearedMeasurements();
  filter.measurePlane(noise.data(), noise.data(), w, h, 1, m);
  EXPECT_EQ(m.patternStrengths[1][0], 0.0f);
  // The removed plane starts at 5 to show that it is written even when the strength is 0. It must
  // come back as zeros, so that a caller can use it without checking whether a pattern was found.
  std::vector<float> out(noise.size()), removed(noise.size(), 5.0f), scratch(noise.size());
  filter.removePatterns(noise.data(), out.data(), 1, removed.data(), scratch.data(), m);
  EXPECT_EQ(out, noise);
  EXPECT_EQ(removed, std::vector<float>(noise.size(), 0.0f));
}

TEST(SADFilterPatternTest, TablesReachingBeyondTheInteriorAreNotApplied) {
  const int64_t w = 64, h = 64;
  const std::vector<float> noise = makeNoisePlane(w, h, 3.0f, 41);
  GrowingMemoryStack stack;
  SADFilter filter(w, h, &stack);
  SADMeasurements m = flatStatistics(1.0f, 1.3f);
  m.patternStrengths[0][0] = 0.5f;
  for (int k = 0; k < 24; ++k) {
    m.patternOffsets[0][0][2 * k] = int8_t(k % 2 == 0 ? 7 : -7);
    m.patternOffsets[0][0][2 * k + 1] = 0;
  }
  // Entries alternate dx and dy, so index 9 is the dy of the fifth pair. One offset out of reach
  // must disable the whole table, not just its own pair, since the other 23 are valid and the
  // output must still equal the input.
  m.patternOffsets[0][0][9] = 100;
  std::vector<float> out(noise.size()), removed(noise.size(), 5.0f), scratch(noise.size());
  filter.removePatterns(noise.data(), out.data(), 0, removed.data(), scratch.data(), m);
  EXPECT_EQ(out, noise);
  EXPECT_EQ(removed, std::vector<float>(noise.size(), 0.0f));
  // The border is tested by calling the single step directly: -25 is one beyond the reach of 24
  // and leaves the plane as it was, while 24 below is within reach and is asked only to give
  // finite samples.
  m.patternOffsets[0][0][9] = -25;
  filter.removePatternStep(noise.data(), out.data(), removed.data(), m.patternOffsets[0][0], 24, 1.0f);
  EXPECT_EQ(out, noise);
  m.patternOffsets[0][0][9] = 24;
  filter.removePatternStep(noise.data(), out.data(), nullptr, m.patternOffsets[0][0], 24, 1.0f);
  EXPECT_TRUE(allFinite(out));
}

// Planes without interior rows or columns, barely with them and wider ones; tables of one, some and
// all pairs with offsets up to the reach, all equal ones, and values random, all equal and spanning
// magnitudes (so a changed order of additions would show). Compared bit for bit.
TEST(SADFilterPatternTest, LatticeAveragePathsAgreeBitForBit) {
  std::mt19937 rng(31);
  // Offsets reach 24 samples, so a row or column is interior if 24 samples lie on both sides.
  // Sides of 9, 20 and 30 have none, 49 has exactly one, and 57 x 50 has 9 columns and 2 rows,
  // which lets short runs next to the vector width be tested.
  const int64_t sizes[][2] = {{9, 9}, {30, 20}, {49, 49}, {57, 50}, {100, 73}};
  for (const auto &size : sizes)
    for (int64_t count : {1, 5, 24})
      for (int fill = 0; fill < 3; ++fill) {
        const int64_t w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " count " << count << " fill " << fill);
        std::vector<float> p(size_t(w * h));
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        // The third fill scales values by powers of two up to 2^23. Adding numbers of such
        // different size rounds differently in another order, so the vector path must add in the
        // scalar order to pass.
        for (size_t i = 0; i < p.size(); ++i)
          p[i] = fill == 0 ? value(rng) : fill == 1 ? 0.3f : value(rng) * float(1 << (i % 24));
        int8_t offsets[2 * kPatternPairs];
        for (int64_t k = 0; k < count; ++k) {
          // Every fourth pair is set to the full reach, with 24 for k = 0 and -24 for k = 4, so
          // even the table with one pair touches the limit. The other draws lie between -24 and 24
          // as well, which keeps the table within what the average accepts.
          const bool reach = k % 4 == 0;
          offsets[2 * k] = int8_t(reach ? (k % 8 == 0 ? 24 : -24) : int(rng() % 49) - 24);
          offsets[2 * k + 1] = int8_t(fill == 1 ? offsets[2 * k] : int(rng() % 49) - 24);
        }
        std::vector<float> expected(p.size(), 7.0f), got(p.size(), 7.0f);
        sadfilter::latticeAverageScalar(p.data(), expected.data(), w, h, offsets, count);
        sadfilter::latticeAverage(p.data(), got.data(), w, h, offsets, count);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        if (blockkernels::useAVX2()) {
          std::fill(got.begin(), got.end(), 7.0f);
          sadfilter::latticeAverageAVX2(p.data(), got.data(), w, h, offsets, count);
          EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        }
      }
}

// Energies zero, negative, infinite, NaN and random around both ratio thresholds; lengths around the
// vector step; with and without the removed sum, output in place or apart; full, partial and
// next-to-nothing strength factors. Compared bit for bit.
TEST(SADFilterPatternTest, WeightedRemovalPathsAgreeBitForBit) {
  std::mt19937 rng(32);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // These come to about 3.14 and 4.70. A ratio up to the first is removed fully, one from the
  // second on not at all, and the weight falls in a straight line between them.
  const float full = 0.64f * std::sqrt(24.0f), none = 0.96f * std::sqrt(24.0f);
  const float special[] = {
      0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e-30f, 1e30f};
  for (int64_t n : {1, 7, 8, 9, 37})
    for (int variant = 0; variant < 12; ++variant) {
      SCOPED_TRACE(testing::Message() << n << " variant " << variant);
      // The twelve variants are the product of two choices for the removed plane, two for working
      // in place and three strength factors. Variant 6, for example, has the removed plane, works
      // in place and uses 0.3.
      const bool withRemoved = variant % 2 == 0, inPlace = variant % 4 >= 2;
      const float factor = variant < 4 ? 1.0f : (variant < 8 ? 0.3f : 1e-29f);
      const size_t size = static_cast<size_t>(n);
      std::vector<float> input(size), a(size), s1(size), s2(size), removed(size);
      for (size_t i = 0; i < size; ++i) {
        input[i] = unit(rng) * 200.0f - 100.0f;
        a[i] = unit(rng) * 20.0f - 10.0f;
        removed[i] = unit(rng);
        s2[i] = i % 5 == 3 ? special[i % 6] : unit(rng) * 4.0f;
        // Ratios from below full to above none.
        const float r = (full - 0.5f) + unit(rng) * (none - full + 1.0f);
        // Needs s2 to be set already: with s1 = r * r * s2 the ratio of the square roots comes
        // back as r. The draws run from about 2.64 to 5.20, so both flat parts and the slope
        // between them are met.
        s1[i] = i % 7 == 2 ? special[(i / 7) % 6] : r * r * s2[i];
      }
      std::vector<float> expectedOut = input, expectedRemoved = removed;
      sadfilter::removeWeightedPatternScalar(input.data(), a.data(), s1.data(), s2.data(), expectedOut.data(),
                                             withRemoved ? expectedRemoved.data() : nullptr, n, full, none, factor);
      for (int path = 0; path < 2; ++path) {
        if (path == 1 && !blockkernels::useAVX2())
          continue;
        // For the in-place case the output starts as a copy of the input and is also read as the
        // source. A path that reads a sample again after writing it would give another result than
        // the reference.
        std::vector<float> out = inPlace ? input : std::vector<float>(size, 7.0f), got = removed;
        const float *from = inPlace ? out.data() : input.data();
        const auto remove = path == 0 ? sadfilter::removeWeightedPattern : sadfilter::removeWeightedPatternAVX2;
        remove(from, a.data(), s1.data(), s2.data(), out.data(), withRemoved ? got.data() : nullptr, n, full, none,
               factor);
        EXPECT_EQ(std::memcmp(out.data(), expectedOut.data(), size_t(n) * sizeof(float)), 0) << path;
        // Also compared when no removed plane was passed. Both copies must then still hold the
        // random values they started with.
        EXPECT_EQ(std::memcmp(got.data(), expectedRemoved.data(), size_t(n) * sizeof(float)), 0) << path;
      }
    }
}

// A profile file may bring strengths below any a measurement keeps (0.1) over a table measured on
// noise. On pattern-free noise over smooth content that every offset of the table matches, a full
// step takes the content away; such a strength removes in proportion to itself, next to nothing
// near 0, and from 0.1 on exactly the full step. Each iteration weighs by its own strength.
TEST(SADFilterPatternTest, StrengthsBelowTheKeptMinimumRemoveInProportion) {
  const int64_t w = 72, h = 64;
  std::vector<float> plane = makeNoisePlane(w, h, 3.0f, 51, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      plane[size_t(y * w + x)] += 40.0f * std::sin(2 * kPi * float(x) / 150.0f) + 0.5f * float(y);
  SADMeasurements m = flatStatistics(1.0f, 1.3f);
  int8_t *table = m.patternOffsets[0][0];
  for (int k = 0; k < 12; ++k) {
    table[2 * k] = int8_t(2 * k + 2); // up to the reach of 24
    table[2 * k + 1] = int8_t(k % 3 - 1);
    table[2 * (k + 12)] = int8_t(-table[2 * k]);
    table[2 * (k + 12) + 1] = int8_t(-table[2 * k + 1]);
  }
  // Both iterations use the same table, so the two strengths alone decide what each of them does.
  std::memcpy(m.patternOffsets[0][1], table, 2 * kPatternPairs);
  GrowingMemoryStack stack;
  SADFilter filter(w, h, &stack);
  const size_t np = plane.size();
  std::vector<float> fullOut(np), fullRemoved(np, 0.0f);
  filter.removePatternStep(plane.data(), fullOut.data(), fullRemoved.data(), table, kPatternPairs, 1.0f);
  float largest = 0.0f;
  for (float v : fullRemoved)
    largest = std::max(largest, std::fabs(v));
  // Guards the comparisons below: if the full step removed little, results in proportion to it
  // would pass without showing anything.
  ASSERT_GT(largest, 20.0f) << "the full step must take the content away";

  const struct {
    float first;
    float second;
  } cases[] = {{1e-30f, 0.0f}, {0.01f, 0.0f}, {0.05f, 0.0f}, {0.1f, 0.0f}, {0.5f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1e-30f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "strengths " << c.first << ", " << c.second);
    m.patternStrengths[0][0] = c.first;
    m.patternStrengths[0][1] = c.second;
    std::vector<float> out(np), removed(np), scratch(np);
    filter.removePatterns(plane.data(), out.data(), 0, removed.data(), scratch.data(), m);
    // From 0.1 on, with no second step, the result must equal the full step bit for bit. The case
    // with a second strength of 1e-30 goes on to the tolerances instead, because its second step
    // really runs.
    if (c.first >= 0.1f && c.second == 0.0f) {
      EXPECT_EQ(std::memcmp(out.data(), fullOut.data(), np * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(removed.data(), fullRemoved.data(), np * sizeof(float)), 0);
      continue;
    }
    // In the last case the second step weighs 1e-29 of a full one: it adds next to nothing.
    const float f = std::min(c.first / 0.1f, 1.0f);
    // The expected share is strength / 0.1, capped at 1: 0.05 must remove half of the full step
    // and 0.01 a tenth. The second measure checks that the output is still the input less what was
    // reported as removed.
    float offShare = 0.0f, offOutput = 0.0f;
    for (size_t i = 0; i < np; ++i) {
      offShare = std::max(offShare, std::fabs(removed[i] - f * fullRemoved[i]));
      offOutput = std::max(offOutput, std::fabs(out[i] - (plane[i] - removed[i])));
    }
    // The tolerance shrinks with the share, so small strengths are not judged by the size of the
    // full step. The added 1e-20 covers the cases where the share itself is around 1e-29.
    EXPECT_LE(offShare, 1e-6f * f * largest + 1e-20f);
    EXPECT_LE(offOutput, 1e-4f);
  }
}

// A box mean of squares by running sums can end a rounding error below zero where the plane is flat:
// such an energy is the zero it stands for, on both paths, and never a NaN weight.
TEST(SADFilterPatternTest, EnergiesARoundingErrorBelowZeroWeighAsZero) {
  const float full = 0.64f * std::sqrt(24.0f), none = 0.96f * std::sqrt(24.0f);
  const float s1[] = {-3.4e-8f, 0.0f, -1e-9f, 4.0f, -2.3e-8f, 1e-6f, -1e-12f, 0.0f, -5e-9f};
  const float s2[] = {1.0f, -3.5e-9f, -1.3e-9f, -1e-9f, 0.0f, -4.9e-9f, 1e-6f, -1e-12f, 2.0f};
  // Nine samples fill one vector of eight floats and leave one over, so the AVX2 path is tested in
  // both its vector part and its remainder.
  const int64_t n = 9;
  const std::vector<float> input(size_t(n), 10.0f), a(size_t(n), 2.0f);
  for (int path = 0; path < 2; ++path) {
    if (path == 1 && !blockkernels::useAVX2())
      continue;
    SCOPED_TRACE(path);
    std::vector<float> out(9), removed(9, 0.0f);
    (path == 0 ? sadfilter::removeWeightedPatternScalar : sadfilter::removeWeightedPatternAVX2)(
        input.data(), a.data(), s1, s2, out.data(), removed.data(), n, full, none, 1.0f);
    for (int64_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(std::isfinite(out[size_t(i)]));
      // The expected ratio uses the magnitudes of the energies, and the small term keeps the
      // division finite when the second is 0. Index 0 gives about 0.0002, weight 1 and output 8.
      // Index 4, with -2.3e-8 over 0, gives about 152, which is past the upper threshold, so its
      // weight is 0 and the output stays 10.
      const float ratio = std::sqrt(std::fabs(s1[i])) / (std::sqrt(std::fabs(s2[i])) + 0.000001f);
      const float weight = ratio <= full ? 1.0f : (ratio >= none ? 0.0f : (none - ratio) / (none - full));
      EXPECT_EQ(out[size_t(i)], 10.0f - 2.0f * weight);
      EXPECT_EQ(removed[size_t(i)], 2.0f * weight);
    }
  }
}

TEST(SADFilterGuideTest, FlatPlaneGivesMiddleBytes) {
  PaddedPlane bytes;
  initPaddedPlane(bytes, 20, 10, 8, 1, 4);
  std::vector<uint8_t> buffer(size_t(bytes.bufferSize));
  setPaddedPlaneBuffer(bytes, buffer.data());
  const std::vector<float> flat(200, 3.5f);
  planeToGuideBytes(flat.data(), 20, bytes);
  // Runs over the entire buffer, so the margins must hold the middle value too, not just the 20 x
  // 10 samples. A plane without any range would otherwise mean a division by zero when it is
  // stretched to bytes.
  for (uint8_t b : buffer)
    ASSERT_EQ(b, 128);
  std::vector<float> ramp(200);
  for (int i = 0; i < 200; ++i)
    ramp[size_t(i)] = float(i % 20);
  planeToGuideBytes(ramp.data(), 20, bytes);
  // Values run from 0 to 19 in each row, and the smallest and largest of them must land on the two
  // ends of the byte range.
  EXPECT_EQ(bytes.data[0], 0);
  EXPECT_EQ(bytes.data[19], 255);
}

// The sector search against its definition: per block, the sector of valid-count / 2 >= picks with
// the smallest sum of its picks smallest costs (the first of equal sums), its list the offsets under
// the last pick and then its ties, in member order. Planes of noise, of stripes in two directions
// (one sector clearly best) and of two values (tied sums).
TEST(SADFilterSectorSearchTest, ListsMatchTheirDefinition) {
  uint32_t seed = 17;
  for (int fill = 0; fill < 3; ++fill) {
    // Neither side is a multiple of the block size, so the last column and row of blocks do not
    // fall on the regular grid.
    const int64_t w = 75, h = 66;
    GrowingMemoryStack stack;
    SADFilter filter(w, h, &stack);
    for (int si = 0; si < 2; ++si) {
      const SADScaleParameters &scale = sadScaleParameters[si];
      const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
      // One entry fewer than the list holds is searched for. The last entry is thus (0, 0) in the
      // expected list, the block's own position. The quarter block q is how far a shifted block
      // may stick out of the plane.
      const int64_t bs = scale.blockSize, q = bs / 4, picks = scale.listACount - 1;
      SCOPED_TRACE(testing::Message() << "fill " << fill << " block " << bs);
      std::vector<uint8_t> buffer;
      const PaddedPlane bytes = paddedBytePlane(w, h, buffer, [&](int64_t x, int64_t y) {
        seed = seed * 1664525u + 1013904223u;
        // Adding 300 keeps 3 * x - y positive, so the remainder cannot be negative. The largest
        // stripe value, 12, gives 18 * 12 = 216 plus up to 7 of noise, which still fits a byte.
        const int64_t stripe = y < h / 2 ? (x + 3 * y) % 13 : (3 * x - y + 300) % 11;
        const uint8_t values[] = {uint8_t(seed >> 24), uint8_t(18 * stripe + (seed >> 29)), uint8_t(60 * (seed >> 31))};
        return values[fill];
      });
      const int64_t cols = blockCount(w, bs), rows = blockCount(h, bs);
      // The fill values 3 and 99 are not what a finished cell is expected to hold, so a block that
      // the search passes over shows up in the comparison.
      std::vector<int8_t> lists(size_t(cols * rows * kCellListBytes), 3);
      std::vector<int32_t> sectors(size_t(cols * rows), 99);
      filter.findSectorCandidates(bytes, lists.data(), sectors.data(), scale);
      for (int64_t k = 0; k < rows; ++k)
        for (int64_t j = 0; j < cols; ++j) {
          const int64_t x = blockStart(j, w, bs), y = blockStart(k, h, bs), cell = k * cols + j;
          const uint8_t *block = bytes.data + y * bytes.stride + x;
          std::vector<uint32_t> costs(size_t(tables.count1));
          for (int64_t i = 0; i < tables.count1; ++i) {
            const int64_t ox = x + tables.dx1[i], oy = y + tables.dy1[i];
            costs[size_t(i)] =
                ox >= -q && ox <= w + q - bs && oy >= -q && oy <= h + q - bs
                    ? scale.sadKernel(block, block + tables.dy1[i] * bytes.stride + tables.dx1[i], bytes.stride)
                    : kInvalidCost;
          }
          int64_t best = -1;
          uint32_t bestSum = 0, bestT = 0;
          for (int64_t sector = 0; sector < scale.sectorCount; ++sector) {
            std::vector<uint32_t> valid;
            for (int64_t m = 0; m < tables.sectorSizes[sector]; ++m) {
              const uint32_t c = costs[size_t(tables.sectorTable[sector * kSectorRowEntries + m])];
              if (c != kInvalidCost)
                valid.push_back(c);
            }
            // A sector counts only if it has at least twice as many valid costs as picks: for 15
            // picks it needs 30, as 29 / 2 gives 14. Near a border this drops sectors that point
            // out of the plane.
            if (int64_t(valid.size()) / 2 < picks)
              continue;
            std::sort(valid.begin(), valid.end());
            uint32_t sum = 0;
            for (int64_t p = 0; p < picks; ++p)
              sum += valid[size_t(p)];
            if (best < 0 || sum < bestSum) {
              best = sector;
              bestSum = sum;
              bestT = valid[size_t(picks - 1)];
            }
          }
          std::vector<int8_t> expected(size_t(2 * scale.listACount), 0);
          int64_t written = 0;
          // If no sector qualified, nothing is listed: the expected list stays zero and the
          // expected sector is -1. Otherwise offsets under the last pick's cost come first, and
          // its ties fill the remaining places in member order.
          for (int pass = 0; best >= 0 && pass < 2; ++pass)
            for (int64_t m = 0; m < tables.sectorSizes[best] && written < picks; ++m) {
              const int32_t i = tables.sectorTable[best * kSectorRowEntries + m];
              if (pass == 0 ? costs[size_t(i)] < bestT : costs[size_t(i)] == bestT) {
                expected[size_t(2 * written)] = int8_t(tables.dx1[i]);
                expected[size_t(2 * written + 1)] = int8_t(tables.dy1[i]);
                ++written;
              }
            }
          ASSERT_EQ(sectors[size_t(cell)], int32_t(best)) << "cell " << k << "," << j;
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), lists.begin() + cell * kCellListBytes))
              << "cell " << k << "," << j;
        }
    }
  }
}

// The sector search from shared 8 x 8 sums against the block-by-block search: random bytes, bytes of
// two values (many tied costs), a constant plane (every cost 0) and a ramp; sizes with blocks moved in
// from the far borders and planes barely above a block.
TEST(SADFilterSectorSearchTest, SharedSumsGiveTheBlockByBlockLists) {
  const int64_t sizes[][2] = {{16, 16}, {33, 47}, {64, 64}, {100, 77}, {129, 120}};
  uint32_t seed = 5;
  for (const auto &size : sizes)
    for (int fill = 0; fill < 4; ++fill) {
      const int64_t w = size[0], h = size[1];
      GrowingMemoryStack stack;
      SADFilter filter(w, h, &stack);
      for (int s = 0; s < 2; ++s) {
        const SADScaleParameters &scale = sadScaleParameters[s];
        const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " fill " << fill << " block " << scale.blockSize);
        std::vector<uint8_t> buffer;
        const PaddedPlane bytes = paddedBytePlane(w, h, buffer, [&](int64_t x, int64_t y) {
          seed = seed * 1664525u + 1013904223u;
          const uint8_t random = uint8_t(seed >> 24), twoValues = uint8_t(40 * (seed >> 31));
          // The ramp x + 2 * y passes 255 on the larger planes and wraps to 0 there, which adds
          // sharp steps to an otherwise smooth plane. The seed advances for each sample whichever
          // fill is chosen.
          const uint8_t values[] = {random, twoValues, 9, uint8_t(x + 2 * y)};
          return values[fill];
        });
        const int64_t cols = blockCount(w, scale.blockSize), rows = blockCount(h, scale.blockSize);
        // The second set is copied from the first before either search runs, so bytes of a cell
        // that no search writes are equal at the start and the final comparison can cover whole
        // cells.
        std::vector<int8_t> direct(size_t(cols * rows * kCellListBytes), 3), shared(direct);
        std::vector<int32_t> directSectors(size_t(cols * rows), 99), sharedSectors(directSectors);
        filter.findSectorCandidates(bytes, direct.data(), directSectors.data(), scale);
        std::vector<uint16_t> ring(size_t(SADFilter::sectorRingEntries(scale, w)));
        std::vector<uint32_t> rowCosts(size_t(cols * tables.count1));
        // Passing the two work buffers selects the shared sums. The caller provides them: the ring
        // in the size that sectorRingEntries gives for this scale and width, and one cost per
        // block column and offset. Lists and sectors must match the direct search exactly, ties
        // included.
        filter.findSectorCandidates(bytes, shared.data(), sharedSectors.data(), scale, ring.data(), rowCosts.data());
        EXPECT_EQ(sharedSectors, directSectors);
        EXPECT_EQ(shared, direct);
      }
    }
}

} // namespace
