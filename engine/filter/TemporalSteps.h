// The temporal filter steps on the processor: per-pixel weights of how far a difference looks like noise.
#pragma once

#include "engine/filter/DirectionalLines.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

// Planes are width x height floats without padding, 16-byte aligned; `reference` is a pyramid in
// the `PyramidLayout` of the plane (level l at its offset). Weights lie in [0, 1]: 1 where the
// plane behaves like noise of the profile's levels, 0 where it does not. Each call pushes its
// scratch on `stack` and pops it on return, also when an exception passes. Thread-safe for
// distinct outputs and stacks.

/// The test of one level of size w x h: X is divided in place by (R + 0.0001); weights = the map
/// of the local 3 x 3 RMS from [t, 2t] onto [1, 0], t = |levelNoise[level]| x 1.2678186 phi
/// strength (phi 1.06 at level 0, else 1); then, when the direction set has a scale-A radius r with
/// 2r below both sides and a measured `directionNoiseA`, times the map of the strongest directional
/// energy from [k2, 2 k2] onto [1, 0]. scratchA and scratchB (w x h floats) may be null.
void temporalLevelWeights(float *x, float *weights, const float *reference, float *scratchA, float *scratchB,
                          float strength, int64_t w, int64_t h, int64_t level, const NoiseParameters &noise,
                          int64_t setIndex, GrowingMemoryStack *stack);

/// Luminance: three detail levels and the level-3 rest, each tested (level 3 with 1.3 x strength
/// and set 0), the products brought up to full size into `weights`. `noise` is the profile's set 3.
void temporalStepLumaCpu(const float *current, const float *reference, float *weights, int64_t width, int64_t height,
                         float strength, const NoiseParameters &noise, int64_t setIndex, GrowingMemoryStack *stack);

/// Chrominance: |plane at 1/8 size| mapped from [t, 2t] onto [1, 0], t = strength x 5.0713744 x
/// |levelNoise[3]|, brought up to full size into `weights`. `noise` is set 4 (Cr) or 5 (Cb).
void temporalStepChromaCpu(const float *current, float *weights, int64_t width, int64_t height,
                           const NoiseParameters &noise, float strength, GrowingMemoryStack *stack);

// The GPU versions: the same steps on the calling thread's device, planes as (handle, element
// offset) pairs of floats, scratch pushed on `gpuStack` and popped on return and before a
// GPUError leaves. The device divides and takes roots exactly where the processor's vector steps
// use its reciprocal estimates, so the weights differ from the processor's by up to about 1.5e-3.
class GPUMemoryStack;

/// `temporalLevelWeights` on the device; a null scratch handle means none is given.
void temporalLevelWeightsGpu(DeviceBufferRef x, DeviceBufferRef weights, DeviceBufferRef reference,
                             DeviceBufferRef scratchA, DeviceBufferRef scratchB, float strength, int64_t w, int64_t h,
                             int64_t level, const NoiseParameters &noise, int64_t setIndex, GPUMemoryStack *gpuStack);
void temporalStepLumaGpu(DeviceBufferRef current, DeviceBufferRef reference, DeviceBufferRef weights, int64_t width,
                         int64_t height, float strength, const NoiseParameters &noise, int64_t setIndex,
                         GPUMemoryStack *gpuStack);
void temporalStepChromaGpu(DeviceBufferRef current, DeviceBufferRef weights, int64_t width, int64_t height,
                           const NoiseParameters &noise, float strength, GPUMemoryStack *gpuStack);
