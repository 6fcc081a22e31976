// Planes with a mirrored margin on every side and aligned rows, for the neighbourhood filters.
#include "engine/foundation/PaddedPlane.h"

#include "engine/foundation/SampleRows.h"

#include <cassert>

namespace {

// The mask works only when `alignment` is a power of two: 70 rounded to 32 is 101 with its low
// five bits cleared, 96.
int64_t roundUp(int64_t value, int64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// `y` may be negative, because `data` points at pixel (0, 0) and the upper margin rows lie before
// it.
uint8_t *rowAddress(const PaddedPlane &plane, int64_t y) {
  return plane.data + y * plane.stride;
}

// Also visits the m margin rows above and below, so mirrorPlaneRows must have filled them first or
// the corners copy stale data. `Sample` only sets the width of the move, so float samples travel
// as unchanged 32-bit patterns. With width 5 and m = 2, columns 5 and 6 take columns 3 and 2.
template <typename Sample> void mirrorColumns(const PaddedPlane &plane, int64_t m) {
  const int64_t last = plane.width - 1;
  for (int64_t y = -m; y < plane.height + m; ++y) {
    Sample *row = reinterpret_cast<Sample *>(rowAddress(plane, y));
    for (int64_t k = 1; k <= m; ++k)
      row[-k] = row[k];
  }
  for (int64_t y = -m; y < plane.height + m; ++y) {
    Sample *row = reinterpret_cast<Sample *>(rowAddress(plane, y));
    for (int64_t k = 1; k <= m; ++k)
      row[last + k] = row[last - k];
  }
}

} // namespace

void initPaddedPlane(PaddedPlane &plane, int64_t width, int64_t height, int64_t margin, int64_t elementSize,
                     int alignLog2) {
  plane.alignment = int64_t{1} << alignLog2;
  plane.width = width;
  plane.height = height;
  plane.margin = margin;
  plane.elementSize = elementSize;
  plane.stride = roundUp((width + 2 * margin) * elementSize, plane.alignment);
  plane.rowBytes = width * elementSize;
  // The extra `alignment` bytes leave room for setPaddedPlaneBuffer, which moves the pixels up by
  // less than one alignment step.
  plane.bufferSize = (height + 2 * margin) * plane.stride + plane.alignment;
  plane.buffer = nullptr;
  plane.data = nullptr;
}

// The struct assignment also copies the pointers, which are nulled so that two planes never share
// one buffer by accident.
void copyPaddedPlane(PaddedPlane &dst, const PaddedPlane &src) {
  dst = src;
  dst.buffer = nullptr;
  dst.data = nullptr;
}

void setPaddedPlaneBuffer(PaddedPlane &plane, void *buffer) {
  plane.buffer = static_cast<uint8_t *>(buffer);
  // Width 100, margin 8, 4-byte samples and alignment 64 give a stride of 512. The margins then
  // need 8 × 512 + 32 = 4128 bytes, rounded up to 4160. As the stride is a multiple of the
  // alignment too, aligning row 0 aligns every row.
  plane.data = plane.buffer + roundUp(plane.margin * plane.stride + plane.margin * plane.elementSize, plane.alignment);
}

void clearPaddedPlane(PaddedPlane &plane) {
  const int64_t alignment = plane.alignment;
  plane = PaddedPlane{};
  plane.alignment = alignment;
}

// Writes pixels only; the margins keep their old contents until the mirror functions run again.
void importPlaneRows(const PaddedPlane &plane, const void *src) {
  const uint8_t *from = static_cast<const uint8_t *>(src);
  for (int64_t y = 0; y < plane.height; ++y)
    copyBytes(rowAddress(plane, y), from + y * plane.rowBytes, plane.rowBytes);
}

void exportPlaneRows(const PaddedPlane &plane, void *dst) {
  uint8_t *to = static_cast<uint8_t *>(dst);
  for (int64_t y = 0; y < plane.height; ++y)
    copyBytes(to + y * plane.rowBytes, rowAddress(plane, y), plane.rowBytes);
}

void mirrorPlaneRows(const PaddedPlane &plane, int64_t m) {
  if (m <= 0)
    return;
  // With m < height every source row is a pixel row, not a margin row still being filled. For
  // height 3 the largest m is 2: row -2 takes row 2 and row 4 takes row 0.
  assert(m <= plane.margin && m < plane.height);
  const int64_t last = plane.height - 1;
  for (int64_t k = 1; k <= m; ++k) {
    copyBytes(rowAddress(plane, -k), rowAddress(plane, k), plane.rowBytes);
    copyBytes(rowAddress(plane, last + k), rowAddress(plane, last - k), plane.rowBytes);
  }
}

void mirrorPlaneColumns(const PaddedPlane &plane, int64_t m) {
  if (m <= 0)
    return;
  assert(m <= plane.margin && m < plane.width);
  switch (plane.elementSize) {
  case 1:
    mirrorColumns<uint8_t>(plane, m);
    break;
  case 2:
    mirrorColumns<uint16_t>(plane, m);
    break;
  case 4:
    mirrorColumns<uint32_t>(plane, m);
    break;
  default:
    break; // wider elements get their margin rows only
  }
}

void mirrorPlaneBorders(const PaddedPlane &plane, int64_t m) {
  mirrorPlaneRows(plane, m);
  mirrorPlaneColumns(plane, m);
}
