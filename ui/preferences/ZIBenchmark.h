// The program's benchmark: the user's preset on a synthetic frame of pseudo-random noise.
#pragma once

#include "engine/foundation/Image.h"
#include "ui/preferences/Benchmark.h"

#include <atomic>
#include <cstdint>

/// State of the test image's generator, continued across runs so that each run gets new pixels.
extern std::atomic<uint32_t> testImageGeneratorState;

/// Filters a 1600 x 1600 8-bit frame of noise (an 389 x 389 tile repeated) with the preset it was
/// given. One timed pass per combination: one warm-up pass on the processor, two with GPUs. Owned
/// and driven as `Benchmark` says.
class ZIBenchmark : public Benchmark {
public:
  static constexpr int64_t kFrameSide = 1600;
  static constexpr int64_t kTileSide = 389;
  /// The profile is built from this corner of the test image.
  static constexpr int64_t kProfileSampleSide = 256;

  ZIBenchmark(int32_t kind, bool richText, PreciseClockSource clock = monotonicMicroseconds);
  ~ZIBenchmark() override;

  float frameMegapixels() const override;
  void prepare(BenchmarkLogFunction log, const char *title) override;
  void releaseTestData() override;
  void runPass() override;
  int64_t warmupPassCount(bool usesGpu) const override { return usesGpu ? 2 : 1; }
  int64_t passCount(bool usesGpu) const override { return usesGpu ? 3 : 2; }
  void resetFrameSize() override;
  std::string speedText(float speed) const override;
  std::string resultText(const std::string &speed, int64_t frameWidth, int64_t frameHeight, bool interlaced,
                         int32_t imageType, int32_t presetValue) const override;
  std::string settingsDescription(bool detailed, bool beginner) const override;

  /// The test frame of the last `prepare` (tests).
  const Image &testFrame() const { return testImage; }

private:
  void fillTestImage();
  std::string tableRow(const std::string &label, const std::string &value) const;
  std::string tableSubRow(const std::string &label, const std::string &value) const;
  std::string enabledText(bool enabled) const;
  std::string frequenciesText() const;

  Image testImage;
  Image outputImage;
};

extern const char *const qualityModeNames[3];
extern const char *const frequencyBandNames[5];
