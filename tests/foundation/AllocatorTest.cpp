// Tests of the engine allocator without host callbacks: block layout, the system seam, pinning, MemBlock.
#include "engine/foundation/Allocator.h"

#include "engine/gpu/GPUApi.h"
#include "tests/foundation/SystemSeamControl.h"
#include "tests/support/FakeGpuApi.h"
#include "tests/support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kTag = 0xABCD1234;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A null pointer counts as aligned here, so callers check for null first.
bool isAligned(const void *p, uintptr_t alignment) {
  return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Size and tag come as text because the alert may show something other than the number passed in,
// such as -1 for 0xFFFFFFFF.
std::string outOfMemoryText(const std::string &size, const std::string &tag) {
  return "Line: 280\nFunc: Malloc\nError: Zolt Image (64 bit) cannot get free memory block from the operating "
         "system (or plug-in host).\n(" +
         size + "-byte memory block is requested from: " + tag +
         ")\n\nPlease make more memory available for application and retry.\nID1: 0x0\nID2: 0x0";
}

/// Puts the caps back to unlimited whatever a test set.
class AllocatorPinningTest : public testing::Test {
protected:
  // The caps outlive a test, and TearDown runs even when an ASSERT leaves the body early, so a
  // small cap cannot leak into the next test.
  void TearDown() override { setPinnedMemoryCaps(-1, -1); }
  // As fixture members the fakes outlive the ScopedGpuApi objects that the test bodies create on
  // them.
  FakeGpuApi m_cuda;
  FakeGpuApi m_opencl;
};

} // namespace

TEST(AllocatorTest, BlocksAreAlignedCarryTheirHeaderAndAreWritableToTheEnd) {
  enum Kind { kMalloc, kTransferWithoutGpu, kTransferWithFake };
  // The sizes include the empty block, one byte below the 32-byte alignment and one byte below a
  // page, where a rounding mistake in the layout would show.
  const uint64_t sizes[] = {0, 1, 31, 4095, kMiB};
  FakeGpuApi fake;
  for (Kind kind : {kMalloc, kTransferWithoutGpu, kTransferWithFake}) {
    for (uint64_t size : sizes) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", size " + std::to_string(size));
      // Holds the fake only for the third kind. It lives until the end of the round, after Free,
      // so the block can still be unpinned through the same API.
      std::optional<ScopedGpuApi> gpu;
      if (kind == kTransferWithFake)
        gpu.emplace(0, &fake);
      // A new seam for each round, so that requests() and frees() speak of this block alone.
      SystemSeamControl seam;
      void *block = kind == kMalloc ? Malloc(size, kTag) : MallocTransferBuffer(size, kTag);
      ASSERT_NE(block, nullptr);

      bool page = kind == kTransferWithFake;
      EXPECT_TRUE(isAligned(block, page ? 4096 : 32));
      const MallocBlockHeader *header = blockHeaderOf(block);
      EXPECT_EQ(header->origin, MallocBlockHeader::kOriginSystem);
      // Slot 0 is the CUDA side, so only pinnedCUDA is set; a fake in slot 1 would set pinnedOCL.
      EXPECT_EQ(header->pinnedCUDA, page ? 1 : 0);
      EXPECT_EQ(header->pinnedOCL, 0);
      EXPECT_EQ(header->size, page ? size + 8192 : size);

      // The block and its header lie inside the raw region the system handed out.
      ASSERT_EQ(seam.requests().size(), 1u);
      uint64_t region = seam.requests()[0];
      // A plain block of 31 bytes needs a region of 87. With a GPU API present the same block
      // needs 8279, because 8192 bytes are added for page alignment, and header->size counts those
      // 8192 but not the 56.
      EXPECT_EQ(region, page ? size + 8248 : size + 56);
      auto raw = static_cast<uint8_t *>(header->raw);
      auto user = static_cast<uint8_t *>(block);
      // At least 24 bytes must lie between the raw start and the block, where the header sits.
      // Rounding raw + 24 up to a multiple of 32 puts the block at most 55 bytes in, so size + 56
      // is enough for any raw address.
      EXPECT_GE(user - raw, 24);
      EXPECT_LE(user + size, raw + region);

      // Fills the whole user size. Free then reads the header, which would be damaged if the block
      // and its header overlapped.
      std::memset(block, 0xA5, size);
      Free(block);
      EXPECT_EQ(seam.frees(), 1);
    }
  }
  EXPECT_EQ(fake.pinnedCount(), 0);
  EXPECT_EQ(fake.pinMisuses(), 0);
}

TEST(AllocatorTest, LargePageHintKeepsContentsAndTakesAnyRange) {
  // 5 MiB and an odd size from an unaligned start: the hint may cover only the whole pages inside.
  const uint64_t size = 5 * kMiB + 12345;
  auto *block = static_cast<uint8_t *>(Malloc(size, kTag));
  ASSERT_NE(block, nullptr);
  // A step of 997 bytes puts at least four samples in each full 4096-byte page, so a page that
  // lost its contents is noticed without checking all 5 MiB.
  for (uint64_t i = 0; i < size; i += 997)
    block[i] = static_cast<uint8_t>(i * 31u);
  adviseLargePages(block + 3, size - 3);
  adviseLargePages(block, size);
  adviseLargePages(block, 100); // below one large page
  // A null range has to be accepted without being touched; returning at all is the check.
  adviseLargePages(nullptr, size);
  // Gathers the result in one flag, so that a lost page gives one failure instead of thousands.
  bool same = true;
  for (uint64_t i = 0; i < size; i += 997)
    same = same && block[i] == static_cast<uint8_t>(i * 31u);
  EXPECT_TRUE(same);
  std::memset(block, 0x5A, size); // still writable to the end
  EXPECT_EQ(blockHeaderOf(block)->size, size);
  Free(block);
}

TEST(AllocatorTest, RequestsOf4GiBAndMoreReachTheSystemAllocator) {
  // Cut to 32 bits this size would become 1 GiB, and the recorded request would show it. The seam
  // refuses the request, so the test needs no such amount of memory.
  const uint64_t fiveGiB = 5 * 1024 * kMiB;
  {
    SystemSeamControl seam;
    seam.refuseNext(1);
    EXPECT_EQ(Malloc(fiveGiB, kTagMayFail), nullptr);
    EXPECT_EQ(seam.requests(), std::vector<uint64_t>{fiveGiB + 56});
  }
  {
    FakeGpuApi fake;
    // A GPU API in slot 1 leads to the page-aligned layout just as one in slot 0 does, hence 8248
    // extra bytes instead of 56.
    ScopedGpuApi gpu(1, &fake);
    SystemSeamControl seam;
    seam.refuseNext(1);
    EXPECT_EQ(MallocTransferBuffer(fiveGiB, kTagMayFail), nullptr);
    EXPECT_EQ(seam.requests(), std::vector<uint64_t>{fiveGiB + 8248});
    // With no block there is nothing to pin, so the API must not be called.
    EXPECT_EQ(fake.pinCalls(), 0);
  }
}

TEST(AllocatorTest, SizesWhoseRegionPasses2To64AreRefusedNeverShortened) {
  struct Case {
    bool transfer;
    uint64_t size;
    // The request the system allocator sees, 0 when it must not be asked at all.
    uint64_t systemRequest;
  };
  // The limits follow from the added bytes. For a plain block kMax - 55 + 56 is 2^64, which wraps
  // to 0 and must be refused, while kMax - 56 + 56 is kMax and still fits. For a transfer block
  // the same edge lies at 8248. The size kMax - 8192 shows that checking only size + 8192 would
  // not do, since the other 56 bytes then wrap.
  const Case cases[] = {
      {false, kMax, 0},
      {false, kMax - 10, 0},
      {false, kMax - 55, 0},
      // Negative sizes converted by a caller: refused, or asked of the system at their full size.
      {false, static_cast<uint64_t>(int64_t{-10}), 0},
      {false, static_cast<uint64_t>(int64_t{-1000}), static_cast<uint64_t>(int64_t{-1000}) + 56},
      {false, kMax - 56, kMax}, // the largest region that still fits
      {true, kMax - 10, 0},
      {true, kMax - 8192, 0},
      {true, kMax - 8247, 0},
      {true, kMax - 8248, kMax},
  };
  FakeGpuApi fake;
  // Without a GPU API the transfer cases would use the plain layout and its 56 bytes, and their
  // limits would not apply.
  ScopedGpuApi gpu(0, &fake);
  RecordingAlertSink sink;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.transfer) + " " + std::to_string(c.size));
    SystemSeamControl seam;
    // Keeps a request that passes the size check, up to 2^64 - 1 bytes, from going any further.
    seam.refuseNext(1);
    void *block = c.transfer ? MallocTransferBuffer(c.size, kTagMayFail) : Malloc(c.size, kTagMayFail);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(seam.requests(), c.systemRequest ? std::vector<uint64_t>{c.systemRequest} : std::vector<uint64_t>{});
  }
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(fake.pinCalls(), 0);
}

TEST(AllocatorTest, InteractiveOutOfMemoryAlertsThenRetriesUntilABlockComes) {
  struct Case {
    bool transfer;
    uint64_t size;
    uint64_t tag;
    const char *shownSize;
    const char *shownTag;
  };
  const Case cases[] = {
      {false, 100, 0xABCDEF12, "100", "abcdef12"},
      // %i is the size as 32-bit, %x the tag's low 32 bits.
      {false, (uint64_t{1} << 32) + 16, 0x1ABCDEF12, "16", "abcdef12"},
      {false, 0xFFFFFFFF, 0x7, "-1", "7"},
      // Transfer blocks name size + 8192.
      {true, 100, 0x30CB9A13, "8292", "30cb9a13"},
  };
  FakeGpuApi fake;
  ScopedGpuApi gpu(0, &fake);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shownSize);
    // The true makes the sink interactive: an alert is answered and Malloc tries again instead of
    // stopping the program.
    RecordingAlertSink sink(true);
    SystemSeamControl seam;
    // Two refusals mean two alerts, and the third request succeeds, hence three requests in all.
    seam.refuseNext(2);
    // The regions of the second and third cases both pass this threshold: 2^32 + 16 + 56 and
    // 0xFFFFFFFF + 56 = 2^32 + 55.
    seam.standInFrom(uint64_t{1} << 32);
    void *block = c.transfer ? MallocTransferBuffer(c.size, c.tag) : Malloc(c.size, c.tag);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(seam.requests().size(), 3u);
    std::vector<RecordingAlertSink::Alert> alerts = sink.alerts();
    ASSERT_EQ(alerts.size(), 2u);
    for (const RecordingAlertSink::Alert &alert : alerts) {
      EXPECT_EQ(alert.title, "Error!");
      EXPECT_EQ(alert.text, outOfMemoryText(c.shownSize, c.shownTag));
    }
    Free(block);
  }
}

// EXPECT_DEATH runs the block in a child process, so the refusals set there do not reach later
// tests. The pattern is searched for in the child's error output, which means the alert has to be
// written before the process ends.
TEST(AllocatorDeathTest, HeadlessOutOfMemoryShowsTheAlertThenStops) {
  EXPECT_DEATH(
      {
        SystemSeamControl seam;
        seam.refuseNext(1000);
        Malloc(100, 0x5EED);
      },
      "100-byte memory block is requested from: 5eed");
}

// The tag does not allow failure, so null is no valid answer, and kMax - 10 + 56 passes 2^64, so
// no source can be asked either. Stopping is the only way out.
TEST(AllocatorDeathTest, AnImpossibleSizeStopsEvenWithSomeoneToAnswer) {
  // Retrying can never give 2^64 bytes: an interactive alert loop would never end.
  EXPECT_DEATH(
      {
        RecordingAlertSink sink(true);
        Malloc(kMax - 10, 0x77);
      },
      "");
}

TEST_F(AllocatorPinningTest, CapsDecideWhichBlocksArePinnedAndTotalsReturnAfterFree) {
  struct Case {
    int64_t capMegabytes;
    uint64_t size;
    bool pinned;
  };
  // A block is pinned when the total so far plus its size is strictly below the cap. With a cap of
  // 1 MiB and a total of 0, a size of 1048575 passes and lifts the total to 1056767, above the
  // cap, while 1048576 does not pass. An empty block under the unlimited cap is pinned too and
  // adds 8192.
  const Case cases[] = {
      {0, 4096, false},
      {1, 2 * kMiB, false},
      {1, 512 * 1024, true},
      {-1, 2 * kMiB, true},
      {-2, 4096, false},
      {-1, 0, true},
      // The cap test uses the requested size, while the totals move by size + 8192.
      {1, kMiB - 1, true},
      {1, kMiB, false},
  };
  ScopedGpuApi cuda(0, &m_cuda);
  ScopedGpuApi opencl(1, &m_opencl);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.capMegabytes) + " MiB cap, size " + std::to_string(c.size));
    setPinnedMemoryCaps(c.capMegabytes, c.capMegabytes);
    // Totals are compared with their values before the block, so each case checks only its own
    // rise and fall.
    int64_t cudaBefore = totalPinnedCUDA();
    int64_t openclBefore = totalPinnedOCL();
    void *block = MallocTransferBuffer(c.size, kTag);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(isAligned(block, 4096));
    const MallocBlockHeader *header = blockHeaderOf(block);
    EXPECT_EQ(header->pinnedCUDA, c.pinned ? 1 : 0);
    EXPECT_EQ(header->pinnedOCL, c.pinned ? 1 : 0);
    int64_t rise = c.pinned ? static_cast<int64_t>(c.size + 8192) : 0;
    EXPECT_EQ(totalPinnedCUDA(), cudaBefore + rise);
    EXPECT_EQ(totalPinnedOCL(), openclBefore + rise);
    // The length handed to the API is the size rounded up to whole pages, without the 8192 that
    // the totals include: 1048575 gives 1048576, and 0 gives 0, though that block still counts as
    // one pin.
    int64_t pinLength = static_cast<int64_t>((c.size + 4095) / 4096 * 4096);
    EXPECT_EQ(m_cuda.pinnedBytes(), c.pinned ? pinLength : 0);
    EXPECT_EQ(m_cuda.pinnedCount(), c.pinned ? 1 : 0);
    // Free has to undo both pins and take the same size + 8192 off both totals; otherwise the caps
    // would slowly fill up with blocks long gone.
    Free(block);
    EXPECT_EQ(totalPinnedCUDA(), cudaBefore);
    EXPECT_EQ(totalPinnedOCL(), openclBefore);
    EXPECT_EQ(m_cuda.pinnedCount(), 0);
    EXPECT_EQ(m_opencl.pinnedCount(), 0);
  }
  EXPECT_EQ(m_cuda.pinMisuses(), 0);
  EXPECT_EQ(m_opencl.pinMisuses(), 0);
}

TEST_F(AllocatorPinningTest, ACapIsSharedByTheBlocksPinnedAtOnce) {
  ScopedGpuApi cuda(0, &m_cuda);
  // Only the CUDA cap matters here, as no API is set in the OpenCL slot.
  setPinnedMemoryCaps(1, -1);
  void *first = MallocTransferBuffer(256 * 1024, kTag);
  void *second = MallocTransferBuffer(256 * 1024, kTag);
  void *third = MallocTransferBuffer(600 * 1024, kTag); // 2 × (256 KiB + 8 KiB) + 600 KiB passes 1 MiB
  EXPECT_EQ(blockHeaderOf(first)->pinnedCUDA, 1);
  EXPECT_EQ(blockHeaderOf(second)->pinnedCUDA, 1);
  EXPECT_EQ(blockHeaderOf(third)->pinnedCUDA, 0);
  // Gives back 264 KiB. The fourth block then sees 264 + 600 = 864 KiB, below 1024, and is pinned.
  // The third is not pinned afterwards, because the choice is made once, at allocation.
  Free(first);
  void *fourth = MallocTransferBuffer(600 * 1024, kTag);
  EXPECT_EQ(blockHeaderOf(fourth)->pinnedCUDA, 1);
  for (void *block : {second, third, fourth})
    Free(block);
  EXPECT_EQ(totalPinnedCUDA(), 0);
}

TEST_F(AllocatorPinningTest, ARefusedPinLeavesAnOrdinaryUsableBlock) {
  ScopedGpuApi cuda(0, &m_cuda);
  m_cuda.setRefusePins(true);
  void *block = MallocTransferBuffer(10000, kTag);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(isAligned(block, 4096));
  // The flag must stay 0 so that Free does not unpin what was never pinned, and the total must not
  // keep the 10000 + 8192 bytes counted for the attempt.
  EXPECT_EQ(blockHeaderOf(block)->pinnedCUDA, 0);
  EXPECT_EQ(totalPinnedCUDA(), 0);
  std::memset(block, 1, 10000);
  Free(block);
  // Exactly one attempt: a refused pin is not tried again.
  EXPECT_EQ(m_cuda.pinCalls(), 1);
}

TEST_F(AllocatorPinningTest, PinningFromManyThreadsKeepsTheTotalsExact) {
  ScopedGpuApi cuda(0, &m_cuda);
  ScopedGpuApi opencl(1, &m_opencl);
  setPinnedMemoryCaps(2, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        // Sizes run from 1 to 40 whole pages, shifted by the thread number so that the threads
        // work on different sizes at the same step.
        uint64_t size = 4096 * static_cast<uint64_t>(1 + (i + t) % 40);
        void *transfer = MallocTransferBuffer(size, kTag);
        void *plain = Malloc(size, kTag);
        static_cast<uint8_t *>(transfer)[size - 1] = 1;
        static_cast<uint8_t *>(plain)[size - 1] = 1;
        // The plain block comes and goes while the transfer block is still pinned; it must leave
        // the totals alone.
        Free(plain);
        Free(transfer);
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  // Checked only after the join. A lost update between threads would leave a remainder here, above
  // or below 0.
  EXPECT_EQ(totalPinnedCUDA(), 0);
  EXPECT_EQ(totalPinnedOCL(), 0);
  EXPECT_EQ(m_cuda.pinnedCount(), 0);
  EXPECT_EQ(m_cuda.pinMisuses(), 0);
  EXPECT_EQ(m_opencl.pinMisuses(), 0);
}

TEST(AllocatorTest, CapSettingsInMegabytes) {
  const int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
  // The largest exact setting is (2^63 - 1) / 2^20 = 2^43 - 1 megabytes, which gives 2^63 - 2^20
  // bytes. One megabyte more would be 2^63 and overflow, so it becomes the maximum instead.
  const struct {
    int64_t megabytes;
    int64_t bytes;
  } cases[] = {
      {-1, kMaxI64},
      {0, 0},
      {1, 1048576},
      {kMaxI64 / 1048576, kMaxI64 / 1048576 * 1048576},
      {kMaxI64 / 1048576 + 1, kMaxI64},
      {kMaxI64, kMaxI64},
      // Other negatives pin nothing: total + size < 0 never holds.
      {-2, 0},
      {std::numeric_limits<int64_t>::min(), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.megabytes);
    EXPECT_EQ(pinnedCapFromMegabytes(c.megabytes), c.bytes);
    // Only the first cap changes while the second stays unlimited, which shows that the two
    // settings do not mix.
    setPinnedMemoryCaps(c.megabytes, -1);
    EXPECT_EQ(maxTotalPinnedCUDA(), c.bytes);
    EXPECT_EQ(maxTotalPinnedOCL(), kMaxI64);
  }
  // This test does not use the pinning fixture, so it has to restore the caps itself.
  setPinnedMemoryCaps(-1, -1);
}

TEST(AllocatorTest, MemBlockOperations) {
  const std::string text = "noise profile";
  struct Case {
    const char *name;
    std::function<void(MemBlock &block, MemBlock &other)> operation;
    std::string expected;
  };
  // Each operation gets two fresh empty blocks, and most leave the second one alone. An expected
  // empty text means size 0 and null data, also for a null source with a length of 5.
  const Case cases[] = {
      {"assign bytes", [&](MemBlock &b, MemBlock &) { b.assign(text.data(), text.size()); }, text},
      {"assign null", [](MemBlock &b, MemBlock &) { b.assign(nullptr, 5); }, ""},
      {"assign size 0", [&](MemBlock &b, MemBlock &) { b.assign(text.data(), 0); }, ""},
      {"assign replaces",
       [&](MemBlock &b, MemBlock &) {
         b.assign("abc", 3);
         b.assign(text.data(), 5);
       },
       "noise"},
      {"assign from its own bytes",
       [&](MemBlock &b, MemBlock &) {
         b.assign(text.data(), text.size());
         // The source lies inside the block being replaced: offset 6 of "noise profile", 7 bytes.
         // The new bytes have to be copied before the old block is freed.
         b.assign(b.data() + 6, 7);
       },
       "profile"},
      {"assign other",
       [&](MemBlock &b, MemBlock &o) {
         o.assign(text.data(), 5);
         b.assign(o);
       },
       "noise"},
      {"assign empty other",
       [&](MemBlock &b, MemBlock &o) {
         b.assign(text.data(), 5);
         b.assign(o);
       },
       ""},
      {"self-assign",
       [&](MemBlock &b, MemBlock &) {
         b.assign(text.data(), 5);
         // An assign that released its old bytes first would have nothing left to copy here.
         b.assign(b);
       },
       "noise"},
      {"release",
       [&](MemBlock &b, MemBlock &) {
         b.assign(text.data(), 5);
         b.release();
       },
       ""},
      {"resize 0",
       [&](MemBlock &b, MemBlock &) {
         b.assign(text.data(), 5);
         b.resize(0);
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemBlock block;
    MemBlock other;
    c.operation(block, other);
    EXPECT_EQ(block.size(), c.expected.size());
    // Null data and size 0 go together in both directions, so callers may test either one.
    EXPECT_EQ(block.data() == nullptr, block.size() == 0);
    if (block.data()) {
      EXPECT_TRUE(isAligned(block.data(), 32));
      // The bytes carry no terminator, so the string is built with the explicit size.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(block.data()), block.size()), c.expected);
    }
  }

  MemBlock sized;
  sized.resize(100);
  ASSERT_NE(sized.data(), nullptr);
  EXPECT_EQ(sized.size(), 100u);
  std::memset(sized.data(), 0, 100);
  sized.resize(8);
  // Reverses the eight bytes of the stored size, not the data: 8 becomes 0x08 in the top byte.
  // Until the second swap, size() does not tell the length of the block.
  sized.swapByteOrder();
  EXPECT_EQ(sized.size(), 0x0800000000000000u);
  sized.swapByteOrder();
  EXPECT_EQ(sized.size(), 8u);
}

TEST(AllocatorTest, TheStandardAllocatorIsOneInstanceOverMallocAndFree) {
  BaseAllocator &allocator = standardAllocator();
  // Both calls must return the same object, not two equal ones.
  EXPECT_EQ(&allocator, &standardAllocator());
  SystemSeamControl seam;
  void *block = allocator.allocate(64, kTag);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(isAligned(block, 32));
  EXPECT_EQ(seam.requests(), std::vector<uint64_t>{64 + 56});
  allocator.deallocate(block);
  EXPECT_EQ(seam.frees(), 1);
  // The allocator passes the tag on: kMax + 56 cannot be expressed, and the may-fail tag turns
  // that into null instead of a stop.
  EXPECT_EQ(allocator.allocate(kMax, kTagMayFail), nullptr);
}
