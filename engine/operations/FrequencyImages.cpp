// The frequency images of the colour-model channels and their display levels.
#include "engine/operations/ProfileInspection.h"

#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SampleRows.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/ProfileRunThreads.h"
#include "engine/operations/WorkItemSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Cuts a source image into bordered tiles, which several runners take from one shared set, convert
// to the profile's colour model, split into frequency components and write into up to three output
// images. A separate pass turns such images into low and high display levels, from quantiles that
// are counted in parallel and then widened around their midpoint. The two halves share only the
// engine, whose stop flag ends either one early.
constexpr uint64_t kTilePlanesTag = 0x7F3A51C4;
constexpr int64_t kFrequencyBorder = 64;
/// Quantile pairs closer than this have no spread to show.
constexpr float kMinLevelSpread = 0.01f;

// One instance serves all runners at once, so they only read its fields; which tile a runner gets
// is decided by the shared set. It holds plain pointers to objects that must outlive the run.
struct FrequencyShare {
  NoiseEngine *engine;
  const Image *source;
  Image *const *outputs;
  int32_t mode;
  bool flag;
  WorkItemSet *set;
};

bool frequencyShare(void *record, GrowingMemoryStack *stack) {
  auto *r = static_cast<FrequencyShare *>(record);
  return frequencyTileStep(*r->engine, *r->source, r->outputs, r->mode, r->flag, *r->set, stack);
}

struct QuantileJob {
  const float *plane;
  int64_t count;
  float fraction;
  float *out;
};

bool quantileJob(void *record, GrowingMemoryStack *) {
  auto *job = static_cast<QuantileJob *>(record);
  // Counting only, never reordering: the jobs share the planes.
  *job->out = rowQuantile(job->plane, false, 1, job->count, job->fraction);
  return true;
}

// Runs one job per quantile, each with its own stack. `count` may be at most 6, the size of the
// record array.
bool runQuantiles(NoiseEngine &engine, QuantileJob *jobs, int64_t count) {
  void *records[6];
  for (int64_t k = 0; k < count; ++k)
    records[k] = &jobs[k];
  auto stacks = std::make_unique<GrowingMemoryStack[]>(size_t(count));
  return runLimitedJobs(engine, EngineWorkerThread::kModeLevelQuantile, &quantileJob, records, stacks.get(), count);
}

} // namespace

// Returns false both when the source is missing or smaller than the minimum tile on a side, in
// which case no output is allocated, and when the run does not complete. A null output skips that
// channel.
bool computeFrequencyImages(NoiseEngine &engine, const Image &source, Image *out0, Image *out1, Image *out2,
                            int32_t mode, bool flag) {
  engine.prepareRunParameters(mode == 1);
  if (!source.hasPixels || source.width < WorkItemSet::kMinOuterSize || source.height < WorkItemSet::kMinOuterSize)
    return false;
  engine.cancelRequested.store(0);
  resetProgressCounter(&engine);
  auto stacks = std::make_unique<GrowingMemoryStack[]>(kTileStackCount);
  const int64_t side = engine.tileSide;
  MallocWorkItemSet set(WorkItemSet::poolCapacityFor(source.width, source.height, side, side));
  set.plan(source.width, source.height, side, side, kFrequencyBorder, WorkItemSet::kMinOuterSize, 0, 0, source.width,
           source.height, 1, false);
  Image *const outputs[3] = {out0, out1, out2};
  // Allocated at full source size before the runners start, because they write straight into these
  // planes.
  for (Image *image : outputs)
    if (image)
      image->allocate(source.width, source.height, kSampleFloat, mode == 1, false, false);

  // Capped at kTileStackCount, the length of both the stack array and the record array.
  const int64_t runners = std::clamp<int64_t>(profilingThreadCount(), 1, kTileStackCount);
  FrequencyShare share{&engine, &source, outputs, mode, flag, &set};
  void *records[kTileStackCount];
  std::fill(records, records + runners, &share);
  const bool ok =
      runSharedSteps(engine, EngineWorkerThread::kModeFrequencyTiles, &frequencyShare, records, stacks.get(), runners);
  for (Image *image : outputs)
    if (image)
      image->updateChecksum();
  return ok;
}

// Each runner loops here until the set has no tile left (true) or a stop is seen (false). The stop
// is tested before a tile is taken, so a tile once begun is finished.
bool frequencyTileStep(NoiseEngine &engine, const Image &source, Image *const outputs[3], int32_t mode, bool flag,
                       WorkItemSet &set, GrowingMemoryStack *stack) {
  const int32_t model = engine.profile->tableColorMode();
  const float total = float(source.width * source.height);
  const int64_t planesOut = mode == 1 ? 1 : 3;
  for (;;) {
    if (engine.isCancelled())
      return false;
    WorkItem *item = pickWorkItem(&set, 0, 0, nullptr);
    if (!item)
      return true;
    const int64_t ow = item->outerWidth, oh = item->outerHeight, n = ow * oh;
    // The frame lives inside the loop, so a tile's scratch is released before the next tile asks
    // for its own.
    MemStackFrame frame(stack);
    FramePopGuard<MemStackFrame> guard(frame);
    float *tile = nullptr;
    float *components = nullptr;
    frame.push(kTilePlanesTag, {{&tile, 3 * n * sizeof(float)}, {&components, planesOut * n * sizeof(float)}});
    const int64_t bps = source.bytesPerSample;
    for (int p = 0; p < 3; ++p)
      convertSampleRows(source.planes[p] + (item->outerY * source.width + item->outerX) * bps, source.sampleType,
                        source.width * bps, tile + p * n, kSampleFloat, ow * int64_t(sizeof(float)), ow, oh);
    // All three planes are converted in place, even if only one channel has an output.
    forwardConversions(model)(tile, tile + n, tile + 2 * n, tile, tile + n, tile + 2 * n, n);
    for (int c = 0; c < 3; ++c) {
      Image *out = outputs[c];
      if (!out)
        continue;
      extractFrequencyComponents(tile + c * n, components, mode == 1, flag, ow, oh, stack);
      for (int64_t k = 0; k < planesOut; ++k) {
        float *dst = reinterpret_cast<float *>(out->planes[k]);
        const float *src = components + k * n;
        // Only the inner rectangle is copied; the border merely gives the extraction its
        // neighbourhood. Source rows step by the tile's outer width, destination rows by the image
        // width.
        for (int64_t y = 0; y < item->innerHeight; ++y)
          std::memcpy(dst + (item->innerY + y) * source.width + item->innerX,
                      src + (item->offsetY + y) * ow + item->offsetX, size_t(item->innerWidth) * sizeof(float));
      }
    }
    engine.addProgress(float(item->innerWidth * item->innerHeight) / total);
  }
}

// Widens the pair around its midpoint by 8 * k. For low 1, high 3 and k 1 the midpoint is 2,
// giving -6 and 10; with k 2 it gives -14 and 18. The midpoint is taken first, so changing low
// does not disturb high.
void expandLevels(float &low, float &high, int k) {
  const float mid = (low + high) / 2.0f;
  if (std::fabs(low - high) >= kMinLevelSpread) {
    const float spread = 8.0f * float(k);
    low = mid - (mid - low) * spread;
    high = mid + (high - mid) * spread;
  } else {
    low = high = mid;
  }
}

// The levels are zeroed first, so an image without pixels yields 0 for all of them. After a stop
// during the first quantiles they are left unwidened.
void computeLevels(NoiseEngine &engine, const Image &image, float low[3], float high[3], bool flag) {
  for (int p = 0; p < 3; ++p)
    low[p] = high[p] = 0.0f;
  if (!image.hasPixels)
    return;
  // The levels are those of float samples; other types are read through a float copy.
  Image converted;
  const Image *source = &image;
  if (image.sampleType != kSampleFloat) {
    image.copyRectTo(0, 0, image.width, image.height, converted, kSampleFloat);
    source = &converted;
  }
  const int64_t count = source->width * source->height;
  auto plane = [source](int p) { return reinterpret_cast<const float *>(source->planes[p]); };
  QuantileJob jobs[6];
  for (int p = 0; p < 3; ++p) {
    // Entries 2p and 2p + 1 belong to plane p and write directly into the caller's arrays, each
    // job to its own element.
    jobs[2 * p] = {plane(p), count, 0.3f, &low[p]};
    jobs[2 * p + 1] = {plane(p), count, 0.7f, &high[p]};
  }
  runQuantiles(engine, jobs, 6);
  if (engine.isCancelled())
    return;
  for (int p = 0; p < 3; ++p)
    expandLevels(low[p], high[p], flag && p > 0 ? 2 : 1);
  if (!flag)
    return;
  float q1 = 0.0f, q99 = 0.0f;
  QuantileJob tails[2] = {{plane(0), count, 0.01f, &q1}, {plane(0), count, 0.99f, &q99}};
  runQuantiles(engine, tails, 2);
  // With the flag, plane 0's widened range is trimmed to its 1% and 99% quantiles, unless these
  // nearly coincide: a range of -6 to 10 with quantiles 0 and 5 becomes 0 to 5.
  if (std::fabs(q99 - q1) > kMinLevelSpread) {
    low[0] = std::max(low[0], q1);
    high[0] = std::min(high[0], q99);
  }
}
