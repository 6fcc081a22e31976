// Tests of padded plane geometry, row import and export, and border mirroring.
#include "engine/foundation/PaddedPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace {

/// A buffer of exactly `bufferSize` bytes on an `alignment` boundary, so ASan catches any write past it.
class PlaneBuffer {
public:
  // The plane must already be initialised, because its alignment and bufferSize are read here.
  // m_alignment is declared before m_block and so is set first, which the allocation relies on.
  // Alignments below 16 are raised to 16: a plane aligned to 2 bytes still gets a block on a
  // 16-byte boundary.
  explicit PlaneBuffer(const PaddedPlane &plane)
      : m_alignment(static_cast<std::align_val_t>(std::max<int64_t>(plane.alignment, 16))),
        m_block(static_cast<uint8_t *>(::operator new(static_cast<size_t>(plane.bufferSize), m_alignment))) {}
  // Memory from the aligned operator new must be released with the same alignment value, which is
  // why it is kept as a member.
  ~PlaneBuffer() { ::operator delete(m_block, m_alignment); }
  // A copy would hold the same pointer, and the second destructor would free the block again.
  PlaneBuffer(const PlaneBuffer &) = delete;
  PlaneBuffer &operator=(const PlaneBuffer &) = delete;
  uint8_t *data() const { return m_block; }

private:
  std::align_val_t m_alignment;
  uint8_t *m_block;
};

// Coordinates may be negative or reach past the width and height, which is how the tests read the
// margin. With stride 64 and 4-byte elements, sample (-1, -1) lies 64 + 4 = 68 bytes before
// plane.data.
int64_t sampleAt(const PaddedPlane &plane, int64_t x, int64_t y) {
  const uint8_t *p = plane.data + y * plane.stride + x * plane.elementSize;
  switch (plane.elementSize) {
  case 1:
    return *p;
  case 2: {
    uint16_t v;
    // memcpy reads the value without requiring an aligned address or breaking the aliasing rules.
    std::memcpy(&v, p, 2);
    return v;
  }
  case 4: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  default: {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // Values with the top bit set turn negative here, so an expected 8-byte pattern has to be cast
    // to int64_t in the same way before comparing.
    return static_cast<int64_t>(v);
  }
  }
}

// Packed rows of value 10 × y + x in elements of `elementSize` bytes.
std::vector<uint8_t> rampRows(int64_t width, int64_t height, int64_t elementSize) {
  std::vector<uint8_t> rows(static_cast<size_t>(width * height * elementSize));
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      const uint64_t v = static_cast<uint64_t>(10 * y + x);
      // Copies the first elementSize bytes of a 64-bit value, which are its low bytes only on a
      // little-endian machine. The value must also fit the element: a 4 × 4 ramp ends at 33, so
      // one byte is enough.
      std::memcpy(&rows[static_cast<size_t>((y * width + x) * elementSize)], &v, static_cast<size_t>(elementSize));
    }
  return rows;
}

} // namespace

TEST(PaddedPlaneTest, GeometryOfInitAndAttach) {
  struct Case {
    int64_t width, height, margin, elementSize;
    int64_t stride, rowBytes, bufferSize, dataOffset;
  };
  // In the first case the stride is (10 + 2 × 3) × 4 = 64, and the buffer holds 5 + 2 × 3 = 11
  // such rows plus 16 bytes, 720. The data offset is 3 rows of 64 plus the 12 bytes of left margin
  // rounded up to 16, 208, which keeps the start of each row aligned.
  const Case cases[] = {
      {10, 5, 3, 4, 64, 40, 720, 208},
      {10, 5, 8, 1, 32, 10, 21 * 32 + 16, 272},
      {7, 3, 0, 2, 16, 14, 3 * 16 + 16, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " margin " << c.margin);
    PaddedPlane plane;
    initPaddedPlane(plane, c.width, c.height, c.margin, c.elementSize, 4);
    EXPECT_EQ(plane.alignment, 16);
    EXPECT_EQ(plane.stride, c.stride);
    EXPECT_EQ(plane.rowBytes, c.rowBytes);
    EXPECT_EQ(plane.bufferSize, c.bufferSize);
    EXPECT_EQ(plane.buffer, nullptr);
    EXPECT_EQ(plane.data, nullptr);
    // Must be at least as large as the largest bufferSize in the table, 720.
    alignas(16) static uint8_t block[1024];
    setPaddedPlaneBuffer(plane, block);
    EXPECT_EQ(plane.buffer, block);
    EXPECT_EQ(plane.data - block, c.dataOffset);

    PaddedPlane copy;
    // The copy takes over the geometry but not the memory, so it needs a buffer of its own before
    // its samples can be used.
    copyPaddedPlane(copy, plane);
    EXPECT_EQ(copy.buffer, nullptr);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.stride, plane.stride);
    EXPECT_EQ(copy.bufferSize, plane.bufferSize);
    EXPECT_EQ(copy.margin, plane.margin);
  }
}

TEST(PaddedPlaneTest, ClearKeepsOnlyTheAlignment) {
  PaddedPlane plane;
  // The last argument is the base-2 logarithm of the alignment: 5 gives 32 bytes here, and 4 gives
  // 16 in the second call below.
  initPaddedPlane(plane, 10, 5, 3, 4, 5);
  alignas(32) static uint8_t block[1024];
  setPaddedPlaneBuffer(plane, block);
  clearPaddedPlane(plane);
  EXPECT_EQ(plane.alignment, 32);
  EXPECT_EQ(plane.buffer, nullptr);
  EXPECT_EQ(plane.data, nullptr);
  EXPECT_EQ(plane.width, 0);
  EXPECT_EQ(plane.stride, 0);
  EXPECT_EQ(plane.bufferSize, 0);
  initPaddedPlane(plane, 10, 5, 3, 4, 4);
  EXPECT_EQ(plane.stride, 64);
  EXPECT_EQ(plane.alignment, 16);
}

TEST(PaddedPlaneTest, MirrorsFourByFourWithMarginTwo) {
  for (int64_t elementSize : {1, 2, 4}) {
    SCOPED_TRACE(elementSize);
    PaddedPlane plane;
    initPaddedPlane(plane, 4, 4, 2, elementSize, 4);
    PlaneBuffer buffer(plane);
    // 0xEE is 238, a value outside the ramp's 0 to 33, so a margin sample that was never written
    // cannot pass for a mirrored one.
    std::memset(buffer.data(), 0xEE, static_cast<size_t>(plane.bufferSize));
    setPaddedPlaneBuffer(plane, buffer.data());
    importPlaneRows(plane, rampRows(4, 4, elementSize).data());
    mirrorPlaneBorders(plane, 2);
    for (int64_t x = 0; x < 4; ++x) {
      // The edge row itself is not repeated: row -1 equals row 1, not row 0.
      EXPECT_EQ(sampleAt(plane, x, -1), 10 + x);
      EXPECT_EQ(sampleAt(plane, x, 4), 20 + x); // row height - 1 + 1 = row height - 2
    }
    // Column -2 reflects column 2, and column 5 reflects 2 × 3 - 5 = 1, giving 31 in row 3. The
    // corner (-1, -1) reflects in both directions to (1, 1), which is 11.
    EXPECT_EQ(sampleAt(plane, -2, 0), 2);
    EXPECT_EQ(sampleAt(plane, 5, 3), 31);
    EXPECT_EQ(sampleAt(plane, -1, -1), 11);
    // Every corner sample (-i, -j) reflects (i, j), on all four corners.
    for (int64_t i = 1; i <= 2; ++i)
      for (int64_t j = 1; j <= 2; ++j) {
        EXPECT_EQ(sampleAt(plane, -i, -j), 10 * j + i);
        // For i = 2 and j = 1, sample (5, 4) must equal sample (1, 2), which is 21.
        EXPECT_EQ(sampleAt(plane, 3 + i, 3 + j), 10 * (3 - j) + (3 - i));
      }
  }
}

TEST(PaddedPlaneTest, EightByteElementsMirrorRowsOnly) {
  PaddedPlane plane;
  initPaddedPlane(plane, 4, 4, 2, 8, 4);
  PlaneBuffer buffer(plane);
  std::memset(buffer.data(), 0xEE, static_cast<size_t>(plane.bufferSize));
  setPaddedPlaneBuffer(plane, buffer.data());
  importPlaneRows(plane, rampRows(4, 4, 8).data());
  mirrorPlaneBorders(plane, 2);
  // The fill pattern as sampleAt returns it. Finding it in the side margins shows that columns are
  // not mirrored at this element size, while rows -2 and 5 still receive rows 2 and 1.
  const int64_t untouched = static_cast<int64_t>(0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(sampleAt(plane, 2, -2), 22);
  EXPECT_EQ(sampleAt(plane, 0, 5), 10);
  EXPECT_EQ(sampleAt(plane, -1, 0), untouched);
  EXPECT_EQ(sampleAt(plane, 4, 2), untouched);
}

TEST(PaddedPlaneTest, MarginCountZeroOrLessDoesNothing) {
  PaddedPlane plane;
  initPaddedPlane(plane, 4, 4, 2, 1, 4);
  PlaneBuffer buffer(plane);
  std::memset(buffer.data(), 0xEE, static_cast<size_t>(plane.bufferSize));
  setPaddedPlaneBuffer(plane, buffer.data());
  importPlaneRows(plane, rampRows(4, 4, 1).data());
  // The snapshot covers the whole buffer, margins and padding included. The plane does have a
  // margin of 2, so nothing but the count passed in can keep the mirroring from writing.
  const std::vector<uint8_t> before(buffer.data(), buffer.data() + plane.bufferSize);
  mirrorPlaneBorders(plane, 0);
  mirrorPlaneBorders(plane, -3);
  EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + plane.bufferSize), before);
}

// Mirroring fills the margin of every row only up to m and never writes outside the buffer.
TEST(PaddedPlaneTest, RoundTripsAndMirrorsOverRandomGeometry) {
  std::mt19937 rng(77);
  for (int round = 0; round < 200; ++round) {
    // Sizes 1, 2 and 4 only, since 8-byte elements would fail the comparison of the side margins
    // below.
    const int64_t elementSize = int64_t{1} << (rng() % 3);
    const int64_t width = 1 + rng() % 40, height = 1 + rng() % 20, margin = rng() % 9;
    const int alignLog2 = static_cast<int>(rng() % 6);
    SCOPED_TRACE(testing::Message() << width << "x" << height << " margin " << margin << " element " << elementSize
                                    << " align " << (1 << alignLog2));
    PaddedPlane plane;
    initPaddedPlane(plane, width, height, margin, elementSize, alignLog2);
    PlaneBuffer buffer(plane);
    setPaddedPlaneBuffer(plane, buffer.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.data) % static_cast<uintptr_t>(plane.alignment), 0u);
    std::vector<uint8_t> rows(static_cast<size_t>(height * plane.rowBytes));
    for (uint8_t &b : rows)
      b = static_cast<uint8_t>(rng());
    importPlaneRows(plane, rows.data());
    // Reflection without repeating the edge needs m further samples inside the plane, so m is at
    // most width - 1 and height - 1. A plane 3 wide with margin 8 allows 2, and one of width 1
    // allows none.
    const int64_t m = std::min({margin, width - 1, height - 1});
    mirrorPlaneBorders(plane, m);
    std::vector<uint8_t> back(rows.size());
    // Exporting after the mirroring also shows that the interior samples were left unchanged.
    exportPlaneRows(plane, back.data());
    EXPECT_EQ(back, rows);
    for (int64_t y = -m; y < height + m; ++y)
      for (int64_t x = -m; x < width + m; ++x) {
        // With width 4, x = -2 maps to 2 and x = 5 maps to 2 × 3 - 5 = 1. Interior coordinates map
        // to themselves.
        const int64_t sx = x < 0 ? -x : x >= width ? 2 * (width - 1) - x : x;
        const int64_t sy = y < 0 ? -y : y >= height ? 2 * (height - 1) - y : y;
        ASSERT_EQ(sampleAt(plane, x, y), sampleAt(plane, sx, sy)) << "at " << x << "," << y;
      }
  }
}
