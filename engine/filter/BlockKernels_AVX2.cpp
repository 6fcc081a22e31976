// AVX2 paths of the 32 x 32 SAD and the 8-row strip SADs: one 32-byte row per instruction; integer
// sums, equal to the SSE2 paths for every input.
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

} // namespace blockkernels
