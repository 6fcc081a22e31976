// Plain scalar references of the filter's row and block kernels, written from their formulas, for
// the tests and benchmarks. Slow on purpose: one sample at a time, no vector code.
#pragma once

#include <cstdint>

namespace kernelref {

// MINPS / MAXPS as the kernels evaluate them: the second operand unless the first is strictly
// smaller (larger).
float minps(float a, float b);
float maxps(float a, float b);
/// round(clamp(x, 0, 255)) with the clamp first: NaN 0, +Inf 255; nearest with ties to even.
uint8_t clampRoundByte(float x);

// ---- Float row kernels ----
void boxFilterRow(const float *src, float *dst, int64_t length, int64_t r, bool zeroBorder);
/// The same window mean of one line in double precision (the accuracy yardstick).
void boxFilterRowDouble(const float *src, double *dst, int64_t length, int64_t r, bool zeroBorder);
void threeTapMeanRow(const float *src, float *dst, int64_t length, bool zeroBorder);

// The exact forms of the element-wise kernels.
float sqrtAbs(float x);
float attenuate(float a, float b, float t);
float attenuateSquared(float a, float b, float t);
/// The bounds rangeMapRow maps from: an empty or nearly empty range widened outward.
void rangeMapBounds(float inLo, float inHi, float &lo, float &hi);
float rangeMap(float x, float inLo, float inHi, float outLo, float outHi);

// Sums in four lanes over steps of 4 (lane i takes samples 4k + i), lanes (0 + 1) + (2 + 3), then
// the remaining samples in order.
float rowMean(const float *src, int64_t n);
float rowRmsDeviation(const float *src, int64_t n, float m);
float blockRmsDeviation32(const float *block, int64_t strideBytes, float m);
int64_t countAtMost(const float *src, int64_t n, float t);
void rowMinMax(const float *src, float *outMin, float *outMax, int64_t n);
void argmaxAcrossPlanes(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                        int64_t planeCount);

void halveRowPair(const float *src, float *dst, int64_t n);
void upsampleBlock2x(const float *src, float *dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                     bool leftEdge, bool rightEdge);
void affineRowToBytes(const float *src, uint8_t *dst, int64_t n, float scale, float offset);

// ---- Block kernels (strides in bytes) ----
uint32_t sad(const uint8_t *a, const uint8_t *b, int64_t stride, int size);
/// Block sum of floats in the kernels' lane order (size 16 or 32).
float blockSumFloats(const float *block, int64_t stride, int size);
void accumulateWeightedBlock(const float *src, int64_t srcStride, float *dst, int64_t dstStride, const float *kernel,
                             float w, int size);
uint8_t scaleWordsToByte(uint16_t a, uint16_t b);
uint8_t greyByte8(uint8_t r, uint8_t g, uint8_t b);
uint8_t greyByte16(uint16_t r, uint16_t g, uint16_t b);
uint8_t greyByteFloat(float r, float g, float b);
/// One strip of boxHighPassStrip16 computed per sample from its formula.
void boxHighPassStrip16(const uint8_t *src, uint8_t *dst, int64_t stride, int64_t rows, int64_t radius);
/// signedPowerRow's formula for one value with exact divisions.
float signedPower(float in, float scale, float exponent, float outScale);
uint32_t floatRgbToPixel(float r, float g, float b, const float *mask, float scale, float offset, float background);

} // namespace kernelref
