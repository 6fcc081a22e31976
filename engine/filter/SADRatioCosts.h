// Block-match costs of the ratio cells: rows of cells every 8 pixels sharing their 8 x 8 SAD sums.
#pragma once

#include "engine/filter/SADFilterTables.h"
#include "engine/foundation/PaddedPlane.h"

#include <cstdint>

/// One row of lattice costs from the band sums: for offsets i < count and cells j < cols,
/// costs[j * costStride + i] = the sum over u < bands of slots[u][i * cols + j] where
/// runLo[i] <= j <= runHi[i], else kInvalidCost. Entries outside a run are never used.
void bandSumsToCosts(const uint16_t *const *slots, int64_t bands, int64_t count, int64_t cols, const int32_t *runLo,
                     const int32_t *runHi, uint32_t *costs, int64_t costStride);
/// Its two paths, equal for every input; the AVX2 one (8 x 8 tiles, transposed) only where
/// blockkernels::useAVX2() is true.
void bandSumsToCostsScalar(const uint16_t *const *slots, int64_t bands, int64_t count, int64_t cols,
                           const int32_t *runLo, const int32_t *runHi, uint32_t *costs, int64_t costStride);
void bandSumsToCostsAVX2(const uint16_t *const *slots, int64_t bands, int64_t count, int64_t cols,
                         const int32_t *runLo, const int32_t *runHi, uint32_t *costs, int64_t costStride);

/// A band's cell sums from its strip SADs: out[j] = the sum of strips[advance j + t] over t < bands
/// (1 or 2, and 2 or 4), for jLo <= j <= jHi; each sum must fit 16 bits.
void stripsToCellSums(const uint32_t *strips, int64_t advance, int64_t bands, int64_t jLo, int64_t jHi,
                      uint16_t *out);
/// Its two paths, equal for every input; the AVX2 one only where blockkernels::useAVX2() is true.
void stripsToCellSumsSSE2(const uint32_t *strips, int64_t advance, int64_t bands, int64_t jLo, int64_t jHi,
                          uint16_t *out);
void stripsToCellSumsAVX2(const uint32_t *strips, int64_t advance, int64_t bands, int64_t jLo, int64_t jHi,
                          uint16_t *out);

/// The block costs of a grid of cells of a byte plane (width x height pixels, mirrored margin of at
/// least blockSize / 4), one row of cells after the other: for cell (k, j), the block of blockSize
/// (16 or 32) pixels square at (xs[j], ys[k]), and offset i, what `kernel` gives for the block and
/// the block displaced by (dx[i], dy[i]), or kInvalidCost where the displaced block's corner leaves
/// [-q, side + q - blockSize], q = blockSize / 4. Cells on the lattice of `cellStep` (8 or 16, at
/// most blockSize / 2) pixels (xs[j] = cellStep j - q, ys[k] = cellStep k - q; the others, at the far
/// borders, must come last) sum the 8 x 8 SADs they share with their neighbours, computed once: the
/// sums are integers, so every cost is the kernel's.
/// Offsets lie within blockSize / 2 pixels of the block on each axis. Not thread-safe; the ring of
/// `ringEntries` sums, the plane and the tables stay the caller's.
class RatioCostRows {
public:
  RatioCostRows(const PaddedPlane &bytes, int64_t width, int64_t height, int64_t blockSize, int64_t cellStep,
                SADKernelFn kernel, const int32_t *dx, const int32_t *dy, int64_t count, const int64_t *xs,
                int64_t cols, const int64_t *ys, int64_t rows, uint16_t *ring);

  /// Entries of the ring for a block size, offset count and cell columns (either cell step).
  static int64_t ringEntries(int64_t blockSize, int64_t count, int64_t cols);

  /// The costs of row k into costs[j * count + i]; rows are asked for in order from 0.
  void row(int64_t k, uint32_t *costs);

private:
  bool rowInRange(int64_t k, int64_t dy) const;
  /// The lattice cells [jLo, jHi] whose block displaced by offset i stays in range across; jLo =
  /// lattice columns and jHi = -1 when none does.
  void latticeRun(int64_t i, int64_t &jLo, int64_t &jHi) const;
  /// latticeRun of offset i, from the runs kept at construction where the offsets fit.
  void keptRun(int64_t i, int64_t &jLo, int64_t &jHi) const;
  void computeBand(int64_t band, int64_t i);
  void directCosts(int64_t k, int64_t j, uint32_t *costs) const;

  const PaddedPlane &m_bytes;
  int64_t m_q;
  int64_t m_bands;    // 8-pixel bands (and strips) per block: 2 or 4
  int64_t m_cellStep; // pixels between lattice cells: 8 or 16
  int64_t m_advance;  // bands (and strips) between lattice cells: 1 or 2
  int64_t m_hiX;
  int64_t m_hiY;
  SADKernelFn m_kernel;
  const int32_t *m_dx;
  const int32_t *m_dy;
  int64_t m_count;
  const int64_t *m_xs;
  int64_t m_cols;
  const int64_t *m_ys;
  int64_t m_latticeCols = 0;
  int64_t m_latticeRows = 0;
  uint16_t *m_ring;
  // The lattice runs of up to kKeptRuns offsets (the block scales' lists), found once.
  static constexpr int64_t kKeptRuns = 896;
  bool m_runsKept = false;
  int16_t m_runLo[kKeptRuns];
  int16_t m_runHi[kKeptRuns];
};
