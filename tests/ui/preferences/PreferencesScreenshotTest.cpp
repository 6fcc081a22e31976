// Screenshots of the update offer, of every page of the preferences base and of the plug-in's preferences
// dialog (its performance page with scripted devices and without) in both looks, of the about box, of the
// Smart Profile settings, of the best-combination detection after a run and of the GPU troubleshooting.
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUErrors.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/GpuLayerFixture.h"
#include "tests/support/ui/EditorWindowScope.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/support/ui/TestOptionsDialog.h"
#include "tests/ui/preferences/PreferencesDialogsFixture.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/GPUDetectionLogDialog.h"
#include "ui/preferences/SmartProfileOptionsDialog.h"
#include "ui/preferences/UpdateAvailableDialog.h"
#include "ui/preferences/ZIBenchmark.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// Renders dialogs in the system and dark looks and saves each grab as a PNG under the
// "preferences" screenshots. The pictures are not compared with anything; a test fails when a
// picture can't be saved or a precondition doesn't hold. Every test applies a look first, builds
// the dialog under it, lets the events run and then grabs. The look, the processor counts, the
// detection log and the thread count belong to the whole process, so the tests put them back at
// the end or hold them in scope objects.
const QString kNotes = QStringLiteral(
    "<h3>Zolt Image 8.6.10</h3><ul><li>Faster noise profiling on large images.</li>"
    "<li>The preview keeps its position when the variant changes.</li>"
    "<li>Fixed: the batch profiler skipped files with upper-case extensions.</li></ul>"
    "<p>See <a href=\"https://zoltimage.example/notes\">the full notes</a>.</p>");

// The style applies to the whole application, so call this before building the dialog to be
// grabbed and return to the system style after the last one.
void applyLook(ApplicationStylist &stylist, bool dark) {
  if (dark)
    stylist.applyDarkStyle(nullptr, 0.2f);
  else
    stylist.applySystemStyle();
}

TEST(PreferencesScreenshots, UpdateOfferInBothLooksAndTheAboutBox) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (const bool dark : {false, true}) {
    applyLook(*stylist, dark);
    UpdateAvailableDialog dialog(nullptr);
    dialog.setVersionInfo(QStringLiteral("8.6.10"), kNotes, QStringLiteral("https://zoltimage.example/download"));
    dialog.show();
    QCoreApplication::processEvents();
    const QString name = dark ? QStringLiteral("update-available-dialog-dark.png")
                              : QStringLiteral("update-available-dialog-system.png");
    EXPECT_TRUE(dialog.grab().save(screenshotPath(QStringLiteral("preferences"), name)));
  }
  // Leaves the dark look of the last round, so the about box is taken in the system look only.
  stylist->applySystemStyle();
  AboutDialog about(nullptr);
  about.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(about.grab().save(screenshotPath(QStringLiteral("preferences"), QStringLiteral("about-dialog.png"))));
}

TEST(PreferencesScreenshots, EveryPreferencesPageInBothLooksAndTheSmartProfileSettings) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (const bool dark : {false, true}) {
    applyLook(*stylist, dark);
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("system");
    TestOptionsDialog dialog;
    dialog.show();
    for (int page = 0; page < dialog.optionsPageControl->count(); ++page) {
      dialog.optionsPageControl->setCurrentIndex(page);
      QCoreApplication::processEvents();
      // The name comes from the page's object name in lower case, so a new page gets its own
      // picture without a change here, and a renamed page object changes its file name.
      const QString name = QStringLiteral("preferences-%1-%2.png")
                               .arg(dialog.optionsPageControl->widget(page)->objectName().toLower(), look);
      EXPECT_TRUE(dialog.grab().save(screenshotPath(QStringLiteral("preferences"), name)));
    }
    SmartProfileOptionsDialog smart(nullptr);
    smart.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(smart.grab().save(
        screenshotPath(QStringLiteral("preferences"), QStringLiteral("smart-profile-settings-%1.png").arg(look))));
  }
  stylist->applySystemStyle();
}

TEST(PreferencesScreenshots, ThePluginsPreferencesInBothLooksWithScriptedDevicesAndWithout) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  uitestsupport::WindowScope scope;
  ProcessorCountsScope counts(8, 4);
  ScriptedDevice a;
  a.name = "Radeon Pro 560";
  a.totalBytes = int64_t{4096} << 20;
  a.freeBytes = int64_t{3712} << 20;
  // Has no free memory set and is used twice below, so the pictures also show two rows of one
  // model.
  ScriptedDevice x;
  x.name = "Intel UHD Graphics 630";
  x.totalBytes = int64_t{1536} << 20;
  for (const bool devices : {true, false}) {
    // Lives for one round and outlasts the dialogs built in it; a null layer gives the page
    // without devices.
    auto layer = devices ? std::make_unique<ScriptedGpuLayer>(std::vector<ScriptedDevice>(),
                                                               std::vector<ScriptedDevice>{a, x, x})
                         : nullptr;
    scope.options.m_gpuSettings = liveGPUSettings;
    if (devices) {
      // Device 0 is on and device 1 has a share of 60 while it is off, so the picture shows an
      // active and an inactive row. The count has to be kept in step with the flags by hand: one
      // flag, count 1.
      scope.options.m_gpuSettings.deviceEnabled[0] = 1;
      scope.options.m_gpuSettings.memoryPercent[1] = 60;
      scope.options.m_gpuSettings.enabledDeviceCount = 1;
    }
    for (const bool dark : {false, true}) {
      applyLook(*stylist, dark);
      // Keeps the stored theme in line with the applied look, so the dialog's theme choice matches
      // its picture.
      scope.options.m_colorTheme = dark ? 1 : 0;
      const QString look = dark ? QStringLiteral("dark") : QStringLiteral("system");
      OptionsDialog dialog(nullptr, 0);
      dialog.show();
      for (int page = 0; page < dialog.optionsPageControl->count(); ++page) {
        QWidget *tab = dialog.optionsPageControl->widget(page);
        // Without devices just the performance page is taken; the pictures of the other pages come
        // from the round with devices.
        if (!devices && tab != dialog.performanceTab)
          continue;
        dialog.optionsPageControl->setCurrentIndex(page);
        QCoreApplication::processEvents();
        // The "-no-gpu" part keeps the second round from overwriting the performance page's first
        // pictures.
        const QString name = QStringLiteral("options-dialog-%1%2-%3.png")
                                 .arg(tab->objectName().toLower(), devices ? QString() : QStringLiteral("-no-gpu"), look);
        EXPECT_TRUE(dialog.grab().save(screenshotPath(QStringLiteral("preferences"), name)));
      }
    }
  }
  stylist->applySystemStyle();
}

TEST(PreferencesScreenshots, DetectionAfterARealRunAndTheGpuTroubleshootingInBothLooks) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  // Points userSettings at a temporary store, so that nothing the dialogs write lands in the
  // settings used before.
  preferencestests::SettingsScope settings;
  ProcessorCountsScope machine(4, 2);
  // Saved because the benchmark run below changes the process's thread count; set again at the
  // end.
  const int64_t threads = processorThreadCount();
  // The log is global and may hold text from an earlier detection. It is filled with fixed lines,
  // so the picture doesn't depend on the machine, and emptied again at the end.
  gpuDetectionLog.clear();
  gpuDetectionLog.append("Detecting CUDA devices...\nCUDA driver not found\n"
                         "Detecting OpenCL devices...\nOpenCL platform: Portable Computing Language\n"
                         "  device 0: cpu-haswell-AMD EPYC (CPU device, not used)\nNo GPU devices found\n");
  for (const bool dark : {false, true}) {
    applyLook(*stylist, dark);
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("system");
    {
      // The real benchmark on a small frame, so that the shown log and result are what a user sees.
      ZIBenchmark benchmark(1, true);
      benchmark.setFrameSize(256, 256);
      BenchmarkRunner runner(nullptr, &benchmark);
      bool ended = false;
      // Connected before the dialog exists, because the dialog starts the run itself and the test
      // never does. The flag is a local of this block, as are the benchmark and the runner, which
      // are declared before the dialog and so outlive it.
      QObject::connect(&runner, &BenchmarkRunner::stopped, &runner, [&] { ended = true; });
      DetectBestParametersDialog dialog(nullptr, &runner);
      dialog.show();
      // Keeps the event loop turning until the runner reports its end; a grab before that would
      // show an unfinished log.
      ASSERT_TRUE(spinUntil([&] { return ended; }));
      // A run that ended by itself has a result to accept.
      EXPECT_TRUE(dialog.acceptButton->isEnabled());
      EXPECT_TRUE(dialog.grab().save(
          screenshotPath(QStringLiteral("preferences"), QStringLiteral("detect-best-parameters-after-run-%1.png").arg(look))));
    }
    GPUDetectionLogDialog gpu(nullptr);
    gpu.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(gpu.grab().save(
        screenshotPath(QStringLiteral("preferences"), QStringLiteral("gpu-troubleshooting-%1.png").arg(look))));
  }
  gpuDetectionLog.clear();
  setProcessorThreadCount(threads);
  stylist->applySystemStyle();
}

} // namespace
