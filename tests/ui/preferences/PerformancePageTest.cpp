// The preferences' performance page over scripted GPU back ends: the device rows and their texts, the mode
// radios with the device checks, the cores choice, a best combination taken over, and what OK stores.
#include "ui/preferences/OptionsDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/GpuLayerFixture.h"
#include "tests/support/HangGuard.h"
#include "tests/ui/preferences/OptionsDialogFixture.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkCombination.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

namespace {

using preferencestests::OpenOptionsDialog;

// Works the preferences dialog's performance page through its own widgets and compares what they
// show, enable and store. The fixture's open() starts a scripted OpenCL layer, copies
// liveGPUSettings into the options and then calls showDialog(), which builds the dialog over
// whatever layer exists at that moment. Layer, options and processor counts therefore have to be
// in place before the dialog is built. The speed check tests run the benchmark itself on a small
// frame and wait for its runner. Settings, device error counts and the thread count are shared by
// the whole process, so tests compare them before and after.
constexpr int64_t kMiB = int64_t{1} << 20;

/// Three OpenCL devices: "A" that knows its free memory, and two of one model "X", one that cannot tell
/// its free memory and one whose memory query fails.
std::vector<ScriptedDevice> threeDevices() {
  ScriptedDevice a;
  a.name = "A";
  a.totalBytes = 2048 * kMiB;
  a.freeBytes = 1536 * kMiB;
  // freeBytes keeps its default here, and the row then shows the total as the available amount
  // without a "total" part: "X #1 with 1024 MB currently available".
  ScriptedDevice x;
  x.name = "X";
  x.totalBytes = 1024 * kMiB;
  // The order fixes the row numbers used throughout the tests: A is row 0 and the two X are rows 1
  // and 2. Equal names make the page add "#1" and "#2".
  return {a, x, x};
}

struct PerformancePageTest : testing::Test {
  PerformancePageTest() { preferencestests::giveUsableFolders(scope); }

  /// Starts the three devices, stores every one off, and shows the dialog on the performance page.
  void open() {
    // The first list is empty, so the three rows come from the second list alone.
    layer = std::make_unique<ScriptedGpuLayer>(std::vector<ScriptedDevice>(), threeDevices());
    // Index 2 is the second X. The failure is set before the dialog is built, because the page
    // asks for the memory while it fills its rows; that row then reads "? MB".
    layer->openCL()->setMemoryQueryThrows(2, true);
    scope.options.m_gpuSettings = liveGPUSettings;
    showDialog();
  }
  void showDialog() {
    dialog = std::make_unique<OpenOptionsDialog>(nullptr, 3);
    dialog->show();
    // Delivers the pending show and layout events, so that checks of visibility and enabled state
    // see the finished page.
    QCoreApplication::processEvents();
  }
  // True only when all four widgets of a row are enabled. A row that is merely unchecked in a GPU
  // mode gives false too, since its slider is off while its check box stays usable; tests that
  // need the difference ask the widgets directly.
  bool rowEnabled(int i) const {
    return dialog->gpuDeviceCheckBox[i]->isEnabled() && dialog->gpuMemorySlider[i]->isEnabled() &&
           dialog->gpuMemoryPercentLabel[i]->isEnabled() && dialog->gpuMemoryOfLabel[i]->isEnabled();
  }
  // Reads exactly three rows, so it needs a dialog made by open(). Without devices the check box
  // pointers are null.
  std::vector<bool> checks() const {
    std::vector<bool> result;
    for (int i = 0; i < 3; ++i)
      result.push_back(dialog->gpuDeviceCheckBox[i]->isChecked());
    return result;
  }

  uitestsupport::WindowScope scope;
  ModalRecorder boxes;
  // Declared before the dialog, so that the dialog is destroyed first and the scripted devices
  // outlive it.
  std::unique_ptr<ScriptedGpuLayer> layer;
  std::unique_ptr<OpenOptionsDialog> dialog;
};

TEST_F(PerformancePageTest, DeviceRowsNameTheirMemoryOrAQuestionMark) {
  open();
  ASSERT_TRUE(dialog->m_gpuPresent);
  EXPECT_EQ(dialog->gpuDeviceCheckBox[0]->text(), QStringLiteral("A with 1536 MB currently available (2048 MB total)"));
  EXPECT_EQ(dialog->gpuDeviceCheckBox[1]->text(), QStringLiteral("X #1 with 1024 MB currently available"));
  EXPECT_EQ(dialog->gpuDeviceCheckBox[2]->text(), QStringLiteral("X #2 with ? MB currently available"));
  // The slots after the last device stay null; they are not hidden check boxes.
  EXPECT_EQ(dialog->gpuDeviceCheckBox[3], nullptr);
  EXPECT_EQ(dialog->gpuHeaderLabel->text(), QStringLiteral("Available devices and maximum allowed GPU memory usage:"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    PreciseSlider &slider = *dialog->gpuMemorySlider[i];
    EXPECT_EQ(slider.preciseValue(), 100);
    EXPECT_EQ(dialog->gpuMemoryPercentLabel[i]->text(), QStringLiteral("100%"));
    slider.setValue(slider.minimum());
    EXPECT_EQ(slider.preciseValue(), 5);
    EXPECT_EQ(dialog->gpuMemoryPercentLabel[i]->text(), QStringLiteral("5%"));
    // One slider position is five percent here: the minimum reads 5% and the next position 10%, so
    // a device's share cannot be set to zero.
    slider.setValue(slider.minimum() + 1);
    EXPECT_EQ(dialog->gpuMemoryPercentLabel[i]->text(), QStringLiteral("10%"));
  }
  EXPECT_TRUE(dialog->cpuOnlyRB->isChecked()) << "no device stored on";
  EXPECT_TRUE(dialog->gpuOnlyRB->isEnabled());
  EXPECT_TRUE(dialog->gpuLogButton->isEnabled()) << "troubleshooting stays at hand in CPU-only mode";
  EXPECT_FALSE(rowEnabled(0));
}

TEST_F(PerformancePageTest, TheModeRadiosAndTheDeviceChecksFollowEachOther) {
  open();
  dialog->cpuAndGpuRB->click();
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false})) << "a GPU mode starts with the first device";
  EXPECT_TRUE(rowEnabled(0));
  // Row 1 is unchecked: its slider is off, but its check box stays enabled so that a second device
  // can be added.
  EXPECT_FALSE(dialog->gpuMemorySlider[1]->isEnabled());
  EXPECT_TRUE(dialog->gpuDeviceCheckBox[1]->isEnabled());
  dialog->gpuDeviceCheckBox[1]->click();
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, false}));

  dialog->cpuOnlyRB->click();
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false}));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(rowEnabled(i)) << i;
  EXPECT_TRUE(dialog->threadsCombo->isEnabled());

  // Two devices were on before CPU-only mode was chosen, yet only the first comes back: the page
  // doesn't remember the earlier selection.
  dialog->cpuAndGpuRB->click();
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false}));

  dialog->gpuOnlyRB->click();
  EXPECT_FALSE(dialog->threadsCombo->isEnabled()) << "GPU only uses no CPU cores";
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false}));
  // Device 0 is the only one checked, so this click leaves none for the GPU mode.
  dialog->gpuDeviceCheckBox[0]->click();
  EXPECT_TRUE(dialog->cpuOnlyRB->isChecked()) << "the last device unchecked leaves the GPU mode";
  EXPECT_TRUE(dialog->threadsCombo->isEnabled());
}

TEST_F(PerformancePageTest, ShownCombinationAndTakeOverOfABestCombination) {
  ProcessorCountsScope counts(4, 4);
  open();
  dialog->cpuAndGpuRB->click();
  dialog->gpuMemorySlider[0]->setPreciseValue(40);
  dialog->gpuMemorySlider[1]->setPreciseValue(60);
  // The combo lists 1 to 4, so index 2 means 3 threads.
  dialog->threadsCombo->setCurrentIndex(2);
  const BenchmarkCombination shown = dialog->shownCombination();
  EXPECT_EQ(shown.threadCount, 3);
  EXPECT_EQ(shown.kind, BenchmarkCombination::kCpuAndGpu);
  EXPECT_EQ(shown.gpuSettings.enabledDeviceCount, 1);
  EXPECT_EQ(shown.gpuSettings.deviceEnabled[0], 1);
  EXPECT_EQ(shown.gpuSettings.memoryPercent[0], 40u);
  // The share of a device that is off is reported as well, while enabledDeviceCount counts just
  // the checked ones.
  EXPECT_EQ(shown.gpuSettings.memoryPercent[1], 60u);

  // Moves the choice from device 0 to device 1. One goes off and one goes on, so the copied
  // enabledDeviceCount of 1 still fits, and the copied shares stay at 40 and 60.
  BenchmarkCombination best = shown;
  best.kind = BenchmarkCombination::kGpuOnly;
  best.threadCount = 1;
  best.gpuSettings.deviceEnabled[0] = 0;
  best.gpuSettings.deviceEnabled[1] = 1;
  best.gpuSettings.useOnlyGPU = 1;
  dialog->takeOverBestCombination(best);
  EXPECT_EQ(checks(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(dialog->gpuOnlyRB->isChecked());
  EXPECT_EQ(dialog->threadsCombo->currentIndex(), 0);
  EXPECT_EQ(dialog->gpuMemorySlider[0]->preciseValue(), 40) << "the memory shares stay";
  EXPECT_EQ(dialog->gpuMemorySlider[1]->preciseValue(), 60);
  EXPECT_TRUE(rowEnabled(1));
  EXPECT_FALSE(dialog->gpuMemorySlider[0]->isEnabled());

  // The kind keeps its default and the live settings have no device on, which the page takes over
  // as CPU-only mode; 4 threads become index 3.
  BenchmarkCombination cpu;
  cpu.threadCount = 4;
  cpu.gpuSettings = liveGPUSettings;
  dialog->takeOverBestCombination(cpu);
  EXPECT_TRUE(dialog->cpuOnlyRB->isChecked());
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(dialog->threadsCombo->currentIndex(), 3);
}

TEST_F(PerformancePageTest, WithoutLayerOrDevicesOnlyTheCpuIsOffered) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "layer without devices" : "no layer");
    if (started)
      layer = std::make_unique<ScriptedGpuLayer>(std::vector<ScriptedDevice>(), std::vector<ScriptedDevice>());
    showDialog();
    EXPECT_FALSE(dialog->m_gpuPresent);
    EXPECT_EQ(dialog->gpuHeaderLabel->text(), QStringLiteral("No computation-capable GPU devices found."));
    EXPECT_TRUE(dialog->cpuOnlyRB->isChecked());
    EXPECT_FALSE(dialog->gpuOnlyRB->isEnabled());
    EXPECT_FALSE(dialog->cpuAndGpuRB->isEnabled());
    EXPECT_EQ(dialog->gpuDeviceCheckBox[0], nullptr);
    // Closes the first round's dialog before the second round creates a layer, so each dialog sees
    // one state only.
    dialog.reset();
  }
}

TEST_F(PerformancePageTest, TheCoresGroupFollowsTheProcessorCounts) {
  struct Case {
    int64_t logical, physical;
    bool devices;
    const char *label;
    bool cpuGroup, optimize;
  };
  // The total is the logical count and the virtual part is logical minus physical, as in 8 - 4 =
  // 4; with equal counts the split is left out. One logical processor leaves no thread count to
  // choose, so the CPU group hides. The optimize button stays as long as there is something to
  // compare: several cores, or one core plus devices.
  const Case cases[] = {
      {8, 4, false, "(total 8 cores found: 4 physical, 4 virtual)", true, true},
      {4, 4, false, "(total 4 cores found)", true, true},
      {2, 1, false, "(total 2 cores found: 1 physical, 1 virtual)", true, true},
      {1, 1, false, "(total 1 cores found)", false, false},
      {1, 1, true, "(total 1 cores found)", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.logical << "/" << c.physical << (c.devices ? " with devices" : ""));
    ProcessorCountsScope counts(c.logical, c.physical);
    if (c.devices)
      open();
    else
      showDialog();
    EXPECT_EQ(dialog->totalCoresLabel->text(), QLatin1String(c.label));
    EXPECT_EQ(dialog->threadsCombo->count(), c.logical);
    EXPECT_EQ(dialog->threadsCombo->itemText(dialog->threadsCombo->count() - 1), QString::number(c.logical));
    EXPECT_EQ(dialog->cpuGroupBox->isVisible(), c.cpuGroup);
    EXPECT_EQ(dialog->optimizeButton->isVisible(), c.optimize);
    EXPECT_TRUE(dialog->measureButton->isVisible());
    // The dialog goes before its layer, and both go before the next round, which may need to start
    // without devices.
    dialog.reset();
    layer.reset();
  }
}

TEST_F(PerformancePageTest, OkReportsAPerformanceChangeOnceAndResetsTheDeviceErrors) {
  ProcessorCountsScope counts(4, 4);
  // Stored before the dialog is built, so the combo opens on index 1, the entry for 2 threads.
  scope.options.m_numThreads = 2;
  open();
  EXPECT_EQ(dialog->threadsCombo->currentIndex(), 1);
  {
    QSignalSpy changed(dialog.get(), &BaseOptionsDialog::performanceParamsChanged);
    // Writes the untouched controls back, which must not count as a change.
    dialog->controlsToOptions(scope.options);
    EXPECT_EQ(changed.count(), 0) << "nothing changed";
  }
  {
    QSignalSpy changed(dialog.get(), &BaseOptionsDialog::performanceParamsChanged);
    dialog->threadsCombo->setCurrentIndex(3);
    dialog->gpuOnlyRB->click();
    deviceErrorCounts[0] = 3;
    dialog->okButtonClick();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(changed.count(), 1) << "threads and devices changed: one signal";
  }
  // Index 3 is stored as 4 threads even though GPU-only mode has disabled the combo.
  EXPECT_EQ(scope.options.m_numThreads, 4);
  EXPECT_EQ(scope.options.m_gpuSettings.deviceEnabled[0], 1);
  EXPECT_EQ(scope.options.m_gpuSettings.enabledDeviceCount, 1);
  EXPECT_EQ(scope.options.m_gpuSettings.useOnlyGPU, 1);
  EXPECT_EQ(deviceErrorCounts[0], 0u) << "a counted device error is forgotten at OK";
}

TEST_F(PerformancePageTest, OneLogicalProcessorWritesNoThreadCount) {
  ProcessorCountsScope counts(1, 1);
  // With one logical processor the combo holds the single entry 1. Storing that would overwrite
  // the 6, so OK has to leave the option alone.
  scope.options.m_numThreads = 6;
  showDialog();
  EXPECT_EQ(dialog->threadsCombo->currentIndex(), 0);
  dialog->okButtonClick();
  EXPECT_EQ(scope.options.m_numThreads, 6);
}

TEST_F(PerformancePageTest, CheckSpeedOnTheProcessorShowsTheSpeedWithThePlainSettings) {
  ProcessorCountsScope counts(2, 2);
  showDialog();
  dialog->m_benchmark->setFrameSize(256, 256);
  dialog->threadsCombo->setCurrentIndex(1);
  // Read before the click, because the run changes the process's thread count while it measures.
  const int64_t threadsBefore = processorThreadCount();
  dialog->measureButton->click();
  EXPECT_FALSE(dialog->measureButton->isEnabled());
  EXPECT_FALSE(dialog->optimizeButton->isEnabled());
  EXPECT_TRUE(dialog->speedProgressIcon->isVisible());
  // A bound for a small frame on a loaded machine, not a speed goal.
  ASSERT_TRUE(preferencestests::waitFor([&] { return !dialog->m_benchmarkRunner->isRunning(); }, kHangGuardMs));
  EXPECT_EQ(dialog->m_benchmark->currentCombination().threadCount, 2);
  EXPECT_TRUE(dialog->speedResultLabel->text().endsWith(QStringLiteral(" MPix/sec")))
      << dialog->speedResultLabel->text().toStdString();
  const QString tip = dialog->speedResultLabel->toolTip();
  EXPECT_TRUE(tip.startsWith(QStringLiteral("Measured with following settings:\n"))) << tip.toStdString();
  // A "<" would mean that the rich text description had reached the plain tooltip.
  EXPECT_FALSE(tip.contains(QLatin1Char('<'))) << tip.toStdString();
  EXPECT_FALSE(dialog->speedProgressIcon->isVisible());
  EXPECT_TRUE(dialog->measureButton->isEnabled());
  EXPECT_EQ(processorThreadCount(), threadsBefore) << "the run restores the process's thread count";
}

TEST_F(PerformancePageTest, ClosingDuringCheckSpeedWaitsForTheRunAndRestoresTheThreadCount) {
  ProcessorCountsScope counts(2, 2);
  const int64_t threadsBefore = processorThreadCount();
  showDialog();
  dialog->m_benchmark->setFrameSize(256, 256);
  // Picks a count that differs from the process's own, or the final check would pass without any
  // restoring: with 1 thread before, index 1 asks for 2, otherwise index 0 asks for 1.
  dialog->threadsCombo->setCurrentIndex(threadsBefore == 1 ? 1 : 0);
  dialog->measureButton->click();
  ASSERT_TRUE(dialog->m_benchmarkRunner->isRunning());
  // Destroys the dialog in the middle of the run. The count is read right afterwards, so the
  // destructor must not return before the run has ended and put it back.
  dialog.reset();
  EXPECT_EQ(processorThreadCount(), threadsBefore);
}

} // namespace
