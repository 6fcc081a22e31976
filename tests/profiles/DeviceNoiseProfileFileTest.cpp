// .dnp files: round trips, the frozen scrambler, old versions, truncations and hostile size fields.
#include "engine/profiles/DeviceNoiseProfile.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/RangeCoder.h"
#include "engine/foundation/SystemAllocatorSeam.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/ProfileScrambler.h"
#include "tests/profiles/TempFolder.h"
#include "tests/support/OldProfileFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds noise profiles in memory, writes them or composes their bytes by hand, damages or cuts
// those bytes, and reads them back. Each load is judged by its result code, by the rebuild flag
// and by the content of the target, which a refused file must leave as it was. Whole contents are
// compared through the profile's checksum, which is stored in the profile and has to be refreshed
// with updateChecksum() after any change before it means anything. Hand-made files stand in for
// versions and faults that writeTo would not produce; the last tests go through real files to
// check size limits, pipes and failed saves.
std::unique_ptr<DeviceNoiseProfile> sampleProfile(bool withSample, bool withExif, uint8_t built) {
  auto p = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(p->deviceName, "Maker Cam");
  std::strcpy(p->deviceMode, "ISO level: 400");
  p->built = built;
  p->noiseSets[4].levelMeanRms(2) = 3.5f;
  p->levels.live[2][4].value = 1.25f;
  p->areaWidth = 40;
  p->areaHeight = 30;
  p->areaReserved[3] = 9;
  p->imageStamp = 1234;
  if (withSample) {
    std::vector<uint8_t> plane(16 * 8);
    for (size_t i = 0; i < plane.size(); ++i)
      plane[i] = static_cast<uint8_t>(i * 7);
    const uint8_t *planes[3] = {plane.data(), plane.data(), plane.data()};
    p->setSampleImage(planes, 16, 8);
    p->areaWidth = 16;
    p->areaHeight = 8;
  }
  if (withExif)
    p->exifBlock.assign("EXIFDATA", 8);
  p->updateChecksum();
  return p;
}

std::vector<uint8_t> bytesOf(const DeviceNoiseProfile &p, bool includeSample) {
  MemFile file;
  p.writeTo(file, includeSample);
  return std::vector<uint8_t>(file.data(), file.data() + file.size());
}

// The write leaves the file position at its end, so the seek is needed before reading. An empty
// byte vector is a valid input: the truncation tests start at length 0.
int readBytes(DeviceNoiseProfile &target, const std::vector<uint8_t> &bytes, bool &needsRebuild) {
  MemFile file;
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.seek(0);
  return target.readFrom(file, needsRebuild);
}

/// A 4 x 4 zero sample, or none.
std::vector<uint8_t> oldFile(const char *code, uint16_t magic, bool withSample, uint8_t key) {
  OldFileSample sample;
  sample.width = sample.height = 4;
  // The planes hold 4 x 4 = 16 bytes, matching the width and height set above.
  for (auto &plane : sample.planes)
    plane.assign(16, 0);
  return oldProfileFile(code, magic, key, withSample ? &sample : nullptr);
}

// Copies the object's bytes as they lie in memory, so the type of the argument decides the field's
// width in the file. Callers pass int32_t{4} rather than a wider type for that reason.
template <typename T> void append(std::vector<uint8_t> &out, const T &value) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

/// What a test-side file of the current layouts ("800" to "805") holds.
struct CurrentFile {
  const char *code = "805";
  uint16_t magic = 41868;
  uint8_t key = 0x33;
  bool flagCurrent = true, flagBuilt = true, sample = true, exif = true;
  uint8_t colorMode = 1;
  std::string name = "New Cam", mode = "ISO 800";
  NoiseParameters set{};
  // Only the length written to the file. The block that follows is 8 bytes whatever stands here,
  // so another value makes the two disagree.
  int32_t exifLength = 8;
  int32_t fields[7] = {55, 1, 300, 200, 2, 40, 30}; // imageStamp, fieldMode, image, gamma, area
  uint8_t reservedByte = 7;
  /// The first of the three sample brightness values, and the first live equalizer record's value
  /// and first factor.
  float brightness = 100.0f;
  float liveValue = 0.75f;
  float liveFactor = 1.0f;
};

/// Bytes of a current-layout file, following the byte table (not writeTo); `exifAt` is where the EXIF
/// length field sits.
std::vector<uint8_t> currentFile(const CurrentFile &f, size_t *exifAt = nullptr) {
  // The header is 12 bytes: three code characters and a zero, the magic in bytes 4 and 5, the
  // flags in byte 6, the key in byte 7, and four zeros. The two strings follow directly, so every
  // later offset depends on their lengths.
  std::vector<uint8_t> out(f.code, f.code + 3);
  out.push_back(0);
  append(out, f.magic);
  out.push_back(
      static_cast<uint8_t>((f.sample ? 1 : 0) | (f.exif ? 2 : 0) | (f.flagCurrent ? 4 : 0) | (f.flagBuilt ? 8 : 0)));
  out.push_back(f.key);
  out.insert(out.end(), 4, 0);
  out.insert(out.end(), f.name.begin(), f.name.end());
  out.push_back(0);
  out.insert(out.end(), f.mode.begin(), f.mode.end());
  out.push_back(0);
  out.push_back(f.colorMode);
  // Scrambles a copy, so the caller's data stays readable, and does so in a separate call for each
  // block. Joining two blocks into one call would give different bytes from what the reader
  // expects.
  auto scrambled = [&](const void *data, size_t n) {
    std::vector<uint8_t> block(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + n);
    scrambleBytes(block.data(), static_cast<int64_t>(n), f.key);
    out.insert(out.end(), block.begin(), block.end());
  };
  // The same set is written six times, so a damaged value in f.set appears in all six noise sets
  // of the file.
  for (int k = 0; k < 6; ++k)
    scrambled(&f.set, sizeof f.set);
  const AFT_NoiseParams aft{};
  for (int k = 0; k < 3; ++k)
    scrambled(&aft, sizeof aft);
  const int32_t areaLevel = 3;
  scrambled(&areaLevel, 4);
  for (int k = 0; k < 3; ++k) {
    const uint8_t flag = 0;
    scrambled(&flag, 1);
  }
  // The three values are 100, 101 and 102 by default, so a reader that mixes up their order is
  // noticed. Only the first can be changed through CurrentFile.
  for (int k = 0; k < 3; ++k) {
    const float brightness = k == 0 ? f.brightness : 100.0f + k;
    scrambled(&brightness, 4);
  }
  for (int ch = 0; ch < 3; ++ch) {
    LevelMeasurement channel[9] = {};
    for (LevelMeasurement &r : channel)
      r.init(0.75f);
    // Only the first record of the first channel takes the adjustable value and factor; the other
    // 26 keep what init(0.75f) gave them.
    if (ch == 0) {
      channel[0].value = f.liveValue;
      channel[0].factors[0] = f.liveFactor;
    }
    scrambled(channel, sizeof channel);
  }
  const uint8_t one = 1;
  scrambled(&one, 1);
  // The dimensions, the packed sizes and the packed planes are written plain, not scrambled. All
  // three planes reuse one packed block of 16 zeros, each with its own size in front.
  if (f.sample) {
    const uint8_t plane[16] = {};
    uint8_t packed[64];
    const int32_t size = static_cast<int32_t>(packDeltaBytes(plane, 16, packed, sizeof packed));
    append(out, int32_t{4});
    append(out, int32_t{4});
    for (int p = 0; p < 3; ++p) {
      append(out, size);
      out.insert(out.end(), packed, packed + size);
    }
  }
  if (f.exif) {
    // Without an EXIF block there is no length field, and the caller's exifAt is then left
    // untouched.
    if (exifAt)
      *exifAt = out.size();
    append(out, f.exifLength);
    scrambled("EXIFDATA", 8);
  }
  for (int32_t field : f.fields)
    append(out, field);
  // With the seven plain integers above, these 52 bytes close the file; they come back as
  // areaReserved.
  out.insert(out.end(), 52, f.reservedByte);
  return out;
}

/// A target whose content shows any change.
std::unique_ptr<DeviceNoiseProfile> keptTarget() {
  // The name, area width and EXIF bytes differ from those of the files being read, so a load that
  // copies even part of a refused file changes the checksum. It is brought up to date here because
  // expectKept takes the stored one as its reference.
  auto target = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(target->deviceName, "Keep");
  target->areaWidth = 99;
  target->exifBlock.assign("KEPT", 4);
  target->updateChecksum();
  return target;
}

// Compares the checksum stored before the load with one recomputed from the present content. A
// load that replaced the content and refreshed the checksum too would pass that comparison, so the
// name and the EXIF size are checked as well.
void expectKept(DeviceNoiseProfile &target) {
  const uint32_t before = target.checksum;
  target.updateChecksum();
  EXPECT_EQ(target.checksum, before);
  EXPECT_STREQ(target.deviceName, "Keep");
  EXPECT_EQ(target.exifBlock.size(), 4u);
}

} // namespace

// Round trips can't notice a changed constant, since writing and reading would change together.
// The fixed bytes do, and such a change would make files already saved unreadable.
TEST(DnpFile, ScramblerConstantsAreFrozen) {
  uint8_t block[5] = {0, 1, 2, 3, 4};
  scrambleBytes(block, 5, 0x10);
  const uint8_t golden[5] = {0x10, 0xC8, 0x81, 0x3D, 0xFE};
  EXPECT_EQ(std::vector<uint8_t>(block, block + 5), std::vector<uint8_t>(golden, golden + 5));
  unscrambleBytes(block, 5, 0x10);
  EXPECT_EQ(block[4], 4);
  EXPECT_EQ(kDefaultScramblerKey, 0x5A);
}

TEST(DnpFile, RoundTripsEveryCombination) {
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    // Bit 0 of the mask adds the sample, bit 1 the EXIF block and bit 2 the built mark. Mask 5,
    // for example, is a built profile with a sample and no EXIF block.
    auto p = sampleProfile(mask & 1, mask & 2, (mask & 4) ? 1 : 0);
    const std::vector<uint8_t> bytes = bytesOf(*p, true);
    // Byte 7 of the header holds the scrambler key, and a saved file must not carry 0 there.
    EXPECT_NE(bytes[7], 0); // plain (key 0) blocks are covered by the version fixtures
    {
      auto loaded = std::make_unique<DeviceNoiseProfile>();
      // Starts as true so that the check below proves the reader itself clears the flag for a
      // current file.
      bool rebuild = true;
      ASSERT_EQ(readBytes(*loaded, bytes, rebuild), kFileDone);
      loaded->updateChecksum();
      EXPECT_FALSE(rebuild);
      EXPECT_EQ(loaded->checksum, p->checksum);
      EXPECT_EQ(loaded->built, p->built);
      EXPECT_EQ(loaded->samplePresent, p->samplePresent);
      EXPECT_EQ(loaded->exifBlock.size(), p->exifBlock.size());
      EXPECT_EQ(loaded->areaReserved[3], 9);
      EXPECT_STREQ(loaded->deviceName, "Maker Cam");
    }
  }
}

// Two saves of one profile must load to the same checksum as the original, whatever key each file
// carries. A missing file gives kFileCannotOpen, a result of its own apart from a read error.
TEST(DnpFile, SavesDifferInKeyAndLoadEqual) {
  TempFolder folder;
  auto p = sampleProfile(true, true, 1);
  const std::string a = folder.path() + "/a.dnp", b = folder.path() + "/b.dnp";
  ASSERT_EQ(p->saveToFile(a.c_str(), true), 0);
  ASSERT_EQ(p->saveToFile(b.c_str(), true), 0);
  auto la = std::make_unique<DeviceNoiseProfile>(), lb = std::make_unique<DeviceNoiseProfile>();
  bool rebuild;
  ASSERT_EQ(la->loadFromFile(a.c_str(), rebuild), 0);
  ASSERT_EQ(lb->loadFromFile(b.c_str(), rebuild), 0);
  EXPECT_EQ(la->checksum, lb->checksum);
  EXPECT_EQ(la->checksum, p->checksum);
  EXPECT_EQ(lb->loadFromFile((folder.path() + "/missing.dnp").c_str(), rebuild), kFileCannotOpen);
}

TEST(DnpFile, EveryTruncationIsAReadErrorAndLeavesTheTarget) {
  auto p = sampleProfile(true, true, 1);
  const std::vector<uint8_t> bytes = bytesOf(*p, true);
  // One target serves all the cuts, so a change made by any of them is still there when the
  // checksum is recomputed after the loop.
  auto target = sampleProfile(false, false, 0);
  std::strcpy(target->deviceName, "Keep");
  target->updateChecksum();
  const uint32_t before = target->checksum;
  // Cuts every byte in the first 200 and about the last 400, where short fields meet, and every
  // 97th byte in the large noise blocks between. The full length is left out because it would
  // load.
  for (size_t n = 0; n < bytes.size(); n += (n < 200 || n > bytes.size() - 400) ? 1 : 97) {
    bool rebuild;
    ASSERT_EQ(readBytes(*target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), rebuild), kFileReadError) << n;
  }
  target->updateChecksum();
  EXPECT_EQ(target->checksum, before);
  EXPECT_STREQ(target->deviceName, "Keep");
}

TEST(DnpFile, VersionsAndMagic) {
  // A result of 0 is a load, 3 a wrong magic, 4 a version too old, 5 one too new, and 6 an old
  // version that comes without a sample. The last pair shows that code "10h" is reported as old
  // even with a foreign magic.
  struct Case {
    const char *code;
    uint16_t magic;
    bool sample;
    int result;
  } cases[] = {{"20q", 41868, true, 0},  {"20r", 41868, true, 0},  {"301", 41868, true, 0},  {"502", 41868, true, 0},
               {"502", 41868, false, 6}, {"301", 41868, false, 6}, {"999", 41868, false, 5}, {"805", 11770, false, 3},
               {"20p", 41868, false, 4}, {"10h", 1234, false, 4}};
  for (const Case &c : cases) {
    for (uint8_t key : {uint8_t(0), uint8_t(0x33)}) {
      SCOPED_TRACE(testing::Message() << c.code << " key " << int(key));
      auto target = std::make_unique<DeviceNoiseProfile>();
      std::strcpy(target->deviceName, "Keep");
      bool rebuild = false;
      EXPECT_EQ(readBytes(*target, oldFile(c.code, c.magic, c.sample, key), rebuild), c.result);
      if (c.result == 0) {
        // Old versions load but ask for a rebuild and come back as not built.
        EXPECT_TRUE(rebuild);
        EXPECT_EQ(target->built, 0);
        EXPECT_STREQ(target->deviceName, "Old");
        EXPECT_EQ(target->levels.live[1][3].factors[4], 1.0f);
        EXPECT_EQ(target->levels.live[1][3].factors[3], 0.5f);
        EXPECT_EQ(target->areaWidth, 4);
        // The codes are compared as text, so "20q" and "20r" sort before "301" and have no stamp,
        // while "301" and "502" carry 77.
        EXPECT_EQ(target->imageStamp, std::string(c.code) >= "301" ? 77u : 0u);
      } else {
        EXPECT_STREQ(target->deviceName, "Keep");
      }
    }
  }
}

TEST(DnpFile, HostileFieldsAreReadErrors) {
  auto p = sampleProfile(true, true, 1);
  const std::vector<uint8_t> good = bytesOf(*p, true);
  // Offsets of the plain fields after the scrambled noise data.
  const size_t noiseEnd = 12 + 10 + 15 + 1 + 6 * 8020 + 3 * 204 + 4 + 3 + 12 + 3 * 288 + 1;
  // The patches are made at noiseEnd for the sample's width and 8 bytes further on, past width and
  // height, for the first plane's packed size. In noiseEnd, 10 and 15 are the lengths of the two
  // strings with their zeros, so changing the names in sampleProfile means changing them too. 513
  // is one above the largest width and 262145 one above 512 x 512.
  struct Case {
    const char *name;
    size_t offset;
    int32_t value;
  } cases[] = {{"width 0", noiseEnd, 0},
               {"width 513", noiseEnd, 513},
               {"width -1", noiseEnd, -1},
               {"plane -5", noiseEnd + 8, -5},
               {"plane 262145", noiseEnd + 8, 262145}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    // Copied bytewise because the offset depends on the string lengths and need not be a multiple
    // of 4; here noiseEnd is 49654.
    std::memcpy(&bad[c.offset], &c.value, 4);
    auto target = std::make_unique<DeviceNoiseProfile>();
    bool rebuild;
    EXPECT_EQ(readBytes(*target, bad, rebuild), kFileReadError);
    EXPECT_EQ(target->samplePresent, 0);
  }
}

// A float the filter reads that is not finite, or far beyond any value measured on the 0..255 scale,
// is a damaged file: it would filter the photo into NaN.
TEST(DnpFile, NonFiniteOrHugeNoiseValuesAreReadErrors) {
  // Each setter puts one value into one place that is checked on load. The first and the last
  // level value mark both ends of their table, so a check that stops one short is caught.
  const struct {
    const char *name;
    std::function<void(CurrentFile &, float)> set;
  } fields[] = {
      {"first noise value", [](CurrentFile &f, float v) { f.set.values[0] = v; }},
      {"last level value", [](CurrentFile &f, float v) { f.set.values[NoiseParameters::kLevelValueCount - 1] = v; }},
      {"pattern strength", [](CurrentFile &f, float v) { f.set.sad.patternStrengths[2][3] = v; }},
      {"ratio median", [](CurrentFile &f, float v) { f.set.sad.ratioMedians[1][4] = v; }},
      {"ratio upper quantile", [](CurrentFile &f, float v) { f.set.sad.ratioUpperQuantiles[0][0] = v; }},
      {"equalizer value", [](CurrentFile &f, float v) { f.liveValue = v; }},
      {"equalizer factor", [](CurrentFile &f, float v) { f.liveFactor = v; }},
      {"sample brightness", [](CurrentFile &f, float v) { f.brightness = v; }},
  };
  // Being negative is no fault: -1 loads. 65025 is 255 x 255, the square of the top of the scale,
  // and must also load, so a limit may not be set below it.
  const struct {
    float value;
    int result;
  } values[] = {
      {std::numeric_limits<float>::quiet_NaN(), kFileReadError},
      {std::numeric_limits<float>::infinity(), kFileReadError},
      {-std::numeric_limits<float>::infinity(), kFileReadError},
      {1e30f, kFileReadError},
      {-1e30f, kFileReadError},
      // The marks and the ordinary values stand.
      {NoiseParameters::unsetValue, kFileDone},
      {-1.0f, kFileDone},
      {0.0f, kFileDone},
      {65025.0f, kFileDone},
  };
  // Runs all 72 pairs of the 8 places and 9 values, each on a fresh file and target, so that no
  // damage carries over from one pair to the next.
  for (const auto &field : fields)
    for (const auto &v : values) {
      SCOPED_TRACE(std::string(field.name) + " = " + std::to_string(v.value));
      CurrentFile f;
      field.set(f, v.value);
      auto target = keptTarget();
      bool rebuild = true;
      ASSERT_EQ(readBytes(*target, currentFile(f), rebuild), v.result);
      if (v.result != kFileDone)
        expectKept(*target);
    }
}

TEST(DnpFile, MalformedFieldsOfTheCurrentLayoutLeaveTheTarget) {
  // Pattern offsets may run from -24 to 24, but they are checked only where the pattern's strength
  // is not zero. The default strengths are zero, so an offset of 100 there loads, while 25 beside
  // a strength of 0.5 is refused.
  struct Case {
    const char *name;
    std::function<void(CurrentFile &)> change;
    int result;
  };
  const Case cases[] = {
      {"colour mode 3", [](CurrentFile &f) { f.colorMode = 3; }, kFileReadError},
      {"colour mode 255", [](CurrentFile &f) { f.colorMode = 255; }, kFileReadError},
      {"colour mode 2", [](CurrentFile &f) { f.colorMode = 2; }, kFileDone},
      {"exif length -1", [](CurrentFile &f) { f.exifLength = -1; }, kFileReadError},
      {"exif length 0xC0001", [](CurrentFile &f) { f.exifLength = 0xC0001; }, kFileReadError},
      {"pattern offset 25",
       [](CurrentFile &f) {
         // The strength makes this pattern count as used; without it the offset on the next line
         // would be ignored and the file would load.
         f.set.sad.patternStrengths[1][2] = 0.5f;
         f.set.sad.patternOffsets[1][2][5] = 25;
       },
       kFileReadError},
      {"pattern offset -25",
       [](CurrentFile &f) {
         f.set.sad.patternStrengths[4][7] = 2.0f;
         f.set.sad.patternOffsets[4][7][63] = -25;
       },
       kFileReadError},
      {"pattern offset 24",
       [](CurrentFile &f) {
         f.set.sad.patternStrengths[1][2] = 0.5f;
         // Both ends of the allowed range in one file, to show that the limits themselves are
         // included.
         f.set.sad.patternOffsets[1][2][5] = 24;
         f.set.sad.patternOffsets[1][2][6] = -24;
       },
       kFileDone},
      {"offset of an unused pattern", [](CurrentFile &f) { f.set.sad.patternOffsets[0][0][0] = 100; }, kFileDone},
      // 0xFF bytes make NaN strengths and ratios, which no writer stores: damage.
      {"SAD table of 0xFF bytes", [](CurrentFile &f) { std::memset(&f.set.sad, 0xFF, sizeof f.set.sad); },
       kFileReadError},
      {"unused pattern offsets of 0xFF bytes",
       [](CurrentFile &f) { std::memset(f.set.sad.patternOffsets, 0xFF, sizeof f.set.sad.patternOffsets); },
       kFileDone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CurrentFile f;
    c.change(f);
    auto target = keptTarget();
    bool rebuild = true;
    ASSERT_EQ(readBytes(*target, currentFile(f), rebuild), c.result);
    if (c.result == kFileDone) {
      EXPECT_LE(target->colorMode, 2);
      // Fails for NaN as well as for negative results, since a comparison with NaN is false.
      EXPECT_GE(target->quality(), 0.0f);
    } else {
      expectKept(*target);
    }
  }
}

TEST(DnpFile, CurrentVersionsAndTheirUpgrades) {
  // What a load changes depends on the version. "800" always comes back as built, whatever its
  // flag says, while later codes take the flag. The old unset marks are replaced up to "801", and
  // the area and reserved bytes are cleared up to "802". "805" keeps everything as stored.
  struct Case {
    const char *code;
    bool flagCurrent, flagBuilt, sample;
    uint8_t built;
    bool marksUpgraded, areaCleared;
  } cases[] = {
      {"800", false, false, true, 1, true, true}, {"800", false, true, false, 1, true, true},
      {"801", true, false, true, 0, true, true},  {"801", true, true, false, 1, true, true},
      {"802", true, true, true, 1, false, true},  {"802", true, false, false, 0, false, true},
      {"805", true, true, true, 1, false, false}, {"805", true, false, false, 0, false, false},
  };
  for (const Case &c : cases) {
    for (uint8_t key : {uint8_t(0), uint8_t(0xC5)}) {
      SCOPED_TRACE(testing::Message() << c.code << " sample " << c.sample << " key " << int(key));
      CurrentFile f;
      f.code = c.code;
      f.key = key;
      f.flagCurrent = c.flagCurrent;
      f.flagBuilt = c.flagBuilt;
      f.sample = c.sample;
      // The old mark goes into the first and the last level value, the two ends of the range that
      // is upgraded, and an ordinary 2.5 beside the first must come through unchanged.
      f.set.values[0] = NoiseParameters::kOldUnsetValue;
      f.set.values[NoiseParameters::kLevelValueCount - 1] = NoiseParameters::kOldUnsetValue;
      f.set.values[1] = 2.5f;
      f.set.sad.ratioMedians[0][0] = NoiseParameters::kOldUnsetValue; // outside 0..1304: never upgraded
      auto target = keptTarget();
      bool rebuild = true;
      ASSERT_EQ(readBytes(*target, currentFile(f), rebuild), kFileDone);
      EXPECT_FALSE(rebuild);
      EXPECT_EQ(target->built, c.built);
      EXPECT_STREQ(target->deviceName, "New Cam");
      EXPECT_STREQ(target->deviceMode, "ISO 800");
      const float mark = c.marksUpgraded ? NoiseParameters::unsetValue : NoiseParameters::kOldUnsetValue;
      // All six sets are checked, because the file holds six copies and an upgrade applied to the
      // first alone would otherwise pass.
      for (const NoiseParameters &set : target->noiseSets) {
        EXPECT_EQ(set.values[0], mark);
        EXPECT_EQ(set.values[NoiseParameters::kLevelValueCount - 1], mark);
        EXPECT_EQ(set.values[1], 2.5f);
        EXPECT_EQ(set.sad.ratioMedians[0][0], NoiseParameters::kOldUnsetValue);
      }
      EXPECT_EQ(target->areaLevel, 3);
      EXPECT_EQ(target->sampleBrightness[2], 102.0f);
      EXPECT_EQ(target->levels.live[2][8].value, 0.75f);
      EXPECT_EQ(target->imageStamp, 55u);
      EXPECT_EQ(target->fieldMode, 1);
      EXPECT_EQ(target->imageWidth, 300);
      EXPECT_EQ(target->gammaMode, 2);
      EXPECT_EQ(target->samplePresent, c.sample ? 1 : 0);
      EXPECT_EQ(target->exifBlock.size(), 8u);
      // A sample overrides the stored area with its own size, 4 x 4. Without one the area is the
      // file's 40 x 30, or 0 x 0 in the versions that clear it.
      const int32_t areaWidth = c.sample ? 4 : (c.areaCleared ? 0 : 40);
      EXPECT_EQ(target->areaWidth, areaWidth);
      EXPECT_EQ(target->areaHeight, c.sample ? 4 : (c.areaCleared ? 0 : 30));
      EXPECT_EQ(target->areaReserved[51], c.areaCleared ? 0 : 7);
      if (c.sample) {
        Image sample;
        target->unpackSampleImage(sample);
        EXPECT_EQ(sample.width, 4);
      }
    }
  }
}

TEST(DnpFile, RefusedVersionsAndHeaders) {
  // The expected results also fix the order of the checks. "@ ." is known as old from 12 bytes
  // alone, while "10h" and "20p" cut to 12 are read errors and count as old only when more
  // follows. "11h" and "20q" with a wrong magic are not of this kind, yet "10h" with magic 0 is
  // still old. Eleven bytes are one short of the "805" header.
  struct Case {
    const char *code;
    uint16_t magic;
    size_t keep; // bytes of the file kept (0: all)
    int result;
  } cases[] = {
      {"@ .", 41868, 0, kFileOlderVersion},  {"@ ;", 0, 0, kFileOlderVersion},
      {"@ .", 41868, 12, kFileOlderVersion}, {"10h", 41868, 0, kFileOlderVersion},
      {"11h", 41868, 0, kFileOlderVersion},  {"20p", 41868, 0, kFileOlderVersion},
      {"10h", 1234, 12, kFileReadError},     {"11h", 41868, 16, kFileReadError},
      {"20p", 41868, 12, kFileReadError},    {"20q", 11770, 0, kFileNotOfThisKind},
      {"999", 41868, 0, kFileNewerVersion},  {"805", 11770, 0, kFileNotOfThisKind},
      {"805", 41868, 11, kFileReadError},    {"11h", 11770, 0, kFileNotOfThisKind},
      {"10h", 0, 0, kFileOlderVersion},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " magic " << c.magic << " keep " << c.keep);
    CurrentFile f;
    f.code = c.code;
    f.magic = c.magic;
    // The body has the current layout whatever the code says, so the refusal must come from the
    // code, the magic and the length alone.
    std::vector<uint8_t> bytes = currentFile(f);
    if (c.keep)
      bytes.resize(c.keep);
    auto target = keptTarget();
    bool rebuild = true;
    EXPECT_EQ(readBytes(*target, bytes, rebuild), c.result);
    // The flag went in as true, so a refused file must clear it too.
    EXPECT_FALSE(rebuild);
    expectKept(*target);
  }
}

TEST(DnpFile, EveryTruncationOfEveryVersionIsAReadError) {
  std::vector<std::vector<uint8_t>> files;
  for (const char *code : {"20q", "20r", "301", "502"})
    files.push_back(oldFile(code, 41868, true, 0x21));
  for (const char *code : {"800", "801", "802", "805"}) {
    CurrentFile f;
    f.code = code;
    files.push_back(currentFile(f));
  }
  auto target = keptTarget();
  for (const std::vector<uint8_t> &bytes : files) {
    SCOPED_TRACE(std::string(bytes.begin(), bytes.begin() + 3));
    bool rebuild = false;
    // The whole file has to load first; otherwise the failures of its cuts would prove nothing
    // about the cutting.
    ASSERT_EQ(readBytes(*target, bytes, rebuild), kFileDone);
    // The load above has overwritten the target, so a fresh one is needed before checking that the
    // cuts change nothing.
    target = keptTarget();
    // Every cut near the header, strings and tail; a stride through the scrambled middle.
    for (size_t n = 0; n < bytes.size(); n += (n < 120 || n + 400 > bytes.size()) ? 1 : 211)
      ASSERT_EQ(readBytes(*target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), rebuild), kFileReadError)
          << n;
    expectKept(*target);
  }
}

TEST(DnpFile, LongStringsAreCutToTheirFields) {
  CurrentFile f;
  // 80 and 700 characters exceed the 50 and 500 that the fields keep. The reader has to skip the
  // rest up to the terminating zero, or everything after the strings would be read from the wrong
  // place.
  f.name = std::string(80, 'N');
  f.mode = std::string(700, 'M');
  auto target = std::make_unique<DeviceNoiseProfile>();
  bool rebuild;
  ASSERT_EQ(readBytes(*target, currentFile(f), rebuild), kFileDone);
  EXPECT_EQ(std::string(target->deviceName), std::string(50, 'N'));
  EXPECT_EQ(std::string(target->deviceMode), std::string(500, 'M'));
  EXPECT_EQ(target->levels.live[0][0].value, 0.75f) << "the fields after the strings were misread";
}

// The largest block the engine allocator asks of the system while installed (from any thread).
std::atomic<uint64_t> g_largestRequest{0};
// Raises the recorded maximum without a lock. A failed exchange reloads seen with the current
// maximum, so the loop ends either when this size is stored or when another thread has recorded
// one at least as large.
void *recordingAllocate(uint64_t size) {
  uint64_t seen = g_largestRequest.load();
  while (size > seen && !g_largestRequest.compare_exchange_weak(seen, size)) {
  }
  return std::malloc(size);
}
// Returns blocks that recordingAllocate took from malloc, so the two have to be installed
// together.
void forwardFree(void *raw) {
  std::free(raw);
}

TEST(DnpFile, FilesLongerThanTheLargestProfileAreReadErrorsAndPipesCannotOpen) {
  TempFolder folder;
  // The largest profile: a 512 x 512 sample and the EXIF block at its limit.
  auto largest = sampleProfile(false, false, 1);
  std::vector<uint8_t> plane(512 * 512);
  for (size_t i = 0; i < plane.size(); ++i)
    plane[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  const uint8_t *planes[3] = {plane.data(), plane.data(), plane.data()};
  largest->setSampleImage(planes, 512, 512);
  std::vector<uint8_t> exif(DeviceNoiseProfile::kMaxExifSize, 0x5A);
  largest->exifBlock.assign(exif.data(), exif.size());
  const std::string full = folder.file("largest.dnp");
  ASSERT_EQ(largest->saveToFile(full.c_str(), true), 0);
  // The size on disk must exceed the EXIF limit alone and stay below the file limit, which shows
  // that the limit leaves room for the largest profile that can be saved.
  EXPECT_GT(std::filesystem::file_size(full), static_cast<uintmax_t>(DeviceNoiseProfile::kMaxExifSize));
  EXPECT_LT(std::filesystem::file_size(full), static_cast<uintmax_t>(DeviceNoiseProfile::kMaxProfileFileSize));
  bool rebuild = false;
  auto loaded = std::make_unique<DeviceNoiseProfile>();
  ASSERT_EQ(loaded->loadFromFile(full.c_str(), rebuild), kFileDone);
  EXPECT_EQ(loaded->exifBlock.size(), exif.size());
  EXPECT_TRUE(loaded->samplePresent);

  auto target = sampleProfile(true, true, 1);
  const uint32_t before = target->checksum;
  // The first length is one byte over the limit. The second, 3 GiB, doesn't fit a signed 32-bit
  // integer, so a size narrowed to 32 bits would turn negative and could slip under the limit.
  for (int64_t length : {DeviceNoiseProfile::kMaxProfileFileSize + 1, int64_t{3} << 30}) {
    SCOPED_TRACE(length);
    const std::string large = folder.write("large.dnp", "");
    std::filesystem::resize_file(large, static_cast<uintmax_t>(length)); // sparse
    // Reset for each length, since the recorder only ever raises the value.
    g_largestRequest = 0;
    const SystemAllocatorFns previous = setSystemAllocator({recordingAllocate, forwardFree});
    EXPECT_EQ(target->loadFromFile(large.c_str(), rebuild), kFileReadError);
    // Put back straight after the load, so that the recorder sees only what that load asks for and
    // later code gets the previous allocator.
    setSystemAllocator(previous);
    // Refused before a block for the file was asked for.
    EXPECT_LT(g_largestRequest.load(), static_cast<uint64_t>(DeviceNoiseProfile::kMaxProfileFileSize));
  }
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a loader
  // that opened it like a plain file would hang the test.
  ASSERT_EQ(::mkfifo(folder.file("pipe.dnp").c_str(), 0600), 0);
  EXPECT_EQ(target->loadFromFile(folder.file("pipe.dnp").c_str(), rebuild), kFileCannotOpen);
  target->updateChecksum();
  EXPECT_EQ(target->checksum, before);
}

TEST(DnpFile, FailedSaveKeepsThePreviousFile) {
  TempFolder folder;
  const std::string path = folder.file("RecentProfile.dnp");
  auto previous = sampleProfile(true, true, 1);
  std::strcpy(previous->deviceName, "previous");
  ASSERT_EQ(previous->saveToFile(path.c_str(), true), kFileDone);

  // A child process, so that the file-size limit stays there: the disk "fills" at 1000 bytes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write beyond the limit
    // fail with an error that saveToFile can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Even without sample and EXIF block the profile needs over 48000 bytes for its noise sets, so
    // the save is sure to hit the limit. The child leaves through _exit with the save's result as
    // its status, which keeps it from running the parent's test clean-up.
    auto replacement = sampleProfile(false, false, 0);
    std::strcpy(replacement->deviceName, "replacement");
    ::_exit(replacement->saveToFile(path.c_str(), true));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read, so this has to hold before the result
  // is compared.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFileReadError);

  auto loaded = std::make_unique<DeviceNoiseProfile>();
  bool rebuild;
  ASSERT_EQ(loaded->loadFromFile(path.c_str(), rebuild), kFileDone);
  EXPECT_STREQ(loaded->deviceName, "previous");
  EXPECT_EQ(loaded->samplePresent, 1);
  // Only the previous file may remain in the folder. The count is taken before the last check
  // below, which tries another save.
  int entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file was left behind";
  EXPECT_EQ(loaded->saveToFile(folder.file("no/such/folder.dnp").c_str(), true), kFileReadError); // no sharing conflict
}
