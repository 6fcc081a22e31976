// The compiled-in icon set: every listed row in its bundle at its sizes, distinct pictures, the build check.
#include "tests/support/HangGuard.h"
#include "ui/widgets/PixmapNameResolver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

struct Row {
  QString name;
  QSize size{16, 16};
  bool large = false;
};

std::vector<Row> listedRows() {
  std::vector<Row> rows;
  QFile file(QString::fromUtf8(ZI_ICON_LIST));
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
  ASSERT_GT(rows.size(), 120u);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    EXPECT_EQ(QImage(":/icons/small/" + row.name).size(), row.size);
    if (row.large)
      EXPECT_EQ(QImage(":/icons/large/" + row.name).size(), row.size * 2);
    else
      EXPECT_FALSE(QFile::exists(":/icons/large/" + row.name));
  }
  for (const char *name : {"AutoProfile.png", "AutoProfile2.png", "ProfilePage.png", "SidePanelScrollUpLightWhite.png",
                           "GroupCollapseDark.png", "PresetResetPartialGroupDark.png", "y15.png", "y_hole_start.png"})
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/small/") + QLatin1String(name))) << name;

  QHash<uint32_t, QString> seen;
  const QDir small(QStringLiteral(":/icons/small"));
  for (const QString &entry : small.entryList(QDir::Files)) {
    if (entry.startsWith("Test")) // the test bundle's equal pair is deliberate
      continue;
    const uint32_t key = PixmapNameResolver::pixelChecksum(QPixmap(small.absoluteFilePath(entry)).toImage());
    EXPECT_FALSE(seen.contains(key)) << entry.toStdString() << " and " << seen.value(key).toStdString();
    seen.insert(key, entry);
  }
}

TEST(IconSet, TheApplicationIconsAndProductImagesAreUnchanged) {
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const QImage icon(QStringLiteral(":/icons/small/%1x%1.png").arg(size, 3, 10, QLatin1Char('0')));
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_EQ(QColor(icon.pixel(size / 2, size / 2)), QColor(64, 128, 192));
  }
  EXPECT_EQ(QImage(":/ProductImages/Logo.png").size(), QSize(320, 96));
  EXPECT_EQ(QImage(":/ProductImages/LogoBottom1.png").size(), QSize(320, 32));
  EXPECT_EQ(QImage(":/ProductImages/LogoBottom2.png").size(), QSize(320, 32));
}

struct CheckRun {
  int exitCode;
  QString errors;
};

CheckRun runIconCheck(const QStringList &folders) {
  QProcess process;
  process.start(QString::fromUtf8(ZI_ICON_CHECK),
                QStringList{QString::fromUtf8(ZI_ICON_LIST), QString::fromUtf8(ZI_APPLICATION_ICONS_QRC)} + folders);
  EXPECT_TRUE(process.waitForFinished(kHangGuardMs));
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

void writeFile(const QString &path, const char *text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(IconReferenceCheck, NamesEveryReferenceWithoutARowAndPassesOnTheProject) {
  QTemporaryDir tree;
  ASSERT_TRUE(tree.isValid());
  QDir().mkpath(tree.path() + "/forms");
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
  EXPECT_FALSE(fixture.errors.contains("Trash.png")) << fixture.errors.toStdString();

  const QString root = QString::fromUtf8(ZI_SOURCE_DIR);
  const CheckRun project = runIconCheck({root + "/ui", root + "/host", root + "/apps", root + "/resources"});
  EXPECT_EQ(project.exitCode, 0) << project.errors.toStdString();
}

} // namespace
