// The CUDA motion module back end.
#include "engine/gpu/CudaMotionModule.h"

#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/CudaModuleKit.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"

#include <algorithm>

namespace {

// Serves motion kernel launches on CUDA from per-thread kernel sets. Registration hands the
// callbacks to the module kit and puts one stateless module object into entry 0 of the motion
// module table. A set must be created on a thread, or attached to it, before that thread launches;
// each launch then looks up the current set, flattens its arguments into 64-bit words and passes
// them on. The image table and its lock are shared by all threads, while the kernels belong to the
// set.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMotionCudaUnpackLock);
// The image count is held by address, so it is read when needed rather than copied during static
// initialisation.
CudaModuleImages g_images = {kCudaMotionImages, &kCudaMotionImageCount, {}};

// The container is built on the first call, and C++ makes that first construction thread-safe.
GPUModuleData<GPUMotionCudaThreadData> &motionSets() {
  static GPUModuleData<GPUMotionCudaThreadData> sets;
  return sets;
}

// Accepts null because destroyThreadKernels passes on whatever take() returns. The set may also be
// half built, with a null module, when loading threw. This module has no constant tables, hence
// the null pointer and 0.
void releaseSet(GPUMotionCudaThreadData *set) {
  if (set == nullptr)
    return;
  releaseCudaModuleObjects(set->module, nullptr, 0);
  delete set;
}

// The set is owned here until add() succeeds; both failure paths free it, so a failed creation
// leaves nothing behind.
void createCudaKernels(const void *image, size_t) {
  auto *set = new GPUMotionCudaThreadData();
  try {
    set->module = loadCudaModule(image);
    // Functions are stored in the order of kMotionKernelNames, so a MotionKernel value must index
    // the name and the function alike. The array needs room for every name.
    getCudaModuleFunctions(set->module, kMotionKernelNames.data(), kMotionKernelNames.size(), set->kernels.data());
  } catch (...) {
    releaseSet(set);
    // Rethrows the original exception, so the caller still sees the driver's error rather than a
    // general one.
    throw;
  }
  if (!motionSets().add(set)) {
    releaseSet(set);
    failCudaModule(gekInitThreadDataFailed, 0, "createCudaKernels");
  }
}

void destroyThreadKernels() {
  // take() hands over ownership and runs first, so the container no longer holds the set when it
  // is freed.
  releaseSet(motionSets().take());
}

// Attach and detach move a set between a thread and a context handle without rebuilding kernels,
// so a context can be parked and picked up later.
void attachThreadKernels(uint64_t context) {
  motionSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  motionSets().detach(context);
}

// The initialisers are positional and must follow the member order of CudaModuleCallbacks.
// Unregistering passes this same object.
const CudaModuleCallbacks kCallbacks = {getCudaMotionImage, createCudaKernels, destroyThreadKernels,
                                        attachThreadKernels, detachThreadKernels};

// Yields null when the thread has no set, and the launch helpers then receive that null together
// with the kernel's name.
CUfunction threadKernel(MotionKernel which) {
  GPUMotionCudaThreadData *set = motionSets().current();
  return set != nullptr ? set->kernels[which] : nullptr;
}

void mirrorLaunch(MotionKernel which, const GPULaunch &g, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                  uint64_t stride, uint64_t margin) {
  // The order of these six words is the kernel's parameter order. The offset goes in as the caller
  // gave it, with no conversion to bytes here.
  launchCudaKernel(threadKernel(which), kMotionKernelNames[which], g,
                   {plane.handle, plane.offset, width, height, stride, margin});
}

// Block search steps: each buffer as (pointer, offset), then the words; one work item per block.
void stepLaunch(MotionKernel which, const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount,
                const uint64_t *words, size_t wordCount) {
  constexpr size_t kMaxArgs = 24;
  // Checked before anything is written, because args has a fixed size. Eight buffers and eight
  // words give 2 * 8 + 8 = 24 and fit; one more word gives 25 and fails. The loops below rely on
  // the failure call not returning.
  if (2 * bufferCount + wordCount > kMaxArgs)
    failCudaModule(gekNativeError, 0, kMotionKernelNames[which]);
  uint64_t args[kMaxArgs] = {};
  size_t count = 0;
  for (size_t i = 0; i < bufferCount; ++i) {
    args[count++] = buffers[i].handle;
    args[count++] = buffers[i].offset;
  }
  // Words start at index 2 * bufferCount: with three buffers, the first word is args[6]. Only the
  // filled count is passed on, not the whole array.
  for (size_t i = 0; i < wordCount; ++i)
    args[count++] = words[i];
  launchCudaKernelArgs(threadKernel(which), kMotionKernelNames[which], g, args, count);
}

// Slots without a kernel keep the interface's gekNotSupported.
class CudaMotionModule final : public GPUMotionModule {
public:
  // The four mirror methods share one argument layout and differ only in the kernel they pick.
  void mirrorStage1(const GPULaunch &g, GPUKernelBuffer plane, uint64_t width, uint64_t height, uint64_t stride,
                    uint64_t margin) override {
    mirrorLaunch(kMotion_mirrorStage1, g, plane, width, height, stride, margin);
  }
  void mirrorStage2(const GPULaunch &g, GPUKernelBuffer plane, uint64_t width, uint64_t height, uint64_t stride,
                    uint64_t margin) override {
    mirrorLaunch(kMotion_mirrorStage2, g, plane, width, height, stride, margin);
  }
  void mirrorByteStrideStage1(const GPULaunch &g, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                              uint64_t stride, uint64_t margin) override {
    mirrorLaunch(kMotion_mirrorByteStrideStage1, g, plane, width, height, stride, margin);
  }
  void mirrorByteStrideStage2(const GPULaunch &g, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                              uint64_t stride, uint64_t margin) override {
    mirrorLaunch(kMotion_mirrorByteStrideStage2, g, plane, width, height, stride, margin);
  }
  // The step methods forward caller-built lists unchanged, so the order of buffers and words is a
  // contract between the caller and the kernel and is not checked here.
  void motionOp5(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                 size_t wordCount) override {
    stepLaunch(kMotion_motionOp5, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp6(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                 size_t wordCount) override {
    stepLaunch(kMotion_motionOp6, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp7(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                 size_t wordCount) override {
    stepLaunch(kMotion_motionOp7, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp8(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                 size_t wordCount) override {
    stepLaunch(kMotion_motionOp8, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp9(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                 size_t wordCount) override {
    stepLaunch(kMotion_motionOp9, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp11(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp11, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp13(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp13, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp14(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp14, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp15(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp15, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp16(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp16, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp17(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp17, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp19(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp19, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp22(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp22, g, buffers, bufferCount, words, wordCount);
  }
  void motionOp23(const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    stepLaunch(kMotion_motionOp23, g, buffers, bufferCount, words, wordCount);
  }
};

// The record's motion limits from each kernel's thread limit, capped by the device's.
void getKernelLimits(GPUMotionKernelLimits &limits) {
  // Without a CUDA back end or a kernel set the limits stay as the caller filled them.
  CudaGpuApi *api = currentCudaBackEnd();
  GPUMotionCudaThreadData *set = motionSets().current();
  if (api == nullptr || set == nullptr)
    return;
  const uint64_t cap = api->currentContext().maxThreadsPerBlock;
  // Walks the struct as an array of 64-bit words, so each field of GPUMotionKernelLimits must be a
  // uint64_t. With a cap of 512, a field of 1024 becomes 512 and one of 256 stays.
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  // The callback reports one kernel's own thread limit, which can be below the device's. The index
  // k follows the MotionKernel order.
  lowerMotionLimits(limits, [&](int k) {
    int threads = 0;
    if (cudaRuntime().cuFuncGetAttribute(&threads, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, set->kernels[k]) !=
        CUDA_SUCCESS)
      return uint64_t(0);
    // A failed query and a non-positive answer both report 0. Without the test, -1 would turn into
    // a huge unsigned limit.
    return uint64_t(threads > 0 ? threads : 0);
  });
}

CudaMotionModule *g_module = nullptr;

} // namespace

// Also serves as the image callback in kCallbacks. It uses the same lock as the release in
// unregisterCudaMotionModule, since both work on g_images.
bool getCudaMotionImage(int cc, const void *&image, size_t &size) {
  return cudaModuleImage(cc, g_images, *g_unpackLock.get(), image, size);
}

void registerCudaMotionModule() {
  registerCudaModule(kCallbacks);
  // A repeated registration keeps the existing object, so pointers already taken from the table
  // stay valid.
  if (g_module == nullptr)
    g_module = new CudaMotionModule();
  gpuMotionModuleTable[0] = g_module;
  setGPUMotionKernelLimitSource(0, getKernelLimits);
}

void unregisterCudaMotionModule() {
  releaseCudaModuleImages(g_images, *g_unpackLock.get());
  unregisterCudaModule(kCallbacks);
  // Clears the entry only while it still holds this object, so a module installed there later is
  // left alone. This comes before the delete, so the table does not keep a dangling pointer.
  if (gpuMotionModuleTable[0] == g_module)
    gpuMotionModuleTable[0] = nullptr;
  setGPUMotionKernelLimitSource(0, nullptr);
  delete g_module;
  // Lets a later registration create a fresh object.
  g_module = nullptr;
}
