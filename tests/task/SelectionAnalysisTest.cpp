// SelectionAnalysis with the real engine: uniform and textured areas, clipped planes, kept texts,
// grey sources and rectangles outside the frame.
#include "task/SelectionAnalysis.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "tests/support/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

/// `v` with a strong texture added in the left half of a 96-pixel-wide area.
uint8_t textured(uint8_t v, int64_t x, int64_t y) {
  // The two sines repeat about every 9 pixels across and 12.6 down with an amplitude of 50, far
  // above the noise of sigma 5. From x = 48 on nothing is added, so the right half stays flat.
  const double t = x < 48 ? 50.0 * std::sin(double(x) * 0.7) * std::sin(double(y) * 0.5) : 0.0;
  // The clamp to 5..250 keeps the result inside the 8-bit range, so the cast cannot wrap, and away
  // from 0 and 255, so the texture is not mistaken for clipping.
  return uint8_t(std::lround(std::min(250.0, std::max(5.0, double(v) + t))));
}

/// A task over a 96 x 96 flat noisy 8-bit source (mean 120, sigma 5), YCrCb working profile.
class SelectionAnalysisFixture : public testing::Test {
protected:
  // Also called by hand from ClippedPlanesAreNamed to restore the flat source between cases. Of
  // the profile it sets just the colour mode; no noise data is built.
  void SetUp() override {
    makeFlatPatchImage(*task.source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
    task.profile->colorMode = 1;
  }
  /// Applies `change(plane, x, y, value&)` to every sample of the source's three planes.
  void edit(const std::function<void(int, int64_t, int64_t, uint8_t &)> &change) {
    // Samples are addressed as y * width + x with one byte each, so this works for 8-bit sources
    // with three planes.
    Image &s = *task.source;
    for (int p = 0; p < 3; ++p)
      for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x)
          change(p, x, y, s.planes[p][y * s.width + x]);
    // The pixels were written directly, so the image's checksum has to be brought up to date
    // before the next analysis.
    s.updateChecksum();
  }
  ZITask task;
  SelectionAnalysis analysis;
};

} // namespace

TEST_F(SelectionAnalysisFixture, FreshRecordIsEmptyAndNotValid) {
  EXPECT_EQ(analysis.rectangle, QRect());
  EXPECT_TRUE(analysis.rectangle.isNull());
  // The area image exists from the start, even when it has no pixels, so it can be read without a
  // null check.
  ASSERT_NE(analysis.area, nullptr);
  EXPECT_FALSE(analysis.area->hasPixels);
  EXPECT_TRUE(analysis.nonUniformChannels.isEmpty());
  EXPECT_TRUE(analysis.clippedChannels.isEmpty());
  EXPECT_FALSE(analysis.valid);
  EXPECT_EQ(analysis.nonUniformChannelCount(), 0);
  EXPECT_EQ(analysis.clippedChannelCount(), 0);
}

TEST_F(SelectionAnalysisFixture, FlatNoisyPatchPasses) {
  analysis.analyze(QRect(8, 8, 64, 64), &task);
  EXPECT_TRUE(analysis.valid);
  EXPECT_EQ(analysis.area->width, 64);
  EXPECT_EQ(analysis.area->sampleType, kSampleUInt8);
  EXPECT_EQ(analysis.nonUniformChannelCount(), 0);
  EXPECT_EQ(analysis.clippedChannelCount(), 0);
  for (float c : analysis.clipping)
    EXPECT_LT(c, 0.2f);
  EXPECT_GT(analysis.noiseMagnitude, 0.0f);
  EXPECT_TRUE(std::isfinite(analysis.noiseMagnitude));
}

TEST_F(SelectionAnalysisFixture, ClippedPlanesAreNamed) {
  struct Case {
    const char *name;
    std::function<void(int, int64_t, int64_t, uint8_t &)> change;
    QString list;
    int count;
    // The measures are fractions of the area: 1.0 means every sample of the plane is clipped, 0.5
    // means half of them.
    float red, green, blue; ///< expected measures, -1 = below the threshold
  };
  // The first case sets all of R and G to 255, giving 1.0 each. The second sets blue for x < 48 of
  // 96 columns, giving 0.5.
  const Case cases[] = {
      {"red and green blown out", [](int p, int64_t, int64_t, uint8_t &v) { v = p < 2 ? 255 : v; }, "R, G", 2, 1.0f,
       1.0f, -1.0f},
      {"blue half clipped", [](int p, int64_t x, int64_t, uint8_t &v) { v = p == 2 && x < 48 ? 255 : v; }, "B", 1,
       -1.0f, -1.0f, 0.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the flat source, as the previous case's edit would otherwise add its clipped planes
    // to this one. The analysis object is kept, so each run must also replace the list left by the
    // one before.
    SetUp();
    edit(c.change);
    analysis.analyze(QRect(0, 0, 96, 96), &task);
    ASSERT_TRUE(analysis.valid);
    EXPECT_EQ(analysis.clippedChannels, c.list);
    EXPECT_EQ(analysis.clippedChannelCount(), c.count);
    const float expected[3] = {c.red, c.green, c.blue};
    for (int p = 0; p < 3; ++p) {
      if (expected[p] < 0.0f) {
        EXPECT_LE(analysis.clipping[p], SelectionAnalysis::kClippingThreshold) << p;
      } else {
        EXPECT_NEAR(analysis.clipping[p], expected[p], 0.02f) << p;
      }
    }
  }
}

TEST_F(SelectionAnalysisFixture, TexturedLuminanceFailsInYOnly) {
  // The same texture over half the area in R, G and B: luminance only, no colour.
  edit([](int, int64_t x, int64_t y, uint8_t &v) { v = textured(v, x, y); });
  analysis.analyze(QRect(0, 0, 96, 96), &task);
  ASSERT_TRUE(analysis.valid);
  // Equal offsets in R, G and B cancel out in the colour differences, so Cr and Cb stay uniform
  // and just the luminance is reported.
  EXPECT_EQ(analysis.nonUniformChannels, QStringLiteral("Y"));
  EXPECT_EQ(analysis.nonUniformChannelCount(), 1);
  EXPECT_FALSE(analysis.uniform[0]);
  EXPECT_TRUE(analysis.uniform[1]);
  EXPECT_TRUE(analysis.uniform[2]);

  // A clean area afterwards: no warnings counted, the old texts kept.
  makeFlatPatchImage(*task.source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
  // Blows out red to leave "R" in the clipped text. Together with the "Y" from the first run, both
  // texts now hold something that the clean run could wrongly erase.
  edit([](int p, int64_t, int64_t, uint8_t &v) { v = p == 0 ? 255 : v; });
  analysis.analyze(QRect(0, 0, 96, 96), &task);
  ASSERT_EQ(analysis.clippedChannels, QStringLiteral("R"));
  makeFlatPatchImage(*task.source, 96, 96, kSampleUInt8, 120.0f, 5.0f);
  task.source->updateChecksum();
  analysis.analyze(QRect(0, 0, 96, 96), &task);
  EXPECT_TRUE(analysis.valid);
  // The counts describe the latest analysis, while each text survives from the last run that had
  // such a warning. Whether a text is current can therefore be told from its count, not from the
  // text being non-empty.
  EXPECT_EQ(analysis.nonUniformChannelCount(), 0);
  EXPECT_EQ(analysis.clippedChannelCount(), 0);
  EXPECT_EQ(analysis.nonUniformChannels, QStringLiteral("Y"));
  EXPECT_EQ(analysis.clippedChannels, QStringLiteral("R"));
}

TEST_F(SelectionAnalysisFixture, RgbProfileNamesRgbChannels) {
  task.profile->colorMode = 0;
  // The texture goes into plane 1 alone. With colour mode 0 the channels are tested and named as
  // R, G and B, so it shows up as "G".
  edit([](int p, int64_t x, int64_t y, uint8_t &v) { v = p == 1 ? textured(v, x, y) : v; });
  analysis.analyze(QRect(0, 0, 96, 96), &task);
  ASSERT_TRUE(analysis.valid);
  EXPECT_EQ(analysis.nonUniformChannels, QStringLiteral("G"));
}

TEST_F(SelectionAnalysisFixture, GreySourceGivesEqualMeasures) {
  makePatchImage(*task.source, 64, 64, kSampleUInt8, {FlatPatch{0, 0, 64, 64, {128, 128, 128}, 5.0f}}, 1, true);
  ASSERT_TRUE(task.source->gray);
  // Fills the first 32 of 64 rows of plane 0, half of the area, hence the expected 0.5. For a grey
  // source this one plane must supply all three measures.
  for (int64_t i = 0; i < 64 * 32; ++i)
    task.source->planes[0][i] = 255;
  analysis.analyze(QRect(0, 0, 64, 64), &task);
  ASSERT_TRUE(analysis.valid);
  EXPECT_NEAR(analysis.clipping[0], 0.5f, 0.02f);
  EXPECT_EQ(analysis.clipping[0], analysis.clipping[1]);
  EXPECT_EQ(analysis.clipping[1], analysis.clipping[2]);
  // Clipping is listed by R, G and B although the fixture's profile works in YCrCb, because it is
  // measured on the source planes.
  EXPECT_EQ(analysis.clippedChannels, QStringLiteral("R, G, B"));
}

TEST_F(SelectionAnalysisFixture, RectanglesAreClippedToTheFrame) {
  struct Case {
    const char *name;
    QRect rect;
    bool valid;
    int64_t width, height;
  };
  // The expected sizes are the parts inside the 96 x 96 frame: x from -20 to 40 leaves 40 columns
  // and y from -10 to 40 leaves 40 rows; from x = 80 just 96 - 80 = 16 columns remain.
  const Case cases[] = {
      {"negative origin", QRect(-20, -10, 60, 50), true, 40, 40},
      {"past the right edge", QRect(80, 0, 100, 30), true, 16, 30},
      {"outside", QRect(200, 200, 10, 10), false, 0, 0},
      {"null", QRect(), false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    analysis.analyze(c.rect, &task);
    // The record keeps the rectangle as requested; the clipped size is found in the area image.
    EXPECT_EQ(analysis.rectangle, c.rect);
    EXPECT_EQ(analysis.valid, c.valid);
    // The invalid cases follow valid ones on the same object, so this also checks that a failed
    // analysis drops the pixels of the one before.
    EXPECT_EQ(analysis.area->hasPixels, c.valid);
    if (c.valid) {
      EXPECT_EQ(analysis.area->width, c.width);
      EXPECT_EQ(analysis.area->height, c.height);
    }
  }
  analysis.analyze(QRect(0, 0, 32, 32), nullptr);
  EXPECT_FALSE(analysis.valid);
  // A task that was given no source pixels must fail in the same way as a null task.
  ZITask empty;
  analysis.analyze(QRect(0, 0, 32, 32), &empty);
  EXPECT_FALSE(analysis.valid);
  // A valid result is needed first, so that clear() has something to remove.
  analysis.analyze(QRect(0, 0, 32, 32), &task);
  ASSERT_TRUE(analysis.valid);
  analysis.clear();
  EXPECT_FALSE(analysis.valid);
  EXPECT_FALSE(analysis.area->hasPixels);
}
