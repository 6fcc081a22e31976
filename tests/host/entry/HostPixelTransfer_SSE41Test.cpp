// The SSE4.1 row kernels of the host pixel transfer against the scalar reference, byte for byte.
#include "host/entry/HostPixelTransferRows.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SampleType.h"
#include "host/entry/HostPixelTransfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using hostrows::HostRowKernels;

constexpr int64_t kMaxWidth = 67;   // several vector blocks of every sample size plus every tail length
constexpr int64_t kCanaryBytes = 16; // a whole vector past the row end
constexpr uint8_t kCanary = 0xA5;

// A host pixel layout. Its two flags are turned into a column of the read table by
// readLayoutIndex, and they also decide the stride and which sample holds the alpha.
struct Layout {
  const char *name;
  bool gray;
  bool alpha;
};
constexpr Layout kLayouts[] = {{"grey", true, false}, {"grey+alpha", true, true}, {"rgb", false, false},
                               {"rgba", false, true}};
// These values are used directly as indexes, both into sampleBytes and into the first dimension of
// the kernel tables.
constexpr int32_t kClasses[] = {kSampleUInt8, kSampleUInt16, kSampleFloat};

// Random bytes with the 16-bit edges (32767, 32768, 65534, 65535) mixed in; float bytes include NaN,
// infinities and denormals, all of which the two paths must treat alike.
std::vector<uint8_t> noise(size_t bytes, int32_t sampleClass, std::mt19937 &random) {
  std::vector<uint8_t> out(bytes);
  for (uint8_t &b : out) {
    b = static_cast<uint8_t>(random());
  }
  if (sampleClass == kSampleUInt16) {
    const uint16_t edges[] = {0, 1, 32767, 32768, 32769, 65533, 65534, 65535};
    for (size_t at = 0; at + 2 <= bytes; at += 2) {
      if (random() % 3 == 0) {
        std::memcpy(&out[at], &edges[random() % 8], 2);
      }
    }
  }
  return out;
}

// A null result means the processor offers no SSE4.1 kernels. Each test checks for that before
// dereferencing and skips itself.
const HostRowKernels *vectorKernels() { return hostrows::sse41HostRowKernels(); }

// Alpha contents that steer the all-zero result: random, all zero, zero but for the last pixel.
enum class AlphaFill { kRandom, kZero, kLastSet };

// Both paths get the same host bytes and equally prefilled planes, for every sample class, layout
// and width from 0 to 67. Whole buffers are then compared, so a stray write counts as a mismatch
// just as a wrong sample does.
TEST(HostPixelTransferSSE41, ReadRowsMatchReference) {
  if (vectorKernels() == nullptr) {
    GTEST_SKIP() << "no SSE4.1";
  }
  // The fixed seed makes the same bytes appear on each run, so a failing width can be reproduced.
  std::mt19937 random(11);
  for (const int32_t sampleClass : kClasses) {
    const int64_t bytes = sampleBytes[sampleClass];
    for (const Layout &layout : kLayouts) {
      const int colours = layout.gray ? 1 : 3;
      const int64_t stride = (colours + (layout.alpha ? 1 : 0)) * bytes;
      const int index = hostrows::readLayoutIndex(layout.gray, layout.alpha);
      for (int64_t width = 0; width <= kMaxWidth; ++width) {
        for (const AlphaFill fill : {AlphaFill::kRandom, AlphaFill::kZero, AlphaFill::kLastSet}) {
          // The other two fills only alter alpha samples, so a layout without alpha would merely
          // repeat the random case.
          if (fill != AlphaFill::kRandom && !layout.alpha) {
            continue;
          }
          // Ranges from 1 to 7 and is never 0, so both the loads and the stores start at an uneven
          // distance from the allocation: width 0 gives 1 and width 6 gives 7.
          const int64_t misalign = 1 + width % 7; // host and plane starts off the vector grid
          // The buffer ends exactly with the last pixel. A kernel that loads a full vector for the
          // tail would read beyond the allocation, which a memory checker can report.
          std::vector<uint8_t> host = noise(static_cast<size_t>(misalign + width * stride), sampleClass, random);
          if (fill != AlphaFill::kRandom) {
            for (int64_t x = 0; x < width; ++x) {
              // Alpha follows the colours inside each pixel. For 16-bit rgba the stride is 8 bytes
              // and the alpha sample begins at byte 6.
              std::memset(&host[static_cast<size_t>(misalign + x * stride + colours * bytes)], 0,
                          static_cast<size_t>(bytes));
            }
            if (fill == AlphaFill::kLastSet && width > 0) {
              // Setting only the lowest byte gives the smallest non-zero sample: 1 for the integer
              // classes and a tiny denormal for floats. It sits in the last pixel, so a kernel
              // that leaves the tail out of its zero test, or treats denormals as zero, returns
              // the wrong flag.
              host[static_cast<size_t>(misalign + (width - 1) * stride + colours * bytes)] = 1;
            }
          }
          SCOPED_TRACE(testing::Message() << "class " << sampleClass << ' ' << layout.name << " width " << width
                                          << " fill " << static_cast<int>(fill));
          const size_t planeBytes = static_cast<size_t>(misalign + width * bytes + kCanaryBytes);
          std::vector<uint8_t> expected[4], actual[4];
          uint8_t *expectedRows[4], *actualRows[4];
          for (int k = 0; k < 4; ++k) {
            // All four planes exist and are filled whatever the layout, so writing to a plane the
            // layout does not have shows up as a difference. The misaligned bytes in front of each
            // row catch writes before its start.
            expected[k].assign(planeBytes, kCanary);
            actual[k].assign(planeBytes, kCanary);
            expectedRows[k] = expected[k].data() + misalign;
            actualRows[k] = actual[k].data() + misalign;
          }
          const bool expectedZero =
              hostrows::scalarHostRowKernels().read[sampleClass][index](host.data() + misalign, width, expectedRows);
          const bool actualZero = vectorKernels()->read[sampleClass][index](host.data() + misalign, width, actualRows);
          EXPECT_EQ(actualZero, expectedZero);
          // Also holds for width 0: with no pixel to contradict it, the row counts as all zero.
          // Comparing the two paths alone would miss an error they share.
          if (fill == AlphaFill::kZero) {
            EXPECT_TRUE(actualZero);
          }
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(actual[k], expected[k]) << "plane " << k;
            // Needed besides the comparison above, because two paths that overrun in the same way
            // would still be equal.
            for (size_t at = static_cast<size_t>(misalign + width * bytes); at < planeBytes; ++at) {
              ASSERT_EQ(actual[k][at], kCanary) << "plane " << k << " overrun at " << at;
            }
          }
        }
      }
    }
  }
}

// The opposite direction: planar rows are interleaved into one host row, again over every width,
// with the scalar kernels as the reference.
TEST(HostPixelTransferSSE41, WriteRowsMatchReference) {
  if (vectorKernels() == nullptr) {
    GTEST_SKIP() << "no SSE4.1";
  }
  std::mt19937 random(12);
  for (const int32_t sampleClass : kClasses) {
    const int64_t bytes = sampleBytes[sampleClass];
    for (const int colours : {1, 3}) {
      for (int64_t width = 0; width <= kMaxWidth; ++width) {
        SCOPED_TRACE(testing::Message() << "class " << sampleClass << " colours " << colours << " width " << width);
        const int64_t misalign = 1 + width % 5;
        std::vector<uint8_t> planes[3];
        const uint8_t *rows[3];
        // Three planes are prepared even for a single colour, so every row pointer handed over is
        // valid. The planes end with their last sample, with no slack for an oversized load.
        for (int k = 0; k < 3; ++k) {
          planes[k] = noise(static_cast<size_t>(misalign + width * bytes), sampleClass, random);
          rows[k] = planes[k].data() + misalign;
        }
        const size_t hostBytes = static_cast<size_t>(misalign + width * colours * bytes + kCanaryBytes);
        std::vector<uint8_t> expected(hostBytes, kCanary), actual(hostBytes, kCanary);
        // The write table has one column for grey and one for three colours. It needs none for
        // alpha, because writing covers colour samples only.
        const int index = colours == 1 ? 0 : 1;
        hostrows::scalarHostRowKernels().write[sampleClass][index](rows, width, expected.data() + misalign);
        vectorKernels()->write[sampleClass][index](rows, width, actual.data() + misalign);
        ASSERT_EQ(actual, expected);
        for (size_t at = static_cast<size_t>(misalign + width * colours * bytes); at < hostBytes; ++at) {
          ASSERT_EQ(actual[at], kCanary) << "overrun at " << at;
        }
      }
    }
  }
}

// Whole buffers: odd row strides, a misaligned host start, a sub-block written back into padded rows.
TEST(HostPixelTransferSSE41, WholeBuffersMatchReferenceAtOddRowStrides) {
  if (vectorKernels() == nullptr) {
    GTEST_SKIP() << "no SSE4.1";
  }
  std::mt19937 random(13);
  constexpr int64_t kHeight = 5;
  for (const int32_t sampleClass : kClasses) {
    const int64_t bytes = sampleBytes[sampleClass];
    for (const Layout &layout : kLayouts) {
      // Width 1 matters most for the block below, which then has zero width; 17, 40 and 67 mix
      // whole vectors with tails of different lengths.
      for (const int64_t width : {int64_t{1}, int64_t{17}, int64_t{40}, kMaxWidth}) {
        SCOPED_TRACE(testing::Message() << "class " << sampleClass << ' ' << layout.name << " width " << width);
        const int64_t stride = hostPixelStride(sampleClass, layout.gray, layout.alpha);
        // The padding is 2 * (width % 4) + 1 bytes: 3 for widths 1 and 17, 1 for 40 and 7 for 67.
        // Rows therefore start at varying offsets.
        const int64_t rowBytes = width * stride + 2 * (width % 4) + 1; // odd
        const std::vector<uint8_t> host = noise(static_cast<size_t>(3 + rowBytes * kHeight), sampleClass, random);
        Image expected, actual;
        const bool expectedZero = hostrows::readHostRows(hostrows::scalarHostRowKernels(), host.data() + 3, width,
                                                         kHeight, sampleClass, layout.gray, layout.alpha, rowBytes,
                                                         expected);
        const bool actualZero = hostrows::readHostRows(*vectorKernels(), host.data() + 3, width, kHeight,
                                                       sampleClass, layout.gray, layout.alpha, rowBytes, actual);
        EXPECT_EQ(actualZero, expectedZero);
        const size_t planeBytes = static_cast<size_t>(width * kHeight * bytes);
        for (int k = 0; k < 4; ++k) {
          const uint8_t *e = k < 3 ? expected.planes[k] : expected.alpha;
          const uint8_t *a = k < 3 ? actual.planes[k] : actual.alpha;
          // The two paths must agree on which planes exist before any contents are compared; a
          // plane absent from both is skipped.
          ASSERT_EQ(a != nullptr, e != nullptr);
          if (e != nullptr) {
            ASSERT_EQ(std::memcmp(a, e, planeBytes), 0) << "plane " << k;
          }
        }
        // A block one pixel in from the left, into rows with canaries in their padding.
        const int colours = layout.gray ? 1 : 3;
        // Starting at (1, 1) leaves width - 1 columns and kHeight - 1 rows. For width 1 the block
        // is empty, and the output must keep its canaries throughout.
        const int64_t blockWidth = width - 1;
        const int64_t outRowBytes = blockWidth * colours * bytes + 3;
        std::vector<uint8_t> outExpected(static_cast<size_t>(1 + outRowBytes * (kHeight - 1)), kCanary);
        std::vector<uint8_t> outActual = outExpected;
        // Both writers take the same image as source, so a difference in the output can only come
        // from the write kernels and not from the earlier read.
        hostrows::writeHostRows(hostrows::scalarHostRowKernels(), actual, 1, 1, blockWidth, kHeight - 1,
                                outExpected.data() + 1, outRowBytes);
        hostrows::writeHostRows(*vectorKernels(), actual, 1, 1, blockWidth, kHeight - 1, outActual.data() + 1,
                                outRowBytes);
        ASSERT_EQ(outActual, outExpected);
        for (int64_t row = 0; row < kHeight - 1; ++row) {
          // Three padding bytes follow each row. A vector store that spills past a row would be
          // hidden when the next row is written over it, but not in these bytes.
          for (int64_t p = blockWidth * colours * bytes; p < outRowBytes; ++p) {
            ASSERT_EQ(outActual[static_cast<size_t>(1 + row * outRowBytes + p)], kCanary) << "row " << row;
          }
        }
      }
    }
  }
}

} // namespace
