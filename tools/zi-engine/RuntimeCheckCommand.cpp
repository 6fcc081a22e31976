// zi-engine runtime-check: worker threads run scratch-stack passes over counting host callbacks;
// after the first pass every push must find a cached block.
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/foundation/ZIThread.h"
#include "tests/support/CountingHostAllocator.h"
#include "tools/zi-engine/Command.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/// One worker's pass: 12 pushes of every kind and varied sizes, each buffer written in full, then
/// 12 pops. The sizes are the same in every pass, as in a run's passes over equal tiles.
class StackPassThread final : public ZIThread {
public:
  StackPassThread(GrowingMemoryStack &stack, int64_t worker) : m_stack(stack), m_worker(worker) {}
  ~StackPassThread() override { join(); }

  void run() override {
    // Workers differ by a few cache lines so that their blocks are not all alike.
    const uint64_t extra = static_cast<uint64_t>(m_worker) * 96;
    const uint64_t kTag = 0x7a720000; // this tool's place in an out-of-memory alert
    int pushes = 0;
    for (uint64_t size : {64u, 1000u, 65536u, 7u, 300000u, 4096u}) {
      fill(m_stack.push(size + extra, kTag + pushes), size + extra);
      ++pushes;
    }
    for (uint64_t size : {4096u, 1048576u}) {
      fill(m_stack.pushTransfer(size + extra, kTag + pushes), size + extra);
      ++pushes;
    }
    for (uint64_t size : {100u, 20000u}) {
      char *first = nullptr;
      char *empty = nullptr;
      char *second = nullptr;
      m_stack.pushList(kTag + pushes, {{&first, size + extra}, {&empty, 0}, {&second, 2 * size}});
      fill(first, size + extra);
      fill(second, 2 * size);
      ++pushes;
    }
    for (uint64_t size : {12000u, 33u}) {
      fill(m_stack.push(size + extra, kTag + pushes), size + extra);
      ++pushes;
    }
    for (int i = 0; i < pushes; ++i) {
      m_stack.pop();
    }
  }

private:
  // Writing every byte lets the address sanitizer check each block's whole size.
  static void fill(void *buffer, uint64_t size) { std::memset(buffer, 0x5a, size); }

  GrowingMemoryStack &m_stack;
  int64_t m_worker;
};

bool runRuntimeCheck(const ParsedArguments &args, ResultWriter &out) {
  const int64_t threads = args.integer("--threads", 8, 1, kMaxProcessorCount);
  const int64_t passes = args.integer("--passes", 10, 1, 100000);

  CountingHostAllocator::install();
  CountingHostAllocator::reset();
  std::vector<std::unique_ptr<GrowingMemoryStack>> stacks;
  for (int64_t i = 0; i < threads; ++i) {
    stacks.push_back(std::make_unique<GrowingMemoryStack>());
  }

  int64_t allocationsPass1 = 0;
  for (int64_t pass = 1; pass <= passes; ++pass) {
    std::vector<std::unique_ptr<StackPassThread>> workers;
    for (int64_t i = 0; i < threads; ++i) {
      workers.push_back(std::make_unique<StackPassThread>(*stacks[i], i));
      if (workers.back()->start() != 0) {
        throw std::runtime_error("could not start worker thread " + std::to_string(i));
      }
    }
    for (const std::unique_ptr<StackPassThread> &worker : workers) {
      worker->join();
    }
    if (pass == 1) {
      allocationsPass1 = CountingHostAllocator::counts().allocations;
    }
  }
  const int64_t allocationsAfterPass1 = CountingHostAllocator::counts().allocations - allocationsPass1;
  int64_t depthEnd = 0;
  for (const std::unique_ptr<GrowingMemoryStack> &stack : stacks) {
    depthEnd += stack->depth();
  }

  out.addInteger("threads", threads);
  out.addInteger("passes", passes);
  out.addInteger("host_allocations_pass_1", allocationsPass1);
  out.addInteger("host_allocations_after_pass_1", allocationsAfterPass1);
  out.addInteger("stack_depth_end", depthEnd);
  std::string fault;
  if (allocationsPass1 == 0) {
    fault = "the first pass did not reach the host callbacks";
  } else if (allocationsAfterPass1 != 0) {
    fault = "passes after the first allocated from the host";
  } else if (depthEnd != 0) {
    fault = "the stacks are not empty after the passes";
  }
  const bool ok = fault.empty();
  out.addResult(ok ? 0 : 1, ok ? "ok" : "failed");
  if (!ok) {
    out.addString("message", fault);
  }
  return ok;
}

const CommandRegistration kRuntimeCheck({"runtime-check", "[--threads N] [--passes N]",
                                         ArgumentRules{{"--threads", "--passes"}, {}, 0, false}, runRuntimeCheck});

} // namespace
