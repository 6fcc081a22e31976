// Image files of zi-testhost: TIFF read and written through libtiff, in the host's sample ranges.
#include "apps/testhost/HostTiff.h"

#include "imageio/tiff/TiffDataCheck.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Moves pictures between TIFF files and the host's padding-free interleaved buffer. Reading checks
// the header, then the claimed strips or tiles against the file size, and only then allocates the
// picture, decodes it and rescales 16-bit samples. Writing does the reverse row by row into a
// temporary file that is renamed at the end. Handles close through a smart pointer, so an early
// return still releases the file.
struct TiffCloser {
  void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Keeps libtiff's warnings about unknown tags off the event output.
void quietHandler(const char *, const char *, va_list) {}

// Rescales in place, and only for two-byte samples: 8-bit and float pictures have the same range
// in the file and in the host. The samples are copied out and in because the buffer is an array of
// bytes.
void toHostRange(HostPicture &picture) {
  if (picture.bytesPerSample != 2) {
    return;
  }
  for (size_t i = 0; i + 1 < picture.pixels.size(); i += 2) {
    uint16_t v;
    std::memcpy(&v, &picture.pixels[i], 2);
    v = fileToHost16(v);
    std::memcpy(&picture.pixels[i], &v, 2);
  }
}

bool readStrips(TIFF *tiff, HostPicture &picture, std::string &error) {
  const tmsize_t rowBytes = static_cast<tmsize_t>(picture.rowBytes());
  // libtiff writes a whole scanline into the destination, so its size must equal the picture's
  // row; a larger one would run into the next row and, on the last row, past the buffer.
  if (TIFFScanlineSize(tiff) != rowBytes) {
    error = "unsupported TIFF layout: unexpected scanline size";
    return false;
  }
  for (int32_t y = 0; y < picture.height; ++y) {
    if (TIFFReadScanline(tiff, picture.pixels.data() + y * rowBytes, static_cast<uint32_t>(y), 0) < 0) {
      error = "TIFF read failed at row " + std::to_string(y);
      return false;
    }
  }
  return true;
}

bool readTiles(TIFF *tiff, HostPicture &picture, std::string &error) {
  uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
  const tmsize_t tileBytes = TIFFTileSize(tiff);
  const int64_t pixelBytes = int64_t{picture.samples} * picture.bytesPerSample;
  if (tileWidth == 0 || tileHeight == 0 || tileBytes != static_cast<tmsize_t>(tileWidth * tileHeight * pixelBytes)) {
    error = "unsupported TIFF layout: unexpected tile size";
    return false;
  }
  // Each tile is decoded whole into this scratch buffer, because tiles at the right and bottom
  // edges extend beyond the picture.
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  for (uint32_t ty = 0; ty < static_cast<uint32_t>(picture.height); ty += tileHeight) {
    for (uint32_t tx = 0; tx < static_cast<uint32_t>(picture.width); tx += tileWidth) {
      if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, 0) < 0) {
        error = "TIFF tile read failed";
        return false;
      }
      // Only the part of the tile inside the picture is copied: with a width of 100 and tiles of
      // 64, the second tile starts at 64 and gives 36 columns.
      const uint32_t rows = std::min(tileHeight, static_cast<uint32_t>(picture.height) - ty);
      const uint32_t cols = std::min(tileWidth, static_cast<uint32_t>(picture.width) - tx);
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(picture.pixels.data() + (ty + r) * picture.rowBytes() + tx * pixelBytes,
                    tile.data() + r * tileWidth * pixelBytes, static_cast<size_t>(cols * pixelBytes));
      }
    }
  }
  return true;
}

// The strips or tiles that readStrips or readTiles decode, checked against the file's size before the
// picture is allocated: a small file that claims a huge image is damaged.
bool dataFitsFile(TIFF *tiff, uint32_t height) {
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const uint32_t units = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint32_t rows = height;
  uint16_t compression = COMPRESSION_NONE;
  // Without the tag, libtiff's default is a huge row count, meaning one strip for the whole image;
  // the limit to the remaining rows below handles that.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (units == 0 || (!tiled && rows == 0)) {
    return false;
  }
  std::vector<TiffDataUnit> list(units);
  for (uint32_t i = 0; i < units; ++i) {
    list[i].offset = TIFFGetStrileOffset(tiff, i);
    list[i].byteCount = TIFFGetStrileByteCount(tiff, i);
    // Computed in 64 bits because strip index times rows can exceed 32 bits. With 40 rows in
    // strips of 16 the strips start at 0, 16 and 32, and the last one decodes 8 rows; a surplus
    // strip starting at or after the height counts as 0 bytes.
    const uint64_t first = uint64_t{i} * rows;
    list[i].decodedBytes = tiled ? TIFFTileSize64(tiff)
                           : first >= height ? 0
                                             : TIFFVStripSize64(tiff, static_cast<uint32_t>(std::min<uint64_t>(rows, height - first)));
  }
  const uint64_t fileSize = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
  return tiffDataFitsFile(list, compression, fileSize);
}

} // namespace

// Rounds to the nearest host value: 65535 becomes 32768, and both 1 and 2 become 1, so two file
// values can share a host value. The largest intermediate is 2147483647, which fits in 32 bits.
uint16_t fileToHost16(uint16_t file) {
  return static_cast<uint16_t>((uint32_t{file} * 32768u + 32767u) / 65535u);
}

// Inverse scaling with rounding: 16384 becomes 32768, and 1 becomes 2, which reads back as 1. Host
// values up to 32768 survive a write and a read unchanged; larger ones are clamped to 65535.
uint16_t hostToFile16(uint16_t host) {
  return static_cast<uint16_t>(std::min<uint32_t>(65535u, (uint32_t{host} * 65535u + 16384u) / 32768u));
}

// `picture` is left untouched until the header and size checks have passed; when decoding fails
// after that, it holds the new layout with partly filled pixels.
bool readHostTiff(const std::string &path, HostPicture &picture, std::string &error) {
  // The handlers are global to libtiff, so they also stay in force for other users in this
  // process. Failures are reported through `error` instead.
  TIFFSetWarningHandler(quietHandler);
  TIFFSetErrorHandler(quietHandler);
  TiffPtr tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) {
    error = "cannot open TIFF file " + path;
    return false;
  }
  // A missing size tag leaves these at 0, which the layout check rejects.
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  const bool integer8or16 = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
  const bool float32 = format == SAMPLEFORMAT_IEEEFP && bits == 32;
  // 2^30 bytes is plenty for test images and keeps a hostile header from a huge allocation.
  constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 30;
  // The byte limit applies to the decoded size: 20000 x 20000 in 8-bit RGB is 1200000000 bytes,
  // above 1073741824, and is refused.
  if (samples < 1 || samples > 4 || !(integer8or16 || float32) || planar != PLANARCONFIG_CONTIG || width == 0 ||
      height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      uint64_t{width} * height * samples * (bits / 8) > kMaxPictureBytes) {
    error = "unsupported TIFF layout: " + std::to_string(samples) + " samples of " + std::to_string(bits) +
            " bits, format " + std::to_string(format) + ", planar " + std::to_string(planar);
    return false;
  }
  if (!dataFitsFile(tiff.get(), height)) {
    error = "damaged TIFF file: the image data claimed do not fit in the file";
    return false;
  }
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  picture.samples = samples;
  picture.bytesPerSample = bits / 8;
  picture.pixels.assign(static_cast<size_t>(picture.rowBytes() * picture.height), 0);
  const bool ok = TIFFIsTiled(tiff.get()) ? readTiles(tiff.get(), picture, error) : readStrips(tiff.get(), picture, error);
  if (ok) {
    toHostRange(picture);
  }
  return ok;
}

bool writeHostTiff(const std::string &path, const HostPicture &picture, std::string &error) {
  TIFFSetWarningHandler(quietHandler);
  TIFFSetErrorHandler(quietHandler);
  // Written beside the target and renamed, so a failed write leaves any old file whole.
  const std::string temporary = path + ".part";
  {
    // The surrounding block closes the file before the rename below; libtiff writes out pending
    // data and the directory on closing.
    TiffPtr tiff(TIFFOpen(temporary.c_str(), "w"));
    if (!tiff) {
      error = "cannot create TIFF file " + path;
      return false;
    }
    TIFF *t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(picture.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(picture.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(picture.samples));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(picture.bytesPerSample * 8));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, picture.bytesPerSample == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, picture.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
    // Declares the last sample as alpha not multiplied into the colours; without the tag a reader
    // would not know what the extra sample means.
    if (picture.hasAlpha()) {
      const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint8_t> row(static_cast<size_t>(picture.rowBytes()));
    for (int32_t y = 0; y < picture.height; ++y) {
      // Works on a copy of the row, since the conversion to file range would otherwise change the
      // caller's picture.
      std::memcpy(row.data(), picture.pixels.data() + y * picture.rowBytes(), row.size());
      if (picture.bytesPerSample == 2) {
        for (size_t i = 0; i + 1 < row.size(); i += 2) {
          uint16_t v;
          std::memcpy(&v, &row[i], 2);
          v = hostToFile16(v);
          std::memcpy(&row[i], &v, 2);
        }
      }
      if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) {
        error = "TIFF write failed";
        return false;
      }
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary;
    return false;
  }
  return true;
}
