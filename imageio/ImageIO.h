// ImageIO: an image that loads itself from a JPEG, TIFF or PNG file with its EXIF data, and writes EXIF blocks.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/foundation/JpegMarkerList.h"
#include "imageio/ExifInfo.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TiffDirectory;
class TiffImageFile;

/// The code of every load's `ImageIOResult`; the user messages are built from it.
enum ImageLoadStatus : int32_t {
  kImageLoaded = 0,
  kImageNoFile = 1,
  kImageNotReadable = 2,
  kImageNotJpeg = 3,
  kImageNotBitmap = 4, // no reader produces it
  kImageNotTiff = 5,
  kImageTiffCompression = 6,
  kImageTiffLayers = 7,
  kImageTiffSamples = 9,
  kImageUnknownType = 12,
  kImageCancelled = 13,
  kImageNotPng = 14,
};

/// The type of an image file by its extension.
enum ImageFileType : int32_t {
  kFileTypeNone = 0,
  kFileTypeBmp = 1,
  kFileTypeJpeg = 2,
  kFileTypeTiff = 3,
  kFileTypePng = 4,
  kFileTypeOther = 5,
};

/// The type by the text after the last "." of `path`, ignoring case (null or no dot: none).
ImageFileType imageFileTypeOf(const char *path);
/// The extension written for a type: "bmp", "jpg", "tif", "png", else "".
const char *imageFileTypeExtension(int32_t type);

/// Test hook: called by the readers before the cancel test of every row (null: none). Not for production.
using ImageRowHook = void (*)(const class ImageIO &image, int64_t row);
void setImageRowHookForTesting(ImageRowHook hook);

/// An `Image` loaded from a JPEG, TIFF or PNG file, with the file's type, times, resolution (dots per inch),
/// saved JPEG segments, a deep copy of the EXIF directory and its `ExifInfo`. One thread loads; another
/// may set `cancelRequested` at any time (the readers read it before every row). Everything else is
/// used by one thread at a time. Readers never throw: every failure is an `ImageLoadStatus`.
class ImageIO : public Image {
public:
  ImageIO();
  ~ImageIO() override;

  /// Frees the pixels and drops every piece of file information (EXIF copy, segments, description).
  void release() override;

  /// Reads the whole image; `reduced` asks the JPEG reader for a 1/2, 1/4 or 1/8 size decoding.
  ImageIOResult load(const char *path, bool reduced, bool clearCancel);
  /// Reads size, sample layout, resolution and metadata only (no pixels; marked header-only).
  ImageIOResult readInfo(const char *path, bool clearCancel);
  /// Takes the file information of `source` (not its pixels).
  void copyInfoFrom(const ImageIO &source);

  /// Takes a host EXIF block: keeps a copy of its first directory and merges its description into
  /// `exifInfo` (not cleared first). Never throws.
  void readExifData(const void *data, int32_t size);
  /// Replaces the EXIF copy by a deep copy of `directory` (null: drops it).
  void takeExifDirectory(const TiffDirectory *directory);
  /// Fills `exifInfo` from `directory` and applies the uncompressed rule; TiffError passes.
  void readExifFromDirectory(const TiffDirectory *directory);
  /// The EXIF block inside the first saved APP1 segment ("Exif\0" + TIFF), or false.
  bool findExifSegment(const uint8_t *&data, uint32_t &length) const;
  /// Writes the image's EXIF block (little-endian classic TIFF) into `buffer`; returns its length, or 0
  /// when the image has no EXIF data. TiffError (4003 when it does not fit) passes to the caller.
  uint32_t makeExifBlock(void *buffer, uint32_t size);

  ImageIOResult loadJpeg(const char *path, bool reduced, bool readPixels);
  ImageIOResult loadTiff(const char *path, bool readPixels);
  /// 8- or 16-bit grey or RGB (palettes and lower depths expanded, alpha dropped), with an eXIf chunk's
  /// EXIF data kept as the EXIF copy.
  ImageIOResult loadPng(const char *path, bool readPixels);

  /// Whether a stop was asked (read afresh each time).
  bool cancelled() const { return cancelRequested.load(std::memory_order_relaxed) != 0; }

  int64_t fileAccessTime = 0;
  int64_t fileModifyTime = 0;
  bool fileTimesValid = false;
  char *temporaryFile = nullptr; ///< owned (malloc), removed from disk on release
  JpegMarkerList jpegMarkers;
  std::atomic<uint8_t> cancelRequested{0};
  std::unique_ptr<TiffImageFile> exifFile; ///< holder of exifDirectory, without a stream
  std::unique_ptr<TiffDirectory> exifDirectory;
  uint8_t saveQuality = 75;
  ExifInfo exifInfo;
  float resolutionX = 72.0f;
  float resolutionY = 72.0f;
  int32_t fileType = kFileTypeNone;

private:
  void reset();
  void dropExifCopy();
  void removeTemporaryFile();
  void applyUncompressedRule();
  ImageIOResult run(const char *path, bool reduced, bool clearCancel, bool readPixels);
};

/// Runs the row hook, if any (readers only).
void callImageRowHook(const ImageIO &image, int64_t row);
