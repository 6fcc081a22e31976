// Test doubles and fixtures of the filter runs: the identity channel filter, synthetic images and
// the stop checks that stop a run part way.
#pragma once

#include "engine/gpu/GPUManager.h"
#include "engine/operations/FilterRuns.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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

/// Largest difference of the colour planes of two images of one size, any sample types, on the
/// 8-bit scale.
float maxDifference(const Image &a, const Image &b);

/// Fixed-seed smooth content plus noise, W x H, grey or RGB, optional alpha, in `type`.
void makeSyntheticImage(Image &image, int64_t width, int64_t height, SampleType type, bool grey, bool withAlpha,
                        uint32_t seed = 1);

/// A built profile whose six noise sets are measured by `measurePlaneNoise` on flat `side` x `side`
/// planes of seeded Gaussian noise of `sigma` (one seed per set), level records at 1.0.
void makeMeasuredProfile(DeviceNoiseProfile &profile, float sigma, int32_t colorMode, int64_t side = 256);

/// The benchmark's second preset: quality High, Very Low amount above 0, Ultra Low off. On a
/// "YCrCb" profile it filters four levels in channel modes 3, 2, 2 with tile side 96 and border 48.
void setBorder48Preset(UserFilterParameters &preset);

/// Installs `condition` as `engine`'s test stop check for its lifetime: every stop check of the
/// engine's runs asks it, on the run's own threads, so a stop lands at a known point of the work on
/// any machine instead of wherever a watching thread happens to be scheduled. Once it holds, the
/// check requests the stop and answers true from then on, as a stop request that came at that point
/// and was never lost would. `condition` must be thread-safe. Create and destroy it between runs.
class StopCheckScope {
public:
  StopCheckScope(NoiseEngine &engine, std::function<bool()> condition);
  ~StopCheckScope();
  StopCheckScope(const StopCheckScope &) = delete;
  StopCheckScope &operator=(const StopCheckScope &) = delete;

  /// Whether the condition held at some check, so that the stop landed inside a run.
  bool fired() const { return m_fired.load(); }
  /// For an engine that went before the scope: the destructor leaves it alone.
  void forgetEngine() { m_engine = nullptr; }

private:
  static bool check(void *self);

  NoiseEngine *m_engine;
  std::function<bool()> m_condition;
  std::atomic<bool> m_fired{false};
};

/// Stops `engine`'s run at its first stop check after its progress counter passes `threshold`; a
/// negative threshold stops it at its first check. Clears the counter first: one left at 1.0 by an
/// earlier run would stop the next at its start.
class StopAtProgress : public StopCheckScope {
public:
  StopAtProgress(NoiseEngine &engine, float threshold);
};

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
