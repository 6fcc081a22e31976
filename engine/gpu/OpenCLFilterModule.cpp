// The OpenCL filter module back end.
#include "engine/gpu/OpenCLFilterModule.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLBackEnd.h"
#include "engine/gpu/OpenCLModuleKit.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

// Carries filter calls to OpenCL kernels through kernel sets kept per thread. Registration hands
// the OpenCL registry a group of callbacks that supply the source image, build a set for a
// context, attach or detach it, and release it. A filter call flattens its buffers and numbers
// into a list in the kernel's parameter order, then launch finds the thread's current set and
// passes the chosen kernel on with that list. Group sizes flow the other way: the current set's
// kernels are queried to lower the limits in the caller's record. The sets, the source image and
// the build counter are shared by the whole module.
extern const unsigned char kOpenCLFilterImage[];
extern const size_t kOpenCLFilterImageSize;

// The list that generates the FilterKernel enum generates these strings too, so name and index
// cannot drift apart: the entry at kFilter_box3x3 is "box3x3". Each string must match a kernel
// function in the program source, because the kernels are created by these names.
const char *const kFilterKernelNames[kFilterKernelCount] = {
#define ZI_FILTER_KERNEL_NAME(name) #name,
    ZI_FILTER_KERNELS(ZI_FILTER_KERNEL_NAME)
#undef ZI_FILTER_KERNEL_NAME
};

namespace {

// Handed to the program build and read by openCLFilterProgramBuilds. It is atomic because threads
// that build their sets at the same time share it.
std::atomic<uint64_t> g_programBuilds{0};

// Both binary names carry the one source image, unpacked on first use: driver binaries would load
// only on machines like the build machine.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuFilterOpenCLUnpackLock);
// The last member starts null because nothing has been unpacked yet. The helpers that use this
// image, for fetching and for release, are also given g_unpackLock, since threads share the one
// copy.
OpenCLModuleImage g_image = {kOpenCLFilterImage, kOpenCLFilterImageSize, nullptr};

// The function-local static is constructed on the first call, so it does not depend on the order
// in which globals of different source files are initialised.
GPUModuleData<GPUFilterThreadData> &filterSets() {
  static GPUModuleData<GPUFilterThreadData> sets;
  return sets;
}

// Serves both normal teardown and a build that failed halfway, so the program and some or all of
// the kernels may still be null when it runs.
void releaseSet(GPUFilterThreadData *set) {
  if (set == nullptr)
    return;
  // The null pointer and zero stand for the buffer list: a filter set owns a program and kernels
  // but no buffers.
  releaseOpenCLModuleObjects(set->program, set->kernels, kFilterKernelCount, nullptr, 0);
  delete set;
}

// The lock goes along because the first request unpacks the shared image, and two threads may make
// that request together.
bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  return openCLModuleBinary(name, g_image, *g_unpackLock.get(), image, size);
}

// The new set belongs to this function until add accepts it. Each earlier way out must therefore
// release it, or the program and kernels would leak.
void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  // Every handle in a new set is null, which lets releaseSet tell what a failed build had already
  // created from what it had not.
  auto *set = new GPUFilterThreadData();
  try {
    set->program = buildOpenCLModuleProgram(image, size, context, device, g_programBuilds);
    createOpenCLModuleKernels(set->program, kFilterKernelNames, kFilterKernelCount, set->kernels);
  } catch (...) {
    // Nothing else knows the raw pointer yet, so it has to be freed before the exception travels
    // on.
    releaseSet(set);
    throw;
  }
  // A refused set is still owned here. It is released before the failure is reported, since
  // control is not expected to come back from failOpenCLModule.
  if (!filterSets().add(set)) {
    releaseSet(set);
    failOpenCLModule(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

// Taking the set out of the registry passes its ownership to releaseSet, which also accepts null
// when there was nothing to take.
void destroyThreadKernels() {
  releaseSet(filterSets().take());
}

// No program is built here, so a set that follows its context leaves the build counter unchanged.
void attachThreadKernels(uint64_t context) {
  filterSets().attach(context);
}

// Nothing is released by this function itself; freeing the set is the work of
// destroyThreadKernels.
void detachThreadKernels(uint64_t context) {
  filterSets().detach(context);
}

// The entries are matched by position. The attach and detach callbacks have the same signature, so
// swapping them would still compile. The same object is passed when registering and unregistering.
const OpenCLModuleCallbacks kCallbacks = {openCLModuleMatchesBinaryName, getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels,          attachThreadKernels, detachThreadKernels};

// Every filter launch is two-dimensional.
void launch(FilterKernel which, const GPULaunch &geometry, std::initializer_list<OpenCLKernelArg> args) {
  // With no current set a null kernel is passed on, leaving the missing set to the shared helper.
  // The kernel name and the words "filter kernels" go along to identify the launch.
  GPUFilterThreadData *set = filterSets().current();
  launchOpenCLSetKernel(set ? set->kernels[which] : nullptr, kFilterKernelNames[which], "filter kernels", geometry, 2,
                        args);
}

// Holds no state, so one instance can serve every thread: the kernel set is looked up again at
// each launch. A buffer travels as two arguments, handle then offset, because a cl_mem handle
// cannot be advanced like a pointer. The order in each list is the kernel's parameter order, so a
// change on one side needs the same change on the other.
class OpenCLFilterModule final : public GPUFilterModule {
public:
  // The list is that of tile with r added at the end, so this call cannot go through the helper.
  void filterColumns(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight, uint64_t r) override {
    launch(kFilter_filterColumns, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height), clInteger(tileHeight), clInteger(r)});
  }
  // The float s sits between the buffers and the sizes and goes through clReal, whereas the sizes
  // go through clInteger.
  void filterColumnsKind2(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s, uint64_t width,
                          uint64_t height, uint64_t tileHeight, uint64_t r) override {
    launch(kFilter_filterColumnsKind2, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(s),
            clInteger(width), clInteger(height), clInteger(tileHeight), clInteger(r)});
  }
  // The radius 1 kernels receive no radius argument, which lets this one share the list built by
  // tile.
  void filterRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                     uint64_t tileHeight) override {
    tile(kFilter_filterRadius1, g, src, dst, width, height, tileHeight);
  }
  void rootOfFilteredSquareRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                                   uint64_t height, uint64_t tileHeight) override {
    tile(kFilter_rootOfFilteredSquareRadius1, g, src, dst, width, height, tileHeight);
  }
  // The extra s after the buffers keeps this call from using tile, though the rest of the list is
  // the same.
  void scaledRootOfFilteredRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float s,
                                   uint64_t width, uint64_t height, uint64_t tileHeight) override {
    launch(kFilter_scaledRootOfFilteredRadius1, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(s),
            clInteger(width), clInteger(height), clInteger(tileHeight)});
  }
  void box3x3(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
              uint64_t tileHeight) override {
    tile(kFilter_box3x3, g, src, dst, width, height, tileHeight);
  }
  // Takes no tileHeight, unlike filterColumns, so r follows directly after the height.
  void filterRows(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                  uint64_t r) override {
    launch(kFilter_filterRows, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height), clInteger(r)});
  }
  // The list matches filterRows argument for argument; only the kernel differs, so the two lists
  // should change together.
  void filterRowsKind1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width, uint64_t height,
                       uint64_t r) override {
    launch(kFilter_filterRowsKind1, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height), clInteger(r)});
  }
  // With neither a tile height nor a radius to pass, the six arguments built by plane are enough.
  void filterRowsRadius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    plane(kFilter_filterRowsRadius1, g, src, dst, width, height);
  }
  void filterRowsKind1Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                              uint64_t height) override {
    plane(kFilter_filterRowsKind1Radius1, g, src, dst, width, height);
  }
  // The slope and the two flags exactly as the processor's lines derive them from the angle.
  void directionalGeneral(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float angle, uint64_t width,
                          uint64_t height, uint64_t r) override {
    // Both flags are filled in by directionalLineSlope through references, so they must be
    // declared before the call and read only after it.
    bool shallow = false, mirrored = false;
    const float t = directionalLineSlope(angle, shallow, mirrored);
    // The flags travel as integers because OpenCL C does not allow bool as a kernel parameter
    // type. A shallow line that is not mirrored ends its list with 1, 0.
    launch(kFilter_directionalGeneral, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(t),
            clInteger(width), clInteger(height), clInteger(r), clInteger(shallow ? 1 : 0),
            clInteger(mirrored ? 1 : 0)});
  }
  // The caller supplies a finished slope here, so no angle is converted, unlike
  // directionalGeneral.
  void directionalTuned(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float slope, uint64_t width,
                        uint64_t height, uint64_t r, int32_t dx, int32_t dy, int64_t param1, int64_t param2) override {
    // Going through int64_t keeps the sign of the 32-bit steps. A dx of -1 becomes
    // 18446744073709551615, the bit pattern that a signed 64-bit parameter reads back as -1.
    launch(kFilter_directionalTuned, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(slope),
            clInteger(width), clInteger(height), clInteger(r), clInteger(uint64_t(int64_t(dx))),
            clInteger(uint64_t(int64_t(dy))), clInteger(uint64_t(param1)), clInteger(uint64_t(param2))});
  }
  // The list is that of directionalTuned without dy: eleven arguments instead of twelve, so param1
  // and param2 each move up one place.
  void directionalTunedDiagonal(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, float slope,
                                uint64_t width, uint64_t height, uint64_t r, int32_t dx, int64_t param1,
                                int64_t param2) override {
    launch(kFilter_directionalTunedDiagonal, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clReal(slope),
            clInteger(width), clInteger(height), clInteger(r), clInteger(uint64_t(int64_t(dx))),
            clInteger(uint64_t(param1)), clInteger(uint64_t(param2))});
  }
  void diagonal45Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                         uint64_t height) override {
    plane(kFilter_diagonal45Radius1, g, src, dst, width, height);
  }
  void diagonal135Radius1(const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                          uint64_t height) override {
    plane(kFilter_diagonal135Radius1, g, src, dst, width, height);
  }
  // This call and its float index variant send the same list. The host passes a plain buffer
  // handle either way, so the element type of the index is settled by the chosen kernel alone.
  void maxOverDirections(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index, GPUKernelBuffer maximum,
                         uint64_t n, uint64_t step, uint64_t count) override {
    maxOver(kFilter_maxOverDirections, g, stacked, index, maximum, n, step, count);
  }
  void maxOverDirectionsFloatIndex(const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index,
                                   GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count) override {
    maxOver(kFilter_maxOverDirectionsFloatIndex, g, stacked, index, maximum, n, step, count);
  }
  // Here step comes before n, while maxOverDirections takes n before step. Both are uint64_t, so a
  // mix-up would compile without complaint.
  void gatherByDirection(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked, GPUKernelBuffer output,
                         uint64_t step, uint64_t n) override {
    gather(kFilter_gatherByDirection, g, index, stacked, output, step, n);
  }
  void gatherByDirectionFloatIndex(const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked,
                                   GPUKernelBuffer output, uint64_t step, uint64_t n) override {
    gather(kFilter_gatherByDirectionFloatIndex, g, index, stacked, output, step, n);
  }
  // The float k stands between the integers step and n, and that place has to be kept in the
  // argument list too.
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
  // Builds the seven arguments shared by the tiled kernels that take no further number.
  static void tile(FilterKernel which, const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                   uint64_t height, uint64_t tileHeight) {
    launch(which, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height), clInteger(tileHeight)});
  }
  static void plane(FilterKernel which, const GPULaunch &g, GPUKernelBuffer src, GPUKernelBuffer dst, uint64_t width,
                    uint64_t height) {
    launch(which, g,
           {clBuffer(src.handle), clInteger(src.offset), clBuffer(dst.handle), clInteger(dst.offset), clInteger(width),
            clInteger(height)});
  }
  static void maxOver(FilterKernel which, const GPULaunch &g, GPUKernelBuffer stacked, GPUKernelBuffer index,
                      GPUKernelBuffer maximum, uint64_t n, uint64_t step, uint64_t count) {
    launch(which, g,
           {clBuffer(stacked.handle), clInteger(stacked.offset), clBuffer(index.handle), clInteger(index.offset),
            clBuffer(maximum.handle), clInteger(maximum.offset), clInteger(n), clInteger(step), clInteger(count)});
  }
  static void gather(FilterKernel which, const GPULaunch &g, GPUKernelBuffer index, GPUKernelBuffer stacked,
                     GPUKernelBuffer output, uint64_t step, uint64_t n) {
    launch(which, g,
           {clBuffer(index.handle), clInteger(index.offset), clBuffer(stacked.handle), clInteger(stacked.offset),
            clBuffer(output.handle), clInteger(output.offset), clInteger(step), clInteger(n)});
  }
  // Five buffers give ten arguments, and step, k and n bring the list to thirteen. They are bound
  // by position, so the order of the buffers matters as much as their number.
  static void prefer(FilterKernel which, const GPULaunch &g, GPUKernelBuffer previous, GPUKernelBuffer weight,
                     GPUKernelBuffer index, GPUKernelBuffer maximum, GPUKernelBuffer stacked, uint64_t step, float k,
                     uint64_t n) {
    launch(which, g,
           {clBuffer(previous.handle), clInteger(previous.offset), clBuffer(weight.handle), clInteger(weight.offset),
            clBuffer(index.handle), clInteger(index.offset), clBuffer(maximum.handle), clInteger(maximum.offset),
            clBuffer(stacked.handle), clInteger(stacked.offset), clInteger(step), clReal(k), clInteger(n)});
  }
};

// Owns the module object between registration and unregistration, and is null otherwise. The
// module table holds only a second pointer to it.
OpenCLFilterModule *g_module = nullptr;

// The record's filter limits: each field the smallest kernel limit of the kernels it serves,
// capped by the device maximum.
void filterLimits(GPUFilterKernelLimits &limits) {
  // Without a back end or a current set there is nothing to query, so the limits keep the values
  // they came in with.
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  GPUFilterThreadData *set = filterSets().current();
  if (api == nullptr || set == nullptr)
    return;
  const OpenCLContextRecord &record = api->currentContext();
  // The lambda captures by reference, which holds because it is called only while
  // lowerFilterLimits runs and is not kept.
  lowerFilterLimits(limits, record.maxWorkGroupSize,
                    [&](int k) { return openCLKernelGroupSize(set->kernels[k], record.device); });
}

} // namespace

// For example, with a cap of 256 a field that enters at 1024 first drops to 256. If its kernels
// then report 256, 128 and 0, it ends at 128, because the 0 is skipped.
void lowerFilterLimits(GPUFilterKernelLimits &limits, uint64_t cap, const std::function<uint64_t(int)> &groupSize) {
  // Treats the struct as a plain array of uint64_t. This holds only while every field has that
  // type; a field of another type would be misread and overwritten.
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  // Pairs each kernel with the field it limits. Pointers to members let one loop reach different
  // fields, and a field may appear in several rows.
  const struct {
    int kernel;
    uint64_t GPUFilterKernelLimits::*field;
  } served[] = {
      {kFilter_filterColumns, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_filterColumnsKind2, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_filterRadius1, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_rootOfFilteredSquareRadius1, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_scaledRootOfFilteredRadius1, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_box3x3, &GPUFilterKernelLimits::tileWidth2D},
      {kFilter_filterRowsRadius1, &GPUFilterKernelLimits::row},
      {kFilter_filterRowsKind1Radius1, &GPUFilterKernelLimits::row},
      {kFilter_filterRows, &GPUFilterKernelLimits::rowWide},
      {kFilter_filterRowsKind1, &GPUFilterKernelLimits::rowWide},
      {kFilter_directionalGeneral, &GPUFilterKernelLimits::directional},
      {kFilter_diagonal45Radius1, &GPUFilterKernelLimits::directional},
      {kFilter_diagonal135Radius1, &GPUFilterKernelLimits::directional},
      {kFilter_maxOverDirections, &GPUFilterKernelLimits::directionMax},
      {kFilter_maxOverDirectionsFloatIndex, &GPUFilterKernelLimits::directionMax},
      {kFilter_gatherByDirection, &GPUFilterKernelLimits::gather},
      {kFilter_gatherByDirectionFloatIndex, &GPUFilterKernelLimits::gather},
      {kFilter_preferPreviousDirection, &GPUFilterKernelLimits::preferPrevious},
      {kFilter_preferPreviousDirectionFloatIndex, &GPUFilterKernelLimits::preferPrevious},
  };
  // A size of 0 has to be skipped, or the minimum would become 0. As each row only ever lowers its
  // field, the order of the rows does not matter.
  for (const auto &entry : served)
    if (const uint64_t size = groupSize(entry.kernel))
      limits.*entry.field = std::min(limits.*entry.field, size);
}

// Calling it again while registered reuses the existing module object, so the pointer in the table
// stays valid.
void registerOpenCLFilterModule() {
  registerOpenCLModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new OpenCLFilterModule();
  // Slot 1 is used for the limit source below as well. The two must agree, so that the limits
  // describe the kernels that will run.
  gpuFilterModuleTable[1] = g_module;
  setGPUFilterKernelLimitSource(1, filterLimits);
  setGpuDirectionClassifier(classifyDirectionAngle);
}

void unregisterOpenCLFilterModule() {
  // The lock is the one used for unpacking, so the release cannot overlap with a thread that is
  // fetching the image.
  releaseOpenCLModuleImage(g_image, *g_unpackLock.get());
  unregisterOpenCLModule(kCallbacks);
  // The slot is cleared only if it still holds this module, so an implementation installed there
  // since then is left in place.
  if (gpuFilterModuleTable[1] == g_module)
    gpuFilterModuleTable[1] = nullptr;
  setGPUFilterKernelLimitSource(1, nullptr);
  // By now the table no longer points at the object. Setting the pointer to null afterwards lets a
  // later registration create a new one.
  delete g_module;
  g_module = nullptr;
}

// Nothing here resets the counter, so a caller should compare two readings rather than expect a
// count from zero.
uint64_t openCLFilterProgramBuilds() {
  return g_programBuilds.load();
}
