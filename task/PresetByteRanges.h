// The byte ranges of the filter preset record that the preset variants reset, share and compare.
#pragma once

#include "engine/profiles/UserFilterParameters.h"

#include <cstddef>
#include <cstring>

/// A half-open byte range [offset, offset + length) of `UserFilterParameters`.
struct PresetByteRange {
  size_t offset;
  size_t length;
};

/// The noise-filter group, with the quality mode (260) and the multi-frame quality mode (304).
constexpr PresetByteRange kPresetFilterRanges[] = {{4, 140}, {260, 4}, {304, 4}};
/// The sharpening group: switch, over-sharpening guard (144, 145) and the amounts (148..171).
constexpr PresetByteRange kPresetSharpeningRanges[] = {{144, 2}, {148, 24}};
/// Fields every variant shares: panel states, second panel states, panel mode, shared view state.
constexpr PresetByteRange kPresetSharedRanges[] = {{172, 33}, {240, 17}, {264, 4}, {288, 8}};
/// The panel-mode field that applyParams and resetAllSettings keep.
constexpr PresetByteRange kPresetPanelModeRange = {264, 4};
/// The description; the changed test compares its first 2047 bytes (the last is the terminator).
constexpr size_t kPresetDescriptionOffset = 780;
constexpr size_t kPresetDescriptionCompared = 2047;

static_assert(offsetof(UserFilterParameters, overallNoiseLevel) == 4, "noise-filter group start");
static_assert(offsetof(UserFilterParameters, sharpeningOn) == 144, "sharpening group start");
static_assert(offsetof(UserFilterParameters, sharpeningChannelAmounts) == 148, "sharpening amounts");
static_assert(offsetof(UserFilterParameters, panelStates) == 172, "shared panel states");
static_assert(offsetof(UserFilterParameters, panelStates2) == 240, "shared second panel states");
static_assert(offsetof(UserFilterParameters, qualityMode) == 260, "quality mode");
static_assert(offsetof(UserFilterParameters, panelMode) == 264, "panel mode");
static_assert(offsetof(UserFilterParameters, panelStatesValid) == 288, "shared view state");
static_assert(offsetof(UserFilterParameters, temporalQualityMode) == 304, "multi-frame quality mode");
static_assert(offsetof(UserFilterParameters, description) == kPresetDescriptionOffset, "description");
static_assert(kPresetDescriptionOffset + kPresetDescriptionCompared < sizeof(UserFilterParameters),
              "compared description inside the record");

/// Copies the given ranges of `source` into `target`.
template <size_t N>
inline void copyPresetRanges(UserFilterParameters &target, const UserFilterParameters &source,
                             const PresetByteRange (&ranges)[N]) {
  for (const PresetByteRange &r : ranges)
    std::memcpy(reinterpret_cast<char *>(&target) + r.offset, reinterpret_cast<const char *>(&source) + r.offset,
                r.length);
}
