// Test doubles and fixtures of the filter runs: the identity channel filter, synthetic images and
// the watcher that requests a stop.
#pragma once

#include "engine/gpu/GPUManager.h"
#include "engine/operations/FilterRuns.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

/// An engine over a profile of its own, bound to the built-in preset and the base table. The engine
/// goes before the profile it reads.
struct EngineWithOwnProfile {
  EngineWithOwnProfile();
  std::unique_ptr<DeviceNoiseProfile> profile;
  std::unique_ptr<NoiseEngine> engine;
  UserFilterParameters preset;
};

/// Channel filter stand-in: dst = src, frequency output zero. Counts its calls in
/// `identityFilterCalls`; when `identityStopAtCall` > 0 it asks `identityStopEngine` to stop at
/// that call.
void identityChannelFilter(TerminateNotifier *const *notifierSlot, const float *src, float *dst, const float *noiseAmp,
                           int64_t width, int64_t height, const LevelRect &rect, const ChannelFilterParameters &params,
                           const NoiseParameters &noise, float *levelOut, bool sumLevels, GrowingMemoryStack *stack);
extern std::atomic<int64_t> identityFilterCalls;
extern std::atomic<int64_t> identityStopAtCall;
extern std::atomic<NoiseEngine *> identityStopEngine;

/// Installs the identity filter for its lifetime.
struct IdentityFilterScope {
  IdentityFilterScope() {
    identityFilterCalls = 0;
    identityStopAtCall = 0;
    setChannelFilterForTests(&identityChannelFilter);
  }
  ~IdentityFilterScope() { setChannelFilterForTests(nullptr); }
};

/// True when both images have the same size and sample type and equal bytes in all three planes.
bool samePlanes(const Image &a, const Image &b);

/// Fixed-seed smooth content plus noise, W x H, grey or RGB, optional alpha, in `type`.
void makeSyntheticImage(Image &image, int64_t width, int64_t height, SampleType type, bool grey, bool withAlpha,
                        uint32_t seed = 1);

/// A built profile whose six noise sets are measured by `measurePlaneNoise` on flat `side` x `side`
/// planes of seeded Gaussian noise of `sigma` (one seed per set), level records at 1.0.
void makeMeasuredProfile(DeviceNoiseProfile &profile, float sigma, int32_t colorMode, int64_t side = 256);

/// The benchmark's second preset: quality High, Very Low amount above 0, Ultra Low off. On a
/// "YCrCb" profile it filters four levels in channel modes 3, 2, 2 with tile side 96 and border 48.
void setBorder48Preset(UserFilterParameters &preset);

/// Clears the engine's progress counter, then polls `readProgressCounter` every millisecond and
/// calls `requestStop` once it passes `threshold`: the run has begun then, and a run clears stop
/// requests only at its start, so the stop is never lost. Joins in its destructor.
class StopWatcher {
public:
  StopWatcher(NoiseEngine &engine, float threshold);
  ~StopWatcher();
  StopWatcher(const StopWatcher &) = delete;
  StopWatcher &operator=(const StopWatcher &) = delete;

private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

/// Calls `attempt` until it returns true (its run saw the stop), at most `tries` times; true when one
/// did. A short run may end before a busy machine schedules the watcher, and then rightly completes:
/// each attempt builds its own engine and checks what a stopped run must leave.
template <class Attempt> bool repeatUntilStopped(int tries, Attempt &&attempt) {
  for (int i = 0; i < tries; ++i)
    if (attempt())
      return true;
  return false;
}

/// GPU manager double for the filter runs' fall-back: `freeSlots` scripted slots, each held by one
/// thread, and a GPU stage that takes items with `pixelBudget`, writes each through the processor
/// stage over the item's last-level pieces (so the output equals a processor-only run) and, at
/// hand-out number `failAtItem` (1-based; 0 never), gives that item back and throws `GPUError`.
/// Installs itself as `gpuManager` for its lifetime.
class FakeGpuManager final : public GPUManager, public GPUFilterStage {
public:
  explicit FakeGpuManager(int64_t slots, int64_t budget, int64_t failAt);
  ~FakeGpuManager() override;

  uint64_t countFreeDeviceSlots(uint64_t passLimit) override;
  bool acquireDeviceSlot(GPUMemoryStack *&stackOut, int &apiInOut, uint64_t passLimit, bool quiet,
                         bool onlyGivenApi) override;
  void releaseDeviceSlot(bool quiet) override;
  void countDeviceError() override;
  void filterWorkItems(NoiseEngine &engine, const Image &source, const Image &reference, Image &output, Image *freqY,
                       Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set, GrowingMemoryStack *stack,
                       GPUMemoryStack *gpuStack) override;

  std::atomic<int64_t> freeSlots{0};
  std::atomic<int64_t> acquired{0};
  std::atomic<int64_t> released{0};
  std::atomic<int64_t> deviceErrors{0};
  std::atomic<int64_t> itemsTaken{0};
  std::atomic<int64_t> itemsWritten{0};
  std::atomic<int64_t> stageCalls{0};
  /// Slot holders whose hold was still open when a GPU stage call started.
  std::atomic<int64_t> stageCallsWithSlot{0};
  int64_t pixelBudget;
  int64_t failAtItem;

private:
  GPUManager *m_saved;
};
