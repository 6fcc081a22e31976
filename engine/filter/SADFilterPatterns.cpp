// SADFilter pattern removal and the measurement of patterns and block-match ratios on noise samples.
#include "engine/filter/SADFilter.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/filter/SADRatioCosts.h"
#include "engine/foundation/ErrorLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace {

// Subtracts repeating lattice patterns from a plane and measures, on a noise sample, the pattern
// tables and ratio statistics the filter reads later. measurePlane searches a grid of blocks for
// offsets at which the image repeats, stores up to five tables with their strengths, and takes the
// patterns out of its copy before sampling block-match ratios. A removal step averages the pixels
// at a table's offsets and subtracts that average where its energy shows a real pattern. Steps
// read their size from the members width and height, so resize must come first. A strength of 0
// ends a level's pattern list.
constexpr uint64_t kTagStepPattern = 0x268439E;
constexpr uint64_t kTagStepEnergy = 0x268133E;
constexpr uint64_t kTagTiledCopies = 0x82BE02;
constexpr uint64_t kTagPatternSearch = 0x83A801;
constexpr uint64_t kTagRatioMeasurement = 0x84A8F2;
constexpr uint64_t kBadLevelId = 0x268439F;

constexpr int kAlignLog2 = 4;
constexpr int64_t kGuideMargin = 8;
// Box radii of the removal weight: the plane's 33 x 33 energy against the average's 5 x 5.
constexpr int64_t kPlaneEnergyRadius = 16;
constexpr int64_t kAverageEnergyRadius = 2;
// The removal weight maps the energy ratio 0.64 sqrt(n) -> 1 and 0.96 sqrt(n) -> 0: a pattern keeps
// its energy in the lattice average, noise loses a factor sqrt(n).
constexpr float kFullRemovalRatio = 0.64f;
constexpr float kNoRemovalRatio = 0.96f;
// Keeps the quotient finite where the average has no energy. The ratio then comes out large and
// the weight 0, or 0 when the plane has none either, where the average to subtract is 0 anyway.
constexpr float kEnergyBias = 0.000001f;

// Planes below 89 pixels on a side are measured on a 3 x 3 tiling, with a stricter threshold. The
// lower threshold is the smallest strength a measurement keeps.
constexpr int64_t kTileBelow = 89;
constexpr float kPatternThreshold = 0.1f;
constexpr float kSmallPatternThreshold = 0.15f;
constexpr int64_t kPatternIterations = 5;
constexpr int64_t kRemovalIterations = 8;
// The pattern grid keeps 24 pixels (the largest offset) plus a 32-pixel block from every border.
constexpr int64_t kGridBorder = 24;
// Two borders of 24 and the block of 32 take 80 pixels. With 81 the last block starts at w - 57 at
// the latest, so a shift by 24 still leaves it inside the plane.
constexpr int64_t kGridSpan = 81;
// A target only: measurePlane derives the number of positions from it and then spreads them
// evenly.
constexpr int64_t kGridSpacing = 24;
constexpr int64_t kPatternBlock = 32;
constexpr int64_t kPatternMargin = 8; // the pattern block's quarter
constexpr int64_t kPatternPicks = 12;
constexpr int64_t kPatternExclusion = 2;
// Compared with the blocks' rms deviation divided by sqrt(24), so blocks deviating by less than
// about 0.0049 count as flat.
constexpr float kMinBlockDeviation = 0.001f;
// sqrt(24) - 1: 24 equal blocks give strength 1, independent noise 0.
constexpr float kStrengthScale = 3.8989797f;
// Ratios are sampled every 8 pixels.
constexpr int64_t kRatioStep = 8;
constexpr float kRatioBias = 0.00001f;

// The stride counts bytes, so the row step is taken before the cast.
float *floatRow(const PaddedPlane &plane, int64_t y) {
  return reinterpret_cast<float *>(plane.data + y * plane.stride);
}

// The interior loops of the lattice average read displaced pixels without a bounds check, which
// holds only while both components of each offset stay within kMaxPatternOffset.
bool tableInRange(const int8_t *offsets, int64_t count) {
  for (int64_t i = 0; i < 2 * count; ++i)
    if (std::abs(int64_t(offsets[i])) > kMaxPatternOffset)
      return false;
  return true;
}

// Mean of p over the table's displaced pixels inside the plane, 0 when none is.
float borderMean(const float *p, int64_t w, int64_t h, int64_t x, int64_t y, const int8_t *offsets, int64_t n) {
  float sum = 0.0f;
  int64_t inside = 0;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t ox = x + offsets[2 * k];
    const int64_t oy = y + offsets[2 * k + 1];
    if (ox < 0 || ox >= w || oy < 0 || oy >= h)
      continue;
    sum += p[oy * w + ox];
    ++inside;
  }
  // Dividing by the pixels really summed keeps the level right at a border: with 10 of 24 inside,
  // the divisor is 10.
  return inside > 0 ? sum / float(inside) : 0.0f;
}

} // namespace

namespace sadfilter {

// Writes the mean of p over each pixel's displaced neighbours; the pixel itself counts only if the
// table holds (0, 0). The buffers must not overlap, because later pixels still read p at places
// already passed. The count must lie in 1 .. kPatternPairs, the size of delta.
void latticeAverageScalar(const float *p, float *a, int64_t w, int64_t h, const int8_t *offsets, int64_t count) {
  // Each (dx, dy) pair becomes one linear step: with w = 100, (3, -2) gives -197.
  int64_t delta[kPatternPairs];
  for (int64_t k = 0; k < count; ++k)
    delta[k] = int64_t(offsets[2 * k + 1]) * w + offsets[2 * k];
  const float inverse = 1.0f / float(count);
  // The clamps keep the three column ranges disjoint on narrow planes. If w is below twice the
  // reach, xb equals xa, the unchecked middle is empty and the two side loops cover the row
  // exactly once.
  const int64_t xa = std::min(kMaxPatternOffset, w);
  const int64_t xb = std::max(xa, w - kMaxPatternOffset);
  for (int64_t y = 0; y < h; ++y) {
    float *row = a + y * w;
    // Only rows at least the full reach away from top and bottom may use the linear steps
    // unchecked.
    const bool interiorRow = y >= kMaxPatternOffset && y < h - kMaxPatternOffset;
    if (!interiorRow) {
      for (int64_t x = 0; x < w; ++x)
        row[x] = borderMean(p, w, h, x, y, offsets, count);
      continue;
    }
    for (int64_t x = 0; x < xa; ++x)
      row[x] = borderMean(p, w, h, x, y, offsets, count);
    const float *line = p + y * w;
    for (int64_t x = xa; x < xb; ++x) {
      float sum = 0.0f;
      for (int64_t k = 0; k < count; ++k)
        sum += line[x + delta[k]];
      // The interior multiplies by the reciprocal while borderMean divides. The two can round
      // differently, so the vector form has to make the same choice in the same places.
      row[x] = sum * inverse;
    }
    for (int64_t x = xb; x < w; ++x)
      row[x] = borderMean(p, w, h, x, y, offsets, count);
  }
}

__attribute__((target("avx2"))) void latticeAverageAVX2(const float *p, float *a, int64_t w, int64_t h,
                                                        const int8_t *offsets, int64_t count) {
  // Eight pixels per step, each lane adding its displaced pixels in the table's order as the scalar
  // form does, so every output is the same float. Columns within the offsets' reach of a side keep
  // the checked mean.
  int64_t delta[kPatternPairs];
  for (int64_t k = 0; k < count; ++k)
    delta[k] = int64_t(offsets[2 * k + 1]) * w + offsets[2 * k];
  const float inverse = 1.0f / float(count);
  const __m256 inverseV = _mm256_set1_ps(inverse);
  const int64_t xa = std::min(kMaxPatternOffset, w);
  const int64_t xb = std::max(xa, w - kMaxPatternOffset);
  for (int64_t y = 0; y < h; ++y) {
    float *row = a + y * w;
    const bool interiorRow = y >= kMaxPatternOffset && y < h - kMaxPatternOffset;
    for (int64_t x = 0; x < xa; ++x)
      row[x] = borderMean(p, w, h, x, y, offsets, count);
    const float *line = p + y * w;
    if (interiorRow) {
      // Unaligned loads are needed, since the displacements put the reads at arbitrary columns.
      int64_t x = xa;
      for (; x + 8 <= xb; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int64_t k = 0; k < count; ++k)
          sum = _mm256_add_ps(sum, _mm256_loadu_ps(line + x + delta[k]));
        _mm256_storeu_ps(row + x, _mm256_mul_ps(sum, inverseV));
      }
      for (; x < xb; ++x) {
        float sum = 0.0f;
        for (int64_t k = 0; k < count; ++k)
          sum += line[x + delta[k]];
        row[x] = sum * inverse;
      }
    } else {
      // Between the side columns every displaced column is inside: only the rows decide, the same
      // ones for the whole row, in table order.
      int64_t kept[kPatternPairs];
      // Rows near the top or bottom drop the offsets that leave the plane once per row instead of
      // once per pixel.
      int64_t inside = 0;
      for (int64_t k = 0; k < count; ++k) {
        const int64_t oy = y + offsets[2 * k + 1];
        if (oy >= 0 && oy < h)
          kept[inside++] = delta[k];
      }
      // Divides as borderMean does, not by a reciprocal, to give the same float. It can be 0 when
      // no offset's row is inside, hence the tests on inside where results are stored.
      const float divisor = float(inside);
      const __m256 divisorV = _mm256_set1_ps(divisor);
      int64_t x = xa;
      for (; x + 8 <= xb; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int64_t k = 0; k < inside; ++k)
          sum = _mm256_add_ps(sum, _mm256_loadu_ps(line + x + kept[k]));
        _mm256_storeu_ps(row + x, inside > 0 ? _mm256_div_ps(sum, divisorV) : _mm256_setzero_ps());
      }
      for (; x < xb; ++x) {
        float sum = 0.0f;
        for (int64_t k = 0; k < inside; ++k)
          sum += line[x + kept[k]];
        row[x] = inside > 0 ? sum / divisor : 0.0f;
      }
    }
    for (int64_t x = xb; x < w; ++x)
      row[x] = borderMean(p, w, h, x, y, offsets, count);
  }
}

// Subtracts a weighted share of the average a. s1 is the smoothed energy of the plane and s2 that
// of the average: a low ratio means the average kept its energy, as a pattern does. The weight
// falls linearly from 1 at full to 0 at none, then factor scales it. The removed plane is added
// to, not overwritten, so successive steps sum up in it.
void removeWeightedPatternScalar(const float *input, const float *a, const float *s1, const float *s2, float *output,
                                 float *removed, int64_t n, float full, float none, float factor) {
  for (int64_t i = 0; i < n; ++i) {
    // The absolute value keeps the root defined if a smoothed energy comes out slightly below 0.
    const float ratio = std::sqrt(std::fabs(s1[i])) / (std::sqrt(std::fabs(s2[i])) + kEnergyBias);
    const float weight = (ratio <= full ? 1.0f : (ratio >= none ? 0.0f : (none - ratio) / (none - full))) * factor;
    const float part = a[i] * weight;
    if (removed != nullptr)
      removed[i] += part;
    output[i] = input[i] - part;
  }
}

__attribute__((target("avx2"))) void removeWeightedPatternAVX2(const float *input, const float *a, const float *s1,
                                                               const float *s2, float *output, float *removed,
                                                               int64_t n, float full, float none, float factor) {
  // The scalar form's operations per pixel (square roots and quotients are exact in either); a NaN
  // ratio passes both comparisons as there and takes the quotient.
  const __m256 fullV = _mm256_set1_ps(full), noneV = _mm256_set1_ps(none), span = _mm256_set1_ps(none - full);
  const __m256 bias = _mm256_set1_ps(kEnergyBias), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 factorV = _mm256_set1_ps(factor);
  // Masking out the sign bit is the vector form of fabs.
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e1 = _mm256_and_ps(_mm256_loadu_ps(s1 + i), magnitude);
    const __m256 e2 = _mm256_and_ps(_mm256_loadu_ps(s2 + i), magnitude);
    const __m256 ratio = _mm256_div_ps(_mm256_sqrt_ps(e1), _mm256_add_ps(_mm256_sqrt_ps(e2), bias));
    // The quotient is computed for all lanes and then overridden at both ends. The blend to 1
    // comes last, matching the scalar form, which tests full first.
    __m256 weight = _mm256_div_ps(_mm256_sub_ps(noneV, ratio), span);
    weight = _mm256_blendv_ps(weight, zero, _mm256_cmp_ps(ratio, noneV, _CMP_GE_OQ));
    weight = _mm256_blendv_ps(weight, one, _mm256_cmp_ps(ratio, fullV, _CMP_LE_OQ));
    weight = _mm256_mul_ps(weight, factorV);
    const __m256 part = _mm256_mul_ps(_mm256_loadu_ps(a + i), weight);
    if (removed != nullptr)
      _mm256_storeu_ps(removed + i, _mm256_add_ps(_mm256_loadu_ps(removed + i), part));
    _mm256_storeu_ps(output + i, _mm256_sub_ps(_mm256_loadu_ps(input + i), part));
  }
  // The remaining n % 8 pixels take the scalar path: of 20 pixels, 16 go through the loop and 4
  // through here.
  removeWeightedPatternScalar(input + i, a + i, s1 + i, s2 + i, output + i, removed != nullptr ? removed + i : nullptr,
                              n - i, full, none, factor);
}

void removeWeightedPattern(const float *input, const float *a, const float *s1, const float *s2, float *output,
                           float *removed, int64_t n, float full, float none, float factor) {
  if (blockkernels::useAVX2())
    removeWeightedPatternAVX2(input, a, s1, s2, output, removed, n, full, none, factor);
  else
    removeWeightedPatternScalar(input, a, s1, s2, output, removed, n, full, none, factor);
}

void latticeAverage(const float *p, float *a, int64_t w, int64_t h, const int8_t *offsets, int64_t count) {
  if (blockkernels::useAVX2())
    latticeAverageAVX2(p, a, w, h, offsets, count);
  else
    latticeAverageScalar(p, a, w, h, offsets, count);
}

} // namespace sadfilter

float patternRemovalFactor(float strength) {
  // Every strength a measurement keeps removes in full; one below (only a file brings it) removes in
  // proportion, so that a strength next to 0 removes next to nothing. NaN removes nothing.
  if (strength >= kPatternThreshold)
    return 1.0f;
  // For example, 0.05 gives a factor of 0.5.
  return strength > 0.0f ? strength / kPatternThreshold : 0.0f;
}

// Applies one offset table to the whole plane. Input and output may be the same buffer, because
// the average and both energies are finished in separate planes before the output is written. The
// removed plane may be null.
void SADFilter::removePatternStep(const float *input, float *output, float *removed, const int8_t *offsets,
                                  int64_t count, float factor) {
  const int64_t w = width;
  const int64_t h = height;
  const int64_t np = w * h;
  // A table from outside may hold offsets beyond the interior's reach; it is not applied.
  if (count <= 0 || count > kPatternPairs || !tableInRange(offsets, count)) {
    // A refused table still has to deliver the plane, so output receives the input unchanged and
    // removed stays as it was.
    if (output != input)
      std::memmove(output, input, size_t(np) * sizeof(float));
    return;
  }
  MemStackFrame local(stack);
  FramePopGuard<MemStackFrame> guard(local);
  float *a;
  local.push(kTagStepPattern, {{&a, np * 4}});
  float *s1, *s2, *s3;
  // s3 is only working space for the two box filters.
  local.push(kTagStepEnergy, {{&s1, np * 4}, {&s2, np * 4}, {&s3, np * 4}});

  sadfilter::latticeAverage(input, a, w, h, offsets, count);

  squareRow(input, s1, np);
  sadfilter::boxFilterRowsThenColumns(*stack, kTagStepEnergy, s1, s1, s3, w, h, kPlaneEnergyRadius);
  squareRow(a, s2, np);
  sadfilter::boxFilterRowsThenColumns(*stack, kTagStepEnergy, s2, s2, s3, w, h, kAverageEnergyRadius);
  // With 24 offsets the root is 4.899, so ratios up to 3.135 remove in full and ratios from 4.703
  // remove nothing. A ratio of 3.919 lies halfway and gives weight 0.5.
  const float root = std::sqrt(float(count));
  sadfilter::removeWeightedPattern(input, a, s1, s2, output, removed, np, kFullRemovalRatio * root,
                                   kNoRemovalRatio * root, factor);
}

// Applies a level's tables one after another, each to the result of the one before, up to the
// first strength that is not positive. Output may be the input, but scratch must be a separate
// plane of the same size.
void SADFilter::removePatterns(const float *input, float *output, int64_t level, float *removed, float *scratch,
                               const SADMeasurements &measurements) {
  if (level < 0 || level > 4)
    fatalAssertion("SAD pattern level out of range", kBadLevelId, 0);
  const int64_t np = width * height;
  // The steps accumulate into removed, so it has to start at 0, and it does so even if no pattern
  // follows.
  if (removed != nullptr)
    std::memset(removed, 0, size_t(np) * sizeof(float));
  const float *strengths = measurements.patternStrengths[level];
  // Written as a negated comparison so that a NaN strength also counts as no pattern.
  if (!(strengths[0] > 0.0f)) {
    if (output != input)
      std::memmove(output, input, size_t(np) * sizeof(float));
    return;
  }
  removePatternStep(input, scratch, removed, measurements.patternOffsets[level][0], kPatternPairs,
                    patternRemovalFactor(strengths[0]));
  float *last = scratch;
  for (int64_t i = 1; i < kRemovalIterations && strengths[i] > 0.0f; ++i) {
    // The two buffers alternate so that a step reads one and writes the other: the first result is
    // in scratch, the second in output, the third in scratch again.
    float *next = last == scratch ? output : scratch;
    removePatternStep(last, next, removed, measurements.patternOffsets[level][i], kPatternPairs,
                      patternRemovalFactor(strengths[i]));
    last = next;
  }
  // After an odd number of steps the result sits in scratch and must be copied over.
  if (last != output)
    std::memcpy(output, last, size_t(np) * sizeof(float));
}

// Fills one level's pattern strengths and offsets and, for both block scales, the median and upper
// quantile of the match ratio. The guide steers the search, while the ratios come from the
// measured plane once its patterns are gone. The filter is resized to the plane measured here, and
// nothing at the end puts an earlier size back.
void SADFilter::measurePlane(const float *measured, const float *guide, int64_t planeWidth, int64_t planeHeight,
                             int64_t level, SADMeasurements &measurements) {
  if (level < 0 || level > 4)
    fatalAssertion("SAD measurement level out of range", kBadLevelId, 0);
  const int64_t side = std::min(planeWidth, planeHeight);
  // Three tiles must leave room for the grid. A side of 27 gives 23 and returns with the
  // measurements untouched; 28 gives 24 and goes on with a tiled side of 84.
  if ((3 * side - 35) / 2 < kGridBorder)
    return;
  // One short side is enough to tile both axes: 60 x 200 becomes 180 x 600.
  const bool small = planeWidth < kTileBelow || planeHeight < kTileBelow;
  const int64_t w = small ? 3 * planeWidth : planeWidth;
  const int64_t h = small ? 3 * planeHeight : planeHeight;
  // Resize before anything is pushed: the normalisation planes must sit below this call's pushes.
  resize(w, h);
  const int64_t np = w * h;

  MemStackFrame work(stack);
  FramePopGuard<MemStackFrame> guard(work);
  float *p, *q;
  work.push(kTagTiledCopies, {{&p, np * 4}, {&q, np * 4}});
  // The measured plane stays the caller's: patterns are removed from a copy.
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x0 = 0; x0 < w; x0 += planeWidth) {
      // Rows wrap around: in a sample 60 rows high, tiled row 130 repeats row 10.
      const int64_t sy = y % planeHeight;
      std::memcpy(p + y * w + x0, measured + sy * planeWidth, size_t(planeWidth) * 4);
      std::memcpy(q + y * w + x0, guide + sy * planeWidth, size_t(planeWidth) * 4);
    }

  float *gf, *tmp, *average;
  PaddedPlane bytes;
  initPaddedPlane(bytes, w, h, kGuideMargin, 1, kAlignLog2);
  uint8_t *bytesBuffer;
  const SADFilterStatics &statics = sadFilterStatics();
  const SADScaleTables &pattern = statics.pattern;
  uint32_t *costs;
  work.push(kTagPatternSearch, {{&gf, np * 4}, {&tmp, np * 4}, {&average, kPatternBlock * kPatternBlock * 4},
                                {&bytesBuffer, bytes.bufferSize}, {&costs, pattern.count1 * 4}});
  setPaddedPlaneBuffer(bytes, bytesBuffer);
  // The search image is the guide plus its own 3 x 3 mean, built the same way as in filterPlane.
  sadfilter::boxFilterRowsThenColumns(*stack, kTagPatternSearch, q, gf, tmp, w, h, 1);
  addRows(gf, q, gf, np);

  // Or-ing with 3 gives at least three positions, so the divisions by nx - 1 and ny - 1 never
  // divide by 0. For w = 512, 431 / 24 = 17 becomes 19, the step is 431 / 18 = 23, and the blocks
  // start at 24 .. 438.
  const int64_t nx = ((w - kGridSpan) / kGridSpacing) | 3;
  const int64_t ny = ((h - kGridSpan) / kGridSpacing) | 3;
  const int64_t stepX = (w - kGridSpan) / (nx - 1);
  const int64_t stepY = (h - kGridSpan) / (ny - 1);
  float *strengths = measurements.patternStrengths[level];
  const float threshold = small ? kSmallPatternThreshold : kPatternThreshold;
  const int64_t strideBytes = w * 4;
  // Each pass looks for the strongest pattern left in gf, then removes it there so that the next
  // pass can find a weaker one.
  for (int64_t it = 0; it < kPatternIterations; ++it) {
    // The bytes are made anew in each pass, since the previous one changed gf. They serve the
    // integer block costs only; the strength is computed on the floats.
    planeToGuideBytes(gf, w, bytes);
    mirrorPlaneBorders(bytes, kPatternMargin);
    // Stays 0 when no grid position qualifies, which then ends the search below.
    strengths[it] = 0.0f;
    for (int64_t gy = 0; gy < ny; ++gy)
      for (int64_t gx = 0; gx < nx; ++gx) {
        const int64_t x = kGridBorder + gx * stepX;
        const int64_t y = kGridBorder + gy * stepY;
        const uint8_t *block = bytes.data + y * bytes.stride + x;
        // The offsets inside are measured four at a time, sharing the block's rows.
        int64_t pending[4];
        const uint8_t *displaced[4];
        int64_t waiting = 0;
        for (int64_t i = 0; i < pattern.count1; ++i) {
          const int64_t ox = x + pattern.dx1[i];
          const int64_t oy = y + pattern.dy1[i];
          const bool inside = ox >= -kPatternMargin && ox <= w - kGridBorder && oy >= -kPatternMargin &&
                              oy <= h - kGridBorder;
          if (!inside) {
            // The slot must be filled even without a measurement, because selectCandidates goes
            // through the whole cost array.
            costs[i] = kInvalidCost;
            continue;
          }
          pending[waiting] = i;
          displaced[waiting] = block + pattern.dy1[i] * bytes.stride + pattern.dx1[i];
          if (++waiting == 4) {
            uint32_t sums[4];
            SAD32x4(block, displaced, bytes.stride, sums);
            for (int64_t n = 0; n < 4; ++n)
              costs[pending[n]] = sums[n];
            waiting = 0;
          }
        }
        // Up to three offsets are left over when the number inside is not a multiple of four.
        for (int64_t n = 0; n < waiting; ++n)
          costs[pending[n]] = SAD32(block, displaced[n], bytes.stride);
        int8_t table[2 * kPatternPairs];
        uint32_t bestSum = 0;
        uint32_t worstSum = 0;
        if (selectCandidates(costs, table, kPatternPicks, 0, pattern.radius1, kPatternExclusion, bestSum, worstSum,
                             pattern.dx1, pattern.dy1, pattern.count1) < kPatternPicks)
          continue;
        // A lattice repeats in both directions, so each pick also enters negated: (5, -3) in slot
        // 0 puts (-5, 3) in slot 12. The twelve picks thus fill all 24 pairs.
        for (int64_t k = 0; k < kPatternPicks; ++k) {
          table[2 * (k + kPatternPicks)] = int8_t(-table[2 * k]);
          table[2 * (k + kPatternPicks) + 1] = int8_t(-table[2 * k + 1]);
        }
        // Sums the variances of the 24 displaced blocks.
        float deviations = 0.0f;
        std::memset(average, 0, kPatternBlock * kPatternBlock * 4);
        for (int64_t k = 0; k < kPatternPairs; ++k) {
          const float *b = gf + (y + table[2 * k + 1]) * w + x + table[2 * k];
          const float mean = blockSum32Floats(b, strideBytes) / float(kPatternBlock * kPatternBlock);
          const float sd = blockRmsDeviation32(b, strideBytes, mean);
          deviations += sd * sd;
          for (int64_t r = 0; r < kPatternBlock; ++r)
            addRows(average + r * kPatternBlock, b + r * w, average + r * kPatternBlock, kPatternBlock);
        }
        // The deviation the averaged block would have if the blocks were independent. With 24
        // blocks of deviation sd it is sd / sqrt(24).
        const float o = std::sqrt(deviations) / float(kPatternPairs);
        // The negated test also rejects NaN, and flat blocks would make the quotient below
        // meaningless.
        if (!(o >= kMinBlockDeviation))
          continue;
        scaleRow(average, average, kPatternBlock * kPatternBlock, 1.0f / float(kPatternPairs));
        float mean = 0.0f;
        float sdA = 0.0f;
        rowMean(average, &mean, kPatternBlock * kPatternBlock);
        rowRmsDeviation(average, &sdA, kPatternBlock * kPatternBlock, mean);
        // If the blocks are equal, sdA is sd and the quotient sqrt(24), giving 1. For independent
        // blocks sdA is close to o, giving about 0.
        const float strength = (sdA / o - 1.0f) / kStrengthScale;
        // The comparison is strict, so on a tie the first grid position keeps its table.
        if (strength > strengths[it]) {
          strengths[it] = strength;
          std::memcpy(measurements.patternOffsets[level][it], table, sizeof table);
        }
      }
    // A pass also ends the list when it is stronger than the one before: 0.4, 0.25, 0.3 is stored
    // as 0.4, 0.25, 0. The table of the rejected pass stays behind but is not read, as its
    // strength is 0.
    if (strengths[it] < threshold || (it > 0 && strengths[it] > strengths[it - 1])) {
      strengths[it] = 0.0f;
      break;
    }
    // The search removes each pattern it finds in full, whatever its strength.
    removePatternStep(gf, gf, nullptr, measurements.patternOffsets[level][it], kPatternPairs, 1.0f);
  }
  if (strengths[0] > 0.0f)
    removePatterns(p, p, level, nullptr, tmp, measurements);

  // Ratio spread of both scales on the pattern-free sample.
  const int64_t ratioCols = (w + kRatioStep - 1) / kRatioStep;
  // Rounded up, so a height of 100 gives 13 rows, the last of them at 96 before it is moved
  // inwards.
  const int64_t ratioRows = (h + kRatioStep - 1) / kRatioStep;
  const int64_t cells = ratioCols * ratioRows;
  PaddedPlane f1, f2;
  initPaddedPlane(f1, w, h, kGuideMargin, 4, kAlignLog2);
  copyPaddedPlane(f2, f1);
  uint8_t *f1Buffer, *f2Buffer;
  int8_t *lists, *list;
  int32_t *sectors;
  float *ratios;
  uint32_t *rowCosts;
  uint16_t *ring;
  int64_t *xs, *ys;
  // The ring and row costs serve the sector searches too: their blocks are no closer than the cells.
  const int64_t maxCount =
      std::max({statics.scale1.count1, statics.scale1.count2, statics.scale2.count1, statics.scale2.count2});
  // Both scales share one ring, so it takes the larger demand.
  const int64_t ringEntries =
      std::max(RatioCostRows::ringEntries(sadScaleParameters[0].blockSize, maxCount, ratioCols),
               RatioCostRows::ringEntries(sadScaleParameters[1].blockSize, maxCount, ratioCols));
  work.push(kTagRatioMeasurement,
            {{&f1Buffer, f1.bufferSize}, {&f2Buffer, f2.bufferSize}, {&lists, cells * kCellListBytes},
             {&list, kCellListBytes}, {&sectors, cells * 4}, {&ratios, cells * 4},
             {&rowCosts, ratioCols * maxCount * 4}, {&ring, ringEntries * 2}, {&xs, ratioCols * 8},
             {&ys, ratioRows * 8}});
  setPaddedPlaneBuffer(f1, f1Buffer);
  setPaddedPlaneBuffer(f2, f2Buffer);
  for (int si = 0; si < 2; ++si) {
    const SADScaleParameters &scale = sadScaleParameters[si];
    const int64_t idx = scale.scaleIndex;
    const SADScaleTables &tables = *statics.scaleTables[idx];
    const int64_t bs = scale.blockSize;
    const int64_t u = bs / 2;
    const int64_t qm = bs / 4;
    // Has to be repeated per scale, because the bytes are overwritten with the averaged plane
    // further down. By now gf has lost the patterns found.
    planeToGuideBytes(gf, w, bytes);
    findSectorCandidates(bytes, lists, sectors, scale, ring, rowCosts);
    importPlaneRows(f1, p);
    sadfilter::accumulateLists(f1, f2, lists, nullptr, scale.listACount, scale, tables, sectorNorm[idx]);
    // f2 has padded rows, so its stride is passed in floats, not bytes.
    planeToGuideBytes(floatRow(f2, 0), f2.stride / 4, bytes);
    mirrorPlaneBorders(bytes, qm);
    const int64_t picks = scale.listBCount - 1;
    // Cells start a quarter block before their position, and those too near the end are pulled
    // back. With h = 100 and a block of 16, the cell at 96 moves to 92 and starts at 88, so it
    // ends at 104, just within the mirrored margin of 4.
    for (int64_t k = 0; k < ratioRows; ++k)
      ys[k] = (h - kRatioStep * k < u ? h - u : kRatioStep * k) - qm;
    for (int64_t j = 0; j < ratioCols; ++j)
      xs[j] = (w - kRatioStep * j < u ? w - u : kRatioStep * j) - qm;
    // The cells lie 8 pixels apart and overlap: their costs come a row at a time from shared sums.
    RatioCostRows costRows(bytes, width, height, bs, kRatioStep, scale.sadKernel, tables.dx2, tables.dy2, tables.count2,
                           xs, ratioCols, ys, ratioRows, ring);
    for (int64_t k = 0; k < ratioRows; ++k) {
      costRows.row(k, rowCosts);
      for (int64_t j = 0; j < ratioCols; ++j) {
        uint32_t bestSum = 0;
        uint32_t worstSum = 0;
        selectCandidates(rowCosts + j * tables.count2, list, picks, scale.worstCount, scale.structureSearchRadius,
                         1, bestSum, worstSum, tables.dx2, tables.dy2, tables.count2);
        // Mean of the worst costs over mean of the best. Four best costs summing to 400 and eight
        // worst summing to 1600 give 4 * 1600 / 400 / 8 = 2; values near 1 mean no offset matches
        // better than the rest.
        ratios[k * ratioCols + j] =
            float(picks) * float(worstSum) / (float(bestSum) + kRatioBias) / float(scale.worstCount);
      }
    }
    // filterPlane places its structure thresholds relative to these two quantiles, so both must
    // come from the same ratios.
    measurements.ratioMedians[idx][level] = rowQuantile(ratios, true, 1, cells, scale.medianQuantile);
    measurements.ratioUpperQuantiles[idx][level] = rowQuantile(ratios, true, 1, cells, scale.upperQuantile);
  }
}
