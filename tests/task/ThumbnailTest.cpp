// Thumbnail: the fit into the box, remaking only on a new stamp, release without source pixels.
#include "task/Thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Derives both fields from one number, so different arguments differ in time and size: stampOf(2)
// is 2000 ms and 2 bytes.
FileStamp stampOf(int64_t size) {
  FileStamp s;
  s.modified = QDateTime::fromMSecsSinceEpoch(1000 * size, Qt::UTC);
  s.size = size;
  return s;
}

TEST(Thumbnail, FitsTheBox) {
  struct Case {
    int64_t w, h, expectW, expectH;
  };
  // The box is 190 x 140 and the smaller scale wins, with fractions cut off. For 4000 x 3000 the
  // scales are 0.0475 and 0.0467, giving 186.7 x 140, so 186 x 140. Extreme shapes keep at least
  // one pixel.
  const Case cases[] = {
      {4000, 3000, 186, 140}, {3000, 1000, 190, 63}, {1, 100000, 1, 140}, {100000, 1, 190, 1}, {190, 140, 190, 140},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Image source;
    ASSERT_TRUE(source.allocate(c.w, c.h, kSampleUInt8, true, false, true));
    // A constant plane stays constant under averaging, so the first thumbnail pixel must be 128 at
    // any scale.
    std::memset(source.planes[0], 128, static_cast<size_t>(c.w * c.h));
    source.updateChecksum();
    Thumbnail t;
    t.setSource(stampOf(1), source, false);
    ASSERT_TRUE(t.image().hasPixels);
    EXPECT_EQ(t.image().width, c.expectW);
    EXPECT_EQ(t.image().height, c.expectH);
    EXPECT_EQ(t.image().planes[0][0], 128);
  }
}

TEST(Thumbnail, RemakesOnlyOnANewStampAndReleasesWithoutSource) {
  Image source;
  ASSERT_TRUE(source.allocate(400, 300, kSampleUInt8, true, false, true));
  std::memset(source.planes[0], 10, 400 * 300);
  Thumbnail t;
  t.setSource(stampOf(1), source, false);
  const uint8_t *plane = t.image().planes[0];
  EXPECT_EQ(t.madeFromStamp(), stampOf(1));

  // The pixels change but the stamp does not, so the old thumbnail must stay: same plane address,
  // still 10.
  std::memset(source.planes[0], 200, 400 * 300);
  t.setSource(stampOf(1), source, false);
  EXPECT_EQ(t.image().planes[0], plane);
  EXPECT_EQ(t.image().planes[0][0], 10);

  t.setSource(stampOf(2), source, false);
  EXPECT_EQ(t.madeFromStamp(), stampOf(2));
  EXPECT_EQ(t.image().planes[0][0], 200);

  Image empty;
  // Releasing also clears the stored stamp. The next call with stamp 3 therefore remakes the
  // thumbnail instead of taking it for current.
  t.setSource(stampOf(3), empty, true);
  EXPECT_FALSE(t.image().hasPixels);
  EXPECT_TRUE(t.madeFromStamp().isCleared());
  EXPECT_TRUE(t.isDirty());
  t.setSource(stampOf(3), source, true);
  EXPECT_FALSE(t.isDirty());
  EXPECT_TRUE(t.image().hasPixels);
}

TEST(FileStamp, MissingFileGivesTheClearedStamp) {
  EXPECT_TRUE(FileStamp::fromPath(QStringLiteral("/nonexistent/zz/file.tif")).isCleared());
  EXPECT_TRUE(FileStamp::fromPath(QString()).isCleared());
  EXPECT_EQ(FileStamp(), FileStamp::fromPath(QStringLiteral("/nonexistent")));
}

} // namespace
