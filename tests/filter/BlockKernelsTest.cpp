// Block and row kernels of the block passes against their scalar references, both processor paths.
#include "engine/filter/BlockKernels.h"

#include "engine/foundation/SystemInfo.h"
#include "tests/filter/KernelTestRows.h"
#include "tests/support/KernelReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace kerneltest;

namespace {

// A block of `rows` rows `stride` bytes apart inside a guarded buffer.
template <typename T> struct Block {
  // Takes stride and offset in bytes but sizes the row in elements, so both must be multiples of
  // sizeof(T). For uint16_t, 16 rows of 50 bytes become 400 elements, and an offset of 2 bytes
  // becomes 1 element.
  Block(int64_t rows, int64_t strideBytes, int64_t offsetBytes = 0)
      : stride(strideBytes), row(rows * strideBytes / int64_t(sizeof(T)), offsetBytes / int64_t(sizeof(T))) {}
  // Steps in bytes before casting back, because the stride is a byte count; adding it to a T
  // pointer directly would move sizeof(T) times too far.
  T *at(int64_t r) { return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(row.data()) + r * stride); }
  int64_t stride;
  GuardedRow<T> row;
};

} // namespace

// The largest possible sums: 16 * 16 * 255 = 65280 and 32 * 32 * 255 = 261120. The first no longer
// fits a signed 16-bit value and the second no 16-bit value at all. Swapping the operands checks
// that differences of both signs count as positive.
TEST(BlockKernelsTest, SadEdgeValues) {
  Block<uint8_t> zeros(32, 40), full(32, 40);
  for (int64_t i = 0; i < zeros.row.size(); ++i) {
    zeros.row[i] = 0;
    full.row[i] = 255;
  }
  EXPECT_EQ(SAD16(zeros.row.data(), zeros.row.data(), 40), 0);
  EXPECT_EQ(SAD16(zeros.row.data(), full.row.data(), 40), 65280);
  EXPECT_EQ(SAD16(full.row.data(), zeros.row.data(), 40), 65280);
  EXPECT_EQ(SAD32(zeros.row.data(), full.row.data(), 40), 261120u);
  EXPECT_EQ(blockSum16Bytes(full.row.data(), 40), 65280);
}

TEST(BlockKernelsTest, BothSad32PathsMatchReference) {
  // Random blocks at several alignments, and the largest sum (every difference 255).
  Samples samples(22);
  // The odd stride of 45 shifts the alignment from row to row, on top of the different starting
  // offsets.
  for (int64_t offset : {0, 1, 7, 31}) {
    Block<uint8_t> a(32, 45, offset), b(32, 45, offset);
    for (int64_t i = 0; i < a.row.size(); ++i) {
      a.row[i] = uint8_t(samples.integer(0, 255));
      b.row[i] = uint8_t(samples.integer(0, 255));
    }
    const uint32_t expected = kernelref::sad(a.row.data(), b.row.data(), 45, 32);
    EXPECT_EQ(blockkernels::SAD32SSE2(a.row.data(), b.row.data(), 45), expected) << offset;
    // The AVX2 function is called directly only when the processor has it, since its instructions
    // would otherwise fault. The SSE2 function is tested on every machine.
    if (blockkernels::useAVX2()) {
      EXPECT_EQ(blockkernels::SAD32AVX2(a.row.data(), b.row.data(), 45), expected) << offset;
    }
    for (int64_t i = 0; i < a.row.size(); ++i) {
      a.row[i] = 0;
      b.row[i] = 255;
    }
    EXPECT_EQ(blockkernels::SAD32SSE2(a.row.data(), b.row.data(), 45), 261120u);
    if (blockkernels::useAVX2()) {
      // The operands are swapped compared with the SSE2 call, so the extreme difference is also
      // met with the opposite sign.
      EXPECT_EQ(blockkernels::SAD32AVX2(b.row.data(), a.row.data(), 45), 261120u);
    }
  }
}

TEST(BlockKernelsTest, FourBlockSadsMatchSad32) {
  // Random blocks, every difference 255, all equal, and displaced blocks overlapping the first.
  Samples samples(24);
  const int64_t stride = 77;
  for (int fill = 0; fill < 3; ++fill)
    for (int64_t offset : {0, 1, 13}) {
      // Forty rows are just enough for the lowest displaced block, which starts at row 8 and
      // covers 32 rows.
      Block<uint8_t> plane(40, stride, offset);
      // The second fill alternates rows of 0 and 255, so a block one row lower differs by 255 at
      // each byte. The third is constant, so all four sums must be 0.
      for (int64_t i = 0; i < plane.row.size(); ++i)
        plane.row[i] = fill == 0 ? uint8_t(samples.integer(0, 255)) : fill == 1 ? uint8_t(255 * ((i / stride) % 2)) : 9;
      const uint8_t *a = plane.at(0) + 2;
      // The first block is the reference itself and must give 0. The third starts at column 45 and
      // ends exactly at the 77-byte stride, while the fourth starts at column 0, left of the
      // reference.
      const uint8_t *b[4] = {a, plane.at(1) + 2, plane.at(7) + 45, plane.at(8) + 0};
      uint32_t expected[4], got[4] = {7u, 7u, 7u, 7u};
      for (int n = 0; n < 4; ++n)
        expected[n] = kernelref::sad(a, b[n], stride, 32);
      if (fill == 1) {
        EXPECT_EQ(expected[1], 261120u); // rows one apart differ by 255 everywhere
      }
      const std::string where = std::to_string(fill) + " " + std::to_string(offset);
      SAD32x4(a, b, stride, got);
      for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(got[n], expected[n]) << where << " " << n;
      }
      if (blockkernels::useAVX2()) {
        // The sums are reset to 7 so that a slot the AVX2 path fails to write cannot pass on the
        // value left by the previous call.
        std::fill(std::begin(got), std::end(got), 7u);
        blockkernels::SAD32x4AVX2(a, b, stride, got);
        for (int n = 0; n < 4; ++n) {
          EXPECT_EQ(got[n], expected[n]) << where << " " << n;
        }
      }
    }
}

TEST(BlockKernelsTest, BothStripSadPathsMatchReference) {
  // Strip counts around the 4- and 2-strip steps, several alignments, random and extreme bytes.
  Samples samples(23);
  for (int fill = 0; fill < 2; ++fill)
    for (int64_t offset : {0, 3, 16})
      for (int64_t count : {1, 2, 3, 4, 5, 7, 8, 9, 35}) {
        // Five spare bytes per row keep the stride from being a multiple of 8, so successive rows
        // start at different alignments.
        const int64_t stride = 8 * count + 5;
        Block<uint8_t> a(8, stride, offset), b(8, stride, offset);
        // The extreme fill puts 0 against 255 at each position, alternating which side is larger.
        // Each 8 x 8 strip then sums to 64 * 255 = 16320.
        for (int64_t i = 0; i < a.row.size(); ++i) {
          a.row[i] = fill == 0 ? uint8_t(samples.integer(0, 255)) : uint8_t(255 * (i % 2));
          b.row[i] = fill == 0 ? uint8_t(samples.integer(0, 255)) : uint8_t(255 * ((i + 1) % 2));
        }
        std::vector<uint32_t> expected(size_t(count), 0u);
        for (int64_t s = 0; s < count; ++s)
          for (int64_t r = 0; r < 8; ++r)
            for (int64_t x = 8 * s; x < 8 * s + 8; ++x)
              expected[size_t(s)] += uint32_t(std::abs(int(a.row[r * stride + x]) - int(b.row[r * stride + x])));
        const std::string where = std::to_string(offset) + " " + std::to_string(count);
        // One slot more than there are strips. It must still hold 7 afterwards, which catches a 2-
        // or 4-strip step that stores past an odd count.
        std::vector<uint32_t> got(size_t(count) + 1, 7u);
        blockkernels::stripSADs8SSE2(a.row.data(), b.row.data(), stride, count, got.data());
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end() - 1), expected) << where;
        EXPECT_EQ(got.back(), 7u) << where;
        if (blockkernels::useAVX2()) {
          std::fill(got.begin(), got.end(), 7u);
          blockkernels::stripSADs8AVX2(a.row.data(), b.row.data(), stride, count, got.data());
          EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end() - 1), expected) << where;
          EXPECT_EQ(got.back(), 7u) << where;
        }
      }
}

// Checks the public entry points, which choose a path themselves, where the tests above name one.
TEST(BlockKernelsTest, SadAndByteSumsMatchReference) {
  Samples samples(21);
  for (int64_t offset : {0, 1, 7}) {
    Block<uint8_t> a(32, 45, offset), b(32, 45, offset);
    for (int64_t i = 0; i < a.row.size(); ++i) {
      a.row[i] = uint8_t(samples.integer(0, 255));
      b.row[i] = uint8_t(samples.integer(0, 255));
    }
    EXPECT_EQ(SAD16(a.row.data(), b.row.data(), 45), kernelref::sad(a.row.data(), b.row.data(), 45, 16));
    EXPECT_EQ(SAD32(a.row.data(), b.row.data(), 45), kernelref::sad(a.row.data(), b.row.data(), 45, 32));
    uint32_t bytes = 0;
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j)
        bytes += a.row[i * 45 + j];
    EXPECT_EQ(blockSum16Bytes(a.row.data(), 45), bytes);

    // The offset is doubled because it counts bytes: 7 becomes 14 bytes, or 7 words, which keeps
    // the words on even addresses. The stride of 50 bytes is 25 words, 9 more than the block uses.
    Block<uint16_t> words(16, 50, 2 * offset);
    uint32_t wordSum = 0;
    for (int64_t i = 0; i < words.row.size(); ++i)
      words.row[i] = uint16_t(samples.integer(0, 65535));
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j)
        wordSum += words.at(i)[j];
    EXPECT_EQ(blockSum16Words(words.row.data(), 50), wordSum);
  }
}

// The float sums follow one lane order exactly; values of mixed magnitude make any other order differ.
TEST(BlockKernelsTest, FloatBlockSumsFollowLaneOrder) {
  Samples samples(23);
  for (int size : {16, 32}) {
    Block<float> block(size, 4 * (size + 3), 4);
    // Magnitudes run from about 1e-3 to 1e5. Near 1e5 neighbouring floats are about 0.0078 apart,
    // so adding 0.001 there changes nothing, while adding it to other small values first can. The
    // total therefore depends on the order of the additions.
    for (int64_t i = 0; i < block.row.size(); ++i)
      block.row[i] = samples.uniform(-1.0f, 1.0f) * std::pow(10.0f, float(samples.integer(-3, 5)));
    const float got = size == 16 ? blockSum16Floats(block.row.data(), block.stride)
                                 : blockSum32Floats(block.row.data(), block.stride);
    const float expected = kernelref::blockSumFloats(block.row.data(), block.stride, size);
    // Bits are compared instead of values within a tolerance, because a tolerance would hide a
    // change of summation order.
    EXPECT_TRUE(sameBits(got, expected)) << size;
    if (size == 32) {
      EXPECT_TRUE(sameBits(blockkernels::blockSum32FloatsSSE2(block.row.data(), block.stride), expected));
      if (blockkernels::useAVX2()) {
        EXPECT_TRUE(sameBits(blockkernels::blockSum32FloatsAVX2(block.row.data(), block.stride), expected));
      }
    }
  }
}

TEST(BlockKernelsTest, AccumulateWeightedBlocks) {
  // Every path of both sizes, bit for bit: random values, and values whose products round (a fused
  // or reordered form would differ).
  using Kernel = void (*)(const float *, int64_t, float *, int64_t, const float *, float);
  Samples samples(25);
  for (int fill = 0; fill < 2; ++fill)
    for (int size : {16, 32}) {
      // The public entry point comes first, then the SSE2 path, then AVX2 where the processor has
      // it. All must reproduce one reference result.
      std::vector<Kernel> paths = {size == 16 ? &accumulateWeightedBlock16 : &accumulateWeightedBlock32,
                                   size == 16 ? &blockkernels::accumulateWeightedBlock16SSE2
                                              : &blockkernels::accumulateWeightedBlock32SSE2};
      if (blockkernels::useAVX2())
        paths.push_back(size == 16 ? &blockkernels::accumulateWeightedBlock16AVX2
                                   : &blockkernels::accumulateWeightedBlock32AVX2);
      Block<float> src(size, 4 * (size + 5), 4);
      std::vector<float> kernel(size_t(size * size));
      samples.fill(src.row, -50.0f, 50.0f);
      samples.fill(kernel.data(), int64_t(kernel.size()), 0.0f, 1.0f);
      // Sources of 1 plus 0 to 6 float steps have significant bits down to the last place, so
      // their products with the kernel and with 1/3 need rounding. A fused multiply-add skips one
      // of those roundings and can end in different last bits.
      if (fill == 1)
        for (int64_t i = 0; i < src.row.size(); ++i)
          src.row[i] = 1.0f + float(i % 7) * 1.1920929e-7f;
      const float w = fill == 0 ? 0.3f : 1.0f / 3.0f;
      Block<float> start(size, 4 * (size + 1), 8);
      samples.fill(start.row, -50.0f, 50.0f);
      // The reference accumulates onto a copy of the same starting values the kernels get, since
      // the old destination contents are part of the result.
      std::vector<float> expected(start.row.data(), start.row.data() + start.row.size());
      kernelref::accumulateWeightedBlock(src.row.data(), src.stride, expected.data(), start.stride, kernel.data(), w,
                                         size);
      for (size_t path = 0; path < paths.size(); ++path) {
        // Each path gets a fresh destination; reusing one would add the block a second time.
        Block<float> dst(size, 4 * (size + 1), 8);
        std::copy(start.row.data(), start.row.data() + start.row.size(), dst.row.data());
        paths[path](src.row.data(), src.stride, dst.row.data(), dst.stride, kernel.data(), w);
        ASSERT_TRUE(dst.row.canariesIntact());
        // The whole buffer is compared, including the one spare float at the end of each row,
        // which must keep its starting value.
        EXPECT_EQ(0, std::memcmp(dst.row.data(), expected.data(), expected.size() * sizeof(float)))
            << size << " fill " << fill << " path " << path;
      }
    }
}

TEST(BlockKernelsTest, BlendAccumulationsWrap) {
  Samples samples(27);
  // The 32-wide block lands in columns 3 to 34 of 40-wide rows, leaving 3 values before it and 5
  // behind it that must not change.
  const int64_t column = 3, width = 40;
  {
    Block<uint8_t> src(32, 37, 1);
    std::vector<uint16_t> weights(32 * 32);
    std::vector<GuardedRow<uint16_t>> rows;
    std::vector<uint16_t *> pointers;
    for (int64_t i = 0; i < src.row.size(); ++i)
      src.row[i] = uint8_t(samples.integer(0, 255));
    for (uint16_t &w : weights)
      w = uint16_t(samples.integer(0, 65535));
    // All rows are created before their pointers are collected below, because a growing vector
    // relocates its elements and could leave earlier pointers dangling. The starts vary so that
    // the rows differ in alignment.
    for (int i = 0; i < 32; ++i)
      rows.emplace_back(width, i % 4);
    std::vector<std::vector<uint16_t>> expected;
    for (int i = 0; i < 32; ++i) {
      for (int64_t j = 0; j < width; ++j)
        rows[size_t(i)][j] = uint16_t(samples.integer(0, 65535));
      pointers.push_back(rows[size_t(i)].data());
      expected.emplace_back(rows[size_t(i)].data(), rows[size_t(i)].data() + width);
      // Sums are kept modulo 65536. A byte of 255 times a weight of 65535 is 16711425, which
      // leaves 65281; added to an old value of 1000 this gives 66281 and is stored as 745. A
      // saturating addition would give 65535 instead.
      for (int j = 0; j < 32; ++j)
        expected.back()[size_t(column + j)] =
            uint16_t(expected.back()[size_t(column + j)] + uint32_t(src.at(i)[j]) * weights[size_t(32 * i + j)]);
    }
    accumulateBlendBlockBytes(src.row.data(), src.stride, weights.data(), pointers.data(), column);
    for (int i = 0; i < 32; ++i) {
      ASSERT_TRUE(rows[size_t(i)].canariesIntact());
      ASSERT_EQ(0, std::memcmp(rows[size_t(i)].data(), expected[size_t(i)].data(), width * 2)) << i;
    }
  }
  // Both word paths are named directly, so the SSE2 form is tested even on processors where SSE4.1
  // is available; the second pass is skipped where it is not.
  for (int path = 0; path < 2; ++path) {
    if (path == 1 && !hasSSE41())
      continue;
    SCOPED_TRACE(path == 0 ? "SSE2" : "SSE4.1");
    Block<uint16_t> src(32, 70, 2);
    std::vector<uint32_t> weights(32 * 32);
    std::vector<GuardedRow<uint32_t>> rows;
    std::vector<uint32_t *> pointers;
    for (int64_t i = 0; i < src.row.size(); ++i)
      src.row[i] = uint16_t(samples.integer(0, 65535));
    for (uint32_t &w : weights)
      w = uint32_t(samples.integer(0, 0xffffffffll));
    std::vector<std::vector<uint32_t>> expected;
    for (int i = 0; i < 32; ++i) {
      rows.emplace_back(width, i % 4);
      for (int64_t j = 0; j < width; ++j)
        rows.back()[j] = uint32_t(samples.integer(0, 0xffffffffll));
      expected.emplace_back(rows.back().data(), rows.back().data() + width);
      // The sum is formed in 64 bits and then cut to 32. Even 65535 times the largest weight plus
      // the largest old value stays below 2^48, so only the final cast drops bits.
      for (int j = 0; j < 32; ++j)
        expected.back()[size_t(column + j)] =
            uint32_t(uint64_t(expected.back()[size_t(column + j)]) + uint64_t(src.at(i)[j]) * weights[size_t(32 * i + j)]);
    }
    // As with the byte rows, pointers are taken once the vector has its final size.
    for (auto &r : rows)
      pointers.push_back(r.data());
    if (path == 0)
      blockkernels::accumulateBlendBlockWordsSSE2(src.row.data(), src.stride, weights.data(), pointers.data(), column);
    else
      blockkernels::accumulateBlendBlockWordsSSE41(src.row.data(), src.stride, weights.data(), pointers.data(), column);
    for (int i = 0; i < 32; ++i) {
      ASSERT_TRUE(rows[size_t(i)].canariesIntact());
      ASSERT_EQ(0, std::memcmp(rows[size_t(i)].data(), expected[size_t(i)].data(), width * 4)) << i;
    }
  }
  {
    // Float accumulation has no wrap to check, but the comparison is still on bits, so the kernel
    // must round just as the scalar expression does.
    Block<float> src(32, 4 * 33, 4);
    std::vector<float> weights(32 * 32);
    std::vector<GuardedRow<float>> rows;
    std::vector<float *> pointers;
    samples.fill(src.row, 0.0f, 255.0f);
    samples.fill(weights.data(), 32 * 32, 0.0f, 1.0f);
    std::vector<std::vector<float>> expected;
    for (int i = 0; i < 32; ++i) {
      rows.emplace_back(width, i % 4);
      samples.fill(rows.back(), 0.0f, 100.0f);
      expected.emplace_back(rows.back().data(), rows.back().data() + width);
      for (int j = 0; j < 32; ++j)
        expected.back()[size_t(column + j)] =
            src.at(i)[j] * weights[size_t(32 * i + j)] + expected.back()[size_t(column + j)];
    }
    for (auto &r : rows)
      pointers.push_back(r.data());
    accumulateBlendBlockFloats(src.row.data(), src.stride, weights.data(), pointers.data(), column);
    for (int i = 0; i < 32; ++i) {
      ASSERT_TRUE(rows[size_t(i)].canariesIntact());
      ASSERT_EQ(0, std::memcmp(rows[size_t(i)].data(), expected[size_t(i)].data(), width * 4)) << i;
    }
  }
}

TEST(BlockKernelsTest, TileCopies) {
  Samples samples(29);
  for (int rows : {8, 16}) {
    // A tile is as many pixels wide as it has rows, at 4 bytes each: 8 rows of 32 bytes or 16 rows
    // of 64. Source and destination have different strides and odd starts, so mixing up the two
    // strides shows.
    const int64_t bytesPerRow = rows * 4;
    Block<uint8_t> src(rows, bytesPerRow + 12, 3), dst(rows, bytesPerRow + 20, 5);
    for (int64_t i = 0; i < src.row.size(); ++i)
      src.row[i] = uint8_t(samples.integer(0, 255));
    // Prefilling with 0xEE makes a store beyond the tile's width visible in the gap between rows,
    // where no canary would notice it.
    for (int64_t i = 0; i < dst.row.size(); ++i)
      dst.row[i] = 0xEE;
    (rows == 8 ? copyTile8 : copyTile16)(src.row.data(), src.stride, dst.row.data(), dst.stride);
    ASSERT_TRUE(dst.row.canariesIntact());
    for (int r = 0; r < rows; ++r) {
      EXPECT_EQ(0, std::memcmp(dst.at(r), src.at(r), size_t(bytesPerRow))) << r;
      for (int64_t j = bytesPerRow; j < dst.stride; ++j)
        EXPECT_EQ(dst.at(r)[j], 0xEE); // nothing past the tile's width
    }
  }
}

// Every row kernel for lengths 0 .. 67 at several starts.
TEST(BlockKernelsTest, RowKernelsMatchReference) {
  Samples samples(31);
  // Starting at 0 covers the empty row, and running to 67 covers each remainder behind several
  // whole vector steps.
  for (int64_t n = 0; n <= 67; ++n)
    for (int64_t offset = 0; offset < 4; ++offset) {
      SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
      // The second input starts at 3 - offset, so the two inputs never share an alignment: offset
      // 0 meets 3 and offset 1 meets 2.
      GuardedRow<uint16_t> wa(n, offset), wb(n, 3 - offset);
      GuardedRow<uint8_t> bytesOut(n, offset); // offset 0 takes the streaming-store path
      for (int64_t i = 0; i < n; ++i) {
        // Full 16-bit range: the products saturate and exceed the signed range too.
        wa[i] = uint16_t(samples.integer(0, 65535));
        // Two of three factors stay at or below 600, so that many results land inside the byte
        // range and not all of them saturate.
        wb[i] = uint16_t(samples.integer(0, i % 3 == 0 ? 65535 : 600));
      }
      scaleWordsToBytesRow(wa.data(), wb.data(), bytesOut.data(), n);
      ASSERT_TRUE(bytesOut.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(bytesOut[i], kernelref::scaleWordsToByte(wa[i], wb[i])) << i;

      GuardedRow<uint32_t> da(n, offset), db(n, 3 - offset);
      GuardedRow<uint16_t> high(n, offset);
      for (int64_t i = 0; i < n; ++i) {
        da[i] = uint32_t(samples.integer(0, 0xffffffffll));
        db[i] = uint32_t(samples.integer(0, 0xffffffffll));
      }
      highWordsRow(da.data(), db.data(), high.data(), n);
      ASSERT_TRUE(high.canariesIntact());
      // The expected value is bits 32 to 47 of the 64-bit product: 0x80000000 * 4 is 2^33, which
      // gives 2. Higher bits are cut off, not clamped.
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(high[i], uint16_t((uint64_t(da[i]) * db[i]) >> 32)) << i;

      GuardedRow<uint8_t> r8(n, offset), g8(n, 3 - offset), b8(n, 1), grey(n, 2);
      GuardedRow<uint16_t> r16(n, offset), g16(n, 1), b16(n, 3 - offset);
      GuardedRow<float> rf(n, offset), gf(n, 3 - offset), bf(n, 2);
      for (int64_t i = 0; i < n; ++i) {
        r8[i] = uint8_t(samples.integer(0, 255));
        g8[i] = uint8_t(samples.integer(0, 255));
        b8[i] = uint8_t(samples.integer(0, 255));
        r16[i] = uint16_t(samples.integer(0, 65535));
        g16[i] = uint16_t(samples.integer(0, 65535));
        b16[i] = uint16_t(samples.integer(0, 65535));
      }
      // The range passes both ends of 0 to 255, so the conversion has to clamp low as well as
      // high.
      samples.fill(rf, -20.0f, 280.0f);
      samples.fill(gf, -20.0f, 280.0f);
      samples.fill(bf, -20.0f, 280.0f);
      greyBytesRow8(r8.data(), g8.data(), b8.data(), grey.data(), n);
      ASSERT_TRUE(grey.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(grey[i], kernelref::greyByte8(r8[i], g8[i], b8[i])) << i;
      greyBytesRow16(r16.data(), g16.data(), b16.data(), grey.data(), n);
      ASSERT_TRUE(grey.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(grey[i], kernelref::greyByte16(r16[i], g16[i], b16[i])) << i;
      greyBytesRowFloat(rf.data(), gf.data(), bf.data(), grey.data(), n);
      ASSERT_TRUE(grey.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(grey[i], kernelref::greyByteFloat(rf[i], gf[i], bf[i])) << i;

      GuardedRow<float> mixed(n, 3 - offset);
      mixThreeRows(rf.data(), gf.data(), bf.data(), mixed.data(), n, 0.2f, 0.5f, 0.3f);
      ASSERT_TRUE(mixed.canariesIntact());
      // The brackets fix the order, red and green first and then blue; another grouping could
      // round differently and fail the bit comparison.
      for (int64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(mixed[i], (rf[i] * 0.2f + gf[i] * 0.5f) + bf[i] * 0.3f)) << i;

      // These rows are built without an offset, unlike the ones above, because this kernel is the
      // aligned variant.
      GuardedRow<float> fa(n), fb(n), product(n);
      samples.fill(fa, -9.0f, 9.0f);
      samples.fill(fb, -9.0f, 9.0f);
      multiplyRowsAligned(fa.data(), fb.data(), product.data(), n);
      ASSERT_TRUE(product.canariesIntact());
      for (int64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(product[i], fa[i] * fb[i])) << i;
    }
}

TEST(BlockKernelsTest, RowKernelEdgeValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  struct GreyCase {
    float r, g, b;
    uint8_t out;
  };
  // 0.5 rounds to even 0, 1.5 to 2; out-of-range and non-numbers clamp in float first.
  const GreyCase floats[] = {{0.5f, 0.5f, 0.5f, 0}, {1.5f, 1.5f, 1.5f, 2}, {inf, inf, inf, 255}, {1e30f, 1e30f, 1e30f, 255},
                             {-inf, -inf, -inf, 0}, {nan, nan, nan, 0},     {255, 255, 255, 255}};
  const int64_t n = 9; // 8 in the vector step, 1 in the tail
  for (const GreyCase &c : floats) {
    std::vector<float> r(n, c.r), g(n, c.g), b(n, c.b);
    GuardedRow<uint8_t> out(n);
    greyBytesRowFloat(r.data(), g.data(), b.data(), out.data(), n);
    for (int64_t i = 0; i < n; ++i)
      EXPECT_EQ(out[i], c.out) << c.r << " at " << i;
  }
  // Grey values are cut, not rounded: 255, 255, 254 averages just under 255 and gives 254. Equal
  // inputs must come back unchanged, which holds only if the weights add up to exactly one. Length
  // 17 is one more than a 16-byte register holds.
  const struct {
    uint8_t r, g, b, out;
  } bytes[] = {{1, 1, 1, 1}, {255, 255, 254, 254}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  for (const auto &c : bytes) {
    std::vector<uint8_t> r(17, c.r), g(17, c.g), b(17, c.b), out(17);
    greyBytesRow8(r.data(), g.data(), b.data(), out.data(), 17);
    for (uint8_t v : out)
      EXPECT_EQ(v, c.out);
  }
  std::vector<uint16_t> w(9, 65535);
  std::vector<uint8_t> grey8(9);
  greyBytesRow16(w.data(), w.data(), w.data(), grey8.data(), 9);
  for (uint8_t v : grey8)
    EXPECT_EQ(v, 255);

  // The results match the upper 16 bits of the product, clamped to a byte. 1000 * 16384 / 65536 is
  // exactly 250, while 65535 * 65535 has 65534 as its upper half and becomes 255.
  const struct {
    uint16_t a, b;
    uint8_t out;
  } scaled[] = {{1000, 16384, 250}, {32767, 512, 255}, {65535, 65535, 255}, {0, 65535, 0}};
  for (const auto &c : scaled) {
    std::vector<uint16_t> a(25, c.a), b(25, c.b);
    std::vector<uint8_t> out(25);
    scaleWordsToBytesRow(a.data(), b.data(), out.data(), 25);
    for (uint8_t v : out)
      EXPECT_EQ(v, c.out) << c.a << " x " << c.b;
  }
}

// 128 plus the vertical box mean minus the old contents, per its formula, for several radii.
TEST(BlockKernelsTest, BoxHighPassStrip16) {
  Samples samples(33);
  for (int64_t radius : {int64_t(1), int64_t(2), int64_t(8), kMaxHighPassRadius}) {
    const int64_t rows = 20, stride = 32;
    const int64_t total = rows + 2 * radius;
    // The vertical mean reads `radius` rows above and below the strip, so the source has them on
    // both sides: radius 8 needs 20 + 16 = 36 rows, and `centre` points at row 8, the first one
    // filtered.
    GuardedRow<uint8_t> src(total * stride), dst(rows * stride);
    for (int64_t i = 0; i < src.size(); ++i)
      src[i] = uint8_t(samples.integer(0, 255));
    for (int64_t i = 0; i < dst.size(); ++i)
      dst[i] = uint8_t(samples.integer(0, 255));
    // The old destination contents enter the result, so the reference must start from a copy taken
    // before the kernel overwrites them.
    std::vector<uint8_t> expected(dst.data(), dst.data() + dst.size());
    const uint8_t *centre = src.data() + radius * stride;
    kernelref::boxHighPassStrip16(centre, expected.data(), stride, rows, radius);
    boxHighPassStrip16(centre, dst.data(), stride, rows, radius);
    ASSERT_TRUE(dst.canariesIntact());
    EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size())) << radius;
  }
}

TEST(BlockKernelsTest, SignedPowerRow) {
  struct Case {
    float in, scale, exponent, outScale;
  };
  const Case cases[] = {{-2, 1, 2, 1},     {2, 1, 2, 1},        {0.5f, 1, 2.2f, 1},  {200, 0.01f, 0.45f, 3},
                        {-37, 1, 1 / 2.2f, 1}, {1e-3f, 1, 1.5f, 10}, {123.4f, 1, -1, 1}, {-1, 1, 7, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " ^ " + std::to_string(c.exponent));
    std::vector<float> in(8, c.in);
    GuardedRow<float> out(8);
    signedPowerRow(in.data(), out.data(), 8, c.scale, c.exponent, c.outScale);
    ASSERT_TRUE(out.canariesIntact());
    const double x = double(c.in) * c.scale;
    // The power is taken of the magnitude and the sign put back, since pow of a negative base with
    // a fractional exponent is NaN. So -2 squared gives -4, and 200 * 0.01 = 2 to the power 0.45,
    // times 3, gives about 4.098.
    const double expected = std::copysign(std::pow(std::fabs(x), double(c.exponent)), x) * c.outScale;
    const float formula = kernelref::signedPower(c.in, c.scale, c.exponent, c.outScale);
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(out[i], expected, 1e-3 * std::fabs(expected)) << i;
      // The bound against the reference formula is about 7.3e-4, tighter than the 1e-3 allowed
      // against the exact power.
      EXPECT_NEAR(out[i], formula, 2 * 1.5 / 4096 * std::fabs(formula)) << i;
    }
  }
  float zero[4] = {0, -0.0f, 0, 0}, out[4];
  signedPowerRow(zero, out, 4, 1, 2.2f, 1);
  for (float v : out)
    EXPECT_EQ(v, 0.0f);
  // -0.0f compares equal to 0.0f, so the loop cannot see a lost sign; it has to be tested
  // separately.
  EXPECT_TRUE(std::signbit(out[1]));
}

// Whole groups only: counts 0 .. 3 touch nothing, 5 .. 7 write the first group alone.
TEST(BlockKernelsTest, SignedPowerRowWritesWholeGroupsOnly) {
  for (int64_t count = 0; count <= 9; ++count) {
    // The rows are exactly `count` long, so a second group written for a count of 5 would run into
    // the canaries behind index 4.
    GuardedRow<float> in(count), out(count);
    for (int64_t i = 0; i < count; ++i) {
      in[i] = 3.0f;
      out[i] = -1.0f;
    }
    signedPowerRow(in.data(), out.data(), count, 1, 2, 1);
    ASSERT_TRUE(out.canariesIntact()) << count;
    for (int64_t i = 0; i < count; ++i) {
      // Integer division rounds down to whole groups of four: a count of 7 gives 4, so indices 4
      // to 6 must keep their -1.
      if (i < count / 4 * 4) {
        EXPECT_NEAR(out[i], 9.0f, 9e-3) << count << " at " << i;
      } else {
        EXPECT_EQ(out[i], -1.0f) << count << " at " << i;
      }
    }
  }
}

TEST(BlockKernelsTest, FloatRgbRowToPixels) {
  Samples samples(35);
  const float nan = std::nanf("");
  for (int64_t count = 0; count <= 23; ++count)
    for (bool withMask : {false, true}) {
      SCOPED_TRACE("count " + std::to_string(count) + (withMask ? " mask" : ""));
      GuardedRow<float> r(count), g(count), b(count), mask(count);
      GuardedRow<uint32_t> out(count);
      samples.fill(r, -10.0f, 140.0f);
      samples.fill(g, -10.0f, 140.0f);
      samples.fill(b, -10.0f, 140.0f);
      samples.fill(mask, 0.0f, 255.0f);
      // The first three mask values are fixed to nothing, full and NaN, the cases checked by index
      // below. A shorter row takes as many of them as fit.
      const float edge[] = {0.0f, 255.0f, nan};
      for (int64_t i = 0; i < count && i < 3; ++i)
        mask[i] = edge[i];
      // A non-number in one colour channel. Index 5 belongs to the second group of four, so it is
      // converted only for counts of 8 and more.
      if (count > 5)
        r[5] = nan;
      for (int64_t i = 0; i < count; ++i)
        out[i] = 0xDEADBEEF;
      // A null mask asks for the plain conversion without any blending.
      const float *m = withMask ? mask.data() : nullptr;
      floatRgbRowToPixels(r.data(), g.data(), b.data(), m, out.data(), count, 2.0f, -5.0f, 128.0f);
      ASSERT_TRUE(out.canariesIntact());
      for (int64_t i = 0; i < count; ++i) {
        if (i >= count / 4 * 4) {
          EXPECT_EQ(out[i], 0xDEADBEEF) << i; // the caller converts the rest
          continue;
        }
        const uint32_t expected =
            kernelref::floatRgbToPixel(r[i], g[i], b[i], withMask ? &mask[i] : nullptr, 2.0f, -5.0f, 128.0f);
        EXPECT_EQ(out[i], expected) << i;
        if (withMask && i == 0) {
          // The background passed in is 128, or 0x80, so a mask of 0 gives that byte three times
          // and leaves the top byte at 0.
          EXPECT_EQ(out[i], 0x808080u); // mask 0: the background in all three channels
        }
        if (withMask && i == 2) {
          EXPECT_EQ(out[i], 0u); // mask NaN: every channel a non-number, so 0
        }
      }
      // Index 1 is converted only if there is at least one whole group of four, hence the lower
      // limit on the count.
      if (withMask && count >= 4) {
        const uint32_t unblended = kernelref::floatRgbToPixel(r[1], g[1], b[1], nullptr, 2.0f, -5.0f, 128.0f);
        EXPECT_EQ(out[1], unblended); // mask 255: the value itself
      }
    }
}
