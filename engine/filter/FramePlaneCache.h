// Band-pass search pyramids and block means of the frames of a sequence, converted once per frame.
#pragma once

#include "engine/filter/TemporalFilterState.h"
#include "engine/foundation/Image.h"

#include <cstdint>

/// The frame's slot of `set`: found by the frame's `contentStamp`, or a free slot filled now. Every
/// level holds 128 + (17 x 17 box mean - sample) of the grey frame's 8-bit pyramid, clamped to
/// 0..255, margins mirrored. Each non-null `meansK` receives the slot's 16 x 16 block means of
/// channel K (F[0] x G[0] floats on the 8-bit scale, blocks at min(16 c, width - 16), min(16 r,
/// height - 16)). `stack` is the calling thread's; its pushes are popped before return. Returns
/// the slot's level planes. Thread-safe for the threads of one job; a frame being filled by
/// another thread is waited for. The set's buffers must be in place (the filter job's set-up).
PaddedPlane *acquirePlaneCache(FrameWorkSet &set, const Image &frame, float **means0, float **means1, float **means2,
                               GrowingMemoryStack *stack);

namespace planecache {

/// The vertical pass of the band-pass step over one level: level(x, y) = clamp(128 + ((sum of temp
/// rows y - 8 .. y + 8 in column x) x 3855 >> 16) - level(x, y), 0, 255). `temp` has its margin
/// rows mirrored. With `useVector` whole 16-column strips take the 16-lane kernel (identical
/// results); exposed for the tests and the benchmark.
void bandPassVertical(const PaddedPlane &temp, const PaddedPlane &level, bool useVector);

/// Whether the engine takes the vector form of the vertical pass on this processor.
bool vectorBandPass();

} // namespace planecache
