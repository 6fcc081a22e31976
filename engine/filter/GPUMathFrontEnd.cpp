// Storage of the math module table and the front ends that pick the calling thread's module.
#include "engine/filter/GPUMathFrontEnd.h"

#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

// Turns device views and element counts into kernel launches and hands them to the math module
// that serves the calling thread. A typical call returns early for an empty input, looks up the
// thread's module, sizes its work groups from a limit in the thread's record, converts byte
// offsets to kernel units and calls one virtual slot. The module and limits are read afresh on
// each call, so the shared state here is the module table alone, which must be filled before the
// first launch. Base-class slots throw until a back end overrides them. A reduction must precede
// the byte scaling that reads its result.
GPUMathModule *gpuMathModuleTable[2] = {nullptr, nullptr};

namespace {
// GPU error code of a math call without a module (no GPU layer yet, or torn down).
constexpr uint32_t kNoMathModuleCode = 0x3A7D0001;
// The group size of a thread without a record or of a limit that was never filled.
constexpr uint64_t kFallbackLimit = 256;

// Turns a missing module into a GPUError, so the front ends can call a slot on the reference
// without a null check. Callers test for an empty input first, which lets a zero-length call
// succeed even when no module is installed.
GPUMathModule &threadModule() {
  GPUMathModule *module = currentGpuMathModule();
  if (module == nullptr)
    throw GPUError(kNoMathModuleCode, "GPU math module not available.");
  return *module;
}

// The pointer to member lets each front end name its own limit while the fallback rule stays in
// one place. A thread without a record and a record whose field is still 0 both give 256, so the
// result is never 0 and linearLaunch can divide by the size made from it.
uint64_t threadLimit(uint64_t GPUThreadRecord::*field) {
  const GPUThreadRecord *record = currentGPUThreadRecord();
  const uint64_t limit = record != nullptr ? record->*field : 0;
  return limit > 0 ? limit : kFallbackLimit;
}

// min(n, limit) as a 32-bit size, groups rounded up; n >= 1.
GPULaunch linearLaunch(uint64_t n, uint64_t limit) {
  // With n = 1000 and limit = 256 the size is 256 and the groups are (1000 + 255) / 256 = 4. That
  // makes 1024 work items, 24 more than there are elements, which is why the slots also receive n.
  // With n = 100 there is one group of exactly 100. An n of 0 would divide by zero, so callers
  // return before this point.
  GPULaunch launch;
  launch.groupSize[0] = uint32_t(std::min(n, limit));
  launch.groups[0] = (n + launch.groupSize[0] - 1) / launch.groupSize[0];
  return launch;
}

// Float kernels index from the buffer's start in whole floats, so a view that begins 64 bytes into
// its buffer is passed as offset 16.
GPUKernelBuffer floats(const GPUBufferView &view) {
  return {view.handle, gpuViewOffsetInUnits(view, 4)};
}

using ThreePlaneSlot = void (GPUMathModule::*)(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *,
                                               uint64_t);

// Shared body of the copy and the four colour conversions, which differ only in the slot. The
// slots are virtual, so a call through the member pointer still reaches the back end's override
// and not the throwing base version. A new operation fits here if it has the ThreePlaneSlot
// signature and can use planeOpGroupLimit.
void threePlaneOp(ThreePlaneSlot slot, const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  if (n == 0)
    return;
  const GPUKernelBuffer inputs[3] = {floats(in[0]), floats(in[1]), floats(in[2])};
  const GPUKernelBuffer outputs[3] = {floats(out[0]), floats(out[1]), floats(out[2])};
  (threadModule().*slot)(linearLaunch(n, threadLimit(&GPUThreadRecord::planeOpGroupLimit)), inputs, outputs, n);
}
} // namespace

// Can return null, both before a module is installed and after the table is cleared, so callers
// must test the result or go through threadModule.
GPUMathModule *currentGpuMathModule() {
  // The module sits at the index of the thread's interface; a thread without one uses index 0,
  // as `currentGpuApi` does.
  GPUApi *api = currentGpuApi();
  // The null test on api is needed: while gpuApiTable[1] is itself null, a null api would compare
  // equal to it and select index 1 instead of the default 0.
  int index = (api != nullptr && api == gpuApiTable[1]) ? 1 : 0;
  return gpuMathModuleTable[index];
}

// Unlike the other front ends, this one looks up the module before the count is examined, so it
// throws without a module even when n is 0 or negative. With a module present, mapRange itself
// returns early for such counts.
void gpuMathMapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                     float dstLow, float dstHigh) {
  GPUMathModule *module = currentGpuMathModule();
  if (module == nullptr)
    throw GPUError(kNoMathModuleCode, "GPU math module not available.");
  module->mapRange(src, dst, n, srcLow, srcHigh, dstLow, dstHigh);
}

void gpuMathClear(const GPUBufferView &view, uint64_t bytes) {
  if (bytes == 0)
    return;
  GPUMathModule *module = currentGpuMathModule();
  if (module == nullptr)
    throw GPUError(kNoMathModuleCode, "GPU math module not available.");
  const GPUThreadRecord *record = currentGPUThreadRecord();
  // Both conditions must hold, since the 16-byte kernel counts its offset in 16-byte steps: a view
  // starting at byte 24 has no whole-unit offset and takes the 4-byte path. A thread without a
  // record also takes that path.
  const bool wide = record != nullptr && record->wideClearAllowed != 0 && view.byteOffset() % 16 == 0;
  const uint64_t unitBytes = wide ? 16 : 4;
  // Rounding up can clear past the requested length, so the buffer needs room for the last whole
  // unit. For 20 bytes the wide path clears 2 units, or 32 bytes, while the narrow path clears 5
  // units, exactly 20.
  const uint64_t units = (bytes + unitBytes - 1) / unitBytes;
  const uint64_t limit = record != nullptr && record->clearGroupLimit > 0 ? record->clearGroupLimit : 256;
  GPULaunch launch;
  // The group size counts clear units, not bytes. A narrow clear of 5000 bytes is 1250 units,
  // which at a limit of 256 becomes 5 groups.
  launch.groupSize[0] = uint32_t(std::min(units, limit));
  launch.groups[0] = (units + launch.groupSize[0] - 1) / launch.groupSize[0];
  const GPUKernelBuffer buffer{view.handle, gpuViewOffsetInUnits(view, unitBytes)};
  if (wide)
    module->clear16(launch, buffer, units);
  else
    module->clear4(launch, buffer, units);
}

// Builds its code from gekNotSupported, which keeps a slot without a kernel distinct from the code
// thrown when no module is installed. The operation name goes into the message so that the failing
// slot can be identified.
void throwGpuSlotNotSupported(const char *operation) {
  throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekNotSupported),
                 std::string("GPU operation not supported: ") + operation);
}

// From here to setParameterTable the base slots do nothing but throw, so a back end overrides just
// the operations it has kernels for. The slots are deliberately not pure virtual: a back end with
// a partial set can still be instantiated, and a missing kernel shows up as a GPUError when it is
// called. The string passed on should stay equal to the slot's name.
void GPUMathModule::clear16(const GPULaunch &, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("clear16");
}
void GPUMathModule::clear4(const GPULaunch &, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("clear4");
}
void GPUMathModule::copyRect(const GPULaunch &, GPUKernelBuffer, uint64_t, GPUKernelBuffer, uint64_t, uint64_t,
                             uint64_t) {
  throwGpuSlotNotSupported("copyRect");
}
void GPUMathModule::convertU8ToFloat(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("convertU8ToFloat");
}
void GPUMathModule::convertU16ToFloat(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("convertU16ToFloat");
}
void GPUMathModule::convertFloatToU8(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU8");
}
void GPUMathModule::convertFloatToU16(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU16");
}
void GPUMathModule::convertFloatToU8Dithered(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                             uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU8Dithered");
}
void GPUMathModule::convertFloatToU16Dithered(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                              uint64_t, uint64_t) {
  throwGpuSlotNotSupported("convertFloatToU16Dithered");
}
void GPUMathModule::copyThreePlanes(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) {
  throwGpuSlotNotSupported("copyThreePlanes");
}
void GPUMathModule::rgbToLumaChroma(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) {
  throwGpuSlotNotSupported("rgbToLumaChroma");
}
void GPUMathModule::lumaChromaToRgb(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) {
  throwGpuSlotNotSupported("lumaChromaToRgb");
}
void GPUMathModule::rgbToOpponent(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) {
  throwGpuSlotNotSupported("rgbToOpponent");
}
void GPUMathModule::opponentToRgb(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) {
  throwGpuSlotNotSupported("opponentToRgb");
}
void GPUMathModule::levelNoiseMix(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, const float *,
                                  int32_t, uint64_t) {
  throwGpuSlotNotSupported("levelNoiseMix");
}
void GPUMathModule::abs(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("abs");
}
void GPUMathModule::add(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("add");
}
void GPUMathModule::addScaled(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) {
  throwGpuSlotNotSupported("addScaled");
}
void GPUMathModule::blend(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float, float,
                          uint64_t) {
  throwGpuSlotNotSupported("blend");
}
void GPUMathModule::divideBiased(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                                 uint64_t) {
  throwGpuSlotNotSupported("divideBiased");
}
void GPUMathModule::scaleOffset(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, float, uint64_t) {
  throwGpuSlotNotSupported("scaleOffset");
}
void GPUMathModule::scaleToBytes(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, GPUKernelBuffer,
                                 uint64_t, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("scaleToBytes");
}
void GPUMathModule::max(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("max");
}
void GPUMathModule::finiteOr(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("finiteOr");
}
void GPUMathModule::multiplyScaleAdd(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                     GPUKernelBuffer, float, uint64_t) {
  throwGpuSlotNotSupported("multiplyScaleAdd");
}
void GPUMathModule::scale(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) {
  throwGpuSlotNotSupported("scale");
}
void GPUMathModule::multiply(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("multiply");
}
void GPUMathModule::sqrtAbs(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("sqrtAbs");
}
void GPUMathModule::scaledSqrtAbs(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) {
  throwGpuSlotNotSupported("scaledSqrtAbs");
}
void GPUMathModule::reciprocal(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("reciprocal");
}
void GPUMathModule::scaleOffsetClamp(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, float, float, float,
                                     uint64_t) {
  throwGpuSlotNotSupported("scaleOffsetClamp");
}
void GPUMathModule::reduceStage1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("reduceStage1");
}
void GPUMathModule::reduceStage2(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("reduceStage2");
}
void GPUMathModule::square(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("square");
}
void GPUMathModule::subtract(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) {
  throwGpuSlotNotSupported("subtract");
}
void GPUMathModule::attenuateByRatio(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                                     uint64_t) {
  throwGpuSlotNotSupported("attenuateByRatio");
}
void GPUMathModule::attenuateByRatioSquared(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                                            uint64_t) {
  throwGpuSlotNotSupported("attenuateByRatioSquared");
}
void GPUMathModule::attenuateByDifferenceSquared(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                                 float, uint64_t) {
  throwGpuSlotNotSupported("attenuateByDifferenceSquared");
}
void GPUMathModule::downsample2x(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) {
  throwGpuSlotNotSupported("downsample2x");
}
void GPUMathModule::upsample2x(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) {
  throwGpuSlotNotSupported("upsample2x");
}
void GPUMathModule::upsample2xOp1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) {
  throwGpuSlotNotSupported("upsample2xOp1");
}
void GPUMathModule::upsample2xOp2(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) {
  throwGpuSlotNotSupported("upsample2xOp2");
}
void GPUMathModule::setParameterTable(const void *, int32_t, uint64_t) {
  throwGpuSlotNotSupported("setParameterTable");
}

// The one slot with a working base version: it computes the mapping on the host and launches
// through the virtual scaleOffsetClamp, so a back end that overrides that slot gets this operation
// too. The count is signed, and a negative one launches nothing.
void GPUMathModule::mapRange(const GPUBufferView &src, const GPUBufferView &dst, int64_t n, float srcLow, float srcHigh,
                             float dstLow, float dstHigh) {
  if (n <= 0)
    return;
  // rangeMapRow's numbers: a nearly empty range widens outward per sign, so a constant plane
  // below zero never divides by zero.
  float lo = srcLow;
  float hi = srcHigh;
  // The threshold is relative to srcHigh, so a range of 100 to 100 is widened because 0 <= 0.001.
  if (srcHigh - srcLow <= 0.00001f * std::fabs(srcHigh)) {
    // For 100 to 100 this gives about 99.99899 to 100.00101; for -100 to -100 the factors swap,
    // giving about -100.00101 to -99.99899. The factor does the work at large magnitudes, where
    // adding 0.00001 would be lost in float rounding, and the added term does it at zero, where
    // the product vanishes: 0 to 0 becomes -0.00001 to 0.00001.
    lo = (srcLow >= 0.0f ? 0.99999f : 1.00001f) * srcLow - 0.00001f;
    hi = 0.00001f + (srcHigh >= 0.0f ? 1.00001f : 0.99999f) * srcHigh;
  }
  // Mapping 10..20 onto 0..100 gives scale 10 and offset 0 - 10 * 10 = -100, so a sample of 15
  // becomes 50. Both values use the widened bounds; mixing in srcLow or srcHigh would move the end
  // points.
  const float scale = (dstHigh - dstLow) / (hi - lo);
  const float offset = dstLow - lo * scale;
  // A reversed target such as 1..0 is allowed and gives a negative scale. The clamp still needs
  // its bounds in ascending order, here 0 and 1, hence the swap.
  const float low = dstHigh > dstLow ? dstLow : dstHigh;
  const float high = dstHigh > dstLow ? dstHigh : dstLow;
  scaleOffsetClamp(linearLaunch(uint64_t(n), threadLimit(&GPUThreadRecord::clampGroupLimit)), floats(src), floats(dst),
                   scale, offset, low, high, uint64_t(n));
}

// This and the four conversions below share threePlaneOp, so they have the same group limit and
// the same early return for n = 0.
void gpuMathCopyThreePlanes(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  threePlaneOp(&GPUMathModule::copyThreePlanes, in, out, n);
}

void gpuMathRgbToLumaChroma(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  threePlaneOp(&GPUMathModule::rgbToLumaChroma, in, out, n);
}

void gpuMathLumaChromaToRgb(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  threePlaneOp(&GPUMathModule::lumaChromaToRgb, in, out, n);
}

void gpuMathRgbToOpponent(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  threePlaneOp(&GPUMathModule::rgbToOpponent, in, out, n);
}

void gpuMathOpponentToRgb(const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  threePlaneOp(&GPUMathModule::opponentToRgb, in, out, n);
}

// The pattern of the element-wise front ends below: the n != 0 test has to come before
// linearLaunch, which divides by a size derived from n, and it also skips the module lookup, so an
// empty call cannot throw.
void gpuMathAbs(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n) {
  if (n != 0)
    threadModule().abs(linearLaunch(n, threadLimit(&GPUThreadRecord::absGroupLimit)), floats(src), floats(dst), n);
}

void gpuMathAdd(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, uint64_t n) {
  if (n != 0)
    threadModule().add(linearLaunch(n, threadLimit(&GPUThreadRecord::addGroupLimit)), floats(a), floats(b), floats(out),
                       n);
}

// Takes its group size from blendGroupLimit, the same field as gpuMathBlend, so a change to that
// limit affects both operations.
void gpuMathAddScaled(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float k, uint64_t n) {
  if (n != 0)
    threadModule().addScaled(linearLaunch(n, threadLimit(&GPUThreadRecord::blendGroupLimit)), floats(a), floats(b),
                             floats(out), k, n);
}

void gpuMathBlend(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float wa, float wb,
                  uint64_t n) {
  if (n != 0)
    threadModule().blend(linearLaunch(n, threadLimit(&GPUThreadRecord::blendGroupLimit)), floats(a), floats(b),
                         floats(out), wa, wb, n);
}

// Shares scaleOffsetGroupLimit with gpuMathScaleToBytes.
void gpuMathScaleOffset(const GPUBufferView &src, const GPUBufferView &dst, float scale, float offset, uint64_t n) {
  if (n != 0)
    threadModule().scaleOffset(linearLaunch(n, threadLimit(&GPUThreadRecord::scaleOffsetGroupLimit)), floats(src),
                               floats(dst), scale, offset, n);
}

void gpuMathMax(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, uint64_t n) {
  if (n != 0)
    threadModule().max(linearLaunch(n, threadLimit(&GPUThreadRecord::maxGroupLimit)), floats(a), floats(b), floats(out),
                       n);
}

void gpuMathFiniteOr(const GPUBufferView &a, const GPUBufferView &fallback, const GPUBufferView &out, uint64_t n) {
  // The same element-wise shape as max: it shares max's group limit.
  if (n != 0)
    threadModule().finiteOr(linearLaunch(n, threadLimit(&GPUThreadRecord::maxGroupLimit)), floats(a), floats(fallback),
                            floats(out), n);
}

void gpuMathMultiplyScaleAdd(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &c,
                             const GPUBufferView &out, float k, uint64_t n) {
  if (n != 0)
    threadModule().multiplyScaleAdd(linearLaunch(n, threadLimit(&GPUThreadRecord::multiplyScaleAddGroupLimit)),
                                    floats(a), floats(b), floats(c), floats(out), k, n);
}

void gpuMathScale(const GPUBufferView &src, const GPUBufferView &dst, float k, uint64_t n) {
  if (n != 0)
    threadModule().scale(linearLaunch(n, threadLimit(&GPUThreadRecord::scaleGroupLimit)), floats(src), floats(dst), k,
                         n);
}

void gpuMathMultiply(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, uint64_t n) {
  if (n != 0)
    threadModule().multiply(linearLaunch(n, threadLimit(&GPUThreadRecord::multiplyGroupLimit)), floats(a), floats(b),
                            floats(out), n);
}

// Passes low and high through as given, without the reordering that mapRange does, so the caller
// supplies them in ascending order.
void gpuMathScaleOffsetClamp(const GPUBufferView &src, const GPUBufferView &dst, float scale, float offset, float low,
                             float high, uint64_t n) {
  if (n != 0)
    threadModule().scaleOffsetClamp(linearLaunch(n, threadLimit(&GPUThreadRecord::clampGroupLimit)), floats(src),
                                    floats(dst), scale, offset, low, high, n);
}

void gpuMathSquare(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n) {
  if (n != 0)
    threadModule().square(linearLaunch(n, threadLimit(&GPUThreadRecord::squareGroupLimit)), floats(src), floats(dst),
                          n);
}

void gpuMathSubtract(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, uint64_t n) {
  if (n != 0)
    threadModule().subtract(linearLaunch(n, threadLimit(&GPUThreadRecord::subtractGroupLimit)), floats(a), floats(b),
                            floats(out), n);
}

void gpuMathDownsample2x(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height) {
  assert(width >= 2 && height >= 2);
  const uint64_t halfWidth = width / 2;
  // Repeats the assertion's condition for builds with NDEBUG, where the assert vanishes: a half
  // width of 0 would make linearLaunch divide by zero.
  if (halfWidth == 0 || height / 2 == 0)
    return;
  GPULaunch launch = linearLaunch(halfWidth, threadLimit(&GPUThreadRecord::downsampleGroupLimit));
  // The group size in the second dimension stays 1, so this count is the number of output rows. A
  // 5 x 7 plane launches 2 x 3 outputs, with no item of their own for the odd last column and row.
  // The kernel still receives the full width and height.
  launch.groups[1] = height / 2;
  threadModule().downsample2x(launch, floats(src), floats(dst), width, height);
}

void gpuMathUpsample2x(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                       bool oddWidth, bool oddHeight) {
  // The flags repeat what the size already says, and they must agree with it: a 5 x 3 output comes
  // from a 2 x 1 half plane with both flags true.
  assert(oddWidth == ((width & 1) != 0) && oddHeight == ((height & 1) != 0));
  if (width == 0 || height == 0)
    return;
  // The launch covers the output and not the source, so the width is the full one here, where
  // gpuMathDownsample2x uses the half width. Rows again become groups of height 1.
  GPULaunch launch = linearLaunch(width, threadLimit(&GPUThreadRecord::upsampleGroupLimit));
  launch.groups[1] = height;
  threadModule().upsample2x(launch, floats(src), floats(dst), width, height, oddWidth, oddHeight);
}

void gpuMathSqrtAbs(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n) {
  if (n != 0)
    threadModule().sqrtAbs(linearLaunch(n, threadLimit(&GPUThreadRecord::sqrtAbsGroupLimit)), floats(src), floats(dst),
                           n);
}

void gpuMathScaledSqrtAbs(const GPUBufferView &src, const GPUBufferView &dst, float s, uint64_t n) {
  if (n != 0)
    threadModule().scaledSqrtAbs(linearLaunch(n, threadLimit(&GPUThreadRecord::scaledSqrtAbsGroupLimit)), floats(src),
                                 floats(dst), s, n);
}

void gpuMathReciprocal(const GPUBufferView &src, const GPUBufferView &dst, uint64_t n) {
  if (n != 0)
    threadModule().reciprocal(linearLaunch(n, threadLimit(&GPUThreadRecord::reciprocalGroupLimit)), floats(src),
                              floats(dst), n);
}

void gpuMathDivideBiased(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float bias,
                         uint64_t n) {
  if (n != 0)
    threadModule().divideBiased(linearLaunch(n, threadLimit(&GPUThreadRecord::divideGroupLimit)), floats(a), floats(b),
                                floats(out), bias, n);
}

// The division is done once on the host, so t = 4 reaches the kernel as 0.25. A caller must pass a
// nonzero t, since the reciprocal is taken without a check.
void gpuMathAttenuateByRatio(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float t,
                             uint64_t n) {
  if (n != 0)
    threadModule().attenuateByRatio(linearLaunch(n, threadLimit(&GPUThreadRecord::attenuateGroupLimit)), floats(a),
                                    floats(b), floats(out), 1.0f / t, n);
}

// Has its own attenuateSquaredGroupLimit, whereas the difference form below shares
// attenuateGroupLimit with the plain ratio.
void gpuMathAttenuateByRatioSquared(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out, float t,
                                    uint64_t n) {
  if (n != 0)
    threadModule().attenuateByRatioSquared(linearLaunch(n, threadLimit(&GPUThreadRecord::attenuateSquaredGroupLimit)),
                                           floats(a), floats(b), floats(out), 1.0f / t, n);
}

void gpuMathAttenuateByDifferenceSquared(const GPUBufferView &a, const GPUBufferView &b, const GPUBufferView &out,
                                         float t, uint64_t n) {
  if (n != 0)
    threadModule().attenuateByDifferenceSquared(linearLaunch(n, threadLimit(&GPUThreadRecord::attenuateGroupLimit)),
                                                floats(a), floats(b), floats(out), 1.0f / t, n);
}

// Two dependent launches: stage 1 reduces the samples to one pair of partial values per group, and
// stage 2 folds those into the result. For n = 0 neither runs and the result buffer keeps its old
// contents, so a caller must not go on to read it.
void gpuMathReduce(const GPUBufferView &source, const GPUBufferView &partials, const GPUBufferView &result,
                   uint64_t n) {
  if (n == 0)
    return;
  // The reduction's group cap, as the thread record's rule gives it: the CUDA interface sits at
  // index 0.
  const GPUThreadRecord *record = currentGPUThreadRecord();
  // A thread without a record counts as not CUDA and gets the cap of 64.
  const bool cuda = record != nullptr && record->apiIndex == 0;
  const uint64_t cap = cuda ? (n <= 65536 ? 32 : 128) : 64;
  GPULaunch first = linearLaunch(n, 256);
  // Once the cap applies, the launch has fewer work items than samples: 65,536 samples would need
  // 256 groups of 256, but on CUDA they get 32 groups, or 8192 items, so one item has to handle
  // several samples. For 1000 samples the 4 groups stay below each cap.
  first.groups[0] = std::min(first.groups[0], cap);
  const uint64_t groups = first.groups[0];
  GPUMathModule &module = threadModule();
  // Must be enqueued before stage 2, which reads the partials written here. The module is fetched
  // once so that both stages run on the same back end.
  module.reduceStage1(first, floats(source), floats(partials), n);
  GPUKernelBuffer maxima = floats(partials);
  // The partials are two consecutive runs of `groups` floats, so the second run starts right after
  // the first. With 4 groups the runs are floats 0 to 3 and 4 to 7. The capped count must be used,
  // or the second run would be looked for in the wrong place.
  maxima.offset += groups;
  GPULaunch second;
  // The group counts keep their default of 1, giving a single group with one work item for each
  // stage 1 group, at most 128.
  second.groupSize[0] = groups;
  module.reduceStage2(second, floats(partials), maxima, floats(result), groups);
}

void gpuMathScaleToBytes(const GPUBufferView &plane, const GPUBufferView &values, uint64_t pitch,
                         const GPUBufferView &bytes, uint64_t stride, uint64_t width, uint64_t height) {
  const uint64_t n = width * height;
  if (n == 0)
    return;
  GPUKernelBuffer fromThird = floats(values);
  // Skips the minimum and maximum at the head of the result that gpuMathReduce wrote. The offset
  // is already in floats, so 2 means two elements, not bytes. That reduction therefore has to be
  // enqueued first.
  fromThird.offset += 2;
  // The launch counts only width * height samples; row padding is left to pitch and stride. The
  // output offset is in single bytes because that plane is 8-bit, while the two inputs use float
  // offsets.
  threadModule().scaleToBytes(linearLaunch(n, threadLimit(&GPUThreadRecord::scaleOffsetGroupLimit)), floats(plane),
                              fromThird, pitch, {bytes.handle, gpuViewOffsetInUnits(bytes, 1)}, stride, width, height);
}

namespace {
// Common body of the two index-plane upsamplers, with `bytes` selecting both the kernel and the
// offset unit.
void upsampleIndices(bool bytes, const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                     bool oddWidth, bool oddHeight) {
  assert(oddWidth == ((width & 1) != 0) && oddHeight == ((height & 1) != 0));
  if (width == 0 || height == 0)
    return;
  GPULaunch launch = linearLaunch(width, threadLimit(&GPUThreadRecord::upsampleVariantGroupLimit));
  launch.groups[1] = height;
  // The unit must match the kernel chosen below: a view starting at byte 8 is offset 8 for the
  // 1-byte kernel but 2 for the 4-byte one, and a mismatch would address other elements.
  const uint64_t unit = bytes ? 1 : 4;
  const GPUKernelBuffer from{src.handle, gpuViewOffsetInUnits(src, unit)};
  const GPUKernelBuffer to{dst.handle, gpuViewOffsetInUnits(dst, unit)};
  if (bytes)
    threadModule().upsample2xOp1(launch, from, to, width, height, oddWidth, oddHeight);
  else
    threadModule().upsample2xOp2(launch, from, to, width, height, oddWidth, oddHeight);
}
} // namespace

void gpuMathUpsample2xOp1(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                          bool oddWidth, bool oddHeight) {
  upsampleIndices(true, src, dst, width, height, oddWidth, oddHeight);
}

void gpuMathUpsample2xOp2(const GPUBufferView &src, const GPUBufferView &dst, uint64_t width, uint64_t height,
                          bool oddWidth, bool oddHeight) {
  upsampleIndices(false, src, dst, width, height, oddWidth, oddHeight);
}

// Prepares its planes as threePlaneOp does, but the extra coefficients and level do not fit the
// ThreePlaneSlot signature. In the coefficient order, entry 5 = 3 * 1 + 2 weighs input channel 1
// in output 2. The level is passed on unchecked, and the thread's parameter tables must already be
// set when this is called.
void gpuMathLevelNoiseMix(const GPUBufferView in[3], const GPUBufferView out[3], const float coefficients[9],
                          int32_t level, uint64_t n) {
  if (n == 0)
    return;
  const GPUKernelBuffer inputs[3] = {floats(in[0]), floats(in[1]), floats(in[2])};
  const GPUKernelBuffer outputs[3] = {floats(out[0]), floats(out[1]), floats(out[2])};
  threadModule().levelNoiseMix(linearLaunch(n, threadLimit(&GPUThreadRecord::sevenPlaneGroupLimit)), inputs, outputs,
                               coefficients, level, n);
}
