// Profile operations: Dori Dida-Zavo in blocks per second, profile building and rebuilding in
// milliseconds, and the allocations a preparation makes per block once its stacks are warm.
#include "bench/support/Cores.h"
#include "bench/support/FullSize.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/NoiseEngine.h"
#include "tests/support/ProfileFixtures.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

const bool kFullSize = benchsupport::fullSizeRequested();

/// Pixels of the preparation image: a quarter megapixel keeps the ctest run short; ZI_BENCH_FULL_SIZE=1
/// selects the 2 megapixels the figures are quoted for; ZI_PROFILE_BENCH_MEGAPIXELS=24 gives the
/// 6000 x 4000 size of a real camera image.
int64_t preparationPixels() {
  const char *text = std::getenv("ZI_PROFILE_BENCH_MEGAPIXELS");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  if (value >= 1 && value <= 100)
    return value * 1000000;
  return kFullSize ? 2000000 : 250000;
}

int64_t threadsOf(const benchmark::State &state) {
  return state.range(0) == 0 ? std::max<int64_t>(1, benchsupport::coreCount()) : state.range(0);
}

std::atomic<int64_t> hostAllocations{0};
void *countingAllocate(uint64_t size) {
  ++hostAllocations;
  return std::malloc(static_cast<size_t>(size));
}
void countingFree(void *block) {
  std::free(block);
}

/// A profile built from a 256 x 256 patch (128 x 128 in the ctest run) at brightness 128, sigma 6.
std::unique_ptr<DeviceNoiseProfile> builtProfile() {
  auto profile = std::make_unique<DeviceNoiseProfile>();
  NoiseEngine engine;
  engine.setProfile(profile.get());
  Image sample;
  const int64_t side = kFullSize ? 256 : 128;
  makeFlatPatchImage(sample, side, side, kSampleUInt8, 128.0f, 6.0f, 3);
  engine.buildProfile(sample, true);
  return profile;
}

// Argument: profile threads (0 = all).
void BM_ProfilePrepare_Grid16Bit(benchmark::State &state) {
  static const bool installed = (setHostAllocator(&countingAllocate, &countingFree), true);
  (void)installed;
  ProfileThreadsScope threads(threadsOf(state));
  const int64_t pixels = preparationPixels();
  const int64_t width = static_cast<int64_t>(std::sqrt(double(pixels) * 1.5));
  const int64_t height = pixels / width;
  Image image;
  makeGridImage(image, width, height, kSampleUInt16, std::vector<float>(kGridLevels, 6.0f).data(), 5);
  const auto reference = builtProfile();
  auto profile = std::make_unique<DeviceNoiseProfile>();
  NoiseEngine engine;
  engine.setProfile(profile.get());
  auto stacks = std::make_unique<GrowingMemoryStack[]>(128);
  // A first run warms the stacks, as the task's engine thread keeps them from run to run.
  profile->copyFrom(*reference);
  engine.prepareProfile(image, 0, stacks.get());
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    profile->copyFrom(*reference);
    state.ResumeTiming();
    const int64_t before = hostAllocations.load();
    benchmark::DoNotOptimize(engine.prepareProfile(image, 0, stacks.get()));
    allocations += hostAllocations.load() - before;
  }
  const double blocks = double((width / 32) * (height / 32));
  state.counters["blocks_per_second"] = benchmark::Counter(blocks, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocations_per_block"] = double(allocations) / double(state.iterations()) / blocks;
  state.counters["megapixels"] = double(width * height) / 1e6;
}
BENCHMARK(BM_ProfilePrepare_Grid16Bit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: sample side.
void BM_ProfileBuild_Patch(benchmark::State &state) {
  const int64_t side = state.range(0);
  Image sample;
  makeFlatPatchImage(sample, side, side, kSampleUInt8, 100.0f, 6.0f, 7);
  auto profile = std::make_unique<DeviceNoiseProfile>();
  NoiseEngine engine;
  engine.setProfile(profile.get());
  // The reference noise is measured once per process: not part of a build.
  engine.buildProfile(sample, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.buildProfile(sample, true));
}
void patchArguments(benchmark::internal::Benchmark *b) {
  if (kFullSize) {
    b->Arg(256)->Arg(512);
  } else {
    b->Arg(128);
  }
}
BENCHMARK(BM_ProfileBuild_Patch)->Apply(patchArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// 160 x 128 in the ctest run.
void BM_ProfileRebuild_512x400(benchmark::State &state) {
  const int64_t width = kFullSize ? 512 : 160, height = kFullSize ? 400 : 128;
  Image stored;
  makeFlatPatchImage(stored, width, height, kSampleUInt8, 100.0f, 6.0f, 8);
  const uint8_t *planes[3] = {stored.planes[0], stored.planes[1], stored.planes[2]};
  const auto reference = builtProfile();
  auto profile = std::make_unique<DeviceNoiseProfile>();
  NoiseEngine engine;
  engine.setProfile(profile.get());
  for (auto _ : state) {
    state.PauseTiming();
    profile->copyFrom(*reference);
    profile->setSampleImage(planes, int32_t(width), int32_t(height));
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.rebuildProfile());
  }
}
BENCHMARK(BM_ProfileRebuild_512x400)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
