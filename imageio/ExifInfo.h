// ExifInfo: the 316-byte description of a photo from its EXIF directory and camera maker notes.
#pragma once

#include <cstddef>
#include <cstdint>

class TiffDirectory;
class TiffTagEntry;

/// Text limits of the record (characters without the terminating zero).
constexpr size_t kExifMakeLength = 31;
constexpr size_t kExifModelLength = 39;
constexpr size_t kExifSoftwareLength = 95;

/// `compression` of an uncompressed image.
constexpr int32_t kExifUncompressed = 255;

/// What the EXIF data says about a photo: maker, model, software, size, resolution (dots per inch) and
/// the shooting settings, each value with its own "has" flag; `valid` is 1 when anything was found.
/// A flat record of fixed layout (profiles and the matcher cache store its bytes unchanged): every flag
/// is one byte, reserved bytes stay as they are. Copied as a whole; no lock, one thread at a time.
struct ExifInfo {
  /// Sets all 316 bytes to zero.
  void clear();

  /// Fills the record from a TIFF or EXIF root directory (null: nothing); sets only what it finds.
  /// TiffError of the directory's getters outside the resolution step passes to the caller.
  void readDirectory(const TiffDirectory *directory);

  /// Fills the record from a classic TIFF block in memory; never throws, keeps what was read before
  /// a failure. Does not clear first.
  void readFromExifData(const void *data, int64_t length);

  uint8_t valid;
  char make[32];
  char model[40];
  char software[96];
  uint8_t reserved169[3];
  int32_t height;
  int32_t width;
  float resolutionX;
  float resolutionY;
  uint32_t orientation;
  uint8_t hasOrientation;
  uint8_t hasExifDirectory;
  uint8_t reserved194[6];
  uint8_t flashFired;
  uint8_t hasFlash;
  uint8_t reserved202[10];
  float exposureTime;
  uint8_t hasExposureTime;
  uint8_t reserved217[3];
  float fNumber;
  uint8_t hasFNumber;
  uint8_t reserved225[11];
  int32_t whiteBalance;
  uint8_t hasWhiteBalance;
  uint8_t reserved241[3];
  uint32_t meteringMode;
  uint8_t hasMeteringMode;
  uint8_t reserved249[3];
  uint32_t exposureProgram;
  uint8_t hasExposureProgram;
  uint8_t reserved257[3];
  int32_t iso;
  uint8_t hasIso;
  uint8_t reserved265[3];
  float exposureIndex;
  uint8_t hasExposureIndex;
  uint8_t reserved273[3];
  int32_t compression;
  uint8_t hasCompression;
  uint8_t reserved281[3];
  int32_t sharpness;
  uint8_t hasSharpness;
  uint8_t reserved289[3];
  int32_t contrast;
  uint8_t hasContrast;
  uint8_t reserved297[3];
  int32_t saturation;
  uint8_t hasSaturation;
  uint8_t reserved305[3];
  int32_t highIsoNoiseReduction;
  uint8_t hasHighIsoNoiseReduction;
  uint8_t reserved313[3];
};

static_assert(sizeof(ExifInfo) == 316, "ExifInfo is stored as 316 bytes");
static_assert(offsetof(ExifInfo, valid) == 0, "layout");
static_assert(offsetof(ExifInfo, make) == 1, "layout");
static_assert(offsetof(ExifInfo, model) == 33, "layout");
static_assert(offsetof(ExifInfo, software) == 73, "layout");
static_assert(offsetof(ExifInfo, height) == 172, "layout");
static_assert(offsetof(ExifInfo, width) == 176, "layout");
static_assert(offsetof(ExifInfo, resolutionX) == 180, "layout");
static_assert(offsetof(ExifInfo, resolutionY) == 184, "layout");
static_assert(offsetof(ExifInfo, orientation) == 188, "layout");
static_assert(offsetof(ExifInfo, hasOrientation) == 192, "layout");
static_assert(offsetof(ExifInfo, hasExifDirectory) == 193, "layout");
static_assert(offsetof(ExifInfo, flashFired) == 200, "layout");
static_assert(offsetof(ExifInfo, hasFlash) == 201, "layout");
static_assert(offsetof(ExifInfo, exposureTime) == 212, "layout");
static_assert(offsetof(ExifInfo, hasExposureTime) == 216, "layout");
static_assert(offsetof(ExifInfo, fNumber) == 220, "layout");
static_assert(offsetof(ExifInfo, hasFNumber) == 224, "layout");
static_assert(offsetof(ExifInfo, whiteBalance) == 236, "layout");
static_assert(offsetof(ExifInfo, hasWhiteBalance) == 240, "layout");
static_assert(offsetof(ExifInfo, meteringMode) == 244, "layout");
static_assert(offsetof(ExifInfo, hasMeteringMode) == 248, "layout");
static_assert(offsetof(ExifInfo, exposureProgram) == 252, "layout");
static_assert(offsetof(ExifInfo, hasExposureProgram) == 256, "layout");
static_assert(offsetof(ExifInfo, iso) == 260, "layout");
static_assert(offsetof(ExifInfo, hasIso) == 264, "layout");
static_assert(offsetof(ExifInfo, exposureIndex) == 268, "layout");
static_assert(offsetof(ExifInfo, hasExposureIndex) == 272, "layout");
static_assert(offsetof(ExifInfo, compression) == 276, "layout");
static_assert(offsetof(ExifInfo, hasCompression) == 280, "layout");
static_assert(offsetof(ExifInfo, sharpness) == 284, "layout");
static_assert(offsetof(ExifInfo, hasSharpness) == 288, "layout");
static_assert(offsetof(ExifInfo, contrast) == 292, "layout");
static_assert(offsetof(ExifInfo, hasContrast) == 296, "layout");
static_assert(offsetof(ExifInfo, saturation) == 300, "layout");
static_assert(offsetof(ExifInfo, hasSaturation) == 304, "layout");
static_assert(offsetof(ExifInfo, highIsoNoiseReduction) == 308, "layout");
static_assert(offsetof(ExifInfo, hasHighIsoNoiseReduction) == 312, "layout");

/// The value of a single SHORT, LONG, SSHORT or SLONG entry as a signed 32-bit number; 0 for any
/// other class, a list or null.
int32_t readExifInteger(const TiffTagEntry *entry);

/// The NIKON maker-note reader of `exifDirectory` (the EXIF sub-directory). Outputs start as ISO 0,
/// sharpness -2 (untouched) and high-ISO noise reduction -1. Returns 1 on success, 0 on failure
/// (no MakerNote entry, a damaged note); never throws.
int readNikonMakerNote(const ExifInfo &record, const TiffDirectory *exifDirectory, int32_t &iso,
                       int32_t &sharpness, int32_t &highIsoNoiseReduction);
