// The OpenCL SAD-filter module back end.
#include "engine/gpu/OpenCLSADFilterModule.h"

#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/OpenCLModuleKit.h"

// The image and its size are defined in another translation unit; g_image below ties them together
// for the module kit.
extern const unsigned char kOpenCLSADFilterImage[];
extern const size_t kOpenCLSADFilterImageSize;

// The strings come from the same list as the SADFilterKernel enum, so kSADFilterKernelNames[which]
// and kernels[which] describe the same kernel. Reordering the list moves both together. The names
// are also what the kernels are created by, so they must match the entries in the program source.
const std::array<const char *, kSADFilterKernelCount> kSADFilterKernelNames = {
#define ZI_SAD_FILTER_KERNEL_NAME(name) #name,
    ZI_SAD_FILTER_KERNELS(ZI_SAD_FILTER_KERNEL_NAME)
#undef ZI_SAD_FILTER_KERNEL_NAME
};

namespace {

// This lock goes with g_image into both the call that fetches the binary and the one that releases
// the image; use the same pair in new code that touches the image.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuSADFilterOpenCLUnpackLock);
OpenCLModuleImage g_image = {kOpenCLSADFilterImage, kOpenCLSADFilterImageSize, nullptr};

// The store is built on first use, so it does not depend on the initialization order of other
// static objects. The callbacks, launches and table uploads below all reach the sets through it.
GPUModuleData<GPUSADFilterThreadData> &sadSets() {
  static GPUModuleData<GPUSADFilterThreadData> sets;
  return sets;
}

// Accepts null, so the result of take() can be passed straight in, and also a partly built set:
// the program, kernels and tables start out null, so what was never created is still null here.
// The 2 is the length of the tables array and must follow it.
void releaseSet(GPUSADFilterThreadData *set) {
  if (set == nullptr)
    return;
  releaseOpenCLModuleObjects(set->program, set->kernels.data(), set->kernels.size(), set->tables, 2);
  delete set;
}

bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  return openCLModuleBinary(name, g_image, *g_unpackLock.get(), image, size);
}

// Builds the calling thread's set: program first, then the kernels taken from it. The constant
// tables stay null, so uploadConstantTable() must run on this set before sadOp0 or sadOp4 can
// launch.
void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  auto *set = new GPUSADFilterThreadData();
  try {
    set->program = buildOpenCLModuleProgram(image, size, context, device);
    createOpenCLModuleKernels(set->program, kSADFilterKernelNames.data(), kSADFilterKernelNames.size(),
                              set->kernels.data());
  } catch (...) {
    // Until add() accepts the set, this function is its sole owner, so a failed build or kernel
    // creation has to free it before the error travels on.
    releaseSet(set);
    throw;
  }
  // The set is added after it is complete, so current() cannot hand out one with missing kernels.
  // On refusal, ownership stays here and the set is freed before the failure is reported.
  if (!sadSets().add(set)) {
    releaseSet(set);
    failOpenCLModule(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

void destroyThreadKernels() {
  // take() gives the set up to this call, which then deletes it; pointers obtained earlier from
  // current() are dangling afterwards.
  releaseSet(sadSets().take());
}

void attachThreadKernels(uint64_t context) {
  sadSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  sadSets().detach(context);
}

// The initializers are positional, so their order must follow the fields of OpenCLModuleCallbacks.
// The same object is used to register and to unregister.
const OpenCLModuleCallbacks kCallbacks = {openCLModuleMatchesBinaryName, getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels,          attachThreadKernels, detachThreadKernels};

// Every SAD launch is two-dimensional (the block grid, or the rows of a plane).
void launch(SADFilterKernel which, const GPULaunch &geometry, std::initializer_list<OpenCLKernelArg> args) {
  // The set is looked up at each launch instead of being cached, so the kernels used are those of
  // the thread that calls. The code below relies on failOpenCLModule not returning, as it
  // dereferences the set.
  GPUSADFilterThreadData *set = sadSets().current();
  if (set == nullptr)
    failOpenCLModule(gekThreadIsNotInitialized, 0, kSADFilterKernelNames[which]);
  launchOpenCLKernel(set->kernels[which], kSADFilterKernelNames[which], geometry, 2, args);
}

// A constant table the kernel reads; launching before its upload would read through a null buffer.
OpenCLKernelArg table(int index, const char *operation) {
  // Index 0 is the pattern table used by sadOp0 and index 1 the sector table used by sadOp4. The
  // index is not range-checked here, so callers must pass one of these two.
  GPUSADFilterThreadData *set = sadSets().current();
  if (set == nullptr || set->tables[index] == nullptr)
    failOpenCLModule(gekThreadIsNotInitialized, 0, operation);
  // The cl_mem is cast to the integer form that GPUKernelBuffer handles also use, so clBuffer()
  // serves both.
  return clBuffer(reinterpret_cast<uint64_t>(set->tables[index]));
}

// A cl_mem is an opaque object, not an address that can be advanced, so a buffer's start position
// has to travel as a separate integer argument. That is why handleOf(b) is followed by offsetOf(b)
// in the argument lists below.
OpenCLKernelArg handleOf(GPUKernelBuffer b) {
  return clBuffer(b.handle);
}

OpenCLKernelArg offsetOf(GPUKernelBuffer b) {
  return clInteger(b.offset);
}

// The object has no data members; what varies by thread lives in the sets. One instance can
// therefore serve all threads. Each method turns its parameters into an argument list whose order
// must match the parameters of the kernel, which can differ from the order of the C++ parameters.
class OpenCLSADFilterModule final : public GPUSADFilterModule {
public:
  void sadOp0(const GPULaunch &g, GPUKernelBuffer src, uint64_t width, uint64_t height, uint64_t tableOffset,
              uint64_t count, GPUKernelBuffer dst) override {
    // Fetching the table before the launch reports a missing upload under this operation's name.
    // The table fills a buffer of its own, so its offset argument is the literal 0; tableOffset is
    // a separate integer for the kernel.
    const OpenCLKernelArg patterns = table(0, "sadOp0");
    launch(kSADFilter_sadOp0, g,
           {handleOf(src), offsetOf(src), clInteger(width), clInteger(height), clInteger(tableOffset), clInteger(count),
            handleOf(dst), offsetOf(dst), patterns, clInteger(0)});
  }
  void sadOp1(const GPULaunch &g, GPUKernelBuffer guide, uint64_t width, uint64_t height, uint64_t stride,
              uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets, GPUKernelBuffer costs) override {
    // sadOp1 and sadOp2 take identical arguments and differ only in the kernel chosen, so a change
    // to their argument list belongs in costLaunch().
    costLaunch(kSADFilter_sadOp1, g, guide, width, height, stride, blockSize, count, offsets, costs);
  }
  void sadOp2(const GPULaunch &g, GPUKernelBuffer guide, uint64_t width, uint64_t height, uint64_t stride,
              uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets, GPUKernelBuffer costs) override {
    costLaunch(kSADFilter_sadOp2, g, guide, width, height, stride, blockSize, count, offsets, costs);
  }
  void sadOp3(const GPULaunch &g, GPUKernelBuffer costs, uint64_t blockSize, uint64_t pickCount, uint64_t worstCount,
              uint64_t count, uint64_t listSizePow2, uint64_t width, uint64_t height, GPUKernelBuffer offsets,
              GPUKernelBuffer lists, GPUKernelBuffer bestSums, GPUKernelBuffer worstSums) override {
    launch(kSADFilter_sadOp3, g,
           {handleOf(costs), offsetOf(costs), clInteger(blockSize), clInteger(pickCount), clInteger(worstCount),
            clInteger(count), clInteger(listSizePow2), clInteger(width), clInteger(height), handleOf(offsets),
            offsetOf(offsets), handleOf(lists), offsetOf(lists), handleOf(bestSums), offsetOf(bestSums),
            handleOf(worstSums), offsetOf(worstSums)});
  }
  void sadOp4(const GPULaunch &g, GPUKernelBuffer costs, uint64_t blockSize, uint64_t scaleIndex, uint64_t sectorCount,
              uint64_t pickCount, uint64_t maxSectorSize32, uint64_t maxSectorSizePow2, uint64_t width, uint64_t height,
              GPUKernelBuffer offsets, GPUKernelBuffer sectorTable, GPUKernelBuffer lists,
              GPUKernelBuffer sectors) override {
    // This needs table 1, so it fails if only table 0 has been uploaded for the thread's set. As
    // in sadOp0, the table is passed last with offset 0.
    const OpenCLKernelArg sizes = table(1, "sadOp4");
    launch(kSADFilter_sadOp4, g,
           {handleOf(costs),
            offsetOf(costs),
            clInteger(blockSize),
            clInteger(scaleIndex),
            clInteger(sectorCount),
            clInteger(pickCount),
            clInteger(maxSectorSize32),
            clInteger(maxSectorSizePow2),
            clInteger(width),
            clInteger(height),
            handleOf(offsets),
            offsetOf(offsets),
            handleOf(sectorTable),
            offsetOf(sectorTable),
            handleOf(lists),
            offsetOf(lists),
            handleOf(sectors),
            offsetOf(sectors),
            sizes,
            clInteger(0)});
  }
  void sadOp5(const GPULaunch &g, GPUKernelBuffer bestSums, GPUKernelBuffer worstSums, uint64_t columns, uint64_t rows,
              GPUKernelBuffer values, float k, float low, float high, uint64_t count) override {
    // Floats must go through clReal and integers through clInteger; passing a float to clInteger
    // would convert it and drop its fraction, so 0.5 would become 0.
    launch(kSADFilter_sadOp5, g,
           {handleOf(bestSums), offsetOf(bestSums), handleOf(worstSums), offsetOf(worstSums), clInteger(columns),
            clInteger(rows), handleOf(values), offsetOf(values), clReal(k), clReal(low), clReal(high),
            clInteger(count)});
  }
  void sadOp6(const GPULaunch &g, GPUKernelBuffer values, GPUKernelBuffer sectors, uint64_t columns, uint64_t rows,
              int64_t sectorDistanceScale, int64_t minCoherentNeighbours, float smoothingLevel,
              int64_t fullCoherentNeighbours, GPUKernelBuffer weights) override {
    // The signed values are cast because clInteger is given unsigned 64-bit values here. The
    // conversion wraps modulo 2^64 and keeps the bits: -1 becomes 18446744073709551615, which
    // reads as -1 again when taken as a signed 64-bit integer.
    launch(kSADFilter_sadOp6, g,
           {handleOf(values), offsetOf(values), handleOf(sectors), offsetOf(sectors), clInteger(columns),
            clInteger(rows), clInteger(uint64_t(sectorDistanceScale)), clInteger(uint64_t(minCoherentNeighbours)),
            clReal(smoothingLevel), clInteger(uint64_t(fullCoherentNeighbours)), handleOf(weights), offsetOf(weights)});
  }
  void sadOp7(const GPULaunch &g, GPUKernelBuffer src, uint64_t width, uint64_t height, uint64_t stride,
              uint64_t blockSize, uint64_t count, GPUKernelBuffer lists, GPUKernelBuffer weights,
              GPUKernelBuffer kernel, GPUKernelBuffer dst) override {
    // The weights are optional. A zero handle is still passed in its place to keep the argument
    // positions fixed, and the flag after the pair tells the kernel whether weights exist: 1 for a
    // nonzero handle, 0 otherwise.
    launch(kSADFilter_sadOp7, g,
           {handleOf(src), offsetOf(src), clInteger(width), clInteger(height), clInteger(stride), clInteger(blockSize),
            clInteger(count), handleOf(lists), offsetOf(lists), handleOf(weights), offsetOf(weights),
            clInteger(weights.handle != 0 ? 1 : 0), handleOf(kernel), offsetOf(kernel), handleOf(dst), offsetOf(dst)});
  }

  // Into the calling thread's own set, so two slots never share tables.
  void uploadConstantTable(int32_t index, const void *data, uint64_t size) override {
    // An index other than 0 selects the sector size here, even an invalid one such as -1 or 2; the
    // range test in the next condition rejects those before tables[index] is touched.
    const uint64_t expected = index == 0 ? kSADPatternTableBytes : kSADSectorTableBytes;
    if (index < 0 || index > 1 || size != expected)
      failOpenCLModule(gekIncorrectSymbolSize, 0, "uploadConstantTable");
    // The tables belong to the set, so the thread needs a current set first, and a newly created
    // set needs its own uploads.
    GPUSADFilterThreadData *set = sadSets().current();
    if (set == nullptr)
      failOpenCLModule(gekThreadIsNotInitialized, 0, "uploadConstantTable");
    // Fills the slot that table() checks for null before a launch.
    writeOpenCLModuleTable(set->tables[index], data, size, "uploadConstantTable");
  }

private:
  static void costLaunch(SADFilterKernel which, const GPULaunch &g, GPUKernelBuffer guide, uint64_t width,
                         uint64_t height, uint64_t stride, uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets,
                         GPUKernelBuffer costs) {
    launch(which, g,
           {handleOf(guide), offsetOf(guide), clInteger(width), clInteger(height), clInteger(stride),
            clInteger(blockSize), clInteger(count), handleOf(offsets), offsetOf(offsets), handleOf(costs),
            offsetOf(costs)});
  }
};

// Owned here; the module table holds a plain copy of the pointer.
OpenCLSADFilterModule *g_module = nullptr;

} // namespace

// Calling this again reuses the existing module object instead of leaking it, but passes the
// callbacks to the registry again. The callbacks go in before the table slot is filled, so a
// module found in the table already has them registered.
void registerOpenCLSADFilterModule() {
  registerOpenCLModule(kCallbacks);
  if (g_module == nullptr)
    g_module = new OpenCLSADFilterModule();
  gpuSADFilterModuleTable[1] = g_module;
}

void unregisterOpenCLSADFilterModule() {
  releaseOpenCLModuleImage(g_image, *g_unpackLock.get());
  unregisterOpenCLModule(kCallbacks);
  // The slot is cleared only if it still holds this module, so another implementation placed there
  // stays. This comes before the delete, so the table is not left pointing at a freed object.
  // Clearing g_module afterwards lets a later registration create a new one.
  if (gpuSADFilterModuleTable[1] == g_module)
    gpuSADFilterModuleTable[1] = nullptr;
  delete g_module;
  g_module = nullptr;
}

// The set stays owned by the store, so callers must not delete it or keep the pointer past
// destroyThreadKernels().
GPUSADFilterThreadData *currentOpenCLSADFilterSet() {
  return sadSets().current();
}
