// The tent tables of the window blend, built once as a lazily created static.
#include "engine/filter/BlendWeightFuncs.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"

#include <cstdlib>

namespace {

constexpr uint64_t kTagWeights16 = 0x480a4c1a;
constexpr uint64_t kTagWeights32 = 0x901c82d9;
constexpr uint64_t kTagWeightsFloat = 0x591f0e12;
constexpr int64_t kCells = kBlendWindow * kBlendWindow;

ZIStatic<BlendWeightFuncs> g_blendWeightFuncs(kStaticBlendWeightFuncs);

} // namespace

BlendWeightFuncs::BlendWeightFuncs()
    : weights16(static_cast<uint16_t *>(Malloc(kCells * sizeof(uint16_t), kTagWeights16))),
      weights32(static_cast<uint32_t *>(Malloc(kCells * sizeof(uint32_t), kTagWeights32))),
      weightsFloat(static_cast<float *>(Malloc(kCells * sizeof(float), kTagWeightsFloat))) {
  for (int64_t i = 0; i < kBlendWindow; ++i) {
    const int64_t b = 16 - std::llabs(i - 16);
    for (int64_t j = 0; j < kBlendWindow; ++j) {
      const int64_t c = 16 - std::llabs(j - 16);
      // The floor is taken on the integer product, so the wider tables are the 16-bit values widened.
      const int64_t w = (b * c) / 16;
      weights16[kBlendWindow * i + j] = static_cast<uint16_t>(w);
      weights32[kBlendWindow * i + j] = static_cast<uint32_t>(w);
      weightsFloat[kBlendWindow * i + j] = static_cast<float>(w);
    }
  }
}

BlendWeightFuncs::~BlendWeightFuncs() {
  Free(weights16);
  Free(weights32);
  Free(weightsFloat);
}

const BlendWeightFuncs &blendWeightFuncs() {
  return *g_blendWeightFuncs.get();
}
