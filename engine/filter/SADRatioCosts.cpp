// Block-match costs of the ratio cells from shared 8 x 8 SAD sums.
#include "engine/filter/SADRatioCosts.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/SADFilter.h"

#include <algorithm>
#include <emmintrin.h>

namespace {

constexpr int64_t kStep = 8;
// A strip row of the widest plane the measurement sees, in 8-pixel strips, with the block's reach.
constexpr int64_t kMaxStrips = 1024;

} // namespace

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
  uint16_t *out = m_ring + ((band % m_bands) * m_count + i) * m_latticeCols;
  int64_t j = jLo;
  if (m_advance == 1) {
    // Four cells per step; the sums, biased by -32768, fit the signed pack.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i unbias = _mm_set1_epi16(-32768);
    for (; j + 4 <= jHi + 1; j += 4) {
      __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i *>(strips + j));
      for (int64_t t = 1; t < m_bands; ++t)
        sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i *>(strips + j + t)));
      const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(sum, bias), _mm_sub_epi32(sum, bias));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), _mm_add_epi16(packed, unbias));
    }
  }
  const uint32_t *from = strips + m_advance * j;
  if (m_bands == 4)
    for (; j <= jHi; ++j, from += m_advance)
      out[j] = uint16_t(from[0] + from[1] + from[2] + from[3]);
  else
    for (; j <= jHi; ++j, from += m_advance)
      out[j] = uint16_t(from[0] + from[1]);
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
  for (int64_t i = 0; i < m_count; ++i) {
    // Row 0 fills the ring; each later row adds its last `advance` bands.
    const int64_t end = m_advance * k + m_bands;
    for (int64_t band = k == 0 ? 0 : end - m_advance; band < end; ++band)
      computeBand(band, i);
    // The lattice cells whose displaced block stays in range across form one run.
    int64_t jLo = m_latticeCols, jHi = -1;
    if (rowInRange(k, m_dy[i]))
      keptRun(i, jLo, jHi);
    const uint16_t *bands[4] = {};
    for (int64_t u = 0; u < m_bands; ++u)
      bands[u] = m_ring + (((m_advance * k + u) % m_bands) * m_count + i) * m_latticeCols;
    uint32_t *out = costs + i;
    for (int64_t j = 0; j < std::min(jLo, m_latticeCols); ++j)
      out[j * m_count] = kInvalidCost;
    if (m_bands == 4)
      for (int64_t j = jLo; j <= jHi; ++j)
        out[j * m_count] = uint32_t(bands[0][j]) + bands[1][j] + bands[2][j] + bands[3][j];
    else
      for (int64_t j = jLo; j <= jHi; ++j)
        out[j * m_count] = uint32_t(bands[0][j]) + bands[1][j];
    for (int64_t j = std::max(jHi + 1, jLo); j < m_latticeCols; ++j)
      out[j * m_count] = kInvalidCost;
  }
  for (int64_t j = m_latticeCols; j < m_cols; ++j)
    directCosts(k, j, costs + j * m_count);
}
