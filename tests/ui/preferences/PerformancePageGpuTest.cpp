// The performance page's speed check on PoCL's OpenCL device: the real engine measures the combination the
// page shows, and an injected GPU failure reaches the page as its error text.
#include "ui/preferences/OptionsDialog.h"

#include "engine/gpu/GPUFaultInjection.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/HangGuard.h"
#include "tests/support/PoclGpuFixture.h"
#include "tests/ui/preferences/OptionsDialogFixture.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>

#include <memory>

namespace {

using preferencestests::OpenOptionsDialog;

class PerformancePageGpuTest : public PoclGpuTest {
protected:
  void SetUp() override {
    PoclGpuTest::SetUp();
    preferencestests::giveUsableFolders(scope);
    scope.options.m_gpuSettings = liveGPUSettings;
  }
  void TearDown() override {
    clearGPUFaults();
    PoclGpuTest::TearDown();
  }

  /// The dialog on the performance page with the GPU alone on device 0 and a small frame.
  std::unique_ptr<OpenOptionsDialog> openOnTheGpu() {
    auto dialog = std::make_unique<OpenOptionsDialog>(nullptr, 3);
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->m_gpuPresent);
    dialog->m_benchmark->setFrameSize(256, 256);
    dialog->gpuOnlyRB->click();
    EXPECT_TRUE(dialog->gpuDeviceCheckBox[0]->isChecked());
    return dialog;
  }
  /// Presses "Check Speed" and waits for the run's end; false when it did not end within the bound.
  bool measure(OpenOptionsDialog &dialog) {
    dialog.measureButton->click();
    EXPECT_FALSE(dialog.measureButton->isEnabled()) << "no second run while one runs";
    EXPECT_TRUE(dialog.speedProgressIcon->isVisible());
    return preferencestests::waitFor([&] { return !dialog.m_benchmarkRunner->isRunning(); }, kHangGuardMs);
  }

  uitestsupport::WindowScope scope;
  ModalRecorder boxes;
};

TEST_F(PerformancePageGpuTest, CheckSpeedMeasuresTheShownCombinationAndTellsItsSettings) {
  if (!ready())
    return;
  auto dialog = openOnTheGpu();
  ASSERT_TRUE(measure(*dialog));
  const QString text = dialog->speedResultLabel->text();
  EXPECT_TRUE(text.endsWith(QStringLiteral(" MPix/sec"))) << text.toStdString();
  const QString tip = dialog->speedResultLabel->toolTip();
  EXPECT_TRUE(tip.startsWith(QStringLiteral("Measured with following settings:\n"))) << tip.toStdString();
  EXPECT_FALSE(tip.contains(QLatin1Char('<'))) << "plain text: " << tip.toStdString();
  EXPECT_TRUE(dialog->m_benchmark->richText) << "rich text is back for the next description";
  EXPECT_TRUE(dialog->m_benchmark->currentCombination().usesGpu());
  EXPECT_EQ(dialog->m_benchmark->currentCombination().gpuSettings.useOnlyGPU, 1);
  EXPECT_FALSE(dialog->speedProgressIcon->isVisible());
  EXPECT_TRUE(dialog->measureButton->isEnabled());
  EXPECT_TRUE(dialog->optimizeButton->isEnabled());
}

TEST_F(PerformancePageGpuTest, AGpuFailureShowsTheErrorText) {
  if (!ready())
    return;
  auto dialog = openOnTheGpu();
  injectGPUFault(GPUFaultSite::launch, 1, true);
  ASSERT_TRUE(measure(*dialog));
  EXPECT_EQ(dialog->speedResultLabel->text(), QStringLiteral("GPU error occurred"));
  EXPECT_EQ(dialog->speedResultLabel->toolTip(), QStringLiteral("GPU error occurred"));
  EXPECT_TRUE(dialog->measureButton->isEnabled());
}

} // namespace
