// Math module kernels: sample conversions and the rectangle copy. Buffers come as (base, offset in
// the kernel's unit) pairs; conversion offsets count groups of four samples.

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

ZI_KERNEL void convertU8ToFloat(ZI_GLOBAL const zi_uchar *raw, zi_long rawOffset, ZI_GLOBAL float *out,
                                zi_long outOffset, zi_long n) {
  const zi_long first = ZI_GLOBAL_ID(0) * 4;
  if (first >= n)
    return;
  raw += rawOffset * 4;
  out += outOffset * 4;
  const zi_long end = first + 4 < n ? first + 4 : n;
  for (zi_long i = first; i < end; ++i)
    out[i] = (float)raw[i];
}

ZI_KERNEL void convertU16ToFloat(ZI_GLOBAL const zi_ushort *raw, zi_long rawOffset, ZI_GLOBAL float *out,
                                 zi_long outOffset, zi_long n) {
  const zi_long first = ZI_GLOBAL_ID(0) * 4;
  if (first >= n)
    return;
  raw += rawOffset * 4;
  out += outOffset * 4;
  const zi_long end = first + 4 < n ? first + 4 : n;
  for (zi_long i = first; i < end; ++i)
    out[i] = (float)raw[i] * ZI_U16_TO_FLOAT;
}

ZI_KERNEL void convertFloatToU8(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_uchar *raw,
                                zi_long rawOffset, zi_long n) {
  const zi_long first = ZI_GLOBAL_ID(0) * 4;
  if (first >= n)
    return;
  in += inOffset * 4;
  raw += rawOffset * 4;
  const zi_long end = first + 4 < n ? first + 4 : n;
  for (zi_long i = first; i < end; ++i)
    raw[i] = (zi_uchar)zi_round_clamped(in[i], 255.0f);
}

ZI_KERNEL void convertFloatToU16(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_ushort *raw,
                                 zi_long rawOffset, zi_long n) {
  const zi_long first = ZI_GLOBAL_ID(0) * 4;
  if (first >= n)
    return;
  in += inOffset * 4;
  raw += rawOffset * 4;
  const zi_long end = first + 4 < n ? first + 4 : n;
  for (zi_long i = first; i < end; ++i)
    raw[i] = (zi_ushort)zi_round_clamped(in[i] * 257.0f, 65535.0f);
}

// The dithered forms take the sample's plane position: entry (y x pitch + x) mod 16384 of the table.
ZI_KERNEL void convertFloatToU8Dithered(ZI_GLOBAL const float *in, zi_long inOffset, ZI_GLOBAL zi_uchar *raw,
                                        zi_long rawOffset, ZI_GLOBAL const float *table, zi_long tableOffset,
                                        zi_long pitch, zi_long rows) {
  const zi_long n = pitch * rows;
  const zi_long first = ZI_GLOBAL_ID(0) * 4;
  if (first >= n)
    return;
  in += inOffset * 4;
  raw += rawOffset * 4;
  table += tableOffset;
  const zi_long end = first + 4 < n ? first + 4 : n;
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
  const zi_long first = ZI_GLOBAL_ID(0) * 4;
  if (first >= n)
    return;
  in += inOffset * 4;
  raw += rawOffset * 4;
  table += tableOffset;
  const zi_long end = first + 4 < n ? first + 4 : n;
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
