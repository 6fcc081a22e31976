// The drawer against the reference renderer, its edge cases, alpha, the preview region and bad input.
#include "ui/viewer/BresenhamDrawer.h"

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Image.h"
#include "task/ImageWithLevels.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/DisplayLevels.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>
#include <string>

using namespace viewerfixtures;

namespace {

// The views' zoom steps.
const double kZooms[13] = {0.05, 0.1, 0.125, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.5, 1, 2, 3, 4, 8};

float background() {
  return float(ApplicationStylist::instance()->imageBackgroundLevel());
}

/// The stored 32-bit word, top byte included (QImage::pixel sets it for RGB32).
uint32_t word(const QImage &image, int x, int y) {
  return reinterpret_cast<const uint32_t *>(image.constScanLine(y))[x];
}

/// Pixels that differ between two images, with the first one named.
std::string firstDifference(const QImage &a, const QImage &b) {
  if (a.size() != b.size())
    return "size";
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (word(a, x, y) != word(b, x, y))
        return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(word(a, x, y)) + " vs " +
               std::to_string(word(b, x, y));
  return {};
}

QImage drawn(BresenhamDrawer &drawer, QSize size, const QRectF &area, double zoom) {
  QImage target(size, QImage::Format_RGB32);
  target.fill(0x12345678u);
  drawer.draw(&target, area, zoom);
  return target;
}

/// Levels of a mode as a view would set them (the chart's value range at level 55).
void setLevels(BresenhamDrawer &drawer, Image &source, int mode, const ImageWithLevels *bands) {
  float m = 0, M = 0;
  source.getValueRange(&m, &M);
  applyDisplayLevels(drawer, computeDisplayLevels(mode, 55, m, M, source.sampleType, bands));
}

const float kBandLow[3] = {-30.0f, -12.0f, 5.0f};
const float kBandHigh[3] = {30.0f, 20.0f, 5.0f};

} // namespace

// Every sample type, grey or colour, with and without alpha, at every zoom, three areas, every mode,
// without and with the preview (alone and through a mask): pixel for pixel as the formulas say.
TEST(BresenhamDrawer, MatchesTheReferenceRenderer) {
  const int64_t W = 13, H = 11;
  const SampleType types[3] = {kSampleUInt8, kSampleUInt16, kSampleFloat};
  for (SampleType type : types)
    for (bool grey : {false, true})
      for (bool alpha : {false, true}) {
        auto source = makeChart(W, H, type, grey, alpha);
        auto preview = makeChart(6, 5, type, grey, alpha);
        for (int64_t i = 0; i < 6 * 5; ++i) // a visibly different preview
          for (int p = 0; p < 3; ++p)
            if (type == kSampleUInt8)
              preview->planes[p][i] = uint8_t(255 - preview->planes[p][i]);
        auto bands = makeBands(W, H, kBandLow, kBandHigh);
        auto previewBands = makeBands(6, 5, kBandLow, kBandHigh);
        auto mask = makeMask(7, 6);
        for (int zi = 0; zi < 13; ++zi) {
          const double zoom = kZooms[zi];
          const int64_t Ws = std::llround(W * zoom), Hs = std::llround(H * zoom);
          // Offset 0, an odd offset, and an area that ends on the last column and row.
          struct Area {
            double x, y;
            int64_t w, h;
          };
          const Area areas[3] = {{0, 0, Ws, Hs},
                                 {3, 1, std::max<int64_t>(1, std::min<int64_t>(Ws - 3 * Ws / W, 9)), 5},
                                 {double(W) - 2.0, double(H) - 3.0,
                                  std::max<int64_t>(1, Ws - std::llround((W - 2) * zoom)),
                                  std::max<int64_t>(1, Hs - std::llround((H - 3) * zoom))}};
          for (const Area &a : areas)
            for (int mode = 0; mode <= 18; ++mode)
              for (int config = 0; config < (mode >= 7 ? 4 : 3); ++config) {
                SCOPED_TRACE("type " + std::to_string(type) + (grey ? " grey" : " colour") + (alpha ? " alpha" : "") +
                             " zoom " + std::to_string(zoom) + " area " + std::to_string(a.x) + " mode " +
                             std::to_string(mode) + " config " + std::to_string(config));
                BresenhamDrawer drawer(source.get());
                drawer.componentMode = mode;
                // config 0 plain, 1 preview, 2 preview through a mask, 3 (band modes) no band image yet
                if (mode >= 7 && config != 3) {
                  drawer.freqImage = bands.get();
                  drawer.altFreqImage = previewBands.get();
                }
                if (config == 1 || config == 2) {
                  drawer.altImage = preview.get();
                  drawer.altRect = QRect(2, 3, 6, 5);
                }
                if (config == 2) {
                  drawer.mask = mask.get();
                  drawer.maskRect = QRect(4, 2, 7, 6);
                }
                setLevels(drawer, *source, mode, drawer.freqImage);
                const QSize size(int(a.w), int(a.h));
                const QRectF area(a.x, a.y, 1, 1);
                const std::string diff = firstDifference(drawn(drawer, size, area, zoom),
                                                         referenceDraw(drawer, size, area, zoom, background()));
                ASSERT_EQ(diff, "");
              }
        }
      }
}

// W × x0 passes 2^31 for a 40,000-pixel-wide image at zoom 8.
TEST(BresenhamDrawer, WideImageAtZoomEightMatchesAtItsRightEnd) {
  auto source = makeChart(40000, 64, kSampleUInt8, false, false);
  BresenhamDrawer drawer(source.get());
  setLevels(drawer, *source, 0, nullptr);
  const QRectF area(40000 - 37.5, 10, 1, 1);
  const QSize size(300, 40);
  EXPECT_EQ(firstDifference(drawn(drawer, size, area, 8), referenceDraw(drawer, size, area, 8, background())), "");
}

TEST(BresenhamDrawer, EdgeCases) {
  auto source = makeChart(12, 4, kSampleUInt8, true, false);
  BresenhamDrawer drawer(source.get());
  drawer.componentMode = 1;
  // Identity levels: the byte shown is the sample itself.
  auto shownColumn = [&](const QImage &image, int i) {
    const uint32_t v = image.pixel(i, 0) & 0xFF;
    for (int x = 0; x < 12; ++x)
      if (source->planes[0][x] == v)
        return x;
    return -1;
  };
  // Columns hold distinct values in row 0 of this chart; look them up by value.
  for (int x = 0; x < 12; ++x)
    source->planes[0][x] = uint8_t(10 * x + 5);
  struct Case {
    double zoom;
    int width;
    int expected[6];
  };
  const Case cases[] = {{1, 6, {0, 1, 2, 3, 4, 5}}, {2, 6, {0, 0, 1, 1, 2, 2}}, {1.0 / 3, 4, {0, 3, 6, 9, -2, -2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE("zoom " + std::to_string(c.zoom));
    const QImage image = drawn(drawer, QSize(c.width, 1), QRectF(0, 0, 1, 1), c.zoom);
    for (int i = 0; i < c.width; ++i)
      EXPECT_EQ(shownColumn(image, i), c.expected[i]) << i;
  }

  // Zooming out, the clamped last columns repeat: 7, 9, 9 is not a run of consecutive samples.
  for (SampleType type : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
    auto ramp = makeChart(10, 3, type, false, false);
    BresenhamDrawer out(ramp.get());
    const QRectF area(7.5, 0, 1, 1);
    EXPECT_EQ(firstDifference(drawn(out, QSize(3, 3), area, 0.4), referenceDraw(out, QSize(3, 3), area, 0.4, 255)), "");
  }

  // 16-bit 65535 enters as 255.0, exactly as an 8-bit 255 does (a steep mapping shows any difference).
  auto white16 = makeFlat(4, 1, kSampleUInt16, false, false, 65535);
  auto almost16 = makeFlat(4, 1, kSampleUInt16, false, false, 65534);
  auto white8 = makeFlat(4, 1, kSampleUInt8, false, false, 255);
  auto steep = [](const Image *image) {
    BresenhamDrawer d(image);
    d.componentMode = 1;
    for (int c = 0; c < 3; ++c) {
      d.scale[c] = 10000.0f;
      d.offset[c] = -2549900.0f;
    }
    QImage target(4, 1, QImage::Format_RGB32);
    d.draw(&target, QRectF(0, 0, 1, 1), 1);
    return word(target, 0, 0);
  };
  EXPECT_EQ(steep(white16.get()), steep(white8.get()));
  EXPECT_NE(steep(almost16.get()), steep(white8.get()));

  // A band mode before the band image exists: one uniform mapped 127.
  auto colour = makeChart(9, 7, kSampleUInt16, false, false);
  BresenhamDrawer band(colour.get());
  band.componentMode = 8;
  band.scale[0] = band.scale[1] = band.scale[2] = 1.0f;
  for (auto &o : band.offset)
    o = 0.0f;
  const QImage uniform = drawn(band, QSize(9, 7), QRectF(0, 0, 1, 1), 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(word(uniform, x, y), 0xFF7F7F7Fu) << x << "," << y;

  // Top byte: 0x00 in mode 0 with a colour source, 0xFF in every other case.
  auto grey = makeChart(9, 7, kSampleUInt8, true, false);
  for (int mode = 0; mode <= 18; ++mode)
    for (const Image *image : {colour.get(), grey.get()}) {
      BresenhamDrawer d(image);
      d.componentMode = mode;
      const QImage out = drawn(d, QSize(9, 2), QRectF(0, 0, 1, 1), 1);
      const uint32_t expected = (mode == 0 && !image->gray) ? 0x00u : 0xFFu;
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(word(out, x, 1) >> 24, expected) << "mode " << mode << (image->gray ? " grey" : " colour");
    }
}

// The background shows through alpha 0: the system look's 255, then the dark look's own level.
TEST(BresenhamDrawer, AlphaShowsTheLooksBackgroundLevel) {
  auto source = makeFlat(6, 3, kSampleUInt8, false, true, 40, 0);
  BresenhamDrawer drawer(source.get());
  ApplicationStylist *stylist = ApplicationStylist::instance();
  stylist->applySystemStyle();
  EXPECT_EQ(drawn(drawer, QSize(6, 3), QRectF(0, 0, 1, 1), 1).pixel(5, 2) & 0xFFFFFF, 0xFFFFFFu);
  stylist->applyDarkStyle(nullptr, 0.2f);
  const uint32_t level = uint32_t(stylist->imageBackgroundLevel());
  EXPECT_NE(level, 255u);
  EXPECT_EQ(drawn(drawer, QSize(6, 3), QRectF(0, 0, 1, 1), 1).pixel(5, 2) & 0xFFFFFF,
            (level << 16) | (level << 8) | level);
  stylist->applySystemStyle();
}

// Mask 0 shows the main image, 128 (127 main + 128 preview) / 255, 255 the preview; useAlt off the main
// image everywhere; pixelValuesAt agrees inside, outside and on the edge of a mask that starts inside altRect.
TEST(BresenhamDrawer, PreviewThroughTheMask) {
  auto source = makeFlat(10, 6, kSampleUInt8, false, false, 40);
  auto preview = makeFlat(10, 6, kSampleUInt8, false, false, 220);
  auto mask = makeMask(10, 6); // columns 0, 1, 2 hold 0, 128, 255
  BresenhamDrawer drawer(source.get());
  drawer.scale[0] = 1.0f; // identity
  drawer.altImage = preview.get();
  drawer.altRect = QRect(1, 1, 8, 4);
  drawer.mask = mask.get();
  drawer.maskRect = QRect(3, 2, 6, 3); // starts inside altRect: region (3, 2)-(8, 4)
  const QImage out = drawn(drawer, QSize(10, 6), QRectF(0, 0, 1, 1), 1);
  auto red = [&](int x, int y) { return int((out.pixel(x, y) >> 16) & 0xFF); };
  EXPECT_EQ(red(3, 2), 40);                                                      // mask 0
  EXPECT_EQ(red(4, 2), int(std::nearbyint((127.0f * 40 + 128.0f * 220) / 255))); // mask 128
  EXPECT_EQ(red(5, 2), 220);                                                     // mask 255
  EXPECT_EQ(red(2, 2), 40);                                                      // in altRect, outside the mask
  EXPECT_EQ(red(5, 5), 40);                                                      // below the region
  for (int y = 1; y <= 5; ++y)
    for (int x = 1; x <= 9; ++x) {
      float r, g, b, a;
      int type = -1;
      drawer.pixelValuesAt(x, y, &r, &g, &b, &a, &type);
      EXPECT_EQ(type, 0);
      // Through the L = 50 mapping the shown byte is the value, within one level.
      EXPECT_NEAR(r, red(x, y), 1.0) << x << "," << y;
    }
  drawer.useAlt = false;
  const QImage plain = drawn(drawer, QSize(10, 6), QRectF(0, 0, 1, 1), 1);
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ((plain.pixel(x, 3) >> 16) & 0xFF, 40u);
  float r, g, b, a;
  int type;
  drawer.pixelValuesAt(5, 2, &r, &g, &b, &a, &type);
  EXPECT_EQ(r, 40.0f);
}

// The preview is addressed from altRect's top-left even where the mask cuts the region further in: a
// ramp preview (R grows with the column, G with the row, alpha with both) under a mask rectangle two
// columns and one row inside altRect shows, at every image pixel of the region, the preview sample of
// that pixel's own position, in the colour planes, the band plane and through pixelValuesAt.
TEST(BresenhamDrawer, PreviewIsReadAtItsOwnImagePosition) {
  auto source = makeFlat(12, 8, kSampleUInt8, false, true, 0, 255);
  const QRect altRect(2, 1, 8, 5);
  auto preview = std::make_unique<Image>();
  preview->allocate(altRect.width(), altRect.height(), kSampleUInt8, false, true, false);
  auto previewBands = std::make_unique<Image>();
  previewBands->allocate(altRect.width(), altRect.height(), kSampleFloat, false, false, false);
  for (int r = 0; r < altRect.height(); ++r)
    for (int c = 0; c < altRect.width(); ++c) {
      const int i = r * altRect.width() + c;
      preview->planes[0][i] = uint8_t(10 + 20 * c);
      preview->planes[1][i] = uint8_t(10 + 40 * r);
      preview->planes[2][i] = 0;
      preview->alpha[i] = uint8_t(100 + 10 * c + r);
      for (int p = 0; p < 3; ++p)
        reinterpret_cast<float *>(previewBands->planes[p])[i] = float(5 + 20 * c + r);
    }
  auto mask = makeFlatMask(12, 8, 255);
  for (int mode : {0, 7}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    BresenhamDrawer drawer(source.get());
    drawer.componentMode = mode;
    for (int c = 0; c < 3; ++c) // identity mapping in every channel
      drawer.scale[c] = 1.0f;
    drawer.altImage = preview.get();
    drawer.altFreqImage = previewBands.get();
    drawer.altRect = altRect;
    drawer.mask = mask.get();
    drawer.maskRect = QRect(4, 2, 8, 6);
    const QRect region = drawer.effectiveAltRegion();
    ASSERT_EQ(region, QRect(QPoint(4, 2), QPoint(9, 5)));
    const float bg = background();
    const QImage out = drawn(drawer, QSize(12, 8), QRectF(0, 0, 1, 1), 1);
    for (int y = region.top(); y <= region.bottom(); ++y)
      for (int x = region.left(); x <= region.right(); ++x) {
        const int c = x - altRect.left(), r = y - altRect.top();
        const float a = float(100 + 10 * c + r) / 255.0f;
        const float red = mode == 0 ? float(10 + 20 * c) : float(5 + 20 * c + r);
        const float green = mode == 0 ? float(10 + 40 * r) : red;
        EXPECT_EQ(int((out.pixel(x, y) >> 16) & 0xFF), int(referenceByte(red * a + (bg - a * bg)))) << x << "," << y;
        EXPECT_EQ(int((out.pixel(x, y) >> 8) & 0xFF), int(referenceByte(green * a + (bg - a * bg)))) << x << "," << y;
        float pr, pg, pb, pa;
        int type = -1;
        drawer.pixelValuesAt(x, y, &pr, &pg, &pb, &pa, &type);
        EXPECT_EQ(pr, float(10 + 20 * c)) << x << "," << y;
        EXPECT_EQ(pg, float(10 + 40 * r)) << x << "," << y;
        EXPECT_EQ(pa, float(100 + 10 * c + r)) << x << "," << y;
      }
    // Outside the region, also inside altRect, the main image shows.
    float pr, pg, pb, pa;
    int type = -1;
    drawer.pixelValuesAt(3, 3, &pr, &pg, &pb, &pa, &type);
    EXPECT_EQ(pr, 0.0f);
    EXPECT_EQ(firstDifference(out, referenceDraw(drawer, out.size(), QRectF(0, 0, 1, 1), 1, bg)), "");
  }
}

// The preview's sample type is reported inside; a 16-bit mix is not rounded.
TEST(BresenhamDrawer, PixelValuesReportTheShownImage) {
  auto source = makeFlat(8, 4, kSampleUInt8, false, true, 10, 200);
  auto preview = makeFlat(4, 4, kSampleUInt16, false, false, 257 * 100);
  BresenhamDrawer drawer(source.get());
  drawer.altImage = preview.get();
  drawer.altRect = QRect(4, 0, 4, 4);
  float r, g, b, a;
  int type;
  drawer.pixelValuesAt(5, 1, &r, &g, &b, &a, &type);
  EXPECT_EQ(type, 1);
  EXPECT_FLOAT_EQ(r, 100.0f);
  EXPECT_EQ(a, 255.0f);
  drawer.pixelValuesAt(1, 1, &r, &g, &b, &a, &type);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(r, 10.0f);
  EXPECT_EQ(a, 200.0f);
  auto mask = makeFlatMask(4, 4, 51);
  drawer.mask = mask.get();
  drawer.maskRect = QRect(4, 0, 4, 4);
  drawer.pixelValuesAt(5, 1, &r, &g, &b, &a, &type);
  EXPECT_EQ(type, 1);
  EXPECT_FLOAT_EQ(r, (10.0f * 204 + 100.0f * 51) / 255);
  EXPECT_FLOAT_EQ(a, (200.0f * 204 + 255.0f * 51) / 255);
}

// A target 4k + 3 wide: the vector bulk and the scalar rest give one pixel for one sample, NaN and ±Inf too.
TEST(BresenhamDrawer, VectorAndScalarPathsAgree) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, 0.5f, 1.5f, 2.5f, 127.5f, 254.5f, 300.0f, -3.0f, std::nanf(""), inf, -inf, 1e30f};
  const int64_t W = 4 * 5 + 3;
  for (bool alpha : {false, true})
    for (float v : values) {
      SCOPED_TRACE(std::to_string(v) + (alpha ? " alpha" : ""));
      auto source = makeFlat(W, 3, kSampleFloat, false, alpha, 0.0f, 0.0f);
      for (int p = 0; p < 3; ++p) {
        float *plane = reinterpret_cast<float *>(source->planes[p]);
        for (int64_t i = 0; i < W * 3; ++i)
          plane[i] = (i % W == 0 || i % W == W - 1) ? v : float(i % 251);
      }
      if (alpha) {
        float *a = reinterpret_cast<float *>(source->alpha);
        for (int64_t i = 0; i < W * 3; ++i)
          a[i] = (i % W == 0 || i % W == W - 1) ? 100.0f : 255.0f;
      }
      BresenhamDrawer drawer(source.get());
      drawer.scale[0] = 1.0f;
      drawer.offset[0] = 0.5f;
      const QImage out = drawn(drawer, QSize(int(W), 3), QRectF(0, 0, 1, 1), 1);
      for (int y = 0; y < 3; ++y)
        EXPECT_EQ(word(out, 0, y), word(out, int(W - 1), y)) << y;
      EXPECT_EQ(firstDifference(out, referenceDraw(drawer, QSize(int(W), 3), QRectF(0, 0, 1, 1), 1, background())), "");
    }
}

// Every buffer is popped after a draw in every mode, and repeated draws allocate nothing.
TEST(BresenhamDrawer, ScratchBalancedAndReused) {
  CountingHostAllocator::install();
  auto source = makeChart(40, 30, kSampleUInt16, false, true);
  auto preview = makeChart(20, 10, kSampleUInt16, false, true);
  auto bands = makeBands(40, 30, kBandLow, kBandHigh);
  auto mask = makeMask(20, 10);
  GrowingMemoryStack stack;
  BresenhamDrawer drawer(source.get(), &stack);
  EXPECT_FALSE(drawer.ownsScratch);
  drawer.altImage = preview.get();
  drawer.altRect = QRect(5, 5, 20, 10);
  drawer.mask = mask.get();
  drawer.maskRect = QRect(5, 5, 20, 10);
  drawer.freqImage = bands.get();
  QImage target(77, 41, QImage::Format_RGB32);
  const int64_t depth = stack.depth();
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      CountingHostAllocator::reset();
    for (int mode = 0; mode <= 18; ++mode) {
      drawer.componentMode = mode;
      drawer.draw(&target, QRectF(1, 2, 1, 1), 2);
      ASSERT_EQ(stack.depth(), depth) << mode;
    }
  }
  EXPECT_EQ(CountingHostAllocator::counts().allocations, 0);
  BresenhamDrawer own(source.get());
  EXPECT_TRUE(own.ownsScratch);
  EXPECT_NE(own.scratch, nullptr);
}

// Sizes from 1 × 1 to 1 × 100,000, missing planes, no pixels, zero zoomed sizes, empty targets, previews
// and masks smaller than their region: no crash, nothing read outside a plane (AddressSanitizer watches).
TEST(BresenhamDrawer, BadInputDrawsSafely) {
  QImage target(33, 17, QImage::Format_RGB32);
  auto tiny = makeChart(1, 1, kSampleUInt8, false, true);
  auto tall = makeChart(1, 100000, kSampleFloat, true, false);
  for (const Image *image : {tiny.get(), tall.get()})
    for (double zoom : {0.05, 1.0, 8.0, 1e-9, 1e12, std::nan("")}) {
      BresenhamDrawer drawer(image);
      drawer.draw(&target, QRectF(0, 0, 1, 1), zoom);
      drawer.draw(&target, QRectF(1e9, -5, 1, 1), zoom);
    }
  // A target wider than the zoomed image repeats the last column.
  auto chart = makeChart(5, 5, kSampleUInt8, true, false);
  BresenhamDrawer drawer(chart.get());
  drawer.componentMode = 1;
  target.fill(0u);
  drawer.draw(&target, QRectF(3, 3, 1, 1), 1);
  EXPECT_EQ(target.pixel(32, 16), target.pixel(1, 1));
  // A zoomed size of 0 or an empty target draws nothing.
  target.fill(0x11223344u);
  const uint32_t filled = word(target, 0, 0);
  drawer.draw(&target, QRectF(0, 0, 1, 1), 0.05);
  EXPECT_EQ(word(target, 0, 0), filled);
  QImage empty;
  drawer.draw(&empty, QRectF(0, 0, 1, 1), 1);
  drawer.draw(nullptr, QRectF(0, 0, 1, 1), 1);

  // Missing planes and an image without pixels show 127.
  auto holes = makeChart(6, 4, kSampleUInt16, false, false);
  uint8_t *kept = holes->planes[1];
  holes->planes[1] = nullptr;
  BresenhamDrawer missing(holes.get());
  missing.componentMode = 2;
  for (int c = 0; c < 3; ++c)
    missing.scale[c] = 1.0f;
  QImage small(6, 4, QImage::Format_RGB32);
  missing.draw(&small, QRectF(0, 0, 1, 1), 1);
  EXPECT_EQ(word(small, 3, 3), 0xFF7F7F7Fu);
  holes->planes[1] = kept;
  Image nothing;
  BresenhamDrawer none(&nothing);
  none.draw(&small, QRectF(0, 0, 1, 1), 1);
  float r, g, b, a;
  int type;
  none.pixelValuesAt(0, 0, &r, &g, &b, &a, &type);
  EXPECT_EQ(r, 0.0f);

  // A preview and a mask smaller than their rectangles are read only inside their own sizes.
  auto source = makeFlat(20, 20, kSampleUInt8, false, false, 30);
  auto preview = makeFlat(3, 2, kSampleUInt8, false, false, 200);
  auto mask = makeFlatMask(2, 5, 255);
  auto shortBands = makeBands(2, 2, kBandLow, kBandHigh);
  for (int mode : {0, 4, 8}) {
    BresenhamDrawer d(source.get());
    d.componentMode = mode;
    d.scale[0] = 1.0f;
    d.altImage = preview.get();
    d.altRect = QRect(4, 4, 10, 10);
    d.altFreqImage = shortBands.get();
    QImage out(20, 20, QImage::Format_RGB32);
    d.draw(&out, QRectF(0, 0, 1, 1), 1);
    if (mode == 0) {
      EXPECT_EQ((out.pixel(6, 5) >> 16) & 0xFF, 200u);
      EXPECT_EQ((out.pixel(7, 5) >> 16) & 0xFF, 30u);
      EXPECT_EQ((out.pixel(6, 6) >> 16) & 0xFF, 30u);
    }
    d.mask = mask.get();
    d.maskRect = QRect(5, 4, 8, 8);
    d.draw(&out, QRectF(0, 0, 1, 1), 1);
    d.pixelValuesAt(12, 12, &r, &g, &b, &a, &type);
    if (mode == 0) {
      EXPECT_EQ((out.pixel(5, 4) >> 16) & 0xFF, 200u);
      EXPECT_EQ((out.pixel(7, 4) >> 16) & 0xFF, 30u);
      EXPECT_EQ(r, 30.0f);
    }
    EXPECT_EQ(firstDifference(out, referenceDraw(d, out.size(), QRectF(0, 0, 1, 1), 1, background())), "");
  }
}
