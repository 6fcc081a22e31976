// The processor stage of the spatial filter runs and the per-level noise maps.
#include "engine/operations/FilterRuns.h"

#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRows.h"
#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Filters an image tile by tile on the processor. Each runner calls filterWorkItemsCpu with its
// own stack and takes items from a shared set until none is left. An item's outer rectangle is
// converted to float, gets noise maps per level, goes through the colour conversion and the
// channel filter, is optionally blended with the reference and converted back, and only its inner
// rectangle is written. Runners share the engine's cancel state, progress and runner count, and
// cancellation leaves by exception.
constexpr uint64_t kCallFrameTag = 0x2B20F913;
constexpr uint64_t kItemFrameTag = 0x93FA0C13;
constexpr uint64_t kNoiseMapTag = 0x2B0DC910;

std::atomic<ChannelFilterFn> g_channelFilter{nullptr};

// A null pointer selects the built-in filter. filterWorkItemsCpu asks once per call, so a
// replacement takes effect from the next call and not in the middle of a run.
ChannelFilterFn channelFilter() {
  const ChannelFilterFn fn = g_channelFilter.load(std::memory_order_acquire);
  return fn ? fn : &filterChannelCpu;
}

// Two runners can each be the last one in turn, on different threads: their timer writes must not overlap.
ZICommonCriticalSection g_finishTimerLock;

/// Counts the runner out on every way out; the last one restarts the finish timer.
class CpuRunnerGuard {
public:
  explicit CpuRunnerGuard(NoiseEngine &engine) : m_engine(engine) { m_engine.activeCpuRunners.fetch_add(1); }
  ~CpuRunnerGuard() {
    // fetch_sub returns the count before the subtraction, so 1 means that this runner was the
    // last. Going from 2 to 1 returns 2 and leaves the timer alone.
    if (m_engine.activeCpuRunners.fetch_sub(1) == 1) {
      ZICriticalSectionGuard guard(g_finishTimerLock);
      m_engine.cpuFinishTimer.start();
    }
  }
  CpuRunnerGuard(const CpuRunnerGuard &) = delete;
  CpuRunnerGuard &operator=(const CpuRunnerGuard &) = delete;

private:
  NoiseEngine &m_engine;
};

// Unwinding pops the stack frames and counts the runner out through the guards, so callers here
// need no cleanup before throwing.
[[noreturn]] void throwCancelled() {
  throw kProcessingCancelled;
}

} // namespace

// Gives the pixel count for which the per-call buffers are sized, so no picked item may have a
// larger outer area. With a tileArea of 16384 and an outer size of 144 by 128 the result is 18432.
// The set needs at least one level.
int64_t largestItemArea(const WorkItemSet &set) {
  // The finest items stay within the set's `tileArea` unless the 48-pixel widening or a tiny tile
  // side reaches past it.
  int64_t area = set.tileArea;
  const WorkItemSet::Level &last = set.levels[set.levelCount - 1];
  for (int64_t i = 0; i < last.count; ++i)
    area = std::max(area, last.first[i].outerWidth * last.first[i].outerHeight);
  return area;
}

void setChannelFilterForTests(ChannelFilterFn fn) {
  g_channelFilter.store(fn, std::memory_order_release);
}

// Halves the three planes level by level, looks up each reduced sample in that level's tables,
// mixes the three results per output channel and enlarges the square root back to the level's
// size. A null output skips that channel. The range is cut off at level 5.
void computeLevelNoiseMaps(const NoiseEngine &engine, const float *p0, const float *p1, const float *p2,
                           int64_t w, int64_t h, float *outY, float *outCr, float *outCb, int firstLevel,
                           int levelCount, GrowingMemoryStack *stack) {
  const DeviceNoiseProfile &profile = *engine.profile;
  float m[3][3];
  varianceMatrices(profile.tableColorMode())(&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0],
                                             &m[2][1], &m[2][2]);
  // Enough for the largest reduced plane, since halving rounds down: 97 by 65 gives 48 * 32 = 1536
  // samples against 1576 here. The minimum of 1 keeps the requests from being empty for tiny
  // planes.
  const int64_t quarter = std::max<int64_t>(w * h / 4, 1);
  const uint64_t floats = static_cast<uint64_t>(quarter) * sizeof(float);
  float *reduced[3];
  float *maps[3];
  float *spare;
  uint8_t *bytes[3];
  MemStackFrame frame(stack);
  FramePopGuard<MemStackFrame> popGuard(frame);
  frame.push(kNoiseMapTag, {{&reduced[0], floats},
                            {&reduced[1], floats},
                            {&reduced[2], floats},
                            {&maps[0], floats},
                            {&maps[1], floats},
                            {&maps[2], floats},
                            {&spare, floats},
                            {&bytes[0], quarter},
                            {&bytes[1], quarter},
                            {&bytes[2], quarter}});
  PyramidLayout layout;
  initPyramidLayout(layout, w, h);
  float *const outs[3] = {outY, outCr, outCb};
  const float *current[3] = {p0, p1, p2};
  const int lastLevel = std::min(firstLevel + levelCount, 5);
  for (int level = 0; level < lastLevel; ++level) {
    const int64_t lw = layout.width[level];
    const int64_t lh = layout.height[level];
    const int64_t hw = lw / 2;
    const int64_t hh = lh / 2;
    // Level 0 reads the caller's planes and can write straight into the reduced buffers. Later
    // levels read those same buffers, so they need another target; one spare serves all three
    // planes because each swap frees the next one.
    for (int k = 0; k < 3; ++k) {
      // Reduce into the spare buffer, then the old reduced buffer becomes the spare one.
      float *target = level == 0 ? reduced[k] : spare;
      downsamplePlane2x(current[k], target, lw, lh);
      if (level != 0) {
        spare = reduced[k];
        reduced[k] = target;
      }
      current[k] = reduced[k];
    }
    // Levels below the first wanted one are still reduced, because every level is made from the
    // one before.
    if (level < firstLevel)
      continue;
    const int64_t n = hw * hh;
    // The bytes serve as table indices below, so each level table must have 256 entries.
    for (int k = 0; k < 3; ++k)
      floatRowToBytes(reduced[k], bytes[k], n);
    float v2[3];
    for (int k = 0; k < 3; ++k) {
      const float v = profile.noiseSets[k].levelNoise(level);
      // The mix works on squared noise levels, and the root is taken only after the three channels
      // have been added.
      v2[k] = v * v;
    }
    float c[3][3];
    levelNoiseMixCoefficients(m, v2, c);
    const float *t0 = engine.levelTables[0][level];
    const float *t1 = engine.levelTables[1][level];
    const float *t2 = engine.levelTables[2][level];
    for (int r = 0; r < 3; ++r) {
      if (!outs[r])
        continue;
      float *map = maps[r];
      for (int64_t p = 0; p < n; ++p)
        map[p] = c[r][0] * t0[bytes[0][p]] + c[r][1] * t1[bytes[1][p]] + c[r][2] * t2[bytes[2][p]];
      // Takes the magnitude first, so a mix that comes out negative, such as -0.04, gives 0.2 and
      // not NaN.
      sqrtAbsRow(map, map, n);
      // Doubling a width of 48 gives 96, so the odd flags are needed to fill column 97 of an odd
      // level. The offset counts from level 0 even when firstLevel is higher, so the output needs
      // the full layout.
      upsamplePlane2x(map, outs[r] + layout.offset[level], hw, hh, (lw & 1) != 0, (lh & 1) != 0);
    }
  }
}

// Safe sharing between runners rests on pickWorkItem handing out the items and on a separate stack
// for each runner. Returns when no item is left and throws on cancellation.
void filterWorkItemsCpu(NoiseEngine &engine, const Image &source, const Image &reference, Image &output,
                        Image *freqY, Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                        GrowingMemoryStack *stack) {
  CpuRunnerGuard runnerGuard(engine);
  const SampleType srcType = source.sampleType;
  const int64_t W = source.width;
  const int64_t H = source.height;
  const SampleType outType = output.sampleType;
  const int64_t A = largestItemArea(set);
  const UserFilterParameters &preset = *engine.filterParameters;
  const bool blend = isSourceBlendActive(preset);
  Image *const freq[3] = {freqY, freqCr, freqCb};
  const uint64_t planeBytes = static_cast<uint64_t>(A) * sizeof(float);
  float *src[3];
  float *ref[3] = {nullptr, nullptr, nullptr};
  float *out[3];
  float *freqBuf[3] = {nullptr, nullptr, nullptr};
  const uint64_t refBytes = blend ? planeBytes : 0;
  MemStackFrame callFrame(stack);
  FramePopGuard<MemStackFrame> callGuard(callFrame);
  // These buffers are sized for the largest item and reused for every item of the call. The
  // reference planes get no bytes without blending, nor does a component buffer whose image is
  // null.
  callFrame.push(kCallFrameTag, {{&src[0], planeBytes},
                                 {&src[1], planeBytes},
                                 {&src[2], planeBytes},
                                 {&ref[0], refBytes},
                                 {&ref[1], refBytes},
                                 {&ref[2], refBytes},
                                 {&out[0], planeBytes},
                                 {&out[1], planeBytes},
                                 {&out[2], planeBytes},
                                 {&freqBuf[0], freqY ? 5 * planeBytes : 0},
                                 {&freqBuf[1], freqCr ? 5 * planeBytes : 0},
                                 {&freqBuf[2], freqCb ? 5 * planeBytes : 0}});
  const int32_t model = engine.profile->tableColorMode();
  const ColourConversionFn forward = forwardConversions(model);
  const ColourConversionFn inverse = inverseConversions(model);
  const bool grey = source.gray;
  const bool greyOutput = output.gray;
  // Number of component planes blended and written per channel: only the first with allLevels,
  // otherwise three.
  const int m = allLevels ? 1 : 3;
  const int levels = static_cast<int>(requiredFilterLevels(preset, allLevels));
  ZETerminateNotifier notifier(&engine);
  TerminateNotifier *notifierPtr = &notifier;
  const ChannelFilterFn channel = channelFilter();
  const int64_t srcBps = sampleBytes[srcType];

  for (;;) {
    if (engine.isCancelled())
      throwCancelled();
    WorkItem *item = pickWorkItem(&set, 0, 0, nullptr);
    if (!item)
      return;
    // The outer rectangle is filtered so that the inner one has neighbours on its sides; buffers
    // are packed with rows of `ow` samples.
    const int64_t ow = item->outerWidth;
    const int64_t oh = item->outerHeight;
    const int64_t C = ow * oh;
    const int64_t floatStride = ow * static_cast<int64_t>(sizeof(float));
    for (int k = 0; k < 3; ++k) {
      const uint8_t *plane = source.planes[k] + (item->outerY * W + item->outerX) * srcBps;
      convertSampleRows(plane, srcType, W * srcBps, src[k], kSampleFloat, floatStride, ow, oh);
    }
    if (blend) {
      const int64_t refBps = sampleBytes[reference.sampleType];
      for (int k = 0; k < 3; ++k) {
        // The reference is read at the source's coordinates but with its own width and sample
        // type, so it must cover the same area.
        const uint8_t *plane = reference.planes[k] + (item->outerY * reference.width + item->outerX) * refBps;
        convertSampleRows(plane, reference.sampleType, reference.width * refBps, ref[k], kSampleFloat, floatStride,
                          ow, oh);
      }
    }
    // The item's share of the progress by inner area: 96 by 96 in an image of 960 by 960 with
    // weight 1 gives 0.01, added in thirds after each channel.
    const float s = static_cast<float>(item->innerWidth * item->innerHeight) * engine.progressWeight /
                    static_cast<float>(W * H);
    {
      const uint64_t c = static_cast<uint64_t>(C) * sizeof(float);
      float *chan[3];
      float *work[3];
      MemStackFrame itemFrame(stack);
      FramePopGuard<MemStackFrame> itemGuard(itemFrame);
      // work[0] is larger because the blend below reuses it for up to three component planes of C
      // samples.
      itemFrame.push(kItemFrameTag, {{&chan[0], c}, {&chan[1], c}, {&chan[2], c}, {&work[0], 3 * c},
                                     {&work[1], 2 * c}, {&work[2], 2 * c}});
      // The maps are computed from the source colours, before the conversion; `src` must also stay
      // unchanged for the last guard below.
      computeLevelNoiseMaps(engine, src[0], src[1], src[2], ow, oh, work[0], work[1], work[2], 0, levels, stack);
      forward(src[0], src[1], src[2], chan[0], chan[1], chan[2], C);
      const LevelRect rect{item->offsetY, item->offsetX, item->innerWidth, item->innerHeight};
      for (int ch = 0; ch < 3; ++ch) {
        // A grey source is filtered once. The other channels pass through unfiltered and take over
        // the first channel's components, so freqY must be given whenever another component image
        // is.
        if (grey && ch > 0) {
          copyBytes(out[ch], chan[ch], static_cast<int64_t>(c));
          if (freqBuf[ch])
            copyBytes(freqBuf[ch], freqBuf[0], 5 * static_cast<int64_t>(c));
        } else {
          // Noise sets 0 to 2 describe the source planes and feed the maps, while sets 3 to 5
          // belong to the converted channels used here.
          channel(&notifierPtr, chan[ch], out[ch], work[ch], ow, oh, rect, engine.channelSettings[ch],
                  engine.profile->noiseSets[3 + ch], freqBuf[ch], allLevels, stack);
        }
        if (engine.isCancelled())
          throwCancelled();
        engine.addProgress(s / 3.0f);
      }
      if (blend) {
        // Reuses `chan` for the converted reference, which is possible only because all channels
        // have been filtered by now.
        forward(ref[0], ref[1], ref[2], chan[0], chan[1], chan[2], C);
        for (int ch = 0; ch < 3; ++ch) {
          // q is the weight of the filtered result: 1 keeps it as it is, 0.75 mixes in a quarter
          // of the reference.
          const float q = sourceBlendWeight(preset, ch);
          if (q == 1.0f)
            continue;
          blendRows(chan[ch], out[ch], out[ch], C, 1.0f - q, q);
          if (freqBuf[ch]) {
            // Overwrites the noise maps in work[0], so blending has to wait until the channel loop
            // has used them. The components get the same weights as the image.
            extractFrequencyComponents(chan[ch], work[0], allLevels, false, ow, oh, stack);
            for (int j = 0; j < m; ++j)
              blendRows(work[0] + j * C, freqBuf[ch] + j * C, freqBuf[ch] + j * C, C, 1.0f - q, q);
          }
        }
      }
      inverse(out[0], out[1], out[2], out[0], out[1], out[2], C);
      // Last guard: a sample the stages could not compute keeps the source's value, so that no
      // setting or profile ever writes NaN or infinity into the photo.
      for (int k = 0; k < 3; ++k)
        finiteOrRows(out[k], src[k], out[k], C);
    }
    // The last check before writing, so a cancelled item leaves nothing of itself in the output.
    if (engine.isCancelled())
      throwCancelled();
    const int64_t outBps = sampleBytes[outType];
    // Skips the margin inside the packed buffer: with ow = 144, offsetY = 8 and offsetX = 16 the
    // inner rectangle starts at sample 1168.
    const int64_t innerOffset = item->offsetY * ow + item->offsetX;
    // A grey output's planes share one buffer: only the first channel's result belongs there.
    const int planesToWrite = greyOutput ? 1 : 3;
    for (int k = 0; k < planesToWrite; ++k) {
      uint8_t *dst = output.planes[k] + (item->innerY * output.width + item->innerX) * outBps;
      // No lock guards this write, so the inner rectangles of different items must not overlap.
      quantizeFloatRows(out[k] + innerOffset, floatStride, dst, outType, output.width * outBps, item->innerWidth,
                        item->innerHeight);
    }
    for (int ch = 0; ch < 3; ++ch) {
      if (!freq[ch])
        continue;
      const int64_t fw = freq[ch]->width;
      for (int j = 0; j < m && j < 3; ++j) {
        uint8_t *dst = freq[ch]->planes[j] + (item->innerY * fw + item->innerX) * 4;
        // Components are stored as floats, four bytes a sample, and stay in the converted colour
        // space: the inverse conversion above touches only `out`.
        convertSampleRows(freqBuf[ch] + j * C + innerOffset, kSampleFloat, floatStride, dst, kSampleFloat, fw * 4,
                          item->innerWidth, item->innerHeight);
      }
    }
  }
}
