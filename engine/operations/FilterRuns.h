// The filter runs of the engine on the processor: worker threads, the run skeleton, the staged
// filter of one runner, whole-image filtering and the host's tiled filtering.
#pragma once

#include "engine/filter/GpuSADFilter.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/SpatialFilter.h"
#include "engine/foundation/SampleType.h"
#include "engine/foundation/ZIThread.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/operations/WorkItemSet.h"

#include <atomic>
#include <cstdint>
#include <exception>

class GPUMemoryStack;
class SpinSemaphore;
struct GPUBufferView;

/// One share of an engine run on its own thread. Its creator fills the fields, starts it, joins it
/// and deletes it inside the run. `run` never lets an exception out of the thread: the filter mode
/// turns `ProcessingError` into `finished` 0 and keeps any other exception for the joiner.
class EngineWorkerThread final : public ZIThread {
public:
  /// The run's filter step (steps 5 and 6 of the skeleton); later waves add their modes.
  static constexpr int32_t kModeFilter = 1;
  /// Dori Dida-Zavo's block step over `source` with `profileMode`.
  static constexpr int32_t kModePrepareProfile = 3;
  /// One plane's noise measurement of profile building; releases `semaphore` when done.
  static constexpr int32_t kModeMeasurePlane = 7;

  ~EngineWorkerThread() override;
  void run() override;

  int32_t mode = 0;
  NoiseEngine *engine = nullptr;
  const Image *source = nullptr;
  const Image *referenceSource = nullptr;
  Image *output = nullptr;
  /// Y, Cr, Cb or null.
  Image *frequencyImages[3] = {nullptr, nullptr, nullptr};
  uint8_t withFrequencyImages = 0;
  GrowingMemoryStack *memoryStack = nullptr;
  WorkItemSet *workSet = nullptr;
  /// Set to 1 when the share ended without cancellation.
  uint8_t finished = 0;

  // Profile-run steps: the step function of the run that created the thread, over its own record;
  // false from the step means stopped. Exceptions reach the joiner.
  static constexpr int32_t kModeFrequencyTiles = 4;
  static constexpr int32_t kModeBrightnessNoise = 6;
  static constexpr int32_t kModeFlatAreaPlane = 8;
  static constexpr int32_t kModeLevelQuantile = 9;
  using StepFunction = bool (*)(void *record, GrowingMemoryStack *stack);
  StepFunction step = nullptr;
  void *stepRecord = nullptr;

  // Profile modes 3 and 7.
  int32_t profileMode = 0;
  const float *measurePlane = nullptr;
  int64_t measureWidth = 0;
  int64_t measureHeight = 0;
  NoiseParameters *measureOut = nullptr;
  SpinSemaphore *semaphore = nullptr;
};

/// Mode 7's work: measures `measurePlane` into `measureOut` (5 levels, every direction set) and
/// releases `semaphore` on every way out. True when it measured.
bool runPlaneMeasurement(EngineWorkerThread &worker);

/// The images and flags of one filter run, handed to every runner.
struct FilterRunImages {
  const Image *source = nullptr;
  const Image *reference = nullptr;
  Image *output = nullptr;
  Image *frequency[3] = {nullptr, nullptr, nullptr};
  bool allLevels = false;
};

/// The channel filter the staged filter calls; `filterChannelCpu` unless a test replaced it.
using ChannelFilterFn = void (*)(TerminateNotifier *const *notifierSlot, const float *src, float *dst,
                                 const float *noiseAmp, int64_t width, int64_t height, const LevelRect &rect,
                                 const ChannelFilterParameters &params, const NoiseParameters &noise,
                                 float *levelOut, bool sumLevels, GrowingMemoryStack *stack);
/// Test seam: null restores `filterChannelCpu`. Set only while no run is active.
void setChannelFilterForTests(ChannelFilterFn fn);

/// One runner's filter step (steps 5 and 6 of the skeleton) on `stack`; true when its share ended
/// without a `ProcessingError`. Other exceptions pass on.
bool runFilterShare(NoiseEngine &engine, const FilterRunImages &images, WorkItemSet &set, GrowingMemoryStack *stack);

/// Joins and deletes workers 1..`started` of the engine's table, each in turn, and keeps the first
/// exception one of them left in `failure`; true when every one finished its share.
bool joinEngineWorkers(NoiseEngine &engine, int64_t started, std::exception_ptr &failure);

/// Steps 1 and 4 to 8 of the run skeleton over a planned set: workers 1..N-1 on stacks 1..N-1, the
/// caller on stack 0; every worker joined before the result or an exception leaves.
bool runFilterSkeleton(NoiseEngine &engine, const FilterRunImages &images, WorkItemSet &set,
                       GrowingMemoryStack *stacks, int64_t workerCount);

/// Worker count N and `minStartItems` of step 1 of the skeleton.
void filterRunThreads(int64_t &workerCount, int64_t &minStartItems);

/// Test seam: a pixel budget for `nextTile` in place of the real ones; 0 restores them.
void setTileBudgetForTests(int64_t budget);

// The engine operations below are free functions over the engine.

/// The processor stage of one runner: filters items of `set` until none is left. Throws
/// `ProcessingError` 2 when cancelled.
void filterWorkItemsCpu(NoiseEngine &engine, const Image &source, const Image &reference, Image &output,
                        Image *freqY, Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                        GrowingMemoryStack *stack);

/// The largest outer area of an item a processor runner takes from `set`.
int64_t largestItemArea(const WorkItemSet &set);

/// Device bytes one pixel of a GPU item needs in quality mode `qualityMode` (0 to 2).
uint64_t gpuBytesPerPixel(int32_t qualityMode);
/// Pixels per GPU work item: max(A, min(U / B / N, W x H)) in unsigned divisions, for the set's
/// largest item area A, the thread's usable device memory U, `slotsPerDevice` N (0 counts as 1),
/// the mode's bytes per pixel B and the source area.
uint64_t gpuItemCapacity(uint64_t largestArea, uint64_t usableBytes, uint64_t slotsPerDevice, uint64_t bytesPerPixel,
                         uint64_t sourceArea);

/// What the GPU runners of the process did since the last reset, for the harness (zi-engine,
/// benchmarks, tests). Atomic counters; any thread.
struct GpuFilterRunCounters {
  /// Items finished and written on a device.
  std::atomic<int64_t> items{0};
  /// K of the latest call.
  std::atomic<int64_t> capacity{0};
  /// The largest device block total of a runner's stack at the end of an item.
  std::atomic<int64_t> peakBlockBytes{0};
  /// Device block bytes a runner's stack gained after its call's first item.
  std::atomic<int64_t> blockBytesAfterFirstItem{0};
};
GpuFilterRunCounters &gpuFilterRunCounters();
void resetGpuFilterRunCounters();

/// The GPU stage of one runner holding a device slot: filters items of `set` within the device's
/// pixel budget until none is left. Throws `ProcessingError` 2 when cancelled and passes on
/// `GPUError` and other failures, each time with the held item given back, the progress it added
/// taken back and its memory popped. A `filterStage` set on the manager takes the call instead.
void filterWorkItemsGpu(NoiseEngine &engine, const Image &source, const Image &reference, Image &output,
                        Image *freqY, Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                        GrowingMemoryStack *stack, GPUMemoryStack *gpuStack);

/// The device stages of one uploaded item of outer width x height: noise maps, colour model, the
/// three channels (each level filtered whole, so `rect` is not needed on the device), the blend
/// with the reference, the inverse model, the frequency downloads into `hostFreq` (null: none),
/// all under a progress monitor of share `share`. `progressAdded` receives what the item added to the engine's progress (the whole
/// share once the monitor started). Returns early, the item unfinished, when the run is cancelled.
void filterWorkItemGpu(NoiseEngine &engine, const GPUBufferView src[3], const GPUBufferView ref[3],
                       const GPUBufferView out[3], float share, float *const hostFreq[3], SampleType sourceType,
                       SampleType outputType, bool allLevels, const LevelRect &rect, int64_t outerWidth,
                       int64_t outerHeight, bool grey, const SADDeviceTables &sadTables, GrowingMemoryStack *stack,
                       GPUMemoryStack *gpuStack, float &progressAdded);

/// Noise maps of levels first..first+count-1 of three w x h planes into the present outputs at the
/// offsets of the planes' `PyramidLayout`.
void computeLevelNoiseMaps(const NoiseEngine &engine, const float *p0, const float *p1, const float *p2,
                           int64_t w, int64_t h, float *outY, float *outCr, float *outCb, int firstLevel,
                           int levelCount, GrowingMemoryStack *stack);

/// `computeLevelNoiseMaps` on the calling thread's device, with the same coefficients: float views of
/// the three w x h source planes and of the three output pyramids, any of which may be the null view
/// (that channel is not produced). The level tables must be uploaded to the device's math module.
/// Scratch comes from `gpuStack` in one frame, popped also when an exception passes; GPU failures
/// throw `GPUError`.
void computeLevelNoiseMapsGpu(const NoiseEngine &engine, const GPUBufferView &p0, const GPUBufferView &p1,
                              const GPUBufferView &p2, int64_t w, int64_t h, const GPUBufferView &outY,
                              const GPUBufferView &outCr, const GPUBufferView &outCb, int firstLevel,
                              int levelCount, GPUMemoryStack *gpuStack);

/// Whole image into `output` of `sampleType`; true also for an unfiltered copy of a source under
/// 48 pixels; false when cancelled.
bool filterAll(NoiseEngine &engine, const Image &source, Image &output, SampleType sampleType);
/// Whole image with the RunState factors and optional frequency images; false when cancelled or
/// the source is under 48 pixels (outputs untouched then).
bool filter(NoiseEngine &engine, const Image &source, const Image &reference, Image &output, SampleType sampleType,
            Image *freqY, Image *freqCr, Image *freqCb, bool withFrequencyImages);

// The host's tile loop; all on one thread.
void beginTiledFilter(NoiseEngine &engine, int64_t imageW, int64_t imageH, int64_t x, int64_t y, int64_t w,
                      int64_t h);
bool nextTile(NoiseEngine &engine, int64_t &inX, int64_t &inY, int64_t &inW, int64_t &inH, int64_t &outX,
              int64_t &outY, int64_t &outW, int64_t &outH);
/// One host tile (TileResult in NoiseEngine.h).
TileResult filterTileResult(NoiseEngine &engine, const Image &input, Image &output, const Image *mask);
/// True when the tile was filtered completely; false when stopped or refused (filterTileResult tells which).
bool filterTile(NoiseEngine &engine, const Image &input, Image &output, const Image *mask);
float tileProgress(const NoiseEngine &engine);
void endTiledFilter(NoiseEngine &engine);
