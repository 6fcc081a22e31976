// Image loading refuses a file that claims more pixels than it can hold, before any plane is allocated.
#include "imageio/ImageIO.h"

#include "tests/support/CountingHostAllocator.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Far below any of the claimed images (the smallest claims 1.9 GB), far above what a refusal needs.
constexpr int64_t kRefusalByteLimit = int64_t(100) << 20;

class ImageSizeCheckTest : public ::testing::Test {
protected:
  void SetUp() override { CountingHostAllocator::install(); }
  void TearDown() override { std::remove(m_path.c_str()); }

  // Loads `bytes` from a file with `extension`; the counters count this load alone.
  ImageIOResult load(const std::string &bytes, const char *extension, bool reduced = false) {
    m_path = testing::TempDir() + "zi_size_check_" + std::to_string(getpid()) + "." + extension;
    std::ofstream(m_path, std::ios::binary) << bytes;
    CountingHostAllocator::reset();
    return image.load(m_path.c_str(), reduced, true);
  }

  ImageIO image;
  std::string m_path;
};

TEST_F(ImageSizeCheckTest, TiffClaimingMoreThanItsFileIsRefusedUnallocated) {
  using tiff_fixtures::ClaimedImage;
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"60000 x 60000 grey, one strip repeated", tiff_fixtures::repeatedStripImage(ClaimedImage{})},
      {"60000 x 60000 grey, one tile repeated", tiff_fixtures::repeatedTileImage(ClaimedImage{})},
      {"30000 x 30000 RGB", tiff_fixtures::repeatedStripImage(ClaimedImage{30000, 30000, 3, 8, false})},
      {"25000 x 25000 float", tiff_fixtures::repeatedStripImage(ClaimedImage{25000, 25000, 1, 32, false})},
      // Each strip alone is within PackBits' expansion; the bytes they share are not enough for all.
      {"60000 x 60000 grey PackBits", tiff_fixtures::repeatedStripImage(ClaimedImage{60000, 60000, 1, 8, true})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), size_t(1) << 20);
    EXPECT_EQ(load(c.bytes, "tif").code, kImageNotTiff);
    EXPECT_LT(CountingHostAllocator::counts().bytes, kRefusalByteLimit);
    EXPECT_LT(CountingHostAllocator::lastRequestSize(), uint64_t(kRefusalByteLimit));
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_EQ(image.width, 0);
  }
}

TEST_F(ImageSizeCheckTest, TiffThatHoldsItsImageStillLoads) {
  using tiff_fixtures::ClaimedImage;
  const ClaimedImage claims[] = {{64, 1, 1, 8, false}, {64, 1, 1, 8, true}, {16, 1, 3, 16, false}};
  for (const ClaimedImage &claim : claims) {
    SCOPED_TRACE(testing::Message() << claim.samples << " samples of " << claim.bits << " bits, PackBits "
                                    << claim.packBits);
    ASSERT_EQ(load(tiff_fixtures::repeatedStripImage(claim), "tif").code, kImageLoaded);
    EXPECT_EQ(image.width, claim.width);
    EXPECT_EQ(image.planes[0][0], 0x40);
  }
}

TEST_F(ImageSizeCheckTest, JpegFrameLargerThanItsFileIsRefusedUnallocated) {
  jpegfixture::JpegImage camera;
  camera.width = 64;
  camera.height = 48;
  camera.components = 3;
  const std::string good = jpegfixture::writeJpeg(camera);
  ASSERT_FALSE(good.empty());
  ASSERT_EQ(load(good, "jpg").code, kImageLoaded);

  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "full size");
    EXPECT_EQ(load(jpegfixture::withFrameSize(good, 65500, 65500), "jpg", reduced).code, kImageNotJpeg);
    EXPECT_LT(CountingHostAllocator::counts().bytes, kRefusalByteLimit);
    EXPECT_LT(CountingHostAllocator::lastRequestSize(), uint64_t(kRefusalByteLimit));
    EXPECT_EQ(image.planes[0], nullptr);
  }
  // The header alone is still read: the size check guards only the planes.
  ImageIO info;
  EXPECT_EQ(info.readInfo(m_path.c_str(), true).code, kImageLoaded);
  EXPECT_EQ(info.width, 65500);
}

} // namespace
