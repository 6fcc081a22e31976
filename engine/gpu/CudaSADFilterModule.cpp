// The CUDA SAD-filter module back end.
#include "engine/gpu/CudaSADFilterModule.h"

#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaModuleKit.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"

namespace {

// Runs the SAD-filter kernels on CUDA from per-thread sets that hold a module, its functions and
// two constant tables. Registration hands over the callbacks and fills entry 0 of the SAD-filter
// module table with a stateless object. On each thread a set must be created or attached first,
// and the tables uploaded before the two operations that read them. Launches then flatten buffers
// and scalars into 64-bit words for the current set's function. Images and their lock are shared
// by all threads.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuSADFilterCudaUnpackLock);
CudaModuleImages g_images = {kCudaSADFilterImages, &kCudaSADFilterImageCount, {}};

// Built on first use. Each set carries its tables with it, so they follow the set through detach
// and attach.
GPUModuleData<GPUSADFilterCudaThreadData> &sadSets() {
  static GPUModuleData<GPUSADFilterCudaThreadData> sets;
  return sets;
}

// The tables are released together with the module they were uploaded for. Entries never uploaded
// are still 0 when passed, as after a failed creation.
void releaseSet(GPUSADFilterCudaThreadData *set) {
  if (set == nullptr)
    return;
  releaseCudaModuleObjects(set->module, set->tables, 2);
  delete set;
}

// Leaves both tables at 0: every new set needs its own uploads, even when another thread has
// already made them.
void createCudaKernels(const void *image, size_t) {
  auto *set = new GPUSADFilterCudaThreadData();
  try {
    set->module = loadCudaModule(image);
    // The names and the kernels array share one order, which lets a SADFilterKernel value index
    // both.
    getCudaModuleFunctions(set->module, kSADFilterKernelNames.data(), kSADFilterKernelNames.size(),
                           set->kernels.data());
  } catch (...) {
    releaseSet(set);
    throw;
  }
  // Ownership passes to the container only when add() succeeds; otherwise the set is freed here
  // before the failure is reported.
  if (!sadSets().add(set)) {
    releaseSet(set);
    failCudaModule(gekInitThreadDataFailed, 0, "createCudaKernels");
  }
}

void destroyThreadKernels() {
  // Safe to reach with no current set, because releaseSet ignores null.
  releaseSet(sadSets().take());
}

void attachThreadKernels(uint64_t context) {
  sadSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  sadSets().detach(context);
}

// Positional: the order must match the members of CudaModuleCallbacks, and the same object is used
// to unregister.
const CudaModuleCallbacks kCallbacks = {getCudaSADFilterImage, createCudaKernels, destroyThreadKernels,
                                        attachThreadKernels, detachThreadKernels};

// Checks for a set before indexing its kernels, so a thread without one gets an error naming the
// kernel. The caller's list must already be in the kernel's parameter order.
void launch(SADFilterKernel which, const GPULaunch &geometry, std::initializer_list<uint64_t> args) {
  GPUSADFilterCudaThreadData *set = sadSets().current();
  if (set == nullptr)
    failCudaModule(gekThreadIsNotInitialized, 0, kSADFilterKernelNames[which]);
  launchCudaKernel(set->kernels[which], kSADFilterKernelNames[which], geometry, args);
}

// A constant table the kernel reads; launching before its upload would read through a null pointer.
uint64_t table(int index, const char *operation) {
  // A missing set and a table still at 0 give the same error, carrying the operation's name. The
  // index is not checked, so callers must pass 0 or 1.
  GPUSADFilterCudaThreadData *set = sadSets().current();
  if (set == nullptr || set->tables[index] == 0)
    failCudaModule(gekThreadIsNotInitialized, 0, operation);
  return uint64_t(set->tables[index]);
}

class CudaSADFilterModule final : public GPUSADFilterModule {
public:
  void sadOp0(const GPULaunch &g, GPUKernelBuffer src, uint64_t width, uint64_t height, uint64_t tableOffset,
              uint64_t count, GPUKernelBuffer dst) override {
    // Fetched before the launch, so a missing table stops the operation before any work is queued.
    // The 0 after it in the list fills the offset place, as the table is read from its start.
    const uint64_t patterns = table(0, "sadOp0");
    launch(kSADFilter_sadOp0, g,
           {src.handle, src.offset, width, height, tableOffset, count, dst.handle, dst.offset, patterns, 0});
  }
  // This operation and the next take identical arguments and differ only in the kernel chosen.
  void sadOp1(const GPULaunch &g, GPUKernelBuffer guide, uint64_t width, uint64_t height, uint64_t stride,
              uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets, GPUKernelBuffer costs) override {
    launch(kSADFilter_sadOp1, g,
           {guide.handle, guide.offset, width, height, stride, blockSize, count, offsets.handle, offsets.offset,
            costs.handle, costs.offset});
  }
  void sadOp2(const GPULaunch &g, GPUKernelBuffer guide, uint64_t width, uint64_t height, uint64_t stride,
              uint64_t blockSize, uint64_t count, GPUKernelBuffer offsets, GPUKernelBuffer costs) override {
    launch(kSADFilter_sadOp2, g,
           {guide.handle, guide.offset, width, height, stride, blockSize, count, offsets.handle, offsets.offset,
            costs.handle, costs.offset});
  }
  void sadOp3(const GPULaunch &g, GPUKernelBuffer costs, uint64_t blockSize, uint64_t pickCount, uint64_t worstCount,
              uint64_t count, uint64_t listSizePow2, uint64_t width, uint64_t height, GPUKernelBuffer offsets,
              GPUKernelBuffer lists, GPUKernelBuffer bestSums, GPUKernelBuffer worstSums) override {
    // Each buffer takes two words, its handle and its offset: five buffers and seven scalars make
    // 17 words. Adding or moving one shifts all that follow.
    launch(kSADFilter_sadOp3, g,
           {costs.handle, costs.offset, blockSize, pickCount, worstCount, count, listSizePow2, width, height,
            offsets.handle, offsets.offset, lists.handle, lists.offset, bestSums.handle, bestSums.offset,
            worstSums.handle, worstSums.offset});
  }
  void sadOp4(const GPULaunch &g, GPUKernelBuffer costs, uint64_t blockSize, uint64_t scaleIndex, uint64_t sectorCount,
              uint64_t pickCount, uint64_t maxSectorSize32, uint64_t maxSectorSizePow2, uint64_t width, uint64_t height,
              GPUKernelBuffer offsets, GPUKernelBuffer sectorTable, GPUKernelBuffer lists,
              GPUKernelBuffer sectors) override {
    // The second table, as opposed to the first one used by sadOp0; both must be uploaded
    // separately.
    const uint64_t sizes = table(1, "sadOp4");
    launch(kSADFilter_sadOp4, g,
           {costs.handle,
            costs.offset,
            blockSize,
            scaleIndex,
            sectorCount,
            pickCount,
            maxSectorSize32,
            maxSectorSizePow2,
            width,
            height,
            offsets.handle,
            offsets.offset,
            sectorTable.handle,
            sectorTable.offset,
            lists.handle,
            lists.offset,
            sectors.handle,
            sectors.offset,
            sizes,
            0});
  }
  void sadOp5(const GPULaunch &g, GPUKernelBuffer bestSums, GPUKernelBuffer worstSums, uint64_t columns, uint64_t rows,
              GPUKernelBuffer values, float k, float low, float high, uint64_t count) override {
    // Floats go through cudaFloatArg because a plain conversion to an integer word would change
    // the value: 0.5 would become 0.
    launch(kSADFilter_sadOp5, g,
           {bestSums.handle, bestSums.offset, worstSums.handle, worstSums.offset, columns, rows, values.handle,
            values.offset, cudaFloatArg(k), cudaFloatArg(low), cudaFloatArg(high), count});
  }
  void sadOp6(const GPULaunch &g, GPUKernelBuffer values, GPUKernelBuffer sectors, uint64_t columns, uint64_t rows,
              int64_t sectorDistanceScale, int64_t minCoherentNeighbours, float smoothingLevel,
              int64_t fullCoherentNeighbours, GPUKernelBuffer weights) override {
    // The signed values need explicit casts, since a braced list rejects narrowing. A negative
    // value keeps its 64-bit two's complement pattern.
    launch(kSADFilter_sadOp6, g,
           {values.handle, values.offset, sectors.handle, sectors.offset, columns, rows, uint64_t(sectorDistanceScale),
            uint64_t(minCoherentNeighbours), cudaFloatArg(smoothingLevel), uint64_t(fullCoherentNeighbours),
            weights.handle, weights.offset});
  }
  void sadOp7(const GPULaunch &g, GPUKernelBuffer src, uint64_t width, uint64_t height, uint64_t stride,
              uint64_t blockSize, uint64_t count, GPUKernelBuffer lists, GPUKernelBuffer weights,
              GPUKernelBuffer kernel, GPUKernelBuffer dst) override {
    // The weights are optional. A zero handle still fills its two words, keeping the later
    // arguments in place, and the flag after them becomes 0 to tell the kernel there are none.
    launch(kSADFilter_sadOp7, g,
           {src.handle, src.offset, width, height, stride, blockSize, count, lists.handle, lists.offset, weights.handle,
            weights.offset, uint64_t(weights.handle != 0 ? 1 : 0), kernel.handle, kernel.offset, dst.handle,
            dst.offset});
  }

  // Into the calling thread's own set, so two slots never share tables.
  void uploadConstantTable(int32_t index, const void *data, uint64_t size) override {
    const uint64_t expected = index == 0 ? kSADPatternTableBytes : kSADSectorTableBytes;
    // The index test is needed besides the size test: index 2 would select the sector table's size
    // and could match it, yet the set has only entries 0 and 1.
    if (index < 0 || index > 1 || size != expected)
      failCudaModule(gekIncorrectSymbolSize, 0, "uploadConstantTable");
    GPUSADFilterCudaThreadData *set = sadSets().current();
    if (set == nullptr)
      failCudaModule(gekThreadIsNotInitialized, 0, "uploadConstantTable");
    // Fills the entry that table() later tests for 0.
    writeCudaModuleTable(set->tables[index], data, size, "uploadConstantTable");
  }
};

CudaSADFilterModule *g_module = nullptr;

} // namespace

// Doubles as the image callback in kCallbacks and shares its lock with the release at
// unregistration.
bool getCudaSADFilterImage(int cc, const void *&image, size_t &size) {
  return cudaModuleImage(cc, g_images, *g_unpackLock.get(), image, size);
}

void registerCudaSADFilterModule() {
  registerCudaModule(kCallbacks);
  // Registering again reuses the object, so the table entry keeps its address.
  if (g_module == nullptr)
    g_module = new CudaSADFilterModule();
  gpuSADFilterModuleTable[0] = g_module;
}

void unregisterCudaSADFilterModule() {
  releaseCudaModuleImages(g_images, *g_unpackLock.get());
  unregisterCudaModule(kCallbacks);
  // Another module placed in the entry since registration is kept. The entry is cleared before the
  // object is deleted.
  if (gpuSADFilterModuleTable[0] == g_module)
    gpuSADFilterModuleTable[0] = nullptr;
  delete g_module;
  // Deleting null is harmless and the pointer is reset, so a later registration starts with a new
  // object.
  g_module = nullptr;
}
