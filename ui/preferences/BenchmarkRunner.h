// The benchmark's thread and the interface-thread object that starts it, stops it and reports.
#pragma once

#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QThread>

#include <string>

class Benchmark;
class BenchmarkRunner;

/// Runs one measurement (mode 2) or one detection (mode 1) of its runner's benchmark.
class BenchmarkThread : public QThread {
public:
  static constexpr uint32_t kStackBytes = 1179648;
  static constexpr int kDetect = 1;
  static constexpr int kMeasure = 2;

  BenchmarkThread(BenchmarkRunner *runner, int mode);

protected:
  void run() override;

private:
  BenchmarkRunner *m_runner;
  int m_mode;
};

/// Starts and stops a benchmark's thread on the interface thread and passes its outcome and log on.
/// Does not own the benchmark; its owner destroys the runner first (the destructor cancels and
/// waits). At most one thread at a time. Interface thread only; the signals other than `stopped`
/// come from the benchmark thread.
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

private:
  friend class BenchmarkThread;
  void start(int threadMode);
  void waitForThread();

  int m_mode = 0;
  Benchmark *m_benchmark;
  QThread *m_thread = nullptr;
};

/// The log function of detections: every runner of `benchmark` emits `logMessage` with the text.
void forwardBenchmarkLog(Benchmark *benchmark, const std::string &text, bool endCurrentLine);
/// Runners per benchmark (tests read it).
int registeredBenchmarkRunnerCount(Benchmark *benchmark);
