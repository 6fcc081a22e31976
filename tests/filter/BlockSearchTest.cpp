// The block search: step search rules, candidates, the 32 x 32 decision, propagation, threads.
#include "engine/filter/BlockSearch.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/FramePlaneCache.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

/// A w x h byte plane with margin 8 and mirrored borders, owning its buffer.
struct OwnedPlane {
  // The geometry is set first, because the buffer's size is read from it. The plane then points
  // into this object's own vector, so pass an OwnedPlane by reference: a copied plane would still
  // point at the first object's buffer.
  OwnedPlane(int64_t w, int64_t h) {
    initPaddedPlane(plane, w, h, 8, 1, 4);
    buffer.assign(size_t(plane.bufferSize), 0);
    setPaddedPlaneBuffer(plane, buffer.data());
  }
  // There is no bounds check. Writes made here leave the mirrored borders stale until mirror()
  // runs.
  uint8_t &at(int64_t x, int64_t y) { return plane.data[y * plane.stride + x]; }
  void mirror() { mirrorPlaneBorders(plane, 8); }
  PaddedPlane plane;
  std::vector<uint8_t> buffer;
};

// Clamping comes before the cast, since converting a float outside 0..255 to a byte is undefined.
// The borders are mirrored last because they copy the samples just written.
void fillRandom(OwnedPlane &p, uint32_t seed) {
  GaussianNoise noise(seed);
  for (int64_t y = 0; y < p.plane.height; ++y)
    for (int64_t x = 0; x < p.plane.width; ++x)
      p.at(x, y) = uint8_t(std::clamp(128.0f + 50.0f * noise.next(), 0.0f, 255.0f));
  p.mirror();
}

// A cost table by position for the step-search rules: costs of positions relative to g_origin.
const uint8_t *g_origin = nullptr;
int64_t g_stride = 0;
std::map<std::pair<int64_t, int64_t>, uint32_t> g_costs;
// Turns a pointer back into a position. Adding 8 rows and 8 columns keeps the dividend from going
// negative, where integer division would round the wrong way. With a stride of 80, (-8, -8) has
// offset -648, which becomes 0 and gives y = -8 and then x = -8. Positions absent from the table
// cost 1000, and the second block pointer is ignored, so callers may pass a null one.
uint32_t tableCost(const uint8_t *a, const uint8_t *, int64_t) {
  const int64_t offset = a - g_origin;
  const int64_t y = (offset + 8 * g_stride + 8) / g_stride - 8;
  const int64_t x = offset - y * g_stride;
  const auto it = g_costs.find({x, y});
  return it != g_costs.end() ? it->second : 1000u;
}

// Each table forces one choice. In the tie case (18, 18) and (22, 22) both cost 10, and the one
// visited first must stay. In the refining case, step 2 reaches (22, 20) at cost 30, and step 1
// from there reaches (23, 21) at cost 5, which lies 3 columns from the start and so is out of
// reach of a single round.
TEST(BlockSearchTest, TheStepSearchKeepsTheFirstOfEqualCostsAndHalvesItsStep) {
  OwnedPlane p(64, 64);
  g_origin = p.plane.data;
  g_stride = p.plane.stride;
  struct Case {
    const char *name;
    std::map<std::pair<int64_t, int64_t>, uint32_t> costs;
    int64_t x, y;
    uint32_t best;
  } cases[] = {
      {"equal to the start never moves", {{{20, 20}, 50}, {{18, 18}, 50}}, 20, 20, 50},
      {"the earlier offset wins a tie", {{{20, 20}, 50}, {{22, 22}, 10}, {{18, 18}, 10}}, 18, 18, 10},
      {"the second round refines by one", {{{20, 20}, 50}, {{22, 20}, 30}, {{23, 21}, 5}}, 23, 21, 5},
      {"the best replaces only when strictly smaller", {{{20, 20}, 50}, {{20, 18}, 40}, {{22, 18}, 40}}, 20, 18, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_costs = c.costs;
    int64_t x = 0;
    int64_t y = 0;
    uint32_t best = 0;
    // The return value is the cost at the start, 50 in every case, while the cost at the final
    // position comes back separately in best.
    EXPECT_EQ(searchBlockCandidates(p.plane, nullptr, 16, tableCost, 20, 20, 2, x, y, best), 50u);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(best, c.best);
  }
  // Positions range over -8 .. w + 8 - size: a start outside gives no cost and stays.
  int64_t x = 0;
  int64_t y = 0;
  uint32_t best = 0;
  EXPECT_EQ(searchBlockCandidates(p.plane, nullptr, 16, tableCost, -9, 0, 2, x, y, best), kNoCost);
  EXPECT_EQ(x, -9);
  EXPECT_EQ(best, kNoCost);
  // For a block of 16 on a side of 64 the last valid position is 64 + 8 - 16 = 56, so 57 is the
  // first one outside.
  EXPECT_EQ(searchBlockCandidates(p.plane, nullptr, 16, tableCost, 0, 57, 2, x, y, best), kNoCost);
  // At the edge of the range only the positions inside are tried.
  g_costs = {{{-8, -8}, 20}, {{-9, -9}, 0}};
  // The start (-7, -7) is not in the table and therefore returns 1000. The zero cost at (-9, -9)
  // is bait: a search that left the range and took it would report 0 instead of 20.
  EXPECT_EQ(searchBlockCandidates(p.plane, nullptr, 16, tableCost, -7, -7, 1, x, y, best), 1000u);
  EXPECT_EQ(x, -8);
  EXPECT_EQ(best, 20u);
}

// The expected vectors agree with weights 9, 3, 3, 1 over 16, doubled for the child. Parents -1,
// -2, -2, -3 give -24 / 16 * 2 = -3. A lone parent of -1 gives -1.125 and must become -1, which
// rounding down would turn into -2.
TEST(BlockSearchTest, PropagationBlendsTheFourParentsAndDoublesTheCandidates) {
  struct Case {
    int32_t p, h, v, d, child;
  } cases[] = {{-1, -2, -2, -3, -3}, {1, 0, 0, 0, 1}, {-1, 0, 0, 0, -1}, {4, 4, 4, 4, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.child);
    BlockMatch parents[4] = {};
    parents[0].dx = c.p;
    parents[1].dx = c.h;
    parents[2].dx = c.v;
    parents[3].dx = c.d;
    for (BlockMatch &m : parents)
      m.dy = -m.dx;
    BlockMatch children[4] = {};
    blocksearch::propagateVectors(parents, 2, 2, children, 2, 2);
    // Child (1, 1): parent (0, 0), neighbours (0, 1), (1, 0), (1, 1).
    EXPECT_EQ(children[3].dx, c.child);
    // The vertical parts are the negated horizontal ones, so every case checks the rounding for
    // both signs at once.
    EXPECT_EQ(children[3].dy, -c.child);
    const int32_t expected[4] = {2 * c.p, 2 * c.h, 2 * c.v, 2 * c.d};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(children[3].candDx[k], expected[k]);
      EXPECT_EQ(children[3].candDy[k], -expected[k]);
    }
  }
}

/// One block searched on its own; the neighbour is the centre plus a little noise, so the
/// prediction (0, 0) is as good as anything and the search cannot clearly beat it.
BlockMatch searchOne(OwnedPlane &centre, OwnedPlane &neighbour, int32_t x, int32_t y, BlockMatch rec = {}) {
  // The record arrives by value, so a vector or candidates preset by the caller take part in the
  // search while the caller's own record stays unchanged.
  rec.x = x;
  rec.y = y;
  std::atomic<int64_t> counter{0};
  searchBlocks(neighbour.plane, centre.plane, 1, counter, &rec);
  return rec;
}

// At width 24 a window of 32 cannot fit, so the cost must remain the 16 x 16 sum. At width 100 it
// fits, and the cost must come from the larger window.
TEST(BlockSearchTest, AmbiguousBlocksAreDecidedByTheLargerWindowOnlyOnLargeLevels) {
  for (int64_t width : {24, 100}) {
    SCOPED_TRACE(width);
    OwnedPlane centre(width, 48);
    OwnedPlane neighbour(width, 48);
    fillRandom(centre, 1);
    GaussianNoise noise(9);
    for (int64_t y = 0; y < 48; ++y)
      for (int64_t x = 0; x < width; ++x)
        neighbour.at(x, y) = uint8_t(std::clamp(float(centre.at(x, y)) + 2.0f * noise.next(), 0.0f, 255.0f));
    neighbour.mirror();
    const int32_t xs[] = {0, int32_t(width - 16)};
    for (int32_t x : xs) {
      SCOPED_TRACE(x);
      const BlockMatch rec = searchOne(centre, neighbour, x, 16);
      EXPECT_EQ(rec.dx, 0);
      EXPECT_EQ(rec.dy, 0);
      const uint32_t start = SAD16(&neighbour.at(x, 16), &centre.at(x, 16), centre.plane.stride);
      if (width < 32) {
        EXPECT_EQ(rec.cost, start);
        continue;
      }
      // The window origin: 0 for x = 0, w - 32 = 68 for x = 84.
      const int64_t wx = x == 0 ? 0 : 68;
      // The window starts 8 before the block, so y = 16 gives row 8. For x = 84 it would start at
      // 76 and is pulled back to 68 to stay inside the frame. It covers four times the samples of
      // a block, and the shift by 2 brings its sum back to the 16 x 16 scale.
      EXPECT_EQ(rec.cost, SAD32(&neighbour.at(wx, 8), &centre.at(wx, 8), centre.plane.stride) >> 2);
    }
  }
}

TEST(BlockSearchTest, OutOfRangePredictionsKeepTheirVectorWithoutCost) {
  OwnedPlane centre(64, 64);
  OwnedPlane neighbour(64, 64);
  fillRandom(centre, 2);
  fillRandom(neighbour, 3);
  BlockMatch rec = {};
  rec.dx = -30;
  rec.dy = 4;
  // Candidates within 3 pixels of the prediction are not tried.
  for (int k = 0; k < 4; ++k) {
    // Gives -31, -30, -29 and -28, at most 2 pixels from the prediction.
    rec.candDx[k] = -30 + k - 1;
    rec.candDy[k] = 4;
  }
  const BlockMatch out = searchOne(centre, neighbour, 0, 16, rec);
  EXPECT_EQ(out.cost, kNoCost);
  EXPECT_EQ(out.dx, -30);
  EXPECT_EQ(out.dy, 4);
}

TEST(BlockSearchTest, AFarCandidateWinsWhenItsSearchBeatsThePrediction) {
  OwnedPlane centre(96, 96);
  OwnedPlane neighbour(96, 96);
  // Smooth waves, so that the step search from a candidate one pixel off walks onto the match.
  for (int64_t y = 0; y < 96; ++y)
    for (int64_t x = 0; x < 96; ++x)
      centre.at(x, y) = uint8_t(128.0 + 60.0 * std::sin(double(x) / 5.0) + 60.0 * std::cos(double(y) / 7.0));
  // The waves stay within 8..248, so the cast above needs no clamp.
  centre.mirror();
  // The neighbour is the centre moved by (12, -7).
  for (int64_t y = 0; y < 96; ++y)
    for (int64_t x = 0; x < 96; ++x)
      neighbour.at(x, y) = centre.at(std::clamp<int64_t>(x - 12, 0, 95), std::clamp<int64_t>(y + 7, 0, 95));
  neighbour.mirror();
  BlockMatch rec = {};
  rec.candDx[2] = 11;
  rec.candDy[2] = -6;
  // The block at (32, 32) matches the neighbour at (44, 25). The clamped copy only alters columns
  // below 12 and rows above 88, so the match is exact and its cost can be 0. The candidate (11,
  // -6) is one pixel off on both axes.
  const BlockMatch out = searchOne(centre, neighbour, 32, 32, rec);
  EXPECT_EQ(out.dx, 12);
  EXPECT_EQ(out.dy, -7);
  EXPECT_EQ(out.cost, 0u);
}

TEST(BlockSearchTest, TheThreadedSearchEqualsOneThread) {
  MotionScene scene(200, 152, 16, 8);
  MotionJobInputs job;
  job.render(scene, {{5, -3}}, kSampleUInt8, false, 2.0f, 6);
  TemporalFilterState state(nullptr, 0.0f);
  ASSERT_TRUE(job.run(state));
  std::vector<BlockMatch> results[3];
  const int64_t threads[3] = {1, 2, 8};
  GrowingMemoryStack stack;
  for (int k = 0; k < 3; ++k) {
    ProcessorThreadsScope scope(threads[k]);
    // Reset before each run, so that all three searches start from the same worker count.
    state.activeWorkers.store(1);
    results[k] = searchLevel0(state, *job.neighbours[0], job.centre, stack);
  }
  for (int k = 1; k < 3; ++k)
    ASSERT_EQ(std::memcmp(results[0].data(), results[k].data(), results[0].size() * sizeof(BlockMatch)), 0)
        << threads[k] << " threads";
  // Equal results could still be equally wrong, so the single-thread result must also find the
  // scene's true motion in at least 95% of the blocks.
  EXPECT_GE(exactBlockShare(results[0], 200, 152, 5, -3), 0.95);
}

} // namespace
