// The product's pictures drawn at build time: its mark as the application icon and the about box's art.
#include "resources/ProductPictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

/// The mark: a lens-like disc whose left half is grainy and right half smooth (noise taken out).
void drawMark(QPainter &p, const QRectF &r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient disc(r.center(), r.width() / 2, r.center() - QPointF(r.width() / 6, r.height() / 6));
  disc.setColorAt(0, QColor(120, 230, 120));
  disc.setColorAt(1, QColor(0, 110, 40));
  p.setPen(QPen(QColor(0, 60, 20), qMax<qreal>(1.0, r.width() / 32)));
  p.setBrush(disc);
  p.drawEllipse(r);
  // Grain on the left half, a fixed pattern so that every build draws the same picture.
  QPainterPath left;
  left.addEllipse(r.adjusted(r.width() / 10, r.height() / 10, -r.width() / 10, -r.height() / 10));
  QPainterPath half;
  half.addRect(QRectF(r.left(), r.top(), r.width() / 2, r.height()));
  p.setClipPath(left.intersected(half));
  p.setPen(Qt::NoPen);
  unsigned seed = 12345u;
  const int dots = r.width() >= 48 ? 90 : 14;
  for (int k = 0; k < dots; ++k) {
    seed = seed * 1103515245u + 12345u;
    const qreal x = r.left() + (seed >> 8) % 1000 / 1000.0 * r.width() / 2;
    seed = seed * 1103515245u + 12345u;
    const qreal y = r.top() + (seed >> 8) % 1000 / 1000.0 * r.height();
    p.setBrush((seed >> 4) % 2 == 0 ? QColor(255, 255, 255, 200) : QColor(0, 40, 0, 180));
    p.drawEllipse(QPointF(x, y), r.width() / 40 + 0.4, r.width() / 40 + 0.4);
  }
  p.setClipping(false);
  // A clean highlight on the right half and the dividing stroke.
  p.setPen(QPen(QColor(255, 255, 255, 230), qMax<qreal>(1.0, r.width() / 18), Qt::SolidLine, Qt::RoundCap));
  p.drawArc(r.adjusted(r.width() / 4, r.height() / 5, -r.width() / 6, -r.height() / 5), -60 * 16, 100 * 16);
  p.setPen(QPen(QColor(255, 255, 80), qMax<qreal>(1.0, r.width() / 20)));
  p.drawLine(QPointF(r.center().x(), r.top() + r.height() / 12), QPointF(r.center().x(), r.bottom() - r.height() / 12));
  p.restore();
}

} // namespace

QImage drawApplicationIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  drawMark(p, QRectF(0.5, 0.5, size - 1.0, size - 1.0));
  return image;
}

QImage drawAboutTile(const QSize &size, int level) {
  // One flat colour: a tile repeats without seams in both directions and lies calm under the texts.
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(0, level, 0));
  return image;
}

QImage drawAboutLogo(const QString &buildLine) {
  const QSize size(272, 318);
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(20, 70, 30));
  sky.setColorAt(1, QColor(0, 96, 0));
  p.fillRect(image.rect(), sky);
  drawMark(p, QRectF(56, 36, 160, 160));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(30);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(255, 255, 255));
  p.drawText(QRectF(0, 212, size.width(), 40), Qt::AlignCenter, QStringLiteral("Zolt Image 8"));
  font.setPixelSize(13);
  font.setBold(false);
  p.setFont(font);
  p.setPen(QColor(220, 240, 220));
  p.drawText(QRectF(0, 250, size.width(), 20), Qt::AlignCenter, QStringLiteral("Noise reduction for photographs"));
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(QColor(200, 230, 200));
  p.drawText(QRectF(4, 290, size.width() - 8, 20), Qt::AlignCenter, buildLine);
  return image;
}
