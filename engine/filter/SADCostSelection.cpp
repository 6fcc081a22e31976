// Order statistics of a block's candidate costs: the ranks, sums and plain picks the block searches
// take, counted in one histogram pass instead of sorted.
#include "engine/filter/BlockKernels.h"
#include "engine/filter/SADFilter.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/foundation/Checksums.h"

#include <algorithm>
#include <functional>
#include <immintrin.h>

namespace {

// Rank selection: lists of at most kFewCosts costs (a sector's) get 64 bins, longer ones 256; a bin
// of up to kGatheredKeys keys (2 KB of stack for both) is gathered, a fuller one radix-selected.
constexpr int64_t kFewCosts = 160;
constexpr uint32_t kRankBins = 256;
constexpr int64_t kGatheredKeys = 256;
constexpr uint32_t kNoBin = 0xFFFFFFFFu;
// Costs kept in offset order by the one-pass plain picks: the picks, their ties and the rest of the
// last pick's bin (4 KB of stack).
constexpr int64_t kKeptPicks = 512;

/// Counts of the valid costs of a list in equal-width bins over their range, so that every key of a
/// bin lies below every key of the next; the bin after the last counts the invalid costs. Lists of
/// at most kFewCosts costs (a sector's) get 64 bins, as clearing and walking more would cost more
/// than their keys; longer ones 256, counted in four interleaved rows so that runs of one bin do not
/// wait on each other's increments. A value on the caller's stack.
struct CostHistogram {
  struct Place {
    uint32_t bin; ///< kNoBin when no rank was asked for
    int64_t at;   ///< the rank's place among the bin's keys, in the walk's direction
  };

  CostHistogram(const uint32_t *costs, int64_t count, const sadfilter::ValidCosts &valid) : low(valid.low) {
    const int binBits = count <= kFewCosts ? 6 : 8;
    const uint32_t range = valid.high - valid.low;
    const int rangeBits = range == 0 ? 0 : 32 - __builtin_clz(range);
    shift = std::max(0, rangeBits - binBits);
    bins = (range >> shift) + 1;
    if (count <= kFewCosts) {
      std::fill(counts, counts + bins + 1, 0u);
      for (int64_t i = 0; i < count; ++i)
        ++counts[binOf(costs[i])];
      return;
    }
    uint32_t rows[4][kRankBins + 1];
    for (auto &row : rows)
      std::fill(row, row + bins + 1, 0u);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
      ++rows[0][binOf(costs[i])];
      ++rows[1][binOf(costs[i + 1])];
      ++rows[2][binOf(costs[i + 2])];
      ++rows[3][binOf(costs[i + 3])];
    }
    for (; i < count; ++i)
      ++rows[0][binOf(costs[i])];
    for (uint32_t b = 0; b <= bins; ++b)
      counts[b] = rows[0][b] + rows[1][b] + rows[2][b] + rows[3][b];
  }

  uint32_t binOf(uint32_t c) const { return c == kInvalidCost ? bins : (c - low) >> shift; }

  /// The bin of the valid key at ascending position `rank` (below the valid count), or no bin for
  /// a negative rank.
  Place ascending(int64_t rank) const {
    if (rank < 0)
      return {kNoBin, 0};
    int64_t below = 0;
    uint32_t b = 0;
    for (; rank >= below + counts[b]; ++b)
      below += counts[b];
    return {b, rank - below};
  }

  /// As ascending for descending order.
  Place descending(int64_t rank) const {
    if (rank < 0)
      return {kNoBin, 0};
    int64_t above = 0;
    uint32_t b = bins - 1;
    for (; rank >= above + counts[b]; --b)
      above += counts[b];
    return {b, rank - above};
  }

  uint32_t low;
  int shift = 0;
  uint32_t bins = 1;
  uint32_t counts[kRankBins + 1];
};

uint32_t keyAscending(uint32_t *keys, int64_t n, int64_t at) {
  std::nth_element(keys, keys + at, keys + n);
  return keys[at];
}

uint32_t keyDescending(uint32_t *keys, int64_t n, int64_t at) {
  std::nth_element(keys, keys + at, keys + n, std::greater<uint32_t>());
  return keys[at];
}

// Keys with the sign bit flipped order as unsigned under the signed vector compares.
constexpr uint32_t kSignBit = 0x80000000u;

// The count of costs below x and, with `sum`, their sum modulo 2^32; n a multiple of kCostPadding.
int64_t countBelowSSE2(const uint32_t *costs, int64_t n, uint32_t x, uint32_t *sum) {
  const __m128i sign = _mm_set1_epi32(int32_t(kSignBit));
  const __m128i xv = _mm_set1_epi32(int32_t(x ^ kSignBit));
  __m128i count0 = _mm_setzero_si128(), count1 = _mm_setzero_si128(), total = _mm_setzero_si128();
  for (int64_t i = 0; i < n; i += 8) {
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(costs + i));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(costs + i + 4));
    const __m128i below0 = _mm_cmpgt_epi32(xv, _mm_xor_si128(c0, sign));
    const __m128i below1 = _mm_cmpgt_epi32(xv, _mm_xor_si128(c1, sign));
    count0 = _mm_sub_epi32(count0, below0);
    count1 = _mm_sub_epi32(count1, below1);
    if (sum != nullptr)
      total = _mm_add_epi32(total, _mm_add_epi32(_mm_and_si128(below0, c0), _mm_and_si128(below1, c1)));
  }
  alignas(16) uint32_t lanes[4];
  if (sum != nullptr) {
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), total);
    *sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), _mm_add_epi32(count0, count1));
  return int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx2"))) int64_t countBelowAVX2(const uint32_t *costs, int64_t n, uint32_t x, uint32_t *sum) {
  const __m256i sign = _mm256_set1_epi32(int32_t(kSignBit));
  const __m256i xv = _mm256_set1_epi32(int32_t(x ^ kSignBit));
  __m256i count0 = _mm256_setzero_si256(), count1 = _mm256_setzero_si256(), total = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs + i));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs + i + 8));
    const __m256i below0 = _mm256_cmpgt_epi32(xv, _mm256_xor_si256(c0, sign));
    const __m256i below1 = _mm256_cmpgt_epi32(xv, _mm256_xor_si256(c1, sign));
    count0 = _mm256_sub_epi32(count0, below0);
    count1 = _mm256_sub_epi32(count1, below1);
    if (sum != nullptr)
      total = _mm256_add_epi32(total, _mm256_add_epi32(_mm256_and_si256(below0, c0), _mm256_and_si256(below1, c1)));
  }
  if (i < n) {
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs + i));
    const __m256i below0 = _mm256_cmpgt_epi32(xv, _mm256_xor_si256(c0, sign));
    count0 = _mm256_sub_epi32(count0, below0);
    if (sum != nullptr)
      total = _mm256_add_epi32(total, _mm256_and_si256(below0, c0));
  }
  alignas(32) uint32_t lanes[8];
  if (sum != nullptr) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), total);
    uint32_t s = 0;
    for (uint32_t v : lanes)
      s += v;
    *sum = s;
  }
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), _mm256_add_epi32(count0, count1));
  int64_t c = 0;
  for (uint32_t v : lanes)
    c += v;
  return c;
}

using CountBelowFn = int64_t (*)(const uint32_t *, int64_t, uint32_t, uint32_t *);

uint32_t smallestSumByValue(CountBelowFn countBelow, const uint32_t *costs, int64_t n,
                            const sadfilter::ValidCosts &valid, int64_t picks, uint32_t &last) {
  // Fewer than picks costs lie below lo, at least picks below hi: the last pick is lo once they meet.
  uint32_t lo = valid.low;
  uint64_t hi = uint64_t(valid.high) + 1;
  while (hi - lo > 1) {
    const uint32_t mid = uint32_t(lo + (hi - lo) / 2);
    if (countBelow(costs, n, mid, nullptr) < picks)
      lo = mid;
    else
      hi = mid;
  }
  last = lo;
  uint32_t sum = 0;
  const int64_t below = countBelow(costs, n, lo, &sum);
  // The rest of the picks are ties with the last one.
  return sum + lo * uint32_t(picks - below);
}

} // namespace

namespace sadfilter {

int64_t gatherPaddedCostsScalar(const uint32_t *costs, const int32_t *members, int64_t n, uint32_t *gathered) {
  const int64_t padded = (n + kCostPadding - 1) / kCostPadding * kCostPadding;
  for (int64_t m = 0; m < n; ++m)
    gathered[m] = costs[members[m]];
  std::fill(gathered + n, gathered + padded, kInvalidCost);
  return padded;
}

__attribute__((target("avx2"))) int64_t gatherPaddedCostsAVX2(const uint32_t *costs, const int32_t *members,
                                                               int64_t n, uint32_t *gathered) {
  const int64_t padded = (n + kCostPadding - 1) / kCostPadding * kCostPadding;
  const __m256i invalid = _mm256_set1_epi32(-1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int64_t m = 0; m < padded; m += 8) {
    // Lanes at or past n are not read: they keep the invalid cost.
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(n - m)), lanes);
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(members + m));
    const __m256i c = _mm256_mask_i32gather_epi32(invalid, reinterpret_cast<const int *>(costs), index, inside, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(gathered + m), c);
  }
  return padded;
}

int64_t gatherPaddedCosts(const uint32_t *costs, const int32_t *members, int64_t n, uint32_t *gathered) {
  return blockkernels::useAVX2() ? gatherPaddedCostsAVX2(costs, members, n, gathered)
                                 : gatherPaddedCostsScalar(costs, members, n, gathered);
}

ValidCosts validCostsOfScalar(const uint32_t *costs, int64_t count) {
  int64_t bad = 0;
  uint32_t validBound = 0;
  uint32_t validLow = kInvalidCost;
  for (int64_t i = 0; i < count; ++i) {
    const bool invalid = costs[i] == kInvalidCost;
    bad += invalid;
    validBound = invalid ? validBound : std::max(validBound, costs[i]);
    validLow = std::min(validLow, costs[i]);
  }
  return {count - bad, validLow, validBound};
}

__attribute__((target("avx2"))) ValidCosts validCostsOfAVX2(const uint32_t *costs, int64_t count) {
  const __m256i invalid = _mm256_set1_epi32(-1);
  __m256i bad = _mm256_setzero_si256(), low = invalid, high = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs + i));
    const __m256i isInvalid = _mm256_cmpeq_epi32(c, invalid);
    bad = _mm256_sub_epi32(bad, isInvalid);
    low = _mm256_min_epu32(low, c);
    high = _mm256_max_epu32(high, _mm256_andnot_si256(isInvalid, c));
  }
  alignas(32) uint32_t badLanes[8], lowLanes[8], highLanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(badLanes), bad);
  _mm256_store_si256(reinterpret_cast<__m256i *>(lowLanes), low);
  _mm256_store_si256(reinterpret_cast<__m256i *>(highLanes), high);
  ValidCosts tail = validCostsOfScalar(costs + i, count - i);
  int64_t badCount = (count - i) - tail.count;
  for (int lane = 0; lane < 8; ++lane) {
    badCount += badLanes[lane];
    tail.low = std::min(tail.low, lowLanes[lane]);
    tail.high = std::max(tail.high, highLanes[lane]);
  }
  return {count - badCount, tail.low, tail.high};
}

ValidCosts validCostsOf(const uint32_t *costs, int64_t count) {
  return blockkernels::useAVX2() ? validCostsOfAVX2(costs, count) : validCostsOfScalar(costs, count);
}

void splitCostsScalar(const uint32_t *costs, int64_t count, const CostSplit &split, KeptCost *kept, int64_t &keptCount,
                      uint32_t *large, int64_t &largeCount, uint32_t &aboveSum) {
  keptCount = 0;
  largeCount = 0;
  aboveSum = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = costs[i];
    if (c < split.keptEnd)
      kept[keptCount++] = {c, int32_t(i)};
    if (c >= split.largeLo && c < split.largeHi)
      large[largeCount++] = c;
    else if (c >= split.largeHi && c < split.end)
      aboveSum += c;
  }
}

__attribute__((target("avx2"))) void splitCostsAVX2(const uint32_t *costs, int64_t count, const CostSplit &split,
                                                    KeptCost *kept, int64_t &keptCount, uint32_t *large,
                                                    int64_t &largeCount, uint32_t &aboveSum) {
  const __m256i sign = _mm256_set1_epi32(int32_t(kSignBit));
  const __m256i keptEnd = _mm256_set1_epi32(int32_t(split.keptEnd ^ kSignBit));
  const __m256i largeLo = _mm256_set1_epi32(int32_t(split.largeLo ^ kSignBit));
  const __m256i largeHi = _mm256_set1_epi32(int32_t(split.largeHi ^ kSignBit));
  const __m256i end = _mm256_set1_epi32(int32_t(split.end ^ kSignBit));
  __m256i total = _mm256_setzero_si256();
  int64_t kc = 0, lc = 0;
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs + i));
    const __m256i k = _mm256_xor_si256(c, sign);
    const __m256i belowKept = _mm256_cmpgt_epi32(keptEnd, k);
    const __m256i belowLo = _mm256_cmpgt_epi32(largeLo, k);
    const __m256i belowHi = _mm256_cmpgt_epi32(largeHi, k);
    const __m256i belowEnd = _mm256_cmpgt_epi32(end, k);
    // above: largeHi <= c < end; large: largeLo <= c < largeHi.
    total = _mm256_add_epi32(total, _mm256_and_si256(_mm256_andnot_si256(belowHi, belowEnd), c));
    const __m256i inLarge = _mm256_andnot_si256(belowLo, belowHi);
    const int keptMask = _mm256_movemask_ps(_mm256_castsi256_ps(belowKept));
    const int largeMask = _mm256_movemask_ps(_mm256_castsi256_ps(inLarge));
    // Few costs fall in the kept and large ranges: their lanes are taken one by one, in order.
    for (int m = keptMask; m != 0; m &= m - 1) {
      const int lane = __builtin_ctz(unsigned(m));
      kept[kc++] = {costs[i + lane], int32_t(i + lane)};
    }
    for (int m = largeMask; m != 0; m &= m - 1)
      large[lc++] = costs[i + __builtin_ctz(unsigned(m))];
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), total);
  uint32_t sum = 0;
  for (uint32_t v : lanes)
    sum += v;
  for (; i < count; ++i) {
    const uint32_t c = costs[i];
    if (c < split.keptEnd)
      kept[kc++] = {c, int32_t(i)};
    if (c >= split.largeLo && c < split.largeHi)
      large[lc++] = c;
    else if (c >= split.largeHi && c < split.end)
      sum += c;
  }
  keptCount = kc;
  largeCount = lc;
  aboveSum = sum;
}

void splitCosts(const uint32_t *costs, int64_t count, const CostSplit &split, KeptCost *kept, int64_t &keptCount,
                uint32_t *large, int64_t &largeCount, uint32_t &aboveSum) {
  if (blockkernels::useAVX2())
    splitCostsAVX2(costs, count, split, kept, keptCount, large, largeCount, aboveSum);
  else
    splitCostsScalar(costs, count, split, kept, keptCount, large, largeCount, aboveSum);
}

bool plainPicksInOnePass(const uint32_t *costs, int64_t count, const ValidCosts &valid, int64_t pickCount,
                         int64_t worst, const int32_t *dx, const int32_t *dy, int8_t *list, uint32_t &bestSum,
                         uint32_t &worstSum, int64_t &validPicks) {
  const CostHistogram histogram(costs, count, valid);
  const CostHistogram::Place small = histogram.ascending(pickCount - 1);
  const CostHistogram::Place large = histogram.descending(worst - 1);
  if (pickCount - 1 - small.at + histogram.counts[small.bin] > kKeptPicks ||
      (large.bin != kNoBin && histogram.counts[large.bin] > kGatheredKeys))
    return false;
  KeptCost kept[kKeptPicks];
  uint32_t largeKeys[kGatheredKeys];
  // The bins as value ranges: bin b holds the valid costs in [low + (b << shift), low + (b + 1 << shift)).
  // Without a worst rank the large and above ranges are empty.
  const uint64_t end = uint64_t(valid.high) + 1;
  const auto binStart = [&](uint64_t b) { return std::min(end, uint64_t(valid.low) + (b << histogram.shift)); };
  const CostSplit split{uint32_t(binStart(uint64_t(small.bin) + 1)),
                        uint32_t(large.bin == kNoBin ? end : binStart(large.bin)),
                        uint32_t(large.bin == kNoBin ? end : binStart(uint64_t(large.bin) + 1)), uint32_t(end)};
  int64_t keptCount = 0, largeCount = 0, above = 0;
  uint32_t aboveSum = 0;
  splitCosts(costs, count, split, kept, keptCount, largeKeys, largeCount, aboveSum);
  if (large.bin != kNoBin)
    for (uint32_t b = large.bin + 1; b < histogram.bins; ++b)
      above += histogram.counts[b];
  uint32_t t = 0;
  if (histogram.shift == 0) {
    t = valid.low + small.bin;
  } else {
    uint32_t smallKeys[kKeptPicks];
    int64_t smallCount = 0;
    for (int64_t k = 0; k < keptCount; ++k)
      if ((kept[k].cost - valid.low) >> histogram.shift == small.bin)
        smallKeys[smallCount++] = kept[k].cost;
    if (small.at >= smallCount)
      return false;
    t = keyAscending(smallKeys, smallCount, small.at);
  }
  int64_t listed = 0;
  for (int64_t k = 0; k < keptCount; ++k)
    if (kept[k].cost < t) {
      list[2 * listed] = int8_t(dx[kept[k].index]);
      list[2 * listed + 1] = int8_t(dy[kept[k].index]);
      ++listed;
      bestSum += kept[k].cost;
    }
  for (int64_t k = 0; k < keptCount && listed < pickCount; ++k)
    if (kept[k].cost == t) {
      list[2 * listed] = int8_t(dx[kept[k].index]);
      list[2 * listed + 1] = int8_t(dy[kept[k].index]);
      ++listed;
      bestSum += t;
    }
  validPicks = listed;
  if (large.bin == kNoBin || large.at >= largeCount)
    return true;
  const uint32_t w = keyDescending(largeKeys, largeCount, large.at);
  // At most worst - 1 valid costs exceed w and at least worst reach it: worst - summed ties with w
  // complete the sum, as the offset-order walk adds them.
  int64_t summed = above;
  worstSum = aboveSum;
  for (int64_t k = 0; k < largeCount; ++k)
    if (largeKeys[k] > w) {
      worstSum += largeKeys[k];
      ++summed;
    }
  worstSum += w * uint32_t(worst - summed);
  return true;
}

void validCostRanks(const uint32_t *costs, int64_t count, const ValidCosts &valid, int64_t smallRank, int64_t largeRank,
                    uint32_t &smallest, uint32_t &largest) {
  if (smallRank < 0 && largeRank < 0)
    return;
  const CostHistogram histogram(costs, count, valid);
  // Bins one key wide name their key; a bin too full to gather falls back to the radix select.
  const CostHistogram::Place small = histogram.ascending(smallRank);
  const CostHistogram::Place large = histogram.descending(largeRank);
  uint32_t gatherSmall = kNoBin, gatherLarge = kNoBin;
  if (small.bin != kNoBin) {
    if (histogram.shift == 0)
      smallest = valid.low + small.bin;
    else if (histogram.counts[small.bin] <= kGatheredKeys)
      gatherSmall = small.bin;
    else
      smallest = radixSelectSmallestAtMost(costs, count, int32_t(smallRank), valid.high);
  }
  if (large.bin != kNoBin) {
    if (histogram.shift == 0)
      largest = valid.low + large.bin;
    else if (histogram.counts[large.bin] <= kGatheredKeys)
      gatherLarge = large.bin;
    else
      largest = radixSelectLargestAtMost(costs, count, int32_t(largeRank), valid.high);
  }
  if (gatherSmall == kNoBin && gatherLarge == kNoBin)
    return;
  uint32_t smallKeys[kGatheredKeys], largeKeys[kGatheredKeys];
  int64_t smallCount = 0, largeCount = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = costs[i];
    const uint32_t bin = histogram.binOf(c);
    if (bin == gatherSmall)
      smallKeys[smallCount++] = c;
    if (bin == gatherLarge)
      largeKeys[largeCount++] = c;
  }
  // The gathered counts equal the bins' counts, which exceed the ranks' places in them.
  if (gatherSmall != kNoBin && small.at < smallCount)
    smallest = keyAscending(smallKeys, smallCount, small.at);
  if (gatherLarge != kNoBin && large.at < largeCount)
    largest = keyDescending(largeKeys, largeCount, large.at);
}

uint32_t smallestValidSumPaddedSSE2(const uint32_t *costs, int64_t paddedCount, const ValidCosts &valid, int64_t picks,
                                    uint32_t &last) {
  return smallestSumByValue(countBelowSSE2, costs, paddedCount, valid, picks, last);
}

uint32_t smallestValidSumPaddedAVX2(const uint32_t *costs, int64_t paddedCount, const ValidCosts &valid, int64_t picks,
                                    uint32_t &last) {
  return smallestSumByValue(countBelowAVX2, costs, paddedCount, valid, picks, last);
}

uint32_t smallestValidSumPadded(const uint32_t *costs, int64_t paddedCount, const ValidCosts &valid, int64_t picks,
                                uint32_t &last) {
  static const CountBelowFn countBelow = blockkernels::useAVX2() ? countBelowAVX2 : countBelowSSE2;
  return smallestSumByValue(countBelow, costs, paddedCount, valid, picks, last);
}

int64_t costsBelow(const uint32_t *costs, int64_t paddedCount, uint32_t x, uint32_t &sum) {
  static const CountBelowFn countBelow = blockkernels::useAVX2() ? countBelowAVX2 : countBelowSSE2;
  return countBelow(costs, paddedCount, x, &sum);
}

uint32_t smallestValidSum(const uint32_t *costs, int64_t count, const ValidCosts &valid, int64_t picks,
                          uint32_t &last) {
  const CostHistogram histogram(costs, count, valid);
  const CostHistogram::Place place = histogram.ascending(picks - 1);
  uint32_t sum = 0;
  int64_t below = 0;
  if (histogram.counts[place.bin] > kGatheredKeys) {
    validCostRanks(costs, count, valid, picks - 1, -1, last, last);
    for (int64_t i = 0; i < count; ++i)
      if (costs[i] < last) {
        sum += costs[i];
        ++below;
      }
  } else {
    // Keys of lower bins are below the last pick; those of its bin are gathered to find it.
    uint32_t keys[kGatheredKeys];
    int64_t gathered = 0;
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t c = costs[i];
      const uint32_t bin = histogram.binOf(c);
      if (bin < place.bin) {
        sum += c;
        ++below;
      } else if (bin == place.bin) {
        keys[gathered++] = c;
      }
    }
    if (place.at >= gathered)
      return 0;
    last = keyAscending(keys, gathered, place.at);
    for (int64_t k = 0; k < gathered; ++k)
      if (keys[k] < last) {
        sum += keys[k];
        ++below;
      }
  }
  // The rest of the picks are ties with the last one.
  return sum + last * uint32_t(picks - below);
}

} // namespace sadfilter
