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
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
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
/// How often a runner waiting for parts looks for a stop: well within one candidate's measurement.
constexpr std::chrono::milliseconds kHelperPoll{10};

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

/// Every candidate of every size, measured by the profile threads: each job a runner takes measures
/// one candidate (copy, clipping, conversion, planes) into the candidate's own sets, so that which
/// runner measures which candidate cannot change a score. Largest candidates come first. Without
/// pruning a candidate's one job measures all three planes. With pruning its first job measures plane
/// 0 and gives a bound; its second job measures planes 1 and 2 if the bound can still win (one by
/// one on one runner, pruning again between them; at once on more).
/// The second jobs of a size wait until every first job of that size and of the larger ones is done,
/// and then go lowest bound first, so that the likely winners are scored early; they go before the
/// first jobs left (smaller sizes), so that the long measurements do not come last. With more than
/// one runner a second job's planes, and near the end every plane, are measured in parts that every
/// runner takes before a new job, so that the likely winners do not measure alone while the rest
/// wait on their scores; the parts merge into the plane's record byte for byte as one measurement
/// gives it.
class CandidatePass {
public:
  /// `prune`: leave a candidate's remaining planes unmeasured once its score provably cannot win.
  CandidatePass(NoiseEngine &engine, const Image &image, std::vector<CandidateJob> jobs, bool prune,
                ProfileStacks &stacks)
      : m_engine(engine), m_stacks(stacks), m_image(image), m_model(engine.profile->tableColorMode()), m_prune(prune),
        m_best(kBestScoreStart), m_jobs(std::move(jobs)), m_count(int64_t(m_jobs.size())),
        m_candidates(size_t(m_count)), m_measured(size_t(m_count), false), m_bounds(size_t(m_count), 0.0),
        m_sets(std::make_unique<NoiseParameters[]>(size_t(3 * std::max<int64_t>(m_count, 1)))),
        m_partCount(planeNoiseParts(-1, m_parts)) {
    for (int64_t j = 0; j < m_count; ++j) {
      const CandidateJob &job = m_jobs[size_t(j)];
      FlatAreaCandidate &candidate = m_candidates[size_t(j)];
      candidate.mean = job.mean;
      candidate.curveNoise = job.curveNoise;
      candidate.weight = job.weight;
      if (size_t(job.si) >= m_firstLeft.size())
        m_firstLeft.resize(size_t(job.si) + 1, 0);
      ++m_firstLeft[size_t(job.si)];
    }
    settleSizes();
  }

  /// False when a stop was seen; a runner tests for one before each job it takes.
  bool run(int64_t largestSide) {
    const int64_t runners = m_stacks.runnersFor(m_count);
    m_runners = runners;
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
    return runner.pass->runJobs(runner, *stack);
  }

  /// A runner's loop: parts of the planes being measured, else a job, else a wait while some runner
  /// still holds a job (which may open a plane or make a second job). Waits sleep rather than spin,
  /// as the machine may have fewer free cores than runners.
  bool runJobs(Runner &runner, GrowingMemoryStack &stack) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_engine.isCancelled()) {
        m_stopped.store(true, std::memory_order_relaxed);
        return false;
      }
      // Another runner's failure leaves the pass through that runner.
      if (m_failed)
        return true;
      // Parts of open planes first: they are the measurements already begun, and the sooner a plane
      // is done the sooner its score prunes others.
      SplitPlane *plane = nullptr;
      const int k = takePart(nullptr, plane);
      if (k >= 0) {
        runPart(*plane, k, stack, lock);
        continue;
      }
      int64_t j = -1;
      bool second = false;
      if (takeJob(j, second)) {
        ++m_busy;
        lock.unlock();
        bool alive = false;
        try {
          if (second)
            measureRest(runner, j, stack);
          else
            alive = measureFirst(runner, j, stack);
        } catch (...) {
          lock.lock();
          --m_busy;
          m_secondBusy -= second ? 1 : 0;
          m_failed = true;
          m_changed.notify_all();
          throw;
        }
        lock.lock();
        --m_busy;
        if (second)
          --m_secondBusy;
        else
          finishFirst(j, alive);
        m_changed.notify_all();
        // A candidate without a second job counts for both.
        advanceProgress(m_prune && !second && !alive ? 2 : 1);
        continue;
      }
      if (m_busy == 0 && m_nextFirst >= m_count && m_ready.empty())
        return true;
      // Nobody signals a stop: it is polled.
      ++m_waiting;
      m_changed.wait_for(lock, kHelperPoll);
      --m_waiting;
    }
  }

  /// Whether a job's planes are measured in parts: a second job's always, as its score is what
  /// prunes the others; a first job's when some runner waits or fewer jobs are left than runners.
  /// Otherwise whole, as parts cost a little more work in all.
  bool inParts(bool second) {
    if (m_runners <= 1)
      return false;
    if (second)
      return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting > 0 || (m_count - m_nextFirst) + int64_t(m_ready.size()) < m_runners;
  }

  /// Under the lock: a second job of a settled size, the least (size, bound, index) first, else the
  /// next first job. While one second job runs, first jobs go before another: the score it gives may
  /// prune the others, as one after another would.
  bool takeJob(int64_t &j, bool &second) {
    auto chosen = m_ready.end();
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it)
      if (m_jobs[size_t(*it)].si < m_settled && (chosen == m_ready.end() || before(*it, *chosen)))
        chosen = it;
    const bool firstLeft = m_nextFirst < m_count;
    if (chosen != m_ready.end() && (m_secondBusy == 0 || !firstLeft)) {
      j = *chosen;
      m_ready.erase(chosen);
      second = true;
      ++m_secondBusy;
      return true;
    }
    if (!firstLeft)
      return false;
    j = m_nextFirst++;
    second = false;
    return true;
  }

  bool before(int64_t a, int64_t b) const {
    const int sa = m_jobs[size_t(a)].si, sb = m_jobs[size_t(b)].si;
    if (sa != sb)
      return sa < sb;
    // A NaN bound sorts as a tie.
    const double ba = m_bounds[size_t(a)], bb = m_bounds[size_t(b)];
    if (ba < bb || bb < ba)
      return ba < bb;
    return a < b;
  }

  /// Under the lock: candidate j's first job is done; a candidate still alive gets its second job.
  void finishFirst(int64_t j, bool alive) {
    --m_firstLeft[size_t(m_jobs[size_t(j)].si)];
    settleSizes();
    if (alive)
      m_ready.push_back(j);
  }

  /// The sizes whose first jobs, and those of every larger size, are all done.
  void settleSizes() {
    while (m_settled < int(m_firstLeft.size()) && m_firstLeft[size_t(m_settled)] == 0)
      ++m_settled;
  }

  /// The share of the work done, as a target rather than a sum, so that rounding never passes 1.
  void advanceProgress(int64_t steps) {
    const int phases = m_prune ? 2 : 1;
    const int64_t done = m_done.fetch_add(steps, std::memory_order_relaxed) + steps;
    const float target = 0.9f + 0.1f * float(done) / float(phases * m_count);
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

  /// Planes first .. first + count - 1 of candidate j, from the runner's planes; in `parts`, all of
  /// them open at once.
  void measurePlanes(Runner &runner, int64_t j, int first, int count, int64_t width, int64_t height, bool parts,
                     GrowingMemoryStack &stack) {
    FlatAreaCandidate &candidate = m_candidates[size_t(j)];
    const float *planes[3];
    NoiseParameters *sets[3];
    for (int i = 0; i < count; ++i) {
      planes[i] = runner.planes + (first + i) * width * height;
      sets[i] = &m_sets[size_t(3 * j + first + i)];
      sets[i]->clear();
    }
    // Five levels, every direction set: the scores read levels 0 to 4, as a whole sample is measured.
    if (parts)
      measureInParts(planes, sets, count, width, height, stack);
    else
      for (int i = 0; i < count; ++i)
        measurePlaneNoise(planes[i], width, height, *sets[i], kSearchLevels, -1, stack);
    m_measuredPlanes.fetch_add(count, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      const int c = first + i;
      candidate.sets[c] = sets[i];
      candidate.scores[c] = noiseLevelScore(*sets[i], lumaLikeChannels[m_model][c]);
    }
  }

  /// A plane measured in parts by its owner and the runners without a job, from the shared record
  /// the owner made (read-only while parts run). The owner keeps it until every part is done;
  /// `taken` and `done` are guarded by the pass's lock.
  struct SplitPlane {
    PlaneNoiseShared shared;
    int taken = 0;
    int done = 0;
    NoiseParameters results[kMaxPlaneNoiseParts];
    std::exception_ptr failure;
  };

  /// Under the lock: the next part of `only`, or of the oldest open plane when `only` is null;
  /// -1 when none is left.
  int takePart(SplitPlane *only, SplitPlane *&plane) {
    plane = only ? only : m_open.empty() ? nullptr : m_open.front();
    if (!plane || plane->taken >= m_partCount)
      return -1;
    const int k = plane->taken++;
    if (plane->taken == m_partCount)
      m_open.erase(std::find(m_open.begin(), m_open.end(), plane));
    return k;
  }

  /// Measures part k with `lock` released; the owner may free the plane once `done` counts the
  /// part, so nothing after that touches it.
  void runPart(SplitPlane &plane, int k, GrowingMemoryStack &stack, std::unique_lock<std::mutex> &lock) {
    lock.unlock();
    std::exception_ptr failure;
    try {
      measurePlaneNoisePart(plane.shared, plane.results[k], m_parts[k], stack);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !plane.failure)
      plane.failure = failure;
    ++plane.done;
    m_changed.notify_all();
  }

  /// `count` planes in parts, opened one after another as their shared records are made, so that the
  /// other runners start on the first while the owner prepares the next.
  void measureInParts(const float *const *planes, NoiseParameters *const *sets, int count, int64_t width,
                      int64_t height, GrowingMemoryStack &stack) {
    constexpr uint64_t kSharedRecordTag = 0x3E71A0C4;
    // The records live in the owner's stack, below the parts it measures itself, until all are done.
    const int64_t floats = planeNoiseSharedFloats(width, height, kSearchLevels);
    auto *storage = static_cast<float *>(stack.push(uint64_t(count * floats) * sizeof(float), kSharedRecordTag));
    struct Pop {
      GrowingMemoryStack &stack;
      ~Pop() { stack.pop(); }
    } pop{stack};
    std::unique_ptr<SplitPlane> splits[3];
    int opened = 0;
    std::exception_ptr failure;
    for (; opened < count; ++opened) {
      auto split = std::make_unique<SplitPlane>();
      try {
        preparePlaneNoiseShared(planes[opened], width, height, kSearchLevels, storage + opened * floats, split->shared,
                                stack);
      } catch (...) {
        // The planes already open are other runners' to read until their parts are done.
        failure = std::current_exception();
        break;
      }
      splits[opened] = std::move(split);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open.push_back(splits[opened].get());
      m_changed.notify_all();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Own parts first; while others still measure some of them, parts of other planes.
    const auto ownDone = [&] {
      for (int i = 0; i < opened; ++i)
        if (splits[i]->done < m_partCount)
          return false;
      return true;
    };
    while (!ownDone()) {
      SplitPlane *next = nullptr;
      int k = -1;
      for (int i = 0; i < opened && k < 0; ++i)
        k = takePart(splits[i].get(), next);
      if (k < 0)
        k = takePart(nullptr, next);
      if (k >= 0)
        runPart(*next, k, stack, lock);
      else
        m_changed.wait(lock);
    }
    lock.unlock();
    for (int i = 0; i < opened && !failure; ++i)
      failure = splits[i]->failure;
    if (failure)
      std::rethrow_exception(failure);
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < m_partCount; ++k)
        mergePlaneNoisePart(splits[i]->results[k], m_parts[k], *sets[i]);
  }

  /// Whether the candidate, with its first `planes` planes measured, can still be chosen.
  bool stillPossible(int64_t j, int planes) {
    double bound = 0.0;
    if (!flatAreaScoreLowerBound(m_candidates[size_t(j)], planes, bound) || m_best.rulesOut(bound, j)) {
      m_pruned.fetch_add(1);
      return false;
    }
    m_bounds[size_t(j)] = bound;
    return true;
  }

  void finishCandidate(int64_t j) {
    m_measured[size_t(j)] = true;
    double score = 0.0;
    if (flatAreaScore(m_candidates[size_t(j)], score))
      m_best.offer(score, j);
  }

  /// The first job: all three planes without pruning, else plane 0 and the bound it gives; true when
  /// the candidate needs its second job.
  bool measureFirst(Runner &runner, int64_t j, GrowingMemoryStack &stack) {
    if (m_prune && !stillPossible(j, 0))
      return false;
    int64_t width = 0, height = 0;
    if (!prepare(runner, j, width, height))
      return false;
    if (!m_prune) {
      measurePlanes(runner, j, 0, 3, width, height, inParts(false), stack);
      finishCandidate(j);
      return false;
    }
    measurePlanes(runner, j, 0, 1, width, height, inParts(false), stack);
    return stillPossible(j, 1);
  }

  /// The second job: planes 1 and 2 while the bound can still win, then the score.
  void measureRest(Runner &runner, int64_t j, GrowingMemoryStack &stack) {
    // Scores found since the first job may rule the candidate out before any more work.
    if (m_best.rulesOut(m_bounds[size_t(j)], j)) {
      m_pruned.fetch_add(1);
      return;
    }
    int64_t width = 0, height = 0;
    prepare(runner, j, width, height);
    if (m_runners > 1) {
      // Both planes at once: a second job is the longest chain of the pass, and plane 1 rarely
      // rules its candidate out.
      measurePlanes(runner, j, 1, 2, width, height, true, stack);
    } else {
      measurePlanes(runner, j, 1, 1, width, height, false, stack);
      if (!stillPossible(j, 2))
        return;
      measurePlanes(runner, j, 2, 1, width, height, false, stack);
    }
    finishCandidate(j);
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
  // One entry per candidate, each written by the one runner that holds the candidate's job; a
  // second job is queued under the lock after its first is done.
  std::vector<uint8_t> m_measured;
  std::vector<double> m_bounds;
  std::unique_ptr<NoiseParameters[]> m_sets;
  std::atomic<int64_t> m_done{0};
  std::atomic<bool> m_stopped{false};
  PlaneNoisePart m_parts[kMaxPlaneNoiseParts];
  int m_partCount;
  int64_t m_runners = 1;
  // Under the lock: the next first job, the candidates waiting for their second job, the first
  // jobs not done per size and the sizes settled, the runners holding a job and a second job and
  // those waiting, a runner's failure, and the planes with parts not yet taken.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_nextFirst = 0;
  std::vector<int64_t> m_ready;
  std::vector<int64_t> m_firstLeft;
  int m_settled = 0;
  int64_t m_busy = 0;
  int64_t m_secondBusy = 0;
  int64_t m_waiting = 0;
  bool m_failed = false;
  std::vector<SplitPlane *> m_open;
};

FindFlatAreaError finish(NoiseEngine &engine, FindFlatAreaError code) {
  engine.progress.store(1.0f);
  return code;
}

FindFlatAreaError findBestArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, bool prune,
                               FlatAreaReport &out, ProfileStacks &stacks, NoiseParameters *bestSets);

} // namespace

FindFlatAreaError findFlatArea(NoiseEngine &engine, const Image &image, bool calibrationTarget, int64_t &left,
                               int64_t &top, int64_t &width, int64_t &height, FlatAreaReport *report,
                               bool measureEveryCandidate, ProfileStacks *stacks, NoiseParameters *bestSets) {
  FlatAreaReport local;
  FlatAreaReport &out = report ? *report : local;
  out = FlatAreaReport();
  std::unique_ptr<ProfileStacks> own;
  if (!stacks) {
    own = std::make_unique<ProfileStacks>();
    stacks = own.get();
  }
  out.code = findBestArea(engine, image, calibrationTarget, !measureEveryCandidate, out, *stacks, bestSets);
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
                               FlatAreaReport &out, ProfileStacks &stacks, NoiseParameters *bestSets) {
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
  int64_t bestIndex = -1;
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
    bestIndex = j;
    found = true;
    noiseLike = candidate.scores[0] < kNoiseLikeLimit && candidate.scores[1] < kNoiseLikeLimit &&
                candidate.scores[2] < kNoiseLikeLimit;
    clippedBest = clippedPlaneCount(candidate.clipFractions) > 0;
    std::copy(candidate.scores, candidate.scores + 3, out.scores);
  }
  if (found) {
    out.area = capFlatArea(bestArea);
    // The planes measured are the capped area's, converted: what a build of that area measures too.
    if (bestSets)
      for (int k = 0; k < 3; ++k)
        bestSets[k] = *pass.candidate(bestIndex).sets[k];
  }
  engine.progress.store(1.0f);
  return flatAreaResult(found, noiseLike, clippedBest, out.area);
}

} // namespace
