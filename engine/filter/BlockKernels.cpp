// Block kernels: SAD, block sums, weighted and blend accumulation, tile copies and the box high-pass.
#include "engine/filter/BlockKernels.h"

#include "engine/filter/KernelSimd.h"
#include "engine/foundation/SystemInfo.h"

using namespace kernelsimd;

namespace {

// Kernels over small fixed-size blocks, whose rows are reached through strides in bytes. Some
// public entries only choose between an SSE2 body and an AVX2 or SSE4.1 one by a cached processor
// flag; the others do their SSE2 work directly. Integer kernels widen their values before adding
// them up, while float kernels keep a fixed order of operations, because another order could
// change the last bits. The accumulating kernels add to what the destination holds, so it must be
// initialised before the first block. The high-pass differs in keeping running window sums while
// it moves down a strip.
inline const uint8_t *rowAt(const void *base, int64_t row, int64_t stride) {
  return static_cast<const uint8_t *>(base) + row * stride;
}
inline uint8_t *rowAt(void *base, int64_t row, int64_t stride) { return static_cast<uint8_t *>(base) + row * stride; }

// Accepts any address, aligned or not, but always reads the full 16 bytes.
inline __m128i loadBytes16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Adds the two 64-bit halves of PSADBW-style partial sums.
inline uint32_t sumHalves(__m128i v) {
  // PSADBW leaves one small sum at the bottom of each 64-bit half with zeros above it, so the low
  // 32 bits of each half carry the whole value.
  return uint32_t(_mm_cvtsi128_si32(v)) + uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}

} // namespace

uint16_t SAD16(const uint8_t *a, const uint8_t *b, int64_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int64_t row = 0; row < 16; row += 2) {
    const __m128i d0 = _mm_sad_epu8(loadBytes16(a + row * stride), loadBytes16(b + row * stride));
    const __m128i d1 = _mm_sad_epu8(loadBytes16(a + (row + 1) * stride), loadBytes16(b + (row + 1) * stride));
    acc = _mm_add_epi32(acc, _mm_add_epi32(d0, d1));
  }
  // The largest possible total is 256 * 255 = 65280, so the narrowing to 16 bits loses nothing.
  return uint16_t(sumHalves(acc));
}

uint32_t SAD32(const uint8_t *a, const uint8_t *b, int64_t stride) {
  // The AVX2 body must not run on a processor without that instruction set, where it would stop
  // the program with an illegal instruction.
  if (blockkernels::useAVX2())
    return blockkernels::SAD32AVX2(a, b, stride);
  return blockkernels::SAD32SSE2(a, b, stride);
}

void SAD32x4(const uint8_t *a, const uint8_t *const *b, int64_t stride, uint32_t *out) {
  if (blockkernels::useAVX2()) {
    blockkernels::SAD32x4AVX2(a, b, stride, out);
    return;
  }
  // The four blocks in b share the stride of a; only their start addresses are free.
  for (int n = 0; n < 4; ++n)
    out[n] = blockkernels::SAD32SSE2(a, b[n], stride);
}

void stripSADs8(const uint8_t *a, const uint8_t *b, int64_t stride, int64_t count, uint32_t *out) {
  if (blockkernels::useAVX2())
    blockkernels::stripSADs8AVX2(a, b, stride, count, out);
  else
    blockkernels::stripSADs8SSE2(a, b, stride, count, out);
}

namespace blockkernels {

void stripSADs8SSE2(const uint8_t *a, const uint8_t *b, int64_t stride, int64_t count, uint32_t *out) {
  int64_t s = 0;
  // Two strips per 16-byte step: PSADBW sums each 8-byte half on its own.
  for (; s + 2 <= count; s += 2) {
    __m128i acc = _mm_setzero_si128();
    for (int64_t r = 0; r < 8; ++r)
      acc = _mm_add_epi32(acc, _mm_sad_epu8(loadBytes16(a + r * stride + 8 * s), loadBytes16(b + r * stride + 8 * s)));
    out[s] = uint32_t(_mm_cvtsi128_si32(acc));
    out[s + 1] = uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
  }
  // An odd count leaves one strip. It is read with 8-byte loads so that nothing beyond it is
  // touched: for count 5 the loop covers strips 0 to 3 and this reads bytes 32 to 39 of each row.
  // These loads clear the upper half of the register, which then adds nothing.
  if (s < count) {
    __m128i acc = _mm_setzero_si128();
    for (int64_t r = 0; r < 8; ++r) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * stride + 8 * s));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + r * stride + 8 * s));
      acc = _mm_add_epi32(acc, _mm_sad_epu8(va, vb));
    }
    out[s] = uint32_t(_mm_cvtsi128_si32(acc));
  }
}

uint32_t SAD32SSE2(const uint8_t *a, const uint8_t *b, int64_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int64_t row = 0; row < 32; ++row) {
    const uint8_t *pa = a + row * stride;
    const uint8_t *pb = b + row * stride;
    // Each 32-byte row is split into two 16-byte differences. The total is at most 1024 * 255 =
    // 261120, which is why this one returns 32 bits where SAD16 manages with 16.
    const __m128i d0 = _mm_sad_epu8(loadBytes16(pa), loadBytes16(pb));
    const __m128i d1 = _mm_sad_epu8(loadBytes16(pa + 16), loadBytes16(pb + 16));
    acc = _mm_add_epi32(acc, _mm_add_epi32(d0, d1));
  }
  return sumHalves(acc);
}

bool useAVX2() {
  // Detected once: the SAD of the pattern search runs millions of times per measurement.
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

} // namespace blockkernels

// Uses the SAD instruction against zero: |x - 0| is x, so it yields plain byte sums without any
// widening step.
uint16_t blockSum16Bytes(const uint8_t *block, int64_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int64_t row = 0; row < 16; ++row)
    acc = _mm_add_epi32(acc, _mm_sad_epu8(loadBytes16(block + row * stride), zero));
  return uint16_t(sumHalves(acc));
}

uint32_t blockSum16Words(const uint16_t *block, int64_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int64_t row = 0; row < 16; ++row) {
    const uint8_t *p = rowAt(block, row, stride);
    for (int half = 0; half < 2; ++half) {
      const __m128i v = loadBytes16(p + 16 * half);
      // Interleaving with zero turns eight 16-bit values into two groups of four 32-bit ones. Each
      // lane takes 64 values over the block, at most 64 * 65535 = 4194240, so neither the lanes
      // nor their final sum can overflow.
      acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
    }
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

namespace {

// (first + second) + (third + fourth), then lanes (2 + 3) + (0 + 1).
inline float finishBlockSum(const __m128 acc[4]) {
  // Float addition is not associative. Regrouping these sums could change the last bits, and the
  // SSE2 and AVX2 paths of blockSum32Floats would no longer agree exactly.
  const __m128 total = _mm_add_ps(_mm_add_ps(acc[0], acc[1]), _mm_add_ps(acc[2], acc[3]));
  alignas(16) float l[4];
  _mm_store_ps(l, total);
  return (l[2] + l[3]) + (l[0] + l[1]);
}

// The stride counts bytes, so it is applied before the cast back to float; adding it to a float
// pointer would step four times too far.
inline const float *floatRow(const float *base, int64_t row, int64_t stride) {
  return reinterpret_cast<const float *>(rowAt(base, row, stride));
}
inline float *floatRow(float *base, int64_t row, int64_t stride) {
  return reinterpret_cast<float *>(rowAt(base, row, stride));
}

// kSize is both the side of the block and the row length of the packed kernel. It must be a
// multiple of four, because the inner loop advances in whole vectors.
template <int kSize>
inline void accumulateWeightedBlock(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                    const float *kernel, float w) {
  const __m128 wv = _mm_set1_ps(w);
  for (int64_t row = 0; row < kSize; ++row) {
    const float *s = floatRow(src, row, srcStride);
    float *d = floatRow(dst, row, dstStride);
    const float *k = kernel + row * kSize;
    for (int j = 0; j < kSize; j += 4) {
      // The pixel is multiplied by the kernel first and by w second. Folding w into the kernel
      // beforehand, or fusing the last multiplication with the addition, would round differently
      // from the other path.
      const __m128 weighted = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(s + j), _mm_loadu_ps(k + j)), wv);
      _mm_storeu_ps(d + j, _mm_add_ps(weighted, _mm_loadu_ps(d + j)));
    }
  }
}

} // namespace

float blockSum16Floats(const float *block, int64_t stride) {
  __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  for (int64_t row = 0; row < 16; ++row) {
    const float *p = floatRow(block, row, stride);
    for (int g = 0; g < 4; ++g)
      acc[g] = _mm_add_ps(acc[g], _mm_loadu_ps(p + 4 * g));
  }
  return finishBlockSum(acc);
}

namespace blockkernels {

float blockSum32FloatsSSE2(const float *block, int64_t stride) {
  __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  for (int64_t row = 0; row < 32; ++row) {
    const float *p = floatRow(block, row, stride);
    // The left and right columns are added to the accumulator one after the other, not to each
    // other first. Accumulator 1, for instance, takes columns 4 to 7 and then 20 to 23 of each
    // row; this order is part of the result.
    for (int g = 0; g < 4; ++g)
      acc[g] = _mm_add_ps(_mm_add_ps(acc[g], _mm_loadu_ps(p + 4 * g)), _mm_loadu_ps(p + 16 + 4 * g));
  }
  return finishBlockSum(acc);
}

void accumulateWeightedBlock16SSE2(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                   const float *kernel, float w) {
  accumulateWeightedBlock<16>(src, srcStride, dst, dstStride, kernel, w);
}

void accumulateWeightedBlock32SSE2(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                                   const float *kernel, float w) {
  accumulateWeightedBlock<32>(src, srcStride, dst, dstStride, kernel, w);
}

} // namespace blockkernels

float blockSum32Floats(const float *block, int64_t stride) {
  if (blockkernels::useAVX2())
    return blockkernels::blockSum32FloatsAVX2(block, stride);
  return blockkernels::blockSum32FloatsSSE2(block, stride);
}

void prefetchBlock16(const void *block, int64_t stride) {
  // A prefetch is a hint that raises no fault and changes no data, so it affects speed only.
  for (int64_t row = 0; row < 16; ++row)
    _mm_prefetch(reinterpret_cast<const char *>(rowAt(block, row, stride)), _MM_HINT_T0);
}

void accumulateWeightedBlock16(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                               const float *kernel, float w) {
  // Both bodies round alike, so the choice of processor path does not show in the result.
  if (blockkernels::useAVX2())
    blockkernels::accumulateWeightedBlock16AVX2(src, srcStride, dst, dstStride, kernel, w);
  else
    blockkernels::accumulateWeightedBlock16SSE2(src, srcStride, dst, dstStride, kernel, w);
}

void accumulateWeightedBlock32(const float *src, int64_t srcStride, float *dst, int64_t dstStride,
                               const float *kernel, float w) {
  if (blockkernels::useAVX2())
    blockkernels::accumulateWeightedBlock32AVX2(src, srcStride, dst, dstStride, kernel, w);
  else
    blockkernels::accumulateWeightedBlock32SSE2(src, srcStride, dst, dstStride, kernel, w);
}

void accumulateBlendBlockBytes(const uint8_t *src, int64_t srcStride, const uint16_t *weights,
                               uint16_t *const *rows, int64_t column) {
  const __m128i zero = _mm_setzero_si128();
  for (int64_t i = 0; i < 32; ++i) {
    const uint8_t *s = src + i * srcStride;
    const uint16_t *w = weights + 32 * i;
    // Each destination row has its own pointer, so the rows need not be evenly spaced in memory.
    // `column` counts elements, unlike the source stride.
    uint16_t *d = rows[i] + column;
    for (int half = 0; half < 2; ++half) {
      const __m128i bytes = loadBytes16(s + 16 * half);
      const __m128i words[2] = {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
      for (int q = 0; q < 2; ++q) {
        // First column of the current group of eight: half 1 with q 0 gives column 16.
        const int64_t j = 16 * half + 8 * q;
        const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j));
        __m128i *dv = reinterpret_cast<__m128i *>(d + j);
        // Only the low 16 bits of product and sum are kept. With the tent weights of
        // BlendWeightFuncs, at most 16, a product is at most 255 * 16 = 4080, so even sixteen of
        // them on one sample, 65280, still fit.
        _mm_storeu_si128(dv, _mm_add_epi16(_mm_loadu_si128(dv), _mm_mullo_epi16(words[q], wv)));
      }
    }
  }
}

namespace blockkernels {

bool useSSE41() {
  // The flag never changes after detection; caching it keeps the per-block dispatch free.
  static const bool supported = hasSSE41();
  return supported;
}

void accumulateBlendBlockWordsSSE2(const uint16_t *src, int64_t srcStride, const uint32_t *weights,
                                   uint32_t *const *rows, int64_t column) {
  // SSE2 has no 32-bit vector multiplication: the products are taken one by one, modulo 2^32.
  for (int64_t i = 0; i < 32; ++i) {
    const uint16_t *s = reinterpret_cast<const uint16_t *>(rowAt(src, i, srcStride));
    const uint32_t *w = weights + 32 * i;
    uint32_t *d = rows[i] + column;
    // With tent weights of at most 16 a product reaches 65535 * 16 = 1048560, which leaves room
    // for 4096 of them in a 32-bit sum before it wraps.
    for (int64_t j = 0; j < 32; ++j)
      d[j] += uint32_t(s[j]) * w[j];
  }
}

} // namespace blockkernels

void accumulateBlendBlockWords(const uint16_t *src, int64_t srcStride, const uint32_t *weights,
                               uint32_t *const *rows, int64_t column) {
  // Both paths keep the low 32 bits of product and sum, so they agree even when a sum wraps.
  if (blockkernels::useSSE41())
    blockkernels::accumulateBlendBlockWordsSSE41(src, srcStride, weights, rows, column);
  else
    blockkernels::accumulateBlendBlockWordsSSE2(src, srcStride, weights, rows, column);
}

void accumulateBlendBlockFloats(const float *src, int64_t srcStride, const float *weights, float *const *rows,
                                int64_t column) {
  for (int64_t i = 0; i < 32; ++i) {
    const float *s = floatRow(src, i, srcStride);
    const float *w = weights + 32 * i;
    float *d = rows[i] + column;
    // The result depends slightly on the order in which overlapping blocks are added, as each
    // addition rounds. Unaligned loads and stores let `column` be any position.
    for (int j = 0; j < 32; j += 4)
      _mm_storeu_ps(d + j, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(s + j), _mm_loadu_ps(w + j)), _mm_loadu_ps(d + j)));
  }
}

void copyTile8(const void *src, int64_t srcStride, void *dst, int64_t dstStride) {
  for (int64_t row = 0; row < 8; ++row) {
    const uint8_t *s = rowAt(src, row, srcStride);
    __m128i *d = reinterpret_cast<__m128i *>(rowAt(dst, row, dstStride));
    // Both halves of a row are read before either is stored, so an overlap within that one row
    // does no harm. An overlap with later source rows still would.
    const __m128i a = loadBytes16(s);
    const __m128i b = loadBytes16(s + 16);
    _mm_storeu_si128(d, a);
    _mm_storeu_si128(d + 1, b);
  }
}

void copyTile16(const void *src, int64_t srcStride, void *dst, int64_t dstStride) {
  for (int64_t row = 0; row < 16; ++row) {
    const uint8_t *s = rowAt(src, row, srcStride);
    __m128i *d = reinterpret_cast<__m128i *>(rowAt(dst, row, dstStride));
    // Here each 16 bytes are stored before the next are read. A destination starting a few bytes
    // after its source would overwrite bytes that are still to be copied.
    for (int q = 0; q < 4; ++q)
      _mm_storeu_si128(d + q, loadBytes16(s + 16 * q));
  }
}

void boxHighPassStrip16(const uint8_t *src, uint8_t *dst, int64_t stride, int64_t rows, int64_t radius) {
  assert(radius >= 1 && radius <= kMaxHighPassRadius);
  assert(isAligned16(src) && isAligned16(dst) && stride % 16 == 0);
  const __m128i zero = _mm_setzero_si128();
  // 65536 / c fits a signed 16-bit lane for c >= 3, and the window sums of at most 127 rows of
  // 255 stay below 32768, so the signed high product is exact.
  const __m128i k = _mm_set1_epi16(int16_t(65536 / (2 * radius + 1)));
  const __m128i bias = _mm_set1_epi16(128);
  __m128i sumLo = zero;
  __m128i sumHi = zero;
  // Builds the full window for the first row once; later rows only adjust it, so the cost per row
  // does not depend on the radius. sumLo holds columns 0 to 7 and sumHi columns 8 to 15.
  for (int64_t t = -radius; t <= radius; ++t) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(src + t * stride));
    sumLo = _mm_add_epi16(sumLo, _mm_unpacklo_epi8(v, zero));
    sumHi = _mm_add_epi16(sumHi, _mm_unpackhi_epi8(v, zero));
  }
  for (int64_t y = 0; y < rows; ++y) {
    __m128i *d = reinterpret_cast<__m128i *>(dst);
    // The previous content of dst is an input, so it must be filled beforehand, and a second run
    // over the same strip gives a different result.
    const __m128i old = _mm_load_si128(d);
    const __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epi16(sumLo, k), bias), _mm_unpacklo_epi8(old, zero));
    const __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epi16(sumHi, k), bias), _mm_unpackhi_epi8(old, zero));
    // Before packing, values lie between 128 - 255 = -127 and 255 + 128 = 383, well inside 16
    // bits; the pack then clamps them to 0 to 255. A mean of 89 over an old value of 100 gives
    // 117.
    _mm_store_si128(d, _mm_packus_epi16(lo, hi));
    // The window moves only when another row follows, so nothing below the last window is read.
    if (y + 1 < rows) {
      // With radius 1, going from row 0 to row 1 drops row -1 and adds row 2. The dropped row must
      // still hold the value that was added earlier, so dst may not share memory with src: its
      // rows would already be overwritten.
      const __m128i top = _mm_load_si128(reinterpret_cast<const __m128i *>(src - radius * stride));
      const __m128i next = _mm_load_si128(reinterpret_cast<const __m128i *>(src + (radius + 1) * stride));
      sumLo = _mm_add_epi16(_mm_sub_epi16(sumLo, _mm_unpacklo_epi8(top, zero)), _mm_unpacklo_epi8(next, zero));
      sumHi = _mm_add_epi16(_mm_sub_epi16(sumHi, _mm_unpackhi_epi8(top, zero)), _mm_unpackhi_epi8(next, zero));
    }
    src += stride;
    dst += stride;
  }
}
