// The engine object: construction, release, progress, level tables, run parameters, work estimates.
#include "engine/operations/NoiseEngine.h"

#include "engine/foundation/Atomics.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/EngineStatics.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"

#include <algorithm>
#include <cmath>

// Derives what a run needs from the preset, the profile and the run state: squared-noise tables,
// channel settings, tile size and the work units that weight progress. The profile, preset and
// base table must be set before the calls that use them, since the pointers are followed without a
// check. Tile stacks appear on first demand and go with `release`, which the destructor also
// calls. The free functions at the end reduce a preset's blend settings and a search result to
// plain values.
NoiseEngine::NoiseEngine() {
  initEngineOperations();
}

NoiseEngine::~NoiseEngine() {
  release();
}

// A second call finds both pointers null and does nothing, so the destructor may follow an
// explicit release. Pointers handed out by `ensureTileStacks` dangle afterwards; its next call
// makes a new set.
void NoiseEngine::release() {
  tilePlanner.reset();
  if (tileStacks) {
    for (int i = 0; i < kTileStackCount; ++i)
      tileStacks[i].trim();
    // delete[] destroys the stacks in reverse order.
    tileStacks.reset();
  }
}

// The engine keeps ownership; the pointer stays valid until `release`.
GrowingMemoryStack *NoiseEngine::ensureTileStacks() {
  if (!tileStacks)
    tileStacks = std::make_unique<GrowingMemoryStack[]>(kTileStackCount);
  return tileStacks.get();
}

void NoiseEngine::addProgress(float amount) {
  atomicAdd(progress, amount);
}

void NoiseEngine::buildLevelTables(bool useRunStateFactors) {
  for (int p = 0; p < kLevelTablePlanes; ++p) {
    // The factor is applied before squaring, so a factor of 2 makes the table entries four times
    // as large.
    const float k = useRunStateFactors ? runState.factors[p] : 1.0f;
    const LevelMeasurement *records = profile->levels.live[p];
    for (int i = 0; i < kLevelTableLevels; ++i) {
      float *table = levelTables[p][i];
      for (int j = 0; j < kLevelTableBins; ++j) {
        // Nine records at brightness 0, 32, ..., 256: bins 224..256 interpolate records 7 and 8.
        const float d = static_cast<float>(j) * 0.03125f;
        // The cap matters for bin 256 alone: d is 8, f stays 7 and the fraction becomes 1, which
        // yields record 8 without reading a tenth record. Bin 40 gives d = 1.25, a quarter of the
        // way from record 1 to record 2.
        const int f = std::min(static_cast<int>(d), 7);
        // The product of value and level factor is interpolated, not the two separately.
        const float g = records[f].value * records[f].factors[i];
        const float g1 = records[f + 1].value * records[f + 1].factors[i];
        const float t = k * (g + (d - static_cast<float>(f)) * (g1 - g));
        table[j] = t * t;
      }
    }
  }
}

// Of the run state only `factors[3]` enters here; the first three act through `buildLevelTables`.
void NoiseEngine::prepareRunParameters(bool fiveLevels) {
  prepareChannelSettings(*filterParameters, *baseTable, profile->tableColorMode(), runState.factors[3], fiveLevels,
                         channelSettings, tileSide, tileBorder);
}

// Overwrites `tileSide` but drops the border, so `tileBorder` keeps what the last
// `prepareRunParameters` stored.
int64_t NoiseEngine::previewTileSide(bool fiveLevels) {
  const int32_t quality = effectiveQualityMode(*filterParameters);
  int64_t border = 0;
  tileSizeFor(channelModeTable[profile->tableColorMode()][quality], requiredFilterLevels(*filterParameters, fiveLevels),
              tileSide, border);
  return tileSide;
}

namespace {

int64_t pixelCount(const Image &image) {
  return image.width * image.height;
}

/// trunc(W x H x 0.2 / T_p x 0.5) >> 10, the product formed as an integer, then in float.
int64_t profileUnits(const Image &image) {
  const float threads = static_cast<float>(profilingThreadCount());
  // 4000 x 3000 pixels on 8 threads give 150000, which the shift turns into 146. A small image
  // gives 0.
  const float units = static_cast<float>(pixelCount(image)) * 0.2f / threads * 0.5f;
  return static_cast<int64_t>(units) >> 10;
}

} // namespace

int64_t NoiseEngine::filterWork(const Image &image, const UserFilterParameters *preset) const {
  const UserFilterParameters &p = preset ? *preset : *filterParameters;
  const int64_t levels = requiredFilterLevels(p, false);
  const int32_t quality = effectiveQualityMode(p);
  // A gray image takes off a fixed 0.5, leaving 0.5 or 0.65. For 4000 x 3000 in colour with 4
  // levels and quality 1, 12000000 x 1.15 x 2 = 27600000, or 26953 units.
  float f = levels > 3 ? 1.15f : 1.0f;
  if (image.gray)
    f -= 0.5f;
  const float units = static_cast<float>(pixelCount(image)) * f * static_cast<float>(quality + 1);
  const int64_t work = static_cast<int64_t>(units) >> 10;
  return work == 0 ? 1 : work;
}

int64_t NoiseEngine::prepareProfileWork(const Image &image) const {
  return profileUnits(image);
}

int64_t NoiseEngine::findFlatAreaWork(const Image &image) const {
  return 2 * profileUnits(image);
}

int64_t NoiseEngine::buildProfileWork(const Image &image) const {
  // Integer arithmetic throughout and no division by the thread count, unlike `profileUnits`.
  return (3 * pixelCount(image)) >> 10;
}

int64_t NoiseEngine::areaProfileWork(const Image &) const {
  return 300;
}

// Each value is compared alone: a scale of 2 with factors of 0.5 counts as active although the
// products are 1.
bool isSourceBlendActive(const UserFilterParameters &preset) {
  if (preset.sourceBlendOn == 0)
    return false;
  // `!=` is true for NaN, so a NaN amount counts as a blend.
  if (preset.channelFactorScale != 1.0f)
    return true;
  for (float factor : preset.channelFactors)
    if (factor != 1.0f)
      return true;
  return false;
}

float sourceBlendWeight(const UserFilterParameters &preset, int channel) {
  const float q = preset.channelFactors[channel] * preset.channelFactorScale;
  // Tested before the clamp, because `std::max` and `std::min` with these argument orders would
  // pass a NaN through. An infinite factor times a zero scale also ends here.
  if (std::isnan(q))
    return 1.0f;
  return std::min(std::max(q, 0.0f), 1.0f);
}

int32_t autoProfileResultOf(int32_t findFlatAreaResult) {
  switch (findFlatAreaResult) {
  case kFlatAreaNone:
    return 4;
  case kFlatAreaTooSmall:
    return 8;
  case kFlatAreaNotNoiseLike:
    return 16;
  case kFlatAreaClipped:
    return 32;
  case kFlatAreaCancelled:
    return 2;
  // `kFlatAreaFound` has no case of its own and shares this result with unknown values.
  default:
    return 1;
  }
}
