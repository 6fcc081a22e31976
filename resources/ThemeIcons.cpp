// The theme's pictures for the standard commands, with the program's badge where two commands share one.
#include "resources/ThemeIcons.h"

#include "resources/DrawnIcons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {

/// One theme row: the list name, the theme's icon name, and a badge ("profile", "preset") or a fade
/// ("faded": a lighter copy standing for "none yet") that tells apart commands sharing a picture.
struct ThemeRow {
  const char *name;
  const char *icon;
  const char *mark;
};

const ThemeRow kThemeRows[] = {
    {"ExpandAll.png", "expand-all", ""},
    {"CollapseAll.png", "collapse-all", ""},
    {"Trash.png", "user-trash", ""},
    {"TrashDark.png", "user-trash", ""},
    {"Info.png", "dialog-information", ""},
    {"InfoWhite.png", "help-about", ""},
    {"InfoPreset.png", "help-about", "preset"},
    {"InfoPresetEmpty.png", "help-about", "faded"},
    {"ModeNormal.png", "window", ""},
    {"Mode2x2.png", "view-grid", ""},
    {"Mode1+3b.png", "view-split-top-bottom", ""},
    {"Mode1+3r.png", "view-split-left-right", ""},
    {"InputPage.png", "document-import", ""},
    {"PreviewPage.png", "view-preview", ""},
    {"OutputPage.png", "document-export", ""},
    {"ProfileOpen.png", "document-open", "profile"},
    {"ProfileSave.png", "document-save", "profile"},
    {"PresetOpen.png", "document-open", "preset"},
    {"PresetSave.png", "document-save", "preset"},
    {"ProfileOpenLong.png", "document-open", "profile"},
    {"Undo.png", "edit-undo", ""},
    {"Redo.png", "edit-redo", ""},
    {"AddVariant.png", "list-add", ""},
    {"PutSelection.png", "select-rectangular", ""},
    {"PutSelectionDark.png", "select-rectangular", ""},
    {"SaveOutputImage.png", "document-save-as", ""},
    {"AutoComplete.png", "games-solve", ""},
    {"AutoFineTune.png", "tools-wizard", ""},
    {"AutoMatch.png", "edit-find", "profile"},
    {"ManualFineTune.png", "zoom-select", ""},
};

const ThemeRow *themeRow(const QString &name) {
  for (const ThemeRow &row : kThemeRows) {
    if (name == QLatin1String(row.name))
      return &row;
  }
  return nullptr;
}

/// The 16-pixel design of the icon; the larger density scales the same drawing.
QString themeFile(const QString &themeFolder, const QString &icon) {
  for (const char *context : {"actions", "status", "places", "mimetypes", "apps", "devices"}) {
    const QString path = themeFolder + QLatin1Char('/') + QLatin1String(context) + QStringLiteral("/16/") + icon +
                         QStringLiteral(".svg");
    if (QFile::exists(path))
      return path;
  }
  return QString();
}

} // namespace

bool isThemeIcon(const QString &name) {
  return themeRow(name) != nullptr;
}

QImage renderThemeIcon(const QString &iconRoot, const QString &name, const QSize &size, QString &error) {
  const ThemeRow *row = themeRow(name);
  if (row == nullptr)
    return QImage();
  const bool dark = isDarkLookName(name);
  const QString theme = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
  const QString path = themeFile(iconRoot + QLatin1Char('/') + theme, QLatin1String(row->icon));
  QSvgRenderer renderer;
  if (path.isEmpty() || !renderer.load(path) || !renderer.isValid()) {
    error = QStringLiteral("icon %1: the picture %2 of the icon theme %3 under %4 is missing or unreadable; install "
                           "the package %5 (scripts/install-deps.sh)")
                .arg(name, QLatin1String(row->icon), theme, iconRoot, QLatin1String(kIconThemePackage));
    return QImage();
  }
  // Square pictures fill the icon; a wide one keeps the picture square on its left.
  const int side = qMin(size.width(), size.height());
  const QRectF picture((size.width() > size.height() * 3 / 2) ? 0 : (size.width() - side) / 2.0,
                       (size.height() - side) / 2.0, side, side);
  QImage glyph(size, QImage::Format_ARGB32_Premultiplied);
  glyph.fill(Qt::transparent);
  {
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, picture);
  }
  QImage image = withHalo(glyph, dark);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QString mark = QLatin1String(row->mark);
  const IconInk ink = inkFor(dark);
  if (mark == QLatin1String("faded")) {
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 90));
  } else if (!mark.isEmpty()) {
    const qreal unit = size.height() / 16.0;
    QRectF badge;
    if (size.width() > size.height() * 3 / 2)
      badge = QRectF(size.width() - 16 * unit, 0, 16 * unit, 16 * unit);
    else
      badge = QRectF(size.width() - 9.5 * unit, size.height() - 9.5 * unit, 9.5 * unit, 9.5 * unit);
    // The badge's plate covers the picture's corner so its lines do not run into it.
    drawBadge(painter, mark, badge, ink);
  }
  return image;
}
