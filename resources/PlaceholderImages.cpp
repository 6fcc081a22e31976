// Build-time tool: draws the placeholder application icons, product images and the icon set of the icon
// list, writes the icon bundles' resource lists, and writes the placeholder documents of the program folder.
#include "engine/foundation/Checksums.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

// Paints made-up pictures with Qt, saves them as PNG files under an output folder and names the
// listed icons in two resource lists. The application icons are written first, because drawing the
// icon set reads the saved small pictures back from disk to compare their pixel checksums. The
// icon list is parsed in full before its first row is drawn, and a malformed row stops the set
// there. Most failures only clear a flag, so one run can report several, and the flag decides the
// exit status. The program folder's PDF and texts come last and depend on none of the pictures.
bool ensureFolderOf(const QString &path) {
  // absolutePath drops the file name, so only the parent folders are created. mkpath also succeeds
  // when they already exist, which lets callers run this before each write.
  return QDir().mkpath(QFileInfo(path).absolutePath());
}

// A flat colour with a darker frame, so a placeholder is visibly one.
bool writePlaceholder(const QString &path, int width, int height, QRgb fill) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(fill);
  // Halving each channel keeps the hue: a fill of 64, 128, 192 gets a frame of 32, 64, 96. qRgb
  // sets full alpha, so the frame is opaque.
  const QRgb frame = qRgb(qRed(fill) / 2, qGreen(fill) / 2, qBlue(fill) / 2);
  // The edges are addressed as 0 and size - 1, so both dimensions must be at least 1.
  for (int x = 0; x < width; ++x) {
    image.setPixel(x, 0, frame);
    image.setPixel(x, height - 1, frame);
  }
  for (int y = 0; y < height; ++y) {
    image.setPixel(0, y, frame);
    image.setPixel(width - 1, y, frame);
  }
  return ensureFolderOf(path) && image.save(path, "PNG");
}

/// One row of the icon list.
struct IconRow {
  QString name;
  QString bundle; // "icons" or "profile-page-icons"
  // Stays 16x16 when the row carries no size field.
  QSize size{16, 16};
  // Asks for a second picture at twice the size, under icons/large.
  bool large = false;
  // Counted from 1, with blank and comment lines included, so it matches what an editor shows.
  int line = 0;
};

bool readIconList(const QString &path, std::vector<IconRow> &rows) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "zi_placeholder_images: cannot read %s\n", qPrintable(path));
    return false;
  }
  // Anchored at both ends, so "16x16px" is no size and makes its row malformed.
  static const QRegularExpression kSize(QStringLiteral("^(\\d+)x(\\d+)$"));
  QTextStream in(&file);
  bool ok = true;
  for (int line = 1; !in.atEnd(); ++line) {
    const QString text = in.readLine().trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
      continue;
    const QStringList fields = text.split(QRegularExpression(QStringLiteral("\\s+")));
    IconRow row;
    row.name = fields[0];
    row.line = line;
    // value(1) gives an empty string when the row has only a name, where indexing would be out of
    // range. The empty bundle then fails the check below.
    row.bundle = fields.value(1);
    // The optional fields may stand in either order, and a later size replaces an earlier one. An
    // unknown word spoils the row through its bundle, so a single check covers every kind of
    // error.
    for (int index = 2; index < fields.size(); ++index) {
      const QRegularExpressionMatch size = kSize.match(fields[index]);
      if (size.hasMatch())
        row.size = QSize(size.captured(1).toInt(), size.captured(2).toInt());
      else if (fields[index] == QLatin1String("large"))
        row.large = true;
      else
        row.bundle.clear(); // reported below
    }
    // QSize::isEmpty is true when either side is zero or less, so "0x16" is refused. A number too
    // large for int is refused too, since toInt returns 0 for it.
    if (!row.name.endsWith(QLatin1String(".png")) ||
        (row.bundle != QLatin1String("icons") && row.bundle != QLatin1String("profile-page-icons")) ||
        row.size.isEmpty()) {
      std::fprintf(stderr, "%s:%d: malformed icon row: %s\n", qPrintable(path), line, qPrintable(text));
      ok = false;
      continue;
    }
    rows.push_back(row);
  }
  return ok;
}

/// Check box and radio button indicators stand in the dark look for the toolkit's own, so their
/// placeholders must show the state a user reads from them: a box or a ring, with a tick or a dot when
/// checked; hover lightens, pressed darkens, disabled greys the drawing.
QImage drawIndicator(const QString &name, const QSize &size) {
  const bool radio = name.startsWith(QLatin1String("RadioButton"));
  // A name without "Unchecked" in it is drawn with the mark.
  const bool checked = !name.contains(QLatin1String("Unchecked"));
  QColor frame(200, 200, 200);
  QColor fill(58, 58, 58);
  QColor mark(235, 235, 235);
  // The first match wins, in the order hover, pressed, disabled. A name with none of these words
  // keeps the normal colours above.
  if (name.contains(QLatin1String("Hover"))) {
    frame = QColor(240, 240, 240);
    fill = QColor(72, 72, 72);
  } else if (name.contains(QLatin1String("Pressed"))) {
    fill = QColor(36, 36, 36);
  } else if (name.contains(QLatin1String("Disabled"))) {
    frame = QColor(110, 110, 110);
    fill = QColor(64, 64, 64);
    mark = QColor(120, 120, 120);
  }
  QImage image(size, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so the area outside the box or ring must be cleared.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The drawing is laid out on a grid 14 units high: a height of 14 gives a unit of 1, a height of
  // 28 a unit of 2.
  const qreal unit = size.height() / 14.0;
  // The inset leaves room for half the pen's width outside the outline. At 14x14 the box runs from
  // 1 to 13 and its 1-pixel pen covers 0.5 to 13.5, inside the image.
  const QRectF box(0.5 * unit + 0.5, 0.5 * unit + 0.5, size.width() - unit - 1, size.height() - unit - 1);
  painter.setPen(QPen(frame, qMax<qreal>(1.0, unit)));
  painter.setBrush(fill);
  if (radio)
    painter.drawEllipse(box);
  else
    painter.drawRoundedRect(box, 2 * unit, 2 * unit);
  if (checked) {
    if (radio) {
      // Without this the frame's pen would still outline the dot and make it larger.
      painter.setPen(Qt::NoPen);
      painter.setBrush(mark);
      painter.drawEllipse(box.center(), 3 * unit, 3 * unit);
    } else {
      painter.setPen(QPen(mark, 2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      // At height 14 the stroke falls from (3.5, 7) to (6, 9.5) and rises to (10.5, 4.5).
      const QPointF tick[3] = {{3.5 * unit, 7.0 * unit}, {6.0 * unit, 9.5 * unit}, {10.5 * unit, 4.5 * unit}};
      painter.drawPolyline(tick, 3);
    }
  }
  return image;
}

/// A picture of its own per name and density: colour and pattern from a hash, the name's initials, and a
/// half-transparent corner so that the alpha path is exercised.
QImage drawIcon(const QString &name, const QSize &size, int density) {
  // Indicators take their look from the name and size alone; the density plays no part in them.
  if (name.startsWith(QLatin1String("CheckBox")) || name.startsWith(QLatin1String("RadioButton")))
    return drawIndicator(name, size);
  // The density is part of the hashed text, so the small and large pictures of one name differ by
  // more than scale. The same name and density give the same picture in every build.
  const QByteArray hash =
      QCryptographicHash::hash((name + QLatin1Char('@') + QString::number(density)).toUtf8(), QCryptographicHash::Sha1);
  // Plain char may be signed, and a negative value would make the remainders below negative and
  // push colours out of range.
  const auto byte = [&](int index) { return static_cast<unsigned char>(hash[index]); };
  // Each channel lands in 64 to 223; a byte of 200, for example, gives 64 + 40 = 104. This leaves
  // room for the darker ink and pattern.
  const QColor fill(64 + byte(0) % 160, 64 + byte(1) % 160, 64 + byte(2) % 160);
  const QColor ink(fill.red() / 3, fill.green() / 3, fill.blue() / 3);
  QImage image(size, QImage::Format_ARGB32);
  image.fill(fill);
  const int pattern = byte(3) % 3;
  const int step = 2 + byte(4) % 3;
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      // Pattern 0 draws vertical lines, 1 horizontal lines and 2 diagonals. The lines repeat every
      // 2 to 4 pixels, the diagonals every 3 to 5.
      const bool mark = pattern == 0 ? (x % step == 0) : pattern == 1 ? (y % step == 0) : ((x + y) % (step + 1) == 0);
      if (mark)
        image.setPixelColor(x, y, fill.darker(130));
    }
  }
  // Half-transparent lower-right corner.
  const int corner = qMax(1, qMin(size.width(), size.height()) / 3);
  // setPixelColor replaces the pixel instead of blending, so alpha 128 really ends up in the image
  // and the pattern vanishes in the corner.
  for (int y = size.height() - corner; y < size.height(); ++y) {
    for (int x = size.width() - corner; x < size.width(); ++x)
      image.setPixelColor(x, y, QColor(fill.red(), fill.green(), fill.blue(), 128));
  }
  // Initials only where a letter can be read.
  if (size.height() >= 12) {
    QString initials;
    // Cutting four characters removes ".png", which the list reader has required. "OpenFile2.png"
    // collects "OF2", of which the first two are drawn.
    for (const QChar ch : name.left(name.size() - 4)) {
      if (ch.isUpper() || ch.isDigit())
        initials += ch;
    }
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(size.height() * 2 / 3);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, initials.left(2));
  }
  return image;
}

/// The checksum that the program's icon-name table computes over a loaded pixmap's image.
uint32_t loadedChecksum(const QString &path) {
  QImage image(path);
  // The checksum runs over raw bytes, so the pixel format is part of the result. Both formats use
  // 32 bits per pixel, so the rows carry no padding bytes.
  image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  return blockChecksum(image.constBits(), static_cast<uint64_t>(image.sizeInBytes()));
}

// The names are relative to the list's own folder, where rcc looks for the files, and with the
// prefix "/" they also become the resource paths. An empty list still gives a complete document.
bool writeQrc(const QString &path, const QStringList &files) {
  QFile file(path);
  if (!ensureFolderOf(path) || !file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
    return false;
  QTextStream out(&file);
  out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  for (const QString &name : files)
    out << "  <file>" << name << "</file>\n";
  out << "</qresource>\n</RCC>\n";
  return true;
}

bool drawIconSet(const QString &out, const QString &listPath, const QStringList &applicationIcons) {
  std::vector<IconRow> rows;
  if (!readIconList(listPath, rows))
    return false;
  QStringList icons, profilePageIcons;
  // Maps the pixel checksum of each small picture to its relative path. Large pictures are not
  // entered.
  QHash<uint32_t, QString> smallChecksums;
  bool ok = true;
  const auto noteSmall = [&](const QString &relative) {
    const uint32_t key = loadedChecksum(out + QLatin1Char('/') + relative);
    // Two icons with equal checksums could not be told apart by a table keyed on it, so a clash
    // fails the run, but drawing continues.
    if (smallChecksums.contains(key)) {
      std::fprintf(stderr, "zi_placeholder_images: %s and %s have the same pixel checksum\n",
                   qPrintable(smallChecksums.value(key)), qPrintable(relative));
      ok = false;
    }
    // Replaces an earlier entry, so a third equal picture is reported against the second.
    smallChecksums.insert(key, relative);
  };
  for (const QString &relative : applicationIcons)
    noteSmall(relative);
  for (const IconRow &row : rows) {
    // A reference, so the appends below reach the chosen list. The reader admits only two bundle
    // names, which makes the else case the profile page's.
    QStringList &bundle = row.bundle == QLatin1String("icons") ? icons : profilePageIcons;
    const QString small = QStringLiteral("icons/small/") + row.name;
    // A small picture that cannot be saved is left out of the resource list, and its large version
    // is skipped as well.
    if (!ensureFolderOf(out + QLatin1Char('/') + small) || !drawIcon(row.name, row.size, 96).save(out + '/' + small)) {
      ok = false;
      continue;
    }
    bundle << small;
    noteSmall(small);
    if (row.large) {
      const QString large = QStringLiteral("icons/large/") + row.name;
      // The old flag stands last so that an earlier failure does not short-circuit the drawing. A
      // 16x16 row gives a 32x32 picture here.
      ok = ensureFolderOf(out + '/' + large) && drawIcon(row.name, row.size * 2, 192).save(out + '/' + large) && ok;
      bundle << large;
    }
  }
  ok = writeQrc(out + QStringLiteral("/icons.qrc"), icons) && ok;
  ok = writeQrc(out + QStringLiteral("/profile_page_icons.qrc"), profilePageIcons) && ok;
  return ok;
}

// Writes UTF-8 and replaces an existing file. Empty text counts as failure, because success needs
// more than zero bytes written.
bool writeText(const QString &path, const QString &text) {
  QFile file(path);
  if (!ensureFolderOf(path) || !file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
    return false;
  return file.write(text.toUtf8()) > 0;
}

/// The help file, read-me and what's-new texts of the program folder, each saying in its first line that
/// it is a placeholder.
bool writeDocuments(const QString &folder) {
  const QString pdfPath = folder + QStringLiteral("/ZoltImage.pdf");
  if (!ensureFolderOf(pdfPath))
    return false;
  {
    // The painter is declared after the writer and so is destroyed first, which ends the drawing
    // before the writer goes. The block completes the PDF before the text files are begun.
    QPdfWriter pdf(pdfPath);
    pdf.setTitle(QStringLiteral("Zolt Image 8 Help (placeholder)"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&pdf);
    // The painter stays inactive when the PDF cannot be opened for writing; the text files are
    // then not written either.
    if (!painter.isActive())
      return false;
    QFont font = painter.font();
    font.setPointSize(14);
    painter.setFont(font);
    // Measured in the writer's own units, so margins and line spacing follow its resolution.
    const int line = painter.fontMetrics().height();
    const QStringList lines = {
        QStringLiteral("Placeholder: the user guide of Zolt Image 8 is not written yet."),
        QString(),
        QStringLiteral("Zolt Image 8 reduces the noise of photographs inside the image editor."),
        QStringLiteral("Build or load a device noise profile, choose a filter preset, and apply."),
    };
    // The first baseline lies three line heights down and the last six. The empty string only
    // leaves a gap.
    for (int index = 0; index < lines.size(); ++index)
      painter.drawText(line * 2, line * (3 + index), lines[index]);
  }
  bool ok = writeText(folder + QStringLiteral("/ReadMe.txt"),
                      QStringLiteral("Placeholder read-me of Zolt Image 8.\n\n"
                                     "Zolt Image 8 is a noise-reduction filter plug-in. The user guide is "
                                     "ZoltImage.pdf in this folder.\n"));
  ok = writeText(folder + QStringLiteral("/WhatsNew.txt"),
                 QStringLiteral("Placeholder list of changes of Zolt Image 8.\n\n"
                                "8.0: the first version of this program.\n")) &&
       ok;
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  // The program's name and three arguments. Wrong usage exits with 2, a failed run with 1.
  if (argc != 4) {
    std::fprintf(stderr, "usage: zi_placeholder_images OUTPUT_FOLDER ICON_LIST PROGRAM_FOLDER\n");
    return 2;
  }
  // Text needs the font machinery of a GUI application; no display is needed for that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // A count of 1 hides the tool's own arguments from Qt's option parsing. The constructor takes it
  // by reference, so the variable must outlive the application object.
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  QStringList applicationIcons;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    // Pads to three digits, and the one argument fills both places: 16 gives
    // "icons/small/016x016.png".
    const QString name = QStringLiteral("icons/small/%1x%1.png").arg(size, 3, 10, QLatin1Char('0'));
    ok = writePlaceholder(out + QLatin1Char('/') + name, size, size, qRgb(64, 128, 192)) && ok;
    applicationIcons << name;
  }
  ok = writePlaceholder(out + QStringLiteral("/ProductImages/Logo.png"), 320, 96, qRgb(200, 200, 200)) && ok;
  ok = writePlaceholder(out + QStringLiteral("/ProductImages/LogoBottom1.png"), 320, 32, qRgb(180, 180, 180)) && ok;
  ok = writePlaceholder(out + QStringLiteral("/ProductImages/LogoBottom2.png"), 320, 32, qRgb(160, 160, 160)) && ok;
  ok = drawIconSet(out, QString::fromLocal8Bit(argv[2]), applicationIcons) && ok;
  ok = writeDocuments(QString::fromLocal8Bit(argv[3])) && ok;
  return ok ? 0 : 1;
}
