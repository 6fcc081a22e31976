// The GPU math and filter operations on the OpenCL device beside their processor twins on all
// cores. PoCL's CPU device shares the processor, so the figures describe the code paths, not a GPU.
#include "bench/support/Cores.h"
#include "bench/support/FullSize.h"
#include "bench/support/OpenCLBenchLayer.h"
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/SampleRows.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "engine/gpu/OpenCLBackEnd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// ctest's single run filters a 512 x 512 plane; ZI_BENCH_FULL_SIZE=1 the 4096 x 4096 one.
const int64_t kSide = benchsupport::fullSizeRequested() ? 4096 : 512;
const int64_t kPixels = kSide * kSide;
// The processor's slanted lines hold at most 512 steps: its directional twin runs in tiles.
constexpr int64_t kTile = 512;
// The two slopes of the directional runs: an exact diagonal, and one step down for every four
// across.
constexpr float kQuarterPi = float(0.7853981633974483);
constexpr float kAtanQuarter = float(0.24497866312686414);
// Planes 0 to 2 are inputs and 3 to 5 take results; the separable filter also uses plane 4 as
// scratch.
constexpr int kPlanes = 6;

// Splits [0, count) among the processor's cores.
void onAllCores(int64_t count, const std::function<void(int64_t, int64_t)> &work) {
  // Never more threads than items and never fewer than one: a count of 0 still starts one thread,
  // with the empty range [0, 0).
  const int64_t threads = std::max<int64_t>(1, std::min<int64_t>(count, benchsupport::coreCount()));
  std::vector<std::thread> pool;
  // Neighbouring ranges share their bounds, so nothing is skipped or done twice: 10 items on 4
  // threads give 0-2, 2-5, 5-7 and 7-10, ends excluded. t is captured by value because the loop
  // changes it while the threads run.
  for (int64_t t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { work(count * t / threads, count * (t + 1) / threads); });
  // All work is finished on return. Callers rely on this: the threads use work by reference, and a
  // second pass may read what the first wrote.
  for (std::thread &thread : pool)
    thread.join();
}

// Host planes of positive samples (the roots and the noise mix read them as they come).
struct HostPlanes {
  std::vector<float> p[kPlanes];
  std::vector<float> tables[3];
  float coefficients[9];
  HostPlanes() {
    // The fixed seed gives the device and the processor twin the same samples.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.5f, 250.0f);
    for (std::vector<float> &plane : p) {
      plane.resize(size_t(kPixels));
      for (float &x : plane)
        x = value(random);
    }
    // Each table holds five levels of 257 entries, so level 2 starts at entry 514.
    for (std::vector<float> &table : tables) {
      table.resize(5 * 257);
      for (float &x : table)
        x = value(random) / 100.0f;
    }
    for (float &c : coefficients)
      c = value(random) / 250.0f;
  }
};

// Built on the first call and shared by later benchmarks, so code that writes to planes works on
// copies.
HostPlanes &host() {
  static HostPlanes planes;
  return planes;
}

// Device copies of the host planes and tables. It needs a working OpenCL layer for its whole life,
// since both constructor and destructor go through gpuApiTable[1]; declare it after the layer so
// that it is destroyed first.
struct DevicePlanes {
  GPUBufferView v[kPlanes];
  DevicePlanes() {
    for (int k = 0; k < kPlanes; ++k) {
      // Each plane takes 4 bytes a pixel: 1 MiB at 512 x 512, 64 MiB at 4096 x 4096.
      v[k].handle = gpuApiTable[1]->mallocGPU(uint64_t(kPixels) * 4);
      v[k].sizeLog2 = 2;
      gpuApiTable[1]->memcpyHtoD(host().p[k].data(), v[k], uint64_t(kPixels) * 4);
    }
    // The tables are set on the math module rather than passed with a call; their size is in
    // bytes, 5 × 257 × 4 = 5,140.
    for (int k = 0; k < 3; ++k)
      currentGpuMathModule()->setParameterTable(host().tables[k].data(), k, host().tables[k].size() * 4);
  }
  ~DevicePlanes() {
    for (GPUBufferView &view : v)
      gpuApiTable[1]->freeGPU(view.handle);
  }
};

// The processor's separable box: row bands, then column stripes.
void separableTwin(const float *src, float *scratch, float *dst, int64_t r) {
  // Each thread filters its own band of whole rows at angle 0, so no two threads write the same
  // part of scratch.
  onAllCores(kSide, [&](int64_t first, int64_t last) {
    DirectionalLines rows(kSide, last - first, 0.0f);
    boxFilterAlongLines(rows, src + first * kSide, scratch + first * kSide, r, true);
  });
  // Columns cross all the row bands, so this pass may start only after the first has been joined.
  // The stride of kSide makes boxFilterLine step down a column.
  onAllCores(kSide, [&](int64_t first, int64_t last) {
    for (int64_t x = first; x < last; ++x)
      boxFilterLine(scratch + x, dst + x, kSide, kSide, r, true);
  });
}

// The processor's directional box in 512 x 512 tiles, each copied out and back.
void directionalTwin(const float *src, float *dst, float angle, int64_t r) {
  // Rounded up, so a partly filled tile would count. A side of 4096 gives 8 × 8 = 64 tiles; a side
  // of 512 gives a single tile, and the work then runs on one thread.
  const int64_t tilesPerSide = (kSide + kTile - 1) / kTile;
  onAllCores(tilesPerSide * tilesPerSide, [&](int64_t first, int64_t last) {
    // Each thread has its own tile buffers and line layout and reuses them for all of its tiles.
    std::vector<float> in(size_t(kTile * kTile)), out(in.size());
    DirectionalLines lines(kTile, kTile, angle);
    for (int64_t t = first; t < last; ++t) {
      // With 8 tiles a side, tile 10 is the third of the second row: x0 = 1024, y0 = 512.
      const int64_t x0 = (t % tilesPerSide) * kTile, y0 = (t / tilesPerSide) * kTile;
      for (int64_t y = 0; y < kTile; ++y)
        std::copy_n(src + (y0 + y) * kSide + x0, kTile, in.data() + y * kTile);
      // A tile is filtered by itself, without samples from its neighbours, so values near tile
      // borders can differ from a filter over the whole plane.
      boxFilterAlongLines(lines, in.data(), out.data(), r, true);
      for (int64_t y = 0; y < kTile; ++y)
        std::copy_n(out.data() + y * kTile, kTile, dst + (y0 + y) * kSide + x0);
    }
  });
}

// Turns three input planes into bytes, looks each byte up in its plane's table and mixes the three
// values with a 3 × 3 matrix into each output.
void levelNoiseMixTwin(float *out[3]) {
  const HostPlanes &h = host();
  // Must equal the level passed to gpuMathLevelNoiseMix in operations(), or the two sides would
  // read different table rows.
  constexpr int kLevel = 2;
  onAllCores(kPixels, [&](int64_t first, int64_t last) {
    // The byte rows cover only this thread's range, so they are indexed from 0 while the outputs
    // are indexed from first.
    std::vector<uint8_t> bytes[3];
    for (int k = 0; k < 3; ++k) {
      bytes[k].resize(size_t(last - first));
      floatRowToBytes(h.p[k].data() + first, bytes[k].data(), last - first);
    }
    for (int r = 0; r < 3; ++r)
      for (int64_t i = 0; i < last - first; ++i) {
        // Byte 100 reads entry 2 × 257 + 100 = 614. Output 1 takes coefficients 1, 4 and 7, one
        // for each input plane.
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
          sum += h.coefficients[3 * k + r] * h.tables[k][size_t(kLevel * 257 + bytes[k][size_t(i)])];
        out[r][first + i] = sum;
      }
  });
}

// One operation in both forms, which must use the same inputs, outputs and parameters for their
// times to be comparable.
struct Operation {
  std::string name;
  std::function<void(DevicePlanes &)> device;
  std::function<void(float *const *planes)> twin; // planes 3-5 are outputs
};

using View = const GPUBufferView *;

// Builds the list without touching the device or the host planes: the lambdas reach for them only
// when a benchmark runs, so this can be called before any layer exists.
std::vector<Operation> operations() {
  const uint64_t n = uint64_t(kPixels);
  // These operations treat each pixel by itself, so the plane is split as one long row. The
  // lambdas below copy this helper because they outlive the function.
  auto rows = [](const std::function<void(int64_t, int64_t)> &work) { onAllCores(kPixels, work); };
  std::vector<Operation> ops = {
      {"add", [n](DevicePlanes &d) { gpuMathAdd(d.v[0], d.v[1], d.v[3], n); },
       [rows](float *const *p) { rows([&](int64_t a, int64_t b) { addRows(p[0] + a, p[1] + a, p[3] + a, b - a); }); }},
      {"multiplyScaleAdd", [n](DevicePlanes &d) { gpuMathMultiplyScaleAdd(d.v[0], d.v[1], d.v[2], d.v[3], 0.5f, n); },
       [rows](float *const *p) {
         rows([&](int64_t a, int64_t b) { multiplyScaleAddRows(p[0] + a, p[1] + a, p[2] + a, p[3] + a, b - a, 0.5f); });
       }},
      {"sqrtAbs", [n](DevicePlanes &d) { gpuMathSqrtAbs(d.v[0], d.v[3], n); },
       [rows](float *const *p) { rows([&](int64_t a, int64_t b) { sqrtAbsRow(p[0] + a, p[3] + a, b - a); }); }},
      {"divideBiased", [n](DevicePlanes &d) { gpuMathDivideBiased(d.v[0], d.v[1], d.v[3], 1e-4f, n); },
       [rows](float *const *p) {
         // The bias of 1e-4 matches the one given to the device call.
         rows([&](int64_t a, int64_t b) { divideRowsBiased(p[0] + a, p[1] + a, p[3] + a, b - a, 1e-4f); });
       }},
      {"rgbToLumaChroma", [n](DevicePlanes &d) { gpuMathRgbToLumaChroma(d.v, d.v + 3, n); },
       [rows](float *const *p) {
         rows([&](int64_t a, int64_t b) {
           convertRgbToLumaChroma(p[0] + a, p[1] + a, p[2] + a, p[3] + a, p[4] + a, p[5] + a, b - a);
         });
       }},
      {"lumaChromaToRgb", [n](DevicePlanes &d) { gpuMathLumaChromaToRgb(d.v, d.v + 3, n); },
       [rows](float *const *p) {
         rows([&](int64_t a, int64_t b) {
           convertLumaChromaToRgb(p[0] + a, p[1] + a, p[2] + a, p[3] + a, p[4] + a, p[5] + a, b - a);
         });
       }},
      {"rgbToOpponent", [n](DevicePlanes &d) { gpuMathRgbToOpponent(d.v, d.v + 3, n); },
       [rows](float *const *p) {
         rows([&](int64_t a, int64_t b) {
           convertRgbToOpponent(p[0] + a, p[1] + a, p[2] + a, p[3] + a, p[4] + a, p[5] + a, b - a);
         });
       }},
      {"opponentToRgb", [n](DevicePlanes &d) { gpuMathOpponentToRgb(d.v, d.v + 3, n); },
       [rows](float *const *p) {
         rows([&](int64_t a, int64_t b) {
           convertOpponentToRgb(p[0] + a, p[1] + a, p[2] + a, p[3] + a, p[4] + a, p[5] + a, b - a);
         });
       }},
      {"levelNoiseMix", [n](DevicePlanes &d) { gpuMathLevelNoiseMix(d.v, d.v + 3, host().coefficients, 2, n); },
       [](float *const *p) {
         float *out[3] = {p[3], p[4], p[5]};
         levelNoiseMixTwin(out);
       }},
  };
  // r is captured by value in both lambdas, as the loop variable is gone when they run.
  for (int64_t r : {1, 4, 12})
    ops.push_back({"separable r" + std::to_string(r),
                   [r](DevicePlanes &d) {
                     // Result in plane 3 and scratch in plane 4, the same as the twin.
                     GPUBufferView result = d.v[3], scratch = d.v[4];
                     gpuFilterSeparable(d.v[0], result, scratch, uint64_t(kSide), uint64_t(kSide), uint64_t(r));
                   },
                   [r](float *const *p) { separableTwin(p[0], p[4], p[3], r); }});
  // Two slopes with two radii add four entries. The exact float comparison in the name works
  // because angle is a copy of the constant itself.
  for (float angle : {kQuarterPi, kAtanQuarter})
    for (int64_t r : {4, 12})
      ops.push_back(
          {std::string(angle == kQuarterPi ? "directional pi/4" : "directional atan(1/4)") + " r" + std::to_string(r),
           [angle, r](DevicePlanes &d) {
             gpuFilterDirectional(d.v[0], d.v[3], uint64_t(kSide), uint64_t(kSide), uint64_t(r), angle);
           },
           [angle, r](float *const *p) { directionalTwin(p[0], p[3], angle, r); }});
  return ops;
}

void setRate(benchmark::State &state) {
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * double(kPixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_GPUOperations_Device(benchmark::State &state, const Operation &op) {
  benchsupport::OpenCLBenchLayer layer("GPU operations benchmark");
  if (!layer.ok) {
    state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
    return;
  }
  // Created after the check, as its constructor already needs the device.
  DevicePlanes planes;
  op.device(planes); // a first launch outside the timing
  // Waits for the warm-up launch, so none of its work runs on into the timed loop.
  gpuApiTable[1]->synchronize();
  for (auto _ : state) {
    op.device(planes);
    // Each launch is waited for, so an iteration covers the work itself and not just its
    // submission.
    gpuApiTable[1]->synchronize();
  }
  setRate(state);
}

void BM_GPUOperations_ProcessorTwin(benchmark::State &state, const Operation &op) {
  std::vector<float> planes[kPlanes];
  float *pointers[kPlanes];
  for (int k = 0; k < kPlanes; ++k) {
    // The twins write to planes 3 to 5; copying keeps those results out of the shared host planes.
    planes[k] = host().p[k];
    pointers[k] = planes[k].data();
  }
  for (auto _ : state) {
    op.twin(pointers);
    // Every operation writes plane 3, so reading it here keeps the result in use.
    benchmark::DoNotOptimize(pointers[3][0]);
  }
  setRate(state);
}

// The directional kernels on their own planes: the general kernel and the tuned one (launch
// parameters 64 and 16 for every direction and size) through the front end, each forced by its
// classifier; the tuned choice also takes radius 1 on the diagonals.
void generalDirectional(const GPUThreadRecord &, int64_t, int64_t, int64_t, int &mode, int &, double, int &, int64_t &,
                        int64_t &) {
  // The remaining outputs are left as the caller set them.
  mode = 0;
}
// Only the choice of kernel sees the raised radius: 1 is classified as 2 and 16 stays 16, while
// the filter itself still runs with the radius of the case.
void tunedDirectional(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius, int &mode, int &dx,
                      double angle, int &dy, int64_t &param1, int64_t &param2) {
  classifyDirectionAngle(record, width, height, std::max<int64_t>(radius, 2), mode, dx, angle, dy, param1, param2);
}

// One directional run. The step (dx, dy) is turned into the filter's angle with atan2, so (2, 1)
// gives about 0.464 radians.
struct DirectionalCase {
  std::string name;
  bool tuned;
  int dx, dy;
  int64_t width, height, r;
};

void BM_GPUDirectional_Device(benchmark::State &state, const DirectionalCase &c) {
  benchsupport::OpenCLBenchLayer layer("GPU operations benchmark");
  if (!layer.ok) {
    state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
    return;
  }
  // Static, so the tables outlive the pointer handed over below, which stays set until the end of
  // the run.
  static const DirectionalLaunchTable tables[2] = {uniformDirectionalLaunchTable({1, 64, 16}),
                                                   uniformDirectionalLaunchTable({1, 64, 16})};
  setDirectionalLaunchTablesForTesting(tables);
  // Classifier and launch tables are settings shared with the other benchmarks, so both are put
  // back after the loop.
  setGpuDirectionClassifier(c.tuned ? tunedDirectional : generalDirectional);
  const uint64_t n = uint64_t(c.width * c.height);
  GPUBufferView src{gpuApiTable[1]->mallocGPU(n * 4), 0, 2}, dst{gpuApiTable[1]->mallocGPU(n * 4), 0, 2};
  gpuApiTable[1]->memcpyHtoD(host().p[0].data(), src, n * 4);
  const float angle = float(std::atan2(double(c.dy), double(c.dx)));
  auto run = [&] {
    gpuFilterDirectional(src, dst, uint64_t(c.width), uint64_t(c.height), uint64_t(c.r), angle);
    gpuApiTable[1]->synchronize();
  };
  run(); // a first launch outside the timing
  for (auto _ : state)
    run();
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * double(n) / 1e6, benchmark::Counter::kIsRate);
  gpuApiTable[1]->freeGPU(src.handle);
  gpuApiTable[1]->freeGPU(dst.handle);
  // Restores the usual classifier and drops the test tables; otherwise later directional runs
  // would keep this case's forced choice.
  setGpuDirectionClassifier(classifyDirectionAngle);
  setDirectionalLaunchTablesForTesting(nullptr);
}

// Three steps, two sizes, two radii and both kernels make 24 cases, with names such as "tuned (2,
// 1) 79 x 39 r16".
std::vector<DirectionalCase> directionalCases() {
  std::vector<DirectionalCase> cases;
  const struct { int dx, dy; } steps[] = {{2, 1}, {1, 2}, {1, 1}};
  const int64_t sizes[][2] = {{79, 39}, {1039, 1039}};
  for (const auto &step : steps)
    for (const auto &size : sizes)
      for (int64_t r : {1, 16})
        for (bool tuned : {false, true})
          cases.push_back({std::string(tuned ? "tuned" : "general") + " (" + std::to_string(step.dx) + ", " +
                               std::to_string(step.dy) + ") " + std::to_string(size[0]) + " x " +
                               std::to_string(size[1]) + " r" + std::to_string(r),
                           tuned, step.dx, step.dy, size[0], size[1], r});
  return cases;
}

// Registers the cases while static objects are initialised, before main runs the benchmarks. It
// has to stay below kSide and kPixels, which are initialised in order of definition and are read
// by operations().
const bool kRegistered = [] {
  // The list is static so that its entries last for the whole run. Its 16 operations are each
  // registered twice, once for the device and once for the processor.
  static const std::vector<Operation> ops = operations();
  for (const Operation &op : ops) {
    benchmark::RegisterBenchmark(("BM_GPUOperations_Device/" + op.name).c_str(), BM_GPUOperations_Device, op)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_GPUOperations_ProcessorTwin/" + op.name).c_str(), BM_GPUOperations_ProcessorTwin,
                                 op)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  static const std::vector<DirectionalCase> directional = directionalCases();
  for (const DirectionalCase &c : directional)
    benchmark::RegisterBenchmark(("BM_GPUDirectional_Device/" + c.name).c_str(), BM_GPUDirectional_Device, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  // The value only gives the constant something to hold; the registrations are the purpose of the
  // call.
  return true;
}();

} // namespace
