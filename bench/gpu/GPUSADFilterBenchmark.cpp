// The block-matching filter on the OpenCL device beside the processor filter on all cores:
// filterPlane with both scales and removePatterns with 8 iterations, in megapixels per second, and
// the device bytes per pixel that filterPlane holds at its peak. PoCL's CPU device shares the
// processor, so the figures describe the code paths, not a GPU.
#include "bench/support/Cores.h"
#include "bench/support/FullSize.h"
#include "bench/support/OpenCLBenchLayer.h"
#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/filter/GpuSADFilter.h"
#include "engine/filter/SADFilter.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/OpenCLBackEnd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {


// Measured-looking statistics: every level filtered, and 8 lattice tables of multiples of (7, 6).
SADMeasurements measurements() {
  SADMeasurements m;
  for (int l = 0; l < 5; ++l) {
    for (int i = 0; i < 8; ++i) {
      m.patternStrengths[l][i] = 0.5f;
      int8_t *pairs = m.patternOffsets[l][i];
      std::fill(pairs, pairs + 64, int8_t(0));
      for (int k = 0; k < 12; ++k) {
        pairs[2 * k] = int8_t(7 * (k % 4) - 7 + i % 2);
        pairs[2 * k + 1] = int8_t(6 * (k / 4) + 6);
        pairs[2 * (k + 12)] = int8_t(-pairs[2 * k]);
        pairs[2 * (k + 12) + 1] = int8_t(-pairs[2 * k + 1]);
      }
    }
  }
  for (int s = 0; s < 2; ++s)
    for (int l = 0; l < 5; ++l) {
      m.ratioMedians[s][l] = 1.5f;
      m.ratioUpperQuantiles[s][l] = 2.5f;
    }
  return m;
}

std::vector<float> noisePlane(int64_t side) {
  std::mt19937 random{uint32_t(side)};
  std::normal_distribution<float> noise(0.0f, 4.0f);
  std::vector<float> p(size_t(side * side));
  for (int64_t y = 0; y < side; ++y)
    for (int64_t x = 0; x < side; ++x)
      p[size_t(y * side + x)] =
          noise(random) + (x > side / 3 && x < side / 2 ? 40.0f : 0.0f) + 10.0f * std::sin(float(y) * 0.7f);
  return p;
}

int64_t pushed(int64_t bytes) {
  constexpr int64_t kGranularity = 256;
  return (bytes + kGranularity - 1) / kGranularity * kGranularity;
}

// filterPlane's largest push at one time: its planes and cell arrays, then the larger scale's
// structure step (its costs, sums and values).
int64_t peakDeviceBytes(int64_t w, int64_t h) {
  GpuPaddedPlane f, b;
  initGpuPaddedPlane(f, w, h, 4);
  initGpuPaddedPlane(b, w, h, 1);
  const int64_t cells = (((w + 7) / 8) * ((h + 7) / 8) + 31) / 32 * 32;
  int64_t bytes = 4 * pushed(f.geometry.bufferSize) + 2 * pushed(b.geometry.bufferSize) + pushed(w * h * 4) +
                  2 * pushed(cells * int64_t(kSADDeviceListBytes)) + 2 * pushed(cells * 4) + pushed(1024) + pushed(32);
  int64_t scale = 0;
  for (const SADScaleParameters &s : sadScaleParameters) {
    const int64_t blocks = blockCount(w, s.blockSize) * blockCount(h, s.blockSize);
    scale = std::max(scale, pushed(blocks * int64_t(kSADCostBlockBytes)) + 3 * pushed(cells * 4));
  }
  return bytes + scale;
}

void BM_GPUSADFilter_Device(benchmark::State &state, int64_t side, bool patterns) {
  benchsupport::OpenCLBenchLayer layer("GPU SAD filter benchmark");
  if (!layer.ok) {
    state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
    return;
  }
  const SADMeasurements m = measurements();
  const std::vector<float> plane = noisePlane(side);
  const int64_t n = side * side;
  GpuMemStackFrame run(layer.stack);
  FramePopGuard<GpuMemStackFrame> guard(run);
  SADDeviceTables tables;
  GrowingMemoryStack host;
  uploadSADFilterTables(m, m, m, tables, host, run);
  GPUBufferView in{0, 0, 2}, out{0, 0, 2}, removed{0, 0, 2}, scratch{0, 0, 2};
  run.push(1, {{&in, n * 4}, {&out, n * 4}, {&removed, n * 4}, {&scratch, n * 4}});
  gpuApiTable[1]->memcpyHtoD(plane.data(), in, uint64_t(n) * 4);
  GpuSADFilter filter(side, side, tables, layer.stack);
  auto once = [&] {
    if (patterns)
      filter.removePatterns(in, out, 0, removed, scratch, m, 0);
    else
      filter.filterPlane(in, in, out, 0, m, 1.0f, 1.0f);
    gpuApiTable[1]->synchronize();
  };
  once(); // kernels built and device blocks taken outside the timing
  for (auto _ : state)
    once();
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * double(n) / 1e6, benchmark::Counter::kIsRate);
  if (!patterns)
    state.counters["deviceBytesPerPixel"] = double(peakDeviceBytes(side, side)) / double(n);
}

// One filter per core, each on its own copy of the plane.
void BM_GPUSADFilter_Processor(benchmark::State &state, int64_t side, bool patterns) {
  const SADMeasurements m = measurements();
  const std::vector<float> plane = noisePlane(side);
  const int64_t threads = std::max<int64_t>(1, benchsupport::coreCount());
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int64_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        GrowingMemoryStack stack;
        SADFilter filter(side, side, &stack);
        std::vector<float> out(plane.size()), removed(plane.size()), scratch(plane.size());
        if (patterns)
          filter.removePatterns(plane.data(), out.data(), 0, removed.data(), scratch.data(), m);
        else
          filter.filterPlane(plane.data(), plane.data(), out.data(), 0, m, 1.0f, 1.0f);
        benchmark::DoNotOptimize(out[0]);
      });
    for (std::thread &thread : pool)
      thread.join();
  }
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * double(threads) * double(side * side) / 1e6,
                                              benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
  // ctest's single run takes the 256 x 256 plane; ZI_BENCH_FULL_SIZE=1 adds the 512 x 512 one.
  std::vector<int64_t> sides = {256};
  if (benchsupport::fullSizeRequested())
    sides.push_back(512);
  for (int64_t side : sides)
    for (bool patterns : {false, true}) {
      const std::string name = std::string(patterns ? "removePatterns8/" : "filterPlane/") + std::to_string(side);
      benchmark::RegisterBenchmark(("BM_GPUSADFilter_Device/" + name).c_str(), BM_GPUSADFilter_Device, side, patterns)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_GPUSADFilter_Processor/" + name).c_str(), BM_GPUSADFilter_Processor, side,
                                   patterns)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  return true;
}();

} // namespace
