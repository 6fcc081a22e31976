// The SAD-filter module's operations on PoCL against the processor filter's pieces on the same
// inputs, and their launch geometry with a recording module.
#include "engine/filter/GPUSADFilterFrontEnd.h"
#include "engine/filter/SADFilter.h"
#include "engine/filter/SADFilterDetail.h"
#include "engine/filter/SADFilterTables.h"
#include "engine/gpu/GPUManager.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/PoclGpuFixture.h"
#include "tests/support/RecordOnlyGpuManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the device operations and the processor's code on the same inputs and compares the results,
// exactly where they are integers and within a small tolerance where they are floats. A device
// test first needs ready() and an acquired slot, then uploads the constant tables it uses,
// launches, and reads back through a helper that also checks the canary bytes around the buffer.
// The search test is a chain: the costs of one launch feed the sector search and the selection.
// The launch tests need no device, because they swap the global manager and module entry for
// recorders and restore them afterwards.
constexpr uint64_t kGuardBytes = 256; // canary bytes on each side of every device buffer
constexpr uint8_t kCanary = 0xA5;
// Must be at least a quarter of the largest block size, because borders are mirrored bs / 4 deep
// and displaced blocks may reach that far out: 32 / 4 = 8.
constexpr int64_t kMargin = 8;
constexpr int kAlignLog2 = 4;

// Plane sizes from the smallest measured side to 140, with the last block columns and rows moved
// inward on every border.
const int64_t kSizes[][2] = {{28, 28}, {45, 33}, {61, 140}, {140, 77}};

// The guide's float plane: noise, a bright square, a flat patch (many equal costs) and a sine.
std::vector<float> guideFloats(int64_t w, int64_t h, uint32_t seed) {
  std::vector<float> p = makeNoisePlane(w, h, 6.0f, seed, 0.0f);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      float &v = p[size_t(y * w + x)];
      if (x >= w / 4 && x < w / 2 && y >= h / 8 && y < h / 2)
        v += 60.0f;
      // Assigning instead of adding wipes out the noise. The three regions do not overlap, so the
      // order of these tests does not matter: on 28 x 28 the square covers x 7 to 13 and y 3 to
      // 13, the patch starts at x = 18, and the sine starts at y = 19.
      if (x >= (2 * w) / 3 && y < h / 3)
        v = 5.0f;
      // The sine repeats about every 11 pixels (2 pi / 0.57), so blocks shifted sideways by
      // multiples of that match well again and the search has several strong candidates.
      if (y > (2 * h) / 3)
        v += 20.0f * std::sin(float(x) * 0.57f);
    }
  return p;
}

// Packs an offset in the device's list format, dx in the low 16 bits and dy in the high 16.
// Without the mask the sign bits of a negative dx would overwrite dy: (-3, 2) becomes 0x0002FFFD.
// The shift is done unsigned because dy may be negative.
int32_t listWord(int dx, int dy) {
  return int32_t((uint32_t(dx) & 0xFFFFu) | (uint32_t(dy) << 16));
}

// The cast to 16 bits restores the sign: 0x0002FFFD masks to 0xFFFD, which is 65533 as an int and
// -3 as int16_t.
int listDx(int32_t word) {
  return int16_t(word & 0xFFFF);
}

// Relies on the right shift of a negative word copying the sign bit, so 0xFFFE0003 gives -2.
int listDy(int32_t word) {
  return word >> 16;
}

// The window test of a block at (x, y): every offset when the whole window of radius r fits the
// quarter-block margin, else each displaced block on its own.
bool offsetValid(int64_t x, int64_t y, int64_t dx, int64_t dy, int64_t w, int64_t h, int64_t bs, int64_t r) {
  const int64_t q = bs / 4;
  const bool fits = x - r >= -q && x + r <= w + q - bs && y - r >= -q && y + r <= h + q - bs;
  return fits || (x + dx >= -q && x + dx <= w + q - bs && y + dy >= -q && y + dy <= h + q - bs);
}

// Whether the block at (x, y) displaced by (dx, dy) stays within the quarter-block margin.
bool displacedInside(int64_t x, int64_t y, int64_t dx, int64_t dy, int64_t w, int64_t h, int64_t bs) {
  const int64_t q = bs / 4;
  return x + dx >= -q && x + dx <= w + q - bs && y + dy >= -q && y + dy <= h + q - bs;
}

// Supplies guarded device buffers and the guide plane to the device tests. Canaries are compared
// only when read() is called on a buffer, which is why the tests also read back input buffers and
// drop the bytes: that is how a stray write next to an input is noticed.
class GPUSADFilterOperationsTest : public PoclGpuTest {
protected:
  // A device buffer with canaries on both sides; `view` starts after the front ones.
  struct Guarded {
    GPUBufferView whole;
    GPUBufferView view;
    // Payload size without the canaries, so the rear canary block begins at kGuardBytes + bytes.
    uint64_t bytes;
  };
  // Allocates the payload plus both canary blocks and fills all of it with the canary byte.
  // Payload bytes that a kernel leaves unwritten therefore read back as 0xA5 and not as a
  // plausible zero. sizeLog2 sets the unit in which the views count their offsets.
  Guarded guarded(uint64_t bytes, int32_t sizeLog2 = 2) {
    Guarded g{buffer(bytes + 2 * kGuardBytes), {}, bytes};
    // Set before the view is copied from whole, so that both count offsets in the same unit.
    g.whole.sizeLog2 = sizeLog2;
    g.view = g.whole;
    // The offset counts elements, not bytes: 256 canary bytes are 64 elements at sizeLog2 2 and
    // 256 at sizeLog2 0.
    g.view.offset += kGuardBytes >> sizeLog2;
    std::vector<uint8_t> all(bytes + 2 * kGuardBytes, kCanary);
    openCL().memcpyHtoD(all.data(), g.whole, all.size());
    return g;
  }
  // Overwrites just the payload, so the canaries written by guarded() stay in place. Pass sizeLog2
  // 0 when the view is later moved by a number of bytes.
  template <class T> Guarded upload(const T *data, uint64_t bytes, int32_t sizeLog2 = 2) {
    Guarded g = guarded(bytes, sizeLog2);
    openCL().memcpyHtoD(data, g.view, bytes);
    return g;
  }
  // The buffer's bytes between its canaries; the canaries must be intact.
  template <class T> std::vector<T> read(const Guarded &g) {
    std::vector<uint8_t> all(g.bytes + 2 * kGuardBytes);
    openCL().memcpyDtoH(g.whole, all.data(), all.size());
    for (uint64_t i = 0; i < kGuardBytes; ++i) {
      // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot be used in
      // a method that returns a vector.
      EXPECT_EQ(kCanary, all[i]) << "canary before, byte " << i;
      EXPECT_EQ(kCanary, all[kGuardBytes + g.bytes + i]) << "canary after, byte " << i;
    }
    // Dividing rounds down, so trailing payload bytes that do not fill a whole T are left out of
    // the result.
    std::vector<T> inner(g.bytes / sizeof(T));
    std::memcpy(inner.data(), all.data() + kGuardBytes, inner.size() * sizeof(T));
    return inner;
  }
  GPUSADFilterModule &module() { return *currentGpuSADFilterModule(); }

  // Fills constant table 1 with the sector sizes of both scales. Entries that neither scale sets
  // stay zero. The search test calls this before its first launch, since the sizes are not among
  // the arguments of the sector search.
  void uploadSectorSizes() {
    const SADFilterStatics &statics = sadFilterStatics();
    std::vector<uint8_t> sizes(kSADSectorTableBytes, 0);
    std::memcpy(sizes.data(), statics.scale1.sectorSizes, size_t(statics.scale1.sectorCount) * 4);
    // The second scale begins at byte 64, which is entry 16, so the first scale can hold at most
    // 16 sizes before this copy would overwrite them.
    std::memcpy(sizes.data() + 64, statics.scale2.sectorSizes, size_t(statics.scale2.sectorCount) * 4);
    module().uploadConstantTable(1, sizes.data(), sizes.size());
  }

  // The processor's guide bytes of a plane, mirrored by q, and its device copy (the view at the data
  // origin).
  struct Guide {
    // The plane's pointers lead into this vector. Moving a Guide keeps the heap block and so the
    // pointers; in a copy they would still lead to the bytes of the source.
    std::vector<uint8_t> host;
    PaddedPlane plane;
    Guarded device;
    GPUBufferView origin;
  };
  // The order matters: the layout gives the buffer size, the buffer must be attached before the
  // samples are converted into it, and the borders are mirrored from the finished samples. The
  // upload comes last so that the device sees the same margin bytes as the processor.
  Guide guide(int64_t w, int64_t h, int64_t bs, uint32_t seed) {
    Guide g;
    initPaddedPlane(g.plane, w, h, kMargin, 1, kAlignLog2);
    g.host.assign(size_t(g.plane.bufferSize), 0);
    setPaddedPlaneBuffer(g.plane, g.host.data());
    const std::vector<float> floats = guideFloats(w, h, seed);
    planeToGuideBytes(floats.data(), w, g.plane);
    mirrorPlaneBorders(g.plane, bs / 4);
    // Byte units here, because the distance from the buffer's start to the data origin is added
    // below as a number of bytes.
    g.device = upload(g.host.data(), g.host.size(), 0);
    g.origin = g.device.view;
    g.origin.offset += uint64_t(g.plane.data - g.plane.buffer);
    return g;
  }
};

struct ScaleCase {
  int64_t w, h;
  int scale;
};

// Crosses the four plane sizes with both scales, giving eight cases. The scale is an index from 0,
// while the trace messages print it from 1.
std::vector<ScaleCase> scaleCases() {
  std::vector<ScaleCase> cases;
  for (const auto &size : kSizes)
    for (int s = 0; s < 2; ++s)
      cases.push_back({size[0], size[1], s});
  return cases;
}

// Costs bitwise, the sector search and the plain selection entry for entry, on one chain of device
// steps per size and scale.
TEST_F(GPUSADFilterOperationsTest, SearchStepsEqualTheProcessorPieces) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  uploadSectorSizes();
  const SADFilterStatics &statics = sadFilterStatics();
  int64_t invalidCosts = 0, blocksWithoutSector = 0;
  for (const ScaleCase &c : scaleCases()) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " scale " << c.scale + 1);
    const SADScaleParameters &scale = sadScaleParameters[c.scale];
    const SADScaleTables &tables = *statics.scaleTables[scale.scaleIndex];
    const int64_t bs = scale.blockSize;
    const int64_t cols = blockCount(c.w, bs), rows = blockCount(c.h, bs), cells = cols * rows;
    Guide g = guide(c.w, c.h, bs, uint32_t(c.w * 7 + c.scale));
    // One offset list of 8-byte entries serves the cost, sector and selection launches, so an
    // index into a block's costs means the same offset in all three.
    Guarded offsets = upload(static_cast<const uint8_t *>(tables.offsetBuffer1), uint64_t(tables.capacity) * 8);
    Guarded costs = guarded(uint64_t(cells) * kSADCostBlockBytes);
    gpuSADFilterOp1(g.origin, uint64_t(c.w), uint64_t(c.h), uint64_t(g.plane.stride), uint64_t(bs),
                    uint64_t(tables.count1), offsets.view, costs.view);
    // Kept on the host for two uses: the comparison with the processor's kernel just below, and
    // later as the input of selectCandidates.
    const std::vector<uint32_t> device = read<uint32_t>(costs);

    // Costs: the scale's SAD kernel under the window test.
    for (int64_t k = 0; k < rows; ++k)
      for (int64_t j = 0; j < cols; ++j) {
        const int64_t x = blockStart(j, c.w, bs), y = blockStart(k, c.h, bs), cell = k * cols + j;
        const uint8_t *block = g.plane.data + y * g.plane.stride + x;
        for (int64_t i = 0; i < tables.count1; ++i) {
          const int64_t dx = tables.dx1[i], dy = tables.dy1[i];
          // The kernel is evaluated only for offsets that pass, since a block displaced past the
          // mirrored margin would cover bytes that no sample was written to. Rejected offsets must
          // carry exactly kInvalidCost on the device.
          const uint32_t expected = offsetValid(x, y, dx, dy, c.w, c.h, bs, scale.sectorSearchRadius)
                                        ? scale.sadKernel(block, block + dy * g.plane.stride + dx, g.plane.stride)
                                        : kInvalidCost;
          invalidCosts += expected == kInvalidCost;
          // Blocks lie kSADCostsPerBlock entries apart even when the scale has fewer offsets, and
          // entries from count1 onwards are not compared.
          ASSERT_EQ(expected, device[size_t(cell * int64_t(kSADCostsPerBlock) + i)])
              << "block " << j << "," << k << " offset " << i;
        }
      }

    // Sector search against findSectorCandidates.
    Guarded sectorTable = upload(tables.sectorTable, uint64_t(tables.sectorCount) * kSectorRowEntries * 4);
    Guarded lists = guarded(uint64_t(cells) * kSADDeviceListBytes);
    Guarded sectors = guarded(uint64_t(cells) * 4);
    // The operation is told listACount - 1 picks because the list's last entry is the block
    // itself. The comparison below still covers all listACount entries, so that final entry is
    // checked too.
    gpuSADFilterOp4(costs.view, uint64_t(bs), uint64_t(scale.scaleIndex), uint64_t(scale.sectorCount),
                    uint64_t(scale.listACount - 1), uint64_t(tables.maxSectorSize32),
                    uint64_t(tables.maxSectorSizePow2), uint64_t(c.w), uint64_t(c.h), offsets.view, sectorTable.view,
                    lists.view, sectors.view);
    GrowingMemoryStack stack;
    SADFilter filter(c.w, c.h, &stack);
    // Fill values that differ from the device's canary fill, so a cell that both sides left
    // unwritten shows up as a mismatch and not as agreement.
    std::vector<int8_t> hostLists(size_t(cells * kCellListBytes), 0x55);
    std::vector<int32_t> hostSectors(static_cast<size_t>(cells), 99);
    // Takes the guide plane and not the device's costs, so the comparison covers the cost launch
    // and the sector search together.
    filter.findSectorCandidates(g.plane, hostLists.data(), hostSectors.data(), scale);
    // Read back before the selection runs, because that launch writes its own lists into the same
    // buffer.
    const std::vector<int32_t> deviceLists = read<int32_t>(lists);
    const std::vector<int32_t> deviceSectors = read<int32_t>(sectors);
    for (int64_t cell = 0; cell < cells; ++cell) {
      ASSERT_EQ(hostSectors[size_t(cell)], deviceSectors[size_t(cell)]) << "cell " << cell;
      blocksWithoutSector += hostSectors[size_t(cell)] < 0;
      for (int64_t e = 0; e < scale.listACount; ++e) {
        // The two layouts differ: the device keeps 32 words per cell with one packed offset in
        // each, the processor kCellListBytes with dx and dy as separate bytes. Entry 3 of cell 2
        // is word 67 on the device and bytes 6 and 7 of the processor's third list.
        const int32_t word = deviceLists[size_t(cell * 32 + e)];
        ASSERT_EQ(hostLists[size_t(cell * kCellListBytes + 2 * e)], listDx(word)) << "cell " << cell << " entry " << e;
        ASSERT_EQ(hostLists[size_t(cell * kCellListBytes + 2 * e + 1)], listDy(word))
            << "cell " << cell << " entry " << e;
      }
    }

    // Plain selection against selectCandidates on the same costs (list 2 is list 1).
    Guarded best = guarded(uint64_t(cells) * 4), worst = guarded(uint64_t(cells) * 4);
    const int64_t picks = scale.listBCount - 1;
    // The launch gets the first offset list while the reference reads dx2 and dy2. The entries can
    // match only as long as both lists hold the same offsets in the same order.
    gpuSADFilterOp3(costs.view, uint64_t(bs), uint64_t(picks), uint64_t(scale.worstCount), uint64_t(tables.count2),
                    uint64_t(tables.listSizePow2), uint64_t(c.w), uint64_t(c.h), offsets.view, lists.view, best.view,
                    worst.view);
    const std::vector<int32_t> structureLists = read<int32_t>(lists);
    const std::vector<uint32_t> bestSums = read<uint32_t>(best), worstSums = read<uint32_t>(worst);
    for (int64_t cell = 0; cell < cells; ++cell) {
      int8_t list[kCellListBytes];
      uint32_t bestSum = 0, worstSum = 0;
      // Works from the costs read back from the device, so a difference found here comes from the
      // selection and not from the costs.
      filter.selectCandidates(device.data() + cell * int64_t(kSADCostsPerBlock), list, picks, scale.worstCount,
                              scale.structureSearchRadius, 1, bestSum, worstSum, tables.dx2, tables.dy2, tables.count2);
      // The reference is asked for `picks` entries, so the closing entry for the block itself is
      // set here as (0, 0). The loop below runs to e <= picks and compares it with the device's.
      list[2 * picks] = 0;
      list[2 * picks + 1] = 0;
      ASSERT_EQ(bestSum, bestSums[size_t(cell)]) << "cell " << cell;
      ASSERT_EQ(worstSum, worstSums[size_t(cell)]) << "cell " << cell;
      for (int64_t e = 0; e <= picks; ++e) {
        const int32_t word = structureLists[size_t(cell * 32 + e)];
        ASSERT_EQ(list[2 * e], listDx(word)) << "cell " << cell << " entry " << e;
        ASSERT_EQ(list[2 * e + 1], listDy(word)) << "cell " << cell << " entry " << e;
      }
    }
    (void)read<uint8_t>(g.device);
    (void)read<uint8_t>(offsets);
    (void)read<uint8_t>(sectorTable);
  }
  // The cases reach the window test and blocks without a usable sector.
  EXPECT_GT(invalidCosts, 0);
  EXPECT_GT(blocksWithoutSector, 0);
}

// Crafted costs of one block: fewer valid costs than picks (invalid ones listed as the block
// itself), runs of ties at t and at w, and no valid cost at all.
TEST_F(GPUSADFilterOperationsTest, PlainSelectionOfCraftedCostsEqualsSelectCandidates) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const SADFilterStatics &statics = sadFilterStatics();
  const SADScaleParameters &scale = sadScaleParameters[1];
  const SADScaleTables &tables = *statics.scaleTables[1];
  const int64_t picks = scale.listBCount - 1;
  std::mt19937 random(3);
  const struct {
    const char *name;
    // The number of draws, not of distinct offsets: two draws may hit the same index and the later
    // one replaces the cost, so a block has at most this many valid costs.
    int64_t valid;
    // Costs run from 100 to 99 + range. A range of 4 spreads 852 draws over just the values 100 to
    // 103, which forces long runs of ties.
    uint32_t range;
  } cases[] = {{"five valid", 5, 1000}, {"ties", 852, 4}, {"none valid", 0, 1}, {"a few more than picks", 40, 3}};
  GrowingMemoryStack stack;
  SADFilter filter(32, 32, &stack);
  Guarded offsets = upload(static_cast<const uint8_t *>(tables.offsetBuffer1), uint64_t(tables.capacity) * 8);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A 16 x 16 plane holds one 32-pixel block.
    std::vector<uint32_t> costs(kSADCostsPerBlock, kInvalidCost);
    for (int64_t i = 0; i < c.valid; ++i)
      costs[size_t(int64_t(random() % uint32_t(tables.count2)))] = 100u + uint32_t(random() % c.range);
    Guarded onDevice = upload(costs.data(), kSADCostBlockBytes);
    Guarded lists = guarded(kSADDeviceListBytes), best = guarded(4), worst = guarded(4);
    gpuSADFilterOp3(onDevice.view, 32, uint64_t(picks), uint64_t(scale.worstCount), uint64_t(tables.count2),
                    uint64_t(tables.listSizePow2), 16, 16, offsets.view, lists.view, best.view, worst.view);
    int8_t list[kCellListBytes] = {};
    uint32_t bestSum = 0, worstSum = 0;
    filter.selectCandidates(costs.data(), list, picks, scale.worstCount, scale.structureSearchRadius, 1, bestSum,
                            worstSum, tables.dx2, tables.dy2, tables.count2);
    EXPECT_EQ(bestSum, read<uint32_t>(best)[0]);
    EXPECT_EQ(worstSum, read<uint32_t>(worst)[0]);
    const std::vector<int32_t> words = read<int32_t>(lists);
    for (int64_t e = 0; e < picks; ++e) {
      EXPECT_EQ(list[2 * e], listDx(words[size_t(e)])) << e;
      EXPECT_EQ(list[2 * e + 1], listDy(words[size_t(e)])) << e;
    }
    // Word 0 unpacks to (0, 0), the block itself. It must follow the picks in all cases, including
    // the one without a valid cost.
    EXPECT_EQ(0, words[size_t(picks)]);
  }
}

// Block values and the 7 x 7 smoothing on grids of 1 x 1, 2 x 2 and 9 x 7 blocks, with thresholds
// in order, equal (levels 3 and 4) and reversed.
TEST_F(GPUSADFilterOperationsTest, ValuesAndWeightsEqualTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t grids[][2] = {{1, 1}, {2, 2}, {9, 7}};
  const float thresholds[][2] = {{1.2f, 3.5f}, {2.0f, 2.0f}, {3.0f, 1.0f}, {0.2f, 9.0f}};
  std::mt19937 random(5);
  for (int s = 0; s < 2; ++s)
    for (const auto &grid : grids)
      for (const auto &t : thresholds) {
        const SADScaleParameters &scale = sadScaleParameters[s];
        const int64_t cols = grid[0], rows = grid[1], n = cols * rows;
        SCOPED_TRACE(testing::Message() << "scale " << s + 1 << " grid " << cols << " x " << rows << " low " << t[0]);
        std::vector<uint32_t> bestSums(static_cast<size_t>(n)), worstSums(static_cast<size_t>(n));
        std::vector<int32_t> sectors(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
          // Gives every grid, even the 1 x 1 one, a block with a best sum of zero, which a random
          // draw would yield only once in 40000.
          bestSums[size_t(i)] = i == 0 ? 0u : uint32_t(random() % 40000u);
          worstSums[size_t(i)] = uint32_t(random() % 400000u);
          // Values from -1 to 15, where a negative value marks a block without a sector.
          sectors[size_t(i)] = int32_t(random() % 17u) - 1;
        }
        const float strength = 0.8f;
        // The launch takes no scale, so the two counts and the strength are folded into one
        // factor, while the reference gets them separately. With 64 worst costs, 15 picks and
        // strength 0.8 the factor is about 3.41.
        const float k = float(scale.worstCount) / float(scale.listBCount - 1) * strength;
        Guarded best = upload(bestSums.data(), uint64_t(n) * 4), worst = upload(worstSums.data(), uint64_t(n) * 4);
        Guarded values = guarded(uint64_t(n) * 4), weights = guarded(uint64_t(n) * 4);
        Guarded sectorsOnDevice = upload(sectors.data(), uint64_t(n) * 4);
        gpuSADFilterOp5(best.view, worst.view, uint64_t(cols), uint64_t(rows), values.view, k, t[0], t[1]);
        std::vector<float> expected(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
          expected[size_t(i)] =
              sadfilter::structureValue(bestSums[size_t(i)], worstSums[size_t(i)], scale, strength, t[0], t[1]);
        const std::vector<float> deviceValues = read<float>(values);
        for (int64_t i = 0; i < n; ++i)
          ASSERT_NEAR(expected[size_t(i)], deviceValues[size_t(i)], 1e-6f) << "block " << i;

        // The smoothing from the processor's values, so that it is compared on its own.
        openCL().memcpyHtoD(expected.data(), values.view, uint64_t(n) * 4);
        gpuSADFilterOp6(values.view, sectorsOnDevice.view, uint64_t(cols), uint64_t(rows),
                        int64_t(scale.sectorDistanceScale), scale.minCoherentNeighbours, scale.smoothingLevel,
                        scale.fullCoherentNeighbours, weights.view);
        // The weights start as a copy of the values and are the plane compared afterwards. The
        // values themselves go in separately, and means and coherent are work planes of the same
        // grid size.
        std::vector<float> hostWeights = expected, means(static_cast<size_t>(n)), coherent(static_cast<size_t>(n));
        sadfilter::smoothWeights(
            {hostWeights.data(), expected.data(), means.data(), coherent.data(), sectors.data(), cols, rows}, scale);
        const std::vector<float> deviceWeights = read<float>(weights);
        for (int64_t i = 0; i < n; ++i)
          ASSERT_NEAR(hostWeights[size_t(i)], deviceWeights[size_t(i)], 1e-6f) << "block " << i;
      }
}

// The accumulation with the sector lists (weight 1) and with the structure lists and weights (a
// third of them 0) against accumulateLists with the normalisation planes.
TEST_F(GPUSADFilterOperationsTest, AccumulationEqualsAccumulateLists) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const SADFilterStatics &statics = sadFilterStatics();
  std::mt19937 random(9);
  for (const ScaleCase &c : scaleCases())
    for (int weighted = 0; weighted < 2; ++weighted) {
      SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " scale " << c.scale + 1 << " weighted " << weighted);
      const SADScaleParameters &scale = sadScaleParameters[c.scale];
      const SADScaleTables &tables = *statics.scaleTables[scale.scaleIndex];
      const int64_t bs = scale.blockSize;
      const int64_t cols = blockCount(c.w, bs), rows = blockCount(c.h, bs), cells = cols * rows;
      // Counts the block's own entry too, so one entry fewer is drawn at random below.
      const int64_t entries = weighted ? scale.listBCount : scale.listACount;
      GrowingMemoryStack stack;
      SADFilter filter(c.w, c.h, &stack);

      PaddedPlane src, dst;
      initPaddedPlane(src, c.w, c.h, kMargin, 4, kAlignLog2);
      // Gives both planes the same layout before each gets its own buffer. The launch receives a
      // single stride for source and destination, so the two must not differ.
      copyPaddedPlane(dst, src);
      std::vector<uint8_t> srcBuffer(size_t(src.bufferSize)), dstBuffer(size_t(dst.bufferSize));
      setPaddedPlaneBuffer(src, srcBuffer.data());
      setPaddedPlaneBuffer(dst, dstBuffer.data());
      const std::vector<float> samples = makeNoisePlane(c.w, c.h, 20.0f, uint32_t(c.w + c.scale), 100.0f);
      importPlaneRows(src, samples.data());
      mirrorPlaneBorders(src, bs / 4);

      // Lists of offsets that pass the window test, the block itself last.
      std::vector<int8_t> hostLists(size_t(cells * kCellListBytes), 0);
      std::vector<int32_t> deviceLists(size_t(cells) * 32, 0);
      std::vector<float> weights(static_cast<size_t>(cells));
      for (int64_t k = 0; k < rows; ++k)
        for (int64_t j = 0; j < cols; ++j) {
          const int64_t x = blockStart(j, c.w, bs), y = blockStart(k, c.h, bs), cell = k * cols + j;
          weights[size_t(cell)] = random() % 3 == 0 ? 0.0f : float(random() % 1000) / 999.0f;
          // Draws until entries - 1 offsets have passed; e advances only on acceptance, and an
          // offset may occur twice. With 16 entries, slots 0 to 14 are drawn and slot 15 keeps its
          // initial zero, which is the block itself in both list formats.
          for (int64_t e = 0; e + 1 < entries;) {
            const int64_t i = int64_t(random() % uint32_t(tables.count1));
            // Tests the displaced block itself. offsetValid would not do, since it lets an offset
            // through untested once the window fits.
            if (!displacedInside(x, y, tables.dx1[i], tables.dy1[i], c.w, c.h, bs))
              continue;
            hostLists[size_t(cell * kCellListBytes + 2 * e)] = int8_t(tables.dx1[i]);
            hostLists[size_t(cell * kCellListBytes + 2 * e + 1)] = int8_t(tables.dy1[i]);
            deviceLists[size_t(cell * 32 + e)] = listWord(tables.dx1[i], tables.dy1[i]);
            ++e;
          }
        }
      Guarded srcOnDevice = upload(srcBuffer.data(), srcBuffer.size(), 2);
      GPUBufferView srcOrigin = srcOnDevice.view;
      // The plane's pointers differ by bytes while this view counts floats, hence the division by
      // 4.
      srcOrigin.offset += uint64_t(src.data - src.buffer) / 4;
      // Zeros replace the canary fill so that the device's destination starts out like dstBuffer,
      // which its constructor has zeroed.
      std::vector<uint8_t> dstCanvas(dstBuffer.size(), 0);
      Guarded dstOnDevice = upload(dstCanvas.data(), dstCanvas.size(), 2);
      GPUBufferView dstOrigin = dstOnDevice.view;
      dstOrigin.offset += uint64_t(dst.data - dst.buffer) / 4;
      Guarded listsOnDevice = upload(deviceLists.data(), deviceLists.size() * 4);
      Guarded weightsOnDevice = upload(weights.data(), weights.size() * 4);
      Guarded kernel = upload(tables.tentKernel, uint64_t(bs * bs) * 4);
      // An empty weight view stands for weight 1 everywhere, matching the null weight pointer
      // passed to accumulateLists below.
      gpuSADFilterOp7(srcOrigin, uint64_t(c.w), uint64_t(c.h), uint64_t(src.stride / 4), uint64_t(bs),
                      uint64_t(entries), listsOnDevice.view, weighted ? weightsOnDevice.view : GPUBufferView{},
                      kernel.view, dstOrigin);
      // The processor's normalisation planes hold reciprocal estimates (12 bits); the device divides
      // exactly, so the reference takes the exact reciprocal of the same coverage sums.
      const PaddedPlane &estimated =
          weighted ? filter.structureNorm[scale.scaleIndex] : filter.sectorNorm[scale.scaleIndex];
      PaddedPlane norm;
      copyPaddedPlane(norm, estimated);
      std::vector<uint8_t> normBuffer(size_t(norm.bufferSize));
      setPaddedPlaneBuffer(norm, normBuffer.data());
      // Fills norm with plain coverage sums, which the loop below turns into reciprocals in place.
      // That has to be finished before accumulateLists receives the plane.
      accumulateCoverage(norm, scale, tables, true);
      // The coverage sums come from the same call for both list kinds, so the structure run
      // corrects for its different list length. With 16 and 32 entries, for example, the factor
      // would be 0.5.
      const float ratio = weighted ? float(scale.listACount) / float(scale.listBCount) : 1.0f;
      for (int64_t y = 0; y < c.h; ++y)
        for (int64_t x = 0; x < c.w; ++x) {
          float &v = reinterpret_cast<float *>(norm.data + y * norm.stride)[x];
          v = ratio * (1.0f / v);
          const float e = reinterpret_cast<const float *>(estimated.data + y * estimated.stride)[x];
          // Also ties the reference to the filter's own planes. Twelve bits mean a relative error
          // near 2.4e-4, so 4e-4 leaves some room for the estimate while a wrong sum or ratio
          // would still fail.
          ASSERT_NEAR(v, e, 4e-4f * v) << "estimate at " << x << "," << y;
        }
      sadfilter::accumulateLists(src, dst, hostLists.data(), weighted ? weights.data() : nullptr, entries, scale,
                                 tables, norm);
      const std::vector<float> device = read<float>(dstOnDevice);
      float largest = 0.0f;
      for (int64_t y = 0; y < c.h; ++y)
        for (int64_t x = 0; x < c.w; ++x)
          largest = std::max(largest, std::fabs(reinterpret_cast<const float *>(dst.data + y * dst.stride)[x]));
      // The tolerance below is scaled by this peak, so that pixels near zero are not held to a
      // tighter bound than rounding in the sums allows. A peak of zero would mean that nothing was
      // accumulated and the comparison proved nothing.
      ASSERT_GT(largest, 0.0f);
      const size_t origin = size_t(dst.data - dst.buffer) / 4;
      for (int64_t y = 0; y < c.h; ++y)
        for (int64_t x = 0; x < c.w; ++x) {
          const float expected = reinterpret_cast<const float *>(dst.data + y * dst.stride)[x];
          ASSERT_NEAR(expected, device[origin + size_t(y * dst.stride / 4 + x)], 1e-5f * largest)
              << "pixel " << x << "," << y;
        }
      (void)read<uint8_t>(srcOnDevice);
      (void)read<uint8_t>(listsOnDevice);
      (void)read<uint8_t>(weightsOnDevice);
      (void)read<uint8_t>(kernel);
    }
}

// The lattice average of one table-0 slot against the processor's, in the interior and the border
// bands, on planes with and without an interior.
TEST_F(GPUSADFilterOperationsTest, LatticeAverageEqualsTheProcessor) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  // Offsets reach at most 24 pixels, so the interior is what lies at least 24 from every border:
  // 13 x 5 pixels on 61 x 53, a single row of 92 on 140 x 49, and nothing on 30 x 20.
  const int64_t sizes[][2] = {{61, 53}, {100, 60}, {30, 20}, {140, 49}};
  const uint64_t channelSet = 1, level = 2, iteration = 3;
  std::mt19937 random(13);
  for (const auto &size : sizes) {
    const int64_t w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    int8_t offsets[48];
    for (int k = 0; k < 12; ++k) {
      // The remainder of 49 minus 24 gives -24 to 24. Entry k + 12 is the negative of entry k, so
      // the 24 offsets form 12 opposite pairs.
      offsets[2 * k] = int8_t(int(random() % 49u) - 24);
      offsets[2 * k + 1] = int8_t(int(random() % 49u) - 24);
      offsets[2 * (k + 12)] = int8_t(-offsets[2 * k]);
      offsets[2 * (k + 12) + 1] = int8_t(-offsets[2 * k + 1]);
    }
    // 77 lies outside the range of the offsets, so a launch that reads the wrong slot samples far
    // from the right places and fails the comparison.
    std::vector<int32_t> table(kSADPatternTableBytes / 4, 77);
    // With the strides 1280 and 256 that the launch test expects, this is 1280 + 2 * 256 + 3 * 32
    // = 1888.
    const uint64_t slot = channelSet * kSADPatternChannelStride + level * kSADPatternLevelStride + iteration * 32;
    for (int k = 0; k < 24; ++k) {
      // An iteration owns 32 entries, of which 24 are used here. The dx values sit in the first
      // half of the table, and the dy values at the same position kSADPatternHalfEntries further
      // on.
      table[size_t(slot) + size_t(k)] = offsets[2 * k];
      table[size_t(kSADPatternHalfEntries + slot) + size_t(k)] = offsets[2 * k + 1];
    }
    module().uploadConstantTable(0, table.data(), kSADPatternTableBytes);
    const std::vector<float> samples = makeNoisePlane(w, h, 10.0f, uint32_t(w * h), 50.0f);
    Guarded src = upload(samples.data(), uint64_t(w * h) * 4), dst = guarded(uint64_t(w * h) * 4);
    gpuSADFilterOp0(src.view, uint64_t(w), uint64_t(h), iteration, 24, channelSet, level, dst.view);
    std::vector<float> expected(samples.size());
    sadfilter::latticeAverage(samples.data(), expected.data(), w, h, offsets, 24);
    const std::vector<float> device = read<float>(dst);
    for (int64_t i = 0; i < w * h; ++i)
      ASSERT_NEAR(expected[size_t(i)], device[size_t(i)], 1e-6f * std::max(1.0f, std::fabs(expected[size_t(i)])))
          << "pixel " << i % w << "," << i / w;
    (void)read<uint8_t>(src);
  }
}

// Launch geometry without a device: a recording module and a manager that only holds a record.
class RecordingSADFilterModule final : public GPUSADFilterModule {
public:
  // Keeps the slot's name and launch geometry of one call. Buffers and most other arguments are
  // dropped, so the launch tests cannot see them.
  struct Call {
    std::string slot;
    GPULaunch launch;
    // sadOp5 stores its element count here as well, and the remaining slots leave it at zero.
    uint64_t value = 0; // the table offset of sadOp0
  };
  std::vector<Call> calls;

  void sadOp0(const GPULaunch &g, GPUKernelBuffer, uint64_t, uint64_t, uint64_t tableOffset, uint64_t,
              GPUKernelBuffer) override {
    calls.push_back({"sadOp0", g, tableOffset});
  }
  void sadOp1(const GPULaunch &g, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer,
              GPUKernelBuffer) override {
    calls.push_back({"sadOp1", g});
  }
  void sadOp2(const GPULaunch &g, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer,
              GPUKernelBuffer) override {
    calls.push_back({"sadOp2", g});
  }
  void sadOp3(const GPULaunch &g, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
              GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) override {
    calls.push_back({"sadOp3", g});
  }
  void sadOp4(const GPULaunch &g, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
              uint64_t, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) override {
    calls.push_back({"sadOp4", g});
  }
  void sadOp5(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, GPUKernelBuffer, float, float,
              float, uint64_t count) override {
    calls.push_back({"sadOp5", g, count});
  }
  void sadOp6(const GPULaunch &g, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, int64_t, int64_t, float,
              int64_t, GPUKernelBuffer) override {
    calls.push_back({"sadOp6", g});
  }
  void sadOp7(const GPULaunch &g, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer,
              GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) override {
    calls.push_back({"sadOp7", g});
  }
};

class GPUSADFilterLaunchTest : public ::testing::Test {
protected:
  // Saves both globals before replacing them. From here on the operations reach the recording
  // module through entry 0 of the table.
  void SetUp() override {
    m_previousManager = gpuManager;
    m_previousModule = gpuSADFilterModuleTable[0];
    gpuManager = &manager;
    gpuSADFilterModuleTable[0] = &module;
  }
  // The restore is required because the recorders are members of the fixture and die with it.
  // Later tests in the same process would otherwise launch through dangling pointers.
  void TearDown() override {
    gpuManager = m_previousManager;
    gpuSADFilterModuleTable[0] = m_previousModule;
  }
  // Expects exactly one recorded call and clears it, so the next operation starts from an empty
  // list. Anything else a test wants from the call must be read before this. If the count is wrong
  // the helper returns early without clearing, and later checks in that test fail as well.
  void expectLaunch(const char *slot, uint64_t gx, uint64_t gy, uint64_t sx, uint64_t sy) {
    ASSERT_EQ(1u, module.calls.size());
    const RecordingSADFilterModule::Call &call = module.calls[0];
    EXPECT_EQ(slot, call.slot);
    EXPECT_EQ(gx, call.launch.groups[0]);
    EXPECT_EQ(gy, call.launch.groups[1]);
    EXPECT_EQ(sx, call.launch.groupSize[0]);
    EXPECT_EQ(sy, call.launch.groupSize[1]);
    module.calls.clear();
  }
  RecordOnlyGpuManager manager;
  RecordingSADFilterModule module;
  // No buffer stands behind this view. The recording module ignores its buffer arguments, so one
  // view can fill all of them.
  GPUBufferView view{1, 0, 2};

private:
  GPUManager *m_previousManager = nullptr;
  GPUSADFilterModule *m_previousModule = nullptr;
};

TEST_F(GPUSADFilterLaunchTest, BlockGridsAndGroupsFollowTheLaunchTable) {
  // A 100 x 60 plane with 16-pixel blocks: a 13 x 8 grid.
  manager.record.cudaVariants = 1;
  gpuSADFilterOp1(view, 100, 60, 128, 16, 224, view, view);
  expectLaunch("sadOp1", 13, 8, 128, 1);
  manager.record.cudaVariants = 0;
  // Without the variants the same operation goes to sadOp2, and the grid and group size stay as
  // they were.
  gpuSADFilterOp1(view, 100, 60, 128, 16, 224, view, view);
  expectLaunch("sadOp2", 13, 8, 128, 1);
  gpuSADFilterOp7(view, 100, 60, 128, 16, 16, view, GPUBufferView{}, view, view);
  expectLaunch("sadOp7", 13, 8, 8, 8);
  // Groups measure half a block per side: 8 x 8 for 16-pixel blocks and 16 x 16 here. The grid
  // shrinks to 7 x 4, which is 100 / 16 and 60 / 16 rounded up.
  gpuSADFilterOp7(view, 100, 60, 128, 32, 32, view, view, view, view);
  expectLaunch("sadOp7", 7, 4, 16, 16);
  // The group size is the padded list size, 256, and not the 224 offsets actually in the list.
  gpuSADFilterOp3(view, 16, 15, 64, 224, 256, 100, 60, view, view, view, view);
  expectLaunch("sadOp3", 13, 8, 256, 1);
  // The group size follows the sector size argument of 96 and not the power of two, 128, passed
  // beside it.
  gpuSADFilterOp4(view, 16, 0, 8, 15, 96, 128, 100, 60, view, view, view, view);
  expectLaunch("sadOp4", 13, 8, 96, 1);
  // Takes the grid itself instead of a plane size, and runs one 7 x 7 group per block.
  gpuSADFilterOp6(view, view, 13, 8, 2, 4, 0.4f, 8, view);
  expectLaunch("sadOp6", 13, 8, 7, 7);
  gpuSADFilterOp5(view, view, 13, 8, view, 1.0f, 0.0f, 1.0f);
  ASSERT_EQ(1u, module.calls.size());
  // One element per block, 13 * 8 = 104, launched as 8 groups of 13, a group for each grid row.
  // Read before expectLaunch clears the call.
  EXPECT_EQ(104u, module.calls[0].value);
  expectLaunch("sadOp5", 1, 8, 13, 1);
}

TEST_F(GPUSADFilterLaunchTest, LatticeAverageRunsOverRowsWithTheSlotOffset) {
  // Up to a width of 256 a row is one group of exactly that width. Beyond it the groups have 256
  // items and their number is rounded up: 1000 pixels need 4 groups, which is 1024 items, 24 more
  // than the row has.
  const struct { uint64_t width, groups, size; } rows[] = {{100, 1, 100}, {256, 1, 256}, {1000, 4, 256}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.width);
    gpuSADFilterOp0(view, r.width, 37, 5, 24, 2, 3, view);
    ASSERT_EQ(1u, module.calls.size());
    // 160 + 2560 + 768 = 3488, from iteration 5, channel set 2 and level 3. The plane's width has
    // no influence on it.
    EXPECT_EQ(5u * 32 + 2u * 1280 + 3u * 256, module.calls[0].value);
    expectLaunch("sadOp0", r.groups, 37, r.size, 1);
  }
}

// The two slots that nothing calls stay unbuilt, as do the launching slots of a bare module.
TEST(GPUSADFilterModuleTest, BareSlotsAreNotSupported) {
  // Uses the base class without overrides: a slot that a back end does not implement has to raise
  // GPUError and not return as if the work had been done.
  GPUSADFilterModule bare;
  const GPULaunch launch;
  EXPECT_THROW(bare.sadOp0(launch, {}, 8, 8, 0, 24, {}), GPUError);
  EXPECT_THROW(bare.sadOp7(launch, {}, 8, 8, 8, 16, 16, {}, {}, {}, {}), GPUError);
  EXPECT_THROW(bare.uploadConstantTable(0, nullptr, 0), GPUError);
}

} // namespace
