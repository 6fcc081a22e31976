// Block and row kernels on 8-bit, 16-bit and float data: SAD, block sums, weighted and blend
// accumulation, tile copies, normalising products, grey rows, the box high-pass, power curve and
// display pixels.
#pragma once

#include <cstdint>

// Plain functions without state: thread-safe for disjoint outputs, no allocation, no lock.
// Strides are in bytes. Integer results are exact; float results follow the evaluation order
// written beside each kernel. Where a processor without SSE4.1 takes another path, that path gives
// the same result.

/// Sum of |a - b| over 16 x 16 bytes (at most 65280).
uint16_t SAD16(const uint8_t *a, const uint8_t *b, int64_t stride);
/// Sum of |a - b| over 32 x 32 bytes.
uint32_t SAD32(const uint8_t *a, const uint8_t *b, int64_t stride);
/// SAD32 of one block against four: out[n] = SAD32(a, b[n], stride), each row of a read once.
void SAD32x4(const uint8_t *a, const uint8_t *const *b, int64_t stride, uint32_t *out);

/// SADs of 8 rows of `count` consecutive 8-byte strips: out[s] = sum of |a - b| over the 8 rows and
/// bytes 8 s .. 8 s + 7 (at most 16320 each).
void stripSADs8(const uint8_t *a, const uint8_t *b, int64_t stride, int64_t count, uint32_t *out);

/// Sum of 16 x 16 bytes (at most 65280).
uint16_t blockSum16Bytes(const uint8_t *block, int64_t stride);
/// Sum of 16 x 16 unsigned 16-bit values.
uint32_t blockSum16Words(const uint16_t *block, int64_t stride);
/// Sum of 16 x 16 floats: four 4-lane accumulators for columns 0-3, 4-7, 8-11, 12-15, rows in
/// order; then (first + second) + (third + fourth), and lanes (2 + 3) + (0 + 1).
float blockSum16Floats(const float *block, int64_t stride);
/// Sum of 32 x 32 floats in the same lane order; accumulator g takes columns 4g .. 4g + 3 and then
/// 16 + 4g .. 19 + 4g of each row.
float blockSum32Floats(const float *block, int64_t stride);

/// Asks the processor to fetch the first cache line of each of 16 rows; reads nothing.
void prefetchBlock16(const void *block, int64_t stride);

/// dst[i][j] = (src[i][j] * kernel[i][j]) * w + dst[i][j] over 16 x 16; kernel is 16 x 16 contiguous.
void accumulateWeightedBlock16(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                               const float *kernel, float w);
/// The same over 32 x 32 with a 32 x 32 kernel.
void accumulateWeightedBlock32(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                               const float *kernel, float w);

/// rows[i][column + j] += src[i][j] * weights[i][j] over 32 x 32, modulo 2^16.
void accumulateBlendBlockBytes(const uint8_t *src, int64_t srcStride, const uint16_t *weights,
                               uint16_t *const *rows, int64_t column);
/// rows[i][column + j] += src[i][j] * weights[i][j] over 32 x 32, modulo 2^32.
void accumulateBlendBlockWords(const uint16_t *src, int64_t srcStride, const uint32_t *weights,
                               uint32_t *const *rows, int64_t column);
/// rows[i][column + j] = src[i][j] * weights[i][j] + rows[i][column + j] over 32 x 32.
void accumulateBlendBlockFloats(const float *src, int64_t srcStride, const float *weights, float *const *rows,
                                int64_t column);

/// Copies 8 rows of 32 bytes (8 x 8 floats).
void copyTile8(const void *src, int64_t srcStride, void *dst, int64_t dstStride);
/// Copies 16 rows of 64 bytes (16 x 16 floats).
void copyTile16(const void *src, int64_t srcStride, void *dst, int64_t dstStride);

/// out[i] = min((a[i] * b[i]) >> 16, 255), the product unsigned.
void scaleWordsToBytesRow(const uint16_t *a, const uint16_t *b, uint8_t *out, int64_t n);
/// out[i] = low 16 bits of ((a[i] * b[i]) >> 32), the product in 64 bits.
void highWordsRow(const uint32_t *a, const uint32_t *b, uint16_t *out, int64_t n);
/// out[i] = a[i] * b[i]; rows 16-byte aligned once n >= 4.
void multiplyRowsAligned(const float *a, const float *b, float *out, int64_t n);

/// out[i] = (r[i] + 2 g[i] + b[i]) >> 2.
void greyBytesRow8(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint8_t *out, int64_t n);
/// out[i] = min((r[i] + 2 g[i] + b[i]) >> 10, 255).
void greyBytesRow16(const uint16_t *r, const uint16_t *g, const uint16_t *b, uint8_t *out, int64_t n);
/// out[i] = round(clamp(((2 g[i] + r[i]) + b[i]) * 0.25, 0, 255)), nearest with ties to even; the
/// clamp is done in float, so NaN gives 0 and +Inf 255.
void greyBytesRowFloat(const float *r, const float *g, const float *b, uint8_t *out, int64_t n);

/// Largest radius of boxHighPassStrip16: the 16-bit window sums stay below 32768.
constexpr int64_t kMaxHighPassRadius = 63;

/// For each of `rows` rows of a 16-byte-wide strip: dst = saturate(((sum * k) >> 16) + 128 - dst)
/// with sum the 16-bit vertical window of 2 radius + 1 source rows centred on src's row and
/// k = 65536 / (2 radius + 1); then src and dst move down one stride. That is 128 plus the box mean
/// of src minus the old dst. src and dst 16-byte aligned; 1 <= radius <= kMaxHighPassRadius; reads
/// the radius rows above the first row and below the last.
void boxHighPassStrip16(const uint8_t *src, uint8_t *dst, int64_t stride, int64_t rows, int64_t radius);

/// out[i] = (a[i] wa + b[i] wb) + c[i] wc.
void mixThreeRows(const float *a, const float *b, const float *c, float *out, int64_t n, float wa, float wb,
                  float wc);

/// out = sign(x) |x|^exponent * outScale with x = in * scale, by a polynomial log2 and exp2 with
/// reciprocal estimates, for groups of four: floor(count / 4) groups, nothing when count < 4 (the
/// caller converts the rest exactly). About 1e-3 relative.
void signedPowerRow(const float *in, float *out, int64_t count, float scale, float exponent, float outScale);

/// Display pixels (r << 16) | (g << 8) | b from float rows: v = value * scale + offset; with a mask
/// row, m = mask / 255 and v = v * m + (background - m * background); then clamped to 0 .. 255 in
/// float (NaN gives 0) and rounded to nearest, ties to even. Whole groups of four only (nothing for
/// count < 4); the caller converts the rest. Rows 16-byte aligned; `mask` may be null.
void floatRgbRowToPixels(const float *r, const float *g, const float *b, const float *mask, uint32_t *out,
                         int64_t count, float scale, float offset, float background);

namespace blockkernels {

// The two paths of accumulateBlendBlockWords (32-bit vector multiplication needs SSE4.1); exposed
// for the tests.
void accumulateBlendBlockWordsSSE2(const uint16_t *src, int64_t srcStride, const uint32_t *weights,
                                   uint32_t *const *rows, int64_t column);
void accumulateBlendBlockWordsSSE41(const uint16_t *src, int64_t srcStride, const uint32_t *weights,
                                    uint32_t *const *rows, int64_t column);

/// Whether the entries take the SSE4.1 paths.
bool useSSE41();

// The two paths of SAD32, equal for every input; exposed for the tests.
uint32_t SAD32SSE2(const uint8_t *a, const uint8_t *b, int64_t stride);
/// Only where useAVX2() is true.
uint32_t SAD32AVX2(const uint8_t *a, const uint8_t *b, int64_t stride);
/// Only where useAVX2() is true; SAD32x4 calls SAD32SSE2 four times elsewhere.
void SAD32x4AVX2(const uint8_t *a, const uint8_t *const *b, int64_t stride, uint32_t *out);

// The two paths of stripSADs8, equal for every input; exposed for the tests.
void stripSADs8SSE2(const uint8_t *a, const uint8_t *b, int64_t stride, int64_t count, uint32_t *out);
/// Only where useAVX2() is true.
void stripSADs8AVX2(const uint8_t *a, const uint8_t *b, int64_t stride, int64_t count, uint32_t *out);

// The two paths of the weighted accumulations and of blockSum32Floats, equal bit for bit (the same
// operations per element and lane, eight lanes at a time); exposed for the tests.
void accumulateWeightedBlock16SSE2(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                   const float *kernel, float w);
void accumulateWeightedBlock32SSE2(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                   const float *kernel, float w);
float blockSum32FloatsSSE2(const float *block, int64_t stride);
/// Only where useAVX2() is true.
void accumulateWeightedBlock16AVX2(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                   const float *kernel, float w);
void accumulateWeightedBlock32AVX2(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                   const float *kernel, float w);
float blockSum32FloatsAVX2(const float *block, int64_t stride);

/// Whether SAD32, stripSADs8, the weighted accumulations and blockSum32Floats take their AVX2 paths.
bool useAVX2();

} // namespace blockkernels
