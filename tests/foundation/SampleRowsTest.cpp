// Tests of copyBytes, convertSampleRows and the row kernels (vector variants against the scalar ones).
#include "engine/foundation/SampleRows.h"

#include "engine/foundation/SampleRowKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Fills destination buffers before a call, so that a write outside the intended bytes shows as a
// changed value.
constexpr uint8_t kCanary = 0xA5;

// Converts one sample through convertSampleRows and returns the destination's bytes as a number.
template <typename From, typename To> To convertOne(From value, SampleType from, SampleType to) {
  // The template types have to match the SampleType arguments in size, because the conversion sees
  // only untyped memory and the two tags.
  From src[1] = {value};
  To dst[1] = {};
  convertSampleRows(src, from, sizeof(From), dst, to, sizeof(To), 1, 1);
  return dst[0];
}

TEST(ConvertSampleRowsTest, EdgeValuesOfEveryPair) {
  // 8-bit to 16-bit is a shift, not x 257; 16-bit back truncates.
  EXPECT_EQ((convertOne<uint8_t, uint16_t>(255, kSampleUInt8, kSampleUInt16)), 65280);
  // 1 << 8 = 256. Through the 257 scale of the float conversions it would have been 257.
  EXPECT_EQ((convertOne<uint8_t, uint16_t>(1, kSampleUInt8, kSampleUInt16)), 256);
  EXPECT_EQ((convertOne<uint16_t, uint8_t>(65535, kSampleUInt16, kSampleUInt8)), 255);
  EXPECT_EQ((convertOne<uint16_t, uint8_t>(255, kSampleUInt16, kSampleUInt8)), 0);
  EXPECT_EQ((convertOne<uint16_t, uint8_t>(256, kSampleUInt16, kSampleUInt8)), 1);
  // 16-bit samples are divided by 257 on the way to float, which maps 65535 to 255. An 8-bit 255
  // widened to 65280 therefore becomes about 254.01 as a float, not 255.
  EXPECT_EQ((convertOne<uint16_t, float>(257, kSampleUInt16, kSampleFloat)), 1.0f);
  EXPECT_EQ((convertOne<uint16_t, float>(0, kSampleUInt16, kSampleFloat)), 0.0f);
  EXPECT_NEAR((convertOne<uint16_t, float>(65535, kSampleUInt16, kSampleFloat)), 255.0f, 1e-4);
  EXPECT_EQ((convertOne<uint8_t, float>(255, kSampleUInt8, kSampleFloat)), 255.0f);
  EXPECT_EQ((convertOne<uint8_t, uint8_t>(77, kSampleUInt8, kSampleUInt8)), 77);
  EXPECT_EQ((convertOne<uint16_t, uint16_t>(54321, kSampleUInt16, kSampleUInt16)), 54321);
  const float odd = -1.5e-30f;
  const float copied = convertOne<float, float>(odd, kSampleFloat, kSampleFloat);
  // The comparison is on the bytes, so a float-to-float conversion has to be an exact copy,
  // without clamping the negative value.
  EXPECT_EQ(std::memcmp(&copied, &odd, 4), 0);
}

// An input with its expected 8-bit and 16-bit results. The 16-bit one is the value times 257, then
// rounded: 1.5 gives 385.5 and so 386, while 2.5 gives 642.5 and so 642, both to the even
// neighbour. For 8 bits the same two inputs both give 2.
struct FloatCase {
  float value;
  uint8_t to8;
  uint16_t to16;
};

// Rounding is to nearest-even, the clamp happens before the integer conversion: NaN is 0 and
// anything too large is white (a conversion to 32 bits first would turn it black).
const FloatCase kFloatCases[] = {
    {-3.7f, 0, 0},        {255.4f, 255, 65535}, {254.5f, 254, 65406}, {1000.0f, 255, 65535}, {255.0f, 255, 65535},
    {-1.0f, 0, 0},        {300.0f, 255, 65535}, {0.5f, 0, 128},       {1.5f, 2, 386},        {2.5f, 2, 642},
    {1.0f, 1, 257},       {0.0f, 0, 0},         {-0.0f, 0, 0},        {kNaN, 0, 0},          {-kNaN, 0, 0},
    {kInf, 255, 65535},   {-kInf, 0, 0},        {1e7f, 255, 65535},   {3e9f, 255, 65535},    {-3e9f, 0, 0},
    {8.4e6f, 255, 65535}, {1e-40f, 0, 0},
};

TEST(ConvertSampleRowsTest, FloatToIntegerTableOnBothPaths) {
  // 20 copies so the vector loop sees every value, not only the scalar tail.
  constexpr int kCopies = 20;
  // The large inputs exceed a signed 32-bit integer in different ways: 3e9 does so by itself, but
  // 8.4e6 only after the multiplication by 257, which gives about 2.16e9.
  for (const FloatCase &c : kFloatCases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    std::vector<float> row(kCopies, c.value);
    std::vector<uint8_t> bytes(kCopies);
    std::vector<uint16_t> words(kCopies);
    rowkernels::floatToU8Scalar(row.data(), bytes.data(), kCopies);
    rowkernels::floatToU16Scalar(row.data(), words.data(), kCopies);
    EXPECT_EQ(bytes[0], c.to8);
    EXPECT_EQ(words[0], c.to16);
    // The vector kernels use instructions that a processor without SSE4.1 cannot execute, so they
    // are called only after this check.
    if (rowkernels::useSSE41()) {
      std::vector<uint8_t> vectorBytes(kCopies);
      std::vector<uint16_t> vectorWords(kCopies);
      rowkernels::floatToU8SSE41(row.data(), vectorBytes.data(), kCopies);
      rowkernels::floatToU16SSE41(row.data(), vectorWords.data(), kCopies);
      // Each position is compared, because a mistake could affect one vector lane or only the
      // elements left over after the last full vector.
      for (int i = 0; i < kCopies; ++i) {
        EXPECT_EQ(vectorBytes[size_t(i)], c.to8) << i;
        EXPECT_EQ(vectorWords[size_t(i)], c.to16) << i;
      }
    }
    // And through the public entries.
    std::vector<uint8_t> publicBytes(kCopies);
    floatRowToBytes(row.data(), publicBytes.data(), kCopies);
    // Looks at the last copy, the one most likely to be handled outside the vector loop.
    EXPECT_EQ(publicBytes[kCopies - 1], c.to8);
    EXPECT_EQ((convertOne<float, uint16_t>(c.value, kSampleFloat, kSampleUInt16)), c.to16);
  }
}

TEST(ConvertSampleRowsTest, IntegerValuesSurviveTheRoundTripThroughFloat) {
  std::vector<uint16_t> words(65536), back(65536);
  for (int i = 0; i < 65536; ++i)
    words[size_t(i)] = uint16_t(i);
  std::vector<float> floats(65536);
  // The strides can be 0 because there is only one row. Dividing by 257 and multiplying back
  // leaves an error far below one half, so rounding restores each of the 65536 values.
  convertSampleRows(words.data(), kSampleUInt16, 0, floats.data(), kSampleFloat, 0, 65536, 1);
  convertSampleRows(floats.data(), kSampleFloat, 0, back.data(), kSampleUInt16, 0, 65536, 1);
  EXPECT_EQ(back, words);

  std::vector<uint8_t> bytes(256), bytesBack(256);
  for (int i = 0; i < 256; ++i)
    bytes[size_t(i)] = uint8_t(i);
  std::vector<float> byteFloats(256);
  // Integers up to 255 are exact in a float, so the loop below can ask for equality without a
  // tolerance.
  bytesRowToFloat(bytes.data(), byteFloats.data(), 256);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(byteFloats[size_t(i)], float(i));
  floatRowToBytes(byteFloats.data(), bytesBack.data(), 256);
  EXPECT_EQ(bytesBack, bytes);
}

// Random samples of each type, with the awkward floats mixed in.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t &b : bytes)
    b = uint8_t(random());
  return bytes;
}

std::vector<float> randomFloats(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  // Reaches below 0 and above 255 so that both clamps are exercised by ordinary values too.
  std::uniform_real_distribution<float> range(-20.0f, 280.0f);
  const float specials[] = {kNaN, kInf, -kInf, 0.5f, 254.5f, 3e9f, -0.0f, 255.5f, 1e7f};
  std::vector<float> values(count);
  // Indices 3, 10, 17 and so on take the special values in turn. The nine of them repeat after 63
  // elements, so a row of 100 contains each at least once.
  for (size_t i = 0; i < count; ++i)
    values[i] = i % 7 == 3 ? specials[(i / 7) % 9] : range(random);
  return values;
}

// A scalar kernel and its vector counterpart. dstBytes locates the end of the output, and
// floatInput selects floats in place of random bytes as the source.
struct KernelPair {
  const char *name;
  rowkernels::RowKernel scalar;
  rowkernels::RowKernel vector;
  int srcBytes;
  int dstBytes;
  bool floatInput;
};

// Holds only the addresses of the vector kernels, so building the table is fine on any processor.
// A new pair added here is picked up by the test below.
const KernelPair kKernels[] = {
    {"float to 8", rowkernels::floatToU8Scalar, rowkernels::floatToU8SSE41, 4, 1, true},
    {"float to 16", rowkernels::floatToU16Scalar, rowkernels::floatToU16SSE41, 4, 2, true},
    {"8 to float", rowkernels::u8ToFloatScalar, rowkernels::u8ToFloatSSE41, 1, 4, false},
    {"16 to float", rowkernels::u16ToFloatScalar, rowkernels::u16ToFloatSSE41, 2, 4, false},
    {"8 to 16", rowkernels::u8ToU16Scalar, rowkernels::u8ToU16SSE41, 1, 2, false},
    {"16 to 8", rowkernels::u16ToU8Scalar, rowkernels::u16ToU8SSE41, 2, 1, false},
};

TEST(RowKernelsTest, VectorEqualsScalarForEveryLengthAndMisalignment) {
  if (!rowkernels::useSSE41())
    GTEST_SKIP() << "no SSE4.1 on this processor";
  constexpr int kMaxCount = 100;
  for (const KernelPair &k : kKernels) {
    SCOPED_TRACE(k.name);
    // 416 bytes: 100 samples of the widest type, 4 bytes, plus 16. The float data copied over it
    // is (100 + 4) × 4 = 416 bytes, so the two sizes must be changed together or the copy overruns
    // the input.
    std::vector<uint8_t> input = randomBytes(kMaxCount * 4 + 16, 99);
    if (k.floatInput) {
      const std::vector<float> floats = randomFloats(kMaxCount + 4, 5);
      std::memcpy(input.data(), floats.data(), floats.size() * 4);
    }
    // 16 more bytes let the input be placed at each offset up to 15.
    std::vector<uint8_t> source(input.size() + 16);
    for (int srcOffset = 0; srcOffset < 16; ++srcOffset) {
      std::memcpy(source.data() + srcOffset, input.data(), input.size());
      // Steps of 3 give the offsets 0, 3, 6, 9, 12 and 15, covering even and odd addresses with
      // fewer runs than all 16 would take.
      for (int dstOffset = 0; dstOffset < 16; dstOffset += 3) {
        for (int count = 0; count <= kMaxCount; ++count) {
          // The largest output ends at 15 + 400 = 415, which leaves canary bytes behind it in the
          // 432-byte buffer.
          std::vector<uint8_t> expected(kMaxCount * 4 + 32, kCanary);
          std::vector<uint8_t> actual(expected);
          k.scalar(source.data() + srcOffset, expected.data() + dstOffset, count);
          k.vector(source.data() + srcOffset, actual.data() + dstOffset, count);
          // Compares the whole buffers, so bytes written before or after the output by one kernel
          // alone also count as a difference.
          ASSERT_EQ(actual, expected) << "count " << count << " src+" << srcOffset << " dst+" << dstOffset;
          // Both kernels overrunning in the same way would still compare equal, so the byte just
          // after the output is checked separately.
          ASSERT_EQ(actual[size_t(dstOffset + count * k.dstBytes)], kCanary);
        }
      }
    }
  }
}

TEST(ConvertSampleRowsTest, StridedRowsLeaveTheGapsUntouched) {
  constexpr int64_t kWidth = 21, kRows = 3;
  const SampleType types[] = {kSampleUInt8, kSampleUInt16, kSampleFloat};
  for (SampleType from : types) {
    for (SampleType to : types) {
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      // The odd gaps put later rows on misaligned addresses: a float source row has 84 + 7 = 91
      // bytes, so row 1 starts at offset 91.
      const int64_t srcStride = kWidth * sampleBytes[from] + 7;
      const int64_t dstStride = kWidth * sampleBytes[to] + 5;
      std::vector<uint8_t> src = randomBytes(size_t(srcStride * kRows), 3);
      if (from == kSampleFloat) {
        for (int64_t y = 0; y < kRows; ++y) {
          // The row index is the seed, so the rows differ and reading from the wrong row would be
          // noticed.
          const std::vector<float> row = randomFloats(kWidth, uint32_t(y));
          std::memcpy(src.data() + y * srcStride, row.data(), size_t(kWidth * 4));
        }
      }
      std::vector<uint8_t> dst(size_t(dstStride * kRows + 9), kCanary);
      convertSampleRows(src.data(), from, srcStride, dst.data(), to, dstStride, kWidth, kRows);
      for (int64_t y = 0; y < kRows; ++y) {
        // Each row equals a one-row conversion of the same samples.
        std::vector<uint8_t> single(size_t(kWidth * sampleBytes[to]));
        convertSampleRows(src.data() + y * srcStride, from, 0, single.data(), to, 0, kWidth, 1);
        EXPECT_EQ(std::memcmp(dst.data() + y * dstStride, single.data(), single.size()), 0) << "row " << y;
        // Covers the gap after each row, from the end of its samples to the start of the next row.
        for (int64_t x = kWidth * sampleBytes[to]; x < dstStride; ++x)
          ASSERT_EQ(dst[size_t(y * dstStride + x)], kCanary) << "row " << y << " byte " << x;
      }
    }
  }
}

TEST(ConvertSampleRowsTest, NegativeStrideWalksUpwards) {
  const uint8_t src[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  uint16_t dst[3][2] = {};
  // From the last row up, into the first row down.
  convertSampleRows(src[2], kSampleUInt8, -2, dst[0], kSampleUInt16, 4, 2, 3);
  // Strides count bytes: -2 goes back one source row of two bytes, and 4 goes forward one
  // destination row of two 16-bit samples. The rows come out in reverse order, each value shifted
  // by 8.
  EXPECT_EQ(dst[0][0], 5 << 8);
  EXPECT_EQ(dst[1][1], 4 << 8);
  EXPECT_EQ(dst[2][0], 1 << 8);
}

TEST(ConvertSampleRowsTest, OtherTypesAndEmptyShapesDoNothing) {
  uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t dst[16];
  std::memset(dst, kCanary, sizeof dst);
  // Each invalid type is tried both as source and as destination, since the two are separate
  // arguments.
  const SampleType invalid[] = {SampleType(-1), SampleType(3), SampleType(1000)};
  for (SampleType bad : invalid) {
    convertSampleRows(src, bad, 16, dst, kSampleUInt8, 16, 4, 1);
    convertSampleRows(src, kSampleUInt8, 16, dst, bad, 16, 4, 1);
  }
  convertSampleRows(src, kSampleUInt8, 16, dst, kSampleUInt8, 16, 0, 1);
  convertSampleRows(src, kSampleUInt8, 16, dst, kSampleUInt8, 16, 4, 0);
  // The product of -4 and -1 is positive, so width and height have to be tested one by one.
  convertSampleRows(src, kSampleUInt8, 16, dst, kSampleUInt8, 16, -4, -1);
  for (uint8_t b : dst)
    EXPECT_EQ(b, kCanary);
}

// 37 bytes are two 16-byte blocks and 5 bytes more, so the copy cannot consist of full blocks
// alone. The aligned arrays make each offset the true misalignment.
TEST(CopyBytesTest, ThirtySevenBytesAtEveryAlignmentPair) {
  const std::vector<uint8_t> input = randomBytes(64, 11);
  alignas(16) uint8_t source[64];
  alignas(16) uint8_t target[96];
  for (int srcOffset = 0; srcOffset < 16; ++srcOffset) {
    for (int dstOffset = 0; dstOffset < 16; ++dstOffset) {
      std::memcpy(source + srcOffset, input.data(), 37);
      // Refilled on each pass, because the previous pass left its copy at a different offset.
      std::memset(target, kCanary, sizeof target);
      copyBytes(target + 16 + dstOffset, source + srcOffset, 37);
      ASSERT_EQ(std::memcmp(target + 16 + dstOffset, input.data(), 37), 0) << srcOffset << "/" << dstOffset;
      // At least 16 guard bytes lie in front of the copy. Behind it at least 96 - (16 + 15 + 37) =
      // 28 remain, checked by the next loop.
      for (int i = 0; i < 16 + dstOffset; ++i)
        ASSERT_EQ(target[i], kCanary) << "before, " << srcOffset << "/" << dstOffset;
      for (int i = 16 + dstOffset + 37; i < int(sizeof target); ++i)
        ASSERT_EQ(target[i], kCanary) << "after, " << srcOffset << "/" << dstOffset;
    }
  }
}

TEST(CopyBytesTest, EveryLengthUpToSeventy) {
  const std::vector<uint8_t> input = randomBytes(70, 12);
  // Starts at -1 because a negative count has to copy nothing, just like 0.
  for (int64_t count = -1; count <= 70; ++count) {
    // One guard byte on each side of the longest copy: 1 + 70 + 1 = 72.
    std::vector<uint8_t> target(72, kCanary);
    copyBytes(target.data() + 1, input.data(), count);
    const int64_t copied = count < 0 ? 0 : count;
    EXPECT_EQ(std::memcmp(target.data() + 1, input.data(), size_t(copied)), 0) << count;
    EXPECT_EQ(target[0], kCanary);
    EXPECT_EQ(target[size_t(copied + 1)], kCanary) << count;
  }
}

} // namespace
