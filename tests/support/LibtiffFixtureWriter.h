// LibtiffFixtureWriter: TIFF files written at test time by libtiff, an independent writer (test-only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One file to write with libtiff: layout, sample format, compression and extra directories.
struct LibtiffFixtureSpec {
  std::string name;
  bool bigEndian = false;
  uint32_t width = 37, height = 23;
  uint16_t bits = 8;
  bool isFloat = false;
  uint16_t samples = 1;
  uint16_t planar = 1;       // 1 chunky, 2 separate planes
  uint16_t compression = 1;  // 1, 32773 PackBits, 5 LZW
  uint32_t rowsPerStrip = 0; // 0: the whole image in one strip
  bool exif = false, gps = false, subIfd = false;
  uint32_t tileSide = 0; // non-zero: tiled with square tiles of this side
};

/// The set of files the library is compared on, both byte orders of each.
std::vector<LibtiffFixtureSpec> libtiffFixtureSpecs();

/// Byte `i` of row `y` of plane `plane` of every fixture (rows of whole samples, in host order).
uint8_t libtiffFixtureByte(uint32_t i, uint32_t y, uint32_t plane);

/// Writes `fixture` to `path` with libtiff; false (with `error` set) when libtiff refuses.
bool writeLibtiffFixture(const std::string &path, const LibtiffFixtureSpec &fixture, std::string &error);
