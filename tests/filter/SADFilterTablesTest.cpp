// Tests of the block-matching filter's constant tables: offset lists, tent kernels and sectors.
#include "engine/filter/SADFilterTables.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// Checks the constant tables that sadFilterStatics() hands out by testing their properties,
// without rebuilding the lists. The accessors and kTables let one loop run the same checks on
// three table sets with their own expected counts and radii. Offset lists must be sorted, free of
// repeats and closed under negation; the sector and parameter tests build on them, since sectors
// hold indices into dx1 and dy1.
struct TableCase {
  const char *name;
  const SADScaleTables *(*tables)();
  int64_t count;
  int64_t pow2;
  int64_t innerRadius;
  int64_t radius;
};

const SADScaleTables *scale1() { return &sadFilterStatics().scale1; }
const SADScaleTables *scale2() { return &sadFilterStatics().scale2; }
const SADScaleTables *pattern() { return &sadFilterStatics().pattern; }

// The order matters: the tent kernel test pairs entry c with its own array of constants. The
// fourth number is the next power of two above the count, as with 224 and 256.
const TableCase kTables[] = {
    {"scale1", scale1, 224, 256, 1, 8},
    {"scale2", scale2, 852, 1024, 2, 16},
    {"pattern", pattern, 1840, 2048, 4, 24},
};

TEST(SADFilterTablesTest, OffsetListsAreSymmetricRingsInRowOrder) {
  for (const TableCase &c : kTables) {
    SCOPED_TRACE(c.name);
    const SADScaleTables &t = *c.tables();
    EXPECT_EQ(t.count1, c.count);
    EXPECT_EQ(t.count2, c.count);
    EXPECT_EQ(t.listSizePow2, c.pow2);
    for (int list = 0; list < 2; ++list) {
      const int32_t *dx = list == 0 ? t.dx1 : t.dx2;
      const int32_t *dy = list == 0 ? t.dy1 : t.dy2;
      std::set<std::pair<int32_t, int32_t>> entries;
      for (int64_t i = 0; i < c.count; ++i) {
        const int64_t d2 = int64_t(dx[i]) * dx[i] + int64_t(dy[i]) * dy[i];
        EXPECT_GE(d2, c.innerRadius * c.innerRadius);
        // The limit r * r + r lets whole-number offsets reach just under r + 0.5. For r = 8 it is
        // 72, so (2, -8) with 68 belongs to the list and (3, -8) with 73 does not.
        EXPECT_LE(d2, c.radius + c.radius * c.radius);
        if (i > 0) { // dy outer, dx inner
          EXPECT_TRUE(dy[i] > dy[i - 1] || (dy[i] == dy[i - 1] && dx[i] > dx[i - 1])) << i;
        }
        EXPECT_TRUE(entries.insert({dx[i], dy[i]}).second);
      }
      EXPECT_EQ(entries.count({0, 0}), 0u);
      for (const auto &e : entries)
        EXPECT_EQ(entries.count({-e.first, -e.second}), 1u) << e.first << "," << e.second;
    }
  }
}

TEST(SADFilterTablesTest, ScaleOneListStartsAndEndsWithShortRows) {
  const SADScaleTables &t = sadFilterStatics().scale1;
  // The row dy = -8 therefore holds dx from -2 to 2, five entries, and index 5 already starts the
  // row dy = -7. The last five entries mirror this at dy = 8.
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(t.dy1[k], -8);
    EXPECT_EQ(t.dx1[k], k - 2);
    EXPECT_EQ(t.dy1[t.count1 - 5 + k], 8);
    EXPECT_EQ(t.dx1[t.count1 - 5 + k], k - 2);
  }
  EXPECT_EQ(t.dy1[5], -7);
}

TEST(SADFilterTablesTest, TentKernelPeaksAtTheCentre) {
  const SADScaleTables &t = sadFilterStatics().scale1;
  ASSERT_EQ(t.kernelSize, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.tentKernel[i], 0.0f);
    EXPECT_EQ(t.tentKernel[i * 16], 0.0f);
  }
  EXPECT_EQ(t.tentKernel[8 * 16 + 8], 1.0f);
  EXPECT_EQ(t.tentKernel[8 * 16 + 4], 0.5f);
  // Copies every 8 pixels sum to 1 where four overlap.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      // Along one axis the tent is j / 8 up to the centre and falls by the same step after it, so
      // samples j and j + 8 add to 1. For j = 4 that is 0.5 + 0.5.
      const float sum = t.tentKernel[i * 16 + j] + t.tentKernel[i * 16 + j + 8] + t.tentKernel[(i + 8) * 16 + j] +
                        t.tentKernel[(i + 8) * 16 + j + 8];
      EXPECT_FLOAT_EQ(sum, 1.0f);
    }
  const float constants[3] = {16.0f, 32.0f, 24.0f};
  for (int c = 0; c < 3; ++c) {
    const SADScaleTables &table = *kTables[c].tables();
    for (int64_t i = 0; i < table.kernelSize * table.kernelSize; ++i)
      ASSERT_EQ(table.constantPlane[i], constants[c]);
  }
}

TEST(SADFilterTablesTest, SectorsHoldWholeLinesOnce) {
  const int32_t sizes1[8] = {66, 68, 70, 76, 66, 76, 70, 68};
  const int32_t sizes2Half[8] = {118, 132, 126, 128, 128, 128, 126, 132};
  struct SectorCase {
    const SADScaleTables *t;
    int64_t count;
    // The largest sector size is also stored rounded up to a multiple of 32 and to a power of two:
    // 76 gives 96 and 128, 132 gives 160 and 256.
    int64_t max, max32, pow2;
  } cases[] = {{scale1(), 8, 76, 96, 128}, {scale2(), 16, 132, 160, 256}};
  for (const SectorCase &c : cases) {
    SCOPED_TRACE(c.count);
    const SADScaleTables &t = *c.t;
    ASSERT_EQ(t.sectorCount, c.count);
    EXPECT_EQ(t.maxSectorSize, c.max);
    EXPECT_EQ(t.maxSectorSize32, c.max32);
    EXPECT_EQ(t.maxSectorSizePow2, c.pow2);
    for (int64_t s = 0; s < c.count; ++s) {
      EXPECT_EQ(t.sectorSizes[s], c.count == 8 ? sizes1[s] : sizes2Half[s % 8]) << s;
      std::set<std::pair<int32_t, int32_t>> members;
      for (int32_t m = 0; m < t.sectorSizes[s]; ++m) {
        const int32_t i = t.sectorTable[s * kSectorRowEntries + m];
        ASSERT_GE(i, 0);
        ASSERT_LT(i, t.count1);
        EXPECT_TRUE(members.insert({t.dx1[i], t.dy1[i]}).second);
      }
      for (const auto &e : members)
        EXPECT_EQ(members.count({-e.first, -e.second}), 1u);
    }
  }
  EXPECT_EQ(sadFilterStatics().pattern.sectorCount, 0);
  EXPECT_EQ(sadFilterStatics().pattern.sectorTable, nullptr);
}

TEST(SADFilterTablesTest, ScaleParametersMatchTheirTables) {
  for (const SADScaleParameters &p : sadScaleParameters) {
    const SADScaleTables &t = *sadFilterStatics().scaleTables[p.scaleIndex];
    EXPECT_EQ(p.listACount, int64_t(t.constantPlane[0]));
    EXPECT_EQ(p.blockSize, t.kernelSize);
    EXPECT_EQ(p.sectorCount, t.sectorCount);
    EXPECT_EQ(p.sectorSearchRadius, t.radius1);
    // Candidate lists fit the 64-byte cell.
    EXPECT_LE(2 * p.listACount, kCellListBytes);
    EXPECT_LE(2 * p.listBCount, kCellListBytes);
  }
  EXPECT_EQ(sadFilterStatics().scaleTables[0], &sadFilterStatics().scale1);
  EXPECT_EQ(sadFilterStatics().scaleTables[1], &sadFilterStatics().scale2);
}

} // namespace
