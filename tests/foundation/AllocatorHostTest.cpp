// Tests of the engine allocator with host callbacks installed (once per process, so a binary of its own).
#include "engine/foundation/Allocator.h"

#include "tests/foundation/SystemSeamControl.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kTag = 0x4E015471;

// A second callback pair, separate from the counting one: had it taken over, the counting
// allocator would see no request and its count of 1 below would be 0.
void *otherAllocate(uint64_t size) {
  return std::malloc(size);
}
void otherFree(void *block) {
  std::free(block);
}

} // namespace

// Runs first in a whole-binary run; ctest runs each test in a process of its own anyway.
TEST(AllocatorHostTest, EachBlockReturnsToItsOwnSourceAndOnlyTheFirstCompleteInstallCounts) {
  // The seam has to exist before the first Malloc, since both the requests and the frees of the
  // two system blocks are counted through it at the end.
  SystemSeamControl seam;
  void *before = Malloc(40, kTag);
  ASSERT_EQ(blockHeaderOf(before)->origin, MallocBlockHeader::kOriginSystem)
      << "a host allocator was installed before this test";

  // Each of these calls lacks one half. Neither may take effect, nor may the two halves add up to
  // a pair, so the next block must still come from the system.
  setHostAllocator(&otherAllocate, nullptr);
  setHostAllocator(nullptr, &otherFree);
  void *stillSystem = Malloc(40, kTag);
  EXPECT_EQ(blockHeaderOf(stillSystem)->origin, MallocBlockHeader::kOriginSystem);

  CountingHostAllocator::install();
  CountingHostAllocator::reset();
  setHostAllocator(&otherAllocate, &otherFree); // ignored: the counting pair stays
  void *host = Malloc(40, kTag);
  EXPECT_EQ(blockHeaderOf(host)->origin, MallocBlockHeader::kOriginHost);
  EXPECT_EQ(CountingHostAllocator::counts().allocations, 1);
  // The host is asked for the user size plus the 56 bytes a plain block's region adds: 40 + 56 =
  // 96.
  EXPECT_EQ(CountingHostAllocator::lastRequestSize(), 40u + 56);

  // By now a host pair is installed, yet these two blocks came from the system. Free has to go by
  // the origin kept in each header, not by what is installed at the time; otherwise host code
  // would free system memory.
  Free(before);
  Free(stillSystem);
  EXPECT_EQ(seam.frees(), 2);
  EXPECT_EQ(CountingHostAllocator::counts().frees, 0);
  Free(host);
  EXPECT_EQ(seam.frees(), 2);
  EXPECT_EQ(CountingHostAllocator::counts().frees, 1);
  // Only the first two blocks reached the system; the host block added no request here.
  EXPECT_EQ(seam.requests().size(), 2u);
}

TEST(AllocatorHostTest, TheSystemServesWhatTheHostRefuses) {
  CountingHostAllocator::install();
  CountingHostAllocator::reset();
  SystemSeamControl seam;
  CountingHostAllocator::refuseNextAllocations(1);
  void *block = Malloc(1000, kTag);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(blockHeaderOf(block)->origin, MallocBlockHeader::kOriginSystem);
  EXPECT_EQ(CountingHostAllocator::counts().refusals, 1);
  // The braces make a list of one element, 1000 + 56 = 1056, so this also checks that the system
  // was asked exactly once.
  EXPECT_EQ(seam.requests(), std::vector<uint64_t>{1056});
  Free(block);
  EXPECT_EQ(seam.frees(), 1);
}

TEST(AllocatorHostTest, MayFailTagWithBothSourcesFailingGivesNullWithoutAlert) {
  CountingHostAllocator::install();
  CountingHostAllocator::reset();
  RecordingAlertSink sink(true);
  SystemSeamControl seam;
  // One refusal on each side is enough: a second round would find both sources willing and return
  // a block, so the null below proves there was no retry.
  CountingHostAllocator::refuseNextAllocations(1);
  seam.refuseNext(1);
  EXPECT_EQ(Malloc(500, kTagMayFail), nullptr);
  EXPECT_EQ(CountingHostAllocator::lastRequestSize(), 556u);
  EXPECT_EQ(seam.requests(), std::vector<uint64_t>{556});
  EXPECT_EQ(sink.count(), 0u);
}

TEST(AllocatorHostTest, BothSourcesFailingTwiceGivesTwoAlertsThenAHostBlock) {
  CountingHostAllocator::install();
  CountingHostAllocator::reset();
  RecordingAlertSink sink(true);
  SystemSeamControl seam;
  // Rounds one and two fail at the host, then at the system, and each ends in an alert. Round
  // three succeeds at the host, which is why the system sees two requests and not three.
  CountingHostAllocator::refuseNextAllocations(2);
  seam.refuseNext(2);
  void *block = Malloc(2000, 0x1234ABCD);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(blockHeaderOf(block)->origin, MallocBlockHeader::kOriginHost);
  ASSERT_EQ(sink.count(), 2u);
  for (const RecordingAlertSink::Alert &alert : sink.alerts()) {
    EXPECT_EQ(alert.title, "Error!");
    EXPECT_EQ(alert.text, "Line: 280\nFunc: Malloc\nError: Zolt Image (64 bit) cannot get free memory block from "
                          "the operating system (or plug-in host).\n(2000-byte memory block is requested from: "
                          "1234abcd)\n\nPlease make more memory available for application and retry.\nID1: 0x0\n"
                          "ID2: 0x0");
  }
  EXPECT_EQ(seam.requests().size(), 2u);
  Free(block);
}

TEST(AllocatorHostTest, HostAndSystemBlocksFromManyThreads) {
  CountingHostAllocator::install();
  CountingHostAllocator::reset();
  int64_t liveBefore = CountingHostAllocator::liveBlocks();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        // Every third request is refused by the host and served by the system.
        if (i % 3 == 0)
          CountingHostAllocator::refuseNextAllocations(1);
        // The refusal counter is shared by the threads, so a refusal asked for by one thread may
        // hit another's request. The test therefore checks sums, not which block came from where.
        void *block = Malloc(64 + static_cast<uint64_t>(i), kTag);
        static_cast<uint8_t *>(block)[0] = 1;
        Free(block);
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  HostAllocatorCounts counts = CountingHostAllocator::counts();
  EXPECT_EQ(counts.allocations, counts.frees);
  // Each Malloc puts one request to the host, which ends as an allocation or a refusal: 4 threads
  // × 200 = 800.
  EXPECT_EQ(counts.allocations + counts.refusals, 800);
  EXPECT_EQ(CountingHostAllocator::liveBlocks(), liveBefore);
}
