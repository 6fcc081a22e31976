// Combinations of processor threads and GPU devices, their texts and their enumeration.
#include "ui/preferences/BenchmarkCombination.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"

#include <algorithm>

// Copies the live state at construction; later changes to the settings do not reach it. The kind
// is CPU only even if devices are enabled in the copy.
BenchmarkCombination::BenchmarkCombination()
    : kind(kCpuOnly), threadCount(processorThreadCount()), gpuSettings(liveGPUSettings) {}

// Adds one to a binary number whose lowest bit is device 0: an enabled device is switched off and
// the carry moves on, the first disabled one is switched on. Two devices give {0}, {1}, {0, 1},
// then none. The enabled count is kept in step with the flags.
bool BenchmarkCombination::stepDeviceSubset(int64_t logicalCount) {
  const int devices = std::min<int>(gpuSettings.deviceCount, GPUSettings::kMaxDevices);
  do {
    for (int k = 0; k < devices; ++k) {
      if (gpuSettings.deviceEnabled[k]) {
        gpuSettings.deviceEnabled[k] = 0;
        --gpuSettings.enabledDeviceCount;
      } else {
        gpuSettings.deviceEnabled[k] = 1;
        ++gpuSettings.enabledDeviceCount;
        break;
      }
    }
    // The empty set ends the cycle and must be tested inside the loop, as it would also satisfy
    // the loop's exit condition.
    if (gpuSettings.enabledDeviceCount == 0)
      return false;
  } while (gpuSettings.enabledDeviceCount > logicalCount);
  return true;
}

namespace {

void enableOnlyFirstDevice(GPUSettings &settings) {
  std::fill(std::begin(settings.deviceEnabled), std::end(settings.deviceEnabled), uint8_t{0});
  settings.deviceEnabled[0] = 1;
  settings.enabledDeviceCount = 1;
}

bool takesGpuCombinations(int32_t mode) {
  return mode == 0 || mode == 3;
}

} // namespace

// Goes through the kinds in order: CPU only by thread count, GPU only by device set, then both,
// where each device set runs through its thread counts. On false the combination may already be
// altered, with no device enabled, so it should not be measured.
bool BenchmarkCombination::advance(int32_t mode, int64_t logicalCount) {
  switch (kind) {
  case kCpuOnly:
    if (threadCount < logicalCount) {
      ++threadCount;
      return true;
    }
    if (gpuSettings.deviceCount == 0 || !takesGpuCombinations(mode))
      return false;
    // threadCount stays at logicalCount for the GPU-only phase, the same value mode 2 starts with.
    kind = kGpuOnly;
    gpuSettings.useOnlyGPU = 1;
    enableOnlyFirstDevice(gpuSettings);
    return true;
  case kGpuOnly:
    if (stepDeviceSubset(logicalCount))
      return true;
    // Mode 2 ends here, after the last device set.
    if (!takesGpuCombinations(mode))
      return false;
    kind = kCpuAndGpu;
    // One thread for the one enabled device, the same rule as for later sets below.
    threadCount = 1;
    gpuSettings.useOnlyGPU = 0;
    enableOnlyFirstDevice(gpuSettings);
    return true;
  case kCpuAndGpu:
    if (threadCount < logicalCount) {
      ++threadCount;
      return true;
    }
    if (!stepDeviceSubset(logicalCount))
      return false;
    // Starts with one thread per enabled device. This cannot exceed logicalCount, since
    // stepDeviceSubset skips larger sets.
    threadCount = gpuSettings.enabledDeviceCount;
    return true;
  default:
    return false;
  }
}

bool BenchmarkCombination::advance(int32_t mode) {
  return advance(mode, logicalProcessorCount());
}

std::string countText(int64_t count, const char *noun) {
  if (count == 1)
    return std::string("1 ") + noun;
  return std::to_string(count) + " " + noun + "s";
}

std::string BenchmarkCombination::describe() const {
  const std::string cores = countText(threadCount, "core");
  if (gpuSettings.deviceCount == 0)
    return cores;
  std::string names;
  for (int k = 0; k < gpuSettings.deviceCount && k < GPUSettings::kMaxDevices; ++k) {
    if (!gpuSettings.deviceEnabled[k])
      continue;
    if (!names.empty())
      names += ", ";
    names += GPUDeviceManager::deviceDisplayName(k);
  }
  // The text follows `kind`, not the enabled devices, so the two must be changed together.
  switch (kind) {
  case kCpuOnly:
    return "CPU only (" + cores + ")";
  case kGpuOnly:
    return "GPU only (" + names + ")";
  default:
    return "CPU (" + cores + ") and GPU (" + names + ")";
  }
}

namespace {

// Each division is exact, because the result after step i is itself a binomial coefficient. For n
// = 4 and k = 2 it goes 1, 3, 6.
int64_t binomial(int64_t n, int64_t k) {
  int64_t result = 1;
  for (int64_t i = 1; i <= k; ++i)
    result = result * (n - k + i) / i;
  return result;
}

} // namespace

// Must match what firstBenchmarkCombination and advance() produce, as the search and the progress
// rely on this number.
BenchmarkCombinationCount benchmarkCombinationCount(int64_t logicalCount, int64_t deviceCount, int32_t mode) {
  BenchmarkCombinationCount count;
  if (mode < 0 || mode > 3 || logicalCount < 1)
    return count;
  const int64_t devices = std::clamp<int64_t>(deviceCount, 0, GPUSettings::kMaxDevices);
  if (mode == 0 || mode == 1)
    count.cpuOnly = logicalCount;
  else if (mode == 3)
    count.cpuOnly = logicalCount / 2 + 1;
  if (mode == 1)
    return count;
  // A set of `size` devices gives one GPU-only combination and logicalCount - size + 1 thread
  // counts beside the GPU. With 4 processors and 2 devices that is 2 * 5 + 1 * 4 = 14.
  for (int64_t size = 1; size <= std::min(devices, logicalCount); ++size)
    count.gpu += binomial(devices, size) * (mode == 2 ? 1 : logicalCount - size + 2);
  return count;
}

BenchmarkCombination firstBenchmarkCombination(const BenchmarkCombination &seed, int32_t mode, int64_t logicalCount,
                                               std::string *skipLine) {
  BenchmarkCombination start = seed;
  start.kind = BenchmarkCombination::kCpuOnly;
  // Only the selection is reset; the device count and the other GPU settings come from the seed.
  std::fill(std::begin(start.gpuSettings.deviceEnabled), std::end(start.gpuSettings.deviceEnabled), uint8_t{0});
  start.gpuSettings.enabledDeviceCount = 0;
  start.gpuSettings.useOnlyGPU = 0;
  if (skipLine != nullptr)
    skipLine->clear();
  if (mode == 3) {
    // Begins at half the processors, rounded up: 8 start at 4 and run to 8, the 5 counts of
    // logicalCount / 2 + 1. The log line then names 1 - 3; with 1 or 2 processors nothing is
    // skipped.
    start.threadCount = (logicalCount + 1) / 2;
    if (skipLine != nullptr && logicalCount >= 3)
      *skipLine = logicalCount < 5 ? "Skipping CPU only mode with 1 core"
                                   : "Skipping CPU only modes with 1 - " + std::to_string((logicalCount - 1) / 2) +
                                         " cores";
  } else if (mode == 2) {
    start.kind = BenchmarkCombination::kGpuOnly;
    start.threadCount = logicalCount;
    start.gpuSettings.useOnlyGPU = 1;
    // Stepping from the empty set enables device 0. Without devices the set stays empty, and the
    // mode's count is 0, so a search does not measure it.
    start.stepDeviceSubset(logicalCount);
  } else {
    start.threadCount = 1;
  }
  return start;
}
