// Front ends of the GPU math module that the filter passes call on device views.
#pragma once

#include "engine/gpu/GPUApi.h"

#include <cstdint>

/// The geometry of one launch: group counts and work-group sizes in three dimensions.
struct GPULaunch {
  uint64_t groups[3] = {1, 1, 1};
  uint64_t groupSize[3] = {1, 1, 1};
};

/// A buffer as a kernel takes it: the handle and the offset in the kernel's unit.
struct GPUKernelBuffer {
  uint64_t handle = 0;
  uint64_t offset = 0;
};

/// The element-wise operations of one kind of GPU (CUDA or OpenCL) on float views. Each operation
/// enqueues its work on the calling thread's current stream and equals, element by element, the
/// processor row kernel named with it. Implementations are thread-safe and throw GPUError.
class GPUMathModule {
public:
  virtual ~GPUMathModule() = default;
  /// `rangeMapRow`: maps srcLow .. srcHigh onto dstLow .. dstHigh, clamped; the scale and offset
  /// come from `rangeMapRow`'s rule and `scaleOffsetClamp` applies them (`clampGroupLimit`).
  virtual void mapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                        float dstLow, float dstHigh);

  // The launching slots in the interface's slot order (places that nothing calls are left out).
  // Each takes the front end's geometry first, then buffers as (handle, offset in the kernel's
  // unit), then scalars, then the count. Slots without kernels in a back end throw GPUError
  // (gekNotSupported).

  /// Zeroes `units` 16-byte or 4-byte units; the offset counts the same units.
  virtual void clear16(const GPULaunch &launch, GPUKernelBuffer buffer, uint64_t units);
  virtual void clear4(const GPULaunch &launch, GPUKernelBuffer buffer, uint64_t units);
  /// A width x height block of floats; offsets in floats, pitches in bytes.
  virtual void copyRect(const GPULaunch &launch, GPUKernelBuffer src, uint64_t srcPitch, GPUKernelBuffer dst,
                        uint64_t dstPitch, uint64_t width, uint64_t height);
  /// n samples; offsets in units of four samples.
  virtual void convertU8ToFloat(const GPULaunch &launch, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n);
  virtual void convertU16ToFloat(const GPULaunch &launch, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n);
  virtual void convertFloatToU8(const GPULaunch &launch, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n);
  virtual void convertFloatToU16(const GPULaunch &launch, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n);
  /// The whole pitch x rows plane with the output dither; the table offset counts floats.
  virtual void convertFloatToU8Dithered(const GPULaunch &launch, GPUKernelBuffer in, GPUKernelBuffer raw,
                                        GPUKernelBuffer table, uint64_t pitch, uint64_t rows);
  virtual void convertFloatToU16Dithered(const GPULaunch &launch, GPUKernelBuffer in, GPUKernelBuffer raw,
                                         GPUKernelBuffer table, uint64_t pitch, uint64_t rows);
  /// Three planes in, three out (float offsets).
  virtual void copyThreePlanes(const GPULaunch &launch, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                               uint64_t n);
  virtual void rgbToLumaChroma(const GPULaunch &launch, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                               uint64_t n);
  virtual void lumaChromaToRgb(const GPULaunch &launch, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                               uint64_t n);
  virtual void rgbToOpponent(const GPULaunch &launch, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                             uint64_t n);
  virtual void opponentToRgb(const GPULaunch &launch, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                             uint64_t n);
  /// Nine coefficients grouped by source channel, the level index into the parameter tables.
  virtual void levelNoiseMix(const GPULaunch &launch, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                             const float coefficients[9], int32_t level, uint64_t n);
  virtual void abs(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n);
  virtual void add(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n);
  virtual void addScaled(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float k,
                         uint64_t n);
  virtual void blend(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float wa,
                     float wb, uint64_t n);
  virtual void divideBiased(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out,
                            float bias, uint64_t n);
  virtual void scaleOffset(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                           uint64_t n);
  /// The float plane, the reduction's values from their third element, the 8-bit plane.
  virtual void scaleToBytes(const GPULaunch &launch, GPUKernelBuffer plane, GPUKernelBuffer values, uint64_t pitch,
                            GPUKernelBuffer bytes, uint64_t stride, uint64_t width, uint64_t height);
  virtual void max(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n);
  virtual void finiteOr(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer fallback, GPUKernelBuffer out,
                        uint64_t n);
  virtual void multiplyScaleAdd(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer c,
                                GPUKernelBuffer out, float k, uint64_t n);
  virtual void scale(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float k, uint64_t n);
  virtual void multiply(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n);
  virtual void sqrtAbs(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n);
  virtual void scaledSqrtAbs(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t n);
  virtual void reciprocal(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n);
  virtual void scaleOffsetClamp(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, float scale,
                                float offset, float low, float high, uint64_t n);
  virtual void reduceStage1(const GPULaunch &launch, GPUKernelBuffer source, GPUKernelBuffer partials, uint64_t n);
  virtual void reduceStage2(const GPULaunch &launch, GPUKernelBuffer partials, GPUKernelBuffer partialsEnd,
                            GPUKernelBuffer result, uint64_t groups);
  virtual void square(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n);
  virtual void subtract(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n);
  /// `inverseT` is 1/t (the front end inverts).
  virtual void attenuateByRatio(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out,
                                float inverseT, uint64_t n);
  virtual void attenuateByRatioSquared(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b,
                                       GPUKernelBuffer out, float inverseT, uint64_t n);
  virtual void attenuateByDifferenceSquared(const GPULaunch &launch, GPUKernelBuffer a, GPUKernelBuffer b,
                                            GPUKernelBuffer out, float inverseT, uint64_t n);
  virtual void downsample2x(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                            uint64_t height);
  /// The full output size with its odd flags.
  virtual void upsample2x(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                          uint64_t height, bool oddWidth, bool oddHeight);
  virtual void upsample2xOp1(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                             uint64_t height, bool oddWidth, bool oddHeight);
  virtual void upsample2xOp2(const GPULaunch &launch, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                             uint64_t height, bool oddWidth, bool oddHeight);
  /// Copies a channel's host table (5140 bytes) into the calling thread's kernel set; no launch.
  virtual void setParameterTable(const void *table, int32_t channel, uint64_t size);
};

/// Throws the GPUError of a slot whose kernels this build's back end lacks.
[[noreturn]] void throwGpuSlotNotSupported(const char *operation);

/// Math modules beside `gpuApiTable`: index 0 CUDA, index 1 OpenCL, null while that kind of GPU is
/// not in use. Set by the GPU layer before engine work starts and cleared after it.
extern GPUMathModule *gpuMathModuleTable[2];

/// The math module of the interface that serves the calling thread (`currentGpuApi`), or null.
GPUMathModule *currentGpuMathModule();

/// Zeroes `bytes` bytes from the view's start, rounded up to whole units: 16-byte units when the
/// thread's record allows wide clears and the view starts on a 16-byte boundary, else 4-byte units
/// (a wide clear from any other start would reach bytes before the view). Nothing for 0 bytes.
void gpuMathClear(const GPUBufferView &view, uint64_t bytes);

/// `gpuMathMapRange` on the calling thread's module. Throws GPUError when no module is installed,
/// so a pass without a GPU layer falls back to the processor like any other GPU failure.
void gpuMathMapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                     float dstLow, float dstHigh);

// Element-wise front ends: views first, then scalars, then the count. Each launches one work item
// per element in groups of min(n, the operation's limit in the calling thread's record) and
// launches nothing for n = 0; each equals the processor row kernel named with it bitwise.

void gpuMathCopyThreePlanes(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n);
void gpuMathAbs(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n);                       // absRow
void gpuMathAdd(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, uint64_t n); // addRows
void gpuMathAddScaled(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float k,
                      uint64_t n); // addScaledRow
void gpuMathBlend(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float wa, float wb,
                  uint64_t n); // blendRows
void gpuMathScaleOffset(const GPUBufferView &src, const GPUBufferView &dst, float scale, float offset,
                        uint64_t n);                                                                   // scaleOffsetRow
void gpuMathMax(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, uint64_t n); // maxRows
void gpuMathFiniteOr(const GPUBufferView &a, const GPUBufferView &fallback, const GPUBufferView &out,
                     uint64_t n); // finiteOrRows
void gpuMathMultiplyScaleAdd(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &c,
                             const GPUBufferView &out, float k, uint64_t n);                // multiplyScaleAddRows
void gpuMathScale(const GPUBufferView &src, const GPUBufferView &dst, float k, uint64_t n); // scaleRow
void gpuMathMultiply(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out,
                     uint64_t n); // multiplyRows
void gpuMathScaleOffsetClamp(const GPUBufferView &src, const GPUBufferView &dst, float scale, float offset, float low,
                             float high, uint64_t n);                               // clampedAffineRow
void gpuMathSquare(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n); // squareRow
void gpuMathSubtract(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out,
                     uint64_t n); // subtractRows

/// Colour conversions of three planes (the processor's forward and inverse conversions).
void gpuMathRgbToLumaChroma(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n);
void gpuMathLumaChromaToRgb(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n);
void gpuMathRgbToOpponent(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n);
void gpuMathOpponentToRgb(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n);

/// `downsamplePlane2x` of a width x height plane (both >= 2): one work item per output element.
void gpuMathDownsample2x(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height);
/// `upsamplePlane2x` into the full width x height plane from the half plane (width >> 1) x
/// (height >> 1); the flags must equal width & 1 and height & 1.
void gpuMathUpsample2x(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                       bool oddWidth, bool oddHeight);

/// The approximate family: exact forms on the device, so within a few ulp of the processor's
/// scalar steps (whose vector steps use estimates). The attenuations take t and pass 1 / t.
void gpuMathSqrtAbs(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n); // sqrtAbsRow
void gpuMathScaledSqrtAbs(const GPUBufferView &src, const GPUBufferView &dst, float s,
                          uint64_t n);                                                  // scaledSqrtAbsRow
void gpuMathReciprocal(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n); // reciprocalRow
void gpuMathDivideBiased(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float bias,
                         uint64_t n); // divideRowsBiased
void gpuMathAttenuateByRatio(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float t,
                             uint64_t n); // attenuateRow
void gpuMathAttenuateByRatioSquared(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float t,
                                    uint64_t n); // attenuateSquaredRow
/// attenuateSquaredRow with a - b as the ratio's sample.
void gpuMathAttenuateByDifferenceSquared(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out,
                                         float t, uint64_t n);

/// The minimum and maximum of n samples (NaN left out) and, from the result's third element, the
/// values that `gpuMathScaleToBytes` reads. Stage 1 in groups of min(n, 256), at most 64 groups on
/// OpenCL and 32 (n <= 65,536) or 128 on CUDA; stage 2 in one group. `partials` holds 2 x groups
/// floats, `result` 5.
void gpuMathReduce(const GPUBufferView &source, const GPUBufferView &partials, const GPUBufferView &result, uint64_t n);
/// The 8-bit guide plane of `planeToGuideBytes` from the float plane (pitch in bytes) and the
/// reduction's result: one work item per sample, rows `stride` bytes apart in `bytes`.
void gpuMathScaleToBytes(const GPUBufferView &plane, const GPUBufferView &values, uint64_t pitch,
                         const GPUBufferView &bytes, uint64_t stride, uint64_t width, uint64_t height);

/// Nearest-neighbour doubling of a 1-byte (Op1) or 4-byte (Op2) index plane into the full
/// width x height plane, as `gpuMathUpsample2x` launches (with `upsampleVariantGroupLimit`).
void gpuMathUpsample2xOp1(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                          bool oddWidth, bool oddHeight);
void gpuMathUpsample2xOp2(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                          bool oddWidth, bool oddHeight);

/// The level noise mix of three planes with the coefficients grouped by input channel
/// (coefficients[3 k + r] weighs channel k in output r) and row `level` of the thread's parameter
/// tables (`setParameterTable`); `sevenPlaneGroupLimit`.
void gpuMathLevelNoiseMix(const GPUBufferView in[3], const GPUBufferView out[3], const float coefficients[9],
                          int32_t level, uint64_t n);
