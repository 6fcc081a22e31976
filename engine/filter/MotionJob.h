// The motion compensation job of the multi-frame filter: align every neighbour frame to the centre.
#pragma once

#include "engine/filter/ChannelBlend.h"
#include "engine/filter/TemporalFilterState.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Image.h"

#include <cstdint>

/// What a job finds out about one neighbour. Written by the job, except `measureDifference`, which
/// the caller sets. Grey frames fill only channel 0's match; the gain decision still runs over all
/// three channels with what the record holds.
struct NeighbourFrameResult {
  ChannelMatch channel[3];
  /// Mean cost of the level-0 blocks with a valid cost, / 256.
  float meanCost;
  /// Mean vector of the reliable level-0 blocks, truncated toward zero; 0 without reliable blocks.
  int64_t globalDx;
  int64_t globalDy;
  /// Input: 1 asks for `meanDifference`.
  uint8_t measureDifference;
  /// Mean 16 x 16 SAD of the level-0 band planes against the next frame toward the centre, at zero
  /// motion; all ones when not asked for.
  uint64_t meanDifference;
};

/// Temporal offset of the neighbour at list position `index`: +1, -1, +2, -2, ...
int64_t neighbourOffset(int64_t index);

/// Aligns `count` (0 .. 10) neighbours (order +1, -1, +2, -2, ...) to `centre`: block vectors coarse
/// to fine, one compensated copy per neighbour into `outputs[i]` (allocated here with the
/// neighbour's geometry), and the records. All frames share the centre's width, height (at least
/// 17 each), sample type and grey flag; anything else is a fatal assertion. Frames whose stamp was
/// never computed are stamped first. `stacks` holds one stack per thread of the job (index 0 for
/// the caller). Returns false when cancelled (neighbours no worker took keep their outputs and
/// records), else true. Runs on min(count, processorThreadCount) workers; not re-entrant per state.
bool runFilterJob(TemporalFilterState &state, Image *const *neighbours, Image *const *outputs, Image &centre,
                  int32_t fieldMode, int64_t count, uint8_t outsideFill, NeighbourFrameResult *results,
                  GrowingMemoryStack *stacks);

/// The worker routine: takes neighbours from the state's counter until none is left or the job is
/// cancelled. Run by the job's caller and by its mode-0 workers, each with its own stack.
void compensateNeighbourFrames(TemporalFilterState &state, Image *const *neighbours, const Image &centre,
                               Image *const *outputs, NeighbourFrameResult *results, GrowingMemoryStack *stack);

namespace motionjob {

/// The blend-weight decision of one channel: v = clamp(2 madBefore / (1.75 madAfter) - 1.5, 0, 1)
/// (madAfter 0: 1 when madBefore > 0, else 0); returns (1 - v) + gain v.
float decideGain(float gain, float madBefore, float madAfter);

} // namespace motionjob
