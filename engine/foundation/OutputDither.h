// Quantisation of float rows back to 8-bit or 16-bit samples with the product's fixed dither.
#pragma once

#include "engine/foundation/SampleType.h"

#include <cstdint>

constexpr int64_t kOutputDitherTableSize = 16384;
/// The processor path reads four sub-tables of this many entries; the GPU path all of them.
constexpr int64_t kOutputDitherSubTableSize = 256;

/// Dither offsets in 8-bit steps, multiples of 1/256 in [-63/256, 64/256]; 16-byte aligned.
/// Filled once at program load by initOutputDitherTable and read-only afterwards.
alignas(16) extern float outputDitherTable[kOutputDitherTableSize];

/// Fills outputDitherTable from its fixed generator; runs at load. Calling it again rewrites the
/// same values.
void initOutputDitherTable();

/// Converts `rows` rows of `width` floats (8-bit scale) at `src` to `dst` as `dstType`: 8-bit with
/// the table's offsets, 16-bit with two random bits per sample, float copied bit for bit. Strides
/// are bytes from row to row. The dither restarts from a fixed seed on every call, so the same
/// input gives the same bytes. NaN gives 0, values beyond the range the maximum. Any other type
/// does nothing. Thread-safe for disjoint destinations.
void quantizeFloatRows(const float *src, int64_t srcStride, void *dst, SampleType dstType, int64_t dstStride,
                       int64_t width, int64_t rows);

/// dst[i] = clamp(round(src[i] + table[(start + i) mod 256]), 0, 255), ties to even; `table` is a
/// 256-entry sub-table and `start` a multiple of 8. NaN gives 0.
void floatRowToBytesDithered(const float *src, const float *table, int64_t start, uint8_t *dst, int64_t count);
