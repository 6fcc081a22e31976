// The options record: defaults of an empty store, round trips, clamps, GPU keys and the summary.
#include "host/core/ZoltImageOptions.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/SystemInfo.h"
#include "host/core/HostGPULayer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

namespace {

// Checks how the options record moves between an ini store, its own fields and the process-wide
// settings: load fills the fields, apply passes them on to thread counts and default filter
// parameters, and save writes them back. A fake GPU layer made of plain functions stands in for
// real devices, so GPU cases need no hardware. The fixture gives each test its own store in a
// temporary folder. Because the GPU settings, pinned memory caps and options pointer are global,
// the tear-down resets them for the next test.
std::string g_lastText;

// Reports success without filling in any settings, so the layer becomes active with no devices
// until a test sets the counts.
bool fakeInit(const GPUDetectionHooks &, const char *) {
  return true;
}
// A fixed text that can be recognised in the store, which shows that save asked the layer for it.
std::string fakeToText(const GPUSettings &) {
  return "fake-devices";
}
void fakeFromText(const std::string &text, GPUSettings &, const uint64_t *) {
  g_lastText = text;
}
bool fakeApply(const GPUSettings &, bool) {
  return true;
}
// The functions are matched to the seam's members by position, so a change of order there must be
// followed here.
const GPULayerSeam kFakeLayer{fakeInit, nullptr, fakeToText, fakeFromText, fakeApply};

class OptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Test mode moves the standard locations away from the real user's folders.
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.path() + "/Settings.ini";
    m_store = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    // These two folders are what an empty store must give as the profile and preset folders.
    setDefaultOptionFolders("/docs/Profiles", "/docs/Presets");
  }
  void TearDown() override {
    // The GPU is shut down while the test's layer is still installed; only then is the seam taken
    // away and the global state reset.
    shutdownGPU();
    setGPULayerSeamForTesting(nullptr);
    liveGPUSettings = GPUSettings();
    setPinnedMemoryCaps(-1, -1);
    globalOptions = nullptr;
  }
  void useFakeLayer(int devices, int enabled) {
    setGPULayerSeamForTesting(&kFakeLayer);
    initGPU("test");
    // The counts are set after initGPU because the fake detection supplies none. Each is narrowed
    // to eight bits, so a test must stay within 0 to 255.
    liveGPUSettings.deviceCount = static_cast<uint8_t>(devices);
    liveGPUSettings.enabledDeviceCount = static_cast<uint8_t>(enabled);
  }
  // Declared before m_store because members are destroyed in reverse order: the settings object
  // can still write its file while the folder exists.
  QTemporaryDir m_dir;
  QString m_path;
  std::unique_ptr<QSettings> m_store;
};

TEST_F(OptionsTest, EmptyStoreGivesTheDefaults) {
  // The record takes the theme by pointer, and with no stored value the loaded theme must be this
  // 1.
  const int theme = 1;
  ZoltImageOptions options(&theme);
  options.load(m_store.get());
  EXPECT_TRUE(options.m_autoZoomToFit && options.m_showToolHints && options.m_checkForUpdates &&
              options.m_storeNoiseSamples && options.m_showProfilingWarnings && options.m_showPresetInfoOnLoad &&
              options.m_independentImProfPresDir && options.m_maxPreviewPixelsLimitSize);
  EXPECT_FALSE(options.m_independentOpenSaveDir || options.m_defAutoFineTune || options.m_gpuSettings.useOnlyGPU);
  EXPECT_EQ(options.m_colorTheme, 1);
  EXPECT_EQ(options.m_navigatorPosition, 1);
  const int32_t priorities[6] = {3, 2, 1, 1, 1, 1};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(options.m_priorities[i], priorities[i]);
  // This is 20 * 1048576 pixels.
  EXPECT_EQ(options.m_maxPreviewPixels, 20971520);
  EXPECT_EQ(options.m_defProfileMethod, 0);
  EXPECT_EQ(options.m_defPresetMethod, 0);
  EXPECT_EQ(options.m_smartProfileKind, 0);
  // The default thread count depends on the machine, so it is compared with the function's result
  // and not with a number.
  EXPECT_EQ(options.m_numThreads, defaultThreadCount());
  EXPECT_EQ(options.m_profileDir, "/docs/Profiles");
  EXPECT_EQ(options.m_matchingProfileDir, "/docs/Profiles");
  EXPECT_EQ(options.m_presetDir, "/docs/Presets");
  EXPECT_TRUE(options.m_nextAvailableUpdateVer.isEmpty() && options.m_defaultPreset.isEmpty());
  EXPECT_EQ(options.m_lastUpdateCheckTime, 0);
  EXPECT_EQ(options.m_defaultColorModel, 1);
  EXPECT_EQ(options.m_outputSampleType, 0);
  EXPECT_EQ(options.m_outputFileType, 2);
  EXPECT_EQ(options.workThreadPriority(), 3);
  EXPECT_EQ(options.backgroundThreadPriority(), 3);
}

TEST_F(OptionsTest, SaveThenLoadRoundTripsEveryKey) {
  ZoltImageOptions written(nullptr);
  // Loading the empty store first gives the fields not set below their defaults, so save has a
  // full record to write.
  written.load(m_store.get());
  written.m_autoZoomToFit = false;
  written.m_colorTheme = 0;
  written.m_navigatorPosition = 2;
  written.m_nextAvailableReleaseNotes = "notes";
  // After 2038: must not wrap through 32 bits.
  written.m_lastUpdateCheckTime = 4102444800;
  // 3000000000 is above the signed 32-bit limit of 2147483647 and would come back as -1294967296
  // if it were narrowed.
  written.m_lastReleaseNotesShownTime = 3000000000;
  written.m_defaultNoiseProfile = "/p/a.dnp";
  written.m_defAutoFineTune = true;
  written.m_priorities[5] = 0;
  written.m_numThreads = 3;
  written.m_presetDir = "/x/Presets/";
  written.m_maxPreviewPixels = 5 * 1048576;
  written.m_maxPreviewPixelsLimitSize = false;
  written.m_outputFileType = 4; // not persisted
  written.save(m_store.get());
  // Writes pending values to the file before a second settings object opens the same path.
  m_store->sync();

  QSettings reread(m_path, QSettings::IniFormat);
  ZoltImageOptions read(nullptr);
  read.load(&reread);
  EXPECT_FALSE(read.m_autoZoomToFit);
  EXPECT_EQ(read.m_colorTheme, 0);
  EXPECT_EQ(read.m_navigatorPosition, 2);
  EXPECT_EQ(read.m_nextAvailableReleaseNotes, "notes");
  EXPECT_EQ(read.m_lastUpdateCheckTime, 4102444800);
  EXPECT_EQ(read.m_lastReleaseNotesShownTime, 3000000000);
  EXPECT_EQ(read.m_defaultNoiseProfile, "/p/a.dnp");
  EXPECT_TRUE(read.m_defAutoFineTune);
  EXPECT_EQ(read.m_priorities[5], 0);
  EXPECT_EQ(read.m_numThreads, 3);
  EXPECT_EQ(read.m_presetDir, "/x/Presets/");
  EXPECT_EQ(read.m_maxPreviewPixels, 5 * 1048576);
  EXPECT_FALSE(read.m_maxPreviewPixelsLimitSize);
  // The 4 set above is not stored, so the new record comes back with the default of 2.
  EXPECT_EQ(read.m_outputFileType, 2);
  // The key names are spelled out as they stand in the store, DefAutoFineTine included. Changing
  // one in the code alone would make values saved under the old name unreadable, and this list
  // would catch it.
  for (const char *key : {"AutoZoomToFit", "ShowToolHints", "ColorTheme", "NavigatorPosition", "CheckForUpdates",
                          "NextAvailableUpdateVer", "NextAvailableUpdateUrl", "NextAvailableReleaseNotes",
                          "NextAvailableReleaseNotesVer", "LastSkippedReleaseNotesVer", "LastReleaseNotesShownTime",
                          "LastUpdateCheckTime", "DefaultNoiseProfile", "DefProfileMethod", "DefAutoFineTine",
                          "StoreNModelImage", "ShowProfilingWarnings", "SmartProfileKind", "MatchingProfileDir",
                          "DevicePriority", "ISOPriority", "CompressionPriority", "ResolutionPriority",
                          "SharpnessPriority", "ExposurePriority", "DefaultPreset", "DefPresetMethod", "NumThreads",
                          "ProfileDir", "PresetDir", "ShowPresetInfoOnLoad", "IndependentOpenSaveDir",
                          "IndependentImProfPresDir", "MaxPreviewPixels", "MaxPreviewPixelsLimitSize"})
    EXPECT_TRUE(reread.contains(key)) << key;
  // Without the GPU layer the GPU keys are not written.
  EXPECT_FALSE(reread.contains("GPUDevices"));
  EXPECT_FALSE(reread.contains("UseOnlyGPU"));
}

TEST_F(OptionsTest, OldThirtyTwoBitTimeStillReads) {
  // The value is stored as a plain int, and load must widen it to the 64-bit field unchanged.
  m_store->setValue("LastUpdateCheckTime", 1700000000);
  ZoltImageOptions options(nullptr);
  options.load(m_store.get());
  EXPECT_EQ(options.m_lastUpdateCheckTime, 1700000000);
}

TEST_F(OptionsTest, ColorThemeOutsideRange) {
  struct Case {
    QVariant stored;
    // The numbers 7 and -1 are out of range and fall back to the theme passed in, 1. The text
    // "abc" gives 0 instead, the same as a stored 0.
    int expected;
  } const cases[] = {{7, 1}, {-1, 1}, {"abc", 0}, {0, 0}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    m_store->setValue("ColorTheme", c.stored);
    const int theme = 1;
    ZoltImageOptions options(&theme);
    options.load(m_store.get());
    EXPECT_EQ(options.m_colorTheme, c.expected);
  }
}

TEST_F(OptionsTest, ApplyClampsThreadCounts) {
  const int64_t logical = logicalProcessorCount();
  struct Case {
    int stored;
    // The expected count is the stored one held between 1 and the number of logical processors: on
    // a machine with 8, a stored 64 gives 8, while 0 and -5 give 1.
    int64_t filter;
  } const cases[] = {{64, std::min<int64_t>(64, logical)}, {0, 1}, {-5, 1}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    m_store->setValue("NumThreads", c.stored);
    ZoltImageOptions options(nullptr);
    options.load(m_store.get());
    options.apply();
    // With no GPU device enabled, filtering and profiling get the same count.
    EXPECT_EQ(processorThreadCount(), c.filter);
    EXPECT_EQ(profilingThreadCount(), c.filter);
  }
}

TEST_F(OptionsTest, EnabledDeviceSetsAnalysisThreadsAndUseOnlyGpuBoth) {
  useFakeLayer(1, 1);
  // A stored count of 1 tells the user's choice apart from the default count wherever the default
  // is larger.
  m_store->setValue("NumThreads", 1);
  ZoltImageOptions options(nullptr);
  options.load(m_store.get());
  options.apply();
  EXPECT_EQ(processorThreadCount(), 1);
  // An enabled device lifts only the profiling count to the default; filtering stays at the stored
  // 1.
  EXPECT_EQ(profilingThreadCount(), defaultThreadCount());
  // With UseOnlyGPU set as well, the stored count no longer limits filtering either, and both
  // counts become the default.
  m_store->setValue("UseOnlyGPU", 1);
  options.load(m_store.get());
  options.apply();
  EXPECT_EQ(processorThreadCount(), defaultThreadCount());
  EXPECT_EQ(profilingThreadCount(), defaultThreadCount());
}

TEST_F(OptionsTest, PinnedLimitsWithActiveLayer) {
  // The layer is active but has no devices, so the limits must depend on the layer and not on a
  // device being found.
  useFakeLayer(0, 0);
  // The two caps differ, so a mix-up between CUDA and OpenCL would show in the checks below.
  setPinnedMemoryCaps(7, 9);
  m_store->setValue("MallocMaxTotalPinnedCUDAMB", 512);
  ZoltImageOptions options(nullptr);
  options.load(m_store.get());
  // 512 megabytes times 1048576 is 536870912 bytes.
  EXPECT_EQ(maxTotalPinnedCUDA(), 536870912);
  EXPECT_EQ(maxTotalPinnedOCL(), 9 * 1048576); // absent: unchanged
  m_store->setValue("MallocMaxTotalPinnedCUDAMB", -1);
  options.load(m_store.get());
  // A stored -1 is a value and goes through the conversion, unlike an absent key, which leaves the
  // cap as it was.
  EXPECT_EQ(maxTotalPinnedCUDA(), pinnedCapFromMegabytes(-1));
  EXPECT_EQ(maxTotalPinnedOCL(), 9 * 1048576);
  options.save(m_store.get());
  EXPECT_EQ(m_store->value("MallocMaxTotalPinnedCUDAMB").toInt(), -1); // read only, never rewritten
  // The text comes from fakeToText, so with an active layer save writes the layer's own
  // description of the devices.
  EXPECT_EQ(m_store->value("GPUDevices").toString(), "fake-devices");
}

TEST_F(OptionsTest, NullLayerKeepsStoredGpuDevices) {
  // The null seam goes in before initGPU, so initialisation runs against a layer that offers no
  // GPU support.
  setGPULayerSeamForTesting(nullGPULayerSeam());
  initGPU("test");
  m_store->setValue("GPUDevices", "dev=1,50");
  setPinnedMemoryCaps(3, 3);
  m_store->setValue("MallocMaxTotalPinnedCUDAMB", 512);
  ZoltImageOptions options(nullptr);
  options.load(m_store.get());
  options.save(m_store.get());
  // Save must leave this key alone without a working layer; otherwise a run without GPU support
  // would wipe the user's device choices.
  EXPECT_EQ(m_store->value("GPUDevices").toString(), "dev=1,50");
  // The stored 512 is ignored while the layer is inactive, so the cap stays at 3 megabytes.
  EXPECT_EQ(maxTotalPinnedCUDA(), 3 * 1048576);
}

TEST_F(OptionsTest, DefaultPresetFallsBackToBuiltIn) {
  // Missing, a named pipe (the load returns at once) and a file longer than any preset.
  ASSERT_EQ(::mkfifo(QFile::encodeName(m_dir.path() + "/pipe.zpr").constData(), 0600), 0);
  QFile large(m_dir.path() + "/large.zpr");
  ASSERT_TRUE(large.open(QIODevice::WriteOnly));
  // 3 << 30 is 3221225472 bytes. The shift is done in 64 bits because the result does not fit a
  // signed 32-bit int.
  ASSERT_TRUE(large.resize(int64_t{3} << 30)); // sparse
  large.close();
  for (const char *name : {"/missing.zpr", "/pipe.zpr", "/large.zpr"}) {
    SCOPED_TRACE(name);
    m_store->setValue("DefPresetMethod", 1);
    m_store->setValue("DefaultPreset", m_dir.path() + name);
    ZoltImageOptions options(nullptr);
    options.load(m_store.get());
    // The parameters are changed first, so a pass proves that apply replaced them and not that
    // they were left over from the previous name.
    defaultFilterParameters.overallNoiseLevel += 1.0f;
    options.apply();
    EXPECT_TRUE(defaultFilterParameters.isEqual(builtInDefaultPresets[1]));
  }
}

TEST_F(OptionsTest, ResourcesSummaryGoldens) {
  // A process that may use 13 of the machine's processors.
  ProcessorCountsScope counts(13, 13);
  ZoltImageOptions options(nullptr);
  options.load(m_store.get());
  // 4 is below the 13 available, so this first case shows the stored count unchanged.
  options.m_numThreads = 4;
  const QString logical = QStringLiteral("13");
  const QString head = "<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>"
                       "<tr><td>Using:</td><td>&nbsp;</td><td>&nbsp;</td></tr>"
                       "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;CPU:&nbsp;</td><td>";
  const QString gpuRow = "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;GPU:&nbsp;</td><td>";
  EXPECT_EQ(formatUsedResourcesHtml(options), head + "4 cores</td><td>&nbsp;(" + logical + " total)</td></tr>" +
                                                  gpuRow + "not found</td><td>&nbsp;</td></tr></table></div>");
  // A stored count above what the process may use reads as the count in use, never more than the total.
  for (const int64_t stored : {int64_t{15}, int64_t{100000}}) {
    SCOPED_TRACE(stored);
    options.m_numThreads = stored;
    EXPECT_EQ(formatUsedResourcesHtml(options), head + "13 cores</td><td>&nbsp;(13 total)</td></tr>" + gpuRow +
                                                    "not found</td><td>&nbsp;</td></tr></table></div>");
  }
  // The stored count is still 100000 here, yet the CPU row must show 0 cores because only the GPU
  // is to be used.
  options.m_gpuSettings.useOnlyGPU = 1;
  options.m_gpuSettings.deviceCount = 2;
  // One device enabled out of two checks the singular "1 device" next to a total that counts the
  // disabled one too.
  options.m_gpuSettings.enabledDeviceCount = 1;
  EXPECT_EQ(formatUsedResourcesHtml(options), head + "0 cores</td><td>&nbsp;(" + logical + " total)</td></tr>" +
                                                  gpuRow + "1 device</td><td>&nbsp;(2 total)</td></tr></table></div>");
}

TEST_F(OptionsTest, GpuSupportSwitchesReachTheDiskAtOnce) {
  // With no key stored, CUDA support counts as enabled.
  EXPECT_TRUE(isCUDASupportEnabled(m_store.get()));
  disableCUDASupport(m_store.get());
  setOpenCLSupportEnabled(m_store.get(), false);
  // The test does not sync the first store itself, so a second settings object sees the change
  // only if the switches passed it on.
  QSettings other(m_path, QSettings::IniFormat);
  EXPECT_FALSE(isCUDASupportEnabled(&other));
  EXPECT_FALSE(isOpenCLSupportEnabled(&other));
  // Switching on again must overwrite the stored "off", which a third settings object then
  // confirms.
  enableCUDASupport(m_store.get());
  QSettings third(m_path, QSettings::IniFormat);
  EXPECT_TRUE(isCUDASupportEnabled(&third));
}

} // namespace
