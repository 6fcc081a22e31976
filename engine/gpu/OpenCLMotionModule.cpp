// The OpenCL motion module back end.
#include "engine/gpu/OpenCLMotionModule.h"

#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLBackEnd.h"
#include "engine/gpu/OpenCLModuleKit.h"

#include <algorithm>

// Runs the motion kernels through OpenCL, with a separate program and kernel set for each thread.
// kCallbacks covers a set's life: createOpenCLKernels builds it and hands it to motionSets, and
// destroyThreadKernels takes it back and frees it. A call on OpenCLMotionModule goes through
// mirrorLaunch or stepLaunch, which lay out the arguments and pick the calling thread's kernel.
// getKernelLimits reads the same sets to lower the group sizes. registerOpenCLMotionModule must
// run first, since it fills the module table and the limit source.
extern const unsigned char kOpenCLMotionImage[];
extern const size_t kOpenCLMotionImageSize;

// Entry k names the kernel kept at `kernels[k]` of a set, because createOpenCLModuleKernels fills
// the set in this order; the `MotionKernel` values must follow the same order.
const std::array<const char *, kMotionKernelCount> kMotionKernelNames = {
#define ZI_MOTION_KERNEL_NAME(name) #name,
    ZI_MOTION_KERNELS(ZI_MOTION_KERNEL_NAME)
#undef ZI_MOTION_KERNEL_NAME
};

namespace {

// Guards the unpacked copy in g_image, which all threads share although their kernel sets are
// separate.
ZIStatic<ZICommonCriticalSection> g_unpackLock(kStaticGpuMotionOpenCLUnpackLock);
OpenCLModuleImage g_image = {kOpenCLMotionImage, kOpenCLMotionImageSize, nullptr};

// A function-local static is constructed on first use, so the store does not depend on the order
// in which other files' globals are initialised.
GPUModuleData<GPUMotionThreadData> &motionSets() {
  static GPUModuleData<GPUMotionThreadData> sets;
  return sets;
}

// Motion sets own no table buffers, hence the null and 0. A null set is accepted so that
// destroyThreadKernels can pass on whatever take() returns.
void releaseSet(GPUMotionThreadData *set) {
  if (set == nullptr)
    return;
  releaseOpenCLModuleObjects(set->program, set->kernels.data(), set->kernels.size(), nullptr, 0);
  delete set;
}

bool getOpenCLBinary(const char *name, const void *&image, size_t &size) {
  return openCLModuleBinary(name, g_image, *g_unpackLock.get(), image, size);
}

// Owns the new set until add() accepts it, so each failing path before that has to release it
// here.
void createOpenCLKernels(const void *image, size_t size, void *context, void *device) {
  auto *set = new GPUMotionThreadData();
  try {
    set->program = buildOpenCLModuleProgram(image, size, context, device);
    // If the kernel at index 5 is missing, 0 to 4 are already set; the catch block frees those and
    // the program, and skips the null slots.
    createOpenCLModuleKernels(set->program, kMotionKernelNames.data(), kMotionKernelNames.size(), set->kernels.data());
  } catch (...) {
    releaseSet(set);
    throw;
  }
  // Placed after the try block so that the throw below does not reach the catch, which would
  // release the set a second time.
  if (!motionSets().add(set)) {
    releaseSet(set);
    failOpenCLModule(gekInitThreadDataFailed, 0, "createOpenCLKernels");
  }
}

void destroyThreadKernels() {
  releaseSet(motionSets().take());
}

void attachThreadKernels(uint64_t context) {
  motionSets().attach(context);
}

void detachThreadKernels(uint64_t context) {
  motionSets().detach(context);
}

// Filled by position, so the order must match the struct. Registering and unregistering both pass
// this same object.
const OpenCLModuleCallbacks kCallbacks = {openCLModuleMatchesBinaryName, getOpenCLBinary,     createOpenCLKernels,
                                          destroyThreadKernels,          attachThreadKernels, detachThreadKernels};

// Returns null rather than throwing when the thread has no set; launchOpenCLKernel turns that into
// gekThreadIsNotInitialized, except for an empty launch, which just returns.
cl_kernel threadKernel(MotionKernel which) {
  GPUMotionThreadData *set = motionSets().current();
  return set != nullptr ? set->kernels[which] : nullptr;
}

// Serves four kernels, which must therefore all declare the same parameters in this order: one
// buffer, then five 64-bit integers. Only the first two entries of the geometry are used.
void mirrorLaunch(MotionKernel which, const GPULaunch &g, GPUKernelBuffer plane, uint64_t width, uint64_t height,
                  uint64_t stride, uint64_t margin) {
  launchOpenCLKernel(threadKernel(which), kMotionKernelNames[which], g, 2,
                     {clBuffer(plane.handle), clInteger(plane.offset), clInteger(width), clInteger(height),
                      clInteger(stride), clInteger(margin)});
}

// Block search steps: each buffer as (handle, offset), then the words; one work item per block.
void stepLaunch(MotionKernel which, const GPULaunch &g, const GPUKernelBuffer *buffers, size_t bufferCount,
                const uint64_t *words, size_t wordCount) {
  constexpr size_t kMaxArgs = 24;
  // Each buffer costs two arguments: 8 buffers and 8 words just fit at 24, and a ninth word is
  // refused. The check has to precede the loops, which write to a fixed array.
  if (2 * bufferCount + wordCount > kMaxArgs)
    failOpenCLModule(gekNativeError, 0, kMotionKernelNames[which]);
  OpenCLKernelArg args[kMaxArgs];
  size_t count = 0;
  for (size_t i = 0; i < bufferCount; ++i) {
    // With 2 buffers and 3 words, the handles land at 0 and 2, the offsets at 1 and 3, and the
    // words at 4 to 6. The offset is a separate argument because a cl_mem handle cannot be
    // advanced like a pointer.
    args[count++] = clBuffer(buffers[i].handle);
    args[count++] = clInteger(buffers[i].offset);
  }
  for (size_t i = 0; i < wordCount; ++i)
    args[count++] = clInteger(words[i]);
  launchOpenCLKernelArgs(threadKernel(which), kMotionKernelNames[which], g, 1, args, count);
}

// Slots without a kernel keep the interface's gekNotSupported.
class OpenCLMotionModule final : public GPUMotionModule {
public:
  // Its group size limit is `word1`, shared with mirrorByteStrideStage1; the two stage 2 kernels
  // share `word2`.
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
  // Here and in the other step methods the caller chooses the number and order of buffers and
  // words, which must match the kernel's parameter list; only their total is checked on the way.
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
  // This step, motionOp22 and motionOp23 each have a limit field of their own, so a small limit on
  // one of them does not shrink the `group` field the other steps share.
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

// The record's motion limits: each field the smallest kernel limit of the kernels it serves,
// capped by the device maximum.
void getKernelLimits(GPUMotionKernelLimits &limits) {
  OpenCLGpuApi *api = currentOpenCLBackEnd();
  GPUMotionThreadData *set = motionSets().current();
  // Leaves the caller's values as they came, with no error, when the thread has no back end or no
  // set.
  if (api == nullptr || set == nullptr)
    return;
  const OpenCLContextRecord &record = api->currentContext();
  const uint64_t cap = record.maxWorkGroupSize;
  // Walks the struct as a run of uint64_t, so every field must have that type; a struct of 48
  // bytes is treated as six limits.
  uint64_t *fields = reinterpret_cast<uint64_t *>(&limits);
  for (size_t i = 0; i < sizeof limits / sizeof(uint64_t); ++i)
    fields[i] = std::min(fields[i], cap);
  lowerMotionLimits(limits, [&](int k) { return openCLKernelGroupSize(set->kernels[k], record.device); });
}

// One object serves all threads: it has no data members, and the per-thread part is looked up in
// threadKernel at each launch.
OpenCLMotionModule *g_module = nullptr;

} // namespace

// Only ever lowers a field, so the caller must fill and cap the limits first. With `group` at 256
// and its kernels reporting 256, 128 and 0, the result is 128.
void lowerMotionLimits(GPUMotionKernelLimits &limits, const std::function<uint64_t(int)> &groupSize) {
  // A new kernel needs a row here; without one its own limit is ignored, and a group size above it
  // makes the driver refuse the launch.
  const struct {
    int kernel;
    uint64_t GPUMotionKernelLimits::*field;
  } served[] = {
      {kMotion_mirrorStage1, &GPUMotionKernelLimits::word1},
      {kMotion_mirrorByteStrideStage1, &GPUMotionKernelLimits::word1},
      {kMotion_mirrorStage2, &GPUMotionKernelLimits::word2},
      {kMotion_mirrorByteStrideStage2, &GPUMotionKernelLimits::word2},
      {kMotion_motionOp5, &GPUMotionKernelLimits::group},
      {kMotion_motionOp6, &GPUMotionKernelLimits::group},
      {kMotion_motionOp7, &GPUMotionKernelLimits::group},
      {kMotion_motionOp8, &GPUMotionKernelLimits::group},
      {kMotion_motionOp9, &GPUMotionKernelLimits::group},
      {kMotion_motionOp11, &GPUMotionKernelLimits::group},
      {kMotion_motionOp13, &GPUMotionKernelLimits::group},
      {kMotion_motionOp14, &GPUMotionKernelLimits::group},
      {kMotion_motionOp15, &GPUMotionKernelLimits::group},
      {kMotion_motionOp16, &GPUMotionKernelLimits::group},
      {kMotion_motionOp17, &GPUMotionKernelLimits::group},
      {kMotion_motionOp19, &GPUMotionKernelLimits::word19},
      {kMotion_motionOp22, &GPUMotionKernelLimits::op22Group},
      {kMotion_motionOp23, &GPUMotionKernelLimits::op23Group},
  };
  // A size of 0 means unknown and is skipped, as taking the minimum with it would pull the whole
  // field down to 0.
  for (const auto &entry : served)
    if (const uint64_t size = groupSize(entry.kernel))
      limits.*entry.field = std::min(limits.*entry.field, size);
}

void registerOpenCLMotionModule() {
  registerOpenCLModule(kCallbacks);
  // Registering again keeps the existing object, so pointers already taken from the table stay
  // valid.
  if (g_module == nullptr)
    g_module = new OpenCLMotionModule();
  gpuMotionModuleTable[1] = g_module;
  setGPUMotionKernelLimitSource(1, getKernelLimits);
}

void unregisterOpenCLMotionModule() {
  // Frees the bytes that getOpenCLBinary handed out, so no program build may still be reading
  // them.
  releaseOpenCLModuleImage(g_image, *g_unpackLock.get());
  unregisterOpenCLModule(kCallbacks);
  // Clears the slot only if it still holds this object, leaving another implementation in place,
  // and does so before the delete so that the table does not point at freed memory.
  if (gpuMotionModuleTable[1] == g_module)
    gpuMotionModuleTable[1] = nullptr;
  setGPUMotionKernelLimitSource(1, nullptr);
  delete g_module;
  g_module = nullptr;
}

// The set stays owned by the store; callers must not release it.
GPUMotionThreadData *currentOpenCLMotionSet() {
  return motionSets().current();
}
