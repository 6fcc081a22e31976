// The spatial noise filter of one channel plane on the processor: the pyramid pass and one level.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

/// Filters one channel plane (Y, Cr or Cb) of a block: `dst` = `src` minus the noise found level by
/// level of a Laplacian pyramid, from the channel's measured `noise` set and `params`.
/// `src` and `dst` are width x height floats, distinct; `dst` is also a work plane. `noiseAmp` holds
/// the expected noise amplitude of every sample of every level at `PyramidLayout` offsets, 16-byte
/// aligned. `rect` (level 0) is the part of the block whose result is needed. `levelOut` (may be
/// null) receives each level's filtered detail at full size: their sum with `sumLevels`, else
/// `levelCount` planes one after another. With a direction set (`qualityMode` >= 1) the block is at
/// most `DirectionalLines::kMaxSteps` on each side (a fatal assertion otherwise). A cancellation
/// seen through `notifierSlot` returns at once with `dst` and `levelOut` unspecified; scratch comes
/// from `stack` and is popped on every way out. Thread-safe for distinct planes and stacks.
void filterChannelCpu(TerminateNotifier *const *notifierSlot, const float *src, float *dst, const float *noiseAmp,
                      int64_t width, int64_t height, const LevelRect &rect, const ChannelFilterParameters &params,
                      const NoiseParameters &noise, float *levelOut, bool sumLevels, GrowingMemoryStack *stack);

/// One pyramid level: the correction of the width x height `detail` plane into `out` (may be
/// `detail`), 16-byte aligned planes; reads and rewrites the carried planes that are not null.
void filterLevelCpu(TerminateNotifier *const *notifierSlot, const float *detail, float *out, const float *noiseAmp,
                    int64_t width, int64_t height, int level, const ChannelFilterParameters &params,
                    const NoiseParameters &noise, float *guideCarry, float *patternCarry, float *structureCarry,
                    uint8_t *directionCarry, GrowingMemoryStack *stack);

/// Nearest-neighbour doubling of a byte plane: every byte becomes a 2 x 2 block; an odd extra
/// column or row repeats its neighbour. `src` and `dst` are distinct.
void upsampleBytesNearest2x(const uint8_t *src, uint8_t *dst, int64_t halfWidth, int64_t halfHeight, bool oddWidth,
                            bool oddHeight);
