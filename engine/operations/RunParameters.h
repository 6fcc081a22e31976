// Run parameters of a filter run: base record, channel modes, tile tables and the level count.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"

#include <cstdint>

struct UserFilterParameters;

/// The base values every run starts each channel record from: noise levels 1.06, 1, 1, 1, 1;
/// amounts, dots and lines 1; detail and sharpening rows 1, 1, 1, 0, 0; edge smoothing 0;
/// halo-free sharpening on; no temporal factor; 4 levels; quality mode 2.
extern const ChannelFilterSettings baseChannelSettings;

/// Channel modes of Y, Cr, Cb by colour model (0..2) and quality mode (0..2).
extern const int64_t channelModeTable[3][3][3];
/// Pixels by channel mode (0..4) and level count 1..5 (column count - 1).
extern const int64_t tileSideTable[5][5];
extern const int64_t tileBorderTable[5][5];

/// The preset's quality mode, that of the temporal-only settings under the temporal-only
/// condition; limited to 0..2, since stored presets may hold any 32-bit value.
int32_t effectiveQualityMode(const UserFilterParameters &preset);
/// Frequency levels a run filters, 3 to 5: 5 with `fiveLevels`, else one past the highest level
/// with a positive reduction amount, at least 3.
int64_t requiredFilterLevels(const UserFilterParameters &preset, bool fiveLevels);
/// The spatial settings a run takes: the temporal-only settings under the preset's temporal-only
/// condition, else the preset itself.
const UserFilterParameters &spatialSettingsOf(const UserFilterParameters &preset);
/// Noise left after the multi-frame stage for the preset and the RunState's multi-frame strength.
float temporalNoiseFactor(const UserFilterParameters &preset, float strength);

/// Fills the three records (Y, Cr, Cb), the tile side and the tile border. `colourModel` is the
/// profile's, limited to 0..2 by the caller.
void prepareChannelSettings(const UserFilterParameters &preset, const ChannelFilterSettings &base, int32_t colourModel,
                            float multiFrameStrength, bool fiveLevels, ChannelFilterSettings out[3], int64_t &tileSide,
                            int64_t &tileBorder);
/// The largest tile side and border over the three channel modes for `levels`.
void tileSizeFor(const int64_t channelModes[3], int64_t levels, int64_t &tileSide, int64_t &tileBorder);
