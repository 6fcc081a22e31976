// The brightness-noise curve of the uniform-area search: the image's noise level per brightness.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/filter/AreaUniformity.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SampleRows.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/ProfileRunThreads.h"
#include "engine/operations/EngineStatics.h"
#include "engine/operations/ProfileOperations.h"
#include "engine/operations/WorkItemSet.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kCurveTilePlanesTag = 0x1B6C7E21;
/// At most the central 1600 x 1600 pixels are measured.
constexpr int64_t kCurveRegionSide = 1600;
// The filter core's tile geometry of the area analyses.
constexpr int64_t kCurveTileSide = 96;
constexpr int64_t kCurveTileBorder = 12;
constexpr int64_t kClipBlockSide = 16;
/// Entries between two runners' rows of sums and counts: a pixel adds to its runner's row, and rows
/// sharing a cache line had the runners wait on each other at every pixel.
constexpr int64_t kRunnerRow = 16;
static_assert(kRunnerRow >= 2 * kCurveBins, "the rows' used entries lie a cache line apart");
constexpr float kClippedBlock = 0.33f;

/// Noise values are added as multiples of 2^-18: sums of up to 2^22 values below 2^12 then stay
/// exact in a double, so the curve does not depend on how the tiles fall to threads.
double exactSummand(float value) {
  return std::ldexp(std::nearbyint(std::ldexp(double(value), 18)), -18);
}

struct CurveShare {
  NoiseEngine *engine;
  const Image *image;
  double *sums;
  int64_t *counts;
  WorkItemSet *set;
};

bool curveShare(void *record, GrowingMemoryStack *stack) {
  auto *r = static_cast<CurveShare *>(record);
  return brightnessNoiseTileStep(*r->engine, *r->image, r->sums, r->counts, kCurveBins, *r->set, stack);
}

/// Clears the mask over every 16 x 16 block (the last row and column moved inward) whose plane 0
/// or plane 2 clips.
void maskClippedBlocks(const Image &image, const WorkItem &item, float *mask, Image &block) {
  const int64_t ow = item.outerWidth, oh = item.outerHeight;
  const int64_t bw = std::min(kClipBlockSide, ow), bh = std::min(kClipBlockSide, oh);
  for (int64_t by = 0; by < oh; by += kClipBlockSide) {
    const int64_t y0 = std::min(by, oh - bh);
    for (int64_t bx = 0; bx < ow; bx += kClipBlockSide) {
      const int64_t x0 = std::min(bx, ow - bw);
      image.copyRectTo(item.outerX + x0, item.outerY + y0, bw, bh, block, image.sampleType);
      float c[3] = {0.0f, 0.0f, 0.0f};
      block.getClippingFractions(&c[0], &c[1], &c[2]);
      if (!(c[0] > kClippedBlock || c[2] > kClippedBlock))
        continue;
      for (int64_t y = y0; y < y0 + bh; ++y)
        std::fill(mask + y * ow + x0, mask + y * ow + x0 + bw, 0.0f);
    }
  }
}

} // namespace

bool brightnessNoiseTileStep(NoiseEngine &engine, const Image &image, double *sums, int64_t *counts, int binCount,
                             WorkItemSet &set, GrowingMemoryStack *stack) {
  // ensureReferenceNoise has run: the set is measured and only read here.
  const NoiseParameters &reference = *engineReferenceNoise.get();
  const float total = float(image.width) * float(image.height);
  Image block;
  for (;;) {
    if (engine.isCancelled())
      return false;
    WorkItem *item = pickWorkItem(&set, 0, 0, nullptr);
    if (!item)
      return true;
    const int64_t ow = item->outerWidth, oh = item->outerHeight, n = ow * oh;
    MemStackFrame frame(stack);
    FramePopGuard<MemStackFrame> guard(frame);
    float *planes = nullptr, *mask = nullptr, *luma = nullptr, *brightness = nullptr, *noise = nullptr;
    frame.push(kCurveTilePlanesTag, {{&planes, 3 * n * sizeof(float)},
                                     {&mask, n * sizeof(float)},
                                     {&luma, n * sizeof(float)},
                                     {&brightness, n * sizeof(float)},
                                     {&noise, n * sizeof(float)}});
    const int64_t bps = image.bytesPerSample;
    for (int p = 0; p < 3; ++p)
      convertSampleRows(image.planes[p] + (item->outerY * image.width + item->outerX) * bps, image.sampleType,
                        image.width * bps, planes + p * n, kSampleFloat, ow * int64_t(sizeof(float)), ow, oh);
    std::fill(mask, mask + n, 1.0f);
    maskClippedBlocks(image, *item, mask, block);
    computeLumaPlane(planes, planes + n, planes + 2 * n, luma, n);
    measureDirectionalStructure(luma, mask, brightness, noise, ow, oh, reference, *stack);
    for (int64_t y = item->offsetY; y < item->offsetY + item->innerHeight; ++y)
      for (int64_t x = item->offsetX; x < item->offsetX + item->innerWidth; ++x) {
        const int64_t i = y * ow + x;
        // Non-finite samples (NaN in a float image) carry no brightness or noise.
        if (!(mask[i] >= 0.5f) || !std::isfinite(brightness[i]) || !std::isfinite(noise[i]))
          continue;
        const int64_t bin = std::clamp<int64_t>(int64_t(std::max(brightness[i] * 8.0f / 256.0f, 0.0f)), 0,
                                                int64_t(binCount) - 1);
        sums[bin] += exactSummand(noise[i]);
        ++counts[bin];
      }
    engine.addProgress(float(item->innerWidth * item->innerHeight) * engine.progressWeight / total);
  }
}

bool measureBrightnessNoiseCurve(NoiseEngine &engine, const Image &image, LinearInterpolator<double> &curve) {
  ProfileStacks stacks;
  return measureBrightnessNoiseCurve(engine, image, curve, stacks);
}

bool measureBrightnessNoiseCurve(NoiseEngine &engine, const Image &image, LinearInterpolator<double> &curve,
                                 ProfileStacks &stacks) {
  ensureReferenceNoise(engine, stacks);
  const int64_t W = image.width, H = image.height;
  double levels[kCurveBins];
  std::fill(levels, levels + kCurveBins, 1.0);
  if (image.hasPixels && W > 0 && H > 0) {
    const int64_t rw = std::min(W, kCurveRegionSide), rh = std::min(H, kCurveRegionSide);
    const int64_t rx = W > kCurveRegionSide ? (W - kCurveRegionSide) / 2 : 0;
    const int64_t ry = H > kCurveRegionSide ? (H - kCurveRegionSide) / 2 : 0;
    MallocWorkItemSet set(WorkItemSet::poolCapacityFor(rw, rh, kCurveTileSide, kCurveTileSide));
    set.plan(W, H, kCurveTileSide, kCurveTileSide, kCurveTileBorder, WorkItemSet::kMinOuterSize, rx, ry, rw, rh, 1,
             false);
    const int64_t runners = stacks.count();
    std::vector<double> sums(static_cast<size_t>(runners * kRunnerRow), 0.0);
    std::vector<int64_t> counts(static_cast<size_t>(runners * kRunnerRow), 0);
    std::vector<CurveShare> shares(static_cast<size_t>(runners));
    std::vector<void *> records(static_cast<size_t>(runners));
    for (int64_t k = 0; k < runners; ++k) {
      shares[size_t(k)] = {&engine, &image, &sums[size_t(k * kRunnerRow)], &counts[size_t(k * kRunnerRow)], &set};
      records[size_t(k)] = &shares[size_t(k)];
    }
    if (!runSharedSteps(engine, EngineWorkerThread::kModeBrightnessNoise, &curveShare, records.data(), stacks.get(),
                        runners))
      return false;
    double total[kCurveBins] = {};
    int64_t count[kCurveBins] = {};
    for (int64_t k = 0; k < runners; ++k)
      for (int i = 0; i < kCurveBins; ++i) {
        total[i] += sums[size_t(k * kRunnerRow + i)];
        count[i] += counts[size_t(k * kRunnerRow + i)];
      }
    completeBrightnessCurve(total, count, W * H / 1024, levels);
  }
  double x[kCurveBins];
  for (int i = 0; i < kCurveBins; ++i)
    x[i] = (i + 0.5) * 32.0;
  curve.setPoints(x, levels, kCurveBins);
  return true;
}
