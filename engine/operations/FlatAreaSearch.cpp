// The uniform-area search: candidates on the reduced luma image, each measured in three planes.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/filter/AreaUniformity.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/foundation/Image.h"
#include "engine/operations/EngineBuffer.h"
#include "engine/operations/ProfileRunThreads.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr uint64_t kCandidatePlanesTag = 0x3E71A0C2;
constexpr uint64_t kReducedPlanesTag = 0x3E71A0C3;
/// findUniformAreaCandidates: 16 brightness bins of at most 4 candidates.
constexpr int64_t kCandidateBins = 16;
constexpr int64_t kCandidatesPerBin = 4;
constexpr int64_t kCandidateCapacity = kCandidateBins * kCandidatesPerBin;
/// With the calibration-target flag the one size is this share of the width.
constexpr double kCalibrationShare = 0.18;
constexpr int64_t kMinCalibrationSize = 64;
constexpr float kBestScoreStart = 10000.0f;
constexpr float kNoiseLikeLimit = 2.0f;

/// One plane's measurement, run by a mode-8 worker.
struct PlaneJob {
  const float *plane;
  int64_t width;
  int64_t height;
  NoiseParameters *out;
};

bool measurePlaneJob(void *record, GrowingMemoryStack *stack) {
  auto *job = static_cast<PlaneJob *>(record);
  job->out->clear();
  // Five levels, every direction set: the scores read levels 0 to 4, as a whole sample is measured.
  measurePlaneNoise(job->plane, job->width, job->height, *job->out, 5, -1, *stack);
  return true;
}

void reducePlane(const Image &image, int p, float *dst, int64_t f) {
  const uint8_t *plane = image.planes[p];
  switch (image.sampleType) {
  case kSampleUInt8:
    blockAverage8BitPlane(plane, dst, image.width, image.height, f);
    break;
  case kSampleUInt16:
    blockAverage16BitPlane(reinterpret_cast<const uint16_t *>(plane), dst, image.width, image.height, f);
    break;
  default:
    blockAverageFloatPlane(reinterpret_cast<const float *>(plane), dst, image.width, image.height, f);
    break;
  }
}

/// Candidates measured together: three plane jobs each, so that all profile threads have work.
constexpr int64_t kMaxCandidateBatch = 8;

/// The state of one search's candidate measurements, kept over all sizes.
class CandidateMeter {
public:
  CandidateMeter(NoiseEngine &engine, int64_t largestSide)
      : m_engine(engine), m_model(engine.profile->tableColorMode()),
        m_batch(std::clamp<int64_t>((profilingThreadCount() + 2) / 3, 1, kMaxCandidateBatch)),
        m_planeSize(largestSide * largestSide),
        m_planes(engineBuffer<float>(3 * m_batch * m_planeSize, kCandidatePlanesTag)),
        m_sets(std::make_unique<NoiseParameters[]>(size_t(3 * m_batch))),
        m_stacks(std::make_unique<GrowingMemoryStack[]>(size_t(3 * m_batch))),
        m_areas(std::make_unique<Image[]>(size_t(m_batch))), m_crops(std::make_unique<Image[]>(size_t(m_batch))) {}

  int64_t batch() const { return m_batch; }

  /// Measures up to batch() areas at once. For each: copies the area, takes its clipping and, unless
  /// two or more planes clip, measures it; measured[k] is false for a skipped candidate. The sets of
  /// candidates[k] stay valid until the next call.
  void measure(const Image &image, const AreaRect *areas, int64_t count, FlatAreaCandidate *candidates,
               bool *measured) {
    PlaneJob jobs[3 * kMaxCandidateBatch];
    void *records[3 * kMaxCandidateBatch];
    int64_t jobCount = 0;
    for (int64_t k = 0; k < count; ++k) {
      const AreaRect &area = areas[k];
      FlatAreaCandidate &candidate = candidates[k];
      Image &copy = m_areas[size_t(k)];
      image.copyRectTo(area.x, area.y, area.width, area.height, copy, image.sampleType);
      copy.getClippingFractions(&candidate.clipFractions[0], &candidate.clipFractions[1],
                                &candidate.clipFractions[2]);
      measured[k] = clippedPlaneCount(candidate.clipFractions) < 2;
      if (!measured[k])
        continue;
      // The directional lines of the measurement reach at most 512 samples: a larger (calibration)
      // area is measured over its central 512 x 512.
      const AreaRect inner = capFlatArea({0, 0, area.width, area.height});
      const Image *source = &copy;
      if (inner.width != area.width || inner.height != area.height) {
        copy.copyRectTo(inner.x, inner.y, inner.width, inner.height, m_crops[size_t(k)], copy.sampleType);
        source = &m_crops[size_t(k)];
      }
      const int64_t n = inner.width * inner.height;
      float *base = m_planes.get() + 3 * k * m_planeSize;
      float *p[3] = {base, base + n, base + 2 * n};
      source->copyToFloatPlanes(p[0], p[1], p[2]);
      forwardConversions(m_model)(p[0], p[1], p[2], p[0], p[1], p[2], n);
      for (int c = 0; c < 3; ++c) {
        NoiseParameters *set = &m_sets[size_t(3 * k + c)];
        jobs[jobCount] = {p[c], inner.width, inner.height, set};
        records[jobCount] = &jobs[jobCount];
        candidate.sets[c] = set;
        ++jobCount;
      }
    }
    // Every result lands in its candidate's own sets, so the batch size cannot change a score.
    runLimitedJobs(m_engine, EngineWorkerThread::kModeFlatAreaPlane, &measurePlaneJob, records, m_stacks.get(),
                   jobCount);
    for (int64_t k = 0; k < count; ++k)
      if (measured[k])
        for (int c = 0; c < 3; ++c)
          candidates[k].scores[c] = noiseLevelScore(*candidates[k].sets[c], lumaLikeChannels[m_model][c]);
  }

private:
  NoiseEngine &m_engine;
  int32_t m_model;
  int64_t m_batch;
  int64_t m_planeSize;
  EngineBuffer<float> m_planes;
  std::unique_ptr<NoiseParameters[]> m_sets;
  std::unique_ptr<GrowingMemoryStack[]> m_stacks;
  std::unique_ptr<Image[]> m_areas;
  std::unique_ptr<Image[]> m_crops;
};

FindFlatAreaError finish(NoiseEngine &engine, FindFlatAreaError code) {
  engine.progress.store(1.0f);
  return code;
}

FindFlatAreaError findBestArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, FlatAreaReport &out);

} // namespace

FindFlatAreaError findFlatArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, int64_t &left,
                               int64_t &top, int64_t &width, int64_t &height, FlatAreaReport *report) {
  FlatAreaReport local;
  FlatAreaReport &out = report ? *report : local;
  out = FlatAreaReport();
  out.code = findBestArea(engine, image, calibrationTarget, out);
  if (out.code != kFlatAreaNone && out.code != kFlatAreaCancelled) {
    left = out.area.x;
    top = out.area.y;
    width = out.area.width;
    height = out.area.height;
  }
  return out.code;
}

namespace {

FindFlatAreaError findBestArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, FlatAreaReport &out) {
  engine.cancelRequested.store(0);
  resetProgressCounter(&engine);
  const int64_t W = image.width, H = image.height;
  if (!image.hasPixels || W < 1 || H < 1)
    return finish(engine, kFlatAreaNone);
  const int64_t f = flatAreaReduction(W, H);
  const int64_t w = W / f, h = H / f;
  if (w == 0 || h == 0)
    return finish(engine, kFlatAreaNone);

  const int64_t *classSizes = nullptr;
  const float *classWeights = nullptr;
  const int classCount = flatAreaSizeClass(W * H, classSizes, classWeights);
  int64_t sizes[7];
  float weights[7];
  int sizeCount = 0;
  if (calibrationTarget) {
    const int64_t s = int64_t(kCalibrationShare * double(W));
    if (s < kMinCalibrationSize)
      return finish(engine, kFlatAreaNone);
    // The weight is a common factor of every score when only one size is tried.
    sizes[0] = s;
    weights[0] = 1.0f;
    sizeCount = 1;
  } else {
    for (int i = 0; i < classCount; ++i)
      if (sizeCount > 0 || (classSizes[i] <= W && classSizes[i] <= H)) {
        sizes[sizeCount] = classSizes[i];
        weights[sizeCount++] = classWeights[i];
      }
    if (sizeCount == 0)
      return finish(engine, kFlatAreaNone);
  }

  const int64_t largest = std::min<int64_t>(sizes[0], kMaxFlatAreaSide);
  CandidateMeter meter(engine, largest);
  EngineBuffer<float> reduced = engineBuffer<float>(4 * w * h, kReducedPlanesTag);
  float *r[4] = {reduced.get(), reduced.get() + w * h, reduced.get() + 2 * w * h, reduced.get() + 3 * w * h};

  engine.progressWeight = 0.8f;
  LinearInterpolator<double> curve;
  if (!measureBrightnessNoiseCurve(engine, image, curve))
    return kFlatAreaCancelled;
  engine.progress.store(0.83f);
  for (int p = 0; p < 3; ++p)
    reducePlane(image, p, r[p], f);
  engine.progress.store(0.87f);
  computeLumaPlane(r[0], r[1], r[2], r[3], w * h);
  engine.progress.store(0.9f);
  engine.progressWeight = 0.1f;

  double best = kBestScoreStart;
  bool found = false, noiseLike = false, clippedBest = false;
  AreaRect bestArea;
  int64_t xs[kCandidateCapacity], ys[kCandidateCapacity];
  float means[kCandidateCapacity], deviations[kCandidateCapacity];
  for (int si = 0; si < sizeCount; ++si) {
    if (engine.isCancelled())
      return kFlatAreaCancelled;
    const int64_t s = sizes[si];
    const int64_t radius = std::max<int64_t>(1, int64_t((double(s) / double(f) - 1.0) * 0.5));
    findUniformAreaCandidates(r[3], w, h, radius, radius, std::max<int64_t>(1, 16 / f), kCandidateBins,
                              kCandidatesPerBin, xs, ys, means, deviations);
    const int64_t batch = meter.batch();
    for (int64_t k0 = 0; k0 < kCandidateCapacity && deviations[k0] >= 0.0f; k0 += batch) {
      // Also between candidates, so that a stop during the last size is not lost.
      if (engine.isCancelled())
        return kFlatAreaCancelled;
      AreaRect areas[kMaxCandidateBatch];
      int64_t count = 0;
      while (count < batch && k0 + count < kCandidateCapacity && deviations[k0 + count] >= 0.0f) {
        areas[count] = placeCandidateArea(xs[k0 + count], ys[k0 + count], f, s, W, H);
        ++count;
      }
      FlatAreaCandidate candidates[kMaxCandidateBatch];
      bool measured[kMaxCandidateBatch];
      meter.measure(image, areas, count, candidates, measured);
      // Scored in the candidates' order, as one at a time would be.
      for (int64_t j = 0; j < count; ++j) {
        if (!measured[j])
          continue;
        FlatAreaCandidate &candidate = candidates[j];
        const int64_t k = k0 + j;
        candidate.mean = means[k];
        candidate.curveNoise = curve.evaluate(double(means[k]));
        candidate.weight = weights[si];
        double score = 0.0;
        const bool scored = flatAreaScore(candidate, score);
        if (!scored || !(score < best))
          continue;
        best = score;
        bestArea = areas[j];
        found = true;
        noiseLike = candidate.scores[0] < kNoiseLikeLimit && candidate.scores[1] < kNoiseLikeLimit &&
                    candidate.scores[2] < kNoiseLikeLimit;
        clippedBest = clippedPlaneCount(candidate.clipFractions) > 0;
        std::copy(candidate.scores, candidate.scores + 3, out.scores);
      }
    }
    // 0.1 / sizes per size, as a target rather than a sum, so that rounding never passes 1.
    const float target = 0.9f + 0.1f * float(si + 1) / float(sizeCount);
    engine.progress.store(std::max(target, engine.progress.load()));
  }
  if (found)
    out.area = capFlatArea(bestArea);
  engine.progress.store(1.0f);
  return flatAreaResult(found, noiseLike, clippedBest, out.area);
}

} // namespace
