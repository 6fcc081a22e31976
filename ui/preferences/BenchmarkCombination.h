// One combination of processor threads and GPU devices that the benchmark measures, and how the
// detection modes step through them.
#pragma once

#include "engine/gpu/GPUManager.h"

#include <cstdint>
#include <string>

/// Which threads and devices one measurement filters with. A plain value record, copied whole; the
/// kind serves the texts and the enumeration, the engine follows the thread count and GPU settings.
struct BenchmarkCombination {
  static constexpr uint32_t kCpuOnly = 0;
  static constexpr uint32_t kGpuOnly = 1;
  static constexpr uint32_t kCpuAndGpu = 2;

  /// The current state: CPU only, the engine's thread count and the live GPU settings.
  BenchmarkCombination();

  uint32_t kind = kCpuOnly;
  int64_t threadCount = 1;
  GPUSettings gpuSettings;

  /// Steps to the next combination of detection mode `mode` on `logicalCount` processors; false
  /// when there is none.
  bool advance(int32_t mode, int64_t logicalCount);
  /// `advance` on this machine's logical processors.
  bool advance(int32_t mode);
  /// "CPU only (4 cores)", "GPU only (A, B)", "CPU (2 cores) and GPU (A)", or the bare core count
  /// without devices; device names from the GPU layer.
  std::string describe() const;
  /// Whether any device is enabled.
  bool usesGpu() const { return gpuSettings.enabledDeviceCount != 0; }
  /// Steps the enabled devices like a bit counter from device 0 up, skipping sets of more than
  /// `logicalCount` devices; false when it comes back to no device.
  bool stepDeviceSubset(int64_t logicalCount);
};

/// "1 core", "3 cores": the count, a blank and the noun, with "s" unless the count is 1.
std::string countText(int64_t count, const char *noun);

/// The first combination of a detection of `mode` on `logicalCount` processors, from `seed`'s GPU
/// settings; the log line of the CPU-only counts mode 3 skips in `skipLine` (empty when none).
BenchmarkCombination firstBenchmarkCombination(const BenchmarkCombination &seed, int32_t mode, int64_t logicalCount,
                                               std::string *skipLine);

/// The number of combinations of a detection mode on L processors and D devices; modes outside 0..3
/// have none.
struct BenchmarkCombinationCount {
  int64_t cpuOnly = 0;
  /// GPU-only and CPU-and-GPU combinations together.
  int64_t gpu = 0;
  int64_t total() const { return cpuOnly + gpu; }
};
BenchmarkCombinationCount benchmarkCombinationCount(int64_t logicalCount, int64_t deviceCount, int32_t mode);
