// Device names, settings lines, file names and frame descriptions from EXIF records; string helpers.
#include "engine/profiles/ExifDescriptions.h"

#include "imageio/ExifInfo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

// Builds EXIF records field by field and compares the generated texts exactly, under the C locale
// and a comma-decimal one, so a number formatted with the locale's comma would fail. Most values
// count only when their has-flag is set, and an invalid record yields empty text. camera()
// supplies a well-filled record, while other tests call clear() and set just the fields they need,
// which keeps unrelated items out of the expected strings. Several tests keep editing one record,
// so the order of their steps matters.
ExifInfo camera() {
  ExifInfo e;
  e.clear();
  e.valid = 1;
  std::strcpy(e.make, "Maker");
  std::strcpy(e.model, "Cam 5");
  e.hasExifDirectory = 1;
  e.iso = 400;
  e.hasIso = 1;
  e.compression = 4;
  e.hasCompression = 1;
  // Zero is a real setting here, shown as "Normal"; only the flag tells it from a missing value.
  e.sharpness = 0;
  e.hasSharpness = 1;
  e.exposureTime = 0.008f;
  e.hasExposureTime = 1;
  e.width = 4368;
  e.height = 2912;
  e.whiteBalance = 1;
  e.hasWhiteBalance = 1;
  return e;
}

/// Runs every test of this file also under a comma-decimal locale when one is installed.
class ExifDescriptions : public testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    // The empty parameter must not reach setlocale, where "" selects the environment's locale
    // rather than C. A null result means the locale is missing, and the skip keeps the test body
    // from running.
    if (GetParam()[0] && !std::setlocale(LC_ALL, GetParam()))
      GTEST_SKIP() << GetParam() << " not installed";
  }
  // The locale is process-wide, so it is restored before the next test.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

} // namespace

TEST_P(ExifDescriptions, FileNamesOfTheExample) {
  const ExifInfo e = camera();
  // Quality is padded to three digits, 85 becoming Q085. The short form below takes the same
  // argument but shows only model and ISO.
  EXPECT_EQ(defaultProfileFileName(e, true, 85), "Cam 5 (ISO400; 4bpp; SharpNormal; 4368x2912; WB Daylight; 1by125s; Q085)");
  EXPECT_EQ(defaultProfileFileName(e, false, 85), "Cam 5 ISO 400");
  // A slash in the model becomes a dash, while question marks vanish and leave just the space
  // before the bracket. "Unknown device" stands in only for a model that was empty to begin with.
  // Quality -1 omits the Q item.
  struct Case {
    const char *model;
    int32_t quality;
    const char *expected;
  } cases[] = {{"A/B", -1, "A-B (ISO400)"}, {"///", 5, "--- (ISO400; Q005)"}, {"???", 100, " (ISO400; Q100)"},
               {"", 10, "Unknown device (ISO400; Q010)"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    ExifInfo m;
    m.clear();
    m.valid = 1;
    m.hasExifDirectory = 1;
    std::strcpy(m.model, c.model);
    m.iso = 400;
    m.hasIso = 1;
    EXPECT_EQ(defaultProfileFileName(m, true, c.quality), c.expected);
  }
  ExifInfo bare;
  bare.clear();
  bare.valid = 1;
  bare.hasExifDirectory = 1;
  std::strcpy(bare.model, "X");
  EXPECT_EQ(defaultProfileFileName(bare, true, -1), "X"); // no item: no brackets
  // The model is still "X", so the empty result comes from the cleared valid flag alone.
  bare.valid = 0;
  EXPECT_EQ(defaultProfileFileName(bare, false, -1), "");
}

TEST_P(ExifDescriptions, ValueTexts) {
  ExifInfo e = camera();
  EXPECT_EQ(describeExif(e, 1), "Maker Cam 5");
  // Short times print as a rounded reciprocal: 1 / 0.0666 = 15.02 gives 1/15. From this table 0.1
  // and longer, as well as negative times, print with two decimals.
  struct Exposure {
    float t;
    const char *text;
  } exposures[] = {{0.008f, "1/125 sec"}, {0.5f, "0.50 sec"}, {2.0f, "2.00 sec"}, {0.1f, "0.10 sec"}, {0.0666f, "1/15 sec"}, {-1.0f, "-1.00 sec"}};
  for (const Exposure &x : exposures) {
    ExifInfo only;
    only.clear();
    only.valid = 1;
    only.hasExifDirectory = 1;
    only.exposureTime = x.t;
    only.hasExposureTime = 1;
    EXPECT_EQ(describeExif(only, 2), std::string("Exposure time: ") + x.text);
  }
  // The same number means different things to each function: 4 is an unnamed light source, a bare
  // "4" for sharpness, and "Normal" for noise reduction.
  struct Code {
    int32_t v;
    const char *light, *sharp, *nr;
  } codes[] = {{0, "Default", "Normal", "Off"}, {1, "Daylight", "Soft", "Minimal"}, {3, "Tungsten", "None", "3"},
               {4, "code(4)", "4", "Normal"}, {21, "D65", "21", "21"}, {130, "code(130)", "2", "130"},
               {255, "code(255)", "255", "255"}, {-1, "code(-1)", "-1", "-1"}, {-2, "code(-2)", "-2", "-2"}};
  for (const Code &c : codes) {
    SCOPED_TRACE(c.v);
    e.whiteBalance = e.sharpness = e.highIsoNoiseReduction = c.v;
    // camera() already sets the other two flags but not this one.
    e.hasHighIsoNoiseReduction = 1;
    EXPECT_EQ(lightSourceName(e), c.light);
    EXPECT_EQ(sharpnessName(e), c.sharp);
    EXPECT_EQ(highIsoNoiseReductionName(e), c.nr);
  }
  // In a file name 130 appears as "(2)" with brackets, which keeps it distinct from the plain -2
  // checked next.
  e.sharpness = 130;
  EXPECT_NE(defaultProfileFileName(e, true, -1).find("Sharp(2); "), std::string::npos);
  e.sharpness = -2;
  EXPECT_NE(defaultProfileFileName(e, true, -1).find("Sharp-2; "), std::string::npos);
  e.hasSharpness = 0;
  EXPECT_EQ(sharpnessName(e), "");
}

TEST_P(ExifDescriptions, SettingsLinesAndLineBreaks) {
  ExifInfo e;
  e.clear();
  e.valid = 1;
  std::strcpy(e.make, "  Mk  ");
  std::strcpy(e.model, "Md");
  e.hasExifDirectory = 1;
  EXPECT_EQ(describeExif(e, 0), "Device maker: Mk\nDevice model: Md");
  EXPECT_EQ(describeExif(e, 1), "Mk Md");
  // Resolution is described only while there is no EXIF directory; once the flag is set again
  // below, those lines disappear although both values remain.
  e.hasExifDirectory = 0;
  e.resolutionX = e.resolutionY = 300.0f;
  EXPECT_EQ(describeExif(e, 0), "Device maker: Mk\nDevice model: Md\nResolution: 300.00 dpi");
  // Equal values share one line, unequal ones get a line each.
  e.resolutionY = 0.5f;
  EXPECT_EQ(describeExif(e, 2), "Resolution X: 300.00 dpi\nResolution Y: 0.50 dpi");
  // Without a model the maker is dropped too, both from the name and from the full listing below,
  // although make is still filled.
  e.model[0] = '\0';
  EXPECT_EQ(describeExif(e, 1), "");
  e.hasExifDirectory = 1;
  std::strcpy(e.software, "Sw 1");
  e.compression = 0;
  e.hasCompression = 1;
  // The fraction is cut off, so 400.7 prints as 400.
  e.exposureIndex = 400.7f;
  e.hasExposureIndex = 1;
  EXPECT_EQ(describeExif(e, 0), "Software: Sw 1\nExposure Index: 400\nCompression: 0 bit/pixel");
  e.compression = 2;
  EXPECT_EQ(describeExif(e, 2), "Software: Sw 1\nExposure Index: 400\nCompression: 2 bits/pixel");
  e.compression = 255;
  EXPECT_EQ(describeExif(e, 2), "Software: Sw 1\nExposure Index: 400\nCompression: Uncompressed");
  // Of the kinds used here, 0 lists everything, 1 gives the device name and 2 leaves out maker and
  // model; 3 gives nothing.
  EXPECT_EQ(describeExif(e, 3), "");
  e.valid = 0;
  EXPECT_EQ(describeExif(e, 2), "");
  EXPECT_EQ(formatGeneral(1e6f), "1e+06");
  // Digits are truncated: rounding 2.75 would give 3.
  EXPECT_EQ(formatFloat(2.75f, 0), "2");
  EXPECT_EQ(formatFloat(300.0f, 2), "300.00");
}

TEST_P(ExifDescriptions, FrameDescriptions) {
  EXPECT_EQ(describeImage(1920, 1080, 0, 0),
            "Frame size:\t1920x1080 p\nScan type:\tProgressive\nGamma:\tGamma corrected\nProfiled with:\tFull frame (1920x1080)\n");
  // For a single field the height passed in is half the frame, so 540 is doubled to 1080 in the
  // frame size.
  EXPECT_EQ(describeImage(1920, 540, 1, 1),
            "Frame size:\t1920x1080 i\nScan type:\tInterlaced\nGamma:\tLinear\nProfiled with:\tOne field (1920x540)\n");
  EXPECT_EQ(describeImage(1920, 540, 2, 0).substr(0, 24), "Frame size:\t1920x1080 i\n");
  // With two fields the height is the whole frame and is halved by integer division: 1081 / 2 =
  // 540.
  EXPECT_EQ(describeImage(1920, 1081, 3, 0),
            "Frame size:\t1920x1081 i\nScan type:\tInterlaced\nGamma:\tGamma corrected\nProfiled with:\tTwo fields (1920x540x2)\n");
  EXPECT_EQ(describeImage(10, 20, 9, 0), "Frame size:\t10xScan type:\tInterlaced\nGamma:\tGamma corrected\nProfiled with:\t");
}

TEST_P(ExifDescriptions, StringHelpers) {
  EXPECT_EQ(trimSpaces("  a b  "), "a b");
  EXPECT_EQ(trimSpaces("   "), "");
  // Only spaces are trimmed; tabs stay.
  EXPECT_EQ(trimSpaces("\ta\t"), "\ta\t");
  struct Word {
    const char *text, *word;
    bool found;
  } words[] = {{"ab cd", "ab", true}, {"cd ab", "ab", true}, {"abx cd", "ab", false}, {"xab", "ab", false},
               {"ab abc", "ab", true}, {"abc ab", "ab", false}, {"cd", "ab", false}, {nullptr, "ab", false}};
  for (const Word &w : words)
    EXPECT_EQ(containsWord(w.text, w.word), w.found) << (w.text ? w.text : "null");
  char buffer[51];
  // The fill leaves no terminator anywhere, so the string check below passes only if the copy
  // writes one: 60 characters are cut to 50 plus the zero.
  std::memset(buffer, 'z', sizeof buffer);
  copyToCharBuffer(std::string(60, 'n'), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), std::string(50, 'n'));
  copyToCharBuffer("ab", buffer, sizeof buffer);
  EXPECT_EQ(buffer[2], '\0');
  EXPECT_EQ(buffer[50], '\0');
  std::string folder, name;
  splitPath("/a/b/c.dnp", folder, name);
  EXPECT_EQ(folder, "/a/b");
  EXPECT_EQ(name, "c.dnp");
  // Reusing both strings shows that a path without a slash clears the earlier folder.
  splitPath("c.dnp", folder, name);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "c.dnp");
  splitPath("/a/", folder, name);
  EXPECT_EQ(name, "");
  // One slash is removed, not the whole run.
  EXPECT_EQ(withoutTrailingSlash("/a//"), "/a/");
  EXPECT_EQ(withoutTrailingSlash(""), "");
  EXPECT_EQ(stdStringFromCString(nullptr), "");
}

INSTANTIATE_TEST_SUITE_P(Locales, ExifDescriptions, testing::Values("", "de_DE.UTF-8"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           // Test names allow only letters, digits and underscores, so neither the
                           // empty string nor "de_DE.UTF-8" could serve as a suffix.
                           return std::string(info.param[0] ? "CommaDecimal" : "CLocale");
                         });
