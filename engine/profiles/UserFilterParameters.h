// The filter preset: one flat 2828-byte record, stored as its exact image in preset files.
#pragma once

#include <cstddef>
#include <cstdint>

class MemFile;

/// Every setting of the noise filter, the view state of the settings panels, the record's own format
/// code and a description. Copied with a byte copy, compared byte for byte, checksummed as a block and
/// stored in `.zpr` files as it lies in memory (little-endian). Padding is explicit and zero in records
/// the system makes. Switches hold 0 or 1. A plain value record: not thread-safe, copy per thread.
/// Frequency arrays run High, Mid, Low, Very Low, Ultra Low; channel arrays Y, Cr, Cb.
struct UserFilterParameters {
  uint8_t noiseReductionOn;
  uint8_t padding1[3];
  float overallNoiseLevel;
  float frequencyNoiseLevels[5];
  float frequencyReductionAmounts[5];
  float channelNoiseLevels[3];
  float channelReductionAmounts[3];
  uint8_t artifactRemovalOn;
  uint8_t padding73[3];
  /// Dots, Lines, then High, Mid and Low.
  float artifactRemovalThresholds[5];
  uint8_t edgeSmoothingOn;
  uint8_t padding97[3];
  float edgeSmoothingThresholds[3];
  uint8_t detailRecoveryOn;
  uint8_t padding113[3];
  float detailRecoveryAmount;
  /// Two values of the detail recovery group that no control sets.
  float detailRecoveryReserved[2];
  float detailRecoverySensitivity;
  float detailRecoveryFrequencySensitivities[3];
  uint8_t sharpeningOn;
  uint8_t preventOverSharpening;
  uint8_t padding146[2];
  float sharpeningChannelAmounts[3];
  float sharpeningFrequencyAmounts[3];
  /// Collapsed state (1) of the settings panels' group boxes (172..185 in use); view state.
  uint8_t panelStates[33];
  uint8_t temporalFilterOn;
  uint8_t padding206[2];
  /// The multi-frame step runs only when this is above 0; at most kMaxTemporalFrameIndex.
  int32_t temporalFrameIndex;
  /// Used instead of overallNoiseLevel in temporal-only mode.
  float temporalNoiseLevel;
  uint8_t adaptiveProfileOn;
  /// Fills windows outside the frame with the centre mean; when 0, 220, 224 and 300 do not count.
  uint8_t outsideFill;
  uint8_t padding218[2];
  // 220..236 and 300 are multi-frame settings whose meaning lies in the multi-frame filter.
  int32_t temporalMode;
  float temporalValue224;
  /// With temporalStrengthOnly it selects the reference settings.
  uint8_t temporalStrengthOn;
  uint8_t padding229[3];
  /// Counts as 1 while temporalStrengthOn is 0.
  int32_t temporalCount;
  /// Counts as 0 while temporalStrengthOn is 0.
  float temporalValue236;
  /// Further view state of the settings panels (240..245 in use).
  uint8_t panelStates2[17];
  uint8_t padding257[3];
  /// Spatial quality mode: 0 Normal, 1 High, 2 Highest.
  int32_t qualityMode;
  /// View state: 2 shows the settings side panel's second tab, anything else its first.
  int32_t panelMode;
  uint8_t sourceBlendOn;
  uint8_t padding269[3];
  float channelFactorScale;
  /// Each multiplied by channelFactorScale; applied only where the product differs from 1.0.
  float channelFactors[3];
  /// View state: 1 whenever the panels store their group states.
  uint8_t panelStatesValid;
  /// View state shared by all variants.
  uint8_t sharedViewState[7];
  float temporalAmount;
  float temporalValue300;
  /// Quality mode of the multi-frame filter, numbered as qualityMode.
  int32_t temporalQualityMode;
  uint8_t tuningAssistOn;
  uint8_t padding309[3];
  /// Noise reduction amount used while the tuning assist is on.
  float tuningAssistAmount;
  /// With temporalFilterOn the spatial settings come from the reference settings.
  uint8_t temporalOnly;
  /// With temporalStrengthOn it selects the reference settings.
  uint8_t temporalStrengthOnly;
  uint8_t reserved[458];
  /// Format code of the record ("805" and a NUL), stamped by the preset reader.
  char versionCode[4];
  /// NUL-terminated, local 8-bit encoding.
  char description[2048];

  /// Largest frame index the multi-frame job serves: its frame set holds at most 10 neighbours.
  static constexpr int32_t kMaxTemporalFrameIndex = 5;
  static constexpr int32_t kMaxQualityMode = 2;

  /// blockChecksum of all 2828 bytes.
  uint32_t checksum() const;
  /// Checksum of a normalised copy: equal for two records that filter alike, whatever their view
  /// state and description.
  uint32_t effectiveChecksum() const;
  /// The effective checksum with noise reduction off: tells whether the multi-frame stage must rerun.
  uint32_t temporalStageChecksum() const;
  /// temporalNoiseLevel in temporal-only mode, else overallNoiseLevel.
  float effectiveOverallLevel() const;
  /// temporalFilterOn and (temporalOnly, or temporalStrengthOn and temporalStrengthOnly).
  bool meetsReferenceCondition() const;
  bool isEqual(const UserFilterParameters &other) const;
  /// Copies every byte of `source` but keeps this record's panel states (172..204 and 240..256), so
  /// undo and redo do not fold or unfold panels.
  void assignSettings(const UserFilterParameters &source);

  /// Writes a preset file: the current header, then the record as it is. A FileResult: 0, 1 or 2.
  int saveToFile(const char *path) const;
  /// Writes the bytes of a preset file, as saveToFile saves them, at the file's position.
  void writeTo(MemFile &file) const;
  /// Reads a whole preset file; 1 when it cannot be read, else the result of readFrom.
  int loadFromFile(const char *path);
  /// Parses a preset file from the file's position and brings older records up to date. Refuses NaN,
  /// infinite floats and out-of-range indices (2), holds every other field to its range and stores
  /// every switch as 0 or 1. A FileResult 0..5; the record changes only on 0.
  int readFrom(MemFile &file);
};
static_assert(sizeof(UserFilterParameters) == 2828, "the record is the body of a preset file");

/// The defaults every new preset starts from.
extern const UserFilterParameters builtInFilterParameters;

/// The plug-in's own default preset per program kind (0..2; every kind gives the same record): the
/// built-in defaults with stronger luminance and low-frequency reduction, detail recovery on, a little
/// mid sharpening, High quality and the multi-frame step off. New variants and resets start from it.
extern const UserFilterParameters builtInDefaultPresets[3];

/// The built-in defaults with channel amounts 0.9 and Very Low and Ultra Low frequency amounts 1.0:
/// the spatial settings of the temporal-only modes. Constant from load on.
extern const UserFilterParameters referenceFilterParameters;

/// The first 14 bytes of a preset file: code, 0, magic, 8 zero bytes.
constexpr int kPresetHeaderSize = 14;
constexpr int kPresetFileSize = kPresetHeaderSize + static_cast<int>(sizeof(UserFilterParameters));
/// The longest preset file read: a preset is its header and one record (older formats are no
/// longer), so this leaves ample room; larger files are refused before a byte is read.
constexpr int64_t kMaxPresetFileSize = int64_t{64} << 10;
constexpr uint16_t kPresetMagic = 11770;
/// The magic of profile files, which older preset readers also accepted.
constexpr uint16_t kProfileMagic = 41868;
