// Build-time tool of the widget tests: the test-only icon files for the density cases and their resource list.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

/// A flat colour with one darker row, so that scaled copies stay recognisable.
QImage picture(int width, int height, QRgb fill) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(fill);
  for (int x = 0; x < width; ++x)
    image.setPixel(x, 0, qRgba(qRed(fill) / 2, qGreen(fill) / 2, qBlue(fill) / 2, 200));
  return image;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zi_test_icon_bundle OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  struct File {
    const char *path;
    int width;
    int height;
    QRgb fill;
  };
  const File files[] = {
      {"icons/small/TestExactDouble.png", 16, 16, qRgb(200, 40, 40)},
      {"icons/large/TestExactDouble.png", 32, 32, qRgb(40, 200, 40)},
      {"icons/small/TestNoLarge.png", 16, 16, qRgb(40, 40, 200)},
      {"icons/small/TestOneAndHalf.png", 16, 16, qRgb(200, 200, 40)},
      {"icons/large/TestOneAndHalf.png", 24, 24, qRgb(40, 200, 200)},
      {"icons/small/TestAspect.png", 16, 16, qRgb(200, 40, 200)},
      {"icons/large/TestAspect.png", 40, 20, qRgb(120, 60, 30)},
      // Two files of equal pixels: the later one in the folder's listing wins the name.
      {"icons/small/TestEqualA.png", 16, 16, qRgb(90, 90, 150)},
      {"icons/small/TestEqualB.png", 16, 16, qRgb(90, 90, 150)},
  };
  QString qrc = QStringLiteral("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n");
  bool ok = QDir().mkpath(out + QStringLiteral("/icons/small")) && QDir().mkpath(out + QStringLiteral("/icons/large"));
  for (const File &file : files) {
    ok = picture(file.width, file.height, file.fill).save(out + QLatin1Char('/') + QLatin1String(file.path)) && ok;
    qrc += QStringLiteral("  <file>%1</file>\n").arg(QLatin1String(file.path));
  }
  qrc += QStringLiteral("</qresource>\n</RCC>\n");
  QFile list(out + QStringLiteral("/test_icons.qrc"));
  ok = list.open(QIODevice::WriteOnly | QIODevice::Truncate) && list.write(qrc.toUtf8()) > 0 && ok;
  return ok ? 0 : 1;
}
