// The area-analysis record, the level uniformity of a sample area and the uniform-area search.
#include "engine/filter/AreaUniformity.h"

#include "engine/filter/NoiseMeasurementDetail.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/filter/RowKernels.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/MemStackFrame.h"

#include <algorithm>
#include <cmath>
#include <memory>

using noisemeasure::boxRowsColumns;
using noisemeasure::RowColumnLines;

// Two analyses of a float plane, plus a constants record built on first use. measureAreaUniformity
// walks down a pyramid: at each level it takes the detail that the next coarser level cannot hold,
// turns it into a local RMS and passes that on for the statistics in `out`.
// findUniformAreaCandidates prepares one plane of local deviations and one of local means, then
// repeatedly picks the smallest deviation left. Its deviation plane doubles as the exclusion map,
// since samples that may not be picked again are overwritten with a large value. Scratch memory
// belongs to the single call.
const int64_t areaWindowTable[5][5] = {
    {96, 96, 96, 96, 96}, {96, 96, 96, 96, 96}, {96, 96, 96, 96, 128}, {96, 96, 96, 96, 128}, {96, 128, 160, 160, 160},
};
const int64_t areaBorderTable[5][5] = {
    {1, 2, 4, 8, 16}, {2, 4, 8, 16, 32}, {4, 8, 16, 32, 64}, {6, 12, 24, 48, 96}, {32, 64, 128, 128, 128},
};

const AreaAnalysisParameters &areaAnalysisParameters() {
  static const AreaAnalysisParameters parameters = [] {
    AreaAnalysisParameters p{};
    p.directionSet = 3;
    p.levels = 2;
    // Set and level count must be assigned before these lookups. Levels count from 1 but columns
    // from 0: set 3 with 2 levels reads row 3, column 1, giving window 96 and border 12.
    p.window = areaWindowTable[p.directionSet][p.levels - 1];
    p.border = areaBorderTable[p.directionSet][p.levels - 1];
    p.searchParameterA = 16;
    p.searchParameterB = 0.33f;
    p.structureRatioLow = 0.8f;
    p.structureRatioHigh = 1.2f;
    p.residualRatioLow = 1.1f;
    p.residualRatioHigh = 1.5f;
    p.unreadValue = 0.0f;
    p.searchParameterC = 8;
    return p;
  }();
  return parameters;
}

namespace {

constexpr uint64_t kUniformityTag = 0x6A12BD03;
constexpr uint64_t kBackgroundTag = 0xF94C9A84;
constexpr uint64_t kDeviationTag = 0xD4135C85;
constexpr uint64_t kMeanTag = 0x82CB1386;
constexpr uint64_t kCounterTag = 0x802F9287;
constexpr uint64_t kBadSizeId = 0x6A12BD04;
constexpr uint64_t kBadCandidatesId = 0x802F9288;
constexpr float kHalfPi = 1.5707964f;
// A sample's deviation once it may no longer become a candidate.
constexpr float kExcluded = 10000.0f;
// Brightness bins cover 0 ... 256 on the 8-bit scale.
constexpr double kBrightnessRange = 256.0;

// Blocks obtained from Malloc have to go back through Free, not delete[]. No element destructors
// run, so T must be a plain type such as float or int64_t.
struct FreeDeleter {
  void operator()(void *block) const { Free(block); }
};
template <class T> using EngineBlock = std::unique_ptr<T[], FreeDeleter>;

template <class T> EngineBlock<T> allocate(int64_t count, uint64_t tag) {
  // A count below 1 still requests one element. The elements are not initialised here, so each
  // user fills its block before reading it.
  return EngineBlock<T>(static_cast<T *>(Malloc(uint64_t(std::max<int64_t>(count, 1)) * sizeof(T), tag)));
}

// The candidate bin of a local mean; non-finite means fall in the end bins.
int64_t brightnessBin(float mean, int64_t bins) {
  const double b = double(mean) * double(bins) / kBrightnessRange;
  // The negated test also catches NaN, which a plain `b < 0.0` would let through to the integer
  // cast, where the result is undefined. With 8 bins a mean of 100 gives 3.125 and so bin 3.
  if (!(b >= 0.0))
    return 0;
  if (b >= double(bins - 1))
    return bins - 1;
  return int64_t(b);
}

} // namespace

void measureAreaUniformity(const float *plane, int64_t width, int64_t height, NoiseParameters &out) {
  if (width < 1 || height < 1)
    fatalAssertion("Area uniformity plane empty!", kBadSizeId, 0);
  GrowingMemoryStack stack;
  MemStackFrame frame(&stack);
  FramePopGuard<MemStackFrame> guard(frame);
  const uint64_t planeBytes = uint64_t(width * height) * sizeof(float);
  float *b0 = nullptr, *b1 = nullptr, *b2 = nullptr, *b3 = nullptr;
  DirectionalLines *lines = nullptr;
  // Every plane has the size of the full input, so the same four buffers serve all the smaller
  // levels too.
  frame.push(kUniformityTag, {{&b0, planeBytes}, {&b1, planeBytes}, {&b2, planeBytes}, {&b3, planeBytes},
                              {&lines, 2 * sizeof(DirectionalLines)}});
  lines = noisemeasure::makeLineRecords(lines, 2);
  const RowColumnLines rc{&lines[0], &lines[1]};

  out.clear();
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  const float *level = plane;
  float *next = b3;
  float *spare = b0; // becomes the next level's "next" buffer
  for (int l = 0; l < 5; ++l) {
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    const int64_t n = w * h;
    const MeasureRegion region = innerRegion(w, h, 2, 4);
    // Leaving here at level 0 keeps `out` as clear() left it; leaving later keeps the levels
    // already measured.
    if (region.reduced || w < 3 || h < 3)
      break;
    // The line records depend on the plane size, so they are set up again for each level: angle 0
    // for rows, a right angle for columns.
    lines[0].init(w, h, 0.0f);
    lines[1].init(w, h, kHalfPi);
    boxRowsColumns(rc, level, b2, b1, 1, false);
    downsamplePlane2x(b2, next, w, h);
    upsamplePlane2x(next, b1, layout.width[l + 1], layout.height[l + 1], layout.oddWidth[l] != 0,
                    layout.oddHeight[l] != 0);
    // `level` is needed again here, after `next` has been written, so the two must be different
    // buffers. What remains in b1 is the detail lost by smoothing, halving and enlarging the
    // level.
    subtractRows(level, b1, b1, n);
    squareRow(b1, b2, n);
    boxRowsColumns(rc, b2, b2, b1, 1, true);
    sqrtAbsRow(b2, b2, n);
    measureLevelStatistics(b2, w, region, b1, b2, out, l);
    level = next;
    // b3 and b0 alternate: level 1 is written to b3, level 2 to b0 and level 3 to b3 again. The
    // level being read is therefore not the one being written.
    std::swap(next, spare);
  }
}

void findUniformAreaCandidates(const float *plane, int64_t width, int64_t height, int64_t rx, int64_t ry, int64_t r0,
                               int64_t bins, int64_t perBin, int64_t *xs, int64_t *ys, float *means,
                               float *deviations) {
  if (bins < 1 || perBin < 1)
    fatalAssertion("Uniform-area candidate count out of range!", kBadCandidatesId, 0);
  if (width < 1 || height < 1 || rx < 0 || ry < 0 || r0 < 0)
    fatalAssertion("Uniform-area search plane or window invalid!", kBadCandidatesId, 1);
  const int64_t n = width * height;
  EngineBlock<float> work = allocate<float>(n, kBackgroundTag);
  EngineBlock<float> deviation = allocate<float>(n, kDeviationTag);
  EngineBlock<float> mean = allocate<float>(n, kMeanTag);
  EngineBlock<int64_t> counters = allocate<int64_t>(bins, kCounterTag);
  DirectionalLines rows(width, height, 0.0f);
  DirectionalLines columns(width, height, kHalfPi);
  float *t = work.get();
  float *v = deviation.get();
  float *m = mean.get();

  // Background-free detail D = plane - box(r0), into m.
  boxFilterAlongLines(rows, plane, t, r0, false);
  boxFilterAlongLines(columns, t, m, r0, false);
  // m holds the detail only for now; the deviation plane must be finished from it before the
  // window means overwrite it below.
  subtractRows(plane, m, m, n);
  // V = sqrt(window box of (3 x 3 box of D)^2).
  boxFilterAlongLines(rows, m, t, 1, true);
  boxFilterAlongLines(columns, t, v, 1, true);
  squareRow(v, v, n);
  boxFilterAlongLines(rows, v, t, rx, true);
  boxFilterAlongLines(columns, t, v, ry, true);
  // The absolute value keeps the root real should a smoothed square come out slightly below zero.
  for (int64_t i = 0; i < n; ++i)
    v[i] = std::sqrt(std::fabs(v[i]));
  // M = window mean of the plane.
  boxFilterAlongLines(rows, plane, t, rx, false);
  boxFilterAlongLines(columns, t, m, ry, false);

  std::fill(counters.get(), counters.get() + bins, int64_t(0));
  const int64_t capacity = bins * perBin;
  int64_t k = 0;
  // Each round scans the whole interior again, so the cost grows with the slots filled times the
  // plane size. A round excludes at least the sample it picked, so none is picked twice.
  for (; k < capacity; ++k) {
    // Last interior row upwards, right to left; only a strictly smaller value replaces.
    float best = kExcluded;
    int64_t bx = -1, by = -1;
    // Only centres whose whole window lies in the plane are visited. If the window is larger than
    // the plane, nothing is visited and all slots end up as -1. Among equal deviations the lowest
    // row wins, and in that row the rightmost sample.
    for (int64_t y = height - 1 - ry; y >= ry; --y) {
      const float *row = v + y * width;
      for (int64_t x = width - 1 - rx; x >= rx; --x)
        if (row[x] < best) {
          best = row[x];
          bx = x;
          by = y;
        }
    }
    // Nothing below kExcluded is left. Samples whose own deviation reaches 10000 or is NaN cannot
    // win the comparison either.
    if (bx < 0)
      break;
    xs[k] = bx;
    ys[k] = by;
    deviations[k] = best;
    means[k] = m[by * width + bx];
    // This bars centres, not whole windows. With rx = 2 a pick at x = 10 blocks x = 8 to 12 in its
    // rows; x = 13 stays possible, although its window shares columns 11 and 12 with the first.
    for (int64_t y = std::max<int64_t>(by - ry, 0); y <= std::min(by + ry, height - 1); ++y)
      std::fill(v + y * width + std::max<int64_t>(bx - rx, 0), v + y * width + std::min(bx + rx, width - 1) + 1,
                kExcluded);
    const int64_t b = brightnessBin(means[k], bins);
    // The equality makes the sweep run once, at the moment the bin fills. With 8 bins, bin 3
    // covers 96 to 128; as both ends are closed, a mean of exactly 128 is dropped as well, though
    // brightnessBin would put it in bin 4.
    if (++counters[b] == perBin) {
      // Closed bin ends, open below the first bin and above the last.
      const double lo = double(b) * kBrightnessRange / double(bins);
      const double hi = double(b + 1) * kBrightnessRange / double(bins);
      for (int64_t i = 0; i < n; ++i) {
        const double mi = m[i];
        if ((b == 0 || mi >= lo) && (b == bins - 1 || mi <= hi))
          v[i] = kExcluded;
      }
    }
  }
  // Slots are filled from the front, so the first -1 marks the end of the found places.
  for (; k < capacity; ++k) {
    xs[k] = -1;
    ys[k] = -1;
    means[k] = -1.0f;
    deviations[k] = -1.0f;
  }
}
