// The thread record's factory and the launch choices of reductions and the directional pass.
#include "engine/gpu/GPUThreadRecord.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Builds the record of kernel limits that a thread uses on its device, and picks launch parameters
// from it. Back ends install limit sources per API; `createGPUThreadRecord` reads them once, so a
// later change reaches only records created afterwards. `reductionGroupLimit` and
// `classifyDirectionAngle` then choose by the API noted in the record, the second also by a table
// of directions and image sizes. The process-wide settings are atomics, so each can be replaced
// while other threads read it.
std::atomic<const GPUKernelLimitSource *> g_limitSources[2] = {{nullptr}, {nullptr}};
std::atomic<bool> g_byteStores{true};
std::atomic<void (*)(GPUFilterKernelLimits &)> g_filterLimitSources[2] = {{nullptr}, {nullptr}};
std::atomic<void (*)(GPUMotionKernelLimits &)> g_motionLimitSources[2] = {{nullptr}, {nullptr}};
// Zero means no override, so a limit of 0 cannot be tested this way.
std::atomic<uint64_t> g_motionLimitForTesting{0};

constexpr uint64_t kCudaApi = 0;

// The clamps of the record; they bound the work groups of the kernels that read them.
constexpr uint64_t kGroupCap = 256;
constexpr uint64_t kTileWidthCap = 128;
constexpr uint64_t kWideRowCap = 512;
constexpr uint64_t kTileHeight = 16;
constexpr uint64_t kMotionBlockLimit = 700;
constexpr uint64_t kMotionOp19Width = 32;

uint64_t atMost(uint64_t value, uint64_t cap) {
  return std::min(value, cap);
}

// Treats the struct as an array of 64-bit words, so `Limits` may hold nothing but `uint64_t`
// fields; a field of another type would get a wrong start value.
template <class Limits> Limits defaultLimits() {
  Limits limits;
  uint64_t *words = reinterpret_cast<uint64_t *>(&limits);
  std::fill(words, words + sizeof(Limits) / sizeof(uint64_t), kDefaultKernelLimit);
  return limits;
}

// The 14 directions and 45 size points of the launch tables.
constexpr int kSteps[kDirectionCount][2] = {{2, 1}, {1, 1}, {1, 2}, {-1, 2}, {-1, 1}, {-2, 1}, {4, 1},
                                            {4, 3}, {3, 4}, {1, 4}, {-1, 4}, {-3, 4}, {-4, 3}, {-4, 1}};
constexpr int64_t kWidths[9] = {79, 143, 207, 271, 399, 527, 783, 1039, 1551};
// Row i belongs to `kWidths[i]` and holds that width times 1/2, 3/4, 1, 3/2 and 2, rounded down:
// 79 gives 39, 59, 79, 118 and 158.
constexpr int64_t kHeights[9][5] = {
    {39, 59, 79, 118, 158},      {71, 107, 143, 214, 286},     {103, 155, 207, 310, 414},
    {135, 203, 271, 406, 542},   {199, 299, 399, 598, 798},    {263, 395, 527, 790, 1054},
    {391, 587, 783, 1174, 1566}, {519, 779, 1039, 1558, 2078}, {775, 1163, 1551, 2326, 3102}};
constexpr int kHeightsPerWidth = 5;

// A minimum radius of -1 marks an entry without values; `classifyDirectionAngle` answers it with
// mode 0.
constexpr DirectionalLaunchTable generalKernelTable() {
  return uniformDirectionalLaunchTable(DirectionalLaunchEntry{-1, 0, 0});
}
// Only these entries have measured values: on CUDA, (2, 1) and (1, 1) at 79 x 39; on OpenCL,
// (2, 1) at 79 x 39 stays with the general kernel. Every other entry of both tables sends its
// direction to the general kernel until measurements on GPUs give it values.
constexpr DirectionalLaunchTable cudaTable() {
  DirectionalLaunchTable table = generalKernelTable();
  table.entries[0][0] = DirectionalLaunchEntry{16, 256, 8};
  table.entries[1][0] = DirectionalLaunchEntry{8, 64, 8};
  return table;
}
// Indexed by API: 0 CUDA, 1 OpenCL. A replacement for `g_tables` must have the same two entries.
constexpr DirectionalLaunchTable kShippedTables[2] = {cudaTable(), generalKernelTable()};

std::atomic<const DirectionalLaunchTable *> g_tables{kShippedTables};

// In radians. The closest two directions, (4, 3) and (1, 1), are about 0.14 apart, so an angle can
// match only one.
constexpr double kAngleTolerance = 1e-6;
constexpr double kQuarterPi = 0.78539816339744830962;
// Below this pixel count OpenCL also takes the radius-1 diagonal kernels (0x24000).
constexpr int64_t kOpenCLDiagonalPixels = 147456;

} // namespace

// Keeps the pointer, not a copy, so the source must outlive its use by `createGPUThreadRecord`;
// null removes it.
void setGPUKernelLimitSource(int apiIndex, const GPUKernelLimitSource *source) {
  g_limitSources[apiIndex & 1].store(source);
}

void setGPUFilterKernelLimitSource(int apiIndex, void (*filter)(GPUFilterKernelLimits &limits)) {
  g_filterLimitSources[apiIndex & 1].store(filter);
}

void setGPUMotionKernelLimitSource(int apiIndex, void (*motion)(GPUMotionKernelLimits &limits)) {
  g_motionLimitSources[apiIndex & 1].store(motion);
}

void setGPUMotionLimitForTesting(uint64_t limit) {
  g_motionLimitForTesting.store(limit);
}

void setGPUByteStoresForTesting(bool enabled) {
  g_byteStores.store(enabled);
}

// Limits are settled in three layers: the default, then the API's general source, then its
// separate filter and motion sources, which win because they run last. The caller owns the record
// and frees it with `destroyGPUThreadRecord`.
GPUThreadRecord *createGPUThreadRecord(int apiIndex) {
  GPUApi *api = gpuApiTable[apiIndex & 1];
  // An installed back end decides the API type; the caller's index counts only when the table
  // entry is empty.
  const int32_t type = api != nullptr ? api->getApiType() : apiIndex;
  GPUMathKernelLimits m = defaultLimits<GPUMathKernelLimits>();
  GPUFilterKernelLimits f = defaultLimits<GPUFilterKernelLimits>();
  GPUMotionKernelLimits mo = defaultLimits<GPUMotionKernelLimits>();
  if (const GPUKernelLimitSource *source = g_limitSources[type & 1].load()) {
    if (source->math)
      source->math(m);
    if (source->filter)
      source->filter(f);
    if (source->motion)
      source->motion(mo);
  }
  if (void (*filter)(GPUFilterKernelLimits &) = g_filterLimitSources[type & 1].load())
    filter(f);
  if (void (*motion)(GPUMotionKernelLimits &) = g_motionLimitSources[type & 1].load())
    motion(mo);
  const bool cuda = static_cast<uint64_t>(type) == kCudaApi;

  auto *r = new GPUThreadRecord();
  r->apiIndex = type;
  r->wideClearAllowed = 1;
  // The clear, downsample and upsample limits are taken over uncapped, unlike their neighbours: a
  // kernel limit of 1024 stays 1024 here but becomes 256 in `conversionGroupLimit`.
  r->clearGroupLimit = m.clear;
  r->conversionGroupLimit = atMost(m.conversion, kGroupCap);
  r->planeOpGroupLimit = atMost(m.planeOp, kGroupCap);
  r->sevenPlaneGroupLimit = atMost(m.sevenPlane, kGroupCap);
  r->absGroupLimit = atMost(m.abs, kGroupCap);
  r->addGroupLimit = atMost(m.add, kGroupCap);
  r->blendGroupLimit = atMost(m.blend, kGroupCap);
  r->divideGroupLimit = atMost(m.divide, kGroupCap);
  r->mathSpareLimit1 = atMost(m.spare1, kGroupCap);
  r->mathSpareLimit2 = atMost(m.spare2, kGroupCap);
  r->reciprocalGroupLimit = atMost(m.reciprocal, kGroupCap);
  r->scaleOffsetGroupLimit = atMost(m.scaleOffset, kGroupCap);
  r->maxGroupLimit = atMost(m.max, kGroupCap);
  r->multiplyScaleAddGroupLimit = atMost(m.multiplyScaleAdd, kGroupCap);
  r->scaleGroupLimit = atMost(m.scale, kGroupCap);
  r->multiplyGroupLimit = atMost(m.multiply, kGroupCap);
  r->scaledSqrtAbsGroupLimit = atMost(m.scaledSqrtAbs, kGroupCap);
  r->sqrtAbsGroupLimit = atMost(m.sqrtAbs, kGroupCap);
  r->clampGroupLimit = atMost(m.clamp, kGroupCap);
  r->subtractGroupLimit = atMost(m.subtract, kGroupCap);
  r->attenuateGroupLimit = atMost(m.attenuate, kGroupCap);
  r->attenuateSquaredGroupLimit = atMost(m.attenuateSquared, kGroupCap);
  r->squareGroupLimit = atMost(m.square, kGroupCap);
  r->downsampleGroupLimit = m.downsample;
  r->upsampleGroupLimit = m.upsample;
  r->upsampleVariantGroupLimit = m.upsampleVariant;
  r->tileWidth2D = atMost(f.tileWidth2D, kTileWidthCap);
  // Only the tile's width follows the kernel limit; its height is fixed.
  r->tileHeight2D = kTileHeight;
  r->rowGroupLimit = atMost(f.row, kGroupCap);
  r->rowGroupLimitWide = atMost(f.rowWide, kWideRowCap);
  r->directionalGroupLimit = atMost(f.directional, kGroupCap);
  r->apiIndexWide = static_cast<uint64_t>(type);
  r->filterFlag1 = g_byteStores.load() ? 1 : 0;
  r->gatherGroupLimit = atMost(f.gather, kGroupCap);
  r->directionMaxGroupLimit = atMost(f.directionMax, kGroupCap);
  r->preferPreviousGroupLimit = atMost(f.preferPrevious, kGroupCap);
  r->temporalMode = cuda ? 2 : 0;
  r->filterFlag2 = 1;
  r->filterSpareLimit2 = atMost(f.spare2, kGroupCap);
  r->motionLimit = kMotionBlockLimit;
  if (const uint64_t limit = g_motionLimitForTesting.load())
    r->motionLimit = limit;
  r->motionWord0 = mo.word0;
  r->motionWord1 = mo.word1;
  r->motionTileHeight = kTileHeight;
  // Whole-number division: 256 gives 16, and a limit below 16 gives 0.
  r->motionWord2By16 = mo.word2 / 16;
  r->motionOp19Width = kMotionOp19Width;
  r->motionWord19By32 = mo.word19 / 32;
  r->motionGroupLimit = atMost(mo.group, kGroupCap);
  r->cudaVariants = cuda ? 1 : 0;
  r->motionOp22GroupLimit = atMost(mo.op22Group, kGroupCap);
  r->motionOp22Width = cuda ? 32 : 64;
  r->motionOp23GroupLimit = atMost(mo.op23Group, kGroupCap);
  r->motionOp23Width = cuda ? 32 : 64;
  return r;
}

void destroyGPUThreadRecord(GPUThreadRecord *record) {
  delete record;
}

// OpenCL gets 64 for any `n`. On CUDA the step lies just above 65536: that count still gets 32,
// 65537 gets 128.
uint64_t reductionGroupLimit(const GPUThreadRecord &record, uint64_t n) {
  if (static_cast<uint64_t>(record.apiIndex) != kCudaApi)
    return 64;
  return n <= 65536 ? 32 : 128;
}

// `index` is not checked and must be from 0 to `kDirectionCount` - 1.
void directionStep(int index, int &dx, int &dy) {
  dx = kSteps[index][0];
  dy = kSteps[index][1];
}

// Points run through the five heights of one width before the next width: index 7 is row 1, column
// 2, so 143 x 143. The search in `classifyDirectionAngle` relies on this order.
void directionalSizePoint(int index, int64_t &width, int64_t &height) {
  width = kWidths[index / kHeightsPerWidth];
  height = kHeights[index / kHeightsPerWidth][index % kHeightsPerWidth];
}

// The tables are not copied, so they must stay alive until null brings the shipped ones back.
void setDirectionalLaunchTablesForTesting(const DirectionalLaunchTable *tables) {
  g_tables.store(tables != nullptr ? tables : kShippedTables);
}

// Sets `mode` to 0 for the general kernel, 1 for a direction with table values, 2 for the same on
// a diagonal, and 3 or 4 for radius 1 at 45 or 135 degrees. `dx`, `dy` and both parameters are
// written only for modes 1 and 2; otherwise they keep the caller's values.
void classifyDirectionAngle(const GPUThreadRecord &record, int64_t width, int64_t height, int64_t radius, int &mode,
                            int &dx, double angle, int &dy, int64_t &param1, int64_t &param2) {
  const bool at45 = std::fabs(angle - kQuarterPi) < kAngleTolerance;
  const bool at135 = std::fabs(angle - 3 * kQuarterPi) < kAngleTolerance;
  const bool diagonal = at45 || at135;
  // Radius 1 on a diagonal is settled before the tables are consulted. On OpenCL the image must be
  // below the pixel limit: 384 x 383 qualifies, 384 x 384 does not.
  if (radius == 1 && diagonal && (record.apiIndexWide == kCudaApi || width * height < kOpenCLDiagonalPixels)) {
    mode = at45 ? 3 : 4;
    return;
  }

  struct Angles {
    double radians[kDirectionCount];
  };
  // Computed once, on the first call that gets here; later calls and other threads share the
  // result.
  static const Angles kAngles = [] {
    Angles angles{};
    for (int i = 0; i < kDirectionCount; ++i)
      angles.radians[i] = std::atan2(double(kSteps[i][1]), double(kSteps[i][0]));
    return angles;
  }();
  int direction = -1;
  for (int i = 0; i < kDirectionCount && direction < 0; ++i)
    if (std::fabs(angle - kAngles.radians[i]) < kAngleTolerance)
      direction = i;
  if (direction < 0) {
    mode = 0;
    return;
  }

  // Nearest width, scanning from the last point so that the later of equal distances wins.
  int point = kDirectionalSizePoints - 1;
  float best = 0.0f;
  // The five points of a width tie, and only a smaller distance replaces the best, so the scan
  // ends on the last height of the chosen width. The height scan needs that start, since it only
  // goes down. Width 100 is nearer to 79 (21/79) than to 143 (43/143) and gives point 4.
  for (int i = kDirectionalSizePoints - 1; i >= 0; --i) {
    int64_t w = 0, h = 0;
    directionalSizePoint(i, w, h);
    const float distance = std::fabs(float(width - w)) / float(w);
    if (i == kDirectionalSizePoints - 1 || distance < best) {
      best = distance;
      point = i;
    }
  }
  // Nearest height among the points of that width, downward from the point found.
  int64_t chosenWidth = 0, h0 = 0;
  directionalSizePoint(point, chosenWidth, h0);
  best = std::fabs(float(height - h0)) / float(h0);
  // For height 45 at width 79 the distance shrinks from 113/158 at point 4 to 6/39 at point 0, so
  // point 0 is chosen.
  for (int i = point - 1; i >= 0; --i) {
    int64_t w = 0, h = 0;
    directionalSizePoint(i, w, h);
    // Points of one width are adjacent, so the first other width ends the search.
    if (w != chosenWidth)
      break;
    const float distance = std::fabs(float(height - h)) / float(h);
    if (distance < best) {
      best = distance;
      point = i;
    }
  }

  const DirectionalLaunchEntry &entry = g_tables.load()[record.apiIndexWide & 1].entries[direction][point];
  // With a minimum radius of 16, radius 15 still goes to the general kernel and 16 takes the
  // entry's parameters.
  if (entry.minRadius == -1 || radius < entry.minRadius) {
    mode = 0;
    return;
  }
  dx = kSteps[direction][0];
  dy = kSteps[direction][1];
  param1 = entry.param1;
  param2 = entry.param2;
  mode = diagonal ? 2 : 1;
}
