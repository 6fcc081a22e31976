// Benchmarks of the colour-mode plane conversions, vector paths next to the scalar references.
#include "engine/foundation/ColourConversions.h"

#include "engine/foundation/Allocator.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// One 1024 × 1024 tile, the size of a filter block.
constexpr int64_t kTilePixels = 1024 * 1024;

// Blocks from the engine's Malloc have to go back through its Free; the default deleter of
// unique_ptr would call delete on them.
struct FreeBlock {
  void operator()(void *block) const { Free(block); }
};
using PlaneBlock = std::unique_ptr<float, FreeBlock>;

/// Six engine planes (aligned like every engine plane), three of them filled with RGB noise.
struct Tile {
  // The loop fills all six planes, so the memory of the outputs has also been written once before
  // timing starts.
  Tile() {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    for (auto &plane : planes) {
      // The pointer takes ownership at once, so the planes are released with the tile. Each holds
      // 1048576 floats, or 4 MiB.
      plane.reset(static_cast<float *>(Malloc(kTilePixels * sizeof(float), 0x1B000001)));
      for (int64_t i = 0; i < kTilePixels; ++i)
        plane.get()[i] = value(random);
    }
  }
  // Does no range check: k has to lie between 0 and 5.
  float *at(int k) { return planes[k].get(); }
  PlaneBlock planes[6];
};

// Counts pixels rather than samples, so the rates of conversions with different numbers of planes
// stay comparable: about 1.049 MPix per iteration.
void setPixelCounter(benchmark::State &state) {
  state.counters["MPix/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTilePixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_ColourConversion_Forward(benchmark::State &state) {
  // Looked up once outside the loop, so the timing covers the conversion and one indirect call,
  // not the selection.
  const ColourConversionFn forward = forwardConversions(static_cast<int32_t>(state.range(0)));
  Tile tile;
  for (auto _ : state) {
    forward(tile.at(0), tile.at(1), tile.at(2), tile.at(3), tile.at(4), tile.at(5), kTilePixels);
    benchmark::ClobberMemory();
  }
  setPixelCounter(state);
}
// The arguments 0, 1 and 2 go straight to the lookup as the conversion to select.
BENCHMARK(BM_ColourConversion_Forward)->Arg(0)->Arg(1)->Arg(2);

void BM_ColourConversion_Inverse(benchmark::State &state) {
  const ColourConversionFn inverse = inverseConversions(static_cast<int32_t>(state.range(0)));
  Tile tile;
  for (auto _ : state) {
    inverse(tile.at(0), tile.at(1), tile.at(2), tile.at(3), tile.at(4), tile.at(5), kTilePixels);
    benchmark::ClobberMemory();
  }
  setPixelCounter(state);
}
BENCHMARK(BM_ColourConversion_Inverse)->Arg(0)->Arg(1)->Arg(2);

// Calls the scalar reference by name on the same kind of tile, which gives the baseline for the
// vector path.
void BM_ColourConversion_LumaChromaScalar(benchmark::State &state) {
  Tile tile;
  for (auto _ : state) {
    colour_scalar::convertRgbToLumaChroma(tile.at(0), tile.at(1), tile.at(2), tile.at(3), tile.at(4), tile.at(5),
                                          kTilePixels);
    benchmark::ClobberMemory();
  }
  setPixelCounter(state);
}
BENCHMARK(BM_ColourConversion_LumaChromaScalar);

void BM_ColourConversion_LumaChromaUnaligned(benchmark::State &state) {
  Tile tile;
  for (auto _ : state) {
    // Each pointer moves on by one float, 4 bytes, off the alignment of the block. The count drops
    // by one to match: the last access is at 1 + 1048574 = 1048575, the final element of the
    // plane. With the full count it would run one float past the end.
    convertRgbToLumaChroma(tile.at(0) + 1, tile.at(1) + 1, tile.at(2) + 1, tile.at(3) + 1, tile.at(4) + 1,
                           tile.at(5) + 1, kTilePixels - 1);
    benchmark::ClobberMemory();
  }
  setPixelCounter(state);
}
BENCHMARK(BM_ColourConversion_LumaChromaUnaligned);

void BM_ColourConversion_SinglePlane(benchmark::State &state) {
  const SinglePlaneConversionFn single = singlePlaneConversions(static_cast<int32_t>(state.range(0)));
  Tile tile;
  for (auto _ : state) {
    // These conversions take four planes, so the last two of the tile stay untouched.
    single(tile.at(0), tile.at(1), tile.at(2), tile.at(3), kTilePixels);
    benchmark::ClobberMemory();
  }
  setPixelCounter(state);
}
BENCHMARK(BM_ColourConversion_SinglePlane)->Arg(0)->Arg(1)->Arg(2);

} // namespace
