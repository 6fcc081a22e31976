// Block search: the step search of one block, the shared-counter level search and the propagation.
#include "engine/filter/BlockSearch.h"

#include "engine/filter/BlockKernels.h"
#include "engine/filter/FilterWorkerThread.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/SystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int64_t kBlock = 16;
constexpr int64_t kWindow = 32;
/// A block may start this far outside its level: the planes' mirrored margin.
constexpr int64_t kReach = 8;
/// Candidates closer than this to the prediction are covered by its own step search.
constexpr int32_t kCandidateDistance = 3;
/// How much a search result must beat the prediction (or a candidate its own start) to count.
constexpr double kClearWin = 1.15;

// Pairs are (x, y) steps around the centre. The order matters on ties, where the earliest entry is
// kept.
constexpr int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Coordinates may be negative, so the memory before data has to hold the margin.
const uint8_t *at(const PaddedPlane &plane, int64_t x, int64_t y) {
  return plane.data + y * plane.stride + x;
}

} // namespace

uint32_t blockCost16(const uint8_t *a, const uint8_t *b, int64_t stride) {
  return SAD16(a, b, stride);
}

uint32_t blockCost32(const uint8_t *a, const uint8_t *b, int64_t stride) {
  return SAD32(a, b, stride);
}

// Tries the eight neighbours at the current step, moves to the best and halves the step until it
// reaches 0. Returns the cost at the start position, while outCost is the best cost found. The
// reference is read with plane.stride, so both planes must share one stride.
uint32_t searchBlockCandidates(const PaddedPlane &plane, const uint8_t *reference, int64_t size, BlockCostFn cost,
                               int64_t x, int64_t y, int64_t step, int64_t &outX, int64_t &outY, uint32_t &outCost) {
  // A block may end up to kReach past the plane: width 640 and size 16 allow starts up to 632.
  const int64_t maxX = plane.width + kReach - size;
  const int64_t maxY = plane.height + kReach - size;
  auto inRange = [&](int64_t px, int64_t py) { return px >= -kReach && px <= maxX && py >= -kReach && py <= maxY; };
  // Nothing is read for a start outside the range. Callers recognise this by kNoCost.
  if (!inRange(x, y)) {
    outX = x;
    outY = y;
    outCost = kNoCost;
    return kNoCost;
  }
  uint32_t best = cost(at(plane, x, y), reference, plane.stride);
  const uint32_t start = best;
  // Every position the search can reach lies within 2 step - 1 of the start.
  const int64_t m = 2 * step - 1;
  // The range is a rectangle, so testing two opposite corners covers every position between them
  // and the test per probe can be skipped. Step 2 moves by 2 and then 1, a reach of 3.
  const bool unchecked = inRange(x - m, y - m) && inRange(x + m, y + m);
  for (; step > 0; step /= 2) {
    int found = -1;
    for (int k = 0; k < 8; ++k) {
      const int64_t px = x + step * kOffsets[k][0];
      const int64_t py = y + step * kOffsets[k][1];
      if (!unchecked && !inRange(px, py))
        continue;
      const uint32_t c = cost(at(plane, px, py), reference, plane.stride);
      // Strictly less, so a tie keeps the centre. The centre moves only after all eight probes,
      // which are therefore measured from the same point.
      if (c < best) {
        best = c;
        found = k;
      }
    }
    if (found >= 0) {
      x += step * kOffsets[found][0];
      y += step * kOffsets[found][1];
    }
  }
  outX = x;
  outY = y;
  outCost = best;
  return start;
}

// Threads run this together on one record array. The shared counter hands out indices, so each
// thread writes only the records it claimed. On entry a record needs its position, its predicted
// vector and its four candidates.
void searchBlocks(const PaddedPlane &neighbourPlane, const PaddedPlane &centrePlane, int64_t blockCount,
                  std::atomic<int64_t> &blockCounter, BlockMatch *records) {
  const int64_t w = neighbourPlane.width;
  const int64_t h = neighbourPlane.height;
  for (;;) {
    const int64_t b = atomicAdd(blockCounter, 1);
    if (b >= blockCount)
      return;
    BlockMatch &rec = records[b];
    // Stays kNoCost, with the vector unchanged, when neither the prediction nor a candidate lies
    // in range.
    rec.cost = kNoCost;
    const uint8_t *reference = at(centrePlane, rec.x, rec.y);
    int64_t bestX = 0;
    int64_t bestY = 0;
    uint32_t best = kNoCost;
    const uint32_t start = searchBlockCandidates(neighbourPlane, reference, kBlock, blockCost16, rec.x + rec.dx,
                                                 rec.y + rec.dy, 2, bestX, bestY, best);

    int kept = -1;
    uint32_t keptCost = kNoCost;
    for (int i = 0; i < 4; ++i) {
      // The search from the prediction already spans 3 pixels each way, so a candidate is skipped
      // only if it is that close on both axes.
      if (std::abs(rec.candDx[i] - rec.dx) <= kCandidateDistance && std::abs(rec.candDy[i] - rec.dy) <= kCandidateDistance)
        continue;
      const int64_t cx = rec.x + rec.candDx[i];
      const int64_t cy = rec.y + rec.candDy[i];
      // For a 16-pixel block w - kReach equals the limit w + kReach - 16 used by the step search,
      // so a kept candidate always has a valid start.
      if (cx < -kReach || cx > w - kReach || cy < -kReach || cy > h - kReach)
        continue;
      const uint32_t c = blockCost16(at(neighbourPlane, cx, cy), reference, neighbourPlane.stride);
      // Candidates are compared by their starting cost alone; only the cheapest one gets a step
      // search.
      if (kept < 0 || c < keptCost) {
        kept = i;
        keptCost = c;
      }
    }
    if (kept >= 0) {
      int64_t x2 = 0;
      int64_t y2 = 0;
      uint32_t best2 = kNoCost;
      const uint32_t start2 = searchBlockCandidates(neighbourPlane, reference, kBlock, blockCost16,
                                                    rec.x + rec.candDx[kept], rec.y + rec.candDy[kept], 2, x2, y2, best2);
      // The candidate wins only when its own search moved clearly and it beats the first result;
      // `start` keeps the prediction's cost, which the decisions below compare against.
      if (best2 != kNoCost && kClearWin * double(start2) > double(best2) && best2 < best) {
        best = best2;
        bestX = x2;
        bestY = y2;
      }
    }
    if (best == kNoCost)
      continue;
    // With best 1000, a start of 1200 accepts the new vector since 1150 <= 1200, while 1100 falls
    // through to the window. Two zero costs also pass.
    if (float(kClearWin) * float(best) <= float(start)) {
      rec.dx = int32_t(bestX - rec.x);
      rec.dy = int32_t(bestY - rec.y);
      rec.cost = best;
      continue;
    }
    // The prediction is nearly as good as anything found: a 32 x 32 window decides.
    rec.cost = start;
    // A plane too small for the window keeps the predicted vector and its cost.
    if (w < kWindow || h < kWindow)
      continue;
    // Centres the window on the block, 8 pixels more on each side, then shifts it inside the
    // plane. At width 100, x = 84 asks for 76 but gets 68; x = 0 gets 0.
    const int64_t wx = rec.x - kReach > w - kWindow ? w - kWindow : std::max<int64_t>(rec.x - kReach, 0);
    const int64_t wy = rec.y - kReach > h - kWindow ? h - kWindow : std::max<int64_t>(rec.y - kReach, 0);
    int64_t x3 = 0;
    int64_t y3 = 0;
    uint32_t best3 = kNoCost;
    // Step 1 allows a single move, so the vector changes by at most one pixel per axis. If the
    // window's start is out of range, the prediction stands.
    searchBlockCandidates(neighbourPlane, at(centrePlane, wx, wy), kWindow, blockCost32, wx + rec.dx, wy + rec.dy, 1,
                          x3, y3, best3);
    if (best3 != kNoCost) {
      rec.dx = int32_t(x3 - wx);
      rec.dy = int32_t(y3 - wy);
      // Back to the 16 x 16 scale.
      rec.cost = best3 >> 2;
    }
  }
}

namespace blocksearch {

// The last row and column are pulled back to end at the plane's edge and may overlap their
// neighbours: at width 100, column 6 starts at 84 instead of 96. Width and height must be at least
// 16 to avoid negative positions.
void setBlockPositions(BlockMatch *records, int64_t blocksX, int64_t blocksY, int64_t width, int64_t height) {
  for (int64_t r = 0; r < blocksY; ++r) {
    for (int64_t c = 0; c < blocksX; ++c) {
      BlockMatch &rec = records[r * blocksX + c];
      rec.x = int32_t(std::min(kBlock * c, width - kBlock));
      rec.y = int32_t(std::min(kBlock * r, height - kBlock));
    }
  }
}

// Fills only the children's vectors and candidates; positions and costs are set when the finer
// level is searched.
void propagateVectors(const BlockMatch *parents, int64_t parentsX, int64_t parentsY, BlockMatch *children,
                      int64_t childrenX, int64_t childrenY) {
  for (int64_t i = 0; i < childrenY; ++i) {
    const int64_t pr = std::min(i / 2, parentsY - 1);
    // An odd child lies in the far half of its parent and takes the next parent row, an even one
    // the previous: child 5 uses rows 2 and 3, child 4 rows 2 and 1. At the borders both rows
    // coincide.
    const int64_t nr = (i & 1) != 0 ? std::min(pr + 1, parentsY - 1) : std::max<int64_t>(pr - 1, 0);
    for (int64_t j = 0; j < childrenX; ++j) {
      const int64_t pc = std::min(j / 2, parentsX - 1);
      const int64_t nc = (j & 1) != 0 ? std::min(pc + 1, parentsX - 1) : std::max<int64_t>(pc - 1, 0);
      const BlockMatch &p = parents[pr * parentsX + pc];
      const BlockMatch &hz = parents[pr * parentsX + nc];
      const BlockMatch &v = parents[nr * parentsX + pc];
      const BlockMatch &d = parents[nr * parentsX + nc];
      BlockMatch &child = children[i * childrenX + j];
      // The bilinear 9 : 3 : 3 : 1 blend, doubled for the finer level; int division truncates toward 0.
      child.dx = (18 * p.dx + 6 * hz.dx + 6 * v.dx + 2 * d.dx) / 16;
      child.dy = (18 * p.dy + 6 * hz.dy + 6 * v.dy + 2 * d.dy) / 16;
      // The unblended parent vectors, doubled to this level's scale, become candidates. Where
      // neighbouring motions differ, the blend may match neither, and these keep each one
      // available.
      const BlockMatch *four[4] = {&p, &hz, &v, &d};
      for (int k = 0; k < 4; ++k) {
        child.candDx[k] = 2 * four[k]->dx;
        child.candDy[k] = 2 * four[k]->dy;
      }
    }
  }
}

} // namespace blocksearch

// Works from the coarse level down, each level seeding the next. The records of fromLevel need
// their vectors and candidates beforehand. The level below toLevel is seeded too, so a later call
// can continue there.
void runBlockSearch(TemporalFilterState &state, const PaddedPlane *neighbourPlanes, const PaddedPlane *centrePlanes,
                    BlockMatch *const *levelRecords, int64_t fromLevel, int64_t toLevel) {
  const FrameWorkSet &set = *state.currentSet;
  for (int64_t l = fromLevel; l >= toLevel; --l) {
    const int64_t fx = set.blocksX[l];
    const int64_t gy = set.blocksY[l];
    BlockMatch *records = levelRecords[l];
    blocksearch::setBlockPositions(records, fx, gy, centrePlanes[l].width, centrePlanes[l].height);

    const int64_t threads = processorThreadCount();
    const int64_t active = std::max<int64_t>(state.activeWorkers.load(), 1);
    // Shares the processor threads among the active filter workers, with a minimum of 1 to avoid
    // dividing by zero. With 8 threads and 3 active, n is 3: this thread plus two helpers.
    const int64_t n = threads > 1 ? threads / active + 1 : 1;
    std::atomic<int64_t> counter{0};
    std::vector<std::unique_ptr<FilterWorkerThread>> workers;
    for (int64_t i = 0; i + 1 < n; ++i) {
      auto worker = std::make_unique<FilterWorkerThread>();
      worker->setSearch(neighbourPlanes[l], centrePlanes[l], fx * gy, counter, records);
      worker->start();
      workers.push_back(std::move(worker));
    }
    // The calling thread takes blocks as well, so the level completes even with no helpers. The
    // join has to come before the propagation, which reads every record of this level.
    searchBlocks(neighbourPlanes[l], centrePlanes[l], fx * gy, counter, records);
    joinWorkers(workers);

    if (l > 0)
      blocksearch::propagateVectors(records, fx, gy, levelRecords[l - 1], set.blocksX[l - 1], set.blocksY[l - 1]);
  }
}
