// Output quantisation of float rows: the dither table, the 8-bit and 16-bit dithered paths.
#include "engine/foundation/OutputDither.h"

#include "engine/foundation/FixedGenerators.h"
#include "engine/foundation/SampleRowKernels.h"
#include "engine/foundation/SampleRows.h"

alignas(16) float outputDitherTable[kOutputDitherTableSize];

namespace {

// Rows further apart than this gap are prefetched ahead of their conversion.
constexpr int64_t kPrefetchGap = 128;
constexpr int64_t kPrefetchBytes = 256;
// Sub-tables of the 8-bit path: row y uses sub-table y mod 4.
constexpr int64_t kDitherSubTables = 4;

// Built at load, before any host call can quantise.
const bool tableBuilt = (initOutputDitherTable(), true);

void prefetchRow(const uint8_t *row) {
  for (int64_t offset = 0; offset < kPrefetchBytes; offset += 64)
    __builtin_prefetch(row + offset);
}

// 16-bit output: q = floor((round(1028 v) + r - 1) / 4) with r two reservoir bits, clamped.
// The product is clamped in float before rounding: far outside 0 .. 65535 the result is the
// same clamp, and NaN, infinities and huge values never reach the integer conversion.
inline uint16_t ditherToU16(float v, uint32_t r) {
  // 4 x 257: quarter steps of the 16-bit scale.
  float x = v * 1028.0f;
  if (!(x > -8.0f)) // also NaN
    x = -8.0f;
  if (x > 262152.0f) // 4 x 65538: rounds above 65535 for every r
    x = 262152.0f;
  const int32_t q = (rowkernels::roundToNearestEven(x) + int32_t(r) - 1) >> 2;
  return uint16_t(q < 0 ? 0 : (q > 65535 ? 65535 : q));
}

void quantizeToU8(const uint8_t *src, int64_t srcStride, uint8_t *dst, int64_t dstStride, int64_t width, int64_t rows,
                  bool prefetch) {
  const bool vector = rowkernels::useSSE41();
  FixedGenerator generator(kCallDitherSeed);
  int64_t offset = 0;
  for (int64_t y = 0; y < rows; ++y) {
    if (prefetch && y + 1 < rows)
      prefetchRow(src + (y + 1) * srcStride);
    const float *table = outputDitherTable + (y % kDitherSubTables) * kOutputDitherSubTableSize;
    if (vector)
      rowkernels::ditherFloatToU8SSE41(src + y * srcStride, table, offset, dst + y * dstStride, width);
    else
      rowkernels::ditherFloatToU8Scalar(src + y * srcStride, table, offset, dst + y * dstStride, width);
    // Multiples of 8 below 256: vector steps never wrap inside the sub-table.
    offset = (offset + (generator.word() & 127) + 8) & 248;
    generator.step();
  }
}

void quantizeToU16(const uint8_t *src, int64_t srcStride, uint8_t *dst, int64_t dstStride, int64_t width, int64_t rows,
                   bool prefetch) {
  FixedGenerator generator(kCallDitherSeed);
  uint32_t reservoir = generator.word();
  for (int64_t y = 0; y < rows; ++y) {
    if (prefetch && y + 1 < rows)
      prefetchRow(src + (y + 1) * srcStride);
    const uint8_t *srcRow = src + y * srcStride;
    uint8_t *dstRow = dst + y * dstStride;
    for (int64_t x = width - 1; x >= 0; --x) {
      const uint32_t r = reservoir & 3;
      reservoir >>= 2;
      const float v = rowkernels::loadAt<float>(srcRow, x);
      rowkernels::storeAt<uint16_t>(dstRow, x, ditherToU16(v, r));
      if (reservoir == 0)
        reservoir = generator.step();
    }
  }
}

} // namespace

namespace rowkernels {

void ditherFloatToU8Scalar(const void *src, const float *table, int64_t start, void *dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float v = loadAt<float>(src, i) + table[(start + i) & 255];
    storeAt<uint8_t>(dst, i, uint8_t(roundClamped(v, 255.0f)));
  }
}

} // namespace rowkernels

void initOutputDitherTable() {
  FixedGenerator generator(kDitherTableSeed);
  for (int64_t k = 0; k < kOutputDitherTableSize; ++k) {
    for (int step = 0; step < kDitherTableStepsPerEntry; ++step)
      generator.step();
    const int32_t r = int32_t(generator.word() & 127);
    outputDitherTable[k] = float(r - 63) / 256.0f;
  }
}

void floatRowToBytesDithered(const float *src, const float *table, int64_t start, uint8_t *dst, int64_t count) {
  if (rowkernels::useSSE41())
    rowkernels::ditherFloatToU8SSE41(src, table, start, dst, count);
  else
    rowkernels::ditherFloatToU8Scalar(src, table, start, dst, count);
}

void quantizeFloatRows(const float *src, int64_t srcStride, void *dst, SampleType dstType, int64_t dstStride,
                       int64_t width, int64_t rows) {
  (void)tableBuilt;
  if (!isValidSampleType(dstType) || width <= 0 || rows <= 0)
    return;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
  uint8_t *d = static_cast<uint8_t *>(dst);
  const bool prefetch = srcStride - width * 4 >= kPrefetchGap;
  switch (dstType) {
  case kSampleUInt8:
    quantizeToU8(s, srcStride, d, dstStride, width, rows, prefetch);
    break;
  case kSampleUInt16:
    quantizeToU16(s, srcStride, d, dstStride, width, rows, prefetch);
    break;
  case kSampleFloat:
    convertSampleRows(src, kSampleFloat, srcStride, dst, kSampleFloat, dstStride, width, rows);
    break;
  }
}
