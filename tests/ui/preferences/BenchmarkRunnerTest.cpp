// Tests of the benchmark runner: its thread, signal order, stop and wait, and the log registry.
#include "ui/preferences/BenchmarkRunner.h"

#include "engine/foundation/SystemInfo.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScriptedBenchmark.h"
#include "ui/preferences/Benchmark.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

/// Records a runner's signals in the order they arrive.
struct RunnerRecorder {
  // The context object is the receiver of each connection. Qt therefore runs the lambdas in the
  // recorder's own thread, and the lists need no lock although the runner works on another thread.
  explicit RunnerRecorder(BenchmarkRunner &runner) {
    QObject::connect(&runner, &BenchmarkRunner::measured, &context, [this](bool error) { events << (error ? "measured error" : "measured"); });
    QObject::connect(&runner, &BenchmarkRunner::bestParametersDetected, &context,
                     [this](bool error) { events << (error ? "detected error" : "detected"); });
    QObject::connect(&runner, &BenchmarkRunner::stopped, &context, [this] { events << "stopped"; });
    // A log line may come in several pieces. They gather in the current text until one arrives
    // with the end flag.
    QObject::connect(&runner, &BenchmarkRunner::logMessage, &context, [this](const QString &text, bool end) {
      current += text;
      if (end) {
        log << current;
        current.clear();
      }
    });
  }
  /// Ends the connections with the recorder, which may go before its runner.
  QObject context;
  QStringList events;
  QStringList log;
  QString current;
};

// The thread count is process-wide and runs change it, so each test puts it back.
class BenchmarkRunnerTest : public testing::Test {
protected:
  void SetUp() override { m_threads = processorThreadCount(); }
  void TearDown() override { setProcessorThreadCount(m_threads); }
  int64_t m_threads = 1;
};

TEST_F(BenchmarkRunnerTest, TwoRunnersOfOneBenchmarkEachReceiveTheWholeLog) {
  ScriptedBenchmark benchmark(2);
  BenchmarkRunner first(nullptr, &benchmark);
  BenchmarkRunner second(nullptr, &benchmark);
  RunnerRecorder a(first);
  RunnerRecorder b(second);
  EXPECT_EQ(registeredBenchmarkRunnerCount(&benchmark), 2);
  first.detectBestParameters(1);
  first.detectBestParameters(3); // ignored while running
  // Spinning the event loop delivers the signals queued from the runner's thread. A plain wait
  // would leave the recorders empty.
  ASSERT_TRUE(spinUntil([&] { return !first.isRunning(); }));
  EXPECT_EQ(a.events, QStringList({"detected", "stopped"}));
  EXPECT_TRUE(b.events.isEmpty());
  ASSERT_FALSE(a.log.isEmpty());
  // The log goes to each runner registered for the benchmark, while result signals go just to the
  // runner that was started.
  EXPECT_EQ(a.log, b.log);
  EXPECT_EQ(a.log.first(), QString(kBenchmarkDetectionTitle) + " (Linux)");
  EXPECT_EQ(a.log.first(), "Zolt Image 8.6.2 plug-in for Photoshop (Linux)");
  EXPECT_EQ(a.log.last(), "Best combination: 1 core");
  // Still 1: the ignored call must not leave its mode behind.
  EXPECT_EQ(first.detectionMode(), 1);

  second.measure();
  ASSERT_TRUE(spinUntil([&] { return !second.isRunning(); }));
  EXPECT_EQ(b.events, QStringList({"measured", "stopped"}));
  EXPECT_GT(benchmark.resultSpeed.load(), 0.0f);
}

TEST_F(BenchmarkRunnerTest, ABenchmarkHandedOverLaterReachesOnlyItsNewRunner) {
  ScriptedBenchmark old(2);
  ScriptedBenchmark later(2);
  {
    BenchmarkRunner runner(nullptr, &old);
    RunnerRecorder recorder(runner);
    runner.setBenchmark(&later);
    EXPECT_EQ(registeredBenchmarkRunnerCount(&old), 0);
    EXPECT_EQ(registeredBenchmarkRunnerCount(&later), 1);
    runner.detectBestParameters(1);
    ASSERT_TRUE(spinUntil([&] { return !runner.isRunning(); }));
    // Mode 1 tries one and then two cores, with two passes each, which makes four.
    EXPECT_EQ(later.passesRun.load(), 4);
    EXPECT_EQ(old.passesRun.load(), 0);
    EXPECT_FALSE(recorder.log.isEmpty());
  }
  EXPECT_EQ(registeredBenchmarkRunnerCount(&later), 0);
}

TEST_F(BenchmarkRunnerTest, StopAndDestructionWaitForTheThread) {
  ScriptedBenchmark benchmark(2);
  // Set on the runner's thread and polled on the test's, hence atomic.
  std::atomic<bool> inPass{false};
  // A pass that runs until the run is cancelled, as a long filter run would.
  benchmark.script = [&](int64_t, int64_t, int64_t) {
    inPass = true;
    while (!benchmark.stopRequested.load())
      std::this_thread::yield();
    return ScriptedPass();
  };
  {
    BenchmarkRunner runner(nullptr, &benchmark);
    RunnerRecorder recorder(runner);
    runner.measure();
    // Waiting until the pass has begun makes sure that stop() interrupts real work and not a run
    // that has yet to start.
    while (!inPass)
      std::this_thread::yield();
    // With true, stop() returns after the thread has ended, so the state can be checked at once.
    runner.stop(true);
    EXPECT_FALSE(runner.isRunning());
    // Cancelled: no result signal, only the end.
    EXPECT_EQ(recorder.events, QStringList({"stopped"}));
    EXPECT_FALSE(benchmark.isActive());

    // Without this reset the wait below would see the first run's value and the destructor might
    // act before the second run has begun.
    inPass = false;
    runner.detectBestParameters(1);
    while (!inPass)
      std::this_thread::yield();
  } // the destructor cancels and waits
  EXPECT_FALSE(benchmark.isActive());
  EXPECT_EQ(registeredBenchmarkRunnerCount(&benchmark), 0);
  // Detection switches the thread count for its combinations. A cancelled run has to undo that
  // too.
  EXPECT_EQ(processorThreadCount(), m_threads);
}

} // namespace
