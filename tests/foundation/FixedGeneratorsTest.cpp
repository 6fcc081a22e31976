// Golden sequences of the fixed generators: stored stamps and repeatable output depend on them.
#include "engine/foundation/FixedGenerators.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct GoldenCase {
  const char *name;
  uint32_t seed;
  uint32_t words[4];
};

TEST(FixedGeneratorsTest, SeedsAndFirstWordsAreFrozen) {
  const GoldenCase cases[] = {
      {"shuffle", 0x2545F491u, {0xE124B63Au, 0x8B9A74ABu, 0x64E1B3ACu, 0x00174626u}},
      {"stamp probes", 0x6C078965u, {0x384799F0u, 0xA44675CCu, 0x3507D6D3u, 0x3467F69Du}},
      {"dither table", 0x9E3779B9u, {0x510C4619u, 0xE02E553Eu, 0x7BB98F3Au, 0x0183A8B5u}},
      {"per-call dither", 0x1B873593u, {0x5B904A29u, 0x087D2B23u, 0x0E3AA84Fu, 0x3D5FDF16u}},
  };
  const uint32_t seeds[] = {kShuffleSeed, kStampProbeSeed, kDitherTableSeed, kCallDitherSeed};
  for (int i = 0; i < 4; ++i) {
    const GoldenCase &c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seeds[i], c.seed);
    FixedGenerator generator(c.seed);
    EXPECT_EQ(generator.word(), c.seed); // the first word is the seed itself
    for (uint32_t expected : c.words)
      EXPECT_EQ(generator.step(), expected);
  }
  EXPECT_EQ(kDitherTableStepsPerEntry, 3);
}

TEST(FixedGeneratorsTest, LowByteIsWellMixed) {
  // The stamp probes advance by the low byte. A power-of-two LCG's low byte repeats every 256
  // steps and would give at most 256 distinct pairs of consecutive low bytes.
  FixedGenerator generator(kStampProbeSeed);
  std::set<uint32_t> pairs;
  uint32_t previous = generator.word() & 0xFFu;
  for (int i = 0; i < 65536; ++i) {
    const uint32_t low = generator.step() & 0xFFu;
    pairs.insert(previous << 8 | low);
    previous = low;
  }
  EXPECT_GT(pairs.size(), 30000u);
}

TEST(FixedGeneratorsTest, NeverReachesZero) {
  // The 16-bit dither refills an empty reservoir with the next word; a zero word would stall it.
  FixedGenerator generator(kCallDitherSeed);
  for (int i = 0; i < 1000000; ++i)
    ASSERT_NE(generator.step(), 0u);
}

} // namespace
