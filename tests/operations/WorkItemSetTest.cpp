// Planning, hand-out and return of work items.
#include "engine/operations/WorkItemSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Plans an area of an image as levels of work items, from one root down to tile-sized pieces, and
// checks how the pieces are cut, handed out and given back. Planned sizes the pool from the area
// and tile size before plan() fills it, so both calls must get the same values. pickWorkItem then
// takes items from the shared set: with a budget of 0 it hands out the last level, otherwise the
// largest item whose outer area fits. The taken marks, budgetCursor and handedOut in the set carry
// the state from one call to the next.
struct Planned {
  explicit Planned(int64_t W, int64_t H, int64_t ts, int64_t b, int64_t x, int64_t y, int64_t w, int64_t h,
                   int64_t minStart = 1)
      : set(WorkItemSet::poolCapacityFor(w, h, ts, ts)) {
    set.plan(W, H, ts, ts, b, 48, x, y, w, h, minStart, false);
  }
  MallocWorkItemSet set;
  const WorkItemSet::Level &last() const { return set.levels[set.levelCount - 1]; }
};

// Each pixel of the image counts how many inner rectangles cover it; the count must be 1 inside
// the area and 0 outside, so gaps, overlaps and spills all show. The area is drawn to fit the
// image: w is at most W - x and h at most H - y.
TEST(WorkItemSetTest, RandomPlansPartitionTheAreaWithBorders) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int64_t W = 1 + rng() % 900, H = 1 + rng() % 700;
    const int64_t x = rng() % W, y = rng() % H;
    const int64_t w = 1 + rng() % (W - x), h = 1 + rng() % (H - y);
    const int64_t ts = 16 + rng() % 200, b = rng() % 40;
    SCOPED_TRACE(::testing::Message() << W << "x" << H << " area " << x << "," << y << "," << w << "," << h
                                      << " ts " << ts << " b " << b);
    Planned p(W, H, ts, b, x, y, w, h);
    std::vector<uint8_t> cover(static_cast<size_t>(W * H), 0);
    const auto &last = p.last();
    for (int64_t i = 0; i < last.count; ++i) {
      const WorkItem &it = last.first[i];
      ASSERT_LE(it.innerWidth, ts);
      ASSERT_LE(it.innerHeight, ts);
      ASSERT_GE(it.outerX, 0);
      ASSERT_GE(it.outerY, 0);
      ASSERT_LE(it.outerX + it.outerWidth, W);
      ASSERT_LE(it.outerY + it.outerHeight, H);
      EXPECT_EQ(it.outerX + it.offsetX, it.innerX);
      // The right border is exactly b, or what the image has left, but the left one may be wider.
      // With b 4, innerX 100 and innerWidth 10, the plain outer width is 18, so the left border
      // must grow from 4 to at least 34 to reach 48.
      EXPECT_GE(it.offsetX, std::min(b, it.innerX));
      EXPECT_EQ(it.outerWidth - it.innerWidth - it.offsetX, std::min(b, W - it.innerX - it.innerWidth));
      // Growth goes to the left only, so 48 can be asked for only when the outer right edge lies
      // at 48 or beyond. An item whose right edge is at 30 has at most 30 columns to take.
      if (it.innerX + it.innerWidth + std::min(b, W - it.innerX - it.innerWidth) >= 48) {
        EXPECT_GE(it.outerWidth, 48);
      }
      if (it.innerY + it.innerHeight + std::min(b, H - it.innerY - it.innerHeight) >= 48) {
        EXPECT_GE(it.outerHeight, 48);
      }
      for (int64_t yy = it.innerY; yy < it.innerY + it.innerHeight; ++yy)
        for (int64_t xx = it.innerX; xx < it.innerX + it.innerWidth; ++xx)
          ++cover[static_cast<size_t>(yy * W + xx)];
    }
    for (int64_t yy = 0; yy < H; ++yy)
      for (int64_t xx = 0; xx < W; ++xx) {
        const bool inside = xx >= x && xx < x + w && yy >= y && yy < y + h;
        ASSERT_EQ(cover[static_cast<size_t>(yy * W + xx)], inside ? 1 : 0) << xx << "," << yy;
      }
  }
}

// A cut falls on a whole number of tiles. 1000 columns are 8 tiles of 128, so the first half gets
// 4 tiles, 512 columns, and the second the remaining 488. The next level cuts those at 256 and
// 768, and only the last piece is short.
TEST(WorkItemSetTest, CutsAlongXWithTheRoundedUpHalfFirst) {
  Planned p(1000, 300, 128, 16, 0, 0, 1000, 300);
  ASSERT_GE(p.set.levelCount, 3);
  const auto &l1 = p.set.levels[1];
  ASSERT_EQ(l1.count, 2);
  EXPECT_EQ(l1.first[0].innerX, 0);
  EXPECT_EQ(l1.first[0].innerWidth, 512);
  EXPECT_EQ(l1.first[1].innerX, 512);
  EXPECT_EQ(l1.first[1].innerWidth, 488);
  const auto &l2 = p.set.levels[2];
  ASSERT_EQ(l2.count, 4);
  const int64_t starts[] = {0, 256, 512, 768}, ends[] = {256, 512, 768, 1000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(l2.first[i].innerX, starts[i]);
    EXPECT_EQ(l2.first[i].innerX + l2.first[i].innerWidth, ends[i]);
    EXPECT_EQ(l2.first[i].parent, l1.first + i / 2);
  }
}

TEST(WorkItemSetTest, OneTileAreaAndThreeStartItems) {
  Planned one(100, 100, 128, 16, 0, 0, 100, 100);
  EXPECT_EQ(one.set.levelCount, 1);
  EXPECT_EQ(pickWorkItem(&one.set, 0, 0, nullptr), one.set.pool);
  EXPECT_EQ(pickWorkItem(&one.set, 0, 0, nullptr), nullptr);

  // Asking for three start items makes the first cut three-way, and budgetCursor then holds 1, the
  // index of that level.
  Planned three(1200, 200, 128, 16, 0, 0, 1200, 200, 3);
  EXPECT_EQ(three.set.levels[1].count, 3);
  EXPECT_EQ(three.set.budgetCursor, 1);
}

TEST(WorkItemSetTest, PoolBoundHoldsForLargeAreas) {
  // The pool is 4 x tiles; planning is fatal beyond it, so getting here is the check.
  for (int64_t side : {96, 128, 256})
    for (int64_t w : {6000, 4321, 97})
      for (int64_t h : {4000, 1, 777}) {
        Planned p(w, h, side, 16, 0, 0, w, h, 6);
        EXPECT_LE(p.set.itemCount, p.set.capacity);
      }
}

// Budget 0 walks the last level until it returns null, which ends each thread's loop. The
// pointer's distance from the level's first item is the index of its counter, and the counters are
// read only after every thread has been joined.
TEST(WorkItemSetTest, EightThreadsReceiveEveryLastLevelItemOnce) {
  Planned p(2000, 1500, 96, 16, 0, 0, 2000, 1500);
  const int64_t n = p.last().count;
  std::vector<std::atomic<int>> seen(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      while (WorkItem *it = pickWorkItem(&p.set, 0, 0, nullptr))
        seen[static_cast<size_t>(it - p.last().first)].fetch_add(1);
    });
  for (auto &t : threads)
    t.join();
  for (int64_t i = 0; i < n; ++i)
    EXPECT_EQ(seen[static_cast<size_t>(i)].load(), 1) << i;
  EXPECT_EQ(p.set.handedOut, n);
}

TEST(WorkItemSetTest, BudgetedHandOutLargestTwiceThenFirstFit) {
  Planned p(1000, 300, 128, 16, 0, 0, 1000, 300);
  // The budget of 162000 is compared with outer areas. The root needs 1000 x 300 = 300000 and is
  // too large; the left half with its 16-column border needs 528 x 300 = 158400 and fits, as does
  // the right half with 504 x 300.
  const int64_t budget = 300 * 540;
  int64_t serial = -1;
  WorkItem *a = pickWorkItem(&p.set, budget, 0, &serial);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(serial, 0);
  EXPECT_EQ(a, p.set.levels[1].first); // largest fitting: the 512-wide half
  WorkItem *b = pickWorkItem(&p.set, budget, 0, &serial);
  EXPECT_EQ(b, p.set.levels[1].first + 1);
  EXPECT_EQ(serial, 1);
  EXPECT_EQ(p.set.pool[0].taken, 1);
  EXPECT_EQ(pickWorkItem(&p.set, budget, 0, nullptr), nullptr);

  // A return frees the item and its descendants; ancestors stay taken; the search restarts.
  returnWorkItem(&p.set, a);
  EXPECT_EQ(a->taken, 0);
  EXPECT_EQ(a->children[0].taken, 0);
  EXPECT_EQ(p.set.pool[0].taken, 1);
  EXPECT_EQ(p.set.budgetCursor, 0);
  // The root is still marked because the other half is out, so the restarted search passes it by
  // and finds the returned half again.
  EXPECT_EQ(pickWorkItem(&p.set, budget, 0, nullptr), a);
}

// The third argument is the smallest outer area worth taking. One more than the root's area
// refuses the root, and the refusal must leave the marks and handedOut alone so that the next call
// can still get it. A budget equal to the area counts as fitting.
TEST(WorkItemSetTest, MinAreaRefusalMarksNothing) {
  Planned p(1000, 300, 128, 16, 0, 0, 1000, 300);
  WorkItem *root = p.set.pool;
  const int64_t area = root->outerWidth * root->outerHeight;
  EXPECT_EQ(pickWorkItem(&p.set, area, area + 1, nullptr), nullptr);
  EXPECT_EQ(root->taken, 0);
  EXPECT_EQ(p.set.handedOut, 0);
  EXPECT_EQ(pickWorkItem(&p.set, area, 0, nullptr), root);
}

} // namespace
