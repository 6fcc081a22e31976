// ZITask: construction, the source image, gamma, the pending selection and the meta types.
#include "task/ZITask.h"

#include "task/FreqImage.h"
#include "tests/task/ZITaskFixtures.h"

#include <QDir>
#include <QMetaType>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

class ZITaskSource : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString write(const char *name, const std::string &bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    // EXPECT is used because this function returns a value; ASSERT works only in functions
    // returning void.
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
};

TEST(ZITask, ConstructionState) {
  ZITask task;
  EXPECT_EQ(task.profileFileName, "Custom profile");
  EXPECT_FALSE(task.profileModified);
  EXPECT_EQ(task.variantCount, 1);
  EXPECT_EQ(task.currentVariantIndex, 0);
  EXPECT_EQ(task.previousVariantIndex, -1);
  EXPECT_EQ(task.currentVariant, &task.variants[0]);
  // The engine refers to the profile and the variant record owned by the task, so it sees later
  // edits without being told to copy them.
  EXPECT_EQ(task.engine->profile, task.profile.get());
  EXPECT_EQ(task.engine->filterParameters, &task.variants[0].params());
  EXPECT_EQ(task.engine->baseTable, &baseChannelSettings);
  EXPECT_EQ(task.frames[ZITask::kSourceFrameSlot], task.source.get());
  // Apart from the source slot, the frame slots start out null, so code reading a slot has to
  // expect that.
  for (int k = 0; k < ZITask::kFrameSlots; ++k) {
    if (k != ZITask::kSourceFrameSlot) {
      EXPECT_EQ(task.frames[k], nullptr);
    }
  }
  EXPECT_EQ(task.currentFrameIndex, 5);
  EXPECT_TRUE(task.threadIdle);
  EXPECT_EQ(task.thread, nullptr);
  EXPECT_FALSE(task.progressTimer.isActive());
  ASSERT_NE(task.freqImage, nullptr);
  EXPECT_EQ(task.pendingSelection, QRect(0, 0, 0, 0));
  // QRect computes right as left + width - 1, so an empty selection at 0 has its right edge at -1.
  EXPECT_EQ(task.pendingSelection.right(), -1);
  EXPECT_EQ(task.profileMode, 4);
  EXPECT_EQ(task.presetMode, 3);
  EXPECT_EQ(task.profile->colorMode, 1);
  EXPECT_EQ(task.currentFunction(), 0);
  EXPECT_FLOAT_EQ(task.profilingProgress(), 0.0f);
  EXPECT_FALSE(task.isProfiling());
  EXPECT_FALSE(task.isBuildingProfile());
}

TEST(ZITask, OptionsChooseColourModelAndOutputType) {
  OptionsScope scope;
  scope.options.m_defaultColorModel = 2;
  // The index is the option value. Choice 2 depends on the source: a new task without an image
  // gets 8-bit here, while a loaded 16-bit file gives 16-bit output.
  const int expected[] = {kSampleUInt8, kSampleUInt16, kSampleUInt8, kSampleFloat};
  for (int choice = 0; choice < 4; ++choice) {
    SCOPED_TRACE(choice);
    scope.options.m_outputSampleType = choice;
    // The task is made after the options are set, because it takes both values over while being
    // constructed.
    ZITask task;
    EXPECT_EQ(task.profile->colorMode, 2);
    EXPECT_EQ(task.outputSampleType, expected[choice]);
  }
}

TEST(ZITask, MetaTypesAreRegistered) {
  // The task is constructed before the lookups, so registrations made during construction are in
  // place.
  ZITask task;
  for (const char *name : {"Bool", "Uint32", "FindFlatAreaError", "ZITask*", "ZEThread::Funcs"}) {
    SCOPED_TRACE(name);
    // Qt needs these names at run time to carry the types through queued connections; an
    // unregistered name gives UnknownType.
    EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType));
  }
  // The signals and slots carry their normalised signatures.
  const QMetaObject *meta = task.metaObject();
  // indexOfMethod compares text, so the signatures must be in Qt's normalised form, without
  // spaces. It returns -1 for an unknown one, which is why 0 already counts as found.
  for (const char *signature :
       {"profileChanged(ZITask*,Bool,Bool,Bool,Bool,Bool)", "presetChanged(ZITask*,Bool,Bool,Bool,Bool)",
        "finishedFindBuildAndTune(FindFlatAreaError,QRect,Bool&)", "beforeThreadTerminated(ZEThread::Funcs)",
        "presetVariantActivated(ZITask*,int,int)", "taskProgressUpdated(ZITask*)", "gammaChanged()",
        "FinishBuildProfile()", "FinishSmartProfile()", "FinishFilterAll()"}) {
    SCOPED_TRACE(signature);
    EXPECT_GE(meta->indexOfMethod(signature), 0);
  }
}

TEST_F(ZITaskSource, NewTaskHasNoSourceName) {
  ZITask task;
  EXPECT_EQ(task.sourceName(false), "n/a");
  EXPECT_EQ(task.sourceName(true), "n/a");
}

TEST_F(ZITaskSource, LoadGivesNamesOutputFileAndType) {
  OptionsScope scope;
  const QString path = write("scene.shot.tif", makeRgb16Tiff(12, 8));
  const QString outFolder = dir.filePath("out");
  struct Case {
    int choice;
    bool useOutputFolder;
    int fileType;
    QString suffix;
    QString expectedFile;
    SampleType expectedType;
  };
  // The file type selects the extension: 2 gives jpg, 3 tif and 4 png. Only the last extension of
  // the source is replaced, so "scene.shot" stays whole, and the suffix goes in front of the new
  // one. The output folder counts only when its switch is on, as in the third case, where choice 2
  // also follows the 16-bit source.
  const Case cases[] = {
      {0, false, 2, "", dir.filePath("scene.shot.jpg"), kSampleUInt8},
      {1, false, 3, "", dir.filePath("scene.shot.tif"), kSampleUInt16},
      {2, true, 2, "", QDir(outFolder).filePath("scene.shot.jpg"), kSampleUInt16},
      {3, false, 4, "_nr", dir.filePath("scene.shot_nr.png"), kSampleFloat},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.choice);
    scope.options.m_outputSampleType = c.choice;
    scope.options.m_useOutputFolder = c.useOutputFolder;
    scope.options.m_outputFolder = outFolder;
    scope.options.m_outputFileType = c.fileType;
    scope.options.m_outputFileSuffix = c.suffix;
    ZITask task;
    const ImageIOResult result = task.loadSourceImage(path, false);
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(task.sourceName(false), "scene.shot.tif");
    EXPECT_EQ(task.sourceName(true), path);
    EXPECT_EQ(task.output.fileName(), c.expectedFile);
    EXPECT_EQ(task.outputSampleType, c.expectedType);
    EXPECT_FALSE(task.sourceFileStamp().isCleared());
    // The stamp must equal one taken freshly from the path, which lets a later comparison detect a
    // changed file.
    EXPECT_EQ(task.sourceFileStamp(), FileStamp::fromPath(path));
    EXPECT_TRUE(task.source->hasPixels);
    EXPECT_TRUE(task.thumbnail.image().hasPixels);
  }
}

TEST_F(ZITaskSource, InfoOnlyLoadKeepsNameWithoutPixels) {
  ZITask task;
  const QString path = write("info.tif", makeRgb16Tiff(12, 8));
  ASSERT_EQ(task.loadSourceImage(path, true).code, 0);
  // Reading the information alone still fills in the size but allocates no pixels, so code after
  // such a load must check hasPixels first.
  EXPECT_FALSE(task.source->hasPixels);
  EXPECT_EQ(task.source->width, 12);
  EXPECT_EQ(task.sourceName(false), "info.tif");
  // The output name comes from the path, so it is there even without pixels.
  EXPECT_EQ(task.output.fileName(), dir.filePath("info.jpg"));
  EXPECT_FALSE(task.thumbnail.image().hasPixels);
}

TEST_F(ZITaskSource, FailedLoadAfterGoodOneEmptiesEverything) {
  ZITask task;
  const QString good = write("good.tif", makeRgb16Tiff(12, 8));
  const QString bad = write("bad.tif", "II*\0garbage");
  ASSERT_EQ(task.loadSourceImage(good, false).code, 0);
  ASSERT_TRUE(task.thumbnail.image().hasPixels);
  struct Case {
    QString path;
    int code;
  };
  // A code of -1 here means any non-zero result, as the exact code for an unreadable file is not
  // fixed; the missing file must give its own code.
  for (const Case &c : {Case{dir.filePath("missing.tif"), kImageNoFile}, Case{bad, -1}}) {
    SCOPED_TRACE(c.path.toStdString());
    // The good image is loaded again for each case, so the empty state below comes from this
    // failed load and not from the one before.
    ASSERT_EQ(task.loadSourceImage(good, false).code, 0);
    const ImageIOResult result = task.loadSourceImage(c.path, false);
    if (c.code >= 0)
      EXPECT_EQ(result.code, c.code);
    else
      EXPECT_NE(result.code, 0);
    EXPECT_TRUE(task.sourceFileName.isEmpty());
    EXPECT_EQ(task.sourceName(false), "n/a");
    EXPECT_TRUE(task.sourceFileStamp().isCleared());
    EXPECT_FALSE(task.source->hasPixels);
    EXPECT_FALSE(task.thumbnail.image().hasPixels);
    // The thumbnail request is cleared as well, so no stamp of the former image stays behind.
    EXPECT_TRUE(task.thumbnail.requestedStamp().isCleared());
  }
}

TEST_F(ZITaskSource, ReleaseDropsTheRenderedOutput) {
  ZITask task;
  ASSERT_EQ(task.loadSourceImage(write("r.tif", makeRgb16Tiff(12, 8)), false).code, 0);
  ASSERT_FALSE(task.output.fileName().isEmpty());
  task.releaseSourceImage();
  EXPECT_TRUE(task.output.fileName().isEmpty());
  // After the release the task answers like a new one, with "n/a" even when the full path is asked
  // for.
  EXPECT_EQ(task.sourceName(true), "n/a");
  // With no source there is nothing to compute from, so the request returns null and callers have
  // to expect that.
  EXPECT_EQ(task.freqImage->freqImage(FreqImage::ChannelY, FreqImage::PageMode), nullptr);
}

TEST(ZITaskGamma, IntegerSourcesAreLeftAlone) {
  for (SampleType type : {kSampleUInt8, kSampleUInt16}) {
    SCOPED_TRACE(int(type));
    ZITask task;
    TaskSignalLog log(task);
    ASSERT_TRUE(task.source->allocate(4, 2, type, false, false, false));
    // 4 x 2 gives 8 samples, multiplied by the bytes per sample so that the 16-bit plane is filled
    // to its end too.
    std::memset(task.source->planes[0], 0x40, size_t(8 * task.source->bytesPerSample));
    const uint32_t stamp = task.source->contentStamp;
    // Both directions are tried, and neither may touch the pixels, the mode or the stamp, nor send
    // a signal.
    task.setGamma(1);
    task.setGamma(0);
    EXPECT_EQ(task.source->gammaMode, 0);
    EXPECT_EQ(task.source->contentStamp, stamp);
    EXPECT_EQ(task.source->planes[0][0], 0x40);
    EXPECT_TRUE(log.names.empty());
  }
}

TEST(ZITaskGamma, FloatSourceConvertsOnceEachWay) {
  ZITask task;
  TaskSignalLog log(task);
  ASSERT_TRUE(task.source->allocate(4, 1, kSampleFloat, false, false, false));
  // The values cover the fixed points 255 and 0, an ordinary value and a negative one. Conversion
  // squares relative to 255 and keeps the sign: 100 becomes 100 * 100 / 255, about 39.2, and -30
  // becomes about -3.53.
  const float values[4] = {255.0f, 100.0f, -30.0f, 0.0f};
  for (int p = 0; p < 3; ++p)
    std::memcpy(task.source->planes[p], values, sizeof values);
  auto sample = [&](int p, int i) { return reinterpret_cast<const float *>(task.source->planes[p])[i]; };

  task.setGamma(1);
  // The argument and the stored mode are different scales: 1 is passed in and 2 is stored.
  EXPECT_EQ(task.source->gammaMode, 2);
  EXPECT_EQ(log.take(), (Names{"gamma"}));
  for (int p = 0; p < 3; ++p) {
    EXPECT_FLOAT_EQ(sample(p, 0), 255.0f);
    EXPECT_FLOAT_EQ(sample(p, 1), 100.0f * 100.0f / 255.0f);
    EXPECT_FLOAT_EQ(sample(p, 2), -900.0f / 255.0f);
    EXPECT_FLOAT_EQ(sample(p, 3), 0.0f);
  }
  // Converting again would turn 39.2 into about 6.03, so a repeated call must leave the pixels
  // alone and stay silent.
  task.setGamma(1); // already linear
  EXPECT_FLOAT_EQ(sample(0, 1), 100.0f * 100.0f / 255.0f);
  EXPECT_TRUE(log.take().empty());

  // The way back takes the root, so 39.2 returns to 100 apart from float rounding, hence the small
  // tolerance below.
  task.setGamma(0);
  EXPECT_EQ(task.source->gammaMode, 0);
  EXPECT_EQ(log.take(), (Names{"gamma"}));
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(sample(p, i), values[i], 1e-3f);
  task.setGamma(0);
  EXPECT_TRUE(log.take().empty());
}

TEST(ZITask, OutputSampleTypeChangeDropsTheOutputOnlyWhenItDiffers) {
  ZITask task;
  // The field is set directly, so the first call passes the type already in place and the second a
  // different one.
  task.outputSampleType = kSampleUInt16;
  int changes = 0;
  QObject::connect(&task.output, &OutputImage::notSavedChanged, [&] { ++changes; });
  task.setOutputSampleType(kSampleUInt16);
  EXPECT_EQ(task.outputSampleType, kSampleUInt16);
  task.setOutputSampleType(kSampleFloat);
  EXPECT_EQ(task.outputSampleType, kSampleFloat);
  EXPECT_EQ(changes, 0); // nothing rendered yet, so nothing to announce
}

TEST(ZITask, PendingSelectionIsTakenOnce) {
  ZITask task;
  // This QRect constructor takes both corners as inside the rectangle, so right is 20 and the
  // width is 18.
  task.setPendingSelection(QRect(QPoint(3, 4), QPoint(20, 30)), true);
  QRect rect;
  bool flag = false;
  EXPECT_TRUE(task.takePendingSelection(rect, flag));
  EXPECT_EQ(rect, QRect(QPoint(3, 4), QPoint(20, 30)));
  EXPECT_TRUE(flag);
  // The second take finds nothing and returns false, yet it still overwrites both arguments: the
  // rectangle becomes empty and the flag false, so no value from the first take lingers.
  EXPECT_FALSE(task.takePendingSelection(rect, flag));
  EXPECT_EQ(rect.left(), 0);
  EXPECT_EQ(rect.top(), 0);
  EXPECT_EQ(rect.right(), -1);
  EXPECT_EQ(rect.bottom(), -1);
  EXPECT_FALSE(flag);
}

} // namespace
