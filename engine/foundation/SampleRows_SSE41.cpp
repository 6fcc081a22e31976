// SSE4.1 variants of the sample row kernels; each equals its scalar reference for every input.
#include "engine/foundation/SampleRowKernels.h"

#if defined(ZI_X86_ROW_KERNELS)

// Vector versions of the row kernels, each built for SSE4.1 by a function attribute so that other
// code keeps the baseline instruction set. Each handles blocks of 8 or 16 samples with unaligned
// loads and stores, then passes the remaining samples, with pointers advanced by the sample sizes,
// to its scalar counterpart. They do not test the processor themselves; the caller does that
// first. On other processors the same names simply forward to the scalar kernels.
#define ZI_SSE41 __attribute__((target("sse4.1")))

namespace rowkernels {

namespace {

// max(v, 0) first: MAXPS returns its second operand when the first is NaN, so NaN becomes 0 and
// the conversion never sees a value outside the integer range.
ZI_SSE41 inline __m128i clampRound(__m128 v, __m128 hi) {
  // The operand order matters: with zero first in the max, a NaN would pass through. The
  // conversion rounds by the current processor mode, by default to nearest with ties to even, like
  // the scalar code.
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), hi));
}

// Takes a byte address because rows need not be aligned to 4 bytes, let alone 16.
ZI_SSE41 inline __m128 loadFloats(const uint8_t *p) {
  return _mm_loadu_ps(reinterpret_cast<const float *>(p));
}

} // namespace

ZI_SSE41 void floatToU8SSE41(const void *src, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const __m128 hi = _mm_set1_ps(255.0f);
  int64_t i = 0;
  // Runs only while a full block remains: a count of 19 takes two blocks and leaves 3 samples to
  // the scalar kernel.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = clampRound(loadFloats(s + 4 * i), hi);
    const __m128i b = clampRound(loadFloats(s + 4 * i + 16), hi);
    // The lanes already hold 0 to 255, so neither saturating pack changes a value; the zero
    // operand just fills the unused upper half.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
    // Writes exactly 8 bytes; a full 16-byte store would run past the block and could overwrite
    // memory after the row.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), bytes);
  }
  floatToU8Scalar(s + 4 * i, d + i, count - i);
}

ZI_SSE41 void floatToU16SSE41(const void *src, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const __m128 hi = _mm_set1_ps(65535.0f);
  const __m128 scale = _mm_set1_ps(kFloatToUInt16);
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Multiplies before clamping, in the same order as the scalar kernel, so both round the same
    // product.
    const __m128i a = clampRound(_mm_mul_ps(loadFloats(s + 4 * i), scale), hi);
    const __m128i b = clampRound(_mm_mul_ps(loadFloats(s + 4 * i + 16), scale), hi);
    // The unsigned 32-to-16-bit pack is the SSE4.1 instruction needed here; the signed one would
    // cap values at 32767.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i), _mm_packus_epi32(a, b));
  }
  floatToU16Scalar(s + 4 * i, d + 2 * i, count - i);
}

ZI_SSE41 void u8ToFloatSSE41(const void *src, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    float *out = reinterpret_cast<float *>(d + 4 * i);
    // Widens only the lowest four bytes of v, so the next three lines shift the following groups
    // of four down first.
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)));
    _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4))));
    _mm_storeu_ps(out + 8, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8))));
    _mm_storeu_ps(out + 12, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12))));
  }
  u8ToFloatScalar(s + i, d + 4 * i, count - i);
}

ZI_SSE41 void u16ToFloatSSE41(const void *src, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const __m128 scale = _mm_set1_ps(kUInt16ToFloat);
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i));
    // Interleaving with zero extends each sample without sign, so 65535 stays 65535 instead of
    // becoming -1.
    const __m128 lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    const __m128 hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
    _mm_storeu_ps(reinterpret_cast<float *>(d + 4 * i), _mm_mul_ps(lo, scale));
    _mm_storeu_ps(reinterpret_cast<float *>(d + 4 * i + 16), _mm_mul_ps(hi, scale));
  }
  u16ToFloatScalar(s + 2 * i, d + 4 * i, count - i);
}

ZI_SSE41 void u8ToU16SSE41(const void *src, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    // A zero low byte under each sample byte is the shift left by 8.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i), _mm_unpacklo_epi8(zero, v));
    // The low half of v gave the first 8 outputs; the high half gives the next 8, 16 bytes further
    // on.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i + 16), _mm_unpackhi_epi8(zero, v));
  }
  u8ToU16Scalar(s + i, d + 2 * i, count - i);
}

ZI_SSE41 void u16ToU8SSE41(const void *src, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // The shift must come before the pack, which saturates: 0x1234 has to become 0x12, while
    // packed unshifted it would give 255.
    const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i)), 8);
    const __m128i b = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i + 16)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(a, b));
  }
  u16ToU8Scalar(s + 2 * i, d + i, count - i);
}

ZI_SSE41 void ditherFloatToU8SSE41(const void *src, const float *table, int64_t start, void *dst, int64_t count) {
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  int64_t i = 0;
  // Eight table entries in a row exist only when the start is a multiple of 8 (the contract);
  // any other start goes sample by sample.
  if ((start & 7) == 0) {
    const __m128 hi = _mm_set1_ps(255.0f);
    for (; i + 8 <= count; i += 8) {
      // With start and i multiples of 8 the index is at most 248, so the eight entries read end at
      // 255 and never cross the table's end. A start of 504 reads from entry 248.
      const float *entries = table + ((start + i) & 255);
      const __m128 a = _mm_add_ps(loadFloats(s + 4 * i), _mm_loadu_ps(entries));
      const __m128 b = _mm_add_ps(loadFloats(s + 4 * i + 16), _mm_loadu_ps(entries + 4));
      // Clamps after the table value is added, so a sum below 0 or above 255 saturates rather than
      // wraps.
      const __m128i bytes =
          _mm_packus_epi16(_mm_packs_epi32(clampRound(a, hi), clampRound(b, hi)), _mm_setzero_si128());
      _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), bytes);
    }
  }
  // Passes start + i so the pattern continues without a jump: start 8 and count 19 resume at entry
  // 24. For a start that is not a multiple of 8, i is still 0 and the whole row is done here.
  ditherFloatToU8Scalar(s + 4 * i, table, start + i, d + i, count - i);
}

} // namespace rowkernels

#else

namespace rowkernels {

// These definitions are needed even though useSSE41() is false in this build: the kernel table and
// the row helpers name them, so linking depends on them.
void floatToU8SSE41(const void *src, void *dst, int64_t count) {
  floatToU8Scalar(src, dst, count);
}
void floatToU16SSE41(const void *src, void *dst, int64_t count) {
  floatToU16Scalar(src, dst, count);
}
void u8ToFloatSSE41(const void *src, void *dst, int64_t count) {
  u8ToFloatScalar(src, dst, count);
}
void u16ToFloatSSE41(const void *src, void *dst, int64_t count) {
  u16ToFloatScalar(src, dst, count);
}
void u8ToU16SSE41(const void *src, void *dst, int64_t count) {
  u8ToU16Scalar(src, dst, count);
}
void u16ToU8SSE41(const void *src, void *dst, int64_t count) {
  u16ToU8Scalar(src, dst, count);
}
// Hands start on unchanged; the scalar kernel does the wrap at 256 itself.
void ditherFloatToU8SSE41(const void *src, const float *table, int64_t start, void *dst, int64_t count) {
  ditherFloatToU8Scalar(src, table, start, dst, count);
}

} // namespace rowkernels

#endif
