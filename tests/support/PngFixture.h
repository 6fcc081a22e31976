// PNG files written in memory with libpng for the PNG reader's tests and fuzz seeds.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace pngfixture {

/// What to write. Samples are interleaved by row, as many a pixel as the colour type has channels (a
/// palette image: one index), each in 0 .. 2^depth - 1; empty samples give samplePattern's values.
struct PngImage {
  uint32_t width = 8;
  uint32_t height = 6;
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::vector<uint16_t> samples;
  /// The eXIf chunk's bytes (a TIFF structure); empty writes none.
  std::string exif;
  /// pHYs in pixels per metre; 0 writes none.
  uint32_t pixelsPerMetre = 0;
};

inline int channelsOf(int colourType) {
  switch (colourType) {
  case PNG_COLOR_TYPE_GRAY:
    return 1;
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    return 2;
  case PNG_COLOR_TYPE_RGB:
    return 3;
  case PNG_COLOR_TYPE_RGB_ALPHA:
    return 4;
  default:
    return 1; // a palette index
  }
}

/// The sample at interleaved position i when the image gives none: distinct values across the range.
inline uint16_t samplePattern(size_t i, int depth) {
  const uint32_t top = (1u << depth) - 1;
  return uint16_t((i * 2654435761u >> 7) % (top + 1));
}

/// The samples the image holds (its own, or the pattern).
inline std::vector<uint16_t> samplesOf(const PngImage &image) {
  if (!image.samples.empty())
    return image.samples;
  std::vector<uint16_t> samples(size_t(image.width) * image.height * size_t(channelsOf(image.colourType)));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = samplePattern(i, image.colourType == PNG_COLOR_TYPE_PALETTE ? 2 : image.depth);
  return samples;
}

namespace detail {
struct WriteState {
  std::string bytes;
  jmp_buf jump;
};
inline void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<WriteState *>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char *>(data), length);
}
inline void flush(png_structp) {}
inline void fail(png_structp png, png_const_charp) {
  longjmp(static_cast<WriteState *>(png_get_error_ptr(png))->jump, 1);
}
inline void quiet(png_structp, png_const_charp) {}
} // namespace detail

/// The image as a PNG file; empty when libpng refuses it. A palette image gets four grey entries.
inline std::string writePng(const PngImage &image) {
  detail::WriteState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, detail::fail, detail::quiet);
  png_infop info = png_create_info_struct(png);
  // Rows are built before setjmp so that no object with a destructor lives across the jump.
  const std::vector<uint16_t> samples = samplesOf(image);
  const size_t perRow = size_t(image.width) * size_t(channelsOf(image.colourType));
  const size_t bytesPerSample = image.depth == 16 ? 2 : 1;
  std::vector<png_byte> rows(perRow * bytesPerSample * image.height);
  for (size_t i = 0; i < perRow * image.height && i < samples.size(); ++i) {
    if (bytesPerSample == 2) {
      rows[2 * i] = png_byte(samples[i] >> 8); // PNG is big-endian
      rows[2 * i + 1] = png_byte(samples[i]);
    } else {
      rows[i] = png_byte(samples[i]);
    }
  }
  std::vector<png_bytep> pointers(image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    pointers[y] = rows.data() + size_t(y) * perRow * bytesPerSample;
  png_color palette[4] = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
  if (setjmp(state.jump)) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &state, detail::append, detail::flush);
  png_set_IHDR(png, info, image.width, image.height, image.depth, image.colourType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (image.colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette, 4);
  if (image.pixelsPerMetre != 0)
    png_set_pHYs(png, info, image.pixelsPerMetre, image.pixelsPerMetre, PNG_RESOLUTION_METER);
  if (!image.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(image.exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char *>(image.exif.data())));
  png_write_info(png, info);
  if (image.depth < 8)
    png_set_packing(png);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return state.bytes;
}

/// The file with another width and height in its header (and the header's checksum made to fit), as a
/// file whose header claims more than its data holds.
inline std::string withSize(std::string file, uint32_t width, uint32_t height) {
  // Signature (8), IHDR length and type (8), then width and height.
  if (file.size() < 33)
    return file;
  for (int i = 0; i < 4; ++i) {
    file[size_t(16 + i)] = char(width >> (24 - 8 * i));
    file[size_t(20 + i)] = char(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(file.data() + 12), 17);
  for (int i = 0; i < 4; ++i)
    file[size_t(29 + i)] = char(crc >> (24 - 8 * i));
  return file;
}

/// A chunk header: the length field (as stated, whatever follows it) and the four-letter type.
inline std::string chunkHeader(const char *type, uint32_t length) {
  std::string header;
  for (int i = 0; i < 4; ++i)
    header += char(length >> (24 - 8 * i));
  return header.append(type, 4);
}

/// A whole chunk: header, data and the checksum over type and data.
inline std::string chunk(const char *type, const std::string &data) {
  std::string framed = chunkHeader(type, uint32_t(data.size())) + data;
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(framed.data() + 4), uInt(framed.size() - 4));
  for (int i = 0; i < 4; ++i)
    framed += char(crc >> (24 - 8 * i));
  return framed;
}

/// The file with `bytes` put in right after the header chunk, or before the closing IEND chunk when
/// `afterPixels`.
inline std::string withInserted(const std::string &file, const std::string &bytes, bool afterPixels) {
  // Signature (8) and IHDR (25) lead; IEND (12) closes the file.
  if (file.size() < 45)
    return file;
  const size_t at = afterPixels ? file.size() - 12 : 33;
  return file.substr(0, at) + bytes + file.substr(at);
}

} // namespace pngfixture
