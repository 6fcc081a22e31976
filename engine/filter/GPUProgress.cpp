// The GPU progress monitor, its polling thread and the process-wide table of job durations.
#include "engine/filter/GPUProgress.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/SpatialFilterScalars.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/Checksums.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"
#include "engine/profiles/NoiseParameters.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>

namespace GPUProgress {

// Rows are the kinds, columns the channel modes.
// clang-format off
const float kPassCost[8][5] = {
    {0.000618f, 0.000618f, 0.001267f, 0.001387f, 0.001387f},
    {0.009146f, 0.009146f, 0.022869f, 0.041354f, 0.041354f},
    {0.036802f, 0.036802f, 0.036802f, 0.036802f, 0.036802f},
    {0.051518f, 0.051518f, 0.051518f, 0.051518f, 0.051518f},
    {0.029586f, 0.029586f, 0.029586f, 0.029586f, 0.029586f},
    {0.001848f, 0.001848f, 0.001848f, 0.002848f, 0.002848f},
    {0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f},
    {0.000526f, 0.000526f, 0.000538f, 0.000538f, 0.000538f},
};
// clang-format on

namespace {

// The job key covers the planned kinds and the memory percent: 120 items + 1 word.
constexpr int kKeyWords = GPUProgressMonitor::kMaxItems + 1;

// Past job durations, with a separate block of entries for each device. Entries fill from the
// front, and `cursor` names the next one to overwrite once a device's block is full.
struct TimingTable {
  TimingEntry entries[kTimingDevices][kTimingEntries];
  int cursor[kTimingDevices];
};

// Lives for the whole load; read and written only under g_timingLock.
TimingTable g_timing{};
ZIStatic<ZICommonCriticalSection> g_timingLock(kStaticGpuProgressLock);

// Maps any index outside the table, such as -1 for no device, to device 0, so lookups by device
// stay in bounds.
int64_t clampDevice(int64_t device) {
  return device >= 0 && device < kTimingDevices ? device : 0;
}

} // namespace

// Returns a copy because the polling thread's monitor and other monitors share the table; a
// reference would outlive the lock. Only the device is clamped, so `index` must be from 0 to
// `kTimingEntries` - 1.
TimingEntry timingEntry(int device, int index) {
  ZICriticalSectionGuard guard(*g_timingLock.get());
  return g_timing.entries[clampDevice(device)][index];
}

void clearTimingTable() {
  ZICriticalSectionGuard guard(*g_timingLock.get());
  g_timing = TimingTable{};
}

GPUProgressMonitor::GPUProgressMonitor(std::atomic<float> *progress, PreciseClockSource clock)
    : m_progress(progress), m_timer(clock) {}

// Joins the polling thread before the members it reads are destroyed.
GPUProgressMonitor::~GPUProgressMonitor() {
  stopThread();
}

float GPUProgressMonitor::shownFraction() const {
  ZICriticalSectionGuard guard(m_lock);
  return m_shownFraction;
}

float GPUProgressMonitor::doneWeight() const {
  ZICriticalSectionGuard guard(m_lock);
  return m_doneWeight;
}

void GPUProgressMonitor::start(GPUApi *api, bool synchronous, bool luminanceOnly,
                               const NoiseParameters *const noiseSets[3], float scale,
                               const ChannelFilterSettings settings[3], int64_t width, int64_t height,
                               const bool *levelsOut) {
  // A thread from an earlier job must be gone before the fields below are reset, because `poll`
  // reads several of them without `m_lock`.
  stopThread();
  m_timer.start();
  m_scale = scale;
  m_api = api;
  m_synchronous = synchronous;
  m_itemCount = 0;
  m_plannedCount = 0;
  m_retiredCount.store(0, std::memory_order_relaxed);
  m_lastCounted = -1;
  m_doneWeight = 0.0f;
  m_shownFraction = 0.0f;
  m_jobSize = width * height;
  // With no manager or no device slot on this thread, the job is filed under device 0.
  const int device = gpuManager != nullptr ? gpuManager->deviceIndexOfThread() : -1;
  m_deviceIndex = device >= 0 ? device : 0;
  for (GPUWorkItem &item : m_items)
    item = GPUWorkItem{};

  const int channels = luminanceOnly ? 1 : 3;
  for (int c = 0; c < channels; ++c)
    planChannel(settings[c], *noiseSets[c], width, height, levelsOut != nullptr && levelsOut[c]);

  // The key is built from the kinds in planned order plus the memory percent. The unused words
  // stay zero, so equal plans give equal checksums. Size is not part of the key, which lets `poll`
  // scale a duration from a job of another size.
  uint32_t words[kKeyWords] = {};
  for (int64_t i = 0; i < m_plannedCount; ++i)
    words[i] = static_cast<uint32_t>(m_items[i].kind);
  words[m_plannedCount] = static_cast<uint32_t>(liveGPUSettings.memoryPercent[clampDevice(m_deviceIndex)]);
  m_jobKey = blockChecksum(words, sizeof(words));

  float total = 0.0f;
  for (int64_t i = 0; i < m_plannedCount; ++i) {
    GPUWorkItem &item = m_items[i];
    // Cost per pixel times pixels. For kinds 0 and 1 of variant 0 on equal sizes, the raw weights
    // are in the ratio 0.000618 to 0.009146, so the second pass gets about 94 percent of the two.
    item.weight = static_cast<float>(item.size) * kPassCost[item.kind][item.variant];
    total += item.weight;
  }
  // With nothing planned the total is 0 and the division is left out; `stop` then adds the whole
  // share at once.
  if (total > 0.0f) {
    for (int64_t i = 0; i < m_plannedCount; ++i)
      m_items[i].weight /= total;
  }
  m_active = true;

  if (!m_synchronous) {
    // Started last, since `poll` needs the finished plan, weights and job key.
    m_thread = new GPUProgressThread(this);
    m_thread->start();
  }
}

void GPUProgressMonitor::appendPlanned(int32_t kind, int64_t variant, int64_t size) {
  // Outside the design (one report per planned pass); extras are dropped, not written past the end.
  assert(m_plannedCount < kMaxItems);
  if (m_plannedCount >= kMaxItems)
    return;
  GPUWorkItem &item = m_items[m_plannedCount++];
  item.kind = kind;
  item.variant = variant;
  item.size = size;
}

// Lists the passes in the order in which they are expected to be reported, because `addWorkItem`
// matches reports to planned weights by position alone. A condition here that differs from the
// channel filter's would shift the weights of the passes after it.
void GPUProgressMonitor::planChannel(const ChannelFilterSettings &s, const NoiseParameters &p, int64_t width,
                                     int64_t height, bool levelsOut) {
  // The plan follows the channel filter: a channel whose levels are asked for runs even without
  // any amount, else its passes would take the next channel's planned slots.
  if (!spatialChannelRuns(s, levelsOut))
    return;
  // Both clamps keep the indices below in range: the level for the per-level arrays, the mode for
  // `directionSets` and the five columns of `kPassCost`.
  const int64_t levels = std::clamp<int64_t>(s.levelCount, 0, NoiseParameters::kLevelCount);

  const int64_t m = std::clamp<int64_t>(s.qualityMode, 0, 4);
  const DirectionSet &set = directionSets[m];
  const int64_t r1 = set.scales[0].radius;
  const int64_t r2 = set.scales[1].radius;
  const int64_t r3 = set.scales[2].radius;
  const int64_t r5 = set.residualRadius;
  const float unset = NoiseParameters::unsetValue;
  const int mi = static_cast<int>(m);
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  // Runs from the highest level index down to 0.
  for (int j = static_cast<int>(levels) - 1; j >= 0; --j) {
    const int64_t w = layout.width[j];
    const int64_t h = layout.height[j];
    const int64_t size = w * h;
    appendPlanned(0, m, size);
    // A pass is planned only if twice its radius is less than both sides of the level: radius 4
    // needs at least 9 x 9. Kinds 2 to 5 depend on this pass being planned, and kind 4 also on
    // kind 3.
    if (set.directionCount > 0 && p.directionNoiseA(mi, j, 0) != unset && 2 * r1 < w && 2 * r1 < h) {
      appendPlanned(1, m, size);
      if (r2 != 0 && p.directionNoiseB(mi, j, 0) != unset && 2 * r2 < w && 2 * r2 < h)
        appendPlanned(2, m, size);
      if (r3 != 0 && p.directionNoiseC(mi, j, 0) > 0.0f && 2 * r3 < w && 2 * r3 < h) {
        appendPlanned(3, m, size);
        if (set.sadMeasure == 1 && s.detailRecoverySensitivity[j] > 0.0f)
          appendPlanned(4, m, size);
      }
      if (r5 > 0 && p.residualNoise(mi, j) != unset && 2 * r5 < w && 2 * r5 < h)
        appendPlanned(5, m, size);
    }
    appendPlanned(6, m, size);
    if (s.sharpening[j] != 0.0f)
      appendPlanned(7, m, size);
  }
}

void GPUProgressMonitor::addWorkItem(int32_t kind, int64_t variant, int64_t width, int64_t height, bool recordEvent) {
  assert(m_itemCount < kMaxItems);
  if (m_itemCount >= kMaxItems)
    return;
  // Overwrites the planned kind, variant and size but leaves `weight` alone, so the n-th report
  // counts with the n-th planned weight.
  GPUWorkItem &item = m_items[m_itemCount];
  item.kind = kind;
  item.variant = variant;
  item.size = width * height;
  item.event = 0;
  ++m_itemCount;
  if (!recordEvent || m_synchronous)
    return;
  item.event = m_api->createEvent(1);
  // Each recorded event is also an occasion to collect earlier ones, so progress advances while
  // passes are still being queued.
  retireCompleted();
}

void GPUProgressMonitor::retireCompleted() {
  for (int64_t i = m_retiredCount.load(std::memory_order_relaxed); i < m_itemCount; ++i) {
    GPUWorkItem &item = m_items[i];
    // An item without an event has nothing to wait for and is retired as soon as the items before
    // it are.
    if (item.event != 0) {
      // Stops at the first unfinished pass, so the retired items always form an unbroken run from
      // index 0.
      if (m_api->getEventStatus(item.event) == 0)
        break;
      m_api->destroyEvent(&item.event);
      item.event = 0;
    }
    {
      ZICriticalSectionGuard guard(m_lock);
      countLocked(i);
    }
    m_retiredCount.store(i + 1, std::memory_order_relaxed);
  }
}

void GPUProgressMonitor::countLocked(int64_t i) {
  // An item counted by the time estimate is not counted again when its event completes.
  if (i <= m_lastCounted)
    return;
  // Items are counted in rising order, so this one index is enough to tell what has been counted,
  // whether by an event or by the estimate.
  m_lastCounted = i;
  m_doneWeight += m_items[i].weight;
  showLocked(m_doneWeight);
}

void GPUProgressMonitor::showLocked(float fraction) {
  fraction = std::min(fraction, 1.0f);
  // Shown progress never goes back: a smaller fraction is ignored, and only the growth is added.
  // With a scale of 0.5, going from 0.2 to 0.3 adds 0.05 to the shared value.
  if (fraction > m_shownFraction) {
    atomicAdd(*m_progress, (fraction - m_shownFraction) * m_scale);
    m_shownFraction = fraction;
  }
}

void GPUProgressMonitor::finish() {
  if (!m_synchronous)
    retireCompleted();
  // Joined before the waits, so no estimate is added while the remaining passes are counted.
  // `m_lock` must not be held here, as `poll` takes it and the join would never return.
  stopThread();
  for (int64_t i = m_retiredCount.load(std::memory_order_relaxed); i < m_itemCount; ++i) {
    GPUWorkItem &item = m_items[i];
    if (item.event != 0) {
      m_api->waitForGPUEventOnCPU(item.event);
      m_api->destroyEvent(&item.event);
      item.event = 0;
    }
    {
      ZICriticalSectionGuard guard(m_lock);
      countLocked(i);
    }
    // Advanced item by item, so if a wait throws, the clean-up in `stop` resumes at the item that
    // failed.
    m_retiredCount.store(i + 1, std::memory_order_relaxed);
  }
  storeTiming();
}

void GPUProgressMonitor::storeTiming() {
  const int64_t elapsed = m_timer.elapsedUs();
  ZICriticalSectionGuard guard(*g_timingLock.get());
  const int64_t d = clampDevice(m_deviceIndex);
  TimingEntry *table = g_timing.entries[d];
  TimingEntry *target = nullptr;
  // The same key and size replaces its old duration instead of taking a second entry. A size of 0
  // ends the used part of the block.
  for (int i = 0; i < kTimingEntries && table[i].size != 0; ++i) {
    if (table[i].key == m_jobKey && table[i].size == m_jobSize) {
      target = &table[i];
      break;
    }
  }
  for (int i = 0; target == nullptr && i < kTimingEntries; ++i) {
    if (table[i].size == 0)
      target = &table[i];
  }
  if (target == nullptr) {
    // The block is full, so entries are replaced in turn; after entry 99 the cursor returns to 0.
    target = &table[g_timing.cursor[d]];
    g_timing.cursor[d] = (g_timing.cursor[d] + 1) % kTimingEntries;
  }
  target->key = m_jobKey;
  target->size = m_jobSize;
  target->timeUs = elapsed;
}

void GPUProgressMonitor::stop() {
  if (!m_active)
    return;
  // Cleared first, so a second call returns at once and the share is not completed twice.
  m_active = false;
  if (m_retiredCount.load(std::memory_order_relaxed) < m_itemCount) {
    try {
      finish();
    } catch (const GPUError &) {
      // The context may have just failed: release what is left quietly and store no duration.
      for (int64_t i = m_retiredCount.load(std::memory_order_relaxed); i < m_itemCount; ++i) {
        if (m_items[i].event == 0)
          continue;
        // Each event gets its own try block, so one failed release does not keep the others from
        // being released.
        try {
          m_api->destroyEvent(&m_items[i].event);
        } catch (const GPUError &) {
        }
        m_items[i].event = 0;
      }
      m_retiredCount.store(m_itemCount, std::memory_order_relaxed);
    }
  }
  // `finish` may have thrown before its own join, or may not have been called, so the thread is
  // joined here too.
  stopThread();
  ZICriticalSectionGuard guard(m_lock);
  showLocked(1.0f);
}

void GPUProgressMonitor::stopThread() {
  if (m_thread == nullptr)
    return;
  m_thread->requestStop();
  m_thread->join();
  delete m_thread;
  m_thread = nullptr;
}

// Picks the stored job of the same key with the nearest size and scales its duration by pixels:
// 400,000 us for 2,000,000 pixels predicts 200,000 us for 1,000,000. Does nothing without a match
// or once the prediction has run out; from then on only completed events move the progress.
void GPUProgressMonitor::poll() {
  int64_t expected = 0;
  {
    ZICriticalSectionGuard guard(*g_timingLock.get());
    const TimingEntry *table = g_timing.entries[clampDevice(m_deviceIndex)];
    const TimingEntry *best = nullptr;
    int32_t bestDiff = 0;
    for (int i = 0; i < kTimingEntries; ++i) {
      const TimingEntry &e = table[i];
      if (e.size <= 0 || e.key != m_jobKey)
        continue;
      // The differences are compared as 32-bit integers, as the stored table always was.
      const int32_t diff = static_cast<int32_t>(std::llabs(e.size - m_jobSize));
      // The strict comparison keeps the earlier entry when two are equally near.
      if (best == nullptr || diff < bestDiff) {
        best = &e;
        bestDiff = diff;
      }
    }
    if (best != nullptr)
      expected = m_jobSize * best->timeUs / best->size;
  }
  const int64_t elapsed = m_timer.elapsedUs();
  if (expected == 0 || elapsed > expected)
    return;

  // Finds the last pass that should have ended by now. With 200,000 us expected, weights 0.25,
  // 0.25 and 0.5 and 120,000 us elapsed, the ends are 50,000, 100,000 and 200,000, so k is 1. The
  // fraction shown below is then 0.6.
  int64_t k = -1;
  float running = 0.0f;
  for (int64_t i = 0; i < m_plannedCount; ++i) {
    running += m_items[i].weight * static_cast<float>(expected);
    if (static_cast<int64_t>(running) >= elapsed)
      break;
    k = i;
  }
  // Taken only after the table lock has been released, so the two locks are never held together
  // here.
  ZICriticalSectionGuard guard(m_lock);
  for (int64_t i = std::max(m_retiredCount.load(std::memory_order_relaxed), m_lastCounted + 1); i <= k; ++i)
    countLocked(i);
  showLocked(static_cast<float>(elapsed) / static_cast<float>(expected));
}

GPUProgressThread::~GPUProgressThread() {
  requestStop();
  join();
}

void GPUProgressThread::requestStop() {
  {
    // Setting the flag under the mutex closes the gap between the loop's test of the flag and its
    // sleep; otherwise the notification could fall in between and be missed for a whole interval.
    std::lock_guard<std::mutex> guard(m_wakeMutex);
    m_stop.store(1, std::memory_order_release);
  }
  m_wake.notify_all();
}

void GPUProgressThread::run() {
  while (m_stop.load(std::memory_order_acquire) == 0) {
    m_monitor->poll();
    // A stop request wakes the wait at once, so `finish` never waits out a whole interval.
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(GPUProgressMonitor::kPollIntervalMs),
                    [this] { return m_stop.load(std::memory_order_acquire) != 0; });
  }
}

} // namespace GPUProgress
