// Benchmarks of .dnp files: loading and saving a profile with a 256 × 256 sample, the cost per file
// of a folder scan.
#include "engine/profiles/DeviceNoiseProfile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fills one profile with fixed, reproducible content, then times writing it to a temporary file
// and reading it back, reporting profiles per second. The two benchmarks share one path within a
// process, so they rely on running one after the other. Each creates the file it needs and removes
// it once its loop ends.
constexpr int kSampleSide = 256;

std::unique_ptr<DeviceNoiseProfile> sampleProfile() {
  auto p = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(p->deviceName, "Maker Cam 5");
  std::strcpy(p->deviceMode, "ISO level: 400");
  p->built = 1;
  std::vector<uint8_t> plane(kSampleSide * kSampleSide);
  uint32_t state = 7;
  for (uint8_t &b : plane) {
    // The fixed seed and wrapping 32-bit arithmetic give the same bytes on every run. The top
    // eight bits, taken modulo 16, spread the samples over 120 to 135: the first state is
    // 1025555898, its top byte is 61, and the sample is 120 + 13 = 133.
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(120 + (state >> 24) % 16);
  }
  const uint8_t *planes[3] = {plane.data(), plane.data(), plane.data()};
  p->setSampleImage(planes, kSampleSide, kSampleSide);
  p->areaWidth = p->areaHeight = kSampleSide;
  p->exifBlock.assign(std::string(4096, 'x').data(), 4096);
  p->updateChecksum();
  return p;
}

// The process id keeps two benchmark processes running at once from overwriting each other's file.
std::string benchmarkPath() {
  return "/tmp/zi-dnp-bench-" + std::to_string(::getpid()) + ".dnp";
}

void BM_DeviceNoiseProfile_Save(benchmark::State &state) {
  const auto profile = sampleProfile();
  const std::string path = benchmarkPath();
  for (auto _ : state)
    if (profile->saveToFile(path.c_str(), true) != 0) {
      state.SkipWithError("the profile was not saved");
      break;
    }
  std::remove(path.c_str());
  state.counters["profiles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used, so waiting for the disk counts towards the rate, which CPU time would leave
// out.
BENCHMARK(BM_DeviceNoiseProfile_Save)->UseRealTime();

void BM_DeviceNoiseProfile_Load(benchmark::State &state) {
  const std::string path = benchmarkPath();
  // Written before the loop, so the save is not part of the measured load time.
  if (sampleProfile()->saveToFile(path.c_str(), true) != 0) {
    state.SkipWithError("the profile was not saved");
    return;
  }
  auto target = std::make_unique<DeviceNoiseProfile>();
  for (auto _ : state) {
    bool needsRebuild = false;
    if (target->loadFromFile(path.c_str(), needsRebuild) != 0) {
      state.SkipWithError("the profile did not load");
      break;
    }
    benchmark::DoNotOptimize(target->checksum);
  }
  std::remove(path.c_str());
  state.counters["profiles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceNoiseProfile_Load)->UseRealTime();

} // namespace
