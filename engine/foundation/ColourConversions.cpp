// RGB float planes to the filter's colour modes and back, with their noise variance matrices.
#include "engine/foundation/ColourConversions.h"

#include "engine/foundation/ErrorLog.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Weights of the luminance/chrominance pair; the inverse weights invert the forward ones to four digits.
constexpr float kLumaR = 0.2989f;
// The three weights add up to 1, so a grey sample keeps its value as luminance and its two
// differences come out near zero.
constexpr float kLumaG = 0.5866f;
constexpr float kLumaB = 0.1145f;
// Forward and inverse scales are reciprocals: 0.713165 * 1.4022 and 0.5646527 * 1.771 both give 1
// to six digits. Change one and its partner must follow. For inputs in 0..1 they also keep cr and
// cb within about -0.5..0.5.
constexpr float kCrScale = 0.713165f;
constexpr float kCbScale = 0.5646527f;
constexpr float kCrToR = 1.4022f;
constexpr float kCrToG = 0.7145f;
constexpr float kCbToG = 0.3456f;
constexpr float kCbToB = 1.771f;
// The inverse undoes this with the factor 4/3 written out in convertOpponentToRgb.
constexpr float kOpponentScale = 0.75f;
constexpr float kOneThird = 0.33333334f; // the float nearest 1/3

// Place code of the mode check in the alert.
constexpr uint64_t kColourModeAssertId = 0x1C0C0DE1;

bool isAligned16(const void *p) {
  return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Compares half-open byte ranges of `count` floats, so planes that merely touch do not overlap:
// with count 4, addresses 100 and 116 give false. Identical pointers overlap for any positive
// count, and count 0 gives false.
bool overlaps(const float *a, const float *b, int64_t count) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  const uintptr_t bytes = static_cast<uintptr_t>(count) * sizeof(float);
  return pa < pb + bytes && pb < pa + bytes;
}

// Runs before each table lookup below, because the mode is used directly as an array index. A
// negative mode is sign-extended, so -1 is reported as all one bits.
void checkMode(int32_t mode) {
  if (mode < 0 || mode >= kColourModeCount)
    fatalAssertion("Colour mode out of range", kColourModeAssertId, static_cast<uint64_t>(static_cast<int64_t>(mode)));
}

// cr and cb are built from the finished y. Pure red (1, 0, 0) gives y = 0.2989, cr = 0.7011 *
// 0.713165 = 0.5 and cb = -0.1688.
inline void lumaChromaSample(float r, float g, float b, float &y, float &cr, float &cb) {
  y = (kLumaR * r + kLumaG * g) + kLumaB * b;
  cr = (r - y) * kCrScale;
  cb = (b - y) * kCbScale;
}

// Takes the red example back: (0.2989, 0.5, -0.1688) gives r = 0.2989 + 0.7011 = 1, with g and b
// within about 0.0001 of zero.
inline void lumaChromaToRgbSample(float y, float cr, float cb, float &r, float &g, float &b) {
  r = y + kCrToR * cr;
  g = y - kCrToG * cr - kCbToG * cb;
  b = y + kCbToB * cb;
}

#if defined(__SSE2__)
// One template for the aligned and unaligned forward routines; each op matches the scalar order.
template <bool Aligned> inline __m128 load4(const float *p) {
  // The choice is a template constant, so no test remains per load. _mm_load_ps needs a 16-byte
  // aligned address and may fault on any other.
  return Aligned ? _mm_load_ps(p) : _mm_loadu_ps(p);
}
template <bool Aligned> inline void store4(float *p, __m128 v) {
  if (Aligned)
    _mm_store_ps(p, v);
  else
    _mm_storeu_ps(p, v);
}

// Handles whole groups of four and returns how many samples are done; the caller finishes the
// rest. A count of 10 returns 8. With Aligned, all six planes must start on 16 bytes; steps of
// four floats then keep them there.
template <bool Aligned>
int64_t lumaChromaVector(const float *r, const float *g, const float *b, float *y, float *cr, float *cb,
                         int64_t count) {
  const __m128 wr = _mm_set1_ps(kLumaR), wg = _mm_set1_ps(kLumaG), wb = _mm_set1_ps(kLumaB);
  const __m128 sr = _mm_set1_ps(kCrScale), sb = _mm_set1_ps(kCbScale);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // All three inputs are loaded before the first store, so an output plane may be exactly one of
    // the input planes.
    const __m128 vr = load4<Aligned>(r + i), vg = load4<Aligned>(g + i), vb = load4<Aligned>(b + i);
    const __m128 vy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, vr), _mm_mul_ps(wg, vg)), _mm_mul_ps(wb, vb));
    store4<Aligned>(y + i, vy);
    store4<Aligned>(cr + i, _mm_mul_ps(_mm_sub_ps(vr, vy), sr));
    store4<Aligned>(cb + i, _mm_mul_ps(_mm_sub_ps(vb, vy), sb));
  }
  return i;
}

// Aligned planes are a precondition here, since the loads and stores have no unaligned variant;
// the caller tests all six pointers first.
int64_t lumaChromaToRgbVectorAligned(const float *y, const float *cr, const float *cb, float *r, float *g, float *b,
                                     int64_t count) {
  const __m128 kr = _mm_set1_ps(kCrToR), kgr = _mm_set1_ps(kCrToG), kgb = _mm_set1_ps(kCbToG), kb = _mm_set1_ps(kCbToB);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 vy = _mm_load_ps(y + i), vcr = _mm_load_ps(cr + i), vcb = _mm_load_ps(cb + i);
    _mm_store_ps(r + i, _mm_add_ps(vy, _mm_mul_ps(kr, vcr)));
    // Subtracts the cr term first and then the cb term, as the scalar sample does. Float rounding
    // depends on that order, so regrouping could make vector and tail samples differ.
    _mm_store_ps(g + i, _mm_sub_ps(_mm_sub_ps(vy, _mm_mul_ps(kgr, vcr)), _mm_mul_ps(kgb, vcb)));
    _mm_store_ps(b + i, _mm_add_ps(vy, _mm_mul_ps(kb, vcb)));
  }
  return i;
}

int64_t lumaPlaneVector(const float *r, const float *g, const float *b, float *y, int64_t count) {
  const __m128 wr = _mm_set1_ps(kLumaR), wg = _mm_set1_ps(kLumaG), wb = _mm_set1_ps(kLumaB);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 vr = _mm_loadu_ps(r + i), vg = _mm_loadu_ps(g + i), vb = _mm_loadu_ps(b + i);
    _mm_storeu_ps(y + i, _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, vr), _mm_mul_ps(wg, vg)), _mm_mul_ps(wb, vb)));
  }
  return i;
}

// Multiplies by the same rounded third as the scalar loop rather than dividing by 3, so a sample's
// value does not hinge on whether it falls in a group or in the tail.
int64_t averageVector(const float *r, const float *g, const float *b, float *m, int64_t count) {
  const __m128 third = _mm_set1_ps(kOneThird);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 vr = _mm_loadu_ps(r + i), vg = _mm_loadu_ps(g + i), vb = _mm_loadu_ps(b + i);
    _mm_storeu_ps(m + i, _mm_mul_ps(_mm_add_ps(_mm_add_ps(vr, vg), vb), third));
  }
  return i;
}
#endif

// Guards the four-wide single-plane loops. With out = r + 1, the scalar loop reads r[1] after
// out[0] has overwritten it, while a vector step would still use the old value. Exact in-place use
// counts as overlap too.
bool noOutputOverlap(const float *r, const float *g, const float *b, const float *out, int64_t count) {
  return !overlaps(out, r, count) && !overlaps(out, g, count) && !overlaps(out, b, count);
}

// The four tables share one index: 0 copies, 1 is luminance/chrominance, 2 is mean and
// differences. A new or moved mode must take the same place in each, or a plane would be inverted
// or weighted with another mode's rules.
constexpr ColourConversionFn kForwardConversions[kColourModeCount] = {copyThreePlanes, convertRgbToLumaChroma,
                                                                      convertRgbToOpponent};
constexpr ColourConversionFn kInverseConversions[kColourModeCount] = {copyThreePlanes, convertLumaChromaToRgb,
                                                                      convertOpponentToRgb};
constexpr VarianceMatrixFn kVarianceMatrices[kColourModeCount] = {identityVarianceMatrix, lumaChromaVarianceMatrix,
                                                                  opponentVarianceMatrix};
constexpr SinglePlaneConversionFn kSinglePlaneConversions[kColourModeCount] = {copyPlane, computeLumaPlane,
                                                                               averageThreePlanes};

// Row-major: a row belongs to one output plane, a column to one input plane.
void writeMatrix(const float (&v)[9], float *m00, float *m01, float *m02, float *m10, float *m11, float *m12,
                 float *m20, float *m21, float *m22) {
  *m00 = v[0], *m01 = v[1], *m02 = v[2];
  *m10 = v[3], *m11 = v[4], *m12 = v[5];
  *m20 = v[6], *m21 = v[7], *m22 = v[8];
}

} // namespace

ColourConversionFn forwardConversions(int32_t mode) {
  checkMode(mode);
  return kForwardConversions[mode];
}

ColourConversionFn inverseConversions(int32_t mode) {
  checkMode(mode);
  return kInverseConversions[mode];
}

// Turns a matrix row into each input's share of that output's noise variance; a usable row sums to
// 1. For the luminance row and v2 = (4, 1, 1), den = 0.3572 + 0.344 + 0.0131 = 0.7143, giving
// about (0.500, 0.482, 0.018).
void levelNoiseMixCoefficients(const float m[3][3], const float v2[3], float c[3][3]) {
  for (int r = 0; r < 3; ++r) {
    const float den = m[r][0] * v2[0] + m[r][1] * v2[1] + m[r][2] * v2[2];
    // A zero, negative, NaN or infinite total cannot be divided by, so the row falls back to its
    // own proportions, as if the inputs were equally noisy. That needs a nonzero row sum, which
    // the three matrices here have.
    const bool usable = den > 0.0f && std::isfinite(den);
    const float sum = m[r][0] + m[r][1] + m[r][2];
    for (int k = 0; k < 3; ++k)
      c[r][k] = usable ? m[r][k] * v2[k] / den : m[r][k] / sum;
  }
}

VarianceMatrixFn varianceMatrices(int32_t mode) {
  checkMode(mode);
  return kVarianceMatrices[mode];
}

SinglePlaneConversionFn singlePlaneConversions(int32_t mode) {
  checkMode(mode);
  return kSinglePlaneConversions[mode];
}

void copyThreePlanes(const float *in0, const float *in1, const float *in2, float *out0, float *out1, float *out2,
                     int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    // Reading the three samples before writing lets outputs reuse the input planes in any order,
    // for example to swap the first and third in place.
    const float a = in0[i], b = in1[i], c = in2[i];
    out0[i] = a;
    out1[i] = b;
    out2[i] = c;
  }
}

void identityVarianceMatrix(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                            float *m21, float *m22) {
  writeMatrix({1, 0, 0, 0, 1, 0, 0, 0, 1}, m00, m01, m02, m10, m11, m12, m20, m21, m22);
}

// The single plane of mode 0 is the middle input; the other two parameters exist to fit the shared
// function type.
void copyPlane(const float *, const float *in1, const float *, float *out, int64_t count) {
  // Short runs are not worth the call; overlapping ones must go forward element by element.
  if (count > 24 && !overlaps(out, in1, count)) {
    std::memcpy(out, in1, static_cast<size_t>(count) * sizeof(float));
    return;
  }
  for (int64_t i = 0; i < count; ++i)
    out[i] = in1[i];
}

// Outputs may coincide exactly with inputs, but must not overlap them at an offset: the result
// would then depend on how many samples are read per step.
void convertRgbToLumaChroma(const float *r, const float *g, const float *b, float *y, float *cr, float *cb,
                            int64_t count) {
  int64_t done = 0;
#if defined(__SSE2__)
  const bool aligned =
      isAligned16(r) && isAligned16(g) && isAligned16(b) && isAligned16(y) && isAligned16(cr) && isAligned16(cb);
  done =
      aligned ? lumaChromaVector<true>(r, g, b, y, cr, cb, count) : lumaChromaVector<false>(r, g, b, y, cr, cb, count);
#endif
  // Finishes the 0 to 3 samples left by the vector loop, or the whole run when SSE2 is not built
  // in and `done` is still 0.
  colour_scalar::convertRgbToLumaChroma(r + done, g + done, b + done, y + done, cr + done, cb + done, count - done);
}

void convertLumaChromaToRgb(const float *y, const float *cr, const float *cb, float *r, float *g, float *b,
                            int64_t count) {
  int64_t done = 0;
#if defined(__SSE2__)
  // One misaligned plane sends the whole run to the scalar loop, as `done` stays 0.
  if (isAligned16(y) && isAligned16(cr) && isAligned16(cb) && isAligned16(r) && isAligned16(g) && isAligned16(b))
    done = lumaChromaToRgbVectorAligned(y, cr, cb, r, g, b, count);
#endif
  colour_scalar::convertLumaChromaToRgb(y + done, cr + done, cb + done, r + done, g + done, b + done, count - done);
}

void lumaChromaVarianceMatrix(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                              float *m21, float *m22) {
  // Entries are approximately the squared forward weights, which is how variances of independent
  // channels add: 0.2989² = 0.0893 for red in y, and (0.7011 * 0.713165)² = 0.25 for red in cr.
  writeMatrix({0.0893f, 0.344f, 0.0131f, 0.25f, 0.175f, 0.0066f, 0.0284f, 0.1096f, 0.25f}, m00, m01, m02, m10, m11, m12,
              m20, m21, m22);
}

void computeLumaPlane(const float *r, const float *g, const float *b, float *y, int64_t count) {
  int64_t done = 0;
#if defined(__SSE2__)
  if (noOutputOverlap(r, g, b, y, count))
    done = lumaPlaneVector(r, g, b, y, count);
#endif
  colour_scalar::computeLumaPlane(r + done, g + done, b + done, y + done, count - done);
}

// (0.9, 0.6, 0.3) gives mean 0.6, o1 = 0.3 * 0.75 = 0.225 and o2 = -0.225. The mean is divided by
// 3 here, whereas averageThreePlanes multiplies by a rounded third, so the two may differ in the
// last bit.
void convertRgbToOpponent(const float *r, const float *g, const float *b, float *m, float *o1, float *o2,
                          int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float vr = r[i], vg = g[i], vb = b[i];
    const float mean = ((vg + vr) + vb) / 3.0f;
    m[i] = mean;
    o1[i] = (vr - mean) * kOpponentScale;
    o2[i] = (vb - mean) * kOpponentScale;
  }
}

void convertOpponentToRgb(const float *m, const float *o1, const float *o2, float *r, float *g, float *b,
                          int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float vm = m[i], v1 = o1[i], v2 = o2[i];
    r[i] = 4.0f * v1 / 3.0f + vm;
    b[i] = 4.0f * v2 / 3.0f + vm;
    // The deviations of r, g and b from their mean sum to zero, so green's is minus the other two.
    // In the example v1 + v2 = 0, and g returns to 0.6.
    g[i] = vm - (v1 + v2) * 4.0f / 3.0f;
  }
}

void opponentVarianceMatrix(float *m00, float *m01, float *m02, float *m10, float *m11, float *m12, float *m20,
                            float *m21, float *m22) {
  // Squared weights again: the mean takes (1/3)² = 0.111 of each input, and a difference takes
  // (0.75 * 2/3)² = 0.25 of its own channel and (0.75 / 3)² = 0.0625 of the others.
  writeMatrix({0.111f, 0.111f, 0.111f, 0.25f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.25f}, m00, m01, m02, m10, m11, m12,
              m20, m21, m22);
}

void averageThreePlanes(const float *r, const float *g, const float *b, float *m, int64_t count) {
  int64_t done = 0;
#if defined(__SSE2__)
  if (noOutputOverlap(r, g, b, m, count))
    done = averageVector(r, g, b, m, count);
#endif
  colour_scalar::averageThreePlanes(r + done, g + done, b + done, m + done, count - done);
}

namespace colour_scalar {

// These loops serve both as tails of the vector code and as full replacements for it, so a change
// to their arithmetic has to be made in the vector versions as well.
void convertRgbToLumaChroma(const float *r, const float *g, const float *b, float *y, float *cr, float *cb,
                            int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    float vy, vcr, vcb;
    lumaChromaSample(r[i], g[i], b[i], vy, vcr, vcb);
    y[i] = vy;
    cr[i] = vcr;
    cb[i] = vcb;
  }
}

void convertLumaChromaToRgb(const float *y, const float *cr, const float *cb, float *r, float *g, float *b,
                            int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    // Results go through locals because an output may share memory with an input; storing r before
    // g and b are computed could destroy y, cr or cb.
    float vr, vg, vb;
    lumaChromaToRgbSample(y[i], cr[i], cb[i], vr, vg, vb);
    r[i] = vr;
    g[i] = vg;
    b[i] = vb;
  }
}

void computeLumaPlane(const float *r, const float *g, const float *b, float *y, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    y[i] = (kLumaR * r[i] + kLumaG * g[i]) + kLumaB * b[i];
}

// Runs strictly forward one sample at a time, which defines the result for overlapping planes.
void averageThreePlanes(const float *r, const float *g, const float *b, float *m, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    m[i] = ((r[i] + g[i]) + b[i]) * kOneThird;
}

} // namespace colour_scalar
