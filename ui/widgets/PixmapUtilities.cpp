// Greyed pixmaps and mean brush colours.
#include "ui/widgets/PixmapUtilities.h"

#include <QBrush>
#include <QImage>

#include <cmath>

QPixmap makeGreyedPixmap(const QPixmap &pixmap) {
  QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  // ARGB32 keeps colour and alpha apart (not premultiplied) and gives four bytes a pixel, so each
  // row can be used as QRgb.
  for (int y = 0; y < image.height(); ++y) {
    auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = row[x];
      // The sum in this order, as the look's disabled icons have always been drawn.
      const int grey = static_cast<int>(0.1145 * qBlue(pixel) + (0.5866 * qGreen(pixel) + 0.2989 * qRed(pixel)));
      // Opaque pure red (255, 0, 0) gives 0.2989 x 255 = 76.2, so grey 76 with alpha 127.
      row[x] = qRgba(grey, grey, grey, qAlpha(pixel) >> 1);
    }
  }
  QPixmap result = QPixmap::fromImage(image);
  result.setDevicePixelRatio(pixmap.devicePixelRatio());
  return result;
}

QColor averageBrushColor(const QBrush &brush) {
  if (brush.style() != Qt::TexturePattern)
    return brush.color();
  const QImage texture = brush.textureImage().convertToFormat(QImage::Format_ARGB32);
  // The product is formed in double, so a large texture cannot overflow int. A null texture gives
  // 0 and falls back to the brush colour instead of dividing by zero.
  const double count = static_cast<double>(texture.width()) * texture.height();
  if (count <= 0)
    return brush.color();
  double red = 0, green = 0, blue = 0;
  for (int y = 0; y < texture.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(texture.constScanLine(y));
    for (int x = 0; x < texture.width(); ++x) {
      red += qRed(row[x]);
      green += qGreen(row[x]);
      blue += qBlue(row[x]);
    }
  }
  // Alpha takes no part: a transparent pixel weighs as much as an opaque one. Reds of 10 and 13
  // average 11.5 and give 12.
  return QColor(static_cast<int>(std::lround(red / count)), static_cast<int>(std::lround(green / count)),
                static_cast<int>(std::lround(blue / count)));
}
