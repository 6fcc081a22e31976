// Row kernels of the block passes: normalising products, grey rows, three-row mix, the signed power
// curve and display pixels.
#include "engine/filter/BlockKernels.h"

#include "engine/filter/KernelSimd.h"

using namespace kernelsimd;

namespace {

inline __m128i loadI(const void *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// min((a * b) >> 16, 255) for 8 unsigned words, as words.
inline __m128i scaleWords8(const uint16_t *a, const uint16_t *b) {
  // PMULHUW takes the upper half of each unsigned 32-bit product: 40000 x 1000 gives 610. The
  // saturating subtraction below yields 610 - 255 = 355, so 255 remains; a value up to 255
  // subtracts 0 and passes unchanged. The clamp has to happen here because PACKUSWB reads words as
  // signed and would turn 32768 or more into 0.
  const __m128i high = _mm_mulhi_epu16(loadI(a), loadI(b));
  // high - max(high - 255, 0) = min(high, 255) without SSE4.1's unsigned minimum.
  return _mm_sub_epi16(high, _mm_subs_epu16(high, _mm_set1_epi16(255)));
}

} // namespace

// Groups of 16, then 8, then single values share the index i, and each stage computes the same
// min((a * b) >> 16, 255). Only the alignment of out selects a path; a and b are loaded unaligned.
void scaleWordsToBytesRow(const uint16_t *a, const uint16_t *b, uint8_t *out, int64_t n) {
  int64_t i = 0;
  // MOVNTDQ faults on an address that is not 16-byte aligned. Steps of 16 bytes keep out + i
  // aligned once out is.
  if (isAligned16(out)) {
    // The bytes go to a display or search buffer that is not read again soon: bypass the cache.
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i *>(out + i),
                       _mm_packus_epi16(scaleWords8(a + i, b + i), scaleWords8(a + i + 8, b + i + 8)));
    // Streaming stores are weakly ordered. The fence makes them visible before any later store,
    // such as a flag telling another thread that the row is ready.
    _mm_sfence();
  } else {
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                       _mm_packus_epi16(scaleWords8(a + i, b + i), scaleWords8(a + i + 8, b + i + 8)));
  }
  // Fewer than 16 values remain, so this runs at most once, and MOVQ writes just 8 bytes, staying
  // inside out + n.
  for (; i + 8 <= n; i += 8)
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i),
                     _mm_packus_epi16(scaleWords8(a + i, b + i), _mm_setzero_si128()));
  for (; i < n; ++i) {
    // Without the casts both words would promote to signed int, and 65535 x 65535 would overflow
    // it.
    const uint32_t high = (uint32_t(a[i]) * uint32_t(b[i])) >> 16;
    out[i] = uint8_t(high > 255 ? 255 : high);
  }
}

namespace {

// Low 16 bits of the high halves of four 64-bit products, sign-extended for PACKSSDW.
inline __m128i highWords4(const uint32_t *a, const uint32_t *b) {
  const __m128i va = loadI(a);
  const __m128i vb = loadI(b);
  // PMULUDQ multiplies only lanes 0 and 2. The shifts on the next line bring lanes 1 and 3 down
  // for the second multiply.
  const __m128i even = _mm_mul_epu32(va, vb);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(va, 32), _mm_srli_epi64(vb, 32));
  // Each shuffle moves the upper halves of its two products into the low lanes; the unpack then
  // interleaves them back to element order 0, 1, 2, 3.
  const __m128i high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                                          _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
  // PACKSSDW saturates as signed, so 0x00009000 would become 0x7fff. Sign-extended to 0xffff9000
  // it packs to 0x9000, the bits the scalar loop stores.
  return _mm_srai_epi32(_mm_slli_epi32(high, 16), 16);
}

} // namespace

// The upper half of each product is truncated to 16 bits, not clamped: 2^24 x 2^24 has the upper
// half 65536 and is stored as 0. Products must stay below 2^48 to keep their value.
void highWordsRow(const uint32_t *a, const uint32_t *b, uint16_t *out, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm_packs_epi32(highWords4(a + i, b + i), highWords4(a + i + 4, b + i + 4)));
  for (; i < n; ++i)
    out[i] = uint16_t((uint64_t(a[i]) * uint64_t(b[i])) >> 32);
}

void multiplyRowsAligned(const float *a, const float *b, float *out, int64_t n) {
  // The aligned loads and stores fault on other addresses. Rows under four values use only the
  // scalar loop, so their alignment does not matter.
  assert(n < 4 || (isAligned16(a) && isAligned16(b) && isAligned16(out)));
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_store_ps(out + i, _mm_mul_ps(_mm_load_ps(a + i), _mm_load_ps(b + i)));
  for (; i < n; ++i)
    out[i] = a[i] * b[i];
}

// Grey is (r + 2g + b) >> 2, rounded down: 10, 20, 31 sum to 81 and give 20.
void greyBytesRow8(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i vr = loadI(r + i);
    const __m128i vg = loadI(g + i);
    const __m128i vb = loadI(b + i);
    // The weighted sum reaches 4 x 255 = 1020, so the bytes are widened to words before adding.
    // After the shift by 2 the maximum is 255 again and the pack loses nothing.
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(vr, zero), _mm_unpacklo_epi8(vb, zero)),
                                     _mm_slli_epi16(_mm_unpacklo_epi8(vg, zero), 1));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(vr, zero), _mm_unpackhi_epi8(vb, zero)),
                                     _mm_slli_epi16(_mm_unpackhi_epi8(vg, zero), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
  }
  for (; i < n; ++i)
    out[i] = uint8_t((r[i] + 2 * g[i] + b[i]) >> 2);
}

// Same weights as the 8-bit row. The shift of 10 divides by the weight sum 4 and by 256 in one
// truncation: three samples of 32768 sum to 131072 and give 128.
void greyBytesRow16(const uint16_t *r, const uint16_t *g, const uint16_t *b, uint8_t *out, int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i vr = loadI(r + i);
    const __m128i vg = loadI(g + i);
    const __m128i vb = loadI(b + i);
    // The sum can reach 262140, which does not fit a word, hence the 32-bit lanes.
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(vr, zero), _mm_unpacklo_epi16(vb, zero)),
                                     _mm_slli_epi32(_mm_unpacklo_epi16(vg, zero), 1));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(vr, zero), _mm_unpackhi_epi16(vb, zero)),
                                     _mm_slli_epi32(_mm_unpackhi_epi16(vg, zero), 1));
    // At most 4 x 65535 >> 10 = 255, so the signed packs never clip.
    const __m128i words = _mm_packs_epi32(_mm_srli_epi32(lo, 10), _mm_srli_epi32(hi, 10));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(words, zero));
  }
  for (; i < n; ++i) {
    const uint32_t v = (uint32_t(r[i]) + 2 * uint32_t(g[i]) + uint32_t(b[i])) >> 10;
    out[i] = uint8_t(v > 255 ? 255 : v);
  }
}

namespace {

// round(clamp(v, 0, 255)) of four floats, clamp first (MAXPS order: NaN gives 0).
inline __m128i clampRoundBytes(__m128 v) {
  // Clamping first matters because a float beyond the int range converts to 0x80000000. The
  // conversion follows the current rounding mode; under the default, ties go to even, so 2.5 gives
  // 2.
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

} // namespace

// Unlike the integer rows this one rounds: 0, 1, 1 gives 3 x 0.25 = 0.75 and so 1, where the byte
// row gives 0. Both loops add in the order (2g + r) + b, since float addition depends on grouping.
void greyBytesRowFloat(const float *r, const float *g, const float *b, uint8_t *out, int64_t n) {
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 quarter = _mm_set1_ps(0.25f);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
      const int64_t j = i + 4 * h;
      const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, _mm_loadu_ps(g + j)), _mm_loadu_ps(r + j)),
                                    _mm_loadu_ps(b + j));
      q[h] = clampRoundBytes(_mm_mul_ps(sum, quarter));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_setzero_si128()));
  }
  for (; i < n; ++i)
    out[i] = uint8_t(clampRoundByte(((2.0f * g[i] + r[i]) + b[i]) * 0.25f));
}

// The weights are applied as given, without dividing by their sum. Each group is loaded before it
// is stored, so out may be the same row as an input. The tail keeps the grouping (a + b) + c of
// the vector loop.
void mixThreeRows(const float *a, const float *b, const float *c, float *out, int64_t n, float wa, float wb,
                  float wc) {
  const __m128 va = _mm_set1_ps(wa);
  const __m128 vb = _mm_set1_ps(wb);
  const __m128 vc = _mm_set1_ps(wc);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 ab = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a + i), va), _mm_mul_ps(_mm_loadu_ps(b + i), vb));
    _mm_storeu_ps(out + i, _mm_add_ps(ab, _mm_mul_ps(_mm_loadu_ps(c + i), vc)));
  }
  for (; i < n; ++i)
    out[i] = (a[i] * wa + b[i] * wb) + c[i] * wc;
}

namespace {

// sign(x) |x|^exponent of four floats: log2 from the mantissa by a rational in z = 2(m - 1)/(m + 1),
// exp2 from a Pade form in the fraction r = y - floor(y + 0.5); the two rational divisions take
// the reciprocal estimate.
inline __m128 signedPower4(__m128 x, __m128 exponent) {
  const __m128 signBits = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u))));
  // Zero and denormals are raised to the smallest normal float, so the exponent field read below
  // is valid and no logarithm of 0 arises.
  const __m128 e = _mm_max_ps(_mm_and_ps(x, absMask()), _mm_set1_ps(1.17549435e-38f));
  const __m128i bits = _mm_castps_si128(e);
  // Splits e into 2^expo times m with m in [1, 2): 10 gives expo 3 and m = 1.25.
  const __m128 expo = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  const __m128 m = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 z = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(m, one)), _mm_add_ps(m, one));
  const __m128 h = _mm_mul_ps(z, z);
  const __m128 num = _mm_mul_ps(
      h, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.7895803f), h), _mm_set1_ps(16.386665f)), h),
                    _mm_set1_ps(64.141f)));
  const __m128 den =
      _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-35.67228f), h), _mm_set1_ps(312.09378f)), h),
                 _mm_set1_ps(769.69196f));
  const __m128 log2e = _mm_set1_ps(1.442695f);
  // The leading term is z times 1 / ln 2, and the rational adds the higher-order part. For m =
  // 1.25, z is 0.2222, the terms are about 0.3206 and 0.0013, and their sum 0.3219 is log2(1.25).
  const __m128 log2x = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(num, _mm_rcp_ps(den)), z), log2e), _mm_mul_ps(z, log2e)), expo);

  // Within +-127.5 the power of two below stays a normal float or exactly 0.
  const __m128 y = _mm_min_ps(_mm_max_ps(_mm_mul_ps(exponent, log2x), _mm_set1_ps(-127.49999f)),
                              _mm_set1_ps(127.49999f));
  // floor(y + 0.5) from the truncation: one less where truncation went up (negative values).
  const __m128 half = _mm_add_ps(y, _mm_set1_ps(0.5f));
  __m128i li = _mm_cvttps_epi32(half);
  const __m128 below = _mm_cmpgt_ps(_mm_cvtepi32_ps(li), half);
  // A true comparison is all ones, which is -1 as an integer. For y = -1.3, half is -0.8 and
  // truncates to 0; 0 > -0.8, so li becomes -1 and r is -0.3.
  li = _mm_add_epi32(li, _mm_castps_si128(below));
  const __m128 l = _mm_cvtepi32_ps(li);
  const __m128 r = _mm_sub_ps(y, l);
  const __m128 r2 = _mm_mul_ps(r, r);
  const __m128 p = _mm_mul_ps(
      r, _mm_add_ps(_mm_mul_ps(r2, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.023093348f), r2), _mm_set1_ps(20.202066f))),
                    _mm_set1_ps(1513.9069f)));
  const __m128 q = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(233.1842f), r2), _mm_set1_ps(4368.2114f)), p);
  // This equals 1 + 2p / q, close to 2^r. At r = 0, p is 0 and the result is exactly 1, so the
  // reciprocal estimate adds no error for a whole y.
  const __m128 fraction = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), p), _mm_rcp_ps(q)), one);
  // Builds 2^li by writing the biased exponent directly: li = 3 gives 130 in the exponent field,
  // which is 8.0.
  const __m128 scaleL = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(li, _mm_set1_epi32(127)), 23));
  const __m128 magnitude = _mm_mul_ps(fraction, scaleL);
  // Zero input was raised to a tiny positive value above, and with exponent 0 would come out as 1.
  // The mask forces it back to 0.
  const __m128 nonZero = _mm_cmpneq_ps(x, _mm_setzero_ps());
  return _mm_or_ps(_mm_and_ps(magnitude, nonZero), signBits);
}

} // namespace

// Each result is outScale times the signed power of in * scale. A count of 10 fills elements 0 to
// 7 and leaves 8 and 9 untouched.
void signedPowerRow(const float *in, float *out, int64_t count, float scale, float exponent, float outScale) {
  // Whole groups only: a row shorter than four values is left to the caller's exact loop, never
  // read or written past its end.
  const __m128 s = _mm_set1_ps(scale);
  const __m128 ev = _mm_set1_ps(exponent);
  const __m128 os = _mm_set1_ps(outScale);
  for (int64_t i = 0; i + 4 <= count; i += 4)
    _mm_storeu_ps(out + i, _mm_mul_ps(signedPower4(_mm_mul_ps(_mm_loadu_ps(in + i), s), ev), os));
}

// Each channel becomes value * scale + offset, is optionally blended towards background, and is
// then packed. Only whole groups of four pixels are written.
void floatRgbRowToPixels(const float *r, const float *g, const float *b, const float *mask, uint32_t *out,
                         int64_t count, float scale, float offset, float background) {
  assert(count < 4 || (isAligned16(r) && isAligned16(g) && isAligned16(b) && isAligned16(out) &&
                       (mask == nullptr || isAligned16(mask))));
  const __m128 s = _mm_set1_ps(scale);
  const __m128 o = _mm_set1_ps(offset);
  const __m128 bg = _mm_set1_ps(background);
  const __m128 inv255 = _mm_set1_ps(1.0f / 255.0f);
  const float *channels[3] = {r, g, b};
  for (int64_t i = 0; i + 4 <= count; i += 4) {
    __m128 m = _mm_setzero_ps();
    __m128 rest = _mm_setzero_ps();
    if (mask != nullptr) {
      m = _mm_mul_ps(_mm_load_ps(mask + i), inv255);
      // The background share bg * (1 - m) is the same for all three channels, so it is computed
      // once. Mask 51 gives m = 0.2; a value of 200 over background 100 becomes 40 + 80 = 120.
      rest = _mm_sub_ps(bg, _mm_mul_ps(m, bg));
    }
    __m128i c[3];
    for (int ch = 0; ch < 3; ++ch) {
      __m128 v = _mm_add_ps(_mm_mul_ps(_mm_load_ps(channels[ch] + i), s), o);
      if (mask != nullptr)
        v = _mm_add_ps(_mm_mul_ps(v, m), rest);
      c[ch] = clampRoundBytes(v);
    }
    // Every channel is already within 0 to 255, so the shifted fields cannot overlap and the top
    // byte stays 0. Red 255, green 128, blue 0 gives 0x00ff8000.
    const __m128i pixels = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(c[0], 16), _mm_slli_epi32(c[1], 8)), c[2]);
    _mm_store_si128(reinterpret_cast<__m128i *>(out + i), pixels);
  }
}
