// Builds the block-matching filter's constant tables once per process.
#include "engine/filter/SADFilterTables.h"

#include "engine/filter/BlockKernels.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"

#include <cmath>

namespace {

// Fills three sets of read-only tables: two for the block scales and one for the pattern set,
// which has no sectors. A set starts with two lists of offsets in a ring around the block, then
// gets a tent-shaped weight kernel and a constant plane. Where sectors are wanted, the offsets of
// list 1 are finally grouped by direction, as indices into that list, so the list must be complete
// first. The constructor builds the sets in turn and frees what it has if one fails; readers reach
// the result through one accessor.
constexpr uint64_t kTagList1 = 0x2446598; // also the sector sizes
constexpr uint64_t kTagList2 = 0x2446599;
constexpr uint64_t kTagTentKernel = 0x2536586;
constexpr uint64_t kTagConstantPlane = 0x2536587;
constexpr uint64_t kTagSectorTable = 0x2446591;
// ID1 of the assertion when a sector row would overflow (never for the built-in tables).
constexpr uint64_t kSectorOverflowId = 0x5C7109E2;
constexpr uint64_t kListOverflowId = 0x5C7109E3;

constexpr double kPi = 3.14159265358979323846;

/// The arguments of one table set.
struct TableArguments {
  // Offsets nearer than this are left out: 1 drops just (0, 0), 2 drops the nine with a squared
  // distance below 4.
  int64_t innerRadius;
  int64_t radius1;
  int64_t radius2;
  int64_t sectorCount; ///< 0: no sectors
  // Also files an offset under the sector beside its own, and makes the strips twice as wide.
  bool spill;
  float constantValue;
  int64_t kernelSize;
  int64_t capacity;
};

constexpr TableArguments kScale1Arguments{1, 8, 8, 8, true, 16.0f, 16, 896};
constexpr TableArguments kScale2Arguments{2, 16, 16, 16, true, 32.0f, 32, 896};
constexpr TableArguments kPatternArguments{4, 24, 24, 0, false, 24.0f, 32, 1856};

// Doubles from 1, so 40 gives 64, 64 stays 64, and zero or less gives 1.
int64_t powerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n)
    p *= 2;
  return p;
}

// Offsets with ri^2 <= dx^2 + dy^2 <= r + r^2, dy outer and dx inner; returns the count.
int64_t buildOffsetList(int32_t *dx, int32_t *dy, int64_t capacity, int64_t innerRadius, int64_t r) {
  int64_t count = 0;
  for (int64_t y = -r; y <= r; ++y)
    for (int64_t x = -r; x <= r; ++x) {
      const int64_t d2 = x * x + y * y;
      // The outer bound amounts to a distance below r + 0.5: for r = 8 it is 72, so (8, 2) with 68
      // is in and (8, 3) with 73 is out.
      if (d2 < innerRadius * innerRadius || d2 > r + r * r)
        continue;
      if (count >= capacity)
        fatalAssertion("SAD offset list overflow", kListOverflowId, kStaticSADFilterStatics.id);
      dx[count] = int32_t(x);
      dy[count] = int32_t(y);
      ++count;
    }
  return count;
}

int64_t indexOf(const SADScaleTables &t, int32_t dx, int32_t dy) {
  for (int64_t i = 0; i < t.count1; ++i)
    if (t.dx1[i] == dx && t.dy1[i] == dy)
      return i;
  return -1;
}

// Ignores an index of -1 from indexOf and one the row already holds. buildSectors relies on this,
// since it offers the same offset through its angle, the spill, the strips and its opposite.
void addToSector(SADScaleTables &t, int64_t sector, int64_t index) {
  if (index < 0)
    return;
  int32_t *row = t.sectorTable + sector * kSectorRowEntries;
  int32_t &size = t.sectorSizes[sector];
  for (int32_t k = 0; k < size; ++k)
    if (row[k] == index)
      return;
  if (size >= kSectorRowEntries)
    fatalAssertion("SAD sector overflow", kSectorOverflowId, kStaticSADFilterStatics.id);
  row[size++] = int32_t(index);
}

void buildSectors(SADScaleTables &t, bool spill) {
  const int64_t s = t.sectorCount;
  const double j = kPi / double(s);
  t.sectorTable = static_cast<int32_t *>(Malloc(uint64_t(s * kSectorRowEntries) * 4, kTagSectorTable));
  t.sectorSizes = static_cast<int32_t *>(Malloc(uint64_t(s) * 4, kTagList1));
  for (int64_t k = 0; k < s; ++k)
    t.sectorSizes[k] = 0;
  const double y = spill ? double(t.stripRadius) : double(t.stripRadius) * 0.5;
  int64_t largest = 0;
  for (int64_t o = 0; o < t.count1; ++o) {
    const double px = t.dx1[o];
    const double py = t.dy1[o];
    // A direction and its opposite count as one, so angles fold into [0, pi). The half-sector
    // shift centres sector 0 on the x axis. For (-1, 0) the sum is 2 pi + j / 2, which takes both
    // subtractions to reach j / 2, sector 0, the same as (1, 0).
    double m = std::atan2(py, px) + j / 2 + kPi;
    if (m >= kPi)
      m -= kPi;
    if (m >= kPi)
      m -= kPi;
    const int64_t n = int64_t(m / j);
    const int64_t u = indexOf(t, -t.dx1[o], -t.dy1[o]);
    addToSector(t, n, o);
    addToSector(t, n, u);
    if (spill) {
      // The sector's centre angle decides which neighbour also gets the offset; one exactly on it
      // goes to both. The modulo wraps the ends: with 8 sectors, the one before 0 is 7.
      const double z = (double(n) + 0.5) * j;
      if (m >= z) {
        addToSector(t, (n + 1) % s, o);
        addToSector(t, (n + 1) % s, u);
      }
      if (m <= z) {
        addToSector(t, (n - 1 + s) % s, o);
        addToSector(t, (n - 1 + s) % s, u);
      }
    }
    // Strips: offsets between the two lines through A and B parallel to the sector's centre line.
    for (int64_t v = 0; v < s; ++v) {
      // A and B lie on the circle of radius y at the sector's two edge angles. The cross products
      // c1 and c2 tell on which side of each line the offset lies, so opposite signs or a zero put
      // it in the strip. For sector 0 of scale 1 the half width is 8 sin(pi / 16), about 1.56,
      // which admits dy from -1 to 1 at any dx.
      const double ax = y * std::cos((double(v) - 0.5) * j);
      const double ay = y * std::sin((double(v) - 0.5) * j);
      const double bx = y * std::cos((double(v) + 0.5) * j);
      const double by = y * std::sin((double(v) + 0.5) * j);
      const double ddx = -(ax + bx);
      const double ddy = -(ay + by);
      const double c1 = ddx * (py - ay) - ddy * (px - ax);
      const double c2 = ddx * (py - by) - ddy * (px - bx);
      if (c1 * c2 <= 0) {
        addToSector(t, v, o);
        addToSector(t, v, u);
      }
    }
    if (t.sectorSizes[n] > largest)
      largest = t.sectorSizes[n];
  }
  t.maxSectorSize = largest;
  t.maxSectorSize32 = (largest + 31) / 32 * 32;
  t.maxSectorSizePow2 = powerOfTwoAtLeast(largest);
}

void buildTables(SADScaleTables &t, const TableArguments &a) {
  t.capacity = a.capacity;
  t.radius1 = a.radius1;
  t.radius2 = a.radius2;
  t.kernelSize = a.kernelSize;
  t.sectorCount = a.sectorCount;
  t.stripRadius = a.radius1;
  // Eight bytes per entry hold two 32-bit arrays, dx and then dy, so dy1 and dy2 point into these
  // blocks and must not be freed themselves.
  t.offsetBuffer1 = Malloc(uint64_t(a.capacity) * 8, kTagList1);
  t.offsetBuffer2 = Malloc(uint64_t(a.capacity) * 8, kTagList2);
  t.dx1 = static_cast<int32_t *>(t.offsetBuffer1);
  t.dy1 = t.dx1 + a.capacity;
  t.dx2 = static_cast<int32_t *>(t.offsetBuffer2);
  t.dy2 = t.dx2 + a.capacity;
  t.count1 = buildOffsetList(t.dx1, t.dy1, a.capacity, a.innerRadius, a.radius1);
  t.count2 = buildOffsetList(t.dx2, t.dy2, a.capacity, a.innerRadius, a.radius2);
  t.listSizePow2 = powerOfTwoAtLeast(t.count1 > t.count2 ? t.count1 : t.count2);

  const int64_t k = a.kernelSize;
  const int64_t u = k / 2;
  // The weight at the centre, so the tent peaks at 1. For k = 16, u is 8 and v is 64: entry (8, 8)
  // gives 64 / 64, and row 0 and column 0 are zero. Copies laid k / 2 apart on both axes add up to
  // 1.
  const float v = float((k * u) / 2);
  t.tentKernel = static_cast<float *>(Malloc(uint64_t(k * k) * 4, kTagTentKernel));
  t.constantPlane = static_cast<float *>(Malloc(uint64_t(k * k) * 4, kTagConstantPlane));
  for (int64_t i = 0; i < k; ++i)
    for (int64_t jj = 0; jj < k; ++jj) {
      const int64_t wi = u - (i > u ? i - u : u - i);
      const int64_t wj = u - (jj > u ? jj - u : u - jj);
      t.tentKernel[i * k + jj] = float(wi * wj) / v;
      t.constantPlane[i * k + jj] = a.constantValue;
    }
  if (a.sectorCount > 0)
    buildSectors(t, a.spill);
}

void freeIfSet(void *&block) {
  if (block != nullptr)
    Free(block);
  block = nullptr;
}

// Sector sizes, sector table, lists, kernel, constant plane.
void releaseTables(SADScaleTables &t) {
  // The array holds copies of the pointers, so freeIfSet clears just the copies. The reset at the
  // end clears the members, which makes a second release harmless.
  void *blocks[] = {t.sectorSizes, t.sectorTable, t.offsetBuffer1, t.offsetBuffer2, t.tentKernel, t.constantPlane};
  for (void *&b : blocks)
    freeIfSet(b);
  t = SADScaleTables{};
}

// Gives SAD16 the exact signature of SADKernelFn, so that its address fits the settings table.
uint32_t sad16Wide(const uint8_t *a, const uint8_t *b, int64_t stride) {
  return SAD16(a, b, stride);
}

void copyTile8Kernel(const void *src, int64_t srcStride, void *dst, int64_t dstStride) {
  copyTile8(src, srcStride, dst, dstStride);
}

void copyTile16Kernel(const void *src, int64_t srcStride, void *dst, int64_t dstStride) {
  copyTile16(src, srcStride, dst, dstStride);
}

ZIStatic<SADFilterStatics> g_sadFilterStatics(kStaticSADFilterStatics);

} // namespace

// scaleTables points into this very object, so a copy would refer to the original's sets.
SADFilterStatics::SADFilterStatics() : scaleTables{&scale1, &scale2} {
  try {
    buildTables(scale1, kScale1Arguments);
    buildTables(scale2, kScale2Arguments);
    buildTables(pattern, kPatternArguments);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the blocks are freed
    // here. Sets not yet started hold null pointers and pass through unharmed.
    releaseTables(pattern);
    releaseTables(scale2);
    releaseTables(scale1);
    throw;
  }
}

SADFilterStatics::~SADFilterStatics() {
  releaseTables(pattern);
  releaseTables(scale2);
  releaseTables(scale1);
}

const SADFilterStatics &sadFilterStatics() {
  return *g_sadFilterStatics.get();
}

// Initialised by position, in the field order of SADScaleParameters. Search radii, block size and
// sector count repeat the values in kScale1Arguments and kScale2Arguments, so change them
// together. The tile copier works on half the block size.
const SADScaleParameters sadScaleParameters[2] = {
    {1, 16, 16, 64, 8, 8, 16, &sad16Wide, &accumulateWeightedBlock16, &copyTile8Kernel, 8, 0.5f, 0.85f,
     {1, 1, 1, 0, 0}, {5, 3.5f, 3.5f, 0, 0}, 3, 2.0f, 4, 8, 0.4f, 0},
    {1, 32, 32, 128, 16, 16, 32, &SAD32, &accumulateWeightedBlock32, &copyTile16Kernel, 16, 0.5f, 0.85f,
     {1, 1, 1, 0, 0}, {5, 3.5f, 3.5f, 0, 0}, 3, 2.0f, 4, 8, 0.4f, 1},
};
