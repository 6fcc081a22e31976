// Plane transfers on the OpenCL device (PoCL's CPU device here, which shares the processor, so the
// figures describe the code paths, not a GPU): uploads and downloads of a 6000 x 4000 plane per
// sample type through the packed, rectangle and repack paths; context creation and re-acquisition;
// unpacking each kernel image.
#include "bench/support/FullSize.h"
#include "bench/support/OpenCLBenchLayer.h"
#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/OpenCLBackEnd.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

extern const unsigned char kOpenCLMathImage[];
extern const size_t kOpenCLMathImageSize;

namespace {

benchsupport::OpenCLBenchOptions noSlot() {
  benchsupport::OpenCLBenchOptions options;
  options.holdSlot = false;
  return options;
}

// ctest's single run moves a 1.5-megapixel plane; ZI_BENCH_FULL_SIZE=1 the 6000 x 4000 one.
const bool kFullSize = benchsupport::fullSizeRequested();
const int64_t kWidth = kFullSize ? 6000 : 1500;
const int64_t kHeight = kFullSize ? 4000 : 1000;

GPUBufferView deviceBuffer(uint64_t bytes) {
  GPUBufferView view;
  view.handle = gpuApiTable[1]->mallocGPU(bytes);
  view.sizeLog2 = 2;
  return view;
}

const char *const kPathNames[] = {"packed", "rect", "repack"};

// Arguments: sample type, path (0 packed, 1 rectangle, 2 repack).
void BM_Transfer(benchmark::State &state, bool upload) {
  benchsupport::OpenCLBenchLayer layer("GPU transfer benchmark", noSlot());
  if (!layer.ok || !layer.acquire()) {
    state.SkipWithError("no OpenCL device (set ZI_OPENCL_ALLOW_CPU=1 for PoCL)");
    return;
  }
  const SampleType type = SampleType(state.range(0));
  const int path = int(state.range(1));
  const int64_t bps = sampleBytes[type];
  // Strided rows for the rectangle and repack paths; the repack path has no rectangle copies.
  const int64_t hostStride = path == 0 ? kWidth * bps : kWidth * bps + 64;
  currentOpenCLBackEnd()->setRectCopiesForTesting(path != 2);
  std::vector<uint8_t> host(size_t(hostStride * kHeight), 100);
  std::vector<uint8_t> scratch(size_t(kWidth * kHeight * bps));
  GPUBufferView floats = deviceBuffer(uint64_t(4 * kWidth * kHeight));
  GPUBufferView raw = deviceBuffer(uint64_t(bps * kWidth * kHeight));
  for (auto _ : state) {
    if (upload)
      gpuUploadPlane(host.data(), type, hostStride, scratch.data(), raw, floats, kWidth, kHeight);
    else
      gpuDownloadPlane(floats, 0, 0, kWidth, kHeight, scratch.data(), raw, host.data(), type, hostStride, kWidth,
                       kHeight, GPUBufferView(), false);
    gpuApiTable[1]->synchronize();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * bps);
  state.SetLabel(kPathNames[path]);
  gpuApiTable[1]->freeGPU(floats.handle);
  gpuApiTable[1]->freeGPU(raw.handle);
  layer.release();
}

void BM_Upload(benchmark::State &state) {
  BM_Transfer(state, true);
}
void BM_Download(benchmark::State &state) {
  BM_Transfer(state, false);
}
BENCHMARK(BM_Upload)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The first acquire of a slot creates its context and builds the kernels (from PoCL's cache after
// the first run in a build tree); a re-acquire after release only takes the context back.
void BM_CreateContext(benchmark::State &state) {
  for (auto _ : state) {
    benchsupport::OpenCLBenchLayer layer("GPU transfer benchmark", noSlot());
    const auto start = std::chrono::steady_clock::now();
    if (!layer.ok || !layer.acquire()) {
      state.SkipWithError("no OpenCL device");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    layer.release();
  }
}
BENCHMARK(BM_CreateContext)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ReacquireContext(benchmark::State &state) {
  benchsupport::OpenCLBenchLayer layer("GPU transfer benchmark", noSlot());
  if (!layer.ok || !layer.acquire()) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  layer.release();
  for (auto _ : state) {
    layer.acquire();
    layer.release();
  }
}
BENCHMARK(BM_ReacquireContext)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Argument: -1 the OpenCL math image, else the index of a CUDA math image.
void BM_UnpackImage(benchmark::State &state) {
  const int index = int(state.range(0));
  const unsigned char *image = kOpenCLMathImage;
  size_t size = kOpenCLMathImageSize;
  if (index >= 0) {
    if (kCudaMathImages[index].image == nullptr) {
      state.SkipWithError("this capability has no image");
      return;
    }
    image = kCudaMathImages[index].image;
    size = *kCudaMathImages[index].size;
  }
  for (auto _ : state) {
    unsigned char *slot = nullptr;
    unpackGPUImage(image, size, slot);
    benchmark::DoNotOptimize(slot);
    delete[] slot;
  }
}
BENCHMARK(BM_UnpackImage)->DenseRange(-1, 5)->Unit(benchmark::kMillisecond);

} // namespace
