// The benchmark thread, its runner and the registry that carries a benchmark's log to its runners.
#include "ui/preferences/BenchmarkRunner.h"

#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZIStatic.h"
#include "host/StringConversion.h"
#include "task/ZEThread.h"
#include "ui/preferences/Benchmark.h"

#include <string>

namespace {

using RunnerMap = QMultiMap<Benchmark *, BenchmarkRunner *>;
ZIStatic<RunnerMap> benchmarkRunnerRegistry(kStaticRunningBenchmarks);
ZIStatic<ZICommonCriticalSection> benchmarkRunnerRegistryLock(kStaticRunningBenchmarksLock);

void registerRunner(Benchmark *benchmark, BenchmarkRunner *runner) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  benchmarkRunnerRegistry.get()->insert(benchmark, runner);
}

void unregisterRunner(Benchmark *benchmark, BenchmarkRunner *runner) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  benchmarkRunnerRegistry.get()->remove(benchmark, runner);
}

} // namespace

BenchmarkThread::BenchmarkThread(BenchmarkRunner *runner, int mode) : QThread(runner), m_runner(runner), m_mode(mode) {
  setStackSize(kStackBytes);
}

void BenchmarkThread::run() {
  Benchmark *benchmark = m_runner->m_benchmark;
  if (benchmark == nullptr)
    return;
  if (m_mode == kMeasure) {
    benchmark->measure();
    if (!benchmark->stopRequested.load())
      emit m_runner->measured(benchmark->gpuErrorOccurred.load());
  } else {
    benchmark->detectBestCombination(forwardBenchmarkLog, kBenchmarkDetectionTitle, m_runner->m_mode);
    if (!benchmark->stopRequested.load())
      emit m_runner->bestParametersDetected(benchmark->gpuErrorOccurred.load());
  }
}

BenchmarkRunner::BenchmarkRunner(QObject *parent, Benchmark *benchmark) : QObject(parent), m_benchmark(benchmark) {
  registerRunner(m_benchmark, this);
}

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
  unregisterRunner(m_benchmark, this);
  m_benchmark = benchmark;
  registerRunner(m_benchmark, this);
}

void BenchmarkRunner::start(int threadMode) {
  if (m_thread != nullptr || m_benchmark == nullptr)
    return;
  auto *thread = new BenchmarkThread(this, threadMode);
  connect(thread, &QThread::finished, this, &BenchmarkRunner::onThreadFinished);
  m_thread = thread;
  thread->start(QThread::InheritPriority);
}

void BenchmarkRunner::measure() {
  start(BenchmarkThread::kMeasure);
}

void BenchmarkRunner::detectBestParameters(int mode) {
  if (m_thread != nullptr)
    return;
  m_mode = mode;
  start(BenchmarkThread::kDetect);
}

void BenchmarkRunner::waitForThread() {
  // Delivers the queued onThreadFinished, which deletes the thread; a thread still here was not ended
  // through it (the queued call went elsewhere) and is deleted now.
  QThread *thread = m_thread;
  terminateThreadAndWait(thread, nullptr);
  if (m_thread != nullptr) {
    delete m_thread;
    m_thread = nullptr;
  }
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
  if (m_thread == nullptr)
    return;
  m_thread->wait();
  delete m_thread;
  m_thread = nullptr;
  emit stopped();
}

void forwardBenchmarkLog(Benchmark *benchmark, const std::string &text, bool endCurrentLine) {
  const QString message = toQString(text);
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  const auto runners = benchmarkRunnerRegistry.get()->values(benchmark);
  for (BenchmarkRunner *runner : runners)
    emit runner->logMessage(message, endCurrentLine);
}

int registeredBenchmarkRunnerCount(Benchmark *benchmark) {
  ZICriticalSectionGuard guard(*benchmarkRunnerRegistryLock.get());
  return benchmarkRunnerRegistry.get()->count(benchmark);
}
