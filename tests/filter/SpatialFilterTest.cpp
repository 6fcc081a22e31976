// Tests of the spatial filter of one channel on the processor.
#include "engine/filter/SpatialFilter.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Runs the single-channel spatial filter on small synthetic planes and, where a setting must make
// no difference, compares the outputs byte for byte; elsewhere it checks noise, range or
// finiteness. The tests share one noise set measured on first use, and mostly go through
// filterBlock, which supplies a neutral amplitude plane and a memory stack. Several tests reuse
// one stack and expect its depth to return to zero, so a filter path that leaves a buffer behind
// shows up. The last group checks the frequency components, in one test against a low-pass
// remainder rebuilt with the pyramid helpers.
constexpr float kSigma = 8.0f;

/// Noise parameters measured once on a separate 256 x 256 plane of the same noise.
const NoiseParameters &measuredNoise() {
  // The result lives for the rest of the process and is const, so a test that needs other values
  // has to alter a copy.
  static const NoiseParameters noise = measureNoiseOfPlane(kSigma, 991);
  return noise;
}

/// Runs the filter on a whole block and returns dst.
std::vector<float> filterBlock(const std::vector<float> &src, int64_t w, int64_t h, const ChannelFilterParameters &p,
                               const NoiseParameters &noise, LevelRect rect = {0, 0, -1, -1},
                               TerminateNotifier *notifier = nullptr, GrowingMemoryStack *stack = nullptr) {
  // A negative width is the default and stands for the whole block, because a default argument
  // cannot refer to w and h.
  if (rect.width < 0)
    rect = {0, 0, w, h};
  // The fill of -7 lies outside the 0..255 sample range, so a sample the filter leaves unwritten
  // fails the exact and range checks.
  std::vector<float> dst(src.size(), -7.0f);
  const std::vector<float> amp = neutralNoiseAmplitude(w, h);
  GrowingMemoryStack own;
  // The address of the pointer goes in even when the notifier itself is null, so this covers a
  // slot that holds nothing, while the direct calls further down pass no slot at all. The local
  // stack serves callers that bring none.
  filterChannelCpu(&notifier, src.data(), dst.data(), amp.data(), w, h, rect, p, noise, nullptr, false,
                   stack != nullptr ? stack : &own);
  return dst;
}

// The length comes from a, so b must be at least as long, and a must not be empty, since the mean
// divides by its size.
double rms(const std::vector<float> &a, const std::vector<float> &b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  return std::sqrt(sum / double(a.size()));
}

double maxAbsDiff(const float *a, const float *b, int64_t n) {
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i)
    m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
  return m;
}

std::vector<float> noisy(int64_t w, int64_t h, uint32_t seed = 7) {
  return makeNoisePlane(w, h, kSigma, seed);
}

/// Stops at its k-th poll and counts the polls.
class CountingNotifier : public TerminateNotifier {
public:
  explicit CountingNotifier(int64_t stopAt) : m_stopAt(stopAt) {}
  // The count goes up before the comparison, so stopAt = 1 stops at the first poll. Once reached,
  // the answer stays true and the count goes on, which lets a test see how many polls follow the
  // stop.
  bool isTerminated() override { return ++polls >= m_stopAt; }
  int64_t polls = 0;

private:
  int64_t m_stopAt;
};

TEST(SpatialFilterTest, NothingToDoIsBitExactCopy) {
  const int64_t w = 40, h = 33;
  std::vector<float> src = noisy(w, h);
  // A NaN would spread to its neighbours through any smoothing and is unequal even to itself, so
  // it must come through untouched and the check has to compare bytes.
  src[5] = std::nanf("");
  ChannelFilterParameters p = baseFilterParameters();
  for (int l = 0; l < 5; ++l) {
    p.reductionAmount[l] = 0.0f;
    p.sharpening[l] = 0.0f;
  }
  for (int64_t mode = 0; mode <= 4; ++mode) {
    p.qualityMode = mode;
    const std::vector<float> dst = filterBlock(src, w, h, p, measuredNoise());
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), src.size() * sizeof(float))) << "mode " << mode;
  }
  // Fresh parameters bring back the base amounts, so this time the level count alone has to cause
  // the copy.
  p = baseFilterParameters();
  p.levelCount = 0; // left open: only the copy
  const std::vector<float> dst = filterBlock(src, w, h, p, measuredNoise());
  EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), src.size() * sizeof(float)));
}

// Either an unset direction noise or a block of 8 x 8 must make modes 1 to 4 give exactly the
// bytes of mode 0.
TEST(SpatialFilterTest, NonDirectionalCasesMatchSetZero) {
  ChannelFilterParameters p = baseFilterParameters();
  p.levelCount = 3;
  NoiseParameters unsetA = measuredNoise();
  // Unsetting entry 0 alone has to be enough: the other entries of each row keep their measured
  // values.
  for (int e = 0; e < 5; ++e)
    for (int l = 0; l < 5; ++l)
      unsetA.directionNoiseA(e, l, 0) = NoiseParameters::unsetValue;
  struct Case {
    const char *name;
    int64_t w, h;
    const NoiseParameters *noise;
  } cases[] = {{"unset directionNoiseA", 48, 40, &unsetA}, {"8 x 8 block", 8, 8, &measuredNoise()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> src = noisy(c.w, c.h);
    p.qualityMode = 0;
    const std::vector<float> reference = filterBlock(src, c.w, c.h, p, *c.noise);
    for (int64_t mode = 1; mode <= 4; ++mode) {
      p.qualityMode = mode;
      const std::vector<float> dst = filterBlock(src, c.w, c.h, p, *c.noise);
      EXPECT_EQ(0, std::memcmp(reference.data(), dst.data(), dst.size() * sizeof(float))) << "mode " << mode;
    }
  }
}

TEST(SpatialFilterTest, DerivedScaleValuesSwitchOnlyScaleC) {
  // Structure is needed: on pure noise the wider scales find nothing to change.
  const int64_t w = 96, h = 96;
  std::vector<float> src = makeEdgesPlane(w, h);
  const std::vector<float> grain = makeNoisePlane(w, h, kSigma, 8, 0.0f);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] += grain[i];
  ChannelFilterParameters p = baseFilterParameters();
  p.levelCount = 3;
  p.qualityMode = 4;
  const NoiseParameters &base = measuredNoise();
  // Returns the filter output after replacing the 16 level-0 entries of set 4 in one table. The
  // unset marker is written as it is; a factor of 1 turns a measured 0.7 into -|1 * 0.7| = -0.7,
  // keeping the magnitude and changing only the sign, which marks a value as derived.
  auto withLevel0 = [&](bool scaleC, float value) {
    NoiseParameters n = base;
    for (int j = 0; j < 16; ++j)
      (scaleC ? n.directionNoiseC(4, 0, j) : n.directionNoiseB(4, 0, j)) =
          value == NoiseParameters::unsetValue ? value : -std::fabs(value * (scaleC ? n.directionNoiseC(4, 0, j)
                                                                                    : n.directionNoiseB(4, 0, j)));
    return filterBlock(src, w, h, p, n);
  };
  ASSERT_GT(base.directionNoiseC(4, 0, 0), 0.0f);
  ASSERT_GT(base.directionNoiseB(4, 0, 0), 0.0f);
  // For scale C a derived value must act like an unset one, so the two outputs agree to the last
  // bit.
  const std::vector<float> cUnset = withLevel0(true, NoiseParameters::unsetValue);
  const std::vector<float> cDerived = withLevel0(true, 1.0f);
  EXPECT_EQ(0, std::memcmp(cUnset.data(), cDerived.data(), cUnset.size() * sizeof(float)));
  // For scale B derived values stay in use, so unsetting them has to change the output.
  const std::vector<float> bUnset = withLevel0(false, NoiseParameters::unsetValue);
  const std::vector<float> bDerived = withLevel0(false, 1.0f);
  EXPECT_NE(0, std::memcmp(bUnset.data(), bDerived.data(), bUnset.size() * sizeof(float)));
}

TEST(SpatialFilterTest, FullReductionIgnoresTemporalFactor) {
  const int64_t w = 48, h = 48;
  const std::vector<float> src = noisy(w, h);
  for (int64_t mode : {0, 2, 4}) {
    ChannelFilterParameters p = baseFilterParameters();
    p.qualityMode = mode;
    p.levelCount = 3;
    const std::vector<float> without = filterBlock(src, w, h, p, measuredNoise());
    p.temporalFactor = 0.45f;
    const std::vector<float> with = filterBlock(src, w, h, p, measuredNoise());
    EXPECT_EQ(0, std::memcmp(without.data(), with.data(), with.size() * sizeof(float))) << "mode " << mode;
    // With a partial amount the temporal factor does change the result.
    p.reductionAmount[0] = 0.5f;
    // Both runs now have 0.5 at level 0 and differ only in the factor, 0.45 against 0, so a change
    // in the output can come from nothing else.
    const std::vector<float> partial = filterBlock(src, w, h, p, measuredNoise());
    p.temporalFactor = 0.0f;
    const std::vector<float> partialNoTemporal = filterBlock(src, w, h, p, measuredNoise());
    EXPECT_NE(0, std::memcmp(partial.data(), partialNoTemporal.data(), with.size() * sizeof(float)));
  }
}

TEST(SpatialFilterTest, RegionOfInterest) {
  const int64_t w = 96, h = 80;
  const std::vector<float> src = noisy(w, h);
  for (int64_t mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    ChannelFilterParameters p = baseFilterParameters();
    p.qualityMode = mode;
    p.levelCount = 3;
    const std::vector<float> whole = filterBlock(src, w, h, p, measuredNoise());
    // Inset by less than the margin on every side: every level still covers the whole plane.
    const int64_t inset = directionSets[mode].levelRectMargin - 1;
    PyramidLayout layout;
    initPyramidLayout(layout, w, h);
    LevelRects rects;
    // With a margin of m the inset is m - 1, so growing the rectangle by m reaches from -1 to w +
    // 1 across and from -1 to h + 1 down, one sample past the plane on every side.
    const LevelRect near{inset, inset, w - 2 * inset, h - 2 * inset};
    computeLevelRects(rects, layout, near, directionSets[mode].levelRectMargin);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(0, rects.partial[k]);
    const std::vector<float> inner = filterBlock(src, w, h, p, measuredNoise(), near);
    EXPECT_EQ(0, std::memcmp(whole.data(), inner.data(), whole.size() * sizeof(float)));

    // A small region: close to the whole-block result inside it.
    const LevelRect small{30, 36, 20, 16};
    const std::vector<float> part = filterBlock(src, w, h, p, measuredNoise(), small);
    double worst = 0.0;
    for (int64_t y = small.top; y < small.top + small.height; ++y)
      worst = std::max(worst, maxAbsDiff(&part[size_t(y * w + small.left)], &whole[size_t(y * w + small.left)],
                                         small.width));
    // With partial levels the result may differ from the whole-block run, but by less than 0.75 *
    // 8 = 6.
    EXPECT_LT(worst, 0.75 * kSigma);
  }
}

TEST(SpatialFilterTest, EveryModeLowersNoise) {
  const int64_t w = 64, h = 64;
  const std::vector<float> src = noisy(w, h, 21);
  const std::vector<float> flat(src.size(), 128.0f);
  for (int64_t mode = 0; mode <= 4; ++mode) {
    ChannelFilterParameters p = baseFilterParameters();
    p.qualityMode = mode;
    p.levelCount = 3;
    const std::vector<float> dst = filterBlock(src, w, h, p, measuredNoise());
    // The distance from the flat 128 plane is the noise itself, about 8 before filtering, so the
    // filter must bring it below about 0.7 * 8 = 5.6.
    EXPECT_LT(rms(dst, flat), 0.7 * rms(src, flat)) << "mode " << mode;
  }
}

TEST(SpatialFilterTest, LevelOutMatchesFrequencyComponents) {
  const int64_t w = 45, h = 38;
  const int64_t n = w * h;
  const std::vector<float> src = makeNoisePlane(w, h, 20.0f, 3);
  const std::vector<float> amp = neutralNoiseAmplitude(w, h);
  GrowingMemoryStack stack;
  ChannelFilterParameters p = baseFilterParameters();
  for (int l = 0; l < 5; ++l) {
    p.reductionAmount[l] = 0.0f;
    p.sharpening[l] = 0.0f;
  }
  p.levelCount = 5;
  const LevelRect whole{0, 0, w, h};
  std::vector<float> dst(static_cast<size_t>(n));
  // One plane for each of the five levels; extractFrequencyComponents gives three planes in its
  // separate form, so only the first three are compared.
  std::vector<float> levels(size_t(5 * n));
  filterChannelCpu(nullptr, src.data(), dst.data(), amp.data(), w, h, whole, p, measuredNoise(), levels.data(), false,
                   &stack);
  std::vector<float> components(size_t(3 * n));
  extractFrequencyComponents(src.data(), components.data(), false, false, w, h, &stack);
  EXPECT_LT(maxAbsDiff(levels.data(), components.data(), 3 * n), 1e-4);

  // Filtered: dst - summed filtered detail = src - the unnormalised component sum.
  p = baseFilterParameters();
  p.levelCount = 5;
  std::vector<float> summed(static_cast<size_t>(n));
  // With the flag set, one plane receives the sum of the filtered levels. Taking it from dst
  // leaves the low-pass remainder, which filtering does not touch. For example, an input of 130
  // with detail 6 has a remainder of 124; detail filtered down to 2 gives dst = 126, and 126 - 2 =
  // 130 - 6.
  filterChannelCpu(nullptr, src.data(), dst.data(), amp.data(), w, h, whole, p, measuredNoise(), summed.data(), true,
                   &stack);
  std::vector<float> sum(static_cast<size_t>(n));
  extractFrequencyComponents(src.data(), sum.data(), true, false, w, h, &stack);
  double worst = 0.0;
  for (int64_t i = 0; i < n; ++i)
    worst = std::max(worst, std::fabs(double(dst[size_t(i)] - summed[size_t(i)]) - double(src[size_t(i)] - sum[size_t(i)])));
  EXPECT_LT(worst, 1e-4);
  EXPECT_EQ(0, stack.depth());
}

// Counts the polls of a full run, then repeats the run once for each poll and stops it there. The
// input is the same each time, so the k-th poll should fall at the same place.
TEST(SpatialFilterTest, CancellationAtEveryPollBalancesTheStack) {
  const int64_t w = 48, h = 48;
  const std::vector<float> src = noisy(w, h);
  ChannelFilterParameters p = baseFilterParameters();
  p.qualityMode = 4;
  p.levelCount = 3;
  GrowingMemoryStack stack;
  CountingNotifier never(1 << 30);
  filterBlock(src, w, h, p, measuredNoise(), {0, 0, -1, -1}, &never, &stack);
  ASSERT_GT(never.polls, 3);
  for (int64_t k = 1; k <= never.polls; ++k) {
    CountingNotifier stopper(k);
    filterBlock(src, w, h, p, measuredNoise(), {0, 0, -1, -1}, &stopper, &stack);
    // The stop is seen at once: at most the block-matching filter, the level and the pass ask.
    EXPECT_LE(stopper.polls, k + 2);
    EXPECT_EQ(0, stack.depth());
  }
}

TEST(SpatialFilterTest, SecondBlockAllocatesNothing) {
  CountingHostAllocator::install();
  const int64_t w = 64, h = 64;
  const std::vector<float> big = noisy(w, h);
  const std::vector<float> small = noisy(40, 48);
  const std::vector<float> ampBig = neutralNoiseAmplitude(w, h);
  const std::vector<float> ampSmall = neutralNoiseAmplitude(40, 48);
  std::vector<float> dst(big.size());
  ChannelFilterParameters p = baseFilterParameters();
  p.qualityMode = 4;
  p.levelCount = 3;
  GrowingMemoryStack stack;
  const LevelRect whole{0, 0, w, h};
  filterChannelCpu(nullptr, big.data(), dst.data(), ampBig.data(), w, h, whole, p, measuredNoise(), nullptr, false,
                   &stack);
  // The first call has grown the stack and, through its arguments, made sure the noise set is
  // measured. Counting from here leaves both out.
  CountingHostAllocator::reset();
  filterChannelCpu(nullptr, big.data(), dst.data(), ampBig.data(), w, h, whole, p, measuredNoise(), nullptr, false,
                   &stack);
  // The smaller block, 1920 samples against 4096, has another shape and another pyramid, yet must
  // fit in the memory already held.
  filterChannelCpu(nullptr, small.data(), dst.data(), ampSmall.data(), 40, 48, {0, 0, 40, 48}, p, measuredNoise(),
                   nullptr, false, &stack);
  EXPECT_EQ(0, CountingHostAllocator::counts().allocations);
}

TEST(SpatialFilterTest, SmallBlockSweep) {
  ChannelFilterParameters p = baseFilterParameters();
  p.levelCount = 5;
  p.dotsRemoval[0] = 1.0f;
  p.edgeSmoothing[0] = 0.5f;
  p.temporalFactor = 0.3f;
  p.reductionAmount[1] = 0.6f;
  GrowingMemoryStack stack;
  const int64_t others[] = {1, 2, 9, 33};
  for (int64_t mode = 0; mode <= 4; ++mode) {
    p.qualityMode = mode;
    for (int64_t a = 1; a <= 40; ++a)
      for (int64_t b : others)
        for (int flip = 0; flip < 2; ++flip) {
          const int64_t w = flip ? b : a;
          const int64_t h = flip ? a : b;
          const std::vector<float> src = noisy(w, h, uint32_t(a * 131 + b));
          // Halving a width of 1, or taking a third of a height below 3, gives 0, so the region is
          // kept at least one sample in size.
          const LevelRect roi{h / 3, w / 4, std::max<int64_t>(1, w / 2), std::max<int64_t>(1, h / 3)};
          const std::vector<float> dst = filterBlock(src, w, h, p, measuredNoise(), roi, nullptr, &stack);
          for (float v : dst)
            ASSERT_TRUE(std::isfinite(v)) << w << " x " << h << " mode " << mode;
        }
  }
  EXPECT_EQ(0, stack.depth());
}

TEST(SpatialFilterTest, BadNoiseValuesStayInBounds) {
  const int64_t w = 40, h = 40;
  const std::vector<float> src = noisy(w, h);
  // -3 has the form of a derived value, where the sign is a mark; the others cover NaN, both
  // infinities and zero.
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 0.0f, -3.0f};
  for (float v : bad) {
    NoiseParameters noise = measuredNoise();
    for (float &x : noise.values)
      x = v;
    for (int64_t mode = 0; mode <= 4; ++mode) {
      ChannelFilterParameters p = baseFilterParameters();
      p.qualityMode = mode;
      // Every output sample is finite and inside the 0..255 scale of the working planes.
      const std::vector<float> dst = filterBlock(src, w, h, p, noise);
      ASSERT_EQ(dst.size(), src.size());
      for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_TRUE(std::isfinite(dst[i]) && dst[i] >= 0.0f && dst[i] <= 255.0f)
            << "noise " << v << " mode " << mode << " sample " << i << ": " << dst[i];
    }
  }
}

TEST(SpatialFilterDeathTest, BlockBeyondLineCapacity) {
  // The limit is along each direction's major axis: steep lines of set 1, shallow ones of set 2.
  const int64_t big = DirectionalLines::kMaxSteps + 1;
  const struct {
    int64_t mode, w, h;
  } cases[] = {{1, 12, big}, {2, big, 12}};
  // An unmeasured set: the child process must not spend its time measuring.
  NoiseParameters unmeasured;
  unmeasured.clear();
  ChannelFilterParameters p = baseFilterParameters();
  p.levelCount = 1;
  for (const auto &c : cases) {
    const std::vector<float> src(size_t(c.w * c.h), 100.0f);
    p.qualityMode = c.mode;
    // The filter runs in a child process that must die with matching text on its error output, so
    // a crash for some other reason does not pass.
    EXPECT_DEATH(filterBlock(src, c.w, c.h, p, unmeasured), "overflow");
  }
  p.qualityMode = 7;
  const std::vector<float> small(64, 100.0f);
  EXPECT_DEATH(filterBlock(small, 8, 8, p, unmeasured), "quality mode");
  // A valid mode is put back first, otherwise the mode check could end the process with its own
  // message. The count of 6 is one more than the five levels the parameters are filled for.
  p.qualityMode = 2;
  p.levelCount = 6;
  EXPECT_DEATH(filterBlock(small, 8, 8, p, unmeasured), "level count");
}

// ---- Frequency components ----

TEST(FrequencyComponentsTest, FlatPlanesGiveZeros) {
  // At least 32 on each side, so the level-5 remainder is not empty.
  const int64_t w = 37, h = 35;
  GrowingMemoryStack stack;
  for (float value : {0.0f, 93.5f})
    for (int form = 0; form < 3; ++form) {
      const std::vector<float> plane(size_t(w * h), value);
      const bool sum = form > 0;
      // Form 0 gives three separate planes, form 1 one summed plane and form 2 the normalised sum.
      // The fill of 99 exposes a sample that is not written.
      std::vector<float> out(size_t((sum ? 1 : 3) * w * h), 99.0f);
      extractFrequencyComponents(plane.data(), out.data(), sum, form == 2, w, h, &stack);
      for (float v : out)
        ASSERT_NEAR(0.0f, v, value == 0.0f ? 0.0f : 1e-3f) << "form " << form;
    }
  EXPECT_EQ(0, stack.depth());
}

TEST(FrequencyComponentsTest, SumIsInputMinusRemainder) {
  GrowingMemoryStack stack;
  const int64_t sizes[][2] = {{64, 64}, {45, 38}, {33, 70}, {7, 5}};
  for (const auto &s : sizes) {
    const int64_t w = s[0], h = s[1], n = w * h;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::vector<float> plane = makeNoisePlane(w, h, 30.0f, uint32_t(w * h));
    std::vector<float> sum(static_cast<size_t>(n));
    extractFrequencyComponents(plane.data(), sum.data(), true, false, w, h, &stack);
    // The remainder: five halvings of the box-smoothed plane, doubled back up five times.
    PyramidLayout layout;
    initPyramidLayout(layout, w, h);
    std::vector<float> cur(plane), half(static_cast<size_t>(n)), detail(static_cast<size_t>(n)), a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (int k = 0; k < 5; ++k) {
      splitPyramidLevel(cur.data(), half.data(), detail.data(), layout.width[k], layout.height[k], a.data(), b.data());
      std::swap(cur, half);
    }
    for (int k = 5; k >= 1; --k) {
      // The odd flags come from the finer level k - 1: 45 halves to 22, and 22 doubled is just 44,
      // so the flag is needed to restore the last column.
      upsamplePlane2x(cur.data(), half.data(), layout.width[k], layout.height[k], layout.oddWidth[k - 1] != 0,
                      layout.oddHeight[k - 1] != 0);
      std::swap(cur, half);
    }
    double worst = 0.0;
    for (int64_t i = 0; i < n; ++i)
      worst = std::max(worst, std::fabs(double(sum[size_t(i)]) - (double(plane[size_t(i)]) - cur[size_t(i)])));
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(FrequencyComponentsTest, NormalisedSumScalesWithSquareRoot) {
  const int64_t w = 64, h = 48, n = w * h;
  GrowingMemoryStack stack;
  std::vector<float> plane = makeNoisePlane(w, h, 40.0f, 17, 0.0f);
  std::vector<float> scaled(plane);
  for (float &v : scaled)
    v *= 4.0f;
  std::vector<float> out(static_cast<size_t>(n)), outScaled(static_cast<size_t>(n));
  extractFrequencyComponents(plane.data(), out.data(), true, true, w, h, &stack);
  extractFrequencyComponents(scaled.data(), outScaled.data(), true, true, w, h, &stack);
  // num / den is the least-squares factor between the outputs: if each scaled sample were twice
  // the plain one, it would be 2 * den / den = 2. The input grew by 4, whose square root is 2.
  double num = 0.0, den = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    num += double(outScaled[size_t(i)]) * out[size_t(i)];
    den += double(out[size_t(i)]) * out[size_t(i)];
  }
  EXPECT_NEAR(2.0, num / den, 0.02);
}

TEST(FrequencyComponentsTest, TinyAndOddSizesStayFiniteAndBalanced) {
  // Coarse levels of 1 x 1 and 0 x 0 samples.
  GrowingMemoryStack stack;
  for (int64_t w : {1, 2, 3, 31})
    for (int64_t h : {1, 2, 17}) {
      const std::vector<float> plane = makeNoisePlane(w, h, 5.0f, 1);
      std::vector<float> out(size_t(3 * w * h));
      extractFrequencyComponents(plane.data(), out.data(), false, false, w, h, &stack);
      // The sum fills just the first w * h samples, so the other two planes still hold the first
      // call's values and the loop checks both calls.
      extractFrequencyComponents(plane.data(), out.data(), true, true, w, h, &stack);
      for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    }
  EXPECT_EQ(0, stack.depth());
}

} // namespace
