// AVX2 path of the 32 x 32 SAD: one 32-byte row per instruction; integer sums, equal to the SSE2
// path for every input.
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

} // namespace blockkernels
