// The compiled-in icon set: every listed row in its bundle at its sizes, real and distinct pictures, the
// contact sheet of them all, the application icons and about pictures, the build check.
#include "tests/support/HangGuard.h"
#include "ui/widgets/PixmapNameResolver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Reads the icon list into rows and holds the compiled-in pictures against them: present, of the
// right size, drawn and distinct. A row without a size field means 16 by 16, and the large flag
// means that a second picture of twice the size exists. The same rows lay out a contact sheet, in
// one pass that places the cells and one that paints them. The remaining tests start the icon
// check, the resource painter and a CMake script as child processes and judge them by exit code
// and by the text they write.
struct Row {
  QString name;
  QSize size{16, 16};
  bool large = false;
};

// Splits each line at white space. The first field is the name, the second is skipped, and the
// others may come in any order: "A.png b large 24x16" gives a size of 24 by 16 with the large flag
// set. Fields of another form are ignored.
std::vector<Row> listedRows() {
  std::vector<Row> rows;
  QFile file(QString::fromUtf8(ZI_ICON_LIST));
  // An ASSERT can't be used here, because it returns without a value and this function has to
  // return the rows.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QTextStream in(&file);
  const QRegularExpression size(QStringLiteral("^(\\d+)x(\\d+)$"));
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#'))
      continue;
    const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
    Row row;
    row.name = fields[0];
    // For a line with fewer than three fields mid(2) is empty, so the row keeps its defaults.
    for (const QString &field : fields.mid(2)) {
      const QRegularExpressionMatch match = size.match(field);
      if (match.hasMatch())
        row.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
      row.large = row.large || field == "large";
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(IconSet, EveryRowExistsAtItsSizesAndNoTwoSmallPicturesShareAChecksum) {
  const std::vector<Row> rows = listedRows();
  // The lower limit keeps an empty or shortened list from passing merely because the loop has
  // little to check.
  ASSERT_GT(rows.size(), 120u);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    // A picture that can't be loaded is a null image of size 0 by 0, so this one comparison
    // catches missing files too.
    EXPECT_EQ(QImage(":/icons/small/" + row.name).size(), row.size);
    if (row.large)
      EXPECT_EQ(QImage(":/icons/large/" + row.name).size(), row.size * 2);
    else
      EXPECT_FALSE(QFile::exists(":/icons/large/" + row.name));
  }
  // These names are written out here, so losing one of the pictures is noticed even if its row has
  // gone from the list.
  for (const char *name : {"AutoProfile.png", "AutoProfile2.png", "ProfilePage.png", "SidePanelScrollUpLightWhite.png",
                           "GroupCollapseDark.png", "PresetResetPartialGroupDark.png", "y15.png", "y_hole_start.png"})
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/small/") + QLatin1String(name))) << name;

  QHash<uint32_t, QString> seen;
  const QDir small(QStringLiteral(":/icons/small"));
  for (const QString &entry : small.entryList(QDir::Files)) {
    if (entry.startsWith("Test")) // the test bundle's equal pair is deliberate
      continue;
    // The checksum is the key, so two files that share one fail here whatever their names are.
    const uint32_t key = PixmapNameResolver::pixelChecksum(QPixmap(small.absoluteFilePath(entry)).toImage());
    EXPECT_FALSE(seen.contains(key)) << entry.toStdString() << " and " << seen.value(key).toStdString();
    seen.insert(key, entry);
  }
}

/// The distinct colours of an image, alpha included, counted up to `limit`.
int distinctColours(const QImage &image, int limit) {
  // In this format each pixel is one 32-bit value, which is what lets the scan lines be read as
  // QRgb below.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QSet<QRgb> seen;
  // Both loops stop once the limit is reached, so the result never exceeds it, and a caller can
  // only ask whether an image has at least that many colours.
  for (int y = 0; y < argb.height() && seen.size() < limit; ++y) {
    const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
    for (int x = 0; x < argb.width() && seen.size() < limit; ++x)
      seen.insert(line[x]);
  }
  return seen.size();
}

// Four bytes a pixel leave no padding at the end of a line, so the bytes depend on the pixels
// alone. The returned array is a copy and outlives the converted image.
QByteArray pixelBytes(const QImage &image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  return QByteArray(reinterpret_cast<const char *>(argb.constBits()), static_cast<int>(argb.sizeInBytes()));
}

// A flat tile has one or two colours; a drawing has its shape's colours and their antialiased edges.
constexpr int kFewestColours = 4;

TEST(IconSet, EveryIconIsAPictureOfItsOwnAtBothDensities) {
  const std::vector<Row> rows = listedRows();
  // One table for each density, so small pictures are compared with small ones and large with
  // large.
  QHash<QByteArray, QString> seen[2];
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    // Density 0 is the small picture and 1 the large one; a row without the large flag gets a
    // single pass. Adding one to the density gives the size factor.
    for (int density = 0; density < (row.large ? 2 : 1); ++density) {
      const QString path = QLatin1String(density == 0 ? ":/icons/small/" : ":/icons/large/") + row.name;
      const QImage image(path);
      ASSERT_FALSE(image.isNull()) << path.toStdString();
      EXPECT_EQ(image.size(), row.size * (density + 1)) << path.toStdString();
      EXPECT_GE(distinctColours(image, kFewestColours), kFewestColours) << path.toStdString() << " is a flat tile";
      const QByteArray bytes = pixelBytes(image);
      EXPECT_FALSE(seen[density].contains(bytes))
          << path.toStdString() << " looks like " << seen[density].value(bytes).toStdString();
      seen[density].insert(bytes, row.name);
    }
  }
}

TEST(IconSet, TheApplicationIconsAndAboutPicturesAreDrawn) {
  for (int size : {16, 32, 48, 64, 128, 256}) {
    // The number is padded to three digits and fills both places: 16 gives 016x016.png.
    const QImage icon(QStringLiteral(":/icons/small/%1x%1.png").arg(size, 3, 10, QLatin1Char('0')));
    EXPECT_EQ(icon.size(), QSize(size, size));
    // The limit equals the number wanted, so counting stops as soon as the answer is known.
    EXPECT_GE(distinctColours(icon, 16), 16) << size;
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the mark is round: " << size;
  }
  // The logo fills the about box's picture label; the blocks' tile has no lines across it.
  const QImage logo(":/ProductImages/Logo.png");
  EXPECT_EQ(logo.size(), QSize(272, 318));
  EXPECT_GE(distinctColours(logo, 64), 64);
  for (const char *name : {":/ProductImages/LogoBottom1.png", ":/ProductImages/LogoBottom2.png"}) {
    const QImage tile(QString::fromLatin1(name));
    EXPECT_EQ(tile.size(), QSize(320, 32)) << name;
    // Tiled across a block: any difference between rows or columns would draw lines through the texts.
    for (int y = 0; y < tile.height(); ++y) {
      // Comparing with the top left pixel demands a single colour for the whole tile; the ASSERT
      // stops at the first difference instead of reporting thousands.
      for (int x = 0; x < tile.width(); ++x)
        ASSERT_EQ(tile.pixel(x, y), tile.pixel(0, 0)) << name << " at " << x << ", " << y;
    }
  }
}

/// One cell of the contact sheet: the name over the picture at both densities on both looks' backgrounds.
void paintContactCell(QPainter &painter, const QRect &cell, const Row &row) {
  // The first is the light ground and the second the dark one, indexed by look below.
  const QColor backgrounds[2] = {QColor(239, 239, 239), QColor(89, 89, 89)};
  painter.setPen(Qt::black);
  painter.drawText(cell.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, row.name);
  const QImage small(":/icons/small/" + row.name);
  const QImage large = row.large ? QImage(":/icons/large/" + row.name) : QImage();
  const int half = cell.width() / 2;
  for (int look = 0; look < 2; ++look) {
    // A cell 460 wide has halves of 230, each filled for 228 so that a gap of two stays between
    // the looks. The top 14 pixels are kept for the name.
    const QRect area(cell.left() + look * half, cell.top() + 14, half - 2, cell.height() - 16);
    painter.fillRect(area, backgrounds[look]);
    QPoint at = area.topLeft() + QPoint(3, 3);
    painter.drawImage(at, small);
    if (!large.isNull())
      painter.drawImage(at + QPoint(small.width() + 4, 0), large);
  }
}

TEST(IconSet, ContactSheetOfEveryIconInBothLooks) {
  const std::vector<Row> rows = listedRows();
  // Narrow pictures four to a line; the wide scroll strips one to a line.
  constexpr int kColumns = 4;
  constexpr int kSheetWidth = 1840;
  std::vector<std::pair<QRect, const Row *>> cells;
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (const Row &row : rows) {
    // Each look needs the small picture and one twice as wide, so three widths, and there are two
    // looks; 24 is room for the gaps. A width of 16 needs 120 and fits a column of 460; 72 needs
    // 456 and still fits, 73 needs 462 and takes the whole line.
    const int width = row.size.width() * 3 * 2 + 24 < kSheetWidth / kColumns ? kSheetWidth / kColumns : kSheetWidth;
    // Room for the doubled picture, the name and the margins: a height of 16 gives a cell of 56,
    // whose ground is 40 high and holds the 32 pixel picture.
    const int height = row.size.height() * 2 + 24;
    // Four columns fill the 1840 exactly, which is not more than the width, so the fifth cell is
    // the one that starts a new line, below the tallest cell of the last.
    if (x + width > kSheetWidth) {
      x = 0;
      y += lineHeight;
      lineHeight = 0;
    }
    // The cell points into rows, which must not change until the sheet is painted.
    cells.emplace_back(QRect(x, y, width, height), &row);
    x += width;
    lineHeight = std::max(lineHeight, height);
  }
  // The height is known only after all cells are placed, and y is still the top of the last line,
  // so that line's height is added.
  QImage sheet(kSheetWidth, y + lineHeight, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  for (const auto &cell : cells)
    paintContactCell(painter, cell.first, *cell.second);
  // The painter has to let go of the image before it is saved.
  painter.end();
  const QString path = QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/icon-contact-sheet.png");
  EXPECT_TRUE(sheet.save(path)) << path.toStdString();
}

struct CheckRun {
  int exitCode;
  QString errors;
};

// Passes the icon list and the resource file first, then the folders to search, and returns the
// exit code with what the check wrote to standard error. The wait has a time limit, so a hanging
// check fails the test instead of blocking it.
CheckRun runIconCheck(const QStringList &folders) {
  QProcess process;
  process.start(QString::fromUtf8(ZI_ICON_CHECK),
                QStringList{QString::fromUtf8(ZI_ICON_LIST), QString::fromUtf8(ZI_APPLICATION_ICONS_QRC)} + folders);
  EXPECT_TRUE(process.waitForFinished(kHangGuardMs));
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// Writes up to the terminating zero; the file is closed, and so flushed, when the function
// returns, before a child process reads it. A failed open ends this helper, not the test that
// called it.
void writeFile(const QString &path, const char *text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(IconReferenceCheck, NamesEveryReferenceWithoutARowAndPassesOnTheProject) {
  QTemporaryDir tree;
  ASSERT_TRUE(tree.isValid());
  QDir().mkpath(tree.path() + "/forms");
  // The unlisted name stands on the third line because the expected message gives file and line.
  // The listed one uses the bare name form, the other the full resource path.
  writeFile(tree.path() + "/Widget.cpp", "// uses a listed and an unlisted icon\n"
                                         "const auto a = loadIcon(\"Trash.png\");\n"
                                         "const auto b = QIcon(\":/icons/small/NoRowInSource.png\");\n");
  writeFile(tree.path() + "/forms/Panel.ui",
            "<ui>\n <iconset><normaloff>:/icons/small/NoRowInForm.png</normaloff></iconset>\n"
            " <iconset><normaloff>:/icons/large/SizeGrip.png</normaloff></iconset>\n</ui>\n");
  const CheckRun fixture = runIconCheck({tree.path()});
  EXPECT_EQ(fixture.exitCode, 1);
  EXPECT_TRUE(fixture.errors.contains(tree.path() + "/Widget.cpp:3: icon NoRowInSource.png"))
      << fixture.errors.toStdString();
  EXPECT_TRUE(fixture.errors.contains(tree.path() + "/forms/Panel.ui:2: icon NoRowInForm.png"))
      << fixture.errors.toStdString();
  EXPECT_TRUE(fixture.errors.contains("SizeGrip.png has no large row")) << fixture.errors.toStdString();
  // A listed icon must not be reported, otherwise a check that complains about everything would
  // pass too.
  EXPECT_FALSE(fixture.errors.contains("Trash.png")) << fixture.errors.toStdString();

  const QString root = QString::fromUtf8(ZI_SOURCE_DIR);
  // The same check over the project's own folders has to find nothing, so a new reference to an
  // unlisted icon makes this test fail.
  const CheckRun project = runIconCheck({root + "/ui", root + "/host", root + "/apps", root + "/resources"});
  EXPECT_EQ(project.exitCode, 0) << project.errors.toStdString();
}

TEST(IconPainter, AMissingOrUnreadableThemeFailsNamingThePackage) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  // A theme root without the themes, and one whose undo picture is not an SVG drawing.
  const QString empty = work.path() + "/empty";
  const QString damaged = work.path() + "/damaged";
  QDir().mkpath(empty);
  QDir().mkpath(damaged + "/breeze/actions/16");
  writeFile(damaged + "/breeze/actions/16/edit-undo.svg", "not a drawing");
  // Pairs each theme root with the icon that the painter's message has to name.
  const struct {
    QString root;
    const char *named;
  } cases[] = {{empty, "ExpandAll.png"}, {damaged, "Undo.png"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root.toStdString());
    QProcess painter;
    // Keeps standard output out of the text that is searched for the message.
    painter.setProcessChannelMode(QProcess::SeparateChannels);
    painter.start(QString::fromUtf8(ZI_RESOURCE_PAINTER),
                  {QStringLiteral("icons"), work.path() + "/out", QString::fromUtf8(ZI_ICON_LIST), c.root});
    // The exit code means something only once the process has ended, so the test stops here if it
    // has not.
    ASSERT_TRUE(painter.waitForFinished(120000));
    const QString errors = QString::fromUtf8(painter.readAllStandardError());
    EXPECT_EQ(painter.exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("icon %1:").arg(QLatin1String(c.named)))) << errors.toStdString();
    EXPECT_TRUE(errors.contains("install the package breeze-icon-theme")) << errors.toStdString();
  }
}

TEST(IconPainter, TheAboutBoxBuildLineNamesTheBuildNumberAndTheCommit) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString source = QString::fromUtf8(ZI_SOURCE_DIR);
  const QString line = work.path() + "/build-line.txt";
  QProcess script;
  // With -P CMake runs the script without configuring a project, and the definitions must come
  // before it to be visible in the script.
  script.start(QString::fromUtf8(ZI_CMAKE_COMMAND),
               {"-DSOURCE_DIR=" + source, "-DOUTPUT=" + line, "-P", source + "/cmake/BuildLine.cmake"});
  ASSERT_TRUE(script.waitForFinished(120000));
  ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
  QFile file(line);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  // Trimming removes the line end, so the pattern below can be anchored at both ends.
  const QString text = QString::fromUtf8(file.readAll()).trimmed();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Build 8.6.2.0"))) << text.toStdString();
  // A git checkout adds its commit and that commit's date; an exported tree has the build number alone.
  if (QFileInfo::exists(source + "/.git")) {
    // The whole line has to match: two spaces before the bracket, at least seven lower-case
    // hexadecimal digits, then year, month and day.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Build 8\\.6\\.2\\.0  \\(commit [0-9a-f]{7,}, \\d{4}-\\d\\d-\\d\\d\\)$"))
            .match(text)
            .hasMatch())
        << text.toStdString();
  }
}

} // namespace
