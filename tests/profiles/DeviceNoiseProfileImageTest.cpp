// A profile named and described from images loaded from JPEG and TIFF files with EXIF blocks.
#include "engine/profiles/DeviceNoiseProfile.h"

#include "engine/profiles/ExifDescriptions.h"
#include "imageio/ExifInfo.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffError.h"
#include "tests/support/JpegFixture.h"
#include "tests/profiles/TempFolder.h"
#include "tests/support/ExifBlockBuilder.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr uint16_t kTagMake = 271, kTagModel = 272, kTagIsoSpeed = 34855, kTagExposure = 33434;

/// A grey JPEG of width × height with the given APP1 segment (none when empty).
std::string writeJpeg(int width, int height, const std::string &app1) {
  jpegfixture::JpegImage image;
  image.width = width;
  image.height = height;
  if (!app1.empty())
    image.markers.push_back({JPEG_APP0 + 1, std::vector<uint8_t>(app1.begin(), app1.end())});
  image.sample = [](int x, int y, int) { return uint8_t(x * 9 + y * 5); };
  return jpegfixture::writeJpeg(image);
}

void addCameraTags(ExifBlockBuilder &b) {
  b.rootAscii(kTagMake, "Maker");
  b.rootAscii(kTagModel, "Cam 5");
  b.exifRational(kTagExposure, 1, 125);
  b.exifShort(kTagIsoSpeed, 400);
}

/// A grey 8-bit TIFF whose root directory is an EXIF block of the builder, with the strip after it.
/// `padding` bytes of an undefined tag make the block as large as a test needs.
std::string writeTiff(int width, int height, bool withCamera, uint32_t padding) {
  auto compose = [&](uint32_t stripOffset) {
    ExifBlockBuilder b(false);
    b.rootLong(256, uint32_t(width));
    b.rootLong(257, uint32_t(height));
    b.rootShort(258, 8);
    b.rootShort(262, 1);
    if (withCamera) {
      b.rootAscii(kTagMake, "Maker");
      b.rootAscii(kTagModel, "Cam 5");
    }
    b.rootLong(273, stripOffset);
    b.rootShort(277, 1);
    b.rootLong(278, uint32_t(height));
    b.rootLong(279, uint32_t(width * height));
    if (padding)
      b.rootEntry({700, 7, padding, std::string(padding, 'x')}); // XMP-sized filler
    if (withCamera) {
      b.exifRational(kTagExposure, 1, 125);
      b.exifShort(kTagIsoSpeed, 400);
    }
    return b.bytes();
  };
  // The strip offset is a value inside the root directory: compose once to learn where the strip goes.
  const std::string header = compose(0);
  std::string bytes = compose(uint32_t(header.size()));
  for (int i = 0; i < width * height; ++i)
    bytes.push_back(char(i * 3));
  return bytes;
}

/// A profile whose strings and image fields differ from what any image here gives.
std::unique_ptr<DeviceNoiseProfile> previousProfile() {
  auto p = std::make_unique<DeviceNoiseProfile>();
  std::strcpy(p->deviceName, "Previous");
  std::strcpy(p->deviceMode, "Previous mode");
  p->exifBlock.assign("OLD", 3);
  p->updateChecksum();
  return p;
}

void prepare(ImageIO &image) {
  image.fieldMode = 2;
  image.gammaMode = 1;
  image.updateChecksum();
}

class ProfileFromImage : public ::testing::Test {
protected:
  TempFolder m_folder;
};

} // namespace

TEST_F(ProfileFromImage, JpegAndTiffGiveBlockStringsAndImageFields) {
  ExifBlockBuilder exif(false);
  addCameraTags(exif);
  const std::string files[] = {
      m_folder.write("camera.jpg", writeJpeg(24, 16, std::string("Exif\0\0", 6) + exif.bytes())),
      m_folder.write("camera.tif", writeTiff(24, 16, true, 0))};
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), false, true).code, 0);
    prepare(image);
    auto p = previousProfile();
    const uint32_t before = p->checksum;
    p->setFromImage(image, false);

    ASSERT_GT(p->exifBlock.size(), 0u);
    ExifInfo back;
    back.clear();
    back.readFromExifData(p->exifBlock.data(), static_cast<int64_t>(p->exifBlock.size()));
    EXPECT_STREQ(back.make, "Maker");
    EXPECT_STREQ(back.model, "Cam 5");
    EXPECT_EQ(back.iso, 400);
    EXPECT_EQ(std::string(p->deviceName), describeExif(back, 1));
    EXPECT_EQ(std::string(p->deviceMode), describeExif(back, 2));
    EXPECT_NE(std::string(p->deviceMode), "");
    EXPECT_EQ(p->imageStamp, image.contentStamp);
    EXPECT_EQ(p->imageWidth, 24);
    EXPECT_EQ(p->imageHeight, 16);
    EXPECT_EQ(p->fieldMode, 2);
    EXPECT_EQ(p->gammaMode, 1);
    const uint32_t stored = p->checksum;
    EXPECT_NE(stored, before);
    p->updateChecksum();
    EXPECT_EQ(p->checksum, stored) << "setFromImage left a stale checksum";

    // The flag names the device as unspecified and describes the frame; the block stays.
    p->setFromImage(image, true);
    EXPECT_STREQ(p->deviceName, "Unspecified device");
    EXPECT_EQ(std::string(p->deviceMode), describeImage(24, 16, 2, 1));
    EXPECT_GT(p->exifBlock.size(), 0u);
  }
}

TEST_F(ProfileFromImage, ImageWithoutExifKeepsTheStrings) {
  const std::string files[] = {m_folder.write("plain.jpg", writeJpeg(8, 8, "")),
                               m_folder.write("plain.tif", writeTiff(8, 8, false, 0))};
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), false, true).code, 0);
    prepare(image);
    auto p = previousProfile();
    p->setFromImage(image, false);
    if (path.find(".jpg") != std::string::npos) {
      EXPECT_EQ(p->exifBlock.size(), 0u);
    }
    EXPECT_STREQ(p->deviceName, "Previous");
    EXPECT_STREQ(p->deviceMode, "Previous mode");
    EXPECT_EQ(p->imageWidth, 8);
  }
}

TEST_F(ProfileFromImage, BlockThatDoesNotFitStoresNone) {
  const std::string path = m_folder.write("huge.tif", writeTiff(8, 8, true, DeviceNoiseProfile::kMaxExifSize));
  ImageIO image;
  ASSERT_EQ(image.load(path.c_str(), false, true).code, 0);
  ASSERT_STREQ(image.exifInfo.make, "Maker");
  prepare(image);
  std::vector<uint8_t> scratch(DeviceNoiseProfile::kMaxExifSize);
  int32_t code = 0;
  try {
    image.makeExifBlock(scratch.data(), static_cast<uint32_t>(scratch.size()));
  } catch (const TiffError &error) {
    code = error.code;
  }
  ASSERT_EQ(code, kTiffErrorWrite) << "the fixture must overflow the block";
  auto p = previousProfile();
  p->setFromImage(image, false);
  EXPECT_EQ(p->exifBlock.size(), 0u);
  // Without a stored block there is nothing to name the device from.
  EXPECT_STREQ(p->deviceName, "Previous");
  EXPECT_EQ(p->imageWidth, 8);
  EXPECT_EQ(p->imageStamp, image.contentStamp);
}
