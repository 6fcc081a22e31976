// Direction set table, construction of digital lines, and box filtering along rows, columns and
// slanted lines.
#include "engine/filter/DirectionalLines.h"

#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <vector>

namespace {

// The exact angles as doubles; each converts to the float nearest the exact value.
constexpr float kAtan1_4 = float(0.24497866312686414);
constexpr float kAtan1_2 = float(0.4636476090008061);
constexpr float kAtan3_4 = float(0.6435011087932844);
constexpr float kPi_4 = float(0.7853981633974483);
constexpr float kAtan4_3 = float(0.9272952180016122);
constexpr float kAtan2 = float(1.1071487177940904);
constexpr float kAtan4 = float(1.3258176636680326);
constexpr float kPi_2 = float(1.5707963267948966);
constexpr float kPiMinusAtan4 = float(1.8157749899217606);
constexpr float kPiMinusAtan2 = float(2.0344439357957027);
constexpr float kPiMinusAtan4_3 = float(2.214297435588181);
constexpr float k3Pi_4 = float(2.356194490192345);
constexpr float kPiMinusAtan3_4 = float(2.498091544796509);
constexpr float kPiMinusAtan1_2 = float(2.677945044588987);
constexpr float kPiMinusAtan1_4 = float(2.896613990462929);
constexpr float kPi = float(3.141592653589793);

constexpr DirectionScale kNoScale = {0, 0, 0, 0.0f, 0, 0};
constexpr DirectionScale kScaleB = {6, 2, 12, 0.053f, 24, 6};

// Sets 3 and 4 share the sixteen directions, their pairs and scales A and B.
constexpr DirectionSet makeD16Set(const DirectionScale &scaleC, uint8_t sadMeasure, int64_t levelRectMargin) {
  // clang-format off
  return DirectionSet{
      1, 0.5f, 16,
      {0.0f, kAtan1_4, kAtan1_2, kAtan3_4, kPi_4, kAtan4_3, kAtan2, kAtan4,
       kPi_2, kPiMinusAtan4, kPiMinusAtan2, kPiMinusAtan4_3, k3Pi_4, kPiMinusAtan3_4, kPiMinusAtan1_2, kPiMinusAtan1_4},
      {0, 0, 0, 4, 4, 4, 8, 8, 8, 8, 8, 12, 12, 12, 0, 0},
      {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2},
      {{4, 1, 8, 0.08f, 16, 4}, kScaleB, scaleC},
      4, 1, 36, 6, sadMeasure, levelRectMargin};
  // clang-format on
}

// Fatal assertion codes of the places below.
constexpr uint64_t kStepsOverflowId = 0xD1C3A512;
constexpr uint64_t kLinesOverflowId = 0xD1C3A513;
constexpr uint64_t kAngleRangeId = 0xD1C3A514;

} // namespace

// Each entry: refineResidual, spatialFactor, directionCount; angles; pairDirection; pairRadius;
// scales A, B, C; residualRadius, residualTwoPass, residualMinBlocks, residualMargin, sadMeasure,
// levelRectMargin.
// clang-format off
const DirectionSet directionSets[5] = {
    {0, 1.0f, 0,
     {},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {},
     {kNoScale, kNoScale, kNoScale},
     0, 0, 0, 0, 0, 2},
    {0, 1.0f, 4,
     {0.0f, kPi_2, kPi_4, k3Pi_4},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {1, 1, 1, 1},
     {{4, 1, 8, 0.08f, 6, 4}, kNoScale, kNoScale},
     0, 0, 0, 0, 0, 4},
    {0, 1.0f, 8,
     {0.0f, kPi_2, kPi_4, k3Pi_4, kAtan1_2, kPiMinusAtan2, kAtan2, kPiMinusAtan1_2},
     {-1, -1, -1, -1, 0, 1, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {{4, 1, 8, 0.08f, 8, 4}, kNoScale, kNoScale},
     4, 0, 16, 4, 0, 4},
    makeD16Set(kNoScale, 0, 8),
    makeD16Set({12, 2, 24, 0.026f, 48, 12}, 1, 32),
};
// clang-format on

DirectionalLines::DirectionalLines()
    : stepCount(0), lineCount(0), width(0), height(0), angle(0.0f), horizontal(0), vertical(0) {}

DirectionalLines::DirectionalLines(int64_t planeWidth, int64_t planeHeight, float planeAngle) : DirectionalLines() {
  init(planeWidth, planeHeight, planeAngle);
}

float directionalLineSlope(float angle, bool &shallow, bool &mirrored) {
  mirrored = angle > kPi_2;
  const float thetaPrime = mirrored ? kPi - angle : angle;
  // Compared in double, so the tables' float pi/4 (just above pi/4) takes the steep case.
  shallow = double(thetaPrime) <= 0.7853981633974483;
  return shallow ? std::tan(thetaPrime) : std::tan(kPi_2 - thetaPrime);
}

void DirectionalLines::init(int64_t planeWidth, int64_t planeHeight, float planeAngle) {
  width = planeWidth;
  height = planeHeight;
  angle = planeAngle;
  stepCount = 0;
  lineCount = 0;
  horizontal = 0;
  vertical = 0;
  if (std::fabs(double(planeAngle)) < 0.01) {
    horizontal = 1;
    return;
  }
  if (std::fabs(double(kPi_2 - planeAngle)) < 0.01) {
    vertical = 1;
    return;
  }
  // Outside [0, pi] (or NaN) the steps would not be monotone and the lines would leave the plane.
  if (!(planeAngle >= 0.0f && planeAngle <= kPi))
    fatalAssertion("Directional lines angle out of range!", kAngleRangeId, 0);
  if (planeWidth <= 0 || planeHeight <= 0)
    return;

  bool shallow = false;
  bool mirrored = false;
  const float t = directionalLineSlope(planeAngle, shallow, mirrored);
  const int64_t steps = shallow ? planeWidth : planeHeight;
  const int64_t across = shallow ? planeHeight : planeWidth;
  if (steps > kMaxSteps)
    fatalAssertion("Directional lines steps overflow!", kStepsOverflowId, 0);

  int32_t d[kMaxSteps];
  for (int64_t i = 0; i < steps; ++i)
    d[i] = int32_t(std::nearbyint(float(i) * t + 0.26f)); // nearest, ties to even
  const int64_t dLast = d[steps - 1];
  if (across + dLast > kMaxLines)
    fatalAssertion("Directional lines overflow!", kLinesOverflowId, 0);

  // firstAt[v]: the first step whose d reaches v (d starts at 0 and grows by 0 or 1 a step).
  int32_t firstAt[kMaxSteps + 1];
  int64_t reached = 0;
  firstAt[0] = 0;
  for (int64_t i = 1; i < steps; ++i)
    while (reached < d[i])
      firstAt[++reached] = int32_t(i);

  const int64_t stride = shallow ? planeWidth : 1; // plane offset of one step across the lines
  const int64_t along = shallow ? 1 : planeWidth;  // plane offset of one step along the major axis
  for (int64_t i = 0; i < steps; ++i) {
    const int64_t step = mirrored ? steps - 1 - i : i;
    stepOffsets[i] = int32_t(d[i] * stride + step * along);
  }
  stepCount = steps;
  lineCount = across + dLast;
  for (int64_t k = 0; k < lineCount; ++k) {
    // Line k runs through the row (shallow) or column (steep) offset o = k - dLast at step 0.
    const int64_t o = k - dLast;
    const int64_t first = o >= 0 ? 0 : firstAt[-o];
    // The last step with o + d < across: just before d first reaches across - o.
    const int64_t last = (across - o > dLast) ? steps - 1 : firstAt[across - o] - 1;
    lines[k] = {int32_t(o * stride), int32_t(first), int32_t(last - first + 1)};
  }
}

namespace {

// Window sums of a line whose window is longer than the line: every output sums the in-line
// samples directly and adds the repeated end samples (or zeros) for the positions outside.
void directLine(const float *src, float *dst, int64_t stride, int64_t length, int64_t n, bool zeroOutside) {
  const float w = 1.0f / float(2 * n + 1);
  const float p = zeroOutside ? 0.0f : src[0];
  const float q = zeroOutside ? 0.0f : src[(length - 1) * stride];
  for (int64_t j = 0; j < length; ++j) {
    const int64_t lo = j - n;
    const int64_t hi = j + n;
    float s = 0.0f;
    for (int64_t k = std::max<int64_t>(lo, 0); k <= std::min(hi, length - 1); ++k)
      s += src[k * stride];
    if (lo < 0)
      s += float(-lo) * p;
    if (hi > length - 1)
      s += float(hi - (length - 1)) * q;
    dst[j * stride] = s * w;
  }
}

bool aligned16(const void *p) {
  return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

void filterRows(const float *src, float *dst, int64_t w, int64_t h, int64_t n, bool zeroOutside) {
  if (2 * n >= w) {
    for (int64_t y = 0; y < h; ++y)
      directLine(src + y * w, dst + y * w, 1, w, n, zeroOutside);
    return;
  }
  // The three-tap kernel reads aligned rows: every row is when the plane is and w is a multiple of 4.
  if (n == 1 && w % 4 == 0 && w >= 12 && aligned16(src) && aligned16(dst)) {
    for (int64_t y = 0; y < h; ++y)
      threeTapMeanRow(src + y * w, dst + y * w, w, zeroOutside);
    return;
  }
  boxFilterRows(src, dst, w, h, n, zeroOutside);
}

void filterColumns(const float *src, float *dst, int64_t w, int64_t h, int64_t n, bool zeroOutside) {
  if (2 * n >= h) {
    for (int64_t x = 0; x < w; ++x)
      directLine(src + x, dst + x, w, h, n, zeroOutside);
    return;
  }
  boxFilterColumns(src, dst, w, h, n, zeroOutside);
}

/// The divisors of the slanted windows: a window holds at most 2n + 1 in-line samples and at most
/// a whole line of at most kMaxSteps samples.
struct SlantedDivisors {
  explicit SlantedDivisors(int64_t n) : maxCount(std::min<int64_t>(2 * n + 1, DirectionalLines::kMaxSteps)) {
    for (int64_t c = 1; c <= maxCount; ++c)
      reciprocal[c] = 1.0f / float(c);
    fullWindow = 1.0f / float(2 * n + 1);
  }
  int64_t maxCount;
  float reciprocal[DirectionalLines::kMaxSteps + 1];
  float fullWindow;
};

// One slanted line: a running window sum, each sum in line order.
void slantedLine(const DirectionalLines &lines, int64_t k, const float *src, float *dst, int64_t n, bool zeroOutside,
                 const SlantedDivisors &divisors) {
  float in[DirectionalLines::kMaxSteps];
  float out[DirectionalLines::kMaxSteps];
  const DirectionalLine &line = lines.lines[k];
  const int32_t *offsets = lines.stepOffsets + line.firstStep;
  const int64_t length = line.length;
  for (int64_t m = 0; m < length; ++m)
    in[m] = src[line.start + offsets[m]];

  // Window sum of position 0: the samples 0 .. min(n, length - 1).
  const int64_t firstEnd = std::min(n, length - 1);
  float s = in[0];
  for (int64_t m = 1; m <= firstEnd; ++m)
    s += in[m];
  for (int64_t m = 0; m < length; ++m) {
    if (zeroOutside) {
      out[m] = s * divisors.fullWindow;
    } else {
      const int64_t count = std::min(m + n, length - 1) - std::max<int64_t>(m - n, 0) + 1;
      out[m] = s * divisors.reciprocal[count];
    }
    if (m + n + 1 < length)
      s += in[m + n + 1];
    if (m - n >= 0)
      s -= in[m - n];
  }
  for (int64_t m = 0; m < length; ++m)
    dst[line.start + offsets[m]] = out[m];
}

inline __m128 selectLanes(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Four neighbouring slanted lines at once, one per lane. Each lane makes exactly the additions,
// subtractions and products of slantedLine in the same order; an addition that its line would not
// make leaves the lane unchanged, and the positions past a lane's length are never stored.
void slantedLines4(const DirectionalLines &lines, int64_t k, const float *src, float *dst, int64_t n, bool zeroOutside,
                   const SlantedDivisors &divisors) {
  alignas(16) float in[4 * DirectionalLines::kMaxSteps];
  alignas(16) float out[4 * DirectionalLines::kMaxSteps];
  int64_t length[4];
  int64_t maxLength = 0, minLength = DirectionalLines::kMaxSteps;
  for (int l = 0; l < 4; ++l) {
    length[l] = lines.lines[k + l].length;
    maxLength = std::max(maxLength, length[l]);
    minLength = std::min(minLength, length[l]);
  }
  for (int l = 0; l < 4; ++l) {
    const DirectionalLine &line = lines.lines[k + l];
    const int32_t *offsets = lines.stepOffsets + line.firstStep;
    const float *base = src + line.start;
    int64_t m = 0;
    for (; m < length[l]; ++m)
      in[4 * m + l] = base[offsets[m]];
    for (; m < maxLength; ++m)
      in[4 * m + l] = 0.0f;
  }
  const __m128i lengths = _mm_set_epi32(int32_t(length[3]), int32_t(length[2]), int32_t(length[1]), int32_t(length[0]));
  auto below = [&](int64_t m) { return _mm_castsi128_ps(_mm_cmplt_epi32(_mm_set1_epi32(int32_t(m)), lengths)); };

  __m128 s = _mm_load_ps(in);
  for (int64_t m = 1; m <= std::min(n, maxLength - 1); ++m) {
    const __m128 sum = _mm_add_ps(s, _mm_load_ps(in + 4 * m));
    s = m < minLength ? sum : selectLanes(below(m), sum, s);
  }
  const __m128 fullWindow = _mm_set1_ps(zeroOutside ? divisors.fullWindow : divisors.reciprocal[divisors.maxCount]);
  for (int64_t m = 0; m < maxLength; ++m) {
    __m128 scale = fullWindow;
    if (!zeroOutside && (m - n < 0 || m + n > minLength - 1)) {
      float r[4];
      for (int l = 0; l < 4; ++l) {
        const int64_t count = std::min(m + n, length[l] - 1) - std::max<int64_t>(m - n, 0) + 1;
        r[l] = count >= 1 ? divisors.reciprocal[count] : 0.0f;
      }
      scale = _mm_set_ps(r[3], r[2], r[1], r[0]);
    }
    _mm_store_ps(out + 4 * m, _mm_mul_ps(s, scale));
    const int64_t next = m + n + 1;
    if (next < maxLength) {
      const __m128 sum = _mm_add_ps(s, _mm_load_ps(in + 4 * next));
      s = next < minLength ? sum : selectLanes(below(next), sum, s);
    }
    if (m - n >= 0)
      s = _mm_sub_ps(s, _mm_load_ps(in + 4 * (m - n)));
  }
  for (int l = 0; l < 4; ++l) {
    const DirectionalLine &line = lines.lines[k + l];
    const int32_t *offsets = lines.stepOffsets + line.firstStep;
    float *base = dst + line.start;
    for (int64_t m = 0; m < length[l]; ++m)
      base[offsets[m]] = out[4 * m + l];
  }
}

// The window sums of position 0 of every line, in line order as slantedLine forms them.
void firstWindowSums(const DirectionalLines &lines, const float *src, int64_t n, float *sums) {
  for (int64_t k = 0; k < lines.lineCount; ++k) {
    const DirectionalLine &line = lines.lines[k];
    const float *base = src + line.start;
    const int32_t *offsets = lines.stepOffsets + line.firstStep;
    float s = base[offsets[0]];
    for (int64_t m = 1; m <= std::min<int64_t>(n, line.length - 1); ++m)
      s += base[offsets[m]];
    sums[k] = s;
  }
}

/// Where every line crosses one step, in a plane (or its transpose) whose steps are its rows: line
/// k's sample at step i is at index at[i] + k, for k in lo[i] ... lo[i] + across - 1.
struct StepRows {
  int64_t at[DirectionalLines::kMaxSteps];
  int32_t lo[DirectionalLines::kMaxSteps];
  int64_t steps;
  int64_t across;
};

// Every slanted line at once with zeros outside, one step after the other. At step i the lines that
// reach it cross it in consecutive samples of one row, so outputs, additions and subtractions are
// contiguous runs of that row and of the window sums, which one pass of windowSumStepRow makes in
// memory order. Line k still makes exactly slantedLine's operations in its own order: its output,
// then the addition while sample m + n + 1 lies on the line (the line reaches step i + n + 1 too),
// then the subtraction once m - n >= 0 (the line reached step i - n).
void slantedStepRows(const StepRows &rows, const float *src, float *dst, float *sums, int64_t n, float fullWindow) {
  const int64_t steps = rows.steps, across = rows.across;
  for (int64_t i = 0; i < steps; ++i) {
    // Lines lo[i] .. lo[i] + across - 1 cross step i; lo never grows from one step to the next, so
    // the lines that gain sample i + n + 1 come first in the run and those that lose i - n last.
    // On a narrow plane a step far ahead or behind may reach none of them.
    const int64_t first = rows.lo[i];
    const int64_t addEnd = i + n + 1 < steps ? std::clamp<int64_t>(rows.lo[i + n + 1] + across - first, 0, across) : 0;
    const int64_t subBegin = i - n >= 0 ? std::clamp<int64_t>(rows.lo[i - n] - first, 0, across) : across;
    const float *add = addEnd > 0 ? src + rows.at[i + n + 1] + first : nullptr;
    const float *sub = subBegin < across ? src + rows.at[i - n] + first + subBegin : nullptr;
    windowSumStepRow(sums + first, dst + rows.at[i] + first, across, fullWindow, add, addEnd, sub, subBegin);
  }
}

/// The two transposed planes of the shallow lines, one pair per thread, grown to the largest plane
/// seen: the filter passes call this for every slanted direction of every plane.
struct TransposeScratch {
  std::vector<float> src, dst;
};

TransposeScratch &transposeScratch(int64_t samples) {
  thread_local TransposeScratch scratch;
  if (int64_t(scratch.src.size()) < samples) {
    scratch.src.resize(size_t(samples));
    scratch.dst.resize(size_t(samples));
  }
  return scratch;
}

} // namespace

namespace directionallines {

// In 4 x 4 blocks over bands of 16 source rows, so that each run written to a row of the transpose
// fills a cache line.
void transposePlane(const float *src, int64_t srcPitch, float *dst, int64_t dstPitch, int64_t w, int64_t h) {
  constexpr int64_t kBand = 16;
  for (int64_t y0 = 0; y0 < h; y0 += kBand) {
    const int64_t y1 = std::min(h, y0 + kBand);
    int64_t x = 0;
    for (; x + 4 <= w; x += 4) {
      int64_t y = y0;
      for (; y + 4 <= y1; y += 4) {
        const float *p = src + y * srcPitch + x;
        __m128 r0 = _mm_loadu_ps(p), r1 = _mm_loadu_ps(p + srcPitch);
        __m128 r2 = _mm_loadu_ps(p + 2 * srcPitch), r3 = _mm_loadu_ps(p + 3 * srcPitch);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        float *q = dst + x * dstPitch + y;
        _mm_storeu_ps(q, r0);
        _mm_storeu_ps(q + dstPitch, r1);
        _mm_storeu_ps(q + 2 * dstPitch, r2);
        _mm_storeu_ps(q + 3 * dstPitch, r3);
      }
      for (; y < y1; ++y)
        for (int64_t j = 0; j < 4; ++j)
          dst[(x + j) * dstPitch + y] = src[y * srcPitch + x + j];
    }
    for (; x < w; ++x)
      for (int64_t y = y0; y < y1; ++y)
        dst[x * dstPitch + y] = src[y * srcPitch + x];
  }
}

int64_t transposedPitch(int64_t length) {
  // An odd count of 64-byte lines: a row a power of two of lines long (1024 floats for 1000, say)
  // would map every row of a column walk onto the same few cache sets.
  const int64_t cacheLines = (std::max<int64_t>(length, 1) + 15) / 16;
  return 16 * (cacheLines | 1);
}

void boxFilterSlantedScalar(const DirectionalLines &lines, const float *src, float *dst, int64_t radius,
                            bool zeroOutside) {
  const SlantedDivisors divisors(radius);
  for (int64_t k = 0; k < lines.lineCount; ++k)
    slantedLine(lines, k, src, dst, radius, zeroOutside, divisors);
}

void boxFilterSlantedFourLines(const DirectionalLines &lines, const float *src, float *dst, int64_t radius,
                               bool zeroOutside) {
  const SlantedDivisors divisors(radius);
  int64_t k = 0;
  for (; k + 4 <= lines.lineCount; k += 4)
    slantedLines4(lines, k, src, dst, radius, zeroOutside, divisors);
  for (; k < lines.lineCount; ++k)
    slantedLine(lines, k, src, dst, radius, zeroOutside, divisors);
}

void boxFilterSlantedSteps(const DirectionalLines &lines, const float *src, float *dst, int64_t radius) {
  if (lines.stepCount < 1 || lines.horizontal || lines.vertical)
    return;
  bool shallow = false, mirrored = false;
  directionalLineSlope(lines.angle, shallow, mirrored);
  const int64_t w = lines.width, h = lines.height;
  alignas(16) float sums[DirectionalLines::kMaxLines];
  firstWindowSums(lines, src, radius, sums);
  StepRows rows;
  rows.steps = lines.stepCount;
  rows.across = shallow ? h : w;
  const int64_t dLast = lines.lineCount - rows.across;
  const int64_t pitch = shallow ? transposedPitch(h) : w;
  // Step i lies in plane row (steep) or column (shallow) `major`; d[i] is what the lines have moved
  // across by then. A shallow plane is filtered transposed, where its columns are rows.
  for (int64_t i = 0; i < rows.steps; ++i) {
    const int64_t major = mirrored ? rows.steps - 1 - i : i;
    const int64_t d = shallow ? (lines.stepOffsets[i] - major) / w : lines.stepOffsets[i] - major * w;
    rows.lo[i] = int32_t(dLast - d);
    rows.at[i] = major * pitch + d - dLast;
  }
  const float fullWindow = SlantedDivisors(radius).fullWindow;
  if (!shallow) {
    slantedStepRows(rows, src, dst, sums, radius, fullWindow);
    return;
  }
  TransposeScratch &scratch = transposeScratch(w * pitch);
  transposePlane(src, w, scratch.src.data(), pitch, w, h);
  slantedStepRows(rows, scratch.src.data(), scratch.dst.data(), sums, radius, fullWindow);
  transposePlane(scratch.dst.data(), pitch, dst, w, h, w);
}

} // namespace directionallines

void boxFilterAlongLines(const DirectionalLines &lines, const float *src, float *dst, int64_t radius,
                         bool zeroOutside) {
  const int64_t w = lines.width;
  const int64_t h = lines.height;
  if (w <= 0 || h <= 0)
    return;
  if (radius <= 0) {
    copyBytes(dst, src, w * h * int64_t(sizeof(float)));
    return;
  }
  if (lines.horizontal)
    filterRows(src, dst, w, h, radius, zeroOutside);
  else if (lines.vertical)
    filterColumns(src, dst, w, h, radius, zeroOutside);
  else if (zeroOutside)
    directionallines::boxFilterSlantedSteps(lines, src, dst, radius);
  else
    directionallines::boxFilterSlantedFourLines(lines, src, dst, radius, zeroOutside);
}

void mapRangeScaled(const float *src, float *dst, int64_t count, float low, float ratio, float outLow, float outHigh) {
  rangeMapRow(src, dst, count, low, low * ratio, outLow, outHigh);
}

void gpuMapRangeScaled(DeviceBufferRef src, DeviceBufferRef dst, int64_t count, float low, float ratio, float outLow,
                       float outHigh) {
  constexpr int32_t kFloatSizeLog2 = 2;
  const GPUBufferView srcView{src.handle, src.offset, kFloatSizeLog2};
  const GPUBufferView dstView{dst.handle, dst.offset, kFloatSizeLog2};
  gpuMathMapRange(srcView, dstView, count, low, low * ratio, outLow, outHigh);
}

bool terminationRequested(TerminateNotifier *const *notifierSlot) {
  return notifierSlot != nullptr && *notifierSlot != nullptr && (*notifierSlot)->isTerminated();
}
