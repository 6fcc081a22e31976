// Reading and writing device noise profiles as .dnp files of every supported format version.
#include "engine/profiles/DeviceNoiseProfile.h"

#include "engine/foundation/FileHelpers.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/FormatVersion.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/ProfileScrambler.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace {

// Stored low byte first in header bytes 4 and 5: 41868 is 0xA38C, so the file holds 0x8C, then
// 0xA3.
constexpr uint16_t kProfileMagic = 41868;
constexpr uint8_t kFlagSample = 1, kFlagExif = 2, kFlagCurrent = 4, kFlagBuilt = 8;
constexpr int64_t kInitialFileCapacity = 0x40000;
constexpr int kHeaderSize = 12;
// Format-version indices of the table.
constexpr int kFirstStringVersion = 2, kLastRefusedVersion = 4, kFirstCurrentVersion = 9;
// Offsets of the block-matching filter displace by at most this many pixels.
constexpr int kMaxPatternOffset = 24;
// Colour modes 0..2 index the three-entry tables of the filter and `lumaLikeChannels`.
constexpr uint8_t kMaxColorMode = 2;

// Gives each written file its own scrambling key. writeTo puts the key unscrambled into header
// byte 7, where readFrom picks it up, so it need not be reproducible.
uint8_t freshKeyByte() {
  // A private generator: the host process's C generator stays untouched.
  static std::minstd_rand generator(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  const uint8_t key = static_cast<uint8_t>(generator());
  // The low byte of a generated number can be 0; the default key replaces it, so a written header
  // never carries key 0.
  return key ? key : kDefaultScramblerKey;
}

// Copies the value's bytes as they lie in memory, without byte order conversion or scrambling.
// readPlain is the exact counterpart, so both sides must use a type of the same size.
template <typename T> void writePlain(MemFile &file, const T &value) { file.write(&value, sizeof value); }
template <typename T> bool readPlain(MemFile &file, T &value) { return file.read(&value, sizeof value); }

// Applies the same side and plane size limits as readFrom, so the two must change together;
// otherwise a saved profile could be refused on loading. A plane size of 0 passes in both.
bool samplePackable(const DeviceNoiseProfile &p) {
  if (!p.samplePresent || p.sampleWidth < 1 || p.sampleWidth > DeviceNoiseProfile::kMaxSampleSide ||
      p.sampleHeight < 1 || p.sampleHeight > DeviceNoiseProfile::kMaxSampleSide)
    return false;
  for (int32_t size : p.samplePlaneSizes)
    if (size < 0 || size > DeviceNoiseProfile::kMaxPackedPlaneSize)
      return false;
  return true;
}

// Checks offsets only for patterns with a strength above 0, so unused entries may hold any bytes.
// Offsets from -24 to 24 pass.
bool patternOffsetsValid(const NoiseParameters &set) {
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 8; ++b) {
      // Written as a negated comparison so that a NaN strength is skipped too; floatsPlausible
      // refuses that NaN later in readFrom.
      if (!(set.sad.patternStrengths[a][b] > 0.0f))
        continue;
      for (int8_t offset : set.sad.patternOffsets[a][b])
        if (offset > kMaxPatternOffset || offset < -kMaxPatternOffset)
          return false;
    }
  return true;
}

/// Largest magnitude a stored noise value may have. Values are measured on the 0..255 scale (their
/// squares stay below 65025) and the unset mark is -1e6 exactly; anything beyond is damage, which
/// the filter would turn into NaN pixels.
constexpr float kMaxStoredMagnitude = 1000000.0f;

// The limit is inclusive, so the unset mark of exactly -1e6 passes. The finite test is needed for
// a clear refusal of NaN and infinities.
bool plausible(float value) {
  return std::isfinite(value) && std::fabs(value) <= kMaxStoredMagnitude;
}

template <size_t N> bool allPlausible(const float (&values)[N]) {
  for (float value : values)
    if (!plausible(value))
      return false;
  return true;
}

/// Every float a filter run reads from the profile: the six noise sets with their SAD block, the
/// equalizer's live records and the sample brightness.
bool floatsPlausible(const DeviceNoiseProfile &p) {
  for (const NoiseParameters &set : p.noiseSets) {
    if (!allPlausible(set.values) || !allPlausible(set.sad.ratioMedians[0]) || !allPlausible(set.sad.ratioMedians[1]) ||
        !allPlausible(set.sad.ratioUpperQuantiles[0]) || !allPlausible(set.sad.ratioUpperQuantiles[1]))
      return false;
    for (const auto &strengths : set.sad.patternStrengths)
      if (!allPlausible(strengths))
        return false;
  }
  // The undo copy is left out because the file does not contain it.
  for (const auto &channel : p.levels.live)
    for (const LevelMeasurement &r : channel)
      if (!plausible(r.value) || !allPlausible(r.factors))
        return false;
  return allPlausible(p.sampleBrightness);
}

} // namespace

// The order of the writes is the file format: readFrom takes the same blocks in the same order and
// sizes, with no markers between them. Any change here needs a new format version and a matching
// branch there. Noise data and EXIF are scrambled; header, names, mode, sample and image fields
// are plain.
void DeviceNoiseProfile::writeTo(MemFile &file, bool includeSample) const {
  const uint8_t key = freshKeyByte();
  // A sample its own reader would refuse is left out rather than stored.
  const bool withSample = includeSample && samplePackable(*this);
  // An empty or oversized EXIF block is dropped by leaving its flag clear, and the rest of the
  // profile is still saved.
  const bool withExif = exifBlock.size() != 0 && exifBlock.size() <= static_cast<uint64_t>(kMaxExifSize);
  // Bytes 0 to 2 take the version code, 4 and 5 the magic, 6 the flags and 7 the key; the others
  // stay 0.
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kFormatVersions[kCurrentFormatVersion].code, 3);
  header[4] = kProfileMagic & 0xFF;
  header[5] = kProfileMagic >> 8;
  // A built profile with a sample but no EXIF block gives 1 + 4 + 8 = 13.
  header[6] = static_cast<uint8_t>((withSample ? kFlagSample : 0) | (withExif ? kFlagExif : 0) | kFlagCurrent |
                                   (built == 1 ? kFlagBuilt : 0));
  header[7] = key;
  file.write(header, kHeaderSize);
  // Writes at most 50 characters of the name, even if the array has no terminator. The one-byte
  // write of "" after it adds the NUL, so the string fits the 51-byte array on reading.
  file.write(deviceName, static_cast<int64_t>(strnlen(deviceName, sizeof deviceName - 1)));
  file.write("", 1);
  file.write(deviceMode, static_cast<int64_t>(strnlen(deviceMode, sizeof deviceMode - 1)));
  file.write("", 1);
  const uint8_t mode = static_cast<uint8_t>(colorMode);
  file.write(&mode, 1);
  for (const NoiseParameters &set : noiseSets)
    writeScrambledBlock(file, &set, sizeof set, key);
  for (const AFT_NoiseParams &aft : aftParams)
    writeScrambledBlock(file, &aft, sizeof aft, key);
  writeScrambledBlock(file, &areaLevel, 4, key);
  for (uint8_t flag : problemFlags)
    writeScrambledBlock(file, &flag, 1, key);
  for (float b : sampleBrightness)
    writeScrambledBlock(file, &b, 4, key);
  // `channel` is a reference to an array, so its size is 9 × 32 = 288 bytes. The undo copy and
  // `fineTuneState` are not stored.
  for (const auto &channel : levels.live)
    writeScrambledBlock(file, channel, sizeof channel, key);
  const uint8_t one = 1;
  // A placeholder byte: readFrom reads it to stay in step and ignores its value.
  writeScrambledBlock(file, &one, 1, key);
  if (withSample) {
    writePlain(file, sampleWidth);
    writePlain(file, sampleHeight);
    for (int p = 0; p < 3; ++p) {
      writePlain(file, samplePlaneSizes[p]);
      file.write(samplePlanes[p], samplePlaneSizes[p]);
    }
  }
  if (withExif) {
    writePlain(file, static_cast<int32_t>(exifBlock.size()));
    writeScrambledBlock(file, exifBlock.data(), static_cast<int64_t>(exifBlock.size()), key);
  }
  writePlain(file, imageStamp);
  const int32_t fields[6] = {fieldMode, imageWidth, imageHeight, gammaMode, areaWidth, areaHeight};
  file.write(fields, sizeof fields);
  file.write(areaReserved, sizeof areaReserved);
}

// The whole file is assembled in memory first, so the disk is touched only once the content is
// complete.
int DeviceNoiseProfile::saveToFile(const char *path, bool includeSample) const {
  MemFile file(kInitialFileCapacity, standardAllocator());
  writeTo(file, includeSample);
  return file.saveToFile(path);
}

int DeviceNoiseProfile::loadFromFile(const char *path, bool &needsRebuild) {
  needsRebuild = false;
  MemFile file(standardAllocator());
  if (const int code = fileResultOfLoad(file.loadBounded(path, kMaxProfileFileSize)); code != kFileDone)
    return code;
  const int result = readFrom(file, needsRebuild);
  // Runs after a failed read as well; the record is then unchanged and only its checksum is
  // computed again.
  updateChecksum();
  return result;
}

// Parses into a temporary record and copies it to the target only after every check has passed.
// `v` is an index into the version table: 0 to 4 are refused as too old, 5 to 8 have a layout
// whose noise sets are skipped, and from 9 on the full data is read.
int DeviceNoiseProfile::readFrom(MemFile &file, bool &needsRebuild) {
  needsRebuild = false;
  uint8_t header[kHeaderSize];
  if (!file.read(header, kHeaderSize))
    return kFileReadError;
  const int v = findFormatVersion(reinterpret_cast<const char *>(header));
  const uint16_t magic = static_cast<uint16_t>(header[4] | (header[5] << 8));
  const uint8_t flags = header[6];
  const uint8_t key = header[7];
  // Without the magic only indices 0 to 2 are accepted as profiles, and these end as too old
  // below. With the magic, an unknown version code means a newer format.
  if (magic != kProfileMagic) {
    if (v == -1 || v > kFirstStringVersion)
      return kFileNotOfThisKind;
  } else if (v == -1) {
    return kFileNewerVersion;
  }
  if (v < kFirstStringVersion)
    return kFileOlderVersion;

  // The record is large: it lives on the heap, and the target changes only at the end.
  std::unique_ptr<DeviceNoiseProfile> loaded(new DeviceNoiseProfile());
  DeviceNoiseProfile &t = *loaded;
  uint8_t mode = 0;
  if (!readNulTerminatedString(file, t.deviceName, sizeof t.deviceName) ||
      !readNulTerminatedString(file, t.deviceMode, sizeof t.deviceMode) || !file.read(&mode, 1))
    return kFileReadError;
  // Indices 2 to 4 are refused only after the names and mode have been read, so a truncated file
  // of these versions reports a read error instead.
  if (v <= kLastRefusedVersion)
    return kFileOlderVersion;
  // The mode indexes tables of function pointers: a stray value is a damaged file.
  if (mode > kMaxColorMode)
    return kFileReadError;
  t.colorMode = mode;

  if (v < kFirstCurrentVersion) {
    // One row for each index 5 to 8, giving the sizes of two blocks to discard; 0 means no block.
    // Index 7 discards 2400 + 4279 = 6679 bytes. The earlier refusals keep `v - 5` within the four
    // rows.
    const int64_t skips[4][2] = {{864, 4279}, {864, 4279}, {2400, 4279}, {0, 4279}};
    std::vector<uint8_t> skipped(4279);
    for (int64_t n : skips[v - 5]) {
      if (n == 0)
        continue;
      skipped.resize(static_cast<size_t>(n));
      if (!readScrambledBlock(file, skipped.data(), n, key))
        return kFileReadError;
    }
    // Holds one channel, 9 × 28 = 252 bytes; the record of level 8 starts at byte 224.
    uint8_t old[kEqualizerLevels * kOldLevelMeasurementSize];
    for (auto &channel : t.levels.live) {
      if (!readScrambledBlock(file, old, sizeof old, key))
        return kFileReadError;
      for (int l = 0; l < kEqualizerLevels; ++l)
        channel[l].initFromOldFormat(old + l * kOldLevelMeasurementSize);
    }
  } else {
    for (NoiseParameters &set : t.noiseSets)
      if (!readScrambledBlock(file, &set, sizeof set, key))
        return kFileReadError;
    for (AFT_NoiseParams &aft : t.aftParams)
      if (!readScrambledBlock(file, &aft, sizeof aft, key))
        return kFileReadError;
    if (!readScrambledBlock(file, &t.areaLevel, 4, key))
      return kFileReadError;
    for (uint8_t &flag : t.problemFlags)
      if (!readScrambledBlock(file, &flag, 1, key))
        return kFileReadError;
    for (float &b : t.sampleBrightness)
      if (!readScrambledBlock(file, &b, 4, key))
        return kFileReadError;
    for (auto &channel : t.levels.live) {
      if (!readScrambledBlock(file, channel, sizeof channel, key))
        return kFileReadError;
      // Padding comes from the file and may hold anything, so it is cleared to keep stray bytes
      // out of the record.
      for (LevelMeasurement &r : channel)
        r.padding = 0;
    }
    for (const NoiseParameters &set : t.noiseSets)
      if (!patternOffsetsValid(set))
        return kFileReadError;
  }
  uint8_t ignored;
  if (!readScrambledBlock(file, &ignored, 1, key))
    return kFileReadError;

  if (flags & kFlagSample) {
    if (!readPlain(file, t.sampleWidth) || !readPlain(file, t.sampleHeight))
      return kFileReadError;
    if (t.sampleWidth < 1 || t.sampleWidth > kMaxSampleSide || t.sampleHeight < 1 || t.sampleHeight > kMaxSampleSide)
      return kFileReadError;
    for (int p = 0; p < 3; ++p) {
      int32_t size = 0;
      // The size is checked against the limit and the bytes left before allocating, so a damaged
      // size cannot request memory for data the file does not have.
      if (!readPlain(file, size) || size < 0 || size > kMaxPackedPlaneSize ||
          file.size() - file.position() < size)
        return kFileReadError;
      t.samplePlanes[p] = static_cast<uint8_t *>(Malloc(static_cast<uint64_t>(size), kTagProfileBlocks));
      t.samplePlaneSizes[p] = size;
      t.samplePresent = 1; // the temporary record now owns the planes and frees them on failure
      if (!file.read(t.samplePlanes[p], size))
        return kFileReadError;
    }
  }
  if (flags & kFlagExif) {
    int32_t length = 0;
    if (!readPlain(file, length) || length < 0 || length > kMaxExifSize || file.size() - file.position() < length)
      return kFileReadError;
    t.exifBlock.resize(static_cast<uint64_t>(length));
    if (!readScrambledBlock(file, t.exifBlock.data(), length, key))
      return kFileReadError;
  }
  // Indices 5 and 6 have no stamp, so the value set by the constructor remains.
  if (v >= 7 && !readPlain(file, t.imageStamp))
    return kFileReadError;
  if (v >= kFirstCurrentVersion) {
    int32_t fields[6];
    if (!file.read(fields, sizeof fields) || !file.read(t.areaReserved, sizeof t.areaReserved))
      return kFileReadError;
    // The order must match the `fields` array in writeTo.
    t.fieldMode = fields[0];
    t.imageWidth = fields[1];
    t.imageHeight = fields[2];
    t.gammaMode = fields[3];
    t.areaWidth = fields[4];
    t.areaHeight = fields[5];
  }

  if (v < 11)
    for (NoiseParameters &set : t.noiseSets)
      set.upgradeUnsetMarks();
  // Area data read from versions 9 to 11 is discarded here. This must come before the sample step
  // below, which fills in the area size again: a 128 × 96 sample gives an area of 128 × 96.
  if (v < 12) {
    convertThroughWide(t.deviceName, sizeof t.deviceName);
    convertThroughWide(t.deviceMode, sizeof t.deviceMode);
    t.areaWidth = t.areaHeight = 0;
    std::memset(t.areaReserved, 0, sizeof t.areaReserved);
  }
  if (t.samplePresent) {
    t.areaWidth = t.sampleWidth;
    t.areaHeight = t.sampleHeight;
  }

  // Runs after the unset marks are upgraded, so it judges the converted values, and before the
  // target is touched.
  if (!floatsPlausible(t))
    return kFileReadError;

  if (v < kFirstCurrentVersion) {
    // An old profile without a sample cannot be rebuilt: the target keeps its content.
    if (!t.samplePresent)
      return kFileNoNoiseSample;
    t.built = 0;
    copyFrom(t);
    built = 0;
    // Only the equalizer, sample and descriptive fields came from the file; the caller has to
    // build the noise sets from the sample.
    needsRebuild = true;
    return kFileDone;
  }
  // The built flag counts only when the current flag is set: flags 4 give 0 and flags 12 give 1.
  // Without the current flag the profile counts as built.
  t.built = (flags & kFlagCurrent) ? ((flags & kFlagBuilt) ? 1 : 0) : 1;
  // copyFrom duplicates the sample planes and EXIF block, so the temporary record can free its own
  // on return.
  copyFrom(t);
  return kFileDone;
}
