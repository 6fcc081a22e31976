// Tests of the preset file: saving, loading, header decisions, upgrades and damaged files.
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/profiles/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

// Checks what happens to a filter parameter record on its way to a preset file and back. Most
// tests change a record, let presetFile put a header before it and pass the bytes through a
// MemFile to readFrom; the others use real files in a temporary folder. The result code is checked
// first, then the target: a refused file must leave it as it was, and an accepted one may be
// upgraded, clamped or have switches normalized. The records are compared as raw bytes where exact
// offsets matter.
const uint8_t *bytesOf(const UserFilterParameters &p) {
  return reinterpret_cast<const uint8_t *>(&p);
}

// Takes the record exactly as it lies in memory, which is also its layout in the file.
std::string recordBytes(const UserFilterParameters &record) {
  return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

/// A preset file built by hand: header code, 0, magic, 8 zero bytes, the record.
std::string presetFile(const char *code, uint16_t magic, const UserFilterParameters &record) {
  std::string bytes(kPresetHeaderSize, '\0');
  std::memcpy(&bytes[0], code, 3);
  // The magic is stored low byte first: 0x2DFB becomes FB 2D.
  bytes[4] = static_cast<char>(magic & 0xFF);
  bytes[5] = static_cast<char>(magic >> 8);
  return bytes + recordBytes(record);
}

// Reads a preset from memory and returns the result code. The rewind is needed because writing
// leaves the position at the end, where readFrom would find nothing.
int readBytes(UserFilterParameters &target, const std::string &bytes) {
  MemFile file;
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.seek(0);
  return target.readFrom(file);
}

/// A record unlike the defaults in many places, so that a changed target shows.
UserFilterParameters distinctive() {
  UserFilterParameters p = builtInFilterParameters;
  p.channelReductionAmounts[0] = 0.33f;
  p.frequencyNoiseLevels[1] = 1.25f;
  p.sharpeningOn = 1;
  p.qualityMode = 1;
  p.temporalFrameIndex = 3;
  p.temporalAmount = 0.4f;
  p.temporalValue300 = 0.7f;
  p.temporalMode = 2;
  p.temporalQualityMode = 2;
  p.tuningAssistAmount = 0.6f;
  p.panelStates[12] = 0;
  p.panelStates2[3] = 0;
  std::strcpy(p.description, "Evening, ISO 3200");
  return p;
}

// Changes a copy, so the caller's record keeps its code. The array reference demands exactly four
// characters, which makes each caller spell out the final zero.
UserFilterParameters withCode(UserFilterParameters p, const char (&code)[4]) {
  std::memcpy(p.versionCode, code, 4);
  return p;
}

// Sets the three transient switches before saving and expects them at 0 after loading, with each
// other byte unchanged.
TEST(PresetFileTest, SavedPresetLoadsBackWithTheTransientModesCleared) {
  TempFolder folder;
  const std::string path = folder.file("preset.zpr");
  UserFilterParameters saved = distinctive();
  saved.tuningAssistOn = 1;
  saved.temporalOnly = 1;
  saved.temporalStrengthOnly = 1;
  ASSERT_EQ(saved.saveToFile(path.c_str()), kFileDone);

  const std::string bytes = TempFolder::read(path);
  // 14 header bytes and a record of 2828.
  ASSERT_EQ(bytes.size(), 2842u);
  // The length is given because the expected header contains zero bytes, which would otherwise end
  // the literal early.
  EXPECT_EQ(bytes.substr(0, kPresetHeaderSize), std::string("805\0\xFA\x2D\0\0\0\0\0\0\0\0", 14));
  // The file keeps the transient switches as they were set, so clearing them is the work of the
  // load and not of the save.
  EXPECT_EQ(bytes.substr(kPresetHeaderSize), recordBytes(saved));

  UserFilterParameters loaded = builtInFilterParameters;
  ASSERT_EQ(loaded.loadFromFile(path.c_str()), kFileDone);
  for (size_t offset = 0; offset < sizeof loaded; ++offset) {
    // These offsets are the three switches set to 1 above.
    const bool cleared = offset == 308 || offset == 316 || offset == 317;
    ASSERT_EQ(bytesOf(loaded)[offset], cleared ? 0 : bytesOf(saved)[offset]) << "byte " << offset;
  }
}

TEST(PresetFileTest, RecordWithoutCodeIsUpgradedAsVersion800) {
  const struct {
    // The old mode decides the new value at offset 300: 0 gives 0.65 and 3 gives 1.0. The mode
    // itself is then reset to 0, so the value has to be derived before the reset.
    int32_t mode220;
    float expected300;
  } cases[] = {{0, 0.65f}, {3, 1.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode220);
    UserFilterParameters old = withCode(distinctive(), {0, 0, 0, 0});
    old.temporalMode = c.mode220;
    // The index is the record offset minus the start of the array, so offset 184 is element 12.
    // The zeros written here and below let the test see that the upgrade turns these states on.
    old.panelStates[184 - 172] = 0;
    old.panelStates[185 - 172] = 0;
    for (int offset = 242; offset <= 244; ++offset)
      old.panelStates2[offset - 240] = 0;
    old.tuningAssistOn = 1;

    UserFilterParameters loaded;
    // The header claims the current version, yet all upgrade steps must run, because the record
    // itself carries no code.
    ASSERT_EQ(readBytes(loaded, presetFile("805", kPresetMagic, old)), kFileDone);
    EXPECT_EQ(loaded.temporalAmount, 1.0f);
    EXPECT_EQ(loaded.temporalValue300, c.expected300);
    EXPECT_EQ(loaded.temporalMode, 0);
    // The upgrade copies the general quality mode, which is 1 here, over the stored 2.
    EXPECT_EQ(loaded.temporalQualityMode, old.qualityMode);
    EXPECT_EQ(loaded.tuningAssistAmount, 0.85f);
    EXPECT_EQ(bytesOf(loaded)[184], 1);
    EXPECT_EQ(bytesOf(loaded)[185], 1);
    EXPECT_EQ(bytesOf(loaded)[242], 1);
    EXPECT_EQ(bytesOf(loaded)[243], 1);
    EXPECT_EQ(bytesOf(loaded)[244], 1);
    EXPECT_EQ(loaded.tuningAssistOn, 0);
    // After an upgrade the record carries the current code, so saving and reading it again does
    // not repeat the steps.
    EXPECT_EQ(0, std::memcmp(loaded.versionCode, "805", 4));
    EXPECT_STREQ(loaded.description, old.description);
    EXPECT_EQ(loaded.channelReductionAmounts[0], 0.33f);
  }
}

// Header and record disagree on purpose in each case. The header helps to decide whether the file
// is read at all; the code inside the record decides which upgrade steps follow.
TEST(PresetFileTest, TheRecordsOwnCodeDecidesTheUpgrades) {
  const UserFilterParameters current = distinctive();

  // Header "801", record "805": read as it is.
  UserFilterParameters loaded;
  ASSERT_EQ(readBytes(loaded, presetFile("801", kPresetMagic, current)), kFileDone);
  EXPECT_TRUE(loaded.isEqual(current));

  // Record "801": the two later steps only.
  const UserFilterParameters v801 = withCode(current, {'8', '0', '1', 0});
  // From 801 on, the temporal amount, value and mode are real settings and stay at 0.4, 0.7 and 2.
  // The quality mode and the tuning amount are still filled in.
  ASSERT_EQ(readBytes(loaded, presetFile("805", kPresetMagic, v801)), kFileDone);
  EXPECT_EQ(loaded.temporalAmount, 0.4f);
  EXPECT_EQ(loaded.temporalValue300, 0.7f);
  EXPECT_EQ(loaded.temporalMode, 2);
  EXPECT_EQ(loaded.temporalQualityMode, current.qualityMode);
  EXPECT_EQ(loaded.tuningAssistAmount, 0.85f);
  EXPECT_EQ(0, std::memcmp(loaded.versionCode, "805", 4));

  // Record "802": only the last step.
  const UserFilterParameters v802 = withCode(current, {'8', '0', '2', 0});
  ASSERT_EQ(readBytes(loaded, presetFile("800", kPresetMagic, v802)), kFileDone);
  EXPECT_EQ(loaded.temporalQualityMode, 2);
  EXPECT_EQ(loaded.tuningAssistAmount, 0.6f);
  // distinctive() sets these two panel states to 0 (172 + 12 = 184 and 240 + 3 = 243), so a 1
  // shows that the last step ran. The quality mode 2 and the amount 0.6 above show that the
  // earlier step did not.
  EXPECT_EQ(bytesOf(loaded)[184], 1);
  EXPECT_EQ(bytesOf(loaded)[243], 1);
}

// Describes one complete file as bytes, with the result code that reading it must give.
struct DecisionCase {
  const char *name;
  std::string bytes;
  int expected;
};

// Code and magic are judged together. An unknown code counts as newer only with a known magic,
// such as the profile's, and as another kind with 1234. The profile magic gives an older version
// with "20q" but another kind with "502". A file too short is a read error, while bytes after the
// record are ignored.
TEST(PresetFileTest, HeaderAndLengthDecideWhetherAFileIsRead) {
  const UserFilterParameters record = distinctive();
  const std::string current = presetFile("805", kPresetMagic, record);
  const DecisionCase cases[] = {
      {"2.1 preset", presetFile("20r", kPresetMagic, record), kFileOlderVersion},
      {"2.0 with the profile magic", presetFile("20q", kProfileMagic, record), kFileOlderVersion},
      {"oldest code", presetFile("@ .", kPresetMagic, record), kFileOlderVersion},
      {"5.0 preset", presetFile("502", kPresetMagic, record), kFileOlderVersion},
      {"unknown code", presetFile("999", kProfileMagic, record), kFileNewerVersion},
      {"unknown code, other magic", presetFile("999", 1234, record), kFileNotOfThisKind},
      {"current profile", presetFile("805", kProfileMagic, record), kFileNotOfThisKind},
      {"current, other magic", presetFile("805", 0x2DFB, record), kFileNotOfThisKind},
      {"5.0 profile", presetFile("502", kProfileMagic, record), kFileNotOfThisKind},
      {"one byte short", current.substr(0, 2841), kFileReadError},
      {"header only", current.substr(0, kPresetHeaderSize), kFileReadError},
      {"short header", current.substr(0, 13), kFileReadError},
      {"empty", std::string(), kFileReadError},
      {"unknown inner code", presetFile("805", kPresetMagic, withCode(record, {'9', 'x', '9', 0})), kFileNewerVersion},
      {"extra bytes", current + std::string(3000 - 2842, '\x7F'), kFileDone},
      {"800 header", presetFile("800", kPresetMagic, record), kFileDone},
  };
  for (const DecisionCase &c : cases) {
    SCOPED_TRACE(c.name);
    UserFilterParameters target = builtInFilterParameters;
    target.panelMode = 2;
    // Kept for comparison: whatever the reason for a refusal, the target must still equal this
    // copy.
    const UserFilterParameters before = target;
    const int result = readBytes(target, c.bytes);
    EXPECT_EQ(result, c.expected);
    if (result != kFileDone) {
      EXPECT_TRUE(target.isEqual(before));
    } else {
      EXPECT_EQ(target.channelReductionAmounts[0], 0.33f);
    }
  }
}

// Tries each length from 0 to 2841, so the cut falls inside the header, on its end and at each
// place of the record. The record must be complete before anything reaches the target.
TEST(PresetFileTest, EveryTruncationIsAReadErrorAndKeepsTheTarget) {
  const std::string current = presetFile("805", kPresetMagic, distinctive());
  for (size_t length = 0; length < current.size(); ++length) {
    UserFilterParameters target = builtInFilterParameters;
    ASSERT_EQ(readBytes(target, current.substr(0, length)), kFileReadError) << "length " << length;
    ASSERT_TRUE(target.isEqual(builtInFilterParameters)) << "length " << length;
  }
}

// Each row damages one field of an otherwise valid record. The rows next to a limit pin it down: 5
// is the last frame index accepted and 2 the last quality mode.
TEST(PresetFileTest, OutOfRangeIndicesAreReadErrors) {
  const struct {
    const char *name;
    // Receives a fresh copy of the built-in record, so the rows do not influence each other.
    std::function<void(UserFilterParameters &)> damage;
    int expected;
  } cases[] = {
      {"frame index 5", [](UserFilterParameters &p) { p.temporalFrameIndex = 5; }, kFileDone},
      {"frame index 6", [](UserFilterParameters &p) { p.temporalFrameIndex = 6; }, kFileReadError},
      {"frame index huge", [](UserFilterParameters &p) { p.temporalFrameIndex = INT32_MAX; }, kFileReadError},
      {"quality 2", [](UserFilterParameters &p) { p.qualityMode = 2; }, kFileDone},
      {"quality 3", [](UserFilterParameters &p) { p.qualityMode = 3; }, kFileReadError},
      {"quality -1", [](UserFilterParameters &p) { p.qualityMode = -1; }, kFileReadError},
      {"temporal quality 3", [](UserFilterParameters &p) { p.temporalQualityMode = 3; }, kFileReadError},
      {"temporal quality -2", [](UserFilterParameters &p) { p.temporalQualityMode = -2; }, kFileReadError},
      // An old record takes 304 from 260, so its own 304 does not matter.
      {"old record, temporal quality 9",
       [](UserFilterParameters &p) {
         // Removing the code makes the upgrade run, and the field is checked only after the
         // upgrade has replaced the 9.
         std::memset(p.versionCode, 0, 4);
         p.temporalQualityMode = 9;
       },
       kFileDone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UserFilterParameters record = builtInFilterParameters;
    c.damage(record);
    // Differs from the record being read in many fields, so a target that was partly overwritten
    // would not compare equal.
    UserFilterParameters target = distinctive();
    const UserFilterParameters before = target;
    EXPECT_EQ(readBytes(target, presetFile("805", kPresetMagic, record)), c.expected);
    if (c.expected != kFileDone) {
      EXPECT_TRUE(target.isEqual(before));
    }
  }
}

// Every float of the record, with the ends the settings panel's controls can reach (where no control
// sets the field, the range of its kind that holds the built-in values).
TEST(PresetFileTest, NonFiniteFloatsAreReadErrorsAndOthersAreKeptToTheirRange) {
  const struct {
    const char *name;
    size_t offset;
    // Counts single floats by size, so an array is checked element by element.
    int count;
    // Both ends belong to the range; a finite value beyond one is moved onto it.
    float low;
    float high;
  } fields[] = {
#define FIELD(name, low, high)                                                                                         \
  { #name, offsetof(UserFilterParameters, name), int(sizeof(UserFilterParameters::name) / sizeof(float)), low, high }
      FIELD(overallNoiseLevel, 0.0f, 2.5f),
      FIELD(frequencyNoiseLevels, 0.0f, 2.5f),
      FIELD(frequencyReductionAmounts, 0.0f, 1.0f),
      FIELD(channelNoiseLevels, 0.0f, 2.5f),
      FIELD(channelReductionAmounts, 0.0f, 1.0f),
      FIELD(artifactRemovalThresholds, 0.0f, 2.5f),
      FIELD(edgeSmoothingThresholds, 0.0f, 1.0f),
      FIELD(detailRecoveryAmount, 0.0f, 1.0f),
      FIELD(detailRecoveryReserved, 0.0f, 1.0f),
      FIELD(detailRecoverySensitivity, 0.5f, 1.5f),
      FIELD(detailRecoveryFrequencySensitivities, 0.5f, 1.5f),
      FIELD(sharpeningChannelAmounts, 0.0f, 2.5f),
      FIELD(sharpeningFrequencyAmounts, 0.0f, 2.5f),
      FIELD(temporalNoiseLevel, 0.0f, 2.5f),
      FIELD(temporalValue224, 0.0f, 2.5f),
      FIELD(temporalValue236, 0.0f, 1.0f),
      FIELD(channelFactorScale, 0.0f, 1.0f),
      FIELD(channelFactors, 0.0f, 1.0f),
      FIELD(temporalAmount, 0.0f, 1.0f),
      FIELD(temporalValue300, 0.0f, 1.0f),
      FIELD(tuningAssistAmount, 0.0f, 1.0f),
#undef FIELD
  };
  // NaN and the infinities must be refused, the huge finite values moved to an end. The tiny
  // -1e-30 must become 0 where the range starts there, and 0.7 lies inside each range in the
  // table, so it has to come back unchanged.
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          1e30f,
                          -1e30f,
                          3.4e38f,
                          -1e-30f,
                          0.7f};
  for (const auto &field : fields)
    for (int i = 0; i < field.count; ++i)
      for (float value : values) {
        SCOPED_TRACE(std::string(field.name) + "[" + std::to_string(i) + "] = " + std::to_string(value));
        // Fields are reached by byte offset, which lets one loop serve single floats and arrays
        // alike.
        const size_t at = field.offset + size_t(i) * sizeof(float);
        UserFilterParameters record = builtInDefaultPresets[0];
        std::memcpy(reinterpret_cast<char *>(&record) + at, &value, sizeof value);
        UserFilterParameters target = distinctive();
        const UserFilterParameters before = target;
        const int result = readBytes(target, presetFile("805", kPresetMagic, record));
        // One value that is not finite spoils the whole file: it is neither clamped nor replaced,
        // and the target stays as it was.
        if (!std::isfinite(value)) {
          EXPECT_EQ(result, kFileReadError);
          EXPECT_TRUE(target.isEqual(before));
          continue;
        }
        ASSERT_EQ(result, kFileDone);
        float loaded;
        std::memcpy(&loaded, reinterpret_cast<const char *>(&target) + at, sizeof loaded);
        // For example, 1e30 in a field from 0 to 2.5 loads as 2.5, and -1e30 in one from 0.5 to
        // 1.5 loads as 0.5.
        EXPECT_EQ(loaded, std::min(std::max(value, field.low), field.high));
      }
}

// The engine multiplies with the switches as numbers: a byte above 1 from a file would scale the
// amounts it gates. Any non-zero byte loads as on (1), and the checksums are those of that record.
TEST(PresetFileTest, SwitchesLoadAsZeroOrOne) {
  const struct {
    const char *name;
    size_t offset;
  } switches[] = {
#define SWITCH(name) {#name, offsetof(UserFilterParameters, name)}
      SWITCH(noiseReductionOn),  SWITCH(artifactRemovalOn),  SWITCH(edgeSmoothingOn),       SWITCH(detailRecoveryOn),
      SWITCH(sharpeningOn),      SWITCH(preventOverSharpening), SWITCH(temporalFilterOn),   SWITCH(adaptiveProfileOn),
      SWITCH(outsideFill),       SWITCH(temporalStrengthOn), SWITCH(sourceBlendOn),         SWITCH(panelStatesValid),
      {"panelStates[12]", offsetof(UserFilterParameters, panelStates) + 12},
      {"panelStates2[3]", offsetof(UserFilterParameters, panelStates2) + 3},
#undef SWITCH
  };
  for (const auto &field : switches)
    for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(128), uint8_t(255)}) {
      SCOPED_TRACE(std::string(field.name) + " = " + std::to_string(value));
      // The preset must already hold only values that loading keeps, because everything except the
      // tested switch is expected back unchanged. A preset with a transient mode on would fail
      // here.
      UserFilterParameters record = builtInDefaultPresets[0];
      reinterpret_cast<uint8_t *>(&record)[field.offset] = value;
      UserFilterParameters expected = record;
      // The record that loading should produce: 128 becomes 1, and 0 stays 0.
      reinterpret_cast<uint8_t *>(&expected)[field.offset] = value != 0 ? 1 : 0;
      UserFilterParameters loaded;
      ASSERT_EQ(readBytes(loaded, presetFile("805", kPresetMagic, record)), kFileDone);
      EXPECT_TRUE(loaded.isEqual(expected));
      EXPECT_EQ(loaded.checksum(), expected.checksum());
      EXPECT_EQ(loaded.effectiveChecksum(), expected.effectiveChecksum());
    }
  // The transient modes load as off whatever their bytes say.
  UserFilterParameters record = builtInDefaultPresets[0];
  // For an ordinary switch 7 would load as 1; these three have to become 0 instead.
  record.tuningAssistOn = record.temporalOnly = record.temporalStrengthOnly = 7;
  UserFilterParameters loaded;
  ASSERT_EQ(readBytes(loaded, presetFile("805", kPresetMagic, record)), kFileDone);
  EXPECT_EQ(loaded.tuningAssistOn + loaded.temporalOnly + loaded.temporalStrengthOnly, 0);
}

// Integers no reader refuses are held to what they can mean.
TEST(PresetFileTest, FrameIndexAndCountAreHeldToTheFrameSet) {
  const struct {
    int32_t frameIndex;
    int32_t count;
    int32_t loadedIndex;
    int32_t loadedCount;
  } cases[] = {
      {2, 0, 2, 0}, {0, 10, 0, 10}, {-1, 11, 0, 10}, {-3, -5, 0, 0}, {INT32_MIN, INT32_MAX, 0, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.frameIndex) + ", " + std::to_string(c.count));
    UserFilterParameters record = builtInFilterParameters;
    record.temporalFrameIndex = c.frameIndex;
    record.temporalCount = c.count;
    UserFilterParameters loaded;
    ASSERT_EQ(readBytes(loaded, presetFile("805", kPresetMagic, record)), kFileDone);
    EXPECT_EQ(loaded.temporalFrameIndex, c.loadedIndex);
    EXPECT_EQ(loaded.temporalCount, c.loadedCount);
  }
}

// The field fills 2048 bytes up to the end of the record. Loading puts a zero into the last one,
// offset 2827, and leaves 2047 characters; without it strlen would run past the record.
TEST(PresetFileTest, DescriptionWithoutNulIsTerminatedOnLoad) {
  UserFilterParameters record = builtInFilterParameters;
  std::memset(record.description, 'a', sizeof record.description);
  UserFilterParameters loaded;
  ASSERT_EQ(readBytes(loaded, presetFile("805", kPresetMagic, record)), kFileDone);
  EXPECT_EQ(bytesOf(loaded)[2827], 0);
  EXPECT_EQ(std::strlen(loaded.description), 2047u);
}

// A missing file, a folder and a FIFO cannot be opened, while a file that opens but is too long
// counts as a read error.
TEST(PresetFileTest, LoadAndSaveReportTheFileCodes) {
  TempFolder folder;
  UserFilterParameters target = distinctive();
  const UserFilterParameters before = target;
  EXPECT_EQ(target.loadFromFile(folder.file("missing.zpr").c_str()), kFileCannotOpen);
  EXPECT_EQ(target.loadFromFile(folder.path().c_str()), kFileCannotOpen);
  ASSERT_EQ(::mkfifo(folder.file("pipe.zpr").c_str(), 0600), 0);
  EXPECT_EQ(target.loadFromFile(folder.file("pipe.zpr").c_str()), kFileCannotOpen); // returns at once
  // A file longer than any preset is a read error before a byte of it is read.
  for (int64_t length : {kMaxPresetFileSize + 1, int64_t{3} << 30}) {
    SCOPED_TRACE(length);
    // Writing the file anew empties it before the next size is set.
    const std::string large = folder.write("large.zpr", "");
    std::filesystem::resize_file(large, static_cast<uintmax_t>(length)); // sparse
    EXPECT_EQ(target.loadFromFile(large.c_str()), kFileReadError);
  }
  // One check for all the failed loads above: none of them may have changed the target.
  EXPECT_TRUE(target.isEqual(before));
  EXPECT_EQ(target.saveToFile(folder.file("no/such/folder.zpr").c_str()), kFileReadError); // no sharing conflict
}

// The new preset must be complete before it takes the place of the old one. If the save wrote
// straight into the old file, the failure halfway would destroy it.
TEST(PresetFileTest, ShortWriteKeepsThePreviousFile) {
  TempFolder folder;
  const std::string path = folder.file("RecentPreset.zpr");
  UserFilterParameters previous = distinctive();
  std::strcpy(previous.description, "previous");
  ASSERT_EQ(previous.saveToFile(path.c_str()), kFileDone);

  // A child process, so that the file-size limit stays there: the disk "fills" at 1000 bytes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding the size limit normally kills the process with this signal. With the signal
    // ignored, the write returns an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // 1000 bytes hold the header and part of the record, so the save of 2842 bytes fails midway.
    // Only the soft limit is lowered.
    limit.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child hands its result code to the parent as its exit status. It ends with _exit, so no
    // destructors or exit handlers of the copied test process run in the child.
    UserFilterParameters replacement = builtInFilterParameters;
    std::strcpy(replacement.description, "replacement");
    ::_exit(replacement.saveToFile(path.c_str()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure that the child ended by itself and not by a signal, because only then does the exit
  // status carry the save's result.
  ASSERT_TRUE(WIFEXITED(status));
  // The size limit is reported as a "file too large" error and not as a full disk, so the general
  // code is expected instead of kFileSaveNoSpace.
  EXPECT_EQ(WEXITSTATUS(status), kFileReadError);

  UserFilterParameters loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str()), kFileDone);
  EXPECT_STREQ(loaded.description, "previous");
  int entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file was left behind";
}

} // namespace
