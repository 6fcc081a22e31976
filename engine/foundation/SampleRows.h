// Forward row copy and conversion of sample rows between 8-bit, 16-bit and float.
#pragma once

#include "engine/foundation/SampleType.h"

#include <cstdint>

/// Copies `count` bytes forward, 32 bytes a step; any alignment, ranges must not overlap.
/// `count` <= 0 copies nothing. Thread-safe.
void copyBytes(void *dst, const void *src, int64_t count);

/// Converts `rows` rows of `width` samples from `src` (type `srcType`) to `dst` (type `dstType`);
/// strides are bytes from row to row and may exceed the row. 8 <-> 16 bits shift by 8; float is on
/// the 8-bit scale (16-bit through 257), rounded to nearest-even and clamped into integer types,
/// NaN gives 0. A type other than 0, 1 or 2 does nothing. Thread-safe for disjoint destinations.
void convertSampleRows(const void *src, SampleType srcType, int64_t srcStride, void *dst, SampleType dstType,
                       int64_t dstStride, int64_t width, int64_t rows);

/// floats[i] = bytes[i], exactly.
void bytesRowToFloat(const uint8_t *bytes, float *floats, int64_t count);

/// bytes[i] = floats[i] rounded to nearest (ties to even) and clamped to 0 .. 255; NaN gives 0.
void floatRowToBytes(const float *floats, uint8_t *bytes, int64_t count);
