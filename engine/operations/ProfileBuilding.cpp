// Profile building: six noise sets, tolerance blocks and the stored sample from a uniform sample.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/RangeCoder.h"
#include "engine/foundation/SpinSemaphore.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/EngineBuffer.h"
#include "engine/operations/ProfileOperations.h"
#include "engine/operations/ProfileRunThreads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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
constexpr uint64_t kSharedRecordsTag = 0x5B0F3E21;
constexpr int64_t kBuildLevels = 5;
constexpr int64_t kBuildSets = -1;
constexpr float kClippedFraction = 0.33f;
/// Largest side of the sample a rebuild measures.
constexpr int64_t kRebuildSide = 256;
/// Largest sample side a profile stores; the slanted direction sets of the measurement also hold
/// no longer lines.
constexpr int64_t kMaxSampleSide = 512;
/// A plane that does not fit the packer's first scratch is packed again into doubling buffers, up
/// to this many times the pixel count plus a margin (the coder's four flush bytes, tiny planes).
constexpr int64_t kMaxPackFactor = 8;
constexpr int64_t kPackMargin = 64;

uint8_t *bytes(DeviceNoiseProfile &p) {
  return reinterpret_cast<uint8_t *>(&p);
}

/// A sample's three 8-bit planes packed as a profile stores them; the blocks are freed unless a
/// profile takes them.
struct PackedSample {
  uint8_t *planes[3] = {};
  int32_t sizes[3] = {};
  PackedSample() = default;
  PackedSample(const PackedSample &) = delete;
  PackedSample &operator=(const PackedSample &) = delete;
  ~PackedSample() {
    for (uint8_t *plane : planes)
      if (plane)
        Free(plane);
  }
};

/// Replaces the stored sample by `packed`, which the profile takes over, of a width x height sample.
void storeSample(DeviceNoiseProfile &profile, PackedSample &packed, int64_t width, int64_t height) {
  profile.dropSampleImage();
  for (int p = 0; p < 3; ++p) {
    profile.samplePlanes[p] = packed.planes[p];
    profile.samplePlaneSizes[p] = packed.sizes[p];
    packed.planes[p] = nullptr;
  }
  profile.sampleWidth = static_cast<int32_t>(width);
  profile.sampleHeight = static_cast<int32_t>(height);
  profile.samplePresent = 1;
  profile.updateChecksum();
}

/// The six planes' measurements as items taken by the profile threads in turn: first each plane's
/// shared record (its pyramid and per-level statistics, made once), then (plane, part) items, the
/// parts with the most work first, so that no thread waits on one long plane at the end. A part
/// waits for its plane's record if that is still being made. Each part is measured alone and merged
/// into its plane's record, which gives the whole measurement byte for byte whichever thread
/// measured it. The planes whose sets are known already (the converted ones, as the uniform-area
/// search measured them) are left out. The tolerance windows follow as rows of windows. Used by the
/// building thread only; the runners share the item counter, the merge lock and the records' lock.
class MeasuredPlanes {
public:
  /// `planeCount`: the first planes measured, into the first sets of `out`.
  MeasuredPlanes(NoiseEngine &engine, float *const *planes, int planeCount, int64_t width, int64_t height,
                 NoiseParameters *out, ProfileStacks &stacks)
      : m_engine(engine), m_stacks(stacks), m_planes(planes), m_planeCount(planeCount), m_width(width),
        m_height(height), m_out(out), m_partCount(planeNoiseParts(kBuildSets, m_parts)) {}

  /// False when stopped or a runner failed.
  bool run() {
    m_itemCount = int64_t(m_planeCount) * (1 + m_partCount);
    m_merged = std::make_unique<std::atomic<int>[]>(size_t(m_planeCount));
    m_sharedFloats = planeNoiseSharedFloats(m_width, m_height, kBuildLevels);
    m_storage = engineBuffer<float>(m_planeCount * m_sharedFloats, kSharedRecordsTag);
    for (int k = 0; k < m_planeCount; ++k) {
      m_out[k].clear();
      m_merged[size_t(k)].store(0);
      m_prepared[k] = kPending;
    }
    const bool done = m_stacks.runShared(m_engine, EngineWorkerThread::kModeMeasurePlane, &share, this, m_itemCount);
    m_storage.reset();
    return done;
  }

  /// The tolerance blocks of the first `planes` planes against their measured sets, a row of
  /// windows an item, summed in the windows' order afterwards; beside them, as the first items, the
  /// stored sample's three planes packed from `bytes8` (the sample's 8-bit planes) into `packed`.
  /// False when stopped.
  bool measureTolerances(int planes, AFT_NoiseParams *out, uint8_t *const *bytes8, PackedSample &packed) {
    m_windowColumns = toleranceWindowCount(m_width);
    m_windowRows = toleranceWindowCount(m_height);
    m_terms.assign(size_t(planes * m_windowRows * m_windowColumns * kToleranceEntries), 0.0);
    m_phase = 1;
    m_bytes8 = bytes8;
    m_packed = &packed;
    m_next.store(0);
    m_itemCount = kPackItems + planes * m_windowRows;
    if (!m_stacks.runShared(m_engine, EngineWorkerThread::kModeMeasurePlane, &share, this, m_itemCount))
      return false;
    const int64_t windows = m_windowRows * m_windowColumns;
    for (int p = 0; p < planes; ++p)
      finishNoiseTolerances(m_terms.data() + p * windows * kToleranceEntries, windows, out[p], true);
    return true;
  }

private:
  static bool share(void *record, GrowingMemoryStack *stack) {
    auto &self = *static_cast<MeasuredPlanes *>(record);
    NoiseParameters part;
    for (;;) {
      if (self.m_engine.isCancelled())
        return false;
      const int64_t item = self.m_next.fetch_add(1, std::memory_order_relaxed);
      if (item >= self.m_itemCount)
        return true;
      if (self.m_phase == 1 && item < kPackItems) {
        const int64_t n = self.m_width * self.m_height;
        PackedSample &packed = *self.m_packed;
        packed.planes[item] = packSamplePlane(self.m_bytes8[item], n, static_cast<int64_t>(1.1 * static_cast<double>(n)),
                                              packed.sizes[item]);
        continue;
      }
      if (self.m_phase == 1) {
        const int64_t plane = (item - kPackItems) / self.m_windowRows, wy = (item - kPackItems) % self.m_windowRows;
        double *terms =
            self.m_terms.data() + (plane * self.m_windowRows + wy) * self.m_windowColumns * kToleranceEntries;
        measureToleranceRow(self.m_planes[plane], self.m_width, self.m_height, self.m_out[plane], wy, terms, *stack);
        continue;
      }
      const int planes = self.m_planeCount;
      if (item < planes) {
        self.prepare(int(item), *stack);
        continue;
      }
      const int plane = int((item - planes) % planes);
      const PlaneNoisePart &which = self.m_parts[(item - planes) / planes];
      if (!self.waitPrepared(plane))
        return false;
      measurePlaneNoisePart(self.m_shared[plane], part, which, *stack);
      {
        // Parts write disjoint values, but the per-level ones are copied by every part.
        std::lock_guard<std::mutex> lock(self.m_mergeMutex);
        mergePlaneNoisePart(part, which, self.m_out[plane]);
      }
      if (self.m_merged[size_t(plane)].fetch_add(1) + 1 == self.m_partCount)
        self.m_engine.addProgress(0.4f / kMeasuredPlanes);
    }
  }

  void prepare(int plane, GrowingMemoryStack &stack) {
    int state = kFailed;
    struct Publish {
      MeasuredPlanes &self;
      int plane;
      int &state;
      ~Publish() {
        std::lock_guard<std::mutex> lock(self.m_preparedMutex);
        self.m_prepared[plane] = state;
        self.m_preparedChanged.notify_all();
      }
    } publish{*this, plane, state};
    preparePlaneNoiseShared(m_planes[plane], m_width, m_height, kBuildLevels, m_storage.get() + plane * m_sharedFloats,
                            m_shared[plane], stack);
    state = kReady;
  }

  /// False when the plane's record could not be made (its runner failed).
  bool waitPrepared(int plane) {
    std::unique_lock<std::mutex> lock(m_preparedMutex);
    m_preparedChanged.wait(lock, [&] { return m_prepared[plane] != kPending; });
    return m_prepared[plane] == kReady;
  }

  /// The sample's planes, packed one an item.
  static constexpr int64_t kPackItems = 3;
  static constexpr int kPending = 0;
  static constexpr int kReady = 1;
  static constexpr int kFailed = 2;

  NoiseEngine &m_engine;
  ProfileStacks &m_stacks;
  float *const *m_planes;
  int m_planeCount;
  int64_t m_width;
  int64_t m_height;
  NoiseParameters *m_out;
  PlaneNoisePart m_parts[kMaxPlaneNoiseParts];
  int m_partCount;
  int64_t m_itemCount = 0;
  int m_phase = 0;
  int64_t m_windowColumns = 0;
  int64_t m_windowRows = 0;
  std::vector<double> m_terms;
  uint8_t *const *m_bytes8 = nullptr;
  PackedSample *m_packed = nullptr;
  std::unique_ptr<std::atomic<int>[]> m_merged;
  std::mutex m_mergeMutex;
  int64_t m_sharedFloats = 0;
  EngineBuffer<float> m_storage;
  PlaneNoiseShared m_shared[kMeasuredPlanes];
  int m_prepared[kMeasuredPlanes] = {};
  std::mutex m_preparedMutex;
  std::condition_variable m_preparedChanged;
  std::atomic<int64_t> m_next{0};
};

} // namespace

uint8_t *packSamplePlane(const uint8_t *plane, int64_t n, int64_t firstCapacity, int32_t &sizeOut) {
  int64_t capacity = std::max<int64_t>(firstCapacity, 1);
  const int64_t largest = kMaxPackFactor * n + kPackMargin;
  std::vector<uint8_t> scratch;
  uint32_t size = 0;
  for (;;) {
    scratch.resize(static_cast<size_t>(capacity));
    size = packDeltaBytes(plane, n, scratch.data(), static_cast<uint32_t>(capacity));
    // A result that fills the buffer may be cut off: only a smaller one is known to be whole.
    if (size < capacity || capacity >= largest)
      break;
    capacity = std::min(2 * capacity + kPackMargin, largest);
  }
  auto *block = static_cast<uint8_t *>(Malloc(size, DeviceNoiseProfile::kTagProfileBlocks));
  std::memcpy(block, scratch.data(), size);
  sizeOut = static_cast<int32_t>(size);
  return block;
}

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

bool NoiseEngine::buildProfile(const Image &source, bool newProfile, ProfileStacks *stacks) {
  cancelRequested.store(0);
  resetProgressCounter(this);
  // Smaller samples hold no tolerance window; they would read outside the planes.
  if (!source.hasPixels || source.width < kMinProfileSampleSide || source.height < kMinProfileSampleSide)
    return false;
  // A larger area (a whole image or a wide selection) is measured and stored by its centre.
  Image centre;
  if (source.width > kMaxSampleSide || source.height > kMaxSampleSide) {
    const int64_t cw = std::min(source.width, kMaxSampleSide), ch = std::min(source.height, kMaxSampleSide);
    source.copyRectTo((source.width - cw) / 2, (source.height - ch) / 2, cw, ch, centre, source.sampleType);
    if (!centre.hasPixels)
      return false;
  }
  const Image &sample = centre.hasPixels ? centre : source;
  auto temporary = std::make_unique<DeviceNoiseProfile>();
  std::memcpy(bytes(*temporary) + kMeasuredStart, bytes(*profile) + kMeasuredStart, kMeasuredEnd - kMeasuredStart);

  // Model 0 converts by copying: its converted planes are the planes, measured once.
  const bool copied = profile->tableColorMode() == 0;
  const int planeCount = copied ? 3 : kMeasuredPlanes;
  const int64_t w = sample.width, h = sample.height, n = w * h;
  std::vector<float> planeData(static_cast<size_t>(planeCount * n));
  float *planes[kMeasuredPlanes] = {};
  for (int k = 0; k < planeCount; ++k)
    planes[k] = planeData.data() + k * n;
  sample.copyToFloatPlanes(planes[0], planes[1], planes[2]);
  if (!copied)
    forwardConversions(profile->tableColorMode())(planes[0], planes[1], planes[2], planes[3], planes[4], planes[5], n);

  std::unique_ptr<ProfileStacks> own;
  if (!stacks) {
    own = std::make_unique<ProfileStacks>();
    stacks = own.get();
  }
  MeasuredPlanes measured(*this, planes, planeCount, w, h, temporary->noiseSets, *stacks);
  if (!measured.run() || isCancelled())
    return false;
  if (copied)
    for (int k = 0; k < 3; ++k) {
      temporary->noiseSets[3 + k] = temporary->noiseSets[k];
      addProgress(0.4f / kMeasuredPlanes);
    }

  addProgress(0.4f);
  sample.getMeanValues(&temporary->sampleBrightness[0], &temporary->sampleBrightness[1],
                       &temporary->sampleBrightness[2]);
  float clipped[3] = {0.0f, 0.0f, 0.0f};
  sample.getClippingFractions(&clipped[0], &clipped[1], &clipped[2]);
  for (int p = 0; p < 3; ++p)
    temporary->problemFlags[p] = clipped[p] > kClippedFraction ? 1 : 0;
  Image bytes8;
  sample.copyRectTo(0, 0, w, h, bytes8, kSampleUInt8);
  PackedSample packed;
  if (!bytes8.hasPixels || !measured.measureTolerances(3, temporary->aftParams, bytes8.planes, packed))
    return false;
  addProgress(0.2f);

  std::memcpy(bytes(*profile) + kMeasuredStart, bytes(*temporary) + kMeasuredStart, kMeasuredEnd - kMeasuredStart);
  profile->built = 1;
  if (newProfile) {
    profile->levels.reset();
    const float unit[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int p = 0; p < 3; ++p)
      profile->levels.storeAtBrightness(p, unit, profile->problemFlags[p] != 0, 1.0f, profile->sampleBrightness[p]);
  }
  storeSample(*profile, packed, w, h);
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
