// Block-match costs of the ratio cells from shared 8 x 8 SAD sums.
#include "engine/filter/SADRatioCosts.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/SADFilter.h"

#include <algorithm>
#include <immintrin.h>

namespace {

constexpr int64_t kStep = 8;
// A strip row of the widest plane the measurement sees, in 8-pixel strips, with the block's reach.
constexpr int64_t kMaxStrips = 1024;

// Offsets whose runs row() gathers before one pass of bandSumsToCosts.
constexpr int64_t kRowChunk = 256;

// The 8 x 8 32-bit transpose: r[t] lane l becomes r[l] lane t.
__attribute__((target("avx2"))) inline void transpose8x8(__m256i r[8]) {
  __m256i a[8], b[8];
  for (int t = 0; t < 8; t += 2) {
    a[t] = _mm256_unpacklo_epi32(r[t], r[t + 1]);
    a[t + 1] = _mm256_unpackhi_epi32(r[t], r[t + 1]);
  }
  for (int t = 0; t < 8; t += 4) {
    b[t] = _mm256_unpacklo_epi64(a[t], a[t + 2]);
    b[t + 1] = _mm256_unpackhi_epi64(a[t], a[t + 2]);
    b[t + 2] = _mm256_unpacklo_epi64(a[t + 1], a[t + 3]);
    b[t + 3] = _mm256_unpackhi_epi64(a[t + 1], a[t + 3]);
  }
  for (int t = 0; t < 4; ++t) {
    r[t] = _mm256_permute2x128_si256(b[t], b[t + 4], 0x20);
    r[t + 4] = _mm256_permute2x128_si256(b[t], b[t + 4], 0x31);
  }
}

} // namespace

namespace {

// bandSumsToCosts over offsets [i0, i1) and cells [j0, cols).
void bandSumsToCostsRange(const uint16_t *const *slots, int64_t bands, int64_t i0, int64_t i1, int64_t j0,
                          int64_t cols, const int32_t *runLo, const int32_t *runHi, uint32_t *costs,
                          int64_t costStride) {
  for (int64_t i = i0; i < i1; ++i) {
    const int64_t jLo = std::max<int64_t>(runLo[i], j0), jHi = std::min<int64_t>(runHi[i], cols - 1);
    const uint16_t *b[4] = {};
    for (int64_t u = 0; u < bands; ++u)
      b[u] = slots[u] + i * cols;
    uint32_t *out = costs + i;
    for (int64_t j = j0; j < cols; ++j) {
      uint32_t sum = kInvalidCost;
      if (j >= jLo && j <= jHi) {
        sum = b[0][j];
        for (int64_t u = 1; u < bands; ++u)
          sum += b[u][j];
      }
      out[j * costStride] = sum;
    }
  }
}

// at[2 m] + at[2 m + 1] for m < 8, in order.
__attribute__((target("avx2"))) inline __m256i pairSums8(const uint32_t *at) {
  const __m256i pairs = _mm256_hadd_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8)));
  return _mm256_permute4x64_epi64(pairs, 0xD8);
}

} // namespace

void bandSumsToCostsScalar(const uint16_t *const *slots, int64_t bands, int64_t count, int64_t cols,
                           const int32_t *runLo, const int32_t *runHi, uint32_t *costs, int64_t costStride) {
  bandSumsToCostsRange(slots, bands, 0, count, 0, cols, runLo, runHi, costs, costStride);
}

// One 8 x 8 tile of bandSumsToCostsAVX2: offsets i0 .. i0 + 7 (the rows past `rows` repeat the
// last one and are not stored) and cells j0 .. j0 + 7.
__attribute__((target("avx2"))) inline void bandSumsTile(const uint16_t *const *slots, int64_t bands, int64_t cols,
                                                         const int32_t *runLo, const int32_t *runHi, uint32_t *costs,
                                                         int64_t costStride, int64_t i0, int64_t rows, int64_t j0) {
  const __m256i cells = _mm256_add_epi32(_mm256_set1_epi32(int32_t(j0)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i r[8];
  for (int64_t t = 0; t < 8; ++t) {
    const int64_t i = i0 + std::min(t, rows - 1);
    const int64_t at = i * cols + j0;
    __m256i sum = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(slots[0] + at)));
    for (int64_t u = 1; u < bands; ++u)
      sum = _mm256_add_epi32(sum,
                             _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(slots[u] + at))));
    // Inside the run: lo - 1 < j and j < hi + 1; the ends are lattice columns, far from the limits.
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(cells, _mm256_set1_epi32(runLo[i] - 1)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(runHi[i] + 1), cells));
    r[t] = _mm256_or_si256(sum, _mm256_andnot_si256(inside, ones));
  }
  transpose8x8(r);
  if (rows >= 8) {
    for (int t = 0; t < 8; ++t)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(costs + (j0 + t) * costStride + i0), r[t]);
    return;
  }
  // Fewer offsets than a tile: the lanes past them belong to the next cell's row.
  const __m256i stored = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(rows)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int t = 0; t < 8; ++t)
    _mm256_maskstore_epi32(reinterpret_cast<int *>(costs + (j0 + t) * costStride + i0), stored, r[t]);
}

__attribute__((target("avx2"))) void bandSumsToCostsAVX2(const uint16_t *const *slots, int64_t bands, int64_t count,
                                                         int64_t cols, const int32_t *runLo, const int32_t *runHi,
                                                         uint32_t *costs, int64_t costStride) {
  // Eight offsets by eight cells at a time: the sums come a row of cells per offset and are
  // transposed, so each cell's eight costs are one store instead of eight strided ones. A last
  // partial tile of cells overlaps the one before and writes its costs again, the same.
  if (cols < 8) {
    bandSumsToCostsRange(slots, bands, 0, count, 0, cols, runLo, runHi, costs, costStride);
    return;
  }
  for (int64_t i0 = 0; i0 < count; i0 += 8) {
    const int64_t rows = std::min<int64_t>(8, count - i0);
    for (int64_t j0 = 0;; j0 += 8) {
      const int64_t at = std::min(j0, cols - 8);
      bandSumsTile(slots, bands, cols, runLo, runHi, costs, costStride, i0, rows, at);
      if (at == cols - 8)
        break;
    }
  }
}

void bandSumsToCosts(const uint16_t *const *slots, int64_t bands, int64_t count, int64_t cols, const int32_t *runLo,
                     const int32_t *runHi, uint32_t *costs, int64_t costStride) {
  if (blockkernels::useAVX2())
    bandSumsToCostsAVX2(slots, bands, count, cols, runLo, runHi, costs, costStride);
  else
    bandSumsToCostsScalar(slots, bands, count, cols, runLo, runHi, costs, costStride);
}

void stripsToCellSumsSSE2(const uint32_t *strips, int64_t advance, int64_t bands, int64_t jLo, int64_t jHi,
                          uint16_t *out) {
  int64_t j = jLo;
  if (advance == 1) {
    // Four cells per step; the sums, biased by -32768, fit the signed pack.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i unbias = _mm_set1_epi16(-32768);
    for (; j + 4 <= jHi + 1; j += 4) {
      __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i *>(strips + j));
      for (int64_t t = 1; t < bands; ++t)
        sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i *>(strips + j + t)));
      const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(sum, bias), _mm_sub_epi32(sum, bias));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), _mm_add_epi16(packed, unbias));
    }
  }
  const uint32_t *from = strips + advance * j;
  if (bands == 4)
    for (; j <= jHi; ++j, from += advance)
      out[j] = uint16_t(from[0] + from[1] + from[2] + from[3]);
  else
    for (; j <= jHi; ++j, from += advance)
      out[j] = uint16_t(from[0] + from[1]);
}

__attribute__((target("avx2"))) void stripsToCellSumsAVX2(const uint32_t *strips, int64_t advance, int64_t bands,
                                                          int64_t jLo, int64_t jHi, uint16_t *out) {
  // Eight cells per step. Cells two strips apart add pair sums: the in-lane horizontal add leaves
  // pairs 0 1 4 5 | 2 3 6 7, which the 64-bit permute puts in order.
  int64_t j = jLo;
  for (; j + 8 <= jHi + 1; j += 8) {
    __m256i sum;
    if (advance == 1) {
      sum = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(strips + j));
      for (int64_t t = 1; t < bands; ++t)
        sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(strips + j + t)));
    } else {
      const uint32_t *s = strips + 2 * j;
      sum = pairSums8(s);
      if (bands == 4)
        sum = _mm256_add_epi32(sum, pairSums8(s + 2));
    }
    // The sums fit 16 bits: the unsigned pack is exact.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(sum, sum), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm256_castsi256_si128(packed));
  }
  if (j <= jHi)
    stripsToCellSumsSSE2(strips, advance, bands, j, jHi, out);
}

void stripsToCellSums(const uint32_t *strips, int64_t advance, int64_t bands, int64_t jLo, int64_t jHi,
                      uint16_t *out) {
  if (blockkernels::useAVX2())
    stripsToCellSumsAVX2(strips, advance, bands, jLo, jHi, out);
  else
    stripsToCellSumsSSE2(strips, advance, bands, jLo, jHi, out);
}

RatioCostRows::RatioCostRows(const PaddedPlane &bytes, int64_t width, int64_t height, int64_t blockSize,
                             int64_t cellStep, SADKernelFn kernel, const int32_t *dx, const int32_t *dy, int64_t count,
                             const int64_t *xs, int64_t cols, const int64_t *ys, int64_t rows, uint16_t *ring)
    : m_bytes(bytes), m_q(blockSize / 4), m_bands(blockSize / kStep), m_cellStep(cellStep), m_advance(cellStep / kStep),
      m_hiX(width + blockSize / 4 - blockSize), m_hiY(height + blockSize / 4 - blockSize), m_kernel(kernel), m_dx(dx),
      m_dy(dy), m_count(count), m_xs(xs), m_cols(cols), m_ys(ys), m_ring(ring) {
  // The shared sums serve blocks of two or four strips whose cells lie one or two strips apart, no
  // more than a block; anything else is measured block by block.
  if ((m_bands != 2 && m_bands != 4) || (cellStep != kStep && cellStep != 2 * kStep) || m_advance > m_bands)
    return;
  while (m_latticeCols < cols && xs[m_latticeCols] == cellStep * m_latticeCols - m_q &&
         m_advance * m_latticeCols + m_bands < kMaxStrips)
    ++m_latticeCols;
  while (m_latticeRows < rows && ys[m_latticeRows] == cellStep * m_latticeRows - m_q)
    ++m_latticeRows;
  // Lattice columns stay below kMaxStrips, so a run's ends fit 16 bits.
  m_runsKept = count <= kKeptRuns;
  for (int64_t i = 0; m_runsKept && i < count; ++i) {
    int64_t jLo = 0, jHi = 0;
    latticeRun(i, jLo, jHi);
    m_runLo[i] = int16_t(jLo);
    m_runHi[i] = int16_t(jHi);
  }
}

void RatioCostRows::keptRun(int64_t i, int64_t &jLo, int64_t &jHi) const {
  if (!m_runsKept) {
    latticeRun(i, jLo, jHi);
    return;
  }
  jLo = m_runLo[i];
  jHi = m_runHi[i];
}

int64_t RatioCostRows::ringEntries(int64_t blockSize, int64_t count, int64_t cols) {
  return (blockSize / kStep) * count * std::max<int64_t>(cols, 1);
}

bool RatioCostRows::rowInRange(int64_t k, int64_t dy) const {
  const int64_t oy = m_ys[k] + dy;
  return oy >= -m_q && oy <= m_hiY;
}

void RatioCostRows::latticeRun(int64_t i, int64_t &jLo, int64_t &jHi) const {
  // Lattice cell j starts at step j - q: its displaced block is in range for
  // -dx <= step j <= hiX + q - dx, one run of cells.
  const int64_t step = m_cellStep;
  const auto floorDiv = [step](int64_t a) { return a >= 0 ? a / step : -((-a + step - 1) / step); };
  jLo = std::max<int64_t>(0, -floorDiv(m_dx[i]));
  jHi = std::min(m_latticeCols - 1, floorDiv(m_hiX + m_q - m_dx[i]));
  if (jHi < jLo) {
    jLo = m_latticeCols;
    jHi = -1;
  }
}

// The band's sums for offset i: slot band % bands holds, for every lattice cell j whose displaced
// block stays in range across, the SAD of the band's 8 rows over the cell's strips a j .. a j + bands
// - 1 (a = cellStep / 8). Only bands some cell row in range reads are computed: their rows, displaced,
// lie in the margin. Cell row k reads bands a k .. a k + bands - 1.
void RatioCostRows::computeBand(int64_t band, int64_t i) {
  const int64_t first = band < m_bands ? 0 : (band - m_bands + m_advance) / m_advance;
  const int64_t last = std::min(band / m_advance, m_latticeRows - 1);
  bool used = false;
  for (int64_t k = first; k <= last && !used; ++k)
    used = rowInRange(k, m_dy[i]);
  if (!used)
    return;
  int64_t jLo = 0, jHi = 0;
  keptRun(i, jLo, jHi);
  if (jHi < jLo)
    return;
  const int64_t stride = m_bytes.stride;
  const uint8_t *a = m_bytes.data + (kStep * band - m_q) * stride - m_q;
  const uint8_t *b = a + m_dy[i] * stride + m_dx[i];
  uint32_t strips[kMaxStrips];
  const int64_t sLo = m_advance * jLo, sHi = m_advance * jHi + m_bands - 1;
  stripSADs8(a + kStep * sLo, b + kStep * sLo, stride, sHi - sLo + 1, strips + sLo);
  // At most bands x 64 x 255 = 65280: a cell's band sum fits 16 bits.
  stripsToCellSums(strips, m_advance, m_bands, jLo, jHi, m_ring + ((band % m_bands) * m_count + i) * m_latticeCols);
}

void RatioCostRows::directCosts(int64_t k, int64_t j, uint32_t *costs) const {
  const int64_t x = m_xs[j], y = m_ys[k];
  const uint8_t *block = m_bytes.data + y * m_bytes.stride + x;
  for (int64_t i = 0; i < m_count; ++i) {
    const int64_t ox = x + m_dx[i], oy = y + m_dy[i];
    costs[i] = ox >= -m_q && ox <= m_hiX && oy >= -m_q && oy <= m_hiY
                   ? m_kernel(block, block + m_dy[i] * m_bytes.stride + m_dx[i], m_bytes.stride)
                   : kInvalidCost;
  }
}

void RatioCostRows::row(int64_t k, uint32_t *costs) {
  if (k >= m_latticeRows) {
    for (int64_t j = 0; j < m_cols; ++j)
      directCosts(k, j, costs + j * m_count);
    return;
  }
  const uint16_t *slots[4] = {};
  int32_t runLo[kRowChunk], runHi[kRowChunk];
  for (int64_t i0 = 0; i0 < m_count; i0 += kRowChunk) {
    const int64_t n = std::min(kRowChunk, m_count - i0);
    for (int64_t i = i0; i < i0 + n; ++i) {
      // Row 0 fills the ring; each later row adds its last `advance` bands.
      const int64_t end = m_advance * k + m_bands;
      for (int64_t band = k == 0 ? 0 : end - m_advance; band < end; ++band)
        computeBand(band, i);
      // The lattice cells whose displaced block stays in range across form one run.
      int64_t jLo = m_latticeCols, jHi = -1;
      if (rowInRange(k, m_dy[i]))
        keptRun(i, jLo, jHi);
      runLo[i - i0] = int32_t(jLo);
      runHi[i - i0] = int32_t(jHi);
    }
    for (int64_t u = 0; u < m_bands; ++u)
      slots[u] = m_ring + (((m_advance * k + u) % m_bands) * m_count + i0) * m_latticeCols;
    bandSumsToCosts(slots, m_bands, n, m_latticeCols, runLo, runHi, costs + i0, m_count);
  }
  for (int64_t j = m_latticeCols; j < m_cols; ++j)
    directCosts(k, j, costs + j * m_count);
}
