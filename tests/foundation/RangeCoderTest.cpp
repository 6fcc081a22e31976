// Range coder vectors, delta packing round trips past the model's halving, and truncated capacity.
#include "engine/foundation/RangeCoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The result is trimmed to the count that packDeltaBytes returns, so its size is the packed length
// and not the capacity.
std::vector<uint8_t> pack(const std::vector<uint8_t> &data, uint32_t capacity) {
  std::vector<uint8_t> out(capacity);
  const uint32_t n = packDeltaBytes(data.data(), static_cast<int64_t>(data.size()), out.data(), capacity);
  out.resize(n);
  return out;
}

// The caller must know the original length, which is passed separately from the packed bytes.
std::vector<uint8_t> unpack(const std::vector<uint8_t> &packed, size_t length) {
  std::vector<uint8_t> out(length);
  unpackDeltaBytes(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), static_cast<int64_t>(length));
  return out;
}

} // namespace

TEST(RangeCoder, KnownVectors) {
  struct Case {
    std::vector<uint8_t> data, packed;
  } cases[] = {
      // A non-zero single byte needs no normalisation step; the flush writes 4 bytes.
      {{77}, {0x4C, 0xFF, 0xFF, 0xB3}},
      {{0, 1, 2, 2, 3}, {0x00, 0x04, 0xF1, 0x15, 0x9D, 0x22, 0x3D}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 1},
       {0x00, 0x04, 0xF1, 0x2C, 0x73, 0xC1, 0xE8, 0xA9, 0x2F, 0x47, 0x8D, 0xE8, 0x4E, 0xE9, 0xE1, 0x75}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data.size());
    const std::vector<uint8_t> packed = pack(c.data, 64);
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(unpack(packed, c.data.size()), c.data);
  }
  // A first byte 0 codes to range 2^24 − 1, below TOP: one normalisation byte more.
  EXPECT_EQ(pack({0}, 64).size(), 5u);
}

TEST(RangeCoder, RoundTripsRandomAndSkewedDataPastHalving) {
  std::mt19937 rng(12345);
  // Three neighbouring lengths around 16320 make a mistake of one step at that point show up.
  const size_t lengths[] = {1, 2, 3, 255, 1000, 16319, 16320, 16321, 40000, 70000};
  for (size_t length : lengths) {
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(testing::Message() << length << " kind " << kind);
      std::vector<uint8_t> data(length);
      std::normal_distribution<double> noise(128.0, 3.0);
      // The noise stays so close to 128 that the cast to a byte does not leave its range in
      // practice.
      for (uint8_t &b : data)
        b = kind == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(noise(rng));
      // Uniform random bytes do not compress and may grow, so the capacity leaves ample room and
      // truncation cannot cause a failure here.
      const std::vector<uint8_t> packed = pack(data, static_cast<uint32_t>(length * 2 + 64));
      ASSERT_EQ(unpack(packed, length), data);
      // The difference of two such samples has a deviation of about 4.2, roughly 4.1 bits per
      // byte, which is below the limit of 60 percent. Short inputs are left out because the
      // adaptive model has had little data to learn from.
      if (kind == 1 && length > 1000) {
        EXPECT_LT(packed.size(), length * 3 / 5); // skewed deltas compress
      }
    }
  }
}

TEST(RangeCoder, TooSmallCapacityTruncatesAndUnpacksDifferently) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(5000);
  for (uint8_t &b : data)
    b = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> packed = pack(data, 100);
  // A full buffer yields its capacity as the count, and unpacking it still returns normally, only
  // with different bytes.
  EXPECT_EQ(packed.size(), 100u);
  EXPECT_NE(unpack(packed, data.size()), data);
}

TEST(RangeCoder, DecoderStopsAtItsInput) {
  // Fewer than the four start bytes, and arbitrary bytes: zeros are read instead, error 2.
  const uint8_t shortInput[2] = {0xFF, 0x01};
  RangeDecoder decoder(shortInput, 2);
  EXPECT_EQ(decoder.error, 2u);
  EXPECT_EQ(decoder.count, 2u);
  std::vector<uint8_t> out(1000);
  // Nothing is asserted about the output. These calls pass by returning without touching memory
  // outside the arrays.
  unpackDeltaBytes(shortInput, 2, out.data(), 1000);
  const std::vector<uint8_t> junk = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  unpackDeltaBytes(junk.data(), static_cast<uint32_t>(junk.size()), out.data(), 1000);
}

TEST(RangeCoder, ModelInitLimitsAndSymbolRange) {
  uint32_t counts[4];
  AdaptiveFrequencyModel model;
  // init returns true when it refuses. Four symbols without given counts start at one each, a
  // total of 4, while a limit of 70000 is rejected.
  EXPECT_FALSE(model.init(4, counts, nullptr, 4, 0xFFFF, true));
  EXPECT_EQ(model.total, 4u);
  EXPECT_TRUE(model.init(4, counts, nullptr, 4, 70000, true));
  const uint32_t big[4] = {30000, 30000, 10000, 1};
  // The counts add up to 70001, more than the limit of 65535.
  EXPECT_TRUE(model.init(4, counts, big, 4, 0xFFFF, true));
  // Sets up a valid model again after the refused calls, so that the error below can come only
  // from the symbol.
  model.init(4, counts, nullptr, 4, 0xFFFF, true);
  uint8_t buffer[16];
  RangeEncoder encoder(buffer, sizeof buffer);
  // Valid symbols are 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(encoder.encode(model, 4), -1);
  EXPECT_EQ(encoder.error, 1u);
}
