// Benchmarks of the delta-byte range coder on a noise-like 512 × 512 plane, the largest noise sample.
#include "engine/foundation/RangeCoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kSide = 512;

/// A mid-grey plane with small fixed-seed noise, as a measured noise sample looks.
std::vector<uint8_t> noisePlane() {
  std::vector<uint8_t> plane(kSide * kSide);
  uint32_t state = 2024;
  for (uint8_t &b : plane) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(128 + static_cast<int>((state >> 24) % 17) - 8);
  }
  return plane;
}

// 1.1 × the plane plus slack: what profile building allows for a packed plane.
uint32_t packedCapacity() {
  return kSide * kSide + kSide * kSide / 10 + 64;
}

void BM_RangeCoder_Pack(benchmark::State &state) {
  const std::vector<uint8_t> plane = noisePlane();
  std::vector<uint8_t> packed(packedCapacity());
  for (auto _ : state)
    benchmark::DoNotOptimize(packDeltaBytes(plane.data(), static_cast<int64_t>(plane.size()), packed.data(),
                                            static_cast<uint32_t>(packed.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_RangeCoder_Pack);

void BM_RangeCoder_Unpack(benchmark::State &state) {
  const std::vector<uint8_t> plane = noisePlane();
  std::vector<uint8_t> packed(packedCapacity());
  packed.resize(packDeltaBytes(plane.data(), static_cast<int64_t>(plane.size()), packed.data(),
                               static_cast<uint32_t>(packed.size())));
  std::vector<uint8_t> out(plane.size());
  for (auto _ : state) {
    unpackDeltaBytes(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), static_cast<int64_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  if (out != plane)
    state.SkipWithError("the plane did not unpack to itself");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_RangeCoder_Unpack);

} // namespace
