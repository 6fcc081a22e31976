// The result names zi-engine prints for an image loader's status codes.
#pragma once

#include "imageio/ImageIO.h"

#include <cstdint>

// Maps a loader status to a fixed word through one switch. A code without a case gives "unknown"
// instead of failing, and the returned strings are literals, so callers must not free them.
inline const char *loadResultName(int32_t code) {
  switch (code) {
  case kImageLoaded: return "ok";
  case kImageNoFile: return "no_file";
  case kImageNotReadable: return "not_readable";
  case kImageNotJpeg: return "not_jpeg";
  case kImageNotBitmap: return "not_bitmap";
  case kImageNotTiff: return "not_tiff";
  case kImageTiffCompression: return "compression";
  case kImageTiffLayers: return "layers";
  case kImageTiffSamples: return "samples";
  case kImageUnknownType: return "unknown_type";
  case kImageCancelled: return "cancelled";
  case kImageNotPng: return "not_png";
  default: return "unknown";
  }
}
