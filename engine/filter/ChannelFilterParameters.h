// The per-channel parameter record of one spatial filter run.
#pragma once

#include <cstddef>
#include <cstdint>

/// The filter parameters of one channel (Y, Cr or Cb) for one spatial filter run, per frequency
/// level 0 (finest) to 4 where an array. Built by the run's parameter set-up from the preset; the
/// spatial filter passes only read it. A flat value record, copied freely; not thread-safe to write.
struct ChannelFilterParameters {
  float noiseLevel[5];                ///< threshold multiplier
  float reductionAmount[5];           ///< share of the noise estimate removed
  float dotsRemoval[5];               ///< dot (speck) removal strength
  float linesRemoval[5];              ///< line removal strength
  float detailRecoverySensitivity[5]; ///< detail recovery amount; 0 for Cr and Cb
  float detailRecoveryStrength[5];    ///< detail recovery strength
  float edgeSmoothing[5];
  uint8_t preventOverSharpening; ///< 1: halo-free sharpening, all levels
  float sharpening[5];
  float temporalFactor; ///< noise left after the multi-frame stage; 0 when it is off
  int64_t levelCount;   ///< pyramid levels to filter, 0 to 5 (the set-up gives 3 to 5)
  int64_t qualityMode;  ///< the `directionSets` entry, 0 to 4
};

/// The run parameter block's name for the same record.
using ChannelFilterSettings = ChannelFilterParameters;

// The record is copied byte for byte between the run set-up and the filters of both processors.
static_assert(sizeof(ChannelFilterParameters) == 184, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, reductionAmount) == 20, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, dotsRemoval) == 40, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, linesRemoval) == 60, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, detailRecoverySensitivity) == 80, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, detailRecoveryStrength) == 100, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, edgeSmoothing) == 120, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, preventOverSharpening) == 140, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, sharpening) == 144, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, temporalFactor) == 164, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, levelCount) == 168, "ChannelFilterParameters layout");
static_assert(offsetof(ChannelFilterParameters, qualityMode) == 176, "ChannelFilterParameters layout");
