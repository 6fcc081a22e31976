// Integer-row kernels: 8-bit and 16-bit samples into float rows, and float rows to bytes.
#include "engine/filter/RowKernels.h"

#include "engine/filter/KernelSimd.h"

using namespace kernelsimd;

namespace {

// 8 unsigned samples as two float vectors.
inline void loadBytes8(const uint8_t *p, __m128 &lo, __m128 &hi) {
  // Interleaving with zero widens without sign extension, so byte 200 becomes 200 and not -56. The
  // 64-bit load reads exactly the eight samples and needs no alignment.
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
  lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
}

// Sixteen-bit counterpart of loadBytes8. A sample such as 40000 stays positive because the upper
// half of its 32-bit lane is zero, and values up to 65535 are exact in a float.
inline void loadWords8(const uint16_t *p, __m128 &lo, __m128 &hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
}

// out = base + k * samples.
template <typename T, typename Load>
inline void addScaled(const T *samples, const float *base, float *out, int64_t n, float k, Load loadSamples) {
  const __m128 kv = _mm_set1_ps(k);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 lo, hi;
    loadSamples(samples + i, lo, hi);
    // Each group of base is read before the same positions of out are written, so out may be the
    // very same row as base.
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(base + i), _mm_mul_ps(kv, lo)));
    _mm_storeu_ps(out + i + 4, _mm_add_ps(_mm_loadu_ps(base + i + 4), _mm_mul_ps(kv, hi)));
  }
  // The remaining zero to seven samples go one by one, so nothing past n is touched: n = 19 leaves
  // 16, 17 and 18.
  for (; i < n; ++i)
    out[i] = base[i] + k * float(samples[i]);
}

// acc += (k * samples) * w.
template <typename T, typename Load>
inline void accumulateWeighted(const T *samples, const float *w, float *acc, int64_t n, float k, Load loadSamples) {
  const __m128 kv = _mm_set1_ps(k);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 lo, hi;
    loadSamples(samples + i, lo, hi);
    // k is multiplied in before the weight, as in the tail below; another grouping could round
    // differently.
    const __m128 a = _mm_mul_ps(_mm_mul_ps(kv, lo), _mm_loadu_ps(w + i));
    const __m128 b = _mm_mul_ps(_mm_mul_ps(kv, hi), _mm_loadu_ps(w + i + 4));
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), a));
    _mm_storeu_ps(acc + i + 4, _mm_add_ps(_mm_loadu_ps(acc + i + 4), b));
  }
  for (; i < n; ++i)
    acc[i] = acc[i] + (k * float(samples[i])) * w[i];
}

} // namespace

void addScaledBytesRow(const uint8_t *bytes, const float *base, float *out, int64_t n, float k) {
  addScaled(bytes, base, out, n, k, loadBytes8);
}

void addScaledWordsRow(const uint16_t *words, const float *base, float *out, int64_t n, float k) {
  addScaled(words, base, out, n, k, loadWords8);
}

void accumulateWeightedBytesRow(const uint8_t *bytes, const float *w, float *acc, int64_t n, float k) {
  accumulateWeighted(bytes, w, acc, n, k, loadBytes8);
}

void accumulateWeightedWordsRow(const uint16_t *words, const float *w, float *acc, int64_t n, float k) {
  accumulateWeighted(words, w, acc, n, k, loadWords8);
}

void affineRowToBytes(const float *src, uint8_t *dst, int64_t n, float scale, float offset) {
  const __m128 s = _mm_set1_ps(scale);
  const __m128 o = _mm_set1_ps(offset);
  const __m128 zero = _mm_setzero_ps();
  const __m128 top = _mm_set1_ps(255.0f);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Clamped in float before the conversion (MAXPS first, so NaN becomes 0): a huge or infinite
    // value would otherwise convert to INT_MIN and saturate to black.
    const __m128 a = _mm_add_ps(o, _mm_mul_ps(s, _mm_loadu_ps(src + i)));
    const __m128 b = _mm_add_ps(o, _mm_mul_ps(s, _mm_loadu_ps(src + i + 4)));
    // The argument order matters: MAXPS returns its second operand when either is NaN, so zero has
    // to stay second. The conversion follows the current rounding mode, by default to nearest with
    // ties to even, so 22.5 gives 22.
    const __m128i ia = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, zero), top));
    const __m128i ib = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, zero), top));
    // The lanes already lie in 0 .. 255, so neither pack saturates, and the store below writes
    // just the eight low bytes.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ia, ib), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), bytes);
  }
  for (; i < n; ++i)
    dst[i] = uint8_t(clampRoundByte(offset + scale * src[i]));
}
