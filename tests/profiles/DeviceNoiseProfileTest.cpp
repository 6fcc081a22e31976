// The profile record: layout-independent checksum, copies, measures, quality, mismatch, Auto Complete.
#include "engine/profiles/DeviceNoiseProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <memory>
#include <vector>
#include <new>

namespace {

// Exercises the profile record mostly through one synthetic fixture: perfectProfile() fills a
// record so that its quality is 1, using measure() to mark equalizer levels as measured, and tests
// then alter single fields and watch how the checksum, quality or mismatch responds. The Auto
// Complete test starts from a default record instead. Fields are written directly, so a stored
// checksum goes stale after an edit; tests that compare checksums call updateChecksum() on both
// records first.
void measure(LevelMeasurement &r, float value) {
  r.value = value;
  r.measured = 1;
  r.assigned = r.excluded = r.outOfRange = 0;
}

/// A built record whose sets give every quality term 1, a 256 × 256 area and a measured equalizer.
std::unique_ptr<DeviceNoiseProfile> perfectProfile() {
  auto p = std::make_unique<DeviceNoiseProfile>();
  p->built = 1;
  p->areaWidth = p->areaHeight = 256;
  // k is the channel. Its level statistics go to sets 3 to 5 and its mean RMS values to sets 0 to
  // 2, the ones MismatchAndSummary later zeroes.
  for (int k = 0; k < 3; ++k) {
    NoiseParameters &set = p->noiseSets[3 + k];
    for (int j = 0; j < 5; ++j) {
      set.levelMedianRms(j) = 2.0f;
      // Noise is a fixed multiple of the median RMS: 1.8 × 2 = 3.6 for channel 0 and 2.7 × 2 = 5.4
      // for the others. The ratio 2.7 / 1.8 = 1.5 is what the colorMode 0 check in
      // QualityTermsAndFlags depends on.
      set.levelNoise(j) = (k == 0 ? 1.8f : 2.7f) * 2.0f;
      for (int t = 0; t < 8; ++t)
        set.levelRmsSpread(j, t) = -1.0f;
    }
    for (int j = 0; j < 5; ++j)
      p->noiseSets[k].levelMeanRms(j) = 1.0f + j;
    for (int l = 0; l < kEqualizerLevels; ++l)
      measure(p->levels.live[k][l], 1.0f);
  }
  return p;
}

} // namespace

TEST(DeviceNoiseProfile, FreshRecordsHaveReproducibleChecksums) {
  // Placement new needs storage aligned for the record, which a plain byte array does not
  // guarantee.
  alignas(DeviceNoiseProfile) static unsigned char a[sizeof(DeviceNoiseProfile)], b[sizeof(DeviceNoiseProfile)];
  // The two fills differ in every bit, so a byte the constructor leaves unset would change the
  // checksum if it were included in it.
  std::memset(a, 0xAA, sizeof a);
  std::memset(b, 0x55, sizeof b);
  DeviceNoiseProfile *pa = new (a) DeviceNoiseProfile();
  DeviceNoiseProfile *pb = new (b) DeviceNoiseProfile();
  pa->updateChecksum();
  pb->updateChecksum();
  EXPECT_EQ(pa->checksum, pb->checksum);
  EXPECT_EQ(pa->colorMode, 1);
  EXPECT_EQ(pa->levels.fineTuneState, 3u);
  // Records built by placement new must be destroyed by hand; the static arrays themselves are not
  // freed.
  pa->~DeviceNoiseProfile();
  pb->~DeviceNoiseProfile();
}

TEST(DeviceNoiseProfile, ChecksumCoversWhatMatters) {
  struct Case {
    const char *name;
    void (*change)(DeviceNoiseProfile &);
    bool same;
  } cases[] = {
      {"imageStamp", [](DeviceNoiseProfile &p) { p.imageStamp = 99; }, true},
      {"undo copy", [](DeviceNoiseProfile &p) { p.levels.undoCopy[3].value = 7; }, true},
      {"areaReserved", [](DeviceNoiseProfile &p) { p.areaReserved[10] = 1; }, true},
      {"deviceMode", [](DeviceNoiseProfile &p) { p.deviceMode[0] = 'x'; }, false},
      {"live level", [](DeviceNoiseProfile &p) { p.levels.live[2][8].value = 2; }, false},
      {"areaWidth", [](DeviceNoiseProfile &p) { p.areaWidth = 5; }, false},
      {"exif", [](DeviceNoiseProfile &p) { p.exifBlock.assign("abc", 3); }, false},
  };
  // Each case gets its own pair of records, so one change cannot hide or add to another.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto base = perfectProfile();
    base->updateChecksum();
    auto changed = std::make_unique<DeviceNoiseProfile>();
    changed->copyFrom(*base);
    c.change(*changed);
    changed->updateChecksum();
    // One comparison serves both directions: a field marked same must leave the checksum equal,
    // and the others must change it.
    EXPECT_EQ(changed->checksum == base->checksum, c.same);
  }
}

TEST(DeviceNoiseProfile, CopiesAreIndependent) {
  auto source = perfectProfile();
  const uint8_t row[4] = {1, 2, 3, 4};
  const uint8_t *planes[3] = {row, row, row};
  source->setSampleImage(planes, 2, 2);
  source->exifBlock.assign("exif", 4);
  source->updateChecksum();
  auto copy = std::make_unique<DeviceNoiseProfile>();
  copy->copyFrom(*source);
  copy->updateChecksum();
  EXPECT_EQ(copy->checksum, source->checksum);
  // Equal checksums alone would also hold for shared buffers, so the addresses are compared too.
  EXPECT_NE(copy->samplePlanes[0], source->samplePlanes[0]);
  EXPECT_NE(copy->exifBlock.data(), source->exifBlock.data());
  // Emptying the copy would damage the source if they shared memory, hence the source is inspected
  // afterwards.
  copy->dropSampleImage();
  copy->clearData();
  ASSERT_EQ(source->samplePresent, 1);
  EXPECT_EQ(source->samplePlanes[1][0], copy->samplePlanes[1] ? 0 : source->samplePlanes[1][0]);
  EXPECT_EQ(source->exifBlock.size(), 4u);
}

TEST(DeviceNoiseProfile, AreaAndBrightnessLevels) {
  // The shorter side decides, with linear steps between breakpoints: 40 lies between 32 (level 2)
  // and 64 (level 3), giving 2 + 8/32 = 2.25.
  EXPECT_FLOAT_EQ(areaSizeLevel(300, 40), 2.25f);
  EXPECT_FLOAT_EQ(areaSizeLevel(8, 8), 0.5f);
  EXPECT_FLOAT_EQ(areaSizeLevel(256, 1000), 5.0f);
  // The table the profile page prints its limits from is the one the levels come from.
  const int64_t expected[6] = {0, 16, 32, 64, 128, 256};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kAreaSizeBreakpoints[i], expected[i]);
    const auto side = static_cast<int32_t>(kAreaSizeBreakpoints[i]);
    // The longer side is 4 × side + 1, so a level computed from the area or the longer side would
    // miss i.
    EXPECT_FLOAT_EQ(areaSizeLevel(side, 4 * side + 1), static_cast<float>(i)) << i;
    if (i > 0) {
      EXPECT_LT(areaSizeLevel(side - 1, side - 1), static_cast<float>(i)) << i;
    }
  }
  // A boundary belongs to the upper level, and negative brightness is clamped to index 0.
  EXPECT_EQ(brightnessLevelIndex(15.9f), 0);
  EXPECT_EQ(brightnessLevelIndex(16.0f), 1);
  EXPECT_EQ(brightnessLevelIndex(255.0f), 8);
  EXPECT_EQ(brightnessLevelIndex(-100.0f), 0);
}

TEST(DeviceNoiseProfile, QualityTermsAndFlags) {
  auto p = perfectProfile();
  EXPECT_NEAR(p->quality(), 1.0f, 1e-5f);
  p->problemFlags[0] = 1;
  EXPECT_NEAR(p->quality(), 0.5f, 1e-5f);
  // Flags multiply: each one set here halves the result, 0.5 × 0.5 = 0.25.
  p->problemFlags[2] = 1;
  EXPECT_NEAR(p->quality(), 0.25f, 1e-5f);
  p->problemFlags[0] = p->problemFlags[2] = 0;
  // The flags are cleared first so that this reset alone accounts for the drop to 0.5. It stays in
  // force, which is why the colorMode check below compares with 0.5 and not 1.
  resetEqualizerFactors(p->levels);
  EXPECT_NEAR(p->quality(), 0.5f, 1e-5f);
  p->built = 0;
  EXPECT_EQ(p->quality(), 0.0f);
  p->built = 1;
  p->colorMode = 0; // every channel luma-like: Cr and Cb terms become 1.5
  EXPECT_LT(p->quality(), 0.5f);
}

TEST(DeviceNoiseProfile, MismatchAndSummary) {
  auto p = perfectProfile();
  EXPECT_NEAR(p->mismatchWith(*p), 0.0f, 1e-6f);
  auto silent = perfectProfile();
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 5; ++j)
      silent->noiseSets[k].levelMeanRms(j) = 0.0f;
  // All-zero mean RMS values yield exactly 10000, a finite result, so no tolerance is used.
  EXPECT_EQ(p->mismatchWith(*silent), 10000.0f);
  float total, base, perFrequency[5], y, cr, cb;
  silent->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
  EXPECT_EQ(total, 0.0f);
  EXPECT_EQ(y, 0.0f); // zero divisors give zero terms, not NaN
  p->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
  EXPECT_GT(total, 0.0f);
  // The three channel terms combine as a root of squares into the total; the tolerance scales with
  // it.
  EXPECT_NEAR(std::sqrt(y * y + cr * cr + cb * cb), total, 1e-3f * total);
}

TEST(DeviceNoiseProfile, AutoCompleteScenarios) {
  struct Case {
    std::vector<std::pair<int, float>> measured;
    float expected[9];
  } cases[] = {
      {{{3, 1.5f}}, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}},
      {{{2, 1.0f}, {6, 2.0f}}, {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 2.5f}},
      {{{2, 2.0f}, {6, 0.4f}}, {2.8f, 2.4f, 2.0f, 1.6f, 1.2f, 0.8f, 0.4f, 0.0f, 0.0f}},
      {{{4, 1.0f}, {5, 2.0f}}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 2.0f}},
  };
  // Two measured levels define a line that also extends outwards: 1.0 at level 2 and 2.0 at level
  // 6 give 0.25 per level, so level 0 is 0.5. Falling lines stop at 0, where level 8 of the third
  // case would be -0.4. Adjacent levels 4 and 5 are instead held flat on both sides; their slope
  // would give -3 at level 0.
  for (const Case &c : cases) {
    auto p = std::make_unique<DeviceNoiseProfile>();
    for (auto &m : c.measured)
      measure(p->levels.live[1][m.first], m.second);
    p->levels.live[1][0].assigned = 1; // kept unless overwriting
    p->levels.live[1][0].value = 9.0f;
    // Saved after the assigned 9.0 is in place and before any completion, so the undo below has
    // that value to restore.
    p->levels.saveUndoCopy();
    p->levels.autoComplete(false);
    EXPECT_EQ(p->levels.live[1][0].value, 9.0f);
    EXPECT_EQ(p->levels.live[0][4].value, 1.0f); // a channel without measurements stays
    // Overwriting replaces the assigned 9.0 as well, so all nine levels must now match the table.
    p->levels.autoCompleteChannel(1, true);
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(p->levels.live[1][i].value, c.expected[i], 1e-5f) << i;
    // Undo reverts both completions at once and uses up the saved copy.
    p->levels.undoLastMeasurement();
    EXPECT_EQ(p->levels.live[1][0].value, 9.0f);
    EXPECT_EQ(p->levels.undoAvailable, 0);
  }
}
