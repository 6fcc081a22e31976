// Smart Profile: construction, the choice between the candidates, the engine thread's runner and
// the folder test of stored profiles.
#include "task/SmartProfiler.h"

#include "host/core/StringConversion.h"
#include "imageio/ImageIO.h"
#include "task/ZEThread.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

namespace {

/// The folder of a source file path ("." for a bare file name, which lies in the current folder).
std::string folderOfPath(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

SmartProfileChoice chooseSmartProfile(bool stopped, int32_t autoMatchResult, int32_t matchedLoadResult,
                                      bool rebuildFailed, int32_t autoProfileResult, int32_t kind, float mismatch) {
  if (stopped)
    return SmartProfileChoice::None;
  const bool autoMatchUsable = autoMatchResult == 0 && matchedLoadResult == 0 && !rebuildFailed;
  const bool autoProfileUsable = (autoProfileResult & kUsableAutoProfileResults) != 0;
  if (!autoMatchUsable)
    return autoProfileUsable ? SmartProfileChoice::AutoProfile : SmartProfileChoice::None;
  if (autoProfileResult == 2 || autoProfileResult == 4 || autoProfileResult == 16 || autoProfileResult == 32)
    return SmartProfileChoice::AutoMatch;
  switch (kind) {
  case 2:
    return SmartProfileChoice::AutoMatch;
  case 1:
    return autoProfileResult == 1 ? SmartProfileChoice::AutoProfile : SmartProfileChoice::AutoMatch;
  case 0:
    if (autoProfileResult == 8)
      return SmartProfileChoice::AutoMatch;
    // Written so that a NaN mismatch lands on Auto Profile.
    return mismatch < 0.5f ? SmartProfileChoice::AutoMatch : SmartProfileChoice::AutoProfile;
  default:
    return SmartProfileChoice::None;
  }
}

SmartProfiler::SmartProfiler(NoiseEngine *runEngine, DeviceNoiseProfile *target, ImageIO *sourceImage,
                             const int *smartKind, const int32_t *matchPriorities, const std::string &path,
                             const std::string &matchingFolder, bool searchInSourceFolder)
    : engine(runEngine), targetProfile(target), image(sourceImage), sourcePath(path), kind(smartKind ? *smartKind : 0),
      searchSourceFolder(searchInSourceFolder) {
  autoProfileCandidate.copyFrom(*targetProfile);
  autoMatchCandidate.copyFrom(*targetProfile);
  for (int k = 0; k < 6; ++k)
    priorities[k] = matchPriorities ? matchPriorities[k] : 0;
  // Host images have no source file: their empty path would name the current folder, whose
  // recursive scan can walk the whole disk, so they search the matching folder.
  searchFolder = searchSourceFolder && !sourcePath.empty() ? folderOfPath(sourcePath) : matchingFolder;
}

SmartProfiler::~SmartProfiler() = default;

void SmartProfiler::setWorkTotals(int64_t) {}

void SmartProfiler::beginProfileStep(int64_t) {}

void SmartProfiler::endStep() {}

ZEThreadSmartProfiler::ZEThreadSmartProfiler(ZEThread *owner, ImageIO *sourceImage, const int *smartKind,
                                             const int32_t *matchPriorities, const QString &path,
                                             const QString &matchingFolder, bool searchInSourceFolder)
    : SmartProfiler(owner->engine.get(), owner->profile.get(), sourceImage, smartKind, matchPriorities,
                    pathToStdString(path), pathToStdString(matchingFolder), searchInSourceFolder),
      thread(owner) {}

bool ZEThreadSmartProfiler::booksSteps() const {
  return thread->function() == ZEThread::SmartProfile;
}

void ZEThreadSmartProfiler::setWorkTotals(int64_t totalUnits) {
  if (booksSteps())
    thread->setWorkTotals(totalUnits, 0);
}

void ZEThreadSmartProfiler::beginProfileStep(int64_t units) {
  if (booksSteps())
    thread->beginStep(ZEThread::kStepProfile, units);
}

void ZEThreadSmartProfiler::endStep() {
  if (booksSteps())
    thread->endStep();
}

bool ZEThreadSmartProfiler::run() {
  const bool result = SmartProfiler::run();
  thread->success = result;
  return result;
}

bool hasProfilesInFolder(const QString &folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    return false;
  using FolderId = std::pair<dev_t, ino_t>;
  std::set<FolderId> visited;
  std::deque<QString> queue;
  auto enqueue = [&](const QString &path) {
    struct stat status {};
    // A folder that cannot be examined is still listed once; one that was seen is not entered again,
    // so a link loop ends.
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 &&
        !visited.insert({status.st_dev, status.st_ino}).second)
      return;
    queue.push_back(path);
  };
  enqueue(folder);
  const QStringList filter{QStringLiteral("*.dnp")};
  while (!queue.empty()) {
    const QString current = queue.front();
    queue.pop_front();
    QDir dir(current);
    dir.setNameFilters(filter);
    dir.setFilter(QDir::Files | QDir::Hidden);
    dir.setSorting(QDir::Unsorted);
    // QDir's name filters ignore letter case unless asked otherwise.
    if (!dir.entryList().isEmpty())
      return true;
    dir.setNameFilters({});
    dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : dir.entryList())
      enqueue(dir.filePath(name));
  }
  return false;
}
