// The benchmark thread, its runner and the registry that carries a benchmark's log to its runners.
#include "ui/preferences/BenchmarkRunner.h"

#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZIStatic.h"
#include "host/core/StringConversion.h"
#include "task/ZEThread.h"
#include "ui/preferences/Benchmark.h"

#include <string>

namespace {

using RunnerMap = QMultiMap<Benchmark *, BenchmarkRunner *>;
// Maps a benchmark to the runners that show its log. One benchmark can have several runners, hence
// the multi-map, and a runner without a benchmark is filed under the null key, so registering and
// unregistering pair up in that case too.
ZIStatic<RunnerMap> benchmarkRunnerRegistry(kStaticRunningBenchmarks);
ZIStatic<ZICommonCriticalSection> benchmarkRunnerRegistryLock(kStaticRunningBenchmarksLock);

void registerRunner(Benchmark *benchmark, BenchmarkRunner *runner) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  benchmarkRunnerRegistry.get()->insert(benchmark, runner);
}

// Returns a list copied under the lock, so callers walk it with the lock released. The walk in
// `onThreadFinished` emits log messages, and a slot may create or rebind a runner, which takes
// this lock.
QList<BenchmarkRunner *> runnersOf(Benchmark *benchmark) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  return benchmarkRunnerRegistry.get()->values(benchmark);
}

// Removes the exact pair, so other runners of the same benchmark stay registered.
void unregisterRunner(Benchmark *benchmark, BenchmarkRunner *runner) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  benchmarkRunnerRegistry.get()->remove(benchmark, runner);
}

} // namespace

// The stack size counts when the thread starts, so it has to be set before `start`.
BenchmarkThread::BenchmarkThread(BenchmarkRunner *runner, int mode) : QThread(runner), m_runner(runner), m_mode(mode) {
  setStackSize(kStackBytes);
}

// Runs on the new thread. It may read the runner's benchmark and mode without a lock because both
// setters refuse to change them while `m_thread` is set.
void BenchmarkThread::run() {
  if (Benchmark *benchmark = m_runner->m_benchmark) {
    if (m_mode == kMeasure)
      benchmark->measure();
    else
      benchmark->detectBestCombination(forwardBenchmarkLog, kBenchmarkDetectionTitle, m_runner->m_mode);
    // Read once the work has returned: a stop requested by then means no result is due, and the
    // runner reports just `stopped`.
    m_resultDue = !benchmark->stopRequested.load();
    m_gpuError = benchmark->gpuErrorOccurred.load();
  }
  // Has to stay last, since the two flags above are plain bools that this store publishes.
  m_ended.store(true, std::memory_order_release);
}

namespace {

// How often the log of a running thread reaches the interface: often enough to read as it comes.
constexpr int kLogIntervalMs = 25;

} // namespace

BenchmarkRunner::BenchmarkRunner(QObject *parent, Benchmark *benchmark) : QObject(parent), m_benchmark(benchmark) {
  m_logTimer.setInterval(kLogIntervalMs);
  connect(&m_logTimer, &QTimer::timeout, this, &BenchmarkRunner::onLogQueued);
  registerRunner(m_benchmark, this);
}

// Cancelling comes before waiting, or the wait would last as long as the benchmark. Unregistering
// comes last, because the end of the thread looks this runner up in the registry to deliver its
// remaining log.
BenchmarkRunner::~BenchmarkRunner() {
  if (m_thread != nullptr) {
    if (m_benchmark != nullptr)
      m_benchmark->cancel();
    waitForThread();
  }
  unregisterRunner(m_benchmark, this);
}

void BenchmarkRunner::setBenchmark(Benchmark *benchmark) {
  if (m_thread != nullptr)
    return;
  // The entry is found by its old benchmark, so it must go before `m_benchmark` changes.
  unregisterRunner(m_benchmark, this);
  m_benchmark = benchmark;
  registerRunner(m_benchmark, this);
}

void BenchmarkRunner::start(int threadMode) {
  if (m_thread != nullptr || m_benchmark == nullptr)
    return;
  auto *thread = new BenchmarkThread(this, threadMode);
  // The thread emits `finished` itself while the runner lives on the interface thread, so the slot
  // is queued until that thread's event loop gets to it.
  connect(thread, &QThread::finished, this, &BenchmarkRunner::onThreadFinished);
  m_thread = thread;
  // Every runner of the benchmark receives the log, not only the one that runs it.
  for (BenchmarkRunner *runner : runnersOf(m_benchmark))
    runner->m_logTimer.start();
  thread->start(QThread::InheritPriority);
}

void BenchmarkRunner::measure() {
  start(BenchmarkThread::kMeasure);
}

// The mode is stored before the start because the new thread reads it. The check keeps a second
// call from changing the mode under a running detection.
void BenchmarkRunner::detectBestParameters(int mode) {
  if (m_thread != nullptr)
    return;
  m_mode = mode;
  start(BenchmarkThread::kDetect);
}

void BenchmarkRunner::waitForThread() {
  // Delivers the queued onThreadFinished, which deletes the thread; one not delivered yet runs here.
  QThread *thread = m_thread;
  terminateThreadAndWait(thread, nullptr);
  // `onThreadFinished` clears `m_thread`, so a pointer still set means the end has not been
  // handled.
  if (m_thread != nullptr)
    onThreadFinished();
}

void BenchmarkRunner::stop(bool wait) {
  if (m_thread == nullptr)
    return;
  if (m_benchmark != nullptr)
    m_benchmark->cancel();
  if (wait)
    waitForThread();
}

void BenchmarkRunner::onThreadFinished() {
  auto *thread = static_cast<BenchmarkThread *>(m_thread);
  if (thread == nullptr)
    return;
  // `finished` is emitted shortly before the thread really ends, and a QThread must not be deleted
  // while it runs.
  thread->wait();
  while (!thread->hasEnded())
    QThread::yieldCurrentThread();
  const bool resultDue = thread->resultDue();
  const bool gpuError = thread->gpuErrorOccurred();
  const bool measuring = thread->mode() == BenchmarkThread::kMeasure;
  delete thread;
  // Cleared before any signal goes out, so slots find `isRunning()` false and may start the next
  // run.
  m_thread = nullptr;
  // Log pieces the thread wrote last come before its result.
  for (BenchmarkRunner *runner : runnersOf(m_benchmark)) {
    runner->onLogQueued();
    // A runner with a thread of its own still needs its timer; the others stop theirs.
    if (!runner->isRunning())
      runner->m_logTimer.stop();
  }
  if (resultDue) {
    if (measuring)
      emit measured(gpuError);
    else
      emit bestParametersDetected(gpuError);
  }
  emit stopped();
}

void BenchmarkRunner::queueLog(const std::string &text, bool endCurrentLine) {
  std::lock_guard<std::mutex> guard(m_logLock);
  m_pendingLog.emplace_back(text, endCurrentLine);
}

// Takes the pieces in one swap and emits them after releasing the lock, so slow slots do not hold
// up the benchmark thread.
void BenchmarkRunner::onLogQueued() {
  std::vector<std::pair<std::string, bool>> pieces;
  {
    std::lock_guard<std::mutex> guard(m_logLock);
    pieces.swap(m_pendingLog);
  }
  for (const auto &piece : pieces)
    emit logMessage(toQString(piece.first), piece.second);
}

// Keeps the registry locked through the loop: a runner being destroyed has to unregister first and
// so cannot vanish while text is queued to it. `m_logLock` is taken inside this lock, an order
// other code must not reverse.
void forwardBenchmarkLog(Benchmark *benchmark, const std::string &text, bool endCurrentLine) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  const auto runners = benchmarkRunnerRegistry.get()->values(benchmark);
  for (BenchmarkRunner *runner : runners)
    runner->queueLog(text, endCurrentLine);
}

int registeredBenchmarkRunnerCount(Benchmark *benchmark) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  return benchmarkRunnerRegistry.get()->count(benchmark);
}
