// The benchmark framework: timed filter passes of a test frame for one combination of processor
// threads and GPU devices, and the search for the fastest combination of a detection mode.
#pragma once

#include "engine/foundation/PreciseTimer.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "ui/preferences/BenchmarkCombination.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class Benchmark;
class ImageIO;

/// The log title of the program's detections: "Zolt Image <version> plug-in for Photoshop".
extern const char *const kBenchmarkDetectionTitle;

/// Receives the benchmark's log piece by piece; `endCurrentLine` true completes the current line.
using BenchmarkLogFunction = void (*)(Benchmark *benchmark, const std::string &text, bool endCurrentLine);

/// The frame new benchmarks start from; the last destroyed benchmark leaves its own here.
/// Interface thread only.
struct BenchmarkTestFrame {
  int32_t imageType = 0;
  int64_t width = 1600;
  int64_t height = 1600;
  bool interlaced = false;
  /// Set by `setBenchmarkTestFrame`; the editor window clears it when it opens.
  bool set = false;
};
extern BenchmarkTestFrame defaultTestFrame;

/// Takes the default test frame from an image: its sample type and size (the height doubled for
/// field modes 1 and 2), each side at most 1600; sets the "set" flag.
void setBenchmarkTestFrame(const ImageIO &image);
void clearBenchmarkTestFrameFlag();
bool isBenchmarkTestFrameSet();

/// Measures filter speed in megapixels per second. Owns its engine, profile and preset; a concrete
/// benchmark supplies the test data and the passes. `measure` and `detectBestCombination` run on
/// one thread (the benchmark thread) and change the process-wide thread count and GPU settings for
/// their duration, restoring them on every path. `cancel` and `totalProgress` may be called from
/// another thread meanwhile; everything else only while idle.
class Benchmark {
public:
  /// `clock` times the passes and the stabilisation (tests script it).
  Benchmark(int32_t kind, bool richText, PreciseClockSource clock = monotonicMicroseconds);
  virtual ~Benchmark();
  Benchmark(const Benchmark &) = delete;
  Benchmark &operator=(const Benchmark &) = delete;

  /// Megapixels of one pass's test frame.
  virtual float frameMegapixels() const = 0;
  /// Sets up the engine and, with a log function, writes the log header; a concrete benchmark calls
  /// this first, then builds its test data.
  virtual void prepare(BenchmarkLogFunction log, const char *title);
  virtual void releaseTestData() {}
  virtual void runPass() = 0;
  virtual int64_t warmupPassCount(bool usesGpu) const = 0;
  /// All passes of a combination, warm-up included.
  virtual int64_t passCount(bool usesGpu) const = 0;
  /// The running pass's share done: the engine's progress counter.
  virtual float passProgress() const;
  virtual void resetFrameSize() {}
  virtual std::string speedText(float speed) const = 0;
  /// `presetValue` is the preset's 32-bit value at bytes 208..211.
  virtual std::string resultText(const std::string &speed, int64_t frameWidth, int64_t frameHeight, bool interlaced,
                                 int32_t imageType, int32_t presetValue) const = 0;
  /// HTML while `richText` is set, else plain text.
  virtual std::string settingsDescription(bool detailed, bool beginner) const = 0;
  /// Logical processors the enumeration runs up to (tests pretend other machines).
  virtual int64_t logicalProcessors() const;

  // Setters: ignored while a run is active.
  void setImageType(int32_t type);
  /// Sides below 1 are ignored.
  void setFrameSize(int64_t width, int64_t height);
  void setInterlaced(bool on);
  void setFilterParams(const UserFilterParameters &params);
  void setCombination(const BenchmarkCombination &value);
  void frameSize(int64_t &width, int64_t &height) const {
    width = frameWidth;
    height = frameHeight;
  }
  const UserFilterParameters &filterParameters() const { return filterParams; }
  const BenchmarkCombination &currentCombination() const { return combination; }
  bool isActive() const { return activity.load(std::memory_order_relaxed) != 0; }

  /// One measurement of `combination`: afterwards `resultSpeed` and `gpuErrorOccurred`.
  void measure();
  /// The search of mode 0..3: afterwards `bestCombination`, `resultSpeed` and `gpuErrorOccurred`.
  void detectBestCombination(BenchmarkLogFunction log, const char *title, int32_t mode);
  /// Any thread: ends the active run early.
  void cancel();
  /// Any thread: 0..1 of the active run, 0 when idle.
  float totalProgress() const;
  /// Combinations of `mode` that get a stabilisation; computed once per mode per process.
  int64_t stabilizationPassCount(int32_t mode) const;

  // Read by the callers directly.
  const int32_t kind;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> gpuErrorOccurred{false};
  BenchmarkCombination savedCombination;
  BenchmarkCombination bestCombination;

protected:
  NoiseEngine engine;
  DeviceNoiseProfile profile;
  UserFilterParameters filterParams;
  std::atomic<int64_t> finishedPasses{0};
  std::atomic<bool> passRunning{false};
  BenchmarkCombination combination;

public:
  std::atomic<float> resultSpeed{0.0f};

protected:
  std::atomic<int32_t> activity{0};
  std::atomic<int32_t> detectMode{0};
  std::atomic<bool> stabilizing{false};
  std::atomic<float> stabilizeProgress{0.0f};

public:
  int32_t imageType = 0;
  int64_t frameWidth = 1600;
  int64_t frameHeight = 1600;
  bool interlaced = false;
  bool richText = false;

protected:
  void log(BenchmarkLogFunction function, const std::string &text, bool endCurrentLine);

private:
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kDetecting = 1;
  static constexpr int32_t kMeasuring = 2;

  void measureCombination();
  void stabilizeSpeed();
  void findBestCombination(BenchmarkLogFunction logFunction, const char *title);
  /// Thread count and GPU settings of `value`; false when the GPU layer refuses them.
  bool applyCombination(const BenchmarkCombination &value);
  void saveCurrentCombination();
  void restoreSavedCombination();
  /// Passes `first` .. `passes` - 1, or all counted done when a GPU error came before them; the speeds
  /// of those from `warm` on, in order. Ends at a stop or a GPU error, the rest counted done.
  std::vector<float> runPasses(int64_t first, int64_t passes, int64_t warm);
  /// One timed pass: true with its speed, false at a stop or a GPU error.
  bool runTimedPass(float &speed);
  /// Whether a combination of this search gets a stabilisation before its passes.
  static bool stabilizes(const BenchmarkCombination &value);
  bool engineGpuError() const { return engine.gpuErrorFlag.load(std::memory_order_relaxed) != 0; }
  bool skipFirstPass() const;

  PreciseClockSource m_clock;
};
