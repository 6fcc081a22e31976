// Laplacian split of a plane into detail components: one level, and the frequency components.
#pragma once

#include "engine/foundation/GrowingMemoryStack.h"

#include <cstdint>

struct DeviceBufferRef;
class GPUMemoryStack;

/// One level of the Laplacian decomposition shared by the filter passes: `half` (width / 2 x
/// height / 2) = the 2 x 2 means of the 3 x 3 box (replicated borders) of `current`, and
/// `detail` (width x height) = current - the bilinear doubling of `half`. `scratchA` and
/// `scratchB` hold width x height floats each; all five planes are distinct. Thread-safe for
/// distinct planes.
void splitPyramidLevel(const float *current, float *half, float *detail, int64_t width, int64_t height,
                       float *scratchA, float *scratchB);

/// Splits `plane` (width x height, read only) into the detail components of pyramid levels 0 to
/// 4. `sumLevels` false: `out` receives the components of levels 0, 1 and 2 at full size as three
/// planes one after another. `sumLevels` true: `out` (one plane) receives the sum of the five full
/// size components; with `normalize` each is first divided by the square root of its local RMS
/// (plus 0.01) and level i weighs 1.25^i. Scratch comes from `stack` in one frame, popped also when
/// an exception passes. Thread-safe for distinct outputs and stacks.
void extractFrequencyComponents(const float *plane, float *out, bool sumLevels, bool normalize, int64_t width,
                                int64_t height, GrowingMemoryStack *stack);

/// `extractFrequencyComponents` on the calling thread's device: `plane` and `out` are float buffers
/// laid out as there. Three device planes come from `gpuStack` in one frame, popped also when an
/// exception passes; GPU failures throw `GPUError`.
void extractFrequencyComponentsGpu(DeviceBufferRef plane, DeviceBufferRef out, bool sumLevels, bool normalize,
                                   int64_t width, int64_t height, GPUMemoryStack *gpuStack);
