// The level bar.
#include "ui/widgets/HistogramWidget.h"

#include "host/core/ZoltImageOptions.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

// Paints a bar whose width shows where a value lies between two bounds, and pops up a help text on
// hover or click. setMarker() stores the bounds and value and schedules a repaint; barRect() turns
// them into the rectangle that paintEvent() draws. While the help text is empty, tool tip and
// release events go on to QWidget.
HistogramWidget::HistogramWidget(QWidget *parent) : QWidget(parent) {}

void HistogramWidget::setMarker(const QColor &color, double lowerBound, double upperBound, double value) {
  // Written so that NaN fails too.
  if (!(lowerBound <= value && value <= upperBound))
    return;
  m_barColor = color;
  m_lowerBound = lowerBound;
  m_upperBound = upperBound;
  m_value = value;
  update();
}

void HistogramWidget::setClickHelpText(const QString &text) {
  m_helpText = text;
  if (text.isEmpty())
    unsetCursor();
  else
    setCursor(Qt::WhatsThisCursor);
}

QRect HistogramWidget::barRect() const {
  const double range = m_upperBound - m_lowerBound;
  if (!(range > 0))
    return QRect();
  // Example: width 101, bounds 0 to 10 and value 2.5 give 100 * 2.5 / 10 = 25. The 1 taken off
  // leaves room for the outline, which drawRect() puts one pixel beyond the rectangle.
  const int barWidth = static_cast<int>((width() - 1) * (m_value - m_lowerBound) / range);
  return QRect(0, 0, barWidth, height() - 1);
}

void HistogramWidget::showHelpAt(const QPoint &globalPos) {
  QToolTip::showText(globalPos, m_helpText, this, rect());
}

bool HistogramWidget::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip && !m_helpText.isEmpty()) {
    showHelpAt(static_cast<QHelpEvent *>(event)->globalPos());
    return true;
  }
  return QWidget::event(event);
}

void HistogramWidget::mouseReleaseEvent(QMouseEvent *event) {
  if (m_helpText.isEmpty()) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  // A click shows the text at once, without the hover delay.
  showHelpAt(event->globalPos());
  event->accept();
}

void HistogramWidget::paintEvent(QPaintEvent * /*event*/) {
  const QRect bar = barRect();
  // A value at the lower bound still draws its outline as a line at the left edge; only a missing
  // range draws nothing.
  if (bar.isNull() && !(m_upperBound - m_lowerBound > 0))
    return;
  QPainter painter(this);
  const bool dark = globalOptions != nullptr && globalOptions->m_colorTheme == 1;
  painter.setPen(dark ? QColor(Qt::black) : QColor(96, 96, 96));
  painter.setBrush(QBrush(m_barColor, Qt::SolidPattern));
  painter.drawRect(bar);
}
