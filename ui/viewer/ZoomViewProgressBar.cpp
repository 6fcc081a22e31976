// The thin progress bar drawn over a view's image, with a short hide delay at 100 %.
#include "ui/viewer/ZoomViewProgressBar.h"

#include <QBrush>
#include <QGraphicsRectItem>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

bool fuzzyEqual(double a, double b) {
  return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

} // namespace

ZoomViewProgressBar::ZoomViewProgressBar(QGraphicsItem *parentItem, QObject *watched)
    : fillItem(new QGraphicsRectItem(parentItem)), frameItem(new QGraphicsRectItem(parentItem)),
      m_placed(parentItem != nullptr) {
  // A coarse timer may fire a few per cent early; the full bar is to be seen for the whole delay.
  hideDelayTimer.setTimerType(Qt::PreciseTimer);
  connect(&hideDelayTimer, &QTimer::timeout, this, &ZoomViewProgressBar::onHideDelayTimerTick);
  if (watched != nullptr)
    connect(watched, &QObject::destroyed, this, &ZoomViewProgressBar::onParentWidgetDestroyed);
}

ZoomViewProgressBar::~ZoomViewProgressBar() {
  hideDelayTimer.stop();
  // Items once placed under a parent item are the scene's; only free ones are ours.
  if (!m_placed) {
    delete fillItem;
    delete frameItem;
  }
}

void ZoomViewProgressBar::placeItems() {
  const double z = zoom > 0.0 ? zoom : 1.0;
  if (frameItem != nullptr)
    frameItem->setRect(geometry.x(), geometry.y(), geometry.width(), 8.0 / z);
  if (fillItem != nullptr)
    fillItem->setRect(geometry.x() + 1.0 / z, geometry.y() + 1.0 / z, (geometry.width() - 2.0 / z) * value / 100.0,
                      6.0 / z);
}

void ZoomViewProgressBar::setGeometry(const QRectF &rect, double newZoom) {
  if (fuzzyEqual(rect.x(), geometry.x()) && fuzzyEqual(rect.y(), geometry.y()) &&
      fuzzyEqual(rect.width(), geometry.width()) && fuzzyEqual(rect.height(), geometry.height()) && newZoom == zoom)
    return;
  geometry = rect;
  zoom = newZoom;
  placeItems();
}

void ZoomViewProgressBar::setValue(double percent) {
  if (percent == value)
    return;
  value = percent;
  placeItems();
}

void ZoomViewProgressBar::setColors(const QColor &frameColor, const QColor &fillColor) {
  if (frameItem != nullptr) {
    frameItem->setBrush(QBrush(frameColor));
    frameItem->setPen(Qt::NoPen);
  }
  if (fillItem != nullptr) {
    fillItem->setBrush(QBrush(fillColor));
    fillItem->setPen(Qt::NoPen);
  }
}

void ZoomViewProgressBar::setVisible(bool visible) {
  if (!visible && fillItem != nullptr && fillItem->isVisible() && value == 100.0) {
    hideDelayTimer.start(kHideDelayMs);
    return;
  }
  hideDelayTimer.stop();
  for (QGraphicsRectItem *item : {fillItem, frameItem})
    if (item != nullptr)
      item->setVisible(visible);
}

void ZoomViewProgressBar::setZValue(double z) {
  if (frameItem != nullptr)
    frameItem->setZValue(z);
  if (fillItem != nullptr)
    fillItem->setZValue(z + 1);
}

void ZoomViewProgressBar::setParentItem(QGraphicsItem *parent) {
  m_placed = m_placed || parent != nullptr;
  for (QGraphicsRectItem *item : {fillItem, frameItem})
    if (item != nullptr)
      item->setParentItem(parent);
}

void ZoomViewProgressBar::onHideDelayTimerTick() {
  hideDelayTimer.stop();
  if (value == 100.0)
    for (QGraphicsRectItem *item : {fillItem, frameItem})
      if (item != nullptr)
        item->setVisible(false);
}

void ZoomViewProgressBar::onParentWidgetDestroyed() {
  hideDelayTimer.stop();
  disconnect(&hideDelayTimer, &QTimer::timeout, this, &ZoomViewProgressBar::onHideDelayTimerTick);
  // The view's scene has deleted the items it held by now: forget them, never touch them.
  if (m_placed) {
    fillItem = nullptr;
    frameItem = nullptr;
  }
}
