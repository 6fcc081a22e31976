// Small SSE2 helpers shared by the filter kernels (internal to engine/filter).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#if !defined(__SSE2__)
#error "The filter kernels need SSE2 (the x86-64 baseline)."
#endif
#include <emmintrin.h>

#define ZI_SSE41 __attribute__((target("sse4.1")))

namespace kernelsimd {

inline bool isAligned16(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

template <bool kAligned> inline __m128 load(const float *p) {
  if constexpr (kAligned)
    return _mm_load_ps(p);
  else
    return _mm_loadu_ps(p);
}

template <bool kAligned> inline void store(float *p, __m128 v) {
  if constexpr (kAligned)
    _mm_store_ps(p, v);
  else
    _mm_storeu_ps(p, v);
}

// The scalar forms of MINPS / MAXPS: the second operand wins unless the first is strictly
// smaller (larger), so a NaN first operand gives the second. Tails use these so that vector steps
// and remaining samples agree for NaN and signed zeros too.
inline float minps(float a, float b) { return a < b ? a : b; }
inline float maxps(float a, float b) { return a > b ? a : b; }

/// Rounds to nearest, ties to even, as CVTPS2DQ does in the default rounding mode.
inline int32_t roundNearestEven(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

/// round(clamp(x, 0, 255)) with the clamp first, in MAXPS order: NaN gives 0, +Inf 255.
inline int32_t clampRoundByte(float x) { return roundNearestEven(minps(maxps(x, 0.0f), 255.0f)); }

inline __m128 absMask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)); }

// Four 32-bit integers in 0 .. 255 to the low 4 bytes of an int.
inline uint32_t packBytes4(__m128i v) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
  return uint32_t(_mm_cvtsi128_si32(bytes));
}

} // namespace kernelsimd
