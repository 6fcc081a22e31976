// The fine levels of the block search on a GPU device slot, with results equal to the processor's.
#pragma once

#include "engine/filter/BlockSearch.h"
#include "engine/filter/TemporalFilterState.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/PaddedPlane.h"

#include <cstdint>

/// Pushes device copies of the centre's level planes 0 .. g on `gpuStack` (one push) and copies
/// each plane's rows into its buffer, level g first. `views[l]` then names the start of level l's
/// buffer, whose pixel (0, 0) lies at the plane's own offset from its buffer. GPUError passes on
/// with nothing pushed.
void uploadCentrePlanesToGpu(const PaddedPlane *centrePlanes, int64_t g, GPUMemoryStack *gpuStack,
                             GPUBufferView *views);

/// Searches levels g .. 0 of the current set on the calling thread's device: level g starts from
/// its records' predictions and candidates (zeros when g is the coarsest level), level 0's records
/// receive positions, vectors and costs. `centreDeviceBuffers` are the views of
/// `uploadCentrePlanesToGpu`. A GPUError, or downloaded positions other than the blocks' own, sets
/// the state's `gpuErrorOccurred`, pops what was pushed and returns false (level 0's records are
/// then incomplete); other exceptions pass on after the same pops. Runs under the state's lock
/// of the worker's device.
bool searchBlocksOnGpu(TemporalFilterState &state, const PaddedPlane *neighbourPlanes, const PaddedPlane *centrePlanes,
                       BlockMatch *const *levelRecords, int64_t neighbourIndex,
                       const GPUBufferView *centreDeviceBuffers, int64_t g, GrowingMemoryStack *stack,
                       GPUMemoryStack *gpuStack);

namespace blocksearch {

/// Level 0's records from a download (N0 costs, dx, dy, x, y): false, with the records untouched,
/// when a downloaded position differs from the block's own (`setBlockPositions`).
bool unpackDownloadedRecords(const int32_t *download, int64_t blocksX, int64_t blocksY, int64_t width, int64_t height,
                             BlockMatch *records);

} // namespace blocksearch
