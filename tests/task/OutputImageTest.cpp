// OutputImage: real engine renders, stale results, save parameters and the order of its signals.
#include "task/OutputImage.h"

#include "engine/operations/FilterRuns.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The profile is adjusted in the constructor, before a test can start a render with this engine.
struct EngineFixture : EngineWithOwnProfile {
  EngineFixture() { profile->colorMode = 0; }
};

/// Records the signals of one OutputImage in arrival order.
struct SignalLog {
  // The lambdas keep a pointer to this log and the connections have no context object to end them.
  // The log must therefore stay at its address, uncopied, and the OutputImage must not emit once
  // the log is gone.
  explicit SignalLog(OutputImage &out) {
    QObject::connect(&out, &OutputImage::beforeImageChanged, [this] { names.push_back("before"); });
    QObject::connect(&out, &OutputImage::imageChanged, [this] { names.push_back("image"); });
    QObject::connect(&out, &OutputImage::notSavedChanged, [this] { names.push_back("notSaved"); });
    QObject::connect(&out, &OutputImage::saveParamsChanged, [this] { names.push_back("params"); });
  }
  // Swapping with an empty vector hands over the names and clears the log in one step, so each
  // check sees just the signals since the previous call.
  std::vector<std::string> take() {
    std::vector<std::string> r;
    r.swap(names);
    return r;
  }
  std::vector<std::string> names;
};

using Names = std::vector<std::string>;

/// A rendered 96 x 64 output (32-bit float) of the real engine.
void renderSmall(OutputImage &out, EngineFixture &f) {
  // A failed assertion returns from this helper alone; the calling test runs on. Tests create
  // their SignalLog after this call to keep the signals of this render out of their expectations.
  ImageIO source;
  makeSyntheticImage(source, 96, 64, kSampleUInt16, false, false);
  ASSERT_TRUE(out.render(*f.engine, source, kSampleFloat));
}

TEST(OutputImage, RenderGivesTheSourceSizeInTheRequestedType) {
  // The source stays 16-bit in all three rounds, so two of them need a conversion of the sample
  // type.
  for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
    SCOPED_TRACE(static_cast<int>(type));
    EngineFixture f;
    ImageIO source;
    makeSyntheticImage(source, 96, 64, kSampleUInt16, false, false);
    // Resolution is not pixel data; setting it here checks that the render carries it from source
    // to result.
    source.resolutionX = 300.0f;
    OutputImage out;
    SignalLog log(out);
    ASSERT_TRUE(out.render(*f.engine, source, type));
    EXPECT_TRUE(out.image().hasPixels);
    EXPECT_EQ(out.image().width, 96);
    EXPECT_EQ(out.image().height, 64);
    EXPECT_EQ(out.image().sampleType, type);
    EXPECT_FLOAT_EQ(out.image().resolutionX, 300.0f);
    EXPECT_TRUE(out.isRendered());
    EXPECT_TRUE(out.isNotSaved());
    // The not saved flag goes from false to true, and its signal comes after the image signals.
    EXPECT_EQ(log.take(), (Names{"before", "image", "notSaved"}));
    // A second render keeps not saved set, so that signal stays away.
    ASSERT_TRUE(out.render(*f.engine, source, type));
    EXPECT_EQ(log.take(), (Names{"before", "image"}));
  }
}

TEST(OutputImage, StoppedRenderLeavesNoImageAndStillReportsIt) {
  EngineFixture f;
  OutputImage out;
  // A finished render first gives the stopped one something to lose. It sets the not saved flag,
  // and the notSaved signal expected at the end reports that flag falling back to false.
  renderSmall(out, f);
  ImageIO big;
  makeSyntheticImage(big, 2048, 1536, kSampleUInt16, false, false);
  SignalLog log(out);
  // Starts as true and lives outside the block, so a false value can come only from the render,
  // and it can still be checked after the stop object is gone.
  bool ok = true;
  {
    // The block limits the life of the stop object to this one render.
    StopAtProgress stop(*f.engine, 0.0f);
    ok = out.render(*f.engine, big, kSampleUInt16);
  }
  EXPECT_FALSE(ok);
  EXPECT_FALSE(out.image().hasPixels);
  EXPECT_FALSE(out.isRendered());
  EXPECT_FALSE(out.isNotSaved());
  EXPECT_TRUE(out.savedFileStamp().isCleared());
  EXPECT_EQ(log.take(), (Names{"before", "image", "notSaved"}));
}

TEST(OutputImage, FilterParameterChangeKeepsOnlyBackgroundProfileChanges) {
  // `background` is the argument passed on, while `keeps` is the shared expectation for the image,
  // the rendered flag and the not saved flag: they survive together or go together.
  struct Case {
    bool background;
    bool keeps;
    Names expected;
  };
  const Case cases[] = {
      {true, true, {}},
      {false, false, {"before", "image", "notSaved"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.background);
    EngineFixture f;
    OutputImage out;
    renderSmall(out, f);
    // Created after the render, so a kept image must leave the log empty.
    SignalLog log(out);
    out.onFilterParamsChanged(Bool(c.background));
    EXPECT_EQ(out.image().hasPixels, c.keeps);
    EXPECT_EQ(out.isRendered(), c.keeps);
    EXPECT_EQ(out.isNotSaved(), c.keeps);
    EXPECT_EQ(log.take(), c.expected);
  }
  // Without an image only the flags change; nothing to report.
  OutputImage empty;
  SignalLog log(empty);
  empty.onFilterParamsChanged(Bool(false));
  EXPECT_TRUE(log.take().empty());
}

TEST(OutputImage, SaveParamsMarkNotSavedWhenTheyOrTheSavedFileChange) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("out.tif"));
  const QString other = dir.filePath(QStringLiteral("other.tif"));
  enum Action { kNone, kDeleteFile, kRewriteFile };
  // One change made after a save: `action` alters the file on disk, `params` is what setSaveParams
  // then receives. The two are tested separately, so each row shows which of them sets the flag.
  struct Case {
    const char *name;
    OutputSaveParams params;
    Action action;
    bool notSaved;
    Names expected;
  };
  // All Set flags are off, so this record asks for no change and leaves the state of the saved
  // file as the sole possible reason for a signal.
  OutputSaveParams none;
  OutputSaveParams sameName;
  sameName.fileName = path;
  sameName.fileNameSet = true;
  // Copied from sameName to inherit fileNameSet; without that flag the other name would not be
  // taken over.
  OutputSaveParams newName = sameName;
  newName.fileName = other;
  OutputSaveParams newA;
  newA.parameterA = 7;
  newA.parameterASet = true;
  // The value is given without its Set flag, so it must be ignored and parameterB must stay 0.
  OutputSaveParams unflaggedB;
  unflaggedB.parameterB = 9;
  const Case cases[] = {
      {"nothing changed", none, kNone, false, {}},
      {"same name", sameName, kNone, false, {}},
      {"file deleted", none, kDeleteFile, true, {"notSaved"}},
      {"file rewritten", none, kRewriteFile, true, {"notSaved"}},
      {"new name", newName, kNone, true, {"notSaved", "params"}},
      {"new parameter A", newA, kNone, true, {"notSaved", "params"}},
      {"unflagged B ignored", unflaggedB, kNone, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Written anew for each case, since an earlier one may have deleted or lengthened it. The
      // block closes the file, so its five bytes are written out before markSaved looks at it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("saved");
    }
    EngineFixture f;
    OutputImage out;
    renderSmall(out, f);
    // The name must be set before markSaved, because the stamp is taken from the file of that
    // name. Both calls precede the log, which keeps their signals out of it.
    out.setSaveParams(sameName);
    out.markSaved();
    ASSERT_FALSE(out.isNotSaved());
    ASSERT_FALSE(out.savedFileStamp().isCleared());
    if (c.action == kDeleteFile) {
      ASSERT_TRUE(QFile::remove(path));
    }
    if (c.action == kRewriteFile) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // 19 bytes replace 5, so the file differs in size even if both writes fall into the same
      // tick of the file clock.
      file.write("saved again, longer");
    }
    SignalLog log(out);
    // The result is true in each case, including those where nothing changes, so it does not tell
    // whether something was marked.
    EXPECT_TRUE(out.setSaveParams(c.params));
    EXPECT_EQ(out.isNotSaved(), c.notSaved);
    EXPECT_EQ(out.parameterB(), 0);
    EXPECT_EQ(log.take(), c.expected);
  }
}

TEST(OutputImage, WithoutAnImageSaveParamsOnlyChangeParameters) {
  OutputImage out;
  SignalLog log(out);
  OutputSaveParams p;
  // With no image there is nothing to save, so a name whose file does not exist must not raise the
  // not saved flag.
  p.fileName = QStringLiteral("/nonexistent/x.tif");
  p.fileNameSet = true;
  p.parameterB = 3;
  p.parameterBSet = true;
  out.setSaveParams(p);
  EXPECT_EQ(out.fileName(), p.fileName);
  EXPECT_EQ(out.parameterB(), 3);
  EXPECT_FALSE(out.isNotSaved());
  EXPECT_EQ(log.take(), (Names{"params"}));
  // The same values a second time change nothing and so must stay silent.
  out.setSaveParams(p);
  EXPECT_TRUE(log.take().empty());
}

TEST(OutputImage, ResetAndSourceChangeEmptyEverythingInOrder) {
  OutputSaveParams named;
  named.fileName = QStringLiteral("/nonexistent/x.tif");
  named.fileNameSet = true;
  OutputSaveParams paramOnly;
  paramOnly.parameterA = 5;
  paramOnly.parameterASet = true;
  // `expectA` is where the two calls differ: parameter A goes from 5 to 0 on a reset but stays 5
  // on a source change. The params signal follows actual changes, so the source change with no
  // file name to clear emits nothing.
  struct Case {
    const char *name;
    bool render;
    OutputSaveParams params;
    bool reset; // else onSrcImageChanged
    Names expected;
    int expectA;
  };
  const Case cases[] = {
      {"reset rendered and named", true, named, true, {"before", "image", "notSaved", "params"}, 0},
      {"reset parameter only", false, paramOnly, true, {"params"}, 0},
      {"reset nothing", false, OutputSaveParams(), true, {}, 0},
      {"source rendered and named", true, named, false, {"before", "image", "notSaved", "params"}, 0},
      // A new source keeps the integer parameters; only the file name goes.
      {"source parameter only", false, paramOnly, false, {}, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    OutputImage out;
    // Parameters go in before the render and the log comes after both, so the log holds nothing
    // but the signals of the call under test.
    out.setSaveParams(c.params);
    if (c.render)
      renderSmall(out, f);
    SignalLog log(out);
    if (c.reset)
      out.reset();
    else
      out.onSrcImageChanged();
    EXPECT_EQ(log.take(), c.expected);
    EXPECT_FALSE(out.image().hasPixels);
    EXPECT_FALSE(out.isRendered());
    EXPECT_FALSE(out.isNotSaved());
    EXPECT_TRUE(out.fileName().isEmpty());
    EXPECT_EQ(out.parameterA(), c.expectA);
    EXPECT_TRUE(out.savedFileStamp().isCleared());
  }
}

} // namespace
