// Scratch-memory scopes over the host and device stacks, buffer-view comparison and the GPU lookup.
#include "engine/foundation/MemStackFrame.h"

#include "engine/foundation/Allocator.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"
#include "engine/operations/EngineStatics.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FakeGpuApi.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr uint64_t kTag = 0x5C09E;

/// A pass that pushes one list and one transfer block through its own scope, then calls `inner`.
template <class Inner> void pass(GrowingMemoryStack &stack, int64_t size, Inner inner) {
  // The guard is declared after the scope and so is destroyed first, popping the pushes while the
  // scope still exists. This happens on a normal return, on an early return from an ASSERT and
  // when inner throws.
  MemStackFrame scope(&stack);
  FramePopGuard<MemStackFrame> guard(scope);
  float *a = nullptr;
  float *b = nullptr;
  // A list counts as one push however many pointers it fills. With the transfer block the scope
  // holds 2, and three nested passes give a stack depth of 6.
  scope.push(kTag, {{&a, size}, {&b, size * 2}});
  void *transfer = scope.pushBlock(uint64_t(size), kTag);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(scope.count(), 2);
  // Both pushes are still held here, so a nested pass stacks on top of them and must unwind before
  // them.
  inner();
}

} // namespace

TEST(MemoryScopes, EmptyScopePopsNothing) {
  GrowingMemoryStack stack;
  // This push belongs to no scope. If the empty scope popped anything, the depth would fall from 1
  // to 0.
  stack.push(256, kTag);
  {
    MemStackFrame scope(&stack);
    FramePopGuard<MemStackFrame> guard(scope);
  }
  EXPECT_EQ(stack.depth(), 1);
  stack.pop();
}

TEST(MemoryScopes, ExceptionThroughNestedScopesLeavesBothBanksBalanced) {
  GrowingMemoryStack stack;
  // The tops of the two banks are recorded separately, because a matching depth would not show
  // space left behind in one of them.
  const int64_t ordinaryTop = stack.top(GrowingMemoryStack::kOrdinaryBank);
  const int64_t transferTop = stack.top(GrowingMemoryStack::kTransferBank);
  EXPECT_THROW(pass(stack, 1000,
                    [&] {
                      pass(stack, 2000, [&] {
                        pass(stack, 3000, [&] {
                          EXPECT_EQ(stack.depth(), 6);
                          throw std::runtime_error("stop");
                        });
                      });
                    }),
               std::runtime_error);
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_EQ(stack.top(GrowingMemoryStack::kOrdinaryBank), ordinaryTop);
  EXPECT_EQ(stack.top(GrowingMemoryStack::kTransferBank), transferTop);
}

TEST(MemoryScopes, SecondIdenticalPassAllocatesNothing) {
  CountingHostAllocator::install();
  GrowingMemoryStack stack;
  auto nested = [&] { pass(stack, 4096, [&] { pass(stack, 512, [] {}); }); };
  nested();
  // The first run fills the stack's cache of blocks. Resetting the counts here leaves only the
  // second run to be measured, and that run has to manage with the cached blocks.
  CountingHostAllocator::reset();
  nested();
  EXPECT_EQ(CountingHostAllocator::counts().allocations, 0);
  EXPECT_EQ(stack.depth(), 0);
}

TEST(MemoryScopes, GpuFramePopAllRestoresDepth) {
  // Locals are destroyed in reverse order, so the stack goes before the installed table and the
  // fake behind it. Keep this order of declarations.
  FakeGpuApi fake;
  ScopedGpuApi installed(0, &fake);
  GPUMemoryStack stack;
  GPUBufferView outer;
  outer.sizeLog2 = 2;
  stack.pushList({{&outer, 1024}});
  {
    GpuMemStackFrame frame(&stack);
    FramePopGuard<GpuMemStackFrame> guard(frame);
    GPUBufferView a, b, c;
    a.sizeLog2 = b.sizeLog2 = c.sizeLog2 = 2;
    frame.push(kTag, {{&a, 4096}, {&b, 256}});
    frame.push(kTag, {{&c, 100}});
    EXPECT_EQ(frame.count(), 2);
    // The outer list gives 1 and the two lists of the frame give 2 more, although they fill three
    // views.
    EXPECT_EQ(stack.depth(), 3);
    EXPECT_NE(a.handle, 0u);
    frame.popAll();
    EXPECT_EQ(stack.depth(), 1);
  }
  EXPECT_EQ(stack.depth(), 1) << "the guard after popAll pops nothing more";
  stack.pop();
  // Popping alone may leave buffers cached, so the unused blocks are released before live buffers
  // are counted.
  stack.releaseUnusedBlocks();
  EXPECT_EQ(fake.liveBuffers(), 0);
}

TEST(MemoryScopes, SameGpuBuffer) {
  GPUBufferView view;
  view.handle = 0x1000;
  view.offset = 64;
  view.sizeLog2 = 2;
  // The top two bits of an offset are flags and take no part in the comparison, so 64 with bit 63
  // set still matches 64. Bit 61 belongs to the offset and makes a difference.
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  constexpr uint64_t kSecondBit = uint64_t{1} << 62;
  struct Case {
    const char *name;
    uint64_t handle;
    uint64_t offset;
    int32_t sizeLog2;
    bool same;
  } cases[] = {
      {"copy", 0x1000, 64, 2, true},
      {"other offset", 0x1000, 65, 2, false},
      {"other buffer", 0x2000, 64, 2, false},
      {"top bit flag", 0x1000, 64 | kTopBit, 2, true},
      {"second bit flag", 0x1000, 64 | kSecondBit, 2, true},
      {"element size ignored", 0x1000, 64, 0, true},
      {"bit 61 counts", 0x1000, 64 | (uint64_t{1} << 61), 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GPUBufferView other;
    other.handle = c.handle;
    other.offset = c.offset;
    other.sizeLog2 = c.sizeLog2;
    EXPECT_EQ(sameGpuBuffer(view, other), c.same);
    // The swapped call shows that the flag bits are ignored on either side.
    EXPECT_EQ(sameGpuBuffer(other, view), c.same);
  }
}

TEST(GpuThreadLookups, WithoutManagerTheFirstEntryServes) {
  initEngineOperations();
  FakeGpuApi cuda;
  FakeGpuApi openCL;
  // Both entries are filled, so getting the first fake back shows a choice of entry 0 and not
  // merely the only one present.
  ScopedGpuApi first(0, &cuda);
  ScopedGpuApi second(1, &openCL);
  ASSERT_EQ(gpuManager, nullptr);
  EXPECT_EQ(gpuManagerApiIndexOfThread(), 0);
  EXPECT_EQ(currentGpuApi(), &cuda);
  EXPECT_EQ(currentGPUThreadRecord(), nullptr);
}
