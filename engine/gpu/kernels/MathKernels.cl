// Math module kernels: clears, sample conversions, the rectangle copy, element-wise plane
// operations, colour conversions, the pyramid steps, the guide-byte reduction and the level noise
// mix. Buffers come as (base, offset in the kernel's unit) pairs; conversion offsets count groups
// of four samples.

// 1/257 as the processor conversions use it.
#define ZI_U16_TO_FLOAT 0.0038910506f
#define ZI_DITHER_TABLE_SIZE 16384

// Zeroes `units` units of 16 or 4 bytes; the offset counts the same units.
ZI_KERNEL void clear16(ZI_GLOBAL float *buffer, zi_long offset, zi_long units) {
  const zi_long i = ZI_GLOBAL_ID(0);
  if (i >= units)
    return;
  ZI_GLOBAL float *unit = buffer + (offset + i) * 4;
  unit[0] = 0.0f;
  unit[1] = 0.0f;
  unit[2] = 0.0f;
  unit[3] = 0.0f;
}

ZI_KERNEL void clear4(ZI_GLOBAL float *buffer, zi_long offset, zi_long units) {
  const zi_long i = ZI_GLOBAL_ID(0);
  if (i >= units)
    return;
  buffer[offset + i] = 0.0f;
}

// Conversions take four samples per work item; the last item only the remaining ones, since
// 16-bit staging has no slack after the plane.
#define ZI_FOUR_PER_ITEM(n)                                                                                            \
  const zi_long first = ZI_GLOBAL_ID(0) * 4;                                                                           \
  if (first >= (n))                                                                                                    \
    return;                                                                                                            \
  const zi_long end = first + 4 < (n) ? first + 4 : (n);

ZI_KERNEL void convertU8ToFloat(ZI_GLOBAL const zi_uchar *raw, zi_long rawOffset, ZI_GLOBAL float *out,
                                zi_long outOffset, zi_long n) {
  ZI_FOUR_PER_ITEM(n)
  raw += rawOffset * 4;
  out += outOffset * 4;
  for (zi_long i = first; i < end; ++i)
    out[i] = (float)raw[i];
}

ZI_KERNEL void convertU16ToFloat(ZI_GLOBAL const zi_ushort *raw, zi_long rawOffset, ZI_GLOBAL float *out,
                                 zi_long outOffset, zi_long n) {
  ZI_FOUR_PER_ITEM(n)
  raw += rawOffset * 4;
  out += outOffset * 4;
  for (zi_long i = first; i < end; ++i)
    out[i] = (float)raw[i] * ZI_U16_TO_FLOAT;
}

ZI_KERNEL void convertFloatToU8(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_uchar *raw,
                                zi_long rawOffset, zi_long n) {
  ZI_FOUR_PER_ITEM(n)
  in += inOffset * 4;
  raw += rawOffset * 4;
  for (zi_long i = first; i < end; ++i)
    raw[i] = (zi_uchar)zi_round_clamped(in[i], 255.0f);
}

ZI_KERNEL void convertFloatToU16(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_ushort *raw,
                                 zi_long rawOffset, zi_long n) {
  ZI_FOUR_PER_ITEM(n)
  in += inOffset * 4;
  raw += rawOffset * 4;
  for (zi_long i = first; i < end; ++i)
    raw[i] = (zi_ushort)zi_round_clamped(in[i] * 257.0f, 65535.0f);
}

// The dithered forms take the sample's plane position: entry (y x pitch + x) mod 16384 of the table.
ZI_KERNEL void convertFloatToU8Dithered(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_uchar *raw,
                                        zi_long rawOffset, ZI_GLOBAL const float *table, zi_long tableOffset,
                                        zi_long pitch, zi_long rows) {
  const zi_long n = pitch * rows;
  ZI_FOUR_PER_ITEM(n)
  in += inOffset * 4;
  raw += rawOffset * 4;
  table += tableOffset;
  for (zi_long i = first; i < end; ++i) {
    const float e = table[i % ZI_DITHER_TABLE_SIZE];
    raw[i] = (zi_uchar)zi_round_clamped(in[i] + e, 255.0f);
  }
}

// Quarter steps of the 16-bit scale with two bits of the table entry, as the processor's dither
// uses two generator bits.
ZI_KERNEL void convertFloatToU16Dithered(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_ushort *raw,
                                         zi_long rawOffset, ZI_GLOBAL const float *table, zi_long tableOffset,
                                         zi_long pitch, zi_long rows) {
  const zi_long n = pitch * rows;
  ZI_FOUR_PER_ITEM(n)
  in += inOffset * 4;
  raw += rawOffset * 4;
  table += tableOffset;
  for (zi_long i = first; i < end; ++i) {
    const float e = table[i % ZI_DITHER_TABLE_SIZE];
    const int r = ((int)(e * 256.0f) + 63) & 3;
    float x = in[i] * 1028.0f;
    if (!(x > -8.0f))
      x = -8.0f;
    if (x > 262152.0f)
      x = 262152.0f;
    int q = ((int)ZI_RINT(x) + r - 1) >> 2;
    q = q < 0 ? 0 : (q > 65535 ? 65535 : q);
    raw[i] = (zi_ushort)q;
  }
}

// Offsets in floats, pitches in bytes.
ZI_KERNEL void copyRect(ZI_GLOBAL const float *src, zi_long srcOffset, zi_long srcPitch, ZI_GLOBAL float *dst,
                        zi_long dstOffset, zi_long dstPitch, zi_long width, zi_long height) {
  const zi_long x = ZI_GLOBAL_ID(0);
  const zi_long y = ZI_GLOBAL_ID(1);
  if (x >= width || y >= height)
    return;
  dst[dstOffset + y * (dstPitch / 4) + x] = src[srcOffset + y * (srcPitch / 4) + x];
}

// Element-wise plane operations: one element per work item, each the exact form and order of its
// processor row kernel. Offsets count floats.
#define ZI_ELEMENT_INDEX(n)                                                                                            \
  const zi_long i = ZI_GLOBAL_ID(0);                                                                                   \
  if (i >= (zi_long)(n))                                                                                               \
    return;

ZI_KERNEL void copyThreePlanes(ZI_GLOBAL const float *in0, zi_long in0Offset, ZI_GLOBAL const float *in1,
                               zi_long in1Offset, ZI_GLOBAL const float *in2, zi_long in2Offset, ZI_GLOBAL float *out0,
                               zi_long out0Offset, ZI_GLOBAL float *out1, zi_long out1Offset, ZI_GLOBAL float *out2,
                               zi_long out2Offset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float v0 = in0[in0Offset + i];
  const float v1 = in1[in1Offset + i];
  const float v2 = in2[in2Offset + i];
  out0[out0Offset + i] = v0;
  out1[out1Offset + i] = v1;
  out2[out2Offset + i] = v2;
}

// The slot `abs`: the entry name of a built-in would clash in both languages.
ZI_KERNEL void absolute(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                        zi_long n) {
  ZI_ELEMENT_INDEX(n)
  dst[dstOffset + i] = ZI_FABS(src[srcOffset + i]);
}

ZI_KERNEL void add(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                   ZI_GLOBAL float *out, zi_long outOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  out[outOffset + i] = a[aOffset + i] + b[bOffset + i];
}

ZI_KERNEL void addScaled(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                         ZI_GLOBAL float *out, zi_long outOffset, float k, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float kb = k * b[bOffset + i];
  out[outOffset + i] = a[aOffset + i] + kb;
}

ZI_KERNEL void blend(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                     ZI_GLOBAL float *out, zi_long outOffset, float wa, float wb, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float x = a[aOffset + i] * wa;
  const float y = b[bOffset + i] * wb;
  out[outOffset + i] = x + y;
}

ZI_KERNEL void scaleOffset(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                           float scale, float offset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float v = src[srcOffset + i] * scale;
  dst[dstOffset + i] = v + offset;
}

// The slot `max`: a > b ? a : b, so a NaN in a gives b (the processor's MAXPS).
ZI_KERNEL void maximum(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                       ZI_GLOBAL float *out, zi_long outOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float x = a[aOffset + i];
  const float y = b[bOffset + i];
  out[outOffset + i] = x > y ? x : y;
}

ZI_KERNEL void multiplyScaleAdd(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                                ZI_GLOBAL const float *c, zi_long cOffset, ZI_GLOBAL float *out, zi_long outOffset,
                                float k, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float ab = a[aOffset + i] * b[bOffset + i];
  const float abk = ab * k;
  out[outOffset + i] = abk + c[cOffset + i];
}

ZI_KERNEL void scale(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset, float k,
                     zi_long n) {
  ZI_ELEMENT_INDEX(n)
  dst[dstOffset + i] = k * src[srcOffset + i];
}

ZI_KERNEL void multiply(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                        ZI_GLOBAL float *out, zi_long outOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  out[outOffset + i] = a[aOffset + i] * b[bOffset + i];
}

// min(max(src x scale + offset, low), high) in the processor's MAXPS/MINPS order: NaN gives low.
ZI_KERNEL void scaleOffsetClamp(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                                float scale, float offset, float low, float high, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float s = src[srcOffset + i] * scale;
  float v = s + offset;
  v = v > low ? v : low;
  dst[dstOffset + i] = v < high ? v : high;
}

ZI_KERNEL void square(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                      zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float v = src[srcOffset + i];
  dst[dstOffset + i] = v * v;
}

ZI_KERNEL void subtract(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                        ZI_GLOBAL float *out, zi_long outOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  out[outOffset + i] = a[aOffset + i] - b[bOffset + i];
}

// Colour conversions with the processor's constants and order (0.713165 and 0.5646527 are the
// processor's, one float step from the rounded table values).
ZI_KERNEL void rgbToLumaChroma(ZI_GLOBAL const float *r, zi_long rOffset, ZI_GLOBAL const float *g, zi_long gOffset,
                               ZI_GLOBAL const float *b, zi_long bOffset, ZI_GLOBAL float *y, zi_long yOffset,
                               ZI_GLOBAL float *cr, zi_long crOffset, ZI_GLOBAL float *cb, zi_long cbOffset,
                               zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float vr = r[rOffset + i];
  const float vg = g[gOffset + i];
  const float vb = b[bOffset + i];
  const float wr = 0.2989f * vr;
  const float wg = 0.5866f * vg;
  const float wb = 0.1145f * vb;
  const float vy = (wr + wg) + wb;
  y[yOffset + i] = vy;
  cr[crOffset + i] = (vr - vy) * 0.713165f;
  cb[cbOffset + i] = (vb - vy) * 0.5646527f;
}

ZI_KERNEL void lumaChromaToRgb(ZI_GLOBAL const float *y, zi_long yOffset, ZI_GLOBAL const float *cr, zi_long crOffset,
                               ZI_GLOBAL const float *cb, zi_long cbOffset, ZI_GLOBAL float *r, zi_long rOffset,
                               ZI_GLOBAL float *g, zi_long gOffset, ZI_GLOBAL float *b, zi_long bOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float vy = y[yOffset + i];
  const float vcr = cr[crOffset + i];
  const float vcb = cb[cbOffset + i];
  const float rr = 1.4022f * vcr;
  const float gr = 0.7145f * vcr;
  const float gb = 0.3456f * vcb;
  const float bb = 1.771f * vcb;
  r[rOffset + i] = vy + rr;
  g[gOffset + i] = (vy - gr) - gb;
  b[bOffset + i] = vy + bb;
}

ZI_KERNEL void rgbToOpponent(ZI_GLOBAL const float *r, zi_long rOffset, ZI_GLOBAL const float *g, zi_long gOffset,
                             ZI_GLOBAL const float *b, zi_long bOffset, ZI_GLOBAL float *m, zi_long mOffset,
                             ZI_GLOBAL float *o1, zi_long o1Offset, ZI_GLOBAL float *o2, zi_long o2Offset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float vr = r[rOffset + i];
  const float vg = g[gOffset + i];
  const float vb = b[bOffset + i];
  const float mean = ((vg + vr) + vb) / 3.0f;
  m[mOffset + i] = mean;
  o1[o1Offset + i] = (vr - mean) * 0.75f;
  o2[o2Offset + i] = (vb - mean) * 0.75f;
}

ZI_KERNEL void opponentToRgb(ZI_GLOBAL const float *m, zi_long mOffset, ZI_GLOBAL const float *o1, zi_long o1Offset,
                             ZI_GLOBAL const float *o2, zi_long o2Offset, ZI_GLOBAL float *r, zi_long rOffset,
                             ZI_GLOBAL float *g, zi_long gOffset, ZI_GLOBAL float *b, zi_long bOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float vm = m[mOffset + i];
  const float v1 = o1[o1Offset + i];
  const float v2 = o2[o2Offset + i];
  const float r1 = (4.0f * v1) / 3.0f;
  const float b2 = (4.0f * v2) / 3.0f;
  const float g12 = ((v1 + v2) * 4.0f) / 3.0f;
  r[rOffset + i] = r1 + vm;
  b[bOffset + i] = b2 + vm;
  g[gOffset + i] = vm - g12;
}

// The 2 x 2 means of a width x height plane into (width / 2) x (height / 2), as halveRowPair sums.
ZI_KERNEL void downsample2x(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                            zi_long width, zi_long height) {
  const zi_long k = ZI_GLOBAL_ID(0);
  const zi_long row = ZI_GLOBAL_ID(1);
  const zi_long halfWidth = width / 2;
  if (k >= halfWidth || row >= height / 2)
    return;
  ZI_GLOBAL const float *top = src + srcOffset + 2 * row * width;
  ZI_GLOBAL const float *below = top + width;
  const float left = top[2 * k] + below[2 * k];
  const float right = top[2 * k + 1] + below[2 * k + 1];
  dst[dstOffset + row * halfWidth + k] = (left + right) * 0.25f;
}

// Horizontal weights of the processor's strips: 3/4 of the sample, 1/4 of the neighbour on the
// output's side, the edge sample repeated.
ZI_DEVICE_FN float zi_upsample_horizontal(ZI_GLOBAL const float *row, zi_long x, zi_long halfWidth) {
  const zi_long j = x / 2;
  zi_long neighbour = (x & 1) ? j + 1 : j - 1;
  neighbour = neighbour < 0 ? 0 : (neighbour > halfWidth - 1 ? halfWidth - 1 : neighbour);
  const float nearPart = row[j] * 0.75f;
  const float farPart = row[neighbour] * 0.25f;
  return nearPart + farPart;
}

// The processor's direct loops (half width up to 4 or a single half row): v = 3 x row + neighbour
// row, then (3 v(j) + v(j +- 1)) / 16, or v(j) / 4 at the edges.
ZI_DEVICE_FN float zi_upsample_direct_v(ZI_GLOBAL const float *row, ZI_GLOBAL const float *neighbour, zi_long j) {
  const float three = 3.0f * row[j];
  return three + neighbour[j];
}

// Full-size output of width x height from the half plane (width >> 1) x (height >> 1); an odd
// extra column or row repeats the one before it, an empty half plane gives zeros.
ZI_KERNEL void upsample2x(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                          zi_long width, zi_long height, zi_long oddWidth, zi_long oddHeight) {
  const zi_long x = ZI_GLOBAL_ID(0);
  const zi_long y = ZI_GLOBAL_ID(1);
  if (x >= width || y >= height)
    return;
  (void)oddWidth;
  (void)oddHeight;
  const zi_long halfWidth = width / 2;
  const zi_long halfHeight = height / 2;
  ZI_GLOBAL float *out = dst + dstOffset + y * width + x;
  if (halfWidth <= 0 || halfHeight <= 0) {
    *out = 0.0f;
    return;
  }
  src += srcOffset;
  const zi_long cx = x < 2 * halfWidth ? x : 2 * halfWidth - 1;
  const zi_long cy = y < 2 * halfHeight ? y : 2 * halfHeight - 1;
  const zi_long r = cy / 2;
  if (halfWidth > 4 && halfHeight >= 2) {
    // Horizontal first, then 3/4 of the near row and 1/4 of the far one; the outer rows copy.
    if (cy == 0 || cy == 2 * halfHeight - 1) {
      *out = zi_upsample_horizontal(src + r * halfWidth, cx, halfWidth);
      return;
    }
    const zi_long farRow = (cy & 1) ? r + 1 : r - 1;
    const float nearValue = zi_upsample_horizontal(src + r * halfWidth, cx, halfWidth);
    const float farValue = zi_upsample_horizontal(src + farRow * halfWidth, cx, halfWidth);
    const float nearPart = nearValue * 0.75f;
    const float farPart = farValue * 0.25f;
    *out = nearPart + farPart;
    return;
  }
  zi_long nr = (cy & 1) ? r + 1 : r - 1;
  nr = nr < 0 ? 0 : (nr > halfHeight - 1 ? halfHeight - 1 : nr);
  ZI_GLOBAL const float *row = src + r * halfWidth;
  ZI_GLOBAL const float *neighbour = src + nr * halfWidth;
  const zi_long j = cx / 2;
  const float vj = zi_upsample_direct_v(row, neighbour, j);
  const zi_long side = (cx & 1) ? j + 1 : j - 1;
  if (side < 0 || side > halfWidth - 1) {
    *out = vj / 4.0f;
    return;
  }
  const float three = 3.0f * vj;
  *out = (three + zi_upsample_direct_v(row, neighbour, side)) / 16.0f;
}

// The approximate family: the exact forms of the processor's scalar steps (the processor's vector
// steps use estimates, so agreement is to a few ulp of these).
ZI_KERNEL void sqrtAbs(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                       zi_long n) {
  ZI_ELEMENT_INDEX(n)
  dst[dstOffset + i] = sqrt(ZI_FABS(src[srcOffset + i]));
}

ZI_KERNEL void scaledSqrtAbs(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                             float s, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float root = sqrt(ZI_FABS(src[srcOffset + i]));
  dst[dstOffset + i] = root * s;
}

ZI_KERNEL void reciprocal(ZI_GLOBAL const float *src, zi_long srcOffset, ZI_GLOBAL float *dst, zi_long dstOffset,
                          zi_long n) {
  ZI_ELEMENT_INDEX(n)
  dst[dstOffset + i] = 1.0f / src[srcOffset + i];
}

ZI_KERNEL void divideBiased(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                            ZI_GLOBAL float *out, zi_long outOffset, float bias, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float d = b[bOffset + i] + bias;
  out[outOffset + i] = a[aOffset + i] / d;
}

// a / max(|b| / t, 1), with 1 / t from the front end: ratios below 1 pass a unchanged.
ZI_KERNEL void attenuateByRatio(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b, zi_long bOffset,
                                ZI_GLOBAL float *out, zi_long outOffset, float inverseT, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float x = a[aOffset + i];
  const float d = ZI_FABS(b[bOffset + i]) * inverseT;
  out[outOffset + i] = d >= 1.0f ? x / d : x;
}

ZI_KERNEL void attenuateByRatioSquared(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b,
                                       zi_long bOffset, ZI_GLOBAL float *out, zi_long outOffset, float inverseT,
                                       zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float x = a[aOffset + i];
  const float d = ZI_FABS(b[bOffset + i]) * inverseT;
  const float d2 = d * d;
  out[outOffset + i] = d >= 1.0f ? x / d2 : x;
}

// As attenuateByRatioSquared with |a - b| for the ratio.
ZI_KERNEL void attenuateByDifferenceSquared(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *b,
                                            zi_long bOffset, ZI_GLOBAL float *out, zi_long outOffset, float inverseT,
                                            zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float x = a[aOffset + i];
  const float d = ZI_FABS(x - b[bOffset + i]) * inverseT;
  const float d2 = d * d;
  out[outOffset + i] = d >= 1.0f ? x / d2 : x;
}

// The reduction for the 8-bit guide plane. Stage 1: each work item runs over the elements at a
// stride of the whole launch (group counts are capped), NaN samples left out; minimum at
// partials[g], maximum at partials[groups + g]. With no sample the pair is (+Inf, -Inf).
#define ZI_REDUCE_GROUP_MAX 256

ZI_KERNEL void reduceStage1(ZI_GLOBAL const float *source, zi_long sourceOffset, ZI_GLOBAL float *partials,
                            zi_long partialsOffset, zi_long n, zi_long groups) {
  ZI_LOCAL_ARRAY(float, lows, ZI_REDUCE_GROUP_MAX);
  ZI_LOCAL_ARRAY(float, highs, ZI_REDUCE_GROUP_MAX);
  const zi_long item = ZI_LOCAL_ID(0);
  const zi_long size = n < ZI_REDUCE_GROUP_MAX ? n : ZI_REDUCE_GROUP_MAX;
  const zi_long stride = size * groups;
  float lo = ZI_INFINITY;
  float hi = -ZI_INFINITY;
  for (zi_long i = ZI_GLOBAL_ID(0); i < n; i += stride) {
    const float v = source[sourceOffset + i];
    if (v != v)
      continue;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  if (item < ZI_REDUCE_GROUP_MAX) {
    lows[item] = lo;
    highs[item] = hi;
  }
  ZI_BARRIER();
  if (item != 0)
    return;
  for (zi_long k = 1; k < size; ++k) {
    lo = lows[k] < lo ? lows[k] : lo;
    hi = highs[k] > hi ? highs[k] : hi;
  }
  const zi_long g = ZI_GROUP_ID(0);
  partials[partialsOffset + g] = lo;
  partials[partialsOffset + groups + g] = hi;
}

// Stage 2, one group of `groups` items: m, M, then from element 2 the scale 255 / (M - m), the
// offset -(m x 255) / (M - m) and the flat flag (no sample, or M = m), as planeToGuideBytes
// computes them.
ZI_KERNEL void reduceStage2(ZI_GLOBAL const float *lows, zi_long lowsOffset, ZI_GLOBAL const float *highs,
                            zi_long highsOffset, ZI_GLOBAL float *result, zi_long resultOffset, zi_long groups) {
  if (ZI_GLOBAL_ID(0) != 0)
    return;
  float lo = ZI_INFINITY;
  float hi = -ZI_INFINITY;
  for (zi_long g = 0; g < groups; ++g) {
    const float l = lows[lowsOffset + g];
    const float h = highs[highsOffset + g];
    lo = l < lo ? l : lo;
    hi = h > hi ? h : hi;
  }
  result += resultOffset;
  result[0] = lo;
  result[1] = hi;
  if (!(lo <= hi) || hi == lo) {
    result[2] = 0.0f;
    result[3] = 0.0f;
    result[4] = 1.0f;
    return;
  }
  const float span = hi - lo;
  result[2] = 255.0f / span;
  result[3] = -(lo * 255.0f) / span;
  result[4] = 0.0f;
}

// One sample per work item: offset + scale x sample clamped to 0 .. 255 in float (NaN gives 0),
// rounded to nearest with ties to even; 128 for a flat plane. Pitch and stride in bytes.
ZI_KERNEL void scaleToBytes(ZI_GLOBAL const float *plane, zi_long planeOffset, ZI_GLOBAL const float *values,
                            zi_long valuesOffset, zi_long pitch, ZI_GLOBAL zi_uchar *bytes, zi_long bytesOffset,
                            zi_long stride, zi_long width, zi_long height) {
  const zi_long i = ZI_GLOBAL_ID(0);
  if (i >= width * height)
    return;
  const zi_long y = i / width;
  const zi_long x = i - y * width;
  ZI_GLOBAL zi_uchar *out = bytes + bytesOffset + y * stride + x;
  values += valuesOffset;
  if (values[2] != 0.0f) {
    *out = (zi_uchar)128;
    return;
  }
  const float v = plane[planeOffset + y * (pitch / 4) + x];
  const float scaled = values[0] * v;
  float a = values[1] + scaled;
  a = a > 0.0f ? a : 0.0f;
  a = a < 255.0f ? a : 255.0f;
  *out = (zi_uchar)(int)ZI_RINT(a);
}

// Nearest-neighbour doubling of the channel filter's index plane (1-byte elements, or 4-byte
// ones held as floats): each source element a 2 x 2 block, an odd extra column or row repeating
// the last one; offsets in the element's unit. An empty half plane gives zeros.
ZI_KERNEL void upsample2xOp1(ZI_GLOBAL const zi_uchar *src, zi_long srcOffset, ZI_GLOBAL zi_uchar *dst,
                             zi_long dstOffset, zi_long width, zi_long height) {
  const zi_long x = ZI_GLOBAL_ID(0);
  const zi_long y = ZI_GLOBAL_ID(1);
  if (x >= width || y >= height)
    return;
  const zi_long halfWidth = width / 2;
  const zi_long halfHeight = height / 2;
  ZI_GLOBAL zi_uchar *out = dst + dstOffset + y * width + x;
  if (halfWidth <= 0 || halfHeight <= 0) {
    *out = (zi_uchar)0;
    return;
  }
  const zi_long sx = x / 2 < halfWidth ? x / 2 : halfWidth - 1;
  const zi_long sy = y / 2 < halfHeight ? y / 2 : halfHeight - 1;
  *out = src[srcOffset + sy * halfWidth + sx];
}

ZI_KERNEL void upsample2xOp2(ZI_GLOBAL const unsigned int *src, zi_long srcOffset, ZI_GLOBAL unsigned int *dst,
                             zi_long dstOffset, zi_long width, zi_long height) {
  const zi_long x = ZI_GLOBAL_ID(0);
  const zi_long y = ZI_GLOBAL_ID(1);
  if (x >= width || y >= height)
    return;
  const zi_long halfWidth = width / 2;
  const zi_long halfHeight = height / 2;
  ZI_GLOBAL unsigned int *out = dst + dstOffset + y * width + x;
  if (halfWidth <= 0 || halfHeight <= 0) {
    *out = 0u;
    return;
  }
  const zi_long sx = x / 2 < halfWidth ? x / 2 : halfWidth - 1;
  const zi_long sy = y / 2 < halfHeight ? y / 2 : halfHeight - 1;
  *out = src[srcOffset + sy * halfWidth + sx];
}

// The level noise map before its root: out_r = (c0r t0[b0] + c1r t1[b1]) + c2r t2[b2] with
// b_k the input sample as the processor's byte conversion rounds it (clamped in float, NaN 0)
// and t_k row `level` (257 floats) of channel k's parameter table. Coefficients come grouped by
// input channel; the ninth as the bits of its float.
ZI_KERNEL void levelNoiseMix(ZI_GLOBAL const float *in0, zi_long in0Offset, ZI_GLOBAL const float *in1,
                             zi_long in1Offset, ZI_GLOBAL const float *in2, zi_long in2Offset, ZI_GLOBAL float *out0,
                             zi_long out0Offset, ZI_GLOBAL float *out1, zi_long out1Offset, ZI_GLOBAL float *out2,
                             zi_long out2Offset, ZI_GLOBAL const float *table0, ZI_GLOBAL const float *table1,
                             ZI_GLOBAL const float *table2, float c00, float c01, float c02, float c10, float c11,
                             float c12, float c20, float c21, int c22Bits, zi_long level, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float c22 = ZI_AS_FLOAT(c22Bits);
  const zi_long row = level * 257;
  const float v0 = table0[row + zi_round_clamped(in0[in0Offset + i], 255.0f)];
  const float v1 = table1[row + zi_round_clamped(in1[in1Offset + i], 255.0f)];
  const float v2 = table2[row + zi_round_clamped(in2[in2Offset + i], 255.0f)];
  const float y0 = c00 * v0;
  const float y1 = c10 * v1;
  const float y2 = c20 * v2;
  const float r0 = c01 * v0;
  const float r1 = c11 * v1;
  const float r2 = c21 * v2;
  const float b0 = c02 * v0;
  const float b1 = c12 * v1;
  const float b2 = c22 * v2;
  out0[out0Offset + i] = (y0 + y1) + y2;
  out1[out1Offset + i] = (r0 + r1) + r2;
  out2[out2Offset + i] = (b0 + b1) + b2;
}

// finiteOrRows: a where it is finite, else the fallback. x - x is 0 for every finite x, NaN for
// NaN and the infinities.
ZI_KERNEL void finiteOr(ZI_GLOBAL const float *a, zi_long aOffset, ZI_GLOBAL const float *fallback,
                        zi_long fallbackOffset, ZI_GLOBAL float *out, zi_long outOffset, zi_long n) {
  ZI_ELEMENT_INDEX(n)
  const float x = a[aOffset + i];
  out[outOffset + i] = x - x == 0.0f ? x : fallback[fallbackOffset + i];
}
