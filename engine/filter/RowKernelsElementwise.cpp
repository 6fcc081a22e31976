// Element-wise float row kernels: vector steps of 4, 8 or 16 samples, then the rest one by one.
#include "engine/filter/RowKernels.h"

#include "engine/filter/KernelSimd.h"

#include <cmath>

using namespace kernelsimd;

namespace {

// The smallest normal float: added under the root estimate so that a zero sample stays 0.
constexpr float kSmallestNormal = 1.17549435e-38f;

// The row loops. kStep is the vector step of the kernel; its split decides which samples an
// approximate kernel estimates, so it is part of the kernel's result, not only of its speed.
template <int kStep, bool kAligned, typename Vec, typename Scalar>
inline void map1(const float *src, float *dst, int64_t n, Vec vec, Scalar scalar) {
  // The loads need 16-byte boundaries only if the vector loop runs, so a row shorter than kStep
  // passes the check at any address.
  assert(!kAligned || n < kStep || (isAligned16(src) && isAligned16(dst)));
  int64_t i = 0;
  // Whole kStep groups only: with kStep 8 and n = 14, samples 0 to 7 go through vec and 8 to 13
  // through scalar, although one more vector of 4 would fit. Each vector is loaded before its own
  // four positions are stored, which is what lets dst be src itself.
  for (; i + kStep <= n; i += kStep)
    for (int u = 0; u < kStep; u += 4)
      store<kAligned>(dst + i + u, vec(load<kAligned>(src + i + u)));
  for (; i < n; ++i)
    dst[i] = scalar(src[i]);
}

// The two-input form of map1, with the same split. Both inputs are loaded before the store, so out
// may be a or b, but a row shifted by a few samples would read values already overwritten.
template <int kStep, bool kAligned, typename Vec, typename Scalar>
inline void map2(const float *a, const float *b, float *out, int64_t n, Vec vec, Scalar scalar) {
  assert(!kAligned || n < kStep || (isAligned16(a) && isAligned16(b) && isAligned16(out)));
  int64_t i = 0;
  for (; i + kStep <= n; i += kStep)
    for (int u = 0; u < kStep; u += 4)
      store<kAligned>(out + i + u, vec(load<kAligned>(a + i + u), load<kAligned>(b + i + u)));
  for (; i < n; ++i)
    out[i] = scalar(a[i], b[i]);
}

inline __m128 absVec(__m128 v) { return _mm_and_ps(v, absMask()); }

// |x| * rsqrt(|x| + 2^-126): the estimate of sqrt|x| that keeps 0 at 0.
inline __m128 sqrtAbsEstimate(__m128 v) {
  const __m128 e = absVec(v);
  // For a zero sample the root estimate of 2^-126 is a finite number near 2^63, and 0 times it is
  // 0; without the addend it would be 0 times infinity, a NaN. A sample of -4 gives e = 4, an
  // estimate near 0.5 and a result near 2.
  return _mm_mul_ps(e, _mm_rsqrt_ps(_mm_add_ps(e, _mm_set1_ps(kSmallestNormal))));
}

} // namespace

void squareRow(const float *src, float *dst, int64_t n) {
  if (rowkernels::useAVX2())
    return rowkernels::squareRowAVX2(src, dst, n);
  rowkernels::squareRowSSE2(src, dst, n);
}

void sqrtAbsRow(const float *src, float *dst, int64_t n) {
  // Callers must keep to the 16-byte rule even though the AVX2 path does not need it, because the
  // same call takes the aligned SSE2 path on other processors.
  if (rowkernels::useAVX2())
    return rowkernels::sqrtAbsRowAVX2(src, dst, n);
  rowkernels::sqrtAbsRowSSE2(src, dst, n);
}

void scaledSqrtAbsRow(const float *src, float *dst, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  map1<8, true>(
      src, dst, n, [kv](__m128 v) { return _mm_mul_ps(sqrtAbsEstimate(v), kv); },
      [k](float x) { return std::sqrt(std::fabs(x)) * k; });
}

void reciprocalRow(const float *src, float *dst, int64_t n) {
  // A zero sample gives an infinity with the sign of the zero in both the estimated and the exact
  // part. With n = 13, samples 0 to 7 are estimates and 8 to 12 exact quotients.
  map1<8, true>(src, dst, n, [](__m128 v) { return _mm_rcp_ps(v); }, [](float x) { return 1.0f / x; });
}

void scaleRow(const float *src, float *dst, int64_t n, float k) {
  if (rowkernels::useAVX2())
    return rowkernels::scaleRowAVX2(src, dst, n, k);
  rowkernels::scaleRowSSE2(src, dst, n, k);
}

void multiplyRows(const float *a, const float *b, float *out, int64_t n) {
  map2<16, false>(a, b, out, n, [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); }, [](float x, float y) { return x * y; });
}

void multiplyScaleAddRows(const float *a, const float *b, const float *c, float *out, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  // Three input rows do not fit map1 or map2, hence the separate loop. Both parts form a * b
  // before applying k, since a * (b * k) could round differently. For a = 2, b = 3, k = 0.5 and c
  // = 1 the result is 4.
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 ab = _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(ab, kv), _mm_loadu_ps(c + i)));
  }
  for (; i < n; ++i)
    out[i] = (a[i] * b[i]) * k + c[i];
}

void scaleOffsetRow(const float *src, float *dst, int64_t n, float scale, float offset) {
  const __m128 s = _mm_set1_ps(scale);
  const __m128 o = _mm_set1_ps(offset);
  map1<8, false>(
      src, dst, n, [=](__m128 v) { return _mm_add_ps(_mm_mul_ps(v, s), o); },
      [=](float x) { return x * scale + offset; });
}

void divideRowsBiased(const float *a, const float *b, float *out, int64_t n, float bias) {
  const __m128 bv = _mm_set1_ps(bias);
  // The bias is added before the reciprocal is taken, so it must keep the sum away from zero: b =
  // -bias gives an infinity, or NaN where a is 0 too. For a = 6, b = 1 and bias = 2 the result is
  // about 2 in a vector step and exactly 2 in the remainder.
  map2<8, false>(
      a, b, out, n, [bv](__m128 x, __m128 y) { return _mm_mul_ps(x, _mm_rcp_ps(_mm_add_ps(y, bv))); },
      [bias](float x, float y) { return x / (y + bias); });
}

void subtractRows(const float *a, const float *b, float *out, int64_t n) {
  if (rowkernels::useAVX2())
    return rowkernels::subtractRowsAVX2(a, b, out, n);
  rowkernels::subtractRowsSSE2(a, b, out, n);
}

void addRows(const float *a, const float *b, float *out, int64_t n) {
  if (rowkernels::useAVX2())
    return rowkernels::addRowsAVX2(a, b, out, n);
  rowkernels::addRowsSSE2(a, b, out, n);
}

void addScaledRow(const float *a, const float *b, float *out, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  map2<8, false>(
      a, b, out, n, [kv](__m128 x, __m128 y) { return _mm_add_ps(x, _mm_mul_ps(kv, y)); },
      [k](float x, float y) { return x + k * y; });
}

void addScaledSquareRow(const float *a, const float *b, float *out, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  map2<8, false>(
      a, b, out, n, [kv](__m128 x, __m128 y) { return _mm_add_ps(x, _mm_mul_ps(kv, _mm_mul_ps(y, y))); },
      [k](float x, float y) { return x + k * (y * y); });
}

void blendRows(const float *a, const float *b, float *out, int64_t n, float wa, float wb) {
  const __m128 va = _mm_set1_ps(wa);
  const __m128 vb = _mm_set1_ps(wb);
  // The weights are used as given and need not add up to 1. For a = 10, b = 20, wa = 0.25 and wb =
  // 0.75 the result is 17.5.
  map2<8, false>(
      a, b, out, n, [=](__m128 x, __m128 y) { return _mm_add_ps(_mm_mul_ps(x, va), _mm_mul_ps(y, vb)); },
      [=](float x, float y) { return x * wa + y * wb; });
}

void finiteOrRows(const float *a, const float *fallback, float *out, int64_t n) {
  // x - x is 0 for every finite x, NaN for NaN and the infinities.
  const __m128 zero = _mm_setzero_ps();
  map2<8, false>(
      a, fallback, out, n,
      [=](__m128 x, __m128 y) {
        // The comparison gives all one bits in a lane where x - x is 0, and all zero bits where it
        // is NaN, since NaN equals nothing.
        const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(x, x), zero);
        // Selects bitwise by the mask: x where it is set, y elsewhere. The fallback is not tested,
        // so a NaN in y comes through when x is not finite.
        return _mm_or_ps(_mm_and_ps(finite, x), _mm_andnot_ps(finite, y));
      },
      [](float x, float y) { return std::isfinite(x) ? x : y; });
}

void maxRows(const float *a, const float *b, float *out, int64_t n) {
  // Operand order matters: MAXPS returns its second operand when either one is NaN, so a = NaN, b
  // = 5 gives 5, while a = 5, b = NaN gives NaN.
  map2<4, false>(a, b, out, n, [](__m128 x, __m128 y) { return _mm_max_ps(x, y); }, maxps);
}

void absRow(const float *src, float *dst, int64_t n) {
  map1<8, true>(src, dst, n, [](__m128 v) { return absVec(v); }, [](float x) { return std::fabs(x); });
}

void clampedAffineRow(const float *src, float *dst, int64_t n, float scale, float offset, float lo, float hi) {
  const __m128 s = _mm_set1_ps(scale);
  const __m128 o = _mm_set1_ps(offset);
  const __m128 l = _mm_set1_ps(lo);
  const __m128 h = _mm_set1_ps(hi);
  // The computed value has to be the first operand of the maximum, so that a NaN is replaced by lo
  // before the minimum sees it. With scale 2, offset 1 and limits 0 and 10, a sample of 7 becomes
  // 15 and is cut to 10.
  map1<8, true>(
      src, dst, n, [=](__m128 v) { return _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(v, s), o), l), h); },
      [=](float x) { return minps(maxps(x * scale + offset, lo), hi); });
}

void rangeMapRow(const float *src, float *dst, int64_t n, float inLo, float inHi, float outLo, float outHi) {
  float lo = inLo;
  float hi = inHi;
  // An empty or nearly empty range is widened: each bound moves outward by 0.00001 x |bound| +
  // 0.00001. Taking |inHi| and the outward direction per sign keeps ranges below zero from
  // collapsing onto one value (a division by zero); for non-negative bounds these are the plain
  // factors 0.99999 and 1.00001.
  if (inHi - inLo <= 0.00001f * std::fabs(inHi)) {
    // The factor depends on the sign because a negative bound moves down by growing in magnitude:
    // inLo = inHi = -2 gives about -2.00003 and -1.99997.
    lo = (inLo >= 0.0f ? 0.99999f : 1.00001f) * inLo - 0.00001f;
    hi = 0.00001f + (inHi >= 0.0f ? 1.00001f : 0.99999f) * inHi;
  }
  const float scale = (outHi - outLo) / (hi - lo);
  // Chosen so that lo lands on outLo. Mapping 10 .. 20 onto 0 .. 255 gives scale 25.5 and offset
  // -255, so 15 becomes 127.5.
  const float offset = outLo - lo * scale;
  // The clamp needs its limits in ascending order even when the output range runs downward: for
  // 255 .. 0 the scale is negative, but the limits are still 0 and 255.
  const float clampLo = outHi > outLo ? outLo : outHi;
  const float clampHi = outHi > outLo ? outHi : outLo;
  const __m128 s = _mm_set1_ps(scale);
  const __m128 o = _mm_set1_ps(offset);
  const __m128 l = _mm_set1_ps(clampLo);
  const __m128 h = _mm_set1_ps(clampHi);
  map1<8, true>(
      src, dst, n, [=](__m128 v) { return _mm_min_ps(_mm_max_ps(_mm_add_ps(o, _mm_mul_ps(s, v)), l), h); },
      [=](float x) { return minps(maxps(offset + scale * x, clampLo), clampHi); });
}

namespace {

// estimate(1 / max(|b| x estimate(1 / t), 1)): the attenuation factor of the vector steps.
inline __m128 attenuationEstimate(__m128 b, __m128 rcpT) {
  // The maximum with 1 leaves a factor of about 1 while |b| is below t. It is an estimate even
  // there, so a can shift slightly where the exact remainder would pass it through unchanged. With
  // 1 as the second operand, a NaN in b also ends up as a factor of about 1.
  return _mm_rcp_ps(_mm_max_ps(_mm_mul_ps(absVec(b), rcpT), _mm_set1_ps(1.0f)));
}

} // namespace

void attenuateRow(const float *a, const float *b, float *out, int64_t n, float t) {
  // The reciprocal of t is an estimate as well, so its error adds to that of the final reciprocal.
  const __m128 rcpT = _mm_rcp_ps(_mm_set1_ps(t));
  map2<16, true>(
      a, b, out, n, [rcpT](__m128 x, __m128 y) { return _mm_mul_ps(x, attenuationEstimate(y, rcpT)); },
      [t](float x, float y) {
        const float d = std::fabs(y) / t;
        // For a = 10, b = 8 and t = 2, d is 4 and the result 2.5. A NaN d fails the comparison and
        // leaves x as it is, in line with the vector steps.
        return d >= 1.0f ? x / d : x;
      });
}

void attenuateSquaredRow(const float *a, const float *b, float *out, int64_t n, float t) {
  if (rowkernels::useAVX2())
    return rowkernels::attenuateSquaredRowAVX2(a, b, out, n, t);
  rowkernels::attenuateSquaredRowSSE2(a, b, out, n, t);
}

namespace rowkernels {

void squareRowSSE2(const float *src, float *dst, int64_t n) {
  map1<16, false>(src, dst, n, [](__m128 v) { return _mm_mul_ps(v, v); }, [](float x) { return x * x; });
}

void sqrtAbsRowSSE2(const float *src, float *dst, int64_t n) {
  map1<8, true>(src, dst, n, [](__m128 v) { return sqrtAbsEstimate(v); }, [](float x) { return std::sqrt(std::fabs(x)); });
}

void scaleRowSSE2(const float *src, float *dst, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  map1<8, false>(src, dst, n, [kv](__m128 v) { return _mm_mul_ps(kv, v); }, [k](float x) { return k * x; });
}

void subtractRowsSSE2(const float *a, const float *b, float *out, int64_t n) {
  map2<8, false>(a, b, out, n, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); }, [](float x, float y) { return x - y; });
}

void addRowsSSE2(const float *a, const float *b, float *out, int64_t n) {
  map2<8, false>(a, b, out, n, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); }, [](float x, float y) { return x + y; });
}

void attenuateSquaredRowSSE2(const float *a, const float *b, float *out, int64_t n, float t) {
  const __m128 rcpT = _mm_rcp_ps(_mm_set1_ps(t));
  // The step of 16 decides which samples are estimated, so changing it here alone would break the
  // bitwise match with the AVX2 twin.
  map2<16, true>(
      a, b, out, n,
      [rcpT](__m128 x, __m128 y) {
        const __m128 f = attenuationEstimate(y, rcpT);
        // Squaring the estimated factor roughly doubles its relative error.
        return _mm_mul_ps(x, _mm_mul_ps(f, f));
      },
      [t](float x, float y) {
        const float d = std::fabs(y) / t;
        // With a = 10, b = 8 and t = 2 this gives 10 / 16 = 0.625, where attenuateRow gives 2.5.
        return d >= 1.0f ? x / (d * d) : x;
      });
}

} // namespace rowkernels
