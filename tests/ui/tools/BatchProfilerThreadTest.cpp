// The batch profiler's thread: the fixture tree's log, names and folders, the stops, and the engine's
// failures through the scripted engine.
#include "ui/tools/BatchProfilerThread.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/ui/tools/BatchFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace batchtests;

namespace {

// The thread sanitizer tree keeps the cases whose threads matter; the real engine's runs over the whole
// fixture tree take minutes there.
#ifdef ZI_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-thread result: run in the other trees"
#else
#define SKIP_UNDER_TSAN() static_cast<void>(0)
#endif

const QString kCancelled = QStringLiteral("Batch processing cancelled");
const QString kFinished = QStringLiteral("Building finished");
const QString kNotBuilt = QStringLiteral("Zolt Image could not build a profile from this image. Profile is not built.");
const QString kSmallArea =
    QStringLiteral("Zolt Image could only find a small uniform area automatically.\nProfile quality may be low.");

/// The lines of one image that is built and saved, after its path.
std::vector<LogLine> savedImageLines(const QString &path, const QString &warning) {
  std::vector<LogLine> lines = {{1, QDir::toNativeSeparators(path)}, {1, "Loading image"}, {1, "Profiling started"}};
  if (!warning.isEmpty())
    lines.push_back({2, warning});
  lines.push_back({1, "Profile is ready"});
  lines.push_back({1, "Profile saved"});
  return lines;
}

void append(std::vector<LogLine> &to, const std::vector<LogLine> &lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

/// The ".dnp" files below `folder`.
QStringList profilesBelow(const QString &folder) {
  return filesBelow(folder).filter(QRegularExpression(QStringLiteral("\\.dnp$")));
}

/// The one name of `names` that matches `pattern` whole; empty when none or several.
QString onlyMatch(const QStringList &names, const QString &pattern) {
  const QStringList found = names.filter(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")));
  return found.size() == 1 ? found.first() : QString();
}

const QString kJpegBase = QStringLiteral("Cam 5 \\(ISO400; 1by125s; Q\\d{3}\\)");
const QString kTiffBase = QStringLiteral("Cam 5 \\(ISO400; Uncompressed; 400x300; 1by125s; Q\\d{3}\\)");

class BatchTree : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_source.isValid());
    ASSERT_TRUE(m_output.isValid());
    m_root = QFileInfo(m_source.path()).canonicalFilePath();
    ASSERT_TRUE(writeTree(m_root, batchTree()));
  }
  QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

  QTemporaryDir m_source;
  QTemporaryDir m_output;
  QString m_root;
};

TEST_F(BatchTree, LogNamesAndProgressBesideTheImages) {
  SKIP_UNDER_TSAN();
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  runToEnd(thread);

  std::vector<LogLine> want = {{0, "Batch profiling started"}};
  append(want, savedImageLines(at("a.jpg"), kSmallArea));
  want.push_back({1, ""});
  append(want, savedImageLines(at("b.tif"), kSmallArea));
  append(want, {{1, ""},
                {1, QDir::toNativeSeparators(at("corrupt.jpg"))},
                {1, "Loading image"},
                {3, "Specified file could not be read as JPEG."},
                {1, ""}});
  append(want, savedImageLines(at("d.tif"), kSmallArea));
  want.push_back({1, ""});
  append(want, savedImageLines(at("flat.tif"), kSmallArea));
  append(want, {{1, ""},
                {1, QDir::toNativeSeparators(at("narrow.tif"))},
                {1, "Loading image"},
                {3, "Image is too small to find a uniform area automatically.\nPlease prepare a larger photo or scan."},
                {1, ""},
                {1, QDir::toNativeSeparators(at("p.png"))},
                {1, "Loading image"},
                {3, "Specified file could not be read as PNG."},
                {1, ""}});
  append(want, savedImageLines(at("s1/s2/c.tif"), QString()));
  want.push_back({1, ""});
  append(want, savedImageLines(at("scene.tif"),
                               "Zolt Image cannot automatically find a uniform area.\nProfile quality may be low."));
  append(want, {{1, ""},
                {1, QDir::toNativeSeparators(at("texture.tif"))},
                {1, "Loading image"},
                {1, "Profiling started"},
                {3, "Zolt Image cannot automatically find a uniform area. Profile is not built."},
                {0, kFinished}});
  EXPECT_EQ(recorder.lines, want);
  EXPECT_EQ(recorder.progress, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

  // b.tif and d.tif share pixels and EXIF, so the second takes the long form; no EXIF names by the file.
  const QStringList first = profilesBelow(m_root);
  const QString jpeg = onlyMatch(first, kJpegBase + "\\.dnp");
  const QStringList tiffFirst = first.filter(QRegularExpression("^" + kTiffBase + "\\.dnp$"));
  ASSERT_FALSE(jpeg.isEmpty()) << first.join(", ").toStdString();
  ASSERT_FALSE(tiffFirst.isEmpty()) << first.join(", ").toStdString();
  QString shared;
  for (const QString &name : tiffFirst)
    if (first.contains(name.chopped(4) + ".d.tif.dnp"))
      shared = name.chopped(4);
  ASSERT_FALSE(shared.isEmpty()) << first.join(", ").toStdString();
  EXPECT_TRUE(first.contains("flat.tif.dnp"));
  EXPECT_FALSE(onlyMatch(first, "s1/s2/Cam 5 \\(ISO400; Uncompressed; 720x540; 1by125s; Q\\d{3}\\)\\.dnp").isEmpty());
  EXPECT_EQ(first.size(), 6) << first.join(", ").toStdString();

  // A second run finds every first form taken; the first run's files stay as they were.
  QFile jpegFile(at(jpeg));
  ASSERT_TRUE(jpegFile.open(QIODevice::ReadOnly));
  const QByteArray jpegBytes = jpegFile.readAll();
  jpegFile.close();
  // Only the images that name their profiles by EXIF matter here; the others would only cost time.
  for (const char *name : {"corrupt.jpg", "narrow.tif", "p.png", "s1/s2/c.tif", "scene.tif", "texture.tif"})
    ASSERT_TRUE(QFile::remove(at(name)));
  BatchProfilerThread again(nullptr, m_root, true, QString());
  runToEnd(again);
  const QStringList second = profilesBelow(m_root);
  EXPECT_TRUE(second.contains(jpeg.chopped(4) + ".a.jpg.dnp"));
  EXPECT_TRUE(second.contains(shared + ".b.tif.dnp"));
  EXPECT_TRUE(second.contains(shared + ".d.tif.dnp"));
  EXPECT_EQ(second.size(), first.size() + 2) << second.join(", ").toStdString(); // a and b; d and flat overwrite
  ASSERT_TRUE(jpegFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(jpegFile.readAll(), jpegBytes);
}

TEST_F(BatchTree, TheOutputTreeMirrorsTheSourceTree) {
  SKIP_UNDER_TSAN();
  // One trailing "/" of the output folder is dropped.
  BatchProfilerThread thread(nullptr, m_root, false, m_output.path() + "/");
  runToEnd(thread);
  EXPECT_TRUE(profilesBelow(m_root).isEmpty());
  const QStringList out = profilesBelow(m_output.path());
  EXPECT_EQ(out.size(), 6) << out.join(", ").toStdString();
  EXPECT_TRUE(out.contains("flat.tif.dnp"));
  EXPECT_EQ(out.filter(QRegularExpression("^s1/s2/[^/]+\\.dnp$")).size(), 1) << out.join(", ").toStdString();
}

/// A tree of `count` small flat images with the camera's EXIF, named i1.tif, i2.tif, ...
QStringList writeSmallTree(const QString &root, int count) {
  QStringList paths;
  for (int i = 1; i <= count; ++i) {
    const QString path = root + QStringLiteral("/i%1.tif").arg(i);
    writeFile(path, smallTiff(true, uint32_t(i)));
    paths << path;
  }
  return paths;
}

class ScriptedBatch : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_root = QFileInfo(m_dir.path()).canonicalFilePath();
  }
  QTemporaryDir m_dir;
  QString m_root;
  EngineScript m_script;
  EngineScope m_scope{m_script};
};

TEST_F(ScriptedBatch, ProgressOfThreeImagesAndTheKindOfEveryLine) {
  writeSmallTree(m_root, 3);
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  runToEnd(thread);
  EXPECT_EQ(recorder.progress, (std::vector<int>{33, 67, 100}));
  ASSERT_FALSE(recorder.lines.empty());
  EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
  EXPECT_EQ(profilesBelow(m_root).size(), 3);
}

TEST_F(ScriptedBatch, AFailedBuildOrPreparationSavesNothingForThatImage) {
  struct Case {
    const char *name;
    int failBuildAt;
    int failPrepareAt;
  };
  const Case cases[] = {{"build", 2, 0}, {"preparation", 0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // Without EXIF every image names its own profile, so a wrong save would show.
    const QStringList paths = {root + "/i1.tif", root + "/i2.tif", root + "/i3.tif"};
    for (int i = 0; i < 3; ++i)
      writeFile(paths[i], smallTiff(false, uint32_t(i + 1)));
    EngineScript script;
    script.failBuildAt = c.failBuildAt;
    script.failPrepareAt = c.failPrepareAt;
    EngineScope scope(script);
    BatchProfilerThread thread(nullptr, root, true, QString());
    BatchRecorder recorder(thread);
    runToEnd(thread);
    const std::vector<LogLine> want = {
        {1, QDir::toNativeSeparators(paths[1])}, {1, "Loading image"}, {1, "Profiling started"}, {1, ""}};
    const auto at = std::find(recorder.lines.begin(), recorder.lines.end(), want[0]);
    ASSERT_NE(at, recorder.lines.end());
    ASSERT_GE(recorder.lines.end() - at, 5);
    EXPECT_EQ(*(at + 3), (LogLine{3, kNotBuilt}));
    EXPECT_EQ(*(at + 4), (LogLine{1, ""}));
    EXPECT_EQ(profilesBelow(root), (QStringList{"i1.tif.dnp", "i3.tif.dnp"}));
    EXPECT_EQ(recorder.progress, (std::vector<int>{33, 67, 100}));
    EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
  }
}

TEST_F(ScriptedBatch, AnImageWithoutExifAfterOneWithExifKeepsNoCameraStrings) {
  writeFile(m_root + "/a.tif", smallTiff(true, 1));
  writeFile(m_root + "/b.tif", smallTiff(false, 2));
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  runToEnd(thread);
  const QStringList names = profilesBelow(m_root);
  ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
  ASSERT_TRUE(names.contains("b.tif.dnp"));
  DeviceNoiseProfile withCamera, without;
  bool rebuild = false;
  const QString cameraName = names.at(names.indexOf("b.tif.dnp") == 0 ? 1 : 0);
  ASSERT_EQ(withCamera.loadFromFile((m_root + "/" + cameraName).toLocal8Bit().constData(), rebuild), 0);
  EXPECT_STRNE(withCamera.deviceName, "");
  ASSERT_EQ(without.loadFromFile((m_root + "/b.tif.dnp").toLocal8Bit().constData(), rebuild), 0);
  EXPECT_STREQ(without.deviceName, "");
  EXPECT_STREQ(without.deviceMode, "");
}

TEST_F(ScriptedBatch, AFolderOrFileThatCannotBeWrittenSkipsTheImage) {
  writeFile(m_root + "/sub/flat.tif", smallTiff(false, 1));
  QTemporaryDir out;
  // A file where the mirrored folder should go, and a folder where the profile file should go.
  ASSERT_TRUE(writeFile(out.path() + "/sub", std::string("in the way")));
  ASSERT_TRUE(QDir().mkpath(m_root + "/sub/flat.tif.dnp"));
  struct Case {
    const char *name;
    bool beside;
    LogLine line;
  };
  const Case cases[] = {
      {"folder", false, {3, "Couldn''t create folder: " + QDir::toNativeSeparators(out.path() + "/sub")}},
      {"file", true, {3, "Error during saving profile to the hard drive."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BatchProfilerThread thread(nullptr, m_root, c.beside, out.path());
    BatchRecorder recorder(thread);
    runToEnd(thread);
    ASSERT_GE(recorder.lines.size(), 3u);
    EXPECT_EQ(recorder.lines[recorder.lines.size() - 2], c.line);
    EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
    EXPECT_EQ(recorder.progress, std::vector<int>{100});
    EXPECT_TRUE(QFileInfo(m_root + "/sub/flat.tif.dnp").isDir());
  }
}

TEST_F(ScriptedBatch, AStopDuringTheSecondAreaSearchKeepsTheFirstProfile) {
  const QStringList paths = writeSmallTree(m_root, 5);
  m_script.blockSearchAt = 2;
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  thread.start(QThread::InheritPriority);
  ASSERT_TRUE(m_script.waitFor(m_script.searchBlocked));
  thread.stop();
  EXPECT_TRUE(thread.stopRequested());
  thread.wait();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  ASSERT_FALSE(recorder.lines.empty());
  EXPECT_EQ(recorder.lines.back(), (LogLine{0, kCancelled}));
  EXPECT_FALSE(recorder.texts().contains(kFinished));
  EXPECT_EQ(profilesBelow(m_root).size(), 1);
  EXPECT_EQ(recorder.progress, std::vector<int>{20}) << "a cancelled image emits no progress";
}

TEST_F(ScriptedBatch, AStopBeforeTheListingEmitsOnlyTheCancelledLine) {
  writeSmallTree(m_root, 2);
  m_script.holdSetProfile = true;
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  thread.start(QThread::InheritPriority);
  ASSERT_TRUE(m_script.waitFor(m_script.setProfileEntered));
  thread.stop();
  thread.stop(); // a second request changes nothing
  m_script.set(m_script.releaseSetProfile);
  thread.wait();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_EQ(recorder.lines, (std::vector<LogLine>{{0, kCancelled}}));
  EXPECT_TRUE(recorder.progress.empty());
}

// A stop that ends an engine step early is a stop, at every step: the flag is set before the engine is asked,
// so no step that the stop cut short is logged as a failure.
TEST_F(ScriptedBatch, AStopAtEachEngineStepLogsNoFalseError) {
  writeSmallTree(m_root, 2);
  struct Case {
    const char *name;
    int EngineScript::*blockAt;
  };
  const Case cases[] = {{"search", &EngineScript::blockSearchAt},
                        {"build", &EngineScript::blockBuildAt},
                        {"preparation", &EngineScript::blockPrepareAt}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EngineScript script;
    script.*c.blockAt = 1;
    EngineScope scope(script);
    BatchProfilerThread thread(nullptr, m_root, true, QString());
    script.thread = &thread;
    BatchRecorder recorder(thread);
    thread.start(QThread::InheritPriority);
    ASSERT_TRUE(script.waitFor(c.blockAt == &EngineScript::blockSearchAt ? script.searchBlocked : script.stepBlocked));
    thread.stop();
    thread.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_TRUE(script.flagSetAtEngineStop);
    for (const LogLine &line : recorder.lines)
      EXPECT_NE(line.kind, 3) << line;
    ASSERT_FALSE(recorder.lines.empty());
    EXPECT_EQ(recorder.lines.back(), (LogLine{0, kCancelled}));
    EXPECT_EQ(recorder.texts().count(QDir::toNativeSeparators(m_root + "/i2.tif")), 0) << "the next image started";
    EXPECT_TRUE(profilesBelow(m_root).isEmpty());
  }
}

// An image that becomes a named pipe between the listing and its turn is reported and skipped at once.
TEST_F(ScriptedBatch, AnImageSwappedForANamedPipeIsSkippedAndTheBatchGoesOn) {
  const QStringList paths = writeSmallTree(m_root, 3);
  m_script.pauseSearchAt = 1;
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  thread.start(QThread::InheritPriority);
  ASSERT_TRUE(m_script.waitFor(m_script.searchPaused));
  const QByteArray pipe = QFile::encodeName(paths[1]);
  ASSERT_TRUE(QFile::remove(paths[1]));
  ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
  m_script.set(m_script.resumeSearch);
  // Hang guard only: a batch held in the pipe's open is let go by a writer after minutes, and the test fails.
  const bool ended = thread.wait(180000);
  if (!ended) {
    const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
      ::close(writer);
    thread.wait();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_TRUE(ended) << "the batch waited in the pipe's open";
  const std::vector<LogLine> want = {{1, QDir::toNativeSeparators(paths[1])},
                                     {1, "Loading image"},
                                     {3, "Specified file is used by another application."},
                                     {1, ""},
                                     {1, QDir::toNativeSeparators(paths[2])}};
  const auto at = std::search(recorder.lines.begin(), recorder.lines.end(), want.begin(), want.end());
  EXPECT_NE(at, recorder.lines.end());
  EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
  EXPECT_EQ(profilesBelow(m_root).size(), 2);
}

// A name that is not text is the system's bytes from the listing to the save; a sibling whose name is the
// replacement-character spelling of those bytes is its own image.
TEST_F(ScriptedBatch, ANameThatIsNotUtf8IsProfiledUnderItsOwnBytes) {
  const std::string root = QFile::encodeName(m_root).toStdString();
  const std::string odd = root + "/bad\xff\xfe.tif";
  const std::string spelt = root + "/bad\xef\xbf\xbd\xef\xbf\xbd.tif";
  for (const std::string &path : {odd, spelt}) {
    std::ofstream out(path, std::ios::binary);
    out << smallTiff(false, 1);
  }
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  runToEnd(thread);
  EXPECT_EQ(recorder.texts().count("Profile saved"), 2) << recorder.texts().join(" | ").toStdString();
  EXPECT_TRUE(std::filesystem::is_regular_file(odd + ".dnp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(spelt + ".dnp"));
  EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
}

// A link in the folder where profiles go never carries a profile out of it, and the file outside is kept.
TEST_F(ScriptedBatch, LinksInTheOutputNeverCarryAProfileOutOfTheChosenFolder) {
  QTemporaryDir victim;
  const QString secret = victim.path() + "/secret.txt";
  ASSERT_TRUE(writeFile(secret, std::string("keep me")));
  writeFile(m_root + "/good.jpg.tif", smallTiff(false, 1));
  writeFile(m_root + "/sub/flat.tif", smallTiff(false, 2));
  // Beside the images: the profile's own name is a link to the file outside.
  ASSERT_TRUE(QFile::link(secret, m_root + "/good.jpg.tif.dnp"));
  QTemporaryDir out;
  // In the mirrored tree: the sub-folder is a link to the folder outside.
  ASSERT_TRUE(QFile::link(victim.path(), out.path() + "/sub"));
  struct Case {
    const char *name;
    bool beside;
    LogLine line;
  };
  const Case cases[] = {
      {"beside", true, {3, "Cannot write to specified file because it is a link to a file outside its folder."}},
      {"mirrored", false, {3, "Couldn''t create folder: " + QDir::toNativeSeparators(out.path() + "/sub")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BatchProfilerThread thread(nullptr, m_root, c.beside, out.path());
    BatchRecorder recorder(thread);
    runToEnd(thread);
    EXPECT_TRUE(std::find(recorder.lines.begin(), recorder.lines.end(), c.line) != recorder.lines.end())
        << recorder.texts().join(" | ").toStdString();
    EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
  }
  QFile kept(secret);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
  EXPECT_EQ(QDir(victim.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"secret.txt"});
}

// The listing's "*.png" tells the truth: a PNG is profiled and named from the EXIF data of its eXIf chunk.
TEST_F(ScriptedBatch, APngIsProfiledAndNamedFromItsExif) {
  Image image;
  makeFlatPatchImage(image, 128, 128, kSampleUInt8, 120.0f, 5.0f, 1);
  ASSERT_TRUE(writeFile(m_root + "/shot.png", pngOf(image, true)));
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  runToEnd(thread);
  EXPECT_TRUE(recorder.texts().contains("Profile saved")) << recorder.texts().join(" | ").toStdString();
  EXPECT_FALSE(onlyMatch(profilesBelow(m_root), "Cam 5 \\(ISO400;.*1by125s; Q\\d{3}\\)\\.dnp").isEmpty())
      << profilesBelow(m_root).join(", ").toStdString();
}

// A link to "/" in the source folder is not walked: the listing stays in the folder and ends at once.
TEST_F(ScriptedBatch, ALinkToTheRootInTheSourceIsNotWalked) {
  writeSmallTree(m_root, 1);
  ASSERT_TRUE(QFile::link(QStringLiteral("/"), m_root + "/everything"));
  BatchProfilerThread thread(nullptr, m_root, true, QString());
  BatchRecorder recorder(thread);
  runToEnd(thread);
  EXPECT_EQ(recorder.progress, std::vector<int>{100});
  EXPECT_EQ(recorder.lines.back(), (LogLine{0, kFinished}));
  EXPECT_EQ(profilesBelow(m_root).size(), 1);
}

TEST(BatchProfilerThread, SignalsInTheirOrder) {
  const QMetaObject &meta = BatchProfilerThread::staticMetaObject;
  const int first = meta.methodOffset();
  EXPECT_EQ(meta.indexOfSignal("logMessage(QString,int)"), first);
  EXPECT_EQ(meta.indexOfSignal("logMessage(QString)"), first + 1);
  EXPECT_EQ(meta.indexOfSignal("updateProgress(int)"), first + 2);
  EXPECT_EQ(meta.method(first).parameterNames(), (QList<QByteArray>{"message", "messageKind"}));
}

TEST(BatchProfilerThread, AnEmptyTreeGivesOnlyTheBoxLineAndAStopBeforeStartDoesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/sub"));
  writeFile(dir.path() + "/sub/x.bmp", std::string("BM"));
  BatchProfilerThread thread(nullptr, dir.path(), true, QString());
  thread.stop(); // not running yet: ignored
  EXPECT_FALSE(thread.stopRequested());
  BatchRecorder recorder(thread);
  runToEnd(thread);
  EXPECT_EQ(recorder.lines, (std::vector<LogLine>{{4, "No test images found in input dir."}}));
  EXPECT_TRUE(recorder.progress.empty());
  EXPECT_EQ(thread.stackSize(), 1179648u);
}

// The real engine on small images, stopped at random moments: every run ends with exactly one closing line,
// and the profiles on disk are whole files of the images that reported them saved.
TEST(BatchProfilerThread, RandomStopsEndCleanly) {
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  writeSmallTree(root, 3);
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir out;
    BatchProfilerThread thread(nullptr, root, false, out.path());
    thread.setCalibrationTarget(false); // photos: a 128-pixel image has an area to build from
    BatchRecorder recorder(thread);
    thread.start(QThread::InheritPriority);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    thread.stop();
    thread.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    const QStringList texts = recorder.texts();
    const int closings = int(texts.count(kCancelled) + texts.count(kFinished));
    EXPECT_EQ(closings, 1) << texts.join(" | ").toStdString();
    // A stop during the save leaves that file written without its "Profile saved".
    const int saved = int(texts.count("Profile saved"));
    const int files = int(profilesBelow(out.path()).size());
    EXPECT_GE(files, saved);
    EXPECT_LE(files, saved + 1);
  }
}

} // namespace
