// SSE4.1 path of the 32-bit blend accumulation; equal to the SSE2 path for every input.
#include "engine/filter/BlockKernels.h"

#include "engine/filter/KernelSimd.h"

#include <smmintrin.h>

namespace blockkernels {

ZI_SSE41 void accumulateBlendBlockWordsSSE41(const uint16_t *src, int64_t srcStride, const uint32_t *weights,
                                             uint32_t *const *rows, int64_t column) {
  for (int64_t i = 0; i < 32; ++i) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(src) + i * srcStride;
    const uint32_t *w = weights + 32 * i;
    uint32_t *d = rows[i] + column;
    for (int j = 0; j < 32; j += 4) {
      const __m128i samples = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 2 * j)));
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j));
      __m128i *dv = reinterpret_cast<__m128i *>(d + j);
      // PMULLD keeps the low 32 bits of each product, the same wrap as the scalar path.
      _mm_storeu_si128(dv, _mm_add_epi32(_mm_loadu_si128(dv), _mm_mullo_epi32(samples, wv)));
    }
  }
}

} // namespace blockkernels
