// LibtiffFixtureWriter: writes the comparison files through libtiff's public interface.
#include "tests/support/LibtiffFixtureWriter.h"

#include <tiffio.h>

#include <memory>

namespace {

// Writes TIFF files whose pixel bytes follow a formula, so an expected byte can be recomputed
// instead of stored. A list of specs describes the layouts, and writeLibtiffFixture turns one spec
// into a file: optional EXIF and GPS directories, the main image, then an optional reduced image.
// The image tags must be set before any row or tile is written, since libtiff derives its sizes
// from them. The handle is owned by a unique_ptr with this deleter, so it is closed on every
// return, including failures.
struct TiffCloser {
  void operator()(TIFF *tif) const { TIFFClose(tif); }
};

// Swallows libtiff's warnings. The handler is global and stays installed after the write; errors
// go through a separate handler.
void quiet(const char *, const char *, va_list) {}

} // namespace

// i * 7 alone repeats every 256 bytes modulo 256; the i >> 8 term shifts each such run, so byte
// 256 of row 0 is 1 while byte 0 is 0.
uint8_t libtiffFixtureByte(uint32_t i, uint32_t y, uint32_t plane) {
  return static_cast<uint8_t>((i * 7 + y * 13 + plane * 29 + (i >> 8)) & 0xFF);
}

std::vector<LibtiffFixtureSpec> libtiffFixtureSpecs() {
  std::vector<LibtiffFixtureSpec> base;
  auto add = [&base](LibtiffFixtureSpec s) { base.push_back(s); };
  LibtiffFixtureSpec s;
  s.name = "grey8_rps5";
  s.rowsPerStrip = 5;
  add(s);
  // Resetting to the defaults before each entry keeps settings such as bits or compression from
  // leaking into the next one.
  s = {};
  s.name = "grey16_rps1";
  s.bits = 16;
  s.rowsPerStrip = 1;
  add(s);
  s = {};
  s.name = "rgb8_chunky_rps7";
  s.samples = 3;
  s.rowsPerStrip = 7;
  add(s);
  s = {};
  s.name = "rgb16_planar_rps4";
  s.samples = 3;
  s.bits = 16;
  s.planar = 2;
  s.rowsPerStrip = 4;
  add(s);
  s = {};
  s.name = "float_grey_rps3";
  s.bits = 32;
  s.isFloat = true;
  s.rowsPerStrip = 3;
  add(s);
  s = {};
  s.name = "float_rgb_packbits_rps6";
  s.bits = 32;
  s.isFloat = true;
  s.samples = 3;
  s.compression = 32773;
  s.rowsPerStrip = 6;
  add(s);
  s = {};
  s.name = "grey8_packbits_rps8";
  s.compression = 32773;
  s.rowsPerStrip = 8;
  add(s);
  s = {};
  s.name = "rgb16_planar_packbits_rps6";
  s.samples = 3;
  s.bits = 16;
  s.planar = 2;
  s.compression = 32773;
  s.rowsPerStrip = 6;
  add(s);
  s = {};
  // rowsPerStrip stays 0 here, so the compressed image is one strip.
  s.name = "grey8_packbits_single";
  s.compression = 32773;
  add(s);
  s = {};
  s.name = "grey8_lzw";
  s.compression = 5;
  s.rowsPerStrip = 8;
  add(s);
  s = {};
  s.name = "grey8_large_single_strip";
  s.width = 1000;
  s.height = 100;
  add(s);
  s = {};
  s.name = "rgb8_exif_gps";
  s.samples = 3;
  s.rowsPerStrip = 4;
  s.exif = true;
  s.gps = true;
  add(s);
  s = {};
  s.name = "grey8_subifd";
  s.rowsPerStrip = 10;
  s.subIfd = true;
  add(s);
  s = {};
  s.name = "grey8_tiled";
  // 40 is not a multiple of 16, so the grid is 3 x 3 tiles and the last row and column reach past
  // the image.
  s.width = 40;
  s.height = 40;
  s.tileSide = 16;
  add(s);

  std::vector<LibtiffFixtureSpec> all;
  for (const LibtiffFixtureSpec &fixture : base) {
    for (bool big : {false, true}) {
      LibtiffFixtureSpec copy = fixture;
      copy.bigEndian = big;
      // The suffixes are the byte order marks that open a TIFF file: II little-endian, MM
      // big-endian.
      copy.name += big ? "_MM" : "_II";
      all.push_back(copy);
    }
  }
  return all;
}

namespace {

// The size comes as arguments, not from the spec, because the reduced image uses the same fields
// at half size.
void setImageFields(TIFF *tif, const LibtiffFixtureSpec &s, uint32_t width, uint32_t height) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar == 2 ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  // TIFFSetField is variadic, so no conversion takes place: the resolutions must be written as
  // doubles, not integers.
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.5);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_SOFTWARE, "fixture, by libtiff");
  if (s.tileSide) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileSide);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileSide);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip ? s.rowsPerStrip : height);
  }
}

// Separate planes are written one after the other with one sample per pixel; chunky rows hold all
// samples. For 37 pixels of 16-bit RGB a row is 74 bytes per plane, or 222 chunky.
bool writeRows(TIFF *tif, const LibtiffFixtureSpec &s, uint32_t width, uint32_t height) {
  const uint32_t planes = s.planar == 2 ? s.samples : 1;
  const size_t rowBytes = size_t(width) * (s.planar == 2 ? 1 : s.samples) * (s.bits / 8);
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < height; ++y) {
      // The row is refilled each time, also because libtiff may swap bytes inside the caller's
      // buffer when the file's byte order differs from the host's.
      for (size_t i = 0; i < rowBytes; ++i) {
        row[i] = libtiffFixtureByte(static_cast<uint32_t>(i), y, p);
      }
      if (TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(p)) < 0) {
        return false;
      }
    }
  }
  return true;
}

// i runs over the whole tile and x + y takes the place of the row, so the tiles at (16, 0) and (0,
// 16) have equal content. Edge tiles are filled in full.
bool writeTiles(TIFF *tif, const LibtiffFixtureSpec &s) {
  const tmsize_t tileBytes = TIFFTileSize(tif);
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  for (uint32_t y = 0; y < s.height; y += s.tileSide) {
    for (uint32_t x = 0; x < s.width; x += s.tileSide) {
      for (size_t i = 0; i < tile.size(); ++i) {
        tile[i] = libtiffFixtureByte(static_cast<uint32_t>(i), x + y, 0);
      }
      if (TIFFWriteTile(tif, tile.data(), x, y, 0, 0) < 0) {
        return false;
      }
    }
  }
  return true;
}

} // namespace

bool writeLibtiffFixture(const std::string &path, const LibtiffFixtureSpec &s, std::string &error) {
  TIFFSetWarningHandler(quiet);
  // The letter after w selects the file's byte order: b big-endian, l little-endian.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl"));
  if (!tif) {
    error = "TIFFOpen failed";
    return false;
  }
  TIFF *t = tif.get();
  uint64_t exifOffset = 0, gpsOffset = 0;
  // Custom directories first: their offsets are known before the main directory is written.
  if (s.exif) {
    TIFFCreateEXIFDirectory(t);
    TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.004);
    TIFFSetField(t, EXIFTAG_FNUMBER, 2.8);
    TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2024:01:02 03:04:05");
    uint16_t iso[1] = {400};
    TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
    if (!TIFFWriteCustomDirectory(t, &exifOffset)) {
      error = "EXIF directory";
      return false;
    }
    // Dropping the EXIF directory and creating a plain one restores the normal tag set; without it
    // the image tags would go into the EXIF directory.
    TIFFFreeDirectory(t);
    TIFFCreateDirectory(t);
  }
  if (s.gps) {
    TIFFCreateGPSDirectory(t);
    uint8_t version[4] = {2, 3, 0, 0};
    TIFFSetField(t, GPSTAG_VERSIONID, version);
    TIFFSetField(t, GPSTAG_LATITUDEREF, "N");
    if (!TIFFWriteCustomDirectory(t, &gpsOffset)) {
      error = "GPS directory";
      return false;
    }
    TIFFFreeDirectory(t);
    TIFFCreateDirectory(t);
  }
  setImageFields(t, s, s.width, s.height);
  if (s.exif) {
    TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
  }
  if (s.gps) {
    TIFFSetField(t, TIFFTAG_GPSIFD, gpsOffset);
  }
  if (s.subIfd) {
    // The count of one tells libtiff that the next directory written is a SubIFD; it then replaces
    // this zero with the real offset.
    uint64_t placeholder[1] = {0};
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, placeholder);
  }
  // TIFFWriteDirectory also starts a fresh directory, so the reduced image has to set all its tags
  // again.
  if (!(s.tileSide ? writeTiles(t, s) : writeRows(t, s, s.width, s.height)) || !TIFFWriteDirectory(t)) {
    error = "main image";
    return false;
  }
  if (s.subIfd) {
    // The directory written next becomes the SubIFD: a reduced image.
    setImageFields(t, s, s.width / 2, s.height / 2);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    // Both sides are halved with truncation: 37 x 23 becomes 18 x 11.
    if (!writeRows(t, s, s.width / 2, s.height / 2) || !TIFFWriteDirectory(t)) {
      error = "SubIFD image";
      return false;
    }
  }
  return true;
}
