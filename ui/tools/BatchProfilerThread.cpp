// The batch profiler's thread.
#include "ui/tools/BatchProfilerThread.h"

#include "engine/foundation/FileHelpers.h"
#include "engine/foundation/Image.h"
#include "engine/profiles/ExifDescriptions.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "host/core/StringConversion.h"
#include "imageio/ImageIO.h"

#include <QDir>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The smallest side on which the area search is worth trying.
constexpr int64_t kMinImageSide = 64;
// The profile's kind: YCrCb noise data.
constexpr int32_t kYCrCbColorMode = 1;
// prepareProfile's mode for a profile built from this very image: no fine-tuning.
constexpr int32_t kPrepareForOwnImage = 0;

const char *const kTooSmallText =
    "Image is too small to find a uniform area automatically.\nPlease prepare a larger photo or scan.";
const char *const kNoAreaText = "Zolt Image cannot automatically find a uniform area. Profile is not built.";
const char *const kNotBuiltText = "Zolt Image could not build a profile from this image. Profile is not built.";
const char *const kNoImagesText = "No test images found in input dir.";

/// The warning of a doubtful area, or null.
const char *areaWarning(FindFlatAreaError code) {
  switch (code) {
  case kFlatAreaTooSmall:
    return "Zolt Image could only find a small uniform area automatically.\nProfile quality may be low.";
  case kFlatAreaNotNoiseLike:
    return "Zolt Image cannot automatically find a uniform area.\nProfile quality may be low.";
  case kFlatAreaClipped:
    return "Zolt Image could only find a uniform area with clipping in some channels.\nProfile quality may be low.";
  default:
    return nullptr;
  }
}

BatchProfilerEngineFactory &engineFactory() {
  static BatchProfilerEngineFactory factory;
  return factory;
}

} // namespace

FindFlatAreaError NoiseBatchProfilerEngine::findFlatArea(const Image &image, bool calibrationTarget, int64_t &left,
                                                         int64_t &top, int64_t &width, int64_t &height) {
  try {
    return m_engine.findFlatArea(image, calibrationTarget, left, top, width, height);
  } catch (const ProcessingError &) {
  } catch (const std::bad_alloc &) {
  }
  return kFlatAreaNone;
}

bool NoiseBatchProfilerEngine::buildProfile(const Image &sample, bool newProfile) {
  try {
    return m_engine.buildProfile(sample, newProfile);
  } catch (const ProcessingError &) {
  } catch (const std::bad_alloc &) {
  }
  return false;
}

bool NoiseBatchProfilerEngine::prepareProfile(const Image &image, int32_t mode) {
  try {
    return m_engine.prepareProfile(image, mode, nullptr);
  } catch (const ProcessingError &) {
  } catch (const std::bad_alloc &) {
  }
  return false;
}

void setBatchProfilerEngineFactoryForTesting(BatchProfilerEngineFactory factory) {
  engineFactory() = std::move(factory);
}

BatchProfilerThread::BatchProfilerThread(QObject *parent, const QString &sourceFolder, bool saveBesideImages,
                                         const QString &outputFolder)
    : QThread(parent), m_saveBesideImages(saveBesideImages), m_sourceFolder(sourceFolder),
      m_outputFolder(outputFolder) {
  setStackSize(kStackSize);
}

BatchProfilerThread::~BatchProfilerThread() {
  wait();
  // The run's last write is under the engine lock: taking it orders this object's end after the run's,
  // which the toolkit's wait() alone does not show the thread checker.
  std::lock_guard<std::mutex> lock(m_engineMutex);
}

void BatchProfilerThread::stop() {
  if (!isRunning() || m_stopRequested.load())
    return;
  // The flag first: an engine step that the request ends early must be seen as stopped, not failed.
  m_stopRequested.store(true);
  std::lock_guard<std::mutex> lock(m_engineMutex);
  if (m_engine != nullptr)
    m_engine->requestStop();
}

void BatchProfilerThread::run() {
  std::unique_ptr<BatchProfilerEngine> engine =
      engineFactory() ? engineFactory()() : std::make_unique<NoiseBatchProfilerEngine>();
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_engine = engine.get();
  }
  runBatch(*engine);
  // `stop` must never reach an engine that is being destroyed.
  {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_engine = nullptr;
  }
  engine.reset();
}

void BatchProfilerThread::emitCancelled() {
  emit logMessage(tr("Batch processing cancelled"), 0);
}

void BatchProfilerThread::emitProgress() {
  emit updateProgress(int(std::floor(100.0 * double(m_loaded) / double(m_total) + 0.5)));
}

void BatchProfilerThread::runBatch(BatchProfilerEngine &engine) {
  Image work;
  ImageIO image;
  m_profile.colorMode = kYCrCbColorMode;
  engine.setProfile(&m_profile);

  // Paths stay the system's bytes from here to the save: a name that is not text must still be found.
  std::vector<std::string> paths;
  listImageFiles(paths, pathToStdString(m_sourceFolder), true, &m_stopRequested);
  if (m_stopRequested.load()) {
    emitCancelled();
    return;
  }
  if (paths.empty()) {
    emit logMessage(QString::fromLatin1(kNoImagesText), 4);
    return;
  }
  emit logMessage(tr("Batch profiling started"), 0);
  m_total = int64_t(paths.size());
  m_loaded = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0)
      emit logMessage(QString(), 1);
    const ImageEnd end = profileImage(engine, paths[i], image, work);
    if (end == ImageEnd::kCancelled)
      return;
    emitProgress();
  }
  if (!m_stopRequested.load())
    emit logMessage(tr("Building finished"), 0);
}

BatchProfilerThread::ImageEnd BatchProfilerThread::profileImage(BatchProfilerEngine &engine, const std::string &path,
                                                                ImageIO &image, Image &work) {
  emit logMessage(QDir::toNativeSeparators(pathFromStdString(path)), 1);
  emit logMessage(tr("Loading image"), 1);
  // Full size with pixels, as the task loads its source image.
  const ImageIOResult loaded = image.load(path.c_str(), false, true);
  ++m_loaded;
  if (m_stopRequested.load()) {
    emitCancelled();
    return ImageEnd::kCancelled;
  }
  if (loaded.code != kImageLoaded) {
    emit logMessage(fromStdString(imageLoadErrorMessage(std::string(), loaded.code, nullptr)), 3);
    return ImageEnd::kSkipped;
  }
  if (int64_t(image.width) < kMinImageSide || int64_t(image.height) < kMinImageSide) {
    emit logMessage(QString::fromLatin1(kTooSmallText), 3);
    return ImageEnd::kSkipped;
  }

  emit logMessage(tr("Profiling started"), 1);
  int64_t left = 0, top = 0, width = 0, height = 0;
  const FindFlatAreaError area = engine.findFlatArea(image, m_calibrationTarget, left, top, width, height);
  if (area == kFlatAreaCancelled || m_stopRequested.load()) {
    emitCancelled();
    return ImageEnd::kCancelled;
  }
  if (area == kFlatAreaNone) {
    emit logMessage(QString::fromLatin1(kNoAreaText), 3);
    return ImageEnd::kSkipped;
  }
  if (const char *warning = areaWarning(area))
    emit logMessage(QString::fromLatin1(warning), 2);

  image.copyRectTo(left, top, width, height, work, image.sampleType);
  ImageEnd end = ImageEnd::kDone;
  if (endsAfterStep(engine.buildProfile(work, true), end) ||
      endsAfterStep(engine.prepareProfile(image, kPrepareForOwnImage), end))
    return end;
  // The profile is reused: without EXIF the previous camera's strings would stay.
  std::memset(m_profile.deviceName, 0, sizeof m_profile.deviceName);
  std::memset(m_profile.deviceMode, 0, sizeof m_profile.deviceMode);
  m_profile.setFromImage(image, false);
  emit logMessage(tr("Profile is ready"), 1);
  return saveProfile(path, image);
}

bool BatchProfilerThread::endsAfterStep(bool succeeded, ImageEnd &end) {
  if (m_stopRequested.load()) {
    emitCancelled();
    end = ImageEnd::kCancelled;
    return true;
  }
  // Going on would save the previous image's profile under this image's name.
  if (!succeeded) {
    emit logMessage(QString::fromLatin1(kNotBuiltText), 3);
    end = ImageEnd::kSkipped;
    return true;
  }
  return false;
}

std::string BatchProfilerThread::targetFolder(const std::string &imagePath) const {
  const std::string imageFolder = folderOf(imagePath);
  if (m_saveBesideImages)
    return imageFolder;
  const size_t cut = pathToStdString(removeTrailingSlash(m_sourceFolder)).size() + 1;
  const std::string output = pathToStdString(removeTrailingSlash(m_outputFolder));
  return imageFolder.size() > cut ? output + "/" + imageFolder.substr(cut) : output;
}

bool BatchProfilerThread::insideChosenFolder(const std::string &folder) const {
  const std::string root = realPathOf(pathToStdString(m_saveBesideImages ? m_sourceFolder : m_outputFolder));
  const std::string real = realPathOf(folder);
  if (root.empty() || real.empty())
    return false;
  return real == root || real.compare(0, root.size() + 1, root == "/" ? root : root + "/") == 0;
}

BatchProfilerThread::ImageEnd BatchProfilerThread::saveProfile(const std::string &path, const ImageIO &image) {
  const std::string folder = targetFolder(path);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A link in the folder tree (one the listing did not enter, or one put there since) must not carry the
  // profile out of the chosen folder.
  if (error || !std::filesystem::is_directory(folder, error) || !insideChosenFolder(folder)) {
    emit logMessage(tr("Couldn''t create folder: ") + QDir::toNativeSeparators(pathFromStdString(folder)), 3);
    return ImageEnd::kSkipped;
  }
  const std::string imageName = path.substr(path.rfind('/') + 1);
  std::string name = imageName + ".dnp";
  if (image.exifInfo.valid) {
    const int32_t quality = int32_t(std::floor(double(m_profile.quality()) * 100.0 + 0.5));
    const std::string base = defaultProfileFileName(image.exifInfo, true, quality);
    name = base + ".dnp";
    struct stat status {};
    if (::lstat((folder + "/" + name).c_str(), &status) == 0)
      name = base + "." + imageName + ".dnp";
  }
  // An EXIF text that names another folder never gets a file written there.
  int result = kFileReadError;
  if (name.find('/') == std::string::npos)
    result = m_profile.saveToFile((folder + "/" + name).c_str(), true);
  if (m_stopRequested.load()) {
    emitCancelled();
    return ImageEnd::kCancelled;
  }
  if (result != 0) {
    emit logMessage(fromStdString(profileSaveErrorMessage(std::string(), result)), 3);
    return ImageEnd::kSkipped;
  }
  emit logMessage(tr("Profile saved"), 1);
  return ImageEnd::kDone;
}
