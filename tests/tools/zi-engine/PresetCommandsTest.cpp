// zi-engine preset-info and preset-write-default run as a process on presets saved here.
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/profiles/TempFolder.h"
#include "tests/tools/zi-engine/ZiEngineRuns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ToolRun = CommandRun;

// Reports whether the path can be opened for reading, which the tests use to tell a preset that
// was written from a refusal that left nothing behind. A file that exists but cannot be read
// counts as absent too.
bool fileExists(const std::string &path) {
  return std::ifstream(path).good();
}

/// The `key: value` lines of a run, in order.
std::vector<std::pair<std::string, std::string>> resultLines(const std::string &out) {
  // Each line is split at its first ": ", so a value may hold that separator itself. For
  // "quality_mode: 2" the separator is at index 12, the key is the first 12 characters and the
  // value starts at index 14.
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    // A line with no separator is kept whole as the key with an empty value, because substr with
    // npos as its length takes everything. It is not dropped, so such a line would still be
    // counted by the caller.
    lines.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
  }
  return lines;
}

TEST(PresetCommandsTest, InfoDescribesASavedPreset) {
  TempFolder folder;
  const std::string path = folder.file("night.zpr");
  // The fields changed below differ from the built-in values, so their lines show that the command
  // read the file. The fields left alone, such as the tuning assist amount, must come out with
  // their built-in values.
  UserFilterParameters preset = builtInFilterParameters;
  preset.channelReductionAmounts[1] = 0.5f;
  preset.frequencyReductionAmounts[4] = 0.1f;
  preset.qualityMode = 2;
  preset.temporalFrameIndex = 4;
  preset.reserved[0] = 7;
  std::strcpy(preset.description, "Night shots");
  ASSERT_EQ(preset.saveToFile(path.c_str()), 0);

  const ToolRun run = runZiEngine("preset-info " + path);
  EXPECT_EQ(run.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // check. It fixes the order of the first lines as well as their text, including the shortest
  // float form, such as 0.1 rather than 0.100000001.
  EXPECT_EQ(run.out.rfind("result: 0\nresult_name: ok\nversion_code: 805\nchecksum: " + hex32(preset.checksum()) +
                              "\neffective_checksum: " + hex32(preset.effectiveChecksum()) +
                              "\nnoise_reduction_on: 1\noverall_noise_level: 1\nfrequency_noise_levels: 1,1,1,1,1\n"
                              "frequency_reduction_amounts: 1,1,1,0,0.1\nchannel_noise_levels: 1,1,1\n"
                              "channel_reduction_amounts: 0.4,0.5,0.8\n",
                          0),
            0u)
      << run.out;
  // The line breaks on both sides make the pattern cover a whole line, so quality_mode: 20 or a
  // longer key ending in quality_mode would not match. The reserved and panel_states patterns stop
  // early because only the start of those lines is checked.
  EXPECT_EQ(run.count("\nquality_mode: 2\n"), 1) << run.out;
  EXPECT_EQ(run.count("\ntemporal_frame_index: 4\n"), 1) << run.out;
  EXPECT_EQ(run.count("\nreserved: 7,0,0,"), 1) << run.out;
  EXPECT_EQ(run.count("\ntuning_assist_amount: 0.85\n"), 1) << run.out;
  EXPECT_EQ(run.count("\npanel_states: "), 1) << run.out;
  EXPECT_NE(run.out.find("\ndescription: Night shots\n"), std::string::npos) << run.out;
  // Padding is kept out of the listing, which matches the write command refusing padding1 as a
  // field name.
  EXPECT_EQ(run.out.find("padding"), std::string::npos) << run.out;
}

// What preset-info prints, given back to preset-write-default as --set, writes the same record.
TEST(PresetCommandsTest, InfoLinesWrittenBackGiveTheSameRecord) {
  TempFolder folder;
  const std::string source = folder.file("source.zpr");
  UserFilterParameters preset = builtInFilterParameters;
  preset.overallNoiseLevel = 1.0f / 3.0f; // needs all nine digits
  // A negative value with an exponent goes through both the printing and the parsing of floats.
  preset.channelFactors[2] = -2.5e-7f;
  preset.sharpeningOn = 1;
  preset.sharpeningChannelAmounts[0] = 123456.789f;
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
  // negating that literal would give a wider type. With the largest int on the next line, both
  // ends of the range must survive the trip through text.
  preset.temporalMode = -2147483647 - 1;
  preset.temporalCount = 2147483647;
  preset.panelStates[5] = 255;
  // A non-zero entry far into the reserved array shows that the whole list is printed and read
  // back, not just its first values.
  preset.reserved[457] = 9;
  std::strcpy(preset.description, "round_trip");
  ASSERT_EQ(preset.saveToFile(source.c_str()), 0);
  // The comparison uses the record as the reader returns it from the source file, not the one
  // built in memory. Both sides of the final check have then passed through the same loading.
  UserFilterParameters expected;
  ASSERT_EQ(expected.loadFromFile(source.c_str()), 0);

  const ToolRun info = runZiEngine("preset-info " + source);
  ASSERT_EQ(info.status, 0);
  std::string sets;
  int fields = 0;
  for (const auto &[key, value] : resultLines(info.out)) {
    // These four lines report on the run or are computed from the record, so they are not fields
    // that can be set. The version_code line is a field and does go back in.
    if (key == "result" || key == "result_name" || key == "checksum" || key == "effective_checksum")
      continue;
    // The command line goes through a shell, so each assignment is put in single quotes to keep a
    // value with spaces in one argument. A value that holds a single quote itself would end the
    // quoting early.
    sets += " --set '" + key + "=" + value + "'";
    ++fields;
  }
  // The count guards against a field missing from the listing: a field that is not printed is not
  // set either, and could still compare equal if it held its default. A field added to or removed
  // from the output changes this number.
  EXPECT_EQ(fields, 48);
  const std::string written = folder.file("written.zpr");
  const ToolRun write = runZiEngine("preset-write-default --out " + written + sets);
  ASSERT_EQ(write.status, 0) << write.out;
  // The whole output is compared, so a successful write may print these four lines and nothing
  // more. Both checksums must be those of the source record before the written file is even
  // opened.
  EXPECT_EQ(write.out, "result: 0\nresult_name: ok\nchecksum: " + hex32(expected.checksum()) +
                           "\neffective_checksum: " + hex32(expected.effectiveChecksum()) + "\n");
  UserFilterParameters loaded;
  ASSERT_EQ(loaded.loadFromFile(written.c_str()), 0);
  EXPECT_TRUE(loaded.isEqual(expected));
}

TEST(PresetCommandsTest, WriteDefaultSetsFieldsOrRefusesThem) {
  struct Case {
    const char *sets;
    int status;
    const char *outPart; ///< Part of stdout (empty for a usage error, which prints on stderr).
  };
  // The rows separate two kinds of refusal. Text that does not fit the field's type is a usage
  // error, and a value that fits but that the reader rejects ends with exit 1. So
  // quality_mode=2147483648, one above the largest int, exits with 2, while quality_mode=3 exits
  // with 1. In the same way 1e99 is beyond the float range and exits with 2, while nan is a float
  // and is left to the reader.
  const Case cases[] = {
      // Written: values the reader accepts, also outside what the controls offer.
      {"--set channelReductionAmounts=0.5,0.25,1", 0, "result: 0\nresult_name: ok\n"},
      {"--set channel_reduction_amounts=0.5,0.25,1", 0, "result: 0\nresult_name: ok\n"},
      {"--set quality_mode=2 --set temporal_frame_index=-1 --set noise_reduction_on=2", 0, "result: 0\n"},
      {"--set overall_noise_level=-4e3 --set tuning_assist_on=1 --set description=x", 0, "result: 0\n"},
      // Refused by the preset reader: exit 1 with its message, nothing written.
      {"--set quality_mode=3", 1, "result: 2\nresult_name: read_error\nmessage: "},
      {"--set temporal_quality_mode=-1", 1, "result: 2\nresult_name: read_error\n"},
      {"--set temporal_frame_index=6", 1, "result: 2\nresult_name: read_error\n"},
      {"--set overall_noise_level=nan", 1, "result: 2\nresult_name: read_error\n"},
      {"--set sharpening_frequency_amounts=0.5,-inf,0", 1, "result: 2\nresult_name: read_error\n"},
      {"--set version_code=999", 1, "result: 5\nresult_name: newer_version\nmessage: "},
      // Usage errors: exit 2, nothing on stdout.
      {"--set no_such_field=1", 2, ""},
      {"--set qualityMode", 2, ""},
      {"--set quality_mode=", 2, ""},
      {"--set quality_mode=1.5", 2, ""},
      {"--set quality_mode=2147483648", 2, ""},
      {"--set noise_reduction_on=256", 2, ""},
      {"--set noise_reduction_on=-1", 2, ""},
      {"--set overall_noise_level=abc", 2, ""},
      {"--set overall_noise_level=1e99", 2, ""},
      {"--set 'overall_noise_level= 1'", 2, ""},
      {"--set channel_reduction_amounts=0.5,0.5", 2, ""},
      {"--set channel_reduction_amounts=0.5,0.5,0.5,0.5", 2, ""},
      {"--set channel_reduction_amounts=0.5,,0.5", 2, ""},
      {"--set version_code=8050", 2, ""},
      {"--set padding1=0,0,0", 2, ""},
  };
  TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sets);
    // Each case gets its own file name, so the file left by an accepted case cannot make a later
    // refused case look as if it had written something.
    const std::string path = folder.file("case" + std::to_string(index++) + ".zpr");
    const ToolRun run = runZiEngine("preset-write-default --out " + path + " " + c.sets);
    EXPECT_EQ(run.status, c.status);
    // An empty outPart is found in any text, so a search would prove nothing for the usage errors.
    // They need the exact comparison with empty output instead.
    if (c.status == 2) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(c.outPart), std::string::npos) << run.out;
    }
    if (c.status == 1) {
      EXPECT_NE(run.out.find("Zolt Image tried to load filter preset from file:"), std::string::npos) << run.out;
    }
    // The file must exist exactly when the command succeeded. Both kinds of refusal therefore have
    // to be decided without leaving a file at the output path.
    EXPECT_EQ(fileExists(path), c.status == 0);
  }
}

TEST(PresetCommandsTest, WriteDefaultAppliesTheChangesInOrder) {
  TempFolder folder;
  const std::string path = folder.file("set.zpr");
  // The same field is set twice, to 1 and then to 2, and the later value must win. The description
  // is quoted because its spaces would otherwise split it into several arguments for the shell.
  const ToolRun run = runZiEngine("preset-write-default --out " + path +
                                  " --set channelReductionAmounts=0.5,0.25,1 --set quality_mode=1"
                                  " --set quality_mode=2 --set 'description=Street at night'");
  ASSERT_EQ(run.status, 0) << run.out;
  // The expected record starts from entry 1 of the built-in presets, the one the command writes
  // when it is given no changes. Starting from another entry would make untouched fields differ.
  UserFilterParameters expected = builtInDefaultPresets[1];
  expected.channelReductionAmounts[0] = 0.5f;
  expected.channelReductionAmounts[1] = 0.25f;
  expected.channelReductionAmounts[2] = 1.0f;
  expected.qualityMode = 2;
  std::strcpy(expected.description, "Street at night");
  UserFilterParameters loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str()), 0);
  EXPECT_TRUE(loaded.isEqual(expected));
  // The checksums printed are the saved record's, as preset-info reports them.
  EXPECT_NE(run.out.find("checksum: " + hex32(expected.checksum()) + "\n"), std::string::npos) << run.out;
  // A second process reads the file back, so the checksums come from what is stored on disk and
  // not from the memory of the process that wrote it.
  const ToolRun info = runZiEngine("preset-info " + path);
  EXPECT_NE(info.out.find("checksum: " + hex32(expected.checksum()) +
                          "\neffective_checksum: " + hex32(expected.effectiveChecksum()) + "\n"),
            std::string::npos)
      << info.out;
}

TEST(PresetCommandsTest, InfoRefusesAProfileAndAMissingFile) {
  TempFolder folder;
  // The header is built by hand from zero bytes. The text 805 fills the first three, the zero
  // after it ends the string, and the two bytes at offsets 4 and 5 take the magic number of a
  // profile.
  std::string profile(kPresetHeaderSize, '\0');
  profile.replace(0, 3, "805");
  // The magic is stored low byte first: a value of 0x1234, for example, would become the bytes 34
  // 12. Swapping the two lines' offsets would make the file an unknown kind instead of a profile.
  profile[4] = static_cast<char>(kProfileMagic & 0xFF);
  profile[5] = static_cast<char>(kProfileMagic >> 8);
  // A zeroed body of the record's size follows, so the file does not simply end after its header
  // when the command looks at it.
  profile.append(sizeof(UserFilterParameters), '\0');
  const std::string path = folder.write("camera.dnp", profile);

  ToolRun run = runZiEngine("preset-info " + path);
  EXPECT_EQ(run.status, 1);
  // Both refusals in this test end with exit status 1, so only the result number and name tell
  // them apart: 3 for a file of the wrong kind and 1 for a file that cannot be opened.
  EXPECT_NE(run.out.find("result: 3\nresult_name: not_a_preset\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Specified file is not valid preset file."), std::string::npos) << run.out;

  run = runZiEngine("preset-info " + folder.file("missing.zpr"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("result: 1\nresult_name: cannot_open\n"), std::string::npos) << run.out;
}

TEST(PresetCommandsTest, WriteDefaultSavesTheBuiltInDefaults) {
  TempFolder folder;
  const std::string path = folder.file("RecentPreset.zpr");
  ToolRun run = runZiEngine("preset-write-default --out " + path);
  EXPECT_EQ(run.status, 0);
  // Without any --set the command writes entry 1 of the built-in presets unchanged, and the other
  // tests build their expected records on that.
  const UserFilterParameters &defaults = builtInDefaultPresets[1];
  EXPECT_EQ(run.out, "result: 0\nresult_name: ok\nchecksum: " + hex32(defaults.checksum()) +
                         "\neffective_checksum: " + hex32(defaults.effectiveChecksum()) + "\n");
  UserFilterParameters loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str()), 0);
  EXPECT_TRUE(loaded.isEqual(defaults));

  // A missing folder is no sharing conflict: the general write error.
  run = runZiEngine("preset-write-default --out " + folder.file("no/folder.zpr"));
  // The name is checked together with the number because 2 alone is ambiguous: the same command
  // prints result 2 as read_error when the reader refuses a value, and as write_error here.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("result: 2\nresult_name: write_error\n"), std::string::npos) << run.out;
  // The file name is 256 letters plus the four characters of the extension, 260 in all, which is
  // over the 255 that common file systems allow for one name. It has a result of its own, apart
  // from the general write error.
  run = runZiEngine("preset-write-default --out " + folder.file(std::string(256, 'n') + ".zpr"));
  EXPECT_NE(run.out.find("result: 7\nresult_name: name_too_long\n"), std::string::npos) << run.out;
}

// One change over the plug-in's default preset: the file differs from it in that field only.
TEST(PresetCommandsTest, WriteDefaultWithOneChangeDiffersInThatFieldOnly) {
  TempFolder folder;
  const std::string path = folder.file("x.zpr");
  const ToolRun run = runZiEngine("preset-write-default --out " + path + " --set quality_mode=2");
  ASSERT_EQ(run.status, 0) << run.out;
  UserFilterParameters loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str()), 0);
  UserFilterParameters expected = builtInDefaultPresets[1];
  expected.qualityMode = 2;
  EXPECT_TRUE(loaded.isEqual(expected));
  // This shows that isEqual does look at the changed field. If it ignored qualityMode, the check
  // above would pass even with the change lost.
  EXPECT_FALSE(loaded.isEqual(builtInDefaultPresets[1]));
}

} // namespace

// A preset with one float that is not finite is damaged for every command that reads it.
TEST(PresetCommandsTest, NonFiniteFloatsAreReadErrorsForInfoAndFilter) {
  TempFolder folder;
  int index = 0;
  for (float value : kNonFiniteFloats) {
    SCOPED_TRACE(value);
    UserFilterParameters preset = builtInDefaultPresets[0];
    // A single bad float is enough, and the other fields keep their built-in values, so the read
    // error can only come from this one.
    preset.frequencyReductionAmounts[0] = value;
    const std::string path = folder.file("damaged" + std::to_string(index++) + ".zpr");
    // Saving must succeed here, since the writer stores the value as it is and the refusal is left
    // to the reader. That is how the test gets a damaged file without editing bytes.
    ASSERT_EQ(preset.saveToFile(path.c_str()), 0);
    // Both commands must exit with 1 and start their output with the same read error, so the
    // filter command may not begin its work on such a preset.
    expectEachEndsAsReadError(
        {"preset-info " + path, "filter --synthetic 64x48:bits=16 --profile measured:3 --preset " + path});
    // The text the plug-in's dialogs show for the same file.
    EXPECT_EQ(runZiEngine("preset-info " + path).out, "result: 2\nresult_name: read_error\nmessage: " +
                                                          escaped(presetLoadErrorMessage(path, 2)) + "\n");
  }
}

// Files a hand edit makes: blend factors far beyond 1 and on/off bytes above 1 load, and filter
// exactly as the record they stand for, with no sample lost.
TEST(PresetCommandsTest, OutOfRangeFieldsFilterAsTheRecordTheyStandFor) {
  TempFolder folder;
  // Each row pairs the changes for a damaged file with those for the record it must act like; an
  // empty second text means the plain defaults. A factor of 3.4e38, just under the largest float,
  // has to filter like the default factor, a scale of 1e20 like 1, and on/off bytes of 3, 9 or 255
  // like 1.
  const struct {
    const char *sets;
    const char *sound;
  } cases[] = {
      {"--set source_blend_on=1 --set channel_factors=3.4e38,1,1", "--set source_blend_on=1"},
      {"--set source_blend_on=1 --set channel_factor_scale=1e20", "--set source_blend_on=1 --set channel_factor_scale=1"},
      {"--set noise_reduction_on=3", ""},
      {"--set noise_reduction_on=255 --set source_blend_on=9", "--set source_blend_on=1"},
  };
  int index = 0;
  for (const auto &c : cases)
    for (const char *bits : {"16", "32"}) {
      SCOPED_TRACE(std::string(c.sets) + ", " + bits + " bits");
      // The index is raised only when the second name is built, so the two files of a pair share a
      // number. The four rows at two bit depths give pairs 0 to 7, and no run reuses an earlier
      // file.
      const std::string damaged = folder.file("damaged" + std::to_string(index) + ".zpr");
      const std::string sound = folder.file("sound" + std::to_string(index++) + ".zpr");
      ASSERT_EQ(runZiEngine("preset-write-default --out " + damaged + " " + c.sets).status, 0);
      ASSERT_EQ(runZiEngine("preset-write-default --out " + sound + " " + c.sound).status, 0);
      // The text stops right after --preset so that either path can be appended. Both runs then
      // get the same synthetic image and profile, and the preset is the only thing that differs.
      const std::string filter =
          std::string("filter --synthetic 161x97:bits=") + bits + ":kind=scene:noise=15 --profile measured:15 --preset ";
      const ToolRun fromDamaged = runZiEngine(filter + damaged);
      const ToolRun fromSound = runZiEngine(filter + sound);
      ASSERT_EQ(fromDamaged.status, 0) << fromDamaged.out;
      EXPECT_NE(fromDamaged.out.find("\nnonfinite_samples: 0\nzero_pixels: 0\n"), std::string::npos) << fromDamaged.out;
      // Takes the rest of the output from the checksum line on, so any lines after it are compared
      // as well. If the line is missing, substr throws on the npos position and the test fails
      // instead of comparing two empty texts.
      const auto checksumOf = [](const std::string &out) { return out.substr(out.find("\noutput_checksum: ")); };
      EXPECT_EQ(checksumOf(fromDamaged.out), checksumOf(fromSound.out));
    }
}
