// A benchmark whose passes take scripted times on a scripted clock, for tests of the framework and of
// the windows that drive it.
#pragma once

#include "ui/preferences/Benchmark.h"

#include <atomic>
#include <functional>
#include <vector>

/// What one scripted pass does.
struct ScriptedPass {
  int64_t microseconds = 100000;
  bool gpuError = false;
  /// Cancels the run from inside the pass, as a user's Stop would.
  bool stop = false;
};

/// Passes advance a process-wide scripted clock instead of filtering; the enumeration runs over
/// `logical` pretend processors. `totalProgress` is sampled before and after every pass. One thread
/// runs it at a time, as `Benchmark` says.
class ScriptedBenchmark : public Benchmark {
public:
  /// Per pass: its number in the run from 0, the thread count and enabled device count in force.
  using Script = std::function<ScriptedPass(int64_t pass, int64_t threads, int64_t devices)>;

  explicit ScriptedBenchmark(int64_t logicalCount = 4, int32_t kind = 1, bool richText = false);

  float frameMegapixels() const override { return megapixels; }
  void runPass() override;
  int64_t warmupPassCount(bool usesGpu) const override { return usesGpu ? warmWithGpu : warmWithoutGpu; }
  int64_t passCount(bool usesGpu) const override { return usesGpu ? passesWithGpu : passesWithoutGpu; }
  std::string speedText(float speed) const override;
  std::string resultText(const std::string &speed, int64_t, int64_t, bool, int32_t, int32_t) const override {
    return speed;
  }
  std::string settingsDescription(bool detailed, bool beginner) const override;
  int64_t logicalProcessors() const override { return logical; }

  /// The scripted clock in microseconds.
  static int64_t now();

  Script script;
  int64_t logical;
  int64_t warmWithoutGpu = 1;
  int64_t warmWithGpu = 2;
  int64_t passesWithoutGpu = 2;
  int64_t passesWithGpu = 3;
  float megapixels = 1.0f;
  std::atomic<int64_t> passesRun{0};
  std::vector<float> progressSamples;
};
