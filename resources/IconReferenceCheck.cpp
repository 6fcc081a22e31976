// Build check: every icon file that a source or form names has a row in the icon list, and every composed
// family of the list is complete; a missing row would otherwise load as a silent null icon.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

/// Names composed in code from a stem and a look or state suffix; each member needs its own row.
struct Family {
  const char *stem;
  QStringList suffixes;
};

// Pads the level to two digits in base 10, so stem "y" asks for y00.png, y01.png and so on up to
// y15.png, then y_hole.png and y_hole_start.png: 18 rows.
QStringList levelSuffixes() {
  QStringList suffixes;
  for (int level = 0; level <= 15; ++level)
    suffixes << QStringLiteral("%1").arg(level, 2, 10, QLatin1Char('0'));
  return suffixes << QStringLiteral("_hole") << QStringLiteral("_hole_start");
}

// The source scan sees only names written out whole up to ".png", so a name joined at run time
// escapes it. A new composed family must be entered here to be checked.
const Family kFamilies[] = {
    {"SidePanelScrollUp", {"", "Light", "LightWhite", "Black"}},
    {"SidePanelScrollDown", {"", "Light", "LightWhite", "Black"}},
    {"GroupNotCollapsible", {"", "Dark"}},
    {"GroupExpand", {"", "Dark"}},
    {"GroupCollapse", {"", "Dark"}},
    {"PresetResetPartial", {"", "Dark"}},
    {"PresetResetPartialGroup", {"", "Dark"}},
    {"StartTuning", {"", "Dark"}},
    {"y", levelSuffixes()},
};

// File names with their extension. Each name in `large` is also in `small`, because a list row
// always adds to `small` and the word "large" adds to the second set as well.
struct Known {
  QSet<QString> small;
  QSet<QString> large;
};

// Adds to `known` without clearing it; false means only that the file could not be opened.
bool readRows(const QString &path, Known &known) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "zi_icon_check: cannot read %s\n", qPrintable(path));
    return false;
  }
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    // The line is trimmed and not empty, so the first field is always a real name. "A.png  x
    // large" gives three fields and puts A.png in both sets.
    const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
    known.small.insert(fields[0]);
    if (fields.contains(QStringLiteral("large")))
      known.large.insert(fields[0]);
  }
  return true;
}

/// The small icons of another bundle's resource list (the application icons).
bool readQrc(const QString &path, Known &known) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "zi_icon_check: cannot read %s\n", qPrintable(path));
    return false;
  }
  // The tag must match exactly, without attributes, and the capture drops the folder so that the
  // name compares equal to a list row.
  static const QRegularExpression kFile(QStringLiteral("<file>icons/small/([^<]+)</file>"));
  const QString text = QString::fromUtf8(file.readAll());
  for (QRegularExpressionMatchIterator it = kFile.globalMatch(text); it.hasNext();)
    known.small.insert(it.next().captured(1));
  return true;
}

int lineOf(const QString &text, int offset) {
  return text.leftRef(offset).count(QLatin1Char('\n')) + 1;
}

/// Reports every unknown reference of one file; returns their count.
int checkFile(const QString &path, const Known &known) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return 0;
  const QString text = QString::fromUtf8(file.readAll());
  static const QRegularExpression kResourcePath(QStringLiteral(":/icons/(small|large)/([A-Za-z0-9_+-]+\\.png)"));
  // The whole literal must be a file name. Colon and slash are outside the character class, so a
  // quoted ":/icons/small/A.png" is reported by the path pattern alone and not counted twice.
  static const QRegularExpression kBareName(QStringLiteral("\"([A-Za-z0-9_+-]+\\.png)\""));
  int failures = 0;
  const auto report = [&](int offset, const QString &name, const char *what) {
    std::fprintf(stderr, "%s:%d: icon %s has no %s in resources/icons.txt\n", qPrintable(path), lineOf(text, offset),
                 qPrintable(name), what);
    ++failures;
  };
  for (QRegularExpressionMatchIterator it = kResourcePath.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const bool large = match.captured(1) == QLatin1String("large");
    if (!(large ? known.large : known.small).contains(match.captured(2)))
      report(match.capturedStart(), match.captured(2), large ? "large row" : "row");
  }
  // A bare name doesn't tell which size is wanted, so it is held only to the small set.
  if (!path.endsWith(QLatin1String(".ui"))) {
    for (QRegularExpressionMatchIterator it = kBareName.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch match = it.next();
      if (!known.small.contains(match.captured(1)))
        report(match.capturedStart(), match.captured(1), "row");
    }
  }
  return failures;
}

} // namespace

// Exits with 0 when every name has its row, 1 when some lack one, and 2 for bad usage or an
// unreadable list. Missing rows don't stop the run, so one build shows them all.
int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: zi_icon_check ICON_LIST OTHER_BUNDLE.qrc FOLDER...\n");
    return 2;
  }
  Known known;
  if (!readRows(QString::fromLocal8Bit(argv[1]), known) || !readQrc(QString::fromLocal8Bit(argv[2]), known))
    return 2;
  int failures = 0;
  for (const Family &family : kFamilies) {
    for (const QString &suffix : family.suffixes) {
      const QString name = QLatin1String(family.stem) + suffix + QStringLiteral(".png");
      if (!known.small.contains(name)) {
        std::fprintf(stderr, "%s: family %s lacks the row %s\n", argv[1], family.stem, qPrintable(name));
        ++failures;
      }
    }
  }
  // Counts references, not distinct names: one missing icon used in three places adds three, and a
  // file reached through two overlapping folders is counted twice.
  for (int index = 3; index < argc; ++index) {
    QDirIterator it(QString::fromLocal8Bit(argv[index]),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
      failures += checkFile(it.next(), known);
  }
  if (failures > 0) {
    std::fprintf(stderr, "zi_icon_check: %d icon reference(s) without a row\n", failures);
    return 1;
  }
  return 0;
}
