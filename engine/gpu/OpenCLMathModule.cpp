// The OpenCL math module back end.
#include "engine/gpu/OpenCLMathModule.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLBackEnd.h"
#include "engine/gpu/OpenCLModuleKit.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Carries image arithmetic, format conversion, colour and resampling calls to OpenCL kernels
// through kernel sets kept per thread. The registry callbacks supply the source image and create,
// attach, detach and release the sets, and the module's methods turn their parameters into ordered
// argument lists for launch. A set also owns three parameter table buffers, which
// setParameterTable must fill on a thread before levelNoiseMix can run there. The current set's
// kernels are also queried for their group sizes, which become the limits in the caller's record.
// The image and the build counter are shared between threads.
extern const unsigned char kOpenCLMathImage[];
extern const size_t kOpenCLMathImageSize;

// Generated from the same list as the MathKernel values, so a kernel's index finds its own name.
// Two kernels are called absolute and maximum where the methods are abs and max, names that OpenCL
// C already uses for built-in functions.
const char *const kMathKernelNames[kMathKernelCount] = {
#define ZI_MATH_KERNEL_NAME(name) #name,
    ZI_MATH_KERNELS(ZI_MATH_KERNEL_NAME)
#undef ZI_MATH_KERNEL_NAME
};

namespace {

// Passed to the program build and read back by openCLMathProgramBuilds; atomic since several
// threads may be building sets at once.
std::atomic<uint64_t> g_programBuilds{0};

// Both binary names carry the one source image, unpacked on first use: driver binaries would load
// only on machines like the build machine.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMathOpenCLUnpackLock);
// Starts with a null last member, as nothing is unpacked before the first request. Fetching and
// releasing the image both take g_unpackLock along.
OpenCLModuleImage g_image = {kOpenCLMathImage, kOpenCLMathImageSize, nullptr};

// Constructed on first use, which avoids relying on the initialisation order of globals in other
// source files.
GPUModuleData<GPUMathThreadData> &mathSets() {
  static GPUModuleData<GPUMathThreadData> sets;
  return sets;
}

// Also frees the three parameter table buffers. Any of them may still be null, since a set is
// created without tables, and the program and kernels may be null after a failed build.
void releaseSet(GPUMathThreadData *set) {
  if (set == nullptr)
    return;
  releaseOpenCLModuleObjects(set->program, set->kernels, kMathKernelCount, set->buffers, 3);
  delete set;
}

bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  return openCLModuleBinary(name, g_image, *g_unpackLock.get(), image, size);
}

// Ownership passes to mathSets only when add succeeds. Until then this function must release the
// set on every failure, whether from the build, the kernel creation or the registry.
void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  auto *set = new GPUMathThreadData();
  try {
    set->program = buildOpenCLModuleProgram(image, size, context, device, g_programBuilds);
    createOpenCLModuleKernels(set->program, kMathKernelNames, kMathKernelCount, set->kernels);
  } catch (...) {
    // Releases whatever the build had finished. Handles not yet reached are still null from the
    // construction of the set.
    releaseSet(set);
    throw;
  }
  // The refused set is freed first, because failOpenCLModule is not expected to return.
  if (!mathSets().add(set)) {
    releaseSet(set);
    failOpenCLModule(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

// Once taken, the set is no longer in the registry, so releasing it here cannot leave the registry
// with a dangling pointer. A null result is accepted.
void destroyThreadKernels() {
  releaseSet(mathSets().take());
}

// Works by context and builds nothing, so the tables already loaded into a set stay with it when
// it is attached.
void attachThreadKernels(uint64_t context) {
  mathSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  mathSets().detach(context);
}

// Filled by position. The last two callbacks share a signature, so the compiler would not notice
// if they changed places.
const OpenCLModuleCallbacks kCallbacks = {openCLModuleMatchesBinaryName, getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels,          attachThreadKernels, detachThreadKernels};

// For code that must reach into the set itself, such as the table buffers. It fails when the
// thread has no set, so callers can use the reference without a null check.
GPUMathThreadData &ownSet() {
  GPUMathThreadData *set = mathSets().current();
  // The return below relies on failOpenCLModule not coming back, as it would otherwise dereference
  // a null pointer.
  if (set == nullptr)
    failOpenCLModule(gekThreadIsNotInitialized, 0, "math kernels");
  return *set;
}

// One channel's level tables: 5 levels of 257 floats.
constexpr uint64_t kParameterTableBytes = 5 * 257 * sizeof(float);

// The number of dimensions is a parameter because this module mixes linear kernels, launched with
// 1, and rectangular ones, launched with 2.
void launch(MathKernel which, const GPULaunch &geometry, int dimensions, std::initializer_list<OpenCLKernelArg> args) {
  // Uses current rather than ownSet, so a missing set becomes a null kernel and the shared helper
  // handles it with the kernel's name at hand.
  GPUMathThreadData *set = mathSets().current();
  launchOpenCLSetKernel(set ? set->kernels[which] : nullptr, kMathKernelNames[which], "math kernels", geometry,
                        dimensions, args);
}

// Has no fields: anything that differs between threads lives in the kernel set, so one object
// serves them all. Each list must follow its kernel's parameter order. A buffer takes two places,
// handle and offset, since an offset cannot be added to a cl_mem handle.
class OpenCLMathModule final : public GPUMathModule {
public:
  // No fill value is passed, so the kernel itself fixes what is written; the host supplies only
  // the buffer and the number of units.
  void clear16(const GPULaunch &g, GPUKernelBuffer buffer, uint64_t units) override {
    launch(kMath_clear16, g, 1, {clBuffer(buffer.handle), clInteger(buffer.offset), clInteger(units)});
  }
  void clear4(const GPULaunch &g, GPUKernelBuffer buffer, uint64_t units) override {
    launch(kMath_clear4, g, 1, {clBuffer(buffer.handle), clInteger(buffer.offset), clInteger(units)});
  }
  // Each pitch comes right after its own buffer, not among the sizes, so source and destination
  // may have different pitches.
  void copyRect(const GPULaunch &g, GPUKernelBuffer src, uint64_t srcPitch, GPUKernelBuffer dst, uint64_t dstPitch,
                uint64_t width, uint64_t height) override {
    launch(kMath_copyRect, g, 2,
           {clBuffer(src.handle), clInteger(src.offset), clInteger(srcPitch), clBuffer(dst.handle),
            clInteger(dst.offset), clInteger(dstPitch), clInteger(width), clInteger(height)});
  }
  void convertU8ToFloat(const GPULaunch &g, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_convertU8ToFloat, g, 1,
           {clBuffer(raw.handle), clInteger(raw.offset), clBuffer(out.handle), clInteger(out.offset), clInteger(n)});
  }
  void convertU16ToFloat(const GPULaunch &g, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_convertU16ToFloat, g, 1,
           {clBuffer(raw.handle), clInteger(raw.offset), clBuffer(out.handle), clInteger(out.offset), clInteger(n)});
  }
  void convertFloatToU8(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n) override {
    launch(kMath_convertFloatToU8, g, 1,
           {clBuffer(in.handle), clInteger(in.offset), clBuffer(raw.handle), clInteger(raw.offset), clInteger(n)});
  }
  void convertFloatToU16(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n) override {
    launch(kMath_convertFloatToU16, g, 1,
           {clBuffer(in.handle), clInteger(in.offset), clBuffer(raw.handle), clInteger(raw.offset), clInteger(n)});
  }
  // Takes a pitch and a row count in place of the single n of the plain conversions, yet is still
  // launched in one dimension. The kernel has to work out rows and columns from the pitch.
  void convertFloatToU8Dithered(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, GPUKernelBuffer table,
                                uint64_t pitch, uint64_t rows) override {
    launch(kMath_convertFloatToU8Dithered, g, 1,
           {clBuffer(in.handle), clInteger(in.offset), clBuffer(raw.handle), clInteger(raw.offset),
            clBuffer(table.handle), clInteger(table.offset), clInteger(pitch), clInteger(rows)});
  }
  void convertFloatToU16Dithered(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, GPUKernelBuffer table,
                                 uint64_t pitch, uint64_t rows) override {
    launch(kMath_convertFloatToU16Dithered, g, 1,
           {clBuffer(in.handle), clInteger(in.offset), clBuffer(raw.handle), clInteger(raw.offset),
            clBuffer(table.handle), clInteger(table.offset), clInteger(pitch), clInteger(rows)});
  }
  // The list is the same as the one threePlanes builds: six buffers as twelve arguments, then n. A
  // change to one should be made to both.
  void copyThreePlanes(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    launch(kMath_copyThreePlanes, g, 1,
           {clBuffer(in[0].handle), clInteger(in[0].offset), clBuffer(in[1].handle), clInteger(in[1].offset),
            clBuffer(in[2].handle), clInteger(in[2].offset), clBuffer(out[0].handle), clInteger(out[0].offset),
            clBuffer(out[1].handle), clInteger(out[1].offset), clBuffer(out[2].handle), clInteger(out[2].offset),
            clInteger(n)});
  }
  // The kernel is named absolute, so the enum value differs from the method name.
  void abs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_absolute, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(n)});
  }
  void add(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_add, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clInteger(n)});
  }
  // The float k goes after the three buffers and before n, the same order that twoPlanesScalar
  // uses.
  void addScaled(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float k,
                 uint64_t n) override {
    launch(kMath_addScaled, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clReal(k), clInteger(n)});
  }
  // The weights wa and wb are neighbours of the same type, so exchanging them would compile but
  // apply each weight to the wrong input.
  void blend(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float wa, float wb,
             uint64_t n) override {
    launch(kMath_blend, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clReal(wa), clReal(wb), clInteger(n)});
  }
  void scaleOffset(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                   uint64_t n) override {
    launch(kMath_scaleOffset, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(scale),
            clReal(offset), clInteger(n)});
  }
  void max(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_maximum, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clInteger(n)});
  }
  void finiteOr(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer fallback, GPUKernelBuffer out,
                uint64_t n) override {
    launch(kMath_finiteOr, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(fallback.handle), clInteger(fallback.offset),
            clBuffer(out.handle), clInteger(out.offset), clInteger(n)});
  }
  // Four buffers make eight arguments, and k and n bring the list to ten, so this call fits
  // neither shared helper.
  void multiplyScaleAdd(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer c,
                        GPUKernelBuffer out, float k, uint64_t n) override {
    launch(kMath_multiplyScaleAdd, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(c.handle),
            clInteger(c.offset), clBuffer(out.handle), clInteger(out.offset), clReal(k), clInteger(n)});
  }
  void scale(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float k, uint64_t n) override {
    launch(kMath_scale, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(k),
            clInteger(n)});
  }
  void multiply(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_multiply, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clInteger(n)});
  }
  // Four floats follow one another and are told apart only by position: scale, offset, low, high.
  void scaleOffsetClamp(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                        float low, float high, uint64_t n) override {
    launch(kMath_scaleOffsetClamp, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(scale),
            clReal(offset), clReal(low), clReal(high), clInteger(n)});
  }
  void square(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_square, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(n)});
  }
  void subtract(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_subtract, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clInteger(n)});
  }
  // This and the three conversions after it pass planes and a count but no coefficients, so the
  // conversion constants belong to the kernels.
  void rgbToLumaChroma(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    threePlanes(kMath_rgbToLumaChroma, g, in, out, n);
  }
  void lumaChromaToRgb(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    threePlanes(kMath_lumaChromaToRgb, g, in, out, n);
  }
  void rgbToOpponent(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     uint64_t n) override {
    threePlanes(kMath_rgbToOpponent, g, in, out, n);
  }
  void opponentToRgb(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     uint64_t n) override {
    threePlanes(kMath_opponentToRgb, g, in, out, n);
  }
  // Launched in two dimensions, since neighbouring rows matter as well as columns; width and
  // height are passed separately for that reason.
  void downsample2x(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                    uint64_t height) override {
    launch(kMath_downsample2x, g, 2,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height)});
  }
  // The two flags become 1 or 0 because a kernel parameter may not be a bool in OpenCL C. An odd
  // width with an even height is sent as 1, 0.
  void upsample2x(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  bool oddWidth, bool oddHeight) override {
    launch(kMath_upsample2x, g, 2,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height), clInteger(oddWidth ? 1 : 0), clInteger(oddHeight ? 1 : 0)});
  }

  void sqrtAbs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_sqrtAbs, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(n)});
  }
  void scaledSqrtAbs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t n) override {
    launch(kMath_scaledSqrtAbs, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(s),
            clInteger(n)});
  }
  void reciprocal(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_reciprocal, g, 1,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(n)});
  }
  // Shares its argument list with the attenuate methods below. The scalar fills the same place in
  // each, and only the kernel decides how it is used.
  void divideBiased(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float bias,
                    uint64_t n) override {
    twoPlanesScalar(kMath_divideBiased, g, a, b, out, bias, n);
  }
  void attenuateByRatio(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float inverseT,
                        uint64_t n) override {
    twoPlanesScalar(kMath_attenuateByRatio, g, a, b, out, inverseT, n);
  }
  void attenuateByRatioSquared(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out,
                               float inverseT, uint64_t n) override {
    twoPlanesScalar(kMath_attenuateByRatioSquared, g, a, b, out, inverseT, n);
  }
  void attenuateByDifferenceSquared(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out,
                                    float inverseT, uint64_t n) override {
    twoPlanesScalar(kMath_attenuateByDifferenceSquared, g, a, b, out, inverseT, n);
  }

  // The last argument is read from the launch geometry instead of a parameter, so the group count
  // the kernel sees cannot differ from the one it is launched with.
  void reduceStage1(const GPULaunch &g, GPUKernelBuffer source, GPUKernelBuffer partials, uint64_t n) override {
    launch(kMath_reduceStage1, g, 1,
           {clBuffer(source.handle), clInteger(source.offset), clBuffer(partials.handle), clInteger(partials.offset),
            clInteger(n), clInteger(g.groups[0])});
  }
  // Here the group count comes from the caller. It has to describe the partials left by the first
  // stage, whose own count was g.groups[0].
  void reduceStage2(const GPULaunch &g, GPUKernelBuffer partials, GPUKernelBuffer partialsEnd, GPUKernelBuffer result,
                    uint64_t groups) override {
    launch(kMath_reduceStage2, g, 1,
           {clBuffer(partials.handle), clInteger(partials.offset), clBuffer(partialsEnd.handle),
            clInteger(partialsEnd.offset), clBuffer(result.handle), clInteger(result.offset), clInteger(groups)});
  }
  // The pitch follows the values buffer and the stride follows the bytes buffer, so each row step
  // sits beside the memory it belongs to. The launch is one-dimensional although both width and
  // height are sent.
  void scaleToBytes(const GPULaunch &g, GPUKernelBuffer plane, GPUKernelBuffer values, uint64_t pitch,
                    GPUKernelBuffer bytes, uint64_t stride, uint64_t width, uint64_t height) override {
    launch(kMath_scaleToBytes, g, 1,
           {clBuffer(plane.handle), clInteger(plane.offset), clBuffer(values.handle), clInteger(values.offset),
            clInteger(pitch), clBuffer(bytes.handle), clInteger(bytes.offset), clInteger(stride), clInteger(width),
            clInteger(height)});
  }

  // The two flags stay unnamed because the interface requires them but this kernel has no
  // parameters for them. Its list therefore ends at the height, unlike that of upsample2x.
  void upsample2xOp1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     bool, bool) override {
    launch(kMath_upsample2xOp1, g, 2,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height)});
  }
  void upsample2xOp2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     bool, bool) override {
    launch(kMath_upsample2xOp2, g, 2,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height)});
  }

  // Sends 26 arguments: twelve for the six planes, three tables, nine coefficients, then level and
  // n. The tables must have been loaded beforehand into the set that is current on this thread.
  void levelNoiseMix(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     const float coefficients[9], int32_t level, uint64_t n) override {
    // The set is needed before the launch to reach its tables, so a missing one has to fail here
    // and not inside launch.
    GPUMathThreadData &set = ownSet();
    // All three tables are checked up front, so the kernel is never launched with only some of
    // them present.
    for (cl_mem table : set.buffers)
      if (table == nullptr)
        failOpenCLModule(gekNotInitialized, 0, "levelNoiseMix", "parameter tables");
    // A table is passed as a buffer alone, without an offset, because the set owns the whole
    // buffer and the data starts at its beginning. The cast turns the cl_mem into the integer
    // handle form used for the other buffers.
    auto table = [&](int k) { return clBuffer(reinterpret_cast<uintptr_t>(set.buffers[k])); };
    // The ninth coefficient travels as raw bits in a 32-bit integer. A value of 1.0f becomes
    // 0x3F800000, so the kernel must reinterpret the bits and not convert the number. Using memcpy
    // avoids breaking the aliasing rules that a pointer cast would violate.
    uint32_t ninth;
    std::memcpy(&ninth, &coefficients[8], sizeof ninth);
    // The order is planes, tables, coefficients, level, n. The first eight coefficients go as
    // floats and the ninth as an integer, so they cannot be handled by one loop without a special
    // case. Converting level to uint64_t extends its sign.
    launch(kMath_levelNoiseMix, g, 1,
           {clBuffer(in[0].handle),
            clInteger(in[0].offset),
            clBuffer(in[1].handle),
            clInteger(in[1].offset),
            clBuffer(in[2].handle),
            clInteger(in[2].offset),
            clBuffer(out[0].handle),
            clInteger(out[0].offset),
            clBuffer(out[1].handle),
            clInteger(out[1].offset),
            clBuffer(out[2].handle),
            clInteger(out[2].offset),
            table(0),
            table(1),
            table(2),
            clReal(coefficients[0]),
            clReal(coefficients[1]),
            clReal(coefficients[2]),
            clReal(coefficients[3]),
            clReal(coefficients[4]),
            clReal(coefficients[5]),
            clReal(coefficients[6]),
            clReal(coefficients[7]),
            clInt32(ninth),
            clInteger(uint64_t(level)),
            clInteger(n)});
  }
  // Into the calling thread's own set, so two slots never share tables; a blocking write, as the
  // host table may go away after the call.
  void setParameterTable(const void *table, int32_t channel, uint64_t size) override {
    // The channel is tested before it is used as an index into the three buffers. The size must
    // match exactly: 5 * 257 * 4 is 5140 bytes, so a table of 4 levels, 4112 bytes, is refused
    // instead of leaving part of the buffer undefined.
    if (channel < 0 || channel > 2 || size != kParameterTableBytes)
      failOpenCLModule(gekIncorrectSymbolSize, 0, "setParameterTable");
    // A thread without a set fails inside ownSet, before anything is written.
    writeOpenCLModuleTable(ownSet().buffers[channel], table, kParameterTableBytes, "setParameterTable");
  }

private:
  // Builds the eight arguments for kernels with two inputs, one output and a float. The scalar
  // goes before the count.
  static void twoPlanesScalar(MathKernel which, const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b,
                              GPUKernelBuffer out, float k, uint64_t n) {
    launch(which, g, 1,
           {clBuffer(a.handle), clInteger(a.offset), clBuffer(b.handle), clInteger(b.offset), clBuffer(out.handle),
            clInteger(out.offset), clReal(k), clInteger(n)});
  }
  // Flattens both arrays, inputs first, because the kernels take separate buffer parameters and an
  // array of cl_mem cannot be passed as one argument.
  static void threePlanes(MathKernel which, const GPULaunch &g, const GPUKernelBuffer in[3],
                          const GPUKernelBuffer out[3], uint64_t n) {
    launch(which, g, 1,
           {clBuffer(in[0].handle), clInteger(in[0].offset), clBuffer(in[1].handle), clInteger(in[1].offset),
            clBuffer(in[2].handle), clInteger(in[2].offset), clBuffer(out[0].handle), clInteger(out[0].offset),
            clBuffer(out[1].handle), clInteger(out[1].offset), clBuffer(out[2].handle), clInteger(out[2].offset),
            clInteger(n)});
  }
};

// Null until registration and again after unregistration. This pointer owns the object; the entry
// in the module table does not.
OpenCLMathModule *g_module = nullptr;

// The record's math limits from each kernel's group size, capped by the device maximum.
void mathLimits(GPUMathKernelLimits &limits) {
  // Returns before touching the record when there is no back end or no set, so the limits already
  // in it remain.
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  GPUMathThreadData *set = mathSets().current();
  if (api == nullptr || set == nullptr)
    return;
  const OpenCLContextRecord &record = api->currentContext();
  // The lambda is used only during the call, so capturing the local set and record by reference is
  // enough.
  lowerMathLimits(limits, record.maxWorkGroupSize,
                  [&](int k) { return openCLKernelGroupSize(set->kernels[k], record.device); });
}

// Only the first entry is supplied; this module offers no source for the other two. The object has
// static storage because its address is what gets registered.
const GPUKernelLimitSource kLimitSource = {mathLimits, nullptr, nullptr};

} // namespace

// Fields whose kernels come later keep the default under the cap.
void lowerMathLimits(GPUMathKernelLimits &limits, uint64_t cap, const std::function<uint64_t(int)> &groupSize) {
  // Reads the struct as an array of uint64_t, so GPUMathKernelLimits must contain nothing else. A
  // new field of that type is capped automatically, without a change to this loop.
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  // Starts from the cap, not from the current field, and is assigned at the end. The result can
  // therefore be higher than the incoming value: a field of 64 with a cap of 256 and a smallest
  // group size of 128 ends at 128.
  uint64_t conversion = cap;
  // Walks a range of enum values, so the conversion kernels must stay next to each other in the
  // kernel list. A kernel inserted between the two ends would lower this limit too, and one moved
  // outside would no longer count.
  for (int k = kMath_convertU8ToFloat; k <= kMath_convertFloatToU16Dithered; ++k)
    if (const uint64_t size = groupSize(k))
      conversion = std::min(conversion, size);
  limits.conversion = conversion;
  // Also starts from the cap, so if neither clear kernel reports a size the limit becomes the cap
  // itself.
  uint64_t clear = cap;
  // The two kernels are named one by one, so this loop does not depend on their place in the enum.
  for (int k : {kMath_clear16, kMath_clear4})
    if (const uint64_t size = groupSize(k))
      clear = std::min(clear, size);
  limits.clear = clear;
  // Maps the remaining kernels to their fields. Kernels that share a field, such as the colour
  // conversions and copyThreePlanes under planeOp, must all fit, so the smallest of them decides.
  const struct {
    int kernel;
    uint64_t GPUMathKernelLimits::*field;
  } served[] = {
      {kMath_copyThreePlanes, &GPUMathKernelLimits::planeOp},
      {kMath_absolute, &GPUMathKernelLimits::abs},
      {kMath_add, &GPUMathKernelLimits::add},
      {kMath_addScaled, &GPUMathKernelLimits::blend},
      {kMath_blend, &GPUMathKernelLimits::blend},
      {kMath_scaleOffset, &GPUMathKernelLimits::scaleOffset},
      {kMath_maximum, &GPUMathKernelLimits::max},
      {kMath_finiteOr, &GPUMathKernelLimits::max},
      {kMath_multiplyScaleAdd, &GPUMathKernelLimits::multiplyScaleAdd},
      {kMath_scale, &GPUMathKernelLimits::scale},
      {kMath_multiply, &GPUMathKernelLimits::multiply},
      {kMath_scaleOffsetClamp, &GPUMathKernelLimits::clamp},
      {kMath_square, &GPUMathKernelLimits::square},
      {kMath_subtract, &GPUMathKernelLimits::subtract},
      {kMath_rgbToLumaChroma, &GPUMathKernelLimits::planeOp},
      {kMath_lumaChromaToRgb, &GPUMathKernelLimits::planeOp},
      {kMath_rgbToOpponent, &GPUMathKernelLimits::planeOp},
      {kMath_opponentToRgb, &GPUMathKernelLimits::planeOp},
      {kMath_downsample2x, &GPUMathKernelLimits::downsample},
      {kMath_upsample2x, &GPUMathKernelLimits::upsample},
      {kMath_sqrtAbs, &GPUMathKernelLimits::sqrtAbs},
      {kMath_scaledSqrtAbs, &GPUMathKernelLimits::scaledSqrtAbs},
      {kMath_reciprocal, &GPUMathKernelLimits::reciprocal},
      {kMath_divideBiased, &GPUMathKernelLimits::divide},
      {kMath_attenuateByRatio, &GPUMathKernelLimits::attenuate},
      {kMath_attenuateByRatioSquared, &GPUMathKernelLimits::attenuateSquared},
      {kMath_attenuateByDifferenceSquared, &GPUMathKernelLimits::attenuate},
      {kMath_scaleToBytes, &GPUMathKernelLimits::scaleOffset},
      {kMath_upsample2xOp1, &GPUMathKernelLimits::upsampleVariant},
      {kMath_upsample2xOp2, &GPUMathKernelLimits::upsampleVariant},
      {kMath_levelNoiseMix, &GPUMathKernelLimits::sevenPlane},
  };
  // Unlike conversion and clear, these fields can only go down from their capped value. With a cap
  // of 256, a field of 1024 starts at 256, and sizes of 192 and 0 leave it at 192, since 0 means
  // unknown and is passed over.
  for (const auto &entry : served)
    if (const uint64_t size = groupSize(entry.kernel))
      limits.*entry.field = std::min(limits.*entry.field, size);
}

void registerOpenCLMathModule() {
  registerOpenCLModule(kCallbacks);
  // A second call finds the object already there and keeps it, so the pointer handed out earlier
  // does not become stale.
  if (g_module == nullptr)
    g_module = new OpenCLMathModule();
  gpuMathModuleTable[1] = g_module;
  // Uses the same slot number as the module table, so the limits are taken from the back end whose
  // kernels will be launched. Only the address is handed over.
  setGPUKernelLimitSource(1, &kLimitSource);
}

void unregisterOpenCLMathModule() {
  // Goes through the unpack lock, as another thread could otherwise be reading or filling the
  // image at the same moment.
  releaseOpenCLModuleImage(g_image, *g_unpackLock.get());
  unregisterOpenCLModule(kCallbacks);
  // Another module may have taken the slot in the meantime, and its entry must not be wiped.
  if (gpuMathModuleTable[1] == g_module)
    gpuMathModuleTable[1] = nullptr;
  setGPUKernelLimitSource(1, nullptr);
  // Deleted only after the table entry is gone, so the table never points at a destroyed object.
  // The null assignment makes a new registration possible.
  delete g_module;
  g_module = nullptr;
}

// Counts builds on all threads together, and nothing here sets it back. The difference between two
// readings tells whether a step caused a build.
uint64_t openCLMathProgramBuilds() {
  return g_programBuilds.load();
}

// Gives access to the set without passing on ownership, so the caller must not delete it. Unlike
// ownSet it does not fail when there is no current set, so the result has to be checked for null.
GPUMathThreadData *currentOpenCLMathSet() {
  return mathSets().current();
}
