// Tests of the checksums, string hash, fixed shuffle, normal quantile and radix selections.
#include "engine/foundation/Checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct ChecksumCase {
  const char *text;
  uint32_t expected;
};

TEST(BlockChecksumTest, KnownValues) {
  // 7 bytes take only the byte step, 8 only one group step, 9 both.
  const ChecksumCase cases[] = {
      {"", 0xB886344Du},        {"abc", 0x2C8B2D7Eu},      {"abcdefghijklmnopqrstuvwxyz", 0x4DB809A9u},
      {"1234567", 0xD3234F7Au}, {"12345678", 0x1AFDF60Cu}, {"123456789", 0xC00FA510u},
  };
  for (const ChecksumCase &c : cases) {
    SCOPED_TRACE(c.text);
    // The length comes from strlen, so a text in the table must not contain a zero byte.
    EXPECT_EQ(blockChecksum(c.text, std::strlen(c.text)), c.expected);
  }
}

TEST(BlockChecksumTest, EmptyBlockIsSumOfStartValues) {
  // A length of 0 must not read the null pointer. With no data mixed in, the result is a + b as
  // they start, 0xB886344D, the same as for the empty text in the table above.
  EXPECT_EQ(blockChecksum(nullptr, 0), uint32_t(0x8BF53910u + 0x2C90FB3Du));
}

TEST(BlockChecksumTest, SameValueAtEveryAlignment) {
  // The seed is fixed, so a failing length and offset fail again on the next run.
  std::mt19937 random(7);
  std::vector<uint8_t> block(300);
  for (uint8_t &b : block)
    b = uint8_t(random());
  // The lengths sit around one group of 8 bytes and around 64, where the group steps end and the
  // byte steps take over.
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 300u}) {
    const uint32_t expected = blockChecksum(block.data(), length);
    for (size_t offset = 1; offset < 16; ++offset) {
      SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
      // The 16 spare bytes leave room for the largest shift: offset 15 plus the length still ends
      // inside the copy.
      std::vector<uint8_t> copy(length + 16);
      std::copy(block.begin(), block.begin() + long(length), copy.begin() + long(offset));
      EXPECT_EQ(blockChecksum(copy.data() + offset, length), expected);
    }
  }
}

TEST(BlockChecksumTest, WordsAreLittleEndian) {
  // The same group as two words: w0 = 0x04030201, w1 = 0x08070605 read from bytes 1..8.
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t a = 0x8BF53910u, b = 0x2C90FB3Du;
  // The order matters: b takes the second word first, then a takes the first word together with
  // the new b, and the last line uses the new a. Multiplying by 65537 adds the value shifted up by
  // 16 bits, modulo 2^32. Words read in big-endian order would start from 0x01020304 and give
  // another sum.
  b += 0x08070605u;
  a = (a + 0x04030201u + b) * 65537u + (b >> 16);
  b = (b + a) * 65537u + (a >> 16);
  EXPECT_EQ(blockChecksum(bytes, 8), a + b);
}

TEST(StringHashTest, KnownValues) {
  EXPECT_EQ(stringHash("abc"), 0xEDBD8305u);
  // Null is accepted and hashes like the empty string, so the two cannot be told apart by their
  // hash.
  EXPECT_EQ(stringHash(nullptr), 12041961u);
  EXPECT_EQ(stringHash(""), 12041961u);
}

TEST(StringHashTest, BytesAboveAsciiAreUnsigned) {
  // A signed char would add a negative value and collide differently; the hash must see 0..255.
  EXPECT_NE(stringHash("\xE9"), stringHash("i"));
  // Each pair differs only in the top bit (0xE9 and 'i' = 0x69, 0xFF and 0x7F), so a hash that
  // dropped that bit would give equal values.
  EXPECT_NE(stringHash("\xFF"), stringHash("\x7F"));
}

TEST(ShuffledIndicesTest, PermutationThatNeverChanges) {
  uint64_t first[10], second[10];
  makeShuffledIndices(first, 10);
  // A second call in the same process must give the same order, so the shuffle may not carry any
  // state from one call to the next.
  makeShuffledIndices(second, 10);
  // Frozen: callers rely on the same order across builds.
  const uint64_t frozen[10] = {7, 8, 9, 4, 6, 5, 1, 0, 2, 3};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(first[i], frozen[i]) << i;
    EXPECT_EQ(second[i], frozen[i]) << i;
  }
}

TEST(ShuffledIndicesTest, EverySizeGivesAPermutation) {
  for (uint64_t n : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    // The filler 12345 is larger than any index tested, so a slot that was never written shows up
    // after sorting.
    std::vector<uint64_t> indices(n, 12345);
    makeShuffledIndices(indices.data(), n);
    // Sorted, a permutation of n indices is exactly 0 to n - 1; a duplicate or a gap moves some
    // entry off its place.
    std::vector<uint64_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t i = 0; i < n; ++i)
      ASSERT_EQ(sorted[i], i);
  }
  uint64_t single = 99;
  makeShuffledIndices(&single, 1);
  // The only permutation of one index is 0, and the old 99 must be overwritten.
  EXPECT_EQ(single, 0u);
  // An empty request must return without writing through the null pointer.
  makeShuffledIndices(nullptr, 0);
}

TEST(NormalQuantileTest, TableEntries) {
  // The argument is rounded to the nearest hundredth and held within 0 to 1 before the lookup:
  // 0.994 reads the entry for 0.99, 0.996 the one for 1.0, and -0.3 the one for 0.
  const struct {
    float p;
    float expected;
  } cases[] = {
      {-0.3f, -2.5f}, {0.0f, -2.5f},    {0.5f, 0.0f},    {0.994f, 2.326f}, {0.996f, 2.5f},  {1.0f, 2.5f},
      {7.0f, 2.5f},   {0.01f, -2.326f}, {0.1f, -1.282f}, {0.97f, 1.881f},  {0.004f, -2.5f}, {0.006f, -2.326f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_FLOAT_EQ(normalQuantile(c.p), c.expected);
  }
}

TEST(NormalQuantileTest, TableIsMonotoneAndSymmetric) {
  // Each entry must be strictly above the one before it. The mirror of entry i is entry 100 - i,
  // so at i = 50 the value has to equal its own negative, which only 0 does.
  for (int i = 1; i <= 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(normalQuantile((i - 1) / 100.0f), normalQuantile(i / 100.0f));
    EXPECT_FLOAT_EQ(normalQuantile(i / 100.0f), -normalQuantile((100 - i) / 100.0f));
  }
}

TEST(NormalQuantileTest, NonFiniteInputStaysInTheTable) {
  // NaN fails every ordered comparison, and turning it into an integer index is undefined in C++,
  // so it has to be caught before the lookup; it ends at the low end of the table.
  EXPECT_FLOAT_EQ(normalQuantile(std::numeric_limits<float>::quiet_NaN()), -2.5f);
  EXPECT_FLOAT_EQ(normalQuantile(std::numeric_limits<float>::infinity()), 2.5f);
  EXPECT_FLOAT_EQ(normalQuantile(-std::numeric_limits<float>::infinity()), -2.5f);
}

TEST(RadixSelectTest, SmallTable) {
  // The rank k counts from 0 and equal keys count separately: the two nines fill ranks 0 and 1 of
  // the largest and ranks 2 and 3 of the smallest. The last argument, 9, is the upper bound of the
  // keys.
  const uint32_t keys[] = {5, 9, 1, 9};
  const uint32_t largest[] = {9, 9, 5, 1};
  const uint32_t smallest[] = {1, 5, 9, 9};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(radixSelectLargest(keys, 4, k, 9), largest[k]) << k;
    EXPECT_EQ(radixSelectSmallest(keys, 4, k, 9), smallest[k]) << k;
  }
}

TEST(RadixSelectTest, EqualsNthElementForEveryBoundAndK) {
  std::mt19937 random(1234);
  // The bounds lie on both sides of the points where a key needs one more byte: 255 and 256, 65535
  // and 65536, 0xFFFFFF and 0x1000000.
  for (size_t size : {size_t(97), size_t(1500)})
    for (uint32_t bound : {255u, 256u, 65535u, 65536u, 0xFFFFFFu, 0x1000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(bound);
      SCOPED_TRACE(size);
      std::uniform_int_distribution<uint32_t> pick(0, bound);
      std::vector<uint32_t> keys(size);
      for (uint32_t &key : keys)
        key = pick(random);
      // Duplicates and the bound itself, where a byte boundary matters most.
      keys[3] = keys[4];
      // Random draws seldom hit the ends of the range, so the bound and 0 are placed by hand.
      keys[10] = bound;
      keys[11] = 0;
      const int n = int(keys.size());
      for (int k = 0; k < n; ++k) {
        // nth_element reorders its input, so each rank works on a new copy and the selections
        // always see the keys in their first order.
        std::vector<uint32_t> ascending = keys;
        std::nth_element(ascending.begin(), ascending.begin() + k, ascending.end());
        std::vector<uint32_t> descending = keys;
        std::nth_element(descending.begin(), descending.begin() + k, descending.end(), std::greater<>());
        ASSERT_EQ(radixSelectSmallest(keys.data(), n, k, bound), ascending[size_t(k)]) << k;
        ASSERT_EQ(radixSelectLargest(keys.data(), n, k, bound), descending[size_t(k)]) << k;
      }
    }
}

// Keys above the limit (the SAD filter's invalid costs among them) are left out.
TEST(RadixSelectTest, AtMostSelectsAmongTheKeysUpToTheLimit) {
  std::mt19937 random(99);
  for (size_t size : {size_t(40), size_t(600)})
    for (uint32_t limit : {200u, 65535u, 261120u, 0xFFFFFFFEu}) {
      SCOPED_TRACE(limit);
      SCOPED_TRACE(size);
      std::uniform_int_distribution<uint32_t> pick(0, limit);
      std::vector<uint32_t> keys(size);
      std::vector<uint32_t> kept;
      for (size_t i = 0; i < size; ++i) {
        const uint32_t r = pick(random);
        // Every fifth key is 0xFFFFFFFF, and every seventh of the others lies 1 to 1000 above the
        // limit. That second kind is skipped for the limit 0xFFFFFFFE, where the sum could wrap
        // and land among the kept keys. Of 40 keys, 28 stay within the limit, or 32 for the
        // largest one.
        keys[i] = i % 5 == 0 ? 0xFFFFFFFFu : i % 7 == 0 && limit < 0xFFFFFFFEu ? limit + 1 + r % 1000 : r;
        if (keys[i] <= limit)
          kept.push_back(keys[i]);
      }
      const int m = int(kept.size());
      // Ranks run over the kept keys only: m, not size, is the number of valid values of k.
      for (int k = 0; k < m; ++k) {
        std::vector<uint32_t> ascending = kept;
        std::nth_element(ascending.begin(), ascending.begin() + k, ascending.end());
        std::vector<uint32_t> descending = kept;
        std::nth_element(descending.begin(), descending.begin() + k, descending.end(), std::greater<>());
        // The selection gets the whole array with the excluded keys still in it, while the
        // reference sorts only the kept ones.
        ASSERT_EQ(radixSelectSmallestAtMost(keys.data(), int64_t(size), k, limit), ascending[size_t(k)]) << k;
        ASSERT_EQ(radixSelectLargestAtMost(keys.data(), int64_t(size), k, limit), descending[size_t(k)]) << k;
      }
    }
}

} // namespace
