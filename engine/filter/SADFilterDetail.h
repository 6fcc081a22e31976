// Steps shared by the block-matching filter's operations (not for use outside them).
#pragma once

#include "engine/filter/SADFilterTables.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/PaddedPlane.h"

#include <cstdint>

namespace sadfilter {

/// Box mean of radius r along the rows (into `tmp`) and then the columns (into `dst`) of a packed
/// width x height plane; `dst` may be `src`. Pushes and pops a small block on `stack` under `tag`.
void boxFilterRowsThenColumns(GrowingMemoryStack &stack, uint64_t tag, const float *src, float *dst, float *tmp,
                              int64_t width, int64_t height, int64_t radius);

/// dst = norm x (sum over the blocks of the scale's grid, and over `entries` offsets of each
/// block's list, of src's displaced block times the tent kernel, weighted by the block's weight).
/// `weights` null means weight 1 for every block; blocks of weight 0 are skipped. Mirrors src by
/// blockSize / 4 first; dst is cleared first. Lists hold kCellListBytes per cell.
void accumulateLists(const PaddedPlane &src, const PaddedPlane &dst, const int8_t *cellLists, const float *weights,
                     int64_t entries, const SADScaleParameters &scale, const SADScaleTables &tables,
                     const PaddedPlane &norm);

} // namespace sadfilter
