// The spatial noise filter of one channel plane on the GPU of the calling worker thread.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"
#include "engine/filter/GpuSADFilter.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/GPUApi.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

namespace GPUProgress {
class GPUProgressMonitor;
}

/// The GPU twin of `filterChannelCpu` on device views of packed width x height floats, every level
/// filtered whole (no region of interest). `channel` (0 Y, 1 Cr, 2 Cb) picks the block-matching
/// pattern tables in `sadTables`; `levelOut` as the null view means none. Each step that runs is
/// reported to `progressMonitor` (may be null). Scratch comes from `gpuStack` (the slot of the
/// calling thread) and is popped on every way out. Throws GPUError with the outputs undefined; a
/// cancellation seen through `notifierSlot` returns with them unspecified. One call per thread.
void filterChannelGpu(TerminateNotifier *const *notifierSlot, const GPUBufferView &src, const GPUBufferView &dst,
                      const GPUBufferView &noiseAmp, int64_t width, int64_t height, int channel,
                      const ChannelFilterParameters &params, const NoiseParameters &noise,
                      const GPUBufferView &levelOut, const SADDeviceTables &sadTables,
                      GPUProgress::GPUProgressMonitor *progressMonitor, bool sumLevels, GPUMemoryStack *gpuStack);

/// One pyramid level on the device: the correction of `detail` into `out` (may be `detail`); reads
/// and rewrites the carried planes that are not the null view. `directionCarry` holds 1-byte
/// elements when the thread record's byte-store flag is set, else 4-byte elements.
void filterLevelGpu(TerminateNotifier *const *notifierSlot, const GPUBufferView &detail, const GPUBufferView &out,
                    const GPUBufferView &noiseAmp, int64_t width, int64_t height, int channel, int level,
                    const ChannelFilterParameters &params, const NoiseParameters &noise,
                    const GPUBufferView &guideCarry, const GPUBufferView &patternCarry,
                    const SADDeviceTables &sadTables, const GPUBufferView &structureCarry,
                    const GPUBufferView &directionCarry, GPUProgress::GPUProgressMonitor *progressMonitor,
                    GPUMemoryStack *gpuStack);
