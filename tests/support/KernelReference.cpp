// Scalar references of the row and block kernels.
#include "tests/support/KernelReference.h"

#include <cmath>
#include <cstring>

namespace kernelref {

// Fixes one exact order of float additions and multiplications for the kernel results, because
// float addition is not associative and another grouping can change the last bits. The functions
// keep no state between calls. Limits on float values go through minps and maxps, whose operand
// order decides what a NaN turns into, and clampRoundByte builds the float-to-byte conversions on
// them. The row and block means and deviations sum in four lanes that are folded at the end.
float minps(float a, float b) { return a < b ? a : b; }
float maxps(float a, float b) { return a > b ? a : b; }

uint8_t clampRoundByte(float x) {
  // x has to be the first operand of maxps: NaN > 0 is false, so the second operand, 0, is
  // returned. Swapped, NaN would reach minps and come out as 255.
  const float c = minps(maxps(x, 0.0f), 255.0f);
  return uint8_t(std::nearbyint(c)); // default rounding mode: nearest, ties to even
}

// Slides a running sum along the row instead of summing each window anew. Needs length > r, since
// the first window reads src[1] to src[r] unchecked. With 1, 2, 3, 4, r = 1 and a replicated
// border the sums are 4, 6, 9, 11, each multiplied by 1/3.
void boxFilterRow(const float *src, float *dst, int64_t length, int64_t r, bool zeroBorder) {
  const float w = 1.0f / float(2 * r + 1);
  const float p = zeroBorder ? 0.0f : src[0];
  const float q = zeroBorder ? 0.0f : src[length - 1];
  float s = src[0];
  // Each step adds one border sample left of the row and one real sample right of the centre, so s
  // covers the window around sample 0.
  for (int64_t k = 1; k <= r; ++k)
    s = (s + p) + src[k];
  for (int64_t j = 0; j < length; ++j) {
    dst[j] = s * w;
    if (j == length - 1)
      break;
    const float leaving = j - r >= 0 ? src[j - r] : p;
    // Inside the row the leaving sample is subtracted first; past the right end q is added first.
    // The rounding depends on that order, so the branches cannot be merged freely.
    if (j + r + 1 < length)
      s = (s - leaving) + src[j + r + 1];
    else
      s = (s + q) - leaving;
  }
}

// Sums every window from scratch, so no rounding error carries from one sample to the next. Each
// index is checked, so r may exceed the row length.
void boxFilterRowDouble(const float *src, double *dst, int64_t length, int64_t r, bool zeroBorder) {
  for (int64_t j = 0; j < length; ++j) {
    double sum = 0.0;
    for (int64_t k = j - r; k <= j + r; ++k) {
      if (k >= 0 && k < length)
        sum += src[k];
      else if (!zeroBorder)
        sum += src[k < 0 ? 0 : length - 1];
    }
    dst[j] = sum / double(2 * r + 1);
  }
}

// Adds the centre first, then left, then right. For 3, 6, 9 the first output is about 3 with a
// zero border and about 4 with a replicated one.
void threeTapMeanRow(const float *src, float *dst, int64_t length, bool zeroBorder) {
  for (int64_t i = 0; i < length; ++i) {
    const float left = i > 0 ? src[i - 1] : (zeroBorder ? 0.0f : src[0]);
    const float right = i + 1 < length ? src[i + 1] : (zeroBorder ? 0.0f : src[length - 1]);
    dst[i] = ((src[i] + left) + right) * 0.33333334f;
  }
}

float sqrtAbs(float x) { return std::sqrt(std::fabs(x)); }

// Leaves a alone while |b| is below t and divides it by the ratio above that; the two cases meet
// at d = 1. For a = 8, b = -6, t = 3, d is 2 and the result 4, or 2 in attenuateSquared.
float attenuate(float a, float b, float t) {
  const float d = std::fabs(b) / t;
  return d >= 1.0f ? a / d : a;
}

float attenuateSquared(float a, float b, float t) {
  const float d = std::fabs(b) / t;
  return d >= 1.0f ? a / (d * d) : a;
}

void rangeMapBounds(float inLo, float inHi, float &lo, float &hi) {
  lo = inLo;
  hi = inHi;
  // The relative term scales with the bounds and the absolute one keeps hi - lo above zero when
  // both are 0: the range then becomes -0.00001 to 0.00001.
  if (inHi - inLo <= 0.00001f * std::fabs(inHi)) {
    lo = inLo - 0.00001f * std::fabs(inLo) - 0.00001f;
    hi = inHi + 0.00001f * std::fabs(inHi) + 0.00001f;
  }
}

float rangeMap(float x, float inLo, float inHi, float outLo, float outHi) {
  float lo, hi;
  rangeMapBounds(inLo, inHi, lo, hi);
  const float scale = (outHi - outLo) / (hi - lo);
  const float offset = outLo - lo * scale;
  const float v = offset + scale * x;
  // The limits swap for a descending output range. Mapping 0..10 to 100..0 gives scale -10, so x =
  // 12 yields -20 and is limited to 0. NaN ends at the smaller output bound.
  return outHi > outLo ? minps(maxps(v, outLo), outHi) : minps(maxps(v, outHi), outLo);
}

namespace {

// The tail is added to the folded sum, not to the lanes: with n = 6, terms 4 and 5 follow the fold
// of terms 0 to 3.
template <typename Term> float laneSum(int64_t n, Term term) {
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int l = 0; l < 4; ++l)
      lane[l] += term(i + l);
  float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  for (; i < n; ++i)
    sum += term(i);
  return sum;
}

// The stride counts bytes, so the offset is added to a byte pointer; on a float pointer it would
// reach four times too far.
const float *floatRow(const float *base, int64_t row, int64_t strideBytes) {
  return reinterpret_cast<const float *>(reinterpret_cast<const uint8_t *>(base) + row * strideBytes);
}

} // namespace

float rowMean(const float *src, int64_t n) { return laneSum(n, [src](int64_t i) { return src[i]; }) / float(n); }

// Deviations are taken about the m passed in, and the divisor is n, not n - 1.
float rowRmsDeviation(const float *src, int64_t n, float m) {
  return std::sqrt(laneSum(n, [=](int64_t i) { return (src[i] - m) * (src[i] - m); }) / float(n));
}

float blockRmsDeviation32(const float *block, int64_t strideBytes, float m) {
  // acc[g][l] takes column 4g + l and then 16 + 4g + l of each row.
  float acc[4][4] = {};
  for (int row = 0; row < 32; ++row) {
    const float *p = floatRow(block, row, strideBytes);
    for (int g = 0; g < 4; ++g)
      for (int l = 0; l < 4; ++l) {
        const float d0 = p[4 * g + l] - m;
        const float d1 = p[16 + 4 * g + l] - m;
        acc[g][l] = (acc[g][l] + d0 * d0) + d1 * d1;
      }
  }
  float lane[4];
  for (int l = 0; l < 4; ++l)
    lane[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
  // 1024 is the 32 x 32 samples of the block.
  return std::sqrt(((lane[0] + lane[1]) + (lane[2] + lane[3])) / 1024.0f);
}

int64_t countAtMost(const float *src, int64_t n, float t) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i)
    count += src[i] <= t;
  return count;
}

// Needs n >= 1, as src[0] seeds the lanes. A later NaN fails the comparison and is ignored, but a
// NaN in src[0] stays in both results.
void rowMinMax(const float *src, float *outMin, float *outMax, int64_t n) {
  float lo[4], hi[4];
  for (int l = 0; l < 4; ++l)
    lo[l] = hi[l] = src[0];
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int l = 0; l < 4; ++l) {
      lo[l] = minps(src[i + l], lo[l]);
      hi[l] = maxps(src[i + l], hi[l]);
    }
  float mn = minps(minps(lo[0], lo[1]), minps(lo[2], lo[3]));
  float mx = maxps(maxps(hi[0], hi[1]), maxps(hi[2], hi[3]));
  for (; i < n; ++i) {
    mn = minps(src[i], mn);
    mx = maxps(src[i], mx);
  }
  *outMin = mn;
  *outMax = mx;
}

// planeStride counts floats. The test is >=, so ties go to the later plane: 3, 5, 5 gives index 2.
// The maximum starts at 0, so all-negative samples give 0 and index 0.
void argmaxAcrossPlanes(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                        int64_t planeCount) {
  for (int64_t i = 0; i < n; ++i) {
    float mx = 0.0f;
    int64_t index = 0;
    for (int64_t j = 0; j < planeCount; ++j)
      if (first[j * planeStride + i] >= mx) {
        mx = first[j * planeStride + i];
        index = j;
      }
    outMax[i] = mx;
    outIndex[i] = uint8_t(index);
  }
}

// src holds two rows of n samples back to back. Each column pair is added first, then the two
// sums.
void halveRowPair(const float *src, float *dst, int64_t n) {
  for (int64_t k = 0; k < n / 2; ++k)
    dst[k] = ((src[2 * k] + src[n + 2 * k]) + (src[2 * k + 1] + src[n + 2 * k + 1])) * 0.25f;
}

// Turns a block 4 wide into one 8 wide with twice the rows; strides count floats. Without the edge
// flags, x[-1] and x[4] must be readable.
void upsampleBlock2x(const float *src, float *dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                     bool leftEdge, bool rightEdge) {
  auto horizontal = [&](int64_t k, float *h) {
    const float *x = src + k * srcStride;
    const float l = leftEdge ? x[0] : x[-1];
    const float m = rightEdge ? x[3] : x[4];
    for (int c = 0; c < 4; ++c) {
      const float before = c == 0 ? l : x[c - 1];
      const float after = c == 3 ? m : x[c + 1];
      h[2 * c] = 0.75f * x[c] + 0.25f * before;
      h[2 * c + 1] = 0.75f * x[c] + 0.25f * after;
    }
  };
  float prev[8], cur[8];
  horizontal(0, prev);
  std::memcpy(dst, prev, sizeof prev);
  for (int64_t k = 1; k < rows; ++k) {
    horizontal(k, cur);
    for (int c = 0; c < 8; ++c) {
      // Output rows 2k - 1 and 2k lie between source rows k - 1 and k: values 0 and 4 become 1 and
      // 3. The first and last output rows have one source neighbour and are plain copies.
      dst[(2 * k - 1) * dstStride + c] = 0.75f * prev[c] + 0.25f * cur[c];
      dst[2 * k * dstStride + c] = 0.25f * prev[c] + 0.75f * cur[c];
    }
    std::memcpy(prev, cur, sizeof cur);
  }
  std::memcpy(dst + (2 * rows - 1) * dstStride, prev, sizeof prev);
}

void affineRowToBytes(const float *src, uint8_t *dst, int64_t n, float scale, float offset) {
  for (int64_t i = 0; i < n; ++i)
    dst[i] = clampRoundByte(offset + scale * src[i]);
}

uint32_t sad(const uint8_t *a, const uint8_t *b, int64_t stride, int size) {
  uint32_t sum = 0;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j)
      sum += uint32_t(std::abs(int(a[i * stride + j]) - int(b[i * stride + j])));
  return sum;
}

// At size 32, columns 16 to 31 go into the same sixteen accumulators: g = 1, l = 2 takes column 6,
// then 22, of each row.
float blockSumFloats(const float *block, int64_t stride, int size) {
  float acc[4][4] = {};
  for (int row = 0; row < size; ++row) {
    const float *p = floatRow(block, row, stride);
    for (int g = 0; g < 4; ++g)
      for (int l = 0; l < 4; ++l) {
        acc[g][l] = acc[g][l] + p[4 * g + l];
        if (size == 32)
          acc[g][l] = acc[g][l] + p[16 + 4 * g + l];
      }
  }
  float lane[4];
  for (int l = 0; l < 4; ++l)
    lane[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
  return (lane[2] + lane[3]) + (lane[0] + lane[1]);
}

// Adds onto what dst already holds, so it must be initialised. The kernel is packed, size values
// per row.
void accumulateWeightedBlock(const float *src, int64_t srcStride, float *dst, int64_t dstStride, const float *kernel,
                             float w, int size) {
  for (int i = 0; i < size; ++i) {
    const float *s = floatRow(src, i, srcStride);
    float *d = const_cast<float *>(floatRow(dst, i, dstStride));
    for (int j = 0; j < size; ++j)
      d[j] = (s[j] * kernel[i * size + j]) * w + d[j];
  }
}

uint8_t scaleWordsToByte(uint16_t a, uint16_t b) {
  // The cast keeps the product unsigned, as 65535 * 65535 does not fit an int. For 512 and 4096
  // the result is 32.
  const uint32_t v = (uint32_t(a) * b) >> 16;
  return uint8_t(v > 255 ? 255 : v);
}

uint8_t greyByte8(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((r + 2 * g + b) >> 2); }

uint8_t greyByte16(uint16_t r, uint16_t g, uint16_t b) {
  // The shift divides by 4 for the weights and by 256 for the depth: three times 65535 gives
  // 262140 >> 10 = 255.
  const uint32_t v = (uint32_t(r) + 2u * g + b) >> 10;
  return uint8_t(v > 255 ? 255 : v);
}

uint8_t greyByteFloat(float r, float g, float b) { return clampRoundByte(((2.0f * g + r) + b) * 0.25f); }

// dst is input too: its old value is subtracted from the column mean. src needs radius readable
// rows above and below the strip.
void boxHighPassStrip16(const uint8_t *src, uint8_t *dst, int64_t stride, int64_t rows, int64_t radius) {
  const int k = 65536 / int(2 * radius + 1);
  for (int64_t y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x) {
      int sum = 0;
      for (int64_t t = -radius; t <= radius; ++t)
        sum += src[(y + t) * stride + x];
      // k is truncated, so the mean can fall one short: radius 1 gives k = 21845, and three
      // samples of 100 give 99. With 100 in dst, v is 127.
      const int v = ((sum * k) >> 16) + 128 - dst[y * stride + x];
      dst[y * stride + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Splits |x| into mantissa and power of two, approximates its log2, multiplies by the exponent,
// raises 2 to that and restores the sign.
float signedPower(float in, float scale, float exponent, float outScale) {
  const float x = in * scale;
  // Zero returns early, otherwise an exponent of 0 would turn it into 1.
  if (x == 0.0f)
    return std::copysign(0.0f, x) * outScale;
  float e = std::fabs(x);
  // Smaller values are subnormal and lack the implied leading one that the bit split relies on.
  if (e < 1.17549435e-38f)
    e = 1.17549435e-38f;
  uint32_t bits;
  std::memcpy(&bits, &e, 4);
  // For 8 this gives 130 - 127 = 3, and m becomes 1.
  const float expo = float(int(bits >> 23) - 127);
  const uint32_t mBits = (bits & 0x007fffffu) | 0x3f800000u;
  float m;
  std::memcpy(&m, &mBits, 4);
  const float z = 2.0f * (m - 1.0f) / (m + 1.0f);
  const float h = z * z;
  const float num = h * ((-0.7895803f * h + 16.386665f) * h - 64.141f);
  const float den = (-35.67228f * h + 312.09378f) * h - 769.69196f;
  const float log2x = num / den * z * 1.442695f + z * 1.442695f + expo;
  // The limit keeps l within -127 to 127, so ldexp stays finite.
  const float y = minps(maxps(exponent * log2x, -127.49999f), 127.49999f);
  // Rounding to the nearest integer leaves r within half a unit: y = 2.75 gives l = 3, r = -0.25.
  const float l = std::floor(y + 0.5f);
  const float r = y - l;
  const float r2 = r * r;
  const float p = r * (r2 * (0.023093348f * r2 + 20.202066f) + 1513.9069f);
  const float pow2 = (2.0f * p / (233.1842f * r2 + 4368.2114f - p) + 1.0f) * std::ldexp(1.0f, int(l));
  return std::copysign(pow2, x) * outScale;
}

uint32_t floatRgbToPixel(float r, float g, float b, const float *mask, float scale, float offset, float background) {
  const float channels[3] = {r, g, b};
  uint32_t pixel = 0;
  for (int c = 0; c < 3; ++c) {
    float v = channels[c] * scale + offset;
    if (mask != nullptr) {
      const float m = *mask * (1.0f / 255.0f);
      // The blend follows scale and offset, so background is in output units: mask 0 gives
      // background, 255 gives v.
      v = v * m + (background - m * background);
    }
    // r ends in bits 16 to 23: bytes 1, 2, 3 give 0x010203.
    pixel = (pixel << 8) | clampRoundByte(v);
  }
  return pixel;
}

} // namespace kernelref
