// Tests of the PNG reader: sample layouts and depths, interlacing, resolution, the eXIf chunk, and damaged
// or oversized files, with files written in code by libpng.
#include "imageio/ImageIO.h"

#include "imageio/tiff/TiffDirectory.h"
#include "tests/support/ExifBlockBuilder.h"
#include "tests/support/PngFixture.h"
#include "tests/support/RecordingAlertSink.h"

#include "tests/imageio/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using pngfixture::PngImage;

using PngReaderTest = ScratchFolderTest;

/// The sample of plane c at (x, y) of a loaded 8- or 16-bit image.
uint32_t sampleAt(const ImageIO &image, int c, int64_t x, int64_t y) {
  const int64_t i = y * image.width + x;
  if (image.sampleType == kSampleUInt16)
    return reinterpret_cast<const uint16_t *>(image.planes[c])[i];
  return image.planes[c][i];
}

TEST_F(PngReaderTest, EveryLayoutLoadsItsSamplesIntoGreyOrRgbPlanes) {
  struct Case {
    const char *name;
    int colourType;
    int depth;
    bool interlaced;
    bool grey;
    SampleType type;
  };
  const Case cases[] = {
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false, kSampleUInt8},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false, kSampleUInt16},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, true, kSampleUInt8},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, true, kSampleUInt16},
      {"rgb alpha 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, kSampleUInt8},
      {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true, kSampleUInt16},
      {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, kSampleUInt8},
      {"grey 16 interlaced", PNG_COLOR_TYPE_GRAY, 16, true, true, kSampleUInt16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PngImage picture;
    picture.width = 13; // odd sizes exercise every Adam7 pass
    picture.height = 9;
    picture.colourType = c.colourType;
    picture.depth = c.depth;
    picture.interlaced = c.interlaced;
    const std::vector<uint16_t> samples = pngfixture::samplesOf(picture);
    const std::string path = file("image.png", pngfixture::writePng(picture));
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), false, true).code, kImageLoaded);
    EXPECT_EQ(image.fileType, kFileTypePng);
    EXPECT_EQ(image.width, 13);
    EXPECT_EQ(image.height, 9);
    EXPECT_EQ(image.gray, c.grey);
    EXPECT_EQ(image.sampleType, c.type);
    EXPECT_TRUE(image.fileTimesValid);
    EXPECT_FALSE(image.exifInfo.valid);
    const int channels = pngfixture::channelsOf(c.colourType);
    const int planes = c.grey ? 1 : 3;
    int wrong = 0;
    for (int64_t y = 0; y < 9; ++y)
      for (int64_t x = 0; x < 13; ++x)
        for (int p = 0; p < planes; ++p)
          wrong += sampleAt(image, p, x, y) != samples[size_t((y * 13 + x) * channels + p)];
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PngReaderTest, PaletteAndLowDepthGreyExpandToEightBits) {
  PngImage palette;
  palette.colourType = PNG_COLOR_TYPE_PALETTE;
  palette.depth = 2;
  PngImage grey;
  grey.colourType = PNG_COLOR_TYPE_GRAY;
  grey.depth = 2;
  for (const PngImage &picture : {palette, grey}) {
    SCOPED_TRACE(picture.colourType);
    const std::vector<uint16_t> indexes = pngfixture::samplesOf(picture);
    ImageIO image;
    ASSERT_EQ(image.load(file("low.png", pngfixture::writePng(picture)).c_str(), false, true).code, kImageLoaded);
    EXPECT_EQ(image.sampleType, kSampleUInt8);
    EXPECT_EQ(image.gray, picture.colourType == PNG_COLOR_TYPE_GRAY);
    // The fixture's palette and 2-bit grey both scale 0..3 to 0, 85, 170, 255.
    for (size_t i = 0; i < indexes.size(); ++i)
      ASSERT_EQ(sampleAt(image, 0, int64_t(i) % image.width, int64_t(i) / image.width), indexes[i] * 85u) << i;
  }
}

TEST_F(PngReaderTest, TheExifChunkDescribesTheImageAndTheResolutionComesFromPhys) {
  ExifBlockBuilder exif(false);
  exif.rootAscii(271, "Maker");
  exif.rootAscii(272, "Cam 5");
  exif.exifShort(0x8827, 400); // ISO
  PngImage picture;
  picture.exif = exif.bytes();
  picture.pixelsPerMetre = 11811; // 300 dots per inch
  ImageIO image;
  const std::string path = file("camera.png", pngfixture::writePng(picture));
  ASSERT_EQ(image.load(path.c_str(), false, true).code, kImageLoaded);
  EXPECT_TRUE(image.exifInfo.valid);
  EXPECT_STREQ(image.exifInfo.make, "Maker");
  EXPECT_STREQ(image.exifInfo.model, "Cam 5");
  // Kept as a directory, so a profile built from the image carries the block.
  ASSERT_NE(image.exifDirectory, nullptr);
  std::vector<uint8_t> block(65536);
  EXPECT_GT(image.makeExifBlock(block.data(), uint32_t(block.size())), 0u);
  EXPECT_NEAR(image.resolutionX, 300.0f, 0.01f);
  EXPECT_NEAR(image.resolutionY, 300.0f, 0.01f);

  // A damaged chunk costs the description, never the image.
  picture.exif = std::string("II*\0\xff\xff\xff\x7f garbage", 16);
  picture.pixelsPerMetre = 0;
  ASSERT_EQ(image.load(file("damaged.png", pngfixture::writePng(picture)).c_str(), false, true).code, kImageLoaded);
  EXPECT_FALSE(image.exifInfo.valid);
  EXPECT_NE(image.planes[0], nullptr);
  EXPECT_EQ(image.resolutionX, 72.0f);
}

TEST_F(PngReaderTest, ReadInfoGivesTheLayoutWithoutPixels) {
  PngImage picture;
  picture.width = 40;
  picture.height = 30;
  picture.depth = 16;
  ImageIO image;
  ASSERT_EQ(image.readInfo(file("info.png", pngfixture::writePng(picture)).c_str(), true).code, kImageLoaded);
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 30);
  EXPECT_EQ(image.sampleType, kSampleUInt16);
  EXPECT_EQ(image.bytesPerSample, 2);
  EXPECT_FALSE(image.gray);
  EXPECT_EQ(image.planes[0], nullptr);
}

TEST_F(PngReaderTest, DamagedOrOversizedFilesGiveTheirCodeWithoutAnAllocation) {
  const std::string good = pngfixture::writePng(PngImage{});
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", std::string()},
      {"text", "hello"},
      {"signature only", good.substr(0, 8)},
      {"cut in the data", good.substr(0, good.size() - 20)},
      {"a JPEG under the name", std::string("\xff\xd8\xff\xe0", 4) + std::string(100, 'x')},
      // Claims far more than deflate can code in the file's bytes: refused before the planes exist.
      {"claims 60000 x 60000", pngfixture::withSize(good, 60000, 60000)},
      {"claims beyond the side limit", pngfixture::withSize(good, 1u << 30, 4)},
  };
  RecordingAlertSink alerts;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageIO image;
    EXPECT_EQ(image.load(file("bad.png", c.bytes).c_str(), false, true).code, kImageNotPng);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_FALSE(image.fileTimesValid);
  }
  EXPECT_EQ(alerts.count(), 0u);
}

/// The highest resident set size of this process so far, in kilobytes.
long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(PngReaderTest, AChunkStatingMoreThanTheFileHoldsIsRefusedWithoutItsMemory) {
  const std::string good = pngfixture::writePng(PngImage{});
  // Every load is refused; reading the layout stops at the pixels and never meets a chunk after them.
  struct Case {
    std::string name;
    std::string bytes;
    int infoCode;
  };
  std::vector<Case> cases;
  // libpng would size a buffer by the length field of each of these.
  for (const std::string type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf"}) {
    const std::string lie = pngfixture::chunkHeader(type.c_str(), 0x7fffffff) + "abc";
    cases.push_back({type + " in a file cut after it", good.substr(0, 33) + lie, kImageNotPng});
    cases.push_back({type + " before the pixels", pngfixture::withInserted(good, lie, false), kImageNotPng});
    cases.push_back({type + " after the pixels", pngfixture::withInserted(good, lie, true), kImageLoaded});
  }
  // The EXIF data is kept: a real eXIf chunk past the limit is refused too. No photo carries that much.
  const std::string exif = pngfixture::chunk("eXIf", "MM" + std::string(8 << 20, '\0'));
  cases.push_back({"a whole 8 MiB eXIf chunk", pngfixture::withInserted(good, exif, false), kImageNotPng});

  const long before = peakKilobytes();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("lying.png", c.bytes);
    ImageIO image;
    EXPECT_EQ(image.load(path.c_str(), false, true).code, kImageNotPng);
    EXPECT_EQ(image.planes[0], nullptr);
    ImageIO info;
    EXPECT_EQ(info.readInfo(path.c_str(), true).code, c.infoCode);
  }
#ifndef ZI_SANITIZER_BUILD
  // A lying length of 2 GiB once cost 2 GiB of cleared memory per load; the shadow memory of the
  // sanitizers makes the peak meaningless there.
  EXPECT_LT(peakKilobytes() - before, 200 * 1024);
#else
  (void)before;
#endif
}

/// An iTXt chunk of XMP, its text deflated when `compressed`.
std::string xmpChunk(const std::string &xmp, bool compressed) {
  std::string text = xmp;
  if (compressed) {
    uLongf size = compressBound(uLong(xmp.size()));
    text.resize(size);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(&text[0]), &size, reinterpret_cast<const Bytef *>(xmp.data()),
                        uLong(xmp.size()), 9),
              Z_OK);
    text.resize(size);
  }
  // Keyword, compression flag and method, then empty language and translated keyword.
  return pngfixture::chunk("iTXt", std::string("XML:com.adobe.xmp\0", 18) + char(compressed ? 1 : 0) + '\0' +
                                       std::string("\0\0", 2) + text);
}

TEST_F(PngReaderTest, LargeRealMetadataChunksStillLoad) {
  // A megabyte of XMP: a packet with the padding editors leave for in-place updates.
  std::string xmp = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  xmp.resize(1 << 20, ' ');
  xmp.replace(xmp.size() - 20, 20, "<?xpacket end=\"w\"?>");
  struct Case {
    const char *name;
    std::string chunk;
  };
  const Case cases[] = {
      {"XMP", xmpChunk(xmp, false)},
      {"compressed XMP", xmpChunk(xmp, true)},
      // Chunks the reader skips without holding them: no limit applies.
      {"16 MiB tEXt chunk", pngfixture::chunk("tEXt", "Comment" + std::string(16 << 20, '\0'))},
      {"16 MiB private chunk", pngfixture::chunk("prVt", std::string(16 << 20, 'x'))},
  };
  PngImage picture;
  picture.width = 13;
  picture.height = 9;
  const std::vector<uint16_t> samples = pngfixture::samplesOf(picture);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("xmp.png", pngfixture::withInserted(pngfixture::writePng(picture), c.chunk, false));
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), false, true).code, kImageLoaded);
    ASSERT_EQ(image.width, 13);
    ASSERT_EQ(image.height, 9);
    int wrong = 0;
    for (int64_t y = 0; y < 9; ++y)
      for (int64_t x = 0; x < 13; ++x)
        for (int p = 0; p < 3; ++p)
          wrong += sampleAt(image, p, x, y) != samples[size_t((y * 13 + x) * 3 + p)];
    EXPECT_EQ(wrong, 0);
    ImageIO info;
    EXPECT_EQ(info.readInfo(path.c_str(), true).code, kImageLoaded);
  }
}

TEST_F(PngReaderTest, ACancelledLoadKeepsTheLayoutButNoPixels) {
  ImageIO image;
  const std::string path = file("cancel.png", pngfixture::writePng(PngImage{}));
  setImageRowHookForTesting([](const ImageIO &loading, int64_t row) {
    if (row == 2)
      const_cast<ImageIO &>(loading).cancelRequested.store(1);
  });
  const int code = image.load(path.c_str(), false, true).code;
  setImageRowHookForTesting(nullptr);
  EXPECT_EQ(code, kImageCancelled);
  EXPECT_EQ(image.planes[0], nullptr);
}

} // namespace
