// Profiles and images for the matcher tests: .dnp files written by the profile writer with EXIF blocks.
#pragma once

#include "engine/profiles/DeviceNoiseProfile.h"
#include "imageio/ImageIO.h"
#include "tests/support/ExifBlockBuilder.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace matcher_fixtures {

struct Shot {
  std::string make;
  std::string model;
  uint16_t iso = 0; ///< 0: no ISO tag
};

/// A classic TIFF EXIF block with maker, model and (optionally) the ISO in the EXIF sub-directory.
inline std::string exifBlock(const Shot &shot) {
  ExifBlockBuilder builder(false);
  builder.rootAscii(0x010F, shot.make);
  builder.rootAscii(0x0110, shot.model);
  if (shot.iso)
    builder.exifShort(0x8827, shot.iso);
  else
    builder.exifShort(0xA402, 0); // ExposureMode, so that the sub-directory exists
  return builder.bytes();
}

/// Writes a profile; `areaLevel` 1..5 sets its quality (higher is better), `imageStamp` its source image.
/// An empty maker writes no EXIF block. Returns the writer's result.
inline int writeProfile(const std::string &path, const Shot &shot, int32_t areaLevel = 5, uint32_t imageStamp = 0) {
  DeviceNoiseProfile profile;
  profile.built = 1;
  profile.areaLevel = areaLevel;
  profile.areaWidth = 0;
  profile.areaHeight = 0;
  profile.imageStamp = imageStamp;
  std::strcpy(profile.deviceName, "Test device");
  if (!shot.make.empty()) {
    const std::string block = exifBlock(shot);
    profile.exifBlock.assign(block.data(), block.size());
  }
  profile.updateChecksum();
  return profile.saveToFile(path.c_str(), false);
}

/// An image with the shot's EXIF description and content stamp (empty maker: no EXIF).
inline void makeImage(ImageIO &image, const Shot &shot, uint32_t contentStamp = 0) {
  image.exifInfo.clear();
  if (!shot.make.empty()) {
    const std::string block = exifBlock(shot);
    image.exifInfo.readFromExifData(block.data(), int64_t(block.size()));
  }
  image.contentStamp = contentStamp;
}

} // namespace matcher_fixtures
