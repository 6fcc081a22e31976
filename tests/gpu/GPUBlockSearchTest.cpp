// The block search stage on PoCL against the processor search: level-0 records bit for bit from
// every starting level, failures that fall back with the stacks back at their depth, and the
// check of downloaded positions.
#include "engine/filter/GPUBlockSearch.h"
#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/BlockSearch.h"
#include "engine/filter/FramePlaneCache.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUManager.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Compares the block search stage on the device with the processor's search, record by record. A
// test renders a job, runs it so that state.currentSet is filled, and takes its expected level-0
// records from searchLevel0. The search under test is split at a level g: the processor fills the
// levels above g, the device goes on from those records down to level 0. Both halves share one
// Levels object, and the centre planes have to be uploaded before the device half starts. The last
// test needs no device: it feeds the unpacking of downloaded records by hand.
const std::vector<PlantedShift> kShifts = {{3, -2}, {-7, 5}, {12, 9}, {-18, -11}};

// One record array per pyramid level, with the raw pointers the searches take. The pointers refer
// into this object's own vectors, so the vectors must not be resized while a search uses them;
// entries from levelCount up stay null.
struct Levels {
  std::vector<std::vector<BlockMatch>> records;
  BlockMatch *pointers[kMaxFrameLevels] = {};

  explicit Levels(const FrameWorkSet &set) : records(size_t(set.levelCount)) {
    for (int64_t l = 0; l < set.levelCount; ++l) {
      records[size_t(l)].assign(size_t(set.blocksX[l] * set.blocksY[l]), BlockMatch{});
      pointers[l] = records[size_t(l)].data();
    }
  }
};

::testing::AssertionResult sameLevel0(const std::vector<BlockMatch> &expected, const std::vector<BlockMatch> &actual) {
  // Sizes come first because the loop indexes both vectors by the expected one's length.
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes differ";
  for (size_t b = 0; b < expected.size(); ++b) {
    const BlockMatch &e = expected[b];
    const BlockMatch &a = actual[b];
    // Cost is compared exactly along with position and displacement, so a device search that finds
    // the right block by different arithmetic still fails.
    if (e.x != a.x || e.y != a.y || e.dx != a.dx || e.dy != a.dy || e.cost != a.cost)
      return ::testing::AssertionFailure() << "block " << b << " at (" << e.x << ", " << e.y << "): expected (" << e.dx
                                           << ", " << e.dy << ") cost " << e.cost << ", got (" << a.dx << ", " << a.dy
                                           << ") cost " << a.cost << " at (" << a.x << ", " << a.y << ")";
  }
  return ::testing::AssertionSuccess();
}

struct SearchCase {
  SampleType type;
  bool grey;
  float noise;
};

class GPUBlockSearchTest : public PoclGpuTest {
protected:
  static void SetUpTestSuite() { blendWeightFuncs(); }

  // Levels coarsest .. g + 1 on the processor, g .. 0 on the device; the level-0 records.
  bool searchFrom(int64_t g, const Image &neighbour, std::vector<BlockMatch> &level0) {
    // currentSet is dereferenced at once, so job.run must have succeeded before this is called.
    FrameWorkSet &set = *state.currentSet;
    Levels levels(set);
    const PaddedPlane *centrePlanes = acquirePlaneCache(set, job.centre, nullptr, nullptr, nullptr, &host);
    const PaddedPlane *planes = acquirePlaneCache(set, neighbour, nullptr, nullptr, nullptr, &host);
    const int64_t coarsest = set.levelCount - 1;
    // With five levels coarsest is 4: g = 2 leaves levels 4 and 3 to the processor, while g = 4
    // leaves it nothing and the device starts the search itself.
    if (g < coarsest)
      runBlockSearch(state, planes, centrePlanes, levels.pointers, coarsest, g + 1);
    GPUBufferView centreViews[kMaxFrameLevels];
    uploadCentrePlanesToGpu(centrePlanes, g, stack(), centreViews);
    const bool done =
        searchBlocksOnGpu(state, planes, centrePlanes, levels.pointers, 0, centreViews, g, &host, stack());
    // This one pop undoes what the upload left on the device stack. It runs whether or not the
    // search succeeded, and the search has to bring the stack back to the depth it was given,
    // which the callers check.
    stack()->pop();
    // The records are copied out because levels ends with this call; they mean something to the
    // caller only when the result is true.
    level0 = levels.records[0];
    return done;
  }

  void expectRecordsFromEveryLevel(const MotionScene &scene, const std::vector<SearchCase> &cases,
                                   const std::vector<size_t> &neighbours, int64_t levelCount);

  TemporalFilterState state{nullptr, 0.0f};
  MotionJobInputs job;
  GrowingMemoryStack host;
};

// For each case and each listed neighbour: the device's level-0 records from every starting level
// g equal the processor search's, with the device stack back at its depth and no error flagged.
void GPUBlockSearchTest::expectRecordsFromEveryLevel(const MotionScene &scene, const std::vector<SearchCase> &cases,
                                                     const std::vector<size_t> &neighbours, int64_t levelCount) {
  for (const SearchCase &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type == kSampleUInt8 ? "8-bit" : "16-bit") << (c.grey ? " grey" : " colour"));
    job.render(scene, kShifts, c.type, c.grey, c.noise, 3);
    ASSERT_TRUE(job.run(state));
    const FrameWorkSet &set = *state.currentSet;
    // The expected depth is pinned so that a change in how levels are counted fails here instead
    // of quietly testing fewer values of g.
    ASSERT_EQ(set.levelCount, levelCount);
    for (size_t i : neighbours) {
      const Image &neighbour = *job.neighbours[i];
      // The processor's result does not depend on g, so one run per neighbour serves every
      // starting level.
      const std::vector<BlockMatch> expected = searchLevel0(state, neighbour, job.centre, host);
      for (int64_t g = 0; g < set.levelCount; ++g) {
        SCOPED_TRACE(testing::Message() << "neighbour " << i << ", g " << g);
        const int64_t depth = stack()->depth();
        std::vector<BlockMatch> level0;
        ASSERT_TRUE(searchFrom(g, neighbour, level0));
        EXPECT_EQ(depth, stack()->depth());
        EXPECT_EQ(0, state.gpuErrorOccurred.load());
        ASSERT_TRUE(sameLevel0(expected, level0));
      }
    }
  }
}

// 640 x 480, 8-bit and 16-bit, colour and grey: every starting level gives the processor's records.
TEST_F(GPUBlockSearchTest, LevelZeroRecordsEqualTheProcessorSearchFromEveryLevel) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const MotionScene scene(640, 480, 24, 5);
  // Four cases, two neighbours and five starting levels make 40 device searches.
  expectRecordsFromEveryLevel(scene,
                              {{kSampleUInt8, false, 2.0f},
                               {kSampleUInt16, true, 0.0f},
                               {kSampleUInt8, true, 1.0f},
                               {kSampleUInt16, false, 1.5f}},
                              {0, 3}, 5);
}

// One more level: 512 rows are the fewest that give six. One neighbour per case keeps the cost down.
TEST_F(GPUBlockSearchTest, LevelZeroRecordsEqualTheProcessorSearchOnADeeperPyramid) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const MotionScene scene(640, 512, 24, 11);
  // Four cases, one neighbour and six starting levels make 24 device searches.
  expectRecordsFromEveryLevel(scene,
                              {{kSampleUInt8, false, 2.0f},
                               {kSampleUInt16, true, 0.0f},
                               {kSampleUInt8, true, 1.0f},
                               {kSampleUInt16, false, 1.5f}},
                              {2}, 6);
}

// A fault at any launch, copy or allocation of the stage: false, the flag, both stacks at their
// depth; the next search succeeds with the processor's records.
TEST_F(GPUBlockSearchTest, AnyFailingCallReturnsFalseWithTheStacksBackAtTheirDepth) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const MotionScene scene(160, 128, 24, 7);
  job.render(scene, {{3, -2}}, kSampleUInt8, false);
  ASSERT_TRUE(job.run(state));
  const Image &neighbour = *job.neighbours[0];
  const std::vector<BlockMatch> expected = searchLevel0(state, neighbour, job.centre, host);
  // One below the coarsest level: the processor searches exactly one level and the device the
  // rest, so the upload of processor records is part of what can fail. It needs a pyramid of at
  // least two levels.
  const int64_t g = state.currentSet->levelCount - 2;
  const struct {
    GPUFaultSite site;
    const char *name;
  } sites[] = {
      {GPUFaultSite::launch, "launch"}, {GPUFaultSite::copy, "copy"}, {GPUFaultSite::allocation, "allocation"}};
  for (const auto &site : sites) {
    int failures = 0;
    // The k-th call of the kind fails. If the stage makes n such calls, rounds 1 to n fail and
    // round n + 1 finishes without reaching its fault, which ends the loop with failures equal to
    // n.
    for (uint64_t k = 1; k < 2000; ++k) {
      SCOPED_TRACE(testing::Message() << site.name << " " << k);
      std::vector<BlockMatch> level0;
      const int64_t depth = stack()->depth();
      // A failing round leaves the flag at 1, so it is reset before each round; otherwise the
      // successful round's check for 0 would see the previous failure.
      state.gpuErrorOccurred.store(0);
      // The centre upload's own copies come before the stage's.
      FrameWorkSet &set = *state.currentSet;
      // Fresh records each round, so that nothing a failed search wrote can help the next one to
      // the right answer.
      Levels levels(set);
      const PaddedPlane *centrePlanes = acquirePlaneCache(set, job.centre, nullptr, nullptr, nullptr, &host);
      const PaddedPlane *planes = acquirePlaneCache(set, neighbour, nullptr, nullptr, nullptr, &host);
      runBlockSearch(state, planes, centrePlanes, levels.pointers, set.levelCount - 1, g + 1);
      GPUBufferView centreViews[kMaxFrameLevels];
      uploadCentrePlanesToGpu(centrePlanes, g, stack(), centreViews);
      // Armed after the upload, so that k counts from the stage's own first call.
      injectGPUFault(site.site, k, false);
      const bool done =
          searchBlocksOnGpu(state, planes, centrePlanes, levels.pointers, 0, centreViews, g, &host, stack());
      // In the round that succeeds the fault has not fired and is still armed; it must go before
      // another call on the device can meet it.
      clearGPUFaults();
      stack()->pop();
      EXPECT_EQ(depth, stack()->depth());
      if (done) {
        EXPECT_EQ(0, state.gpuErrorOccurred.load());
        EXPECT_TRUE(sameLevel0(expected, levels.records[0]));
        break;
      }
      ++failures;
      EXPECT_EQ(1, state.gpuErrorOccurred.load());
    }
    // More than ten failures show that the faults really landed inside the stage. Allocations are
    // exempt, so a stage that makes few of them still passes.
    if (site.site != GPUFaultSite::allocation) {
      EXPECT_GT(failures, 10) << site.name;
    }
  }
}

// Downloaded positions other than the blocks' own are device damage: refused, records untouched.
TEST(GPUBlockSearchDownload, PositionsMustBeTheBlocksOwn) {
  const int64_t bx = 3, by = 2, w = 40, h = 30, n = bx * by;
  // Five runs of n values, one value per block in each: cost, dx, dy, x, y. With n = 6, block 5
  // has its cost at index 5, dx at 11, dy at 17, x at 23 and y at 29.
  std::vector<int32_t> download(size_t(5 * n));
  for (int64_t r = 0; r < by; ++r)
    for (int64_t c = 0; c < bx; ++c) {
      const int64_t b = r * bx + c;
      download[size_t(b)] = int32_t(100 + b);
      download[size_t(n + b)] = int32_t(-b);
      download[size_t(2 * n + b)] = 0x7fffffff;
      // Block origins step by 16 but are held back so that a 16-wide block ends inside the plane:
      // column 2 would start at 32 and is moved to 40 - 16 = 24.
      download[size_t(3 * n + b)] = int32_t(std::min<int64_t>(16 * c, w - 16));
      download[size_t(4 * n + b)] = int32_t(std::min<int64_t>(16 * r, h - 16));
    }
  std::vector<BlockMatch> records(size_t(n), BlockMatch{});
  ASSERT_TRUE(blocksearch::unpackDownloadedRecords(download.data(), bx, by, w, h, records.data()));
  // Block 5 is row 1, column 2, where both limits apply: x is min(32, 24) = 24 and y is min(16,
  // 14) = 14.
  EXPECT_EQ(24, records[5].x);
  EXPECT_EQ(14, records[5].y);
  EXPECT_EQ(-5, records[5].dx);
  EXPECT_EQ(0x7fffffff, records[5].dy);
  EXPECT_EQ(105u, records[5].cost);

  const std::vector<BlockMatch> before = records;
  // Blocks 0 and 1 trade their x values, 0 and 16. Both lie inside the plane, so a mere range
  // check would let them through.
  std::swap(download[size_t(3 * n)], download[size_t(3 * n + 1)]);
  EXPECT_FALSE(blocksearch::unpackDownloadedRecords(download.data(), bx, by, w, h, records.data()));
  // Swapped back, so that the next refusal can come only from the y value changed below.
  std::swap(download[size_t(3 * n)], download[size_t(3 * n + 1)]);
  download[size_t(4 * n + 5)] = 1 << 30;
  EXPECT_FALSE(blocksearch::unpackDownloadedRecords(download.data(), bx, by, w, h, records.data()));
  // One comparison after both refusals covers them together: neither may have written a record.
  EXPECT_EQ(0, std::memcmp(before.data(), records.data(), before.size() * sizeof(BlockMatch)));
}

} // namespace
