// Tolerance blocks, the process-wide reference noise and the consistency score of Dori Dida-Zavo.
#include "engine/operations/ProfileOperations.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/PolynomialFit.h"
#include "engine/operations/EngineBuffer.h"
#include "engine/operations/EngineStatics.h"
#include "engine/operations/ProfileRunThreads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns a noisy plane into tolerances and scores how well two noise measurements agree. Each
// window of a plane is measured and compared with the whole plane's record; the squared
// differences become RMS tolerances, which noiseConsistencyScore later uses as limits. Tolerances
// can be raised to those of a synthetic reference plane, built on first need and then kept for the
// process. The build runs under the reference lock, on one thread or on a profile operation's
// runners, and sets an atomic flag last, so that later callers can skip the work.
constexpr uint64_t kToleranceWindowTag = 0x7A1E0B32;
constexpr uint64_t kReferenceSharedTag = 0x7A1E0B33;
/// The reference plane's generator seed: any fixed value, so that every process measures the same.
constexpr uint64_t kReferenceSeed = 0x5DEECE66DULL;
/// Levels and direction set of the window measurements (the finest two, set 2).
constexpr int64_t kWindowLevels = 2;
constexpr int64_t kWindowSet = 2;
/// All five levels and every direction set for the whole-area measurements.
constexpr int64_t kAllLevels = 5;
constexpr int64_t kAllSets = -1;
// Indices of the NoiseParameters values the features compare.
constexpr int kDirectionA0 = 240; // set 2, level 0, directions 0..7
constexpr int kDirectionA1 = 256; // set 2, level 1, directions 0..7
constexpr int kResidual0 = 490;   // smoothing residual of set 2, level 0
constexpr int kResidual1 = 491;   // and level 1
constexpr int kSpreadBase = 15;   // relative RMS spread, level k step j at 15 + 8k + j

// Set after both reference records are filled, so a reader that sees true through an acquire load
// also sees the complete records.
std::atomic<bool> g_referenceReady{false};
std::atomic<int64_t> g_referenceBuilds{0};

float ratio(const float *v, int a, int b) {
  return std::fabs(v[a] / v[b]);
}

// Squares in double, so that summing many small window terms loses little precision before the
// final cast to float.
void addSquare(double *sums, int e, float d) {
  sums[e] += static_cast<double>(d) * static_cast<double>(d);
}

/// The ramp of the score: 1 up to 0.75 limit, 0 from 1.25 limit.
float ramp(float x, float limit) {
  return clampedRamp(x, limit, -0.25f);
}

} // namespace

// Symmetric in its arguments: 3 against 2 and 2 against 3 both give 0.5, equal values give 0. A
// zero on either side, or on both, gives 10000 instead of a division by zero. Meant for
// magnitudes, which is why callers pass absolute values.
float relativeDifference(float u, float v) {
  if (u == 0.0f || v == 0.0f)
    return 10000.0f;
  return u >= v ? u / v - 1.0f : v / u - 1.0f;
}

// Counts only windows that fit completely: a size equal to the window gives 1, one step more gives
// 2, and a remainder shorter than a step at the far edge is not covered.
int64_t toleranceWindowCount(int64_t size) {
  return size < kToleranceWindow ? 0 : (size - kToleranceWindow) / kToleranceStep + 1;
}

// Handles one row of windows and writes only that row's terms, so different rows can run on
// different threads. `terms` must hold one block of kToleranceEntries for each window column. A
// row out of range leaves it untouched.
void measureToleranceRow(const float *plane, int64_t width, int64_t height, const NoiseParameters &whole, int64_t wy,
                         double *terms, GrowingMemoryStack &stack) {
  const int64_t nx = toleranceWindowCount(width);
  if (nx == 0 || wy < 0 || wy >= toleranceWindowCount(height))
    return;
  float *window = nullptr;
  MemStackFrame frame(&stack);
  FramePopGuard<MemStackFrame> guard(frame);
  // The window needs its own packed copy because measurePlaneNoise is given a width and no
  // separate row stride.
  frame.push(kToleranceWindowTag, {{&window, kToleranceWindow * kToleranceWindow * sizeof(float)}});
  const float *r = whole.values;
  NoiseParameters local;
  for (int64_t wx = 0; wx < nx; ++wx) {
    double *sums = terms + wx * kToleranceEntries;
    // Entries that nothing below writes, such as 9 to 16 and 25 to 32, stay 0 in every window.
    std::fill(sums, sums + kToleranceEntries, 0.0);
    const float *src = plane + wy * kToleranceStep * width + wx * kToleranceStep;
    for (int64_t y = 0; y < kToleranceWindow; ++y)
      std::memcpy(window + y * kToleranceWindow, src + y * width, kToleranceWindow * sizeof(float));
    measurePlaneNoise(window, kToleranceWindow, kToleranceWindow, local, kWindowLevels, kWindowSet, stack);
    const float *m = local.values;
    addSquare(sums, 0, relativeDifference(ratio(m, 6, 5), ratio(r, 6, 5)));
    for (int i = 0; i < 8; ++i) {
      // Compares the local-to-whole ratio of one direction with the same ratio of the residual, so
      // a window that is merely noisier or quieter overall adds nothing. With direction and
      // residual both at half the whole's value, 0.5 against 0.5 gives 0.
      addSquare(sums, 1 + i,
                relativeDifference(std::fabs(m[kDirectionA0 + i] / r[kDirectionA0 + i]),
                                   std::fabs(m[kResidual0] / r[kResidual0])));
      addSquare(sums, 17 + i,
                relativeDifference(std::fabs(m[kDirectionA1 + i] / r[kDirectionA1 + i]),
                                   std::fabs(m[kResidual1] / r[kResidual1])));
    }
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 8; ++j) {
        // Row k = 1, step j = 3 reads value 15 + 8 + 3 = 26 and goes to entry 33 + 8 + 3 = 44.
        const int index = kSpreadBase + 8 * k + j;
        // A negative spread in either record ends this row; its remaining entries keep the 0 from
        // the fill.
        if (m[index] < 0.0f || r[index] < 0.0f)
          break;
        addSquare(sums, 33 + 8 * k + j, relativeDifference(std::fabs(m[index]), std::fabs(r[index])));
      }
    for (int k = 0; k < 2; ++k)
      addSquare(sums, 49 + k, relativeDifference(ratio(m, k, k + 5), ratio(r, k, k + 5)));
  }
}

// Takes the root of the mean square over all windows: differences of 0.3 and 0.4 in two windows
// give sqrt(0.25 / 2), about 0.354. Without windows every entry is 0 and the floor is not applied
// either.
void finishNoiseTolerances(const double *terms, int64_t windows, AFT_NoiseParams &out, bool floor) {
  for (int e = 0; e < kToleranceEntries; ++e)
    setToleranceEntry(out, e, 0.0f);
  if (windows < 1)
    return;
  // Squares are never -0.0, so a window's 0 term leaves a sum's bits as they were.
  double sums[kToleranceEntries] = {};
  // Adding in window order makes the rounding independent of which thread measured which row.
  for (int64_t k = 0; k < windows; ++k)
    for (int e = 0; e < kToleranceEntries; ++e)
      sums[e] += terms[k * kToleranceEntries + e];
  for (int e = 0; e < kToleranceEntries; ++e)
    setToleranceEntry(out, e, static_cast<float>(std::sqrt(sums[e] / static_cast<double>(windows))));
  if (!floor)
    return;
  // Must come before the read below. It may build the reference and takes the reference lock, so
  // the build itself has to pass `floor` as false.
  ensureReferenceNoise();
  const AFT_NoiseParams &reference = *engineReferenceTolerances.get();
  const auto raise = [&](int first, int last) {
    for (int e = first; e <= last; ++e)
      setToleranceEntry(out, e, std::max(toleranceEntry(out, e), toleranceEntry(reference, e)));
  };
  // The three ranges cover exactly the entries that measureToleranceRow fills; the gaps between
  // them stay 0.
  raise(0, 8);
  raise(17, 24);
  raise(33, 50);
}

// Single-threaded form: all rows in turn on the caller's stack. A plane smaller than a window in
// either direction has no terms and ends with all tolerances 0.
void measureNoiseTolerances(const float *plane, int64_t width, int64_t height, const NoiseParameters &whole,
                            AFT_NoiseParams &out, bool floor, GrowingMemoryStack &stack) {
  const int64_t nx = toleranceWindowCount(width), ny = toleranceWindowCount(height);
  std::vector<double> terms(size_t(nx * ny * kToleranceEntries));
  for (int64_t wy = 0; wy < ny; ++wy)
    measureToleranceRow(plane, width, height, whole, wy, terms.data() + wy * nx * kToleranceEntries, stack);
  finishNoiseTolerances(terms.data(), nx * ny, out, floor);
}

// Each sample is the sum of five uniform values 0..31, so it lies in 0..155 with mean 77.5 and a
// roughly bell-shaped spread of about 20.6. The state restarts from the seed on every call, so the
// plane is always the same.
void fillReferenceNoisePlane(float *out) {
  uint64_t state = kReferenceSeed;
  const auto next = [&state] {
    // splitmix64: a fixed, portable sequence; the top five bits are uniform in 0..31.
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 59);
  };
  for (int64_t i = 0; i < kReferencePlaneSide * kReferencePlaneSide; ++i) {
    uint32_t sum = 0;
    for (int k = 0; k < 5; ++k)
      sum += next();
    out[i] = static_cast<float>(sum);
  }
}

namespace {

/// The reference plane measured by runners: first its shared record (one item), then the
/// measurement's parts from it, each into its own record, then the tolerance rows, each into its
/// own terms. Shared by the runners of one pass; they share only the item counter.
class ReferenceRunners {
public:
  ReferenceRunners(NoiseEngine &engine, ProfileStacks &stacks, const float *plane)
      : m_engine(engine), m_stacks(stacks), m_plane(plane), m_partCount(planeNoiseParts(kAllSets, m_parts)),
        m_windowColumns(toleranceWindowCount(kReferencePlaneSide)),
        m_windowRows(toleranceWindowCount(kReferencePlaneSide)) {}

  /// The set as measurePlaneNoise gives it: the parts merged into a cleared record in turn.
  void measure(NoiseParameters &set) {
    const int64_t floats = planeNoiseSharedFloats(kReferencePlaneSide, kReferencePlaneSide, kAllLevels);
    // The buffer lives only until this method returns, so m_storage may be used only by the phases
    // run here.
    EngineBuffer<float> storage = engineBuffer<float>(floats, kReferenceSharedTag);
    m_storage = storage.get();
    // A separate pass, because every part reads the shared record. runShared joins its workers
    // before returning, so the phases cannot overlap.
    run(kPhasePrepare, 1);
    run(kPhaseParts, m_partCount);
    set.clear();
    // Merging after the join and in part order keeps the result independent of which runner took
    // which part.
    for (int k = 0; k < m_partCount; ++k)
      mergePlaneNoisePart(m_results[k], m_parts[k], set);
  }

  /// The block as measureNoiseTolerances gives it (the windows summed in their order afterwards).
  void measureTolerances(const NoiseParameters &whole, AFT_NoiseParams &block) {
    m_whole = &whole;
    m_terms.assign(size_t(m_windowRows * m_windowColumns * kToleranceEntries), 0.0);
    run(kPhaseTolerances, m_windowRows);
    finishNoiseTolerances(m_terms.data(), m_windowRows * m_windowColumns, block, false);
  }

private:
  // The plain fields are written before the pass starts its threads and stay unchanged until all
  // are joined, so the runners read them without a lock.
  void run(int phase, int64_t items) {
    m_phase = phase;
    m_items = items;
    m_next.store(0);
    m_stacks.runShared(m_engine, EngineWorkerThread::kModeMeasurePlane, &share, this, items);
  }

  static bool share(void *record, GrowingMemoryStack *stack) {
    auto &self = *static_cast<ReferenceRunners *>(record);
    for (;;) {
      // Relaxed order is enough, since the counter only hands out distinct indices. It overshoots
      // by one per runner, for example to 5 for 3 items and 2 runners, which is why run() resets
      // it. Items of a worker that could not start are claimed by the others.
      const int64_t item = self.m_next.fetch_add(1, std::memory_order_relaxed);
      if (item >= self.m_items)
        return true;
      if (self.m_phase == kPhasePrepare)
        preparePlaneNoiseShared(self.m_plane, kReferencePlaneSide, kReferencePlaneSide, kAllLevels, self.m_storage,
                                self.m_shared, *stack);
      else if (self.m_phase == kPhaseParts)
        measurePlaneNoisePart(self.m_shared, self.m_results[item], self.m_parts[item], *stack);
      else
        measureToleranceRow(self.m_plane, kReferencePlaneSide, kReferencePlaneSide, *self.m_whole, item,
                            self.m_terms.data() + item * self.m_windowColumns * kToleranceEntries, *stack);
    }
  }

  static constexpr int kPhasePrepare = 0;
  static constexpr int kPhaseParts = 1;
  static constexpr int kPhaseTolerances = 2;

  NoiseEngine &m_engine;
  ProfileStacks &m_stacks;
  const float *m_plane;
  float *m_storage = nullptr;
  PlaneNoiseShared m_shared;
  PlaneNoisePart m_parts[kMaxPlaneNoiseParts];
  NoiseParameters m_results[kMaxPlaneNoiseParts];
  // Must stay declared after m_parts: members are initialised in declaration order, and
  // planeNoiseParts fills m_parts while giving this count.
  int m_partCount;
  int64_t m_windowColumns;
  int64_t m_windowRows;
  const NoiseParameters *m_whole = nullptr;
  std::vector<double> m_terms;
  int m_phase = 0;
  int64_t m_items = 0;
  std::atomic<int64_t> m_next{0};
};

} // namespace

// Uses the runners only when both engine and stacks are given, otherwise the calling thread with a
// stack of its own. The set has to be complete first, as the tolerances compare each window with
// it.
void measureReferenceNoise(NoiseEngine *engine, ProfileStacks *stacks, NoiseParameters &set, AFT_NoiseParams &block) {
  std::vector<float> plane(static_cast<size_t>(kReferencePlaneSide * kReferencePlaneSide));
  fillReferenceNoisePlane(plane.data());
  if (engine && stacks) {
    ReferenceRunners runners(*engine, *stacks, plane.data());
    runners.measure(set);
    runners.measureTolerances(set, block);
    return;
  }
  GrowingMemoryStack stack;
  measurePlaneNoise(plane.data(), kReferencePlaneSide, kReferencePlaneSide, set, kAllLevels, kAllSets, stack);
  measureNoiseTolerances(plane.data(), kReferencePlaneSide, kReferencePlaneSide, set, block, false, stack);
}

namespace {

/// Measures and publishes the reference; the caller holds the reference lock.
void buildReferenceNoise(NoiseEngine *engine, ProfileStacks *stacks) {
  // Measuring into locals means that an exception leaves the published records and the flag alone,
  // and the next caller tries again.
  NoiseParameters set;
  AFT_NoiseParams block;
  measureReferenceNoise(engine, stacks, set, block);
  // The set's static is created here, the block's after it.
  NoiseParameters &referenceSet = *engineReferenceNoise.get();
  referenceSet = set;
  *engineReferenceTolerances.get() = block;
  g_referenceBuilds.fetch_add(1, std::memory_order_relaxed);
  // Has to remain the last step, since callers that see true read the records without the lock.
  g_referenceReady.store(true, std::memory_order_release);
}

} // namespace

// Form without an engine: it measures on the calling thread, and callers arriving during a build
// wait at the lock.
void ensureReferenceNoise() {
  ZICriticalSectionGuard lock(*engineReferenceLock.get());
  if (!g_referenceReady.load(std::memory_order_acquire))
    buildReferenceNoise(nullptr, nullptr);
}

void ensureReferenceNoise(NoiseEngine &engine, ProfileStacks &stacks) {
  // Ready after the first build: no lock taken, no plane made.
  if (g_referenceReady.load(std::memory_order_acquire))
    return;
  ZICriticalSectionGuard lock(*engineReferenceLock.get());
  // Another thread may have finished the build while this one waited for the lock.
  if (g_referenceReady.load(std::memory_order_acquire))
    return;
  buildReferenceNoise(&engine, &stacks);
}

bool referenceNoiseReady() {
  return g_referenceReady.load(std::memory_order_acquire);
}

int64_t referenceNoiseBuildCount() {
  return g_referenceBuilds.load(std::memory_order_relaxed);
}

// Multiplies one ramp per feature, so a single feature beyond its limit brings the whole score to
// 0. `a` limits the plain level ratios, while `b` scales the measured tolerances: a tolerance of
// 0.2 with b = 2 gives a limit of 0.4, which is full score up to 0.3 and none from 0.5.
float noiseConsistencyScore(const NoiseParameters &mSet, const NoiseParameters &qSet, const AFT_NoiseParams &t,
                            float a, float b) {
  const float *m = mSet.values;
  const float *q = qSet.values;
  // One-sided: only m exceeding q costs score. With a = 2, m may reach 1.5 times q for free and
  // gives 0 from 2.5 times.
  float s = ramp(std::fabs(m[5] / q[5]), a) * ramp(std::fabs(m[6] / q[6]), a);
  s *= ramp(relativeDifference(ratio(m, 6, 5), ratio(q, 6, 5)), toleranceEntry(t, 0) * b);
  for (int i = 0; i < 8; ++i) {
    s *= ramp(relativeDifference(std::fabs(m[kDirectionA0 + i] / q[kDirectionA0 + i]),
                                 std::fabs(m[kResidual0] / q[kResidual0])),
              toleranceEntry(t, 1 + i) * b);
    s *= ramp(relativeDifference(std::fabs(m[kDirectionA1 + i] / q[kDirectionA1 + i]),
                                 std::fabs(m[kResidual1] / q[kResidual1])),
              toleranceEntry(t, 17 + i) * b);
  }
  for (int k = 0; k < 2; ++k) {
    // Starts at step 1, so the tolerances measured for step 0, entries 33 and 41, play no part in
    // the score.
    for (int j = 1; j < 8; ++j) {
      const int index = kSpreadBase + 8 * k + j;
      if (m[index] < 0.0f || q[index] < 0.0f)
        break;
      const float limit = toleranceEntry(t, 33 + 8 * k + j);
      // A tolerance of 0 arises when no window supplied a value for this step; as a limit it would
      // allow no difference at all, so the step is skipped.
      if (limit == 0.0f)
        continue;
      s *= ramp(relativeDifference(std::fabs(m[index]), std::fabs(q[index])), limit * b);
    }
    s *= ramp(relativeDifference(ratio(m, k, k + 5), ratio(q, k, k + 5)), toleranceEntry(t, 49 + k) * b);
  }
  return s;
}
