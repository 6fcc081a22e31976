// The device noise profile record: noise sets, equalizer, sample image, EXIF block, names, checksum.
#pragma once

#include "engine/foundation/Allocator.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstddef>
#include <cstdint>

class Image;
class ImageIO;
class MemFile;

/// One brightness level of the equalizer. 32 bytes, stored in files. (Other names: `count`,
/// `estimated`, `clipped`, `high` = `measured`, `assigned`, `excluded`, `outOfRange`.)
struct LevelMeasurement {
  /// Value and the five factors, 1.0 neutral; `measured` 0; `assigned` 1; outOfRange above 3.0.
  void init(float newValue);
  /// From the 28-byte record of older files: four factors, a fifth factor of 1.0.
  void initFromOldFormat(const uint8_t *old);
  /// Measured and none of the three flags set.
  bool isMeasured() const { return measured != 0 && !assigned && !excluded && !outOfRange; }
  /// Not 0 `measured` and neither `assigned` nor `excluded` (`outOfRange` does not count here):
  /// the records that the update modes protect.
  bool isTrusted() const { return measured != 0 && !assigned && !excluded; }
  /// Takes a measurement under `updateMode` (LevelMeasurements::fineTuneState): 0 keep larger,
  /// 1 keep smaller, 2 average, 3 replace; a trusted record keeps its value against a clipped one
  /// in modes 0 to 2; any other mode changes nothing.
  void store(float newValue, const float newFactors[5], bool clipped, uint32_t updateMode);

  float value;
  float factors[5];
  uint32_t measured;
  uint8_t assigned;
  uint8_t excluded;
  uint8_t outOfRange;
  uint8_t padding;
};
static_assert(sizeof(LevelMeasurement) == 32, "stored in profile files");

constexpr int kEqualizerChannels = 3;
constexpr int kEqualizerLevels = 9;
constexpr int kOldLevelMeasurementSize = 28;

#pragma pack(push, 1)
/// The equalizer: live records per channel (Y, Cr, Cb) at brightness 0, 32, …, 256, and an undo copy.
/// 1733 bytes without padding, as in the record.
struct LevelMeasurements {
  void saveUndoCopy();
  void undoLastMeasurement();
  /// `store` into record `brightnessLevelIndex(brightness)` of live table `plane` (0..2) with
  /// `fineTuneState`.
  void storeAtBrightness(int plane, const float newFactors[5], bool clipped, float newValue, float brightness);
  /// resetEqualizerFactors, and the undo copy no longer available.
  void reset();
  void autoComplete(bool overwriteAssigned);
  void autoCompleteChannel(int channel, bool overwriteAssigned);
  /// 0 to 1; a fully measured table gives 1.
  float coverage() const;
  /// Byte order of the live values, factors and `measured` (flags and the undo copy stay).
  void swapByteOrder();

  LevelMeasurement undoCopy[kEqualizerChannels * kEqualizerLevels];
  /// Other name: `updateMode`.
  uint32_t fineTuneState;
  LevelMeasurement live[kEqualizerChannels][kEqualizerLevels];
  /// Other name: `undoValid`.
  uint8_t undoAvailable;
};
#pragma pack(pop)
static_assert(sizeof(LevelMeasurements) == 1733, "the equalizer block of the record");
static_assert(offsetof(LevelMeasurements, fineTuneState) == 864, "layout");
static_assert(offsetof(LevelMeasurements, live) == 868, "layout");
static_assert(offsetof(LevelMeasurements, undoAvailable) == 1732, "layout");

/// Live records: values and factors 1.0, `measured` 0, flags 0; undo copy and state stay.
void resetEqualizerFactors(LevelMeasurements &levels);

/// Dori Dida-Zavo parameters of one channel: 51 32-bit values (contents: the engine operations).
struct AFT_NoiseParams {
  uint32_t words[51];
};
static_assert(sizeof(AFT_NoiseParams) == 204, "stored in profile files");

/// [colour mode][channel]: the channels that take the stricter quality rules.
extern const bool lumaLikeChannels[3][3];

/// The smaller sides (pixels) at which an area reaches size levels 0..5. The profile page prints its
/// size limits (16 for fine-tuning, 32 to build, 128 recommended) from this table.
inline constexpr int64_t kAreaSizeBreakpoints[6] = {0, 16, 32, 64, 128, 256};

/// Continuous size level 0..5 of an area from its smaller side.
float areaSizeLevel(int32_t width, int32_t height);
/// Nearest of the nine equalizer levels for a brightness 0..255.
int brightnessLevelIndex(float brightness);

/// The noise model of one device and mode as one flat 51208-byte record (x86-64 layout). Owns its
/// sample planes and EXIF block; copies duplicate them. Not thread-safe: each thread works on its own
/// copy. (Other names: `colourModel`, `packedSample`, `packedSampleSize`, `tolerances`,
/// `clippedChannels`, `hasSample` = `colorMode`, `samplePlanes`, `samplePlaneSizes`, `aftParams`,
/// `problemFlags`, `samplePresent`.)
class DeviceNoiseProfile {
public:
  static constexpr int kDeviceNameSize = 51;
  static constexpr int kDeviceModeSize = 501;
  /// Limits of stored files (the readers refuse more).
  static constexpr int32_t kMaxSampleSide = 512;
  static constexpr int32_t kMaxPackedPlaneSize = 0x40000;
  static constexpr int32_t kMaxExifSize = 0xC0000;
  /// The longest profile file read: the three packed sample planes and the EXIF block at their
  /// limits (1.5 MiB) and the parameter sets (well under 100 KiB), with room to spare. Larger files
  /// are refused before a byte is read.
  static constexpr int64_t kMaxProfileFileSize = int64_t{4} << 20;
  static constexpr uint64_t kTagProfileBlocks = 0x444E5001;

  DeviceNoiseProfile();
  ~DeviceNoiseProfile();
  DeviceNoiseProfile(const DeviceNoiseProfile &) = delete;
  DeviceNoiseProfile &operator=(const DeviceNoiseProfile &) = delete;

  void copyFrom(const DeviceNoiseProfile &other);
  void updateChecksum();

  void dropSampleImage();
  /// An 8-bit colour image of the sample size; needs `samplePresent`.
  void unpackSampleImage(Image &image) const;
  void saveExifToFile(const char *path) const;
  /// EXIF block, image fields and strings from an image; a block that does not fit stores none.
  void setFromImage(ImageIO &image, bool unspecifiedDevice);
  void setDeviceNameMode(bool unspecifiedDevice);
  /// Packs three planes of width × height bytes as the noise sample (used by profile building).
  void setSampleImage(const uint8_t *const planes[3], int32_t width, int32_t height);

  void reset();
  void clearData();

  void swapNoiseDataByteOrder();
  void restoreByteOrder();

  /// 0..1; 0 when not built.
  float quality() const;
  void noiseLevelSummary(float &total, float &base, float perFrequency[5], float &y, float &cr, float &cb) const;
  float mismatchWith(const DeviceNoiseProfile &other) const;
  /// `colorMode` limited to 0..2 for table use.
  int32_t tableColorMode() const;

  /// 0 saved, 1 cannot create, 2 short write; the old file survives a failed save.
  int saveToFile(const char *path, bool includeSample) const;
  void writeTo(MemFile &file, bool includeSample) const;
  /// 0..6 (FileResult); the target is unchanged for every result but 0. Ends with updateChecksum
  /// unless the file cannot be opened.
  int loadFromFile(const char *path, bool &needsRebuild);
  int readFrom(MemFile &file, bool &needsRebuild);

  uint8_t *samplePlanes[3];
  int32_t samplePlaneSizes[3];
  int32_t sampleWidth;
  int32_t sampleHeight;
  uint8_t byteOrderSwapped;
  uint8_t padding45[3];
  int32_t colorMode;
  NoiseParameters noiseSets[6];
  AFT_NoiseParams aftParams[3];
  float sampleBrightness[3];
  uint8_t built;
  uint8_t padding48797[3];
  int32_t areaLevel;
  uint8_t problemFlags[3];
  uint8_t padding48807;
  LevelMeasurements levels;
  uint8_t padding50541[3];
  uint8_t samplePresent;
  uint8_t padding50545[3];
  uint32_t imageStamp;
  int32_t fieldMode;
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t gammaMode;
  int32_t areaWidth;
  int32_t areaHeight;
  uint8_t areaReserved[52];
  uint8_t padding50628[4];
  MemBlock exifBlock;
  char deviceName[kDeviceNameSize];
  char deviceMode[kDeviceModeSize];
  uint32_t checksum;
  uint8_t padding51204[4];

private:
  void releaseSamplePlanes();
};

static_assert(sizeof(DeviceNoiseProfile) == 51208, "the record is 51208 bytes");
static_assert(offsetof(DeviceNoiseProfile, samplePlaneSizes) == 24, "layout");
static_assert(offsetof(DeviceNoiseProfile, sampleWidth) == 36, "layout");
static_assert(offsetof(DeviceNoiseProfile, sampleHeight) == 40, "layout");
static_assert(offsetof(DeviceNoiseProfile, byteOrderSwapped) == 44, "layout");
static_assert(offsetof(DeviceNoiseProfile, colorMode) == 48, "layout");
static_assert(offsetof(DeviceNoiseProfile, noiseSets) == 52, "layout");
static_assert(offsetof(DeviceNoiseProfile, aftParams) == 48172, "layout");
static_assert(offsetof(DeviceNoiseProfile, sampleBrightness) == 48784, "layout");
static_assert(offsetof(DeviceNoiseProfile, built) == 48796, "layout");
static_assert(offsetof(DeviceNoiseProfile, areaLevel) == 48800, "layout");
static_assert(offsetof(DeviceNoiseProfile, problemFlags) == 48804, "layout");
static_assert(offsetof(DeviceNoiseProfile, levels) == 48808, "layout");
static_assert(offsetof(DeviceNoiseProfile, samplePresent) == 50544, "layout");
static_assert(offsetof(DeviceNoiseProfile, imageStamp) == 50548, "layout");
static_assert(offsetof(DeviceNoiseProfile, fieldMode) == 50552, "layout");
static_assert(offsetof(DeviceNoiseProfile, imageWidth) == 50556, "layout");
static_assert(offsetof(DeviceNoiseProfile, imageHeight) == 50560, "layout");
static_assert(offsetof(DeviceNoiseProfile, gammaMode) == 50564, "layout");
static_assert(offsetof(DeviceNoiseProfile, areaWidth) == 50568, "layout");
static_assert(offsetof(DeviceNoiseProfile, areaHeight) == 50572, "layout");
static_assert(offsetof(DeviceNoiseProfile, areaReserved) == 50576, "layout");
static_assert(offsetof(DeviceNoiseProfile, exifBlock) == 50632, "layout");
static_assert(offsetof(DeviceNoiseProfile, deviceName) == 50648, "layout");
static_assert(offsetof(DeviceNoiseProfile, deviceMode) == 50699, "layout");
static_assert(offsetof(DeviceNoiseProfile, checksum) == 51200, "layout");
