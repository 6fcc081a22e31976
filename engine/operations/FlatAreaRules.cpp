// The pure rules of the uniform-area search: size classes, placement, score, result order, the
// noise-level score, the brightness-noise curve's completion and the block averages.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/foundation/PolynomialFit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kClass0Pixels = 2621440;
constexpr int64_t kClass1Pixels = 10485760;
const int64_t kClass0Sizes[] = {320, 192, 128, 96, 64, 48};
const float kClass0Weights[] = {1.0f, 1.15f, 1.33f, 2.0f, 4.0f, 6.0f};
const int64_t kClass12Sizes[] = {512, 320, 192, 128, 96, 64, 48};
const float kClass1Weights[] = {1.0f, 1.15f, 1.25f, 2.0f, 4.0f, 6.0f, 8.0f};
const float kClass2Weights[] = {1.15f, 1.33f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f};

/// The reduced image stays at most this many pixels.
constexpr int64_t kMaxReducedPixels = 262144;
constexpr int64_t kMinReducedSide = 5;
constexpr float kClippedPlane = 0.33f;
constexpr float kClipPenalty = 0.1f;
/// Candidates whose curve value is below this carry no usable noise scale.
constexpr double kMinCurveNoise = 1e-6;
constexpr float kMinLevelNoise = 0.00001f;

bool unset(float v) {
  return v == NoiseParameters::unsetValue;
}

} // namespace

int flatAreaSizeClass(int64_t pixelCount, const int64_t *&sizes, const float *&weights) {
  if (pixelCount <= kClass0Pixels) {
    sizes = kClass0Sizes;
    weights = kClass0Weights;
    return 6;
  }
  sizes = kClass12Sizes;
  weights = pixelCount <= kClass1Pixels ? kClass1Weights : kClass2Weights;
  return 7;
}

int64_t flatAreaReduction(int64_t width, int64_t height) {
  int64_t f = 8;
  int64_t w = width / f, h = height / f;
  while (w * h > kMaxReducedPixels && w >= kMinReducedSide && h >= kMinReducedSide) {
    ++f;
    w = width / f;
    h = height / f;
  }
  return f;
}

AreaRect placeCandidateArea(int64_t cx, int64_t cy, int64_t f, int64_t s, int64_t width, int64_t height) {
  auto place = [s](int64_t centre, int64_t f, int64_t side, int64_t &start, int64_t &length) {
    int64_t lo = std::max<int64_t>(0, centre * f - s / 2);
    int64_t hi = lo + s - 1;
    if (hi >= side) {
      hi = side - 1;
      if (s <= side)
        lo = side - s;
    }
    start = lo;
    length = hi - lo + 1;
  };
  AreaRect area;
  place(cx, f, width, area.x, area.width);
  place(cy, f, height, area.y, area.height);
  return area;
}

AreaRect capFlatArea(AreaRect area) {
  if (area.width > kMaxFlatAreaSide) {
    area.x += (area.width - kMaxFlatAreaSide) / 2;
    area.width = kMaxFlatAreaSide;
  }
  if (area.height > kMaxFlatAreaSide) {
    area.y += (area.height - kMaxFlatAreaSide) / 2;
    area.height = kMaxFlatAreaSide;
  }
  return area;
}

FindFlatAreaError flatAreaResult(bool found, bool noiseLike, bool clipped, const AreaRect &area) {
  if (!found)
    return kFlatAreaNone;
  if (!noiseLike)
    return kFlatAreaNotNoiseLike;
  if (clipped)
    return kFlatAreaClipped;
  if (area.width >= kMinFlatAreaSide && area.height >= kMinFlatAreaSide)
    return kFlatAreaFound;
  return kFlatAreaTooSmall;
}

int clippedPlaneCount(const float clipFractions[3]) {
  int n = 0;
  for (int k = 0; k < 3; ++k)
    n += clipFractions[k] > kClippedPlane ? 1 : 0;
  return n;
}

bool flatAreaScore(const FlatAreaCandidate &c, double &score) {
  if (!(c.curveNoise >= kMinCurveNoise))
    return false;
  double a = 0.0, b = 0.0, previous = 0.0;
  int n = 0;
  for (int i = 0; i < NoiseParameters::kLevelCount; ++i) {
    const float v0 = c.sets[0]->values[i], v1 = c.sets[1]->values[i], v2 = c.sets[2]->values[i];
    if (unset(v0) || unset(v1) || unset(v2))
      break;
    const double t = double(std::fabs(v0)) + std::fabs(v1) + std::fabs(v2);
    a += std::ldexp(t, i);
    // Unguarded: a zero level gives an infinite or NaN ratio, and with it a score that never wins.
    if (i > 0)
      b += previous / t;
    previous = t;
    ++n;
  }
  if (n < 2)
    return false;
  const int nClip = clippedPlaneCount(c.clipFractions);
  const bool clipFlag = c.clipFractions[0] > kClipPenalty || c.clipFractions[1] > kClipPenalty ||
                        c.clipFractions[2] > kClipPenalty;
  const double levels = n - 1;
  // std::max keeps a NaN first argument, so a NaN spread stays NaN in the score.
  const double spread = std::max(2.0 - b / levels, 0.0);
  score = double(c.weight) * (4 * nClip + 1) * double(c.scores[0]) * c.scores[1] * c.scores[2] *
          (std::fabs(double(c.mean) - 96.0) * 0.001953125 + 1.0) * (a / levels / c.curveNoise) * (clipFlag ? 2 : 1) *
          (1.0 + 2.0 * spread);
  return true;
}

// Why the bound holds. The score is a left-to-right product of factors that are all at least 0:
// weight > 0, 4 n_clip + 1, s0, s1, s2 (noiseLevelScore is at least 1: each contribution is a max
// with g >= 1), the mean factor (>= 1), A / (n - 1) / e (sums of magnitudes over e > 0), the clip
// factor and 1 + 2 spread (>= 1). Rounded IEEE addition, multiplication and division are monotone in
// each operand, so forming the same expression in the same order with every unknown factor replaced
// by a value no larger gives a result no larger. Unmeasured scores are replaced by 1 and the spread
// factor by 1. In A, every level t_i = |v0| + |v1| + |v2| (added in that order) is at least its
// prefix over the measured planes, so the prefix sums of A are at least those of the measured
// planes; n is unknown but lies in [2, the first level unset in a measured plane], so the least of
// A_n / (n - 1) / e over that range bounds the factor. A NaN anywhere gives a NaN bound, which the
// caller never prunes on (the score is then NaN too, or unaffected).
bool flatAreaScoreLowerBound(const FlatAreaCandidate &c, int planes, double &bound) {
  if (!(c.curveNoise >= kMinCurveNoise))
    return false;
  double a = 0.0;
  double least = 0.0;
  int n = 0;
  for (int i = 0; i < NoiseParameters::kLevelCount; ++i) {
    double t = 0.0;
    bool anyUnset = false;
    for (int k = 0; k < planes; ++k) {
      const float v = c.sets[k]->values[i];
      anyUnset = anyUnset || unset(v);
      t = k == 0 ? double(std::fabs(v)) : t + std::fabs(v);
    }
    if (anyUnset)
      break;
    a += std::ldexp(t, i);
    ++n;
    if (n >= 2) {
      const double q = a / double(n - 1) / c.curveNoise;
      least = n == 2 ? q : std::min(least, q);
      // std::min drops a NaN second operand: keep a NaN bound NaN.
      if (std::isnan(q))
        least = q;
    }
  }
  if (n < 2)
    return false;
  const int nClip = clippedPlaneCount(c.clipFractions);
  const bool clipFlag =
      c.clipFractions[0] > kClipPenalty || c.clipFractions[1] > kClipPenalty || c.clipFractions[2] > kClipPenalty;
  if (planes == 3) {
    // Every level is known: the score itself.
    return flatAreaScore(c, bound);
  }
  const double s0 = planes > 0 ? double(c.scores[0]) : 1.0;
  const double s1 = planes > 1 ? double(c.scores[1]) : 1.0;
  bound = double(c.weight) * (4 * nClip + 1) * s0 * s1 * 1.0 * (std::fabs(double(c.mean) - 96.0) * 0.001953125 + 1.0) *
          least * (clipFlag ? 2 : 1) * 1.0;
  return true;
}

float noiseLevelScore(const NoiseParameters &set, bool lumaLike) {
  const float *v = set.values;
  int k = lumaLike ? 1 : 2;
  const float d0 = lumaLike ? 0.3f : 0.6f;
  const float h = lumaLike ? 1.8f : 2.7f;
  float sum = 0.0f;
  int contributions = 0;
  for (; k < NoiseParameters::kLevelCount && v[5 + k] >= kMinLevelNoise; ++k) {
    float g = 1.0f;
    float divisor = d0;
    for (int j = 1; j <= 7; ++j) {
      const float x = v[15 + 8 * k + j];
      if (x < 0.0f)
        break;
      g = std::max(g, std::fabs(x) / divisor);
      divisor *= 0.6f;
    }
    // Unguarded: a zero v(10 + k) gives an infinite score, which never wins a search.
    sum += std::max(g, std::fabs(v[5 + k] / v[10 + k]) / h);
    ++contributions;
  }
  return contributions > 0 ? sum / float(contributions) : 1.0f;
}

namespace {

/// Least-squares fit through the given bins (bin index as x), evaluated at `at`.
double fitAt(const int *bins, int count, const double *levels, int coefficients, double at) {
  double x[kCurveBins], y[kCurveBins], c[3];
  for (int i = 0; i < count; ++i) {
    x[i] = bins[i];
    y[i] = levels[bins[i]];
  }
  fitPolynomial(x, y, count, c, coefficients);
  return evaluatePolynomial(c, coefficients, at);
}

} // namespace

void completeBrightnessCurve(const double sums[kCurveBins], const int64_t counts[kCurveBins], int64_t minCount,
                             double levels[kCurveBins]) {
  int valid[kCurveBins];
  int m = 0;
  for (int i = 0; i < kCurveBins; ++i) {
    levels[i] = 0.0;
    if (counts[i] < minCount || counts[i] <= 0)
      continue;
    const double level = sums[i] / double(counts[i]);
    if (level > 0.0) {
      levels[i] = level;
      valid[m++] = i;
    }
  }
  if (m <= 1) {
    const double flat = m == 1 ? levels[valid[0]] : 1.0;
    std::fill(levels, levels + kCurveBins, flat);
    return;
  }
  const int first = valid[0], last = valid[m - 1];
  bool isValid[kCurveBins] = {};
  for (int i = 0; i < m; ++i)
    isValid[valid[i]] = true;
  // The fits read only the measured bins, so the filled ones never feed back.
  double measured[kCurveBins];
  std::copy(levels, levels + kCurveBins, measured);
  for (int i = first + 1; i < last; ++i) {
    if (isValid[i])
      continue;
    const double v = fitAt(valid, m, measured, m >= 3 ? 3 : 2, i);
    levels[i] = v > 0.0 ? v : levels[i - 1];
  }
  if (first > 0) {
    const int count = std::min(m, 3);
    const bool line = first < kCurveBins / 3;
    for (int i = first - 1; i >= 0; --i) {
      const double v = line ? fitAt(valid, count, measured, 2, i) : measured[first];
      levels[i] = v > 0.0 ? v : levels[i + 1];
    }
  }
  if (last < kCurveBins - 1) {
    const int count = std::min(m, 3);
    const bool line = last >= 2 * kCurveBins / 3;
    for (int i = last + 1; i < kCurveBins; ++i) {
      const double v = line ? fitAt(valid + m - count, count, measured, 2, i) : measured[last];
      levels[i] = v > 0.0 ? v : levels[i - 1];
    }
  }
  double raw[kCurveBins];
  std::copy(levels, levels + kCurveBins, raw);
  for (int i = 1; i < kCurveBins - 1; ++i)
    levels[i] = ((raw[i - 1] + raw[i + 1]) * 0.5 + raw[i]) * 0.5;
}

namespace {

template <class T> void blockAverage(const T *src, float *dst, int64_t width, int64_t height, int64_t n, float scale) {
  if (n < 1)
    return;
  const int64_t w = width / n, h = height / n;
  const double norm = 1.0 / (double(n) * double(n) * scale);
  for (int64_t by = 0; by < h; ++by)
    for (int64_t bx = 0; bx < w; ++bx) {
      double sum = 0.0;
      for (int64_t y = by * n; y < (by + 1) * n; ++y) {
        const T *row = src + y * width + bx * n;
        for (int64_t x = 0; x < n; ++x)
          sum += double(row[x]);
      }
      dst[by * w + bx] = float(sum * norm);
    }
}

} // namespace

void blockAverage8BitPlane(const uint8_t *src, float *dst, int64_t width, int64_t height, int64_t n) {
  blockAverage(src, dst, width, height, n, 1.0f);
}

void blockAverage16BitPlane(const uint16_t *src, float *dst, int64_t width, int64_t height, int64_t n) {
  blockAverage(src, dst, width, height, n, 257.0f);
}

void blockAverageFloatPlane(const float *src, float *dst, int64_t width, int64_t height, int64_t n) {
  blockAverage(src, dst, width, height, n, 1.0f);
}
