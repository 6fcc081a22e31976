// AVX2 paths of the 32 x 32 SAD and the 8-row strip SADs: one 32-byte row per instruction; integer
// sums, equal to the SSE2 paths for every input. The float kernels do each element's (or lane's)
// operations of the SSE2 paths in the same order, eight lanes at a time, and never fuse them.
#include "engine/filter/BlockKernels.h"

#include <immintrin.h>

namespace blockkernels {

__attribute__((target("avx2"))) uint32_t SAD32AVX2(const uint8_t *a, const uint8_t *b, int64_t stride) {
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  for (int64_t row = 0; row < 32; row += 2) {
    const uint8_t *pa = a + row * stride;
    const uint8_t *pb = b + row * stride;
    const __m256i d0 = _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb)));
    const __m256i d1 = _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + stride)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb + stride)));
    acc0 = _mm256_add_epi64(acc0, d0);
    acc1 = _mm256_add_epi64(acc1, d1);
  }
  const __m256i acc = _mm256_add_epi64(acc0, acc1);
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return uint32_t(_mm_cvtsi128_si32(half)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
}

// Sums the four 64-bit lanes of a PSADBW accumulator; each lane holds at most 32 x 8 x 255.
__attribute__((target("avx2"))) static inline uint32_t sumLanes(__m256i acc) {
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return uint32_t(_mm_cvtsi128_si32(half)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
}

__attribute__((target("avx2"))) void SAD32x4AVX2(const uint8_t *a, const uint8_t *const *b, int64_t stride,
                                                 uint32_t *out) {
  // The loads bound the single-block kernel: sharing each row of a saves three of eight.
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  __m256i acc2 = _mm256_setzero_si256();
  __m256i acc3 = _mm256_setzero_si256();
  const uint8_t *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
  for (int64_t row = 0; row < 32; ++row) {
    const int64_t at = row * stride;
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + at));
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(va, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b0 + at))));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(va, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b1 + at))));
    acc2 = _mm256_add_epi64(acc2, _mm256_sad_epu8(va, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b2 + at))));
    acc3 = _mm256_add_epi64(acc3, _mm256_sad_epu8(va, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b3 + at))));
  }
  out[0] = sumLanes(acc0);
  out[1] = sumLanes(acc1);
  out[2] = sumLanes(acc2);
  out[3] = sumLanes(acc3);
}

__attribute__((target("avx2"))) void stripSADs8AVX2(const uint8_t *a, const uint8_t *b, int64_t stride, int64_t count,
                                                    uint32_t *out) {
  // The low 32 bits of the four 64-bit sums, in order.
  const __m256i lows = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int64_t s = 0;
  for (; s + 4 <= count; s += 4) {
    __m256i acc = _mm256_setzero_si256();
    for (int64_t r = 0; r < 8; ++r)
      acc = _mm256_add_epi32(
          acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + r * stride + 8 * s)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + r * stride + 8 * s))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + s),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(acc, lows)));
  }
  if (s < count)
    stripSADs8SSE2(a + 8 * s, b + 8 * s, stride, count - s, out + s);
}

namespace {

template <int kSize>
__attribute__((target("avx2"))) inline void accumulateWeighted(const float *src, int64_t srcStride, float *dst,
                                                               int64_t dstStride, const float *kernel, float w) {
  const __m256 wv = _mm256_set1_ps(w);
  for (int64_t row = 0; row < kSize; ++row) {
    const float *s = reinterpret_cast<const float *>(reinterpret_cast<const uint8_t *>(src) + row * srcStride);
    float *d = reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(dst) + row * dstStride);
    const float *k = kernel + row * kSize;
    for (int j = 0; j < kSize; j += 8) {
      const __m256 weighted = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(s + j), _mm256_loadu_ps(k + j)), wv);
      _mm256_storeu_ps(d + j, _mm256_add_ps(weighted, _mm256_loadu_ps(d + j)));
    }
  }
}

} // namespace

__attribute__((target("avx2"))) void accumulateWeightedBlock16AVX2(const float *src, int64_t srcStride, float *dst,
                                                                   int64_t dstStride, const float *kernel, float w) {
  accumulateWeighted<16>(src, srcStride, dst, dstStride, kernel, w);
}

__attribute__((target("avx2"))) void accumulateWeightedBlock32AVX2(const float *src, int64_t srcStride, float *dst,
                                                                   int64_t dstStride, const float *kernel, float w) {
  accumulateWeighted<32>(src, srcStride, dst, dstStride, kernel, w);
}

__attribute__((target("avx2"))) float blockSum32FloatsAVX2(const float *block, int64_t stride) {
  // The SSE2 path's accumulators 0 and 1 are the lanes of `low`, 2 and 3 those of `high`.
  __m256 low = _mm256_setzero_ps();
  __m256 high = _mm256_setzero_ps();
  for (int64_t row = 0; row < 32; ++row) {
    const float *p = reinterpret_cast<const float *>(reinterpret_cast<const uint8_t *>(block) + row * stride);
    low = _mm256_add_ps(_mm256_add_ps(low, _mm256_loadu_ps(p)), _mm256_loadu_ps(p + 16));
    high = _mm256_add_ps(_mm256_add_ps(high, _mm256_loadu_ps(p + 8)), _mm256_loadu_ps(p + 24));
  }
  // (first + second) + (third + fourth), then lanes (2 + 3) + (0 + 1).
  const __m128 total = _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(low), _mm256_extractf128_ps(low, 1)),
                                  _mm_add_ps(_mm256_castps256_ps128(high), _mm256_extractf128_ps(high, 1)));
  alignas(16) float l[4];
  _mm_store_ps(l, total);
  return (l[2] + l[3]) + (l[0] + l[1]);
}

} // namespace blockkernels
