// Presets read from outside, filtered on the processor: every record the reader loads gives a sound
// photo, and the filter's last guard keeps NaN and infinities out of the output whatever the stages
// compute.
#include "engine/foundation/Image.h"
#include "engine/operations/FilterRuns.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/operations/MeasuredScene.h"
#include "tests/operations/RandomPresetRecords.h"
#include "tests/support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

std::string presetFileOf(const UserFilterParameters &record) {
  MemFile file;
  record.writeTo(file);
  return std::string(reinterpret_cast<const char *>(file.data()), static_cast<size_t>(file.size()));
}

TEST(StoredRecordsFilter, EveryRandomRecordThatLoadsFiltersToFiniteSamples) {
#ifdef ZI_TSAN_BUILD
  GTEST_SKIP() << "single-threaded reads and runs: run in the other trees";
#endif
#ifdef ZI_SANITIZER_BUILD
  constexpr int kRecords = 40;
#else
  constexpr int kRecords = 300;
#endif
  const RandomRecordCounts counts =
      forEachLoadedRandomRecord(kRecords, 20261225, [](int n, const UserFilterParameters &record) {
        SCOPED_TRACE("record " + std::to_string(n));
        Scene scene(64, 48, n % 2 ? kSampleFloat : kSampleUInt16);
        scene.run.preset = record;
        Image output;
        ASSERT_TRUE(filterAll(scene.engine(), scene.source, output, scene.source.sampleType));
        EXPECT_EQ(countDamagedSamples(output).nonFinite, 0);
      });
  std::printf("random records: %d refused, %d filtered\n", counts.refused, counts.loaded);
  RecordProperty("refused", counts.refused);
  RecordProperty("filtered", counts.loaded);
  // A generator whose records all fail, or all pass, would test one side only.
  EXPECT_GT(counts.refused, 0);
  EXPECT_GT(counts.loaded, kRecords / 2);
}

// The records of a damaged or hand-edited file that once loaded and wrecked the photo: unbounded
// source-blend factors and on/off bytes above 1. Each now filters as its sound form.
TEST(StoredRecordsFilter, OutOfRangeFieldsFilterAsTheirSoundForm) {
#ifdef ZI_TSAN_BUILD
  GTEST_SKIP() << "single-threaded reads and runs: run in the other trees";
#endif
  // A field as the file holds it and as it stands for: a switch byte or a float.
  struct Field {
    size_t offset;
    bool isSwitch;
    float damaged;
    float sound;
  };
  struct Case {
    const char *name;
    int32_t quality;
    std::vector<Field> fields;
  };
#define SWITCH(field, damaged, sound) {offsetof(UserFilterParameters, field), true, damaged, sound}
#define FLOAT(field, damaged, sound) {offsetof(UserFilterParameters, field), false, damaged, sound}
  const Field blendOn = SWITCH(sourceBlendOn, 1, 1);
  const Case cases[] = {
      {"blend factor 3.4e38", 1, {blendOn, FLOAT(channelFactors[0], 3.4e38f, 1)}},
      {"blend factor 1000", 1, {blendOn, FLOAT(channelFactors[1], 1000, 1)}},
      {"blend scale 1e20", 1, {blendOn, FLOAT(channelFactorScale, 1e20f, 1)}},
      {"negative blend factor", 1, {blendOn, FLOAT(channelFactors[2], -50, 0)}},
      {"noise reduction 3", 1, {SWITCH(noiseReductionOn, 3, 1)}},
      {"noise reduction 255, sharpening 9", 1, {SWITCH(noiseReductionOn, 255, 1), SWITCH(sharpeningOn, 9, 1)}},
      {"artifact removal 200", 1, {SWITCH(artifactRemovalOn, 200, 1)}},
      {"detail recovery 7 in Highest", 2, {SWITCH(detailRecoveryOn, 7, 1)}},
  };
#undef SWITCH
#undef FLOAT
  const auto set = [](UserFilterParameters &record, const Field &field, float value) {
    auto *bytes = reinterpret_cast<uint8_t *>(&record) + field.offset;
    if (field.isSwitch)
      *bytes = static_cast<uint8_t>(value);
    else
      std::memcpy(bytes, &value, sizeof value);
  };
  for (SampleType type : {kSampleUInt16, kSampleFloat})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (type == kSampleFloat ? ", float" : ", 16-bit"));
      UserFilterParameters damaged = builtInDefaultPresets[0], sound = builtInDefaultPresets[0];
      damaged.qualityMode = sound.qualityMode = c.quality;
      for (const Field &field : c.fields) {
        set(damaged, field, field.damaged);
        set(sound, field, field.sound);
      }
      UserFilterParameters loaded;
      ASSERT_EQ(readPresetBytes(loaded, presetFileOf(damaged)), kFileDone);
      EXPECT_EQ(loaded.effectiveChecksum(), sound.effectiveChecksum());

      Scene fromFile(161, 97, type), expected(161, 97, type);
      fromFile.run.preset = loaded;
      expected.run.preset = sound;
      Image output, soundOutput;
      ASSERT_TRUE(filterAll(fromFile.engine(), fromFile.source, output, type));
      ASSERT_TRUE(filterAll(expected.engine(), expected.source, soundOutput, type));
      EXPECT_TRUE(samePlanes(output, soundOutput));
      EXPECT_EQ(countDamagedSamples(output).nonFinite, 0);
    }
}

// A channel filter that computes no number for some samples: NaN and both infinities at fixed places.
void poisoningChannelFilter(TerminateNotifier *const *, const float *src, float *dst, const float *, int64_t width,
                            int64_t height, const LevelRect &, const ChannelFilterParameters &params,
                            const NoiseParameters &, float *levelOut, bool sumLevels, GrowingMemoryStack *) {
  const float poison[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  for (int64_t i = 0; i < width * height; ++i)
    dst[i] = i % 7 == 3 ? poison[(i / 7) % 3] : src[i];
  if (levelOut)
    std::memset(levelOut, 0, size_t((sumLevels ? 1 : params.levelCount) * width * height) * sizeof(float));
}

TEST(StoredRecordsFilter, LastGuardKeepsTheSourceSampleWhereTheStagesGiveNoNumber) {
  setChannelFilterForTests(&poisoningChannelFilter);
  for (SampleType type : {kSampleFloat, kSampleUInt16}) {
    SCOPED_TRACE(type == kSampleFloat ? "float" : "16-bit");
    Scene scene(150, 90, type);
    Image output;
    ASSERT_TRUE(filterAll(scene.engine(), scene.source, output, type));
    EXPECT_EQ(countDamagedSamples(output).nonFinite, 0);
    EXPECT_EQ(countDamagedSamples(output).zeroPixels, 0);
    // Apart from the poisoned samples the filter is the identity: the whole output is the source,
    // give or take the colour conversions' rounding.
    EXPECT_LT(maxDifference(output, scene.source), 0.01f);
  }
  setChannelFilterForTests(nullptr);
}

} // namespace
