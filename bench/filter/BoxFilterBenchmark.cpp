// Benchmarks of the running-sum box filters along rows and columns of 512 x 512 planes (r = 1, 4,
// 12), one thread and all cores on separate planes, with the ratio to one line at a time (rows in
// lanes: to the triples); and of the scratch transpose of the slanted passes.
#include "bench/support/Cores.h"
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/RowKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kSide = 512;
constexpr int64_t kSamples = kSide * kSide;

std::vector<float> noisePlane() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> plane(static_cast<size_t>(kSamples));
  for (float &v : plane)
    v = value(rng);
  return plane;
}

void setPixelRate(benchmark::State &state) {
  state.counters["MPix/s"] =
      benchmark::Counter(double(kSamples) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

template <typename Run> double secondsOf(Run run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void rowsOneByOne(const float *src, float *dst, int64_t r) {
  for (int64_t y = 0; y < kSide; ++y)
    boxFilterRow(src + y * kSide, dst + y * kSide, kSide, r, false);
}

void rowsInTriples(const float *src, float *dst, int64_t r) {
  int64_t y = 0;
  for (; y + 3 <= kSide; y += 3)
    boxFilterRowTriple(src + y * kSide, dst + y * kSide, kSide, r, false);
  for (; y < kSide; ++y)
    boxFilterRow(src + y * kSide, dst + y * kSide, kSide, r, false);
}

void rowsInLanes(const float *src, float *dst, int64_t r) { boxFilterRows(src, dst, kSide, kSide, r, false); }

void columnsOneByOne(const float *src, float *dst, int64_t r) {
  for (int64_t x = 0; x < kSide; ++x)
    boxFilterLine(src + x, dst + x, kSide, kSide, r, false);
}

void columnsBy4(const float *src, float *dst, int64_t r) {
  for (int64_t x = 0; x < kSide; x += 4)
    boxFilterLines4(src + x, dst + x, kSide, kSide, r, false);
}

void columnsBy8(const float *src, float *dst, int64_t r) {
  for (int64_t x = 0; x < kSide; x += 8)
    boxFilterLines8(src + x, dst + x, kSide, kSide, r, false);
}

using PlaneFilter = void (*)(const float *, float *, int64_t);

void runPlane(benchmark::State &state, PlaneFilter filter, PlaneFilter oneByOne) {
  // Each thread filters a plane of its own, as the filter's workers do.
  const std::vector<float> src = noisePlane();
  std::vector<float> dst(src.size());
  const int64_t r = state.range(0);
  for (auto _ : state) {
    filter(src.data(), dst.data(), r);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setPixelRate(state);
  if (oneByOne != nullptr && state.thread_index() == 0)
    state.counters["speedup_vs_single_line"] =
        secondsOf([&] { oneByOne(src.data(), dst.data(), r); }) / secondsOf([&] { filter(src.data(), dst.data(), r); });
}

void BM_BoxFilter_Rows(benchmark::State &state) { runPlane(state, rowsOneByOne, nullptr); }
void BM_BoxFilter_RowTriples(benchmark::State &state) { runPlane(state, rowsInTriples, rowsOneByOne); }
void BM_BoxFilter_RowLanes(benchmark::State &state) { runPlane(state, rowsInLanes, rowsInTriples); }
void BM_BoxFilter_Columns(benchmark::State &state) { runPlane(state, columnsOneByOne, nullptr); }
void BM_BoxFilter_Columns4(benchmark::State &state) { runPlane(state, columnsBy4, columnsOneByOne); }
void BM_BoxFilter_Columns8(benchmark::State &state) { runPlane(state, columnsBy8, columnsOneByOne); }

void planeArgs(benchmark::internal::Benchmark *b) {
  // Arguments and thread counts combine as a product: list each once.
  for (int64_t radius : {1, 4, 12})
    b->Arg(radius);
  const int cores = int(std::max(1u, benchsupport::coreCount()));
  b->Threads(1);
  if (cores > 1)
    b->Threads(cores);
  b->UseRealTime();
}

} // namespace

BENCHMARK(BM_BoxFilter_Rows)->Apply(planeArgs);
BENCHMARK(BM_BoxFilter_RowTriples)->Apply(planeArgs);
BENCHMARK(BM_BoxFilter_RowLanes)->Apply(planeArgs);
BENCHMARK(BM_BoxFilter_Columns)->Apply(planeArgs);
BENCHMARK(BM_BoxFilter_Columns4)->Apply(planeArgs);
BENCHMARK(BM_BoxFilter_Columns8)->Apply(planeArgs);

namespace {

// A 512-wide plane of 500 rows transposed into scratch rows and back, as a shallow direction's pass
// does: at the scratch pitch of the rule (an odd count of cache lines) and at a power of two.
void BM_TransposeScratch(benchmark::State &state) {
  constexpr int64_t kHeight = 500;
  const int64_t pitch = state.range(0) != 0 ? directionallines::transposedPitch(kHeight) : 512;
  const std::vector<float> src = noisePlane();
  std::vector<float> scratch(size_t(kSide * pitch)), back(src.size());
  for (auto _ : state) {
    directionallines::transposePlane(src.data(), kSide, scratch.data(), pitch, kSide, kHeight);
    directionallines::transposePlane(scratch.data(), pitch, back.data(), kSide, kHeight, kSide);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  state.counters["pitch"] = double(pitch);
  setPixelRate(state);
}

} // namespace

BENCHMARK(BM_TransposeScratch)->Arg(1)->Arg(0);
