// Screenshots of the drawer's modes with a preview through a mask, and of the thumbnail strip, to look at.
#include "tests/support/ui/ScreenshotPath.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/DisplayLevels.h"
#include "ui/viewer/FrameThumbsItemDelegate.h"
#include "ui/viewer/FrameThumbsListView.h"

#include "engine/foundation/Image.h"
#include "task/ImageWithLevels.h"
#include "tests/support/ui/ViewerFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QStandardItemModel>

#include <cmath>
#include <memory>

namespace {

/// A photo-like 16-bit colour chart: hue wheel over a brightness ramp with fine lines, and a soft alpha edge.
std::unique_ptr<Image> makePhotoChart(int64_t w, int64_t h) {
  auto image = std::make_unique<Image>();
  image->allocate(w, h, kSampleUInt16, false, true, false);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const double a = std::atan2(double(y) - h / 2.0, double(x) - w / 2.0);
      // Runs from 0.25 in the top row to 1.0 in the bottom one. The height must be above 1, or
      // this divides by zero.
      const double light = 0.25 + 0.75 * double(y) / double(h - 1);
      // In the right quarter, squares of 4 by 4 pixels are dimmed to 0.6 in a chequered pattern.
      const double lines = ((x / 4 + y / 4) % 2 == 0 && x > w * 3 / 4) ? 0.6 : 1.0;
      // 2.094 is about a third of a full turn in radians, so the channels peak 120 degrees apart;
      // at angle 0 they are 1, 0.25 and 0.25. All the factors lie within 0..1, so the product with
      // 65535 fits into 16 bits.
      const double rgb[3] = {0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::cos(a - 2.094), 0.5 + 0.5 * std::cos(a + 2.094)};
      const int64_t i = y * w + x;
      for (int p = 0; p < 3; ++p)
        reinterpret_cast<uint16_t *>(image->planes[p])[i] = uint16_t(65535.0 * rgb[p] * light * lines);
      // Alpha climbs over the first 12 columns: 0 at x = 0, 32767 at x = 6, full from 12 on.
      // Dividing first would give 0 for all of them but the last.
      reinterpret_cast<uint16_t *>(image->alpha)[i] = uint16_t(x < 12 ? 65535 * x / 12 : 65535);
    }
  image->updateChecksum();
  return image;
}

/// Band images as a user sees them: the luma's detail at three scales (differences to a neighbour 1, 3
/// and 5 pixels to the left), on the 0..255 scale.
std::unique_ptr<ImageWithLevels> detailBands(const Image &image, const QRect &size, const float low[3],
                                             const float high[3]) {
  auto bands = std::make_unique<ImageWithLevels>();
  // Only the width and height of `size` count. The width is also the row length used for reading
  // `image`, so it must be the picture's own width, or the rows come out shifted. The picture must
  // have three planes of 16 bits.
  const int64_t w = size.width(), h = size.height();
  bands->allocate(w, h, kSampleFloat, false, false, false);
  auto luma = [&](int64_t x, int64_t y) {
    const int64_t i = y * w + x;
    const auto *p = reinterpret_cast<const uint16_t *const *>(image.planes);
    // The weights add up to 1 and 65535 / 257 is 255, which brings the 16-bit values to the 0..255
    // scale.
    return (0.2989f * p[0][i] + 0.5866f * p[1][i] + 0.1145f * p[2][i]) / 257.0f;
  };
  // Plane p looks 1 + 2 * p pixels to the left, but not past column 0: x = 3 in plane 2 would need
  // column -2 and takes column 0. Column 0 itself always gives 0. The factor 4 strengthens the
  // small differences.
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int p = 0; p < 3; ++p)
        reinterpret_cast<float *>(bands->planes[p])[y * w + x] =
            4.0f * (luma(x, y) - luma(std::max<int64_t>(0, x - 1 - 2 * p), y));
  for (int p = 0; p < 3; ++p) {
    bands->lowLevels[p] = low[p];
    bands->highLevels[p] = high[p];
  }
  bands->updateChecksum();
  return bands;
}

} // namespace

TEST(ViewerScreenshots, DrawerModesWithPreviewAndMask) {
  const int64_t W = 240, H = 160;
  auto source = makePhotoChart(W, H);
  // The preview: the same chart, flattened to grey, in the region (60, 40)-(179, 119).
  const QRect region(60, 40, 120, 80);
  auto preview = std::make_unique<Image>();
  preview->allocate(region.width(), region.height(), kSampleUInt16, false, true, false);
  for (int y = 0; y < region.height(); ++y)
    for (int x = 0; x < region.width(); ++x) {
      // Preview pixel (0, 0) is source pixel (60, 40), at index 40 * 240 + 60 = 9660.
      const int64_t s = (y + region.top()) * W + x + region.left();
      const int64_t d = int64_t(y) * region.width() + x;
      // Needs more than 16 bits, as three samples can add up to 196605.
      uint32_t sum = 0;
      for (int p = 0; p < 3; ++p)
        sum += reinterpret_cast<uint16_t *>(source->planes[p])[s];
      for (int p = 0; p < 3; ++p)
        reinterpret_cast<uint16_t *>(preview->planes[p])[d] = uint16_t(sum / 3);
      reinterpret_cast<uint16_t *>(preview->alpha)[d] = 65535;
    }
  preview->updateChecksum();
  // The host's selection: full inside, a soft left edge.
  auto mask = std::make_unique<Image>();
  mask->allocate(region.width(), region.height(), kSampleUInt8, true, false, false);
  // Rises by 8 a column: 0 at x = 0, 248 at 31 and 255 from 32 on. The limit has to come before
  // the cast, or 256 would wrap to 0.
  for (int y = 0; y < region.height(); ++y)
    for (int x = 0; x < region.width(); ++x)
      mask->planes[0][y * region.width() + x] = uint8_t(std::min(255, x * 8));
  const float low[3] = {-30, -20, -10};
  const float high[3] = {30, 20, 10};
  auto bands = detailBands(*source, QRect(0, 0, int(W), int(H)), low, high);
  auto previewBands = detailBands(*preview, QRect(0, 0, region.width(), region.height()), low, high);

  float m = 0, M = 0;
  source->getValueRange(&m, &M);
  const double zooms[3] = {1.0 / 3, 1.0, 3.0};
  const char *zoomNames[3] = {"third", "1", "3"};
  for (int mode : {0, 1, 5, 8, 16})
    for (int z = 0; z < 3; ++z) {
      // A new drawer for each of the 15 pictures, so that no setting carries over. It is given
      // plain pointers, whose owners live until the test ends.
      BresenhamDrawer drawer(source.get());
      drawer.componentMode = mode;
      drawer.altImage = preview.get();
      drawer.altRect = region;
      drawer.mask = mask.get();
      drawer.maskRect = region;
      drawer.freqImage = bands.get();
      drawer.altFreqImage = previewBands.get();
      applyDisplayLevels(drawer, computeDisplayLevels(mode, 50, m, M, source->sampleType, bands.get()));
      // Zooms of 1/3, 1 and 3 give widths of 80, 240 and 720, the last cut to 480, and heights of
      // 53, 160 and 480, the last cut to 320. At zoom 3 the target is thus smaller than the zoomed
      // chart.
      const int tw = int(std::min<int64_t>(std::llround(W * zooms[z]), 480));
      const int th = int(std::min<int64_t>(std::llround(H * zooms[z]), 320));
      QImage target(tw, th, QImage::Format_RGB32);
      drawer.draw(&target, QRectF(0, 0, 1, 1), zooms[z]);
      EXPECT_TRUE(target.save(screenshotPath(QStringLiteral("viewer"),
                                             QStringLiteral("drawer_mode%1_zoom%2.png").arg(mode).arg(zoomNames[z]))));
    }
}

TEST(ViewerScreenshots, ThumbnailStrip) {
  auto colour = makePhotoChart(50, 30);
  auto grey = viewerfixtures::makeChart(50, 30, kSampleUInt8, true, false);
  QStandardItemModel model;
  struct Tile {
    bool hasImage;
    const Image *image;
    int fill, mark;
    bool current, secondary;
  };
  // Every fill mode and mark, a frame without image, a current and a secondary frame.
  const Tile tiles[11] = {{true, colour.get(), 1, 0, true, false},  {true, grey.get(), 1, 0, false, true},
                          {true, colour.get(), 1, 1, false, false}, {true, colour.get(), 1, 2, false, false},
                          {true, nullptr, 1, 0, false, false},      {true, colour.get(), 2, 0, false, false},
                          {true, colour.get(), 2, 1, true, false},  {true, colour.get(), 3, 2, false, false},
                          {false, nullptr, 1, 0, true, false},      {true, grey.get(), 1, 1, false, true},
                          {true, colour.get(), 1, 0, false, false}};
  for (const Tile &t : tiles) {
    // Not deleted here: appendRow hands the item to the model, which owns it from then on.
    auto *item = new QStandardItem;
    item->setData(t.hasImage, FrameThumbsItemDelegate::kHasImageRole);
    // Only the pointer is stored, so `colour` and `grey` must outlive the model. They are declared
    // before it and so are destroyed after it.
    item->setData(QVariant::fromValue(t.image), FrameThumbsItemDelegate::kImageRole);
    item->setData(t.fill, FrameThumbsItemDelegate::kFillModeRole);
    item->setData(QSize(50, 30), FrameThumbsItemDelegate::kSizeRole);
    item->setData(t.current, FrameThumbsItemDelegate::kCurrentRole);
    item->setData(t.secondary, FrameThumbsItemDelegate::kSecondaryRole);
    item->setData(t.mark, FrameThumbsItemDelegate::kMarkRole);
    model.appendRow(item);
  }
  // As the editor window's form holds it: 662 × 40, icon mode, left to right, batches of 11.
  FrameThumbsListView view;
  view.setViewMode(QListView::IconMode);
  view.setFlow(QListView::LeftToRight);
  view.setBatchSize(11);
  view.setSpacing(2);
  view.setFixedSize(662, 40);
  // A horizontal bar would take its share of the 40 pixels of height.
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.showSecondaryHighlight = true;
  // setModel does not make the view the owner. The view is declared after the model and so is
  // destroyed first.
  view.setModel(&model);
  const QImage shot = viewerfixtures::grabPixels(&view);
  EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("viewer"), QStringLiteral("thumbnails.png"))));
}
