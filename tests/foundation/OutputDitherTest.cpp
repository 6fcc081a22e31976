// Tests of the output dither table, quantizeFloatRows and the dithered 8-bit row kernels.
#include "engine/foundation/OutputDither.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/SampleRowKernels.h"
#include "engine/foundation/SampleRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Strides count bytes, so packed float rows are width * 4 apart and the output rows width. row
// must hold width * rows samples.
std::vector<uint8_t> quantize8(const std::vector<float> &row, int64_t width, int64_t rows) {
  std::vector<uint8_t> out(size_t(width * rows));
  quantizeFloatRows(row.data(), width * 4, out.data(), kSampleUInt8, width, width, rows);
  return out;
}

// As quantize8, but a sample of the output takes two bytes, so its stride is width * 2.
std::vector<uint16_t> quantize16(const std::vector<float> &row, int64_t width, int64_t rows) {
  std::vector<uint16_t> out(size_t(width * rows));
  quantizeFloatRows(row.data(), width * 4, out.data(), kSampleUInt16, width * 2, width, rows);
  return out;
}

TEST(OutputDitherTableTest, EntriesAreSmallMultiplesOfOneIn256AndFrozen) {
  int negative = 0, positive = 0;
  for (int64_t k = 0; k < kOutputDitherTableSize; ++k) {
    // Multiplying by 256 is exact in float, so equality with floor proves a whole multiple of
    // 1/256. The two bounds then keep every entry between -63/256, about -0.246, and 64/256 =
    // 0.25, a quarter of an 8-bit step.
    const float scaled = outputDitherTable[k] * 256.0f;
    ASSERT_EQ(scaled, std::floor(scaled)) << k;
    ASSERT_GE(scaled, -63.0f) << k;
    ASSERT_LE(scaled, 64.0f) << k;
    // An entry of 0 goes to neither counter, so the two need not add up to the table size.
    negative += scaled < 0;
    positive += scaled > 0;
  }
  // Roughly half on each side; a broken generator would pile up on one value.
  EXPECT_GT(negative, 7000);
  EXPECT_GT(positive, 7000);
  // 16 bytes is the alignment that aligned SSE loads demand of an address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(outputDitherTable) % 16, 0u);
  // Frozen: output written by earlier builds must repeat; also uploaded to the GPU as is.
  EXPECT_EQ(blockChecksum(outputDitherTable, sizeof(float) * kOutputDitherTableSize), 0x9C917293u);
  // Taken again for the comparison with the state after another init. Comparing with it, and not
  // with the constant, tells an init that changes the table from a table that was wrong before.
  const uint32_t before = blockChecksum(outputDitherTable, sizeof(float) * kOutputDitherTableSize);
  initOutputDitherTable();
  EXPECT_EQ(blockChecksum(outputDitherTable, sizeof(float) * kOutputDitherTableSize), before);
}

TEST(QuantizeFloatRowsTest, EightBitRoundingAgainstTheTableEntries) {
  // One sub-table: 127.2 stays 127 under any offset below a quarter step; 127.5 follows the sign
  // of its entry (0 is a tie and goes to the even 128).
  for (int subTable = 0; subTable < 4; ++subTable) {
    SCOPED_TRACE(subTable);
    const float *table = outputDitherTable + subTable * kOutputDitherSubTableSize;
    std::vector<float> low(256, 127.2f), half(256, 127.5f);
    std::vector<uint8_t> lowOut(256), halfOut(256);
    // Starting at 0 pairs sample i with table[i], so the loop below can name the entry behind each
    // result.
    floatRowToBytesDithered(low.data(), table, 0, lowOut.data(), 256);
    floatRowToBytesDithered(half.data(), table, 0, halfOut.data(), 256);
    for (int i = 0; i < 256; ++i) {
      // At the extremes, 127.2 + 0.25 = 127.45 and 127.2 - 0.246 = 126.954, and both round to 127.
      ASSERT_EQ(lowOut[size_t(i)], 127) << i;
      // An entry of -1/256 puts 127.5 just below the tie and gives 127; 1/256 puts it just above
      // and gives 128.
      ASSERT_EQ(halfOut[size_t(i)], table[i] < 0.0f ? 127 : 128) << i << " entry " << table[i];
    }
  }
}

TEST(QuantizeFloatRowsTest, EightBitRowsUseSubTableAndOffsetPerRow) {
  // Rows of 127.5 reveal the sign of the entry each sample used. The offsets are frozen: they come
  // from the per-call generator, which restarts from its seed.
  constexpr int64_t kWidth = 40, kRows = 6;
  // Start positions within the sub-table, one per row, all multiples of 8. Rows 4 and 5 return to
  // sub-tables 0 and 1, but at 192 and 216 instead of 0 and 24.
  const int64_t offsets[kRows] = {0, 24, 72, 112, 192, 216};
  const std::vector<float> src(size_t(kWidth * kRows), 127.5f);
  const std::vector<uint8_t> out = quantize8(src, kWidth, kRows);
  for (int64_t y = 0; y < kRows; ++y) {
    const float *table = outputDitherTable + (y % 4) * kOutputDitherSubTableSize;
    for (int64_t x = 0; x < kWidth; ++x) {
      // The largest index reached is 216 + 39 = 255, the last entry of a sub-table, so no row of
      // this width wraps.
      const float entry = table[(offsets[y] + x) % 256];
      ASSERT_EQ(out[size_t(y * kWidth + x)], entry < 0.0f ? 127 : 128) << "row " << y << " x " << x;
    }
  }
}

// The expected values hold whatever dither is drawn. That is why 300 stands for white: 255 itself
// may come out as 65534 in 16 bits, as SixteenBitEndsOfTheRange shows.
struct ClampCase {
  float value;
  uint8_t to8;
  uint16_t to16;
};

TEST(QuantizeFloatRowsTest, OutOfRangeAndNonFiniteSamplesOnBothPaths) {
  // Clamped in float before the integer conversion: huge and infinite samples are white, NaN black.
  const ClampCase cases[] = {
      {-10.0f, 0, 0},        {300.0f, 255, 65535}, {kNaN, 0, 0},         {-kNaN, 0, 0},
      {kInf, 255, 65535},    {-kInf, 0, 0},        {1e7f, 255, 65535},   {3e9f, 255, 65535},
      {2.09e6f, 255, 65535}, {-3e9f, 0, 0},        {8.4e6f, 255, 65535}, {0.0f, 0, 0},
  };
  // Not a multiple of 4, so a loop that takes four or more samples at a time leaves a remainder,
  // which must clamp in the same way.
  constexpr int64_t kWidth = 37;
  for (const ClampCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    const std::vector<float> row(kWidth * 3, c.value);
    for (uint8_t v : quantize8(row, kWidth, 3))
      ASSERT_EQ(v, c.to8);
    for (uint16_t v : quantize16(row, kWidth, 3))
      ASSERT_EQ(v, c.to16);
    // Calling the kernels by name tests the scalar one on every processor, also where SSE4.1 is
    // present.
    std::vector<uint8_t> scalar(kWidth), vector(kWidth);
    rowkernels::ditherFloatToU8Scalar(row.data(), outputDitherTable, 0, scalar.data(), kWidth);
    EXPECT_EQ(scalar, std::vector<uint8_t>(kWidth, c.to8));
    if (rowkernels::useSSE41()) {
      rowkernels::ditherFloatToU8SSE41(row.data(), outputDitherTable, 0, vector.data(), kWidth);
      EXPECT_EQ(vector, scalar);
    }
  }
}

TEST(QuantizeFloatRowsTest, SixteenBitDitherBitsFromTheLastSampleFirst) {
  // 1028 x 100 is a multiple of 4, so r = 0 gives 25699 and r = 1..3 give 25700. The pattern is
  // frozen: the seed's bits from the last sample to the first, refilled when the reservoir empties.
  const std::vector<float> src(40, 100.0f);
  const std::vector<uint16_t> expected = {
      25700, 25699, 25700, 25700, 25700, 25700, 25700, 25700, 25700, 25699, 25700, 25700, 25699, 25700,
      25700, 25700, 25700, 25700, 25699, 25700, 25700, 25699, 25700, 25700, 25700, 25699, 25700, 25699,
      25700, 25700, 25700, 25700, 25700, 25700, 25700, 25699, 25699, 25700, 25699, 25700,
  };
  // The 40 samples go in as two rows of 20, so the list also fixes what the second row draws. Ten
  // of the values are 25699, the quarter expected for r = 0.
  EXPECT_EQ(quantize16(src, 20, 2), expected);
}

TEST(QuantizeFloatRowsTest, SixteenBitEndsOfTheRange) {
  const std::vector<float> black(5000, 0.0f), white(5000, 255.0f);
  // Black must stay 0 for every draw; a step below it would wrap to 65535 in an unsigned sample.
  for (uint16_t v : quantize16(black, 1000, 5))
    ASSERT_EQ(v, 0);
  std::map<uint16_t, int> counts;
  for (uint16_t v : quantize16(white, 1000, 5))
    ++counts[v];
  // Asserted before the lookups below, because operator[] would add a missing key with a count of
  // 0.
  ASSERT_EQ(counts.size(), 2u);
  // r = 0 gives 65534, a quarter of the draws.
  EXPECT_GT(counts[65534], 900);
  // A quarter of 5000 is 1250, so the limits 900 and 1600 leave wide room for chance.
  EXPECT_LT(counts[65534], 1600);
  EXPECT_EQ(counts[65534] + counts[65535], 5000);
}

TEST(QuantizeFloatRowsTest, SixteenBitConstantRowsAverageToTheTrueValue) {
  for (float v : {0.3f, 1.0f, 17.25f, 99.9f, 128.0f, 200.01f, 254.999f}) {
    SCOPED_TRACE(v);
    const std::vector<float> row(4000, v);
    const std::vector<uint16_t> out = quantize16(row, 4000, 1);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    // Dither may move a constant value between two neighbouring codes but no further.
    EXPECT_LE(*hi - *lo, 1);
    double sum = 0;
    for (uint16_t q : out)
      sum += q;
    // 257 is 65535 / 255, the factor from the 0 to 255 range to 16 bits. For 17.25 the true value
    // is 4433.25, so the mean must lie within 4432.75 and 4433.75.
    EXPECT_NEAR(sum / double(out.size()), 257.0 * double(v), 0.5);
  }
}

TEST(QuantizeFloatRowsTest, FloatOutputCopiesTheBits) {
  const float values[] = {kNaN, -0.0f, -12.5f, 1e30f, kInf, 3.0f};
  std::vector<float> src(std::begin(values), std::end(values));
  uint32_t payloadNaN = 0x7FC12345u;
  // Sets the bits of a NaN with a payload directly, so a copy that only produced some other NaN
  // would be noticed.
  std::memcpy(&src[0], &payloadNaN, 4);
  std::vector<float> dst(6, 1.0f);
  quantizeFloatRows(src.data(), 12, dst.data(), kSampleFloat, 12, 3, 2);
  // Compares bytes, since as floats a NaN differs even from itself and -0.0 equals 0.0.
  EXPECT_EQ(std::memcmp(src.data(), dst.data(), 24), 0);
}

TEST(QuantizeFloatRowsTest, TwoCallsGiveTheSameBytesAndStridesKeepTheGaps) {
  std::mt19937 random(77);
  std::uniform_real_distribution<float> range(-5.0f, 260.0f);
  constexpr int64_t kWidth = 53, kRows = 9, kSrcStride = kWidth * 4 + 160;
  std::vector<uint8_t> src(size_t(kSrcStride * kRows));
  for (int64_t y = 0; y < kRows; ++y)
    for (int64_t x = 0; x < kWidth; ++x) {
      const float v = range(random);
      std::memcpy(src.data() + y * kSrcStride + x * 4, &v, 4);
    }
  for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
    SCOPED_TRACE(type);
    // The 3 extra bytes make a gap after each row and put later rows at uneven addresses: with
    // 16-bit samples the stride is 53 * 2 + 3 = 109.
    const int64_t dstStride = kWidth * sampleBytes[type] + 3;
    // 0xA5 marks bytes that nobody wrote. second starts as a copy of first, so the comparison
    // covers the gaps too.
    std::vector<uint8_t> first(size_t(dstStride * kRows), 0xA5), second(first);
    quantizeFloatRows(reinterpret_cast<const float *>(src.data()), kSrcStride, first.data(), type, dstStride, kWidth,
                      kRows);
    quantizeFloatRows(reinterpret_cast<const float *>(src.data()), kSrcStride, second.data(), type, dstStride, kWidth,
                      kRows);
    EXPECT_EQ(first, second);
    for (int64_t y = 0; y < kRows; ++y)
      for (int64_t x = kWidth * sampleBytes[type]; x < dstStride; ++x)
        ASSERT_EQ(first[size_t(y * dstStride + x)], 0xA5);
  }
}

TEST(QuantizeFloatRowsTest, OtherTypesDoNothing) {
  const std::vector<float> src(8, 100.0f);
  // 32 bytes hold eight floats, so a write of any of the three sample sizes would stay inside the
  // buffer and show up in the comparison.
  std::vector<uint8_t> dst(32, 0xA5);
  quantizeFloatRows(src.data(), 32, dst.data(), SampleType(3), 32, 8, 1);
  quantizeFloatRows(src.data(), 32, dst.data(), SampleType(-1), 32, 8, 1);
  EXPECT_EQ(dst, std::vector<uint8_t>(32, 0xA5));
}

TEST(QuantizeFloatRowsTest, RoundTripFromEachSourceTypeWithinOneStep) {
  constexpr int64_t kCount = 3000;
  std::mt19937 random(5);
  std::vector<uint8_t> bytes(kCount);
  std::vector<uint16_t> words(kCount);
  for (int64_t i = 0; i < kCount; ++i) {
    bytes[size_t(i)] = uint8_t(random());
    words[size_t(i)] = uint16_t(random());
  }
  std::vector<float> floats(kCount);
  // With a single row no stride is needed to reach a next one, so 0 is passed.
  convertSampleRows(bytes.data(), kSampleUInt8, 0, floats.data(), kSampleFloat, 0, kCount, 1);
  std::vector<uint8_t> bytesBack(kCount);
  quantizeFloatRows(floats.data(), 0, bytesBack.data(), kSampleUInt8, 0, kCount, 1);
  EXPECT_EQ(bytesBack, bytes); // offsets stay below half a step

  convertSampleRows(words.data(), kSampleUInt16, 0, floats.data(), kSampleFloat, 0, kCount, 1);
  std::vector<uint16_t> wordsBack(kCount);
  quantizeFloatRows(floats.data(), 0, wordsBack.data(), kSampleUInt16, 0, kCount, 1);
  // 16-bit values need not come back exactly, because a draw of r = 0 can take a whole value down
  // one step, as 25700 to 25699 above.
  for (int64_t i = 0; i < kCount; ++i)
    ASSERT_LE(std::abs(int(wordsBack[size_t(i)]) - int(words[size_t(i)])), 1) << i;
}

TEST(DitheredRowKernelTest, VectorEqualsScalarForWidthsOneToForty) {
  if (!rowkernels::useSSE41())
    GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 random(9);
  std::uniform_real_distribution<float> range(-3.0f, 258.0f);
  std::vector<float> src(48);
  for (float &v : src)
    v = range(random);
  src[5] = kNaN;
  src[6] = kInf;
  src[17] = 127.5f;
  for (int subTable = 0; subTable < 4; ++subTable) {
    const float *table = outputDitherTable + subTable * kOutputDitherSubTableSize;
    // From 240 and 248 the wider rows run past index 255, so both kernels must treat the end of
    // the sub-table alike. 3 is the one start that is not a multiple of 8.
    for (int64_t start : {0, 8, 240, 248, 3}) {
      for (int64_t width = 1; width <= 40; ++width) {
        for (int misalign = 0; misalign < 4; ++misalign) {
          // The 4 spare bytes make room for a shift of up to 3, which puts the samples off their
          // natural float boundary.
          std::vector<uint8_t> source(48 * 4 + 4);
          std::memcpy(source.data() + misalign, src.data(), 48 * 4);
          // One byte more than the widest row. Whole buffers are compared, so a write past width
          // by only one of the kernels fails the test.
          std::vector<uint8_t> scalar(41, 0xA5), vector(41, 0xA5);
          rowkernels::ditherFloatToU8Scalar(source.data() + misalign, table, start, scalar.data(), width);
          rowkernels::ditherFloatToU8SSE41(source.data() + misalign, table, start, vector.data(), width);
          ASSERT_EQ(vector, scalar) << "width " << width << " start " << start << " sub-table " << subTable;
        }
      }
    }
  }
}

} // namespace
