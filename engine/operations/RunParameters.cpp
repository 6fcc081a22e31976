// Run parameters of a filter run from the preset, the profile's colour model and the base record.
#include "engine/operations/RunParameters.h"

#include "engine/profiles/UserFilterParameters.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr ChannelFilterSettings makeBaseChannelSettings() {
  ChannelFilterSettings s{};
  for (int i = 0; i < 5; ++i) {
    // Levels 3 and 4 of the detail and sharpening rows are off: only three levels carry them.
    const float firstThree = i < 3 ? 1.0f : 0.0f;
    s.noiseLevel[i] = i == 0 ? 1.06f : 1.0f;
    s.reductionAmount[i] = 1.0f;
    s.dotsRemoval[i] = 1.0f;
    s.linesRemoval[i] = 1.0f;
    s.detailRecoverySensitivity[i] = firstThree;
    s.detailRecoveryStrength[i] = firstThree;
    s.edgeSmoothing[i] = 0.0f;
    s.sharpening[i] = firstThree;
  }
  s.preventOverSharpening = 1;
  s.temporalFactor = 0.0f;
  s.levelCount = 4;
  s.qualityMode = 2;
  return s;
}

int32_t clampQuality(int32_t mode) {
  return std::clamp<int32_t>(mode, 0, UserFilterParameters::kMaxQualityMode);
}

/// A gate of two switch bytes: their integer product, so that stored values other than 1 scale.
float gate(uint8_t a, uint8_t b) {
  return static_cast<float>(int32_t{a} * int32_t{b});
}

} // namespace

constexpr ChannelFilterSettings baseChannelSettings = makeBaseChannelSettings();

const int64_t channelModeTable[3][3][3] = {
    {{2, 2, 2}, {3, 3, 3}, {4, 4, 4}},
    {{2, 1, 1}, {3, 2, 2}, {4, 2, 2}},
    {{2, 1, 1}, {3, 2, 2}, {4, 2, 2}},
};

const int64_t tileSideTable[5][5] = {
    {96, 96, 96, 96, 96},   {96, 96, 96, 96, 96},     {96, 96, 96, 96, 128},
    {96, 96, 96, 96, 128},  {96, 128, 160, 160, 160},
};

const int64_t tileBorderTable[5][5] = {
    {1, 2, 4, 8, 16}, {2, 4, 8, 16, 32}, {4, 8, 16, 32, 64}, {6, 12, 24, 48, 96}, {32, 64, 128, 128, 128},
};

const UserFilterParameters &spatialSettingsOf(const UserFilterParameters &preset) {
  return preset.meetsReferenceCondition() ? referenceFilterParameters : preset;
}

int32_t effectiveQualityMode(const UserFilterParameters &preset) {
  return clampQuality(spatialSettingsOf(preset).qualityMode);
}

int64_t requiredFilterLevels(const UserFilterParameters &preset, bool fiveLevels) {
  if (fiveLevels)
    return 5;
  const UserFilterParameters &settings = spatialSettingsOf(preset);
  int highest = -1;
  for (int j = 4; j >= 0; --j) {
    // NaN is not above 0, so it adds no level.
    if (settings.frequencyReductionAmounts[j] > 0.0f) {
      highest = j;
      break;
    }
  }
  return std::max(highest, 2) + 1;
}

float temporalNoiseFactor(const UserFilterParameters &preset, float strength) {
  if (preset.temporalFilterOn == 0)
    return 0.0f;
  float h;
  if (preset.temporalOnly != 0)
    h = 0.0f;
  else if (preset.temporalStrengthOn != 0 && preset.temporalStrengthOnly != 0)
    h = 1.0f;
  else
    h = preset.temporalAmount;
  // Stored values: a negative, NaN or infinite weight, a negative radius or a strength that is not
  // a positive number would give NaN or infinity; they count as no weight, no radius and the
  // construction strength 1.
  if (!std::isfinite(h) || h < 0.0f)
    h = 0.0f;
  const float radius = static_cast<float>(std::max<int32_t>(preset.temporalFrameIndex, 0));
  const float s = std::isfinite(strength) && strength > 0.0f ? strength : 1.0f;
  const float g = 2.0f * (radius / s) * h;
  const float t = std::sqrt(1.0f + h * g) / (1.0f + g);
  // A huge radius over a tiny strength overflows g: all noise averaged away.
  return std::isfinite(t) ? t : 0.0f;
}

void tileSizeFor(const int64_t channelModes[3], int64_t levels, int64_t &tileSide, int64_t &tileBorder) {
  const int64_t column = std::clamp<int64_t>(levels, 1, 5) - 1;
  tileSide = 0;
  tileBorder = 0;
  for (int c = 0; c < 3; ++c) {
    const int64_t mode = std::clamp<int64_t>(channelModes[c], 0, 4);
    tileSide = std::max(tileSide, tileSideTable[mode][column]);
    tileBorder = std::max(tileBorder, tileBorderTable[mode][column]);
  }
}

void prepareChannelSettings(const UserFilterParameters &preset, const ChannelFilterSettings &base, int32_t colourModel,
                            float multiFrameStrength, bool fiveLevels, ChannelFilterSettings out[3], int64_t &tileSide,
                            int64_t &tileBorder) {
  const UserFilterParameters &p = preset;
  const UserFilterParameters &e = spatialSettingsOf(preset);
  const float t = temporalNoiseFactor(p, multiFrameStrength);
  // The overall level always comes from the preset itself, also under the temporal-only condition.
  const float overall = p.effectiveOverallLevel();
  const float n = static_cast<float>(e.noiseReductionOn);
  const float artifacts = gate(e.artifactRemovalOn, e.noiseReductionOn);
  const float edges = gate(e.edgeSmoothingOn, e.noiseReductionOn);
  const float detail = gate(e.detailRecoveryOn, e.noiseReductionOn);
  const float sharpening = gate(e.sharpeningOn, e.noiseReductionOn);
  const float dots = e.artifactRemovalThresholds[0];
  const float lines = e.artifactRemovalThresholds[1];
  const int64_t levels = requiredFilterLevels(p, fiveLevels);
  const int64_t *modes = channelModeTable[std::clamp<int32_t>(colourModel, 0, 2)][effectiveQualityMode(p)];

  for (int c = 0; c < 3; ++c) {
    ChannelFilterSettings &r = out[c];
    r = base;
    for (int i = 0; i < 5; ++i) {
      if (e.noiseReductionOn != 0)
        r.noiseLevel[i] *= overall * e.channelNoiseLevels[c] * e.frequencyNoiseLevels[i];
      if (e.tuningAssistOn != 0)
        r.reductionAmount[i] *= n * e.tuningAssistAmount;
      else
        r.reductionAmount[i] *= n * e.channelReductionAmounts[c] * e.frequencyReductionAmounts[i];
    }
    // Only levels 0..2 carry artefact removal, edges, detail and sharpening.
    for (int k = 0; k < 3; ++k) {
      const float frequencyThreshold = e.artifactRemovalThresholds[2 + k];
      r.dotsRemoval[k] *= artifacts * dots * frequencyThreshold;
      r.linesRemoval[k] *= artifacts * lines * frequencyThreshold;
      r.edgeSmoothing[k] = edges * e.edgeSmoothingThresholds[k];
      if (c == 0)
        r.detailRecoverySensitivity[k] *= detail * e.detailRecoveryAmount;
      else
        r.detailRecoverySensitivity[k] = 0.0f;
      r.detailRecoveryStrength[k] *= e.detailRecoverySensitivity * e.detailRecoveryFrequencySensitivities[k];
      r.sharpening[k] *= sharpening * e.sharpeningChannelAmounts[c] * e.sharpeningFrequencyAmounts[k];
    }
    r.preventOverSharpening = e.preventOverSharpening;
    r.temporalFactor = t;
    r.qualityMode = modes[c];
    r.levelCount = levels;
  }
  tileSizeFor(modes, levels, tileSide, tileBorder);
}
