// The filter preset record: layout, built-in defaults, checksums, equality and assignment.
#include "engine/profiles/UserFilterParameters.h"

#include "engine/foundation/Checksums.h"

#include <cstring>
#include <type_traits>

// Standard layout makes the offsetof checks below well defined, and trivial copyability makes the
// memcpy, memcmp and block checksum in this file valid. A virtual function or a std::string member
// would break both.
static_assert(std::is_standard_layout_v<UserFilterParameters> && std::is_trivially_copyable_v<UserFilterParameters>,
              "the record is copied and stored as raw bytes");

// Pins each field to its stored byte, so an inserted, resized or reordered field stops the build
// instead of silently shifting what existing preset files mean. The text names the field that
// moved.
#define ZI_ASSERT_OFFSET(field, offset)                                                                                \
  static_assert(offsetof(UserFilterParameters, field) == (offset), #field " lies at byte " #offset)
ZI_ASSERT_OFFSET(noiseReductionOn, 0);
ZI_ASSERT_OFFSET(padding1, 1);
ZI_ASSERT_OFFSET(overallNoiseLevel, 4);
ZI_ASSERT_OFFSET(frequencyNoiseLevels, 8);
ZI_ASSERT_OFFSET(frequencyReductionAmounts, 28);
ZI_ASSERT_OFFSET(channelNoiseLevels, 48);
ZI_ASSERT_OFFSET(channelReductionAmounts, 60);
ZI_ASSERT_OFFSET(artifactRemovalOn, 72);
ZI_ASSERT_OFFSET(padding73, 73);
ZI_ASSERT_OFFSET(artifactRemovalThresholds, 76);
ZI_ASSERT_OFFSET(edgeSmoothingOn, 96);
ZI_ASSERT_OFFSET(padding97, 97);
ZI_ASSERT_OFFSET(edgeSmoothingThresholds, 100);
ZI_ASSERT_OFFSET(detailRecoveryOn, 112);
ZI_ASSERT_OFFSET(padding113, 113);
ZI_ASSERT_OFFSET(detailRecoveryAmount, 116);
ZI_ASSERT_OFFSET(detailRecoveryReserved, 120);
ZI_ASSERT_OFFSET(detailRecoverySensitivity, 128);
ZI_ASSERT_OFFSET(detailRecoveryFrequencySensitivities, 132);
ZI_ASSERT_OFFSET(sharpeningOn, 144);
ZI_ASSERT_OFFSET(preventOverSharpening, 145);
ZI_ASSERT_OFFSET(padding146, 146);
ZI_ASSERT_OFFSET(sharpeningChannelAmounts, 148);
ZI_ASSERT_OFFSET(sharpeningFrequencyAmounts, 160);
ZI_ASSERT_OFFSET(panelStates, 172);
ZI_ASSERT_OFFSET(temporalFilterOn, 205);
ZI_ASSERT_OFFSET(padding206, 206);
ZI_ASSERT_OFFSET(temporalFrameIndex, 208);
ZI_ASSERT_OFFSET(temporalNoiseLevel, 212);
ZI_ASSERT_OFFSET(adaptiveProfileOn, 216);
ZI_ASSERT_OFFSET(outsideFill, 217);
ZI_ASSERT_OFFSET(padding218, 218);
ZI_ASSERT_OFFSET(temporalMode, 220);
ZI_ASSERT_OFFSET(temporalValue224, 224);
ZI_ASSERT_OFFSET(temporalStrengthOn, 228);
ZI_ASSERT_OFFSET(padding229, 229);
ZI_ASSERT_OFFSET(temporalCount, 232);
ZI_ASSERT_OFFSET(temporalValue236, 236);
ZI_ASSERT_OFFSET(panelStates2, 240);
ZI_ASSERT_OFFSET(padding257, 257);
ZI_ASSERT_OFFSET(qualityMode, 260);
ZI_ASSERT_OFFSET(panelMode, 264);
ZI_ASSERT_OFFSET(sourceBlendOn, 268);
ZI_ASSERT_OFFSET(padding269, 269);
ZI_ASSERT_OFFSET(channelFactorScale, 272);
ZI_ASSERT_OFFSET(channelFactors, 276);
ZI_ASSERT_OFFSET(panelStatesValid, 288);
ZI_ASSERT_OFFSET(sharedViewState, 289);
ZI_ASSERT_OFFSET(temporalAmount, 296);
ZI_ASSERT_OFFSET(temporalValue300, 300);
ZI_ASSERT_OFFSET(temporalQualityMode, 304);
ZI_ASSERT_OFFSET(tuningAssistOn, 308);
ZI_ASSERT_OFFSET(padding309, 309);
ZI_ASSERT_OFFSET(tuningAssistAmount, 312);
ZI_ASSERT_OFFSET(temporalOnly, 316);
ZI_ASSERT_OFFSET(temporalStrengthOnly, 317);
// The 458 bytes end at 776, where versionCode starts. A field carved out of them must shrink the
// array by its own size. From byte 320 on it would also stay out of effectiveChecksum until the
// zeroing there is adjusted.
ZI_ASSERT_OFFSET(reserved, 318);
ZI_ASSERT_OFFSET(versionCode, 776);
ZI_ASSERT_OFFSET(description, 780);
#undef ZI_ASSERT_OFFSET

namespace {

// The normalisation zeroes the reserved bytes from 320 on; 318 and 319 keep counting.
constexpr int kReservedZeroedFrom = 320 - 318;

// Value initialisation zeroes the whole record first, explicit padding included, so byte
// comparison and checksums are repeatable. Fields not set below stay 0: edge smoothing, detail
// recovery and sharpening are off, yet their amounts are filled in and apply once the switch is
// turned on.
constexpr UserFilterParameters makeBuiltInFilterParameters() {
  UserFilterParameters p{};
  p.noiseReductionOn = 1;
  p.overallNoiseLevel = 1.0f;
  for (float &level : p.frequencyNoiseLevels)
    level = 1.0f;
  // The last two entries, Very Low and Ultra Low, stay 0 here; the reference record and the
  // default preset raise them to 1.
  p.frequencyReductionAmounts[0] = 1.0f;
  p.frequencyReductionAmounts[1] = 1.0f;
  p.frequencyReductionAmounts[2] = 1.0f;
  for (float &level : p.channelNoiseLevels)
    level = 1.0f;
  p.channelReductionAmounts[0] = 0.4f;
  p.channelReductionAmounts[1] = 0.8f;
  p.channelReductionAmounts[2] = 0.8f;
  p.artifactRemovalOn = 1;
  p.artifactRemovalThresholds[0] = 1.5f;
  p.artifactRemovalThresholds[1] = 1.5f;
  p.artifactRemovalThresholds[2] = 1.0f;
  p.artifactRemovalThresholds[3] = 1.0f;
  p.artifactRemovalThresholds[4] = 1.0f;
  p.edgeSmoothingThresholds[0] = 0.5f;
  p.edgeSmoothingThresholds[1] = 0.3f;
  p.detailRecoveryAmount = 1.0f;
  p.detailRecoverySensitivity = 1.0f;
  for (float &sensitivity : p.detailRecoveryFrequencySensitivities)
    sensitivity = 1.0f;
  p.preventOverSharpening = 1;
  p.sharpeningChannelAmounts[0] = 1.0f;
  p.sharpeningFrequencyAmounts[0] = 1.0f;
  // Group boxes 172..185, 1 = collapsed; the twelfth (183) starts open.
  for (int i = 0; i < 14; ++i)
    p.panelStates[i] = i == 11 ? 0 : 1;
  p.temporalFilterOn = 1;
  p.temporalFrameIndex = 2;
  p.temporalNoiseLevel = 1.0f;
  p.temporalValue224 = 1.5f;
  p.temporalValue236 = 0.5f;
  for (int i = 0; i < 6; ++i)
    p.panelStates2[i] = 1;
  p.panelMode = 1;
  p.channelFactorScale = 0.75f;
  for (float &factor : p.channelFactors)
    factor = 1.0f;
  p.panelStatesValid = 1;
  p.temporalAmount = 1.0f;
  p.temporalValue300 = 1.0f;
  p.tuningAssistAmount = 0.85f;
  // The fourth byte remains the NUL from the value initialisation.
  p.versionCode[0] = '8';
  p.versionCode[1] = '0';
  p.versionCode[2] = '5';
  return p;
}

// Inherits the tuning assist as off and qualityMode as 0. effectiveChecksum relies on both when it
// substitutes this record, because an active assist would overwrite the 0.9 channel amounts.
constexpr UserFilterParameters makeReferenceFilterParameters() {
  UserFilterParameters p = makeBuiltInFilterParameters();
  for (float &amount : p.channelReductionAmounts)
    amount = 0.9f;
  p.frequencyReductionAmounts[3] = 1.0f;
  p.frequencyReductionAmounts[4] = 1.0f;
  return p;
}

constexpr UserFilterParameters makeBuiltInDefaultPreset() {
  UserFilterParameters p = makeBuiltInFilterParameters();
  p.channelReductionAmounts[0] = 0.6f;
  p.frequencyReductionAmounts[3] = 1.0f;
  p.frequencyReductionAmounts[4] = 1.0f;
  p.artifactRemovalThresholds[0] = 1.0f;
  p.artifactRemovalThresholds[1] = 1.0f;
  p.detailRecoveryOn = 1;
  p.sharpeningFrequencyAmounts[1] = 0.5f;
  p.qualityMode = 1;
  // Only the switch changes: the frame index 2 and the other multi-frame values stay stored, and
  // effectiveChecksum ignores them while the switch is 0.
  p.temporalFilterOn = 0;
  return p;
}

// Both arrays share the deduced N, so a length mismatch between source and target does not
// compile.
template <typename T, size_t N> void copyArray(T (&target)[N], const T (&source)[N]) {
  for (size_t i = 0; i < N; ++i)
    target[i] = source[i];
}

// Writes positive zero, whose bytes are all 0. The checksum works on bytes, so a disabled group
// must always end in the same bit pattern.
template <typename T, size_t N> void zeroArray(T (&values)[N]) {
  for (T &value : values)
    value = T{};
}

/// The spatial settings of bytes 8..171 field by field: padding stays the record's own.
void copySpatialSettings(UserFilterParameters &c, const UserFilterParameters &from) {
  // Starts after overallNoiseLevel on purpose: that level and the noise reduction switch are left
  // to the caller. A new spatial field must be added to this list, or the record's own value stays
  // in force under the reference condition.
  copyArray(c.frequencyNoiseLevels, from.frequencyNoiseLevels);
  copyArray(c.frequencyReductionAmounts, from.frequencyReductionAmounts);
  copyArray(c.channelNoiseLevels, from.channelNoiseLevels);
  copyArray(c.channelReductionAmounts, from.channelReductionAmounts);
  c.artifactRemovalOn = from.artifactRemovalOn;
  copyArray(c.artifactRemovalThresholds, from.artifactRemovalThresholds);
  c.edgeSmoothingOn = from.edgeSmoothingOn;
  copyArray(c.edgeSmoothingThresholds, from.edgeSmoothingThresholds);
  c.detailRecoveryOn = from.detailRecoveryOn;
  c.detailRecoveryAmount = from.detailRecoveryAmount;
  copyArray(c.detailRecoveryReserved, from.detailRecoveryReserved);
  c.detailRecoverySensitivity = from.detailRecoverySensitivity;
  copyArray(c.detailRecoveryFrequencySensitivities, from.detailRecoveryFrequencySensitivities);
  c.sharpeningOn = from.sharpeningOn;
  c.preventOverSharpening = from.preventOverSharpening;
  copyArray(c.sharpeningChannelAmounts, from.sharpeningChannelAmounts);
  copyArray(c.sharpeningFrequencyAmounts, from.sharpeningFrequencyAmounts);
}

} // namespace

// The header's extern declarations give these constants external linkage; without that include,
// constexpr would keep them local to this file.
constexpr UserFilterParameters builtInFilterParameters = makeBuiltInFilterParameters();
constexpr UserFilterParameters referenceFilterParameters = makeReferenceFilterParameters();
// Constant-initialised, so static initialisers elsewhere may read it.
constexpr UserFilterParameters builtInDefaultPresets[3] = {makeBuiltInDefaultPreset(), makeBuiltInDefaultPreset(),
                                                           makeBuiltInDefaultPreset()};

// Covers padding, view state and description too, so two records that filter alike can differ
// here; effectiveChecksum is the one to use for that question.
uint32_t UserFilterParameters::checksum() const {
  return blockChecksum(this, sizeof *this);
}

bool UserFilterParameters::meetsReferenceCondition() const {
  return temporalFilterOn != 0 && (temporalOnly != 0 || (temporalStrengthOn != 0 && temporalStrengthOnly != 0));
}

// The strength-only variant meets the reference condition as well but keeps overallNoiseLevel;
// just temporalOnly switches the level.
float UserFilterParameters::effectiveOverallLevel() const {
  return temporalFilterOn != 0 && temporalOnly != 0 ? temporalNoiseLevel : overallNoiseLevel;
}

// Edits the copy c and reads the untouched settings through r. The order matters: step 1 can
// replace the switches that steps 6 to 8 test, and step 3 can clear temporalStrengthOn, which step
// 4 tests.
uint32_t UserFilterParameters::effectiveChecksum() const {
  const UserFilterParameters &r = *this;
  UserFilterParameters c = r;
  const UserFilterParameters &reference = referenceFilterParameters;
  const bool referenceCondition = r.meetsReferenceCondition();

  // 1. Under the reference condition the spatial settings are the reference record's.
  if (referenceCondition) {
    // The reference switch is 1, so reduction counts as on even when the record has it off. The
    // overall level is not taken from the reference; step 7 sets it.
    c.noiseReductionOn = reference.noiseReductionOn;
    copySpatialSettings(c, reference);
    c.tuningAssistOn = reference.tuningAssistOn;
    c.tuningAssistAmount = reference.tuningAssistAmount;
  }

  // 2. The values the filter actually uses.
  const float overallLevel = r.effectiveOverallLevel();
  const int32_t quality = referenceCondition ? reference.qualityMode : r.qualityMode;
  // temporalOnly wins when both modes are set. With a stored amount of 0.7, temporal-only gives 0,
  // strength-only gives 1, and otherwise 0.7 stays.
  float amount = r.temporalAmount;
  if (r.temporalFilterOn != 0 && r.temporalOnly != 0)
    amount = 0.0f;
  else if (r.temporalFilterOn != 0 && r.temporalStrengthOn != 0 && r.temporalStrengthOnly != 0)
    amount = 1.0f;

  // 3. Multi-frame settings count only while the multi-frame filter is on.
  if (c.temporalFilterOn == 0) {
    // temporalFilterOn itself stays in the copy as 0. Clearing temporalStrengthOn below also makes
    // step 4 reset the count and its companion value.
    c.temporalFrameIndex = 0;
    c.temporalNoiseLevel = 0.0f;
    c.outsideFill = 0;
    c.temporalMode = 0;
    c.temporalValue224 = 0.0f;
    c.temporalStrengthOn = 0;
    c.temporalAmount = 0.0f;
    c.temporalValue300 = 0.0f;
    c.temporalQualityMode = 0;
    c.temporalOnly = 0;
    c.temporalStrengthOnly = 0;
  } else {
    c.temporalAmount = amount;
    if (c.outsideFill == 0) {
      c.temporalMode = 0;
      c.temporalValue224 = 0.0f;
      c.temporalValue300 = 0.0f;
    }
  }

  // 4.
  if (c.temporalStrengthOn == 0) {
    // The neutral count is 1, not 0, so a record with the strength switch off and a stored count
    // of 4 matches one with a stored count of 1.
    c.temporalCount = 1;
    c.temporalValue236 = 0.0f;
  }

  // 5. View state.
  zeroArray(c.panelStates2);

  // 6. The tuning assist replaces the amounts.
  if (c.noiseReductionOn != 0 && c.tuningAssistOn != 0) {
    // Hand-set amounts stop counting: with the assist at 0.85, channel amounts 0.4, 0.8, 0.8 and
    // 0.9, 0.9, 0.9 give the same checksum. The assist switch still counts, so a record with 0.85
    // set by hand and the assist off differs.
    for (float &value : c.channelReductionAmounts)
      value = c.tuningAssistAmount;
    for (float &value : c.frequencyReductionAmounts)
      value = 1.0f;
  }

  // 7.
  const bool reductionOff = c.noiseReductionOn == 0;
  // Tests the copy, so a switch turned on by step 1 is honoured. Step 8 uses the same flag to
  // clear every group's values.
  if (reductionOff) {
    c.qualityMode = 0;
    c.overallNoiseLevel = 0.0f;
    zeroArray(c.frequencyNoiseLevels);
    zeroArray(c.frequencyReductionAmounts);
    zeroArray(c.channelNoiseLevels);
    zeroArray(c.channelReductionAmounts);
    c.tuningAssistOn = 0;
    c.tuningAssistAmount = 0.0f;
  } else {
    // Uses the values worked out in step 2, since step 1 copies neither the quality mode nor the
    // overall level into c.
    c.qualityMode = quality;
    c.overallNoiseLevel = overallLevel;
  }

  // 8. A group's values count only while its switch is on; the switches themselves always count.
  if (reductionOff || c.artifactRemovalOn == 0)
    zeroArray(c.artifactRemovalThresholds);
  if (reductionOff || c.edgeSmoothingOn == 0)
    zeroArray(c.edgeSmoothingThresholds);
  if (reductionOff || c.detailRecoveryOn == 0) {
    c.detailRecoveryAmount = 0.0f;
    zeroArray(c.detailRecoveryReserved);
    c.detailRecoverySensitivity = 0.0f;
    zeroArray(c.detailRecoveryFrequencySensitivities);
  }
  if (reductionOff || c.sharpeningOn == 0) {
    c.preventOverSharpening = 0;
    zeroArray(c.sharpeningChannelAmounts);
    zeroArray(c.sharpeningFrequencyAmounts);
  }

  // 9. View state, reserved bytes and the description never count. 288..295 are view state too;
  // a view-only change must not read as a filter change.
  zeroArray(c.panelStates);
  // Any fixed value would take the field out of the comparison, but choosing another one changes
  // the resulting checksums.
  c.panelMode = 1;
  c.panelStatesValid = 0;
  zeroArray(c.sharedViewState);
  // Skips the first two reserved bytes and clears the other 456, bytes 320 to 775. versionCode
  // behind them is left alone and counts.
  std::memset(c.reserved + kReservedZeroedFrom, 0, sizeof c.reserved - kReservedZeroedFrom);
  zeroArray(c.description);

  // 10.
  return c.checksum();
}

// With the switch off, steps 7 and 8 drop the spatial values, so editing them leaves the result
// unchanged. Under the reference condition step 1 turns the switch on again in the copy, so the
// reference settings and the effective overall level still enter the sum.
uint32_t UserFilterParameters::temporalStageChecksum() const {
  UserFilterParameters copy = *this;
  copy.noiseReductionOn = 0;
  return copy.effectiveChecksum();
}

// Stricter than comparing values: padding, view state and description count, 0.0 and -0.0 differ,
// and a NaN equals the same NaN bits.
bool UserFilterParameters::isEqual(const UserFilterParameters &other) const {
  return std::memcmp(this, &other, sizeof *this) == 0;
}

// Returns early on self-assignment because memcpy must not be given overlapping memory.
void UserFilterParameters::assignSettings(const UserFilterParameters &source) {
  if (&source == this)
    return;
  // Both panel arrays are saved before the whole-record copy overwrites them and put back
  // afterwards. The remaining view state, panelMode, panelStatesValid and sharedViewState, comes
  // from the source.
  uint8_t panelStatesKept[sizeof panelStates];
  uint8_t panelStates2Kept[sizeof panelStates2];
  std::memcpy(panelStatesKept, panelStates, sizeof panelStates);
  std::memcpy(panelStates2Kept, panelStates2, sizeof panelStates2);
  std::memcpy(this, &source, sizeof *this);
  std::memcpy(panelStates, panelStatesKept, sizeof panelStates);
  std::memcpy(panelStates2, panelStates2Kept, sizeof panelStates2);
}
