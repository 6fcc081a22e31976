// The uniform-area search: candidates on the reduced luma image, each measured in three planes.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/filter/AreaUniformity.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/EngineBuffer.h"
#include "engine/operations/ProfileRunThreads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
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
/// The scores read levels 0 to 4.
constexpr int64_t kSearchLevels = 5;

/// Reduced rows [first, first + rows) of plane p: each reduced row reads only its own f image rows,
/// so bands of rows give the whole plane's values.
void reducePlaneRows(const Image &image, int p, float *dst, int64_t f, int64_t first, int64_t rows) {
  const int64_t W = image.width;
  const int64_t offset = first * f * W;
  const int64_t bandHeight = rows * f;
  float *out = dst + first * (W / f);
  switch (image.sampleType) {
  case kSampleUInt8:
    blockAverage8BitPlane(image.planes[p] + offset, out, W, bandHeight, f);
    break;
  case kSampleUInt16:
    blockAverage16BitPlane(reinterpret_cast<const uint16_t *>(image.planes[p]) + offset, out, W, bandHeight, f);
    break;
  default:
    blockAverageFloatPlane(reinterpret_cast<const float *>(image.planes[p]) + offset, out, W, bandHeight, f);
    break;
  }
}

/// The reduced planes and every size's candidate list, made by the profile threads: the reductions
/// as bands of reduced rows, then (after the caller's luma plane) one list per size. An item writes
/// only its own rows or its own size's list, so the lists are the one-thread lists. Used by the
/// searching thread; the runners share the item counter.
class ReducedSearch {
public:
  /// Candidate positions, local means and deviations of one size, in the list's order.
  struct SizeList {
    int64_t xs[kCandidateCapacity];
    int64_t ys[kCandidateCapacity];
    float means[kCandidateCapacity];
    float deviations[kCandidateCapacity];
  };

  ReducedSearch(NoiseEngine &engine, const Image &image, int64_t f, float *const *planes, const int64_t *sizes,
                int sizeCount, ProfileStacks &stacks)
      : m_engine(engine), m_stacks(stacks), m_image(image), m_f(f), m_w(image.width / f), m_h(image.height / f),
        m_planes(planes), m_sizes(sizes), m_lists(size_t(sizeCount)),
        m_bands((m_h + kReducedBandRows - 1) / kReducedBandRows) {}

  /// Reduces planes 0, 1 and 2; false when stopped.
  bool reduce() { return runPhase(0, 3 * m_bands); }

  /// Every size's list from the reduced luma plane (plane 3); false when stopped.
  bool findLists() { return runPhase(1, int64_t(m_lists.size())); }

  const SizeList &list(int si) const { return m_lists[size_t(si)]; }

private:
  // 16 reduced rows read 16 f image rows: items of a few milliseconds, dozens per plane.
  static constexpr int64_t kReducedBandRows = 16;

  bool runPhase(int phase, int64_t items) {
    m_phase = phase;
    m_items = items;
    m_next.store(0);
    return m_stacks.runShared(m_engine, EngineWorkerThread::kModeFlatAreaPlane, &share, this, items);
  }

  static bool share(void *record, GrowingMemoryStack *) {
    auto &self = *static_cast<ReducedSearch *>(record);
    for (;;) {
      if (self.m_engine.isCancelled())
        return false;
      const int64_t item = self.m_next.fetch_add(1, std::memory_order_relaxed);
      if (item >= self.m_items)
        return true;
      if (self.m_phase == 0) {
        const int p = int(item / self.m_bands);
        const int64_t first = (item % self.m_bands) * kReducedBandRows;
        reducePlaneRows(self.m_image, p, self.m_planes[p], self.m_f, first,
                        std::min(kReducedBandRows, self.m_h - first));
        continue;
      }
      const int64_t s = self.m_sizes[item];
      const int64_t radius = std::max<int64_t>(1, int64_t((double(s) / double(self.m_f) - 1.0) * 0.5));
      SizeList &l = self.m_lists[size_t(item)];
      findUniformAreaCandidates(self.m_planes[3], self.m_w, self.m_h, radius, radius,
                                std::max<int64_t>(1, 16 / self.m_f), kCandidateBins, kCandidatesPerBin, l.xs, l.ys,
                                l.means, l.deviations);
    }
  }

  NoiseEngine &m_engine;
  ProfileStacks &m_stacks;
  const Image &m_image;
  int64_t m_f;
  int64_t m_w;
  int64_t m_h;
  float *const *m_planes;
  const int64_t *m_sizes;
  std::vector<SizeList> m_lists;
  int64_t m_bands;
  int m_phase = 0;
  int64_t m_items = 0;
  std::atomic<int64_t> m_next{0};
};

/// One candidate of the search: the index of its size, its area and what its score reads beside the
/// measurement (local mean, curve value at it, weight of its size).
struct CandidateJob {
  int si;
  AreaRect area;
  float mean;
  double curveNoise;
  float weight;
};

/// The lowest score of the candidates measured so far, with its index. Thread-safe.
class BestSoFar {
public:
  /// The search keeps only scores below its start value, so that start is a bound from the outset.
  explicit BestSoFar(double start) : m_score(start) {}

  void offer(double score, int64_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (score < m_score || (score == m_score && index < m_index)) {
      m_score = score;
      m_index = index;
    }
  }

  /// True when candidate `index`, whose score is at least `bound`, cannot be the one chosen. The
  /// scoring loop keeps the first candidate in order with the lowest score below the start value,
  /// that is the least (score, index) pair. Once another candidate's pair (or the start value,
  /// which counts as index -1) is below (bound, index), the candidate's own pair is above it too,
  /// whatever the rest of its measurement gives, and leaving it out changes no least pair. A NaN
  /// bound compares false and is never pruned on.
  bool rulesOut(double bound, int64_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_score < bound || (m_score == bound && m_index < index);
  }

private:
  std::mutex m_mutex;
  double m_score;
  int64_t m_index = -1;
};

/// Every candidate of every size, scored by the profile threads: each job a runner takes is one
/// candidate (copy, clipping, conversion, planes) written into the candidate's own sets, so that
/// which runner takes which candidate cannot change a score. A score reads only the per-level
/// statistics of each plane's measurement, so those are all that is measured; the build measures
/// the found area's planes in full. Largest candidates come first. With pruning, a candidate whose
/// bound after plane 0 or plane 1 cannot win is left there.
class CandidatePass {
public:
  /// `prune`: leave a candidate's remaining planes unmeasured once its score provably cannot win.
  CandidatePass(NoiseEngine &engine, const Image &image, std::vector<CandidateJob> jobs, bool prune,
                ProfileStacks &stacks)
      : m_engine(engine), m_stacks(stacks), m_image(image), m_model(engine.profile->tableColorMode()), m_prune(prune),
        m_best(kBestScoreStart), m_jobs(std::move(jobs)), m_count(int64_t(m_jobs.size())),
        m_candidates(size_t(m_count)), m_measured(size_t(m_count), false),
        m_sets(std::make_unique<NoiseParameters[]>(size_t(3 * std::max<int64_t>(m_count, 1)))) {
    for (int64_t j = 0; j < m_count; ++j) {
      const CandidateJob &job = m_jobs[size_t(j)];
      FlatAreaCandidate &candidate = m_candidates[size_t(j)];
      candidate.mean = job.mean;
      candidate.curveNoise = job.curveNoise;
      candidate.weight = job.weight;
    }
  }

  /// False when a stop was seen; a runner tests for one each time it takes a candidate.
  bool run(int64_t largestSide) {
    const int64_t runners = m_stacks.runnersFor(m_count);
    const int64_t planeSize = largestSide * largestSide;
    EngineBuffer<float> planes = engineBuffer<float>(3 * runners * planeSize, kCandidatePlanesTag);
    std::vector<Runner> state(static_cast<size_t>(runners));
    std::vector<void *> records(static_cast<size_t>(runners));
    for (int64_t r = 0; r < runners; ++r) {
      state[size_t(r)].pass = this;
      state[size_t(r)].planes = planes.get() + 3 * r * planeSize;
      records[size_t(r)] = &state[size_t(r)];
    }
    runSharedSteps(m_engine, EngineWorkerThread::kModeFlatAreaPlane, &share, records.data(), m_stacks.get(), runners);
    return !m_stopped.load(std::memory_order_relaxed);
  }

  int64_t count() const { return m_count; }
  int64_t prunedCount() const { return m_pruned.load(); }
  int64_t measuredPlanes() const { return m_measuredPlanes.load(); }
  const CandidateJob &job(int64_t j) const { return m_jobs[size_t(j)]; }
  bool measured(int64_t j) const { return m_measured[size_t(j)]; }
  const FlatAreaCandidate &candidate(int64_t j) const { return m_candidates[size_t(j)]; }

private:
  struct Runner {
    CandidatePass *pass = nullptr;
    float *planes = nullptr;
    Image area;
    Image crop;
  };

  static bool share(void *record, GrowingMemoryStack *stack) {
    auto &runner = *static_cast<Runner *>(record);
    CandidatePass &self = *runner.pass;
    for (;;) {
      const int64_t j = self.m_next.fetch_add(1, std::memory_order_relaxed);
      if (j >= self.m_count)
        return true;
      // Tested once a candidate is taken: a stopped pass leaves at least that one unmeasured, and
      // its progress under 1.
      if (self.m_engine.isCancelled()) {
        self.m_stopped.store(true, std::memory_order_relaxed);
        return false;
      }
      self.measureCandidate(runner, j, *stack);
      self.advanceProgress();
    }
  }

  /// The share of the candidates done, as a target rather than a sum, so that rounding never
  /// passes 1.
  void advanceProgress() {
    const int64_t done = m_done.fetch_add(1, std::memory_order_relaxed) + 1;
    const float target = 0.9f + 0.1f * float(done) / float(m_count);
    float seen = m_engine.progress.load(std::memory_order_relaxed);
    while (seen < target && !m_engine.progress.compare_exchange_weak(seen, target, std::memory_order_relaxed)) {
    }
  }

  /// Copies the area into the runner's planes, converted to the profile's colour model; false when
  /// two or more planes clip. Gives the measured extent.
  bool prepare(Runner &runner, int64_t j, int64_t &width, int64_t &height) {
    const AreaRect &area = m_jobs[size_t(j)].area;
    FlatAreaCandidate &candidate = m_candidates[size_t(j)];
    Image &copy = runner.area;
    m_image.copyRectTo(area.x, area.y, area.width, area.height, copy, m_image.sampleType);
    copy.getClippingFractions(&candidate.clipFractions[0], &candidate.clipFractions[1], &candidate.clipFractions[2]);
    if (clippedPlaneCount(candidate.clipFractions) >= 2)
      return false;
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
    width = inner.width;
    height = inner.height;
    return true;
  }

  /// The per-level statistics of plane c of candidate j, from the runner's planes, and its score.
  void measurePlane(Runner &runner, int64_t j, int c, int64_t width, int64_t height, GrowingMemoryStack &stack) {
    FlatAreaCandidate &candidate = m_candidates[size_t(j)];
    NoiseParameters &set = m_sets[size_t(3 * j + c)];
    // Five levels: the scores read levels 0 to 4, as a whole sample is measured.
    measurePlaneLevelStatistics(runner.planes + c * width * height, width, height, set, kSearchLevels, stack);
    candidate.sets[c] = &set;
    candidate.scores[c] = noiseLevelScore(set, lumaLikeChannels[m_model][c]);
    m_measuredPlanes.fetch_add(1, std::memory_order_relaxed);
  }

  /// Whether the candidate, with its first `planes` planes measured, can still be chosen.
  bool stillPossible(int64_t j, int planes) {
    double bound = 0.0;
    if (!flatAreaScoreLowerBound(m_candidates[size_t(j)], planes, bound) || m_best.rulesOut(bound, j)) {
      m_pruned.fetch_add(1);
      return false;
    }
    return true;
  }

  /// One candidate, plane by plane: with pruning only while its bound can still win.
  void measureCandidate(Runner &runner, int64_t j, GrowingMemoryStack &stack) {
    if (m_prune && !stillPossible(j, 0))
      return;
    int64_t width = 0, height = 0;
    if (!prepare(runner, j, width, height))
      return;
    for (int c = 0; c < 3; ++c) {
      if (m_prune && c > 0 && !stillPossible(j, c))
        return;
      measurePlane(runner, j, c, width, height, stack);
    }
    m_measured[size_t(j)] = true;
    double score = 0.0;
    if (flatAreaScore(m_candidates[size_t(j)], score))
      m_best.offer(score, j);
  }

  NoiseEngine &m_engine;
  ProfileStacks &m_stacks;
  const Image &m_image;
  int32_t m_model;
  bool m_prune;
  BestSoFar m_best;
  std::atomic<int64_t> m_pruned{0};
  std::atomic<int64_t> m_measuredPlanes{0};
  std::vector<CandidateJob> m_jobs;
  int64_t m_count;
  std::vector<FlatAreaCandidate> m_candidates;
  // One entry per candidate, each written by the one runner that takes the candidate.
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

FindFlatAreaError findBestArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, bool prune,
                               FlatAreaReport &out, ProfileStacks &stacks);

} // namespace

FindFlatAreaError findFlatArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, int64_t &left,
                               int64_t &top, int64_t &width, int64_t &height, FlatAreaReport *report,
                               bool measureEveryCandidate, ProfileStacks *stacks) {
  FlatAreaReport local;
  FlatAreaReport &out = report ? *report : local;
  out = FlatAreaReport();
  std::unique_ptr<ProfileStacks> own;
  if (!stacks) {
    own = std::make_unique<ProfileStacks>();
    stacks = own.get();
  }
  out.code = findBestArea(engine, image, calibrationTarget, !measureEveryCandidate, out, *stacks);
  if (out.code != kFlatAreaNone && out.code != kFlatAreaCancelled) {
    left = out.area.x;
    top = out.area.y;
    width = out.area.width;
    height = out.area.height;
  }
  return out.code;
}

namespace {

FindFlatAreaError findBestArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, bool prune,
                               FlatAreaReport &out, ProfileStacks &stacks) {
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
  if (!measureBrightnessNoiseCurve(engine, image, curve, stacks))
    return kFlatAreaCancelled;
  engine.progress.store(0.83f);
  ReducedSearch search(engine, image, f, r, sizes, sizeCount, stacks);
  if (!search.reduce())
    return kFlatAreaCancelled;
  engine.progress.store(0.87f);
  computeLumaPlane(r[0], r[1], r[2], r[3], w * h);
  engine.progress.store(0.9f);
  engine.progressWeight = 0.1f;

  // The candidate lists read only the reduced luma plane: every size's list is made first, so that
  // all candidates are measured in one pass without a wait between sizes.
  if (!search.findLists())
    return kFlatAreaCancelled;
  std::vector<CandidateJob> jobs;
  for (int si = 0; si < sizeCount; ++si) {
    const ReducedSearch::SizeList &l = search.list(si);
    for (int64_t k = 0; k < kCandidateCapacity && l.deviations[k] >= 0.0f; ++k)
      jobs.push_back({si, placeCandidateArea(l.xs[k], l.ys[k], f, sizes[si], W, H), l.means[k],
                      curve.evaluate(double(l.means[k])), weights[si]});
  }
  reduced.reset();
  if (engine.isCancelled())
    return kFlatAreaCancelled;
  CandidatePass pass(engine, image, std::move(jobs), prune, stacks);
  if (!pass.run(largest))
    return kFlatAreaCancelled;
  out.candidates = pass.count();
  out.prunedCandidates = pass.prunedCount();
  out.measuredPlanes = pass.measuredPlanes();

  // Scored in the sizes' and candidates' order, as one at a time would be.
  double best = kBestScoreStart;
  bool found = false, noiseLike = false, clippedBest = false;
  AreaRect bestArea;
  for (int64_t j = 0; j < pass.count(); ++j) {
    if (!pass.measured(j))
      continue;
    const CandidateJob &job = pass.job(j);
    const FlatAreaCandidate &candidate = pass.candidate(j);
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
