// The ratio cells' costs from shared 8 x 8 sums against the SAD kernel block by block.
#include "engine/filter/SADRatioCosts.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/SADFilter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <utility>
#include <vector>

namespace {

// Cells every `step` pixels, the last ones moved in from the far border: the ratio measurement's
// (step 8) and the block grid's (step blockSize / 2).
std::vector<int64_t> cellStarts(int64_t side, int64_t blockSize, int64_t step) {
  std::vector<int64_t> starts;
  for (int64_t k = 0; k < (side + step - 1) / step; ++k)
    starts.push_back((side - step * k < blockSize / 2 ? side - blockSize / 2 : step * k) - blockSize / 4);
  return starts;
}

// Odd sizes, a plane barely above a block and lattices with one and several moved-in cells, both
// block sizes with the measurement's own offset lists, cells 8 and 16 pixels apart; samples random
// across the whole margin.
TEST(RatioCostRowsTest, EqualsTheKernelCellByCell) {
  const int64_t sizes[][2] = {{33, 32}, {61, 45}, {100, 77}, {129, 131}, {120, 104}};
  std::mt19937 rng(21);
  for (const auto &size : sizes)
    for (int s = 0; s < 2; ++s)
      for (int64_t step : {8, 16}) {
        const SADScaleParameters &scale = sadScaleParameters[s];
        const SADScaleTables &tables = *sadFilterStatics().scaleTables[scale.scaleIndex];
        const int64_t w = size[0], h = size[1], bs = scale.blockSize, q = bs / 4;
        if (w < bs || h < bs)
          continue;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " block " << bs << " step " << step);
        PaddedPlane bytes;
        initPaddedPlane(bytes, w, h, 8, 1, 4);
        std::vector<uint8_t> buffer(size_t(bytes.bufferSize));
        for (uint8_t &b : buffer)
          b = uint8_t(rng());
        setPaddedPlaneBuffer(bytes, buffer.data());
        const std::vector<int64_t> xs = cellStarts(w, bs, step), ys = cellStarts(h, bs, step);
        const int64_t cols = int64_t(xs.size()), rows = int64_t(ys.size()), count = tables.count2;
        std::vector<uint16_t> ring(size_t(RatioCostRows::ringEntries(bs, count, cols)));
        RatioCostRows costRows(bytes, w, h, bs, step, scale.sadKernel, tables.dx2, tables.dy2, count, xs.data(), cols,
                               ys.data(), rows, ring.data());
        std::vector<uint32_t> costs(size_t(cols * count));
        int64_t valid = 0;
        for (int64_t k = 0; k < rows; ++k) {
          costRows.row(k, costs.data());
          for (int64_t j = 0; j < cols; ++j) {
            const uint8_t *block = bytes.data + ys[size_t(k)] * bytes.stride + xs[size_t(j)];
            for (int64_t i = 0; i < count; ++i) {
              const int64_t ox = xs[size_t(j)] + tables.dx2[i], oy = ys[size_t(k)] + tables.dy2[i];
              const bool inside = ox >= -q && ox <= w + q - bs && oy >= -q && oy <= h + q - bs;
              const uint32_t expected =
                  inside ? scale.sadKernel(block, block + tables.dy2[i] * bytes.stride + tables.dx2[i], bytes.stride)
                         : kInvalidCost;
              valid += inside;
              ASSERT_EQ(costs[size_t(j * count + i)], expected) << "cell " << k << "," << j << " offset " << i;
            }
          }
        }
        EXPECT_GT(valid, 0);
      }
}

// Band counts of both block sizes, offset and cell counts around the 8 x 8 tiles, runs empty, full,
// of one cell and random, band sums random, all equal and the largest; the padding of a cost row
// between offsets must stay untouched.
TEST(RatioCostRowsTest, BandSumPathsEqualTheReference) {
  std::mt19937 rng(22);
  for (int64_t bands : {2, 4})
    for (int64_t count : {1, 7, 8, 9, 17, 24})
      for (int64_t cols : {1, 7, 8, 9, 16, 23})
        for (int fill = 0; fill < 3; ++fill) {
          SCOPED_TRACE(testing::Message() << bands << " bands, " << count << " x " << cols << ", fill " << fill);
          std::vector<uint16_t> ring(size_t(bands * count * cols));
          for (uint16_t &v : ring)
            v = fill == 0 ? uint16_t(rng()) : fill == 1 ? uint16_t(300) : uint16_t(65535);
          const uint16_t *slots[4] = {};
          for (int64_t u = 0; u < bands; ++u)
            slots[u] = ring.data() + ((u + 1) % bands) * count * cols;
          std::vector<int32_t> lo(static_cast<size_t>(count)), hi(static_cast<size_t>(count));
          for (int64_t i = 0; i < count; ++i) {
            const int kind = int((i + fill) % 5);
            const int32_t a = int32_t(rng() % uint32_t(cols)), b = int32_t(rng() % uint32_t(cols));
            lo[size_t(i)] = kind == 0 ? int32_t(cols) : kind == 1 ? 0 : kind == 2 ? a : std::min(a, b);
            hi[size_t(i)] = kind == 0 ? -1 : kind == 1 ? int32_t(cols - 1) : kind == 2 ? a : std::max(a, b);
          }
          const int64_t costStride = count + 3;
          std::vector<uint32_t> expected(size_t(cols * costStride), 7u);
          bandSumsToCostsScalar(slots, bands, count, cols, lo.data(), hi.data(), expected.data(), costStride);
          EXPECT_EQ(expected[size_t(count)], 7u);
          if (fill == 0) {
            EXPECT_EQ(expected[0], kInvalidCost); // offset 0's run is empty
          }
          std::vector<uint32_t> got(expected.size(), 7u);
          bandSumsToCosts(slots, bands, count, cols, lo.data(), hi.data(), got.data(), costStride);
          EXPECT_EQ(got, expected);
          if (blockkernels::useAVX2()) {
            std::fill(got.begin(), got.end(), 7u);
            bandSumsToCostsAVX2(slots, bands, count, cols, lo.data(), hi.data(), got.data(), costStride);
            EXPECT_EQ(got, expected);
          }
        }
}

// Both strip advances and band counts, runs of one cell to several steps and starting anywhere,
// strips random, all equal and the largest (16320, four of them the 16-bit bound); cells outside
// the run stay untouched.
TEST(RatioCostRowsTest, CellSumPathsEqualTheReference) {
  std::mt19937 rng(23);
  for (int64_t advance : {1, 2})
    for (int64_t bands : {2, 4})
      for (int fill = 0; fill < 3; ++fill)
        for (const auto &run : {std::pair<int64_t, int64_t>{0, 0}, {0, 7}, {3, 10}, {1, 16}, {5, 29}, {0, 40}}) {
          SCOPED_TRACE(testing::Message() << advance << " " << bands << " " << fill << " " << run.first << ".."
                                          << run.second);
          const int64_t jLo = run.first, jHi = run.second;
          std::vector<uint32_t> strips(size_t(advance * jHi + bands), 0u);
          for (int64_t s = advance * jLo; s < int64_t(strips.size()); ++s)
            strips[size_t(s)] = fill == 0 ? uint32_t(rng() % 16321u) : fill == 1 ? 1000u : 16320u;
          std::vector<uint16_t> expected(size_t(jHi + 2), 7), got(expected.size(), 7);
          for (int64_t j = jLo; j <= jHi; ++j) {
            uint32_t sum = 0;
            for (int64_t t = 0; t < bands; ++t)
              sum += strips[size_t(advance * j + t)];
            expected[size_t(j)] = uint16_t(sum);
          }
          stripsToCellSumsSSE2(strips.data(), advance, bands, jLo, jHi, got.data());
          EXPECT_EQ(got, expected);
          if (blockkernels::useAVX2()) {
            std::fill(got.begin(), got.end(), 7);
            stripsToCellSumsAVX2(strips.data(), advance, bands, jLo, jHi, got.data());
            EXPECT_EQ(got, expected);
          }
        }
}

} // namespace
