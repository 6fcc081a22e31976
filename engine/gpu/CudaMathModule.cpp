// The CUDA math module back end.
#include "engine/gpu/CudaMathModule.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/CudaModuleKit.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLMathModule.h"

#include <cstring>
#include <initializer_list>

namespace {

// Carries the math operations to CUDA by packing each call's arguments into 8-byte slots and
// launching one kernel from the calling thread's kernel set. Registration hands over the callbacks
// and puts one shared module object in slot 0 of the math table. createCudaKernels builds a set
// from an image and stores it in mathSets, where launch finds it again, so a thread needs a
// current set before its first non-empty launch. MathKernel values index both the function array
// and kMathKernelNames, which is why the two sizes must agree here.
static_assert(sizeof(GPUMathCudaThreadData::kernels) / sizeof(CUfunction) == kMathKernelCount, "kernel count");

// Each capability's image, unpacked on first use.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMathCudaUnpackLock);
// Holds the address of the count, so nothing is read from the other source file during static
// initialisation. The empty braces start every unpacked pointer at null, which marks that image as
// not yet unpacked.
CudaModuleImages g_images = {kCudaMathImages, &kCudaMathImageCount, {}};

// The local static is built on the first call, so callbacks can reach it whatever the order of
// static initialisation.
GPUModuleData<GPUMathCudaThreadData> &mathSets() {
  static GPUModuleData<GPUMathCudaThreadData> sets;
  return sets;
}

// Frees the tables and unloads the module before deleting the set, because the set holds the only
// handles to them. Null is accepted, so destroyThreadKernels can pass on whatever take() returns.
void releaseSet(GPUMathCudaThreadData *set) {
  if (set == nullptr)
    return;
  releaseCudaModuleObjects(set->module, set->tables, 3);
  delete set;
}

// Builds a complete set before publishing it, so current() cannot return one with missing kernels.
// The size goes unused because cuModuleLoadData receives only the image pointer.
void createCudaKernels(const void *image, size_t) {
  auto *set = new GPUMathCudaThreadData();
  // A missing kernel throws after the module has been loaded, so the handler must unload it
  // through releaseSet. If loading itself failed, module is still null and only the set is
  // deleted.
  try {
    set->module = loadCudaModule(image);
    getCudaModuleFunctions(set->module, kMathKernelNames, kMathKernelCount, set->kernels);
  } catch (...) {
    releaseSet(set);
    throw;
  }
  // Ownership moves to mathSets only when add returns true. On false the set still belongs to this
  // function and must be released before the error is thrown.
  if (!mathSets().add(set)) {
    releaseSet(set);
    failCudaModule(gekInitThreadDataFailed, 0, "createCudaKernels");
  }
}

// Takes the set out of mathSets first, so that later lookups cannot return it once it has been
// freed.
void destroyThreadKernels() {
  releaseSet(mathSets().take());
}
// Attaching and detaching pass the context value on to mathSets; neither function loads a module
// or frees a set itself.
void attachThreadKernels(uint64_t context) {
  mathSets().attach(context);
}
void detachThreadKernels(uint64_t context) {
  mathSets().detach(context);
}

// The same object is given to both registerCudaModule and unregisterCudaModule, so it needs static
// lifetime.
const CudaModuleCallbacks kCallbacks = {getCudaMathImage, createCudaKernels, destroyThreadKernels, attachThreadKernels,
                                        detachThreadKernels};

// One channel's level tables: 5 levels of 257 floats.
constexpr uint64_t kParameterTableBytes = 5 * 257 * sizeof(float);

// Kernel arguments are 8-byte slots: device pointers, 64-bit integers and floats (cudaFloatArg).
void launch(MathKernel which, const GPULaunch &geometry, std::initializer_list<uint64_t> args) {
  // A thread without a set passes a null function instead of failing here. launchCudaKernel tests
  // for an empty launch first, so such a thread gets an error only when there is work to do.
  GPUMathCudaThreadData *set = mathSets().current();
  launchCudaKernel(set ? set->kernels[which] : nullptr, kMathKernelNames[which], geometry, args);
}

// Holds no data of its own: all per-thread state comes from mathSets, so one instance serves every
// thread. A buffer takes two slots, handle then offset, and the order of slots in each list must
// match the kernel's parameter list, since nothing here checks it.
class CudaMathModule final : public GPUMathModule {
public:
  void clear16(const GPULaunch &g, GPUKernelBuffer buffer, uint64_t units) override {
    launch(kMath_clear16, g, {buffer.handle, buffer.offset, units});
  }
  void clear4(const GPULaunch &g, GPUKernelBuffer buffer, uint64_t units) override {
    launch(kMath_clear4, g, {buffer.handle, buffer.offset, units});
  }
  // Each pitch follows its own buffer, giving eight slots: source pair, source pitch, destination
  // pair, destination pitch, width, height.
  void copyRect(const GPULaunch &g, GPUKernelBuffer src, uint64_t srcPitch, GPUKernelBuffer dst, uint64_t dstPitch,
                uint64_t width, uint64_t height) override {
    launch(kMath_copyRect, g, {src.handle, src.offset, srcPitch, dst.handle, dst.offset, dstPitch, width, height});
  }
  void convertU8ToFloat(const GPULaunch &g, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_convertU8ToFloat, g, {raw.handle, raw.offset, out.handle, out.offset, n});
  }
  void convertU16ToFloat(const GPULaunch &g, GPUKernelBuffer raw, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_convertU16ToFloat, g, {raw.handle, raw.offset, out.handle, out.offset, n});
  }
  void convertFloatToU8(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n) override {
    launch(kMath_convertFloatToU8, g, {in.handle, in.offset, raw.handle, raw.offset, n});
  }
  void convertFloatToU16(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, uint64_t n) override {
    launch(kMath_convertFloatToU16, g, {in.handle, in.offset, raw.handle, raw.offset, n});
  }
  // The dithered conversions end with pitch and rows where the plain ones pass a single count n,
  // and the table pair sits between the output and those two.
  void convertFloatToU8Dithered(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, GPUKernelBuffer table,
                                uint64_t pitch, uint64_t rows) override {
    launch(kMath_convertFloatToU8Dithered, g,
           {in.handle, in.offset, raw.handle, raw.offset, table.handle, table.offset, pitch, rows});
  }
  void convertFloatToU16Dithered(const GPULaunch &g, GPUKernelBuffer in, GPUKernelBuffer raw, GPUKernelBuffer table,
                                 uint64_t pitch, uint64_t rows) override {
    launch(kMath_convertFloatToU16Dithered, g,
           {in.handle, in.offset, raw.handle, raw.offset, table.handle, table.offset, pitch, rows});
  }
  // Three input pairs, three output pairs and the count make 13 slots. The planes are passed one
  // by one because an argument list cannot carry the arrays themselves.
  void copyThreePlanes(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                       uint64_t n) override {
    launch(kMath_copyThreePlanes, g,
           {in[0].handle, in[0].offset, in[1].handle, in[1].offset, in[2].handle, in[2].offset, out[0].handle,
            out[0].offset, out[1].handle, out[1].offset, out[2].handle, out[2].offset, n});
  }
  void abs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_absolute, g, {src.handle, src.offset, dst.handle, dst.offset, n});
  }
  void add(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_add, g, {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, n});
  }
  // The scalar goes through cudaFloatArg because a plain conversion to uint64_t would turn 0.5
  // into 0 instead of keeping its bit pattern.
  void addScaled(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float k,
                 uint64_t n) override {
    launch(kMath_addScaled, g, {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, cudaFloatArg(k), n});
  }
  void blend(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, float wa, float wb,
             uint64_t n) override {
    launch(kMath_blend, g,
           {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, cudaFloatArg(wa), cudaFloatArg(wb), n});
  }
  void scaleOffset(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                   uint64_t n) override {
    launch(kMath_scaleOffset, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(scale), cudaFloatArg(offset), n});
  }
  void max(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_maximum, g, {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, n});
  }
  void finiteOr(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer fallback, GPUKernelBuffer out,
                uint64_t n) override {
    launch(kMath_finiteOr, g, {a.handle, a.offset, fallback.handle, fallback.offset, out.handle, out.offset, n});
  }
  // Four buffer pairs, the scalar and the count make ten slots. The output pair comes after all
  // three inputs.
  void multiplyScaleAdd(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer c,
                        GPUKernelBuffer out, float k, uint64_t n) override {
    launch(kMath_multiplyScaleAdd, g,
           {a.handle, a.offset, b.handle, b.offset, c.handle, c.offset, out.handle, out.offset, cudaFloatArg(k), n});
  }
  void scale(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float k, uint64_t n) override {
    launch(kMath_scale, g, {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(k), n});
  }
  void multiply(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_multiply, g, {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, n});
  }
  // The four floats keep the order scale, offset, low, high. Swapping two of them would still
  // compile and launch, as every slot has the same type.
  void scaleOffsetClamp(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float scale, float offset,
                        float low, float high, uint64_t n) override {
    launch(kMath_scaleOffsetClamp, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(scale), cudaFloatArg(offset),
            cudaFloatArg(low), cudaFloatArg(high), n});
  }
  void square(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_square, g, {src.handle, src.offset, dst.handle, dst.offset, n});
  }
  void subtract(const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b, GPUKernelBuffer out, uint64_t n) override {
    launch(kMath_subtract, g, {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, n});
  }
  // This and the next three conversions share one argument layout, so they differ only in the
  // kernel index given to threePlanes.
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
  void downsample2x(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                    uint64_t height) override {
    launch(kMath_downsample2x, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  // The flags are widened to full slots holding 1 or 0; an odd width with an even height, for
  // example, ends the list with 1, 0.
  void upsample2x(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  bool oddWidth, bool oddHeight) override {
    launch(kMath_upsample2x, g,
           {src.handle, src.offset, dst.handle, dst.offset, width, height, oddWidth ? 1u : 0u, oddHeight ? 1u : 0u});
  }

  void sqrtAbs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_sqrtAbs, g, {src.handle, src.offset, dst.handle, dst.offset, n});
  }
  void scaledSqrtAbs(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t n) override {
    launch(kMath_scaledSqrtAbs, g, {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(s), n});
  }
  void reciprocal(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t n) override {
    launch(kMath_reciprocal, g, {src.handle, src.offset, dst.handle, dst.offset, n});
  }
  // This and the three attenuate calls below share the slot order in twoPlanesScalar; the scalar
  // is bias here and inverseT there.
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

  // Adds the launch's own group count along the first dimension as the last slot. With groups[0]
  // equal to 64, the kernel receives n and then 64, so the geometry and the argument cannot
  // disagree.
  void reduceStage1(const GPULaunch &g, GPUKernelBuffer source, GPUKernelBuffer partials, uint64_t n) override {
    launch(kMath_reduceStage1, g, {source.handle, source.offset, partials.handle, partials.offset, n, g.groups[0]});
  }
  // Takes both a start and an end buffer for the partial results, each as its own handle and
  // offset pair, followed by the result pair and the group count.
  void reduceStage2(const GPULaunch &g, GPUKernelBuffer partials, GPUKernelBuffer partialsEnd, GPUKernelBuffer result,
                    uint64_t groups) override {
    launch(kMath_reduceStage2, g,
           {partials.handle, partials.offset, partialsEnd.handle, partialsEnd.offset, result.handle, result.offset,
            groups});
  }
  // The pitch follows the values pair and the stride follows the bytes pair, so each spacing stays
  // in its own place among the ten slots.
  void scaleToBytes(const GPULaunch &g, GPUKernelBuffer plane, GPUKernelBuffer values, uint64_t pitch,
                    GPUKernelBuffer bytes, uint64_t stride, uint64_t width, uint64_t height) override {
    launch(kMath_scaleToBytes, g,
           {plane.handle, plane.offset, values.handle, values.offset, pitch, bytes.handle, bytes.offset, stride, width,
            height});
  }

  // The two oddness flags are part of the overridden signature but are not passed on, so this
  // kernel and the next take six slots where upsample2x takes eight.
  void upsample2xOp1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     bool, bool) override {
    launch(kMath_upsample2xOp1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void upsample2xOp2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     bool, bool) override {
    launch(kMath_upsample2xOp2, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }

  // Reads the three tables from the thread's own set, so setParameterTable must have run for
  // channels 0, 1 and 2 on this thread first. The set is tested here because its tables are read
  // before launch gets a chance to report a missing one.
  void levelNoiseMix(const GPULaunch &g, const GPUKernelBuffer in[3], const GPUKernelBuffer out[3],
                     const float coefficients[9], int32_t level, uint64_t n) override {
    GPUMathCudaThreadData *set = mathSets().current();
    if (set == nullptr)
      failCudaModule(gekThreadIsNotInitialized, 0, "levelNoiseMix");
    // One missing table is enough to fail. This runs before the geometry is looked at, so even an
    // empty launch throws when a table has not been uploaded.
    for (CUdeviceptr table : set->tables)
      if (table == 0)
        failCudaModule(gekNotInitialized, 0, "levelNoiseMix");
    // Copies the last coefficient's bits into an unsigned integer, which widens to the same slot
    // value that cudaFloatArg would give.
    uint32_t ninth;
    std::memcpy(&ninth, &coefficients[8], sizeof ninth);
    // Twelve slots for planes, three for tables, nine for coefficients, then level and n: 26 in
    // all, below the 32 that launchCudaKernel accepts.
    launch(kMath_levelNoiseMix, g,
           {in[0].handle,
            in[0].offset,
            in[1].handle,
            in[1].offset,
            in[2].handle,
            in[2].offset,
            out[0].handle,
            out[0].offset,
            out[1].handle,
            out[1].offset,
            out[2].handle,
            out[2].offset,
            set->tables[0],
            set->tables[1],
            set->tables[2],
            cudaFloatArg(coefficients[0]),
            cudaFloatArg(coefficients[1]),
            cudaFloatArg(coefficients[2]),
            cudaFloatArg(coefficients[3]),
            cudaFloatArg(coefficients[4]),
            cudaFloatArg(coefficients[5]),
            cudaFloatArg(coefficients[6]),
            cudaFloatArg(coefficients[7]),
            ninth,
            uint64_t(level),
            n});
  }
  // Into the calling thread's own set; synchronised, as the host table may go away after the call.
  void setParameterTable(const void *table, int32_t channel, uint64_t size) override {
    // The size must match exactly: 5 x 257 x 4 = 5140 bytes. Checking the channel first keeps the
    // index into the three-entry table array in range.
    if (channel < 0 || channel > 2 || size != kParameterTableBytes)
      failCudaModule(gekIncorrectSymbolSize, 0, "setParameterTable");
    // The table lives in this thread's set, so an upload made on one thread does not fill the
    // tables of another.
    GPUMathCudaThreadData *set = mathSets().current();
    CudaGpuApi *api = currentCudaBackEnd();
    if (set == nullptr || api == nullptr)
      failCudaModule(gekThreadIsNotInitialized, 0, "setParameterTable");
    // The slot is passed by reference, so the first upload stores its new allocation in the set,
    // where releaseSet later frees it. Later uploads reuse that memory.
    writeCudaModuleTable(set->tables[channel], table, kParameterTableBytes, "setParameterTable");
  }

private:
  // Builds eight slots: the three buffer pairs, the scalar's bits and the count.
  static void twoPlanesScalar(MathKernel which, const GPULaunch &g, GPUKernelBuffer a, GPUKernelBuffer b,
                              GPUKernelBuffer out, float k, uint64_t n) {
    launch(which, g, {a.handle, a.offset, b.handle, b.offset, out.handle, out.offset, cudaFloatArg(k), n});
  }
  // Builds 13 slots, all inputs before all outputs, so the callers' kernels must share that
  // parameter order.
  static void threePlanes(MathKernel which, const GPULaunch &g, const GPUKernelBuffer in[3],
                          const GPUKernelBuffer out[3], uint64_t n) {
    launch(which, g,
           {in[0].handle, in[0].offset, in[1].handle, in[1].offset, in[2].handle, in[2].offset, out[0].handle,
            out[0].offset, out[1].handle, out[1].offset, out[2].handle, out[2].offset, n});
  }
};

// Null while unregistered. The math table borrows this pointer; this file owns the object and
// deletes it in unregisterCudaMathModule.
CudaMathModule *g_module = nullptr;

// The record's math limits from each kernel's thread limit, capped by the device's.
void mathLimits(GPUMathKernelLimits &limits) {
  // Without a back end or a set there are no kernel handles to query, so the limits are left as
  // the caller passed them.
  CudaGpuApi *api = currentCudaBackEnd();
  GPUMathCudaThreadData *set = mathSets().current();
  if (api == nullptr || set == nullptr)
    return;
  // The callback receives a kernel index and asks the driver about the function loaded in this
  // thread's set. It returns 0 for a kernel whose limit cannot be read.
  lowerMathLimits(limits, api->currentContext().maxThreadsPerBlock,
                  [&](int k) { return cudaKernelGroupSize(set->kernels[k]); });
}

const GPUKernelLimitSource kLimitSource = {mathLimits, nullptr, nullptr};

} // namespace

// Supplies this module's image table and lock. The pointer returned refers to the cached copy, so
// the caller must not free it, and it is valid only until unregisterCudaMathModule releases the
// copies.
bool getCudaMathImage(int cc, const void *&image, size_t &size) {
  return cudaModuleImage(cc, g_images, *g_unpackLock.get(), image, size);
}

// Makes the module available for both kernel creation and math calls, using index 0 for the module
// table and the limit source alike.
void registerCudaMathModule() {
  registerCudaModule(kCallbacks);
  // A repeated registration reuses the existing object, so a pointer already taken from the table
  // stays valid.
  if (g_module == nullptr)
    g_module = new CudaMathModule();
  gpuMathModuleTable[0] = g_module;
  setGPUKernelLimitSource(0, &kLimitSource);
}

// Undoes the registration and frees what it shared. It does not release the threads' kernel sets;
// those go through destroyThreadKernels.
void unregisterCudaMathModule() {
  releaseCudaModuleImages(g_images, *g_unpackLock.get());
  unregisterCudaModule(kCallbacks);
  // Clears the entry only while it still points to this module, so a different module placed there
  // since is kept. This has to come before the delete, or the table would point to freed memory.
  if (gpuMathModuleTable[0] == g_module)
    gpuMathModuleTable[0] = nullptr;
  setGPUKernelLimitSource(0, nullptr);
  delete g_module;
  // Resetting the pointer lets a later registration create a new object and makes a second
  // unregistration delete null, which does nothing.
  g_module = nullptr;
}
