// The AVX2 paths of the row kernels against their SSE2 paths: the same bits for every input,
// including zeros of both signs, denormals and huge magnitudes, on every length and tail, and
// nothing written outside the rows. On a processor without AVX2 the entries take the SSE2 paths,
// which RowKernelsTest checks against the scalar references.
#include "engine/filter/RowKernels.h"

#include "tests/filter/KernelTestRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace kerneltest;
using namespace rowkernels;

namespace {

/// Ordinary values mixed with the awkward ones: signed zeros, denormals, huge magnitudes, repeats.
float awkwardSample(Samples &samples) {
  const float sign = samples.integer(0, 1) ? -1.0f : 1.0f;
  switch (samples.integer(0, 9)) {
  case 0:
    return sign * 0.0f;
  case 1:
    return sign * std::numeric_limits<float>::denorm_min() * float(samples.integer(1, 1000000));
  case 2:
    return sign * samples.uniform(1e30f, 3e38f);
  case 3:
    return sign * float(samples.integer(0, 4));
  case 4:
    return sign * samples.uniform(1e-30f, 1e-20f);
  default:
    return samples.uniform(-1000.0f, 1000.0f);
  }
}

void fillAwkward(Samples &samples, float *p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    p[i] = awkwardSample(samples);
}

bool sameRows(const float *a, const float *b, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!sameBits(a[i], b[i]))
      return false;
  return true;
}

/// Lengths around every vector step and tail, and a few long rows.
std::vector<int64_t> rowLengths() {
  std::vector<int64_t> lengths;
  for (int64_t n = 0; n <= 40; ++n)
    lengths.push_back(n);
  for (int64_t n : {47, 48, 63, 64, 65, 255, 1000, 1027})
    lengths.push_back(n);
  return lengths;
}

class RowKernelsPathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!useAVX2())
      GTEST_SKIP() << "no AVX2 on this processor";
  }
};

using RowKernel = std::function<void(const float *, const float *, float *, int64_t)>;

struct ElementwisePaths {
  std::string name;
  bool aligned; // the SSE2 path needs 16-byte aligned rows
  RowKernel sse2, avx2;
};

std::vector<ElementwisePaths> elementwisePaths() {
  using F = const float *;
  std::vector<ElementwisePaths> paths = {
      {"squareRow", false, [](F a, F, float *o, int64_t n) { squareRowSSE2(a, o, n); },
       [](F a, F, float *o, int64_t n) { squareRowAVX2(a, o, n); }},
      {"sqrtAbsRow", true, [](F a, F, float *o, int64_t n) { sqrtAbsRowSSE2(a, o, n); },
       [](F a, F, float *o, int64_t n) { sqrtAbsRowAVX2(a, o, n); }},
      {"subtractRows", false, subtractRowsSSE2, subtractRowsAVX2},
      {"addRows", false, addRowsSSE2, addRowsAVX2},
  };
  for (float k : {1.75f, 1.0f / 7.0f, -3.0f, 0.0f}) {
    paths.push_back({"scaleRow k=" + std::to_string(k), false,
                     [k](F a, F, float *o, int64_t n) { scaleRowSSE2(a, o, n, k); },
                     [k](F a, F, float *o, int64_t n) { scaleRowAVX2(a, o, n, k); }});
  }
  for (float t : {0.5f, 3.0f, 1e-3f, 700.0f}) {
    paths.push_back({"attenuateSquaredRow t=" + std::to_string(t), true,
                     [t](F a, F b, float *o, int64_t n) { attenuateSquaredRowSSE2(a, b, o, n, t); },
                     [t](F a, F b, float *o, int64_t n) { attenuateSquaredRowAVX2(a, b, o, n, t); }});
  }
  return paths;
}

TEST_F(RowKernelsPathsTest, ElementwiseKernelsGiveTheSameBits) {
  Samples samples(71);
  for (const ElementwisePaths &path : elementwisePaths()) {
    for (int64_t offset = 0; offset < (path.aligned ? 1 : 4); ++offset) {
      for (int64_t n : rowLengths()) {
        SCOPED_TRACE(path.name + " n=" + std::to_string(n) + " offset=" + std::to_string(offset));
        GuardedRow<float> a(n, offset), b(n, (offset + 1) % 4 * !path.aligned), sse(n, offset), avx(n, offset);
        fillAwkward(samples, a.data(), n);
        fillAwkward(samples, b.data(), n);
        path.sse2(a.data(), b.data(), sse.data(), n);
        path.avx2(a.data(), b.data(), avx.data(), n);
        EXPECT_TRUE(sameRows(sse.data(), avx.data(), n));
        EXPECT_TRUE(avx.canariesIntact());
        // In place, as the slanted lines update their sums.
        path.avx2(a.data(), b.data(), a.data(), n);
        EXPECT_TRUE(sameRows(sse.data(), a.data(), n));
      }
    }
  }
}

TEST_F(RowKernelsPathsTest, CountAtMostCountsTheSame) {
  Samples samples(72);
  for (int64_t n : rowLengths()) {
    GuardedRow<float> row(n);
    fillAwkward(samples, row.data(), n);
    const float somewhere = n > 0 ? row[n / 2] : 1.0f;
    for (float t : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 2.0f, -500.0f, somewhere,
                    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " t=" + std::to_string(t));
      int64_t sse = -1, avx = -2;
      countAtMostSSE2(row.data(), &sse, n, t);
      countAtMostAVX2(row.data(), &avx, n, t);
      EXPECT_EQ(sse, avx);
    }
  }
}

TEST_F(RowKernelsPathsTest, ArgmaxAcrossPlanesGivesTheSameIndicesAndMaxima) {
  Samples samples(73);
  for (int64_t planes : {0, 1, 2, 7, 16, 36}) {
    for (int64_t n : {1, 2, 7, 15, 16, 17, 31, 32, 33, 100}) {
      SCOPED_TRACE("planes=" + std::to_string(planes) + " n=" + std::to_string(n));
      const int64_t stride = (n + 3) / 4 * 4 + 4;
      GuardedRow<float> data(std::max<int64_t>(planes * stride, 1));
      fillAwkward(samples, data.data(), planes * stride);
      // Ties between planes: the later plane must win on both paths.
      for (int64_t j = 1; j < planes; j += 3)
        for (int64_t i = 0; i < n; i += 2)
          data[j * stride + i] = data[(j - 1) * stride + i];
      GuardedRow<float> sseMax(n), avxMax(n);
      GuardedRow<uint8_t> sseIndex(n), avxIndex(n);
      argmaxAcrossPlanesSSE2(data.data(), sseIndex.data(), sseMax.data(), n, stride, planes);
      argmaxAcrossPlanesAVX2(data.data(), avxIndex.data(), avxMax.data(), n, stride, planes);
      EXPECT_TRUE(sameRows(sseMax.data(), avxMax.data(), n));
      EXPECT_EQ(std::vector<uint8_t>(sseIndex.data(), sseIndex.data() + n),
                std::vector<uint8_t>(avxIndex.data(), avxIndex.data() + n));
      EXPECT_TRUE(avxMax.canariesIntact() && avxIndex.canariesIntact());
    }
  }
}

TEST_F(RowKernelsPathsTest, BoxFilterColumnsGivesTheSameBits) {
  Samples samples(74);
  // Widths on both sides of the vector steps and of the 1024-column strip.
  std::vector<int64_t> widths;
  for (int64_t w = 1; w <= 17; ++w)
    widths.push_back(w);
  widths.insert(widths.end(), {31, 1030});
  for (int64_t width : widths) {
    for (int64_t length : {3, 4, 9, 20}) {
      for (int64_t r = 1; 2 * r + 1 <= length && r <= 4; ++r) {
        for (bool zeroBorder : {false, true}) {
          SCOPED_TRACE("width=" + std::to_string(width) + " length=" + std::to_string(length) +
                       " r=" + std::to_string(r) + " zero=" + std::to_string(zeroBorder));
          GuardedRow<float> src(width * length, 1), sse(width * length, 3), avx(width * length, 2);
          fillAwkward(samples, src.data(), width * length);
          boxFilterColumnsSSE2(src.data(), sse.data(), width, length, r, zeroBorder);
          boxFilterColumnsAVX2(src.data(), avx.data(), width, length, r, zeroBorder);
          EXPECT_TRUE(sameRows(sse.data(), avx.data(), width * length));
          EXPECT_TRUE(avx.canariesIntact());
        }
      }
    }
  }
}

// Both paths against the plain loop, on every order of the two range ends; add and sub are sized
// to their ranges, so a read outside them shows under the address sanitizer.
TEST(RowKernelsWindowSumStepTest, BothPathsMakeEachPositionsStepsInOrder) {
  Samples samples(77);
  using Kernel = void (*)(float *, float *, int64_t, float, const float *, int64_t, const float *, int64_t);
  std::vector<std::pair<const char *, Kernel>> paths = {{"SSE2", windowSumStepRowSSE2}};
  if (useAVX2())
    paths.push_back({"AVX2", windowSumStepRowAVX2});
  for (int64_t n : rowLengths()) {
    const std::vector<int64_t> ends = {0, 1, n / 3, n / 2, n - 1, n};
    for (int64_t addEnd : ends) {
      for (int64_t subBegin : ends) {
        if (addEnd < 0 || addEnd > n || subBegin < 0 || subBegin > n)
          continue;
        std::vector<float> sums(static_cast<size_t>(n)), add(static_cast<size_t>(addEnd)),
            sub(static_cast<size_t>(n - subBegin));
        fillAwkward(samples, sums.data(), n);
        fillAwkward(samples, add.data(), addEnd);
        fillAwkward(samples, sub.data(), n - subBegin);
        const float w = samples.integer(0, 1) ? 1.0f / 7.0f : 0.2f;
        std::vector<float> expectedSums = sums, expectedOut(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
          expectedOut[size_t(k)] = expectedSums[size_t(k)] * w;
          if (k < addEnd)
            expectedSums[size_t(k)] += add[size_t(k)];
          if (k >= subBegin)
            expectedSums[size_t(k)] -= sub[size_t(k - subBegin)];
        }
        for (const auto &[name, kernel] : paths) {
          SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + " addEnd=" + std::to_string(addEnd) +
                       " subBegin=" + std::to_string(subBegin));
          std::vector<float> got = sums;
          GuardedRow<float> out(n, 3);
          kernel(got.data(), out.data(), n, w, add.data(), addEnd, sub.data(), subBegin);
          EXPECT_TRUE(sameRows(expectedSums.data(), got.data(), n));
          EXPECT_TRUE(sameRows(expectedOut.data(), out.data(), n));
          EXPECT_TRUE(out.canariesIntact());
        }
      }
    }
  }
}

TEST_F(RowKernelsPathsTest, ThreeTapMeanRowGivesTheSameBits) {
  Samples samples(75);
  std::vector<int64_t> lengths;
  for (int64_t n = 12; n <= 72; n += 4)
    lengths.push_back(n);
  lengths.push_back(1000);
  for (int64_t n : lengths) {
    for (bool zeroBorder : {false, true}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " zero=" + std::to_string(zeroBorder));
      GuardedRow<float> src(n), sse(n), avx(n);
      fillAwkward(samples, src.data(), n);
      threeTapMeanRowSSE2(src.data(), sse.data(), n, zeroBorder);
      threeTapMeanRowAVX2(src.data(), avx.data(), n, zeroBorder);
      EXPECT_TRUE(sameRows(sse.data(), avx.data(), n));
      EXPECT_TRUE(avx.canariesIntact());
    }
  }
}

// The lane path of the row filter and its entry against three rows at a time: row counts around
// the lane groups, windows from the shortest line they take to long lines and a window too wide
// for the ring, misaligned rows. Not a fixture test: the entry is checked on every processor.
TEST(RowKernelsRowsTest, LanePathsGiveTheTriplesBits) {
  Samples samples(76);
  for (int64_t r : {1, 2, 3, 7, 40, 520}) {
    for (int64_t length : {2 * r + 1, 2 * r + 2, 2 * r + 8, 2 * r + 17, std::max<int64_t>(2 * r + 1, 1027)}) {
      for (int64_t rows = 1; rows <= 17; ++rows) {
        if (length > 200 && rows % 4 != 1)
          continue; // long lines: a few row counts are enough to cover every lane split
        for (bool zeroBorder : {false, true}) {
          SCOPED_TRACE("r=" + std::to_string(r) + " length=" + std::to_string(length) +
                       " rows=" + std::to_string(rows) + " zero=" + std::to_string(zeroBorder));
          const int64_t n = rows * length;
          const int64_t offset = rows % 2; // odd row counts read and write misaligned rows
          GuardedRow<float> src(n, offset), reference(n, 1), entry(n, 3);
          fillAwkward(samples, src.data(), n);
          boxFilterRowsTriples(src.data(), reference.data(), length, rows, r, zeroBorder);
          boxFilterRows(src.data(), entry.data(), length, rows, r, zeroBorder);
          EXPECT_TRUE(sameRows(reference.data(), entry.data(), n));
          EXPECT_TRUE(entry.canariesIntact());
          if (useAVX2()) {
            GuardedRow<float> avx(n, 1);
            boxFilterRowsAVX2(src.data(), avx.data(), length, rows, r, zeroBorder);
            EXPECT_TRUE(sameRows(reference.data(), avx.data(), n));
            EXPECT_TRUE(avx.canariesIntact());
          }
        }
      }
    }
  }
}

} // namespace
