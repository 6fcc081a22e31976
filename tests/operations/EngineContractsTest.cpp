// The details of the profile, preset, foundation and filter services that the engine relies on.
#include "engine/filter/PlaneHelpers.h"
#include "engine/foundation/OutputDither.h"
#include "engine/operations/EngineStatics.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/NoiseParameters.h"
#include "engine/profiles/UserFilterParameters.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The run set-up reads the preset at these bytes.
static_assert(offsetof(UserFilterParameters, noiseReductionOn) == 0, "preset layout");
// These offsets are the reader's side of the contract. A field inserted or resized in
// UserFilterParameters shifts the ones after it, and the build then stops here instead of a run
// reading the wrong bytes.
static_assert(offsetof(UserFilterParameters, overallNoiseLevel) == 4, "preset layout");
static_assert(offsetof(UserFilterParameters, frequencyNoiseLevels) == 8, "preset layout");
// The level array before it holds five 4-byte values, 8 + 5 x 4 = 28, and this one ends at 28 + 20
// = 48, where the channel levels start.
static_assert(offsetof(UserFilterParameters, frequencyReductionAmounts) == 28, "preset layout");
static_assert(offsetof(UserFilterParameters, channelNoiseLevels) == 48, "preset layout");
static_assert(offsetof(UserFilterParameters, channelReductionAmounts) == 60, "preset layout");
static_assert(offsetof(UserFilterParameters, artifactRemovalOn) == 72, "preset layout");
static_assert(offsetof(UserFilterParameters, artifactRemovalThresholds) == 76, "dots 76, lines 80, levels 84");
static_assert(offsetof(UserFilterParameters, edgeSmoothingOn) == 96, "preset layout");
static_assert(offsetof(UserFilterParameters, edgeSmoothingThresholds) == 100, "preset layout");
static_assert(offsetof(UserFilterParameters, detailRecoveryOn) == 112, "preset layout");
static_assert(offsetof(UserFilterParameters, detailRecoveryAmount) == 116, "preset layout");
static_assert(offsetof(UserFilterParameters, detailRecoverySensitivity) == 128, "preset layout");
static_assert(offsetof(UserFilterParameters, detailRecoveryFrequencySensitivities) == 132, "preset layout");
static_assert(offsetof(UserFilterParameters, sharpeningOn) == 144, "preset layout");
// The two flags are single bytes side by side. The next checked field starts at 148, a multiple of
// 4, so bytes 146 and 147 lie between.
static_assert(offsetof(UserFilterParameters, preventOverSharpening) == 145, "preset layout");
static_assert(offsetof(UserFilterParameters, sharpeningChannelAmounts) == 148, "preset layout");
static_assert(offsetof(UserFilterParameters, sharpeningFrequencyAmounts) == 160, "preset layout");
static_assert(offsetof(UserFilterParameters, temporalFilterOn) == 205, "preset layout");
static_assert(offsetof(UserFilterParameters, temporalFrameIndex) == 208, "the frame radius");
static_assert(offsetof(UserFilterParameters, temporalNoiseLevel) == 212, "preset layout");
static_assert(offsetof(UserFilterParameters, temporalStrengthOn) == 228, "preset layout");
static_assert(offsetof(UserFilterParameters, qualityMode) == 260, "the spatial quality mode");
static_assert(offsetof(UserFilterParameters, sourceBlendOn) == 268, "preset layout");
static_assert(offsetof(UserFilterParameters, channelFactorScale) == 272, "the blend amount");
static_assert(offsetof(UserFilterParameters, channelFactors) == 276, "the channel blends");
static_assert(offsetof(UserFilterParameters, temporalAmount) == 296, "preset layout");
static_assert(offsetof(UserFilterParameters, tuningAssistOn) == 308, "preset layout");
static_assert(offsetof(UserFilterParameters, tuningAssistAmount) == 312, "preset layout");
static_assert(offsetof(UserFilterParameters, temporalOnly) == 316, "preset layout");
static_assert(offsetof(UserFilterParameters, temporalStrengthOnly) == 317, "preset layout");
// The sizes catch what the offsets cannot: a field added after the last one checked, or between
// two array elements.
static_assert(sizeof(UserFilterParameters) == 2828, "preset record");
static_assert(sizeof(NoiseParameters) == 8020, "noise set");
static_assert(sizeof(AFT_NoiseParams) == 204, "noise tolerances");

// Exact sums leave no room for padding or a new field inside the block, because a block write
// would run over either.
TEST(EngineContracts, ProfileBuildBlockIsContiguous) {
  // A profile build overwrites colour model up to the level tables as one block, in this order.
  EXPECT_EQ(offsetof(DeviceNoiseProfile, noiseSets), offsetof(DeviceNoiseProfile, colorMode) + sizeof(int32_t));
  // Six sets take 6 x 8020 = 48120 bytes, and the three tolerance records after them take 3 x 204
  // = 612.
  EXPECT_EQ(offsetof(DeviceNoiseProfile, aftParams),
            offsetof(DeviceNoiseProfile, noiseSets) + 6 * sizeof(NoiseParameters));
  EXPECT_EQ(offsetof(DeviceNoiseProfile, sampleBrightness),
            offsetof(DeviceNoiseProfile, aftParams) + 3 * sizeof(AFT_NoiseParams));
  // For these three only the order counts, so other fields may stand between them. The level
  // tables, however, must start right behind the 4 bytes of the flags.
  EXPECT_LT(offsetof(DeviceNoiseProfile, built), offsetof(DeviceNoiseProfile, areaLevel));
  EXPECT_LT(offsetof(DeviceNoiseProfile, areaLevel), offsetof(DeviceNoiseProfile, problemFlags));
  EXPECT_EQ(offsetof(DeviceNoiseProfile, levels), offsetof(DeviceNoiseProfile, problemFlags) + 4);
}

TEST(EngineContracts, BrightnessLevelIndex) {
  const struct {
    float brightness;
    int index;
  } cases[] = {{0, 0}, {15, 0}, {16, 1}, {100, 3}, {240, 8}, {255, 8}};
  for (const auto &c : cases)
    EXPECT_EQ(brightnessLevelIndex(c.brightness), c.index) << c.brightness;
}

TEST(EngineContracts, QuantizeFloatRowsRepeatsItself) {
  // The engine's results do not depend on the thread count only if equal rows give equal bytes.
  constexpr int64_t kWidth = 37, kRows = 5;
  std::vector<float> rows(size_t(kWidth * kRows));
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = float(i % 256) + 0.37f;
  for (SampleType type : {kSampleUInt8, kSampleUInt16}) {
    SCOPED_TRACE(int(type));
    const int64_t bytes = type == kSampleUInt8 ? 1 : 2;
    // The two buffers start with different fills, so a byte that the call leaves unwritten shows
    // up as a difference instead of matching by chance.
    std::vector<uint8_t> first(size_t(kWidth * kRows * bytes), 0), second(first.size(), 0xFF);
    quantizeFloatRows(rows.data(), kWidth * 4, first.data(), type, kWidth * bytes, kWidth, kRows);
    quantizeFloatRows(rows.data(), kWidth * 4, second.data(), type, kWidth * bytes, kWidth, kRows);
    EXPECT_EQ(first, second);
  }
}

TEST(EngineContracts, RowQuantileLeavesItsInputUnchanged) {
  constexpr int64_t kCount = 1000;
  alignas(16) float row[kCount];
  // 7919 shares no factor with 1000, so the row holds 1000 different values from 0 to 249.75 in
  // mixed order. A selection that moved elements in place would change that order and fail the
  // comparison.
  for (int64_t i = 0; i < kCount; ++i)
    row[i] = float((i * 7919) % 1000) * 0.25f;
  float copy[kCount];
  std::memcpy(copy, row, sizeof row);
  for (float fraction : {0.1f, 0.5f, 0.9f, 1.0f})
    rowQuantile(row, false, 1, kCount, fraction);
  EXPECT_EQ(std::memcmp(copy, row, sizeof row), 0);
}

TEST(EngineContracts, TemporalOnlyPresetDiffersInFiveFieldsOnly) {
  const uint8_t *reference = reinterpret_cast<const uint8_t *>(&referenceFilterParameters);
  const uint8_t *defaults = reinterpret_cast<const uint8_t *>(&builtInFilterParameters);
  for (size_t i = 0; i < sizeof(UserFilterParameters); ++i) {
    // Bytes 40 to 47 are elements 3 and 4 of the frequency reductions (28 + 3 x 4 = 40), and 60 to
    // 71 are the three channel reductions: two and three make the five fields. If the layout
    // moves, these ranges must move with it.
    const bool changed = (i >= 40 && i < 48) || (i >= 60 && i < 72);
    if (!changed) {
      EXPECT_EQ(reference[i], defaults[i]) << "byte " << i;
    }
  }
  for (int i : {3, 4})
    EXPECT_EQ(referenceFilterParameters.frequencyReductionAmounts[i], 1.0f);
  for (float amount : referenceFilterParameters.channelReductionAmounts)
    EXPECT_EQ(amount, 0.9f);
}
