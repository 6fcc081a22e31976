// Benchmarks of Image: the content stamp (flat in the image size) and the plane statistics.
#include "engine/foundation/Image.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// A grey 8-bit image of `megapixels`, every page written so that reads see real memory.
void makeImage(Image &image, int64_t megapixels) {
  image.allocate(megapixels * 1000000 / 1000, 1000, kSampleUInt8, true, false, false);
  for (int64_t i = 0; i < image.width * image.height; ++i)
    image.planes[0][i] = static_cast<uint8_t>(i * 2654435761u >> 24);
}

// About 128 probe rounds whatever the size: the time should stay flat from 1 to 100 MP.
void BM_Image_UpdateChecksum(benchmark::State &state) {
  Image image;
  makeImage(image, state.range(0));
  for (auto _ : state) {
    image.updateChecksum();
    benchmark::DoNotOptimize(image.contentStamp);
  }
}
BENCHMARK(BM_Image_UpdateChecksum)->Arg(1)->Arg(24)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_Image_ValueRange(benchmark::State &state) {
  Image image;
  makeImage(image, 4);
  for (auto _ : state) {
    image.rangeStamp = 0; // defeat the cache
    image.contentStamp = 2;
    float lo, hi;
    image.getValueRange(&lo, &hi);
    benchmark::DoNotOptimize(hi);
  }
  state.counters["MPix/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 4, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Image_ValueRange)->Unit(benchmark::kMicrosecond);

void BM_Image_ClippingFractions(benchmark::State &state) {
  Image image;
  makeImage(image, 4);
  for (auto _ : state) {
    float f[3];
    image.getClippingFractions(&f[0], &f[1], &f[2]);
    benchmark::DoNotOptimize(f[0]);
  }
  state.counters["MPix/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 4, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Image_ClippingFractions)->Unit(benchmark::kMicrosecond);

} // namespace
