// The `.zpr` preset file: a 14-byte header and the record's exact image; readers upgrade older records.
#include "engine/profiles/FileResult.h"
#include "engine/profiles/FormatVersion.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Writers reserve this much; a preset file takes 2842 bytes.
constexpr int64_t kPresetWriteCapacity = 1024;
// Index of "800" in the format-version table: a record code of three zero bytes counts as it.
constexpr int kVersion800 = 9;
constexpr int kVersion801 = 10;
constexpr int kVersion802 = 11;
// Header codes up to "2.0" ("20q") still carried either magic; "2.1" to "5.0" are too old to read.
constexpr int kLastVersionWithEitherMagic = 5;
constexpr int kLastUnreadableVersion = 8;

void setCurrentVersionCode(UserFilterParameters &record) {
  std::memcpy(record.versionCode, kFormatVersions[kCurrentFormatVersion].code, sizeof record.versionCode);
}

/// Brings a record of inner version v (0..12) up to date, the oldest step first.
void upgradeRecord(UserFilterParameters &record, int v) {
  if (v < kVersion801) {
    record.temporalAmount = 1.0f;
    record.temporalValue300 = record.temporalMode == 0 ? 0.65f : 1.0f;
    record.temporalMode = 0;
  }
  if (v < kVersion802) {
    record.temporalQualityMode = record.qualityMode;
    record.tuningAssistAmount = 0.85f;
  }
  if (v < kCurrentFormatVersion) {
    // Group boxes that older versions did not have start expanded.
    record.panelStates[184 - 172] = 1;
    record.panelStates[185 - 172] = 1;
    record.panelStates2[242 - 240] = 1;
    record.panelStates2[243 - 240] = 1;
    record.panelStates2[244 - 240] = 1;
    setCurrentVersionCode(record);
  }
  // A loaded preset never starts with the tuning assist or a temporal-only mode on.
  record.tuningAssistOn = 0;
  record.temporalOnly = 0;
  record.temporalStrengthOnly = 0;
}

/// Fields that index tables of the filter; out of range they mark a damaged file.
bool indicesInRange(const UserFilterParameters &record) {
  const auto validQuality = [](int32_t mode) { return mode >= 0 && mode <= UserFilterParameters::kMaxQualityMode; };
  return record.temporalFrameIndex <= UserFilterParameters::kMaxTemporalFrameIndex &&
         validQuality(record.qualityMode) && validQuality(record.temporalQualityMode);
}

/// A run of float fields of the record and the range they are held to. Where a control sets the
/// field, the slider's ends: amounts 0 .. 100 %, noise levels and thresholds -100 .. +150 % (0 .. 2.5),
/// sensitivities +100 .. -100 % (0.5 .. 1.5), sharpening 0 .. 250 % (0 .. 2.5). Fields no control
/// sets take the range of their kind that holds the built-in values: weights and blend factors
/// 0 .. 1 (the source blend's factor and scale multiply into one weight, which stays in 0 .. 1),
/// the multi-frame noise level and factor the noise levels' 0 .. 2.5.
struct FloatRun {
  size_t offset;
  int count;
  float low;
  float high;
};

#define ZI_FLOATS(field, low, high)                                                                                    \
  FloatRun {                                                                                                           \
    offsetof(UserFilterParameters, field), int(sizeof(UserFilterParameters::field) / sizeof(float)), low, high         \
  }
constexpr FloatRun kFloatRuns[] = {
    ZI_FLOATS(overallNoiseLevel, 0.0f, 2.5f),
    ZI_FLOATS(frequencyNoiseLevels, 0.0f, 2.5f),
    ZI_FLOATS(frequencyReductionAmounts, 0.0f, 1.0f),
    ZI_FLOATS(channelNoiseLevels, 0.0f, 2.5f),
    ZI_FLOATS(channelReductionAmounts, 0.0f, 1.0f),
    ZI_FLOATS(artifactRemovalThresholds, 0.0f, 2.5f),
    ZI_FLOATS(edgeSmoothingThresholds, 0.0f, 1.0f),
    ZI_FLOATS(detailRecoveryAmount, 0.0f, 1.0f),
    ZI_FLOATS(detailRecoveryReserved, 0.0f, 1.0f),
    ZI_FLOATS(detailRecoverySensitivity, 0.5f, 1.5f),
    ZI_FLOATS(detailRecoveryFrequencySensitivities, 0.5f, 1.5f),
    ZI_FLOATS(sharpeningChannelAmounts, 0.0f, 2.5f),
    ZI_FLOATS(sharpeningFrequencyAmounts, 0.0f, 2.5f),
    ZI_FLOATS(temporalNoiseLevel, 0.0f, 2.5f),
    ZI_FLOATS(temporalValue224, 0.0f, 2.5f),
    ZI_FLOATS(temporalValue236, 0.0f, 1.0f),
    ZI_FLOATS(channelFactorScale, 0.0f, 1.0f),
    ZI_FLOATS(channelFactors, 0.0f, 1.0f),
    ZI_FLOATS(temporalAmount, 0.0f, 1.0f),
    ZI_FLOATS(temporalValue300, 0.0f, 1.0f),
    ZI_FLOATS(tuningAssistAmount, 0.0f, 1.0f),
};
#undef ZI_FLOATS

/// False when a float of the record is NaN or infinite: a damaged file, which would filter the
/// photo into NaN. Finite values beyond a field's range are brought to its ends, as a control
/// itself would show and write them.
bool acceptFloats(UserFilterParameters &record) {
  for (const FloatRun &run : kFloatRuns)
    for (int i = 0; i < run.count; ++i) {
      float value;
      char *at = reinterpret_cast<char *>(&record) + run.offset + size_t(i) * sizeof(float);
      std::memcpy(&value, at, sizeof value);
      if (!std::isfinite(value))
        return false;
      value = std::min(std::max(value, run.low), run.high);
      std::memcpy(at, &value, sizeof value);
    }
  return true;
}

/// Brings the integer fields into their ranges (indices above them are refused before).
/// temporalMode and panelMode are only ever compared with their values, never computed with.
void holdIntegers(UserFilterParameters &record) {
  // The multi-frame step runs only above frame index 0: a negative index means the same as 0.
  record.temporalFrameIndex = std::max<int32_t>(record.temporalFrameIndex, 0);
  // A count of frames of the multi-frame set, which holds at most two neighbours per frame index.
  constexpr int32_t kMaxCount = 2 * UserFilterParameters::kMaxTemporalFrameIndex;
  record.temporalCount = std::clamp<int32_t>(record.temporalCount, 0, kMaxCount);
}

/// The record's on/off bytes, which the engine multiplies as numbers: any value but 0 is on, as the
/// controls show it, and is stored as 1.
void normaliseSwitches(UserFilterParameters &record) {
  uint8_t *const switches[] = {
      &record.noiseReductionOn, &record.artifactRemovalOn,     &record.edgeSmoothingOn,      &record.detailRecoveryOn,
      &record.sharpeningOn,     &record.preventOverSharpening, &record.temporalFilterOn,     &record.adaptiveProfileOn,
      &record.outsideFill,      &record.temporalStrengthOn,    &record.sourceBlendOn,        &record.panelStatesValid,
      &record.tuningAssistOn,   &record.temporalOnly,          &record.temporalStrengthOnly,
  };
  for (uint8_t *flag : switches)
    *flag = *flag != 0 ? 1 : 0;
  for (uint8_t &state : record.panelStates)
    state = state != 0 ? 1 : 0;
  for (uint8_t &state : record.panelStates2)
    state = state != 0 ? 1 : 0;
}

} // namespace

int UserFilterParameters::saveToFile(const char *path) const {
  MemFile file(kPresetWriteCapacity);
  writeTo(file);
  return file.saveToFile(path);
}

void UserFilterParameters::writeTo(MemFile &file) const {
  uint8_t header[kPresetHeaderSize] = {};
  std::memcpy(header, kFormatVersions[kCurrentFormatVersion].code, 3);
  header[4] = static_cast<uint8_t>(kPresetMagic & 0xFF);
  header[5] = static_cast<uint8_t>(kPresetMagic >> 8);
  file.write(header, sizeof header);
  file.write(this, sizeof *this);
}

int UserFilterParameters::loadFromFile(const char *path) {
  MemFile file;
  if (const int code = fileResultOfLoad(file.loadBounded(path, kMaxPresetFileSize)); code != kFileDone)
    return code;
  return readFrom(file);
}

int UserFilterParameters::readFrom(MemFile &file) {
  uint8_t header[kPresetHeaderSize];
  if (!file.read(header, sizeof header))
    return kFileReadError;
  const int headerVersion = findFormatVersion(reinterpret_cast<const char *>(header));
  const uint16_t magic = static_cast<uint16_t>(header[4] | header[5] << 8);

  if (headerVersion <= kLastVersionWithEitherMagic) {
    if (magic != kPresetMagic && magic != kProfileMagic)
      return kFileNotOfThisKind;
    return headerVersion == -1 ? kFileNewerVersion : kFileOlderVersion;
  }
  if (magic != kPresetMagic)
    return kFileNotOfThisKind;
  if (headerVersion <= kLastUnreadableVersion)
    return kFileOlderVersion;

  UserFilterParameters work;
  if (!file.read(&work, sizeof work))
    return kFileReadError;

  // The record's own code decides the upgrades; "800" records were written without one.
  static constexpr char kNoCode[3] = {0, 0, 0};
  const int v = std::memcmp(work.versionCode, kNoCode, 3) == 0 ? kVersion800 : findFormatVersion(work.versionCode);
  // An unknown inner code is damage or a newer writer: refuse it rather than load the defaults as if
  // the user's settings had been read.
  if (v == -1)
    return kFileNewerVersion;
  upgradeRecord(work, v);
  if (!indicesInRange(work) || !acceptFloats(work))
    return kFileReadError;
  holdIntegers(work);
  normaliseSwitches(work);
  // Every later use of the description relies on its NUL.
  work.description[sizeof work.description - 1] = '\0';

  *this = work;
  return kFileDone;
}
