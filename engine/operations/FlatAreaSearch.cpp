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
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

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

/// One candidate of the search: the index of its size and its area.
struct CandidateJob {
  int si;
  AreaRect area;
};

/// Every candidate of every size, measured by the profile threads in one pass: each runner takes the
/// next candidate and measures it whole (copy, clipping, conversion, three planes) into the
/// candidate's own sets, so that which runner measures which candidate cannot change a score.
/// Largest candidates come first, so the last ones to finish are the smallest.
class CandidatePass {
public:
  CandidatePass(NoiseEngine &engine, const Image &image, std::vector<CandidateJob> jobs)
      : m_engine(engine), m_image(image), m_model(engine.profile->tableColorMode()), m_jobs(std::move(jobs)),
        m_count(int64_t(m_jobs.size())), m_candidates(size_t(m_count)), m_measured(size_t(m_count), false),
        m_sets(std::make_unique<NoiseParameters[]>(size_t(3 * std::max<int64_t>(m_count, 1)))) {}

  /// False when a stop was seen; a runner tests for one before each candidate it takes.
  bool run(int64_t largestSide) {
    const int64_t runners = std::clamp<int64_t>(profilingThreadCount(), 1, std::max<int64_t>(m_count, 1));
    const int64_t planeSize = largestSide * largestSide;
    EngineBuffer<float> planes = engineBuffer<float>(3 * runners * planeSize, kCandidatePlanesTag);
    std::vector<Runner> state(static_cast<size_t>(runners));
    std::vector<void *> records(static_cast<size_t>(runners));
    auto stacks = std::make_unique<GrowingMemoryStack[]>(size_t(runners));
    for (int64_t r = 0; r < runners; ++r) {
      state[size_t(r)].pass = this;
      state[size_t(r)].planes = planes.get() + 3 * r * planeSize;
      records[size_t(r)] = &state[size_t(r)];
    }
    runSharedSteps(m_engine, EngineWorkerThread::kModeFlatAreaPlane, &share, records.data(), stacks.get(), runners);
    return !m_stopped.load(std::memory_order_relaxed);
  }

  int64_t count() const { return m_count; }
  const CandidateJob &job(int64_t j) const { return m_jobs[size_t(j)]; }
  bool measured(int64_t j) const { return m_measured[size_t(j)]; }
  FlatAreaCandidate &candidate(int64_t j) { return m_candidates[size_t(j)]; }

private:
  struct Runner {
    CandidatePass *pass = nullptr;
    float *planes = nullptr;
    Image area;
    Image crop;
  };

  static bool share(void *record, GrowingMemoryStack *stack) {
    auto &runner = *static_cast<Runner *>(record);
    CandidatePass &pass = *runner.pass;
    for (;;) {
      if (pass.m_engine.isCancelled()) {
        pass.m_stopped.store(true, std::memory_order_relaxed);
        return false;
      }
      const int64_t j = pass.m_next.fetch_add(1, std::memory_order_relaxed);
      if (j >= pass.m_count)
        return true;
      pass.measure(runner, j, *stack);
      // The share of the candidates done, as a target rather than a sum, so that rounding never passes 1.
      const int64_t done = pass.m_done.fetch_add(1, std::memory_order_relaxed) + 1;
      const float target = 0.9f + 0.1f * float(done) / float(pass.m_count);
      float seen = pass.m_engine.progress.load(std::memory_order_relaxed);
      while (seen < target && !pass.m_engine.progress.compare_exchange_weak(seen, target, std::memory_order_relaxed)) {
      }
    }
  }

  /// Copies the area, takes its clipping and, unless two or more planes clip, measures it.
  void measure(Runner &runner, int64_t j, GrowingMemoryStack &stack) {
    const AreaRect &area = m_jobs[size_t(j)].area;
    FlatAreaCandidate &candidate = m_candidates[size_t(j)];
    Image &copy = runner.area;
    m_image.copyRectTo(area.x, area.y, area.width, area.height, copy, m_image.sampleType);
    copy.getClippingFractions(&candidate.clipFractions[0], &candidate.clipFractions[1], &candidate.clipFractions[2]);
    if (clippedPlaneCount(candidate.clipFractions) >= 2)
      return;
    // The directional lines of the measurement reach at most 512 samples: a larger (calibration)
    // area is measured over its central 512 x 512.
    const AreaRect inner = capFlatArea({0, 0, area.width, area.height});
    const Image *source = &copy;
    if (inner.width != area.width || inner.height != area.height) {
      copy.copyRectTo(inner.x, inner.y, inner.width, inner.height, runner.crop, copy.sampleType);
      source = &runner.crop;
    }
    const int64_t n = inner.width * inner.height;
    float *p[3] = {runner.planes, runner.planes + n, runner.planes + 2 * n};
    source->copyToFloatPlanes(p[0], p[1], p[2]);
    forwardConversions(m_model)(p[0], p[1], p[2], p[0], p[1], p[2], n);
    for (int c = 0; c < 3; ++c) {
      NoiseParameters &set = m_sets[size_t(3 * j + c)];
      set.clear();
      // Five levels, every direction set: the scores read levels 0 to 4, as a whole sample is measured.
      measurePlaneNoise(p[c], inner.width, inner.height, set, 5, -1, stack);
      candidate.sets[c] = &set;
      candidate.scores[c] = noiseLevelScore(set, lumaLikeChannels[m_model][c]);
    }
    m_measured[size_t(j)] = true;
  }

  NoiseEngine &m_engine;
  const Image &m_image;
  int32_t m_model;
  std::vector<CandidateJob> m_jobs;
  int64_t m_count;
  std::vector<FlatAreaCandidate> m_candidates;
  // One byte per candidate: each is written by the one runner that measured it.
  std::vector<uint8_t> m_measured;
  std::unique_ptr<NoiseParameters[]> m_sets;
  std::atomic<int64_t> m_next{0};
  std::atomic<int64_t> m_done{0};
  std::atomic<bool> m_stopped{false};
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

  // The candidate lists read only the reduced luma plane: every size's list is made first, so that
  // all candidates are measured in one pass without a wait between sizes.
  std::vector<CandidateJob> jobs;
  std::vector<float> means;
  int64_t xs[kCandidateCapacity], ys[kCandidateCapacity];
  float sizeMeans[kCandidateCapacity], deviations[kCandidateCapacity];
  for (int si = 0; si < sizeCount; ++si) {
    if (engine.isCancelled())
      return kFlatAreaCancelled;
    const int64_t s = sizes[si];
    const int64_t radius = std::max<int64_t>(1, int64_t((double(s) / double(f) - 1.0) * 0.5));
    findUniformAreaCandidates(r[3], w, h, radius, radius, std::max<int64_t>(1, 16 / f), kCandidateBins,
                              kCandidatesPerBin, xs, ys, sizeMeans, deviations);
    for (int64_t k = 0; k < kCandidateCapacity && deviations[k] >= 0.0f; ++k) {
      jobs.push_back({si, placeCandidateArea(xs[k], ys[k], f, s, W, H)});
      means.push_back(sizeMeans[k]);
    }
  }
  reduced.reset();
  if (engine.isCancelled())
    return kFlatAreaCancelled;
  CandidatePass pass(engine, image, std::move(jobs));
  if (!pass.run(largest))
    return kFlatAreaCancelled;

  // Scored in the sizes' and candidates' order, as one at a time would be.
  double best = kBestScoreStart;
  bool found = false, noiseLike = false, clippedBest = false;
  AreaRect bestArea;
  for (int64_t j = 0; j < pass.count(); ++j) {
    if (!pass.measured(j))
      continue;
    const CandidateJob &job = pass.job(j);
    FlatAreaCandidate &candidate = pass.candidate(j);
    candidate.mean = means[size_t(j)];
    candidate.curveNoise = curve.evaluate(double(candidate.mean));
    candidate.weight = weights[job.si];
    double score = 0.0;
    const bool scored = flatAreaScore(candidate, score);
    if (!scored || !(score < best))
      continue;
    best = score;
    bestArea = job.area;
    found = true;
    noiseLike = candidate.scores[0] < kNoiseLikeLimit && candidate.scores[1] < kNoiseLikeLimit &&
                candidate.scores[2] < kNoiseLikeLimit;
    clippedBest = clippedPlaneCount(candidate.clipFractions) > 0;
    std::copy(candidate.scores, candidate.scores + 3, out.scores);
  }
  if (found)
    out.area = capFlatArea(bestArea);
  engine.progress.store(1.0f);
  return flatAreaResult(found, noiseLike, clippedBest, out.area);
}

} // namespace
