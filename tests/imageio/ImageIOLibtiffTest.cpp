// ImageIO's TIFF reader against libtiff: files written by libtiff, every pixel against libtiff's own reading.
#include "imageio/ImageIO.h"

#include "tests/support/LibtiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

namespace {

// What the reader stores for one float sample (the 0..255 gamma scale, negatives mirrored).
float gammaSample(float x) {
  return x > 0 ? 255.0f * std::pow(x, 1.0f / 2.2f) : -255.0f * std::pow(-x, 1.0f / 2.2f);
}

// Sample `c` of pixel `x` in a libtiff scanline, in the reader's output type, compared with `got`.
bool sampleMatches(const ImageIO &image, const uint8_t *line, size_t index, const uint8_t *plane, size_t x) {
  if (image.sampleType == kSampleUInt8)
    return line[index] == plane[x];
  if (image.sampleType == kSampleUInt16) {
    uint16_t want, got;
    std::memcpy(&want, line + 2 * index, 2);
    std::memcpy(&got, plane + 2 * x, 2);
    return want == got;
  }
  float in, got;
  std::memcpy(&in, line + 4 * index, 4);
  std::memcpy(&got, plane + 4 * x, 4);
  const float want = gammaSample(in);
  return want == got || (std::isnan(want) && std::isnan(got));
}

TEST(ImageIOLibtiffTest, PixelsEqualLibtiffReading) {
  int compared = 0;
  for (const LibtiffFixtureSpec &fixture : libtiffFixtureSpecs()) {
    // The reader refuses tiles and LZW; those refusals are tested elsewhere.
    if (fixture.tileSide != 0 || fixture.compression == 5 || (fixture.samples != 1 && fixture.samples < 3))
      continue;
    SCOPED_TRACE(fixture.name + (fixture.bigEndian ? " MM" : " II"));
    const std::string path = testing::TempDir() + "imageio_libtiff_" + std::to_string(getpid()) + ".tif";
    std::string error;
    ASSERT_TRUE(writeLibtiffFixture(path, fixture, error)) << error;
    ImageIO image;
    ASSERT_EQ(image.load(path.c_str(), false, true).code, 0);
    ASSERT_EQ(image.width, int64_t(fixture.width));
    ASSERT_EQ(image.height, int64_t(fixture.height));
    EXPECT_EQ(image.gray, fixture.samples == 1);

    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    const uint32_t planes = fixture.planar == 2 ? fixture.samples : 1;
    const uint32_t compare = fixture.samples == 1 ? 1 : 3; // alpha is dropped
    const size_t planeRow = size_t(image.width * image.bytesPerSample);
    bool same = true;
    for (uint32_t p = 0; p < planes && same; ++p) {
      for (uint32_t y = 0; y < fixture.height && same; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), y, uint16_t(p)), 1);
        for (uint32_t c = 0; c < compare && same; ++c) {
          if (fixture.planar == 2 && c != p)
            continue;
          const uint8_t *plane = image.planes[c] + y * planeRow;
          for (uint32_t x = 0; x < fixture.width && same; ++x) {
            const size_t index = fixture.planar == 2 ? x : size_t(x) * fixture.samples + c;
            same = sampleMatches(image, line.data(), index, plane, x);
            EXPECT_TRUE(same) << "plane " << c << " row " << y << " x " << x;
          }
        }
      }
    }
    TIFFClose(tif);
    std::remove(path.c_str());
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

} // namespace
