// PreparedRun parameters from presets and profiles: one table of cases, the base record and bad input.
#include "engine/operations/RunParameters.h"

#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

/// Runs the engine's set-up for a preset changed by `edit` on a profile of `colourModel`.
struct PreparedRun {
  // Sets all inputs first and derives the run parameters last. An empty `edit` keeps the built-in
  // preset, `five` asks for all five levels, and `strength` is the multi-frame strength. Preset
  // and profile are members, not locals, so the addresses given to the engine stay valid while the
  // checks read its results.
  PreparedRun(const std::function<void(UserFilterParameters &)> &edit, int32_t colourModel = 1, bool five = false,
      float strength = 1.0f)
      : engine(std::make_unique<NoiseEngine>()), profile(std::make_unique<DeviceNoiseProfile>()) {
    preset = builtInFilterParameters;
    if (edit)
      edit(preset);
    profile->colorMode = colourModel;
    engine->setProfile(profile.get());
    engine->setFilterParameters(&preset);
    engine->setBaseTable(&baseChannelSettings);
    RunState state;
    // Only this factor differs from a fresh RunState; it divides the number of neighbour frames in
    // the temporal factor.
    state.factors[3] = strength;
    engine->restoreRunState(state);
    engine->prepareRunParameters(five);
  }
  const ChannelFilterSettings &y() const { return engine->channelSettings[0]; }
  const ChannelFilterSettings &channel(int c) const { return engine->channelSettings[c]; }

  std::unique_ptr<NoiseEngine> engine;
  std::unique_ptr<DeviceNoiseProfile> profile;
  UserFilterParameters preset;
};

// Compares only as many values as the list holds, so `actual` must have at least that many.
// EXPECT_FLOAT_EQ allows for the rounding of products such as 1.06f * 1.5f.
void expectRow(const float *actual, std::initializer_list<float> expected, const char *what) {
  int i = 0;
  for (float e : expected) {
    EXPECT_FLOAT_EQ(actual[i], e) << what << "[" << i << "]";
    ++i;
  }
}

} // namespace

TEST(RunParameters, DefaultPresetOnLumaChromaProfile) {
  const PreparedRun run(nullptr, 1);
  // The first channel is reduced half as strongly as the other two. The amounts of levels 3 and 4
  // are 0 in this preset, which is also why levelCount is 3.
  const float channelAmounts[3] = {0.4f, 0.8f, 0.8f};
  const int64_t modes[3] = {2, 1, 1};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const ChannelFilterSettings &r = run.channel(c);
    // Each value is the base record's level times the preset's: 1.06 x 1 for level 0 and 1 x 1 for
    // the rest.
    expectRow(r.noiseLevel, {1.06f, 1, 1, 1, 1}, "noiseLevel");
    const float a = channelAmounts[c];
    expectRow(r.reductionAmount, {a, a, a, 0, 0}, "reductionAmount");
    expectRow(r.dotsRemoval, {1.5f, 1.5f, 1.5f, 1, 1}, "dotsRemoval");
    expectRow(r.linesRemoval, {1.5f, 1.5f, 1.5f, 1, 1}, "linesRemoval");
    expectRow(r.edgeSmoothing, {0, 0, 0, 0, 0}, "edgeSmoothing");
    expectRow(r.detailRecoverySensitivity, {0, 0, 0, 0, 0}, "detailRecoverySensitivity");
    expectRow(r.detailRecoveryStrength, {1, 1, 1, 0, 0}, "detailRecoveryStrength");
    expectRow(r.sharpening, {0, 0, 0, 0, 0}, "sharpening");
    EXPECT_EQ(r.preventOverSharpening, 1);
    EXPECT_EQ(r.levelCount, 3);
    EXPECT_EQ(r.qualityMode, modes[c]);
    // The default preset has the temporal filter on with radius 2 and amount 1.
    EXPECT_FLOAT_EQ(r.temporalFactor, 1.0f / std::sqrt(5.0f));
  }
  // The tile geometry that goes with three levels and the low modes 2, 1, 1; the five-level case
  // in the table below needs larger tiles and a wider border.
  EXPECT_EQ(run.engine->tileSide, 96);
  EXPECT_EQ(run.engine->tileBorder, 16);
}

// One row of the table: `edit` changes a copy of the built-in preset, and `check` sees the engine
// after its set-up is complete. The colour model is 0 for RGB and 1 for luma and chroma; 2 is used
// as well.
struct PresetCase {
  const char *name;
  std::function<void(UserFilterParameters &)> edit;
  int32_t colourModel;
  bool five;
  std::function<void(const PreparedRun &)> check;
};

TEST(RunParameters, PresetTable) {
  const PresetCase cases[] = {
      {"noise reduction off",
       [](UserFilterParameters &p) {
         // The other filters are switched on to show that this switch gates them too: with it at
         // 0, their rows come out as 0.
         p.noiseReductionOn = 0;
         p.edgeSmoothingOn = 1;
         p.detailRecoveryOn = 1;
         p.sharpeningOn = 1;
         p.detailRecoverySensitivity = 2.0f;
         p.preventOverSharpening = 0;
       },
       1, false,
       [](const PreparedRun &r) {
         for (int c = 0; c < 3; ++c) {
           SCOPED_TRACE(c);
           const ChannelFilterSettings &s = r.channel(c);
           expectRow(s.noiseLevel, {1.06f, 1, 1, 1, 1}, "noiseLevel");
           expectRow(s.reductionAmount, {0, 0, 0, 0, 0}, "reductionAmount");
           // The gate reaches levels 0 .. 2 only; levels 3 and 4 keep the 1 of the base record.
           expectRow(s.dotsRemoval, {0, 0, 0, 1, 1}, "dotsRemoval");
           expectRow(s.linesRemoval, {0, 0, 0, 1, 1}, "linesRemoval");
           expectRow(s.edgeSmoothing, {0, 0, 0, 0, 0}, "edgeSmoothing");
           expectRow(s.detailRecoverySensitivity, {0, 0, 0, 0, 0}, "detail");
           expectRow(s.sharpening, {0, 0, 0, 0, 0}, "sharpening");
           // Sensitivities and the over-sharpening byte are not gated.
           expectRow(s.detailRecoveryStrength, {2, 2, 2, 0, 0}, "sensitivity");
           EXPECT_EQ(s.preventOverSharpening, 0);
         }
       }},
      {"tuning assist",
       [](UserFilterParameters &p) {
         // The assist amount replaces the products of channel and frequency amounts: all channels
         // get 0.6 on all five levels, although the default preset gives 0.4 and 0.8 and leaves
         // two levels at 0.
         p.tuningAssistOn = 1;
         p.tuningAssistAmount = 0.6f;
       },
       1, false,
       [](const PreparedRun &r) {
         for (int c = 0; c < 3; ++c)
           expectRow(r.channel(c).reductionAmount, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f}, "reductionAmount");
       }},
      {"all amounts 0",
       [](UserFilterParameters &p) {
         // With no positive amount the count still does not fall below three levels.
         for (float &a : p.frequencyReductionAmounts)
           a = 0.0f;
         p.sharpeningOn = 1;
       },
       1, false, [](const PreparedRun &r) { EXPECT_EQ(r.y().levelCount, 3); }},
      {"Ultra Low alone",
       [](UserFilterParameters &p) {
         for (float &a : p.frequencyReductionAmounts)
           a = 0.0f;
         // The highest level with a positive amount decides, not the number of such levels: index
         // 4 alone needs 4 + 1 = 5 levels, though the four below it are 0.
         p.frequencyReductionAmounts[4] = 0.1f;
       },
       1, false, [](const PreparedRun &r) { EXPECT_EQ(r.y().levelCount, 5); }},
      {"quality 2 on RGB, five levels", [](UserFilterParameters &p) { p.qualityMode = 2; }, 0, true,
       [](const PreparedRun &r) {
         // On RGB the three channels share one mode, whereas a luma and chroma profile at the same
         // quality gives its second channel only mode 2.
         for (int c = 0; c < 3; ++c) {
           EXPECT_EQ(r.channel(c).qualityMode, 4);
           EXPECT_EQ(r.channel(c).levelCount, 5);
         }
         EXPECT_EQ(r.engine->tileSide, 160);
         EXPECT_EQ(r.engine->tileBorder, 128);
       }},
      {"quality out of range clamps", [](UserFilterParameters &p) { p.qualityMode = 1000000; }, 1, false,
       [](const PreparedRun &r) {
         // 1000000 is clamped to 2, the highest quality, before it serves as a table index.
         EXPECT_EQ(r.channel(0).qualityMode, 4);
         EXPECT_EQ(r.channel(1).qualityMode, 2);
         EXPECT_EQ(effectiveQualityMode(r.preset), 2);
       }},
      {"negative quality clamps", [](UserFilterParameters &p) { p.qualityMode = -5; }, 1, false,
       [](const PreparedRun &r) {
         // -5 is clamped to 0, which gives the first channel mode 2.
         EXPECT_EQ(r.channel(0).qualityMode, 2);
         EXPECT_EQ(effectiveQualityMode(r.preset), 0);
       }},
      {"temporal-only",
       [](UserFilterParameters &p) {
         // The overall level 3, quality 2 and channel amount 0.1 are set to show that they are
         // ignored here: the checks find level 1.5, the modes of quality 0 and a fixed amount of
         // 0.9.
         p.temporalOnly = 1;
         p.temporalNoiseLevel = 1.5f;
         p.overallNoiseLevel = 3.0f;
         p.qualityMode = 2;
         p.channelReductionAmounts[0] = 0.1f;
       },
       1, false,
       [](const PreparedRun &r) {
         for (int c = 0; c < 3; ++c) {
           SCOPED_TRACE(c);
           const ChannelFilterSettings &s = r.channel(c);
           expectRow(s.reductionAmount, {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, "reductionAmount");
           // L from the preset (its temporal level), the rest from the temporal-only settings.
           expectRow(s.noiseLevel, {1.06f * 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}, "noiseLevel");
           EXPECT_EQ(s.levelCount, 5);
           EXPECT_FLOAT_EQ(s.temporalFactor, 1.0f) << "temporal-only: h = 0";
         }
         EXPECT_EQ(r.channel(0).qualityMode, 2);
         EXPECT_EQ(r.channel(1).qualityMode, 1);
       }},
      {"temporal strength only",
       [](UserFilterParameters &p) {
         // Unlike temporal-only, this keeps the overall noise level, so level 0 becomes 1.06 x 2 =
         // 2.12. The amount of 0 must not switch the temporal part off.
         p.temporalStrengthOn = 1;
         p.temporalStrengthOnly = 1;
         p.overallNoiseLevel = 2.0f;
         p.temporalAmount = 0.0f;
       },
       1, false,
       [](const PreparedRun &r) {
         expectRow(r.y().reductionAmount, {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, "reductionAmount");
         expectRow(r.y().noiseLevel, {2.12f, 2, 2, 2, 2}, "noiseLevel");
         // h = 1, radius 2: t = 1 / sqrt(5) whatever the amount says.
         EXPECT_FLOAT_EQ(r.y().temporalFactor, 1.0f / std::sqrt(5.0f));
       }},
      {"temporal filter off", [](UserFilterParameters &p) { p.temporalFilterOn = 0; }, 1, false,
       [](const PreparedRun &r) {
         // Switched off means exactly 0, which differs from temporal-only, where zero neighbours
         // give a factor of 1.
         for (int c = 0; c < 3; ++c)
           EXPECT_EQ(r.channel(c).temporalFactor, 0.0f);
       }},
      {"gates multiply bytes",
       [](UserFilterParameters &p) {
         // Switch bytes are factors, not flags. Noise reduction at 2 doubles the amount 0.4 to
         // 0.8, dots become 1.5 x 2 x 3 = 9, and sharpening becomes 2 x 2 = 4. Edge smoothing is
         // the exception: its row is set, so the 2 does not reach it.
         p.noiseReductionOn = 2;
         p.artifactRemovalOn = 3;
         p.edgeSmoothingOn = 1;
         p.detailRecoveryOn = 1;
         p.sharpeningOn = 2;
       },
       1, false,
       [](const PreparedRun &r) {
         const ChannelFilterSettings &y = r.y();
         expectRow(y.reductionAmount, {0.8f, 0.8f, 0.8f, 0, 0}, "reductionAmount");
         expectRow(y.dotsRemoval, {9, 9, 9, 1, 1}, "dotsRemoval");
         expectRow(y.edgeSmoothing, {1.0f, 0.6f, 0.0f, 0, 0}, "edges set, not multiplied");
         expectRow(y.detailRecoverySensitivity, {2, 2, 2, 0, 0}, "Y detail");
         // On this luma and chroma profile, detail recovery and sharpening act on the first
         // channel alone.
         expectRow(r.channel(1).detailRecoverySensitivity, {0, 0, 0, 0, 0}, "Cr detail");
         expectRow(y.sharpening, {4, 0, 0, 0, 0}, "sharpening");
         expectRow(r.channel(1).sharpening, {0, 0, 0, 0, 0}, "Cr sharpening");
       }},
      {"levels 3 and 4 of the gated rows keep their base values",
       [](UserFilterParameters &p) {
         p.artifactRemovalOn = 1;
         p.edgeSmoothingOn = 1;
         p.detailRecoveryOn = 1;
         p.sharpeningOn = 1;
         // Values of 3 and 5 that the base record does not hold in these rows, so a preset value
         // that leaked into level 3 or 4 would show. `five` is true, so both levels are in use.
         p.detailRecoverySensitivity = 3.0f;
         for (float &a : p.sharpeningChannelAmounts)
           a = 5.0f;
         for (float &a : p.sharpeningFrequencyAmounts)
           a = 5.0f;
       },
       2, true,
       [](const PreparedRun &r) {
         for (int c = 0; c < 3; ++c)
           for (int level : {3, 4}) {
             const ChannelFilterSettings &s = r.channel(c);
             EXPECT_EQ(s.dotsRemoval[level], baseChannelSettings.dotsRemoval[level]);
             EXPECT_EQ(s.linesRemoval[level], baseChannelSettings.linesRemoval[level]);
             EXPECT_EQ(s.detailRecoverySensitivity[level], baseChannelSettings.detailRecoverySensitivity[level]);
             EXPECT_EQ(s.detailRecoveryStrength[level], baseChannelSettings.detailRecoveryStrength[level]);
             EXPECT_EQ(s.edgeSmoothing[level], baseChannelSettings.edgeSmoothing[level]);
             EXPECT_EQ(s.sharpening[level], baseChannelSettings.sharpening[level]);
           }
       }},
  };
  for (const PresetCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own engine, so no settings carry over from the case before.
    const PreparedRun run(c.edit, c.colourModel, c.five);
    c.check(run);
  }
}

TEST(RunParameters, MultiFrameStrengthThatIsNotPositiveCountsAsOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 1 is the control; zero, negative, NaN and infinite strengths must give the same factor as it
  // does. With 2R / s = 4 neighbours that is 1 / sqrt(4 + 1) = 0.447.
  for (float strength : {1.0f, 0.0f, -2.0f, nan, inf, -inf}) {
    SCOPED_TRACE(strength);
    const PreparedRun run(nullptr, 1, false, strength);
    for (int c = 0; c < 3; ++c)
      EXPECT_FLOAT_EQ(run.channel(c).temporalFactor, 1.0f / std::sqrt(5.0f));
  }
  // A real strength still counts: 2R/s = 8 neighbours gives sqrt(9) / 9.
  const PreparedRun half(nullptr, 1, false, 0.5f);
  EXPECT_FLOAT_EQ(half.y().temporalFactor, 1.0f / 3.0f);
}

TEST(RunParameters, HostileFloatsAndBytesGiveFiniteTemporalFactorAndValidTables) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -1.0f, -1000000.0f, nan, std::numeric_limits<float>::infinity(), 1e30f};
  // Six floats, five radii and three switch bytes make 90 runs. They check ranges rather than
  // exact values, since the inputs are far outside what a preset should hold.
  for (float v : values)
    for (int32_t radius : {0, -1, 2, 1 << 30, std::numeric_limits<int32_t>::min()})
      for (uint8_t b : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
        // `b` is cast to int because a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << v << " " << radius << " " << int(b));
        const PreparedRun run(
            [&](UserFilterParameters &p) {
              // Every byte of the record's switches and every float of its settings.
              uint8_t *bytes = reinterpret_cast<uint8_t *>(&p);
              // These are byte offsets into the record, so they must follow any change of its
              // layout. The float loop below skips 72, 96, 112 and 144, as a 4-byte write there
              // would overwrite the switches, and the one at 144 would take 145 with it.
              for (size_t offset : {0, 72, 96, 112, 144, 145, 205, 228, 308, 316, 317})
                bytes[offset] = b;
              for (size_t offset = 4; offset < 172; offset += 4)
                if (offset != 72 && offset != 96 && offset != 112 && offset != 144)
                  std::memcpy(bytes + offset, &v, sizeof v);
              // Written by name after the raw bytes, so that these values stand whatever the loops
              // put there. The integers matter most: the radius also serves as quality mode, down
              // to the smallest int32_t.
              p.temporalAmount = v;
              p.temporalNoiseLevel = v;
              p.tuningAssistAmount = v;
              p.temporalFrameIndex = radius;
              p.qualityMode = radius;
            },
            int32_t(b % 3), false, v);
        for (int c = 0; c < 3; ++c) {
          const ChannelFilterSettings &s = run.channel(c);
          // Levels 3 .. 5 and modes 1 .. 4 are the ranges that hold for the regular presets too,
          // so hostile input may change the choice but not leave them.
          EXPECT_TRUE(std::isfinite(s.temporalFactor));
          EXPECT_GE(s.levelCount, 3);
          EXPECT_LE(s.levelCount, 5);
          EXPECT_GE(s.qualityMode, 1);
          EXPECT_LE(s.qualityMode, 4);
        }
        EXPECT_GE(run.engine->tileSide, 96);
        EXPECT_LE(run.engine->tileSide, 160);
      }
}

TEST(RunParameters, RequiredLevelsAndQualityMode) {
  UserFilterParameters p = builtInFilterParameters;
  // Levels 0 .. 2 have amounts in the built-in preset, hence three; the second argument forces
  // five whatever the amounts are.
  EXPECT_EQ(requiredFilterLevels(p, false), 3);
  EXPECT_EQ(requiredFilterLevels(p, true), 5);
  p.frequencyReductionAmounts[3] = 0.2f;
  EXPECT_EQ(requiredFilterLevels(p, false), 4);
  // Comparisons with NaN are false, so level 3 no longer counts and the result falls back from 4
  // to 3.
  p.frequencyReductionAmounts[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(requiredFilterLevels(p, false), 3) << "NaN is not a positive amount";
  p.temporalOnly = 1;
  EXPECT_EQ(requiredFilterLevels(p, false), 5) << "temporal-only settings";
  // temporalOnly is still 1 from above, so the stored quality 2 is reported as 0 until the switch
  // is cleared.
  p.qualityMode = 2;
  EXPECT_EQ(effectiveQualityMode(p), 0);
  p.temporalOnly = 0;
  EXPECT_EQ(effectiveQualityMode(p), 2);
}

TEST(RunParameters, BaseRecordIsTheFortySixFloatTemplate) {
  // The template of the channel filter's record: 1.06, 1.0 x 22, 0, 0, 1, 1, 1, 0 x 8, 1, 1, 1, 0 x 7.
  float expected[46] = {};
  expected[0] = 1.06f;
  for (int i = 1; i <= 22; ++i)
    expected[i] = 1.0f;
  for (int i : {25, 26, 27, 36, 37, 38})
    expected[i] = 1.0f;
  // The copy below reads the record as raw words, so its size must be exactly 46 x 4 = 184 bytes.
  static_assert(sizeof(baseChannelSettings) == sizeof expected, "46 floats");
  float actual[46];
  std::memcpy(actual, &baseChannelSettings, sizeof actual);
  for (int i = 0; i < 46; ++i) {
    // The over-sharpening byte, level count and mode are rewritten by every run.
    if (i == 35 || i == 42 || i == 44)
      continue;
    EXPECT_EQ(actual[i], expected[i]) << i;
  }
  // The three words skipped above do not hold floats, so their values are checked here through the
  // fields.
  EXPECT_EQ(baseChannelSettings.preventOverSharpening, 1);
  EXPECT_EQ(baseChannelSettings.levelCount, 4);
  EXPECT_EQ(baseChannelSettings.qualityMode, 2);
}

TEST(RunParameters, FilterFixtureBaseValuesAreTheBaseRecord) {
  const ChannelFilterParameters fixture = baseFilterParameters();
  ChannelFilterParameters base = baseChannelSettings;
  // Compare field by field through a zeroed image: the fixture's padding is not defined.
  ChannelFilterParameters a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  // 140 bytes are 35 floats, the seven rows of five from noiseLevel on. The copy runs across
  // member borders and relies on the rows lying next to each other without gaps.
  std::memcpy(a.noiseLevel, fixture.noiseLevel, 140);
  std::memcpy(b.noiseLevel, base.noiseLevel, 140);
  // This single byte sits at offset 140. Assigning it by itself leaves the padding at 141 .. 143
  // zero in both images, so memcmp sees only defined bytes.
  a.preventOverSharpening = fixture.preventOverSharpening;
  b.preventOverSharpening = base.preventOverSharpening;
  // From the sharpening row at offset 144 to the end of the record at 184: 40 bytes, which include
  // the level count and the quality mode.
  std::memcpy(a.sharpening, fixture.sharpening, 184 - 144);
  std::memcpy(b.sharpening, base.sharpening, 184 - 144);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(RunParameters, TablesHoldTheirRows) {
  // Spot checks of single cells, independent of a run. channelModeTable[1][2][1] is the 2 that the
  // clamped quality case finds in channel 1 with colour model 1.
  EXPECT_EQ(channelModeTable[0][1][2], 3);
  EXPECT_EQ(channelModeTable[2][2][0], 4);
  EXPECT_EQ(channelModeTable[1][2][1], 2);
  EXPECT_EQ(tileSideTable[4][1], 128);
  EXPECT_EQ(tileSideTable[2][4], 128);
  EXPECT_EQ(tileBorderTable[3][3], 48);
  // The first cell is 1, not 0.
  EXPECT_EQ(tileBorderTable[0][0], 1);
}
