// The benchmark's thread and the interface-thread object that starts it, stops it and reports.
#pragma once

#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Benchmark;
class BenchmarkRunner;

/// Runs one measurement (mode 2) or one detection (mode 1) of its runner's benchmark.
class BenchmarkThread : public QThread {
public:
  static constexpr uint32_t kStackBytes = 1179648;
  static constexpr int kDetect = 1;
  static constexpr int kMeasure = 2;

  BenchmarkThread(BenchmarkRunner *runner, int mode);

  int mode() const { return m_mode; }
  /// After the run's end (`hasEnded`): whether a result signal is due, and its GPU-error flag.
  bool resultDue() const { return m_resultDue; }
  bool gpuErrorOccurred() const { return m_gpuError; }
  /// Set (release) as the run's last action; read (acquire) by the runner after `wait()`, which the
  /// checkers cannot see through.
  bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

protected:
  void run() override;

private:
  BenchmarkRunner *m_runner;
  int m_mode;
  bool m_resultDue = false;
  bool m_gpuError = false;
  std::atomic<bool> m_ended{false};
};

/// Starts and stops a benchmark's thread on the interface thread and passes its outcome and log on.
/// Does not own the benchmark; its owner destroys the runner first (the destructor cancels and
/// waits). At most one thread at a time. Interface thread only, and every signal is emitted there:
/// the log lines in order as the benchmark thread writes them, then the result, then `stopped`.
class BenchmarkRunner : public QObject {
  Q_OBJECT
public:
  BenchmarkRunner(QObject *parent, Benchmark *benchmark);
  ~BenchmarkRunner() override;

  Benchmark *benchmark() const { return m_benchmark; }
  /// Hands the runner its benchmark after construction; ignored while a thread runs.
  void setBenchmark(Benchmark *benchmark);
  void measure();
  void detectBestParameters(int mode);
  /// Cancels a running thread; with `wait` also waits for it and delivers its end (so receivers' slots
  /// may run inside this call).
  void stop(bool wait);
  bool isRunning() const { return m_thread != nullptr; }
  int detectionMode() const { return m_mode; }

signals:
  void bestParametersDetected(bool gpuErrorOccurred);
  void measured(bool gpuErrorOccurred);
  void stopped();
  void logMessage(QString message, bool endCurrentLine);

private slots:
  void onThreadFinished();
  void onLogQueued();

private:
  friend class BenchmarkThread;
  friend void forwardBenchmarkLog(Benchmark *, const std::string &, bool);
  void start(int threadMode);
  void waitForThread();
  /// Any thread: keeps a log piece for the interface thread, which `onLogQueued` emits.
  void queueLog(const std::string &text, bool endCurrentLine);

  int m_mode = 0;
  Benchmark *m_benchmark;
  QThread *m_thread = nullptr;
  /// Takes the queued log to the interface thread while a thread runs: the benchmark thread posts no
  /// events of its own, whose hand-over the thread checker cannot follow.
  QTimer m_logTimer;
  std::mutex m_logLock;
  // Byte strings: toolkit strings share their buffers through counts the thread checker cannot see.
  std::vector<std::pair<std::string, bool>> m_pendingLog;
};

/// The log function of detections: every runner of `benchmark` emits `logMessage` with the text.
/// Any thread.
void forwardBenchmarkLog(Benchmark *benchmark, const std::string &text, bool endCurrentLine);
/// Runners per benchmark (tests read it).
int registeredBenchmarkRunnerCount(Benchmark *benchmark);
