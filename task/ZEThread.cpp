// The engine thread: construction, start operations, steps and progress, stop, and the two filter-work
// runs (filter, frequency images).
#include "task/ZEThread.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZICriticalSectionChecked.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "imageio/ImageIO.h"
#include "task/SmartProfiler.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace {

ZIStatic<ZICriticalSectionChecked> g_engineRunLock(kStaticEngineThreadRunLock);

/// The engine's progress counter as a fraction of the current step: a stale or overshooting
/// counter must not push a step's share outside its units.
double engineStepFraction(const NoiseEngine *engine) {
  const float e = readProgressCounter(engine);
  if (!(e > 0.0f))
    return 0.0;
  return e >= 1.0f ? 1.0 : static_cast<double>(e);
}

/// A component image that holds pixels of the source's size.
bool componentReady(const Image *component, const Image &source) {
  return component && component->hasPixels && component->width == source.width && component->height == source.height;
}

} // namespace

ZICriticalSectionChecked *engineRunLock() {
  return g_engineRunLock.get();
}

void registerEngineThreadMetaTypes() {
  static std::once_flag once;
  std::call_once(once, [] { qRegisterMetaType<ZEThread::Funcs>("ZEThread::Funcs"); });
}

ZEThread::ZEThread(Funcs function, const DeviceNoiseProfile &sourceProfile, const UserFilterParameters &preset,
                   RunState *runStateRecord, QObject *parent)
    : QThread(parent), profile(std::make_unique<DeviceNoiseProfile>()),
      parameters(std::make_unique<UserFilterParameters>()), runState(runStateRecord),
      engine(std::make_unique<NoiseEngine>()), m_function(function) {
  static_assert(std::is_trivially_copyable<UserFilterParameters>::value, "the preset is copied as bytes");
  registerEngineThreadMetaTypes();
  setStackSize(kStackSize);
  profile->copyFrom(sourceProfile);
  std::memcpy(parameters.get(), &preset, sizeof(UserFilterParameters));
  engine->setProfile(profile.get());
  engine->setBaseTable(&baseChannelSettings);
  engine->setFilterParameters(parameters.get());
  // A task run's GPU items report progress through events and the polling thread, so the shown
  // progress moves while an item runs; only an engine no thread owns keeps its monitors synchronous.
  engine->noGpuProgressThread = 0;
}

// Members go in the documented order: runner, engine, parameters, profile.
ZEThread::~ZEThread() {
  smartProfiler.reset();
  engine.reset();
  parameters.reset();
  profile.reset();
}

void ZEThread::startRun() {
  resetProgressCounter(engine.get());
  start(priority);
}

void ZEThread::startPreviewFilter(int64_t lockTimeout, Image *source, Image *guide, Image *output,
                                  SampleType sampleType, float *extraOutput, Image *const components[3],
                                  bool combined) {
  lockTimeoutMs = lockTimeout;
  image = source;
  guideImage = guide;
  outputImage = output;
  outputSampleType = sampleType;
  filterOut = extraOutput;
  for (int k = 0; k < 3; ++k)
    componentImages[k] = components ? components[k] : nullptr;
  combinedComponents = combined;
  startRun();
}

void ZEThread::startFineTune(Image *area) {
  image = area;
  startRun();
}

void ZEThread::startBuildProfile(Image *sample) {
  image = sample;
  startRun();
}

void ZEThread::startAutoFineTune(Image *target) {
  image = target;
  startRun();
}

void ZEThread::startBuildProfileOnArea(Image *sample, Image *whole) {
  image = sample;
  wholeImage = whole;
  startRun();
}

void ZEThread::startFindBuildAndTune(Image *target, bool withCalibrationTarget) {
  image = target;
  calibrationTarget = withCalibrationTarget;
  startRun();
}

void ZEThread::startFrequencyImages(Image *source, Image *const components[3], bool combined, bool profilePageMode,
                                    float *lowLevels, float *highLevels) {
  image = source;
  for (int k = 0; k < 3; ++k)
    componentImages[k] = components ? components[k] : nullptr;
  combinedComponents = combined;
  freqModeFlag = profilePageMode;
  lowLevelsOut = lowLevels;
  highLevelsOut = highLevels;
  startRun();
}

void ZEThread::startSmartProfile(ImageIO *source, const int *smartKind, const int32_t *matchPriorities,
                                 const QString &sourcePath, const QString &matchingFolder, bool searchSourceFolder) {
  image = source;
  smartProfiler = std::make_unique<ZEThreadSmartProfiler>(this, source, smartKind, matchPriorities, sourcePath,
                                                          matchingFolder, searchSourceFolder);
  startRun();
}

void ZEThread::setWorkTotals(int64_t profileTotal, int64_t filterTotal) {
  m_progressSequence.fetch_add(1);
  profileWorkTotalUnits.store(profileTotal);
  filterWorkTotalUnits.store(filterTotal);
  m_progressSequence.fetch_add(1);
}

int64_t ZEThread::profileWorkTotal() const {
  return profileWorkTotalUnits.load();
}

int64_t ZEThread::filterWorkTotal() const {
  return filterWorkTotalUnits.load();
}

void ZEThread::beginStep(int32_t kind, int64_t units) {
  bool held = false;
  // Only filter work is serialised between engine threads; a step that timed out runs anyway.
  if (kind == kStepFilter)
    held = engineRunLock()->tryEnterFor(lockTimeoutMs);
  lockHeld = held;
  m_progressSequence.fetch_add(1);
  // The counter still holds the last step's end until the next engine operation clears it.
  resetProgressCounter(engine.get());
  stepKind.store(kind);
  stepUnits.store(units);
  m_progressSequence.fetch_add(1);
}

void ZEThread::endStep() {
  const int32_t kind = stepKind.load();
  const int64_t units = stepUnits.load();
  m_progressSequence.fetch_add(1);
  addDoneUnits(kind, units);
  stepUnits.store(0);
  stepKind.store(kStepNone);
  m_progressSequence.fetch_add(1);
  if (kind == kStepFilter && lockHeld) {
    lockHeld = false;
    engineRunLock()->leave();
  }
}

void ZEThread::skipStep(int32_t kind, int64_t units) {
  m_progressSequence.fetch_add(1);
  addDoneUnits(kind, units);
  m_progressSequence.fetch_add(1);
}

void ZEThread::addDoneUnits(int32_t kind, int64_t units) {
  doneUnits.fetch_add(units);
  if (kind == kStepProfile)
    profileDoneUnits.fetch_add(units);
  else if (kind == kStepFilter)
    filterDoneUnits.fetch_add(units);
}

ZEThread::ProgressSnapshot ZEThread::readProgress() const {
  for (;;) {
    const uint32_t before = m_progressSequence.load();
    if (before & 1u) {
      QThread::yieldCurrentThread();
      continue;
    }
    ProgressSnapshot s;
    s.kind = stepKind.load();
    s.units = stepUnits.load();
    s.profileDone = profileDoneUnits.load();
    s.filterDone = filterDoneUnits.load();
    s.profileTotal = profileWorkTotalUnits.load();
    s.filterTotal = filterWorkTotalUnits.load();
    // Read inside the window too: a new step clears the counter while the sequence is odd.
    s.stepFraction = engineStepFraction(engine.get());
    if (m_progressSequence.load() == before)
      return s;
  }
}

float ZEThread::progressOf(int32_t kind) const {
  if (notStarted.load())
    return 0.0f;
  const ProgressSnapshot s = readProgress();
  const int64_t total = kind == kStepProfile ? s.profileTotal : s.filterTotal;
  if (total <= 0)
    return 0.0f;
  const int64_t done = kind == kStepProfile ? s.profileDone : s.filterDone;
  const double inStep = s.kind == kind ? static_cast<double>(s.units) * s.stepFraction : 0.0;
  const double fraction = (static_cast<double>(done) + inStep) / static_cast<double>(total);
  return static_cast<float>(std::min(1.0, std::max(0.0, fraction)));
}

float ZEThread::profileProgress() const {
  return progressOf(kStepProfile);
}

float ZEThread::filterProgress() const {
  return progressOf(kStepFilter);
}

void ZEThread::requestTerminate() {
  // Flag first: a run that starts after this reads it before any engine work.
  terminateRequested.store(true);
  if (!notStarted.load())
    engine->requestStop();
  if (smartProfiler)
    smartProfiler->stopRequested.store(true);
}

void ZEThread::run() {
  notStarted.store(false);
  if (terminateRequested.load()) {
    success = false;
    m_runEnded.store(true, std::memory_order_release);
    return;
  }
  if (runState)
    engine->restoreRunState(*runState);
  try {
    runSteps();
  } catch (...) {
    // No exception leaves the thread: the run just failed.
    if (stepKind.load() != kStepNone)
      endStep();
    if (m_restoreOnFailure)
      engine->storeWorkingProfile();
    success = false;
  }
  if (runState)
    engine->saveRunState(*runState);
  m_runEnded.store(true, std::memory_order_release);
}

bool ZEThread::waitForEnd(unsigned long timeoutMs) {
  if (!wait(timeoutMs))
    return false;
  // A thread that was never started has no run to take over.
  (void)m_runEnded.load(std::memory_order_acquire);
  (void)m_endSignalled.load(std::memory_order_acquire);
  return true;
}

void ZEThread::runSteps() {
  switch (m_function) {
  case Filter:
    runFilter();
    return;
  case FineTune:
    runFineTune();
    return;
  case BuildProfile:
    runBuildProfile();
    return;
  case AutoFineTune:
    runAutoFineTune();
    return;
  case BuildProfileOnArea:
    runBuildProfileOnArea();
    return;
  case FindBuildAndTune:
    runFindBuildAndTune();
    return;
  case FrequencyImages:
    runFrequencyImages();
    return;
  case SmartProfile:
    runSmartProfile();
    return;
  default:
    // The reserved codes have no start in this system.
    success = false;
    return;
  }
}

void ZEThread::runFilter() {
  if (!image || !outputImage) {
    success = false;
    return;
  }
  const int64_t work = engine->filterWork(*image, nullptr);
  setWorkTotals(0, work);
  success = true;
  beginStep(kStepFilter, work);
  // The preview's extra float output has no counterpart in the engine's filter. A stop that arrived
  // while the step waited for the engine-run lock skips the work.
  success = !terminateRequested.load() &&
            engine->filter(*image, guideImage ? *guideImage : *image, *outputImage, outputSampleType,
                           componentImages[0], componentImages[1], componentImages[2], combinedComponents);
  endStep();
  if (terminateRequested.load())
    success = false;
}

void ZEThread::runFrequencyImages() {
  if (!image) {
    success = false;
    return;
  }
  setWorkTotals(0, 1);
  beginStep(kStepFilter, 1);
  // A stop that arrived while the step waited for the engine-run lock skips the work.
  success = !terminateRequested.load() &&
            engine->computeFrequencyImages(*image, componentImages[0], componentImages[1], componentImages[2],
                                           combinedComponents ? 1 : 0, freqModeFlag);
  if (!terminateRequested.load()) {
    float low[3] = {0.0f, 0.0f, 0.0f};
    float high[3] = {0.0f, 0.0f, 0.0f};
    bool computed = false;
    Image *const *c = componentImages;
    if (combinedComponents && componentReady(c[0], *image) && componentReady(c[1], *image) &&
        componentReady(c[2], *image)) {
      // The three single-plane components seen as one three-plane image.
      Image combined;
      combined.attachPlanes(c[0]->planes[0], c[1]->planes[0], c[2]->planes[0], nullptr, image->width, image->height,
                            kSampleFloat, false);
      engine->computeLevels(combined, low, high, true);
      computed = true;
    } else {
      for (Image *component : componentImages)
        if (componentReady(component, *image)) {
          engine->computeLevels(*component, low, high, false);
          computed = true;
          break;
        }
    }
    if (computed)
      for (int k = 0; k < 3; ++k) {
        if (lowLevelsOut)
          lowLevelsOut[k] = low[k];
        if (highLevelsOut)
          highLevelsOut[k] = high[k];
      }
  }
  endStep();
}

void terminateThreadAndWait(QThread *&thread, QObject *receiver) {
  if (!thread)
    return;
  if (ZEThread *engineThread = qobject_cast<ZEThread *>(thread)) {
    engineThread->requestTerminate();
    engineThread->waitForEnd();
  } else {
    thread->wait();
  }
  // The completion slot may delete the thread; `thread` is that slot's to clear.
  QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
}
