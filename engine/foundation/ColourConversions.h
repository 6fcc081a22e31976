// RGB float planes to the filter's colour modes and back, with their noise variance matrices.
#pragma once

#include <cstdint>

/// Colour modes of a device noise profile: 0 R, G, B unchanged; 1 luminance Y and chrominance Cr, Cb;
/// 2 mean M and the opponent differences O1, O2. Planes are float arrays on the 0..255 scale; the
/// chrominance and opponent channels are signed. Every conversion may run in place (outputs equal to
/// inputs): the inputs of a sample are read before its outputs are written. All functions are pure and
/// thread-safe for distinct outputs.
constexpr int32_t kColourModeCount = 3;

/// Three planes in, three planes out, `count` samples each.
using ColourConversionFn = void (*)(const float *in0, const float *in1, const float *in2, float *out0, float *out1,
                                    float *out2, int64_t count);

/// Writes the 3 × 3 matrix row by row; m[i][j] is the squared weight of input colour j (R, G, B) in
/// output channel i, so independent input noise of variances vR, vG, vB gives channel i the variance
/// m[i][0]·vR + m[i][1]·vG + m[i][2]·vB.
using VarianceMatrixFn = void (*)(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                                  float *m21, float *m22);

/// The first (intensity-like) channel of a mode only.
using SinglePlaneConversionFn = void (*)(const float *in0, const float *in1, const float *in2, float *out,
                                         int64_t count);

// The mode comes from profile files, so these accessors stop the program with a fatal assertion for a
// mode outside 0..2 rather than index past their tables.
ColourConversionFn forwardConversions(int32_t mode);
ColourConversionFn inverseConversions(int32_t mode);
VarianceMatrixFn varianceMatrices(int32_t mode);
SinglePlaneConversionFn singlePlaneConversions(int32_t mode);

/// Weights of the level noise mix: c[r][k] weighs channel k in output r, row r of the variance matrix
/// `m` times each channel's squared level noise `v2`, normalised. Where the noise values are zero or
/// unusable (profiles come from files), the matrix row's own weights, as for equal noise.
void levelNoiseMixCoefficients(const float m[3][3], const float v2[3], float c[3][3]);

// Mode 0.
void copyThreePlanes(const float *in0, const float *in1, const float *in2, float *out0, float *out1, float *out2,
                     int64_t count);
void identityVarianceMatrix(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                            float *m21, float *m22);
/// out = in1, the green plane.
void copyPlane(const float *in0, const float *in1, const float *in2, float *out, int64_t count);

// Mode 1: Y = (0.2989 R + 0.5866 G) + 0.1145 B, Cr = (R - Y) × 0.713165, Cb = (B - Y) × 0.5646527.
void convertRgbToLumaChroma(const float *r, const float *g, const float *b, float *y, float *cr, float *cb,
                            int64_t count);
void convertLumaChromaToRgb(const float *y, const float *cr, const float *cb, float *r, float *g, float *b,
                            int64_t count);
void lumaChromaVarianceMatrix(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                              float *m21, float *m22);
void computeLumaPlane(const float *r, const float *g, const float *b, float *y, int64_t count);

// Mode 2: M = ((G + R) + B) / 3, O1 = (R - M) × 0.75, O2 = (B - M) × 0.75.
void convertRgbToOpponent(const float *r, const float *g, const float *b, float *m, float *o1, float *o2,
                          int64_t count);
void convertOpponentToRgb(const float *m, const float *o1, const float *o2, float *r, float *g, float *b,
                          int64_t count);
void opponentVarianceMatrix(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                            float *m21, float *m22);
void averageThreePlanes(const float *r, const float *g, const float *b, float *m, int64_t count);

/// Scalar references of the functions that have vector paths; the vector paths give the same bits.
namespace colour_scalar {
void convertRgbToLumaChroma(const float *r, const float *g, const float *b, float *y, float *cr, float *cb,
                            int64_t count);
void convertLumaChromaToRgb(const float *y, const float *cr, const float *cb, float *r, float *g, float *b,
                            int64_t count);
void computeLumaPlane(const float *r, const float *g, const float *b, float *y, int64_t count);
void averageThreePlanes(const float *r, const float *g, const float *b, float *m, int64_t count);
} // namespace colour_scalar
