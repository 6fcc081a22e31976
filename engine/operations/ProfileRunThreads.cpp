// The thread patterns of the profile runs.
#include "engine/operations/ProfileRunThreads.h"

#include "engine/foundation/SpinSemaphore.h"
#include "engine/foundation/SystemInfo.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// Runs profile steps on engine worker threads in two patterns. In the shared one the calling
// thread is a runner too, and every runner calls the same step; in the limited one each record is
// a separate job and a semaphore bounds how many run at once. Both register started workers in the
// engine's slots, join them before returning, and only then rethrow a failure.
EngineWorkerThread *makeWorker(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step,
                               void *record, GrowingMemoryStack *stack) {
  auto *worker = new EngineWorkerThread;
  worker->mode = mode;
  worker->engine = &engine;
  worker->memoryStack = stack;
  worker->step = step;
  worker->stepRecord = record;
  return worker;
}

/// A job with the semaphore count its worker gives back.
struct LimitedJob {
  EngineWorkerThread::StepFunction step;
  void *record;
  SpinSemaphore *semaphore;
};

bool runLimitedJob(void *record, GrowingMemoryStack *stack) {
  auto *job = static_cast<LimitedJob *>(record);
  struct Release {
    SpinSemaphore *semaphore;
    // Released by a destructor so that a step that throws still gives its count back; otherwise
    // the caller could wait forever in acquire.
    ~Release() { semaphore->release(); }
  } release{job->semaphore};
  return job->step(job->record, stack);
}

} // namespace

// The extra one is the calling thread, which needs a stack but no worker slot. m_stacks reads
// m_count, so m_count must be declared first.
ProfileStacks::ProfileStacks()
    : m_count(std::clamp<int64_t>(profilingThreadCount(), 1, kWorkerSlots + 1)),
      m_stacks(std::make_unique<GrowingMemoryStack[]>(size_t(m_count))) {}

// With 8 stacks, 3 items give 3 runners, 20 give 8, and 0 still give 1, the caller.
int64_t ProfileStacks::runnersFor(int64_t items) const {
  return std::clamp<int64_t>(items, 1, m_count);
}

bool ProfileStacks::runShared(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step, void *record,
                              int64_t items) {
  const int64_t runners = runnersFor(items);
  std::vector<void *> records(size_t(runners), record);
  return runSharedSteps(engine, mode, step, records.data(), m_stacks.get(), runners);
}

bool runSharedSteps(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step, void *const *records,
                    GrowingMemoryStack *stacks, int64_t runners) {
  const int64_t n = std::clamp<int64_t>(runners, 1, kWorkerSlots + 1);
  int64_t started = 0;
  for (int64_t k = 1; k < n; ++k) {
    EngineWorkerThread *worker = makeWorker(engine, mode, step, records[k], stacks + k);
    if (worker->start() != 0) {
      delete worker;
      // Records from k on then get no runner, so steps must draw their work from a shared pool.
      break;
    }
    engine.workers[started++] = worker;
  }
  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = step(records[0], stacks);
  } catch (...) {
    failure = std::current_exception();
  }
  // The join stands before && so that it happens even when the caller's own step returned false.
  ok = joinEngineWorkers(engine, started, failure) && ok;
  if (failure)
    std::rethrow_exception(failure);
  return ok;
}

bool runLimitedJobs(NoiseEngine &engine, int32_t mode, EngineWorkerThread::StepFunction step, void *const *records,
                    GrowingMemoryStack *stacks, int64_t count) {
  const int64_t n = std::clamp<int64_t>(count, 0, kWorkerSlots);
  SpinSemaphore semaphore;
  semaphore.init(profilingThreadCount());
  // Sized once, since workers hold pointers to the elements.
  std::vector<LimitedJob> jobs(static_cast<size_t>(n));
  int64_t started = 0;
  bool ok = true;
  std::exception_ptr failure;
  for (int64_t k = 0; k < n; ++k) {
    jobs[size_t(k)] = {step, records[k], &semaphore};
    // Taken before the start; the job itself releases it, on whichever thread it runs.
    semaphore.acquire();
    EngineWorkerThread *worker = makeWorker(engine, mode, &runLimitedJob, &jobs[size_t(k)], stacks + k);
    if (worker->start() == 0) {
      engine.workers[started++] = worker;
      continue;
    }
    delete worker;
    try {
      ok = runLimitedJob(&jobs[size_t(k)], stacks + k) && ok;
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  ok = joinEngineWorkers(engine, started, failure) && ok;
  // Only after the join, as running jobs still release it.
  semaphore.destroy();
  if (failure)
    std::rethrow_exception(failure);
  return ok;
}
