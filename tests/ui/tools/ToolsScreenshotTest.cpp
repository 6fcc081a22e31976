// Screenshots of the profiling tools: the viewer with and without sample in both looks, the
// instructions dialog and the chart of a 1920 x 1080 desktop; the dialogs also at double density.
#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/OldProfileFiles.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/tools/BatchFixtures.h"
#include "tests/ui/tools/ToolsFixtures.h"
#include "ui/tools/BatchProfilerDialog.h"
#include "ui/tools/CalibrationTarget.h"
#include "ui/tools/CalibrationTargetDialog.h"
#include "ui/tools/ProfileConverterDialog.h"
#include "ui/tools/ProfileViewerDialog.h"
#include "ui/widgets/DPICapable.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

using namespace toolstests;

namespace {

// Renders the tools' dialogs and the chart into PNG files and requires only that each save
// succeeds; no picture is compared with a reference. The dialogs follow one path: a LookScope sets
// the look, the dialog is built and shown under it, runPostedEvents() lets queued work settle, and
// grab() renders the widget. Declaration order matters, since locals die in reverse: a dialog goes
// before the task it points to and before the look is put back.
const QString kFolder = QStringLiteral("tools");

TEST(ToolsScreenshot, ProfileViewerWithAndWithoutSampleInBothLooks) {
  for (bool dark : {false, true}) {
    LookScope look(dark);
    for (bool sample : {true, false}) {
      std::unique_ptr<ZITask> task = makeProfiledTask();
      // Flag and sample change together: 0 while the sample stays, 1 when it is dropped, both
      // before the dialog sees the task.
      task->profile->problemFlags[1] = sample ? 0 : 1;
      if (!sample)
        task->profile->dropSampleImage();
      ProfileViewerDialog dialog(nullptr, task.get());
      dialog.show();
      runPostedEvents();
      const QString name =
          QStringLiteral("profile-viewer-%1-%2.png").arg(sample ? "sample" : "no-sample", dark ? "dark" : "system");
      EXPECT_TRUE(dialog.grab().save(screenshotPath(kFolder, name))) << name.toStdString();
    }
  }
}

TEST(ToolsScreenshot, InstructionsDialogAndTheChart) {
  for (bool dark : {false, true}) {
    LookScope look(dark);
    CalibrationTargetDialog dialog(nullptr);
    dialog.show();
    runPostedEvents();
    EXPECT_EQ(dialog.windowTitle(), QLatin1String("Profiling with Calibration Target"));
    EXPECT_EQ(dialog.buttonSeparatorWidget->width(), 20);
    EXPECT_TRUE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    // Equal limits mean the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const QString name = QStringLiteral("calibration-target-dialog-%1.png").arg(dark ? "dark" : "system");
    EXPECT_TRUE(dialog.grab().save(screenshotPath(kFolder, name)));
  }
  // 1440 is 1080 x 4 / 3, a 4:3 chart as high as the desktop; it is drawn straight into an image,
  // with no window.
  QImage chart(1440, 1080, QImage::Format_RGB32);
  drawCalibrationTarget(1440, 1080, 1080, &chart);
  EXPECT_TRUE(chart.save(screenshotPath(kFolder, QStringLiteral("calibration-target-1440x1080.png"))));
}

TEST(ToolsScreenshot, BatchProfilerAndProfileConverterAfterARun) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Resolves symbolic links in the temporary path; canonicalFilePath() gives an empty string for a
  // missing folder, hence the check first.
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  // Three shots that give profiles and two that do not: the log of a batch with its errors.
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(batchtests::writeFile(root + QStringLiteral("/shots/cam%1/shot.tif").arg(i),
                                      batchtests::smallTiff(true, uint32_t(i))));
  // FF D8 is the JPEG start marker, with no image behind it. The literal is split because the b of
  // "broken" is a hex digit and would otherwise join the \xD8 escape.
  ASSERT_TRUE(batchtests::writeFile(root + "/shots/broken.jpg", std::string("\xFF\xD8") + "broken"));
  Image narrow;
  makeFlatPatchImage(narrow, 63, 100, kSampleUInt8, 120.0f, 5.0f);
  ASSERT_TRUE(batchtests::writeFile(root + "/shots/narrow.tif", batchtests::tiffOf(narrow, true)));
  ASSERT_TRUE(batchtests::writeFile(root + "/old/cam1/shot.dnp",
                                    batchtests::oldProfileWithSample(batchtests::noisyOldSample())));
  ASSERT_TRUE(batchtests::writeFile(root + "/old/broken.dnp", std::string("broken")));
  for (bool dark : {false, true}) {
    LookScope look(dark);
    // Lives outside both dialog blocks, so the check at the end of the round covers the batch run
    // and the conversion together.
    ModalRecorder recorder;
    {
      BatchProfilerDialog dialog(nullptr);
      dialog.show();
      dialog.sourceFolderEdit->setDir(root + "/shots");
      dialog.outputToSpecifiedFolderRB->click();
      dialog.outputFolderEdit->setDir(root + "/profiles");
      // Photo searches: the small shots have an area to build from.
      setCommandKeyPressedForTesting(true);
      // The key counts as pressed only during the click, so the start handler must read it before
      // click() returns.
      dialog.startButton->click();
      setCommandKeyPressedForTesting(false);
      // qWaitFor() keeps handling events while the batch runs; a null batchThread() marks its end,
      // and the time limit turns a hang into a failure.
      ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.batchThread() == nullptr; }, kHangGuardMs));
      runPostedEvents();
      const QString name = QStringLiteral("batch-profiler-finished-%1.png").arg(dark ? "dark" : "system");
      EXPECT_TRUE(dialog.grab().save(screenshotPath(kFolder, name)));
    }
    {
      ProfileConverterDialog dialog(nullptr);
      dialog.show();
      dialog.sourceProfileDirEdit->setDir(root + "/old");
      // Each look converts into its own folder, so the dark round does not meet the files of the
      // system round.
      dialog.destinationProfileDirEdit->setDir(root + (dark ? "/new-dark" : "/new"));
      dialog.onStartClicked();
      runPostedEvents();
      const QString name = QStringLiteral("profile-converter-finished-%1.png").arg(dark ? "dark" : "system");
      EXPECT_TRUE(dialog.grab().save(screenshotPath(kFolder, name)));
    }
    // Broken inputs must not open a message box in either tool.
    EXPECT_TRUE(recorder.boxes.empty());
  }
}

// Run by the double-density entry (QT_SCALE_FACTOR=2) only.
TEST(HighDensityTools, InstructionsDialogStaysFixedAfterTheIconUpdate) {
  // Stops at normal density, where the "-192" pictures would be saved at the wrong scale.
  ASSERT_TRUE(isHighDensityScreen());
  LookScope look(false);
  CalibrationTargetDialog dialog(nullptr);
  dialog.show();
  runPostedEvents();
  EXPECT_EQ(dialog.tabs->minimumSize(), QSize(460, 175));
  // Checked after the posted events: both limits must match the size the layout wants now, not an
  // earlier one.
  EXPECT_EQ(dialog.minimumSize(), dialog.sizeHint());
  EXPECT_EQ(dialog.maximumSize(), dialog.sizeHint());
  // grab() renders in device pixels, so at scale factor 2 the picture is twice the dialog's width
  // and height.
  EXPECT_TRUE(dialog.grab().save(screenshotPath(kFolder, QStringLiteral("calibration-target-dialog-system-192.png"))));

  std::unique_ptr<ZITask> task = makeProfiledTask();
  ProfileViewerDialog viewer(nullptr, task.get());
  viewer.show();
  runPostedEvents();
  EXPECT_EQ(viewer.minimumSize(), viewer.maximumSize());
  EXPECT_TRUE(viewer.grab().save(screenshotPath(kFolder, QStringLiteral("profile-viewer-sample-system-192.png"))));
}

TEST(HighDensityTools, BatchProfilerAndProfileConverterAtOpening) {
  ASSERT_TRUE(isHighDensityScreen());
  LookScope look(false);
  BatchProfilerDialog batch(nullptr);
  batch.show();
  runPostedEvents();
  EXPECT_TRUE(batch.grab().save(screenshotPath(kFolder, QStringLiteral("batch-profiler-idle-system-192.png"))));
  ProfileConverterDialog converter(nullptr);
  converter.show();
  runPostedEvents();
  // A window smaller than its layout's minimum would cut off or squeeze its contents.
  EXPECT_GE(converter.width(), converter.minimumSizeHint().width());
  EXPECT_GE(converter.height(), converter.minimumSizeHint().height());
  EXPECT_TRUE(converter.grab().save(screenshotPath(kFolder, QStringLiteral("profile-converter-idle-system-192.png"))));
}

} // namespace
