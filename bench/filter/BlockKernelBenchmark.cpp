// Benchmarks of the block kernels (ns per block) and of the block passes' row kernels, with the ratio
// to their scalar references where they have one.
#include "engine/filter/BlockKernels.h"

#include "engine/foundation/SystemInfo.h"
#include "tests/support/KernelReference.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A 512 x 512 search area of bytes or floats; blocks are taken along its diagonal.
constexpr int64_t kSide = 512;

// The fixed seed makes every run fill the area with the same values. The conversion to T
// truncates, so a draw of 254.9 becomes the byte 254, while float areas keep the fraction.
template <typename T> std::vector<T> area(uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(lo, hi);
  std::vector<T> a(static_cast<size_t>(kSide * kSide));
  for (T &v : a)
    v = T(value(rng));
  return a;
}

// Returns the total of five runs, not their mean. Callers only divide one result by another, so
// the factor of five cancels; a caller that needs an absolute time would have to divide by it.
template <typename Run> double secondsOf(Run run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i)
    run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls made per benchmark iteration. setBlockTime multiplies by the same constant, so every loop
// that reports through it has to make exactly this many kernel calls per pass.
constexpr int64_t kBlocks = 256;

// Call it after the timed loop, when state.iterations() holds the final count. With 1000
// iterations in 0.00256 s, the value is 0.000256, the rate 0.1 and its inverse 10 ns per block.
void setBlockTime(benchmark::State &state) {
  // Blocks per nanosecond, inverted: nanoseconds per block.
  state.counters["ns/block"] = benchmark::Counter(double(kBlocks) * double(state.iterations()) * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times only the vector kernel in the benchmark loop; the reference runs afterwards, so it does
// not enter ns/block. Both go through the same pass and therefore see the same blocks in the same
// order.
template <typename Sad, typename Reference>
void runSad(benchmark::State &state, int size, Sad sad, Reference reference) {
  const std::vector<uint8_t> a = area<uint8_t>(1, 0, 255), b = area<uint8_t>(2, 0, 255);
  auto pass = [&](auto f) {
    uint32_t total = 0;
    for (int64_t k = 0; k < kBlocks; ++k) {
      // Multiplying by kSide + 1 moves one row down and one column right: k = 2 gives 1026, which
      // is row 2, column 2. The modulus keeps size rows and columns inside the area and leaves one
      // spare column for the shift of b by one sample.
      const int64_t at = (k % (kSide - size)) * (kSide + 1);
      total += f(a.data() + at, b.data() + at + 1);
    }
    // Without a use of the sum the compiler could drop the calls whose results feed it.
    benchmark::DoNotOptimize(total);
  };
  for (auto _ : state)
    pass(sad);
  setBlockTime(state);
  state.counters["vector_speedup"] = secondsOf([&] { pass(reference); }) / secondsOf([&] { pass(sad); });
}

void BM_BlockKernel_SAD16(benchmark::State &state) {
  runSad(
      state, 16, [](const uint8_t *a, const uint8_t *b) { return uint32_t(SAD16(a, b, kSide)); },
      [](const uint8_t *a, const uint8_t *b) { return kernelref::sad(a, b, kSide, 16); });
}
void BM_BlockKernel_SAD32(benchmark::State &state) {
  runSad(
      state, 32, [](const uint8_t *a, const uint8_t *b) { return SAD32(a, b, kSide); },
      [](const uint8_t *a, const uint8_t *b) { return kernelref::sad(a, b, kSide, 32); });
}

// The argument is the block side. The weight kernel has size * size entries, and dst is not
// cleared between passes, so the vector and the reference runs keep working on the same buffer.
void BM_BlockKernel_AccumulateWeightedBlock(benchmark::State &state) {
  const int size = int(state.range(0));
  const std::vector<float> src = area<float>(3, 0, 255);
  std::vector<float> dst(src.size()), kernel(static_cast<size_t>(size * size), 0.5f);
  // Strides are in bytes here: 512 floats of 4 bytes make 2048. The offsets in the pass below
  // count floats, because they are added to float pointers.
  const int64_t stride = kSide * 4;
  auto pass = [&](auto f) {
    for (int64_t k = 0; k < kBlocks; ++k) {
      const int64_t at = (k % (kSide - size)) * (kSide + 1);
      f(src.data() + at, dst.data() + at);
    }
    benchmark::ClobberMemory();
  };
  // Any size other than 16 takes the 32 kernel, so only 16 and 32 may be registered as arguments;
  // a smaller size would leave the weights too short for it.
  auto kernelCall = [&](const float *s, float *d) {
    (size == 16 ? accumulateWeightedBlock16 : accumulateWeightedBlock32)(s, stride, d, stride, kernel.data(), 0.25f);
  };
  for (auto _ : state)
    pass(kernelCall);
  setBlockTime(state);
  state.counters["vector_speedup"] =
      secondsOf([&] {
        pass([&](const float *s, float *d) {
          kernelref::accumulateWeightedBlock(s, stride, d, stride, kernel.data(), 0.25f, size);
        });
      }) /
      secondsOf([&] { pass(kernelCall); });
}

void BM_BlockKernel_AccumulateBlendBlockWords(benchmark::State &state) {
  const bool sse41 = state.range(0) != 0;
  // Has to come before the first kernel call, since a processor without SSE4.1 cannot execute that
  // variant. The skipped run shows as an error entry and the others go on.
  if (sse41 && !hasSSE41()) {
    state.SkipWithError("no SSE4.1");
    return;
  }
  const std::vector<uint16_t> src = area<uint16_t>(4, 0, 65535);
  std::vector<uint32_t> weights(32 * 32, 77u), buffer(static_cast<size_t>(kSide * 64));
  // The destination is passed as a table of row pointers: 32 rows, 1024 words apart, which use up
  // the 32768 words of the buffer exactly.
  std::vector<uint32_t *> rows;
  for (int i = 0; i < 32; ++i)
    rows.push_back(buffer.data() + i * 2 * kSide);
  for (auto _ : state) {
    for (int64_t k = 0; k < kBlocks; ++k) {
      // Steps through the rows in blocks of 32 words. The modulus is 992, so k = 30 gives column
      // 960 and k = 31 is back at 0; the last block ends at word 992 of 1024.
      const int64_t column = (k * 32) % (2 * kSide - 32);
      (sse41 ? blockkernels::accumulateBlendBlockWordsSSE41 : blockkernels::accumulateBlendBlockWordsSSE2)(
          src.data() + k, kSide * 2, weights.data(), rows.data(), column);
    }
    benchmark::ClobberMemory();
  }
  setBlockTime(state);
}

// The whole area is handed over as one row of 262144 samples, with both signs present so that the
// sign handling is part of the measured work.
void BM_BlockKernel_SignedPowerRow(benchmark::State &state) {
  const std::vector<float> in = area<float>(5, -255, 255);
  std::vector<float> out(in.size());
  const int64_t n = int64_t(in.size());
  for (auto _ : state) {
    signedPowerRow(in.data(), out.data(), n, 1.0f / 255.0f, 2.2f, 255.0f);
    benchmark::ClobberMemory();
  }
  state.counters["MSamples/s"] =
      benchmark::Counter(double(n) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["speedup_vs_std_pow"] = secondsOf([&] {
                                           for (int64_t i = 0; i < n; ++i) {
                                             const float x = in[size_t(i)] / 255.0f;
                                             // std::pow gives NaN for a negative base with a
                                             // fractional exponent, so the power is taken of the
                                             // magnitude and the sign put back. An input of -127.5
                                             // becomes -0.5, then about -0.218, then about -55.5.
                                             out[size_t(i)] = std::copysign(std::pow(std::fabs(x), 2.2f), x) * 255.0f;
                                           }
                                           benchmark::ClobberMemory();
                                         }) /
                                         secondsOf([&] {
                                           signedPowerRow(in.data(), out.data(), n, 1.0f / 255.0f, 2.2f, 255.0f);
                                           benchmark::ClobberMemory();
                                         });
}

void BM_BlockKernel_GreyBytesRowFloat(benchmark::State &state) {
  const std::vector<float> r = area<float>(6, 0, 255), g = area<float>(7, 0, 255), b = area<float>(8, 0, 255);
  std::vector<uint8_t> out(r.size());
  const int64_t n = int64_t(r.size());
  for (auto _ : state) {
    greyBytesRowFloat(r.data(), g.data(), b.data(), out.data(), n);
    benchmark::ClobberMemory();
  }
  // Each sample moves 13 bytes: three floats of 4 bytes read and one grey byte written.
  state.counters["GB/s"] =
      benchmark::Counter(double(n * 13) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.counters["vector_speedup"] = secondsOf([&] {
                                       for (int64_t i = 0; i < n; ++i)
                                         out[size_t(i)] = kernelref::greyByteFloat(r[size_t(i)], g[size_t(i)], b[size_t(i)]);
                                       benchmark::ClobberMemory();
                                     }) /
                                     secondsOf([&] {
                                       greyBytesRowFloat(r.data(), g.data(), b.data(), out.data(), n);
                                       benchmark::ClobberMemory();
                                     });
}

void BM_BlockKernel_FloatRgbRowToPixels(benchmark::State &state) {
  const std::vector<float> r = area<float>(9, 0, 255), g = area<float>(10, 0, 255), b = area<float>(11, 0, 255);
  const std::vector<float> mask = area<float>(12, 0, 255);
  std::vector<uint32_t> out(r.size());
  const int64_t n = int64_t(r.size());
  for (auto _ : state) {
    floatRgbRowToPixels(r.data(), g.data(), b.data(), mask.data(), out.data(), n, 1.0f, 0.0f, 128.0f);
    benchmark::ClobberMemory();
  }
  state.counters["MPix/s"] = benchmark::Counter(double(n) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_BlockKernel_SAD16);
BENCHMARK(BM_BlockKernel_SAD32);
BENCHMARK(BM_BlockKernel_AccumulateWeightedBlock)->Arg(16)->Arg(32);
// The argument selects the instruction set: 0 runs the SSE2 variant, 1 the SSE4.1 variant.
BENCHMARK(BM_BlockKernel_AccumulateBlendBlockWords)->Arg(0)->Arg(1);
BENCHMARK(BM_BlockKernel_SignedPowerRow);
BENCHMARK(BM_BlockKernel_GreyBytesRowFloat);
BENCHMARK(BM_BlockKernel_FloatRgbRowToPixels);
