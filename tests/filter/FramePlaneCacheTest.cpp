// The frame plane cache: level sizes, band-pass values, block means, lookup by stamp, two threads.
#include "engine/filter/FramePlaneCache.h"

#include "engine/filter/MotionJob.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

/// A state whose first set has the geometry of `frame` (a job without neighbours) and `frame` in a slot.
void prepareSet(TemporalFilterState &state, const Image &frame) {
  // With no neighbours, the job has only the centre frame to work on, so the set's level sizes
  // follow from `frame` alone.
  MotionJobInputs job;
  job.resize(0);
  job.centre.copyFrom(frame);
  ASSERT_TRUE(job.run(state));
}

// `v` is given in the units of `type`: 200 in 8 bits corresponds to 51400 (200 * 257) in 16 bits.
// The planes are filled as w * h contiguous samples, with no gap between rows.
void flatFrame(Image &frame, int64_t w, int64_t h, SampleType type, float v) {
  frame.allocate(w, h, type, false, false, false);
  for (int c = 0; c < 3; ++c)
    for (int64_t i = 0; i < w * h; ++i) {
      if (type == kSampleUInt8)
        frame.planes[c][i] = uint8_t(v);
      else if (type == kSampleUInt16)
        reinterpret_cast<uint16_t *>(frame.planes[c])[i] = uint16_t(v);
      else
        reinterpret_cast<float *>(frame.planes[c])[i] = v;
    }
  // The checksum is taken last, once all three planes hold their final samples.
  frame.updateChecksum();
}

void randomFrame(Image &frame, int64_t w, int64_t h, SampleType type, uint32_t seed) {
  frame.allocate(w, h, type, false, false, false);
  GaussianNoise noise(seed);
  for (int c = 0; c < 3; ++c)
    for (int64_t i = 0; i < w * h; ++i) {
      // Clamping comes before the casts because converting an out-of-range float to an integer
      // type is undefined. It also bounds the 16-bit case: 255 * 257 = 65535, the largest value
      // that fits.
      const float v = std::clamp(128.0f + 50.0f * noise.next(), 0.0f, 255.0f);
      if (type == kSampleUInt8)
        frame.planes[c][i] = uint8_t(v);
      else if (type == kSampleUInt16)
        reinterpret_cast<uint16_t *>(frame.planes[c])[i] = uint16_t(v * 257.0f);
      else
        reinterpret_cast<float *>(frame.planes[c])[i] = v;
    }
  frame.updateChecksum();
}

TEST(FramePlaneCacheTest, FlatFramesGiveTheBandPassConstantOnEveryLevel) {
  // The expected byte falls from 128 at 0 to 127 at 1 and 126 at 2, then stays there. 8-bit 200
  // and 16-bit 51400 must agree. Float input outside 0..255 gives the result of an in-range value:
  // -20 and NAN match 0, and 300 matches 200.
  struct Case {
    SampleType type;
    float value;
    uint8_t expected;
  } cases[] = {{kSampleUInt8, 0, 128},      {kSampleUInt8, 1, 127},     {kSampleUInt8, 2, 126},
               {kSampleUInt8, 200, 126},    {kSampleUInt16, 51400, 126}, {kSampleFloat, 300.0f, 126},
               {kSampleFloat, -20.0f, 128}, {kSampleFloat, NAN, 128},    {kSampleFloat, 1.0f, 127}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(int(c.type)) + " at " + std::to_string(c.value));
    Image frame;
    flatFrame(frame, 100, 60, c.type, c.value);
    TemporalFilterState state(nullptr, 0.0f);
    prepareSet(state, frame);
    FrameWorkSet &set = state.frameSets[0];
    // A fatal check, since the lines below index `planes[1]`.
    ASSERT_EQ(set.levelCount, 2);
    GrowingMemoryStack stack;
    const PaddedPlane *planes = acquirePlaneCache(set, frame, nullptr, nullptr, nullptr, &stack);
    EXPECT_EQ(planes[0].width, 100);
    EXPECT_EQ(planes[1].width, 50);
    EXPECT_EQ(planes[1].height, 30);
    // The loops start at -8 and run 8 past each edge, so the padding must hold the constant as
    // well as the picture. `data` points at sample (0, 0), which makes the negative offsets land
    // in the padding.
    for (int64_t l = 0; l < 2; ++l)
      for (int64_t y = -8; y < planes[l].height + 8; ++y)
        for (int64_t x = -8; x < planes[l].width + 8; ++x)
          ASSERT_EQ(planes[l].data[y * planes[l].stride + x], c.expected) << l << ": " << x << ", " << y;
  }
}

TEST(FramePlaneCacheTest, BlockMeansCoverTheLastBlocksAtSizeMinus16) {
  for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
    SCOPED_TRACE(int(type));
    Image frame;
    randomFrame(frame, 40, 40, type, 3 + uint32_t(type));
    TemporalFilterState state(nullptr, 0.0f);
    prepareSet(state, frame);
    float *means[3] = {};
    GrowingMemoryStack stack;
    acquirePlaneCache(state.frameSets[0], frame, &means[0], &means[1], &means[2], &stack);
    // A side of 40 does not divide by 16, so the last block starts at 40 - 16 = 24 and overlaps
    // the block at 16 by 8 samples.
    const int64_t starts[3] = {0, 16, 24};
    // A block has 16 * 16 = 256 samples. Dividing a 16-bit sum by 65536 also brings the mean down
    // to the 8-bit range: a block full of 51400 gives about 200.8. Float samples are averaged
    // without rescaling.
    const double scale = type == kSampleUInt16 ? 65536.0 : 256.0;
    for (int c = 0; c < 3; ++c)
      for (int64_t r = 0; r < 3; ++r)
        for (int64_t b = 0; b < 3; ++b) {
          double sum = 0.0;
          for (int64_t y = 0; y < 16; ++y)
            for (int64_t x = 0; x < 16; ++x) {
              // Rows are 40 samples apart here, the frame width, unlike the cached planes, which
              // are addressed through their stride.
              const size_t i = size_t((starts[r] + y) * 40 + starts[b] + x);
              sum += type == kSampleUInt8    ? frame.planes[c][i]
                     : type == kSampleUInt16 ? reinterpret_cast<uint16_t *>(frame.planes[c])[i]
                                             : reinterpret_cast<float *>(frame.planes[c])[i];
            }
          EXPECT_NEAR(means[c][r * 3 + b], sum / scale, 1e-3) << c << " " << r << " " << b;
        }
  }
}

TEST(FramePlaneCacheTest, AKnownStampIsReturnedWithoutComputation) {
  Image centre;
  Image other;
  randomFrame(centre, 64, 48, kSampleUInt8, 1);
  randomFrame(other, 64, 48, kSampleUInt8, 2);
  TemporalFilterState state(nullptr, 0.0f);
  prepareSet(state, centre);
  FrameWorkSet &set = state.frameSets[0];
  GrowingMemoryStack stack;
  PaddedPlane *first = acquirePlaneCache(set, other, nullptr, nullptr, nullptr, &stack);
  // A marker written into the cached plane: filling the plane again would replace it with the
  // computed sample.
  first[0].data[5] = 7;
  // The counts are cleared between the calls, so the second lookup has to find the slot with every
  // count at zero.
  for (int64_t s = 0; s < set.slotCount; ++s)
    set.slotUseCount[s] = 0;
  PaddedPlane *again = acquirePlaneCache(set, other, nullptr, nullptr, nullptr, &stack);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[0].data[5], 7);
  // Both calls must leave the scratch stack as they found it.
  EXPECT_EQ(stack.depth(), 0);
}

TEST(FramePlaneCacheTest, TwoThreadsAskingForOneNewFrameShareItsSlot) {
  Image centre;
  Image fresh;
  randomFrame(centre, 96, 64, kSampleUInt16, 4);
  randomFrame(fresh, 96, 64, kSampleUInt16, 5);
  // Each round builds a new state that has only seen `centre`, so `fresh` has to be added every
  // time. Repeating gives the two threads several chances to interleave differently.
  for (int round = 0; round < 8; ++round) {
    TemporalFilterState state(nullptr, 0.0f);
    prepareSet(state, centre);
    FrameWorkSet &set = state.frameSets[0];
    std::atomic<int> ready{0};
    PaddedPlane *seen[2] = {};
    uint8_t firstSample[2] = {};
    GrowingMemoryStack stacks[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        // Each thread announces itself and spins until both have arrived, so the two requests
        // start as close together as possible.
        ready.fetch_add(1);
        while (ready.load() < 2)
          std::this_thread::yield();
        seen[t] = acquirePlaneCache(set, fresh, nullptr, nullptr, nullptr, &stacks[t]);
        // Read straight after the call returns: the plane must already be complete for whichever
        // thread did not fill it. Each thread writes only its own array elements, and they are
        // compared after the joins.
        firstSample[t] = seen[t][1].data[0];
      });
    for (std::thread &t : threads)
      t.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(firstSample[0], firstSample[1]);
    // Equal pointers alone would not show a second slot filled with the same frame, so the slots
    // carrying its stamp are counted too.
    int64_t holding = 0;
    for (int64_t s = 0; s < set.slotCount; ++s)
      holding += set.slotStamp[s] == fresh.contentStamp ? 1 : 0;
    EXPECT_EQ(holding, 1);
  }
}

TEST(FramePlaneCacheTest, TheVectorVerticalPassEqualsTheScalarLoop) {
  // 16 is a whole multiple of 16, while 45 and 100 leave 13 and 4 columns over, so row ends of
  // different lengths are covered.
  for (int64_t width : {16, 45, 100}) {
    SCOPED_TRACE(width);
    PaddedPlane temp;
    PaddedPlane level[2];
    initPaddedPlane(temp, width, 37, 8, 1, 4);
    std::vector<uint8_t> buffers[3];
    GaussianNoise noise{uint32_t(width)};
    buffers[0].resize(size_t(temp.bufferSize));
    // Noise fills the whole buffer, not just the width * 37 picture samples, so rows read beyond
    // the top or bottom edge hold varied data too.
    for (uint8_t &b : buffers[0])
      b = uint8_t(std::clamp(128.0f + 60.0f * noise.next(), 0.0f, 255.0f));
    setPaddedPlaneBuffer(temp, buffers[0].data());
    for (int k = 0; k < 2; ++k) {
      copyPaddedPlane(level[k], temp);
      buffers[k + 1].resize(size_t(temp.bufferSize));
      std::memcpy(buffers[k + 1].data(), buffers[0].data(), buffers[0].size());
      // Both outputs start with the same bytes, the source reversed. A column that one pass writes
      // and the other skips then shows up as a difference.
      std::reverse(buffers[k + 1].begin(), buffers[k + 1].end());
      // Set after the copy from `temp`, so that each level writes to its own buffer and the shared
      // source stays unchanged.
      setPaddedPlaneBuffer(level[k], buffers[k + 1].data());
    }
    planecache::bandPassVertical(temp, level[0], true);
    planecache::bandPassVertical(temp, level[1], false);
    // Only the first `width` bytes of each row are compared; what the passes leave between there
    // and the stride is not checked.
    for (int64_t y = 0; y < temp.height; ++y)
      EXPECT_EQ(std::memcmp(level[0].data + y * temp.stride, level[1].data + y * temp.stride, size_t(width)), 0) << y;
  }
}

} // namespace
