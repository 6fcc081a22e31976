// The GPU stage of the spatial filter runs: items within the device's pixel budget, uploaded,
// filtered through the device stages and downloaded dithered into the output.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/GPUPlaneTransfer.h"
#include "engine/filter/GPUProgress.h"
#include "engine/filter/SpatialFilterGpu.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRows.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"

#include <algorithm>

namespace {

// Each runner thread sets up its own device and host memory once, then takes items from a shared
// set until none fits or is left. For an item, the planes go up to the device, filterWorkItemGpu
// converts, filters, blends and converts back, and the inner rectangle comes down into the output
// images. The parameter tables must be in place before the first item, and the stack frames nest,
// so they pop in reverse order. Runners share the work set, the cancel flag, the progress and the
// counters. Cancellation inside an item is a quiet return, which the loop turns into an exception
// so that the item goes back to the set.
constexpr uint64_t kRunDeviceFrameTag = 0x4D303CB4;
constexpr uint64_t kTransferBlockTag = 0x590C30E1;
constexpr uint64_t kHostFrameTag = 0x2B20F913;
constexpr uint64_t kPlaneDeviceFrameTag = 0x148F3CE1;
constexpr uint64_t kItemDeviceFrameTag = 0x3948F79D;
constexpr uint64_t kLevelTableBytes = sizeof(float) * kLevelTableLevels * kLevelTableBins;
constexpr uint64_t kDitherTableBytes = sizeof(float) * kOutputDitherTableSize;
static_assert(kLevelTableBytes == 5140, "the math module's parameter tables hold 5 levels of 257 floats");
static_assert(kDitherTableBytes == 65536, "the device dither table is the whole host table");

// One set for the whole process, written by concurrent runners. Sums use atomic adds and the peak
// uses raiseToAtLeast, while the capacity is simply overwritten by the latest runner to start.
GpuFilterRunCounters g_counters;

// Two GPU runners can each be the last one in turn: their timer writes must not overlap.
ZICommonCriticalSection g_finishTimerLock;

/// Counts the runner out on every way out; the last one restarts the GPU finish timer.
class GpuRunnerGuard {
public:
  explicit GpuRunnerGuard(NoiseEngine &engine) : m_engine(engine) { m_engine.activeGpuRunners.fetch_add(1); }
  ~GpuRunnerGuard() {
    // fetch_sub returns the count before the subtraction, so 1 means nobody is left. With two
    // runners, the first one out sees 2 and the second sees 1.
    if (m_engine.activeGpuRunners.fetch_sub(1) == 1) {
      ZICriticalSectionGuard guard(g_finishTimerLock);
      m_engine.gpuFinishTimer.start();
    }
  }
  // A copy would count the same runner out twice.
  GpuRunnerGuard(const GpuRunnerGuard &) = delete;
  GpuRunnerGuard &operator=(const GpuRunnerGuard &) = delete;

private:
  NoiseEngine &m_engine;
};

/// Stops the monitor on every way out of an item; a stop after `finish` only tops up the share.
class MonitorStopGuard {
public:
  explicit MonitorStopGuard(GPUProgress::GPUProgressMonitor &monitor) : m_monitor(monitor) {}
  ~MonitorStopGuard() {
    // If start itself throws, the flag is still false and the monitor is not stopped.
    if (m_started)
      m_monitor.stop();
  }
  MonitorStopGuard(const MonitorStopGuard &) = delete;
  MonitorStopGuard &operator=(const MonitorStopGuard &) = delete;
  void started() { m_started = true; }

private:
  GPUProgress::GPUProgressMonitor &m_monitor;
  bool m_started = false;
};

// Views of 4-byte elements (2 to the power 2), so offsets added to them count floats, not bytes.
GPUBufferView floatView() {
  GPUBufferView view;
  view.sizeLog2 = 2;
  return view;
}

// Decides whether the SAD tables are uploaded at all. The level count is clamped to 0..5 so that a
// bad setting cannot index past the five sensitivities.
bool anyDetailRecovery(const ChannelFilterSettings settings[3]) {
  for (int ch = 0; ch < 3; ++ch) {
    const int64_t levels = std::clamp<int64_t>(settings[ch].levelCount, 0, 5);
    for (int64_t j = 0; j < levels; ++j)
      if (settings[ch].detailRecoverySensitivity[j] > 0.0f)
        return true;
  }
  return false;
}

// Must use the same model value as convertInverse for the item. A model other than 1 or 2 leaves
// the channels as they are.
void convertForward(int32_t model, const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  if (model == 1)
    gpuMathRgbToLumaChroma(in, out, n);
  else if (model == 2)
    gpuMathRgbToOpponent(in, out, n);
  else
    gpuMathCopyThreePlanes(in, out, n);
}

// Called with the same views as input and output, so each branch has to work in place.
void convertInverse(int32_t model, const GPUBufferView in[3], const GPUBufferView out[3], uint64_t n) {
  if (model == 1)
    gpuMathLumaChromaToRgb(in, out, n);
  else if (model == 2)
    gpuMathOpponentToRgb(in, out, n);
  else
    gpuMathCopyThreePlanes(in, out, n);
}

// A failed exchange reloads `seen`, so the loop ends when the candidate is stored or another
// runner has stored something at least as large. With 10 stored and 15 offered, a concurrent rise
// to 20 ends the loop and 20 stays.
void raiseToAtLeast(std::atomic<int64_t> &value, int64_t candidate) {
  int64_t seen = value.load();
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

// Cancellation leaves the item loop by the same catch block as an error, so a held item is
// returned to the set either way.
[[noreturn]] void throwCancelled() {
  throw kProcessingCancelled;
}

} // namespace

GpuFilterRunCounters &gpuFilterRunCounters() {
  return g_counters;
}

// The fields are cleared one after another, so a runner active meanwhile can leave a mix of old
// and new values.
void resetGpuFilterRunCounters() {
  g_counters.items = 0;
  g_counters.capacity = 0;
  g_counters.peakBlockBytes = 0;
  g_counters.blockBytesAfterFirstItem = 0;
}

// The planes pushed in this code take at most 35 floats, or 140 bytes, per pixel: 7 for source,
// output and raw, 3 for the reference, 10 for channels and work, 15 for frequencies. The stages
// are handed the same device stack, so a larger frame here eats into what the budget leaves them.
uint64_t gpuBytesPerPixel(int32_t qualityMode) {
  return qualityMode == 0 ? 400 : 500;
}

// Pixels one item may have. With 4,000,000,000 usable bytes, 400 bytes per pixel and 2 slots the
// budget is 5,000,000 pixels, lowered to the source area if that is smaller. The largest item's
// area wins over the budget, so the buffers can hold every item of the set.
uint64_t gpuItemCapacity(uint64_t largestArea, uint64_t usableBytes, uint64_t slotsPerDevice, uint64_t bytesPerPixel,
                         uint64_t sourceArea) {
  // A slot count of 0 is taken as 1, which keeps the division below defined.
  const uint64_t slots = std::max<uint64_t>(slotsPerDevice, 1);
  return std::max(largestArea, std::min(usableBytes / bytesPerPixel / slots, sourceArea));
}

// Filters one uploaded item into `out`. It returns without a result when cancelled, so the caller
// must test the cancel flag before it uses the planes. `progressAdded` tells the caller how much
// progress to take back if the item fails.
void filterWorkItemGpu(NoiseEngine &engine, const GPUBufferView src[3], const GPUBufferView ref[3],
                       const GPUBufferView out[3], float share, float *const hostFreq[3], SampleType, SampleType,
                       bool allLevels, const LevelRect &, int64_t outerWidth, int64_t outerHeight, bool grey,
                       const SADDeviceTables &sadTables, GrowingMemoryStack *, GPUMemoryStack *gpuStack,
                       float &progressAdded) {
  const UserFilterParameters &preset = *engine.filterParameters;
  const DeviceNoiseProfile &profile = *engine.profile;
  GPUApi *api = currentGpuApi();
  const int64_t C = outerWidth * outerHeight;
  const uint64_t n = static_cast<uint64_t>(C);
  // Sized by this item, not by the run's capacity: level planes are packed n floats apart, and the
  // caller relies on that spacing when it reads the host buffers.
  const uint64_t planeBytes = n * sizeof(float);

  GPUProgress::GPUProgressMonitor monitor(&engine.progress);
  // Declared after the monitor, so it is destroyed first and stops a monitor that still exists.
  MonitorStopGuard stopGuard(monitor);
  const NoiseParameters *const sets[3] = {&profile.noiseSets[3], &profile.noiseSets[4], &profile.noiseSets[5]};
  const bool levelsOut[3] = {hostFreq[0] != nullptr, hostFreq[1] != nullptr, hostFreq[2] != nullptr};
  monitor.start(api, engine.noGpuProgressThread != 0, grey, sets, share, engine.channelSettings, outerWidth,
                outerHeight, levelsOut);
  stopGuard.started();
  // The stop on every way out tops the item's share up to the whole of it.
  progressAdded = share;

  const int levels = static_cast<int>(requiredFilterLevels(preset, allLevels));
  GPUBufferView freq[3] = {floatView(), floatView(), floatView()};
  GPUBufferView chan[3] = {floatView(), floatView(), floatView()};
  GPUBufferView work[3] = {floatView(), floatView(), floatView()};
  GpuMemStackFrame itemFrame(gpuStack);
  FramePopGuard<GpuMemStackFrame> itemGuard(itemFrame);
  // Five level planes for a requested channel, nothing otherwise. An item of 1000 by 1000 pixels
  // needs 20,000,000 bytes per channel.
  const auto freqBytes = [&](int ch) { return hostFreq[ch] ? static_cast<int64_t>(5 * planeBytes) : int64_t(0); };
  itemFrame.push(kItemDeviceFrameTag, {{&freq[0], freqBytes(0)},
                                       {&freq[1], freqBytes(1)},
                                       {&freq[2], freqBytes(2)},
                                       {&chan[0], static_cast<int64_t>(planeBytes)},
                                       {&chan[1], static_cast<int64_t>(planeBytes)},
                                       {&chan[2], static_cast<int64_t>(planeBytes)},
                                       {&work[0], static_cast<int64_t>(3 * planeBytes)},
                                       {&work[1], static_cast<int64_t>(2 * planeBytes)},
                                       {&work[2], static_cast<int64_t>(2 * planeBytes)}});

  // Runs on the source planes before the colour conversion and fills the work planes, which
  // filterChannelGpu then reads per channel. Nothing may reuse the work planes until all channels
  // are filtered.
  computeLevelNoiseMapsGpu(engine, src[0], src[1], src[2], outerWidth, outerHeight, work[0], work[1], work[2], 0,
                           levels, gpuStack);
  const int32_t model = profile.tableColorMode();
  convertForward(model, src, chan, n);

  ZETerminateNotifier notifier(&engine);
  TerminateNotifier *notifierPtr = &notifier;
  // Component planes to blend per channel; work[0] has room for the three of the larger case.
  const int m = allLevels ? 1 : 3;
  const bool blend = isSourceBlendActive(preset);
  for (int ch = 0; ch < 3; ++ch) {
    // Channel 0 needs no test of its own; a cancel is noticed before each later channel and once
    // more after the loop.
    if (ch > 0 && engine.isCancelled())
      return;
    // A grey source filters channel 0 only. The other two pass through as converted, and a
    // requested frequency buffer of theirs receives channel 0's levels.
    if (grey && ch > 0) {
      api->memcpyDtoD(chan[ch], out[ch], planeBytes);
      if (hostFreq[ch])
        api->memcpyDtoD(freq[0], freq[ch], 5 * planeBytes);
    } else {
      filterChannelGpu(&notifierPtr, chan[ch], out[ch], work[ch], outerWidth, outerHeight, ch,
                       engine.channelSettings[ch], profile.noiseSets[3 + ch], hostFreq[ch] ? freq[ch] : GPUBufferView(),
                       sadTables, &monitor, allLevels, gpuStack);
    }
  }
  if (engine.isCancelled())
    return;
  if (blend) {
    // The filtered result is already in `out`, so the channel planes are free to hold the
    // converted reference. Both sides of the blend are then in the same colour model.
    convertForward(model, ref, chan, n);
    for (int ch = 0; ch < 3; ++ch) {
      const float q = sourceBlendWeight(preset, ch);
      // Full weight for the filtered result leaves nothing to mix in. With q = 0.75 the blend
      // takes a quarter of the reference and three quarters of the result.
      if (q == 1.0f)
        continue;
      gpuMathBlend(chan[ch], out[ch], out[ch], 1.0f - q, q, n);
      if (hostFreq[ch]) {
        // The frequency planes must match the blended picture, so the reference is split the same
        // way and mixed with the same weights. work[0] can be overwritten now because the
        // filtering is over.
        extractFrequencyComponentsGpu({chan[ch].handle, chan[ch].offset}, {work[0].handle, work[0].offset}, allLevels,
                                      false, outerWidth, outerHeight, gpuStack);
        for (int j = 0; j < m; ++j) {
          GPUBufferView part = work[0];
          // Offsets count floats: plane 2 of a 1,000,000 pixel item starts 2,000,000 elements in.
          part.offset += static_cast<uint64_t>(j) * n;
          GPUBufferView plane = freq[ch];
          plane.offset += static_cast<uint64_t>(j) * n;
          gpuMathBlend(part, plane, plane, 1.0f - q, q, n);
        }
      }
    }
  }
  convertInverse(model, out, out, n);
  // Last guard, as on the processor: a sample the stages could not compute keeps the source's value.
  for (int ch = 0; ch < 3; ++ch)
    gpuMathFiniteOr(out[ch], src[ch], out[ch], n);
  monitor.finish();
  // The five packed levels travel as one plane five times as high, so an item of 1000 by 800 is
  // moved as 1000 by 4000.
  for (int ch = 0; ch < 3; ++ch)
    if (hostFreq[ch])
      gpuConvertPlaneFromFloat(freq[ch], GPUBufferView(), GPUBufferView(), hostFreq[ch], kSampleFloat, outerWidth,
                               5 * outerHeight, false);
}

// Needs a thread bound to a device slot and a device stack. It returns when no item is left to
// pick, and throws on cancellation or failure after handing back the item it held.
void filterWorkItemsGpu(NoiseEngine &engine, const Image &source, const Image &reference, Image &output, Image *freqY,
                        Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set, GrowingMemoryStack *stack,
                        GPUMemoryStack *gpuStack) {
  // An installed stage takes over the whole run, before this runner is counted in, so the finish
  // timer is not touched here.
  if (gpuManager && gpuManager->filterStage) {
    gpuManager->filterStage->filterWorkItems(engine, source, reference, output, freqY, freqCr, freqCb, allLevels, set,
                                             stack, gpuStack);
    return;
  }
  GpuRunnerGuard runnerGuard(engine);
  // The mask keeps the index at 0 or 1. A missing manager gives a null api, so past the check
  // below the manager is known to exist.
  GPUApi *api = gpuManager ? gpuApiTable[gpuManager->apiIndexOfThread() & 1] : nullptr;
  if (api == nullptr || gpuStack == nullptr)
    throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekThreadIsNotInitialized),
                   "no GPU device slot for the filter run");
  const UserFilterParameters &preset = *engine.filterParameters;
  const SampleType srcType = source.sampleType;
  const SampleType outType = output.sampleType;
  const int64_t W = source.width;
  const int64_t H = source.height;
  const int64_t srcBps = sampleBytes[srcType];
  const int64_t outBps = sampleBytes[outType];
  const uint64_t A = static_cast<uint64_t>(largestItemArea(set));
  // Every buffer of the run is sized from K, and pickWorkItem gets the same limit, so no item can
  // outgrow them.
  const uint64_t K = gpuItemCapacity(A, gpuManager->usableDeviceMemory(), liveGPUSettings.slotsPerDevice,
                                     gpuBytesPerPixel(effectiveQualityMode(preset)), static_cast<uint64_t>(W * H));
  g_counters.capacity = static_cast<int64_t>(K);
  const uint64_t planeBytes = K * sizeof(float);
  const bool blend = isSourceBlendActive(preset);
  Image *const freqImages[3] = {freqY, freqCr, freqCb};

  // Device frame 1: the run's tables, uploaded once.
  GpuMemStackFrame runFrame(gpuStack);
  FramePopGuard<GpuMemStackFrame> runGuard(runFrame);
  GPUBufferView dither = floatView();
  // Float output is not dithered: the view stays without memory and the upload below is skipped.
  if (outType != kSampleFloat)
    runFrame.push(kRunDeviceFrameTag, {{&dither, static_cast<int64_t>(kDitherTableBytes)}});
  GPUMathModule *math = currentGpuMathModule();
  if (math == nullptr)
    throw GPUError(GPUError::makeCode(GPUError::kNoDevice, 0, gekUnknownModule), "GPU math module not available.");
  for (int k = 0; k < kLevelTablePlanes; ++k)
    math->setParameterTable(engine.levelTables[k], k, kLevelTableBytes);
  // The tables are pushed onto the run frame, so they stay valid for all items and are popped with
  // it.
  SADDeviceTables sadTables;
  if (anyDetailRecovery(engine.channelSettings))
    uploadSADFilterTables(engine.profile->noiseSets[3].sad, engine.profile->noiseSets[4].sad,
                          engine.profile->noiseSets[5].sad, sadTables, *stack, runFrame);
  if (outType != kSampleFloat)
    api->memcpyHtoD(outputDitherTable, dither, kDitherTableBytes);

  // The host transfer block and frequency buffers, and the item planes on the device.
  MemStackFrame hostFrame(stack);
  FramePopGuard<MemStackFrame> hostGuard(hostFrame);
  // One block of a plane's size serves each upload and download in turn.
  void *transfer = hostFrame.pushBlock(planeBytes, kTransferBlockTag);
  float *hostFreq[3] = {nullptr, nullptr, nullptr};
  // filterWorkItemGpu reads a null host pointer as "not requested", so an image that is absent
  // must leave its pointer null.
  const auto hostFreqBytes = [&](int ch) { return freqImages[ch] ? 5 * planeBytes : uint64_t(0); };
  hostFrame.push(
      kHostFrameTag,
      {{&hostFreq[0], hostFreqBytes(0)}, {&hostFreq[1], hostFreqBytes(1)}, {&hostFreq[2], hostFreqBytes(2)}});
  GPUBufferView src[3] = {floatView(), floatView(), floatView()};
  GPUBufferView ref[3] = {floatView(), floatView(), floatView()};
  GPUBufferView out[3] = {floatView(), floatView(), floatView()};
  GPUBufferView raw = floatView();
  const int64_t bytes = static_cast<int64_t>(planeBytes);
  // Without a blend the reference planes get no memory; the upload and the blend are skipped under
  // the same condition.
  const int64_t refBytes = blend ? bytes : 0;
  GpuMemStackFrame planeFrame(gpuStack);
  FramePopGuard<GpuMemStackFrame> planeGuard(planeFrame);
  planeFrame.push(kPlaneDeviceFrameTag, {{&src[0], bytes},
                                         {&src[1], bytes},
                                         {&src[2], bytes},
                                         {&ref[0], refBytes},
                                         {&ref[1], refBytes},
                                         {&ref[2], refBytes},
                                         {&out[0], bytes},
                                         {&out[1], bytes},
                                         {&out[2], bytes},
                                         {&raw, bytes}});

  const int m = allLevels ? 1 : 3;
  // A grey output's planes share one buffer: only the first channel's result belongs there.
  const int planesToWrite = output.gray ? 1 : 3;
  int64_t itemsDone = 0;
  int64_t bytesAfterFirst = 0;
  // Non-null exactly while this runner owes the set an item; the catch block depends on it.
  WorkItem *item = nullptr;
  float added = 0.0f;
  try {
    for (;;) {
      // Tested before picking, so a cancelled runner leaves with no item to return.
      if (engine.isCancelled())
        throwCancelled();
      item = pickWorkItem(&set, static_cast<int64_t>(K), 0, nullptr);
      if (!item)
        break;
      // Cleared before anything can fail for the new item, or the catch block would take back the
      // previous item's progress.
      added = 0.0f;
      const int64_t ow = item->outerWidth;
      const int64_t oh = item->outerHeight;
      const int64_t C = ow * oh;
      for (int k = 0; k < 3; ++k) {
        // Uploads cover the outer rectangle, border included. With a width of 4000, an outer
        // corner at x 100, y 200 and 2-byte samples, the plane starts 1,600,200 bytes in.
        const uint8_t *plane = source.planes[k] + (item->outerY * W + item->outerX) * srcBps;
        gpuUploadPlane(plane, srcType, W * srcBps, transfer, raw, src[k], ow, oh);
      }
      if (blend) {
        // The reference may differ from the source in sample type and width, so its offset and row
        // stride are its own.
        const int64_t refBps = sampleBytes[reference.sampleType];
        for (int k = 0; k < 3; ++k) {
          const uint8_t *plane = reference.planes[k] + (item->outerY * reference.width + item->outerX) * refBps;
          gpuUploadPlane(plane, reference.sampleType, reference.width * refBps, transfer, raw, ref[k], ow, oh);
        }
      }
      // Only the inner area counts, since the borders of neighbouring items overlap. An inner 1000
      // by 500 in a 4000 by 3000 image earns 1/24 of the run's weight.
      const float s =
          static_cast<float>(item->innerWidth * item->innerHeight) * engine.progressWeight / static_cast<float>(W * H);
      const LevelRect rect{item->offsetY, item->offsetX, item->innerWidth, item->innerHeight};
      filterWorkItemGpu(engine, src, ref, out, s, hostFreq, srcType, outType, allLevels, rect, ow, oh, source.gray,
                        sadTables, stack, gpuStack, added);
      // The item may have returned early with unfinished planes; leaving here keeps them out of
      // the output.
      if (engine.isCancelled())
        throwCancelled();
      for (int k = 0; k < planesToWrite; ++k) {
        // The target is the inner position in the image, while offsetX and offsetY find the same
        // rectangle within the outer planes.
        uint8_t *dst = output.planes[k] + (item->innerY * output.width + item->innerX) * outBps;
        gpuDownloadPlane(out[k], item->offsetX, item->offsetY, ow, oh, transfer, raw, dst, outType,
                         output.width * outBps, item->innerWidth, item->innerHeight, dither, true);
      }
      // The frequency downloads completed inside the item: the host buffers are ready.
      const int64_t innerOffset = item->offsetY * ow + item->offsetX;
      for (int ch = 0; ch < 3; ++ch) {
        if (!freqImages[ch])
          continue;
        const int64_t fw = freqImages[ch]->width;
        for (int j = 0; j < m; ++j) {
          // Frequency images hold 4-byte floats and are addressed with their own width.
          uint8_t *dst = freqImages[ch]->planes[j] + (item->innerY * fw + item->innerX) * 4;
          convertSampleRows(hostFreq[ch] + j * C + innerOffset, kSampleFloat, ow * 4, dst, kSampleFloat, fw * 4,
                            item->innerWidth, item->innerHeight);
        }
      }
      // The item is fully written, so a later exception must not hand it back to be done again.
      item = nullptr;
      g_counters.items.fetch_add(1);
      const int64_t blockBytes = gpuStack->totalBlockBytes();
      raiseToAtLeast(g_counters.peakBlockBytes, blockBytes);
      // Counts only growth beyond the highest size so far. Sizes of 100, 100, 130 and 130 add 30
      // once, because the mark then moves up to 130.
      if (++itemsDone > 1 && blockBytes > bytesAfterFirst)
        g_counters.blockBytesAfterFirstItem.fetch_add(blockBytes - bytesAfterFirst);
      bytesAfterFirst = std::max(bytesAfterFirst, blockBytes);
    }
  } catch (...) {
    // Another runner redoes the item whole; the progress it added would be counted twice.
    if (item) {
      // When the filter call itself threw, its monitor guard has already topped up the share, so
      // subtracting `added` cancels the whole of it.
      returnWorkItem(&set, item);
      if (added != 0.0f)
        engine.addProgress(-added);
    }
    // The caller still sees the original exception, and unwinding pops the frames before the
    // runner is counted out.
    throw;
  }
}
