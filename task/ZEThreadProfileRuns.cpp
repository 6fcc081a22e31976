// The engine thread's profile runs and Smart Profile.
#include "task/ZEThread.h"

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/SmartProfiler.h"

namespace {

/// True when the rectangle lies inside the image with a positive size.
bool areaInside(const Image &image, int64_t left, int64_t top, int64_t width, int64_t height) {
  // The limits are compared by subtracting from the image size, so no sum of offset and size can
  // overflow. With an image 100 wide and left 90, a width of 10 passes and 11 fails.
  return left >= 0 && top >= 0 && width > 0 && height > 0 && width <= image.width - left &&
         height <= image.height - top;
}

QRect inclusiveRect(int64_t left, int64_t top, int64_t width, int64_t height) {
  // QRect takes a size here, and its right() is left + width - 1: left 10 with width 5 ends at
  // column 14.
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
}

} // namespace

void ZEThread::runFineTune() {
  if (!image) {
    success = false;
    return;
  }
  setWorkTotals(1, 0);
  beginStep(kStepProfile, 1);
  GrowingMemoryStack stack;
  success = engine->fineTune(*image, &stack);
  endStep();
}

void ZEThread::runBuildProfile() {
  if (!image) {
    success = false;
    return;
  }
  // The work estimate is used both as the total and as the single step's size, so the finished
  // step accounts for the whole run.
  const int64_t build = engine->buildProfileWork(*image);
  setWorkTotals(build, 0);
  beginStep(kStepProfile, build);
  success = engine->buildProfile(*image, true);
  endStep();
}

void ZEThread::runAutoFineTune() {
  if (!image) {
    success = false;
    return;
  }
  const int64_t prepare = engine->prepareProfileWork(*image);
  setWorkTotals(prepare, 0);
  beginStep(kStepProfile, prepare);
  // A profile made from this very image needs no tuning to it.
  const int32_t mode = profile->imageStamp != image->contentStamp ? 1 : 0;
  success = engine->prepareProfile(*image, mode, nullptr);
  endStep();
}

// Builds from `image`, which holds the area, then prepares the result against `wholeImage`; both
// must be present before the working profile is touched.
void ZEThread::runBuildProfileOnArea() {
  if (!image || !wholeImage) {
    success = false;
    return;
  }
  const int64_t build = engine->buildProfileWork(*image);
  const int64_t prepare = engine->prepareProfileWork(*wholeImage);
  setWorkTotals(build + prepare, 0);
  engine->loadWorkingProfile();
  m_restoreOnFailure = true;
  beginStep(kStepProfile, build);
  success = engine->buildProfile(*image, true);
  endStep();
  // A failed or terminated build still goes through here, so that the prepare units are skipped
  // and the failure path runs.
  prepareAndFinish(success && !terminateRequested.load(), *wholeImage, prepare);
}

void ZEThread::runFindBuildAndTune() {
  success = false;
  // Both result codes are reset before the image check, so an early return can't leave codes from
  // a previous run.
  findAreaResult = 0;
  autoProfileResult = 1;
  if (!image)
    return;
  const int64_t search = engine->findFlatAreaWork(*image);
  const int64_t build = engine->areaProfileWork(*image);
  const int64_t prepare = engine->prepareProfileWork(*image);
  setWorkTotals(search + build + prepare, 0);
  engine->loadWorkingProfile();
  m_restoreOnFailure = true;

  int64_t left = -1;
  int64_t top = -1;
  int64_t width = -1;
  int64_t height = -1;
  beginStep(kStepProfile, search);
  findAreaResult = engine->findFlatArea(*image, calibrationTarget, left, top, width, height);
  endStep();
  // The coordinates start at -1, and a size of -1 makes an empty QRect, so `area` stays empty
  // unless the search fills them in.
  area = inclusiveRect(left, top, width, height);
  bool skipRest = false;
  if (terminateRequested.load()) {
    success = false;
    skipRest = true;
  } else {
    // Finding no flat area still counts as success: the build and prepare steps are skipped and
    // autoProfileResult stays 1.
    success = findAreaResult != kFlatAreaCancelled;
    skipRest = findAreaResult == kFlatAreaNone || findAreaResult == kFlatAreaCancelled;
  }

  if (!skipRest && success) {
    beginStep(kStepProfile, build);
    Image sample;
    bool built = false;
    // The rectangle is checked before the copy; one outside the image leaves `built` false and
    // ends with code 2, or 1 on termination.
    if (areaInside(*image, left, top, width, height)) {
      image->copyRectTo(left, top, width, height, sample, image->sampleType);
      built = engine->buildProfile(sample, true);
    }
    if (built) {
      autoProfileResult = autoProfileResultOf(findAreaResult);
      // The result code is tested as a bit against a mask of the usable results.
      success = (autoProfileResult & kUsableAutoProfileResults) != 0 && !terminateRequested.load();
    } else {
      autoProfileResult = terminateRequested.load() ? 1 : 2;
      success = false;
    }
    endStep();
  } else {
    // Skipping with the same units that went into the total keeps the step sum equal to it.
    skipStep(kStepProfile, build);
  }

  prepareAndFinish(!skipRest && success && !terminateRequested.load(), *image, prepare);
}

// Common tail of the area runs. With `run` false it leaves `success` as the caller set it, then a
// termination request overrides it, and any failure ends in storeWorkingProfile.
void ZEThread::prepareAndFinish(bool run, const Image &target, int64_t prepareUnits) {
  if (run) {
    beginStep(kStepProfile, prepareUnits);
    success = engine->prepareProfile(target, 0, nullptr);
    endStep();
  } else {
    skipStep(kStepProfile, prepareUnits);
  }
  if (terminateRequested.load())
    success = false;
  if (!success)
    engine->storeWorkingProfile();
}

void ZEThread::runSmartProfile() {
  if (!smartProfiler) {
    success = false;
    return;
  }
  smartProfiler->run();
  // The profiler's area is read as left, top, width and height, and only after a successful run
  // that chose an automatic profile.
  if (success && smartProfiler->autoProfileChosen)
    area =
        inclusiveRect(smartProfiler->area[0], smartProfiler->area[1], smartProfiler->area[2], smartProfiler->area[3]);
}
