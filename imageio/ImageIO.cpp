// ImageIO: construction and release, the choice of reader by file type, and copying file information.
#include "imageio/ImageIO.h"

#include "engine/foundation/FileHelpers.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImageFile.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the life of a loadable image: emptying it, picking a reader by file extension, and
// recording the file's times after success. Both public load calls go through `run`, which
// releases the old content first, so a failed load never leaves the previous image behind. The row
// hook is shared by all images and therefore atomic.
std::atomic<ImageRowHook> g_rowHook{nullptr};

} // namespace

ImageFileType imageFileTypeOf(const char *path) {
  if (!path)
    return kFileTypeNone;
  const char *ext = findFileExtension(path);
  if (!ext || *ext == '\0')
    return kFileTypeNone;
  if (strcasecmp(ext, "bmp") == 0)
    return kFileTypeBmp;
  if (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpe") == 0 || strcasecmp(ext, "jpeg") == 0)
    return kFileTypeJpeg;
  if (strcasecmp(ext, "tif") == 0 || strcasecmp(ext, "tiff") == 0)
    return kFileTypeTiff;
  if (strcasecmp(ext, "png") == 0)
    return kFileTypePng;
  return kFileTypeOther;
}

const char *imageFileTypeExtension(int32_t type) {
  switch (type) {
  case kFileTypeBmp: return "bmp";
  case kFileTypeJpeg: return "jpg";
  case kFileTypeTiff: return "tif";
  case kFileTypePng: return "png";
  default: return "";
  }
}

void setImageRowHookForTesting(ImageRowHook hook) { g_rowHook.store(hook); }

void callImageRowHook(const ImageIO &image, int64_t row) {
  // The pointer is loaded once, so the hook that was tested is the one called even if another
  // thread replaces it in between.
  if (ImageRowHook hook = g_rowHook.load(std::memory_order_relaxed))
    hook(image, row);
}

ImageIO::ImageIO() { exifInfo.clear(); }

ImageIO::~ImageIO() {
  reset();
  Image::release();
  removeTemporaryFile();
}

void ImageIO::dropExifCopy() {
  // The holder deletes no directories: the directory goes after it.
  exifFile.reset();
  exifDirectory.reset();
}

void ImageIO::removeTemporaryFile() {
  if (!temporaryFile)
    return;
  std::remove(temporaryFile);
  std::free(temporaryFile);
  // Clearing the pointer lets release and the destructor both come here without freeing twice.
  temporaryFile = nullptr;
}

// Leaves the pixels, the temporary file and the cancel flag alone. The two time values also stay,
// so they mean something only while `fileTimesValid` is set.
void ImageIO::reset() {
  dropExifCopy();
  jpegMarkers.clear();
  exifInfo.clear();
  resolutionX = resolutionY = 72.0f;
  saveQuality = 75;
  fileType = kFileTypeNone;
  fileTimesValid = false;
}

void ImageIO::release() {
  reset();
  Image::release();
  removeTemporaryFile();
}

ImageIOResult ImageIO::run(const char *path, bool reduced, bool clearCancel, bool readPixels) {
  // `path` must not be this object's own `temporaryFile`, which is deleted and freed here before
  // `path` is used.
  release();
  // Without this, a stop requested before the call stays set and the readers see it.
  if (clearCancel)
    cancelRequested.store(0);
  if (!path || access(path, F_OK) != 0)
    return ImageIOResult(kImageNoFile, 0);
  if (access(path, R_OK) != 0)
    return ImageIOResult(kImageNotReadable, 0);
  const ImageFileType type = imageFileTypeOf(path);
  if (type == kFileTypeJpeg || type == kFileTypeTiff || type == kFileTypePng) {
    // A named pipe, device or folder under an image's name is no file to read (the readers check again
    // at their open, for one swapped in after this).
    struct stat kind;
    if (stat(path, &kind) != 0 || !S_ISREG(kind.st_mode))
      return ImageIOResult(kImageNotReadable, 0);
  }
  ImageIOResult result(kImageUnknownType, 0);
  switch (type) {
  case kFileTypeJpeg:
    result = loadJpeg(path, readPixels && reduced, readPixels);
    break;
  case kFileTypeTiff:
    result = loadTiff(path, readPixels);
    break;
  case kFileTypePng:
    result = loadPng(path, readPixels);
    break;
  // BMP and unrecognised extensions have no reader and keep `kImageUnknownType`.
  default:
    break;
  }
  if (readPixels)
    updateChecksum();
  // A stop request ends with the attempt it was meant for; the early returns above do not reach
  // this line.
  cancelRequested.store(0);
  if (result.code == kImageLoaded) {
    struct stat status;
    // If this fails the load still counts as successful, only without valid times.
    if (stat(path, &status) == 0) {
      fileAccessTime = int64_t(status.st_atime);
      fileModifyTime = int64_t(status.st_mtime);
      fileTimesValid = true;
    }
  }
  return result;
}

ImageIOResult ImageIO::load(const char *path, bool reduced, bool clearCancel) {
  return run(path, reduced, clearCancel, true);
}

ImageIOResult ImageIO::readInfo(const char *path, bool clearCancel) { return run(path, false, clearCancel, false); }

void ImageIO::copyInfoFrom(const ImageIO &source) {
  // `source` must be another object, since releasing first would empty it before anything is
  // copied. This image's pixels are lost too.
  release();
  if (source.exifDirectory)
    takeExifDirectory(source.exifDirectory.get());
  jpegMarkers.copyFrom(source.jpegMarkers);
  // Otherwise the record stays zeroed from the release above.
  if (source.exifInfo.valid)
    exifInfo = source.exifInfo;
  resolutionX = source.resolutionX;
  resolutionY = source.resolutionY;
  saveQuality = source.saveQuality;
  fileType = source.fileType;
  fileTimesValid = source.fileTimesValid;
  fileAccessTime = source.fileAccessTime;
  fileModifyTime = source.fileModifyTime;
}
