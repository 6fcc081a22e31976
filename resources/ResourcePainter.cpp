// Build-time tool: paints the icon set of the icon list (theme pictures and the program's own drawings),
// the application icons and the about box's pictures, writes the icon bundles' resource lists, and writes
// the documents of the program folder.
#include "engine/foundation/Checksums.h"
#include "resources/DrawnIcons.h"
#include "resources/ProductPictures.h"
#include "resources/ThemeIcons.h"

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

// Runs in one of three modes chosen by the first argument: icons, about pictures or documents. The
// icon mode saves the application icons, then paints each row of the icon list from the theme or
// from the program's own drawings and writes two resource lists. Saved small icons are loaded
// again to compare checksums, so saving must come before that check. The other two modes are
// independent of it and write the about box's images, or the PDF, texts and licence file. Failures
// are printed or gathered in a flag that becomes the exit status.
bool ensureFolderOf(const QString &path) {
  // An existing folder counts as success, so no caller has to test for it first.
  return QDir().mkpath(QFileInfo(path).absolutePath());
}

/// One row of the icon list.
struct IconRow {
  QString name;
  QString bundle; // "icons" or "profile-page-icons"
  // Kept when the row names no size.
  QSize size{16, 16};
  // Set by the word "large" in the row; it adds a picture of double size next to the small one.
  bool large = false;
  int line = 0;
};

// Good rows are appended even when others fail, and the result is false if one did. The caller
// must therefore look at the result before it uses the rows. Blank lines and lines starting with #
// are skipped but still counted, so reported line numbers match the file.
bool readIconList(const QString &path, std::vector<IconRow> &rows) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "zi_resource_painter: cannot read %s\n", qPrintable(path));
    return false;
  }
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
    // A row with a name alone gets an empty bundle here and is refused below.
    row.bundle = fields.value(1);
    // Each further field is a size such as 24x24 or the word "large", in either order. Anything
    // else clears the bundle so that the row is reported as malformed.
    for (int index = 2; index < fields.size(); ++index) {
      const QRegularExpressionMatch size = kSize.match(fields[index]);
      if (size.hasMatch())
        row.size = QSize(size.captured(1).toInt(), size.captured(2).toInt());
      else if (fields[index] == QLatin1String("large"))
        row.large = true;
      else
        row.bundle.clear(); // reported below
    }
    // Besides the name and bundle, this refuses a size with a zero side, such as "16x0", for which
    // no image could be made.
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

/// The row's picture: from the theme for the standard commands, else the program's own drawing.
QImage paintIcon(const QString &iconRoot, const QString &name, const QSize &size, QString &error) {
  // The theme is asked first, so a name it covers never reaches the program's own drawings. A
  // theme picture that fails to render is not replaced by a drawing.
  if (isThemeIcon(name))
    return renderThemeIcon(iconRoot, name, size, error);
  QImage image = drawOwnIcon(name, size);
  // A null image is how a failure reaches saveIcon, which then prints this text.
  if (image.isNull())
    error = QStringLiteral("icon %1 has neither a theme picture nor a drawing").arg(name);
  return image;
}

/// The checksum that the program's icon-name table computes over a loaded pixmap's image.
uint32_t loadedChecksum(const QString &path) {
  QImage image(path);
  // Equal pictures in different formats have different bytes, so the format is fixed before
  // summing: premultiplied with an alpha channel, RGB32 without.
  image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  return blockChecksum(image.constBits(), static_cast<uint64_t>(image.sizeInBytes()));
}

// The entries are relative to the folder of the list, which is the output folder itself. A name
// like icons/small/Open.png is thus both the file rcc reads and the resource's path.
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

/// Paints and saves one density of a row; reports what failed.
bool saveIcon(const QString &out, const QString &relative, const QString &iconRoot, const IconRow &row, int scale) {
  QString error;
  // The scaled size goes to the painter, so the large picture is painted anew at 32x32 for a 16x16
  // row, not enlarged from the small one.
  const QImage image = paintIcon(iconRoot, row.name, row.size * scale, error);
  if (image.isNull()) {
    std::fprintf(stderr, "zi_resource_painter: %s\n", qPrintable(error));
    return false;
  }
  const QString path = out + QLatin1Char('/') + relative;
  // The folder has to exist before the save, since QImage::save does not create it.
  if (!ensureFolderOf(path) || !image.save(path, "PNG")) {
    std::fprintf(stderr, "zi_resource_painter: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

bool drawIconSet(const QString &out, const QString &listPath, const QString &iconRoot,
                 const QStringList &applicationIcons) {
  std::vector<IconRow> rows;
  // One malformed row ends the whole set before a listed icon is painted, and no resource list is
  // written.
  if (!readIconList(listPath, rows))
    return false;
  QStringList icons, profilePageIcons;
  QHash<uint32_t, QString> smallChecksums;
  bool ok = true;
  // Loads the saved file instead of using the painted image, so the checksum covers what a reader
  // of the PNG gets.
  const auto noteSmall = [&](const QString &relative) {
    const uint32_t key = loadedChecksum(out + QLatin1Char('/') + relative);
    // A checksum can stand for only one name, so a second picture with the same pixels fails the
    // run. The loop still goes on to find further clashes.
    if (smallChecksums.contains(key)) {
      std::fprintf(stderr, "zi_resource_painter: %s and %s have the same pixel checksum\n",
                   qPrintable(smallChecksums.value(key)), qPrintable(relative));
      ok = false;
    }
    smallChecksums.insert(key, relative);
  };
  // The application icons take part in the comparison but are not added to either list written
  // here.
  for (const QString &relative : applicationIcons)
    noteSmall(relative);
  for (const IconRow &row : rows) {
    // Only two bundle names pass the reader, so everything but "icons" belongs to the profile
    // page.
    QStringList &bundle = row.bundle == QLatin1String("icons") ? icons : profilePageIcons;
    const QString small = QStringLiteral("icons/small/") + row.name;
    // On failure the row is dropped from the resource list, which keeps rcc from looking for a
    // small picture that was not saved.
    if (!saveIcon(out, small, iconRoot, row, 1)) {
      ok = false;
      continue;
    }
    bundle << small;
    noteSmall(small);
    if (row.large) {
      const QString large = QStringLiteral("icons/large/") + row.name;
      // saveIcon comes before the flag so that it runs even after an earlier failure.
      ok = saveIcon(out, large, iconRoot, row, 2) && ok;
      bundle << large;
    }
  }
  // Both lists are written even if some icons failed; they then name fewer files and the result
  // stays false.
  ok = writeQrc(out + QStringLiteral("/icons.qrc"), icons) && ok;
  ok = writeQrc(out + QStringLiteral("/profile_page_icons.qrc"), profilePageIcons) && ok;
  return ok;
}

bool saveImage(const QImage &image, const QString &path) {
  return ensureFolderOf(path) && image.save(path, "PNG");
}

/// The application icons at their six sizes; their resource names, relative to `out`.
QStringList drawApplicationIcons(const QString &out, bool &ok) {
  // The names are collected whether or not a save worked. Failure shows only in the caller's flag,
  // which is cleared here but never set to true.
  QStringList names;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    // Zero-padded to three digits, so 48 becomes "icons/small/048x048.png".
    const QString name = QStringLiteral("icons/small/%1x%1.png").arg(size, 3, 10, QLatin1Char('0'));
    ok = saveImage(drawApplicationIcon(size), out + QLatin1Char('/') + name) && ok;
    names << name;
  }
  return names;
}

QString readFirstLine(const QString &path) {
  QFile file(path);
  // An unreadable file gives the same empty string as an empty first line.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return QString();
  // readLine keeps the line ending, and trimmed takes it off along with outer spaces.
  return QString::fromUtf8(file.readLine()).trimmed();
}

bool writeText(const QString &path, const QString &text) {
  QFile file(path);
  if (!ensureFolderOf(path) || !file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
    return false;
  // Success means that at least one byte was accepted, so empty text gives false.
  return file.write(text.toUtf8()) > 0;
}

/// The help file, read-me and what's-new texts of the program folder, each saying in its first line that
/// it is a placeholder.
bool writeDocuments(const QString &folder, const QStringList &licenceFiles) {
  const QString pdfPath = folder + QStringLiteral("/ZoltImage.pdf");
  if (!ensureFolderOf(pdfPath))
    return false;
  {
    // Leaving the block destroys the painter and then the writer, in that order, which finishes
    // the PDF before the other documents are written.
    QPdfWriter pdf(pdfPath);
    pdf.setTitle(QStringLiteral("Zolt Image 8 Help (placeholder)"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&pdf);
    // An inactive painter means the PDF could not be opened; nothing else is written then.
    if (!painter.isActive())
      return false;
    QFont font = painter.font();
    font.setPointSize(14);
    painter.setFont(font);
    const int line = painter.fontMetrics().height();
    const QStringList lines = {
        QStringLiteral("Placeholder: the user guide of Zolt Image 8 is not written yet."),
        QString(),
        QStringLiteral("Zolt Image 8 reduces the noise of photographs inside the image editor."),
        QStringLiteral("Build or load a device noise profile, choose a filter preset, and apply."),
    };
    // Text starts two line heights from the left, with baselines at three to six line heights from
    // the top.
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
  // The icon theme's terms travel with the pictures drawn from it: its copyright record and the licence
  // texts that record names.
  QString licence = QStringLiteral("The standard-command icons of Zolt Image 8 are rendered from the Breeze icon "
                                   "theme (Debian package %1), used under the GNU Lesser General Public "
                                   "License, version 3 or later. Its copyright record and the licence texts "
                                   "follow.\n")
                        .arg(QLatin1String(kIconThemePackage));
  // The texts follow in command-line order. An unreadable one ends the function without writing
  // the licence file, though the PDF, read-me and what's-new files are already there.
  for (const QString &path : licenceFiles) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "zi_resource_painter: cannot read %s; install the package %s\n", qPrintable(path),
                   kIconThemePackage);
      return false;
    }
    // Only the file name goes into the heading, so no folder of the build machine appears in the
    // shipped text.
    licence += QStringLiteral("\n========== ") + QFileInfo(path).fileName() + QStringLiteral(" ==========\n\n") +
               QString::fromUtf8(file.readAll());
  }
  ok = writeText(folder + QStringLiteral("/IconThemeLicence.txt"), licence) && ok;
  return ok;
}

} // namespace

// Returns the exit status for wrong usage, so main can print and leave in one statement.
int usage() {
  std::fprintf(stderr, "usage: zi_resource_painter icons OUTPUT_FOLDER ICON_LIST ICON_THEME_ROOT\n"
                       "       zi_resource_painter about OUTPUT_FOLDER BUILD_LINE_FILE\n"
                       "       zi_resource_painter documents PROGRAM_FOLDER LICENCE_FILE...\n");
  return 2;
}

int main(int argc, char **argv) {
  // Each mode needs at least its name, a folder and one more argument. This makes argv[1] to
  // argv[3] valid from here on.
  if (argc < 4)
    return usage();
  // Text needs the font machinery of a GUI application; no display is needed for that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt sees only the program's name and does not interpret the mode or paths as its options. It
  // keeps a reference to this count, which must live as long as the application.
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  const QString mode = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  bool ok = true;
  // The argument count is part of the match, so a known mode with too many or too few arguments
  // ends in the usage text.
  if (mode == QLatin1String("icons") && argc == 5) {
    const QString iconRoot = QString::fromLocal8Bit(argv[4]);
    // Must run before drawIconSet, which loads these files for the checksum comparison.
    const QStringList applicationIcons = drawApplicationIcons(out, ok);
    ok = drawIconSet(out, QString::fromLocal8Bit(argv[3]), iconRoot, applicationIcons) && ok;
  } else if (mode == QLatin1String("about") && argc == 4) {
    const QString buildLine = readFirstLine(QString::fromLocal8Bit(argv[3]));
    ok = saveImage(drawAboutLogo(buildLine), out + QStringLiteral("/ProductImages/Logo.png"));
    // The level is the green channel of the flat tile. The second tile's 96 equals the green at
    // the lower end of the logo's gradient.
    ok = saveImage(drawAboutTile(QSize(320, 32), 112), out + QStringLiteral("/ProductImages/LogoBottom1.png")) && ok;
    ok = saveImage(drawAboutTile(QSize(320, 32), 96), out + QStringLiteral("/ProductImages/LogoBottom2.png")) && ok;
  } else if (mode == QLatin1String("documents")) {
    QStringList licences;
    // The count check above guarantees at least one licence file here. In this mode the folder in
    // argv[2] is the program folder.
    for (int index = 3; index < argc; ++index)
      licences << QString::fromLocal8Bit(argv[index]);
    ok = writeDocuments(out, licences);
  } else {
    return usage();
  }
  return ok ? 0 : 1;
}
