// Tests of the filter preset record: defaults, the reference record, checksums and assignment.
#include "engine/profiles/UserFilterParameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Mutation = std::function<void(UserFilterParameters &)>;

// Pins the byte layout and values of the built-in filter records, then checks which fields the
// checksums count and which bytes an assignment copies. The layout cases read a record as raw
// bytes at fixed offsets, so a field that moves fails even if its named member still reads
// correctly. The checksum cases copy builtInFilterParameters, change a few members and compare the
// copies, so their outcomes lean on the default switches: multi-frame filter on, sharpening and
// detail recovery off.
const uint8_t *bytesOf(const UserFilterParameters &p) {
  return reinterpret_cast<const uint8_t *>(&p);
}

// Copies the bytes out instead of casting the pointer, which avoids aliasing and alignment
// trouble. The offset is not checked: offset plus the size of T must stay inside the record.
template <typename T> T valueAt(const UserFilterParameters &p, size_t offset) {
  T value;
  std::memcpy(&value, bytesOf(p) + offset, sizeof value);
  return value;
}

TEST(UserFilterParametersTest, BuiltInDefaultsAtTheirOffsets) {
  const UserFilterParameters &p = builtInFilterParameters;
  const struct {
    size_t offset;
    float value;
  } floats[] = {
      {4, 1.0f},   {8, 1.0f},    {24, 1.0f},  {28, 1.0f},  {36, 1.0f},  {40, 0.0f},   {44, 0.0f},
      {48, 1.0f},  {60, 0.4f},   {64, 0.8f},  {68, 0.8f},  {76, 1.5f},  {80, 1.5f},   {92, 1.0f},
      {100, 0.5f}, {104, 0.3f},  {108, 0.0f}, {116, 1.0f}, {120, 0.0f}, {124, 0.0f},  {128, 1.0f},
      {140, 1.0f}, {148, 1.0f},  {152, 0.0f}, {160, 1.0f}, {168, 0.0f}, {212, 1.0f},  {224, 1.5f},
      {236, 0.5f}, {272, 0.75f}, {284, 1.0f}, {296, 1.0f}, {300, 1.0f}, {312, 0.85f},
  };
  for (const auto &f : floats)
    EXPECT_EQ(valueAt<float>(p, f.offset), f.value) << "float at " << f.offset;

  const struct {
    size_t offset;
    uint8_t value;
  } bytes[] = {
      {0, 1},   {72, 1},  {96, 0},  {112, 0}, {144, 0}, {145, 1}, {172, 1}, {182, 1},
      {183, 0}, {184, 1}, {185, 1}, {186, 0}, {205, 1}, {216, 0}, {217, 0}, {228, 0},
      {240, 1}, {245, 1}, {246, 0}, {268, 0}, {288, 1}, {308, 0}, {316, 0}, {317, 0},
  };
  for (const auto &b : bytes)
    EXPECT_EQ(bytesOf(p)[b.offset], b.value) << "byte " << b.offset;

  EXPECT_EQ(valueAt<int32_t>(p, 208), 2);
  EXPECT_EQ(valueAt<int32_t>(p, 220), 0);
  EXPECT_EQ(valueAt<int32_t>(p, 232), 0);
  EXPECT_EQ(valueAt<int32_t>(p, 260), 0);
  EXPECT_EQ(valueAt<int32_t>(p, 264), 1);
  EXPECT_EQ(valueAt<int32_t>(p, 304), 0);
  EXPECT_EQ(0, std::memcmp(p.versionCode, "805", 4));
  // The one-byte switches leave gaps before the next four-byte field: byte 72 is a switch and 76 a
  // float, so 73 opens a gap. The gaps are pinned because the cases below compare records byte by
  // byte, where stray padding would show up as a difference.
  for (size_t offset : {1u, 2u, 3u, 73u, 97u, 113u, 146u, 206u, 218u, 229u, 257u, 269u, 289u, 309u})
    EXPECT_EQ(bytesOf(p)[offset], 0) << "padding byte " << offset;
  for (size_t offset = 318; offset < 776; ++offset)
    ASSERT_EQ(bytesOf(p)[offset], 0) << "reserved byte " << offset;
  for (char c : p.description)
    ASSERT_EQ(c, '\0');
}

TEST(UserFilterParametersTest, ReferenceDiffersFromTheDefaultsOnlyInItsAmounts) {
  const UserFilterParameters &reference = referenceFilterParameters;
  for (size_t offset = 0; offset < sizeof reference; ++offset) {
    // Two floats at 40 to 47 and three at 60 to 71 may differ. Everything else, padding and
    // description included, has to match the defaults exactly.
    const bool amount = (offset >= 40 && offset < 48) || (offset >= 60 && offset < 72);
    if (!amount) {
      ASSERT_EQ(bytesOf(reference)[offset], bytesOf(builtInFilterParameters)[offset]) << "byte " << offset;
    }
  }
  EXPECT_EQ(reference.frequencyReductionAmounts[3], 1.0f);
  EXPECT_EQ(reference.frequencyReductionAmounts[4], 1.0f);
  for (float amount : reference.channelReductionAmounts)
    EXPECT_EQ(amount, 0.9f);
}

TEST(UserFilterParametersTest, DefaultPresetsDifferFromTheDefaultsOnlyInTheirListedValues) {
  // Offset and value of every field the plug-in's default preset sets otherwise.
  const struct {
    size_t offset;
    float value;
  } floats[] = {{60, 0.6f}, {40, 1.0f}, {44, 1.0f}, {76, 1.0f}, {80, 1.0f}, {164, 0.5f}};
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const UserFilterParameters &p = builtInDefaultPresets[kind];
    for (size_t offset = 0; offset < sizeof p; ++offset) {
      // Bytes 112 and 205 are one-byte switches and 260 to 263 hold one int32, so that value is
      // exempted at its full width. The exempted bytes still get checked: the floats are read back
      // by offset, the two switches and the quality mode by name.
      bool listed = offset == 112 || offset == 205 || (offset >= 260 && offset < 264);
      for (const auto &f : floats)
        listed = listed || (offset >= f.offset && offset < f.offset + 4);
      if (!listed) {
        ASSERT_EQ(bytesOf(p)[offset], bytesOf(builtInFilterParameters)[offset]) << "byte " << offset;
      }
    }
    for (const auto &f : floats)
      EXPECT_EQ(valueAt<float>(p, f.offset), f.value) << "float at " << f.offset;
    EXPECT_EQ(p.detailRecoveryOn, 1);
    EXPECT_EQ(p.qualityMode, 1);
    EXPECT_EQ(p.temporalFilterOn, 0);
  }
}

// The plug-in's default preset field by field, as the preview page's panels show and reset it.
TEST(UserFilterParametersTest, TheDefaultPresetHoldsItsPublishedValues) {
  const UserFilterParameters &p = builtInDefaultPresets[1];
  EXPECT_EQ(p.noiseReductionOn, 1);
  EXPECT_EQ(p.overallNoiseLevel, 1.0f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.frequencyNoiseLevels[i], 1.0f) << i;
    EXPECT_EQ(p.frequencyReductionAmounts[i], 1.0f) << i;
    EXPECT_EQ(p.artifactRemovalThresholds[i], 1.0f) << i;
  }
  const float channelAmounts[3] = {0.6f, 0.8f, 0.8f}, edges[3] = {0.5f, 0.3f, 0.0f};
  const float channelSharpening[3] = {1.0f, 0.0f, 0.0f}, frequencySharpening[3] = {1.0f, 0.5f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.channelNoiseLevels[i], 1.0f) << i;
    EXPECT_EQ(p.channelReductionAmounts[i], channelAmounts[i]) << i;
    EXPECT_EQ(p.edgeSmoothingThresholds[i], edges[i]) << i;
    EXPECT_EQ(p.detailRecoveryFrequencySensitivities[i], 1.0f) << i;
    EXPECT_EQ(p.sharpeningChannelAmounts[i], channelSharpening[i]) << i;
    EXPECT_EQ(p.sharpeningFrequencyAmounts[i], frequencySharpening[i]) << i;
  }
  EXPECT_EQ(p.artifactRemovalOn, 1);
  EXPECT_EQ(p.edgeSmoothingOn, 0);
  EXPECT_EQ(p.detailRecoveryOn, 1);
  EXPECT_EQ(p.detailRecoveryAmount, 1.0f);
  EXPECT_EQ(p.detailRecoverySensitivity, 1.0f);
  EXPECT_EQ(p.sharpeningOn, 0);
  EXPECT_EQ(p.preventOverSharpening, 1);
  // Every group collapsed but the one at byte 183.
  for (size_t offset = 172; offset <= 185; ++offset)
    EXPECT_EQ(bytesOf(p)[offset], offset == 183 ? 0 : 1) << "byte " << offset;
  EXPECT_EQ(p.qualityMode, 1);
  EXPECT_EQ(p.panelMode, 1);
  EXPECT_EQ(p.panelStatesValid, 1);
  EXPECT_EQ(p.tuningAssistOn, 0);
  EXPECT_EQ(p.tuningAssistAmount, 0.85f);
  EXPECT_EQ(p.temporalFilterOn, 0);
}

TEST(UserFilterParametersTest, FrozenChecksumsOfTheDefaults) {
  // Holders keep these only in memory, but a change here means the defaults or the rules moved.
  EXPECT_EQ(builtInFilterParameters.checksum(), 0x240C1612u);
  EXPECT_EQ(builtInFilterParameters.effectiveChecksum(), 0xA339C18Cu);
  EXPECT_EQ(builtInFilterParameters.effectiveOverallLevel(), 1.0f);
}

// One row of the checksum table. base prepares the record both sides share, change is then applied
// to the second side only, and effectiveEqual says whether the effective checksums should still
// agree. change has to alter something beyond base, or the isEqual assertion in the loop ends the
// test.
struct EffectiveCase {
  const char *name;
  Mutation base;
  Mutation change;
  bool effectiveEqual;
};

// Base for rows that start from the untouched defaults; an empty std::function would throw when
// called.
void none(UserFilterParameters &) {}

TEST(UserFilterParametersTest, EffectiveChecksumCountsOnlyWhatFilters) {
  const auto reductionOff = [](UserFilterParameters &p) { p.noiseReductionOn = 0; };
  const auto tuningAssistOn = [](UserFilterParameters &p) { p.tuningAssistOn = 1; };
  const auto temporalOnly = [](UserFilterParameters &p) { p.temporalOnly = 1; };
  // Both switches are needed for this mode: the row "strength on alone" sets just the first, and
  // there the amounts still count.
  const auto strengthOnly = [](UserFilterParameters &p) {
    p.temporalStrengthOn = 1;
    p.temporalStrengthOnly = 1;
  };
  const auto temporalOff = [](UserFilterParameters &p) { p.temporalFilterOn = 0; };
  // Bytes 8..171; the overall level at 4 has rules of its own.
  const auto spatialAmountsAndLevels = [](UserFilterParameters &p) {
    p.channelReductionAmounts[0] = 0.1f;
    p.frequencyReductionAmounts[4] = 0.7f;
    p.frequencyNoiseLevels[2] = 3.0f;
    p.channelNoiseLevels[1] = 2.0f;
  };
  const auto amountsAndLevels = [spatialAmountsAndLevels](UserFilterParameters &p) {
    spatialAmountsAndLevels(p);
    p.overallNoiseLevel = 1.7f;
  };

  const EffectiveCase cases[] = {
      // View state and the description never count.
      {"description", none, [](UserFilterParameters &p) { std::strcpy(p.description, "night shots"); }, true},
      {"panel states", none,
       [](UserFilterParameters &p) {
         p.panelStates[3] = 0;
         p.panelStates[30] = 1;
       },
       true},
      {"panel states 2", none,
       [](UserFilterParameters &p) {
         p.panelStates2[1] = 0;
         p.panelStates2[16] = 1;
       },
       true},
      {"panel mode", none, [](UserFilterParameters &p) { p.panelMode = 2; }, true},
      {"panel states valid", none, [](UserFilterParameters &p) { p.panelStatesValid = 0; }, true},
      {"shared view state", none,
       [](UserFilterParameters &p) {
         p.sharedViewState[0] = 1;
         p.sharedViewState[6] = 9;
       },
       true},
      {"reserved", none,
       [](UserFilterParameters &p) {
         // reserved[0] is byte 318, so index 2 is byte 320 and index 457 is byte 775, the last
         // reserved byte pinned above. These two are ignored, while the row "reserved byte 318"
         // expects the first one to count, so the reserved block is not uniform.
         p.reserved[2] = 1;
         p.reserved[457] = 1;
       },
       true},
      // Settings count.
      {"channel amount", none, [](UserFilterParameters &p) { p.channelReductionAmounts[0] = 0.5f; }, false},
      {"source blend", none, [](UserFilterParameters &p) { p.sourceBlendOn = 1; }, false},
      {"channel factor", none, [](UserFilterParameters &p) { p.channelFactors[2] = 0.5f; }, false},
      {"version code", none, [](UserFilterParameters &p) { p.versionCode[2] = '2'; }, false},
      {"reserved byte 318", none, [](UserFilterParameters &p) { p.reserved[0] = 1; }, false},
      // Noise reduction off: amounts, levels and quality do not count.
      {"reduction off", reductionOff, amountsAndLevels, true},
      {"reduction off, quality", reductionOff, [](UserFilterParameters &p) { p.qualityMode = 2; }, true},
      {"reduction off, groups", reductionOff,
       [](UserFilterParameters &p) {
         // Values inside a group stop counting when noise reduction is off, but the group's own
         // switch does not: the next row clears artifactRemovalOn under the same base and expects
         // a difference.
         p.artifactRemovalThresholds[0] = 4;
         p.detailRecoveryAmount = 0.2f;
       },
       true},
      {"reduction off, switch", reductionOff, [](UserFilterParameters &p) { p.artifactRemovalOn = 0; }, false},
      {"reduction switch", none, reductionOff, false},
      // Sharpening off: its values do not count, its switch does.
      {"sharpening amounts", none,
       [](UserFilterParameters &p) {
         // The base is none, yet sharpening is off because that is the default. The same channel
         // amount of 2.0 does count in the later row whose base turns sharpening on.
         p.sharpeningChannelAmounts[0] = 2.0f;
         p.sharpeningFrequencyAmounts[2] = 1.0f;
       },
       true},
      {"over-sharpening", none, [](UserFilterParameters &p) { p.preventOverSharpening = 0; }, true},
      {"sharpening switch", none, [](UserFilterParameters &p) { p.sharpeningOn = 1; }, false},
      {"sharpening on, amount", [](UserFilterParameters &p) { p.sharpeningOn = 1; },
       [](UserFilterParameters &p) { p.sharpeningChannelAmounts[0] = 2.0f; }, false},
      {"edge smoothing off", none, [](UserFilterParameters &p) { p.edgeSmoothingThresholds[0] = 0.9f; }, true},
      {"detail recovery off", none,
       [](UserFilterParameters &p) {
         p.detailRecoverySensitivity = 0.5f;
         p.detailRecoveryReserved[1] = 1;
       },
       true},
      // Tuning assist: its amount replaces the channel amounts.
      {"assist, channel amounts", tuningAssistOn, [](UserFilterParameters &p) { p.channelReductionAmounts[1] = 0.1f; },
       true},
      {"assist, frequency amounts", tuningAssistOn,
       [](UserFilterParameters &p) { p.frequencyReductionAmounts[0] = 0.3f; }, true},
      {"assist amount", tuningAssistOn, [](UserFilterParameters &p) { p.tuningAssistAmount = 0.5f; }, false},
      // The reference condition takes the spatial settings from the reference record.
      {"temporal only", temporalOnly, amountsAndLevels, true},
      {"temporal only, groups", temporalOnly,
       [](UserFilterParameters &p) {
         p.sharpeningOn = 1;
         p.qualityMode = 2;
       },
       true},
      {"temporal only, level", temporalOnly, [](UserFilterParameters &p) { p.temporalNoiseLevel = 0.5f; }, false},
      {"strength only", strengthOnly, spatialAmountsAndLevels, true},
      {"strength only, overall level", strengthOnly, [](UserFilterParameters &p) { p.overallNoiseLevel = 1.7f; },
       false},
      {"strength on alone", [](UserFilterParameters &p) { p.temporalStrengthOn = 1; }, amountsAndLevels, false},
      // Multi-frame settings count only with the multi-frame filter on.
      {"temporal off", temporalOff,
       [](UserFilterParameters &p) {
         // The default record has the multi-frame filter on, so the same temporalFrameIndex of 4
         // counts in the row "temporal frames". adaptiveProfileOn behaves differently: it counts
         // even with the filter off.
         p.temporalFrameIndex = 4;
         p.temporalAmount = 0.3f;
         p.temporalQualityMode = 2;
       },
       true},
      {"temporal off, adaptive", temporalOff, [](UserFilterParameters &p) { p.adaptiveProfileOn = 1; }, false},
      {"temporal frames", none, [](UserFilterParameters &p) { p.temporalFrameIndex = 4; }, false},
      {"outside fill off", none,
       [](UserFilterParameters &p) {
         // These three need outsideFill as well as the multi-frame filter: by default they are
         // ignored, and in the next row temporalMode 3 counts once the base sets outsideFill to 1.
         p.temporalMode = 3;
         p.temporalValue224 = 9;
         p.temporalValue300 = 2;
       },
       true},
      {"outside fill on", [](UserFilterParameters &p) { p.outsideFill = 1; },
       [](UserFilterParameters &p) { p.temporalMode = 3; }, false},
      {"strength off", none,
       [](UserFilterParameters &p) {
         p.temporalCount = 7;
         p.temporalValue236 = 2;
       },
       true},
      {"strength on", [](UserFilterParameters &p) { p.temporalStrengthOn = 1; },
       [](UserFilterParameters &p) { p.temporalCount = 7; }, false},
  };
  for (const EffectiveCase &c : cases) {
    SCOPED_TRACE(c.name);
    UserFilterParameters a = builtInFilterParameters;
    c.base(a);
    UserFilterParameters b = a;
    c.change(b);
    // Guards against a row that changes nothing, where equal effective checksums would prove
    // nothing. The plain checksum has to differ in every row, even where the effective one agrees.
    ASSERT_FALSE(a.isEqual(b));
    EXPECT_NE(a.checksum(), b.checksum());
    EXPECT_EQ(a.effectiveChecksum() == b.effectiveChecksum(), c.effectiveEqual);
  }
}

TEST(UserFilterParametersTest, TemporalStageChecksumIsTheEffectiveChecksumWithoutNoiseReduction) {
  const Mutation variants[] = {
      none,
      [](UserFilterParameters &p) {
        p.channelReductionAmounts[0] = 0.2f;
        p.sharpeningOn = 1;
      },
      [](UserFilterParameters &p) {
        p.temporalOnly = 1;
        p.temporalNoiseLevel = 0.3f;
      },
      [](UserFilterParameters &p) { p.temporalFilterOn = 0; },
  };
  for (size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(i);
    UserFilterParameters p = builtInFilterParameters;
    variants[i](p);
    UserFilterParameters off = p;
    // Clearing the switch in a copy yields the expected value, so the stage checksum must ignore
    // whatever the effective one drops without noise reduction. The second variant's channel
    // amount of 0.2, for example, drops out on both sides.
    off.noiseReductionOn = 0;
    EXPECT_EQ(p.temporalStageChecksum(), off.effectiveChecksum());
  }
  // Spatial amounts do not reach the multi-frame stage.
  UserFilterParameters changed = builtInFilterParameters;
  changed.channelReductionAmounts[2] = 0.1f;
  EXPECT_EQ(changed.temporalStageChecksum(), builtInFilterParameters.temporalStageChecksum());
}

TEST(UserFilterParametersTest, EffectiveOverallLevelFollowsTheTemporalOnlyMode) {
  UserFilterParameters p = builtInFilterParameters;
  p.overallNoiseLevel = 1.5f;
  p.temporalNoiseLevel = 0.5f;
  EXPECT_EQ(p.effectiveOverallLevel(), 1.5f);
  p.temporalOnly = 1;
  EXPECT_EQ(p.effectiveOverallLevel(), 0.5f);
  // temporalOnly stays set here: the mode applies only while the multi-frame filter is on, so the
  // level returns from 0.5 to the overall 1.5.
  p.temporalFilterOn = 0;
  EXPECT_EQ(p.effectiveOverallLevel(), 1.5f);
}

TEST(UserFilterParametersTest, AssignSettingsKeepsThePanelStates) {
  UserFilterParameters target = builtInFilterParameters;
  // Indexes 0 and 32 are the ends of panelStates, bytes 172 and 204, and index 16 is the end of
  // panelStates2, byte 256. Marking the ends helps to catch a copy that preserves a range one byte
  // too short.
  target.panelStates[0] = 0;
  target.panelStates[32] = 1;
  target.panelStates2[16] = 1;
  const UserFilterParameters before = target;
  target.assignSettings(target);
  EXPECT_TRUE(target.isEqual(before));

  UserFilterParameters source = builtInFilterParameters;
  source.channelReductionAmounts[0] = 0.25f;
  // panelMode is view state to the effective checksum, yet it is copied here, as is the
  // description; only the two panel arrays stay behind.
  source.panelMode = 2;
  source.panelStates[5] = 0;
  source.panelStates2[0] = 0;
  std::strcpy(source.description, "from undo");
  target.assignSettings(source);
  for (size_t offset = 0; offset < sizeof target; ++offset) {
    // For example, source clears panelStates[5], which is byte 177 and inside the first range, so
    // target must keep its own 1 there. Byte 205, just past that range, is the multi-frame switch
    // and has to come from source.
    const bool panel = (offset >= 172 && offset <= 204) || (offset >= 240 && offset <= 256);
    const uint8_t expected = panel ? bytesOf(before)[offset] : bytesOf(source)[offset];
    ASSERT_EQ(bytesOf(target)[offset], expected) << "byte " << offset;
  }
}

} // namespace
