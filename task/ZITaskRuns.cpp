// The task's engine runs: its thread, the starts, the completion slots and the synchronous runs.
#include "task/ZITask.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ExifDescriptions.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/SmartProfiler.h"

#include <QFileInfo>

#include <algorithm>

namespace {

bool isProfileFunction(int function) {
  switch (function) {
  case ZEThread::FineTune:
  case ZEThread::BuildProfile:
  case ZEThread::AutoFineTune:
  case ZEThread::BuildProfileOnArea:
  case ZEThread::FindBuildAndTune:
  case ZEThread::SmartProfile:
    return true;
  default:
    return false;
  }
}

/// A copy of the rectangle clipped to the image, in the image's sample type; empty when nothing
/// of it lies inside (the run then fails on the empty sample instead of reading outside).
std::unique_ptr<Image> copyArea(const Image &image, int64_t left, int64_t top, int64_t width, int64_t height) {
  auto area = std::make_unique<Image>();
  // Clipping works on edges, not on sizes: left -10 and width 50 in an image 100 wide give x0 = 0
  // and x1 = 40, so 40 columns are copied.
  const int64_t x0 = std::max<int64_t>(0, left);
  const int64_t y0 = std::max<int64_t>(0, top);
  // A width of zero or less puts the right edge at `left`, which is never beyond x0, so the test
  // below finds the area empty.
  const int64_t x1 = std::min<int64_t>(image.width, width > 0 ? left + width : left);
  const int64_t y1 = std::min<int64_t>(image.height, height > 0 ? top + height : top);
  if (image.hasPixels && x1 > x0 && y1 > y0)
    image.copyRectTo(x0, y0, x1 - x0, y1 - y0, *area, image.sampleType);
  return area;
}

/// The Smart Profile arguments of the options (the defaults without an options record).
struct SmartProfileArguments {
  int kind = 0;
  int32_t priorities[6] = {3, 2, 1, 1, 1, 1};
  QString matchingFolder;
  bool searchSourceFolder = false;

  SmartProfileArguments() {
    if (globalOptions == nullptr)
      return;
    kind = globalOptions->m_smartProfileKind;
    std::copy(globalOptions->m_priorities, globalOptions->m_priorities + 6, priorities);
    matchingFolder = globalOptions->m_matchingProfileDir;
    searchSourceFolder = globalOptions->m_matchInImageFolder;
  }
};

} // namespace

void ZITask::createThread(ZEThread::Funcs function) {
  // The thread is given the working profile and the current variant's parameters as they are now.
  // Its result comes back through thread->profile, which the completion slots copy.
  thread = new ZEThread(function, *profile, currentVariant->params(), nullptr);
  ++m_threadSerial;
}

void ZITask::connectCompletion(void (ZITask::*slot)()) {
  thread->connectCompletion(this, slot);
}

void ZITask::stopAndWaitForThread() {
  // A receiver of the completion's signals may start another thread: that one is stopped too.
  while (thread != nullptr) {
    const uint64_t serial = m_threadSerial;
    QThread *running = thread;
    // Its completion slot runs in here and deletes it.
    terminateThreadAndWait(running, this);
    // The same serial means that the completion slot did not run and release the thread, so it is
    // done here. A different serial means that a new thread has taken its place, and the loop goes
    // round again.
    if (thread != nullptr && m_threadSerial == serial) {
      // A thread that never started has no completion to deliver.
      releaseThread();
    }
  }
}

// Replaces any present thread but does not start the run: the caller still has to prepare its
// input, connect the completion slot and call one of the thread's start methods. `terminating` is
// not set here, so a replaced run that had already succeeded can still be taken over by its
// completion slot.
void ZITask::newThread(ZEThread::Funcs function) {
  while (thread != nullptr) {
    const uint64_t serial = m_threadSerial;
    emit beforeThreadTerminated(thread->function());
    QThread *running = thread;
    terminateThreadAndWait(running, this);
    if (thread != nullptr && m_threadSerial == serial)
      releaseThread();
  }
  // Created after the old thread's completion, so that the new thread receives the profile as that
  // completion left it.
  createThread(function);
  thread->priority = static_cast<QThread::Priority>(threadPriority);
  progressTimer.start(kProgressIntervalMs);
  // Cleared only now: the old thread's completion had to see the former value, and the new run
  // would have its result dropped if the flag stayed set.
  terminating = false;
  threadIdle = false;
  emit threadCreated(this);
  emit taskProgressUpdated(this);
}

// Without `wait` the thread is merely asked to stop; it stays in `thread` until its queued
// completion slot runs and releases it.
void ZITask::terminateThread(bool wait) {
  if (thread == nullptr)
    return;
  terminating = true;
  if (wait)
    stopAndWaitForThread();
  else
    thread->requestTerminate();
}

void ZITask::waitForThreadEnd() {
  thread->waitForEnd();
}

bool ZITask::isCurrentThreadCompletion() const {
  // A completion queued by an earlier thread (or called with no thread) has nothing to take.
  return thread != nullptr && (sender() == nullptr || sender() == thread);
}

// The wait comes first because deleting a running QThread crashes the program. Callers must have
// copied the results they need, since the thread's profile and runner go with it.
void ZITask::releaseThread() {
  if (thread != nullptr)
    waitForThreadEnd();
  threadIdle = true;
  delete thread;
  // Null before the signals, so a receiver that asks for the current function or starts another
  // run does not meet the deleted thread.
  thread = nullptr;
  progressTimer.stop();
  emit threadDestroyed(this);
  emit taskProgressUpdated(this);
}

void ZITask::startBuildProfile(Image *image, int64_t left, int64_t top, int64_t width, int64_t height, bool onArea) {
  // The pointer is not owned, and FinishBuildProfile reads the image again to describe the
  // profile, so the image must live until the run has completed.
  operationImage = image;
  newThread(onArea ? ZEThread::BuildProfileOnArea : ZEThread::BuildProfile);
  // Copied after newThread, because the completion slot of a replaced thread frees areaImage and
  // would take the new copy with it.
  areaImage = copyArea(*image, left, top, width, height);
  connectCompletion(&ZITask::FinishBuildProfile);
  if (onArea)
    thread->startBuildProfileOnArea(areaImage.get(), image);
  else
    thread->startBuildProfile(areaImage.get());
}

void ZITask::startAutoProfile(Image *image, bool calibrationTarget) {
  operationImage = image;
  newThread(ZEThread::FindBuildAndTune);
  // Shares the slot with the area builds, which uses thread->function() to tell whether the
  // windows must be asked to accept the result. Connected before the start so that a quick end is
  // not missed.
  connectCompletion(&ZITask::FinishBuildProfile);
  thread->startFindBuildAndTune(image, calibrationTarget);
}

void ZITask::startFineTune(Image *image, int64_t left, int64_t top, int64_t width, int64_t height) {
  // Reset before newThread, because the profile is handed to the thread when it is created there.
  profile->levels.fineTuneState = 0;
  newThread(ZEThread::FineTune);
  areaImage = copyArea(*image, left, top, width, height);
  connectCompletion(&ZITask::FinishFineTune);
  thread->startFineTune(areaImage.get());
}

void ZITask::startAutoFineTune(Image *image) {
  newThread(ZEThread::AutoFineTune);
  connectCompletion(&ZITask::FinishAutoFineTune);
  thread->startAutoFineTune(image);
}

void ZITask::startSmartProfile() {
  operationImage = source.get();
  newThread(ZEThread::SmartProfile);
  connectCompletion(&ZITask::FinishSmartProfile);
  const SmartProfileArguments args;
  // Kept in a member because the thread is given its address and reads it later, when the local
  // `args` is already gone.
  m_smartProfileKind = args.kind;
  thread->startSmartProfile(source.get(), &m_smartProfileKind, args.priorities, sourceFileName, args.matchingFolder,
                            args.searchSourceFolder);
}

int ZITask::currentFunction() const {
  return thread != nullptr ? static_cast<int>(thread->function()) : 0;
}

float ZITask::profilingProgress() const {
  if (threadIdle || thread == nullptr)
    return 0.0f;
  return thread->profileProgress();
}

bool ZITask::isProfiling() const {
  // Every run the task starts is made of profile-work steps only.
  return !threadIdle && thread != nullptr && isProfileFunction(thread->function()) && thread->isRunning();
}

// Unlike isProfiling this leaves out the two tuning functions, and it does not ask whether the
// thread is still running, so it holds until the thread is released.
bool ZITask::isBuildingProfile() const {
  if (thread == nullptr)
    return false;
  const int f = thread->function();
  return f == ZEThread::BuildProfile || f == ZEThread::BuildProfileOnArea || f == ZEThread::FindBuildAndTune ||
         f == ZEThread::SmartProfile;
}

// Tries the EXIF description first, then the source's file name, then a fixed text. "IMG.01.jpg"
// without EXIF data gives "IMG.01"; ".dnp" is added to the EXIF name alone.
void ZITask::nameBuiltProfile() {
  // The caller sends the one notification later. The hold also protects the pending flags: a
  // notification for a built profile clears them while runPendingProfileSteps still has to read
  // them.
  ++profileNotifyHold;
  QString name;
  if (source->exifInfo.valid != 0)
    name = toQString(defaultProfileFileName(source->exifInfo, true, -1));
  if (!name.isEmpty())
    name += QStringLiteral(".dnp");
  if (name.isEmpty())
    name = QFileInfo(sourceFileName).completeBaseName();
  if (name.isEmpty())
    name = QStringLiteral("Custom profile");
  setProfileFileName(name);
  --profileNotifyHold;
}

// An ImageIO is passed on with all its fields, a plain image through a temporary with a few of
// them, and null skips the description. The name is taken from the task's source whichever image
// is given.
void ZITask::takeProfileDescriptionFrom(Image *image) {
  if (auto *withFile = dynamic_cast<ImageIO *>(image)) {
    profile->setFromImage(*withFile, false);
  } else if (image != nullptr) {
    // A plain image carries no EXIF data: only its geometry and stamp are recorded.
    ImageIO fields;
    fields.width = image->width;
    fields.height = image->height;
    fields.contentStamp = image->contentStamp;
    fields.fieldMode = image->fieldMode;
    fields.gammaMode = image->gammaMode;
    profile->setFromImage(fields, false);
  }
  nameBuiltProfile();
}

void ZITask::FinishBuildProfile() {
  if (!isCurrentThreadCompletion())
    return;
  waitForThreadEnd();
  // Saved before the profile is replaced and renamed, so that the notification at the end compares
  // with the state the windows last saw.
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  const bool success = thread->success && !terminating;
  // Passed by reference in the signal, so a directly connected receiver can set it to false and
  // refuse the profile. The working profile then stays as it is and no change is notified, but
  // finishedBuildProfile still reports success.
  Bool apply = true;
  if (success) {
    if (thread->function() == ZEThread::FindBuildAndTune)
      emit finishedFindBuildAndTune(static_cast<FindFlatAreaError>(thread->findAreaResult), thread->area, apply);
    if (apply) {
      // The thread owns this profile, so it is copied before releaseThread deletes it.
      profile->copyFrom(*thread->profile);
      profileModified = true;
      takeProfileDescriptionFrom(operationImage);
    }
  }
  areaImage.reset();
  emit taskProgressUpdated(this);
  // Released before the remaining signals, so that a receiver can start the next run from them
  // without having to stop this one.
  releaseThread();
  if (apply)
    notifyProfileChanged(success, oldName, false, oldModified, success, false);
  emit finishedBuildProfile(this, success);
}

// Tuning changes the data and the modified flag but keeps the profile's name and device texts,
// hence the false for deviceNameModeChanged. A stopped or failed run still releases the thread but
// leaves the profile alone.
bool ZITask::finishTuning(bool releaseArea) {
  waitForThreadEnd();
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  const bool success = thread->success && !terminating;
  if (success) {
    profile->copyFrom(*thread->profile);
    profileModified = true;
  }
  if (releaseArea)
    areaImage.reset();
  emit taskProgressUpdated(this);
  releaseThread();
  notifyProfileChanged(success, oldName, false, oldModified, false, false);
  return success;
}

void ZITask::FinishFineTune() {
  if (!isCurrentThreadCompletion())
    return;
  const bool success = finishTuning(true);
  emit finishedFineTune(this, success);
}

void ZITask::FinishAutoFineTune() {
  if (!isCurrentThreadCompletion())
    return;
  // Automatic tuning runs on the image given to it and makes no area copy, so there is none to
  // free.
  const bool success = finishTuning(false);
  emit finishedAutoFineTune(this, success);
}

void ZITask::FinishSmartProfile() {
  if (!isCurrentThreadCompletion())
    return;
  waitForThreadEnd();
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  const bool success = thread->success && !terminating && thread->smartProfiler != nullptr;
  if (success) {
    profile->copyFrom(*thread->profile);
    profileModified = true;
    // A reference into the thread: everything needed from the runner is read before releaseThread
    // below.
    const SmartProfiler &runner = *thread->smartProfiler;
    if (runner.autoProfileChosen) {
      takeProfileDescriptionFrom(operationImage);
      const QRect &area = thread->area;
      // A null QRect has left 0 and right -1 and fails this test, so a run that reports no area
      // clears the selection instead of offering an empty one.
      if (area.left() <= area.right() && area.top() <= area.bottom()) {
        setPendingSelection(area, true);
      } else {
        pendingSelectionSet = false;
        pendingSelection = QRect();
      }
    } else {
      // Assigned directly and not through setProfileFileName, which would send a second
      // notification.
      profileFileName = pathFromStdString(runner.matchedProfilePath);
      // A matched profile was not measured on an area of this image, so a selection left from
      // earlier is withdrawn.
      pendingSelectionSet = false;
      pendingSelection = QRect();
    }
  }
  areaImage.reset();
  emit taskProgressUpdated(this);
  releaseThread();
  notifyProfileChanged(success, oldName, false, oldModified, success, false);
  emit finishedSmartProfile(this, success);
}

std::unique_ptr<SmartProfiler> ZITask::makeSmartProfiler() const {
  const SmartProfileArguments args;
  return std::make_unique<SmartProfiler>(engine.get(), profile.get(), source.get(), &args.kind, args.priorities,
                                         pathToStdString(sourceFileName), pathToStdString(args.matchingFolder),
                                         args.searchSourceFolder);
}

// Runs on the task's own engine and working profile, so nothing has to be copied back as in
// FinishSmartProfile. On failure it returns without a notification, and both output arguments keep
// their values.
bool ZITask::runSmartProfile(bool &autoProfileChosen, int32_t &autoProfileResult) {
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  std::unique_ptr<SmartProfiler> runner = makeSmartProfiler();
  if (!runner->run())
    return false;
  autoProfileChosen = runner->autoProfileChosen;
  autoProfileResult = runner->autoProfileResult;
  profileModified = true;
  if (runner->autoProfileChosen)
    takeProfileDescriptionFrom(source.get());
  else
    profileFileName = pathFromStdString(runner->matchedProfilePath);
  notifyProfileChanged(true, oldName, false, oldModified, runner->autoProfileChosen, false);
  return true;
}

// The steps run in a fixed order, and a failure keeps the later ones from running. The two output
// flags are only ever set to true, so the caller must initialise them.
bool ZITask::runPendingProfileSteps(bool &dataChanged, bool &builtFromImage) {
  bool ok = true;
  if (pendingAutoProfile) {
    // The engine builds into the working profile; a failed build must leave it as it was.
    DeviceNoiseProfile before;
    before.copyFrom(*profile);
    // The result is a set of bits; any one of the usable ones is enough to keep the built profile.
    const int32_t result = engine->autoProfile(*source);
    if ((result & kUsableAutoProfileResults) != 0) {
      profileModified = true;
      takeProfileDescriptionFrom(source.get());
      // Makes the preparation step below run for the new profile even if it was not requested.
      pendingAutoFineTune = true;
      dataChanged = true;
      builtFromImage = true;
    } else {
      profile->copyFrom(before);
      ok = false;
    }
  }
  if (pendingAutoFineTune && ok) {
    // A profile just built from this image needs no fine-tuning to it.
    if (engine->prepareProfile(*source, pendingAutoProfile ? 0 : 1, nullptr)) {
      profileModified = true;
      dataChanged = true;
    } else {
      ok = false;
    }
  }
  if (pendingSmartProfile) {
    std::unique_ptr<SmartProfiler> runner = makeSmartProfiler();
    if (ok) {
      if (runner->run()) {
        profileModified = true;
        dataChanged = true;
        if (runner->autoProfileChosen) {
          takeProfileDescriptionFrom(source.get());
          builtFromImage = true;
        } else {
          profileFileName = pathFromStdString(runner->matchedProfilePath);
        }
      } else {
        ok = false;
      }
    }
  }
  // The pending flags are not cleared here. notifyProfileChanged does that once the profile is
  // built, so another caller that sends no notification finds the steps still pending.
  return ok;
}

bool ZITask::runFiltration() {
  // Removes a stop request left over from an earlier thread.
  terminating = false;
  const QString oldName = profileFileName;
  const bool oldModified = profileModified;
  bool dataChanged = false;
  bool builtFromImage = false;
  bool ok = runPendingProfileSteps(dataChanged, builtFromImage);
  if (ok)
    ok = output.render(*engine, *source, outputSampleType);
  // Here keepOutput is true: the image was just rendered with the changed profile, and treating it
  // as outdated would throw the result away. The call is made after a failure too, because an
  // earlier step may already have changed the profile.
  notifyProfileChanged(dataChanged, oldName, false, oldModified, builtFromImage, true);
  filterFinishedHook(ok, false);
  return ok;
}
