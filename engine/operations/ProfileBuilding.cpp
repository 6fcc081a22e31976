// Profile building: six noise sets, tolerance blocks and the stored sample from a uniform sample.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/RangeCoder.h"
#include "engine/foundation/SpinSemaphore.h"
#include "engine/foundation/SystemInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The measured block of the record, copied in one piece: from `colorMode` up to the level table.
constexpr size_t kMeasuredStart = offsetof(DeviceNoiseProfile, colorMode);
constexpr size_t kMeasuredEnd = offsetof(DeviceNoiseProfile, levels);
static_assert(kMeasuredStart == 48 && kMeasuredEnd == 48808, "the measured block is bytes 48..48807");
static_assert(offsetof(DeviceNoiseProfile, noiseSets) > kMeasuredStart &&
                  offsetof(DeviceNoiseProfile, areaLevel) < kMeasuredEnd &&
                  offsetof(DeviceNoiseProfile, problemFlags) + 3 <= kMeasuredEnd,
              "sets, tolerances, brightness, built, area level and clipping lie in the block");

constexpr int kMeasuredPlanes = 6;
constexpr int64_t kBuildLevels = 5;
constexpr int64_t kBuildSets = -1;
constexpr float kClippedFraction = 0.33f;
/// Largest side of the sample a rebuild measures.
constexpr int64_t kRebuildSide = 256;
/// Scratch of the packer: 1.1 x the pixel count first; a plane that does not fit is packed again
/// into doubling buffers up to this many times the pixel count (plus a margin for tiny planes).
constexpr int64_t kMaxPackFactor = 8;
constexpr int64_t kPackMargin = 64;

uint8_t *bytes(DeviceNoiseProfile &p) {
  return reinterpret_cast<uint8_t *>(&p);
}

/// Packs one 8-bit plane into a new engine block of exactly the packed size.
uint8_t *packPlane(const uint8_t *plane, int64_t n, int32_t &sizeOut) {
  int64_t capacity = static_cast<int64_t>(1.1 * static_cast<double>(n));
  std::vector<uint8_t> scratch;
  uint32_t size = 0;
  for (;;) {
    scratch.resize(static_cast<size_t>(std::max<int64_t>(capacity, 1)));
    size = packDeltaBytes(plane, n, scratch.data(), static_cast<uint32_t>(scratch.size()));
    // A result that fills the buffer may be cut off: only a smaller one is known to be whole.
    if (size < scratch.size() || capacity >= kMaxPackFactor * n + kPackMargin)
      break;
    capacity = std::min(2 * capacity + kPackMargin, kMaxPackFactor * n + kPackMargin);
  }
  auto *block = static_cast<uint8_t *>(Malloc(size, DeviceNoiseProfile::kTagProfileBlocks));
  std::memcpy(block, scratch.data(), size);
  sizeOut = static_cast<int32_t>(size);
  return block;
}

/// Replaces the stored sample by the 8-bit packed copy of `sample`.
void storeSample(DeviceNoiseProfile &profile, const Image &sample) {
  profile.dropSampleImage();
  Image bytes8;
  sample.copyRectTo(0, 0, sample.width, sample.height, bytes8, kSampleUInt8);
  const int64_t n = sample.width * sample.height;
  for (int p = 0; p < 3; ++p)
    profile.samplePlanes[p] = packPlane(bytes8.planes[p], n, profile.samplePlaneSizes[p]);
  profile.sampleWidth = static_cast<int32_t>(sample.width);
  profile.sampleHeight = static_cast<int32_t>(sample.height);
  profile.samplePresent = 1;
  profile.updateChecksum();
}

/// Joins on every way out, so that no worker outlives the build.
struct MeasureWorkers {
  ~MeasureWorkers() {
    for (EngineWorkerThread *worker : started) {
      if (!worker)
        continue;
      try {
        worker->join();
      } catch (...) {
        // Only reached while another exception leaves the build.
      }
      delete worker;
    }
  }
  std::vector<EngineWorkerThread *> started;
};

} // namespace

bool runPlaneMeasurement(EngineWorkerThread &worker) {
  struct Release {
    ~Release() {
      if (semaphore)
        semaphore->release();
    }
    SpinSemaphore *semaphore;
  } release{worker.semaphore};
  measurePlaneNoise(worker.measurePlane, worker.measureWidth, worker.measureHeight, *worker.measureOut, kBuildLevels,
                    kBuildSets, *worker.memoryStack);
  return true;
}

bool NoiseEngine::buildProfile(const Image &sample, bool newProfile) {
  cancelRequested.store(0);
  resetProgressCounter(this);
  // Smaller samples hold no tolerance window; they would read outside the planes.
  if (!sample.hasPixels || sample.width < kMinProfileSampleSide || sample.height < kMinProfileSampleSide)
    return false;
  auto temporary = std::make_unique<DeviceNoiseProfile>();
  std::memcpy(bytes(*temporary) + kMeasuredStart, bytes(*profile) + kMeasuredStart, kMeasuredEnd - kMeasuredStart);

  const int64_t w = sample.width, h = sample.height, n = w * h;
  std::vector<float> planeData(static_cast<size_t>(kMeasuredPlanes * n));
  float *planes[kMeasuredPlanes];
  for (int k = 0; k < kMeasuredPlanes; ++k)
    planes[k] = planeData.data() + k * n;
  sample.copyToFloatPlanes(planes[0], planes[1], planes[2]);
  forwardConversions(profile->tableColorMode())(planes[0], planes[1], planes[2], planes[3], planes[4], planes[5], n);

  auto stacks = std::make_unique<GrowingMemoryStack[]>(kMeasuredPlanes);
  SpinSemaphore semaphore;
  semaphore.init(std::max<int64_t>(profilingThreadCount(), 1));
  bool ok = true;
  {
    MeasureWorkers workers;
    for (int k = 0; k < kMeasuredPlanes; ++k) {
      semaphore.acquire();
      auto *worker = new EngineWorkerThread;
      worker->mode = EngineWorkerThread::kModeMeasurePlane;
      worker->engine = this;
      worker->measurePlane = planes[k];
      worker->measureWidth = w;
      worker->measureHeight = h;
      worker->measureOut = &temporary->noiseSets[k];
      worker->memoryStack = &stacks[k];
      worker->semaphore = &semaphore;
      if (worker->start() != 0) {
        // No thread: the caller measures this plane itself.
        worker->finished = runPlaneMeasurement(*worker) ? 1 : 0;
        ok = ok && worker->finished == 1;
        delete worker;
      } else {
        workers.started.push_back(worker);
      }
      addProgress(0.4f / kMeasuredPlanes);
    }
    for (EngineWorkerThread *&worker : workers.started) {
      worker->join();
      ok = ok && worker->finished == 1;
      delete worker;
      worker = nullptr;
    }
    workers.started.clear();
  }
  semaphore.destroy();
  if (!ok || isCancelled())
    return false;

  addProgress(0.4f);
  sample.getMeanValues(&temporary->sampleBrightness[0], &temporary->sampleBrightness[1],
                       &temporary->sampleBrightness[2]);
  float clipped[3] = {0.0f, 0.0f, 0.0f};
  sample.getClippingFractions(&clipped[0], &clipped[1], &clipped[2]);
  for (int p = 0; p < 3; ++p)
    temporary->problemFlags[p] = clipped[p] > kClippedFraction ? 1 : 0;
  for (int p = 0; p < 3; ++p)
    measureNoiseTolerances(planes[p], w, h, temporary->noiseSets[p], temporary->aftParams[p], true, stacks[0]);
  addProgress(0.2f);

  std::memcpy(bytes(*profile) + kMeasuredStart, bytes(*temporary) + kMeasuredStart, kMeasuredEnd - kMeasuredStart);
  profile->built = 1;
  if (newProfile) {
    profile->levels.reset();
    const float unit[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int p = 0; p < 3; ++p)
      profile->levels.storeAtBrightness(p, unit, profile->problemFlags[p] != 0, 1.0f, profile->sampleBrightness[p]);
  }
  storeSample(*profile, sample);
  profile->areaLevel = static_cast<int32_t>(areaSizeLevel(static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                                                          static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX))));
  profile->areaWidth = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
  profile->areaHeight = static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
  // The area fields are checksummed too.
  profile->updateChecksum();
  return true;
}

bool NoiseEngine::rebuildProfile() {
  cancelRequested.store(0);
  const DeviceNoiseProfile &p = *profile;
  // The stored sample comes from a file: without all three planes and a real size there is
  // nothing to unpack, and the unpacker writes exactly width x height bytes per plane.
  if (p.samplePresent != 1 || p.sampleWidth < 1 || p.sampleHeight < 1)
    return false;
  for (int k = 0; k < 3; ++k)
    if (!p.samplePlanes[k] || p.samplePlaneSizes[k] <= 0)
      return false;
  Image stored;
  p.unpackSampleImage(stored);
  if (!stored.hasPixels)
    return false;
  Image top;
  stored.copyRectTo(0, 0, std::min<int64_t>(stored.width, kRebuildSide), std::min<int64_t>(stored.height, kRebuildSide),
                    top, kSampleUInt8);
  stored.release();
  return buildProfile(top, false);
}
