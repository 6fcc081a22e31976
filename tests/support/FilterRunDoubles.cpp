// Test doubles and fixtures of the filter runs.
#include "tests/support/FilterRunDoubles.h"

#include "tests/support/NoisePlanes.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SampleRows.h"
#include "engine/gpu/GPUApi.h"
#include "engine/operations/RunParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Builds the engines, images and profiles of the filter runs and puts doubles under those runs.
// The doubles reach a run through shared state: the identity filter counts in process-wide
// atomics, a stop scope registers itself with one engine, and the GPU double replaces the global
// `gpuManager`. Set them up before a run starts and take them down after it ends. The GPU double
// does no device work: it splits each item it picks into last-level pieces and passes them to the
// processor stage.
EngineWithOwnProfile::EngineWithOwnProfile()
    : profile(std::make_unique<DeviceNoiseProfile>()), engine(std::make_unique<NoiseEngine>()),
      preset(builtInFilterParameters) {
  // `engine` is declared after `profile`, and members are destroyed in reverse order, so swapping
  // those two declarations would free the profile while the engine still exists.
  engine->setProfile(profile.get());
  engine->setFilterParameters(&preset);
  engine->setBaseTable(&baseChannelSettings);
}

bool samePlanes(const Image &a, const Image &b) {
  if (a.width != b.width || a.height != b.height || a.sampleType != b.sampleType)
    return false;
  // Rows are taken as packed without padding, so one compare covers a plane. It compares bits, not
  // values: float samples 0.0 and -0.0 count as different.
  const size_t bytes = static_cast<size_t>(a.width * a.height * a.bytesPerSample);
  for (int k = 0; k < 3; ++k)
    if (std::memcmp(a.planes[k], b.planes[k], bytes) != 0)
      return false;
  return true;
}

std::atomic<int64_t> identityFilterCalls{0};
// Set it after creating an `IdentityFilterScope`, whose constructor puts it back to 0.
std::atomic<int64_t> identityStopAtCall{0};
std::atomic<NoiseEngine *> identityStopEngine{nullptr};

void identityChannelFilter(TerminateNotifier *const *, const float *src, float *dst, const float *, int64_t width,
                           int64_t height, const LevelRect &, const ChannelFilterParameters &params,
                           const NoiseParameters &, float *levelOut, bool sumLevels, GrowingMemoryStack *) {
  // `fetch_add` returns the count before the call, so calls get distinct 1-based numbers even
  // across threads; with `identityStopAtCall` at 3, the call that read 2 asks for the stop. That
  // call still writes its full output.
  const int64_t call = identityFilterCalls.fetch_add(1) + 1;
  if (identityStopAtCall.load() > 0 && call == identityStopAtCall.load() && identityStopEngine.load())
    identityStopEngine.load()->requestStop();
  std::memcpy(dst, src, static_cast<size_t>(width * height) * sizeof(float));
  if (levelOut) {
    // Without summing, the levels lie one after another: 4 levels of 64 x 64 clear 16384 floats, a
    // summed output 4096.
    const int64_t planes = sumLevels ? 1 : params.levelCount;
    std::memset(levelOut, 0, static_cast<size_t>(planes * width * height) * sizeof(float));
  }
}

float maxDifference(const Image &a, const Image &b) {
  std::vector<float> fa(static_cast<size_t>(a.width * a.height)), fb(fa.size());
  float worst = 0.0f;
  for (int k = 0; k < 3; ++k) {
    convertSampleRows(a.planes[k], a.sampleType, a.width * a.bytesPerSample, fa.data(), kSampleFloat, a.width * 4,
                      a.width, a.height);
    convertSampleRows(b.planes[k], b.sampleType, b.width * b.bytesPerSample, fb.data(), kSampleFloat, b.width * 4,
                      b.width, b.height);
    for (size_t i = 0; i < fa.size(); ++i)
      worst = std::max(worst, std::fabs(fa[i] - fb[i]));
  }
  return worst;
}

void makeSyntheticImage(Image &image, int64_t width, int64_t height, SampleType type, bool grey, bool withAlpha,
                        uint32_t seed) {
  image.allocate(width, height, type, grey, withAlpha, false);
  std::vector<float> row(static_cast<size_t>(width));
  uint32_t state = seed * 2654435761u + 1;
  const int planes = grey ? 1 : 3;
  // Alpha, when asked for, is the last pass. The generator state runs on from plane to plane, so
  // the planes get different noise.
  for (int k = 0; k < planes + (withAlpha ? 1 : 0); ++k) {
    uint8_t *plane = k < planes ? image.planes[k] : image.alpha;
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, so the quotient stays below 1 and
        // the noise within -4 .. 4. With the smooth part's 68 .. 188, samples stay within 64 ..
        // 192, clear of the 8-bit limits.
        const float noise = static_cast<float>(state >> 8) / 16777216.0f * 8.0f - 4.0f;
        const float smooth = 128.0f + 60.0f * std::sin(0.013f * static_cast<float>(x) + 0.7f * k) *
                                          std::cos(0.017f * static_cast<float>(y));
        row[static_cast<size_t>(x)] = smooth + noise;
      }
      const int64_t bps = sampleBytes[type];
      convertSampleRows(row.data(), kSampleFloat, width * 4, plane + y * width * bps, type, width * bps, width, 1);
    }
  }
}

void setBorder48Preset(UserFilterParameters &preset) {
  preset.qualityMode = 1;
  for (float &amount : preset.frequencyReductionAmounts)
    amount = 1.0f;
  preset.frequencyReductionAmounts[4] = 0.0f;
}

StopCheckScope::StopCheckScope(NoiseEngine &engine, std::function<bool()> condition)
    : m_engine(&engine), m_condition(std::move(condition)) {
  engine.setStopCheckForTests(&StopCheckScope::check, this);
}

StopCheckScope::~StopCheckScope() {
  if (m_engine)
    m_engine->setStopCheckForTests(nullptr, nullptr);
}

bool StopCheckScope::check(void *self) {
  auto &scope = *static_cast<StopCheckScope *>(self);
  if (scope.m_fired.load())
    return true;
  if (!scope.m_condition())
    return false;
  // Set before the request, so a check on another thread that begins during `requestStop` already
  // answers true without asking the condition.
  scope.m_fired.store(true);
  scope.m_engine->requestStop();
  return true;
}

StopAtProgress::StopAtProgress(NoiseEngine &engine, float threshold)
    : StopCheckScope(engine, [&engine, threshold] { return readProgressCounter(&engine) > threshold; }) {
  resetProgressCounter(&engine);
}

namespace {

/// The slot of the calling thread, per double (one double at a time).
thread_local const FakeGpuManager *slotHolderOf = nullptr;

/// One item's last-level pieces as a one-level set, for the processor stage.
class LeafItemSet final : public WorkItemSet {
public:
  LeafItemSet(const WorkItemSet &from, const WorkItem &item) {
    collect(item);
    imageWidth = from.imageWidth;
    imageHeight = from.imageHeight;
    tileWidth = from.tileWidth;
    tileHeight = from.tileHeight;
    border = from.border;
    tileArea = from.tileArea;
    // The copies still carry links into the original tree and its `taken` state; clearing them
    // makes each one a free item without relatives.
    for (WorkItem &leaf : m_leaves) {
      leaf.parent = nullptr;
      leaf.children = nullptr;
      leaf.childCount = 0;
      leaf.taken = 0;
    }
    // Taken only after `collect` is done, as growing the vector moves the items.
    pool = m_leaves.data();
    itemCount = capacity = static_cast<int64_t>(m_leaves.size());
    levels[0].first = pool;
    levels[0].count = itemCount;
    levelCount = 1;
  }

private:
  void collect(const WorkItem &item) {
    if (item.childCount == 0) {
      m_leaves.push_back(item);
      return;
    }
    for (int64_t i = 0; i < item.childCount; ++i)
      collect(item.children[i]);
  }
  std::vector<WorkItem> m_leaves;
};

} // namespace

// The initialiser list saves the current manager before the body replaces it, so nested doubles
// must go in reverse order of creation.
FakeGpuManager::FakeGpuManager(int64_t slots, int64_t budget, int64_t failAt)
    : pixelBudget(budget), failAtItem(failAt), m_saved(gpuManager) {
  freeSlots = slots;
  filterStage = this;
  gpuManager = this;
}

FakeGpuManager::~FakeGpuManager() {
  gpuManager = m_saved;
}

uint64_t FakeGpuManager::countFreeDeviceSlots(uint64_t) {
  return static_cast<uint64_t>(std::max<int64_t>(freeSlots.load(), 0));
}

bool FakeGpuManager::acquireDeviceSlot(GPUMemoryStack *&stackOut, int &, uint64_t, bool, bool) {
  stackOut = nullptr;
  int64_t free = freeSlots.load();
  // A failed exchange reloads `free`, and the loop then tests it again, so two threads cannot both
  // take the last slot.
  do {
    if (free <= 0 || slotHolderOf == this)
      return false;
  } while (!freeSlots.compare_exchange_weak(free, free - 1));
  slotHolderOf = this;
  ++acquired;
  return true;
}

void FakeGpuManager::releaseDeviceSlot(bool) {
  if (slotHolderOf != this)
    return;
  slotHolderOf = nullptr;
  ++freeSlots;
  ++released;
}

void FakeGpuManager::countDeviceError() {
  ++deviceErrors;
}

void FakeGpuManager::filterWorkItems(NoiseEngine &engine, const Image &source, const Image &reference, Image &output,
                                     Image *freqY, Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                                     GrowingMemoryStack *stack, GPUMemoryStack *) {
  ++stageCalls;
  if (slotHolderOf == this)
    ++stageCallsWithSlot;
  for (;;) {
    WorkItem *item = pickWorkItem(&set, pixelBudget, 0, nullptr);
    if (!item)
      return;
    // The counter is atomic across stage calls, so one hand-out alone gets the failing number. The
    // item goes back before the throw so that it can be picked again; it counts as taken but not
    // as written.
    if (++itemsTaken == failAtItem) {
      returnWorkItem(&set, item);
      throw GPUError(1, "scripted GPU failure");
    }
    LeafItemSet leaves(set, *item);
    filterWorkItemsCpu(engine, source, reference, output, freqY, freqCr, freqCb, allLevels, leaves, stack);
    ++itemsWritten;
  }
}

void makeMeasuredProfile(DeviceNoiseProfile &profile, float sigma, int32_t colorMode, int64_t side) {
  profile.reset();
  profile.colorMode = colorMode;
  // The measurements depend only on sigma and side, and take seconds in the sanitizer trees: each
  // pair is measured once per process.
  struct Measured {
    float sigma;
    int64_t side;
    NoiseParameters sets[6];
  };
  static std::mutex lock;
  static std::vector<std::unique_ptr<Measured>> measured;
  // Held through the measuring too, so a second caller for the same pair waits and then finds the
  // entry.
  std::lock_guard<std::mutex> guard(lock);
  const auto found = std::find_if(measured.begin(), measured.end(), [&](const std::unique_ptr<Measured> &m) {
    return std::memcmp(&m->sigma, &sigma, sizeof sigma) == 0 && m->side == side;
  });
  const Measured *m = found == measured.end() ? nullptr : found->get();
  if (!m) {
    auto entry = std::make_unique<Measured>();
    entry->sigma = sigma;
    entry->side = side;
    GrowingMemoryStack stack;
    for (int k = 0; k < 6; ++k) {
      const std::vector<float> plane =
          makeNoisePlane(side, side, sigma, static_cast<uint32_t>(k + 1) * 2654435761u + 7);
      entry->sets[k] = profile.noiseSets[k];
      measurePlaneNoise(plane.data(), side, side, entry->sets[k], 5, -1, stack);
    }
    // The pointer stays valid: moving the `unique_ptr`, or growing the vector later, does not move
    // the entry itself.
    m = entry.get();
    measured.push_back(std::move(entry));
  }
  for (int k = 0; k < 6; ++k)
    profile.noiseSets[k] = m->sets[k];
  for (auto &channel : profile.levels.live)
    for (LevelMeasurement &r : channel)
      r.init(1.0f);
  profile.built = 1;
  profile.updateChecksum();
}
