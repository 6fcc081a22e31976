// JPEG bytes with chosen marker segments, written in code with libjpeg, and a decoder that saves
// every APP and COM marker; shared by the marker list's tests and its fuzz target.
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

/// An 8 x 8 grey baseline JPEG carrying `markers` after its header (no JFIF segment).
inline std::string writeJpeg(const std::vector<MarkerSpec> &markers) {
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
  encoder.image_width = 8;
  encoder.image_height = 8;
  encoder.input_components = 1;
  encoder.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&encoder);
  encoder.write_JFIF_header = FALSE;
  jpeg_start_compress(&encoder, TRUE);
  for (const MarkerSpec &marker : markers)
    jpeg_write_marker(&encoder, marker.code, marker.data.data(), unsigned(marker.data.size()));
  JSAMPLE row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::string bytes(reinterpret_cast<const char *>(buffer), size);
  std::free(buffer);
  return bytes;
}

/// A JPEG with generatedMarker(0 .. count-1).
inline std::string writeJpegWithMarkers(int count) {
  std::vector<MarkerSpec> markers;
  for (int i = 0; i < count; ++i)
    markers.push_back(generatedMarker(i));
  return writeJpeg(markers);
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
