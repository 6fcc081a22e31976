// Profile building and rebuilding from a uniform sample.
#include "engine/operations/NoiseEngine.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Allocator.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/RangeCoder.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/EngineStatics.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

/// Everything a build may write, for before-and-after comparisons.
std::vector<uint8_t> profileBytes(const DeviceNoiseProfile &p) {
  // The span from sampleWidth through levels is copied as raw bytes, so the result depends on the
  // order of the members. Tests compare these bytes between separate engines, so a pointer member
  // placed inside the span would make equal profiles look different.
  const auto *b = reinterpret_cast<const uint8_t *>(&p);
  std::vector<uint8_t> out(b + offsetof(DeviceNoiseProfile, sampleWidth),
                           b + offsetof(DeviceNoiseProfile, levels) + sizeof p.levels);
  out.push_back(p.samplePresent);
  const uint8_t *area = reinterpret_cast<const uint8_t *>(&p.areaWidth);
  // Eight bytes are read from areaWidth onward, not sizeof that member, so the covered range
  // follows the layout. Reordering or resizing the members here changes what the comparison sees.
  out.insert(out.end(), area, area + 8);
  const uint8_t *sum = reinterpret_cast<const uint8_t *>(&p.checksum);
  out.insert(out.end(), sum, sum + 4);
  for (int k = 0; k < 3; ++k) {
    const int32_t size = p.samplePlaneSizes[k];
    // Plane contents are compared, not addresses, because two equal profiles hold their planes in
    // different buffers. Null planes and sizes of zero or less are skipped:
    // RefusesAStoredSampleItCannotUse takes a snapshot with a size of -5, which would give an end
    // before the start.
    if (p.samplePlanes[k] && size > 0)
      out.insert(out.end(), p.samplePlanes[k], p.samplePlanes[k] + size);
  }
  return out;
}

using Engine = EngineWithOwnProfile;

} // namespace

// The thread sanitizer tree keeps the cases whose threads matter; the others measure for minutes there.
#ifdef ZI_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-result case: run in the other trees"
#else
// GTEST_SKIP returns from the function it stands in, so the tests call this macro first, before
// any costly setup. The other form is an expression without effect, so the same semicolon fits
// both.
#define SKIP_UNDER_TSAN() static_cast<void>(0)
#endif

TEST(BuildProfile, NewProfileFromPatchIn8And16Bit) {
  SKIP_UNDER_TSAN();
  for (const SampleType type : {kSampleUInt8, kSampleUInt16}) {
    SCOPED_TRACE(type);
    Engine e;
    Image sample;
    makeFlatPatchImage(sample, 256, 256, type, 100.0f, 6.0f);
    // Read before the build, which writes into this same profile object.
    const uint32_t before = e.profile->checksum;
    ASSERT_TRUE(e.engine->buildProfile(sample, true));
    const DeviceNoiseProfile &p = *e.profile;
    EXPECT_EQ(p.built, 1);
    EXPECT_EQ(p.areaLevel, 5);
    EXPECT_EQ(p.areaWidth, 256);
    EXPECT_EQ(p.areaHeight, 256);
    EXPECT_EQ(p.samplePresent, 1);
    EXPECT_NE(p.checksum, before);
    EXPECT_NEAR(readProgressCounter(e.engine.get()), 1.0f, 1e-5f);

    // The stored sample is the 8-bit copy, byte for byte, each plane within 1.1 n.
    Image bytes8, unpacked;
    // For the 16-bit pass this converts as well as copies, so the stored planes are compared with
    // the converted bytes and not with the source samples.
    sample.copyRectTo(0, 0, 256, 256, bytes8, kSampleUInt8);
    p.unpackSampleImage(unpacked);
    ASSERT_EQ(unpacked.width, 256);
    ASSERT_EQ(unpacked.height, 256);
    for (int k = 0; k < 3; ++k) {
      // For 65536 samples the limit is 72089 bytes after the cast drops the fraction.
      EXPECT_LE(p.samplePlaneSizes[k], static_cast<int32_t>(1.1 * 256 * 256));
      EXPECT_EQ(std::memcmp(unpacked.planes[k], bytes8.planes[k], 256 * 256), 0) << "plane " << k;
    }

    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(c);
      // The brightness is on the 0 to 255 scale for both sample types; the 16-bit pass expects 100
      // too, not a value scaled to 16 bits.
      EXPECT_NEAR(p.sampleBrightness[c], 100.0f, 0.5f);
      EXPECT_EQ(p.problemFlags[c], 0);
      for (int i = 0; i < kEqualizerLevels; ++i) {
        const LevelMeasurement &r = p.levels.live[c][i];
        EXPECT_EQ(r.value, 1.0f);
        // Levels lie 32 brightness steps apart, so 100 / 32 = 3.125 falls to level 3. The value
        // there stays 1.0 like its neighbours, and only the measured count tells it apart.
        EXPECT_EQ(r.measured, i == 3 ? 1u : 0u) << "level " << i;
      }
      EXPECT_GT(p.noiseSets[c].levelNoise(0), 0.0f);
    }
    EXPECT_EQ(p.levels.undoAvailable, 0);

    const AFT_NoiseParams &reference = *engineReferenceTolerances.get();
    for (int c = 0; c < 3; ++c)
      for (int e2 = 0; e2 < kToleranceEntries; ++e2) {
        // Entries 9 to 16 and 25 to 32 are not held to the reference; the others must not drop
        // below it.
        const bool floored = e2 <= 8 || (e2 >= 17 && e2 <= 24) || e2 >= 33;
        if (floored) {
          EXPECT_GE(toleranceEntry(p.aftParams[c], e2), toleranceEntry(reference, e2)) << c << " " << e2;
        }
      }
  }
}

TEST(BuildProfile, AreaLevelOfTheSampleSize) {
  SKIP_UNDER_TSAN();
  const struct {
    int64_t w, h;
    int32_t level;
  } cases[] = {{32, 40, 2}, {200, 300, 4}, {64, 64, 3}};
  // The expected levels fit floor(log2(shorter side)) - 3: 32 gives 5 - 3 = 2, 64 gives 3, and 200
  // gives 7 - 3 = 4. The stored width and height stay as given and are not rounded to a power of
  // two.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.w);
    Engine e;
    Image sample;
    makeFlatPatchImage(sample, c.w, c.h, kSampleUInt8, 120.0f, 5.0f);
    ASSERT_TRUE(e.engine->buildProfile(sample, true));
    EXPECT_EQ(e.profile->areaLevel, c.level);
    EXPECT_EQ(e.profile->sampleWidth, c.w);
    EXPECT_EQ(e.profile->sampleHeight, c.h);
  }
}

// A whole image or a wide selection: the slanted measurements hold no lines over 512 samples, so
// the build keeps the centre.
TEST(BuildProfile, LargerSamplesAreMeasuredByTheirCentre) {
  SKIP_UNDER_TSAN();
  const struct {
    int64_t w, h, storedW, storedH;
  } cases[] = {
      {1000, 32, 512, 32},
      {40, 700, 40, 512},
#ifndef ZI_SANITIZER_BUILD
      // A full 512 x 512 build takes minutes under the sanitizers; the narrow rows cross the same limit.
      {600, 540, 512, 512},
#endif
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.w);
    Engine e;
    Image sample;
    makeFlatPatchImage(sample, c.w, c.h, kSampleUInt8, 120.0f, 5.0f);
    ASSERT_TRUE(e.engine->buildProfile(sample, true));
    EXPECT_EQ(e.profile->built, 1);
    // Each side is limited to 512 by itself: 1000 x 32 loses width only and 40 x 700 loses height
    // only.
    EXPECT_EQ(e.profile->sampleWidth, c.storedW);
    EXPECT_EQ(e.profile->sampleHeight, c.storedH);
    EXPECT_EQ(e.profile->areaWidth, c.storedW);
    EXPECT_EQ(e.profile->areaHeight, c.storedH);
    Image stored;
    e.profile->unpackSampleImage(stored);
    Image centre;
    // The offset is half of what is cut away: (1000 - 512) / 2 = 244 columns for the first row,
    // (700 - 512) / 2 = 94 rows for the second. A side within the limit gets offset 0.
    sample.copyRectTo((c.w - c.storedW) / 2, (c.h - c.storedH) / 2, c.storedW, c.storedH, centre, kSampleUInt8);
    // Must hold before the loop, which reads the unpacked planes.
    ASSERT_TRUE(stored.hasPixels);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(0, std::memcmp(stored.planes[p], centre.planes[p], static_cast<size_t>(c.storedW * c.storedH)));
  }
}

TEST(BuildProfile, SameResultForOneAndManyProfileThreads) {
  Image sample;
  makeFlatPatchImage(sample, 64, 48, kSampleFloat, 90.0f, 4.0f);
  std::vector<uint8_t> results[3];
  const int64_t threads[3] = {1, 2, 6};
  for (int t = 0; t < 3; ++t) {
    // The scope has to outlive the build, as it sets the thread count the build works with. Six is
    // also the number of planes a build measures.
    ProfileThreadsScope scope(threads[t]);
    Engine e;
    ASSERT_TRUE(e.engine->buildProfile(sample, true));
    // The bytes are copied out inside the loop because the engine and its profile end with this
    // pass.
    results[t] = profileBytes(*e.profile);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Sets 0 to 2 measure the sample's planes and sets 3 to 5 the planes converted to the profile's
// colour model (model 0's copy measured once), each as measurePlaneNoise gives it.
TEST(BuildProfile, EachNoiseSetIsTheMeasurementOfItsPlane) {
  Image sample;
  // Unequal sides make a swap of width and height show up in the measurements.
  makeFlatPatchImage(sample, 40, 36, kSampleUInt16, 120.0f, 5.0f);
  const int64_t n = sample.width * sample.height;
  for (int32_t model : {0, 1, 2}) {
    SCOPED_TRACE(model);
    ProfileThreadsScope threads(2);
    Engine e;
    // The model is set before the build, which converts the planes by it; a later change would not
    // reach the noise sets.
    e.profile->colorMode = model;
    ASSERT_TRUE(e.engine->buildProfile(sample, true));
    // Six planes lie end to end in one buffer, plane k starting at k * n. With n = 40 * 36 = 1440,
    // plane 3, the first converted one, starts at 4320.
    std::vector<float> planes(size_t(6 * n));
    float *p[6];
    for (int k = 0; k < 6; ++k)
      p[k] = planes.data() + k * n;
    sample.copyToFloatPlanes(p[0], p[1], p[2]);
    // The results go to planes 3 to 5, so planes 0 to 2 still hold the sample when the loop below
    // measures them.
    forwardConversions(model)(p[0], p[1], p[2], p[3], p[4], p[5], n);
    GrowingMemoryStack stack;
    for (int k = 0; k < 6; ++k) {
      NoiseParameters expected;
      measurePlaneNoise(p[k], sample.width, sample.height, expected, 5, -1, stack);
      // The whole struct is compared bit by bit, with no tolerance: the build must reach the same
      // floats as a direct call, whichever thread did the work.
      EXPECT_EQ(std::memcmp(&expected, &e.profile->noiseSets[k], sizeof expected), 0) << "set " << k;
    }
  }
}

TEST(BuildProfile, StopDuringTheMeasurementsLeavesTheProfileUnchanged) {
  // One thread at a time: the last measurements still run when the progress passes 0.3.
  ProfileThreadsScope scope(1);
  Image old, sample;
  makeFlatPatchImage(old, 40, 40, kSampleUInt8, 60.0f, 3.0f);
  makeFlatPatchImage(sample, 128, 128, kSampleUInt8, 100.0f, 6.0f);
  Engine e;
  // A value other than 1.0 makes a reset of the level table visible in the comparison at the end.
  e.profile->levels.live[1][4].value = 2.5f;
  EXPECT_TRUE(e.engine->buildProfile(old, false));
  // Taken after the first build, so it describes a complete profile with a 40 x 40 sample. The
  // stopped build uses another size and brightness, so a partial write would differ from it.
  const std::vector<uint8_t> before = profileBytes(*e.profile);
  bool ok = true;
  {
    // Each measured plane books 0.4 / 6: the stop lands after the fifth.
    StopAtProgress stop(*e.engine, 0.3f);
    ok = e.engine->buildProfile(sample, true);
  }
  EXPECT_FALSE(ok);
  // Four planes book 0.267 and five book 0.333, so a stop at 0.3 ends the run before the
  // measurements' full share of 0.4 is booked.
  EXPECT_LT(readProgressCounter(e.engine.get()), 0.4f);
  EXPECT_TRUE(profileBytes(*e.profile) == before);
}

TEST(BuildProfile, SamplesUnder32PixelsAreRefused) {
  SKIP_UNDER_TSAN();
  Engine e;
  makeMeasuredProfile(*e.profile, 5.0f, 1, 64);
  const std::vector<uint8_t> before = profileBytes(*e.profile);
  // One side of 31 is enough for a refusal, whichever side it is. The same engine takes all these
  // samples in turn, and the profile is compared with the one snapshot after each.
  const int64_t sizes[][2] = {{31, 64}, {64, 31}, {17, 17}, {16, 40}, {1, 1}};
  for (const auto &s : sizes) {
    SCOPED_TRACE(s[0] * 1000 + s[1]);
    Image sample;
    makeFlatPatchImage(sample, s[0], s[1], kSampleUInt8, 100.0f, 6.0f);
    EXPECT_FALSE(e.engine->buildProfile(sample, true));
    EXPECT_TRUE(profileBytes(*e.profile) == before);
  }
  Image empty;
  EXPECT_FALSE(e.engine->buildProfile(empty, true));
  EXPECT_TRUE(profileBytes(*e.profile) == before);
}

TEST(BuildProfile, IncompressibleSampleIsStoredWhole) {
  // Uniform random bytes do not pack below their size; the packer must get room beyond 1.1 n.
  Image sample;
  // 32 x 32 is the smallest size a build accepts. Each plane has 1024 bytes, for which 1.1 n would
  // be 1126.
  sample.allocate(32, 32, kSampleUInt8, false, false, false);
  std::mt19937 random(7);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 32 * 32; ++i)
      sample.planes[k][i] = static_cast<uint8_t>(random() >> 24);
  Engine e;
  ASSERT_TRUE(e.engine->buildProfile(sample, true));
  Image unpacked;
  e.profile->unpackSampleImage(unpacked);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(e.profile->samplePlaneSizes[k]);
    EXPECT_EQ(std::memcmp(unpacked.planes[k], sample.planes[k], 32 * 32), 0);
  }
}

TEST(PackSamplePlane, RepacksWhenTheFirstScratchIsFilled) {
  std::mt19937 random(11);
  std::vector<uint8_t> plane(4096);
  for (uint8_t &v : plane)
    v = static_cast<uint8_t>(random() >> 24);
  int32_t whole = 0;
  // A first scratch of 1 MiB is ample for 4096 bytes, so this gives the full stream and its true
  // size. The shorter scratches below are judged against both.
  uint8_t *reference = packSamplePlane(plane.data(), 4096, 1 << 20, whole);
  // Scratches that cut the stream, down to one that holds only part of the coder's flush.
  for (const int64_t first : {int64_t(whole), int64_t(whole) - 1, int64_t(100), int64_t(1)}) {
    SCOPED_TRACE(first);
    int32_t size = 0;
    uint8_t *packed = packSamplePlane(plane.data(), 4096, first, size);
    // An assertion, because this size also bounds the memcmp and the unpacking that follow.
    ASSERT_EQ(size, whole);
    EXPECT_EQ(std::memcmp(packed, reference, static_cast<size_t>(size)), 0);
    std::vector<uint8_t> back(4096);
    unpackDeltaBytes(packed, static_cast<uint32_t>(size), back.data(), 4096);
    EXPECT_EQ(back, plane);
    // Each call returns a buffer of its own that the caller releases, including the reference
    // after the loop.
    Free(packed);
  }
  Free(reference);
}

TEST(RebuildProfile, MeasuresTheTopLeft256AndKeepsTheLevelTable) {
  SKIP_UNDER_TSAN();
  Engine e;
  makeMeasuredProfile(*e.profile, 5.0f, 1, 64);
  // Two entries are moved off their usual values so that a rebuild which reset the table would
  // fail the comparison.
  e.profile->levels.live[0][2].value = 1.7f;
  e.profile->levels.live[2][6].measured = 4;
  Image stored;
  makeFlatPatchImage(stored, 512, 400, kSampleUInt8, 110.0f, 6.0f);
  const uint8_t *planes[3] = {stored.planes[0], stored.planes[1], stored.planes[2]};
  // The stored sample is larger than 256 in both directions. Unlike buildProfile, which keeps the
  // centre of a large sample, a rebuild takes the top left corner.
  e.profile->setSampleImage(planes, 512, 400);
  const LevelMeasurements levels = e.profile->levels;

  ASSERT_TRUE(e.engine->rebuildProfile());
  const DeviceNoiseProfile &p = *e.profile;
  EXPECT_EQ(std::memcmp(&p.levels, &levels, sizeof levels), 0);
  EXPECT_EQ(p.sampleWidth, 256);
  EXPECT_EQ(p.sampleHeight, 256);
  EXPECT_EQ(p.areaLevel, 5);
  EXPECT_EQ(p.built, 1);
  Image unpacked;
  p.unpackSampleImage(unpacked);
  // The two images have different row lengths, so rows are compared one at a time: row 1 starts at
  // 256 in the unpacked plane but at 512 in the stored one.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 256; ++y)
      ASSERT_EQ(std::memcmp(unpacked.planes[k] + y * 256, stored.planes[k] + y * 512, 256), 0) << k << " " << y;

  // The same as building from the crop directly.
  Engine direct;
  // Starts from the same measured profile as the rebuilt engine, so the two differ only in the
  // route the sample takes.
  makeMeasuredProfile(*direct.profile, 5.0f, 1, 64);
  Image crop;
  stored.copyRectTo(0, 0, 256, 256, crop, kSampleUInt8);
  ASSERT_TRUE(direct.engine->buildProfile(crop, false));
  EXPECT_EQ(std::memcmp(p.noiseSets, direct.profile->noiseSets, sizeof p.noiseSets), 0);
  EXPECT_EQ(std::memcmp(p.aftParams, direct.profile->aftParams, sizeof p.aftParams), 0);
}

TEST(RebuildProfile, RefusesAStoredSampleItCannotUse) {
  SKIP_UNDER_TSAN();
  Image small;
  makeFlatPatchImage(small, 24, 24, kSampleUInt8, 110.0f, 6.0f);
  const uint8_t *smallPlanes[3] = {small.planes[0], small.planes[1], small.planes[2]};
  const struct {
    const char *name;
    // A plain function pointer suffices as the lambdas capture nothing; the small planes come in
    // as an argument, which only the last case uses.
    void (*spoil)(DeviceNoiseProfile &, const uint8_t *const *);
  } cases[] = {
      {"no sample", [](DeviceNoiseProfile &p, const uint8_t *const *) { p.dropSampleImage(); }},
      {"flag without planes",
       [](DeviceNoiseProfile &p, const uint8_t *const *) {
         p.dropSampleImage();
         p.samplePresent = 1;
         p.sampleWidth = p.sampleHeight = 64;
       }},
      {"zero packed size", [](DeviceNoiseProfile &p, const uint8_t *const *) { p.samplePlaneSizes[1] = 0; }},
      {"negative packed size", [](DeviceNoiseProfile &p, const uint8_t *const *) { p.samplePlaneSizes[2] = -5; }},
      {"zero width", [](DeviceNoiseProfile &p, const uint8_t *const *) { p.sampleWidth = 0; }},
      {"negative height", [](DeviceNoiseProfile &p, const uint8_t *const *) { p.sampleHeight = -3; }},
      {"sample under 32",
       [](DeviceNoiseProfile &p, const uint8_t *const *planes) { p.setSampleImage(planes, 24, 24); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    makeMeasuredProfile(*e.profile, 5.0f, 1, 64);
    Image sample;
    makeFlatPatchImage(sample, 64, 64, kSampleUInt8, 110.0f, 6.0f);
    const uint8_t *planes[3] = {sample.planes[0], sample.planes[1], sample.planes[2]};
    // Each case begins with a valid 64 x 64 sample and then gets one kind of damage, so a refusal
    // can be traced to that damage.
    e.profile->setSampleImage(planes, 64, 64);
    c.spoil(*e.profile, smallPlanes);
    // Taken after the damage: a refused rebuild must neither repair nor clear what it found.
    const std::vector<uint8_t> before = profileBytes(*e.profile);
    EXPECT_FALSE(e.engine->rebuildProfile());
    EXPECT_TRUE(profileBytes(*e.profile) == before);
  }
}
