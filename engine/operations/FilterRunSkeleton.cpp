// Engine worker threads and the skeleton shared by the filter runs: threads, GPU attempt, fall-back.
#include "engine/operations/FilterRuns.h"

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>
#include <exception>

namespace {

// Tells a runner whether its device stage left work behind. An item another runner still holds
// counts as not free, so the caller never waits for it. The set must have at least one level,
// since the last one is indexed directly.
bool anyLastLevelItemFree(WorkItemSet &set) {
  // Runners take and give back items concurrently, so the flags are read under the set's lock.
  ZICriticalSectionGuard guard(set.lock);
  const WorkItemSet::Level &last = set.levels[set.levelCount - 1];
  for (int64_t i = 0; i < last.count; ++i)
    if (last.first[i].taken == 0)
      return true;
  return false;
}

void runCpuStage(NoiseEngine &engine, const FilterRunImages &im, WorkItemSet &set, GrowingMemoryStack *stack) {
  filterWorkItemsCpu(engine, *im.source, *im.reference, *im.output, im.frequency[0], im.frequency[1],
                     im.frequency[2], im.allLevels, set, stack);
}

} // namespace

EngineWorkerThread::~EngineWorkerThread() = default;

void EngineWorkerThread::run() {
  switch (mode) {
  case kModeFilter: {
    FilterRunImages images;
    images.source = source;
    images.reference = referenceSource;
    images.output = output;
    std::copy(frequencyImages, frequencyImages + 3, images.frequency);
    images.allLevels = withFrequencyImages != 0;
    // Anything but a ProcessingError is kept by ZIThread and rethrown to the joiner.
    finished = runFilterShare(*engine, images, *workSet, memoryStack) ? 1 : 0;
    break;
  }
  case kModeFrequencyTiles:
  case kModeBrightnessNoise:
  case kModeFlatAreaPlane:
  case kModeLevelQuantile:
    // A null step leaves `finished` at 0, which the joiner counts as a share that did not
    // complete.
    finished = step && step(stepRecord, memoryStack) ? 1 : 0;
    break;
  case kModePrepareProfile:
    finished = engine->prepareProfileBlockStep(*source, profileMode, memoryStack) ? 1 : 0;
    break;
  case kModeMeasurePlane:
    // A build hands out its planes in parts as steps; a worker set up with one plane measures it.
    finished = (step ? step(stepRecord, memoryStack) : runPlaneMeasurement(*this)) ? 1 : 0;
    break;
  // An unknown mode does no work and keeps `finished` at 0, so the join reports failure.
  default:
    break;
  }
}

void filterRunThreads(int64_t &workerCount, int64_t &minStartItems) {
  const int64_t s = gpuManager ? static_cast<int64_t>(gpuManager->countFreeDeviceSlots(0)) : 0;
  int64_t n = (s > 0 && liveGPUSettings.useOnlyGPU) ? s : processorThreadCount();
  // The upper bound is one above the worker slots because the calling thread is a runner too and
  // takes no slot.
  n = std::clamp<int64_t>(n, 1, kWorkerSlots + 1);
  workerCount = n;
  // One start item per free device slot, plus one if a processor runner remains: 2 slots and 8
  // runners give 3, while 2 slots with GPU-only give 2 runners and 2 items.
  minStartItems = s + (s < n ? 1 : 0);
}

bool runFilterShare(NoiseEngine &engine, const FilterRunImages &images, WorkItemSet &set, GrowingMemoryStack *stack) {
  GPUMemoryStack *gpuStack = nullptr;
  int api = -1;
  // Without a manager or a free slot, this runner goes straight to the processor stage.
  if (gpuManager && gpuManager->acquireDeviceSlot(gpuStack, api, 0, true, false)) {
    try {
      filterWorkItemsGpu(engine, *images.source, *images.reference, *images.output, images.frequency[0],
                         images.frequency[1], images.frequency[2], images.allLevels, set, stack, gpuStack);
      gpuManager->releaseDeviceSlot(true);
    } catch (const ProcessingError &error) {
      gpuManager->releaseDeviceSlot(true);
      if (error == kProcessingCancelled)
        return false;
      // Any processing error other than cancellation only flags the GPU; the processor stage below
      // may still finish the share.
      engine.gpuErrorFlag.store(1);
    } catch (const GPUError &) {
      // The error is counted and unused device blocks are dropped while this runner still holds
      // the slot, before another thread can acquire it.
      gpuManager->countDeviceError();
      if (gpuStack)
        gpuStack->releaseUnusedBlocks();
      gpuManager->releaseDeviceSlot(true);
      writeErrorLog("Continuing processing this image using CPU only...");
      engine.gpuErrorFlag.store(1);
    }
    // Items given back after a device failure are free again and fall through to the processor
    // stage.
    if (!anyLastLevelItemFree(set))
      return true;
  }
  try {
    runCpuStage(engine, images, set, stack);
  } catch (const ProcessingError &) {
    return false;
  }
  return true;
}

bool runFilterSkeleton(NoiseEngine &engine, const FilterRunImages &images, WorkItemSet &set,
                       GrowingMemoryStack *stacks, int64_t workerCount) {
  const int64_t n = std::clamp<int64_t>(workerCount, 1, kWorkerSlots + 1);
  int64_t started = 0;
  for (int64_t k = 1; k < n; ++k) {
    auto *worker = new EngineWorkerThread;
    worker->mode = EngineWorkerThread::kModeFilter;
    worker->engine = &engine;
    worker->source = images.source;
    worker->referenceSource = images.reference;
    worker->output = images.output;
    std::copy(images.frequency, images.frequency + 3, worker->frequencyImages);
    worker->withFrequencyImages = images.allLevels ? 1 : 0;
    worker->memoryStack = stacks + k;
    worker->workSet = &set;
    if (worker->start() != 0) {
      // The other runners take this share's items.
      delete worker;
      break;
    }
    // Only started threads enter the table, packed from index 0, so joining the first `started`
    // entries covers them all.
    engine.workers[started++] = worker;
  }
  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = runFilterShare(engine, images, set, stacks);
  } catch (...) {
    // The caller's exception is held back because the workers still use the engine, images, set
    // and stacks through pointers; unwinding now could destroy these under them.
    failure = std::current_exception();
  }
  // The join stands left of `&&` so that it runs even when the caller's own share failed. A
  // failure already held by the caller takes precedence over the workers'.
  ok = joinEngineWorkers(engine, started, failure) && ok;
  if (failure)
    std::rethrow_exception(failure);
  return ok;
}

bool joinEngineWorkers(NoiseEngine &engine, int64_t started, std::exception_ptr &failure) {
  bool ok = true;
  for (int64_t k = 0; k < started; ++k) {
    EngineWorkerThread *worker = engine.workers[k];
    try {
      // Joining rethrows what the worker left behind; catching it here lets the remaining workers
      // be joined and deleted too.
      worker->join();
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
    // `finished` is read only after the join, when the thread can no longer write it.
    ok = ok && worker->finished == 1;
    delete worker;
    engine.workers[k] = nullptr;
  }
  return ok;
}
