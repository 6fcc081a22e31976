// zi-engine dnp-info run as a process on profiles saved here and on damaged copies of them.
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ExifDescriptions.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "tests/profiles/TempFolder.h"
#include "tests/tools/zi-engine/ZiEngineRuns.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

using ToolRun = CommandRun;

// Builds a small profile, saves it to path and also returns it, so a test can compare the tool's
// output with the quality and checksum of the same object.
std::unique_ptr<DeviceNoiseProfile> savedProfile(const std::string &path, bool withSample) {
  auto p = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(p->deviceName, "Maker Cam 5");
  std::strcpy(p->deviceMode, "ISO level: 400\nWhite balance: Daylight");
  p->built = 1;
  p->colorMode = 2;
  if (withSample) {
    uint8_t plane[6 * 4];
    // The plane has 6 * 4 = 24 bytes, so the largest value is 23 * 11 = 253 and still fits a byte.
    for (size_t i = 0; i < sizeof plane; ++i)
      plane[i] = static_cast<uint8_t>(i * 11);
    const uint8_t *planes[3] = {plane, plane, plane};
    p->setSampleImage(planes, 6, 4);
    p->areaWidth = 6; // as profile building stores it, and as loading sets it
    p->areaHeight = 4;
  }
  p->exifBlock.assign("EXIFDATA", 8);
  // Comes after the last field is set and before saving, since the test expects the tool to print
  // this checksum.
  p->updateChecksum();
  EXPECT_EQ(p->saveToFile(path.c_str(), true), 0);
  return p;
}

} // namespace

TEST(DnpInfoCommandTest, DescribesASavedProfile) {
  TempFolder folder;
  for (bool withSample : {true, false}) {
    SCOPED_TRACE(withSample);
    // Both rounds use the same path, so the second save replaces the first profile.
    const std::string path = folder.file("camera.dnp");
    const auto p = savedProfile(path, withSample);
    const ToolRun run = runZiEngine("dnp-info " + path);
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, so adding, renaming or moving a line needs a change here. The
    // line break in the device mode must appear as a backslash and n, which keeps it on one line.
    EXPECT_EQ(run.out, "result: 0\nresult_name: ok\nneeds_rebuild: 0\nversion: 805\nbuilt: 1\ncolor_mode: 2\n"
                       "sample: " +
                           std::string(withSample ? "6 x 4" : "none") +
                           "\nexif_bytes: 8\ndevice_name: Maker Cam 5\n"
                           "device_mode: ISO level: 400\\nWhite balance: Daylight\nquality: " +
                           formatFloat(p->quality(), 4) + "\nchecksum: " + hex32(p->checksum) + "\n");
  }
}

TEST(DnpInfoCommandTest, ReportsWhyAFileDoesNotLoad) {
  TempFolder folder;
  const std::string good = folder.file("camera.dnp");
  savedProfile(good, true);
  const std::string bytes = TempFolder::read(good);
  std::string preset = bytes;
  // The number is stored low byte first: 11770 is 45 * 256 + 250, so byte 4 becomes 250 and byte 5
  // becomes 45.
  preset[4] = static_cast<char>(11770 & 0xFF); // the preset magic
  preset[5] = static_cast<char>(11770 >> 8);
  // Twelve bytes are enough: the file must be reported as an older version and not as a read
  // error, so its start decides before the missing rest matters.
  std::string old = bytes.substr(0, 12);
  old.replace(0, 3, "@ .");
  struct Case {
    const char *name;
    std::string path;
    // The loader's own code, which the tool prints as the result. The exit status is 1 for each of
    // them, so only the output tells the reasons apart.
    int code;
    const char *resultName;
  } cases[] = {
      {"truncated", folder.write("cut.dnp", bytes.substr(0, bytes.size() / 2)), 2, "read_error"},
      {"missing", folder.file("missing.dnp"), 1, "cannot_open"},
      {"preset", folder.write("preset.dnp", preset), 3, "not_a_profile"},
      {"oldest", folder.write("old.dnp", old), 4, "older_version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = runZiEngine("dnp-info " + c.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result: " + std::to_string(c.code) + "\nresult_name: " + c.resultName +
                           "\nmessage: " + escaped(profileLoadErrorMessage(c.path, c.code)) + "\n");
  }
}

// A profile with one noise value that is not finite is damaged for every command that reads it.
TEST(DnpInfoCommandTest, NonFiniteNoiseValuesAreReadErrorsForInfoAndFilter) {
  TempFolder folder;
  int index = 0;
  for (float value : kNonFiniteFloats) {
    SCOPED_TRACE(value);
    auto p = std::make_unique<DeviceNoiseProfile>();
    p->built = 1;
    p->noiseSets[3].levelNoise(0) = value;
    // Updated after the value is damaged, so the stored checksum fits the contents and the refusal
    // has to come from the value itself.
    p->updateChecksum();
    const std::string path = folder.file("damaged" + std::to_string(index++) + ".dnp");
    ASSERT_EQ(p->saveToFile(path.c_str(), false), 0);
    // Both commands read the same file. The filter gets a synthetic image and a preset, so the
    // profile is the only damaged input.
    expectEachEndsAsReadError({"dnp-info " + path, "filter --synthetic 64x48:bits=16 --preset base --profile " + path});
  }
}
