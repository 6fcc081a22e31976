// Forward row copy, sample-type conversion of rows, and the scalar reference row kernels.
#include "engine/foundation/SampleRows.h"

#include "engine/foundation/SampleRowKernels.h"
#include "engine/foundation/SystemInfo.h"

#include <cstring>

namespace rowkernels {

// Converts and copies rows of samples, choosing between scalar and SSE4.1 kernels by a processor
// test made once. A conversion call validates both types, looks up one kernel in a table indexed
// by source and destination type, and runs it row by row at the given strides. Pairs of equal type
// go to the byte copy, so their count is in bytes, not samples. The scalar kernels define the
// results the vector ones must match, and those also use them for leftover samples.
bool useSSE41() {
#if defined(ZI_X86_ROW_KERNELS)
  // The flag never changes after detection; caching it keeps the per-row dispatch free.
  static const bool supported = hasSSE41();
  return supported;
#else
  return false;
#endif
}

// Out-of-range input saturates and ties go to even: -3 gives 0, 254.5 gives 254, 300 gives 255.
void floatToU8Scalar(const void *src, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    storeAt<uint8_t>(dst, i, uint8_t(roundClamped(loadAt<float>(src, i), 255.0f)));
}

// Scales before the clamp, so the limit applies on the 16-bit scale: 255.0 becomes 65535, and
// 256.0 is held there too.
void floatToU16Scalar(const void *src, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    storeAt<uint16_t>(dst, i, uint16_t(roundClamped(loadAt<float>(src, i) * kFloatToUInt16, 65535.0f)));
}

void u8ToFloatScalar(const void *src, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    storeAt<float>(dst, i, float(loadAt<uint8_t>(src, i)));
}

void u16ToFloatScalar(const void *src, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    storeAt<float>(dst, i, float(loadAt<uint16_t>(src, i)) * kUInt16ToFloat);
}

// A plain shift: 255 becomes 65280, not 65535. Shifting back in u16ToU8Scalar restores every 8-bit
// value exactly.
void u8ToU16Scalar(const void *src, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    storeAt<uint16_t>(dst, i, uint16_t(loadAt<uint8_t>(src, i) << 8));
}

// Drops the low byte without rounding, so 0x12FF gives 0x12.
void u16ToU8Scalar(const void *src, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    storeAt<uint8_t>(dst, i, uint8_t(loadAt<uint16_t>(src, i) >> 8));
}

} // namespace rowkernels

namespace {

using rowkernels::RowKernel;

// Rows further apart than this gap are not in the cache line stream: fetch the next one ahead.
constexpr int64_t kPrefetchGap = 128;
constexpr int64_t kPrefetchBytes = 256;

// Touches one address per 64 bytes, four in all. A prefetch is only a hint and does not fault, so
// rows shorter than 256 bytes need no special case.
void prefetchRow(const uint8_t *row) {
  for (int64_t offset = 0; offset < kPrefetchBytes; offset += 64)
    __builtin_prefetch(row + offset);
}

// Adapts copyBytes, which takes the destination first, to the kernel signature; count means bytes
// here.
void copyRowKernel(const void *src, void *dst, int64_t count) {
  copyBytes(dst, src, count);
}

// Kernel for one pair of types, indexed [from][to]; same-type pairs copy bytes.
RowKernel pickKernel(SampleType from, SampleType to) {
  using namespace rowkernels;
  const bool vector = useSSE41();
  // Rows and columns follow the numeric values of SampleType (8-bit, 16-bit, float), so
  // renumbering the enum means reordering both tables.
  static const RowKernel scalarKernels[3][3] = {
      {copyRowKernel, u8ToU16Scalar, u8ToFloatScalar},
      {u16ToU8Scalar, copyRowKernel, u16ToFloatScalar},
      {floatToU8Scalar, floatToU16Scalar, copyRowKernel},
  };
  static const RowKernel vectorKernels[3][3] = {
      {copyRowKernel, u8ToU16SSE41, u8ToFloatSSE41},
      {u16ToU8SSE41, copyRowKernel, u16ToFloatSSE41},
      {floatToU8SSE41, floatToU16SSE41, copyRowKernel},
  };
  // Indexes without a check: callers must have rejected invalid types before.
  return vector ? vectorKernels[from][to] : scalarKernels[from][to];
}

} // namespace

// Works in three stages of 32, 4 and 1 bytes: a count of 71 takes two blocks, one 4-byte step and
// three single bytes.
void copyBytes(void *dst, const void *src, int64_t count) {
  uint8_t *d = static_cast<uint8_t *>(dst);
  const uint8_t *s = static_cast<const uint8_t *>(src);
  if (count <= 0)
    return;
#if defined(ZI_X86_ROW_KERNELS)
  // One loop per alignment combination so each uses the fastest load and store it can.
  const bool srcAligned = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
  const bool dstAligned = (reinterpret_cast<uintptr_t>(d) & 15) == 0;
  const int64_t blocks = count / 32;
  // The aligned load and store fault on an address that is not a multiple of 16. Steps of 32 keep
  // the alignment found at the start, so one test covers the whole loop.
  if (srcAligned && dstAligned) {
    for (int64_t i = 0; i < blocks; ++i, s += 32, d += 32) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(s));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 16));
      _mm_store_si128(reinterpret_cast<__m128i *>(d), a);
      _mm_store_si128(reinterpret_cast<__m128i *>(d + 16), b);
    }
  } else if (srcAligned) {
    for (int64_t i = 0; i < blocks; ++i, s += 32, d += 32) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(s));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), a);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), b);
    }
  } else if (dstAligned) {
    for (int64_t i = 0; i < blocks; ++i, s += 32, d += 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
      _mm_store_si128(reinterpret_cast<__m128i *>(d), a);
      _mm_store_si128(reinterpret_cast<__m128i *>(d + 16), b);
    }
  } else {
    for (int64_t i = 0; i < blocks; ++i, s += 32, d += 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), a);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), b);
    }
  }
  count -= blocks * 32;
#else
  // Leaves s, d and count as the vector loops do, so the tail below serves both builds.
  const int64_t blocks = count / 32;
  std::memcpy(d, s, size_t(blocks * 32));
  s += blocks * 32;
  d += blocks * 32;
  count -= blocks * 32;
#endif
  // Goes through memcpy because s and d may have any alignment here.
  for (; count >= 4; count -= 4, s += 4, d += 4)
    std::memcpy(d, s, 4);
  for (; count > 0; --count)
    *d++ = *s++;
}

void convertSampleRows(const void *src, SampleType srcType, int64_t srcStride, void *dst, SampleType dstType,
                       int64_t dstStride, int64_t width, int64_t rows) {
  if (!isValidSampleType(srcType) || !isValidSampleType(dstType) || width <= 0 || rows <= 0)
    return;
  // Chosen once per call, since the types are the same for all rows.
  const RowKernel kernel = pickKernel(srcType, dstType);
  // Same-type kernels copy bytes, the others count samples.
  const int64_t count = srcType == dstType ? width * sampleBytes[srcType] : width;
  // Measures the unused bytes between the end of one row and the start of the next: 100 floats
  // with a stride of 528 leave 128, just enough to prefetch. A negative stride never does.
  const bool prefetch = srcStride - width * sampleBytes[srcType] >= kPrefetchGap;
  const uint8_t *srcBase = static_cast<const uint8_t *>(src);
  uint8_t *dstBase = static_cast<uint8_t *>(dst);
  // Row addresses are formed only for rows that exist.
  for (int64_t y = 0; y < rows; ++y) {
    if (prefetch && y + 1 < rows)
      prefetchRow(srcBase + (y + 1) * srcStride);
    // Offsets are computed from y in 64 bits, so large planes do not overflow and a negative
    // stride walks upwards from src or dst.
    kernel(srcBase + y * srcStride, dstBase + y * dstStride, count);
  }
}

// Needs no clamp, as every 8-bit value has an exact float.
void bytesRowToFloat(const uint8_t *bytes, float *floats, int64_t count) {
  if (rowkernels::useSSE41())
    rowkernels::u8ToFloatSSE41(bytes, floats, count);
  else
    rowkernels::u8ToFloatScalar(bytes, floats, count);
}

// The range and NaN handling sits in the kernels, so any float may be passed in.
void floatRowToBytes(const float *floats, uint8_t *bytes, int64_t count) {
  if (rowkernels::useSSE41())
    rowkernels::floatToU8SSE41(floats, bytes, count);
  else
    rowkernels::floatToU8Scalar(floats, bytes, count);
}
