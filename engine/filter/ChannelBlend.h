// One colour channel of a neighbour's motion-compensated copy, blended from tent-weighted windows.
#pragma once

#include "engine/filter/BlockSearch.h"
#include "engine/filter/TemporalFilterState.h"
#include "engine/foundation/SampleType.h"

#include <cstdint>

/// Brightness match of one channel of a neighbour against the centre frame.
struct ChannelMatch {
  float gain;      ///< 1 + mean of (m / c - 1) over the qualifying blocks, clamped to 0.3 .. 3.0
  float madBefore; ///< mean |m - c| of the block means m (neighbour) and c (centre)
  float madAfter;  ///< mean |m / gain - c|
};

/// Band plane element bytes of a sample type: 16-bit sums (8-bit), 32-bit sums (16-bit), float.
int64_t bandElementBytes(SampleType sampleType);
/// Row stride of the band plane of a width: margin 8, 16-byte rows.
int64_t bandStride(int64_t width, SampleType sampleType);
/// Bytes of one band buffer: 32 rows of the band plane plus its alignment.
int64_t bandBufferBytes(int64_t width, SampleType sampleType);

/// Fills `destination` (width x height samples of `sampleType`, packed rows) from `source`: every
/// level-0 block's 32 x 32 window around its matched position (reflected at the frame edges within
/// 16 pixels; farther out the centre mean when the state's `outsideFill` is 1, else nothing),
/// weighted by the tent and normalised through the current set's `normRows`. The output rows go
/// through a 32-row ring in `bandBuffer` (bandBufferBytes) addressed by `rowTable` (height + 16
/// entries). `perBlock` (F0 x G0 floats) and `result` are this call's; the rest is shared
/// read-only, so the three channels of a neighbour may run at once. Frames are at least 17 x 17.
void compensateChannel(const TemporalFilterState &state, const uint8_t *source, uint8_t *destination, int64_t width,
                       int64_t height, SampleType sampleType, const BlockMatch *records, int64_t blocksX,
                       int64_t blocksY, void *bandBuffer, void **rowTable, const float *centreMeans, float *perBlock,
                       ChannelMatch &result);
