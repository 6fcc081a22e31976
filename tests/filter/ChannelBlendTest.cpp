// The tent tables and the blend of one channel: exact copies, reflection, far windows, gain statistics.
#include "engine/filter/ChannelBlend.h"

#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/MotionJob.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The checked values agree with min(i, 32 - i) * min(j, 32 - j) / 16 in integer division: (8, 8)
// gives 64 / 16 = 4, (8, 16) gives 128 / 16 = 8, and (1, 1) is cut to 0.
TEST(BlendWeightFuncsTest, TheTentHoldsItsValuesInThreeEqualTables) {
  const BlendWeightFuncs &w = blendWeightFuncs();
  EXPECT_EQ(&w, &blendWeightFuncs());
  auto at = [&](int i, int j) { return w.weights16[32 * i + j]; };
  EXPECT_EQ(at(8, 8), 4);
  EXPECT_EQ(at(16, 16), 16);
  EXPECT_EQ(at(8, 16), 8);
  EXPECT_EQ(at(1, 1), 0);
  EXPECT_EQ(at(4, 4), 1);
  EXPECT_EQ(at(31, 31), 0);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(at(0, k), 0);
    EXPECT_EQ(at(k, 0), 0);
  }
  for (int i = 0; i < 32 * 32; ++i) {
    // Both comparisons can be exact, because small integers have exact float values.
    ASSERT_EQ(uint32_t(w.weights16[i]), w.weights32[i]);
    ASSERT_EQ(float(w.weights16[i]), w.weightsFloat[i]);
  }
}

/// One channel blended from `source` with the given records, on a state set up for the frame.
struct Blend {
  // The job runs with no neighbours, only to fill the state for this frame. It must run before the
  // block counts are read, since they size the records and means. The records start with zero
  // vectors and get their positions from the grid.
  Blend(const Image &frame) : width(frame.width), height(frame.height), type(frame.sampleType) {
    job.resize(0);
    job.centre.copyFrom(frame);
    EXPECT_TRUE(job.run(state));
    blocksX = state.frameSets[0].blocksX[0];
    blocksY = state.frameSets[0].blocksY[0];
    records.assign(size_t(blocksX * blocksY), BlockMatch{});
    blocksearch::setBlockPositions(records.data(), blocksX, blocksY, width, height);
    means.assign(records.size(), 128.0f);
  }
  // The output, band, row pointers and per-block values are set up anew on each call, so one Blend
  // can run several times with changed records or means.
  void run(const uint8_t *source, Image &out) {
    out.allocate(width, height, type, true, false, false);
    std::vector<uint8_t> band(size_t(bandBufferBytes(width, type)));
    std::vector<void *> rows(size_t(height + 16));
    perBlock.assign(records.size(), 0.0f);
    compensateChannel(state, source, out.planes[0], width, height, type, records.data(), blocksX, blocksY, band.data(),
                      rows.data(), means.data(), perBlock.data(), match);
  }
  int64_t width;
  int64_t height;
  SampleType type;
  MotionJobInputs job;
  TemporalFilterState state{nullptr, 0.0f};
  int64_t blocksX = 0;
  int64_t blocksY = 0;
  std::vector<BlockMatch> records;
  std::vector<float> means;
  std::vector<float> perBlock;
  ChannelMatch match{};
};

// Mirrors without repeating the edge sample: for n = 48, -1 maps to 1 and 48 maps to 46. It folds
// once only, so i must lie within -(n - 1) .. 2 * (n - 1).
int64_t reflect(int64_t i, int64_t n) {
  return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i;
}

/// The 8-bit blend written out sample by sample: tent sums of the windows, times the inverse sums.
std::vector<uint8_t> referenceBlend8(const Blend &b, const uint8_t *src, bool fill) {
  const BlendWeightFuncs &w = blendWeightFuncs();
  std::vector<uint32_t> band(size_t(b.width * b.height), 0);
  for (size_t k = 0; k < b.records.size(); ++k) {
    const BlockMatch &rec = b.records[k];
    const int64_t hx = rec.x + rec.dx - 8;
    const int64_t jy = rec.y + rec.dy - 8;
    // A window counts as near while at least half of its 32 samples on each axis lie inside the
    // frame. With dx = -10, a block at x = 0 starts its window at -18 and is far, while one at x =
    // 16 starts at -2 and is reflected.
    const bool near = hx >= -16 && hx <= b.width - 16 && jy >= -16 && jy <= b.height - 16;
    if (!near && !fill)
      continue;
    for (int64_t i = 0; i < 32; ++i)
      for (int64_t j = 0; j < 32; ++j) {
        const int64_t y = rec.y - 8 + i;
        const int64_t x = rec.x - 8 + j;
        // Windows reach 8 samples past their blocks, so those of border blocks hang over the
        // output frame and are cut here.
        if (x < 0 || y < 0 || x >= b.width || y >= b.height)
          continue;
        // The fill value is the block's mean with its fraction dropped: 90.7 fills with 90.
        const uint32_t v = near ? src[reflect(jy + i, b.height) * b.width + reflect(hx + j, b.width)]
                                : uint32_t(b.means[k]);
        band[size_t(y * b.width + x)] += w.weights16[32 * i + j] * v;
      }
  }
  // These sums were prepared with the state, before the tests change any vector. A window that is
  // left out therefore still counts in the divisor, and its samples come out darker instead of
  // being rescaled.
  const PaddedPlane &sums = b.state.frameSets[0].weightSums;
  std::vector<uint8_t> out(band.size());
  for (int64_t y = 0; y < b.height; ++y)
    for (int64_t x = 0; x < b.width; ++x) {
      // The inverse is a 16-bit fraction, so the product is shifted down by 16. A sample that no
      // window reached has a band of 0 and stays 0.
      const uint32_t inv = reinterpret_cast<const uint16_t *>(sums.data + y * sums.stride)[x];
      out[size_t(y * b.width + x)] = uint8_t(std::min<uint32_t>((band[size_t(y * b.width + x)] * inv) >> 16, 255));
    }
  return out;
}

// The limits low and high are on the 8-bit scale for every type. For 16-bit samples the factor 257
// maps 255 to 65535, the full range.
void randomGrey(Image &frame, int64_t w, int64_t h, SampleType type, uint32_t seed, float low = 0.0f,
                float high = 255.0f) {
  frame.allocate(w, h, type, true, false, false);
  GaussianNoise noise(seed);
  for (int64_t i = 0; i < w * h; ++i) {
    const float v = std::clamp(128.0f + 60.0f * noise.next(), low, high);
    if (type == kSampleUInt8)
      frame.planes[0][i] = uint8_t(v);
    else if (type == kSampleUInt16)
      reinterpret_cast<uint16_t *>(frame.planes[0])[i] = uint16_t(v * 257.0f);
    else
      reinterpret_cast<float *>(frame.planes[0])[i] = v;
  }
  // Comes last, after all samples are written, so that the checksum matches the final content.
  frame.updateChecksum();
}

// The heights come out as 31, 37 and 76, none a multiple of the 16-sample block, so partly covered
// blocks at the lower edge are tested too. Integer types must match exactly, while float gets a
// small tolerance for the rounding of weighting and normalising.
TEST(ChannelBlendTest, ZeroVectorsGiveExactCopies) {
  for (int64_t side : {40, 48, 100}) {
    for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
      SCOPED_TRACE(std::to_string(side) + " type " + std::to_string(int(type)));
      Image frame;
      randomGrey(frame, side, side * 3 / 4 + 1, type, uint32_t(side));
      Blend blend(frame);
      Image out;
      blend.run(frame.planes[0], out);
      if (type != kSampleFloat) {
        EXPECT_TRUE(samePixels(out, frame));
        continue;
      }
      for (int64_t i = 0; i < frame.width * frame.height; ++i) {
        const float a = reinterpret_cast<float *>(out.planes[0])[i];
        const float b = reinterpret_cast<float *>(frame.planes[0])[i];
        // The relative part covers rounding at the sample's own size, and the absolute part keeps
        // the bound above zero for samples at or near 0.
        ASSERT_NEAR(a, b, 1e-5f * std::fabs(b) + 1e-6f) << i;
      }
    }
  }
}

TEST(ChannelBlendTest, WindowsNearTheEdgeAreReflectedAndFarOnesFilledOrLeftOut) {
  Image frame;
  randomGrey(frame, 48, 48, kSampleUInt8, 7);
  struct Case {
    const char *name;
    int32_t dx, dy;
    uint8_t fill;
  } cases[] = {{"10 pixels left of the frame", -10, 0, 1}, {"above the frame", 3, -12, 1},
               {"far outside, filled", -40, 0, 1},        {"far outside, left out", -40, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Blend blend(frame);
    blend.state.outsideFill = c.fill;
    // The vectors are set after the state is built, so the positions and weight sums are still
    // those of the plain grid.
    for (BlockMatch &rec : blend.records) {
      rec.dx = c.dx;
      rec.dy = c.dy;
    }
    // Each block gets a different mean, so filling from the wrong block shows up, and the fraction
    // above .5 exposes rounding where the reference truncates.
    for (size_t k = 0; k < blend.means.size(); ++k)
      blend.means[k] = 90.7f + float(k);
    Image out;
    blend.run(frame.planes[0], out);
    const std::vector<uint8_t> expected = referenceBlend8(blend, frame.planes[0], c.fill != 0);
    for (int64_t i = 0; i < 48 * 48; ++i)
      ASSERT_EQ(out.planes[0][i], expected[size_t(i)]) << i;
  }
}

// The source is the centre times 1.1, so reliable blocks must yield that gain. With samples kept
// in 40..180 the block means are too, and a shift of 200 lifts them to 240 or more, which rules
// every block out.
TEST(ChannelBlendTest, TheGainComesFromReliableBlocksWithMeansInRange) {
  Image centre;
  randomGrey(centre, 64, 48, kSampleFloat, 3, 40.0f, 180.0f);
  Image brighter;
  brighter.allocate(64, 48, kSampleFloat, true, false, false);
  for (int64_t i = 0; i < 64 * 48; ++i)
    reinterpret_cast<float *>(brighter.planes[0])[i] = 1.1f * reinterpret_cast<float *>(centre.planes[0])[i];
  Blend blend(centre);
  for (size_t k = 0; k < blend.records.size(); ++k) {
    const BlockMatch &rec = blend.records[k];
    double sum = 0.0;
    for (int64_t y = 0; y < 16; ++y)
      for (int64_t x = 0; x < 16; ++x)
        sum += reinterpret_cast<float *>(centre.planes[0])[(rec.y + y) * 64 + rec.x + x];
    blend.means[k] = float(sum / 256.0);
  }
  Image out;
  struct Case {
    const char *name;
    uint8_t reliable;
    float meanShift;
    float gain, madAfterBelow;
  } cases[] = {{"reliable", 1, 0.0f, 1.1f, 1e-3f}, {"none reliable", 0, 0.0f, 1.0f, 0.0f},
               {"centre means above 240", 1, 200.0f, 1.0f, 0.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (BlockMatch &rec : blend.records)
      rec.reliable = c.reliable;
    for (float &m : blend.means)
      m += c.meanShift;
    blend.run(brighter.planes[0], out);
    // Undoes the shift, so the next case starts from the true means again, apart from float
    // rounding.
    for (float &m : blend.means)
      m -= c.meanShift;
    EXPECT_NEAR(blend.match.gain, c.gain, 1e-4f);
    // With no usable block the gain must be exactly 1 and both differences exactly 0, so no
    // tolerance is allowed here.
    if (c.gain == 1.0f) {
      EXPECT_EQ(blend.match.gain, 1.0f);
      EXPECT_EQ(blend.match.madBefore, 0.0f);
      EXPECT_EQ(blend.match.madAfter, 0.0f);
    } else {
      // A tenth of samples around 128 is about 13, well above 5 before the gain is applied.
      // Afterwards only rounding should be left.
      EXPECT_GT(blend.match.madBefore, 5.0f);
      EXPECT_LT(blend.match.madAfter, c.madAfterBelow);
    }
  }
}

} // namespace
