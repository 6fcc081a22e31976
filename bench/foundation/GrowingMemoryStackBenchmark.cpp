// Benchmarks of the host scratch stack in steady state: after the first pass nothing is allocated.
#include "engine/foundation/GrowingMemoryStack.h"

#include "engine/foundation/MemStackFrame.h"
#include "tests/support/CountingHostAllocator.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint64_t kTag = 0xBE4C0002;
// One pass of a filter run on a 1024 × 1024 tile: a few planes, a list of row buffers, a transfer block.
constexpr uint64_t kPlaneBytes = 1024 * 1024 * sizeof(float);

void onePass(GrowingMemoryStack &stack) {
  MemStackFrame frame(&stack);
  for (int i = 0; i < 4; ++i) {
    float *rows = nullptr;
    float *weights = nullptr;
    float *plane = nullptr;
    frame.push(kTag, {{&rows, 4096 * sizeof(float)}, {&weights, 256 * sizeof(float)}, {&plane, kPlaneBytes}});
    benchmark::DoNotOptimize(plane);
  }
  benchmark::DoNotOptimize(frame.pushBlock(kPlaneBytes, kTag));
  frame.popAll();
}

void BM_GrowingMemoryStack_SteadyStatePass(benchmark::State &state) {
  CountingHostAllocator::install();
  GrowingMemoryStack stack;
  onePass(stack);
  HostAllocatorCounts afterFirst = CountingHostAllocator::counts();
  for (auto _ : state)
    onePass(stack);
  state.counters["bytes allocated after pass 1"] =
      static_cast<double>(CountingHostAllocator::counts().bytes - afterFirst.bytes);
}
BENCHMARK(BM_GrowingMemoryStack_SteadyStatePass);

void BM_GrowingMemoryStack_PushPop(benchmark::State &state) {
  CountingHostAllocator::install();
  GrowingMemoryStack stack;
  stack.push(4096, kTag); // the first pass takes the block
  stack.pop();
  HostAllocatorCounts afterFirst = CountingHostAllocator::counts();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stack.push(4096, kTag));
    stack.pop();
  }
  state.counters["bytes allocated after pass 1"] =
      static_cast<double>(CountingHostAllocator::counts().bytes - afterFirst.bytes);
}
BENCHMARK(BM_GrowingMemoryStack_PushPop);

} // namespace
