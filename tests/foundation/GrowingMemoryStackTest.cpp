// Tests of the host scratch stack: slot reuse, list pushes, steady state on many threads, misuse.
#include "engine/foundation/GrowingMemoryStack.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/ZIThread.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FakeGpuApi.h"
#include "tests/support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Exercises the host scratch stack through an allocator that counts host requests, so a test can
// tell a reused block from a fresh one by comparing counts and block addresses around a push.
// Single-threaded tests walk through slot choice, list layout, transfer blocks, trimming and
// misuse. The thread test gives every worker a stack of its own and makes the workers meet at a
// barrier after each pass, where the allocation total is sampled. Cases that end the process run
// as death tests in a child process. Each test that counts takes its starting count after the
// setup pushes, or relies on the reset in the fixture.
constexpr uint64_t kTag = 0x5C7109E1;

/// Every test counts host allocations, so the counting callbacks serve the whole binary.
class GrowingMemoryStackTest : public testing::Test {
protected:
  // The thread test compares against an absolute total of 96 allocations, so it depends on the
  // counters starting afresh here rather than on a difference.
  void SetUp() override {
    CountingHostAllocator::install();
    CountingHostAllocator::reset();
  }
  static int64_t allocations() { return CountingHostAllocator::counts().allocations; }
  static int64_t frees() { return CountingHostAllocator::counts().frees; }
};

/// Lets the pass threads meet after each pass; the last to arrive records the allocation count.
class PassBarrier {
public:
  explicit PassBarrier(int threads) : m_threads(threads) {}
  void arrive(std::vector<int64_t> &countsAfterPass) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each waiter compares against its own copy. A spurious wake-up finds the generation unchanged
    // and waits on, and a slow waiter still gets out when faster threads have already begun
    // arriving for the next pass.
    int64_t generation = m_generation;
    if (++m_arrived == m_threads) {
      // The other workers are blocked in wait at this moment, so none can be pushing while the
      // total is read. The mutex also guards the vector that the workers share.
      countsAfterPass.push_back(CountingHostAllocator::counts().allocations);
      m_arrived = 0;
      ++m_generation;
      m_changed.notify_all();
    } else {
      m_changed.wait(lock, [&] { return m_generation != generation; });
    }
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_threads;
  int m_arrived = 0;
  int64_t m_generation = 0;
};

/// One worker of the steady-state test: its own stack, a pass of 12 pushes, `passes` times.
class PassThread final : public ZIThread {
public:
  PassThread(int index, int passes, PassBarrier &barrier, std::vector<int64_t> &counts)
      : m_index(index), m_passes(passes), m_barrier(barrier), m_counts(counts) {}
  // Joins in the derived destructor because run() uses m_stack and m_depths; they would be
  // destroyed before a base class destructor could wait for the thread.
  ~PassThread() override { join(); }

  void run() override {
    for (int pass = 0; pass < m_passes; ++pass) {
      // Sizes vary by thread and push; later passes ask for a little less.
      auto sizeOf = [&](int i) {
        // Thread 0 asks for 1000 bytes at push 0 and 936 in later passes; thread 7 asks for 9536
        // and then 9472 at push 3. Later requests shrink, so the block cached at the same position
        // is big enough.
        return 1000 * static_cast<uint64_t>(m_index + 1) + 512 * static_cast<uint64_t>(i) - (pass ? 64 : 0);
      };
      // These four pushes bypass the frame made below, so popAll must leave them in place.
      for (int i = 0; i < 4; ++i)
        std::memset(m_stack.push(sizeOf(i), kTag), i, sizeOf(i));
      MemStackFrame frame(&m_stack);
      for (int i = 0; i < 4; ++i) {
        uint64_t size = sizeOf(i);
        float *a = nullptr;
        int32_t *b = nullptr;
        frame.push(kTag, {{&a, size}, {&b, 4 * size}});
        a[size - 1] = 1.0f;
        b[size - 1] = 2;
        std::memset(frame.pushBlock(size * 2, kTag), i, size * 2);
      }
      // Drops the frame's eight pushes, four lists and four blocks. The four direct pushes lie
      // beneath them and are popped by hand afterwards, which brings the pass to its 12 pushes and
      // 12 pops.
      frame.popAll();
      for (int i = 0; i < 4; ++i)
        m_stack.pop();
      // Recorded before the barrier and read by the test only after join, so the vector needs no
      // lock.
      m_depths.push_back(m_stack.depth());
      m_barrier.arrive(m_counts);
    }
  }
  const std::vector<int64_t> &depths() const { return m_depths; }

private:
  int m_index;
  int m_passes;
  // The barrier and the counts belong to the test, which declares them before the thread list so
  // that they are destroyed after the workers.
  PassBarrier &m_barrier;
  std::vector<int64_t> &m_counts;
  GrowingMemoryStack m_stack;
  std::vector<int64_t> m_depths;
};

} // namespace

// Every scope builds a new stack, so no block cached by one case can serve the next.
TEST_F(GrowingMemoryStackTest, SlotReuseAndListLayout) {
  {
    SCOPED_TRACE("100, pop, 80: the same block");
    GrowingMemoryStack stack;
    void *first = stack.push(100, kTag);
    stack.pop();
    // Counted after the first push, so only the second push can make the comparison below fail.
    int64_t before = allocations();
    EXPECT_EQ(stack.push(80, kTag), first);
    EXPECT_EQ(allocations(), before);
    stack.pop();
  }
  {
    SCOPED_TRACE("100, pop, 200: the first block freed, a new one of 200 taken");
    GrowingMemoryStack stack;
    stack.push(100, kTag);
    stack.pop();
    int64_t allocationsBefore = allocations();
    int64_t freesBefore = frees();
    void *second = stack.push(200, kTag);
    EXPECT_EQ(allocations(), allocationsBefore + 1);
    EXPECT_EQ(frees(), freesBefore + 1);
    // The request reaching the callbacks is 56 bytes larger than the pushed size, 256 for 200,
    // while the size kept in the slot stays 200.
    EXPECT_EQ(CountingHostAllocator::lastRequestSize(), 200u + 56);
    EXPECT_EQ(stack.cachedBlock(0, 0), second);
    EXPECT_EQ(stack.cachedSize(0, 0), 200);
    stack.pop();
  }
  {
    SCOPED_TRACE("cached 50, 300 and 150, push 120: the 150 block moves to the top slot");
    GrowingMemoryStack stack;
    // The three pushes fill slots 0, 1 and 2 with 50, 300 and 150 bytes. For 120 the 50 block is
    // too small, and 150 is the tightest of the two that fit. It trades places with the block in
    // slot 0, leaving the order 150, 300, 50.
    void *small = stack.push(50, kTag);
    void *large = stack.push(300, kTag);
    void *medium = stack.push(150, kTag);
    for (int i = 0; i < 3; ++i)
      stack.pop();
    int64_t before = allocations();
    EXPECT_EQ(stack.push(120, kTag), medium);
    EXPECT_EQ(allocations(), before);
    EXPECT_EQ(stack.cachedBlock(0, 1), large);
    EXPECT_EQ(stack.cachedBlock(0, 2), small);
    EXPECT_EQ(stack.cachedSize(0, 2), 50);
    stack.pop();
  }
  {
    SCOPED_TRACE("pushList 10, 0, 40: start, null, start + 32 in one 96-byte block");
    GrowingMemoryStack stack;
    uint8_t *a = nullptr;
    float *b = reinterpret_cast<float *>(&stack); // must become null
    double *c = nullptr;
    // Part sizes are bytes, each rounded up to a multiple of 32: 10 takes 32, 0 takes nothing and
    // 40 takes 64. That puts c at offset 32 and makes the block 96 bytes.
    void *block = stack.pushList(kTag, {{&a, 10}, {&b, 0}, {&c, 40}});
    EXPECT_EQ(a, block);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(c), static_cast<uint8_t *>(block) + 32);
    EXPECT_EQ(stack.cachedSize(0, 0), 96);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    stack.pop();
  }
  {
    SCOPED_TRACE("an all-zero list takes no block but counts for pop");
    GrowingMemoryStack stack;
    // Starts as a non-null pointer so that the check below proves the push wrote null.
    int *a = reinterpret_cast<int *>(&stack);
    int64_t before = allocations();
    EXPECT_EQ(stack.pushList(kTag, {{&a, 0}}), nullptr);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(allocations(), before);
    EXPECT_EQ(stack.depth(), 1);
    // Depth counts pushes and top counts slots in use, so an empty list raises only the first.
    EXPECT_EQ(stack.top(0), 0);
    // The next push still gets slot 0. The two pops must undo one slot push and one slotless push
    // in that order; a mix-up would leave top wrong and the last push would not find the same
    // block.
    void *next = stack.push(16, kTag);
    stack.pop();
    stack.pop();
    EXPECT_EQ(stack.depth(), 0);
    EXPECT_EQ(stack.push(16, kTag), next);
    stack.pop();
  }
}

TEST_F(GrowingMemoryStackTest, BanksKeepTheirOwnSlotsAndTransferBlocksArePinnedOnce) {
  FakeGpuApi fake;
  ScopedGpuApi gpu(0, &fake);
  // Declared after the fake and its table entry, so the stack is destroyed while both still exist.
  GrowingMemoryStack stack;
  for (int pass = 0; pass < 3; ++pass) {
    void *ordinary = stack.push(5000, kTag);
    void *transfer = stack.pushTransfer(5000, kTag);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(transfer) % 4096, 0u);
    // Bank 0 holds ordinary blocks and bank 1 transfer blocks. Both pushes sit in slot 0 of their
    // own bank, so each top is 1 while the depth is 2.
    EXPECT_EQ(stack.top(0), 1);
    EXPECT_EQ(stack.top(1), 1);
    EXPECT_NE(ordinary, transfer);
    // pop takes no bank; the stack itself has to know which bank the latest push used, or the tops
    // would be off in the next pass.
    stack.pop();
    stack.pop();
  }
  EXPECT_EQ(fake.pinCalls(), 1);
  EXPECT_EQ(fake.pinnedCount(), 1);
  // The block stayed pinned while cached, which is why three passes needed one pin call. Freeing
  // it is what releases the pin.
  stack.trim();
  EXPECT_EQ(fake.pinnedCount(), 0);
  EXPECT_EQ(totalPinnedCUDA(), 0);
}

TEST_F(GrowingMemoryStackTest, TrimFreesOnlyTheCachedBlocks) {
  GrowingMemoryStack stack;
  void *kept = stack.push(64, kTag);
  stack.push(128, kTag);
  stack.push(256, kTag);
  stack.pop();
  stack.pop();
  int64_t before = frees();
  // One slot is in use, so the blocks in slots 1 and 2 are the cached ones: two frees, and the
  // 64-byte block stays.
  stack.trim();
  EXPECT_EQ(frees(), before + 2);
  EXPECT_EQ(stack.cachedBlock(0, 0), kept);
  EXPECT_EQ(stack.cachedSize(0, 1), 0);
  stack.pop();
}

TEST_F(GrowingMemoryStackTest, AZeroBytePushTakesABlockSoNoEmptySlotHidesTheCache) {
  GrowingMemoryStack stack;
  stack.push(10, kTag);
  EXPECT_NE(stack.push(0, kTag), nullptr);
  void *large = stack.push(100, kTag);
  for (int i = 0; i < 3; ++i)
    stack.pop();
  // An empty middle slot would end the cache and hide the 100-byte block from this push.
  int64_t before = allocations();
  EXPECT_EQ(stack.push(50, kTag), large);
  EXPECT_EQ(allocations(), before);
  stack.pop();
  int64_t live = CountingHostAllocator::liveBlocks();
  stack.trim();
  // All three slots held a real block, the one from the zero-byte push included.
  EXPECT_EQ(CountingHostAllocator::liveBlocks(), live - 3);
}

TEST_F(GrowingMemoryStackTest, ANinetySixthPushOnOneBankStillFits) {
  GrowingMemoryStack stack;
  // Fills slots 0 to 95, the largest depth allowed; the death test below shows that one more push
  // is fatal.
  for (int i = 0; i < GrowingMemoryStack::kMaxDepth; ++i)
    stack.push(32, kTag);
  EXPECT_EQ(stack.depth(), 96);
  for (int i = 0; i < GrowingMemoryStack::kMaxDepth; ++i)
    stack.pop();
  EXPECT_EQ(stack.top(0), 0);
}

TEST_F(GrowingMemoryStackTest, EightThreadsAllocateOnlyInTheirFirstPass) {
  constexpr int kThreads = 8;
  constexpr int kPasses = 10;
  PassBarrier barrier(kThreads);
  std::vector<int64_t> countsAfterPass;
  std::vector<std::unique_ptr<PassThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<PassThread>(t, kPasses, barrier, countsAfterPass));
  for (auto &thread : threads)
    ASSERT_EQ(thread->start(), 0);
  for (auto &thread : threads)
    thread->join();

  // One sample per pass shows that the last arrival alone recorded the total.
  ASSERT_EQ(countsAfterPass.size(), static_cast<size_t>(kPasses));
  // 12 pushes of 12 slots per thread in pass 1, nothing after.
  EXPECT_EQ(countsAfterPass[0], kThreads * 12);
  for (int pass = 1; pass < kPasses; ++pass)
    EXPECT_EQ(countsAfterPass[pass], countsAfterPass[0]) << "pass " << pass + 1;
  for (auto &thread : threads)
    EXPECT_EQ(thread->depths(), std::vector<int64_t>(kPasses, 0));
}

TEST_F(GrowingMemoryStackTest, PopOnAnEmptyStackAlertsOnceAndChangesNothing) {
  RecordingAlertSink sink;
  GrowingMemoryStack stack;
  void *block = stack.push(64, kTag);
  stack.pop();
  // The first pop balances the push; this second one meets an empty stack and raises the single
  // alert.
  stack.pop();
  ASSERT_EQ(sink.count(), 1u);
  EXPECT_EQ(sink.alerts()[0].title, "Assertion failed!");
  EXPECT_EQ(sink.alerts()[0].text, "Error: CPU stack imbalance\nID1: 0x91A98401\nID2: 0x0");
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_EQ(stack.top(0), 0);
  // The cached block is still found, so the extra pop did not disturb the slots.
  EXPECT_EQ(stack.push(64, kTag), block);
  stack.pop();
}

TEST(GrowingMemoryStackDeathTest, OverflowsAreFatal) {
  const char *kOverflow = "Memory stack overflow!\nID1: 0x1491A014";
  EXPECT_DEATH(
      {
        GrowingMemoryStack stack;
        for (int i = 0; i < 97; ++i)
          stack.push(32, kTag);
      },
      kOverflow);
  EXPECT_DEATH(
      {
        GrowingMemoryStack stack;
        for (int i = 0; i < 97; ++i)
          stack.pushTransfer(32, kTag);
      },
      kOverflow);
  // The push records hold 96 whichever bank is used, slot or no slot.
  EXPECT_DEATH(
      {
        GrowingMemoryStack stack;
        for (int i = 0; i < 48; ++i) {
          // After 48 rounds each bank has used only 48 slots, but the 96 push records are full, so
          // the next push fails on the records.
          stack.push(32, kTag);
          stack.pushTransfer(32, kTag);
        }
        stack.push(32, kTag);
      },
      kOverflow);
  // Empty lists take no slot, so here too only the push records can run out.
  EXPECT_DEATH(
      {
        GrowingMemoryStack stack;
        int *none = nullptr;
        for (int i = 0; i < 97; ++i)
          stack.pushList(kTag, {{&none, 0}});
      },
      kOverflow);
}

TEST(GrowingMemoryStackDeathTest, AnUnbalancedStackIsReportedOncePerProcess) {
  // A child process gives the once-per-process report a fresh start and keeps the leaked blocks
  // out of the other tests. The first stack dies with three pushes outstanding and reports a
  // balance of 3; the second, with one, must stay silent. The exit code carries the comparison,
  // and the count on stderr shows what went wrong if it fails.
  EXPECT_EXIT(
      {
        std::vector<RecordingAlertSink::Alert> alerts;
        {
          RecordingAlertSink sink;
          {
            GrowingMemoryStack first;
            for (int i = 0; i < 3; ++i)
              first.push(64, kTag);
          }
          {
            GrowingMemoryStack second;
            second.push(64, kTag);
          }
          alerts = sink.alerts();
        }
        bool once = alerts.size() == 1 && alerts[0].title == "Error!" &&
                    alerts[0].text == "Line: 601\nFunc: ~GrowingMemoryStack\nError: Balance: 3\nID1: 0x0\nID2: 0x0";
        std::fprintf(stderr, "alerts: %zu\n", alerts.size());
        // The blocks in use stay allocated on purpose: leave without the leak check.
        std::_Exit(once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "alerts: 1");
}
