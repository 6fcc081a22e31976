// The measured region, the robust quantile, the RMS spread and the shared plane steps of the
// noise measurement.
#include "engine/filter/NoiseMeasurementDetail.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <vector>

MeasureRegion innerRegion(int64_t width, int64_t height, int64_t margin, int64_t minBlocks) {
  MeasureRegion region{};
  // The cap of (side - 1) / 2 leaves at least one column and one row: a side of 5 with margin 4
  // gets margin 2 and one column, a side of 10 keeps margin 4 and two columns.
  region.colMargin = std::min(margin, (width - 1) / 2);
  region.rowMargin = std::min(margin, (height - 1) / 2);
  region.reduced = uint8_t(margin > (width - 1) / 2 || margin > (height - 1) / 2);
  region.cols = width - 2 * region.colMargin;
  region.rows = height - 2 * region.rowMargin;
  // Both margins shrink together until the region holds 8 * minBlocks samples. For a 12 x 12 plane
  // with margin 4 and minBlocks 4, 4 x 4 = 16 is below 32, so margin 3 gives 6 x 6 = 36 and
  // `reduced` is set.
  while (region.cols * region.rows < 8 * minBlocks) {
    if (region.colMargin == 0 && region.rowMargin == 0) {
      region.tooSmall = 1;
      break;
    }
    if (region.colMargin > 0)
      --region.colMargin;
    if (region.rowMargin > 0)
      --region.rowMargin;
    region.cols = width - 2 * region.colMargin;
    region.rows = height - 2 * region.rowMargin;
    region.reduced = 1;
  }
  region.area = region.cols * region.rows;
  return region;
}

void copyRegion(const void *plane, int64_t width, const MeasureRegion &region, void *dst, int64_t sampleBytes) {
  const auto *src = static_cast<const uint8_t *>(plane);
  auto *out = static_cast<uint8_t *>(dst);
  const int64_t rowBytes = region.cols * sampleBytes;
  for (int64_t r = 0; r < region.rows; ++r)
    copyBytes(out + r * rowBytes, src + ((r + region.rowMargin) * width + region.colMargin) * sampleBytes, rowBytes);
}

namespace {

// Non-finite samples (a damaged plane) make the mean, the spread and every count meaningless: when the
// estimate is not finite it is taken again over the finite values alone, and is 0 when there are none.
// Finite samples always give a finite estimate, so the usual path pays nothing for the check.
float finiteQuantile(const float *values, int64_t blockSize, int64_t count, float fraction) {
  const float estimate = rowQuantile(values, true, blockSize, count, fraction);
  if (std::isfinite(estimate) || count < 1)
    return estimate;
  std::vector<float> finite;
  std::copy_if(values, values + count, std::back_inserter(finite), [](float v) { return std::isfinite(v); });
  if (finite.empty())
    return 0.0f;
  const float again = rowQuantile(finite.data(), true, blockSize, int64_t(finite.size()), fraction);
  return std::isfinite(again) ? again : 0.0f;
}

} // namespace

float quantileEstimate(const float *values, int64_t blockSize, int64_t count, float fraction) {
  return finiteQuantile(values, blockSize, count, fraction);
}

float medianEstimate(const float *values, int64_t blockSize, int64_t count) {
  return finiteQuantile(values, blockSize, count, 0.5f);
}

void measureLevelStatistics(const float *localRms, int64_t width, const MeasureRegion &r, float *region, float *scratch,
                            NoiseParameters &out, int level) {
  copyRegion(localRms, width, r, region, sizeof(float));
  float mean = 0.0f;
  rowMean(region, &mean, r.area);
  out.levelMeanRms(level) = mean + kMeasuredOffset;
  out.levelNoise(level) = quantileEstimate(region, 4, r.area, kNoiseQuantile) + kMeasuredOffset;
  out.levelMedianRms(level) = medianEstimate(region, 4, r.area) + kMeasuredOffset;
  relativeRmsSpread(region, scratch, &out.levelRmsSpread(level, 0), r.cols, r.rows);
}

// Entry k is the RMS deviation over the mean after k halvings. Uncorrelated samples would lose
// half of it per step, so a slower fall shows noise that is correlated over distance.
void relativeRmsSpread(const float *region, float *scratch, float *out, int64_t cols, int64_t rows) {
  if (cols * rows < 4)
    return;
  float m0 = 0.0f;
  rowMean(region, &m0, cols * rows);
  const float *p = region;
  float *q = scratch;
  // The full-size mean m0 serves every step, and a zero mean stops the loop before the division. A
  // 9 x 9 region gives three entries (9 x 9, 4 x 4, 2 x 2); later entries keep what they held.
  for (int k = 0; k < 8 && cols * rows >= 4 && m0 != 0.0f; ++k) {
    float deviation = 0.0f;
    rowRmsDeviation(p, &deviation, cols * rows, m0);
    out[k] = deviation / m0;
    const int64_t halfCols = cols / 2;
    const int64_t halfRows = rows / 2;
    for (int64_t r = 0; r < halfRows; ++r)
      halveRowPair(p + 2 * r * cols, q + r * halfCols, cols);
    cols = halfCols;
    rows = halfRows;
    p = q;
    // The next level starts on a 16-byte boundary for the statistics kernels.
    q += (cols * rows + 3) & ~int64_t(3);
  }
}

// The minus sign marks a value as derived, not measured, and fabs lets a derived value be derived
// again: with ratio 0.5, 2 gives -1 and then -0.5. An unset value stays unset.
float derivedValue(float v, float ratio) {
  if (v == NoiseParameters::unsetValue)
    return v;
  return -(ratio * std::fabs(v));
}

namespace noisemeasure {

DirectionalLines *makeLineRecords(void *storage, int64_t count) {
  auto *records = static_cast<DirectionalLines *>(storage);
  for (int64_t i = 0; i < count; ++i)
    new (records + i) DirectionalLines();
  return records;
}

// The row pass has read all of src into tmp before dst is written, so dst may be src; tmp must
// differ from both.
void boxRowsColumns(const RowColumnLines &lines, const float *src, float *dst, float *tmp, int64_t r,
                    bool zeroOutside) {
  boxFilterAlongLines(*lines.rows, src, tmp, r, zeroOutside);
  boxFilterAlongLines(*lines.columns, tmp, dst, r, zeroOutside);
}

void smoothAlongDirection(const DirectionalLines &direction, const DirectionalLines *pair, int64_t pairRadius,
                          const float *src, float *dst, float *tmp, int64_t r) {
  if (pair == nullptr) {
    boxFilterAlongLines(direction, src, dst, r, true);
    return;
  }
  boxFilterAlongLines(direction, src, tmp, r, true);
  boxFilterAlongLines(*pair, tmp, dst, pairRadius, true);
}

} // namespace noisemeasure
