// The editor window's thumbnail of a 24-megapixel 16-bit RGB source.
#include "task/Thumbnail.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void BM_Thumbnail_24MegapixelRgb16(benchmark::State &state) {
  Image source;
  source.allocate(6000, 4000, kSampleUInt16, false, false, false);
  for (int k = 0; k < 3; ++k)
    std::memset(source.planes[k], 0x40 + 0x20 * k, static_cast<size_t>(6000 * 4000 * 2));
  source.updateChecksum();
  Thumbnail thumbnail;
  int64_t n = 0;
  for (auto _ : state) {
    // A new stamp each time, so every call resamples.
    FileStamp stamp;
    stamp.size = ++n;
    thumbnail.setSource(stamp, source, false);
    benchmark::DoNotOptimize(thumbnail.image().planes[0]);
  }
}
BENCHMARK(BM_Thumbnail_24MegapixelRgb16)->Unit(benchmark::kMillisecond);

} // namespace
