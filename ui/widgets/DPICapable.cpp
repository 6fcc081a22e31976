// The density mix-ins, the icon and pixmap loaders and the icon re-derivation walks.
#include "ui/widgets/DPICapable.h"

#include "ui/widgets/PixmapNameResolver.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTabWidget>
#include <QWidget>

#include <cmath>

namespace {

const QString kSmallFolder = QStringLiteral(":/icons/small/");
const QString kLargeFolder = QStringLiteral(":/icons/large/");
constexpr double kDoubleRatio = 2.0;
constexpr int kReferenceDensity = 96;
constexpr int kHighDensityThreshold = 120;

QSize doubled(const QSize &size) {
  return QSize(static_cast<int>(std::lround(size.width() * 2.0)), static_cast<int>(std::lround(size.height() * 2.0)));
}

/// The icon's pixmap at `size` exactly as stored: without the application's device pixel ratio, which would
/// scale a small pixmap up on a high-density screen and so change its pixels.
QPixmap unscaledPixmap(const QIcon &icon, const QSize &size) {
  const bool highDpiPixmaps = QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
  QPixmap pixmap = icon.pixmap(size, QIcon::Normal, QIcon::Off);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, highDpiPixmaps);
  return pixmap;
}

/// The refresh walk of both variants: icons first, then a `Carrier` below the owner follows the density
/// itself (its own `updateDPI`), any other widget is walked into. Updates are held while a widget changes.
template <class Carrier> void refreshTree(QWidget *owner, QWidget *widget, bool updateGeometry) {
  widget->setUpdatesEnabled(false);
  DPICapable::refreshIcons(widget);
  Carrier *carrier = widget != owner ? dynamic_cast<Carrier *>(widget) : nullptr;
  if (carrier != nullptr) {
    carrier->updateDPI();
  } else {
    for (QObject *child : widget->children()) {
      if (auto *childWidget = qobject_cast<QWidget *>(child))
        refreshTree<Carrier>(owner, childWidget, updateGeometry);
    }
  }
  widget->setUpdatesEnabled(true);
  if (updateGeometry)
    widget->updateGeometry();
}

} // namespace

DPICapable::DPICapable(QWidget *owner) : m_owner(owner) {
  const double factor = static_cast<double>(screenDensity()) / kReferenceDensity;
  m_scaleFactorX = factor;
  m_scaleFactorY = factor;
}

DPICapable::~DPICapable() = default;

void DPICapable::updateDPI() {
  const int density = screenDensity();
  if (density <= kHighDensityThreshold || (density == m_dpiX && density == m_dpiY))
    return;
  m_scaleFactorX = static_cast<double>(density) / kReferenceDensity;
  m_scaleFactorY = m_scaleFactorX;
  refreshWidgetTree(m_owner);
  m_dpiX = density;
  m_dpiY = density;
}

QIcon DPICapable::loadIcon(const QString &name) {
  if (name.isEmpty())
    return QIcon();
  QIcon icon;
  const QPixmap small(kSmallFolder + name);
  icon.addPixmap(small, QIcon::Normal, QIcon::Off); // a null pixmap is ignored
  if (!isHighDensityScreen())
    return icon;
  QPixmap large(kLargeFolder + name);
  if (large.isNull()) {
    large = small;
  } else {
    large.setDevicePixelRatio(kDoubleRatio);
    icon.addPixmap(large, QIcon::Normal, QIcon::Off);
  }
  // A missing small file gives a 0 x 0 target: nothing is scaled.
  const QSize target = doubled(small.size());
  while (!large.isNull() && (large.width() < target.width() || large.height() < target.height())) {
    large = large.scaledToHeight(large.height() * 2, Qt::SmoothTransformation);
    large.setDevicePixelRatio(kDoubleRatio);
    icon.addPixmap(large, QIcon::Normal, QIcon::Off);
  }
  return icon;
}

QPixmap DPICapable::loadPixmap(const QString &name) {
  if (name.isEmpty())
    return QPixmap();
  const QPixmap small(kSmallFolder + name);
  if (!isHighDensityScreen())
    return small;
  QPixmap large(kLargeFolder + name);
  if (large.isNull())
    large = small;
  if (large.isNull())
    return large;
  QPixmap result = large.scaled(doubled(small.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  result.setDevicePixelRatio(kDoubleRatio);
  return result;
}

QCursor DPICapable::cursor(Qt::CursorShape shape) {
  return QCursor(shape);
}

void DPICapable::refreshIcons(QObject *widget) {
  QIcon icon;
  if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
    if (reloadIcon(button->icon(), icon))
      button->setIcon(icon);
  } else if (auto *tabs = qobject_cast<QTabWidget *>(widget)) {
    for (int index = 0; index < tabs->count(); ++index) {
      if (reloadIcon(tabs->tabIcon(index), icon))
        tabs->setTabIcon(index, icon);
    }
  }
}

bool DPICapable::reloadIcon(const QIcon &icon, QIcon &result) {
  const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
  if (sizes.isEmpty())
    return false;
  const QString name = pixmapNameResolver()->fileNameOf(unscaledPixmap(icon, sizes.first()));
  if (name.isEmpty())
    return false;
  result = loadIcon(name);
  return true;
}

void DPICapable::refreshWidgetTree(QWidget *widget) {
  refreshTree<DPICapable>(m_owner, widget, true);
}

void DPIReady::updateDPI() {
  const int density = screenDensity();
  if (density == m_dpiX && density == m_dpiY)
    return;
  m_dpiX = density;
  m_dpiY = density;
  if (density > kHighDensityThreshold)
    refreshWidgetTree(m_owner);
}

void DPIReady::refreshWidgetTree(QWidget *widget) {
  refreshTree<DPIReady>(m_owner, widget, false);
}
