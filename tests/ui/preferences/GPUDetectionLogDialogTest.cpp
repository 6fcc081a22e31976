// "GPU Troubleshooting": the detection report shown, the switches read and written at "Close" with the
// restart note against the values of the first opening, and Escape writing nothing.
#include "ui/preferences/GPUDetectionLogDialog.h"

#include "engine/gpu/GPUErrors.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/preferences/PreferencesDialogsFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QString kRestartNote =
    QStringLiteral("The changes will become effective after restart of Zolt Image and host application.");

/// Every test starts from a store without the switches, as the first opening of the process did (both on),
/// and from an empty detection report: other tests of the binary leave their scripted GPU layer's in it.
class GPUDetectionLogDialogTest : public testing::Test {
protected:
  void SetUp() override { gpuDetectionLog.clear(); }
  void TearDown() override { gpuDetectionLog.clear(); }

  static void close(GPUDetectionLogDialog &dialog) {
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 1);
    QAbstractButton *button = buttons->buttons().first();
    EXPECT_EQ(button->text(), QStringLiteral("Close"));
    EXPECT_EQ(buttons->buttonRole(button), QDialogButtonBox::AcceptRole);
    button->click();
  }

  preferencestests::SettingsScope settings;
  ModalRecorder recorder;
};

TEST_F(GPUDetectionLogDialogTest, CloseUntouchedWritesBothSwitchesUnchangedAndShowsNothing) {
  gpuDetectionLog.append("OpenCL: 1 platform\nDevice 0: pocl-cpu\n");
  GPUDetectionLogDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("GPU Troubleshooting"));
  EXPECT_EQ(dialog.size(), QSize(650, 400));
  EXPECT_TRUE(dialog.logEdit()->isReadOnly());
  EXPECT_EQ(dialog.logEdit()->toPlainText(), QStringLiteral("OpenCL: 1 platform\nDevice 0: pocl-cpu\n"));
  EXPECT_TRUE(dialog.cudaCheckBox()->isChecked());
  EXPECT_TRUE(dialog.openCLCheckBox()->isChecked());
  EXPECT_FALSE(settings.store().contains(QStringLiteral("EnableCUDASupport")));

  close(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(recorder.boxes.empty());
  ASSERT_TRUE(settings.store().contains(QStringLiteral("EnableCUDASupport")));
  ASSERT_TRUE(settings.store().contains(QStringLiteral("EnableOpenCLSupport")));
  EXPECT_TRUE(isCUDASupportEnabled(&settings.store()));
  EXPECT_TRUE(isOpenCLSupportEnabled(&settings.store()));
}

TEST_F(GPUDetectionLogDialogTest, TheRestartNoteComparesWithTheFirstOpeningOfTheProcess) {
  {
    GPUDetectionLogDialog dialog(nullptr);
    dialog.cudaCheckBox()->click();
    close(dialog);
  }
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("Information"));
  EXPECT_EQ(recorder.boxes[0].message, kRestartNote);
  EXPECT_FALSE(isCUDASupportEnabled(&settings.store()));
  EXPECT_TRUE(isOpenCLSupportEnabled(&settings.store()));

  {
    // The stored value is shown; switching it back matches the start-up value again: no note.
    GPUDetectionLogDialog dialog(nullptr);
    EXPECT_FALSE(dialog.cudaCheckBox()->isChecked());
    dialog.cudaCheckBox()->click();
    close(dialog);
  }
  EXPECT_EQ(recorder.boxes.size(), 1u);
  EXPECT_TRUE(isCUDASupportEnabled(&settings.store()));

  {
    // The AMD switch alone differs as well.
    GPUDetectionLogDialog dialog(nullptr);
    dialog.openCLCheckBox()->click();
    close(dialog);
  }
  ASSERT_EQ(recorder.boxes.size(), 2u);
  EXPECT_EQ(recorder.boxes[1].message, kRestartNote);
  EXPECT_FALSE(isOpenCLSupportEnabled(&settings.store()));
}

TEST_F(GPUDetectionLogDialogTest, EscapeWritesNothingAndAnEmptyLogShowsAnEmptyArea) {
  gpuDetectionLog.clear();
  GPUDetectionLogDialog dialog(nullptr);
  EXPECT_TRUE(dialog.logEdit()->toPlainText().isEmpty());
  dialog.show();
  dialog.cudaCheckBox()->click();
  dialog.openCLCheckBox()->click();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_TRUE(settings.store().allKeys().isEmpty());
}

} // namespace
