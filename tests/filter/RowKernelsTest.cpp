// Float row kernels against their scalar references: bitwise where exact, within the estimate error
// in approximate vector steps, nothing written outside the rows.
#include "engine/filter/RowKernels.h"

#include "engine/filter/PlaneHelpers.h"
#include "tests/filter/KernelTestRows.h"
#include "tests/support/KernelReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace kerneltest;

namespace {

// Relative error bound of one rcp/rsqrt estimate, plus the rounding of the surrounding products.
constexpr double kEstimate = 1.5 / 4096.0 + 1e-6;

// One table entry per kernel. The two function fields have fixed signatures with three inputs, so
// kernels of one, two or three rows run through the same loop; an entry's lambdas leave the rows
// they do not need unnamed and bind constants such as the scale themselves.
struct ElementwiseCase {
  // More than a label for failure messages: the test loop compares it with "reciprocalRow" to keep
  // a zero out of that kernel's input, so renaming that entry changes what it is fed.
  const char *name;
  int step;         // the vector step: samples below the last whole step are vector samples
  bool aligned;     // A16: only aligned rows are tried
  double tolerance; // 0: bitwise everywhere; else relative bound in vector samples, bitwise in the tail
  // Applies to all three input rows, so it has to suit the divisor too. The entry for
  // reciprocalRow starts at 0.01 to stay off zero, and divideRowsBiased at 0.5, which keeps b +
  // 0.75 at 1.25 or more.
  float lo, hi;     // input range
  std::function<void(const float *, const float *, const float *, float *, int64_t)> kernel;
  std::function<float(float, float, float)> reference;
};

// Shared by the kernel call and the reference of an entry, so the two cannot drift apart. Being at
// namespace scope it is usable in the lambdas without a capture.
const float kK = 1.75f;

// With tolerance 0 the comparison is by bits, so a reference lambda must round in the same order
// as its kernel: (a * b) * kK + c may differ in the last bit from a * (b * kK) + c. Keep the
// grouping when editing an entry. A nonzero tolerance relaxes only the vector samples; the tail
// still has to match the reference exactly.
std::vector<ElementwiseCase> elementwiseCases() {
  using F = const float *;
  return {
      {"squareRow", 16, false, 0, -100, 100, [](F a, F, F, float *o, int64_t n) { squareRow(a, o, n); },
       [](float a, float, float) { return a * a; }},
      {"sqrtAbsRow", 8, true, kEstimate, -300, 300, [](F a, F, F, float *o, int64_t n) { sqrtAbsRow(a, o, n); },
       [](float a, float, float) { return kernelref::sqrtAbs(a); }},
      {"scaledSqrtAbsRow", 8, true, kEstimate, -300, 300,
       [](F a, F, F, float *o, int64_t n) { scaledSqrtAbsRow(a, o, n, kK); },
       [](float a, float, float) { return kernelref::sqrtAbs(a) * kK; }},
      {"reciprocalRow", 8, true, kEstimate, 0.01f, 500, [](F a, F, F, float *o, int64_t n) { reciprocalRow(a, o, n); },
       [](float a, float, float) { return 1.0f / a; }},
      {"scaleRow", 8, false, 0, -100, 100, [](F a, F, F, float *o, int64_t n) { scaleRow(a, o, n, kK); },
       [](float a, float, float) { return kK * a; }},
      {"multiplyRows", 16, false, 0, -100, 100, [](F a, F b, F, float *o, int64_t n) { multiplyRows(a, b, o, n); },
       [](float a, float b, float) { return a * b; }},
      {"multiplyScaleAddRows", 4, false, 0, -100, 100,
       [](F a, F b, F c, float *o, int64_t n) { multiplyScaleAddRows(a, b, c, o, n, kK); },
       [](float a, float b, float c) { return (a * b) * kK + c; }},
      {"scaleOffsetRow", 8, false, 0, -100, 100,
       [](F a, F, F, float *o, int64_t n) { scaleOffsetRow(a, o, n, kK, -3.25f); },
       [](float a, float, float) { return a * kK + -3.25f; }},
      {"divideRowsBiased", 8, false, kEstimate, 0.5f, 200,
       [](F a, F b, F, float *o, int64_t n) { divideRowsBiased(a, b, o, n, 0.75f); },
       [](float a, float b, float) { return a / (b + 0.75f); }},
      {"subtractRows", 8, false, 0, -100, 100, [](F a, F b, F, float *o, int64_t n) { subtractRows(a, b, o, n); },
       [](float a, float b, float) { return a - b; }},
      {"addRows", 8, false, 0, -100, 100, [](F a, F b, F, float *o, int64_t n) { addRows(a, b, o, n); },
       [](float a, float b, float) { return a + b; }},
      {"addScaledRow", 8, false, 0, -100, 100, [](F a, F b, F, float *o, int64_t n) { addScaledRow(a, b, o, n, kK); },
       [](float a, float b, float) { return a + kK * b; }},
      {"addScaledSquareRow", 8, false, 0, -100, 100,
       [](F a, F b, F, float *o, int64_t n) { addScaledSquareRow(a, b, o, n, kK); },
       [](float a, float b, float) { return a + kK * (b * b); }},
      {"blendRows", 8, false, 0, -100, 100, [](F a, F b, F, float *o, int64_t n) { blendRows(a, b, o, n, 0.3f, 0.7f); },
       [](float a, float b, float) { return a * 0.3f + b * 0.7f; }},
      {"maxRows", 4, false, 0, -100, 100, [](F a, F b, F, float *o, int64_t n) { maxRows(a, b, o, n); },
       [](float a, float b, float) { return kernelref::maxps(a, b); }},
      {"absRow", 8, true, 0, -100, 100, [](F a, F, F, float *o, int64_t n) { absRow(a, o, n); },
       [](float a, float, float) { return std::fabs(a); }},
      {"clampedAffineRow", 8, true, 0, -100, 100,
       [](F a, F, F, float *o, int64_t n) { clampedAffineRow(a, o, n, 2.0f, 5.0f, -50.0f, 60.0f); },
       [](float a, float, float) { return kernelref::minps(kernelref::maxps(a * 2.0f + 5.0f, -50.0f), 60.0f); }},
      {"rangeMapRow", 8, true, 0, -10, 110,
       [](F a, F, F, float *o, int64_t n) { rangeMapRow(a, o, n, 3.0f, 97.0f, 0.0f, 255.0f); },
       [](float a, float, float) { return kernelref::rangeMap(a, 3.0f, 97.0f, 0.0f, 255.0f); }},
      // Two estimates in a row (1/t, then 1/max(..)); the squared form doubles the factor's error.
      {"attenuateRow", 16, true, 2 * kEstimate, -40, 40,
       [](F a, F b, F, float *o, int64_t n) { attenuateRow(a, b, o, n, 9.0f); },
       [](float a, float b, float) { return kernelref::attenuate(a, b, 9.0f); }},
      {"attenuateSquaredRow", 16, true, 4 * kEstimate, -40, 40,
       [](F a, F b, F, float *o, int64_t n) { attenuateSquaredRow(a, b, o, n, 9.0f); },
       [](float a, float b, float) { return kernelref::attenuateSquared(a, b, 9.0f); }},
  };
}

// Works in double so that the check adds no float rounding of its own. For an expected 8 and
// kEstimate (about 0.000367) a difference of about 0.0029 passes. For an expected 0 just the 1e-30
// remains, so practically only zero passes. NaN fails, and so do two equal infinities, because
// their difference is NaN.
bool closeRelative(float actual, float expected, double tolerance) {
  return std::fabs(double(actual) - double(expected)) <= tolerance * std::fabs(double(expected)) + 1e-30;
}

} // namespace

// Every element-wise kernel, every length 0 .. 67, aligned and (where allowed) misaligned starts,
// out of place and in place.
TEST(RowKernelsTest, ElementwiseKernelsMatchReference) {
  Samples samples;
  for (const ElementwiseCase &c : elementwiseCases()) {
    SCOPED_TRACE(c.name);
    // 67 is 4 * 16 + 3, so even the widest step of 16 runs up to four times, with each tail length
    // from 0 to 15 seen on the way. Length 0 must be accepted and write nothing.
    for (int64_t n = 0; n <= 67; ++n) {
      // Four offsets are enough for floats: a fifth would be 16 bytes on and repeat the alignment
      // of offset 0.
      for (int64_t offset = 0; offset < (c.aligned ? 1 : 4); ++offset) {
        SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
        GuardedRow<float> a(n, offset), b(n, offset), cc(n, offset), out(n, offset);
        samples.fill(a, c.lo, c.hi);
        samples.fill(b, c.lo, c.hi);
        samples.fill(cc, c.lo, c.hi);
        // The middle index lands in both parts as n grows: for a step of 8, n = 5 puts it at 2, in
        // the tail, and n = 17 at 8, in a vector step. Rows of up to two samples keep their random
        // values.
        if (n > 2)
          a[n / 2] = 0.0f; // zero stays exact through the estimates that allow it
        // Undoes the zero for this one kernel. 1 / 0 is infinite, and closeRelative rejects
        // infinity even when both sides have it.
        if (std::string(c.name) == "reciprocalRow" && n > 2)
          a[n / 2] = 1.0f;
        c.kernel(a.data(), b.data(), cc.data(), out.data(), n);
        ASSERT_TRUE(out.canariesIntact());
        // End of the samples judged by tolerance. The integer division rounds down to whole steps:
        // n = 19 with step 8 gives 16, so samples 16 to 18 must match bitwise. An exact kernel
        // gets 0, which makes the whole row bitwise.
        const int64_t vectorEnd = c.tolerance > 0 ? n / c.step * c.step : 0;
        for (int64_t i = 0; i < n; ++i) {
          const float expected = c.reference(a[i], b[i], cc[i]);
          if (i < vectorEnd)
            ASSERT_TRUE(closeRelative(out[i], expected, c.tolerance)) << i << ": " << out[i] << " vs " << expected;
          else
            ASSERT_TRUE(sameBits(out[i], expected)) << i << ": " << out[i] << " vs " << expected;
        }
        // In place: the output row is the first input row.
        GuardedRow<float> inPlace(n, offset);
        // Starts from a, which the out-of-place call took as const, and uses the same offset, so
        // both runs see the same values at the same alignment.
        std::memcpy(inPlace.data(), a.data(), size_t(n) * sizeof(float));
        // Only the first input shares memory with the output; b and cc stay separate. A kernel
        // that stored a result before loading an input it still needs would give different samples
        // here.
        c.kernel(inPlace.data(), b.data(), cc.data(), inPlace.data(), n);
        // Compared with the first run instead of the reference, so no tolerance applies: even the
        // approximate kernels must give identical bits in place and out of place.
        ASSERT_EQ(0, std::memcmp(inPlace.data(), out.data(), size_t(n) * sizeof(float)));
      }
    }
  }
}

// The special values of the approximate kernels, once in a vector step and once in the exact tail.
TEST(RowKernelsTest, ApproximateKernelEdgeValues) {
  // input and bInput fill whole rows, so one entry checks the same value in vector steps and in
  // the tail. Kernels with a single input ignore bInput.
  struct Case {
    const char *name;
    float input, bInput, expected;
    std::function<void(const float *, const float *, float *, int64_t)> kernel;
  };
  // With t = 3 the attenuation entries work out as follows: b = -3 has magnitude t and leaves 6
  // unchanged; b = -6 is twice t, giving the factor 1/2 and 6 / 2 = 3; the squared form applies
  // 1/4 and gives 1.5. The negative b values show that only the magnitude counts. Zero is listed
  // for the root because a root formed as x * rsqrt(x) would be 0 * infinity, which is NaN.
  const Case cases[] = {
      {"sqrt 0", 0.0f, 0, 0.0f, [](const float *a, const float *, float *o, int64_t n) { sqrtAbsRow(a, o, n); }},
      {"sqrt -4", -4.0f, 0, 2.0f, [](const float *a, const float *, float *o, int64_t n) { sqrtAbsRow(a, o, n); }},
      {"scaled sqrt -4", -4.0f, 0, 4.0f,
       [](const float *a, const float *, float *o, int64_t n) { scaledSqrtAbsRow(a, o, n, 2.0f); }},
      {"attenuate below t", 6.0f, -3.0f, 6.0f,
       [](const float *a, const float *b, float *o, int64_t n) { attenuateRow(a, b, o, n, 3.0f); }},
      {"attenuate at 2t", 6.0f, -6.0f, 3.0f,
       [](const float *a, const float *b, float *o, int64_t n) { attenuateRow(a, b, o, n, 3.0f); }},
      {"attenuate squared at 2t", 6.0f, 6.0f, 1.5f,
       [](const float *a, const float *b, float *o, int64_t n) { attenuateSquaredRow(a, b, o, n, 3.0f); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t n = 17; // 16 in vector steps, the last one exact
    GuardedRow<float> a(n), b(n), out(n);
    for (int64_t i = 0; i < n; ++i) {
      a[i] = c.input;
      b[i] = c.bInput;
    }
    c.kernel(a.data(), b.data(), out.data(), n);
    ASSERT_TRUE(out.canariesIntact());
    // The bound scales with the expected value: about 0.0033 for 3. For an expected 0 it is 0 as
    // well, so the root of zero must come out as exactly zero in the vector steps too.
    for (int64_t i = 0; i < n - 1; ++i)
      EXPECT_NEAR(out[i], c.expected, 3 * kEstimate * std::fabs(c.expected)) << i;
    // The tail sample has no allowance. The expected values are all exactly representable, so
    // plain equality is meaningful here.
    EXPECT_EQ(out[n - 1], c.expected);
  }
}

TEST(RowKernelsTest, RangeMapRowBounds) {
  // Input range and the output values its two ends map to. outLo may be greater than outHi, which
  // reverses the mapping.
  struct Case {
    float inLo, inHi, outLo, outHi;
  };
  const Case cases[] = {
      {3.0f, 97.0f, 0.0f, 255.0f},  // ordinary range
      {3.0f, 97.0f, 255.0f, 0.0f},  // output reversed: inLo -> outLo, inHi -> outHi
      {-1.0f, -1.0f, 0.0f, 1.0f},   // empty range below zero is widened, never divides by zero
      {0.0f, 0.0f, 0.0f, 1.0f},     // empty range at zero
      {-50.0f, -10.0f, 0.0f, 1.0f}, // negative range
      {5.0f, 5.00001f, 0.0f, 1.0f}, // nearly empty positive range
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.inLo) + " .. " + std::to_string(c.inHi) + " -> " + std::to_string(c.outLo) +
                 " .. " + std::to_string(c.outHi));
    // Both ends, a point far outside on each side, and the midpoint. In the empty ranges the ends
    // and the midpoint coincide, which is where a plain division by inHi - inLo would fail.
    const float inputs[] = {c.inLo, c.inHi, c.inLo - 1000.0f, c.inHi + 1000.0f, 0.5f * (c.inLo + c.inHi)};
    // Nine equal samples: one step of 8 and one left for the tail. As all hold the same input, the
    // bitwise check below also forces the vector and tail code to agree with each other.
    const int64_t n = 9;
    for (float x : inputs) {
      GuardedRow<float> src(n), dst(n);
      for (int64_t i = 0; i < n; ++i)
        src[i] = x;
      rangeMapRow(src.data(), dst.data(), n, c.inLo, c.inHi, c.outLo, c.outHi);
      ASSERT_TRUE(dst.canariesIntact());
      // Sorted because the output may be reversed: for 255 -> 0 the limits are still 0 and 255.
      const float lo = std::min(c.outLo, c.outHi), hi = std::max(c.outLo, c.outHi);
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(dst[i]));
        EXPECT_GE(dst[i], lo);
        EXPECT_LE(dst[i], hi);
        EXPECT_TRUE(sameBits(dst[i], kernelref::rangeMap(x, c.inLo, c.inHi, c.outLo, c.outHi)));
      }
      // The end points are checked only for ranges wider than 1, here those of width 94 and 40. In
      // an empty range x equals inLo and inHi at once and could not land on both outputs. The
      // comparison with == is exact because x was copied from the same field.
      if (c.inHi - c.inLo > 1.0f && x == c.inLo) {
        EXPECT_NEAR(dst[0], c.outLo, 1e-3);
      }
      if (c.inHi - c.inLo > 1.0f && x == c.inHi) {
        EXPECT_NEAR(dst[0], c.outHi, 1e-3);
      }
      // Applies to the empty ranges as well, and without tolerance: the clamp must return outLo
      // itself. For the reversed case that is the upper limit, 255. The last sample is used, so
      // this looks at the tail.
      if (x == c.inLo - 1000.0f) {
        EXPECT_EQ(dst[n - 1], c.outLo); // clamped at the end the low input maps to
      }
    }
  }
  // For non-negative bounds the widening is the plain 0.99999 / 1.00001 form.
  float lo, hi;
  // Checks the reference itself, since the bitwise comparison above is only as good as it. The
  // empty range 2 .. 2 becomes about 1.99997 .. 2.00003, which leaves a nonzero width to divide
  // by.
  kernelref::rangeMapBounds(2.0f, 2.0f, lo, hi);
  EXPECT_EQ(lo, 0.99999f * 2.0f - 0.00001f);
  EXPECT_EQ(hi, 0.00001f + 1.00001f * 2.0f);
}

// ---- Running-sum box filters ----

TEST(RowKernelsTest, BoxFilterRowSmallTable) {
  // With radius 1 only the ends depend on the border rule. Replicating gives (1 + 1 + 2) / 3 = 4/3
  // and (4 + 5 + 5) / 3 = 14/3; a zero border gives (0 + 1 + 2) / 3 = 1 and (4 + 5 + 0) / 3 = 3.
  // The divisor stays 3 in both.
  const float src[5] = {1, 2, 3, 4, 5};
  const float replicated[5] = {4.0f / 3.0f, 2, 3, 4, 14.0f / 3.0f};
  const float zero[5] = {1, 2, 3, 4, 3};
  for (bool zeroBorder : {false, true}) {
    float dst[5];
    boxFilterRow(src, dst, 5, 1, zeroBorder);
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(dst[i], zeroBorder ? zero[i] : replicated[i], 1e-5) << i << " zero " << zeroBorder;
  }
}

// All five filters bitwise equal to the reference (and so to each other) and within 1e-5 of the
// double-precision window mean, for lengths from 2r + 1 up, radii 1 .. 12 and both border rules.
TEST(RowKernelsTest, BoxFiltersAgreeBitwise) {
  Samples samples(99);
  for (int64_t r = 1; r <= 12; ++r) {
    for (bool zeroBorder : {false, true}) {
      // 2r + 1 is the shortest length in which a full window fits, and it fits at one position
      // only; 2r + 2 adds a second. The random length then gives the running sum a longer stretch
      // over which rounding could build up.
      for (int64_t length : {2 * r + 1, 2 * r + 2, samples.integer(2 * r + 3, 160)}) {
        SCOPED_TRACE("r " + std::to_string(r) + " length " + std::to_string(length) + " zero " +
                     std::to_string(zeroBorder));
        // Eight lines as the columns of an 8-wide plane; lines 0 .. 2 also as three stored rows.
        constexpr int64_t kLines = 8;
        // Two layouts are in play: sample k of line c is at k * 8 + c in the planes but at c *
        // length + k in expected. The second keeps each line contiguous, so the row filters can be
        // compared by memcmp further down.
        GuardedRow<float> plane(length * kLines);
        samples.fill(plane, 0.0f, 1.0f);
        std::vector<float> line(static_cast<size_t>(length)), expected(static_cast<size_t>(kLines * length));
        std::vector<double> exact(static_cast<size_t>(length));
        for (int64_t c = 0; c < kLines; ++c) {
          for (int64_t k = 0; k < length; ++k)
            line[size_t(k)] = plane[k * kLines + c];
          kernelref::boxFilterRow(line.data(), expected.data() + c * length, length, r, zeroBorder);
          // The float reference is itself held to an independent double mean. Without this,
          // bitwise agreement would also pass if the reference and the kernels drifted in the same
          // way.
          kernelref::boxFilterRowDouble(line.data(), exact.data(), length, r, zeroBorder);
          for (int64_t k = 0; k < length; ++k)
            ASSERT_NEAR(expected[size_t(c * length + k)], exact[size_t(k)], 1e-5);
        }
        // Compares the chosen columns of an output plane with the same lines of expected. The
        // ASSERTs return from the lambda only, not from the test, so after a failure the remaining
        // filters still run and report.
        auto expectColumns = [&](const GuardedRow<float> &out, int64_t firstLine, int64_t lineCount) {
          ASSERT_TRUE(out.canariesIntact());
          for (int64_t c = firstLine; c < firstLine + lineCount; ++c)
            for (int64_t k = 0; k < length; ++k)
              ASSERT_TRUE(sameBits(out[k * kLines + c], expected[size_t(c * length + k)])) << "line " << c << " at " << k;
        };
        GuardedRow<float> out8(length * kLines);
        boxFilterLines8(plane.data(), out8.data(), kLines, length, r, zeroBorder);
        expectColumns(out8, 0, 8);
        GuardedRow<float> out4(length * kLines);
        boxFilterLines4(plane.data() + 3, out4.data() + 3, kLines, length, r, zeroBorder); // misaligned
        expectColumns(out4, 3, 4);
        GuardedRow<float> out1(length * kLines);
        boxFilterLine(plane.data() + 5, out1.data() + 5, kLines, length, r, zeroBorder);
        expectColumns(out1, 5, 1);

        // Offsets 1, 2 and 3 keep the input and both outputs off 16-byte boundaries, each by a
        // different amount.
        GuardedRow<float> rows(3 * length, 1), rowsOut(3 * length, 2), rowOut(length, 3);
        for (int64_t c = 0; c < 3; ++c)
          for (int64_t k = 0; k < length; ++k)
            rows[c * length + k] = plane[k * kLines + c];
        // Takes no stride: the three rows lie back to back, row c starting at c * length, in the
        // input as in the output.
        boxFilterRowTriple(rows.data(), rowsOut.data(), length, r, zeroBorder);
        ASSERT_TRUE(rowsOut.canariesIntact());
        ASSERT_EQ(0, std::memcmp(rowsOut.data(), expected.data(), size_t(3 * length) * sizeof(float)));
        boxFilterRow(rows.data() + length, rowOut.data(), length, r, zeroBorder);
        ASSERT_TRUE(rowOut.canariesIntact());
        ASSERT_EQ(0, std::memcmp(rowOut.data(), expected.data() + length, size_t(length) * sizeof(float)));
      }
    }
  }
}

// The row-streaming column filter against the one-column kernel on odd widths, a width past its
// strip of columns and misaligned planes, with signed zeros, infinities and NaNs among the samples.
TEST(RowKernelsTest, ColumnsFilterEqualsTheLineFilter) {
  Samples samples(7);
  // An infinity that enters a running sum turns it into NaN when it is subtracted again, and the
  // NaN then stays in the sum. The two filters therefore agree only if they add and remove the
  // same samples at the same positions.
  const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  const int64_t widths[] = {1, 3, 7, 13, 1029};
  for (int64_t width : widths)
    for (int64_t r : {1, 2, 5, 12})
      for (bool zeroBorder : {false, true})
        for (bool special : {false, true}) {
          const int64_t length = samples.integer(2 * r + 1, 2 * r + 40);
          // Widths 1, 13 and 1029 start the input at offset 1, widths 3 and 7 at 0. The output
          // takes 3 minus that, so input and output never share an alignment.
          const int64_t offset = width % 4 == 1 ? 1 : 0;
          SCOPED_TRACE("width " + std::to_string(width) + " r " + std::to_string(r) + " length " +
                       std::to_string(length) + " zero " + std::to_string(zeroBorder) + " special " +
                       std::to_string(special));
          GuardedRow<float> plane(width * length, offset), columns(width * length, 3 - offset),
              lines(width * length);
          samples.fill(plane, -1.0f, 1.0f);
          if (special)
            for (int64_t i = 0; i < plane.size(); i += samples.integer(1, 29))
              plane[i] = specials[samples.integer(0, 4)];
          // Filters all columns in one call. The loop after it builds the comparison plane one
          // column at a time, with the width as stride, so both planes end up in the same layout.
          boxFilterColumns(plane.data(), columns.data(), width, length, r, zeroBorder);
          for (int64_t x = 0; x < width; ++x)
            boxFilterLine(plane.data() + x, lines.data() + x, width, length, r, zeroBorder);
          ASSERT_TRUE(columns.canariesIntact());
          // Where both results are NaN their bits are not compared, since sign and payload can
          // depend on the operand order. A NaN on one side only still fails, and zeros of
          // different sign are told apart.
          for (int64_t i = 0; i < plane.size(); ++i)
            if (!(std::isnan(columns[i]) && std::isnan(lines[i]))) {
              ASSERT_TRUE(sameBits(columns[i], lines[i])) << "sample " << i;
            }
        }
}

TEST(RowKernelsTest, ThreeTapMeanRow) {
  // Aligned to 16 bytes and 12 floats long, a whole number of four-float groups.
  alignas(16) float src[12], dst[12];
  for (float &v : src)
    v = 3.0f;
  threeTapMeanRow(src, dst, 12, false);
  for (float v : dst)
    EXPECT_FLOAT_EQ(v, 3.0f);
  threeTapMeanRow(src, dst, 12, true);
  // With a zero border the two end samples lose one neighbour: (0 + 3 + 3) / 3 = 2. The interior
  // keeps the full mean of 3.
  for (int i = 0; i < 12; ++i)
    EXPECT_FLOAT_EQ(dst[i], i == 0 || i == 11 ? 2.0f : 3.0f) << i;

  Samples samples(7);
  // Only multiples of four from 12 up are tried, so this test gives no assurance for other
  // lengths.
  for (int64_t length = 12; length <= 68; length += 4)
    for (bool zeroBorder : {false, true}) {
      GuardedRow<float> in(length), got(length);
      std::vector<float> expected(static_cast<size_t>(length));
      samples.fill(in, -5.0f, 5.0f);
      threeTapMeanRow(in.data(), got.data(), length, zeroBorder);
      kernelref::threeTapMeanRow(in.data(), expected.data(), length, zeroBorder);
      ASSERT_TRUE(got.canariesIntact());
      ASSERT_EQ(0, std::memcmp(got.data(), expected.data(), size_t(length) * sizeof(float))) << length;
    }
}

// ---- Statistics ----

TEST(RowKernelsTest, RowStatisticsMatchReference) {
  Samples samples(3);
  for (int64_t n = 0; n <= 67; ++n) {
    SCOPED_TRACE(n);
    GuardedRow<float> src(n);
    samples.fill(src, -20.0f, 50.0f);
    if (n > 3)
      src[3] = 7.0f; // a sample equal to the threshold counts
    float mean = 0, rms = 0, mn = 0, mx = 0;
    // Starts at an impossible count, so that for n = 0 the kernel has to store a result and cannot
    // pass by leaving the variable alone.
    int64_t count = -1;
    countAtMost(src.data(), &count, n, 7.0f);
    EXPECT_EQ(count, kernelref::countAtMost(src.data(), n, 7.0f));
    // Only the count is meaningful for an empty row; mean, deviation, minimum and maximum have no
    // value there, and their kernels are called with at least one sample.
    if (n == 0)
      continue;
    rowMean(src.data(), &mean, n);
    // The 4.5 is a fixed argument and not the mean just computed, so an error in rowMean cannot
    // carry over into this check.
    rowRmsDeviation(src.data(), &rms, n, 4.5f);
    rowMinMax(src.data(), &mn, &mx, n);
    EXPECT_TRUE(sameBits(mean, kernelref::rowMean(src.data(), n)));
    EXPECT_TRUE(sameBits(rms, kernelref::rowRmsDeviation(src.data(), n, 4.5f)));
    float refMin, refMax;
    kernelref::rowMinMax(src.data(), &refMin, &refMax, n);
    EXPECT_TRUE(sameBits(mn, refMin));
    EXPECT_TRUE(sameBits(mx, refMax));
    // A second opinion from the standard library, independent of the reference. Equality by value
    // accepts either sign of zero, while the bitwise checks above do not.
    EXPECT_EQ(mn, *std::min_element(src.data(), src.data() + n));
    EXPECT_EQ(mx, *std::max_element(src.data(), src.data() + n));
  }
}

TEST(RowKernelsTest, CountAtMostCountsEqualSamples) {
  // The threshold 2 admits 1, 2, 2, 2 and 0 and leaves out just the 3, hence 5. Counting strictly
  // smaller samples would give 2.
  alignas(16) const float src[6] = {1, 2, 2, 3, 2, 0};
  int64_t count = 0;
  countAtMost(src, &count, 6, 2.0f);
  EXPECT_EQ(count, 5);
}

TEST(RowKernelsTest, BlockRmsDeviation32MatchesReference) {
  Samples samples(5);
  // 37 floats are one more than a multiple of four, so each row starts one float further from a
  // 16-byte boundary than the row before. The kernel takes the stride in bytes, which is why the
  // calls pass it times 4.
  const int64_t strideFloats = 37; // rows need not be aligned
  std::vector<float> block(size_t(32 * strideFloats));
  samples.fill(block.data(), int64_t(block.size()), 0.0f, 255.0f);
  const float got = blockRmsDeviation32(block.data(), strideFloats * 4, 100.0f);
  EXPECT_TRUE(sameBits(got, kernelref::blockRmsDeviation32(block.data(), strideFloats * 4, 100.0f)));
  // Recomputes the value in double over the 32 x 32 = 1024 samples. The five floats left at the
  // end of each row hold random data too, so a kernel that read them would miss this result.
  double sum = 0;
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      sum += std::pow(block[size_t(i * strideFloats + j)] - 100.0, 2);
  EXPECT_NEAR(got, std::sqrt(sum / 1024), 1e-3);
}

TEST(RowKernelsTest, ArgmaxAcrossPlanesTable) {
  // One value per plane, in plane order, followed by the maximum and the plane index expected for
  // it.
  struct Case {
    std::vector<float> planes;
    float max;
    int index;
  };
  // A tie goes to the later plane, so {3, 5, 5} gives index 2. The maximum never falls below 0:
  // with only negative values, as in {-1, -2}, the result is 0 with index 0. A value equal to 0
  // still counts as a tie, which is why {0, -0.5, 0} picks plane 2.
  const Case cases[] = {{{3, 5, 5}, 5, 2}, {{-1, -2}, 0, 0}, {{0, -0.5f, 0}, 0, 2}, {{2}, 2, 0}};
  for (const Case &c : cases) {
    // Position i of every plane holds the case; planes 16 floats apart, 16 positions (one vector step)
    // and one more in the tail.
    const int64_t n = 17, stride = 20;
    std::vector<float> storage(size_t(stride * c.planes.size() + 8));
    // Rounds the address up to the next multiple of 16; the 8 spare floats in storage make room
    // for the shift. Plane j starts at first + 20 * j, and as 20 is a multiple of four, every
    // plane is then aligned like the first.
    float *first = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
    for (size_t j = 0; j < c.planes.size(); ++j)
      for (int64_t i = 0; i < n; ++i)
        first[int64_t(j) * stride + i] = c.planes[j];
    GuardedRow<float> outMax(n);
    GuardedRow<uint8_t> outIndex(n);
    argmaxAcrossPlanes(first, outIndex.data(), outMax.data(), n, stride, int64_t(c.planes.size()));
    ASSERT_TRUE(outMax.canariesIntact());
    ASSERT_TRUE(outIndex.canariesIntact());
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(outMax[i], c.max) << i;
      EXPECT_EQ(outIndex[i], c.index) << i;
    }
  }
}

// Planes fed one at a time must pick what the maximum across all of them and the gather pick:
// ties to the later plane, both zeros, negative and NaN values, every tail length, unaligned rows.
TEST(RowKernelsTest, ArgmaxGatherRowStreamsTheAcrossPlanesPick) {
  Samples samples(23);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int64_t planes : {1, 2, 5, 16}) {
    for (int64_t n = 0; n <= 37; ++n) {
      // n rounded up to a multiple of four, plus four: n = 5 gives 12. The planes thus all have
      // the alignment of the first one, with a gap between them.
      const int64_t stride = (n + 3) / 4 * 4 + 4;
      GuardedRow<float> values(stride * planes), picked(stride * planes);
      for (int64_t i = 0; i < values.size(); ++i) {
        // One draw decides both rows: 0 puts a NaN among the values to be compared, 1 a NaN among
        // those to be gathered. The two never fall on the same sample, so each is tested by
        // itself.
        const int64_t kind = samples.integer(0, 9);
        // Few distinct integers make ties frequent, and multiplying 0 by -1 yields the negative
        // zero.
        values[i] = kind == 0 ? nan : float(samples.integer(-2, 2)) * (samples.integer(0, 1) ? 1.0f : -1.0f);
        picked[i] = kind == 1 ? nan : samples.uniform(-100.0f, 100.0f);
      }
      GuardedRow<float> expectedMax(n), expected(n);
      GuardedRow<uint8_t> index(n);
      // The expectation comes from two other kernels, the index search and then the gather, and
      // not from kernelref. The search is compared with its scalar reference in a test of its own.
      argmaxAcrossPlanes(values.data(), index.data(), expectedMax.data(), n, stride, planes);
      gatherByIndex(index.data(), picked.data(), expected.data(), stride, n);
      // One float past an aligned start: the streaming rows need no alignment.
      std::vector<float> row(size_t(2 * n + 2));
      // Both rows share one buffer of 2n + 2 floats with an unused float before each. For n = 4
      // the maxima occupy elements 1 to 4 and the gathered values 6 to 9.
      float *runningMax = row.data() + 1, *gathered = row.data() + n + 2;
      // The call for plane 0 starts the running rows, and each later call updates what the
      // previous one left in them. The planes must go in ascending order, because a tie is won by
      // the plane fed last.
      for (int64_t j = 0; j < planes; ++j)
        argmaxGatherRow(values.data() + j * stride, picked.data() + j * stride, runningMax, gathered, n, j == 0);
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(sameBits(runningMax[i], expectedMax[i])) << planes << " planes, n " << n << " at " << i;
        // Gathered NaNs are compared by bits as well, so the streaming kernel has to pass the
        // picked value on unchanged.
        ASSERT_TRUE(sameBits(gathered[i], expected[i])) << planes << " planes, n " << n << " at " << i;
      }
    }
  }
}

TEST(RowKernelsTest, ArgmaxAcrossPlanesMatchesReference) {
  Samples samples(11);
  for (int64_t planes : {1, 3, 7}) {
    for (int64_t n = 0; n <= 67; ++n) {
      const int64_t stride = (n + 3) / 4 * 4 + 8;
      GuardedRow<float> data(stride * planes);
      // Few distinct values: many ties, negative values and both zeros.
      for (int64_t i = 0; i < data.size(); ++i)
        data[i] = float(samples.integer(-2, 2)) * (samples.integer(0, 1) ? 1.0f : -1.0f);
      GuardedRow<float> outMax(n);
      GuardedRow<uint8_t> outIndex(n);
      // The extra element means the vector is never empty, so data() points to real storage even
      // for n = 0.
      std::vector<float> refMax(size_t(n) + 1);
      std::vector<uint8_t> refIndex(size_t(n) + 1);
      argmaxAcrossPlanes(data.data(), outIndex.data(), outMax.data(), n, stride, planes);
      kernelref::argmaxAcrossPlanes(data.data(), refIndex.data(), refMax.data(), n, stride, planes);
      ASSERT_TRUE(outMax.canariesIntact());
      ASSERT_TRUE(outIndex.canariesIntact());
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(sameBits(outMax[i], refMax[size_t(i)])) << planes << " planes, n " << n << " at " << i;
        ASSERT_EQ(outIndex[i], refIndex[size_t(i)]) << planes << " planes, n " << n << " at " << i;
      }
    }
  }
}

// ---- Resampling ----

TEST(RowKernelsTest, HalveRowPair) {
  // Two rows of five, back to back: 1 .. 5 and 5 .. 9. Each output is the mean of a 2 x 2 block:
  // (1 + 2 + 5 + 6) / 4 = 3.5 and (3 + 4 + 7 + 8) / 4 = 5.5. With an odd width the last column has
  // no partner.
  const float src[10] = {1, 2, 3, 4, 5, 5, 6, 7, 8, 9};
  float dst[3] = {-1, -1, -1};
  halveRowPair(src, dst, 5);
  EXPECT_EQ(dst[0], 3.5f);
  EXPECT_EQ(dst[1], 5.5f);
  EXPECT_EQ(dst[2], -1.0f); // the fifth column is ignored

  Samples samples(13);
  for (int64_t n = 0; n <= 67; ++n)
    for (int64_t offset = 0; offset < 4; ++offset) {
      // The input holds both rows, the output n / 2 samples rounded down. Their offsets add up to
      // 3, so the two are never aligned alike.
      GuardedRow<float> in(2 * n, offset), out(n / 2, 3 - offset);
      std::vector<float> expected(size_t(n / 2) + 1);
      samples.fill(in, -10.0f, 10.0f);
      halveRowPair(in.data(), out.data(), n);
      kernelref::halveRowPair(in.data(), expected.data(), n);
      ASSERT_TRUE(out.canariesIntact());
      ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), size_t(n / 2) * sizeof(float))) << n;
    }
}

TEST(RowKernelsTest, UpsampleBlock2x) {
  Samples samples(17);
  for (int64_t rows = 2; rows <= 9; ++rows)
    for (int edges = 0; edges < 4; ++edges) {
      // Bit 0 is the left edge and bit 1 the right, so counting from 0 to 3 covers each
      // combination of the two.
      const bool leftEdge = edges & 1, rightEdge = edges & 2;
      SCOPED_TRACE("rows " + std::to_string(rows) + " edges " + std::to_string(edges));
      // Source block at column 1 of 6-wide rows (a neighbour on each side); destination block at
      // column 2 of 12-wide rows, the rest must stay untouched.
      const int64_t srcStride = 6, dstStride = 12;
      // Four source columns, 1 to 4, become eight destination columns, 2 to 9, and each source row
      // becomes two.
      GuardedRow<float> src(rows * srcStride, 1), dst(2 * rows * dstStride, 2);
      samples.fill(src, 0.0f, 255.0f);
      for (int64_t i = 0; i < dst.size(); ++i)
        dst[i] = canaryValue<float>();
      // Filled with the same canary as dst before both versions run. Comparing the whole planes
      // afterwards therefore also catches a write to columns 0, 1, 10 or 11, which lie inside the
      // row and out of reach of the guards.
      std::vector<float> expected(size_t(2 * rows * dstStride), canaryValue<float>());
      upsampleBlock2x(src.data() + 1, dst.data() + 2, srcStride, rows, dstStride, leftEdge, rightEdge);
      kernelref::upsampleBlock2x(src.data() + 1, expected.data() + 2, srcStride, rows, dstStride, leftEdge, rightEdge);
      ASSERT_TRUE(dst.canariesIntact());
      ASSERT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size() * sizeof(float)));

      // Constant rows give constant output.
      for (int64_t i = 0; i < src.size(); ++i)
        src[i] = 42.5f;
      // With all inputs equal, including the neighbours beside the block, the result must be
      // exactly 42.5 for each edge setting; weights that do not add up to one would show here.
      upsampleBlock2x(src.data() + 1, dst.data() + 2, srcStride, rows, dstStride, leftEdge, rightEdge);
      for (int64_t y = 0; y < 2 * rows; ++y)
        for (int64_t x = 0; x < 8; ++x)
          ASSERT_EQ(dst[y * dstStride + 2 + x], 42.5f);
    }
}

// ---- Integer rows ----

TEST(RowKernelsTest, IntegerRowsMatchFormulas) {
  Samples samples(19);
  const float k = 0.37f;
  for (int64_t n = 0; n <= 67; ++n)
    for (int64_t offset = 0; offset < 4; ++offset) {
      SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
      GuardedRow<uint8_t> bytes(n, offset);
      GuardedRow<uint16_t> words(n, 3 - offset);
      GuardedRow<float> base(n, offset), w(n, 3 - offset), out(n, offset), acc(n, 3 - offset);
      for (int64_t i = 0; i < n; ++i) {
        bytes[i] = uint8_t(samples.integer(0, 255));
        // Up to the largest 16-bit value, which catches a signed conversion: 65535 would come out
        // as -1. Float holds all of these integers exactly.
        words[i] = uint16_t(samples.integer(0, 65535));
      }
      samples.fill(base, -100.0f, 100.0f);
      samples.fill(w, 0.0f, 2.0f);
      std::vector<float> acc0(acc.data(), acc.data() + n);

      addScaledBytesRow(bytes.data(), base.data(), out.data(), n, k);
      ASSERT_TRUE(out.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(out[i], base[i] + k * float(bytes[i])));
      // Writes into the same out row as the byte version, so the kernel must overwrite the old
      // contents and not add to them.
      addScaledWordsRow(words.data(), base.data(), out.data(), n, k);
      ASSERT_TRUE(out.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(out[i], base[i] + k * float(words[i])));

      samples.fill(acc, -10.0f, 10.0f);
      // The accumulating kernels update acc in place, so the formula needs a copy of the values
      // from before the call. The grouping (k * sample) * w, added last, is part of the bitwise
      // contract.
      std::vector<float> before(acc.data(), acc.data() + n);
      accumulateWeightedBytesRow(bytes.data(), w.data(), acc.data(), n, k);
      ASSERT_TRUE(acc.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(acc[i], before[size_t(i)] + (k * float(bytes[i])) * w[i]));
      // A new copy, because the word kernel continues from the sums the byte kernel has just left
      // in acc.
      std::vector<float> before2(acc.data(), acc.data() + n);
      accumulateWeightedWordsRow(words.data(), w.data(), acc.data(), n, k);
      ASSERT_TRUE(acc.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(acc[i], before2[size_t(i)] + (k * float(words[i])) * w[i]));

      GuardedRow<uint8_t> dst(n, 3 - offset);
      affineRowToBytes(base.data(), dst.data(), n, 1.5f, 120.0f);
      ASSERT_TRUE(dst.canariesIntact());
      std::vector<uint8_t> expected(size_t(n) + 1);
      kernelref::affineRowToBytes(base.data(), expected.data(), n, 1.5f, 120.0f);
      ASSERT_EQ(0, std::memcmp(dst.data(), expected.data(), size_t(n)));
    }
}

// Outside values clamp in float before the conversion: the vector steps (first 8) and the tail alike.
TEST(RowKernelsTest, AffineRowToBytesClampsInFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  // The halves show rounding to the nearest even integer: 0.5 gives 0, 1.5 gives 2, and both 253.5
  // and 254.5 give 254. 3e9 does not fit in a signed 32-bit integer, so it reaches 255 only if the
  // clamp comes before the conversion. NaN is expected to become 0.
  const struct {
    float in;
    uint8_t out;
  } cases[] = {{std::nanf(""), 0}, {inf, 255}, {-inf, 0}, {1e30f, 255}, {-1e30f, 0}, {3e9f, 255},
               {254.5f, 254},      {253.5f, 254}, {0.5f, 0}, {1.5f, 2},   {-0.4f, 0}, {300.0f, 255}};
  for (const auto &c : cases) {
    const int64_t n = 9;
    GuardedRow<float> src(n);
    GuardedRow<uint8_t> dst(n);
    for (int64_t i = 0; i < n; ++i)
      src[i] = c.in;
    // Scale 1 and offset 0 pass the input through unchanged, so only clamping and rounding are
    // tested.
    affineRowToBytes(src.data(), dst.data(), n, 1.0f, 0.0f);
    ASSERT_TRUE(dst.canariesIntact());
    for (int64_t i = 0; i < n; ++i)
      EXPECT_EQ(dst[i], c.out) << c.in << " at " << i;
  }
}
