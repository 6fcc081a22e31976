// The GPU manager's per-call costs over a scripted back end: a slot taken and given back with its
// saved context, the API lookup of every GPU front end, and the directional launch choice.
#include "engine/gpu/GPUThreadRecord.h"
#include "tests/support/GpuLayerFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void BM_GPUManager_AcquireRelease(benchmark::State &state) {
  ScriptedGpuLayer layer({ScriptedDevice()}, {});
  layer.enableAll(1);
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  for (auto _ : state) {
    gpuManager->acquireDeviceSlot(stack, api, 0, true, false);
    gpuManager->releaseDeviceSlot(true);
  }
  benchmark::DoNotOptimize(stack);
}
BENCHMARK(BM_GPUManager_AcquireRelease)->Unit(benchmark::kNanosecond);

void BM_GPUManager_ApiIndexOfThread(benchmark::State &state) {
  ScriptedGpuLayer layer({ScriptedDevice()}, {ScriptedDevice()});
  layer.enableAll(1);
  GPUMemoryStack *stack = nullptr;
  int api = 0;
  gpuManager->acquireDeviceSlot(stack, api, 0, true, false);
  for (auto _ : state)
    benchmark::DoNotOptimize(gpuManager->apiIndexOfThread());
  gpuManager->releaseDeviceSlot(true);
}
BENCHMARK(BM_GPUManager_ApiIndexOfThread)->Unit(benchmark::kNanosecond);

void BM_GPUManager_ClassifyDirectionAngle(benchmark::State &state) {
  ScriptedGpuApi cuda(0, {ScriptedDevice()});
  ScopedGpuApi scope(0, &cuda);
  GPUThreadRecord *record = createGPUThreadRecord(0);
  const double angle = std::atan2(3.0, 4.0);
  int mode = 0, dx = 0, dy = 0;
  int64_t param1 = 0, param2 = 0;
  for (auto _ : state) {
    classifyDirectionAngle(*record, 1000, 750, 8, mode, dx, angle, dy, param1, param2);
    benchmark::DoNotOptimize(mode);
  }
  destroyGPUThreadRecord(record);
}
BENCHMARK(BM_GPUManager_ClassifyDirectionAngle)->Unit(benchmark::kNanosecond);

} // namespace
