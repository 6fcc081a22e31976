// measurePlaneNoise: per-level local RMS, directional energies, smoothing residuals and the
// block-matching statistics of one uniform plane.
#include "engine/filter/PlaneNoiseMeasurement.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/NoiseMeasurementDetail.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/SADFilter.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/MemStackFrame.h"
#include "engine/foundation/SampleRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using noisemeasure::boxRowsColumns;
using noisemeasure::RowColumnLines;
using noisemeasure::smoothAlongDirection;

namespace {

// Measures the noise of one plane in two stages. SharedPreparation splits the plane into detail
// levels and takes the local RMS and its statistics per level; PlaneMeasurement then reads that
// record, smooths each level along the directions of a set, and writes the noise amplitudes,
// residuals and block-matching statistics. Levels run from fine to coarse, because a level too
// small to measure derives its values from the one before. The second stage runs either as a whole
// or as separate parts on one shared record, and mergePlaneNoisePart then gathers each part's own
// entries into one result.
constexpr uint64_t kScratchTag = 0x038C94A0;
constexpr uint64_t kBadLevelsId = 0x038C94A1;
constexpr uint64_t kBadSetId = 0x038C94A2;
constexpr uint64_t kBadSizeId = 0x038C94A3;

// The engine's level table: the finest level's noise is taken slightly higher.
constexpr float kLevelFactor[5] = {1.06f, 1.0f, 1.0f, 1.0f, 1.0f};
// Used until a level after the first has been measured: if level 1 is already too small, its
// values are half those of level 0.
constexpr float kInitialRatio = 0.5f;
// The 0.99 quantile of a level may fall to half the previous one at most, and never rise.
constexpr float kMinRatio = 0.5f;
constexpr float kMaxRatio = 1.0f;
// Residual thresholds in units of the level noise: structure is what lies above them.
constexpr float kDirectionThreshold = 1.1f;
// Applied when the residual is first turned into a 3 x 3 RMS, which scatters less than single
// samples, so a lower threshold serves: 1.1 * 0.75 = 0.825 of the level noise.
constexpr float kRefinedThresholdFactor = 0.75f;
constexpr float kResidualThreshold = 1.25f;
constexpr float kHalfPi = 1.5707964f;
// These index DirectionSet::scales, and planeNoiseParts loops from A to C, so the values must stay
// consecutive.
constexpr int kScaleA = 0;
constexpr int kScaleB = 1;
constexpr int kScaleC = 2;
// Rows, columns and up to 16 directions.
constexpr int64_t kLineRecords = 2 + NoiseParameters::kDirectionCount;

constexpr uint64_t kSharedTag = 0x038C94A4;

// The layout has six entries and each level also reads the sizes of the next one, so the level
// count has to stay at five or below.
void checkLevelsAndSize(int64_t levels, int64_t width, int64_t height) {
  if (levels < 1 || levels > NoiseParameters::kLevelCount)
    fatalAssertion("Noise measurement levels out of range!", kBadLevelsId, 0);
  if (width < 1 || height < 1)
    fatalAssertion("Noise measurement plane empty!", kBadSizeId, 0);
}

// The work every part of a plane needs: the pyramid and, per level, the local RMS and its statistics.
class SharedPreparation {
public:
  // `storage` holds two runs of offset[levels] floats, first the detail levels and then the local
  // RMS levels, both placed by the same layout offsets. The shared record keeps pointers into it,
  // so the storage must outlive the record.
  SharedPreparation(const float *plane, int64_t width, int64_t height, int64_t levels, float *storage,
                    PlaneNoiseShared &shared, GrowingMemoryStack &stack)
      : m_plane(plane), m_levels(levels), m_shared(shared), m_stack(stack), m_detail(storage) {
    shared.width = width;
    shared.height = height;
    shared.levels = levels;
    initPyramidLayout(shared.layout, width, height);
    m_localRms = storage + shared.layout.offset[levels];
    shared.detail = m_detail;
    shared.localRms = m_localRms;
  }

  void run();

private:
  void buildPyramid();
  void measureLevel(int l);

  const float *m_plane;
  int64_t m_levels;
  PlaneNoiseShared &m_shared;
  GrowingMemoryStack &m_stack;
  float *m_detail;
  float *m_localRms;
  float *m_e = nullptr;
  float *m_f = nullptr;
  float *m_g = nullptr;
  float *m_h = nullptr;
  DirectionalLines *m_lines = nullptr; // rows, columns
  // Collected here and copied to the shared record at the end of run(), so that derived levels can
  // read the level before.
  NoiseParameters m_stats;
  float m_ratio = kInitialRatio;
};

void SharedPreparation::run() {
  const uint64_t planeBytes = uint64_t(m_shared.width * m_shared.height) * sizeof(float);
  MemStackFrame frame(&m_stack);
  FramePopGuard<MemStackFrame> guard(frame);
  frame.push(kScratchTag, {{&m_e, planeBytes},
                                         {&m_f, planeBytes},
                                         {&m_g, planeBytes},
                                         {&m_h, planeBytes},
                                         {&m_lines, 2 * sizeof(DirectionalLines)}});
  m_lines = noisemeasure::makeLineRecords(m_lines, 2);
  m_stats.clear();
  buildPyramid();
  // The ratio is stored after the level is measured. A level that could not be measured therefore
  // passes on the ratio of the last one that was.
  for (int l = 0; l < m_levels; ++l) {
    measureLevel(l);
    m_shared.ratio[l] = m_ratio;
  }
  std::copy(m_stats.values, m_stats.values + kLevelStatisticsCount, m_shared.levelValues);
}

// The detail of a level is what blurring, halving and doubling it again lose; the halved plane
// becomes the next level. If a side is 1, the half plane is empty and doubles to zeros, so the
// detail is the level itself.
void SharedPreparation::buildPyramid() {
  const PyramidLayout &layout = m_shared.layout;
  const float *level = m_plane;
  for (int i = 0; i < m_levels; ++i) {
    const int64_t w = layout.width[i];
    const int64_t h = layout.height[i];
    m_lines[0].init(w, h, 0.0f);
    m_lines[1].init(w, h, kHalfPi);
    boxRowsColumns({&m_lines[0], &m_lines[1]}, level, m_g, m_f, 1, false);
    downsamplePlane2x(m_g, m_h, w, h);
    upsamplePlane2x(m_h, m_f, layout.width[i + 1], layout.height[i + 1], layout.oddWidth[i] != 0,
                    layout.oddHeight[i] != 0);
    subtractRows(level, m_f, m_detail + layout.offset[i], w * h);
    // The next level moves to m_e because the next round writes its own half plane to m_h before
    // it subtracts from its input.
    copyBytes(m_e, m_h, layout.size[i + 1] * int64_t(sizeof(float)));
    level = m_e;
  }
}

void SharedPreparation::measureLevel(int l) {
  const PyramidLayout &layout = m_shared.layout;
  const int64_t w = layout.width[l];
  const int64_t h = layout.height[l];
  const int64_t n = w * h;
  const float *x = m_detail + layout.offset[l];
  float *localRms = m_localRms + layout.offset[l];
  m_lines[0].init(w, h, 0.0f);
  m_lines[1].init(w, h, kHalfPi);
  const RowColumnLines rc{&m_lines[0], &m_lines[1]};

  // The local RMS is the root of the 3 x 3 box of the squares. Afterwards m_e and m_f are free
  // again and serve as region and scratch for the statistics.
  squareRow(x, m_e, n);
  boxRowsColumns(rc, m_e, localRms, m_f, 1, true);
  sqrtAbsRow(localRms, localRms, n);

  const MeasureRegion r1 = innerRegion(w, h, 4, 4);
  // With margin 4 and 32 samples required, a 14 x 14 level is measured (6 x 6 = 36) and a 13 x 13
  // level is not (5 x 5 = 25). At level 0 there is nothing to derive from, so the cleared values
  // stay.
  if (r1.reduced) {
    if (l > 0) {
      const auto derive = [&](int index, int previousIndex) {
        m_stats.values[index] = derivedValue(m_stats.values[previousIndex], m_ratio);
      };
      derive(NoiseParameters::levelMeanRmsIndex(l), NoiseParameters::levelMeanRmsIndex(l - 1));
      derive(NoiseParameters::levelNoiseIndex(l), NoiseParameters::levelNoiseIndex(l - 1));
      derive(NoiseParameters::levelMedianRmsIndex(l), NoiseParameters::levelMedianRmsIndex(l - 1));
      // The spread is relative to the mean and so does not scale with the noise: it is carried
      // over as it is, without the ratio or the minus sign.
      for (int k = 0; k < NoiseParameters::kSpreadSteps; ++k)
        m_stats.levelRmsSpread(l, k) = m_stats.levelRmsSpread(l - 1, k);
    }
    return;
  }
  measureLevelStatistics(localRms, w, r1, m_e, m_f, m_stats, l);
  // Noise 2 followed by 1.6 gives 0.8, while 8 followed by 3 gives 0.375, which is raised to 0.5.
  // The clamp keeps one odd level from distorting the values derived after it.
  if (l > 0)
    m_ratio = std::clamp(std::fabs(m_stats.levelNoise(l) / m_stats.levelNoise(l - 1)), kMinRatio, kMaxRatio);
}

// The sets' work of the plane (or of one part) on a prepared shared record.
class PlaneMeasurement {
public:
  // The shared record is only read, so several runs can start from the same one. Each run needs
  // its own `out`, because run() clears it first.
  PlaneMeasurement(const PlaneNoiseShared &shared, NoiseParameters &out, int64_t setArg, GrowingMemoryStack &stack,
                   int onlyScale = -1, int piece = 0)
      : m_shared(shared), m_layout(shared.layout), m_width(shared.width), m_height(shared.height), m_out(out),
        m_levels(shared.levels), m_setArg(setArg), m_onlyScale(onlyScale), m_piece(piece), m_stack(stack) {}

  void run();

private:
  void measureLevel();
  void buildDirections(int set);
  bool scalePossible(const DirectionScale &scale) const;
  void scaleA(int set);
  void residualOfSet(int set, float levelFactor);
  void scaleBC(int set, int scaleIndex);
  bool measuresPatterns(int set) const;
  void measurePatterns();
  // The same entry of the previous level must already be final, which the ascending level loop in
  // run() ensures.
  void deriveFromPrevious(int index, int previousIndex) {
    m_out.values[index] = derivedValue(m_out.values[previousIndex], m_ratio);
  }
  const float *detail(int level) const { return m_shared.detail + m_layout.offset[level]; }

  const PlaneNoiseShared &m_shared;
  const PyramidLayout &m_layout;
  int64_t m_width;
  int64_t m_height;
  NoiseParameters &m_out;
  int64_t m_levels;
  int64_t m_setArg;
  int m_onlyScale; // -1 every scale of the sets
  int m_piece;     // PlaneNoisePart::piece of scale C; the level-0 piece measures nothing else
  GrowingMemoryStack &m_stack;

  const float *m_localRms = nullptr;
  // One direction's smoothed plane and energy, and the running pick across the directions so far:
  // the largest energy and the smoothed sample of its direction.
  float *m_p = nullptr;
  // This plane and the smoothed one hold a single direction at a time; the running pick makes it
  // unnecessary to keep a pair of planes per direction.
  float *m_q = nullptr;
  float *m_max = nullptr;
  float *m_gathered = nullptr;
  float *m_e = nullptr;
  float *m_f = nullptr;
  float *m_g = nullptr;
  float *m_h = nullptr;
  float *m_residual = nullptr;
  DirectionalLines *m_lines = nullptr; // rows, columns, then the set's directions

  int m_level = 0;
  int64_t m_levelWidth = 0;
  int64_t m_levelHeight = 0;
  int64_t m_n = 0;
  const float *m_x = nullptr;
  float m_ratio = kInitialRatio;
  // The set and level the direction lines were last built for; -1 means none yet.
  int m_builtSet = -1;
  int m_builtLevel = -1;
};

void PlaneMeasurement::run() {
  const int64_t n = m_width * m_height;
  // With setArg 0 the direction planes get zero bytes. This relies on every scale of set 0 having
  // radius 0, so that scaleA and scaleBC return before they touch them.
  const uint64_t s = m_setArg != 0 ? 1 : 0;
  const uint64_t planeBytes = uint64_t(n) * sizeof(float);
  MemStackFrame frame(&m_stack);
  FramePopGuard<MemStackFrame> guard(frame);
  frame.push(kScratchTag, {{&m_p, s * planeBytes},
                                         {&m_q, s * planeBytes},
                                         {&m_max, s * planeBytes},
                                         {&m_gathered, s * planeBytes},
                                         {&m_e, planeBytes},
                                         {&m_f, planeBytes},
                                         {&m_g, planeBytes},
                                         {&m_h, planeBytes},
                                         {&m_residual, s * planeBytes},
                                         {&m_lines, kLineRecords * sizeof(DirectionalLines)}});
  m_lines = noisemeasure::makeLineRecords(m_lines, kLineRecords);
  m_out.clear();
  // The level-0 piece keeps only block-matching statistics: the per-level ones are the others'.
  if (m_piece == 0)
    std::copy(m_shared.levelValues, m_shared.levelValues + kLevelStatisticsCount, m_out.values);
  // The level-0 piece stops after one level, but m_levels keeps the full count, so scaleBC still
  // adds the detail of level 1 to its band.
  const int64_t levels = m_piece != 0 ? 1 : m_levels;
  for (m_level = 0; m_level < levels; ++m_level)
    measureLevel();
}

void PlaneMeasurement::measureLevel() {
  m_levelWidth = m_layout.width[m_level];
  m_levelHeight = m_layout.height[m_level];
  m_n = m_levelWidth * m_levelHeight;
  m_x = detail(m_level);
  m_localRms = m_shared.localRms + m_layout.offset[m_level];
  // The ratio comes from the preparation, so the values derived here shrink from level to level as
  // the level statistics did.
  m_ratio = m_shared.ratio[m_level];
  m_lines[0].init(m_levelWidth, m_levelHeight, 0.0f);
  m_lines[1].init(m_levelWidth, m_levelHeight, kHalfPi);

  const int first = int(std::max<int64_t>(m_setArg, 0));
  const int last = m_setArg < 0 ? NoiseParameters::kSetCount - 1 : int(m_setArg);
  // The scales do not read each other's results: each restarts the running pick at its first
  // direction. That is what allows them to be measured as separate parts.
  for (int set = first; set <= last; ++set) {
    if (m_onlyScale < 0 || m_onlyScale == kScaleA)
      scaleA(set);
    if (m_onlyScale < 0 || m_onlyScale == kScaleB)
      scaleBC(set, kScaleB);
    if (m_onlyScale < 0 || m_onlyScale == kScaleC)
      scaleBC(set, kScaleC);
  }
}

// Scales A, B and C of one set share the same lines, so these are built once per set and level,
// and only when a scale is really measured.
void PlaneMeasurement::buildDirections(int set) {
  if (m_builtSet == set && m_builtLevel == m_level)
    return;
  const DirectionSet &d = directionSets[set];
  for (int64_t j = 0; j < d.directionCount; ++j)
    m_lines[2 + j].init(m_levelWidth, m_levelHeight, d.angles[j]);
  m_builtSet = set;
  m_builtLevel = m_level;
}

// The box of 2 * radius + 1 samples must fit both sides, so radius 8 needs at least 17 x 17, and
// the region must keep its full margin. Callers can then use the same region without testing
// `reduced` again.
bool PlaneMeasurement::scalePossible(const DirectionScale &scale) const {
  return 2 * scale.radius < m_levelWidth && 2 * scale.radius < m_levelHeight &&
         !innerRegion(m_levelWidth, m_levelHeight, scale.margin, scale.minBlocks).reduced;
}

// Each direction is smoothed after samples that stand out from it have been attenuated. Its energy
// is normalised by its own noise, and every sample then takes the direction that wins. What the
// smoothing leaves over is measured twice, here and in residualOfSet.
void PlaneMeasurement::scaleA(int set) {
  const DirectionSet &d = directionSets[set];
  const DirectionScale &scale = d.scales[kScaleA];
  // Radius 0 means the set has no such scale: nothing is written or derived, and the entries stay
  // as cleared.
  if (scale.radius == 0)
    return;
  const int l = m_level;
  // All values this scale would write are derived together, including the residual noise that
  // residualOfSet normally fills. At level 0 they stay as cleared.
  if (!scalePossible(scale)) {
    if (l > 0) {
      for (int j = 0; j < int(d.directionCount); ++j)
        deriveFromPrevious(NoiseParameters::directionNoiseAIndex(set, l, j),
                           NoiseParameters::directionNoiseAIndex(set, l - 1, j));
      deriveFromPrevious(NoiseParameters::smoothingResidualNoiseIndex(set, l),
                         NoiseParameters::smoothingResidualNoiseIndex(set, l - 1));
      deriveFromPrevious(NoiseParameters::residualNoiseIndex(set, l), NoiseParameters::residualNoiseIndex(set, l - 1));
    }
    return;
  }
  buildDirections(set);
  const RowColumnLines rc{&m_lines[0], &m_lines[1]};
  const DirectionalLines *dirs = m_lines + 2;
  const MeasureRegion region = innerRegion(m_levelWidth, m_levelHeight, scale.margin, scale.minBlocks);
  const bool refine = d.refineResidual != 0;
  const float levelFactor = kLevelFactor[l];
  // fabs is needed because a derived level noise is negative. With noise 2 at level 0 the
  // threshold is 2 * 1.1 * 1.06 = 2.332, and 1.749 when the residual is refined.
  const float k =
      std::fabs(m_out.levelNoise(l)) * kDirectionThreshold * levelFactor * (refine ? kRefinedThresholdFactor : 1.0f);
  const int64_t r = scale.radius;
  const int64_t g = scale.energyRadius;
  const int64_t n = m_n;

  for (int j = 0; j < int(d.directionCount); ++j) {
    float *p = m_p;
    float *q = m_q;
    // A negative index means the direction has no partner; then it is smoothed along its own lines
    // alone.
    const DirectionalLines *pair = d.pairDirection[j] >= 0 ? &dirs[d.pairDirection[j]] : nullptr;
    // Subtracting the smoothed plane leaves what does not follow direction j. This residual only
    // steers the attenuation; the samples that are attenuated come from m_x itself.
    boxFilterAlongLines(dirs[j], m_x, m_e, r, true);
    subtractRows(m_x, m_e, m_e, n);
    if (refine) {
      squareRow(m_e, m_e, n);
      boxRowsColumns(rc, m_e, m_e, m_f, 1, true);
      sqrtAbsRow(m_e, m_e, n);
    }
    // Samples whose residual stands out (structure) are attenuated before the energy is taken.
    attenuateSquaredRow(m_x, m_e, m_g, n, k);
    smoothAlongDirection(dirs[j], pair, d.pairRadius[j], m_g, p, m_h, r);
    // The energy is a local RMS of the smoothed samples. It has to be taken before the refinement
    // below changes p.
    squareRow(p, m_e, n);
    boxRowsColumns(rc, m_e, q, m_f, g, true);
    if (refine)
      boxRowsColumns(rc, q, q, m_f, g, true);
    sqrtAbsRow(q, q, n);
    // What the smoothing lost is smoothed once more and added back, which brings the result closer
    // to its input: a component kept at 0.8 ends at 0.8 + 0.8 * 0.2 = 0.96.
    if (refine) {
      subtractRows(m_g, p, m_e, n);
      smoothAlongDirection(dirs[j], pair, d.pairRadius[j], m_e, m_f, m_h, r);
      addRows(p, m_f, p, n);
    }
    copyRegion(q, m_levelWidth, region, m_e, sizeof(float));
    // Each direction is divided by its own amplitude, so a direction with more noise does not win
    // by that alone: energy 3 over amplitude 2 beats energy 4 over amplitude 4. A region without
    // spread has quantile 0, which leaves the offset as the divisor.
    const float amplitude = quantileEstimate(m_e, scale.minBlocks, region.area, kNoiseQuantile) + kMeasuredOffset;
    m_out.directionNoiseA(set, l, j) = amplitude;
    scaleRow(q, q, n, 1.0f / amplitude);
    // Adaptive smoothing: each sample takes the direction of the largest normalised energy.
    argmaxGatherRow(q, p, m_max, m_gathered, n, j == 0);
  }

  // m_gathered was smoothed from attenuated samples, so the residual holds both the noise across
  // the winning direction and the structure that was held back.
  subtractRows(m_x, m_gathered, m_residual, n);
  squareRow(m_residual, m_e, n);
  boxRowsColumns(rc, m_e, m_e, m_f, 1, true);
  boxRowsColumns(rc, m_e, m_e, m_f, 1, true);
  sqrtAbsRow(m_e, m_e, n);
  const MeasureRegion r1 = innerRegion(m_levelWidth, m_levelHeight, 4, 4);
  // m_f was only the scratch of the box passes above, so it can take the packed region while m_e
  // still holds the whole plane.
  copyRegion(m_e, m_levelWidth, r1, m_f, sizeof(float));
  m_out.smoothingResidualNoise(set, l) = quantileEstimate(m_f, 4, r1.area, kNoiseQuantile) + kMeasuredOffset;
  // residualOfSet reads m_residual, so it must run before another set or level overwrites it; m_e
  // and m_f are free for it by now.
  residualOfSet(set, levelFactor);
}

// Measures the smoothing residual again over a wider box, after attenuating it where the local RMS
// of the level's detail is high. The result then reflects noise more than structure.
void PlaneMeasurement::residualOfSet(int set, float levelFactor) {
  const DirectionSet &d = directionSets[set];
  const int l = m_level;
  const int64_t rr = d.residualRadius;
  const MeasureRegion region = innerRegion(m_levelWidth, m_levelHeight, d.residualMargin, d.residualMinBlocks);
  // The residual has its own radius and margin, so it can fail on a level where the scale itself
  // was measured; only this one value is derived then.
  if (rr <= 0 || 2 * rr >= m_levelWidth || 2 * rr >= m_levelHeight || region.reduced) {
    if (l > 0)
      deriveFromPrevious(NoiseParameters::residualNoiseIndex(set, l), NoiseParameters::residualNoiseIndex(set, l - 1));
    return;
  }
  const RowColumnLines rc{&m_lines[0], &m_lines[1]};
  const int64_t n = m_n;
  // Level 0 with noise 2 gives 2 * 1.25 * 1.06 = 2.65. It is compared with the shared local RMS,
  // not with the residual, so strong detail counts even where the smoothing followed it well.
  const float k2 = std::fabs(m_out.levelNoise(l)) * kResidualThreshold * levelFactor;
  attenuateSquaredRow(m_residual, m_localRms, m_e, n, k2);
  squareRow(m_e, m_e, n);
  boxRowsColumns(rc, m_e, m_e, m_f, rr, true);
  if (d.residualTwoPass)
    boxRowsColumns(rc, m_e, m_e, m_f, rr, true);
  sqrtAbsRow(m_e, m_e, n);
  copyRegion(m_e, m_levelWidth, region, m_f, sizeof(float));
  m_out.residualNoise(set, l) =
      quantileEstimate(m_f, d.residualMinBlocks, region.area, kNoiseQuantile) + kMeasuredOffset;
}

// Measures the amplitude per direction on a band of two levels, without the attenuation of scale
// A. For scale C it can also build the guide of the block matching from the same directions.
void PlaneMeasurement::scaleBC(int set, int scaleIndex) {
  const DirectionSet &d = directionSets[set];
  const DirectionScale &scale = d.scales[scaleIndex];
  if (scale.radius == 0)
    return;
  const int l = m_level;
  // B and C differ only in where their values go; choosing the index here lets the measured and
  // the derived path share the rest.
  auto valueIndex = [&](int level, int j) {
    return scaleIndex == kScaleB ? NoiseParameters::directionNoiseBIndex(set, level, j)
                                 : NoiseParameters::directionNoiseCIndex(set, level, j);
  };
  if (!scalePossible(scale)) {
    if (l > 0)
      for (int j = 0; j < int(d.directionCount); ++j)
        deriveFromPrevious(valueIndex(l, j), valueIndex(l - 1, j));
    return;
  }
  buildDirections(set);
  const RowColumnLines rc{&m_lines[0], &m_lines[1]};
  const DirectionalLines *dirs = m_lines + 2;
  const MeasureRegion region = innerRegion(m_levelWidth, m_levelHeight, scale.margin, scale.minBlocks);
  const int64_t r = scale.radius;
  const int64_t g = scale.energyRadius;
  const int64_t n = m_n;

  // The two-level band: this level's detail plus the next one brought up.
  if (l + 1 < m_levels) {
    upsamplePlane2x(detail(l + 1), m_g, m_layout.width[l + 1], m_layout.height[l + 1], m_layout.oddWidth[l] != 0,
                    m_layout.oddHeight[l] != 0);
    addRows(m_x, m_g, m_g, n);
  } else {
    copyBytes(m_g, m_x, n * int64_t(sizeof(float)));
  }
  const float *band = m_g;
  // Level 0 is softened by averaging the band with its 3 x 3 box. m_g keeps the plain band, which
  // the shorter smoothing and the guide below still need.
  if (l == 0) {
    boxRowsColumns(rc, m_g, m_h, m_e, 1, true);
    addRows(m_g, m_h, m_h, n);
    scaleRow(m_h, m_h, n, 0.5f);
    band = m_h;
  }

  const bool patterns = scaleIndex == kScaleC && measuresPatterns(set);
  // m_e is scratch for the smoothing, then holds the squares, then the packed region. Each use
  // ends before the next begins, and this order must be kept.
  for (int j = 0; j < int(d.directionCount); ++j) {
    float *p = m_p;
    float *q = m_q;
    const DirectionalLines *pair = d.pairDirection[j] >= 0 ? &dirs[d.pairDirection[j]] : nullptr;
    smoothAlongDirection(dirs[j], pair, d.pairRadius[j], band, p, m_e, r);
    squareRow(p, m_e, n);
    boxRowsColumns(rc, m_e, q, m_f, g, true);
    boxRowsColumns(rc, q, q, m_f, g, true);
    sqrtAbsRow(q, q, n);
    // The amplitudes belong to the part with piece 0. The level-0 piece still computes the
    // energies, because its pick of directions depends on them.
    if (m_piece == 0) {
      copyRegion(q, m_levelWidth, region, m_e, sizeof(float));
      m_out.values[valueIndex(l, j)] =
          quantileEstimate(m_e, scale.minBlocks, region.area, kNoiseQuantile) + kMeasuredOffset;
    }
    // The energy is already in q, so p can be replaced by a smoothing of the plain band with half
    // the radius: radius 5 picks the direction, radius 2 gives the sample. Radius 1 halves to 0,
    // which copies.
    if (scaleIndex == kScaleC)
      smoothAlongDirection(dirs[j], pair, d.pairRadius[j], m_g, p, m_e, r / 2);
    // The guide's adaptive smoothing: each sample takes the direction of the largest energy.
    if (patterns)
      argmaxGatherRow(q, p, m_max, m_gathered, n, j == 0);
  }
  // This must follow the loop, since the guide is built in m_g, which every direction reads.
  if (patterns)
    measurePatterns();
}

// A run over all scales measures every level. When the work is split, the part with piece 0 skips
// level 0 and the level-0 piece measures only that, so no level is matched twice or missed.
bool PlaneMeasurement::measuresPatterns(int set) const {
  // Level 0 holds three quarters of the work: a piece of its own.
  return directionSets[set].sadMeasure &&
         !(m_level == 0 && m_onlyScale >= 0 && m_piece != PlaneNoisePart::kLevel0Statistics);
}

void PlaneMeasurement::measurePatterns() {
  const int64_t n = m_n;
  // Guide = 2X + the next detail brought up + the adaptive smoothing.
  addRows(m_x, m_g, m_g, n);
  addRows(m_g, m_gathered, m_g, n);
  // The filter takes its memory from the same stack, on top of the planes that run() still holds.
  SADFilter filter(m_levelWidth, m_levelHeight, &m_stack);
  filter.measurePlane(m_x, m_g, m_levelWidth, m_levelHeight, m_level, m_out.sad);
}

} // namespace

namespace {

// Non-finite samples reach every value computed over them; such a value was not measured.
void markNonFiniteUnmeasured(NoiseParameters &out) {
  for (float &v : out.values)
    if (!std::isfinite(v))
      v = NoiseParameters::unsetValue;
  // The two-dimensional arrays are walked as one run from their first element; sizeof over the
  // float size gives the number of entries over all rows.
  const auto mark = [](float *values, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!std::isfinite(values[i]))
        values[i] = NoiseParameters::kSadUnsetValue;
  };
  mark(&out.sad.patternStrengths[0][0], sizeof out.sad.patternStrengths / sizeof(float));
  mark(&out.sad.ratioMedians[0][0], sizeof out.sad.ratioMedians / sizeof(float));
  mark(&out.sad.ratioUpperQuantiles[0][0], sizeof out.sad.ratioUpperQuantiles / sizeof(float));
}

} // namespace

// One half is for the detail levels and one for the local RMS. A 16 x 16 plane with two levels
// needs 256 + 64 = 320 floats for each, so 640.
int64_t planeNoiseSharedFloats(int64_t width, int64_t height, int64_t levels) {
  checkLevelsAndSize(levels, width, height);
  PyramidLayout layout{};
  initPyramidLayout(layout, width, height);
  return 2 * layout.offset[levels];
}

void preparePlaneNoiseShared(const float *plane, int64_t width, int64_t height, int64_t levels, float *storage,
                             PlaneNoiseShared &shared, GrowingMemoryStack &stack) {
  checkLevelsAndSize(levels, width, height);
  SharedPreparation(plane, width, height, levels, storage, shared, stack).run();
}

namespace {

/// Prepares the plane's shared record in a block of `stack`, hands it to `use` and pops the block.
template <class Use>
void withSharedRecord(const float *plane, int64_t width, int64_t height, int64_t levels, GrowingMemoryStack &stack,
                      Use use) {
  // The sizes are checked inside this call, before anything is allocated from them.
  const int64_t floats = planeNoiseSharedFloats(width, height, levels);
  MemStackFrame frame(&stack);
  FramePopGuard<MemStackFrame> guard(frame);
  float *storage = nullptr;
  frame.push(kSharedTag, {{&storage, uint64_t(floats) * sizeof(float)}});
  PlaneNoiseShared shared;
  preparePlaneNoiseShared(plane, width, height, levels, storage, shared, stack);
  // `use` runs while the block is still held and may push its own frames above it. Pointers from
  // the record must not be kept after it returns.
  use(shared);
}

} // namespace

void measurePlaneNoise(const float *plane, int64_t width, int64_t height, NoiseParameters &out, int64_t levels,
                       int64_t setArg, GrowingMemoryStack &stack) {
  checkLevelsAndSize(levels, width, height);
  // -1 stands for all sets and is valid here, unlike in measurePlaneNoisePart, where a part names
  // exactly one set.
  if (setArg < -1 || setArg >= NoiseParameters::kSetCount)
    fatalAssertion("Noise measurement direction set out of range!", kBadSetId, 0);
  withSharedRecord(plane, width, height, levels, stack, [&](const PlaneNoiseShared &shared) {
    PlaneMeasurement(shared, out, setArg, stack).run();
    markNonFiniteUnmeasured(out);
  });
}

void measurePlaneLevelStatistics(const float *plane, int64_t width, int64_t height, NoiseParameters &out,
                                 int64_t levels, GrowingMemoryStack &stack) {
  withSharedRecord(plane, width, height, levels, stack, [&](const PlaneNoiseShared &shared) {
    out.clear();
    std::copy(shared.levelValues, shared.levelValues + kLevelStatisticsCount, out.values);
    markNonFiniteUnmeasured(out);
  });
}

// Lists the independent pieces of work of one set, or of all sets when setArg is negative,
// heaviest first, so that workers taking them in order do not end on a long one. The order has no
// effect on the values.
int planeNoiseParts(int64_t setArg, PlaneNoisePart parts[kMaxPlaneNoiseParts]) {
  int count = 0;
  const int first = int(std::max<int64_t>(setArg, 0));
  const int last = setArg < 0 ? NoiseParameters::kSetCount - 1 : int(setArg);
  for (int set = first; set <= last; ++set)
    for (int scale = kScaleA; scale <= kScaleC; ++scale) {
      if (directionSets[set].scales[scale].radius == 0)
        continue;
      parts[count++] = {set, scale, 0};
      // A set with block matching lists scale C twice: piece 0 for the amplitudes and the coarser
      // levels, the second piece for the matching at level 0.
      if (scale == kScaleC && directionSets[set].sadMeasure)
        parts[count++] = {set, scale, PlaneNoisePart::kLevel0Statistics};
    }
  // Work grows with the directions; the refined residuals of scale A weigh more than a scale without
  // them, and each block-matching piece more than either, level 0's the most (about 4 : 2.5 : 0.9
  // for scale A of set 4). Ties keep the sets' order.
  const auto weight = [](const PlaneNoisePart &p) {
    const DirectionSet &d = directionSets[p.set];
    // With 8 directions the weights are 40 for the level-0 piece, 32 for the rest of that scale C,
    // 16 for scale A and 8 for a plain scale.
    int extra = p.scale == kScaleA ? 2 : 1;
    if (p.scale == kScaleC && d.sadMeasure)
      extra = p.piece == PlaneNoisePart::kLevel0Statistics ? 5 : 4;
    return int64_t(d.directionCount) * extra;
  };
  std::stable_sort(parts, parts + count,
                   [&](const PlaneNoisePart &a, const PlaneNoisePart &b) { return weight(a) > weight(b); });
  return count;
}

void measurePlaneNoisePart(const PlaneNoiseShared &shared, NoiseParameters &out, PlaneNoisePart part,
                           GrowingMemoryStack &stack) {
  checkLevelsAndSize(shared.levels, shared.width, shared.height);
  if (part.set < 0 || part.set >= NoiseParameters::kSetCount || part.scale < kScaleA || part.scale > kScaleC)
    fatalAssertion("Noise measurement direction set out of range!", kBadSetId, 0);
  const bool pieced = part.scale == kScaleC && directionSets[part.set].sadMeasure;
  // Only scale C of a set with block matching is split, so a nonzero piece anywhere else is a
  // fatal assertion.
  if (part.piece < 0 || part.piece > PlaneNoisePart::kLevel0Statistics || (part.piece != 0 && !pieced))
    fatalAssertion("Noise measurement direction set out of range!", kBadSetId, 0);
  PlaneMeasurement(shared, out, part.set, stack, part.scale, part.piece).run();
  markNonFiniteUnmeasured(out);
}

// Prepares the shared record for this one part. With several parts of the same plane, the other
// overload avoids repeating that work.
void measurePlaneNoisePart(const float *plane, int64_t width, int64_t height, NoiseParameters &out, int64_t levels,
                           PlaneNoisePart part, GrowingMemoryStack &stack) {
  withSharedRecord(plane, width, height, levels, stack,
                   [&](const PlaneNoiseShared &shared) { measurePlaneNoisePart(shared, out, part, stack); });
}

// Copies only the entries this part owns, so parts can be merged in any order. `out` is not
// cleared here: entries that no merged part owns keep what they held.
void mergePlaneNoisePart(const NoiseParameters &measured, PlaneNoisePart part, NoiseParameters &out) {
  const auto copy = [&](int first, int count) {
    std::copy(measured.values + first, measured.values + first + count, out.values + first);
  };
  const int levels = NoiseParameters::kLevelCount;
  const int directions = levels * NoiseParameters::kDirectionCount;
  const int s = part.set;
  const SADMeasurements &from = measured.sad;
  SADMeasurements &to = out.sad;
  const auto copyRatios = [&](int si, int firstLevel, int lastLevel) {
    // The two matching scales are stored under their own scaleIndex, not under their position in
    // the parameter table.
    const int64_t idx = sadScaleParameters[si].scaleIndex;
    for (int l = firstLevel; l <= lastLevel; ++l) {
      to.ratioMedians[idx][l] = from.ratioMedians[idx][l];
      to.ratioUpperQuantiles[idx][l] = from.ratioUpperQuantiles[idx][l];
    }
  };
  const auto copyPatterns = [&](int firstLevel, int lastLevel) {
    for (int l = firstLevel; l <= lastLevel; ++l) {
      std::memcpy(to.patternStrengths[l], from.patternStrengths[l], sizeof to.patternStrengths[l]);
      std::memcpy(to.patternOffsets[l], from.patternOffsets[l], sizeof to.patternOffsets[l]);
    }
  };
  // This piece never received the level statistics, so it must return before the copy below, which
  // would replace the measured ones with cleared values.
  if (part.piece == PlaneNoisePart::kLevel0Statistics) {
    copyPatterns(0, 0);
    copyRatios(0, 0, 0);
    copyRatios(1, 0, 0);
    return;
  }
  // The entries ahead of the residual noise are the same in every part with piece 0, since all
  // start from the shared record; copying them again changes nothing.
  copy(0, NoiseParameters::residualNoiseIndex(0, 0));
  if (part.scale == kScaleA) {
    // Each copy is one block, which relies on the levels of a set, and the directions within a
    // level, lying next to each other in `values`.
    copy(NoiseParameters::residualNoiseIndex(s, 0), levels);
    copy(NoiseParameters::directionNoiseAIndex(s, 0, 0), directions);
    copy(NoiseParameters::smoothingResidualNoiseIndex(s, 0), levels);
  } else if (part.scale == kScaleB) {
    copy(NoiseParameters::directionNoiseBIndex(s, 0, 0), directions);
  } else {
    copy(NoiseParameters::directionNoiseCIndex(s, 0, 0), directions);
    if (directionSets[s].sadMeasure) {
      // Starts at level 1 because level 0 comes from the other piece; copying it here would
      // overwrite that piece's result with unmeasured values.
      copyPatterns(1, levels - 1);
      copyRatios(0, 1, levels - 1);
      copyRatios(1, 1, levels - 1);
    }
  }
}
