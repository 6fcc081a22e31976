// Whole-plane steps shared by the noise measurement and the area analyses (internal).
#pragma once

#include "engine/filter/DirectionalLines.h"

#include <cstdint>

namespace noisemeasure {

/// Row and column lines of one plane size.
struct RowColumnLines {
  DirectionalLines *rows;
  DirectionalLines *columns;
};

/// Placement-constructs `count` records in `storage` (caller's scratch, trivially destructible).
DirectionalLines *makeLineRecords(void *storage, int64_t count);

/// dst = rows-then-columns box of radius r of src; `tmp` receives the row pass. src, tmp and dst
/// distinct planes of the lines' size; radius 0 copies.
void boxRowsColumns(const RowColumnLines &lines, const float *src, float *dst, float *tmp, int64_t r, bool zeroOutside);

/// S_j(src, r): along `direction` with radius r, then along `pair` with `pairRadius` when `pair`
/// is not null; `zeroOutside` true. dst and tmp distinct from src and from each other.
void smoothAlongDirection(const DirectionalLines &direction, const DirectionalLines *pair, int64_t pairRadius,
                          const float *src, float *dst, float *tmp, int64_t r);

} // namespace noisemeasure
