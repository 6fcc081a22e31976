// JPEG bytes written in code with libjpeg (size, components, density, marker segments, a sample
// pattern) and a decoder that saves every APP and COM marker; shared by tests, fuzz seeds and benchmarks.
#pragma once

#include "engine/foundation/JpegMarkerList.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegfixture {

/// One marker segment to write: its code (JPEG_APP0 + n or JPEG_COM) and data.
struct MarkerSpec {
  int code;
  std::vector<uint8_t> data;
};

/// Marker i of a generated file: APP1 .. APP10 in turn, every 13th a comment; lengths 1 .. 200.
inline MarkerSpec generatedMarker(int i) {
  MarkerSpec want;
  want.code = i % 13 == 12 ? JPEG_COM : JPEG_APP0 + 1 + i % 10;
  want.data.resize(size_t(1 + (i * 37) % 200));
  for (size_t j = 0; j < want.data.size(); ++j)
    want.data[j] = uint8_t(i * 7 + int(j));
  return want;
}

// libjpeg's default error handler exits the process; this one returns to the caller instead.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

inline void onJpegError(j_common_ptr info) {
  longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}
inline void onJpegMessage(j_common_ptr) {}

inline jpeg_error_mgr *quietErrors(ErrorManager &manager) {
  jpeg_error_mgr *errors = jpeg_std_error(&manager.base);
  errors->error_exit = onJpegError;
  errors->output_message = onJpegMessage;
  return errors;
}

/// What a written JPEG holds. The defaults give an 8 x 8 grey baseline file without JFIF segment.
struct JpegImage {
  int width = 8;
  int height = 8;
  int components = 1; // 1 grey, 3 RGB, 4 CMYK
  int quality = 0;    // 0: libjpeg's default
  bool jfif = false;
  int densityUnit = 0;
  int density = 72;
  std::vector<MarkerSpec> markers; // written after the header, in order
  /// Sample c of pixel (x, y); null gives a horizontal ramp in steps of 32.
  uint8_t (*sample)(int x, int y, int c) = nullptr;
};

/// The APP1 segment carrying an EXIF block: "Exif\0\0" and the block.
inline MarkerSpec exifSegment(const std::string &block) {
  std::string payload = std::string("Exif\0\0", 6) + block;
  return MarkerSpec{JPEG_APP0 + 1, std::vector<uint8_t>(payload.begin(), payload.end())};
}

/// The JPEG bytes of `image`; empty when libjpeg refuses it.
inline std::string writeJpeg(const JpegImage &image) {
  jpeg_compress_struct encoder;
  ErrorManager errors;
  encoder.err = quietErrors(errors);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&encoder);
    std::free(buffer);
    return std::string();
  }
  jpeg_create_compress(&encoder);
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = JDIMENSION(image.width);
  encoder.image_height = JDIMENSION(image.height);
  encoder.input_components = image.components;
  encoder.in_color_space = image.components == 1 ? JCS_GRAYSCALE : image.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&encoder);
  if (image.quality > 0)
    jpeg_set_quality(&encoder, image.quality, TRUE);
  encoder.write_JFIF_header = image.jfif ? TRUE : FALSE;
  encoder.density_unit = UINT8(image.densityUnit);
  encoder.X_density = encoder.Y_density = UINT16(image.density);
  jpeg_start_compress(&encoder, TRUE);
  for (const MarkerSpec &marker : image.markers)
    jpeg_write_marker(&encoder, marker.code, marker.data.data(), unsigned(marker.data.size()));
  std::vector<JSAMPLE> row(size_t(image.width) * size_t(image.components));
  while (encoder.next_scanline < encoder.image_height) {
    const int y = int(encoder.next_scanline);
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < image.components; ++c)
        row[size_t(x * image.components + c)] = image.sample ? image.sample(x, y, c) : JSAMPLE(x * 32);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::string bytes(reinterpret_cast<const char *>(buffer), size);
  std::free(buffer);
  return bytes;
}

/// An 8 x 8 grey baseline JPEG carrying `markers` after its header (no JFIF segment).
inline std::string writeJpeg(const std::vector<MarkerSpec> &markers) {
  JpegImage image;
  image.markers = markers;
  return writeJpeg(image);
}

/// A JPEG with generatedMarker(0 .. count-1).
inline std::string writeJpegWithMarkers(int count) {
  std::vector<MarkerSpec> markers;
  for (int i = 0; i < count; ++i)
    markers.push_back(generatedMarker(i));
  return writeJpeg(markers);
}

/// `jpeg` with the size in its baseline frame header replaced, so that the header announces what the
/// data do not hold; empty when `jpeg` has no baseline frame header.
inline std::string withFrameSize(std::string jpeg, uint16_t width, uint16_t height) {
  const size_t sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos || sof + 9 > jpeg.size())
    return std::string();
  jpeg[sof + 5] = char(height >> 8);
  jpeg[sof + 6] = char(height & 0xff);
  jpeg[sof + 7] = char(width >> 8);
  jpeg[sof + 8] = char(width & 0xff);
  return jpeg;
}

/// Reads the header of `bytes` with every APP and COM marker saved, into `list`. False when
/// libjpeg refuses the bytes (the list is then left as readSavedMarkers or clear() made it).
inline bool readMarkers(const uint8_t *bytes, size_t size, JpegMarkerList &list) {
  jpeg_decompress_struct decoder;
  ErrorManager errors;
  decoder.err = quietErrors(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&decoder);
    list.clear();
    return false;
  }
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, bytes, static_cast<unsigned long>(size));
  jpeg_save_markers(&decoder, JPEG_COM, 0xFFFF);
  for (int n = 0; n < 16; ++n)
    jpeg_save_markers(&decoder, JPEG_APP0 + n, 0xFFFF);
  jpeg_read_header(&decoder, TRUE);
  list.readSavedMarkers(&decoder);
  jpeg_destroy_decompress(&decoder);
  return true;
}

} // namespace jpegfixture
