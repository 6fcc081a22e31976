// The multi-frame filter's device steps beside the processor (PoCL in CI): the fine levels of one
// neighbour's block search, a whole motion compensation job with and without device slots (with
// the host and device allocations after the first job), and the three temporal steps. PoCL's CPU
// device shares the processor, so the figures track the code paths, not a GPU.
#include "bench/support/FullSize.h"
#include "bench/support/OpenCLBenchLayer.h"
#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/BlockSearch.h"
#include "engine/filter/FramePlaneCache.h"
#include "engine/filter/GPUBlockSearch.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/TemporalSteps.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/OpenCLBackEnd.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/MotionFixtures.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Two slots per device that keep their device blocks, as the host environment sets it after start-up.
using benchsupport::OpenCLBenchLayer;
// Only benchmarks that call device steps directly on the layer's stack ask for a held slot; the
// whole-job benchmark passes false.
benchsupport::OpenCLBenchOptions motionLayerOptions(bool slot) {
  benchsupport::OpenCLBenchOptions options;
  options.holdSlot = slot;
  options.slotsPerDevice = 2;
  options.keepDeviceBlocks = true;
  return options;
}

const std::vector<PlantedShift> kShifts = {{3, -2}, {-7, 5}, {12, 9}, {-18, -11}};


// The input shared by the block search and job benchmarks: the scene is constructed first, then
// the job's frames are rendered from it with the planted shifts. The fixed arguments keep the
// processor and device variants on the same frames.
struct Sequence {
  Sequence(int64_t w, int64_t h) : scene(w, h, 24, 5) {
    blendWeightFuncs();
    job.render(scene, kShifts, kSampleUInt8, false, 2.0f, 3);
  }
  MotionScene scene;
  MotionJobInputs job;
};

std::vector<int64_t> sides() {
  // ctest's single run takes 640 x 480; ZI_BENCH_FULL_SIZE=1 the 1920 x 1080 frames.
  return benchsupport::fullSizeRequested() ? std::vector<int64_t>{1920, 1080} : std::vector<int64_t>{640, 480};
}

// Levels g .. 0 of one neighbour, g the coarsest level with at least 700 blocks.
void BM_BlockSearch(benchmark::State &state, bool device) {
  const std::vector<int64_t> size = sides();
  OpenCLBenchLayer layer("GPU motion search benchmark", motionLayerOptions(device));
  // Only the device variant depends on the layer; the processor variant goes on where no OpenCL
  // device exists.
  if (device && !layer.ok) {
    state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
    return;
  }
  Sequence sequence(size[0], size[1]);
  TemporalFilterState temporal(nullptr, 0.0f);
  // The code below reads the level count and block counts from temporal.currentSet, so a whole job
  // has to run before the set is used.
  sequence.job.run(temporal);
  FrameWorkSet &set = *temporal.currentSet;
  GrowingMemoryStack host;
  const PaddedPlane *centre = acquirePlaneCache(set, sequence.job.centre, nullptr, nullptr, nullptr, &host);
  const PaddedPlane *planes = acquirePlaneCache(set, *sequence.job.neighbours[0], nullptr, nullptr, nullptr, &host);
  // Walks from the coarsest level towards level 0 and stops at the first with enough blocks. With
  // 4,800, 1,200 and 300 blocks on levels 0, 1 and 2, level 2 is passed over and g becomes 1.
  int64_t g = -1;
  for (int64_t l = set.levelCount - 1; l >= 0 && g < 0; --l)
    if (set.blocksX[l] * set.blocksY[l] >= 700)
      g = l;
  // Each level has its own record array, one entry per block, and the pointers in records stay
  // valid because the vectors are not resized afterwards.
  std::vector<std::vector<BlockMatch>> levels(size_t(set.levelCount));
  BlockMatch *records[kMaxFrameLevels] = {};
  for (int64_t l = 0; l < set.levelCount; ++l) {
    levels[size_t(l)].assign(size_t(set.blocksX[l] * set.blocksY[l]), BlockMatch{});
    records[l] = levels[size_t(l)].data();
  }
  // Levels coarser than g are searched once on the processor for both variants, outside the
  // timing, so the timed searches start from the same coarse records. There are none when g is
  // already the coarsest.
  if (g < set.levelCount - 1)
    runBlockSearch(temporal, planes, centre, records, set.levelCount - 1, g + 1);
  GPUBufferView centreViews[kMaxFrameLevels];
  // The centre planes are uploaded once, so their transfer is not in the timing. They stay on the
  // layer's stack until the pop after the loop.
  if (device)
    uploadCentrePlanesToGpu(centre, g, layer.stack, centreViews);
  for (auto _ : state) {
    if (device)
      benchmark::DoNotOptimize(
          searchBlocksOnGpu(temporal, planes, centre, records, 0, centreViews, g, &host, layer.stack));
    else
      runBlockSearch(temporal, planes, centre, records, g, 0);
  }
  if (device)
    layer.stack->pop();
  // g is an index counted from 0, so the number of timed levels is one more.
  state.counters["levels"] = double(g + 1);
}

// A whole job of four neighbours; the allocations of the jobs after the first.
void BM_MotionJob(benchmark::State &state, bool device) {
  const std::vector<int64_t> size = sides();
  // Declared before the sequence and the filter state, so the layer is destroyed after both of
  // them.
  std::unique_ptr<OpenCLBenchLayer> layer;
  if (device) {
    layer = std::make_unique<OpenCLBenchLayer>("GPU motion search benchmark", motionLayerOptions(false));
    if (!layer->ok) {
      state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
      return;
    }
  }
  Sequence sequence(size[0], size[1]);
  CountingHostAllocator::install();
  TemporalFilterState temporal(nullptr, 0.0f);
  // The first job pays for the buffers that later ones can reuse. Resetting the host counts after
  // it, not before, keeps that cost out of the counters.
  sequence.job.run(temporal);
  CountingHostAllocator::reset();
  // The device count is not reset, so its value here is the baseline subtracted at the end: 12
  // before and 12 after the loop reports 0.
  const uint64_t deviceAllocations = gpuSiteCallCount(GPUFaultSite::allocation);
  for (auto _ : state)
    sequence.job.run(temporal);
  // A total over all timed jobs, not a figure per job, so even a small allocation repeated in each
  // job shows up.
  state.counters["hostBytesAfterFirst"] = double(CountingHostAllocator::counts().bytes);
  state.counters["deviceAllocationsAfterFirst"] =
      double(gpuSiteCallCount(GPUFaultSite::allocation) - deviceAllocations);
  // Reported beside the time so that a run in which the device failed can be told from a good one.
  state.counters["gpuError"] = double(temporal.gpuErrorOccurred.load());
}

// The temporal steps on the device: luma with set 2, chroma.
void BM_TemporalStepDevice(benchmark::State &state, bool luma) {
  OpenCLBenchLayer layer("GPU motion search benchmark", motionLayerOptions(true));
  if (!layer.ok) {
    state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
    return;
  }
  const std::vector<int64_t> size = sides();
  const int64_t w = size[0], h = size[1], n = w * h;
  PyramidLayout pyramid;
  initPyramidLayout(pyramid, w, h);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  std::vector<float> plane(static_cast<size_t>(n), 0.0f);
  for (float &v : plane)
    v = noise(random);
  // The reference reaches to the end of pyramid entry 5, its offset plus its size, with 16 floats
  // to spare. A constant 1 is enough for timing.
  const std::vector<float> reference(size_t(pyramid.offset[5] + pyramid.size[5] + 16), 1.0f);
  NoiseParameters parameters{};
  for (int l = 0; l < 5; ++l)
    parameters.levelNoise(l) = 3.0f;
  // Handle and offset are filled in by the push; the last value is the base-2 logarithm of the
  // element size, 2 for 4-byte floats.
  GPUBufferView current{0, 0, 2}, ref{0, 0, 2}, weights{0, 0, 2};
  // One push takes all three buffers, so the single pop at the end gives them all back.
  layer.stack->pushList({{&current, n * 4}, {&ref, int64_t(reference.size()) * 4}, {&weights, n * 4}});
  gpuApiTable[1]->memcpyHtoD(plane.data(), current, uint64_t(n) * 4);
  gpuApiTable[1]->memcpyHtoD(reference.data(), ref, reference.size() * 4);
  // Launches one step and waits for it. Without the wait the loop could time only the queueing of
  // the work.
  auto once = [&] {
    if (luma)
      temporalStepLumaGpu({current.handle, current.offset}, {ref.handle, ref.offset}, {weights.handle, weights.offset},
                          w, h, 1.0f, parameters, 0, layer.stack);
    else
      temporalStepChromaGpu({current.handle, current.offset}, {weights.handle, weights.offset}, w, h, parameters, 1.0f,
                            layer.stack);
    gpuApiTable[1]->synchronize();
  };
  // A first launch outside the timing keeps one-off set-up costs out of the figures.
  once();
  for (auto _ : state)
    once();
  layer.stack->pop();
  // A 640 x 480 frame is 0.3072 megapixels, so 100 iterations in one second report 30.72.
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * double(n) / 1e6, benchmark::Counter::kIsRate);
}

// Wall-clock time is needed here because work on the device or on other threads is missing from
// the calling thread's processor time.
BENCHMARK_CAPTURE(BM_BlockSearch, Processor, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BlockSearch, Device, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MotionJob, Processor, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MotionJob, Device, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TemporalStepDevice, Luma, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TemporalStepDevice, Chroma, false)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
