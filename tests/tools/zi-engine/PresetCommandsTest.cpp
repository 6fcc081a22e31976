// zi-engine preset-info and preset-write-default run as a process on presets saved here.
#include "tests/support/CommandRun.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/profiles/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ToolRun = CommandRun;

/// Runs zi-engine with the arguments (paths without spaces or quotes) and collects its stdout.
ToolRun runZiEngine(const std::string &arguments) {
  return runCommandLine(std::string(ZI_ENGINE_PATH) + " " + arguments + " 2>/dev/null");
}

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

TEST(PresetCommandsTest, InfoDescribesASavedPreset) {
  TempFolder folder;
  const std::string path = folder.file("night.zpr");
  UserFilterParameters preset = builtInFilterParameters;
  preset.channelReductionAmounts[1] = 0.5f;
  std::strcpy(preset.description, "Night shots");
  ASSERT_EQ(preset.saveToFile(path.c_str()), 0);

  const ToolRun run = runZiEngine("preset-info " + path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "result: 0\nresult_name: ok\nversion_code: 805\nchecksum: " + hex32(preset.checksum()) +
                         "\neffective_checksum: " + hex32(preset.effectiveChecksum()) + "\ndescription: Night shots\n");
}

TEST(PresetCommandsTest, InfoRefusesAProfileAndAMissingFile) {
  TempFolder folder;
  std::string profile(kPresetHeaderSize, '\0');
  profile.replace(0, 3, "805");
  profile[4] = static_cast<char>(kProfileMagic & 0xFF);
  profile[5] = static_cast<char>(kProfileMagic >> 8);
  profile.append(sizeof(UserFilterParameters), '\0');
  const std::string path = folder.write("camera.dnp", profile);

  ToolRun run = runZiEngine("preset-info " + path);
  EXPECT_EQ(run.status, 1);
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
  EXPECT_EQ(run.out, "result: 0\nresult_name: ok\n");
  UserFilterParameters loaded;
  ASSERT_EQ(loaded.loadFromFile(path.c_str()), 0);
  EXPECT_TRUE(loaded.isEqual(builtInFilterParameters));

  run = runZiEngine("preset-write-default --out " + folder.file("no/folder.zpr"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("result: 1\nresult_name: cannot_create\n"), std::string::npos) << run.out;
}

} // namespace
