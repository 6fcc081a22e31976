// Build-time tool: draws the wave-1 placeholder application icons and product images into a folder.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <cstdio>

namespace {

// A flat colour with a darker frame, so a placeholder is visibly one.
bool writePlaceholder(const QString &path, int width, int height, QRgb fill) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(fill);
  const QRgb frame = qRgb(qRed(fill) / 2, qGreen(fill) / 2, qBlue(fill) / 2);
  for (int x = 0; x < width; ++x) {
    image.setPixel(x, 0, frame);
    image.setPixel(x, height - 1, frame);
  }
  for (int y = 0; y < height; ++y) {
    image.setPixel(0, y, frame);
    image.setPixel(width - 1, y, frame);
  }
  return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path, "PNG");
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zi_placeholder_images OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const QString name = QStringLiteral("%1x%1.png").arg(size, 3, 10, QLatin1Char('0'));
    ok = writePlaceholder(out + QStringLiteral("/icons/small/") + name, size, size, qRgb(64, 128, 192)) && ok;
  }
  ok = writePlaceholder(out + QStringLiteral("/ProductImages/Logo.png"), 320, 96, qRgb(200, 200, 200)) && ok;
  ok = writePlaceholder(out + QStringLiteral("/ProductImages/LogoBottom1.png"), 320, 32, qRgb(180, 180, 180)) && ok;
  ok = writePlaceholder(out + QStringLiteral("/ProductImages/LogoBottom2.png"), 320, 32, qRgb(160, 160, 160)) && ok;
  return ok ? 0 : 1;
}
