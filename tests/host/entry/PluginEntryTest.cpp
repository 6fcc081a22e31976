// The entry's selectors in process: Prepare's mode table, transparency and memory need, coordinates,
// the host-version default theme, and the run teardown.
#include "host/entry/PluginState.h"

#include "host/entry/HostRects.h"
#include "imageio/ImageIO.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/preferences/Benchmark.h"

#include <gtest/gtest.h>

namespace {

// Makes one host call. The result starts at 12345, so an entry that never stores a result is not
// taken for success. The data word is new and zero for each call, so whatever a sequence of calls
// has to remember must live elsewhere, as in pluginState().
int16_t callEntry(int16_t selector, FilterRecord *record) {
  int16_t result = 12345;
  intptr_t data = 0;
  pluginMainEntry(selector, record, &data, &result);
  return result;
}

// Builds a record with the size in both forms. The 16-bit fields are cut down by the cast, so a
// width of 40000 is stored as -25536, and the 32-bit fields are filled only when big is given. The
// caller must keep big alive as long as the record, which only points to it.
FilterRecord recordFor(int16_t mode, int16_t planes, int32_t width, int32_t height, BigDocumentStruct *big) {
  FilterRecord record{};
  record.hostSig = kPhotoshopSignature;
  record.imageMode = mode;
  record.planes = planes;
  record.maxSpace = 1000000000;
  record.imageSize = {static_cast<int16_t>(height), static_cast<int16_t>(width)};
  record.bigDocumentData = big;
  if (big != nullptr) {
    big->imageSize32 = {height, width};
  }
  return record;
}

TEST(PluginEntry, PrepareClassifiesModesAndTransparency) {
  struct Case {
    int16_t mode, planes;
    uint32_t sig;
    int16_t result;
    int32_t sampleClass;
    bool gray, transparency;
  };
  const uint32_t ps = kPhotoshopSignature;
  // Transparency needs exactly one plane more than the colours: 2 for grey, 4 for RGB. Any other
  // count, such as RGB with 2 or grey with 4, is accepted without it. The two whole-image
  // signatures turn it off for the grey modes listed, while RGB with 4 planes keeps it. Indexed,
  // CMYK and Lab are refused.
  const Case cases[] = {
      {plugInModeGrayScale, 1, ps, 0, 0, true, false},  {plugInModeGrayScale, 2, ps, 0, 0, true, true},
      {plugInModeRGBColor, 3, ps, 0, 0, false, false},  {plugInModeRGBColor, 4, ps, 0, 0, false, true},
      {plugInModeGray16, 2, ps, 0, 1, true, true},      {plugInModeRGB48, 4, ps, 0, 1, false, true},
      {plugInModeRGB96, 3, ps, 0, 2, false, false},     {plugInModeGray32, 1, ps, 0, 2, true, false},
      {plugInModeRGBColor, 2, ps, 0, 0, false, false},  {plugInModeGrayScale, 4, ps, 0, 0, true, false},
      {plugInModeGrayScale, 2, kHostSigWholeImage, 0, 0, true, false},
      {plugInModeGray16, 2, kHostSigWholeImageSwapped, 0, 1, true, false},
      {plugInModeRGBColor, 4, kHostSigWholeImage, 0, 0, false, true},
      {plugInModeIndexedColor, 1, ps, filterBadMode, 0, false, false},
      {plugInModeCMYKColor, 4, ps, filterBadMode, 0, false, false},
      {plugInModeLabColor, 3, ps, filterBadMode, 0, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " planes " << c.planes << " sig " << c.sig);
    BigDocumentStruct big{};
    FilterRecord record = recordFor(c.mode, c.planes, 100, 50, &big);
    record.hostSig = c.sig;
    ASSERT_EQ(callEntry(filterSelectorPrepare, &record), c.result);
    // The classification is checked only for accepted modes; in the refused rows the last three
    // columns are just fillers.
    if (c.result == 0) {
      EXPECT_EQ(pluginState().sampleClass, c.sampleClass);
      EXPECT_EQ(pluginState().isGray, c.gray);
      EXPECT_EQ(pluginState().hasTransparency, c.transparency);
    }
    // Finish succeeds after a refused Prepare too, and it ends the run so that the next case
    // starts afresh.
    EXPECT_EQ(callEntry(filterSelectorFinish, &record), 0);
  }
}

TEST(PluginEntry, PrepareLowersMaxSpaceIn64Bits) {
  struct Case {
    int16_t mode;
    int32_t width, height, maxSpace, expected;
  };
  // The need is width * height * colours * sample bytes plus 5000000, and maxSpace becomes the
  // smaller of that and its old value. The first row needs 3000000 + 5000000 = 8000000. The second
  // needs 5500000, above the 4000000 on offer. The third needs about 1.2e11, which would wrap in
  // 32-bit arithmetic.
  const Case cases[] = {
      {plugInModeRGB48, 1000, 500, 1000000000, 1000 * 500 * 3 * 2 + 5000000},
      {plugInModeGrayScale, 1000, 500, 4000000, 4000000},             // already below: kept
      {plugInModeRGB96, 100000, 100000, 1000000000, 1000000000},       // need far above 32 bits: unchanged
      {plugInModeRGBColor, 0, 500, 1000000000, 0},                     // no pixels: need 0
      {plugInModeRGBColor, -5, 500, 1000000000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    BigDocumentStruct big{};
    FilterRecord record = recordFor(c.mode, 3, c.width, c.height, &big);
    record.maxSpace = c.maxSpace;
    ASSERT_EQ(callEntry(filterSelectorPrepare, &record), 0);
    EXPECT_EQ(record.maxSpace, c.expected);
    EXPECT_GE(record.maxSpace, 0);
    callEntry(filterSelectorFinish, &record);
  }
}

TEST(PluginEntry, ThirtyTwoBitFlagAndFieldsPerHost) {
  // A 40,000-pixel-wide image only fits the 32-bit fields.
  BigDocumentStruct big{};
  FilterRecord record = recordFor(plugInModeRGBColor, 3, 40000, 16, &big);
  // Set below the real need of 1920000 + 5000000 = 6920000, so the correct outcome is that the
  // value stays as it is.
  record.maxSpace = 2000000;
  ASSERT_EQ(callEntry(filterSelectorPrepare, &record), 0);
  EXPECT_EQ(big.PluginUsing32BitCoordinates, 1);
  EXPECT_EQ(record.maxSpace, 2000000); // 40000 x 16 x 3 + 5e6 is above it; a 16-bit read would be negative

  BigDocumentStruct gkonBig{};
  // A value that is neither 0 nor 1, so any store to the flag by Prepare would be noticed.
  gkonBig.PluginUsing32BitCoordinates = 7;
  FilterRecord gkon = recordFor(plugInModeRGBColor, 3, 100, 16, &gkonBig);
  gkon.hostSig = kHostSigNo32BitCoordinates;
  // Read by mistake, this size would need more than the record's maxSpace and leave that at
  // 1000000000. The 16-bit fields give 4800 + 5000000 instead, so the check on maxSpace tells
  // which were used.
  gkonBig.imageSize32 = {30000, 30000}; // must not be read
  ASSERT_EQ(callEntry(filterSelectorPrepare, &gkon), 0);
  EXPECT_EQ(gkonBig.PluginUsing32BitCoordinates, 7);
  EXPECT_EQ(gkon.maxSpace, 100 * 16 * 3 + 5000000);

  FilterRecord noBig = recordFor(plugInModeRGBColor, 3, 100, 16, nullptr);
  ASSERT_EQ(callEntry(filterSelectorPrepare, &noBig), 0);
  EXPECT_EQ(noBig.maxSpace, 100 * 16 * 3 + 5000000);
  callEntry(filterSelectorFinish, &noBig);
}

// The property callback is a plain function pointer with no context argument, so each case passes
// its version and return code through these globals.
int16_t g_versionReturn = 0;
intptr_t g_version = 0;
// Stands in for the host's property call and also checks the request: the version property, index
// 0 and no place for a handle result.
int16_t versionProperty(uint32_t signature, uint32_t key, int32_t index, intptr_t *simple, Handle *complex) {
  EXPECT_EQ(signature, kPhotoshopSignature);
  EXPECT_EQ(key, kPropVersion);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(complex, nullptr);
  *simple = g_version;
  return g_versionReturn;
}

TEST(PluginEntry, DefaultThemeFromHostVersion) {
  // A missing property table, or a table without the function, falls back to theme 0 instead of
  // being called.
  EXPECT_EQ(defaultThemeForHost(nullptr), 0);
  PropertyProcs noProc{1, nullptr};
  EXPECT_EQ(defaultThemeForHost(&noProc), 0);
  PropertyProcs procs{1, versionProperty};
  struct Case {
    intptr_t value;
    int16_t returned;
    int32_t theme;
  };
  // The major version is the upper half of the low 32 bits, and theme 1 starts at 13. The failing
  // call supplies 13 as well, so only its return code can lead to 0. In the last row the low half
  // still says 12, although the full 64-bit number is far larger.
  const Case cases[] = {
      {13 << 16, -1, 0},                                            // failing call
      {12 << 16, 0, 0},
      {13 << 16, 0, 1},
      {static_cast<intptr_t>(0x7FFF0000LL) | 0x1234, 0, 1},        // minor bits ignored
      {static_cast<intptr_t>(0x123400000000LL) | (12 << 16), 0, 0}, // bits above 32 ignored
  };
  for (const Case &c : cases) {
    g_version = c.value;
    g_versionReturn = c.returned;
    EXPECT_EQ(defaultThemeForHost(&procs), c.theme) << std::hex << c.value;
  }
}

TEST(PluginEntry, TeardownFreesEverythingOnceInAnyOrder) {
  BigDocumentStruct big{};
  FilterRecord record = recordFor(plugInModeRGB48, 4, 64, 64, &big);
  // Parameters clears runWithoutWindow, which lets the later checks show that the teardown sets it
  // again.
  ASSERT_EQ(callEntry(filterSelectorParameters, &record), 0);
  EXPECT_FALSE(pluginState().runWithoutWindow);
  ASSERT_EQ(callEntry(filterSelectorPrepare, &record), 0);
  ASSERT_TRUE(pluginState().inputImage);
  // Gives the first image pixels, so that hasPixels being false after the second Prepare proves
  // the image was replaced and not reused.
  pluginState().inputImage->allocate(64, 64, kSampleUInt16, false, true, false);
  // A second Prepare without Finish replaces the images (the sanitizer tree checks nothing leaks).
  ASSERT_EQ(callEntry(filterSelectorPrepare, &record), 0);
  EXPECT_FALSE(pluginState().inputImage->hasPixels);
  EXPECT_EQ(callEntry(filterSelectorFinish, &record), 0);
  EXPECT_FALSE(pluginState().inputImage);
  EXPECT_FALSE(pluginState().maskImage);
  EXPECT_TRUE(pluginState().runWithoutWindow);
  // Finish with nothing left to free must still succeed, since the host may call it after the run
  // has already been torn down.
  EXPECT_EQ(callEntry(filterSelectorFinish, &record), 0);
  // A failed Start ends the run itself and asks for nothing more.
  ASSERT_EQ(callEntry(filterSelectorPrepare, &record), 0);
  // Clears runWithoutWindow once more. Without this the check after Start would pass on the value
  // the earlier Finish left.
  callEntry(filterSelectorParameters, &record);
  record.inRect = {1, 2, 3, 4};
  // A non-empty rectangle is planted so that the failed Start has something to clear. The 32-bit
  // one is inspected because Prepare has switched this record to those fields.
  big.inRect32 = {1, 2, 3, 4};
  EXPECT_NE(callEntry(filterSelectorStart, &record), 0);
  EXPECT_EQ(big.inRect32.bottom, 0);
  EXPECT_FALSE(pluginState().outputImage);
  EXPECT_TRUE(pluginState().runWithoutWindow);
  EXPECT_EQ(callEntry(filterSelectorFinish, &record), 0);
}

TEST(PluginEntry, OtherSelectorsAndHostTexts) {
  FilterRecord record = recordFor(plugInModeRGBColor, 3, 10, 10, nullptr);
  // Selector numbers the entry does not handle are answered with 0 and not with an error. Continue
  // gets the same answer although no run was prepared.
  for (int16_t selector : {int16_t{6}, int16_t{99}, int16_t{-3}}) {
    EXPECT_EQ(callEntry(selector, &record), 0);
  }
  EXPECT_EQ(callEntry(filterSelectorContinue, &record), 0);
  EXPECT_EQ(hostErrorText(filterBadMode), "Selected image mode is not supported by Zolt Image plug-in.");
  // Three unrelated codes share one text, so the mapping goes by code and not by a range.
  for (int32_t code : {-30100, -1715, -19}) {
    EXPECT_EQ(hostErrorText(code), "Wrong input data are provided by the image editor.");
  }
  EXPECT_EQ(hostErrorText(-1), "");
  EXPECT_EQ(hostAllocateBlock(16), nullptr); // no basic suite taken yet
  // Freeing a null block has to be harmless even while no suite is available.
  hostFreeBlock(nullptr);
}

} // namespace

namespace {

// The frame is set through the benchmark code but cleared through a callback in updateServices().
// The flag can only drop if an entry call has connected the two, so the Parameters call has to
// come before the clearing.
TEST(PluginEntry, TheFirstCallInstallsTheFrameFlagOfThePerformanceTest) {
  BigDocumentStruct big{};
  FilterRecord record = recordFor(plugInModeRGB48, 4, 64, 64, &big);
  ASSERT_EQ(callEntry(filterSelectorParameters, &record), 0);
  ImageIO image;
  image.width = 100;
  image.height = 80;
  setBenchmarkTestFrame(image);
  ASSERT_TRUE(isBenchmarkTestFrameSet());
  updateServices().clearBenchmarkFrameFlag();
  EXPECT_FALSE(isBenchmarkTestFrameSet());
}

} // namespace
