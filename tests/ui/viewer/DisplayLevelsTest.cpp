// The display levels: value range, chroma and band rules, the equal-bounds mend and change reports.
#include "ui/viewer/DisplayLevels.h"

#include "task/ImageWithLevels.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/BresenhamDrawer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

float shown(const DisplayLevels &levels, int c, float v) {
  return v * levels.scale[c] + levels.offset[c];
}

} // namespace

// L = 50 in mode 0 maps 0 → −0.5 and 255 → 255.5 (so 0 and 255 show as themselves) for any value range.
TEST(DisplayLevels, NeutralLevelIgnoresTheValueRange) {
  const float ranges[][2] = {{0, 255}, {30, 90}, {0, 0}, {-5, 400}};
  for (const auto &range : ranges)
    for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
      SCOPED_TRACE(std::to_string(range[0]) + ".." + std::to_string(range[1]));
      const DisplayLevels l = computeDisplayLevels(0, 50, range[0], range[1], type, nullptr);
      for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(l.scale[c], 256.0f / 255.0f);
        EXPECT_FLOAT_EQ(l.offset[c], -0.5f);
        EXPECT_EQ(viewerfixtures::referenceByte(shown(l, c, 0)), 0u);
        EXPECT_EQ(viewerfixtures::referenceByte(shown(l, c, 255)), 255u);
      }
    }
}

// L = 0 spreads the top third of the range over −0.5..191.5, L = 100 the bottom third over 63.5..255.5;
// 16-bit ranges are divided by 255.
TEST(DisplayLevels, ValueRangeRuleAtTheEnds) {
  struct Case {
    float m, M;
    SampleType type;
    float divisor;
  };
  const Case cases[] = {
      {20, 200, kSampleUInt8, 1}, {255 * 20, 255 * 200, kSampleUInt16, 255}, {3, 250, kSampleFloat, 1}};
  for (const Case &c : cases) {
    const float m = c.m / c.divisor, M = c.M / c.divisor;
    const DisplayLevels dark = computeDisplayLevels(0, 0, c.m, c.M, c.type, nullptr);
    EXPECT_NEAR(shown(dark, 1, M - 0.33f * (M - m)), -0.5f, 1e-3);
    EXPECT_NEAR(shown(dark, 1, M), 191.5f, 1e-3);
    const DisplayLevels bright = computeDisplayLevels(0, 100, c.m, c.M, c.type, nullptr);
    EXPECT_NEAR(shown(bright, 2, m), 63.5f, 1e-3);
    EXPECT_NEAR(shown(bright, 2, m + 0.33f * (M - m)), 255.5f, 1e-3);
  }
  // Mode 1's tint: green and blue end at 200.
  const DisplayLevels red = computeDisplayLevels(1, 50, 0, 255, kSampleUInt8, nullptr);
  EXPECT_NEAR(shown(red, 0, 255), 255.5f, 1e-4);
  EXPECT_NEAR(shown(red, 1, 255), 200.5f, 1e-4);
  // A flat image at the extreme level: highV = lowV gives scale 1 and the range's low end.
  const DisplayLevels flat = computeDisplayLevels(0, 0, 255, 255, kSampleUInt8, nullptr);
  EXPECT_EQ(flat.scale[0], 1.0f);
  EXPECT_EQ(flat.offset[0], 0.0f);
}

TEST(DisplayLevels, ChromaRule) {
  for (int mode : {5, 6})
    for (int L : {0, 25, 50, 100}) {
      const DisplayLevels l = computeDisplayLevels(mode, L, 0, 255, kSampleUInt8, nullptr);
      const float lows[2][3] = {{32, 0, 0}, {0, 0, 16}};
      const float highs[2][3] = {{255, 215, 225}, {235, 225, 255}};
      for (int c = 0; c < 3; ++c) {
        const float lo = lows[mode - 5][c], hi = highs[mode - 5][c];
        const float mid = (lo + hi) / 2, half = (hi - lo + 1) * (L / 50.0f) / 2;
        EXPECT_NEAR(shown(l, c, -128), mid - half, 1e-3) << mode << " " << L << " " << c;
        EXPECT_NEAR(shown(l, c, 128), mid + half, 1e-3);
      }
    }
}

// Band k is 1/3, 1 and 3 at L 0, 50, 100; equal bounds widen (a rising mapping); levels never computed
// or not finite count as no band image.
TEST(DisplayLevels, BandRule) {
  const float ks[3] = {1.0f / 3, 1.0f, 3.0f};
  const int Ls[3] = {0, 50, 100};
  for (int i = 0; i < 3; ++i) {
    const DisplayLevels l = computeDisplayLevels(7, Ls[i], 0, 255, kSampleUInt8, nullptr);
    EXPECT_NEAR(l.scale[0], 256.0f * ks[i] / 255.0f, 1e-5) << Ls[i];
    EXPECT_NEAR(shown(l, 0, 127.5f), 127.5f, 1e-3);
  }
  const float low[3] = {-20, 7, 0};
  const float high[3] = {20, 7, 10};
  auto bands = viewerfixtures::makeBands(4, 4, low, high);
  const DisplayLevels y = computeDisplayLevels(7, 50, 0, 255, kSampleUInt8, bands.get());
  EXPECT_NEAR(shown(y, 0, -20), -0.5f, 1e-3);
  EXPECT_NEAR(shown(y, 0, 20), 255.5f, 1e-3);
  const DisplayLevels equal = computeDisplayLevels(8, 50, 0, 255, kSampleUInt8, bands.get()); // band 1: 7 and 7
  EXPECT_GT(equal.scale[0], 0.0f);
  EXPECT_NEAR(shown(equal, 0, 6), -0.5f, 1e-3);
  EXPECT_NEAR(shown(equal, 0, 8), 255.5f, 1e-3);
  // Cr Low (mode 12) reads band 2 with the Cr tint.
  const DisplayLevels cr = computeDisplayLevels(12, 50, 0, 255, kSampleUInt8, bands.get());
  EXPECT_NEAR(shown(cr, 0, 0), 32 - 0.5f, 1e-3);

  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  const float badLow[3] = {ImageWithLevels::kLevelNotComputed, nan, -inf};
  const float badHigh[3] = {ImageWithLevels::kLevelNotComputed, 5, inf};
  auto bad = viewerfixtures::makeBands(4, 4, badLow, badHigh);
  const DisplayLevels plain = computeDisplayLevels(7, 50, 0, 255, kSampleUInt8, nullptr);
  for (int mode : {7, 8, 9, 16, 17, 18}) {
    const DisplayLevels l = computeDisplayLevels(mode, 50, 0, 255, kSampleUInt8, bad.get());
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(std::isfinite(l.scale[c]) && std::isfinite(l.offset[c])) << mode;
      if (mode == 7) {
        EXPECT_EQ(l.scale[c], plain.scale[c]);
      }
    }
  }
}

TEST(DisplayLevels, ApplyReportsOnlyChanges) {
  auto image = viewerfixtures::makeFlat(2, 2, kSampleUInt8, false, false, 1);
  BresenhamDrawer drawer(image.get());
  const DisplayLevels l = computeDisplayLevels(4, 70, 10, 90, kSampleUInt8, nullptr);
  EXPECT_TRUE(applyDisplayLevels(drawer, l));
  EXPECT_EQ(drawer.scale[2], l.scale[2]);
  EXPECT_EQ(drawer.offset[1], l.offset[1]);
  EXPECT_FALSE(applyDisplayLevels(drawer, computeDisplayLevels(4, 70, 10, 90, kSampleUInt8, nullptr)));
  EXPECT_TRUE(applyDisplayLevels(drawer, computeDisplayLevels(4, 71, 10, 90, kSampleUInt8, nullptr)));
}
