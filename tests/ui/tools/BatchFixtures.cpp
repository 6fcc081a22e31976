// Folder trees of calibration target images for the batch profiler and converter tests.
#include "tests/ui/tools/BatchFixtures.h"

#include "engine/foundation/Image.h"
#include "tests/support/ExifBlockBuilder.h"
#include "tests/support/HangGuard.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/PngFixture.h"
#include "tests/support/OldProfileFiles.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/SceneFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace batchtests {

namespace {

// Builds test images in memory, encodes them as JPEG, TIFF or PNG and writes them out as folder
// trees for a batch run. The second half scripts that run: EngineScope installs a factory whose
// ScriptedEngine objects count their calls and block, pause or fail at the call numbers set in a
// shared EngineScript. Worker and test meet through the script's flags, which are changed under
// its mutex and awaited with a time limit. BatchRecorder collects the thread's messages, and
// runToEnd delivers those still queued when the thread has ended.
constexpr uint16_t kTagWidth = 256, kTagHeight = 257, kTagBits = 258, kTagPhotometric = 262, kTagMake = 271,
                   kTagModel = 272, kTagStripOffsets = 273, kTagSamples = 277, kTagRowsPerStrip = 278,
                   kTagStripBytes = 279, kTagExposure = 33434, kTagIsoSpeed = 34855;

// tiffOf writes the same four values itself, so the fixtures of all three formats name one camera
// with the same exposure and ISO.
void addCamera(ExifBlockBuilder &b) {
  b.rootAscii(kTagMake, "Maker");
  b.rootAscii(kTagModel, "Cam 5");
  b.exifRational(kTagExposure, 1, 125);
  b.exifShort(kTagIsoSpeed, 400);
}

/// Chunky RGB bytes of an 8-bit colour image.
std::string chunkyBytes(const Image &image) {
  std::string bytes;
  // Relies on three planes of width times height bytes with no padding between rows.
  const int64_t count = image.width * image.height;
  bytes.reserve(size_t(count * 3));
  for (int64_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      bytes.push_back(char(image.planes[c][i]));
  return bytes;
}

// libjpeg's sample callback takes no context: the image being written.
thread_local const Image *g_jpegSource = nullptr;

// Works only while jpegOf has the source pointer set, since the pointer is null at other times.
uint8_t jpegSample(int x, int y, int c) {
  return g_jpegSource->planes[c][int64_t(y) * g_jpegSource->width + x];
}

} // namespace

std::string cameraExifBlock() {
  ExifBlockBuilder b(false);
  addCamera(b);
  return b.bytes();
}

void makeTargetImage(Image &image, int64_t width, int64_t height, uint32_t seed) {
  // A grey card with five patches across, as a shot of a chart printed in grey steps.
  std::vector<FlatPatch> patches;
  // The field covers the whole image and is listed before the patches that lie on it.
  FlatPatch field;
  field.width = width;
  field.height = height;
  field.sigma = 4.0f;
  patches.push_back(field);
  const int64_t side = height / 3;
  for (int i = 0; i < 5; ++i) {
    FlatPatch p;
    // At a width of 400 the patches start at 33, 99, 165, 231 and 297 and are 50 wide. That leaves
    // 16 pixels of field between neighbours, and the last one ends at 347, inside the image.
    p.x = width / 12 + i * (width / 6);
    p.y = height / 3;
    p.width = width / 8;
    p.height = side;
    // The levels are 60, 95, 130, 165 and 200, far enough from 0 and 255 that noise with a sigma
    // of 4 is hardly ever clipped.
    const float level = 60.0f + 35.0f * float(i);
    p.mean[0] = p.mean[1] = p.mean[2] = level;
    p.sigma = 4.0f;
    patches.push_back(p);
  }
  makePatchImage(image, width, height, kSampleUInt8, patches, seed);
}

std::string jpegOf(const Image &image, const std::string &exifBlock) {
  jpegfixture::JpegImage jpeg;
  jpeg.width = int(image.width);
  jpeg.height = int(image.height);
  jpeg.components = 3;
  jpeg.quality = 98; // keeps the noise the profile is built from
  if (!exifBlock.empty())
    jpeg.markers.push_back(jpegfixture::exifSegment(exifBlock));
  jpeg.sample = jpegSample;
  // Set just before the writer calls jpegSample and cleared right after, so no pointer to the
  // caller's image is left behind. The variable is per thread, so parallel writers do not disturb
  // each other.
  g_jpegSource = &image;
  std::string bytes = jpegfixture::writeJpeg(jpeg);
  g_jpegSource = nullptr;
  return bytes;
}

std::string tiffOf(const Image &image, bool withCamera) {
  const std::string pixels = chunkyBytes(image);
  auto compose = [&](uint32_t stripOffset) {
    ExifBlockBuilder b(false);
    // Entries go in by rising tag number, the order TIFF requires of a directory. The camera
    // strings therefore stand in the middle and do not come from addCamera.
    b.rootLong(kTagWidth, uint32_t(image.width));
    b.rootLong(kTagHeight, uint32_t(image.height));
    // Three 16-bit values take six bytes, more than the four an entry can hold, so they are stored
    // outside the directory and add to the header size.
    b.rootEntry({kTagBits, 3, 3, b.u16(8) + b.u16(8) + b.u16(8)});
    b.rootShort(kTagPhotometric, 2);
    if (withCamera) {
      b.rootAscii(kTagMake, "Maker");
      b.rootAscii(kTagModel, "Cam 5");
    }
    b.rootLong(kTagStripOffsets, stripOffset);
    b.rootShort(kTagSamples, 3);
    // All rows form a single strip, so one offset and one byte count describe the pixels.
    b.rootLong(kTagRowsPerStrip, uint32_t(image.height));
    b.rootLong(kTagStripBytes, uint32_t(pixels.size()));
    if (withCamera) {
      b.exifRational(kTagExposure, 1, 125);
      b.exifShort(kTagIsoSpeed, 400);
    }
    return b.bytes();
  };
  // The strip offset is a value of the root directory: compose once to learn where the strip goes.
  const std::string header = compose(0);
  // The offset takes four bytes whatever its value, so the second header is as long as the first
  // and the pixels start exactly at the offset written.
  return compose(uint32_t(header.size())) + pixels;
}

std::string pngOf(const Image &image, bool withCamera) {
  const std::string pixels = chunkyBytes(image);
  pngfixture::PngImage png;
  png.width = uint32_t(image.width);
  png.height = uint32_t(image.height);
  png.samples.assign(pixels.begin(), pixels.end());
  // Where char is signed, a byte of 200 is read as -56 and widens to 0xFFC8; the mask brings it
  // back to 200.
  for (uint16_t &sample : png.samples)
    sample &= 0xff; // the bytes were chars
  if (withCamera)
    png.exif = cameraExifBlock();
  return pngfixture::writePng(png);
}

bool writeFile(const QString &path, const std::string &bytes) {
  // The result of mkpath is not checked, because a missing folder makes the open below fail. A
  // short write is reported as false as well.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  return file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

bool writeFile(const QString &path, const std::vector<uint8_t> &bytes) {
  return writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<TreeFile> batchTree() {
  // The order of the list matters: d.tif copies files[1], so b.tif has to stay in second place.
  std::vector<TreeFile> files;
  Image image;
  makeTargetImage(image, 400, 300, 1);
  files.emplace_back(QStringLiteral("a.jpg"), jpegOf(image, cameraExifBlock()));
  makeTargetImage(image, 400, 300, 2);
  files.emplace_back(QStringLiteral("b.tif"), tiffOf(image, true));
  makeTargetImage(image, 400, 300, 3);
  files.emplace_back(QStringLiteral("flat.tif"), tiffOf(image, false));
  makeTargetImage(image, 63, 200, 4);
  files.emplace_back(QStringLiteral("narrow.tif"), tiffOf(image, true));
  // The same pixels and EXIF as b.tif: the same profile name.
  files.emplace_back(QStringLiteral("d.tif"), files[1].second);
  SceneOptions scene;
  scene.noPatch = true;
  makeSceneImage(image, 400, 300, kSampleUInt8, scene);
  files.emplace_back(QStringLiteral("scene.tif"), tiffOf(image, true));
  // A fine checker of two far-apart levels: nothing flat anywhere.
  for (int c = 0; c < 3; ++c)
    for (int64_t i = 0; i < image.width * image.height; ++i)
      image.planes[c][i] = ((i % image.width) / 2 + (i / image.width) / 2) % 2 ? 20 : 230;
  // The checker overwrote the scene's planes, which scene.tif had already saved. Its cells are 2
  // by 2 pixels: columns 0 and 1 of the top rows are 230, columns 2 and 3 are 20.
  files.emplace_back(QStringLiteral("texture.tif"), tiffOf(image, true));
  // Starts with the marker bytes of a JPEG but has no image after them, so it passes a look at the
  // first bytes and fails when decoded.
  files.emplace_back(QStringLiteral("corrupt.jpg"), std::string("\xFF\xD8\xFF\xE0") + "not a JPEG at all");
  files.emplace_back(QStringLiteral("x.bmp"), std::string("BM not taken"));
  files.emplace_back(QStringLiteral("p.png"), std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\0'));
  makeTargetImage(image, 720, 540, 5);
  files.emplace_back(QStringLiteral("s1/s2/c.tif"), tiffOf(image, true));
  return files;
}

// Stops at the first file that cannot be written and leaves the earlier ones on disk.
bool writeTree(const QString &root, const std::vector<TreeFile> &files) {
  for (const TreeFile &file : files)
    if (!writeFile(root + QLatin1Char('/') + file.first, file.second))
      return false;
  return true;
}

OldFileSample noisyOldSample() {
  Image image;
  makeFlatPatchImage(image, 64, 64, kSampleUInt8, 100.0f, 6.0f, 4);
  OldFileSample sample;
  sample.width = sample.height = 64;
  // The pixels are copied, since the image is gone when the function returns.
  for (int p = 0; p < 3; ++p)
    sample.planes[p].assign(image.planes[p], image.planes[p] + 64 * 64);
  return sample;
}

std::vector<uint8_t> oldProfileWithSample(const OldFileSample &sample) {
  // The old formats' magic and scrambling key.
  return oldProfileFile("502", 41868, 0x33, &sample);
}

QStringList filesBelow(const QString &folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  const QDir root(folder);
  while (it.hasNext())
    out << root.relativeFilePath(it.next());
  // QDirIterator promises no order, so the list is sorted to be comparable with a fixed one.
  out.sort();
  return out;
}

std::string smallTiff(bool withCamera, uint32_t seed) {
  Image image;
  // 128 by 128 is the largest area the scripted findFlatArea reports, so here that area is the
  // entire image.
  makeFlatPatchImage(image, 128, 128, kSampleUInt8, 120.0f, 5.0f, seed);
  return tiffOf(image, withCamera);
}

bool EngineScript::waitFor(const bool &flag) {
  std::unique_lock<std::mutex> lock(mutex);
  // The flag is read under the mutex, so a set made before the wait began is not missed. False
  // means the time ran out, which keeps a failed test from hanging.
  return changed.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] { return flag; });
}

void EngineScript::set(bool &flag) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    flag = true;
  }
  // Waits for different flags share one condition variable, so all waiters are woken and each
  // checks its own flag.
  changed.notify_all();
}

void ScriptedEngine::setProfile(DeviceNoiseProfile *profile) {
  // The real engine gets the profile before the hold, so a test that sees setProfileEntered knows
  // that this step is done.
  m_engine.setProfile(profile);
  if (!m_script.holdSetProfile)
    return;
  m_script.set(m_script.setProfileEntered);
  m_script.waitFor(m_script.releaseSetProfile);
}

FindFlatAreaError ScriptedEngine::findFlatArea(const Image &image, bool, int64_t &left, int64_t &top, int64_t &width,
                                               int64_t &height) {
  int call = 0;
  {
    std::lock_guard<std::mutex> lock(m_script.mutex);
    // Counting starts at 1, so a script value of 1 picks the first search and 0 picks none. The
    // number is copied under the lock and can be compared after it is released.
    call = ++m_script.searches;
  }
  if (call == m_script.blockSearchAt) {
    m_script.set(m_script.searchBlocked);
    m_script.waitFor(m_script.stopRequested);
    // Keeps the worker inside the search after the stop request, until the test lets it go.
    if (m_script.holdAfterStop)
      m_script.waitFor(m_script.releaseSearch);
    return kFlatAreaCancelled;
  }
  // Unlike a block, a pause ends in a normal result.
  if (call == m_script.pauseSearchAt) {
    m_script.set(m_script.searchPaused);
    m_script.waitFor(m_script.resumeSearch);
  }
  left = 0;
  top = 0;
  // No real search takes place: the area is the top left corner, up to 128 on a side. An image of
  // 400 by 300 gives 128 by 128, one of 63 by 200 gives 63 by 128.
  width = std::min<int64_t>(int64_t(image.width), 128);
  height = std::min<int64_t>(int64_t(image.height), 128);
  return kFlatAreaFound;
}

bool ScriptedEngine::buildProfile(const Image &sample, bool newProfile) {
  int call = 0;
  {
    std::lock_guard<std::mutex> lock(m_script.mutex);
    call = ++m_script.builds;
  }
  if (call == m_script.blockBuildAt) {
    m_script.set(m_script.stepBlocked);
    m_script.waitFor(m_script.stopRequested);
    return false;
  }
  // The chosen call fails without reaching the real engine, because the left side of the &&
  // already decides the result.
  return call != m_script.failBuildAt && m_engine.buildProfile(sample, newProfile);
}

bool ScriptedEngine::prepareProfile(const Image &image, int32_t mode) {
  int call = 0;
  {
    std::lock_guard<std::mutex> lock(m_script.mutex);
    call = ++m_script.prepares;
  }
  if (call == m_script.blockPrepareAt) {
    // The same flag as in buildProfile, so a test that blocks both cannot tell from it which step
    // was reached.
    m_script.set(m_script.stepBlocked);
    m_script.waitFor(m_script.stopRequested);
    return false;
  }
  return call != m_script.failPrepareAt && m_engine.prepareProfile(image, mode, nullptr);
}

void ScriptedEngine::requestStop() {
  if (m_script.thread != nullptr)
    m_script.flagSetAtEngineStop = m_script.thread->stopRequested();
  m_engine.requestStop();
  // Comes last, so a step that wakes up finds the real engine already told to stop.
  m_script.set(m_script.stopRequested);
}

EngineScope::EngineScope(EngineScript &script) {
  // The script is captured by reference and must outlive the engines made here. They all count in
  // the same script, so call numbers run on from one engine to the next.
  setBatchProfilerEngineFactoryForTesting([&script] { return std::make_unique<ScriptedEngine>(script); });
}

EngineScope::~EngineScope() {
  setBatchProfilerEngineFactoryForTesting(nullptr);
}

BatchRecorder::BatchRecorder(BatchProfilerThread &thread) {
  connect(&thread, &BatchProfilerThread::logMessage, this, &BatchRecorder::onLogMessage);
  connect(&thread, &BatchProfilerThread::updateProgress, this, &BatchRecorder::onUpdateProgress);
}

QStringList BatchRecorder::texts() const {
  QStringList out;
  for (const LogLine &line : lines)
    out << line.text;
  return out;
}

void BatchRecorder::onLogMessage(const QString &message, int messageKind) {
  lines.push_back({messageKind, message});
}

void BatchRecorder::onUpdateProgress(int newPercent) {
  progress.push_back(newPercent);
}

void runToEnd(BatchProfilerThread &thread) {
  // The thread's signals reach a recorder living in the calling thread as queued events, and
  // wait() runs no event loop. The call to sendPostedEvents delivers them before this function
  // returns, so the recorder is complete by then.
  thread.start(QThread::InheritPriority);
  thread.wait();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Lets gtest print a readable line when a comparison of log lines fails.
std::ostream &operator<<(std::ostream &out, const LogLine &line) {
  return out << line.kind << " \"" << line.text.toStdString() << "\"";
}

} // namespace batchtests
