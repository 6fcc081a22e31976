// Benchmarks of the element-wise, statistics and resampling row kernels on a 1024 x 256 tile (GB/s),
// each with its ratio to a one-sample-at-a-time scalar loop of the same formula.
#include "engine/filter/RowKernels.h"

#include "tests/support/KernelReference.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int64_t kWidth = 1024;
constexpr int64_t kRows = 256;
constexpr int64_t kSamples = kWidth * kRows;

// The seed alone decides the sequence, so different seeds give the two inputs of a kernel
// different values, and repeated runs see the same data.
std::vector<float> tile(uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(lo, hi);
  std::vector<float> t(static_cast<size_t>(kSamples));
  for (float &v : t)
    v = value(rng);
  return t;
}

// Returns the total of five runs, not their mean. The callers divide one total by another, so the
// factor of five cancels out. The steady clock cannot jump backwards between the two readings.
template <typename Run> double secondsOf(Run run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i)
    run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The empty asm keeps the compiler from turning the scalar loop into vector code of its own.
template <typename F> void scalarRow2(const float *a, const float *b, float *out, int64_t n, F f) {
  for (int64_t i = 0; i < n; ++i) {
    out[i] = f(a[i], b[i]);
    asm volatile("" ::: "memory");
  }
}

// One kernel over the tile's rows: bytes read and written per sample, and its scalar counterpart.
template <typename Kernel, typename Scalar>
void runRows(benchmark::State &state, int64_t bytesPerSample, Kernel kernel, Scalar scalar) {
  // The lower bound of 0.5 keeps both inputs positive, so the reciprocal and the biased division
  // never meet a zero divisor.
  const std::vector<float> a = tile(1, 0.5f, 200.0f), b = tile(2, 0.5f, 200.0f);
  std::vector<float> out(a.size());
  // The generic parameter lets the same walk run the kernel and its scalar counterpart, so both
  // see identical rows. Row y starts at y * 1024, for example row 3 at sample 3072. Kernels with
  // one input still receive b and ignore it.
  auto pass = [&](auto rowKernel) {
    for (int64_t y = 0; y < kRows; ++y)
      rowKernel(a.data() + y * kWidth, b.data() + y * kWidth, out.data() + y * kWidth, kWidth);
    // Makes the compiler assume that the output is read, so the stores of a pass are not dropped.
    benchmark::ClobberMemory();
  };
  for (auto _ : state)
    pass(kernel);
  // A pass at 12 bytes per sample moves 262144 * 12 = 3145728 bytes, about 0.0031 GB.
  state.counters["GB/s"] = benchmark::Counter(double(kSamples * bytesPerSample) * double(state.iterations()) / 1e9,
                                              benchmark::Counter::kIsRate);
  // Scalar time over kernel time, so a value above 1 means that the kernel is faster. Both are
  // timed here after the benchmark loop has ended and do not add to its reported time.
  state.counters["vector_speedup"] = secondsOf([&] { pass(scalar); }) / secondsOf([&] { pass(kernel); });
}

using F = const float *;

void BM_RowKernel_AddRows(benchmark::State &state) {
  // 12 bytes per sample: two floats read and one written.
  runRows(state, 12, addRows, [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float y) { return x + y; }); });
}
void BM_RowKernel_MultiplyRows(benchmark::State &state) {
  runRows(state, 12, multiplyRows,
          [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float y) { return x * y; }); });
}
// 8 bytes per sample: one float read and one written. The wrapper lambda binds the constants and
// brings the kernel to the four-argument form that the row walk calls; the scalar side has to
// repeat the same constants, or the ratio would compare different work.
void BM_RowKernel_ScaleOffsetRow(benchmark::State &state) {
  runRows(
      state, 8, [](F a, F, float *o, int64_t n) { scaleOffsetRow(a, o, n, 1.5f, 2.0f); },
      [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float) { return x * 1.5f + 2.0f; }); });
}
void BM_RowKernel_SqrtAbsRow(benchmark::State &state) {
  runRows(
      state, 8, [](F a, F, float *o, int64_t n) { sqrtAbsRow(a, o, n); },
      [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float) { return kernelref::sqrtAbs(x); }); });
}
void BM_RowKernel_ReciprocalRow(benchmark::State &state) {
  runRows(
      state, 8, [](F a, F, float *o, int64_t n) { reciprocalRow(a, o, n); },
      [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float) { return 1.0f / x; }); });
}
// With b at least 0.5 and a bias of 0.5, the divisor is never below 1.
void BM_RowKernel_DivideRowsBiased(benchmark::State &state) {
  runRows(
      state, 12, [](F a, F b, float *o, int64_t n) { divideRowsBiased(a, b, o, n, 0.5f); },
      [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float y) { return x / (y + 0.5f); }); });
}
void BM_RowKernel_AbsRow(benchmark::State &state) {
  runRows(
      state, 8, [](F a, F, float *o, int64_t n) { absRow(a, o, n); },
      [](F a, F b, float *o, int64_t n) { scalarRow2(a, b, o, n, [](float x, float) { return std::fabs(x); }); });
}
// The tile spans 0.5 to 200, so samples fall below, inside and above the source range of 10 to
// 150.
void BM_RowKernel_RangeMapRow(benchmark::State &state) {
  runRows(
      state, 8, [](F a, F, float *o, int64_t n) { rangeMapRow(a, o, n, 10.0f, 150.0f, 0.0f, 255.0f); },
      [](F a, F b, float *o, int64_t n) {
        scalarRow2(a, b, o, n, [](float x, float) { return kernelref::rangeMap(x, 10.0f, 150.0f, 0.0f, 255.0f); });
      });
}
void BM_RowKernel_AttenuateRow(benchmark::State &state) {
  runRows(
      state, 12, [](F a, F b, float *o, int64_t n) { attenuateRow(a, b, o, n, 50.0f); },
      [](F a, F b, float *o, int64_t n) {
        scalarRow2(a, b, o, n, [](float x, float y) { return kernelref::attenuate(x, y, 50.0f); });
      });
}
void BM_RowKernel_HalveRowPair(benchmark::State &state) {
  // Two source rows per call, half a row out: 10 bytes per output-equivalent sample.
  runRows(
      state, 10, [](F a, F, float *o, int64_t n) { halveRowPair(a, o, n / 2); },
      [](F a, F, float *o, int64_t n) { kernelref::halveRowPair(a, o, n / 2); });
}
// 4 bytes per sample count the read alone: a call stores a single float at the start of its output
// row, too little to matter over 1024 samples.
void BM_RowKernel_RowMean(benchmark::State &state) {
  runRows(
      state, 4, [](F a, F, float *o, int64_t n) { rowMean(a, o, n); },
      [](F a, F, float *o, int64_t n) { *o = kernelref::rowMean(a, n); });
}
// The two results go to the first two floats of the output row, and as with the mean just the
// reads are counted.
void BM_RowKernel_RowMinMax(benchmark::State &state) {
  runRows(
      state, 4, [](F a, F, float *o, int64_t n) { rowMinMax(a, o, o + 1, n); },
      [](F a, F, float *o, int64_t n) { kernelref::rowMinMax(a, o, o + 1, n); });
}

void BM_RowKernel_ArgmaxAcrossPlanes(benchmark::State &state) {
  // 8 planes of one 1024 x 32 block, as the direction search scans them.
  const int64_t planes = 8, n = kSamples / planes;
  // Values on both sides of zero, so that the search also meets negative candidates.
  const std::vector<float> data = tile(3, -10.0f, 10.0f);
  std::vector<float> outMax(static_cast<size_t>(n));
  std::vector<uint8_t> outIndex(static_cast<size_t>(n));
  for (auto _ : state) {
    argmaxAcrossPlanes(data.data(), outIndex.data(), outMax.data(), n, n, planes);
    benchmark::ClobberMemory();
  }
  // Four bytes are read per sample of all planes, and five are written per output position: a
  // float maximum and a one-byte index. That makes 1048576 + 163840 = 1212416 bytes per pass.
  state.counters["GB/s"] =
      benchmark::Counter(double(kSamples * 4 + n * 5) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.counters["vector_speedup"] =
      secondsOf([&] { kernelref::argmaxAcrossPlanes(data.data(), outIndex.data(), outMax.data(), n, n, planes); }) /
      secondsOf([&] { argmaxAcrossPlanes(data.data(), outIndex.data(), outMax.data(), n, n, planes); });
}

void BM_RowKernel_UpsampleBlock2x(benchmark::State &state) {
  // A 1000 x 256 half plane doubled in strips of 8 source rows, blocks of 4 columns across each
  // strip, edges repeated at both ends (a power-of-two width would alias in the cache).
  constexpr int64_t kHalfWidth = 1000, kStrip = 8;
  // The half plane needs 1000 * 256 = 256000 samples, which fit into the tile's 262144; the rest
  // stays unread.
  const std::vector<float> src = tile(4, 0.0f, 255.0f);
  // Doubling both directions gives four target samples per source sample, in rows of 2000.
  std::vector<float> dst(static_cast<size_t>(4 * kHalfWidth * kRows));
  // Source position (x, y) maps to target position (2x, 2y), hence the offset 2 * y rows of 2 *
  // kHalfWidth plus 2 * x. The two flags mark the blocks at the left and right edge, x = 0 and x =
  // 996; the width has to be a multiple of 4 for the right one to be reached.
  auto pass = [&](auto block) {
    // Strips advance by 7 rows and so share one source row with their neighbour: rows 0 to 7, then
    // 7 to 14. The condition keeps a strip from reading past the last row.
    for (int64_t y = 0; y + kStrip <= kRows; y += kStrip - 1)
      for (int64_t x = 0; x < kHalfWidth; x += 4)
        block(src.data() + y * kHalfWidth + x, dst.data() + 2 * y * 2 * kHalfWidth + 2 * x, kHalfWidth, kStrip,
              2 * kHalfWidth, x == 0, x + 4 == kHalfWidth);
    benchmark::ClobberMemory();
  };
  for (auto _ : state)
    pass(upsampleBlock2x);
  // The rate counts target samples: 4 * 256000, or 1.024 MPix per pass.
  state.counters["MPix/s"] =
      benchmark::Counter(double(4 * kHalfWidth * kRows) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["vector_speedup"] = secondsOf([&] { pass(kernelref::upsampleBlock2x); }) /
                                     secondsOf([&] { pass(upsampleBlock2x); });
}

void BM_RowKernel_AffineRowToBytes(benchmark::State &state) {
  // Scaled by 1.1 and shifted by -3, this range becomes about -25 to 305, so results fall below 0
  // and above 255 as well as inside the range of a byte.
  const std::vector<float> src = tile(5, -20.0f, 280.0f);
  std::vector<uint8_t> dst(static_cast<size_t>(kSamples));
  for (auto _ : state) {
    // The whole tile goes through as one row of 262144 samples, without a call per row.
    affineRowToBytes(src.data(), dst.data(), kSamples, 1.1f, -3.0f);
    benchmark::ClobberMemory();
  }
  // Five bytes per sample: a float read and a byte written.
  state.counters["GB/s"] =
      benchmark::Counter(double(kSamples * 5) * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.counters["vector_speedup"] =
      secondsOf([&] { kernelref::affineRowToBytes(src.data(), dst.data(), kSamples, 1.1f, -3.0f); }) /
      secondsOf([&] { affineRowToBytes(src.data(), dst.data(), kSamples, 1.1f, -3.0f); });
}

} // namespace

BENCHMARK(BM_RowKernel_AddRows);
BENCHMARK(BM_RowKernel_MultiplyRows);
BENCHMARK(BM_RowKernel_ScaleOffsetRow);
BENCHMARK(BM_RowKernel_SqrtAbsRow);
BENCHMARK(BM_RowKernel_ReciprocalRow);
BENCHMARK(BM_RowKernel_DivideRowsBiased);
BENCHMARK(BM_RowKernel_AbsRow);
BENCHMARK(BM_RowKernel_RangeMapRow);
BENCHMARK(BM_RowKernel_AttenuateRow);
BENCHMARK(BM_RowKernel_HalveRowPair);
BENCHMARK(BM_RowKernel_RowMean);
BENCHMARK(BM_RowKernel_RowMinMax);
BENCHMARK(BM_RowKernel_ArgmaxAcrossPlanes);
BENCHMARK(BM_RowKernel_UpsampleBlock2x);
BENCHMARK(BM_RowKernel_AffineRowToBytes);
