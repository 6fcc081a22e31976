// AVX2 paths of the hottest row kernels: eight floats per instruction, each lane making the SSE2
// path's operations in the same order, so both paths give the same bits.
#include "engine/filter/RowKernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <immintrin.h>

// Per function rather than for the file: inline functions of the headers stay baseline code, so the
// linker can never pick an AVX2 copy of them for a processor without it.
#define ZI_AVX2 __attribute__((target("avx2")))
// For the per-position steps of a running sum, which the compiler would otherwise call.
#define ZI_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// The smallest normal float, as the SSE2 path adds it under the root estimate.
constexpr float kSmallestNormal = 1.17549435e-38f;

// Element-wise loops: whole steps of kStep samples, then the rest one by one as the SSE2 path does.
// The step of an approximate kernel is the SSE2 path's, since it decides which samples are estimated.
template <int kStep, typename Op> ZI_AVX2 inline void map1(const float *src, float *dst, int64_t n, Op op) {
  int64_t i = 0;
  for (; i + kStep <= n; i += kStep)
    for (int u = 0; u < kStep; u += 8)
      _mm256_storeu_ps(dst + i + u, op(_mm256_loadu_ps(src + i + u)));
  for (; i < n; ++i)
    dst[i] = op(src[i]);
}

template <int kStep, typename Op>
ZI_AVX2 inline void map2(const float *a, const float *b, float *out, int64_t n, Op op) {
  int64_t i = 0;
  for (; i + kStep <= n; i += kStep)
    for (int u = 0; u < kStep; u += 8)
      _mm256_storeu_ps(out + i + u, op(_mm256_loadu_ps(a + i + u), _mm256_loadu_ps(b + i + u)));
  for (; i < n; ++i)
    out[i] = op(a[i], b[i]);
}

// The operations as function objects: a lambda's body would not inherit the target attribute.
struct Square {
  ZI_AVX2 __m256 operator()(__m256 v) const { return _mm256_mul_ps(v, v); }
  float operator()(float x) const { return x * x; }
};

struct SqrtAbs {
  ZI_AVX2 __m256 operator()(__m256 v) const {
    const __m256 e = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_mul_ps(e, _mm256_rsqrt_ps(_mm256_add_ps(e, _mm256_set1_ps(kSmallestNormal))));
  }
  float operator()(float x) const { return std::sqrt(std::fabs(x)); }
};

struct Scale {
  __m256 kv;
  float k;
  ZI_AVX2 __m256 operator()(__m256 v) const { return _mm256_mul_ps(kv, v); }
  float operator()(float x) const { return k * x; }
};

struct Subtract {
  ZI_AVX2 __m256 operator()(__m256 x, __m256 y) const { return _mm256_sub_ps(x, y); }
  float operator()(float x, float y) const { return x - y; }
};

struct Add {
  ZI_AVX2 __m256 operator()(__m256 x, __m256 y) const { return _mm256_add_ps(x, y); }
  float operator()(float x, float y) const { return x + y; }
};

struct AttenuateSquared {
  __m256 rcpT;
  float t;
  ZI_AVX2 __m256 operator()(__m256 x, __m256 y) const {
    const __m256 absY = _mm256_and_ps(y, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    const __m256 f = _mm256_rcp_ps(_mm256_max_ps(_mm256_mul_ps(absY, rcpT), _mm256_set1_ps(1.0f)));
    return _mm256_mul_ps(x, _mm256_mul_ps(f, f));
  }
  float operator()(float x, float y) const {
    const float d = std::fabs(y) / t;
    return d >= 1.0f ? x / (d * d) : x;
  }
};

// One step of the column sums over n floats: s = (s op1 a) op2 b, in that order for each column.
template <bool kAddFirst, bool kAddSecond>
ZI_AVX2 inline void updateSums(float *s, const float *a, const float *b, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_load_ps(s + i);
    const __m256 av = _mm256_loadu_ps(a + i);
    const __m256 bv = _mm256_loadu_ps(b + i);
    const __m256 y = kAddFirst ? _mm256_add_ps(x, av) : _mm256_sub_ps(x, av);
    _mm256_store_ps(s + i, kAddSecond ? _mm256_add_ps(y, bv) : _mm256_sub_ps(y, bv));
  }
  for (; i < n; ++i) {
    const float y = kAddFirst ? s[i] + a[i] : s[i] - a[i];
    s[i] = kAddSecond ? y + b[i] : y - b[i];
  }
}

// storeScaled, then updateSums, in one pass: each column's output before its own update.
template <bool kAddFirst, bool kAddSecond>
ZI_AVX2 inline void storeAndUpdate(float *dst, float *s, const float *a, const float *b, int64_t n, float w) {
  const __m256 wv = _mm256_set1_ps(w);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_load_ps(s + i);
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(x, wv));
    const __m256 av = _mm256_loadu_ps(a + i);
    const __m256 bv = _mm256_loadu_ps(b + i);
    const __m256 y = kAddFirst ? _mm256_add_ps(x, av) : _mm256_sub_ps(x, av);
    _mm256_store_ps(s + i, kAddSecond ? _mm256_add_ps(y, bv) : _mm256_sub_ps(y, bv));
  }
  for (; i < n; ++i) {
    dst[i] = s[i] * w;
    const float y = kAddFirst ? s[i] + a[i] : s[i] - a[i];
    s[i] = kAddSecond ? y + b[i] : y - b[i];
  }
}

ZI_AVX2 inline void storeScaled(float *dst, const float *s, int64_t n, float w) {
  const __m256 wv = _mm256_set1_ps(w);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_load_ps(s + i), wv));
  for (; i < n; ++i)
    dst[i] = s[i] * w;
}

// Positions begin .. end - 1 of one window-sum step; sub holds the positions from subBegin on.
template <bool kAdd, bool kSub>
ZI_AVX2 inline void windowSumSegment(float *sums, float *out, int64_t begin, int64_t end, float w, const float *add,
                                     const float *sub, int64_t subBegin) {
  const __m256 wv = _mm256_set1_ps(w);
  int64_t k = begin;
  for (; k + 8 <= end; k += 8) {
    __m256 s = _mm256_loadu_ps(sums + k);
    _mm256_storeu_ps(out + k, _mm256_mul_ps(s, wv));
    if (kAdd)
      s = _mm256_add_ps(s, _mm256_loadu_ps(add + k));
    if (kSub)
      s = _mm256_sub_ps(s, _mm256_loadu_ps(sub + (k - subBegin)));
    _mm256_storeu_ps(sums + k, s);
  }
  for (; k < end; ++k) {
    float s = sums[k];
    out[k] = s * w;
    if (kAdd)
      s += add[k];
    if (kSub)
      s -= sub[k - subBegin];
    sums[k] = s;
  }
}

// Rows l = 0 .. 7 of v[l] become positions: afterwards v[i] holds position i of every row. Written
// out in full, so that the block stays in registers.
ZI_AVX2 inline void transpose8(__m256 v[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The running sums of eight rows at once, one row per lane, read from a ring the rows are
// transposed into eight positions at a time just ahead of the sums; the outputs go back eight
// positions at a time.
class RowOctet {
public:
  // The ring holds the window, the block being filled and the one read beside it; 16 KB of stack.
  static constexpr int64_t kRingPositions = 512;
  static bool fits(int64_t r) { return 2 * r + 1 + 16 <= kRingPositions; }

  RowOctet(const float *src, float *dst, int64_t length, int64_t r) : src_(src), dst_(dst), length_(length) {
    mask_ = 16;
    while (mask_ < 2 * r + 1 + 16)
      mask_ *= 2;
    mask_ -= 1;
  }

  // Positions up to k transposed into the ring; at(k) then reads one without the check.
  ZI_AVX2_INLINE void ensure(int64_t k) {
    while (k >= ready_)
      fill();
  }
  ZI_AVX2_INLINE __m256 at(int64_t k) const { return _mm256_load_ps(ring_ + 8 * (k & mask_)); }

  // Eight outputs of positions j0 .. j0 + 7, j0 a multiple of eight, straight into the rows.
  ZI_AVX2_INLINE void storeBlock(int64_t j0, __m256 b[8]) {
    transpose8(b);
    float *p = dst_ + j0;
    const int64_t n = length_;
    _mm256_storeu_ps(p, b[0]);
    _mm256_storeu_ps(p + n, b[1]);
    _mm256_storeu_ps(p + 2 * n, b[2]);
    _mm256_storeu_ps(p + 3 * n, b[3]);
    _mm256_storeu_ps(p + 4 * n, b[4]);
    _mm256_storeu_ps(p + 5 * n, b[5]);
    _mm256_storeu_ps(p + 6 * n, b[6]);
    _mm256_storeu_ps(p + 7 * n, b[7]);
  }

  ZI_AVX2_INLINE __m256 load(int64_t k) {
    while (k >= ready_)
      fill();
    return _mm256_load_ps(ring_ + 8 * (k & mask_));
  }

  // Output position j: gathered, and written to the rows once its block of eight is complete.
  ZI_AVX2_INLINE void store(int64_t j, __m256 v) {
    stage(j & 7, v);
    if ((j & 7) == 7)
      flush(j - 7);
  }
  ZI_AVX2_INLINE void stage(int64_t u, __m256 v) { _mm256_store_ps(out_ + 8 * u, v); }
  ZI_AVX2_INLINE void flush(int64_t j0) {
    __m256 b[8] = {_mm256_load_ps(out_),      _mm256_load_ps(out_ + 8),  _mm256_load_ps(out_ + 16),
                   _mm256_load_ps(out_ + 24), _mm256_load_ps(out_ + 32), _mm256_load_ps(out_ + 40),
                   _mm256_load_ps(out_ + 48), _mm256_load_ps(out_ + 56)};
    storeBlock(j0, b);
  }

  // The outputs of a last block shorter than eight positions.
  void finish() {
    const int64_t j0 = length_ & ~int64_t(7);
    for (int64_t i = 0; j0 + i < length_; ++i)
      for (int64_t l = 0; l < 8; ++l)
        dst_[l * length_ + j0 + i] = out_[8 * i + l];
  }

private:
  ZI_AVX2_INLINE void fill() {
    float *slot = ring_ + 8 * (ready_ & mask_);
    if (ready_ + 8 <= length_) {
      const float *p = src_ + ready_;
      const int64_t n = length_;
      __m256 b[8] = {_mm256_loadu_ps(p),         _mm256_loadu_ps(p + n),     _mm256_loadu_ps(p + 2 * n),
                     _mm256_loadu_ps(p + 3 * n), _mm256_loadu_ps(p + 4 * n), _mm256_loadu_ps(p + 5 * n),
                     _mm256_loadu_ps(p + 6 * n), _mm256_loadu_ps(p + 7 * n)};
      transpose8(b);
      _mm256_store_ps(slot, b[0]);
      _mm256_store_ps(slot + 8, b[1]);
      _mm256_store_ps(slot + 16, b[2]);
      _mm256_store_ps(slot + 24, b[3]);
      _mm256_store_ps(slot + 32, b[4]);
      _mm256_store_ps(slot + 40, b[5]);
      _mm256_store_ps(slot + 48, b[6]);
      _mm256_store_ps(slot + 56, b[7]);
    } else {
      for (int64_t i = 0; ready_ + i < length_; ++i)
        for (int64_t l = 0; l < 8; ++l)
          slot[8 * i + l] = src_[l * length_ + ready_ + i];
    }
    ready_ += 8;
  }

  const float *src_;
  float *dst_;
  int64_t length_;
  int64_t mask_;
  int64_t ready_ = 0;
  alignas(32) float ring_[8 * kRingPositions];
  alignas(32) float out_[64];
};

// boxFilterRow's running sum (RowKernels.cpp) in eight lanes, step for step, for kGroups groups of
// eight rows side by side: their chains of additions are independent and hide each other's latency.
template <int kGroups>
ZI_AVX2 inline void runningBoxOctets(RowOctet *rows, int64_t length, int64_t r, bool zeroBorder) {
  const __m256 w = _mm256_set1_ps(1.0f / float(2 * r + 1));
  __m256 p[kGroups], s[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    p[g] = zeroBorder ? _mm256_setzero_ps() : rows[g].load(0);
    s[g] = rows[g].load(0);
  }
  for (int64_t k = 1; k <= r; ++k)
    for (int g = 0; g < kGroups; ++g)
      s[g] = _mm256_add_ps(_mm256_add_ps(s[g], p[g]), rows[g].load(k));
  for (int64_t j = 0; j < r; ++j)
    for (int g = 0; g < kGroups; ++g) {
      rows[g].store(j, _mm256_mul_ps(s[g], w));
      s[g] = _mm256_add_ps(_mm256_sub_ps(s[g], p[g]), rows[g].load(j + r + 1));
    }
  // The middle positions: one by one up to a multiple of eight, then eight at a time without the
  // ring's checks, then the rest one by one.
  const int64_t middleEnd = length - r - 2;
  int64_t j = r;
  for (; j <= middleEnd && ((j & 7) != 0 || j + 7 > middleEnd); ++j)
    for (int g = 0; g < kGroups; ++g) {
      rows[g].store(j, _mm256_mul_ps(s[g], w));
      const __m256 leaving = rows[g].load(j - r);
      s[g] = _mm256_add_ps(_mm256_sub_ps(s[g], leaving), rows[g].load(j + r + 1));
    }
  for (; j + 7 <= middleEnd; j += 8) {
    for (int g = 0; g < kGroups; ++g)
      rows[g].ensure(j + 7 + r + 1);
    for (int u = 0; u < 8; ++u)
      for (int g = 0; g < kGroups; ++g) {
        rows[g].stage(u, _mm256_mul_ps(s[g], w));
        s[g] = _mm256_add_ps(_mm256_sub_ps(s[g], rows[g].at(j + u - r)), rows[g].at(j + u + r + 1));
      }
    for (int g = 0; g < kGroups; ++g)
      rows[g].flush(j);
  }
  for (; j <= middleEnd; ++j)
    for (int g = 0; g < kGroups; ++g) {
      rows[g].store(j, _mm256_mul_ps(s[g], w));
      const __m256 leaving = rows[g].load(j - r);
      s[g] = _mm256_add_ps(_mm256_sub_ps(s[g], leaving), rows[g].load(j + r + 1));
    }
  for (int g = 0; g < kGroups; ++g) {
    const __m256 q = zeroBorder ? _mm256_setzero_ps() : rows[g].load(length - 1);
    __m256 t = s[g];
    for (int64_t i = length - r - 1; i <= length - 2; ++i) {
      rows[g].store(i, _mm256_mul_ps(t, w));
      t = _mm256_sub_ps(_mm256_add_ps(t, q), rows[g].load(i - r));
    }
    rows[g].store(length - 1, _mm256_mul_ps(t, w));
    rows[g].finish();
  }
}

// One position of the three-tap mean from its centre, left and right neighbours.
ZI_AVX2 inline __m128 threeTap(__m128 centre, __m128 left, __m128 right) {
  return _mm_mul_ps(_mm_add_ps(_mm_add_ps(centre, left), right), _mm_set1_ps(0.33333334f));
}

} // namespace

namespace rowkernels {

ZI_AVX2 void boxFilterRowsAVX2(const float *src, float *dst, int64_t length, int64_t rows, int64_t r,
                               bool zeroBorder) {
  assert(r >= 1 && length >= 2 * r + 1);
  int64_t y = 0;
  if (RowOctet::fits(r)) {
    for (; y + 16 <= rows; y += 16) {
      RowOctet octets[2] = {{src + y * length, dst + y * length, length, r},
                            {src + (y + 8) * length, dst + (y + 8) * length, length, r}};
      runningBoxOctets<2>(octets, length, r, zeroBorder);
    }
    for (; y + 8 <= rows; y += 8) {
      RowOctet octet(src + y * length, dst + y * length, length, r);
      runningBoxOctets<1>(&octet, length, r, zeroBorder);
    }
  }
  boxFilterRowsTriples(src + y * length, dst + y * length, length, rows - y, r, zeroBorder);
}

ZI_AVX2 void boxFilterColumnsAVX2(const float *src, float *dst, int64_t width, int64_t length, int64_t r,
                                  bool zeroBorder) {
  assert(r >= 1 && length >= 2 * r + 1);
  constexpr int64_t kStrip = 1024;
  alignas(32) float sums[kStrip];
  alignas(32) static const float zeros[kStrip] = {};
  const float w = 1.0f / float(2 * r + 1);
  for (int64_t x = 0; x < width; x += kStrip) {
    const int64_t n = std::min(kStrip, width - x);
    const auto in = [&](int64_t k) { return src + k * width + x; };
    const auto out = [&](int64_t j) { return dst + j * width + x; };
    const float *p = zeroBorder ? zeros : in(0);
    std::memcpy(sums, in(0), size_t(n) * sizeof(float));
    for (int64_t k = 1; k <= r; ++k)
      updateSums<true, true>(sums, p, in(k), n);
    for (int64_t j = 0; j < r; ++j)
      storeAndUpdate<false, true>(out(j), sums, p, in(j + r + 1), n, w);
    for (int64_t j = r; j <= length - r - 2; ++j)
      storeAndUpdate<false, true>(out(j), sums, in(j - r), in(j + r + 1), n, w);
    const float *q = zeroBorder ? zeros : in(length - 1);
    for (int64_t j = length - r - 1; j <= length - 2; ++j)
      storeAndUpdate<true, false>(out(j), sums, q, in(j - r), n, w);
    storeScaled(out(length - 1), sums, n, w);
  }
}

ZI_AVX2 void windowSumStepRowAVX2(float *sums, float *out, int64_t n, float w, const float *add, int64_t addEnd,
                                  const float *sub, int64_t subBegin) {
  assert(addEnd >= 0 && addEnd <= n && subBegin >= 0 && subBegin <= n);
  if (subBegin <= addEnd) {
    windowSumSegment<true, false>(sums, out, 0, subBegin, w, add, sub, subBegin);
    windowSumSegment<true, true>(sums, out, subBegin, addEnd, w, add, sub, subBegin);
    windowSumSegment<false, true>(sums, out, addEnd, n, w, add, sub, subBegin);
  } else {
    windowSumSegment<true, false>(sums, out, 0, addEnd, w, add, sub, subBegin);
    windowSumSegment<false, false>(sums, out, addEnd, subBegin, w, add, sub, subBegin);
    windowSumSegment<false, true>(sums, out, subBegin, n, w, add, sub, subBegin);
  }
}

ZI_AVX2 void threeTapMeanRowAVX2(const float *src, float *dst, int64_t length, bool zeroBorder) {
  assert(length >= 12 && length % 4 == 0);
  const float leftPad = zeroBorder ? 0.0f : src[0];
  const float rightPad = zeroBorder ? 0.0f : src[length - 1];
  const int64_t last = length - 4;
  _mm_storeu_ps(dst, threeTap(_mm_loadu_ps(src), _mm_setr_ps(leftPad, src[0], src[1], src[2]), _mm_loadu_ps(src + 1)));
  const __m256 third = _mm256_set1_ps(0.33333334f);
  int64_t i = 4;
  // Eight positions while the right neighbours lie before the last sample.
  for (; i + 8 <= last; i += 8) {
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(src + i), _mm256_loadu_ps(src + i - 1)),
                                     _mm256_loadu_ps(src + i + 1));
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(sum, third));
  }
  for (; i < last; i += 4)
    _mm_storeu_ps(dst + i, threeTap(_mm_loadu_ps(src + i), _mm_loadu_ps(src + i - 1), _mm_loadu_ps(src + i + 1)));
  _mm_storeu_ps(dst + last, threeTap(_mm_loadu_ps(src + last), _mm_loadu_ps(src + last - 1),
                                     _mm_setr_ps(src[last + 1], src[last + 2], src[last + 3], rightPad)));
}

ZI_AVX2 void squareRowAVX2(const float *src, float *dst, int64_t n) {
  map1<16>(src, dst, n, Square{});
}

ZI_AVX2 void sqrtAbsRowAVX2(const float *src, float *dst, int64_t n) {
  map1<8>(src, dst, n, SqrtAbs{});
}

ZI_AVX2 void scaleRowAVX2(const float *src, float *dst, int64_t n, float k) {
  map1<16>(src, dst, n, Scale{_mm256_set1_ps(k), k});
}

ZI_AVX2 void subtractRowsAVX2(const float *a, const float *b, float *out, int64_t n) {
  map2<16>(a, b, out, n, Subtract{});
}

ZI_AVX2 void addRowsAVX2(const float *a, const float *b, float *out, int64_t n) {
  map2<16>(a, b, out, n, Add{});
}

ZI_AVX2 void attenuateSquaredRowAVX2(const float *a, const float *b, float *out, int64_t n, float t) {
  // The SSE2 path's estimate of 1 / t, in every lane.
  const __m256 rcpT = _mm256_set1_ps(_mm_cvtss_f32(_mm_rcp_ps(_mm_set1_ps(t))));
  map2<16>(a, b, out, n, AttenuateSquared{rcpT, t});
}

ZI_AVX2 void countAtMostAVX2(const float *src, int64_t *outCount, int64_t n, float t) {
  const __m256 tv = _mm256_set1_ps(t);
  int64_t count = 0;
  int64_t i = 0;
  // Each lane subtracts its all-ones compare mask; lanes are flushed before they could overflow.
  constexpr int64_t kFlushSamples = int64_t(1) << 30;
  while (i + 16 <= n) {
    const int64_t end = i + std::min<int64_t>((n - i) & ~int64_t(15), kFlushSamples);
    __m256i lanes0 = _mm256_setzero_si256();
    __m256i lanes1 = _mm256_setzero_si256();
    for (; i < end; i += 16) {
      lanes0 = _mm256_sub_epi32(lanes0, _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(src + i), tv, _CMP_LE_OQ)));
      lanes1 =
          _mm256_sub_epi32(lanes1, _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(src + i + 8), tv, _CMP_LE_OQ)));
    }
    alignas(32) int32_t l[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(l), lanes0);
    _mm256_store_si256(reinterpret_cast<__m256i *>(l + 8), lanes1);
    for (int u = 0; u < 16; ++u)
      count += l[u];
  }
  for (; i < n; ++i)
    count += src[i] <= t ? 1 : 0;
  *outCount = count;
}

ZI_AVX2 void argmaxAcrossPlanesAVX2(const float *first, uint8_t *outIndex, float *outMax, int64_t n,
                                    int64_t planeStride, int64_t planeCount) {
  assert(planeCount >= 0 && planeCount <= kMaxArgmaxPlanes);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 mx[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256i index[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    const float *plane = first + i;
    for (int64_t j = 0; j < planeCount; ++j, plane += planeStride) {
      _mm_prefetch(reinterpret_cast<const char *>(plane + 16), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char *>(plane + 32), _MM_HINT_T0);
      const __m256i jv = _mm256_set1_epi32(int(j));
      for (int u = 0; u < 2; ++u) {
        const __m256 v = _mm256_loadu_ps(plane + 8 * u);
        // v >= max takes over; the mask is all ones or all zeros, so the blend is the SSE2 path's select.
        const __m256 take = _mm256_cmp_ps(v, mx[u], _CMP_GE_OQ);
        mx[u] = _mm256_blendv_ps(mx[u], v, take);
        index[u] = _mm256_blendv_epi8(index[u], jv, _mm256_castps_si256(take));
      }
    }
    _mm256_storeu_ps(outMax + i, mx[0]);
    _mm256_storeu_ps(outMax + i + 8, mx[1]);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(index[0]), _mm256_extracti128_si256(index[0], 1));
    const __m128i words2 = _mm_packs_epi32(_mm256_castsi256_si128(index[1]), _mm256_extracti128_si256(index[1], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(outIndex + i), _mm_packus_epi16(words, words2));
  }
  for (; i < n; ++i) {
    float mx = 0.0f;
    int64_t index = 0;
    for (int64_t j = 0; j < planeCount; ++j) {
      const float v = first[j * planeStride + i];
      if (v >= mx) {
        mx = v;
        index = j;
      }
    }
    outMax[i] = mx;
    outIndex[i] = uint8_t(index);
  }
}

} // namespace rowkernels
