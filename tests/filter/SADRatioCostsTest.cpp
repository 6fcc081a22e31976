// The ratio cells' costs from shared 8 x 8 sums against the SAD kernel block by block.
#include "engine/filter/SADRatioCosts.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/SADFilter.h"

#include <gtest/gtest.h>

#include <random>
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

} // namespace
