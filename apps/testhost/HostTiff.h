// Image files of zi-testhost: TIFF read and written through libtiff, in the host's sample ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// An interleaved picture as the host keeps it: 8-bit 0..255, 16-bit 0..32768, float 0.0..1.0;
/// 1 to 4 samples per pixel (grey, grey + alpha, RGB, RGBA), rows without padding.
struct HostPicture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t samples = 1;
  int32_t bytesPerSample = 1; // 1, 2 or 4 (float)
  std::vector<uint8_t> pixels;

  int64_t rowBytes() const { return int64_t{width} * samples * bytesPerSample; }
  int32_t colourSamples() const { return samples <= 2 ? 1 : 3; }
  bool hasAlpha() const { return samples == 2 || samples == 4; }
};

/// Reads 8/16-bit integer or 32-bit float TIFF, contiguous samples, strips or tiles. 16-bit file
/// values 0..65535 become host values 0..32768. False with a one-line `error` for other layouts.
bool readHostTiff(const std::string &path, HostPicture &picture, std::string &error);

/// Writes `picture` (host ranges converted back to the file's) as an uncompressed stripped TIFF.
bool writeHostTiff(const std::string &path, const HostPicture &picture, std::string &error);

/// File value of a host 16-bit value and back.
uint16_t hostToFile16(uint16_t host);
uint16_t fileToHost16(uint16_t file);
