// Scalar reference and SSE4.1 variants of the sample row kernels; the public entries pick one.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZI_X86_ROW_KERNELS 1
#else
#include <cmath>
#endif

namespace rowkernels {

/// Whether the public entries use the SSE4.1 variants (the processor has SSE4.1).
bool useSSE41();

/// Rounds to nearest, ties to even (the processor's default mode, as the vector conversions do).
inline int32_t roundToNearestEven(float x) {
#if defined(ZI_X86_ROW_KERNELS)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  return int32_t(std::nearbyint(x));
#endif
}

/// clamp(round(x), 0, hi) computed without leaving the integer range: the clamp happens in float
/// first, NaN gives 0 and anything above `hi` gives `hi`. `hi` is an integer-valued float.
inline int32_t roundClamped(float x, float hi) {
  if (!(x > 0.0f))
    return 0;
  if (x > hi)
    x = hi;
  return roundToNearestEven(x);
}

// The float nearest 1/257: 16-bit 65535 becomes float 255.
constexpr float kUInt16ToFloat = 0.0038910506f;
constexpr float kFloatToUInt16 = 257.0f;

template <typename T> inline T loadAt(const void *base, int64_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t *>(base) + index * int64_t(sizeof(T)), sizeof(T));
  return value;
}

template <typename T> inline void storeAt(void *base, int64_t index, T value) {
  std::memcpy(static_cast<uint8_t *>(base) + index * int64_t(sizeof(T)), &value, sizeof(T));
}

// Rows may sit at any byte address (a stride need not be a multiple of the sample size), so the
// kernels take untyped pointers and never dereference a misaligned typed pointer.
void floatToU8Scalar(const void *src, void *dst, int64_t count);
void floatToU16Scalar(const void *src, void *dst, int64_t count);
void u8ToFloatScalar(const void *src, void *dst, int64_t count);
void u16ToFloatScalar(const void *src, void *dst, int64_t count);
void u8ToU16Scalar(const void *src, void *dst, int64_t count);
void u16ToU8Scalar(const void *src, void *dst, int64_t count);
/// dst[i] = clamp(round(src[i] + table[(start + i) mod 256]), 0, 255); NaN gives 0.
void ditherFloatToU8Scalar(const void *src, const float *table, int64_t start, void *dst, int64_t count);

// Equal to the scalar ones for every input; call only when useSSE41() is true.
void floatToU8SSE41(const void *src, void *dst, int64_t count);
void floatToU16SSE41(const void *src, void *dst, int64_t count);
void u8ToFloatSSE41(const void *src, void *dst, int64_t count);
void u16ToFloatSSE41(const void *src, void *dst, int64_t count);
void u8ToU16SSE41(const void *src, void *dst, int64_t count);
void u16ToU8SSE41(const void *src, void *dst, int64_t count);
void ditherFloatToU8SSE41(const void *src, const float *table, int64_t start, void *dst, int64_t count);

/// Signature shared by the conversion kernels, for dispatch tables.
using RowKernel = void (*)(const void *src, void *dst, int64_t count);

} // namespace rowkernels
