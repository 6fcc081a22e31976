// SSE4.1 row kernels of the host pixel transfer; equal to the scalar reference for every input.
#include "engine/foundation/SampleType.h"
#include "engine/foundation/SystemInfo.h"
#include "host/entry/HostPixelTransferRows.h"

#include <smmintrin.h>

#define ZI_SSE41 __attribute__((target("sse4.1")))
// The channel loops have 1 to 4 steps; unrolled, their vectors stay in registers instead of the stack.
#define ZI_UNROLL _Pragma("GCC unroll 4")

namespace hostrows {
namespace {

// Vector forms of the conversions in HostPixelTransferRows.h, bit for bit.
struct VRead8 {
  using Scalar = Read8;
  ZI_SSE41 __m128i operator()(__m128i v) const { return v; }
};

struct VRead16 {
  using Scalar = Read16;
  ZI_SSE41 __m128i operator()(__m128i v) const { return _mm_slli_epi16(_mm_min_epu16(v, _mm_set1_epi16(32767)), 1); }
};

struct VReadFloat {
  using Scalar = ReadFloat;
  ZI_SSE41 __m128i operator()(__m128i v) const {
    return _mm_castps_si128(_mm_mul_ps(_mm_castsi128_ps(v), _mm_set1_ps(255.0f)));
  }
};

struct VWrite8 {
  using Scalar = Write8;
  ZI_SSE41 __m128i operator()(__m128i v) const { return v; }
};

// PAVGW rounds up in 17 bits, so (v + 1) >> 1 holds for 65535 too; 65534 alone is lifted to 32768.
struct VWrite16 {
  using Scalar = Write16;
  ZI_SSE41 __m128i operator()(__m128i v) const {
    const __m128i half = _mm_avg_epu16(v, _mm_setzero_si128());
    return _mm_sub_epi16(half, _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(0xFFFE))));
  }
};

// A true division, as the reference divides (a reciprocal multiply would differ in the last bit).
struct VWriteFloat {
  using Scalar = WriteFloat;
  ZI_SSE41 __m128i operator()(__m128i v) const {
    return _mm_castps_si128(_mm_div_ps(_mm_castsi128_ps(v), _mm_set1_ps(255.0f)));
  }
};

// PSHUFB selectors that move the samples of one 16-byte vector of interleaved pixels into place; 0x80 gives 0.
struct Shuffles {
  alignas(16) uint8_t m[4][4][16];
};

// De-interleave: channel k of the block's pixels gathered from host vector j. `channels` samples of `bytes` each.
constexpr Shuffles splitShuffles(int channels, int bytes) {
  Shuffles s{};
  for (int k = 0; k < channels; ++k) {
    for (int j = 0; j < channels; ++j) {
      for (int b = 0; b < 16; ++b) {
        const int at = (b / bytes) * channels * bytes + k * bytes + b % bytes;
        s.m[k][j][b] = at / 16 == j ? static_cast<uint8_t>(at % 16) : uint8_t{0x80};
      }
    }
  }
  return s;
}

// Interleave: host vector j gathered from plane k.
constexpr Shuffles joinShuffles(int channels, int bytes) {
  Shuffles s{};
  for (int j = 0; j < channels; ++j) {
    for (int k = 0; k < channels; ++k) {
      for (int b = 0; b < 16; ++b) {
        const int at = 16 * j + b;
        const int pixel = at / (channels * bytes);
        s.m[j][k][b] = (at / bytes) % channels == k ? static_cast<uint8_t>(pixel * bytes + at % bytes) : uint8_t{0x80};
      }
    }
  }
  return s;
}

// Four pixels of four channels: each vector's channels grouped into 32-bit lanes, then a 4 × 4 lane transpose.
constexpr Shuffles groupShuffles(int bytes) {
  Shuffles s{};
  for (int b = 0; b < 16; ++b) {
    const int channel = b / 4, pixel = (b % 4) / bytes, within = b % bytes;
    s.m[0][0][b] = static_cast<uint8_t>((pixel * 4 + channel) * bytes + within);
  }
  return s;
}

template <typename T> constexpr int sampleClassOf() {
  return sizeof(T) == 1 ? kSampleUInt8 : sizeof(T) == 2 ? kSampleUInt16 : kSampleFloat;
}

ZI_SSE41 inline __m128i loadu(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
ZI_SSE41 inline void storeu(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
ZI_SSE41 inline __m128i shuffleAt(const Shuffles &s, int a, int b, __m128i v) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(s.m[a][b])));
}

// Splits one block of 16 / bytes pixels of `channels` samples into `channels` vectors.
template <int kChannels, int kBytes> ZI_SSE41 inline void splitBlock(const uint8_t *src, __m128i out[4]) {
  __m128i in[kChannels];
  ZI_UNROLL
  for (int j = 0; j < kChannels; ++j) {
    in[j] = loadu(src + 16 * j);
  }
  if constexpr (kChannels == 1) {
    out[0] = in[0];
  } else if constexpr (kChannels == 4) {
    static constexpr Shuffles kGroup = groupShuffles(kBytes);
    ZI_UNROLL
    for (int j = 0; j < 4; ++j) {
      if constexpr (kBytes != 4) {
        in[j] = shuffleAt(kGroup, 0, 0, in[j]);
      }
    }
    const __m128i t0 = _mm_unpacklo_epi32(in[0], in[1]), t1 = _mm_unpacklo_epi32(in[2], in[3]);
    const __m128i t2 = _mm_unpackhi_epi32(in[0], in[1]), t3 = _mm_unpackhi_epi32(in[2], in[3]);
    out[0] = _mm_unpacklo_epi64(t0, t1);
    out[1] = _mm_unpackhi_epi64(t0, t1);
    out[2] = _mm_unpacklo_epi64(t2, t3);
    out[3] = _mm_unpackhi_epi64(t2, t3);
  } else {
    static constexpr Shuffles kSplit = splitShuffles(kChannels, kBytes);
    ZI_UNROLL
    for (int k = 0; k < kChannels; ++k) {
      __m128i v = shuffleAt(kSplit, k, 0, in[0]);
      ZI_UNROLL
      for (int j = 1; j < kChannels; ++j) {
        v = _mm_or_si128(v, shuffleAt(kSplit, k, j, in[j]));
      }
      out[k] = v;
    }
  }
}

template <typename VConv, int kColours, bool kAlpha>
ZI_SSE41 bool readRowSSE41(const uint8_t *src, int64_t width, uint8_t *const planes[4]) {
  using T = typename VConv::Scalar::Sample;
  constexpr int kBytes = static_cast<int>(sizeof(T));
  constexpr int kChannels = kColours + (kAlpha ? 1 : 0);
  constexpr int64_t kBlock = 16 / kBytes;
  const VConv conv;
  // Local copies: stores through the planes could otherwise alias the pointer array and force reloads.
  uint8_t *const dst[4] = {planes[0], planes[1], planes[2], planes[3]};
  __m128i alphaBits = _mm_setzero_si128();
  int64_t x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    __m128i v[4];
    splitBlock<kChannels, kBytes>(src + x * kChannels * kBytes, v);
    ZI_UNROLL
    for (int k = 0; k < kColours; ++k) {
      storeu(dst[k] + x * kBytes, conv(v[k]));
    }
    if constexpr (kAlpha) {
      const __m128i a = conv(v[kColours]);
      storeu(dst[3] + x * kBytes, a);
      alphaBits = _mm_or_si128(alphaBits, a);
    }
  }
  // Only the planes the layout fills are moved on; the others may be null.
  uint8_t *const rest[4] = {planes[0] + x * kBytes, kColours == 3 ? planes[1] + x * kBytes : nullptr,
                            kColours == 3 ? planes[2] + x * kBytes : nullptr, kAlpha ? planes[3] + x * kBytes : nullptr};
  const bool restZero =
      scalarHostRowKernels().read[sampleClassOf<T>()][readLayoutIndex(kColours == 1, kAlpha)](
          src + x * kChannels * kBytes, width - x, rest);
  return kAlpha && restZero && _mm_testz_si128(alphaBits, alphaBits);
}

template <typename VConv, int kColours>
ZI_SSE41 void writeRowSSE41(const uint8_t *const planes[3], int64_t width, uint8_t *dst) {
  using T = typename VConv::Scalar::Sample;
  constexpr int kBytes = static_cast<int>(sizeof(T));
  constexpr int64_t kBlock = 16 / kBytes;
  static constexpr Shuffles kJoin = joinShuffles(kColours, kBytes);
  const VConv conv;
  const uint8_t *const src[3] = {planes[0], planes[1], planes[2]};
  int64_t x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    __m128i v[kColours];
    ZI_UNROLL
    for (int k = 0; k < kColours; ++k) {
      v[k] = conv(loadu(src[k] + x * kBytes));
    }
    uint8_t *out = dst + x * kColours * kBytes;
    if constexpr (kColours == 1) {
      storeu(out, v[0]);
    } else {
      ZI_UNROLL
      for (int j = 0; j < kColours; ++j) {
        __m128i h = shuffleAt(kJoin, j, 0, v[0]);
        ZI_UNROLL
        for (int k = 1; k < kColours; ++k) {
          h = _mm_or_si128(h, shuffleAt(kJoin, j, k, v[k]));
        }
        storeu(out + 16 * j, h);
      }
    }
  }
  const uint8_t *const rest[3] = {planes[0] + x * kBytes, kColours == 3 ? planes[1] + x * kBytes : nullptr,
                                  kColours == 3 ? planes[2] + x * kBytes : nullptr};
  scalarHostRowKernels().write[sampleClassOf<T>()][kColours == 1 ? 0 : 1](rest, width - x, dst + x * kColours * kBytes);
}

template <typename R, typename W> void fillClass(HostRowKernels &table, int sampleClass) {
  table.read[sampleClass][0] = readRowSSE41<R, 1, false>;
  table.read[sampleClass][1] = readRowSSE41<R, 1, true>;
  table.read[sampleClass][2] = readRowSSE41<R, 3, false>;
  table.read[sampleClass][3] = readRowSSE41<R, 3, true>;
  table.write[sampleClass][0] = writeRowSSE41<W, 1>;
  table.write[sampleClass][1] = writeRowSSE41<W, 3>;
}

HostRowKernels makeSSE41Kernels() {
  HostRowKernels table{};
  fillClass<VRead8, VWrite8>(table, kSampleUInt8);
  fillClass<VRead16, VWrite16>(table, kSampleUInt16);
  fillClass<VReadFloat, VWriteFloat>(table, kSampleFloat);
  return table;
}

} // namespace

const HostRowKernels *sse41HostRowKernels() {
  if (!hasSSE41()) {
    return nullptr;
  }
  static const HostRowKernels table = makeSSE41Kernels();
  return &table;
}

} // namespace hostrows
