// The GPU stage of the filter runs in the first wave: no back end takes it yet, only a stage set on
// the manager (test doubles).
#include "engine/operations/FilterRuns.h"

#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"

void filterWorkItemsGpu(NoiseEngine &engine, const Image &source, const Image &reference, Image &output, Image *freqY,
                        Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set, GrowingMemoryStack *stack,
                        GPUMemoryStack *gpuStack) {
  if (gpuManager && gpuManager->filterStage) {
    gpuManager->filterStage->filterWorkItems(engine, source, reference, output, freqY, freqCr, freqCb, allLevels, set,
                                             stack, gpuStack);
    return;
  }
  throw GPUError(0, "no GPU filter stage");
}
