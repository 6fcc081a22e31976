// The thread patterns of the profile runs: runners sharing a work set, single jobs under a
// semaphore, and the runners' stacks kept from pass to pass.
#pragma once

#include "engine/operations/FilterRuns.h"

#include <cstdint>
#include <memory>

/// Scratch stacks for the runners of one profile operation's passes, one per runner: a later pass
/// reuses the blocks an earlier pass grew instead of faulting fresh memory in on every thread. Made
/// and used by the operation's thread; runner k uses only stack k. The blocks go with the object.
class ProfileStacks {
public:
  /// One stack per profile thread (at least one, at most one per runner slot).
  ProfileStacks();
  int64_t count() const { return m_count; }
  GrowingMemoryStack *get() { return m_stacks.get(); }
  /// Runners of a pass over `items` items: one per item at most, at least one, within the stacks.
  int64_t runnersFor(int64_t items) const;
  /// runSharedSteps with runnersFor(items) runners on these stacks, every runner with `record`
  /// (a pass whose runners share one item counter).
  bool runShared(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step, void *record,
                 int64_t items);

private:
  int64_t m_count;
  std::unique_ptr<GrowingMemoryStack[]> m_stacks;
};

/// Runs `step` on `runners` runners: workers 1..runners-1 on their own threads in `mode` with
/// records[k] and stacks[k], the caller with records[0] and stacks[0]. A worker that cannot start
/// leaves its share to the others. Every worker is joined before the result or an exception leaves;
/// true when every started runner's step returned true.
bool runSharedSteps(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step, void *const *records,
                    GrowingMemoryStack *stacks, int64_t runners);

/// Runs `count` jobs, job k on its own worker in `mode` with records[k] and stacks[k], while the
/// caller waits. Before starting each worker the caller takes one count of a semaphore limited to
/// the profile thread count; the worker gives it back when its job is done. A job whose thread
/// cannot start runs on the caller. True when every job returned true.
bool runLimitedJobs(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step, void *const *records,
                    GrowingMemoryStack *stacks, int64_t count);
