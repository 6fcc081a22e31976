// Progress of one GPU work item: the planned passes with their weights, the monitor that counts
// completed GPU events, and the polling thread that fills the gaps from earlier timings.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"
#include "engine/foundation/PreciseTimer.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZIThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class GPUApi;
struct NoiseParameters;

namespace GPUProgress {

/// One planned, then reported, GPU pass of a work item.
struct GPUWorkItem {
  int32_t kind = 0;    ///< 0 to 7, the stage of the channel filter
  int64_t variant = 0; ///< the channel mode of the pass's channel
  int64_t size = 0;    ///< pixels the pass processes
  float weight = 0.0f; ///< share of the whole work item
  uint64_t event = 0;  ///< the back end's event recorded after the pass; 0 = none
};

/// Devices and entries of the process-wide timing table.
constexpr int kTimingDevices = 16;
constexpr int kTimingEntries = 100;

/// One stored job duration; `size` 0 marks an entry not in use.
struct TimingEntry {
  uint32_t key = 0;
  int64_t size = 0;
  int64_t timeUs = 0;
};

/// Per-pixel cost of a pass by kind (0-7) and channel mode (0-4).
extern const float kPassCost[8][5];

class GPUProgressThread;

/// Turns the GPU filtering of one work item into a smoothly growing share of the engine's progress.
/// Owned by the GPU runner for one item at a time: `start`, any number of `addWorkItem`, `finish`,
/// `stop`. `stop` is also the clean-up of every error path and never throws a `GPUError`. The runner's
/// thread calls every member; the polling thread only calls `poll`. `lock` guards the counted fields;
/// every addition to the progress value goes through the lock-free float `atomicAdd`, so processor
/// runners adding at the same time lose nothing.
class GPUProgressMonitor {
public:
  static constexpr int kMaxItems = 120;
  /// Milliseconds between two polls of the polling thread.
  static constexpr int kPollIntervalMs = 100;

  /// `progress` is the engine's progress value; `clock` the timer's microsecond clock (tests inject one).
  explicit GPUProgressMonitor(std::atomic<float> *progress, PreciseClockSource clock = monotonicMicroseconds);
  /// Joins a polling thread still running; adds nothing.
  ~GPUProgressMonitor();
  GPUProgressMonitor(const GPUProgressMonitor &) = delete;
  GPUProgressMonitor &operator=(const GPUProgressMonitor &) = delete;

  /// Sets the monitor up for one work item of width x height whose share of the progress is
  /// `scale`: plans the passes of Y and, unless `luminanceOnly`, Cr and Cb (`settings` and
  /// `noiseSets` indexed Y, Cr, Cb), computes the job key and the weights, and starts the polling
  /// thread unless `synchronous`. `api` is the calling thread's back end (may be null when
  /// synchronous); the device index comes from `gpuManager`. `levelsOut` (null: none) tells per
  /// channel whether its filtered levels are asked for, which makes the channel filter run.
  void start(GPUApi *api, bool synchronous, bool luminanceOnly, const NoiseParameters *const noiseSets[3], float scale,
             const ChannelFilterSettings settings[3], int64_t width, int64_t height, const bool *levelsOut = nullptr);
  /// Reports one queued pass; with `recordEvent` and not synchronous, records an event behind it and
  /// counts the leading passes whose events have completed. Reports past `kMaxItems` are ignored.
  void addWorkItem(int32_t kind, int64_t variant, int64_t width, int64_t height, bool recordEvent);
  /// Waits for the remaining passes, counts them and stores the job's duration. Throws `GPUError`
  /// from the back end's waits.
  void finish();
  /// Ends monitoring: finishes what is pending (a `GPUError` there is swallowed and no duration is
  /// stored), joins the polling thread and adds whatever of the share is still missing.
  void stop();
  /// One pass of the polling thread: the time-based estimate from the nearest earlier timing.
  void poll();

  // Read-outs for the runner and tests.
  int64_t itemCount() const { return m_itemCount; }
  int64_t plannedCount() const { return m_plannedCount; }
  const GPUWorkItem &item(int64_t i) const { return m_items[i]; }
  uint32_t jobKey() const { return m_jobKey; }
  int64_t jobSize() const { return m_jobSize; }
  int64_t deviceIndex() const { return m_deviceIndex; }
  bool synchronous() const { return m_synchronous; }
  bool hasThread() const { return m_thread != nullptr; }
  float shownFraction() const;
  float doneWeight() const;

private:
  friend class GPUProgressThread;

  void planChannel(const ChannelFilterSettings &s, const NoiseParameters &p, int64_t width, int64_t height,
                   bool levelsOut);
  void appendPlanned(int32_t kind, int64_t variant, int64_t size);
  void retireCompleted();
  /// Under `lock`: counts item i once and shows the counted weight.
  void countLocked(int64_t i);
  void showLocked(float fraction);
  void stopThread();
  void storeTiming();

  GPUProgressThread *m_thread = nullptr;
  uint32_t m_jobKey = 0;
  int64_t m_jobSize = 0;
  mutable ZICommonCriticalSection m_lock;
  GPUWorkItem m_items[kMaxItems];
  int64_t m_itemCount = 0;
  int64_t m_plannedCount = 0;
  std::atomic<int64_t> m_retiredCount{0};
  int64_t m_lastCounted = -1;
  std::atomic<float> *m_progress;
  float m_doneWeight = 0.0f;
  float m_shownFraction = 0.0f;
  float m_scale = 0.0f;
  GPUApi *m_api = nullptr;
  int64_t m_deviceIndex = 0;
  bool m_synchronous = true;
  bool m_active = false;
  PreciseTimer m_timer;
};

/// The polling thread of one monitor: `poll` every 100 ms until stopped. Created and joined by the
/// monitor's owner thread; `requestStop` may be called from that thread while `run` polls.
class GPUProgressThread final : public ZIThread {
public:
  explicit GPUProgressThread(GPUProgressMonitor *monitor) : m_monitor(monitor) {}
  ~GPUProgressThread() override;

  void run() override;
  /// Sets the stop flag and wakes the sleeping loop.
  void requestStop();

private:
  GPUProgressMonitor *m_monitor;
  std::atomic<uint8_t> m_stop{0};
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
};

/// A copy of entry `index` of device `device`'s timing table, taken under the table's lock.
TimingEntry timingEntry(int device, int index);
/// Empties the timing table and its cursors (tests).
void clearTimingTable();

} // namespace GPUProgress
