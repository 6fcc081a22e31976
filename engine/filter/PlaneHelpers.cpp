// Pyramid layout, 2x resampling of planes, level rectangles, rectangle placement, gather by
// index and the robust row quantile.
#include "engine/filter/PlaneHelpers.h"

#include "engine/filter/RowKernels.h"
#include "engine/foundation/Checksums.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <memory>

void initPyramidLayout(PyramidLayout &layout, int64_t width, int64_t height) {
  int64_t offset = 0;
  for (int i = 0; i < 6; ++i) {
    layout.width[i] = width >> i;
    layout.height[i] = height >> i;
    layout.oddWidth[i] = uint8_t(layout.width[i] & 1);
    layout.oddHeight[i] = uint8_t(layout.height[i] & 1);
    layout.size[i] = layout.width[i] * layout.height[i];
    layout.offset[i] = offset;
    // Each level starts on a multiple of 16 floats (64 bytes) for the vector kernels.
    offset += (layout.size[i] + 15) & ~int64_t(15);
  }
}

void downsamplePlane2x(const float *src, float *dst, int64_t width, int64_t height) {
  const int64_t halfWidth = width / 2;
  for (int64_t r = 0; r < height / 2; ++r)
    halveRowPair(src + 2 * r * width, dst + r * halfWidth, width);
}

namespace {

// One output row of the direct loops: v(j) = 3 in(r, j) + in(neighbour, j), then the horizontal
// 3/4, 1/4 weights with edge repeat. Indices clamp at both ends, so a single input column works.
void upsampleRowDirect(const float *row, const float *neighbour, float *out, int64_t halfWidth) {
  auto v = [&](int64_t j) { return 3.0f * row[j] + neighbour[j]; };
  const int64_t last = halfWidth - 1;
  for (int64_t j = 0; j <= last; ++j) {
    const float vj = v(j);
    out[2 * j] = j == 0 ? vj / 4.0f : (3.0f * vj + v(j - 1)) / 16.0f;
    out[2 * j + 1] = j == last ? vj / 4.0f : (3.0f * vj + v(j + 1)) / 16.0f;
  }
}

void upsampleDirect(const float *src, float *dst, int64_t halfWidth, int64_t halfHeight, int64_t dstWidth) {
  for (int64_t r = 0; r < halfHeight; ++r) {
    const float *row = src + r * halfWidth;
    const float *above = src + std::max<int64_t>(r - 1, 0) * halfWidth;
    const float *below = src + std::min(r + 1, halfHeight - 1) * halfWidth;
    upsampleRowDirect(row, above, dst + 2 * r * dstWidth, halfWidth);
    upsampleRowDirect(row, below, dst + (2 * r + 1) * dstWidth, halfWidth);
  }
}

// Strips of four input columns; a last partial strip is moved left to end on the last column, so
// it rewrites a few outputs of the strip before with the same values.
void upsampleStrips(const float *src, float *dst, int64_t halfWidth, int64_t halfHeight, int64_t dstWidth) {
  for (int64_t x = 0; x < halfWidth; x += 4) {
    const int64_t x0 = std::min(x, halfWidth - 4);
    upsampleBlock2x(src + x0, dst + 2 * x0, halfWidth, halfHeight, dstWidth, x0 == 0, x0 + 4 == halfWidth);
  }
}

} // namespace

void upsamplePlane2x(const float *src, float *dst, int64_t halfWidth, int64_t halfHeight, bool oddWidth,
                     bool oddHeight) {
  const int64_t dstWidth = 2 * halfWidth + (oddWidth ? 1 : 0);
  const int64_t dstHeight = 2 * halfHeight + (oddHeight ? 1 : 0);
  if (halfWidth <= 0 || halfHeight <= 0) {
    // No input sample: the odd extras have nothing to repeat.
    if (dstWidth > 0 && dstHeight > 0)
      std::memset(dst, 0, size_t(dstWidth * dstHeight) * sizeof(float));
    return;
  }
  // The strip kernel needs two rows and a strip that has neither both edges nor overlaps them.
  if (halfWidth > 4 && halfHeight >= 2)
    upsampleStrips(src, dst, halfWidth, halfHeight, dstWidth);
  else
    upsampleDirect(src, dst, halfWidth, halfHeight, dstWidth);
  if (oddWidth)
    for (int64_t y = 0; y < 2 * halfHeight; ++y)
      dst[y * dstWidth + 2 * halfWidth] = dst[y * dstWidth + 2 * halfWidth - 1];
  if (oddHeight)
    copyBytes(dst + 2 * halfHeight * dstWidth, dst + (2 * halfHeight - 1) * dstWidth,
              dstWidth * int64_t(sizeof(float)));
}

void computeLevelRects(LevelRects &rects, const PyramidLayout &layout, const LevelRect &rect, int64_t margin) {
  for (int k = 0; k < 5; ++k) {
    const int64_t lastColumn = layout.width[k] - 1;
    const int64_t lastRow = layout.height[k] - 1;
    // Arithmetic shifts: a rectangle edge left of or above the plane stays negative.
    const int64_t left = std::max<int64_t>(0, (rect.left >> k) - margin);
    const int64_t right = std::min(lastColumn, ((rect.left + rect.width - 1) >> k) + margin);
    const int64_t top = std::max<int64_t>(0, (rect.top >> k) - margin);
    const int64_t bottom = std::min(lastRow, ((rect.top + rect.height - 1) >> k) + margin);
    // A rectangle outside the level (or a level without samples) gives an empty one, never a
    // negative size.
    rects.level[k] = {top, left, std::max<int64_t>(0, right - left + 1), std::max<int64_t>(0, bottom - top + 1)};
    const bool whole = left == 0 && top == 0 && right == lastColumn && bottom == lastRow;
    rects.partial[k] = whole ? 0 : 1;
  }
}

namespace {

template <typename T> void placeRect(const T *src, T *dst, int64_t width, int64_t height, const LevelRect &rect) {
  const int64_t total = width * height;
  if (rect.width <= 0 || rect.height <= 0) {
    std::memset(dst, 0, size_t(total) * sizeof(T));
    return;
  }
  int64_t next = 0; // first destination sample not yet written
  for (int64_t i = 0; i < rect.height; ++i) {
    const int64_t start = (rect.top + i) * width + rect.left;
    std::memset(dst + next, 0, size_t(start - next) * sizeof(T));
    copyBytes(dst + start, src + i * rect.width, rect.width * int64_t(sizeof(T)));
    next = start + rect.width;
  }
  std::memset(dst + next, 0, size_t(total - next) * sizeof(T));
}

} // namespace

void placeRectFloats(const float *src, float *dst, int64_t width, int64_t height, const LevelRect &rect) {
  placeRect(src, dst, width, height, rect);
}

void placeRectBytes(const uint8_t *src, uint8_t *dst, int64_t width, int64_t height, const LevelRect &rect) {
  placeRect(src, dst, width, height, rect);
}

void gatherByIndex(const uint8_t *index, const float *planes, float *out, int64_t planeStride, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    out[i] = planes[int64_t(index[i]) * planeStride + i];
}

namespace {

// Search bounds of the quantile: at most this many steps and direction reversals.
constexpr int kMaxRounds = 100;
constexpr int kMaxReversals = 8;
// Below this many samples the search result is refined among the samples themselves.
constexpr int64_t kRefineBelow = 50;
constexpr float kLargestFloat = 3.4028235e38f;
// Small-sample factors of the normal floor by number of groups 0 .. 10.
constexpr float kSmallSampleFactor[11] = {0.0f,   0.0f,   1.691f, 1.242f, 1.132f, 1.082f,
                                          1.054f, 1.036f, 1.024f, 1.015f, 1.008f};

float refineAmongSamples(const float *row, int64_t n, float t, float target) {
  float below = -kLargestFloat; // largest sample < t
  float above = kLargestFloat;  // smallest sample >= t
  bool anyBelow = false;
  bool anyAbove = false;
  for (int64_t i = 0; i < n; ++i) {
    const float v = row[i];
    if (v < t) {
      anyBelow = true;
      below = std::max(below, v);
    } else if (v >= t) {
      anyAbove = true;
      above = std::min(above, v);
    }
  }
  if (!anyAbove)
    return below;
  if (!anyBelow)
    return above;
  int64_t atMostAbove = 0; // samples <= above
  int64_t between = 0;     // samples in (below, above]
  for (int64_t i = 0; i < n; ++i) {
    atMostAbove += row[i] <= above ? 1 : 0;
    between += (row[i] > below && row[i] <= above) ? 1 : 0;
  }
  return above + (target - float(atMostAbove)) * (above - below) / float(between);
}

/// Copies the samples in (low, high] of `from` to the front of `to`, in order, and adds the count
/// of those at most `low` to `below`; returns the count kept. `to` may be `from`: a sample is
/// written only at or below its own place, after its block was read.
int64_t keepBetween(const float *from, float *to, int64_t count, float low, float high, int64_t &below) {
  const __m128 lo = _mm_set1_ps(low), hi = _mm_set1_ps(high);
  __m128i belowLanes = _mm_setzero_si128();
  int64_t kept = 0;
  int64_t i = 0;
  // The compares in vectors, the packing lane by lane without branches (an unpredictable share of
  // the samples is kept).
  alignas(16) float lanes[4];
  for (; i + 4 <= count; i += 4) {
    const __m128 v = _mm_loadu_ps(from + i);
    belowLanes = _mm_sub_epi32(belowLanes, _mm_castps_si128(_mm_cmple_ps(v, lo)));
    const int mask = _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(v, lo), _mm_cmple_ps(v, hi)));
    _mm_store_ps(lanes, v);
    for (int k = 0; k < 4; ++k) {
      to[kept] = lanes[k];
      kept += (mask >> k) & 1;
    }
  }
  // The lanes count at most count / 4 each: no overflow for any row an int64_t counts.
  alignas(16) int32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(l), belowLanes);
  below += int64_t(l[0]) + l[1] + l[2] + l[3];
  for (; i < count; ++i) {
    const float v = from[i];
    below += v <= low ? 1 : 0;
    if (v > low && v <= high)
      to[kept++] = v;
  }
  return kept;
}

/// Counts of the samples at most t during the quantile's step search. Once the search has turned,
/// its later steps stay between the two probes of the turn, so only the samples between them are
/// counted again, on top of the count below them; a probe outside falls back to the whole row.
/// The counts are exact either way, so the search takes the same steps as with whole-row counts.
/// Owned by one call; the samples between live in the calling thread's scratch. Rows longer than
/// kMaxSamples (whole planes) keep the whole-row counts, so that no thread keeps a plane-sized copy.
class QuantileBracket {
public:
  /// 4 MB of scratch per thread at most: a 1024 x 1024 region.
  static constexpr int64_t kMaxSamples = int64_t(1) << 20;

  QuantileBracket(const float *row, int64_t n) : m_row(row), m_n(n) {}

  int64_t countAtMost(float t) const {
    int64_t c = 0;
    if (m_inside && m_low <= t && t <= m_high) {
      ::countAtMost(m_samples, &c, m_count, t);
      return m_below + c;
    }
    ::countAtMost(m_row, &c, m_n, t);
    return c;
  }

  /// Keeps the samples in (low, high] (within the current bracket): later counts inside it read only those.
  void narrow(float low, float high) {
    if (m_inside) {
      low = std::max(low, m_low);
      high = std::min(high, m_high);
    }
    // A NaN bound or an empty intersection keeps the bracket it has.
    if (!(low <= high) || m_n > kMaxSamples)
      return;
    const float *from = m_inside ? m_samples : m_row;
    const int64_t count = m_inside ? m_count : m_n;
    float *to = m_inside ? m_samples : bracketScratch(m_n);
    int64_t below = 0;
    const int64_t kept = keepBetween(from, to, count, low, high, below);
    m_below += below;
    m_samples = to;
    m_count = kept;
    m_low = low;
    m_high = high;
    m_inside = true;
  }

private:
  /// At least n floats, reused call after call and grown without being filled. countAtMost reads
  /// them 16-byte aligned, as operator new gives them.
  static float *bracketScratch(int64_t n) {
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "the scratch must be 16-byte aligned");
    static thread_local std::unique_ptr<float[]> scratch;
    static thread_local int64_t capacity = 0;
    if (capacity < n) {
      scratch.reset(new float[size_t(n)]);
      capacity = n;
    }
    return scratch.get();
  }

  const float *m_row;
  int64_t m_n;
  bool m_inside = false;
  float m_low = 0.0f;
  float m_high = 0.0f;
  float *m_samples = nullptr;
  int64_t m_count = 0;
  int64_t m_below = 0;
};

} // namespace

float rowQuantile(const float *row, bool normalFloor, int64_t groupSize, int64_t count, float fraction) {
  if (count < 1)
    return 0.0f;
  const int64_t n = count;
  const float p = fraction;
  if (p >= 1.0f) {
    float lowest = 0.0f;
    float highest = 0.0f;
    rowMinMax(row, &lowest, &highest, n);
    return highest;
  }
  float mean = 0.0f;
  float sd = 0.0f;
  rowMean(row, &mean, n);
  rowRmsDeviation(row, &sd, n, mean);
  if (sd == 0.0f)
    return 0.0f;

  const float target = float(n) * p;
  float t = mean;
  float step = sd;
  int reversals = 0;
  QuantileBracket bracket(row, n);
  for (int round = 0; round < kMaxRounds && reversals < kMaxReversals; ++round) {
    const float previous = t;
    t += step;
    const int64_t c = bracket.countAtMost(t);
    // Compared in double: exact for any count.
    const double counted = double(c);
    if ((counted >= double(target) && step > 0.0f) || (counted <= double(target) && step < 0.0f)) {
      ++reversals;
      // The previous probe's count lay on the other side of the target (the start has none), and
      // counts grow with t: the search turns again before it passes that probe.
      if (round > 0)
        bracket.narrow(std::min(previous, t), std::max(previous, t));
      step = -step / 2.0f;
    }
  }
  float result = n < kRefineBelow ? refineAmongSamples(row, n, t, target) : t;

  if (normalFloor) {
    const int64_t groups = n / std::max<int64_t>(groupSize, 1);
    // max(10, floor(1 / (1 - p))) in double; a NaN fraction leaves 10.
    const double inverse = 1.0 / (1.0 - double(p));
    const int64_t limit = inverse > 10.0 ? int64_t(inverse) : 10;
    if (groups < limit) {
      const float floor = sd * kSmallSampleFactor[std::min<int64_t>(groups, 10)] * normalQuantile(p) + mean;
      result = std::max(floor, result);
    }
  }
  return result;
}
