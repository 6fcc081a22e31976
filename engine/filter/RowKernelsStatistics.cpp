// Row statistics: mean, RMS deviation, counts, extremes and the argument of the maximum over planes.
#include "engine/filter/RowKernels.h"

#include "engine/filter/KernelSimd.h"

#include <algorithm>
#include <cmath>

using namespace kernelsimd;

namespace {

// The fixed lane order of every sum here: (lane 0 + lane 1) + (lane 2 + lane 3).
inline float laneSum(__m128 v) {
  alignas(16) float l[4];
  _mm_store_ps(l, v);
  return (l[0] + l[1]) + (l[2] + l[3]);
}

} // namespace

// Lane u sums samples u, u + 4, u + 8 and so on; the lanes are joined before the tail is added,
// and changing that order can change the last bits. An empty row divides 0 by 0 and gives NaN.
void rowMean(const float *src, float *out, int64_t n) {
  // The loop uses aligned loads, so src must be 16-byte aligned once a full group of four exists;
  // shorter rows take only the scalar path.
  assert(n < 4 || isAligned16(src));
  __m128 acc = _mm_setzero_ps();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    acc = _mm_add_ps(acc, _mm_load_ps(src + i));
  float sum = laneSum(acc);
  for (; i < n; ++i)
    sum += src[i];
  *out = sum / float(n);
}

// The deviation is measured from the m passed in, not from a mean computed here, and the divisor
// is n rather than n - 1. Samples 1 and 3 with m = 2 give sqrt((1 + 1) / 2) = 1.
void rowRmsDeviation(const float *src, float *out, int64_t n, float m) {
  assert(n < 4 || isAligned16(src));
  const __m128 mv = _mm_set1_ps(m);
  __m128 acc = _mm_setzero_ps();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 d = _mm_sub_ps(_mm_load_ps(src + i), mv);
    acc = _mm_add_ps(acc, _mm_mul_ps(d, d));
  }
  float sum = laneSum(acc);
  for (; i < n; ++i) {
    const float d = src[i] - m;
    sum += d * d;
  }
  *out = std::sqrt(sum / float(n));
}

// Covers a block of 32 by 32 floats. The stride is in bytes, unlike planeStride below, which
// counts floats; the loads are unaligned, so the block may start at any column.
float blockRmsDeviation32(const float *block, int64_t strideBytes, float m) {
  const __m128 mv = _mm_set1_ps(m);
  // Accumulator g takes columns 4g .. 4g + 3, then 16 + 4g .. 19 + 4g, of every row in order.
  __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  const uint8_t *rowBytes = reinterpret_cast<const uint8_t *>(block);
  for (int row = 0; row < 32; ++row, rowBytes += strideBytes) {
    const float *p = reinterpret_cast<const float *>(rowBytes);
    for (int g = 0; g < 4; ++g) {
      const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(p + 4 * g), mv);
      const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(p + 16 + 4 * g), mv);
      // The two squares join the accumulator one after the other; adding them to each other first
      // would round differently.
      acc[g] = _mm_add_ps(_mm_add_ps(acc[g], _mm_mul_ps(d0, d0)), _mm_mul_ps(d1, d1));
    }
  }
  const float sum = laneSum(_mm_add_ps(_mm_add_ps(acc[0], acc[1]), _mm_add_ps(acc[2], acc[3])));
  return std::sqrt(sum / 1024.0f);
}

// Both paths leave NaN samples uncounted, since the comparison is false for them. Only the SSE2
// path asserts alignment, so a misaligned row goes unnoticed where AVX2 is used.
void countAtMost(const float *src, int64_t *outCount, int64_t n, float t) {
  if (rowkernels::useAVX2())
    return rowkernels::countAtMostAVX2(src, outCount, n, t);
  rowkernels::countAtMostSSE2(src, outCount, n, t);
}

void rowMinMax(const float *src, float *outMin, float *outMax, int64_t n) {
  assert(n >= 1);
  assert(n < 4 || isAligned16(src));
  // Seeding with a real sample rather than zero keeps the result within the row's own values,
  // which is why n must be at least 1.
  __m128 lo = _mm_set1_ps(src[0]);
  __m128 hi = lo;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_load_ps(src + i);
    // The running value stays the second operand: MINPS and MAXPS return that one when either is
    // NaN, so a NaN sample leaves it unchanged.
    lo = _mm_min_ps(v, lo);
    hi = _mm_max_ps(v, hi);
  }
  alignas(16) float l[4];
  alignas(16) float h[4];
  _mm_store_ps(l, lo);
  _mm_store_ps(h, hi);
  float mn = minps(minps(l[0], l[1]), minps(l[2], l[3]));
  float mx = maxps(maxps(h[0], h[1]), maxps(h[2], h[3]));
  for (; i < n; ++i) {
    mn = minps(src[i], mn);
    mx = maxps(src[i], mx);
  }
  *outMin = mn;
  *outMax = mx;
}

// For each position, finds the largest value over planes lying planeStride floats apart, and its
// plane. The search starts from maximum 0 and index 0, and a tie goes to the later plane: 2, 5, 5
// gives index 2, while -1, -3 gives index 0 with maximum 0.
void argmaxAcrossPlanes(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                        int64_t planeCount) {
  if (rowkernels::useAVX2())
    return rowkernels::argmaxAcrossPlanesAVX2(first, outIndex, outMax, n, planeStride, planeCount);
  rowkernels::argmaxAcrossPlanesSSE2(first, outIndex, outMax, n, planeStride, planeCount);
}

// Does the search one plane per call, carrying the sample of the winning plane instead of its
// index. The call with first set must come before the others, because it initialises runningMax
// and gathered.
void argmaxGatherRow(const float *values, const float *samples, float *runningMax, float *gathered, int64_t n,
                     bool first) {
  int64_t i = 0;
  if (first) {
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
      const __m128 v = _mm_loadu_ps(values + i);
      // Negative and NaN values are masked to 0, but the sample is taken regardless. A value of -2
      // with sample 7 leaves maximum 0 and gathered 7, which a later value of 0 replaces.
      _mm_storeu_ps(runningMax + i, _mm_and_ps(_mm_cmpge_ps(v, zero), v));
      _mm_storeu_ps(gathered + i, _mm_loadu_ps(samples + i));
    }
    for (; i < n; ++i) {
      runningMax[i] = values[i] >= 0.0f ? values[i] : 0.0f;
      gathered[i] = samples[i];
    }
    return;
  }
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(values + i);
    const __m128 mx = _mm_loadu_ps(runningMax + i);
    // v >= max takes over (not MAXPS, which keeps the old value on ties and signed zeros).
    const __m128 take = _mm_cmpge_ps(v, mx);
    // The mask picks whole lanes from either side, and the same mask drives the gathered samples
    // below, so the maximum and its sample cannot come from different planes.
    _mm_storeu_ps(runningMax + i, _mm_or_ps(_mm_and_ps(take, v), _mm_andnot_ps(take, mx)));
    const __m128 g = _mm_loadu_ps(gathered + i);
    _mm_storeu_ps(gathered + i, _mm_or_ps(_mm_and_ps(take, _mm_loadu_ps(samples + i)), _mm_andnot_ps(take, g)));
  }
  for (; i < n; ++i)
    if (values[i] >= runningMax[i]) {
      runningMax[i] = values[i];
      gathered[i] = samples[i];
    }
}

namespace rowkernels {

void countAtMostSSE2(const float *src, int64_t *outCount, int64_t n, float t) {
  assert(n < 4 || isAligned16(src));
  const __m128 tv = _mm_set1_ps(t);
  int64_t count = 0;
  int64_t i = 0;
  // Each lane subtracts its all-ones compare mask (-1); without a hardware popcount in the baseline
  // instruction set, counting the movemask bits was a library call per four samples. Lanes are
  // flushed before they could overflow.
  constexpr int64_t kFlushSamples = int64_t(1) << 30;
  while (i + 4 <= n) {
    // Rounds the remainder down to whole groups of four: n = 10 ends at 8 and leaves two for the
    // tail. A full run of 2^30 samples adds at most 2^28 to each 32-bit lane.
    const int64_t end = i + std::min<int64_t>((n - i) & ~int64_t(3), kFlushSamples);
    __m128i lanes = _mm_setzero_si128();
    for (; i < end; i += 4)
      lanes = _mm_sub_epi32(lanes, _mm_castps_si128(_mm_cmple_ps(_mm_load_ps(src + i), tv)));
    alignas(16) int32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), lanes);
    count += int64_t(l[0]) + l[1] + l[2] + l[3];
  }
  for (; i < n; ++i)
    count += src[i] <= t ? 1 : 0;
  *outCount = count;
}

void argmaxAcrossPlanesSSE2(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                            int64_t planeCount) {
  // The index ends up in a byte. An index of 256 would saturate to 255 in the blocks but wrap to 0
  // in the tail.
  assert(planeCount >= 0 && planeCount <= kMaxArgmaxPlanes);
  // A stride that is a multiple of four floats keeps each plane as aligned as the first. outIndex
  // is stored unaligned and has no such requirement.
  assert(n < 16 || (isAligned16(first) && isAligned16(outMax) && planeStride % 4 == 0));
  int64_t i = 0;
  // One cache line of every plane per step; the next two lines of each plane are fetched ahead.
  for (; i + 16 <= n; i += 16) {
    __m128 mx[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    __m128i index[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    const float *plane = first + i;
    for (int64_t j = 0; j < planeCount; ++j, plane += planeStride) {
      // Near the end of a row these addresses may lie past it; a prefetch is only a hint and does
      // not fault.
      _mm_prefetch(reinterpret_cast<const char *>(plane + 16), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char *>(plane + 32), _MM_HINT_T0);
      const __m128i jv = _mm_set1_epi32(int(j));
      for (int u = 0; u < 4; ++u) {
        const __m128 v = _mm_load_ps(plane + 4 * u);
        // v >= max takes over (not MAXPS, which keeps the old value on ties and signed zeros).
        const __m128 take = _mm_cmpge_ps(v, mx[u]);
        mx[u] = _mm_or_ps(_mm_and_ps(take, v), _mm_andnot_ps(take, mx[u]));
        const __m128i takeI = _mm_castps_si128(take);
        index[u] = _mm_or_si128(_mm_and_si128(takeI, jv), _mm_andnot_si128(takeI, index[u]));
      }
    }
    for (int u = 0; u < 4; ++u)
      _mm_store_ps(outMax + i + 4 * u, mx[u]);
    // Two narrowing steps, 32 to 16 to 8 bits, keep the sixteen indices in position order.
    const __m128i words = _mm_packs_epi32(index[0], index[1]);
    const __m128i words2 = _mm_packs_epi32(index[2], index[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(outIndex + i), _mm_packus_epi16(words, words2));
  }
  // The leftover positions each walk all planes with the same starting values and the same >=
  // rule, so ties and negative values end as they do in the blocks.
  for (; i < n; ++i) {
    float mx = 0.0f;
    int64_t index = 0;
    for (int64_t j = 0; j < planeCount; ++j) {
      const float v = first[j * planeStride + i];
      if (v >= mx) {
        mx = v;
        index = j;
      }
    }
    outMax[i] = mx;
    outIndex[i] = uint8_t(index);
  }
}

} // namespace rowkernels
