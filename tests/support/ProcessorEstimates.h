// Which reciprocal estimates this processor gives, for the stamps of results made with them.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

/// The engine's approximate kernels take the processor's reciprocal and reciprocal-square-root
/// estimates (rcpps, rsqrtps), whose low bits differ between processor makers: a byte stamp of their
/// results holds only where the estimates are those it was made with. True where they are Intel's.
inline bool processorEstimatesAreIntels() {
  static const bool intel = [] {
    uint64_t hash = 0xCBF29CE484222325ULL;
    // Mantissas across [1, 4): both exponent parities of the square-root estimate.
    for (uint32_t k = 0; k < 4096; ++k) {
      const uint32_t bits = 0x3F800000u + k * 0x1000u;
      float x;
      std::memcpy(&x, &bits, sizeof x);
      const __m128 v = _mm_set1_ps(x);
      const float estimates[2] = {_mm_cvtss_f32(_mm_rcp_ps(v)), _mm_cvtss_f32(_mm_rsqrt_ps(v))};
      uint32_t words[2];
      std::memcpy(words, estimates, sizeof words);
      for (uint32_t w : words)
        hash = (hash ^ w) * 0x100000001B3ULL;
    }
    return hash == 0x3273083703f94325ULL;
  }();
  return intel;
}

/// `stamp`, made with the estimates of the processors the stamps were first made on, or
/// `intelStamp` where this processor's estimates are Intel's.
template <class T> T estimateStamp(T stamp, T intelStamp) {
  return processorEstimatesAreIntels() ? intelStamp : stamp;
}
