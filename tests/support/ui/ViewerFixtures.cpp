// Fixtures of the viewer tests built in code: charts, band images, masks, the reference renderer, grabs.
#include "tests/support/ui/ViewerFixtures.h"

#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "task/ImageWithLevels.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/ZoomView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace viewerfixtures {

namespace {

// Float images get 255 as their top as well, so float samples use the 8-bit scale and only 16-bit
// images need scaling in `load`.
float typeTop(SampleType type) {
  return type == kSampleUInt16 ? 65535.0f : 255.0f;
}

// Writes one sample; `index` counts samples, not bytes. The integer types clamp first and then add
// 0.5 before truncating, so 38.25 becomes 38 and 127.5 becomes 128. Float samples are kept as
// given, negative or above 255.
void store(Image &image, uint8_t *plane, int64_t index, float v) {
  switch (image.sampleType) {
  case kSampleUInt8:
    plane[index] = uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f);
    break;
  case kSampleUInt16:
    reinterpret_cast<uint16_t *>(plane)[index] = uint16_t(std::clamp(v, 0.0f, 65535.0f) + 0.5f);
    break;
  default:
    reinterpret_cast<float *>(plane)[index] = v;
    break;
  }
}

// Reads a sample back on the common 0..255 scale: a 16-bit 65535 times the factor gives 255, and
// the other two types are returned unscaled.
float load(const uint8_t *plane, SampleType type, int64_t index) {
  switch (type) {
  case kSampleUInt8:
    return float(plane[index]);
  case kSampleUInt16:
    return float(reinterpret_cast<const uint16_t *>(plane)[index]) * 0.0038910506f;
  default:
    return reinterpret_cast<const float *>(plane)[index];
  }
}

bool usable(const Image *image) {
  return image != nullptr && image->hasPixels && image->width > 0 && image->height > 0;
}

/// Sample of plane `index` (3 alpha) at image coordinates (x, y); 127 when the plane is missing.
float sampleAt(const Image *image, int index, int64_t x, int64_t y) {
  // A geometry-only image or an absent band image ends here, so the caller need not test for null
  // before asking for a sample.
  if (!usable(image))
    return 127.0f;
  const uint8_t *plane = index == 3 ? image->alpha : image->planes[index];
  if (plane == nullptr)
    return 127.0f;
  // Rows are packed without padding, and x and y are not checked: the caller must keep them inside
  // the image.
  return load(plane, image->sampleType, y * image->width + x);
}

// A rectangle whose right and bottom edges belong to it, like QRect's `right()` and `bottom()`.
// When clipping leaves l > r or t > b it is empty, and `contains` is false for every point.
struct Rect64 {
  int64_t l, t, r, b;
  bool contains(int64_t x, int64_t y) const { return x >= l && x <= r && y >= t && y <= b; }
  void clip(int64_t x, int64_t y, int64_t w, int64_t h) {
    // The -1 keeps the edges inclusive: clipping 5..20 to x = 0, w = 10 leaves 5..9.
    l = std::max(l, x), t = std::max(t, y), r = std::min(r, x + w - 1), b = std::min(b, y + h - 1);
  }
};

} // namespace

std::unique_ptr<Image> makeChart(int64_t width, int64_t height, SampleType type, bool grey, bool alpha) {
  auto image = std::make_unique<Image>();
  image->allocate(width, height, type, grey, alpha, false);
  const float top = typeTop(type);
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      const int64_t i = y * width + x;
      // A single column or row would divide by zero, so it gets the middle of the range instead.
      const float gx = width > 1 ? top * float(x) / float(width - 1) : top / 2;
      const float gy = height > 1 ? top * float(y) / float(height - 1) : top / 2;
      // Integer division makes cells of 3 x 3 pixels: at (0, 0) the sum is 0 and the value 0.15 of
      // the top, at (3, 0) it is 1 and the value 0.8.
      const float checker = ((x / 3 + y / 3) % 2) ? top * 0.8f : top * 0.15f;
      // Grey has one plane for both patterns, so pixels with an odd x + y take the gradient and
      // the others the checker.
      if (grey) {
        store(*image, image->planes[0], i, (x + y) % 2 ? gx : checker);
      } else {
        store(*image, image->planes[0], i, gx);
        store(*image, image->planes[1], i, gy);
        store(*image, image->planes[2], i, checker);
      }
      // The remainder runs from 0 to 8, so alpha goes from fully transparent to the type's top in
      // nine steps and starts again.
      if (alpha)
        store(*image, image->alpha, i, top * float((x + 2 * y) % 9) / 8.0f);
    }
  // Stamped after the last sample is written, so that the stamp belongs to the finished pixels.
  image->updateChecksum();
  return image;
}

// `value` and `alphaValue` are on the sample type's own scale: for a 16-bit image the default
// alpha of 255 reads back as about 1 of 255, so opaque needs 65535.
std::unique_ptr<Image> makeFlat(int64_t width, int64_t height, SampleType type, bool grey, bool alpha, float value,
                                float alphaValue) {
  auto image = std::make_unique<Image>();
  image->allocate(width, height, type, grey, alpha, false);
  for (int64_t i = 0; i < width * height; ++i) {
    for (int p = 0; p < (grey ? 1 : 3); ++p)
      store(*image, image->planes[p], i, value);
    if (alpha)
      store(*image, image->alpha, i, alphaValue);
  }
  image->updateChecksum();
  return image;
}

std::unique_ptr<ImageWithLevels> makeBands(int64_t width, int64_t height, const float low[3], const float high[3]) {
  auto image = std::make_unique<ImageWithLevels>();
  image->allocate(width, height, kSampleFloat, false, false, false);
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x)
      for (int p = 0; p < 3; ++p) {
        // The phase grows by 0.9, 0.45 and 0.3 per column in planes 0, 1 and 2, so a ripple is
        // about 7, 14 and 21 pixels long.
        const float v = 40.0f * std::sin(float(x + 2 * y) * (0.9f / float(p + 1)));
        reinterpret_cast<float *>(image->planes[p])[y * width + x] = v;
      }
  // The levels are the caller's and need not match the ripples, so a test can choose the display
  // range freely.
  for (int p = 0; p < 3; ++p) {
    image->lowLevels[p] = low[p];
    image->highLevels[p] = high[p];
  }
  image->updateChecksum();
  return image;
}

std::unique_ptr<Image> makeMask(int64_t width, int64_t height) {
  auto image = std::make_unique<Image>();
  image->allocate(width, height, kSampleUInt8, true, false, false);
  const uint8_t first[3] = {0, 128, 255};
  // Since 37 is odd, the formula repeats a level within a row only after 256 columns; at (3, 0) it
  // gives 111.
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x)
      image->planes[0][y * width + x] = x < 3 ? first[x] : uint8_t((x * 37 + y * 11) % 256);
  image->updateChecksum();
  return image;
}

std::unique_ptr<Image> makeFlatMask(int64_t width, int64_t height, uint8_t value) {
  auto image = std::make_unique<Image>();
  image->allocate(width, height, kSampleUInt8, true, false, false);
  std::fill(image->planes[0], image->planes[0] + width * height, value);
  image->updateChecksum();
  return image;
}

std::unique_ptr<Image> geometryOnly(int64_t width, int64_t height) {
  auto image = std::make_unique<Image>();
  image->width = width;
  image->height = height;
  return image;
}

uint32_t referenceByte(float v) {
  // The NaN test is needed because a NaN fails both comparisons and would reach the integer
  // conversion. The range tests keep that conversion in bounds too.
  if (std::isnan(v) || v <= 0.0f)
    return 0;
  if (v >= 255.0f)
    return 255;
  // Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
  return uint32_t(std::nearbyint(v));
}

// Works pixel by pixel from the drawer's fields: target pixel to source column and row, samples
// for the mode, preview and mask blend, then display mapping. `d.source` must not be null, while
// the other images may be.
QImage referenceDraw(const BresenhamDrawer &d, QSize size, const QRectF &area, double zoom, float background) {
  QImage out(size, QImage::Format_RGB32);
  out.fill(0x12345678u);
  const Image *src = d.source;
  const int64_t W = src->width, H = src->height;
  const int64_t Ws = std::llround(double(W) * zoom), Hs = std::llround(double(H) * zoom);
  // Also keeps the divisions by `Ws` and `Hs` below from dividing by zero; the picture then stays
  // at the fill colour.
  if (Ws <= 0 || Hs <= 0 || size.isEmpty())
    return out;
  const int64_t x0 = std::max<int64_t>(0, std::llround(area.x() * zoom));
  const int64_t y0 = std::max<int64_t>(0, std::llround(area.y() * zoom));
  const bool maskOn = usable(d.mask) && d.mask->planes[0] != nullptr;
  QRect eff = maskOn ? d.altRect.intersected(d.maskRect) : d.altRect;
  Rect64 region{eff.left(), eff.top(), eff.right(), eff.bottom()};
  const bool altOn = d.useAlt && usable(d.altImage) && !eff.isEmpty();
  // The clipping reads the preview's size, so it may run only when there is a usable preview.
  if (altOn) {
    region.clip(d.altRect.left(), d.altRect.top(), d.altImage->width, d.altImage->height);
    if (maskOn)
      region.clip(d.maskRect.left(), d.maskRect.top(), d.mask->width, d.mask->height);
    region.clip(0, 0, W, H);
  }
  const int mode = d.componentMode;
  const bool grey = src->gray;
  const bool hasAlpha = usable(src) && src->alpha != nullptr;
  // A band image smaller than the source is dropped whole, so its modes show 127 everywhere
  // instead of reading past its end.
  const ImageWithLevels *freq =
      d.freqImage != nullptr && d.freqImage->width >= W && d.freqImage->height >= H ? d.freqImage : nullptr;
  // The preview and its band image start at altRect's top-left; the band image covers the region or is not used.
  const int64_t rw = region.r - d.altRect.left() + 1, rh = region.b - d.altRect.top() + 1;
  const Image *altFreq = d.altFreqImage != nullptr && d.altFreqImage->width >= rw && d.altFreqImage->height >= rh
                             ? d.altFreqImage
                             : nullptr;
  for (int j = 0; j < size.height(); ++j) {
    const int64_t row = std::min(H * (y0 + j) / Hs, H - 1);
    auto *scan = reinterpret_cast<uint32_t *>(out.scanLine(j));
    for (int i = 0; i < size.width(); ++i) {
      // With W = 4 and zoom 2, `Ws` is 8 and target column 5 shows source column 4 * 5 / 8 = 2.
      // Columns beyond the scaled image repeat the last source column.
      const int64_t col = std::min(W * (x0 + i) / Ws, W - 1);
      const bool inside = altOn && region.contains(col, row);
      const int64_t ax = col - d.altRect.left(), ay = row - d.altRect.top();
      // Planes: the three colour values (or one), then alpha.
      float mainV[4], altV[4];
      int count = 3;
      auto colourOf = [&](float *v, const Image *img, int64_t x, int64_t y) {
        for (int p = 0; p < 3; ++p)
          v[p] = sampleAt(img, grey ? 0 : p, x, y);
      };
      bool packed = false;
      int lc = -1;
      if (mode == 0 && !grey) {
        packed = true;
        colourOf(mainV, src, col, row);
        if (inside)
          colourOf(altV, d.altImage, ax, ay);
      } else if (grey && (mode <= 6 || (mode >= 10 && mode <= 15))) {
        // Grey shows its one plane in all these modes. Modes 4 to 6 still set `lc`, and the
        // conversion below then gets the same value for red, green and blue.
        count = 1;
        mainV[0] = sampleAt(src, 0, col, row);
        if (inside)
          altV[0] = sampleAt(d.altImage, 0, ax, ay);
        if (mode >= 4 && mode <= 6)
          lc = mode - 4;
      } else if (mode >= 1 && mode <= 3) {
        count = 1;
        mainV[0] = sampleAt(src, mode - 1, col, row);
        if (inside)
          altV[0] = sampleAt(d.altImage, mode - 1, ax, ay);
      } else if (mode >= 4 && mode <= 6) {
        lc = mode - 4;
        colourOf(mainV, src, col, row);
        if (inside)
          colourOf(altV, d.altImage, ax, ay);
      } else {
        count = 1;
        // Three successive modes pick bands 0, 1 and 2: modes 10, 11 and 12 give 0, 1 and 2.
        const int band = (mode - 7) % 3;
        mainV[0] = sampleAt(freq, band, col, row);
        // For grey from mode 17 on the preview value is the main band value itself, so the preview
        // region does not show there.
        if (inside)
          altV[0] = grey && mode >= 17 ? sampleAt(freq, band, col, row) : sampleAt(altFreq, band, ax, ay);
      }
      // Alpha goes right behind the colour values, at index 1 or 3, so the mask blend below treats
      // it like one more plane.
      if (hasAlpha) {
        mainV[count] = sampleAt(src, 3, col, row);
        if (inside)
          altV[count] = sampleAt(d.altImage, 3, ax, ay);
      }
      const int planes = count + (hasAlpha ? 1 : 0);
      float v[4];
      for (int p = 0; p < planes; ++p) {
        v[p] = inside ? altV[p] : mainV[p];
        if (inside && maskOn) {
          const float m = sampleAt(d.mask, 0, col - d.maskRect.left(), row - d.maskRect.top());
          // Mask 0 keeps the main value and 255 takes the preview's. With mask 128, main 100 and
          // preview 200 the result is about 150.2.
          v[p] = ((255.0f - m) * mainV[p] + m * altV[p]) / 255.0f;
        }
      }
      const float *alpha = hasAlpha ? &v[count] : nullptr;
      auto map = [&](float value, int c) {
        // Scale and offset come before the alpha blend, so the background level is not scaled:
        // alpha 0 gives exactly `background`.
        float x = value * d.scale[c] + d.offset[c];
        if (alpha != nullptr) {
          const float m = *alpha * (1.0f / 255.0f);
          x = x * m + (background - m * background);
        }
        return referenceByte(x);
      };
      if (packed) {
        // The top byte stays 0 here but is 0xFF in the single-value branch, so only the low 24
        // bits carry the picture.
        scan[i] = (map(v[0], 0) << 16) | (map(v[1], 0) << 8) | map(v[2], 0);
        continue;
      }
      float value = v[0];
      if (lc >= 0) {
        float y, cr, cb;
        const float g = count == 3 ? v[1] : v[0], b = count == 3 ? v[2] : v[0];
        colour_scalar::convertRgbToLumaChroma(&v[0], &g, &b, &y, &cr, &cb, 1);
        value = lc == 0 ? y : (lc == 1 ? cr : cb);
      }
      // One value fills all three channels, each with its own scale and offset, so a mode can be
      // tinted.
      scan[i] = 0xFF000000u | (map(value, 0) << 16) | (map(value, 1) << 8) | map(value, 2);
    }
  }
  return out;
}

QImage grabPixels(QWidget *widget) {
  // Applies the style before the grab, so that a widget never shown yet is drawn with its final
  // font and palette.
  widget->ensurePolished();
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void send(ZoomView &view, QEvent::Type type, QPointF scenePos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  const QPointF pos = view.viewportTransform().map(scenePos);
  // The scene point goes through the view's current transform, so the same point is hit at any
  // zoom or scroll. `sendEvent` delivers at once: the view has reacted on return, and the event
  // can live on the stack.
  QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &event);
}

void hover(ZoomView &view, QPointF scenePos) {
  send(view, QEvent::MouseMove, scenePos, Qt::NoButton, Qt::NoButton);
}

void press(ZoomView &view, QPointF scenePos) {
  send(view, QEvent::MouseButtonPress, scenePos, Qt::LeftButton, Qt::LeftButton);
}

void drag(ZoomView &view, QPointF scenePos) {
  // A move is caused by no button, so the held left button appears only in the set of pressed
  // buttons.
  send(view, QEvent::MouseMove, scenePos, Qt::NoButton, Qt::LeftButton);
}

void release(ZoomView &view, QPointF scenePos) {
  // The left button is the cause of the event but no longer among the pressed ones.
  send(view, QEvent::MouseButtonRelease, scenePos, Qt::LeftButton, Qt::NoButton);
}

Qt::CursorShape shapeOf(const QWidget &widget) {
  // Qt gives the parent's cursor for a widget that has none set, so pass the very widget whose
  // cursor is meant.
  return widget.cursor().shape();
}

} // namespace viewerfixtures
