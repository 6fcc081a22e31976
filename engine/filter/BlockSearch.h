// Coarse-to-fine block search of the motion compensation: 16 x 16 SAD step search on band-pass levels.
#pragma once

#include "engine/filter/TemporalFilterState.h"
#include "engine/foundation/PaddedPlane.h"

#include <atomic>
#include <cstdint>

/// One 16 x 16 block of a level: the centre frame's block at (x, y) matches the neighbour at
/// (x + dx, y + dy); on entry to a level (dx, dy) is the prediction and the candidates are the four
/// nearest coarse vectors, doubled. `cost` is the SAD of the chosen vector on the 16 x 16 scale,
/// kNoCost when no position could be evaluated. `reliable` is the job's, for level-0 blocks.
struct BlockMatch {
  int32_t x;
  int32_t y;
  int32_t dx;
  int32_t dy;
  int32_t candDx[4];
  int32_t candDy[4];
  uint32_t cost;
  uint8_t reliable;
};

/// The cost of a block without a position in range.
constexpr uint32_t kNoCost = 0xFFFFFFFFu;

/// Cost of a square block of bytes, both blocks with the same row stride.
using BlockCostFn = uint32_t (*)(const uint8_t *a, const uint8_t *b, int64_t stride);
/// SAD16 and SAD32 in the cost form.
uint32_t blockCost16(const uint8_t *a, const uint8_t *b, int64_t stride);
uint32_t blockCost32(const uint8_t *a, const uint8_t *b, int64_t stride);

/// Step search of one block of `size` (16 or 32) of `reference` (same stride as `plane`) in
/// `plane` from (x, y) with first step `step`, halving; positions range over -8 .. w + 8 - size.
/// Writes the best position and its cost; returns the cost at (x, y), kNoCost when (x, y) is out
/// of range (then the outputs are (x, y) and kNoCost).
uint32_t searchBlockCandidates(const PaddedPlane &plane, const uint8_t *reference, int64_t size, BlockCostFn cost,
                               int64_t x, int64_t y, int64_t step, int64_t &outX, int64_t &outY, uint32_t &outCost);

/// Searches the blocks of one level taken from `blockCounter` until none is left. Thread-safe for
/// threads sharing the counter: each record is written by the thread that took it.
void searchBlocks(const PaddedPlane &neighbourPlane, const PaddedPlane &centrePlane, int64_t blockCount,
                  std::atomic<int64_t> &blockCounter, BlockMatch *records);

/// Levels `fromLevel` down to `toLevel` of the current set: positions, the search on
/// processorThreadCount / active workers + 1 threads, and the propagation into the next finer
/// level. Leaves level `toLevel` searched and, when toLevel > 0, level toLevel - 1 predicted.
void runBlockSearch(TemporalFilterState &state, const PaddedPlane *neighbourPlanes, const PaddedPlane *centrePlanes,
                    BlockMatch *const *levelRecords, int64_t fromLevel, int64_t toLevel);

namespace blocksearch {

/// x = min(16 c, width - 16), y = min(16 r, height - 16) for the F x G records of a level.
void setBlockPositions(BlockMatch *records, int64_t blocksX, int64_t blocksY, int64_t width, int64_t height);

/// Predictions and candidates of the F x G child records from the parent level's vectors: the
/// 9 : 3 : 3 : 1 blend of the four nearest parents, doubled, truncated toward zero.
void propagateVectors(const BlockMatch *parents, int64_t parentsX, int64_t parentsY, BlockMatch *children,
                      int64_t childrenX, int64_t childrenY);

} // namespace blocksearch
