// Running-sum box filters, the three-tap mean and the 2x resampling kernels.
#include "engine/filter/RowKernels.h"

#include "engine/filter/KernelSimd.h"

#include <algorithm>

using namespace kernelsimd;

namespace {

// Lane types of the running sum: one float, three independent rows, one or two 4-float vectors.
// Each lane follows exactly the scalar steps, which keeps all five filters bitwise equal.
struct Float3 {
  float a, b, c;
};
// Eight neighbouring columns as two registers, which boxFilterLines8 carries through runningBox as
// one lane value.
struct Vec8 {
  __m128 lo, hi;
};

// These overloads give runningBox one spelling of each operation for every lane type. Each acts
// lane by lane and never mixes lanes, so a lane rounds exactly as a lone float would.
inline float add(float x, float y) { return x + y; }
inline float sub(float x, float y) { return x - y; }
inline float mul(float x, float y) { return x * y; }
inline Float3 add(Float3 x, Float3 y) { return {x.a + y.a, x.b + y.b, x.c + y.c}; }
inline Float3 sub(Float3 x, Float3 y) { return {x.a - y.a, x.b - y.b, x.c - y.c}; }
inline Float3 mul(Float3 x, Float3 y) { return {x.a * y.a, x.b * y.b, x.c * y.c}; }
inline __m128 add(__m128 x, __m128 y) { return _mm_add_ps(x, y); }
inline __m128 sub(__m128 x, __m128 y) { return _mm_sub_ps(x, y); }
inline __m128 mul(__m128 x, __m128 y) { return _mm_mul_ps(x, y); }
inline Vec8 add(Vec8 x, Vec8 y) { return {_mm_add_ps(x.lo, y.lo), _mm_add_ps(x.hi, y.hi)}; }
inline Vec8 sub(Vec8 x, Vec8 y) { return {_mm_sub_ps(x.lo, y.lo), _mm_sub_ps(x.hi, y.hi)}; }
inline Vec8 mul(Vec8 x, Vec8 y) { return {_mm_mul_ps(x.lo, y.lo), _mm_mul_ps(x.hi, y.hi)}; }

// The lane type appears only in the return type, so it cannot be deduced from the argument:
// callers name it, as in splat<V>(0.0f), and each lane type needs its own specialisation.
template <typename V> V splat(float x);
template <> inline float splat<float>(float x) { return x; }
template <> inline Float3 splat<Float3>(float x) { return {x, x, x}; }
template <> inline __m128 splat<__m128>(float x) { return _mm_set1_ps(x); }
template <> inline Vec8 splat<Vec8>(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }

// The running sum of one window 2r + 1 along `length` positions: pads, then one addition and one
// subtraction per position, never recomputed. load(k) gives position k, store(j, v) writes it.
template <typename V, typename Load, typename Store>
inline void runningBox(Load load, Store store, int64_t length, int64_t r, bool zeroBorder) {
  // A shorter line would make the head loop load past its end. At length == 2r + 1 the head's last
  // load is position 2r, the final one, and the middle loop does not run at all.
  assert(r >= 1 && length >= 2 * r + 1);
  // Border outputs are scaled by the full window too, so with a zero border they fall towards 0
  // instead of being averaged over fewer samples.
  const V w = splat<V>(1.0f / float(2 * r + 1));
  const V p = zeroBorder ? splat<V>(0.0f) : load(0);
  // Builds the window centred on position 0: r pads on the left, then positions 0 to r. With
  // samples 1 2 3 4 5, r = 1 and a repeated border, s = 1 + 1 + 2 = 4.
  V s = load(0);
  for (int64_t k = 1; k <= r; ++k)
    s = add(add(s, p), load(k));
  // Head: the sample leaving the window is still a pad. In the example 4/3 is stored, then s = 4 -
  // 1 + 3 = 6.
  for (int64_t j = 0; j < r; ++j) {
    store(j, mul(s, w));
    s = add(sub(s, p), load(j + r + 1));
  }
  // Middle: both window ends lie inside the line. load(j - r) reads a position whose output is
  // already stored, so source and destination must not be the same memory. The example stores 6/3
  // and 9/3 here and leaves s = 12.
  for (int64_t j = r; j <= length - r - 2; ++j) {
    store(j, mul(s, w));
    s = add(sub(s, load(j - r)), load(j + r + 1));
  }
  // Tail: the right pad enters while real samples leave. It adds before it subtracts, the reverse
  // of the loops above; float addition rounds, so swapping the two could change the last bits. The
  // example stores 12/3, then s = 12 + 5 - 3 = 14.
  const V q = zeroBorder ? splat<V>(0.0f) : load(length - 1);
  for (int64_t j = length - r - 1; j <= length - 2; ++j) {
    store(j, mul(s, w));
    s = sub(add(s, q), load(j - r));
  }
  // The last position is stored outside the loop because no window follows it, so the sum needs no
  // further step; the example ends with 14/3.
  store(length - 1, mul(s, w));
}

} // namespace

void boxFilterRow(const float *src, float *dst, int64_t length, int64_t r, bool zeroBorder) {
  runningBox<float>([src](int64_t k) { return src[k]; }, [dst](int64_t j, float v) { dst[j] = v; }, length, r,
                    zeroBorder);
}

void boxFilterRowTriple(const float *src, float *dst, int64_t length, int64_t r, bool zeroBorder) {
  // Three independent sums interleaved: the additions of one row hide the latency of the others.
  const float *s1 = src + length;
  const float *s2 = src + 2 * length;
  float *d1 = dst + length;
  float *d2 = dst + 2 * length;
  // The rows lie packed, `length` floats apart, and each gets its own sum and its own border pads.
  runningBox<Float3>([=](int64_t k) { return Float3{src[k], s1[k], s2[k]}; },
                     [=](int64_t j, Float3 v) {
                       dst[j] = v.a;
                       d1[j] = v.b;
                       d2[j] = v.c;
                     },
                     length, r, zeroBorder);
}

void boxFilterLine(const float *src, float *dst, int64_t stride, int64_t length, int64_t r, bool zeroBorder) {
  // Steps by `stride` floats between positions, so one column of a plane is filtered like a row.
  runningBox<float>([=](int64_t k) { return src[k * stride]; }, [=](int64_t j, float v) { dst[j * stride] = v; },
                    length, r, zeroBorder);
}

void boxFilterLines4(const float *src, float *dst, int64_t stride, int64_t length, int64_t r, bool zeroBorder) {
  // Four adjacent columns at once; the unaligned loads and stores let the group start at any
  // column.
  runningBox<__m128>([=](int64_t k) { return _mm_loadu_ps(src + k * stride); },
                     [=](int64_t j, __m128 v) { _mm_storeu_ps(dst + j * stride, v); }, length, r, zeroBorder);
}

void boxFilterLines8(const float *src, float *dst, int64_t stride, int64_t length, int64_t r, bool zeroBorder) {
  // A stride that is a multiple of 4 floats is a multiple of 16 bytes, so an aligned first row
  // makes every row aligned, as the aligned loads and stores below need.
  assert(isAligned16(src) && isAligned16(dst) && stride % 4 == 0);
  runningBox<Vec8>(
      [=](int64_t k) {
        const float *p = src + k * stride;
        return Vec8{_mm_load_ps(p), _mm_load_ps(p + 4)};
      },
      [=](int64_t j, Vec8 v) {
        float *p = dst + j * stride;
        _mm_store_ps(p, v.lo);
        _mm_store_ps(p + 4, v.hi);
      },
      length, r, zeroBorder);
}

namespace {

// One step of the column sums over n floats: s = (s op1 a) op2 b, in that order for each column.
template <bool kAddFirst, bool kAddSecond>
inline void updateSums(float *s, const float *a, const float *b, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Only the sums are loaded aligned, since they sit in the caller's aligned buffer; a and b
    // point into planes or the zero row and may start anywhere.
    const __m128 x = _mm_load_ps(s + i);
    const __m128 y = kAddFirst ? _mm_add_ps(x, _mm_loadu_ps(a + i)) : _mm_sub_ps(x, _mm_loadu_ps(a + i));
    _mm_store_ps(s + i, kAddSecond ? _mm_add_ps(y, _mm_loadu_ps(b + i)) : _mm_sub_ps(y, _mm_loadu_ps(b + i)));
  }
  // The leftover columns take the same two operations in the same order, so a column's result does
  // not depend on whether it falls in a vector or in this tail.
  for (; i < n; ++i) {
    const float y = kAddFirst ? s[i] + a[i] : s[i] - a[i];
    s[i] = kAddSecond ? y + b[i] : y - b[i];
  }
}

inline void storeScaled(float *dst, const float *s, int64_t n, float w) {
  const __m128 wv = _mm_set1_ps(w);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_load_ps(s + i), wv));
  for (; i < n; ++i)
    dst[i] = s[i] * w;
}

// Positions begin .. end - 1 of one window-sum step: the output, then the addition and the
// subtraction where the position has them; sub holds the positions from subBegin on.
template <bool kAdd, bool kSub>
inline void windowSumSegment(float *sums, float *out, int64_t begin, int64_t end, __m128 wv, const float *add,
                             const float *sub, int64_t subBegin) {
  int64_t k = begin;
  for (; k + 4 <= end; k += 4) {
    __m128 s = _mm_loadu_ps(sums + k);
    // The output is taken before the sum moves on, so `out` holds the window as it stood on entry
    // and `sums` is left ready for the next step.
    _mm_storeu_ps(out + k, _mm_mul_ps(s, wv));
    if (kAdd)
      s = _mm_add_ps(s, _mm_loadu_ps(add + k));
    // sub[0] belongs to position subBegin, hence the shifted index; `add` is indexed by the
    // position itself.
    if (kSub)
      s = _mm_sub_ps(s, _mm_loadu_ps(sub + (k - subBegin)));
    _mm_storeu_ps(sums + k, s);
  }
  for (; k < end; ++k) {
    float s = sums[k];
    out[k] = s * _mm_cvtss_f32(wv);
    if (kAdd)
      s += add[k];
    if (kSub)
      s -= sub[k - subBegin];
    sums[k] = s;
  }
}

} // namespace

namespace rowkernels {

bool useAVX2() {
  // Detected once: the kernels run for every row of every pass.
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

void boxFilterRowsTriples(const float *src, float *dst, int64_t length, int64_t rows, int64_t r, bool zeroBorder) {
  int64_t y = 0;
  // Whole triples first, then one or two single rows: 8 rows make two triples and two singles.
  for (; y + 3 <= rows; y += 3)
    boxFilterRowTriple(src + y * length, dst + y * length, length, r, zeroBorder);
  for (; y < rows; ++y)
    boxFilterRow(src + y * length, dst + y * length, length, r, zeroBorder);
}

void boxFilterColumnsSSE2(const float *src, float *dst, int64_t width, int64_t length, int64_t r, bool zeroBorder) {
  assert(r >= 1 && length >= 2 * r + 1);
  // The sums of a strip of columns stay in the first-level cache beside the rows streamed through.
  constexpr int64_t kStrip = 1024;
  alignas(16) float sums[kStrip];
  // Stands in for the pad row when the border is zero, so the same updateSums calls serve both
  // border modes. It must be as long as a full strip, because up to kStrip floats are read from
  // it.
  alignas(16) static const float zeros[kStrip] = {};
  const float w = 1.0f / float(2 * r + 1);
  // Each strip is filtered from top to bottom before the next one starts, with its sums begun
  // afresh. A width of 2500 gives strips of 1024, 1024 and 452 columns.
  for (int64_t x = 0; x < width; x += kStrip) {
    const int64_t n = std::min(kStrip, width - x);
    const auto in = [&](int64_t k) { return src + k * width + x; };
    const auto out = [&](int64_t j) { return dst + j * width + x; };
    // runningBox's steps, one row of the strip at a time.
    const float *p = zeroBorder ? zeros : in(0);
    // From here the order of additions and subtractions has to match runningBox step for step, or
    // columns and rows would round differently.
    std::memcpy(sums, in(0), size_t(n) * sizeof(float));
    for (int64_t k = 1; k <= r; ++k)
      updateSums<true, true>(sums, p, in(k), n);
    for (int64_t j = 0; j < r; ++j) {
      storeScaled(out(j), sums, n, w);
      updateSums<false, true>(sums, p, in(j + r + 1), n);
    }
    for (int64_t j = r; j <= length - r - 2; ++j) {
      storeScaled(out(j), sums, n, w);
      updateSums<false, true>(sums, in(j - r), in(j + r + 1), n);
    }
    const float *q = zeroBorder ? zeros : in(length - 1);
    for (int64_t j = length - r - 1; j <= length - 2; ++j) {
      storeScaled(out(j), sums, n, w);
      updateSums<true, false>(sums, q, in(j - r), n);
    }
    storeScaled(out(length - 1), sums, n, w);
  }
}

void windowSumStepRowSSE2(float *sums, float *out, int64_t n, float w, const float *add, int64_t addEnd,
                          const float *sub, int64_t subBegin) {
  assert(addEnd >= 0 && addEnd <= n && subBegin >= 0 && subBegin <= n);
  const __m128 wv = _mm_set1_ps(w);
  // Positions before addEnd gain a sample and those from subBegin on lose one. With n = 10, addEnd
  // = 8 and subBegin = 3, positions 0 to 2 only add, 3 to 7 do both and 8 to 9 only subtract.
  if (subBegin <= addEnd) {
    windowSumSegment<true, false>(sums, out, 0, subBegin, wv, add, sub, subBegin);
    windowSumSegment<true, true>(sums, out, subBegin, addEnd, wv, add, sub, subBegin);
    windowSumSegment<false, true>(sums, out, addEnd, n, wv, add, sub, subBegin);
  } else {
    windowSumSegment<true, false>(sums, out, 0, addEnd, wv, add, sub, subBegin);
    // The two ranges leave a gap here: these positions still write their output, but their sums
    // stay unchanged.
    windowSumSegment<false, false>(sums, out, addEnd, subBegin, wv, add, sub, subBegin);
    windowSumSegment<false, true>(sums, out, subBegin, n, wv, add, sub, subBegin);
  }
}

void threeTapMeanRowSSE2(const float *src, float *dst, int64_t length, bool zeroBorder) {
  assert(length >= 12 && length % 4 == 0);
  assert(isAligned16(src) && isAligned16(dst));
  // The float nearest 1/3, as the filter passes and their GPU twins use it.
  const __m128 third = _mm_set1_ps(0.33333334f);
  const float leftPad = zeroBorder ? 0.0f : src[0];
  const float rightPad = zeroBorder ? 0.0f : src[length - 1];
  const int64_t last = length - 4;
  for (int64_t i = 0; i <= last; i += 4) {
    const __m128 centre = _mm_load_ps(src + i);
    // The first and last blocks build their shifted neighbours from single samples, because an
    // unaligned load there would read one float outside the row. Later blocks reread src[i - 1],
    // so dst must not be src.
    const __m128 left = i == 0 ? _mm_setr_ps(leftPad, src[0], src[1], src[2]) : _mm_loadu_ps(src + i - 1);
    const __m128 right = i == last ? _mm_setr_ps(src[i + 1], src[i + 2], src[i + 3], rightPad)
                                   : _mm_loadu_ps(src + i + 1);
    _mm_store_ps(dst + i, _mm_mul_ps(_mm_add_ps(_mm_add_ps(centre, left), right), third));
  }
}

} // namespace rowkernels

void boxFilterRows(const float *src, float *dst, int64_t length, int64_t rows, int64_t r, bool zeroBorder) {
  if (rowkernels::useAVX2())
    return rowkernels::boxFilterRowsAVX2(src, dst, length, rows, r, zeroBorder);
  // Four rows in SSE2 lanes measured no faster than three interleaved scalar rows.
  rowkernels::boxFilterRowsTriples(src, dst, length, rows, r, zeroBorder);
}

void boxFilterColumns(const float *src, float *dst, int64_t width, int64_t length, int64_t r, bool zeroBorder) {
  if (rowkernels::useAVX2())
    return rowkernels::boxFilterColumnsAVX2(src, dst, width, length, r, zeroBorder);
  rowkernels::boxFilterColumnsSSE2(src, dst, width, length, r, zeroBorder);
}

void windowSumStepRow(float *sums, float *out, int64_t n, float w, const float *add, int64_t addEnd,
                      const float *sub, int64_t subBegin) {
  if (rowkernels::useAVX2())
    return rowkernels::windowSumStepRowAVX2(sums, out, n, w, add, addEnd, sub, subBegin);
  rowkernels::windowSumStepRowSSE2(sums, out, n, w, add, addEnd, sub, subBegin);
}

void threeTapMeanRow(const float *src, float *dst, int64_t length, bool zeroBorder) {
  if (rowkernels::useAVX2())
    return rowkernels::threeTapMeanRowAVX2(src, dst, length, zeroBorder);
  rowkernels::threeTapMeanRowSSE2(src, dst, length, zeroBorder);
}

void halveRowPair(const float *src, float *dst, int64_t n) {
  // The two source rows lie packed, n floats apart. With an odd n the last column is left out: n =
  // 5 gives 2 outputs.
  const float *below = src + n;
  const int64_t half = n / 2;
  const __m128 quarter = _mm_set1_ps(0.25f);
  int64_t k = 0;
  for (; k + 4 <= half; k += 4) {
    const __m128 v0 = _mm_add_ps(_mm_loadu_ps(src + 2 * k), _mm_loadu_ps(below + 2 * k));
    const __m128 v1 = _mm_add_ps(_mm_loadu_ps(src + 2 * k + 4), _mm_loadu_ps(below + 2 * k + 4));
    // v0 and v1 hold the vertical sums of 8 columns; the shuffles split them into even and odd
    // columns, so one addition completes four 2 x 2 sums. The block 1 3 over 5 7 gives (6 + 10) x
    // 0.25 = 4.
    const __m128 even = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(dst + k, _mm_mul_ps(_mm_add_ps(even, odd), quarter));
  }
  for (; k < half; ++k)
    dst[k] = ((src[2 * k] + below[2 * k]) + (src[2 * k + 1] + below[2 * k + 1])) * 0.25f;
}

namespace {

// The 8 horizontal samples of one source row, as two vectors; the two neighbours are shuffled in
// from scalars, so an edge block reads nothing beyond its own four samples.
inline void upsampleRow(const float *row, bool leftEdge, bool rightEdge, __m128 &lo, __m128 &hi) {
  const __m128 x = _mm_loadu_ps(row);
  // At an edge the block's own outer sample is repeated; elsewhere row[-1] and row[4] must be
  // readable.
  const __m128 l = _mm_set1_ps(leftEdge ? row[0] : row[-1]);
  const __m128 m = _mm_set1_ps(rightEdge ? row[3] : row[4]);
  // prev becomes l, x0, x1, x2 and next becomes x1, x2, x3, m: the row shifted by one sample each
  // way.
  const __m128 prev = _mm_shuffle_ps(_mm_unpacklo_ps(l, x), x, _MM_SHUFFLE(2, 1, 1, 0));
  const __m128 next = _mm_shuffle_ps(x, _mm_unpackhi_ps(x, m), _MM_SHUFFLE(1, 2, 2, 1));
  const __m128 near = _mm_mul_ps(x, _mm_set1_ps(0.75f));
  const __m128 quarter = _mm_set1_ps(0.25f);
  const __m128 even = _mm_add_ps(near, _mm_mul_ps(prev, quarter));
  const __m128 odd = _mm_add_ps(near, _mm_mul_ps(next, quarter));
  // Interleaving puts each sample's left-leaning value before its right-leaning one. The row 0 4 8
  // 12 with both edges set gives 0 1 3 5 7 9 11 12.
  lo = _mm_unpacklo_ps(even, odd);
  hi = _mm_unpackhi_ps(even, odd);
}

inline __m128 mix(__m128 nearRow, __m128 farRow) {
  return _mm_add_ps(_mm_mul_ps(nearRow, _mm_set1_ps(0.75f)), _mm_mul_ps(farRow, _mm_set1_ps(0.25f)));
}

} // namespace

void upsampleBlock2x(const float *src, float *dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                     bool leftEdge, bool rightEdge) {
  assert(rows >= 2);
  __m128 prevLo, prevHi;
  // The top output row is the first source row stretched sideways only, which equals mixing it
  // with a repeat of itself above.
  upsampleRow(src, leftEdge, rightEdge, prevLo, prevHi);
  _mm_storeu_ps(dst, prevLo);
  _mm_storeu_ps(dst + 4, prevHi);
  // Each source row is stretched once and kept for the next turn. Step k fills output rows 2k - 1
  // and 2k, which lie between source rows k - 1 and k and weigh the nearer one 3/4.
  for (int64_t k = 1; k < rows; ++k) {
    __m128 lo, hi;
    upsampleRow(src + k * srcStride, leftEdge, rightEdge, lo, hi);
    float *upper = dst + (2 * k - 1) * dstStride;
    float *lower = upper + dstStride;
    _mm_storeu_ps(upper, mix(prevLo, lo));
    _mm_storeu_ps(upper + 4, mix(prevHi, hi));
    _mm_storeu_ps(lower, mix(lo, prevLo));
    _mm_storeu_ps(lower + 4, mix(hi, prevHi));
    prevLo = lo;
    prevHi = hi;
  }
  // The loop ends at output row 2 x rows - 2, so the last row is written here from the final
  // source row alone, mirroring the top.
  float *bottom = dst + (2 * rows - 1) * dstStride;
  _mm_storeu_ps(bottom, prevLo);
  _mm_storeu_ps(bottom + 4, prevHi);
}
