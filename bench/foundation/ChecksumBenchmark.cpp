// Benchmarks of blockChecksum (next to memcpy) and the radix selections (next to std::nth_element).
#include "engine/foundation/Checksums.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> randomBlock(size_t size) {
  std::mt19937 random(1);
  std::vector<uint8_t> block(size);
  for (uint8_t &b : block)
    b = uint8_t(random());
  return block;
}

// One 16-bit 1024 x 1024 plane, a typical profile sample or image plane.
constexpr size_t kPlaneBytes = 2u << 20;

void BM_BlockChecksum_Plane(benchmark::State &state) {
  const std::vector<uint8_t> block = randomBlock(kPlaneBytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(blockChecksum(block.data(), block.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_BlockChecksum_Plane);

void BM_BlockChecksum_Memcpy(benchmark::State &state) {
  const std::vector<uint8_t> block = randomBlock(kPlaneBytes);
  std::vector<uint8_t> target(block.size());
  for (auto _ : state) {
    std::memcpy(target.data(), block.data(), block.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_BlockChecksum_Memcpy);

template <typename Select> double secondsOf(Select select, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i)
    select();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keys of a SAD table: bound 65535 uses two bytes, 0xFFFFFFFF all four.
void BM_RadixSelect_Largest(benchmark::State &state) {
  const uint32_t bound = uint32_t(state.range(0));
  std::mt19937 random(2);
  std::uniform_int_distribution<uint32_t> pick(0, bound);
  std::vector<uint32_t> keys(100000);
  for (uint32_t &key : keys)
    key = pick(random);
  const int32_t k = int32_t(keys.size() / 10);
  for (auto _ : state)
    benchmark::DoNotOptimize(radixSelectLargest(keys.data(), int64_t(keys.size()), k, bound));
  state.counters["keys/s"] =
      benchmark::Counter(double(keys.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  // nth_element works on a copy, which is part of its cost for the callers too.
  std::vector<uint32_t> scratch;
  const double nth = secondsOf(
      [&] {
        scratch = keys;
        std::nth_element(scratch.begin(), scratch.begin() + k, scratch.end(), std::greater<>());
        benchmark::DoNotOptimize(scratch[size_t(k)]);
      },
      5);
  const double radix =
      secondsOf([&] { benchmark::DoNotOptimize(radixSelectLargest(keys.data(), int64_t(keys.size()), k, bound)); }, 5);
  state.counters["nth_element/radix"] = nth / radix;
}
BENCHMARK(BM_RadixSelect_Largest)->Arg(255)->Arg(65535)->Arg(0xFFFFFFFFLL);

} // namespace
