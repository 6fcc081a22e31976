// The CUDA filter module back end.
#include "engine/gpu/CudaFilterModule.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/CudaModuleKit.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLFilterModule.h"

#include <initializer_list>

namespace {

// The array is filled from kFilterKernelNames and indexed by FilterKernel, so all three must have
// the same length. A shorter array would be written past its end in createCudaKernels, and a
// longer one would keep entries that no name fills.
static_assert(sizeof(GPUFilterCudaThreadData::kernels) / sizeof(CUfunction) == kFilterKernelCount, "kernel count");

// Each capability's image, unpacked on first use.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuFilterCudaUnpackLock);
// The count is held by address, so it is read when an image is looked up and not while statics are
// being set up. The last member starts empty and is filled as images are unpacked. The structure
// is shared by all threads, which is why both functions that work on it are also given
// g_unpackLock.
CudaModuleImages g_images = {kCudaFilterImages, &kCudaFilterImageCount, {}};

// The kernel sets of all threads are kept here. A function-local static is built on the first
// call, under the language's own guard against concurrent construction, so it does not depend on
// the order in which files initialise their statics.
GPUModuleData<GPUFilterCudaThreadData> &filterSets() {
  static GPUModuleData<GPUFilterCudaThreadData> sets;
  return sets;
}

// Accepts null, so callers can pass the result of take() unchecked. The module is released before
// the set is deleted, because its handle is stored in the set. The function handles need no
// release of their own: they belong to the module and become invalid with it. The null and zero
// say that there are no further objects to release.
void releaseSet(GPUFilterCudaThreadData *set) {
  if (set == nullptr)
    return;
  releaseCudaModuleObjects(set->module, nullptr, 0);
  delete set;
}

// Runs with the target context current, since CUDA loads a module into the current context. The
// size is unused because the driver takes only a pointer and finds the extent from the image
// itself.
void createCudaKernels(const void *image, size_t) {
  // The parentheses value-initialise the set, so its handles have defined values if loading throws
  // before they are assigned.
  auto *set = new GPUFilterCudaThreadData();
  try {
    set->module = loadCudaModule(image);
    getCudaModuleFunctions(set->module, kFilterKernelNames, kFilterKernelCount, set->kernels);
  } catch (...) {
    // If the module loads but a function lookup throws, the module is already on the device and
    // must be released here, as the set has not reached filterSets yet. The original exception
    // then continues to the caller.
    releaseSet(set);
    throw;
  }
  // On success filterSets keeps the pointer and destroyThreadKernels later takes it back. When add
  // refuses, ownership stays here, so the set is released before the error is raised.
  if (!filterSets().add(set)) {
    releaseSet(set);
    failCudaModule(gekInitThreadDataFailed, 0, "createCudaKernels");
  }
}

// take() hands ownership back, so the set is out of filterSets before its module is released and
// no later lookup can find it.
void destroyThreadKernels() {
  releaseSet(filterSets().take());
}
// Attaching and detaching only pass the context handle on to filterSets. No module is loaded or
// released here, so the kernels outlive both steps.
void attachThreadKernels(uint64_t context) {
  filterSets().attach(context);
}
void detachThreadKernels(uint64_t context) {
  filterSets().detach(context);
}

// The entries are positional: image lookup, create, destroy, attach, detach. Attach and detach
// have the same signature, so swapping them would still compile.
const CudaModuleCallbacks kCallbacks = {getCudaFilterImage, createCudaKernels, destroyThreadKernels,
                                        attachThreadKernels, detachThreadKernels};

// Kernel arguments are 8-byte slots: device pointers, 64-bit integers and floats (cudaFloatArg).
void launch(FilterKernel which, const GPULaunch &geometry, std::initializer_list<uint64_t> args) {
  // A thread without a set passes a null kernel instead of reading through a null pointer. The
  // name goes along in either case, so launchCudaKernel knows which kernel was asked for.
  GPUFilterCudaThreadData *set = filterSets().current();
  launchCudaKernel(set ? set->kernels[which] : nullptr, kFilterKernelNames[which], geometry, args);
}

// Holds no data, so one instance serves every thread; the kernels come from the calling thread's
// set in launch. Each method only lays out argument slots, two for each buffer, handle then
// offset. The slots are untyped, so their order and number must match the kernel's parameters
// exactly, and the compiler cannot detect a mismatch.
class CudaFilterModule final : public GPUFilterModule {
public:
  void filterColumns(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight, uint64_t r) override {
    // Two buffers take four slots and the four integers take four more, so the kernel receives 8
    // slots, or 64 bytes.
    launch(kFilter_filterColumns, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight, r});
  }
  void filterColumnsKind2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t width,
                          uint64_t height, uint64_t tileHeight, uint64_t r) override {
    // The float sits between the buffers and the sizes and keeps its bits through cudaFloatArg. A
    // plain conversion to uint64_t would drop the fraction, turning 0.5 into 0.
    launch(kFilter_filterColumnsKind2, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(s), width, height, tileHeight, r});
  }
  void filterRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight) override {
    // No radius is passed, as the choice of kernel fixes it. This leaves seven slots where
    // filterColumns has eight.
    launch(kFilter_filterRadius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight});
  }
  void rootOfFilteredSquareRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                   uint64_t height, uint64_t tileHeight) override {
    launch(kFilter_rootOfFilteredSquareRadius1, g,
           {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight});
  }
  void scaledRootOfFilteredRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                   uint64_t width, uint64_t height, uint64_t tileHeight) override {
    launch(kFilter_scaledRootOfFilteredRadius1, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(s), width, height, tileHeight});
  }
  void box3x3(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
              uint64_t tileHeight) override {
    launch(kFilter_box3x3, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, tileHeight});
  }
  void filterRows(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  uint64_t r) override {
    // The row kernels take no tile height, so r follows height directly. Copying the column layout
    // here would make the kernel read the tile height as r.
    launch(kFilter_filterRows, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, r});
  }
  void filterRowsKind1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                       uint64_t r) override {
    launch(kFilter_filterRowsKind1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height, r});
  }
  void filterRowsRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    launch(kFilter_filterRowsRadius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void filterRowsKind1Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                              uint64_t height) override {
    launch(kFilter_filterRowsKind1Radius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  // The slope and the two flags exactly as the processor's lines derive them from the angle.
  void directionalGeneral(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float angle, uint64_t width,
                          uint64_t height, uint64_t r) override {
    // directionalLineSlope returns the slope and fills both flags by reference, so it has to run
    // before the argument list reads them.
    bool shallow = false, mirrored = false;
    const float t = directionalLineSlope(angle, shallow, mirrored);
    // Each flag is widened to a full slot holding 0 or 1. With shallow true and mirrored false,
    // the last two of the ten slots are 1 and 0.
    launch(kFilter_directionalGeneral, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(t), width, height, r,
            uint64_t(shallow ? 1 : 0), uint64_t(mirrored ? 1 : 0)});
  }
  void directionalTuned(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float slope, uint64_t width,
                        uint64_t height, uint64_t r, int32_t dx, int32_t dy, int64_t param1, int64_t param2) override {
    // The signed steps are widened to 64 bits with their sign: a dx of -1 fills its slot with
    // ones, which a kernel reading a signed 64-bit integer sees as -1 again. Zero-extending it
    // would give 4294967295.
    launch(kFilter_directionalTuned, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(slope), width, height, r,
            uint64_t(int64_t(dx)), uint64_t(int64_t(dy)), uint64_t(param1), uint64_t(param2)});
  }
  void directionalTunedDiagonal(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float slope,
                                uint64_t width, uint64_t height, uint64_t r, int32_t dx, int64_t param1,
                                int64_t param2) override {
    // There is no dy here, so param1 moves up to directly after dx and the list has 11 slots,
    // against 12 in directionalTuned.
    launch(kFilter_directionalTunedDiagonal, g,
           {src.handle, src.offset, dst.handle, dst.offset, cudaFloatArg(slope), width, height, r,
            uint64_t(int64_t(dx)), uint64_t(param1), uint64_t(param2)});
  }
  void diagonal45Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    // Neither slope nor radius is passed; picking this kernel or the one for 135 is what selects
    // the direction.
    launch(kFilter_diagonal45Radius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void diagonal135Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                          uint64_t height) override {
    launch(kFilter_diagonal135Radius1, g, {src.handle, src.offset, dst.handle, dst.offset, width, height});
  }
  void maxOverDirections(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index, GPUKernelBuffer maximum,
                         uint64_t n, uint64_t step, uint64_t count) override {
    // Three buffers fill six slots, followed by n, step and count. Note that n comes before step
    // here, while the gather kernels take step first; both are uint64_t, so a swap would compile.
    launch(
        kFilter_maxOverDirections, g,
        {stacked.handle, stacked.offset, index.handle, index.offset, maximum.handle, maximum.offset, n, step, count});
  }
  void maxOverDirectionsFloatIndex(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index,
                                   GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count) override {
    // The slots equal those of maxOverDirections. Nothing in them tells the kernel how the index
    // elements are stored, so the caller must choose the variant that fits its index buffer.
    launch(
        kFilter_maxOverDirectionsFloatIndex, g,
        {stacked.handle, stacked.offset, index.handle, index.offset, maximum.handle, maximum.offset, n, step, count});
  }
  void gatherByDirection(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked, GPUKernelBuffer output,
                         uint64_t step, uint64_t n) override {
    // The index buffer comes first and the stacked one second, the reverse of maxOverDirections.
    launch(kFilter_gatherByDirection, g,
           {index.handle, index.offset, stacked.handle, stacked.offset, output.handle, output.offset, step, n});
  }
  void gatherByDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked,
                                   GPUKernelBuffer output, uint64_t step, uint64_t n) override {
    launch(kFilter_gatherByDirectionFloatIndex, g,
           {index.handle, index.offset, stacked.handle, stacked.offset, output.handle, output.offset, step, n});
  }
  void preferPreviousDirection(const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                               GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step,
                               float k, uint64_t n) override {
    prefer(kFilter_preferPreviousDirection, g, previous, weight, index, maximum, stacked, step, k, n);
  }
  void preferPreviousDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                                         GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked,
                                         uint64_t step, float k, uint64_t n) override {
    prefer(kFilter_preferPreviousDirectionFloatIndex, g, previous, weight, index, maximum, stacked, step, k, n);
  }

private:
  // Both variants share this layout, so their lists cannot drift apart: five buffers give ten
  // slots, then step, k and n make 13, or 104 bytes.
  static void prefer(FilterKernel which, const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                     GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step, float k,
                     uint64_t n) {
    launch(which, g,
           {previous.handle, previous.offset, weight.handle, weight.offset, index.handle, index.offset, maximum.handle,
            maximum.offset, stacked.handle, stacked.offset, step, cudaFloatArg(k), n});
  }
};

// Owned by the register and unregister functions below; gpuFilterModuleTable only borrows the
// pointer.
CudaFilterModule *g_module = nullptr;

// The record's filter limits from each kernel's thread limit, capped by the device's.
void filterLimits(GPUFilterKernelLimits &limits) {
  // Without a CUDA back end or a kernel set on this thread, the limits stay as the caller passed
  // them. The test also comes before currentContext, which throws on a thread without a context.
  CudaGpuApi *api = currentCudaBackEnd();
  GPUFilterCudaThreadData *set = filterSets().current();
  if (api == nullptr || set == nullptr)
    return;
  // The lambda maps a kernel index to that kernel's own thread limit. It captures set by
  // reference, so it must not be kept after lowerFilterLimits returns.
  lowerFilterLimits(limits, api->currentContext().maxThreadsPerBlock,
                    [&](int k) { return cudaKernelGroupSize(set->kernels[k]); });
}

} // namespace

// Serves both as the image callback in kCallbacks and as a function for other files. The lock goes
// along because two threads may ask for the same image before it is unpacked.
bool getCudaFilterImage(int cc, const void *&image, size_t &size) {
  return cudaModuleImage(cc, g_images, *g_unpackLock.get(), image, size);
}

void registerCudaFilterModule() {
  registerCudaModule(kCallbacks);
  // A repeated registration reuses the existing object, so pointers already taken from the table
  // stay valid.
  if (g_module == nullptr)
    g_module = new CudaFilterModule();
  gpuFilterModuleTable[0] = g_module;
  setGPUFilterKernelLimitSource(0, filterLimits);
  setGpuDirectionClassifier(classifyDirectionAngle);
}

void unregisterCudaFilterModule() {
  releaseCudaModuleImages(g_images, *g_unpackLock.get());
  unregisterCudaModule(kCallbacks);
  // The slot is cleared only while it still holds this module, so a different one installed since
  // then is left in place. This happens before the delete, so the table does not keep a dangling
  // pointer.
  if (gpuFilterModuleTable[0] == g_module)
    gpuFilterModuleTable[0] = nullptr;
  setGPUFilterKernelLimitSource(0, nullptr);
  // Deleting null does nothing, so this also works when no module was created. Resetting the
  // pointer afterwards lets a later registration build a new object.
  delete g_module;
  g_module = nullptr;
}
