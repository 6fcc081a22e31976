// The Advanced side panel's speed check with a scripted benchmark: results filed under the settings,
// GPU settings and thread count they were measured with, and found again on return.
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUManager.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "tests/support/GpuLayerFixture.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ScriptedBenchmark.h"
#include "tests/support/ScriptedGpuModules.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <cstdio>

using namespace previewpagetests;

namespace {

#ifdef ZI_SANITIZED_TREE
// Drives the panel's speed check from the button to the label and checks which stored result the
// label shows. A click starts the runner's thread, the result comes back through the event loop,
// and the panel files it under a key made from the filter parameters, the GPU settings and the
// thread count. SpeedFixture swaps in a benchmark with scripted passes and supplies the waiting
// and the setting changes, while the last two tests keep the panel's own benchmark. The thread
// count lives outside the fixture, so a test that changes it has to put it back.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

/// Speeds in the program's words.
class MPixBenchmark : public ScriptedBenchmark {
public:
  // Three significant digits without trailing zeros: 99.0 becomes "99 MPix/sec", which the
  // overwriting test compares literally.
  std::string speedText(float speed) const override {
    char text[48];
    std::snprintf(text, sizeof text, "%.3g MPix/sec", static_cast<double>(speed));
    return text;
  }
};

struct SpeedFixture : PreviewFixture {
  SpeedFixture() : panel(static_cast<PreviewPageAdvancedSidePanel *>(page->advancedSidePanel)) {
    benchmark = new MPixBenchmark;
    // The runner gets the new benchmark before the old one is deleted, so it is at no time left
    // with a dangling pointer. The fixture does not delete the new one: it takes the old one's
    // place in the panel.
    panel->runner->setBenchmark(benchmark);
    delete panel->benchmark;
    panel->benchmark = benchmark;
  }
  // Restoring here also covers a test that an ASSERT ends early, between changing the thread count
  // and setting it back.
  ~SpeedFixture() { setProcessorThreadCount(threadsAtStart); }

  QString speedText() const { return panel->speedLabel->text(); }
  /// Runs events until the runner is idle; false after a generous time.
  bool waitForMeasurement() {
    QElapsedTimer guard;
    guard.start();
    // The result is queued for this thread, so a plain sleep would never see the runner finish;
    // events have to be processed while waiting.
    while (panel->runner->isRunning() && guard.elapsed() < kHangGuardMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !panel->runner->isRunning();
  }
  // Moves one real slider, so the change reaches the panel the way a user's does. A step and its
  // negative lead back to the same value and therefore to the same key.
  void changeSetting(int step) {
    FixedPosSlider *slider = panel->channelLevel[0];
    slider->setPreciseValue(slider->preciseValue() + step);
    EXPECT_TRUE(waitForPreview());
  }

  PreviewPageAdvancedSidePanel *panel;
  MPixBenchmark *benchmark;
  int64_t threadsAtStart = processorThreadCount();
};

} // namespace

TEST(PreviewPageSpeedCheck, ResultsComeBackWithTheirSettingsAndGoWithTheThreadCount) {
  SpeedFixture f;
  EXPECT_TRUE(f.panel->measureButton->isEnabled());
  f.panel->measureButtonClick();
  // Checked before any event is processed, so the queued result cannot have enabled the button
  // again yet.
  EXPECT_FALSE(f.panel->measureButton->isEnabled());
  ASSERT_TRUE(f.waitForMeasurement());
  const QString measured = f.speedText();
  EXPECT_TRUE(measured.endsWith(QStringLiteral(" MPix/sec"))) << measured.toStdString();
  EXPECT_TRUE(f.panel->measureButton->isEnabled());
  const int64_t passes = f.benchmark->passesRun.load();

  f.changeSetting(5);
  EXPECT_TRUE(f.speedText().isEmpty());
  f.changeSetting(-5);
  EXPECT_EQ(f.speedText(), measured);
  // The unchanged pass count shows that the text came from the stored results and not from a
  // second measurement.
  EXPECT_EQ(f.benchmark->passesRun.load(), passes);

  // Another thread count filters at another speed: the old result does not stand for it.
  setProcessorThreadCount(f.threadsAtStart == 1 ? 2 : 1);
  // Called by hand to make the panel look up its result again with the new count, which differs
  // from the start in any case: 8 becomes 1, and 1 becomes 2.
  f.panel->onOptionsChanged();
  EXPECT_TRUE(f.speedText().isEmpty());
  setProcessorThreadCount(f.threadsAtStart);
  f.panel->onOptionsChanged();
  EXPECT_EQ(f.speedText(), measured);
}

TEST(PreviewPageSpeedCheck, AResultDeliveredWhileResettingIsFiledUnderItsOwnSettings) {
  SpeedFixture f;
  f.panel->measureButtonClick();
  // The thread ends, its result stays queued until the reset's wait delivers it.
  auto *thread = f.panel->runner->findChild<QThread *>();
  ASSERT_NE(thread, nullptr);
  // Waiting on the thread itself processes no events here, so the passes are done while the runner
  // still counts as running.
  ASSERT_TRUE(thread->wait(kHangGuardMs));
  EXPECT_GT(f.benchmark->passesRun.load(), 0);
  ASSERT_TRUE(f.panel->runner->isRunning());
  f.changeSetting(5);
  ASSERT_FALSE(f.panel->runner->isRunning());
  // Had the late result been filed under the settings valid at its delivery, its speed would show
  // here, for settings that were never measured.
  EXPECT_TRUE(f.speedText().isEmpty());
  f.changeSetting(-5);
  EXPECT_TRUE(f.speedText().endsWith(QStringLiteral(" MPix/sec"))) << f.speedText().toStdString();
}

TEST(PreviewPageSpeedCheck, AGpuErrorShowsItsTextAndStoresNothing) {
  SpeedFixture f;
  f.benchmark->script = [](int64_t, int64_t, int64_t) {
    ScriptedPass pass;
    pass.gpuError = true;
    return pass;
  };
  f.panel->measureButtonClick();
  ASSERT_TRUE(f.waitForMeasurement());
  EXPECT_EQ(f.speedText(), QStringLiteral("GPU error occurred"));
  // The index is where the next result goes; still 0, it shows that no slot was used.
  EXPECT_EQ(f.panel->speedResultIndex, 0);
  f.changeSetting(5);
  f.changeSetting(-5);
  EXPECT_TRUE(f.speedText().isEmpty());
}

TEST(PreviewPageSpeedCheck, TheOldestOfSixtyFourResultsIsOverwrittenFirst) {
  SpeedFixture f;
  const uint32_t current =
      speedResultKey(f.task->currentVariant->params(), liveGPUSettings, processorThreadCount());
  for (int i = 0; i < PreviewPageSidePanel::kSpeedResultCount; ++i) {
    // The first result gets the real key and the others get current + 2 to current + 64, unsigned
    // and so free to wrap, none of them equal to it.
    f.panel->measuringKey = i == 0 ? current : current + 1 + uint32_t(i);
    f.benchmark->resultSpeed.store(float(i + 1));
    // Hands over the result directly, with the key and speed set by hand, so that filling all the
    // slots needs no measurement.
    f.panel->onBenchmarkMeasured(false);
  }
  // The index has wrapped: after the last slot, the next result goes to slot 0 again.
  EXPECT_EQ(f.panel->speedResultIndex, 0);
  // Sixty-three newer results hide the first from the lookup; the next overwrites it.
  f.panel->resetBenchmark();
  EXPECT_TRUE(f.speedText().isEmpty());
  f.panel->measuringKey = current;
  f.benchmark->resultSpeed.store(99.0f);
  f.panel->onBenchmarkMeasured(false);
  EXPECT_EQ(f.panel->speedResultIndex, 1);
  EXPECT_EQ(f.panel->speedResults[0].key, current);
  // The reset makes the label depend on the lookup, which now finds the key in slot 0, its newest
  // entry.
  f.panel->resetBenchmark();
  EXPECT_EQ(f.speedText(), QStringLiteral("99 MPix/sec"));
}

TEST(PreviewPageSpeedCheck, TheGpuKeyIgnoresWhatTheSettingsComparisonIgnores) {
  GPUSettings a;
  GPUSettings b = a;
  b.cudaDeviceCount = 3;
  b.deviceNumbers[0] = 7;
  b.deviceCount = 1;
  a.deviceCount = 1;
  a.deviceEnabled[5] = 1; // beyond the device count
  // The premise of the next check: settings that compare equal must share a checksum, or a stored
  // result would be lost although nothing that counts had changed.
  ASSERT_TRUE(a == b);
  EXPECT_EQ(gpuSettingsChecksum(a), gpuSettingsChecksum(b));
  // Device 0 lies within the count of 1, so this flag matters, unlike the one at index 5.
  b.deviceEnabled[0] = 1;
  EXPECT_NE(gpuSettingsChecksum(a), gpuSettingsChecksum(b));
  const UserFilterParameters &p = builtInFilterParameters;
  EXPECT_NE(speedResultKey(p, a, 1), speedResultKey(p, a, 2));
}

TEST(PreviewPageSpeedCheck, TheProgramBenchmarkMeasuresTheCurrentSettings) {
  // An ordinary condition instead of an #ifdef keeps the test body compiled in both kinds of
  // build.
  if (kSanitized) {
    GTEST_SKIP() << "a real engine pass belongs to the plain tree";
  }
  PreviewFixture f;
  auto *panel = static_cast<PreviewPageAdvancedSidePanel *>(f.page->advancedSidePanel);
  ASSERT_NE(panel->benchmark, nullptr);
  panel->measureButtonClick();
  QElapsedTimer guard;
  guard.start();
  while (panel->runner->isRunning() && guard.elapsed() < kHangGuardMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_FALSE(panel->runner->isRunning());
  EXPECT_TRUE(panel->speedLabel->text().endsWith(QStringLiteral(" MPix/sec"))) << panel->speedLabel->text().toStdString();
  EXPECT_TRUE(panel->measureButton->isEnabled());
}

TEST(PreviewPageSpeedCheck, AFailingGpuLaunchInTheProgramBenchmarkShowsTheGpuError) {
  // The scripted GPU layer and modules are declared before the page, so they exist when it is
  // built and are destroyed only after it.
  ScriptedGpuLayer layer({ScriptedDevice()}, {});
  ScriptedGpuModules modules(*layer.cuda(), 0);
  ASSERT_TRUE(layer.enableAll(1));
  PreviewFixture f;
  auto *panel = static_cast<PreviewPageAdvancedSidePanel *>(f.page->advancedSidePanel);
  injectGPUFault(GPUFaultSite::launch, 1, true);
  panel->measureButtonClick();
  QElapsedTimer guard;
  guard.start();
  while (panel->runner->isRunning() && guard.elapsed() < kHangGuardMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Cleared before the ASSERT, which could return and leave the fault set for later tests.
  clearGPUFaults();
  ASSERT_FALSE(panel->runner->isRunning());
  EXPECT_EQ(panel->speedLabel->text(), QStringLiteral("GPU error occurred"));
  EXPECT_EQ(panel->speedResultIndex, 0);
}
