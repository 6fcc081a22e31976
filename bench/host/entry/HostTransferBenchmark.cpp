// Benchmarks of pixel transfer between host rows and planar images, next to a memcpy of the same bytes.
#include "host/entry/HostPixelTransfer.h"

#include "engine/foundation/Image.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

// 2,097,152 pixels: a large tile as a whole-image host hands it over.
constexpr int64_t kTileWidth = 2048;
constexpr int64_t kTileHeight = 1024;

struct Layout {
  int32_t sampleClass;
  bool gray;
  bool transparency;
};

constexpr Layout kRgb16Alpha{kSampleUInt16, false, true};
constexpr Layout kRgb8{kSampleUInt8, false, false};
constexpr Layout kGreyFloat{kSampleFloat, true, false};
// The other interleaved layouts, which take other shuffles than the three above.
constexpr Layout kRgb16{kSampleUInt16, false, false};
constexpr Layout kRgb8Alpha{kSampleUInt8, false, true};

// Host rows of valid values for the class (16-bit up to 32768, float 0..1), every page touched.
std::vector<uint8_t> hostTile(const Layout &layout, int64_t rowBytes) {
  std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes * kTileHeight));
  std::mt19937 random(7);
  const int64_t bytesPerSample = sampleBytes[layout.sampleClass];
  for (size_t at = 0; at + static_cast<size_t>(bytesPerSample) <= bytes.size();
       at += static_cast<size_t>(bytesPerSample)) {
    if (layout.sampleClass == kSampleUInt8) {
      bytes[at] = static_cast<uint8_t>(random());
    } else if (layout.sampleClass == kSampleUInt16) {
      const auto v = static_cast<uint16_t>(random() % 32769u);
      std::memcpy(&bytes[at], &v, 2);
    } else {
      const float v = static_cast<float>(random() % 100001u) / 100000.0f;
      std::memcpy(&bytes[at], &v, 4);
    }
  }
  return bytes;
}

// Seconds per memcpy of `bytes`, the best of a few, as the yardstick of the ratio counter.
double memcpySeconds(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  benchmark::DoNotOptimize(to.data());
  return best;
}

// Rates from the fastest pass, so the ratio compares like with like (both warm).
void reportRates(benchmark::State &state, int64_t bytes, double seconds) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["MPix/s"] = static_cast<double>(kTileWidth * kTileHeight) / 1e6 / seconds;
  // Transfer speed over memcpy speed; 0.5 or more is the aim.
  state.counters["vs_memcpy"] = memcpySeconds(static_cast<size_t>(bytes)) / seconds;
}

void BM_HostTransfer_Read(benchmark::State &state, const Layout &layout) {
  const int64_t rowBytes = kTileWidth * hostPixelStride(layout.sampleClass, layout.gray, layout.transparency);
  const std::vector<uint8_t> host = hostTile(layout, rowBytes);
  Image image;
  double seconds = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readHostBufferToImage(host.data(), kTileWidth, kTileHeight, layout.sampleClass,
                                                   layout.gray, layout.transparency, rowBytes, image));
    benchmark::ClobberMemory();
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  reportRates(state, rowBytes * kTileHeight, seconds);
}
BENCHMARK_CAPTURE(BM_HostTransfer_Read, RGB16Alpha, kRgb16Alpha)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Read, RGB8, kRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Read, GreyFloat, kGreyFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Read, RGB16, kRgb16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Read, RGB8Alpha, kRgb8Alpha)->Unit(benchmark::kMillisecond);

void BM_HostTransfer_Write(benchmark::State &state, const Layout &layout) {
  const int64_t inRowBytes = kTileWidth * hostPixelStride(layout.sampleClass, layout.gray, layout.transparency);
  const std::vector<uint8_t> host = hostTile(layout, inRowBytes);
  Image image;
  readHostBufferToImage(host.data(), kTileWidth, kTileHeight, layout.sampleClass, layout.gray, layout.transparency,
                        inRowBytes, image);
  // Only colour planes go back to the host.
  const int64_t outRowBytes = kTileWidth * hostPixelStride(layout.sampleClass, layout.gray, false);
  std::vector<uint8_t> out(static_cast<size_t>(outRowBytes * kTileHeight), 0);
  double seconds = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    writeImageToHostBuffer(image, 0, 0, kTileWidth, kTileHeight, out.data(), outRowBytes);
    benchmark::ClobberMemory();
    seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  reportRates(state, outRowBytes * kTileHeight, seconds);
}
BENCHMARK_CAPTURE(BM_HostTransfer_Write, RGB16Alpha, kRgb16Alpha)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Write, RGB8, kRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Write, GreyFloat, kGreyFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Write, RGB16, kRgb16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostTransfer_Write, RGB8Alpha, kRgb8Alpha)->Unit(benchmark::kMillisecond);

} // namespace
