// The engine object of every long engine operation: inputs, progress, cancellation, level tables,
// run parameters and work estimates.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/PreciseTimer.h"
#include "engine/foundation/SampleType.h"
#include "engine/operations/ProfileOperations.h"
#include "engine/profiles/DeviceNoiseProfile.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

class Image;
struct UserFilterParameters;
class WorkItemSet;
struct WorkItem;
class EngineWorkerThread;
class GPUMemoryStack;
class ProfileStacks;
template <typename T> class LinearInterpolator;

/// Thrown by value by the filter steps; catch by const reference. Only `kProcessingCancelled`
/// means a stop request.
enum ProcessingError : int32_t {
  kProcessingCancelled = 2,
};

/// Result of the uniform-area search.
enum FindFlatAreaError : int32_t {
  kFlatAreaFound = 0,
  kFlatAreaNone = 1,
  kFlatAreaTooSmall = 2,
  kFlatAreaNotNoiseLike = 3,
  kFlatAreaClipped = 4,
  kFlatAreaCancelled = 5,
};

/// The Auto Profile result bit of a uniform-area search result: 1 -> 4, 2 -> 8, 3 -> 16, 4 -> 32,
/// 5 -> 2, anything else 1.
int32_t autoProfileResultOf(int32_t findFlatAreaResult);

/// How one host tile ended (NoiseEngine::filterTileResult). A caller's error (no current tile, an input
/// other than the tile's input rectangle, a mask other than its output rectangle) filters nothing and
/// writes an error-log line.
enum class TileResult { kFiltered, kStopped, kCallerError };

/// Adaptation state an engine thread carries between the runs of its engine. Plain value record.
struct RunState {
  int64_t countdown = 1;
  /// Largest value: no frame yet.
  int64_t lastFrame = std::numeric_limits<int64_t>::max();
  /// 0..2: noise factors of image planes 0..2 for the level tables; 3: multi-frame strength.
  float factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

/// True when the preset blends with the source: its switch on and any of the blend amount and the
/// three channel factors not exactly 1.0 (NaN counts as not 1.0).
bool isSourceBlendActive(const UserFilterParameters &preset);
/// Weight q of the filtered channel in the blend with the source, (1 - q) x source + q x filtered:
/// the channel's factor times the blend amount, held to 0 .. 1 so that the blend never leaves the
/// two images' range; NaN keeps the filtered channel (1).
float sourceBlendWeight(const UserFilterParameters &preset, int channel);

constexpr int kWorkerSlots = 127;
constexpr int kTileStackCount = 128;
constexpr int kLevelTablePlanes = 3;
constexpr int kLevelTableLevels = 5;
/// Brightness bins 0..256 on the 0..255 scale (256 included, for interpolation at the top).
constexpr int kLevelTableBins = 257;

/// A test's own stop condition (NoiseEngine::setStopCheckForTests): asked by every stop check of a
/// run, on any of its threads, so it must be thread-safe; true stops the run there.
using StopCheckForTests = bool (*)(void *context);

/// The object on which every long engine operation runs. Created with new by its owner, which sets
/// the profile, preset and base table and calls operations on its own thread. While an operation
/// runs, another thread may call `requestStop` and `readProgressCounter`, and the run's workers
/// add to `progress` and set `cancelRequested` and `gpuErrorFlag`; nothing else is thread-safe.
class NoiseEngine {
public:
  NoiseEngine();
  ~NoiseEngine();
  NoiseEngine(const NoiseEngine &) = delete;
  NoiseEngine &operator=(const NoiseEngine &) = delete;

  // Set-up: the pointers are stored, nothing is copied or checked.
  void setProfile(DeviceNoiseProfile *newProfile) { profile = newProfile; }
  void setFilterParameters(UserFilterParameters *preset) { filterParameters = preset; }
  void setBaseTable(const ChannelFilterSettings *table) { baseTable = table; }
  void saveRunState(RunState &out) const { out = runState; }
  void restoreRunState(const RunState &in) { runState = in; }
  void loadWorkingProfile() { workingProfile.copyFrom(*profile); }
  void storeWorkingProfile() { profile->copyFrom(workingProfile); }

  /// Adds to `progress` through the lock-free float `atomicAdd`, from any run thread.
  void addProgress(float amount);
  /// Any thread, any time.
  void requestStop() { cancelRequested.store(1, std::memory_order_relaxed); }
  bool isCancelled() const {
    return cancelRequested.load(std::memory_order_relaxed) != 0 ||
           (m_stopCheckForTests != nullptr && m_stopCheckForTests(m_stopCheckContext));
  }
  /// Test seam: `check` is asked at every stop check besides the stop request, so that a test stops
  /// a run at a known point of its work instead of racing it from another thread. Set between runs
  /// only; null removes it.
  void setStopCheckForTests(StopCheckForTests check, void *context) {
    m_stopCheckForTests = check;
    m_stopCheckContext = context;
  }
  void clearGpuErrorFlag() { gpuErrorFlag.store(0, std::memory_order_relaxed); }

  /// Squared relative noise per source plane, level and brightness bin from `profile`'s level
  /// records; scaled by the RunState factors of planes 0..2 when asked.
  void buildLevelTables(bool useRunStateFactors);
  /// Fills the three channel records, tile side and tile border from preset, profile, base table
  /// and RunState.
  void prepareRunParameters(bool fiveLevels);
  /// The tile side `prepareRunParameters` would choose; stored as the engine's tile side.
  int64_t previewTileSide(bool fiveLevels);

  /// The tile stacks of the host's tiled filtering, created on first use and kept for the engine's
  /// life.
  GrowingMemoryStack *ensureTileStacks();
  /// Frees the tile planner, then the tile stacks (each trimmed first).
  void release();

  // The filter runs (engine/operations/FilterRuns.h documents them; its free forms do the work).
  bool filterAll(const Image &source, Image &output, SampleType sampleType);
  bool filter(const Image &source, const Image &reference, Image &output, SampleType sampleType, Image *freqY,
              Image *freqCr, Image *freqCb, bool withFrequencyImages);
  void beginTiledFilter(int64_t imageW, int64_t imageH, int64_t x, int64_t y, int64_t w, int64_t h);
  bool nextTile(int64_t &inX, int64_t &inY, int64_t &inW, int64_t &inH, int64_t &outX, int64_t &outY, int64_t &outW,
                int64_t &outH);
  bool filterTile(const Image &input, Image &output, const Image *mask);
  /// filterTile that tells a stop from a caller's error.
  TileResult filterTileResult(const Image &input, Image &output, const Image *mask);
  float tileProgress() const;
  void endTiledFilter();
  void filterWorkItemsCpu(const Image &source, const Image &reference, Image &output, Image *freqY, Image *freqCr,
                          Image *freqCb, bool allLevels, WorkItemSet &set, GrowingMemoryStack *stack);
  void filterWorkItemsGpu(const Image &source, const Image &reference, Image &output, Image *freqY, Image *freqCr,
                          Image *freqCb, bool allLevels, WorkItemSet &set, GrowingMemoryStack *stack,
                          GPUMemoryStack *gpuStack);
  void computeLevelNoiseMaps(const float *p0, const float *p1, const float *p2, int64_t w, int64_t h, float *outY,
                             float *outCr, float *outCb, int firstLevel, int levelCount,
                             GrowingMemoryStack *stack) const;

  // Uniform-area search, Auto Profile and the profile page's inspection (FlatAreaSearch.h and
  // ProfileInspection.h document them; their free forms do the work).
  int32_t autoProfile(const Image &image);
  FindFlatAreaError findFlatArea(const Image &image, bool calibrationTarget, int64_t &left, int64_t &top,
                                 int64_t &width, int64_t &height);
  bool measureBrightnessNoiseCurve(const Image &image, LinearInterpolator<double> &curve);
  bool brightnessNoiseTileStep(const Image &image, double *sums, int64_t *counts, int binCount, WorkItemSet &set,
                               GrowingMemoryStack *stack);
  void checkNoiseSample(const Image &area, uint8_t &uniform0, uint8_t &uniform1, uint8_t &uniform2, float &noiseAmount);
  bool computeFrequencyImages(const Image &source, Image *out0, Image *out1, Image *out2, int32_t mode, bool flag);
  bool frequencyTileStep(const Image &source, Image *const outputs[3], int32_t mode, bool flag, WorkItemSet &set,
                         GrowingMemoryStack *stack);
  void computeLevels(const Image &image, float low[3], float high[3], bool flag);

  // Profile operations on `profile`; each clears the stop request, runs on the caller's thread with
  // profile-thread workers and leaves the profile unchanged when stopped (false).
  /// Noise sets, tolerances, brightness, clipping, size class and stored sample from a uniform
  /// sample of at least 32 x 32 (of a larger one its centre 512 x 512); `newProfile` also resets
  /// the level table and enters the sample. `stacks`, when given, are the runners' scratch of an
  /// earlier pass (Auto Profile's search); else the build makes its own.
  bool buildProfile(const Image &sample, bool newProfile, ProfileStacks *stacks = nullptr);
  /// `buildProfile` (level table kept) from the top-left 256 x 256 of the stored sample; false
  /// without a usable stored sample.
  bool rebuildProfile();
  /// Dori Dida-Zavo: adapts the level table to `image`; mode 0 when the profile was built from
  /// this image, else 1. `stacks`: 128 stacks for the run's threads, or null for the run's own.
  bool prepareProfile(const Image &image, int32_t mode, GrowingMemoryStack *stacks);
  /// One thread's share of `prepareProfile`; true when the blocks ran out, false when stopped.
  bool prepareProfileBlockStep(const Image &image, int32_t mode, GrowingMemoryStack *stack);
  /// One measurement of the level table from a selected area (at least 16 pixels on a side).
  bool fineTune(const Image &area, GrowingMemoryStack *stack);

  // Work units of 1024 pixels that owners weight progress by.
  /// A null preset means `filterParameters`; never below 1.
  int64_t filterWork(const Image &image, const UserFilterParameters *preset) const;
  int64_t prepareProfileWork(const Image &image) const;
  int64_t findFlatAreaWork(const Image &image) const;
  int64_t buildProfileWork(const Image &image) const;
  int64_t areaProfileWork(const Image &image) const;

  // Fields in the order the owners and run steps rely on; `progress` first.
  std::atomic<float> progress{0.0f};
  float progressWeight = 0.0f;
  /// Handed to the GPU progress monitor: 1 = no GPU events or polling thread.
  uint8_t noGpuProgressThread = 1;
  /// Cleared by every filter run at its start, so a stop between runs is lost.
  std::atomic<uint8_t> cancelRequested{0};
  /// Worker k of the running operation in entry k - 1; valid only during a run.
  EngineWorkerThread *workers[kWorkerSlots];
  std::atomic<int64_t> activeCpuRunners{0};
  std::atomic<int64_t> activeGpuRunners{0};
  PreciseTimer cpuFinishTimer;
  PreciseTimer gpuFinishTimer;
  float levelTables[kLevelTablePlanes][kLevelTableLevels][kLevelTableBins];
  /// Run parameters: Y, Cr, Cb.
  ChannelFilterSettings channelSettings[3];
  int64_t tileSide = 0;
  int64_t tileBorder = 0;
  DeviceNoiseProfile *profile = nullptr;
  DeviceNoiseProfile workingProfile;
  const ChannelFilterSettings *baseTable = nullptr;
  UserFilterParameters *filterParameters = nullptr;
  RunState runState;
  int64_t tiledWidth = 0;
  int64_t tiledHeight = 0;
  /// Created by the tiled filtering, which also supplies its deleter.
  std::unique_ptr<WorkItemSet, void (*)(WorkItemSet *)> tilePlanner{nullptr, nullptr};
  std::unique_ptr<GrowingMemoryStack[]> tileStacks;
  /// Sum of the inner areas handed out by `nextTile`, over the image area.
  float tileProgressValue = 0.0f;
  WorkItem *currentTile = nullptr;
  /// Working state of `prepareProfile`; valid during one run.
  ProfilePreparationState preparation;
  std::atomic<uint8_t> gpuErrorFlag{0};

private:
  StopCheckForTests m_stopCheckForTests = nullptr;
  void *m_stopCheckContext = nullptr;
};

static_assert(std::atomic<float>::is_always_lock_free, "progress additions must not take a lock");

/// Sets `progress` to 0; the engine threads and the speed measurement call it.
inline void resetProgressCounter(NoiseEngine *engine) {
  engine->progress.store(0.0f, std::memory_order_relaxed);
}
inline float readProgressCounter(const NoiseEngine *engine) {
  return engine->progress.load(std::memory_order_relaxed);
}

/// The stop source the filter passes poll: the engine's stop request.
class ZETerminateNotifier final : public TerminateNotifier {
public:
  explicit ZETerminateNotifier(NoiseEngine *engine) : m_engine(engine) {}
  bool isTerminated() override { return m_engine->isCancelled(); }

private:
  NoiseEngine *m_engine;
};
