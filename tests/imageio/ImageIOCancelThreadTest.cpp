// Cancelling a load from a second thread: the readers stop between rows, without a data race.
#include "imageio/ImageIO.h"

#include "tests/support/JpegFixture.h"
#include "tests/support/TiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

// The size only needs to leave rows after the stop row, and the same two numbers feed both
// fixtures and the final checks.
constexpr int kWidth = 6000, kHeight = 4000; // 24 megapixels
// Must be a row the hook is called with in both formats. Otherwise g_atStopRow stays false, the
// canceller spins without end and join() waits for it.
constexpr int64_t kStopRow = 100;

std::atomic<bool> g_atStopRow{false};
std::atomic<bool> g_cancelStored{false};

// Holds the reader at the stop row until the other thread has asked it to stop.
void holdAtStopRow(const ImageIO &, int64_t row) {
  if (row != kStopRow)
    return;
  g_atStopRow.store(true);
  // The reader goes on only once the request is stored, so its next look at cancelRequested finds
  // it set, however the threads are scheduled.
  while (!g_cancelStored.load())
    std::this_thread::yield();
}

std::string greyJpeg(int width, int height, const std::string &app1) {
  jpegfixture::JpegImage image;
  image.width = width;
  image.height = height;
  image.markers.push_back({JPEG_APP0 + 1, std::vector<uint8_t>(app1.begin(), app1.end())});
  image.sample = [](int x, int y, int) { return uint8_t((x + y) & 0xff); };
  return jpegfixture::writeJpeg(image);
}

TEST(ImageIOCancelThreadTest, SecondThreadStopsTheLoad) {
  TiffFixtureWriter exif(false);
  const int root = exif.addDirectory();
  exif.addAscii(root, 271, "Maker");
  TiffFixtureWriter tiff(false);
  const int d = tiff.addDirectory();
  tiff.addInts(d, 256, 4, {kWidth});
  tiff.addInts(d, 257, 4, {kHeight});
  tiff.addInts(d, 258, 3, {8});
  tiff.addInts(d, 262, 3, {1});
  tiff.addInts(d, 277, 3, {1});
  tiff.addAscii(d, 271, "Maker");
  tiff.addStrips(d, {tiff.addBlob(std::string(size_t(kWidth) * kHeight, '\x40'))});
  const std::string stem = testing::TempDir() + "imageio_cancel_" + std::to_string(getpid());
  const std::string files[] = {stem + ".tif", stem + ".jpg"};
  std::ofstream(files[0], std::ios::binary) << tiff.bytes();
  // The length 6 is given because the literal holds two zero bytes; without it the string would
  // end after "Exif".
  std::ofstream(files[1], std::ios::binary) << greyJpeg(kWidth, kHeight, std::string("Exif\0\0", 6) + exif.bytes());

  setImageRowHookForTesting(holdAtStopRow);
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    // Reset before the thread starts: flags still true from the TIFF pass would let the JPEG pass
    // through without any waiting.
    g_atStopRow.store(false);
    g_cancelStored.store(false);
    ImageIO image;
    std::thread canceller([&image] {
      while (!g_atStopRow.load())
        std::this_thread::yield();
      // The request goes first, then the flag that releases the reader. Swapped, the reader could
      // run on before there is a request.
      image.cancelRequested.store(1);
      g_cancelStored.store(true);
    });
    const ImageIOResult result = image.load(path.c_str(), false, true);
    // The thread holds a reference to image, so it has to end before image is checked and
    // destroyed.
    canceller.join();
    EXPECT_EQ(result.code, kImageCancelled);
    EXPECT_EQ(image.width, kWidth);
    EXPECT_EQ(image.height, kHeight);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_STREQ(image.exifInfo.make, "Maker");
    EXPECT_EQ(image.cancelRequested.load(), 0);
    std::remove(path.c_str());
  }
  setImageRowHookForTesting(nullptr);
}

} // namespace
