// Benchmarks of convertSampleRows per type pair and quantizeFloatRows, with the vector/scalar ratio.
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRowKernels.h"
#include "engine/foundation/SampleRows.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A filter tile: 1024 samples a row, 256 rows.
constexpr int64_t kWidth = 1024;
constexpr int64_t kRows = 256;
constexpr int64_t kSamples = kWidth * kRows;

// The fixed seed gives each run the same tile. Float samples reach from -2 to 257, so conversions
// to bytes also meet values outside 0 to 255; integer tiles are filled byte by byte, which covers
// the whole range of either width.
std::vector<uint8_t> tileOf(SampleType type) {
  std::mt19937 random(3);
  std::vector<uint8_t> tile(size_t(kSamples * sampleBytes[type]));
  if (type == kSampleFloat) {
    std::uniform_real_distribution<float> range(-2.0f, 257.0f);
    for (int64_t i = 0; i < kSamples; ++i) {
      const float v = range(random);
      std::memcpy(tile.data() + 4 * i, &v, 4);
    }
  } else {
    for (uint8_t &b : tile)
      b = uint8_t(random());
  }
  return tile;
}

// One iteration handles 1024 × 256 = 262,144 samples; kIsRate divides the total by the measured
// time.
void setSampleRate(benchmark::State &state) {
  state.counters["samples/s"] =
      benchmark::Counter(double(kSamples) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Total time of five runs, not their mean. Callers only divide one result by another, so the
// factor of five cancels.
template <typename Run> double secondsOf(Run run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i)
    run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table is indexed by the SampleType values, so its rows and columns must keep the order
// 8-bit, 16-bit, float. Equal types give nullptr, and the caller has to exclude them before
// calling the result.
rowkernels::RowKernel scalarKernel(SampleType from, SampleType to) {
  using namespace rowkernels;
  const RowKernel kernels[3][3] = {{nullptr, u8ToU16Scalar, u8ToFloatScalar},
                                   {u16ToU8Scalar, nullptr, u16ToFloatScalar},
                                   {floatToU8Scalar, floatToU16Scalar, nullptr}};
  return kernels[from][to];
}

// Same layout as scalarKernel. These kernels need SSE4.1, so a caller checks useSSE41() before
// running one.
rowkernels::RowKernel vectorKernel(SampleType from, SampleType to) {
  using namespace rowkernels;
  const RowKernel kernels[3][3] = {{nullptr, u8ToU16SSE41, u8ToFloatSSE41},
                                   {u16ToU8SSE41, nullptr, u16ToFloatSSE41},
                                   {floatToU8SSE41, floatToU16SSE41, nullptr}};
  return kernels[from][to];
}

void BM_ConvertSampleRows_Pair(benchmark::State &state) {
  const SampleType from = SampleType(state.range(0));
  const SampleType to = SampleType(state.range(1));
  const std::vector<uint8_t> src = tileOf(from);
  std::vector<uint8_t> dst(size_t(kSamples * sampleBytes[to]));
  const int64_t srcStride = kWidth * sampleBytes[from], dstStride = kWidth * sampleBytes[to];
  for (auto _ : state) {
    convertSampleRows(src.data(), from, srcStride, dst.data(), to, dstStride, kWidth, kRows);
    // Makes the compiler treat dst as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  setSampleRate(state);
  // The ratio is taken after the timed loop by calling the row kernels directly. Equal types have
  // no kernel to compare, and without SSE4.1 the vector one cannot run.
  if (from != to && rowkernels::useSSE41()) {
    const auto over = [&](rowkernels::RowKernel kernel) {
      return secondsOf([&] {
        for (int64_t y = 0; y < kRows; ++y)
          kernel(src.data() + y * srcStride, dst.data() + y * dstStride, kWidth);
        benchmark::ClobberMemory();
      });
    };
    // Scalar seconds over vector seconds: 8 ms against 2 ms gives 4, and a value below 1 means the
    // vector kernel is slower.
    state.counters["vector_speedup"] = over(scalarKernel(from, to)) / over(vectorKernel(from, to));
  }
}
// Nine pairs; the three with equal types report a rate but no speedup.
BENCHMARK(BM_ConvertSampleRows_Pair)->ArgsProduct({{0, 1, 2}, {0, 1, 2}});

void BM_QuantizeFloatRows_Type(benchmark::State &state) {
  const SampleType to = SampleType(state.range(0));
  const std::vector<uint8_t> src = tileOf(kSampleFloat);
  const float *floats = reinterpret_cast<const float *>(src.data());
  std::vector<uint8_t> dst(size_t(kSamples * sampleBytes[to]));
  for (auto _ : state) {
    quantizeFloatRows(floats, kWidth * 4, dst.data(), to, kWidth * sampleBytes[to], kWidth, kRows);
    benchmark::ClobberMemory();
  }
  setSampleRate(state);
  // The scalar and vector dither kernels compared here write bytes, so the other output types
  // report only their rate.
  if (to == kSampleUInt8 && rowkernels::useSSE41()) {
    const auto over = [&](auto kernel) {
      return secondsOf([&] {
        // The dither arguments change with the row: row 37 starts 256 entries into the table (37 %
        // 4 = 1) and passes 8 × 5 = 40 as its offset (37 % 32 = 5).
        for (int64_t y = 0; y < kRows; ++y)
          kernel(src.data() + y * kWidth * 4, outputDitherTable + (y % 4) * 256, 8 * (y % 32), dst.data() + y * kWidth,
                 kWidth);
        benchmark::ClobberMemory();
      });
    };
    state.counters["vector_speedup"] = over(rowkernels::ditherFloatToU8Scalar) / over(rowkernels::ditherFloatToU8SSE41);
  }
}
BENCHMARK(BM_QuantizeFloatRows_Type)->Arg(kSampleUInt8)->Arg(kSampleUInt16)->Arg(kSampleFloat);

} // namespace
