// The equalizer's setters, layout, painting and mouse handling.
#include "ui/widgets/EqualizerWidget.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

/// Nearest integer, halves up.
int rounded(double value) {
  // Floor after adding a half sends ties towards positive infinity also below zero: 2.5 gives 3
  // and -2.5 gives -2, where std::round would give -3.
  return int(std::floor(value + 0.5));
}

} // namespace

EqualizerWidget::EqualizerWidget(QWidget *parent) : QFrame(parent), DPIReady(this) {
  m_labelFont.setPixelSize(11);
  // Without tracking, move events come only while a button is held, and mousePressEvent relies on
  // the hover state that earlier moves have set.
  setMouseTracking(true);
  setFocusPolicy(Qt::WheelFocus);
}

// Stands in for QWidget::repaint within this class. It only schedules a paint, so several setters
// in a row end in one; under a lock it schedules nothing and leaves that to endUpdate().
void EqualizerWidget::repaint() {
  if (m_updateLockCount == 0)
    update();
}

void EqualizerWidget::beginUpdate() {
  // Locks nest by count. While any is held, painting stops after the frame and the press, move,
  // release and wheel handlers pass their events to QFrame.
  ++m_updateLockCount;
}

void EqualizerWidget::endUpdate() {
  // Only the outermost call schedules the paint, whether or not a setter ran in between. Calls
  // must pair up, because repaint() works only at a count of exactly zero.
  if (--m_updateLockCount == 0)
    update();
}

void EqualizerWidget::setSeriesCount(int count) {
  const int old = int(m_series.size());
  // A negative count is taken as zero. Shrinking drops series from the end, so the remaining
  // indices keep their meaning.
  m_series.resize(size_t(std::max(count, 0)));
  // Runs only when the count grows. A new series starts flat at the minimum, with its spline still
  // marked for fitting.
  for (int s = old; s < count; ++s) {
    m_series[size_t(s)].values.assign(size_t(m_pointCount), m_minimumValue);
    m_series[size_t(s)].pointStyles.assign(size_t(m_pointCount), EqualizerPointStyle());
  }
  if (m_currentSeries >= count)
    m_currentSeries = -1;
  repaint();
}

void EqualizerWidget::setCurrentSeries(int index) {
  // -1 is a valid index and means no current series. During a drag the call is ignored, not
  // deferred.
  if (index < -1 || index == m_currentSeries || index >= int(m_series.size()) || m_dragging)
    return;
  m_currentSeries = index;
  // The wheel point was chosen for the previous series; the wheel does nothing here until the next
  // hover picks a column again.
  m_wheelPoint = -1;
  repaint();
}

void EqualizerWidget::setSeriesStyle(int seriesIndex, const EqualizerSeriesStyle &style) {
  m_series[size_t(seriesIndex)].style = style;
  repaint();
}

void EqualizerWidget::setPointCount(int count) {
  if (count < 0 || count == m_pointCount)
    return;
  m_pointCount = count;
  for (EqualizerSeries &series : m_series) {
    // Existing points keep their values; added ones start at the minimum.
    series.values.resize(size_t(count), m_minimumValue);
    series.pointStyles.resize(size_t(count));
  }
  // The column positions depend on the count. An invalid layout also makes updateLayout() refit
  // every spline, so the series need no marking here.
  m_layoutValid = false;
  repaint();
}

void EqualizerWidget::setMinimumValue(double value) {
  // Equal to the maximum would leave y(v) dividing by zero: the minimum stays below the maximum.
  if (!(value < m_maximumValue) || value == m_minimumValue)
    return;
  m_minimumValue = value;
  if (m_clampToMinimum)
    for (EqualizerSeries &series : m_series)
      for (double &v : series.values)
        if (v < value) {
          v = value;
          series.splineValid = false;
        }
  // The range decides the label texts, hence the label column's width, and the number of grid
  // levels, hence the graph's size.
  m_layoutValid = false;
  repaint();
}

void EqualizerWidget::setMaximumValue(double value) {
  // Written as a negated comparison so that NaN is refused along with values at or below the
  // minimum.
  if (!(value > m_minimumValue) || value == m_maximumValue)
    return;
  m_maximumValue = value;
  if (m_clampToMaximum)
    for (EqualizerSeries &series : m_series)
      for (double &v : series.values)
        if (v > value) {
          v = value;
          series.splineValid = false;
        }
  m_layoutValid = false;
  repaint();
}

void EqualizerWidget::setClampToMinimum(bool clamp) {
  m_clampToMinimum = clamp;
  repaint();
}

void EqualizerWidget::setClampToMaximum(bool clamp) {
  m_clampToMaximum = clamp;
  if (!clamp)
    return;
  for (EqualizerSeries &series : m_series)
    for (double &v : series.values)
      v = std::min(v, m_maximumValue);
  // Invalidating the layout is what gets the splines refitted here, since the loop does not mark
  // the series it changes.
  m_layoutValid = false;
  repaint();
}

void EqualizerWidget::setValueStep(double step) {
  if (!(step > 0.0) || step == m_valueStep)
    return;
  m_valueStep = step;
  for (EqualizerSeries &series : m_series)
    for (double &v : series.values)
      v = snapped(v);
  // The step does not enter the geometry; this makes updateLayout() refit all splines to the
  // re-snapped values.
  m_layoutValid = false;
  repaint();
}

void EqualizerWidget::setValue(int seriesIndex, int index, double value) {
  EqualizerSeries &series = m_series[size_t(seriesIndex)];
  series.values[size_t(index)] = snapped(value);
  // Only this series is refitted at the next paint or hover; the columns stay where they are.
  series.splineValid = false;
  repaint();
}

void EqualizerWidget::setPointStyle(int seriesIndex, int index, const EqualizerPointStyle &style) {
  m_series[size_t(seriesIndex)].pointStyles[size_t(index)] = style;
  repaint();
}

void EqualizerWidget::setAppearance(const EqualizerAppearance &appearance) {
  m_appearance = appearance;
  m_layoutValid = false;
  repaint();
}

double EqualizerWidget::snapped(double value) const {
  // Counts whole steps from the minimum, not from zero. With minimum -12, step 0.5 and value 3.3:
  // 15.3 / 0.5 + 0.5 = 31.1, floored to 31, which gives -12 + 15.5 = 3.5.
  const double k = std::floor((value - m_minimumValue) / m_valueStep + 0.5);
  double v = m_minimumValue + k * m_valueStep;
  if (m_clampToMinimum)
    v = std::max(v, m_minimumValue);
  // Clamping has to follow the snapping, which can overshoot. With range 0 to 10 and step 4, the
  // value 10 snaps to 12 and comes back to 10, so the maximum may be a value off the grid.
  if (m_clampToMaximum)
    v = std::min(v, m_maximumValue);
  return v;
}

// Unlike snapped(), this ignores the clamp flags. It keeps point squares on the graph and limits
// drags and wheel steps even when a series may hold values outside the range.
double EqualizerWidget::heldInRange(double value) const {
  return std::min(std::max(value, m_minimumValue), m_maximumValue);
}

// The spline must already be fitted to the current values: paintEvent and updateHover call
// updateLayout() before anything gets here.
double EqualizerWidget::splineAt(const EqualizerSeries &series, double x) const {
  // The spline needs two points; a single point draws as a level line.
  return m_pointCount == 1 ? series.values[0] : series.spline->evaluate(x);
}

// Depends on m_labelColumnWidth, so the result is current only once updateLayout() has measured
// the labels.
QRect EqualizerWidget::graphRect() const {
  const QRect c = contentsRect();
  const EqualizerAppearance &a = m_appearance;
  const int left = c.left() + a.marginLeft;
  const int top = c.top() + a.marginTop;
  // QRect's right() is the last pixel inside, hence the + 1 to reach the outer edge.
  const int availableWidth = (c.right() + 1 - a.marginRight) - left - m_labelColumnWidth - 2 * a.innerSpacing;
  const int availableHeight = (c.bottom() - a.marginBottom - 1) - top - 2 * a.innerSpacing - kBandHeight;
  int width = availableWidth;
  int height = availableHeight;
  // With a grid the cells are made square, so the graph may be smaller than the space available.
  // For 11 points, 11 levels and 300 x 110 pixels, the cell is min(300 / 10, 110 / 10) = 11 and
  // the graph 110 x 110.
  if (m_pointCount > 1 && a.gridStep > 0.0) {
    const int levels = int((m_maximumValue - m_minimumValue) / a.gridStep + 1.0);
    if (levels > 1) {
      // Both divisors are at least 1 through the two checks above. Integer division gives a cell
      // of 0 when there is less than a pixel per cell; hasDrawnGraph() then reports false.
      const int cell = std::min(availableWidth / (m_pointCount - 1), availableHeight / (levels - 1));
      width = cell * (m_pointCount - 1);
      height = cell * (levels - 1);
    }
  }
  return QRect(left + m_labelColumnWidth + a.innerSpacing, top + a.innerSpacing, width, height);
}

double EqualizerWidget::valueToY(double value) const {
  const QRect g = graphRect();
  const double bottom = g.bottom() + 1;
  // The minimum lies on the edge just below the graph and the maximum on its top row. With top 10,
  // bottom 110 and range 0 to 100, the value 25 gives 110 - 100 * 25 / 100 = 85. Values outside
  // the range land outside the graph.
  return bottom - (bottom - g.top()) * (value - m_minimumValue) / (m_maximumValue - m_minimumValue);
}

QString EqualizerWidget::valueLabelText(double value) const {
  // Six significant digits at most, without trailing zeros. A negative number brings its own sign;
  // zero is shown as "+0".
  const QString number = QString::number(value, 'g', 6);
  return m_appearance.labelFormat.arg(value >= 0.0 ? QStringLiteral("+") + number : number);
}

// Refreshes what painting and hovering share, in order: label column width, graph rectangle,
// column positions, splines. With a valid layout only the series marked as changed are refitted.
void EqualizerWidget::updateLayout() {
  const bool wasInvalid = !m_layoutValid;
  if (wasInvalid) {
    m_labelColumnWidth = 0;
    if (m_appearance.labelStep > 0.0) {
      const QFontMetrics metrics(m_labelFont);
      for (int k = 0;; ++k) {
        // Multiplying by k instead of adding the step up keeps rounding errors from accumulating
        // over the levels. paintLabels() walks the same values, so each text it draws has been
        // measured here.
        const double v = m_minimumValue + k * m_appearance.labelStep;
        if (v > m_maximumValue)
          break;
        m_labelColumnWidth = std::max(m_labelColumnWidth, metrics.horizontalAdvance(valueLabelText(v)));
      }
    }
    // Has to come after the measuring loop, because the rectangle starts to the right of the label
    // column.
    const QRect g = graphRect();
    m_pointX.assign(size_t(m_pointCount), 0.0);
    // The first column lies on the left edge and the last on right() + 1. For left 40, width 110
    // and 11 points that is 40, 51, up to 150. A single point sits in the middle, which also
    // avoids dividing by zero.
    for (int i = 0; i < m_pointCount; ++i)
      m_pointX[size_t(i)] = m_pointCount == 1 ? (g.left() + g.right()) / 2
                                              : g.left() + i * double(g.right() + 1 - g.left()) / (m_pointCount - 1);
    m_layoutValid = true;
  }
  for (EqualizerSeries &series : m_series) {
    // New column positions make every fit stale, even for a series whose values did not change.
    if (series.splineValid && !wasInvalid)
      continue;
    series.spline->setPoints(m_pointX.data(), series.values.data(), m_pointCount);
    series.splineValid = true;
  }
}

bool EqualizerWidget::hasDrawnGraph() const {
  if (m_series.empty() || m_pointCount == 0)
    return false;
  const QRect graph = graphRect();
  return graph.width() >= 1 && graph.height() >= 1;
}

void EqualizerWidget::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);
  if (m_updateLockCount > 0 || m_series.empty() || m_pointCount == 0)
    return;
  // Must precede hasDrawnGraph() and graphRect(), which use the label column width measured here.
  updateLayout();
  if (!hasDrawnGraph())
    return;
  const QRect graph = graphRect();
  QPainter painter(this);
  if (m_appearance.gridStep > 0.0)
    paintGrid(painter, graph);
  if (m_appearance.labelStep > 0.0)
    paintLabels(painter);
  // Two passes put the highlighted series on top. Within a pass later series cover earlier ones,
  // the order updateHover() follows backwards.
  for (bool emphasised : {false, true})
    for (const EqualizerSeries &series : m_series)
      if (series.style.visible && series.style.highlighted == emphasised)
        paintCurve(painter, graph, series);
  if (m_dragging)
    paintDragLabel(painter);
  paintBand(painter, graph);
}

void EqualizerWidget::paintGrid(QPainter &painter, const QRect &graph) {
  painter.setPen(QPen(m_appearance.gridColor, 1, Qt::DotLine, Qt::FlatCap));
  for (double x : m_pointX)
    painter.drawLine(rounded(x), graph.top(), rounded(x), graph.bottom() + 1);
  for (int k = 0;; ++k) {
    const double v = m_minimumValue + k * m_appearance.gridStep;
    if (v > m_maximumValue)
      break;
    const int y = rounded(valueToY(v));
    painter.drawLine(graph.left(), y, graph.right() + 2, y);
  }
  const double reference = m_appearance.referenceValue;
  // A reference outside the range draws no line; with the defaults, -1 against a minimum of 0,
  // there is none.
  if (m_minimumValue <= reference && reference <= m_maximumValue) {
    painter.setPen(QPen(m_appearance.referenceLineColor, 1, Qt::SolidLine, Qt::FlatCap));
    const int y = rounded(valueToY(reference));
    painter.drawLine(graph.left(), y, graph.right() + 1, y);
  }
}

void EqualizerWidget::paintLabels(QPainter &painter) {
  const QFontMetrics metrics(m_labelFont);
  painter.setFont(m_labelFont);
  painter.setPen(m_appearance.labelColor);
  // Labels are right-aligned to the end of the column.
  const int end = contentsRect().left() + m_appearance.marginLeft + m_labelColumnWidth;
  for (int k = 0;; ++k) {
    const double v = m_minimumValue + k * m_appearance.labelStep;
    if (v > m_maximumValue)
      break;
    const QString text = valueLabelText(v);
    // Places the text's top half a line above the level, then goes down by the ascent to the
    // baseline, so the label is centred on its grid line.
    const int baseline = metrics.ascent() + rounded(valueToY(v)) - metrics.height() / 2;
    painter.drawText(end - metrics.horizontalAdvance(text), baseline, text);
  }
}

// Samples the spline once per pixel column and joins the samples. The pair i and next tracks the
// segment that x is in, to decide how far the curve may leave the graph.
void EqualizerWidget::paintCurve(QPainter &painter, const QRect &graph, const EqualizerSeries &series) {
  const bool emphasised = series.style.highlighted;
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(emphasised ? series.style.primaryCurveColor : series.style.secondaryCurveColor,
                      emphasised ? 2 : 1, Qt::SolidLine, Qt::FlatCap));
  const auto inRange = [this](double v) { return m_minimumValue <= v && v <= m_maximumValue; };
  QPolygonF line;
  int i = 0;
  int next = m_pointCount > 1 ? 1 : 0;
  for (int x = graph.left(); x <= graph.right(); ++x) {
    double y = valueToY(splineAt(series, x));
    // A spline can overshoot between its points. If both ends of the segment are in range, the
    // curve is held inside the graph; otherwise it is cut only on the sides whose clamp flag is
    // set, so values beyond an unclamped side stay visible as such.
    if (inRange(series.values[size_t(i)]) && inRange(series.values[size_t(next)])) {
      y = std::min(std::max(y, double(graph.top())), double(graph.bottom() + 1));
    } else {
      if (m_clampToMinimum)
        y = std::min(y, double(graph.bottom() + 1));
      if (m_clampToMaximum)
        y = std::max(y, double(graph.top()));
    }
    line << QPointF(x, y);
    // Moves to the next segment once x reaches its right end. At the last point both indices stay
    // on it, and with a single point they never leave 0.
    if (m_pointX[size_t(next)] <= x && i < m_pointCount - 1) {
      ++i;
      next = std::min(next + 1, m_pointCount - 1);
    }
  }
  painter.drawPolyline(line);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Only highlighted series show squares, matching updateHover(), which offers only their points
  // for dragging.
  if (!emphasised)
    return;
  for (int p = 0; p < m_pointCount; ++p) {
    const EqualizerPointStyle &style = series.pointStyles[size_t(p)];
    const int s = style.mark;
    // A value outside the range gets its square on the graph's edge, where updateHover() looks for
    // it too.
    const QRect square(rounded(m_pointX[size_t(p)] - s), rounded(valueToY(heldInRange(series.values[size_t(p)]))) - s,
                       2 * s, 2 * s);
    painter.fillRect(square, style.fillColor);
    painter.setPen(QPen(style.outlineColor, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(square.adjusted(0, 0, -1, -1)); // the outline stays inside the square
  }
}

void EqualizerWidget::paintDragLabel(QPainter &painter) {
  if (m_hoverSeries < 0 || m_hoverPoint < 0)
    return;
  const QRect c = contentsRect();
  const double value = m_series[size_t(m_hoverSeries)].values[size_t(m_hoverPoint)];
  const QString text = valueLabelText(value);
  const QFontMetrics metrics(m_labelFont);
  const int width = metrics.horizontalAdvance(text);
  // Centred on the point's column, but shifted left where the text would run past the right
  // margin.
  const int x = std::min(int(m_pointX[size_t(m_hoverPoint)] - width / 2), c.right() - m_appearance.marginRight - width);
  const int y = rounded(valueToY(heldInRange(value)));
  int top = y - 8 - metrics.height(); // clear of the point's square
  // Too little room above the point: the text goes below it instead.
  if (top < c.top() + m_appearance.marginTop)
    top = y + 10;
  const int baseline = top + metrics.ascent();
  painter.setFont(m_labelFont);
  painter.setPen(m_appearance.valueHaloColor);
  // The halo is the same text drawn one pixel off in four directions; it must come first so that
  // the real text covers its middle.
  for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
    painter.drawText(x + offset.x(), baseline + offset.y(), text);
  painter.setPen(m_appearance.valueTextColor);
  painter.drawText(x, baseline, text);
}

void EqualizerWidget::paintBand(QPainter &painter, const QRect &graph) {
  painter.setRenderHint(QPainter::Antialiasing, false);
  const int bottom = contentsRect().bottom() - m_appearance.marginBottom;
  // Both corners are inclusive: with bottom 200 the rows are 194 to 199, which is kBandHeight
  // pixels.
  const QRect band(QPoint(graph.left(), bottom - kBandHeight), QPoint(graph.right() + 1, bottom - 1));
  const bool current = m_currentSeries >= 0;
  QLinearGradient gradient(0, 0, graph.width() + 1, 0);
  gradient.setColorAt(0,
                      current ? m_series[size_t(m_currentSeries)].style.stripStartColor : m_appearance.stripStartColor);
  gradient.setColorAt(1, current ? m_series[size_t(m_currentSeries)].style.stripEndColor : m_appearance.stripEndColor);
  painter.fillRect(band, gradient);
  painter.setPen(QPen(m_appearance.gridColor, 1));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel outline drawn by drawRect reaches one pixel beyond the rectangle's size, so this
  // shift puts it just outside the fill on all four sides.
  painter.drawRect(band.adjusted(-1, -1, 0, 0));
}

// Finds what the pointer is over and stores it for the press, drag and wheel handlers. Points win
// over curves, and the wheel point is found separately.
void EqualizerWidget::updateHover(const QPoint &position) {
  updateLayout();
  if (!hasDrawnGraph()) {
    // Where painting draws nothing there is nothing to point at (and a zero-wide graph has no curve); a
    // drag under way keeps its point for its closing report.
    m_wheelPoint = -1;
    if (!m_dragging)
      m_hoverSeries = m_hoverPoint = -1;
    const Qt::CursorShape shape = m_dragging ? Qt::CrossCursor : Qt::ArrowCursor;
    if (QWidget::cursor().shape() != shape)
      setCursor(shape);
    return;
  }
  // During a drag the hover indices name the point being dragged, so they must not follow the
  // pointer.
  if (!m_dragging) {
    const QRect graph = graphRect();
    m_hoverSeries = m_hoverPoint = -1;
    int best = -1;
    // Goes from the topmost series down and replaces a hit only by a strictly nearer one, so of
    // equally near points in different series the one drawn on top wins. Squared distances are
    // enough for comparing.
    for (int s = int(m_series.size()) - 1; s >= 0; --s) {
      const EqualizerSeries &series = m_series[size_t(s)];
      if (!series.style.visible || !series.style.highlighted)
        continue;
      for (int p = 0; p < m_pointCount; ++p) {
        const int px = rounded(m_pointX[size_t(p)]);
        const int py = rounded(valueToY(heldInRange(series.values[size_t(p)])));
        // The hit area is fixed at 12 x 12 pixels, from px - 6 to px + 5, whatever the point's
        // mark, and is cut to the widget.
        const QRect square =
            QRect(px - kPointHitHalfSize, py - kPointHitHalfSize, 2 * kPointHitHalfSize, 2 * kPointHitHalfSize) &
            rect();
        if (!square.contains(position))
          continue;
        const int dx = position.x() - px;
        const int dy = position.y() - py;
        const int distance = dx * dx + dy * dy;
        if (best < 0 || distance < best) {
          best = distance;
          m_hoverSeries = s;
          m_hoverPoint = p;
        }
      }
    }
    // Curves are tried only when no point was hit, and only across the graph's width, where the
    // columns span the spline.
    if (m_hoverSeries < 0 && graph.left() <= position.x() && position.x() <= graph.right() + 1) {
      int bestDistance = kCurveHitDistance + 1;
      // Highlighted curves go first. Another curve takes over only if it is strictly nearer, so a
      // tie stays with the one drawn on top.
      for (bool emphasised : {true, false})
        for (int s = int(m_series.size()) - 1; s >= 0; --s) {
          const EqualizerSeries &series = m_series[size_t(s)];
          if (!series.style.visible || series.style.highlighted != emphasised)
            continue;
          const int distance = std::abs(position.y() - rounded(valueToY(splineAt(series, position.x()))));
          if (distance <= kCurveHitDistance && distance < bestDistance) {
            bestDistance = distance;
            m_hoverSeries = s;
          }
        }
    }
    // The wheel does not need the pointer on a point: a column of the current series is enough,
    // and that series need not be highlighted.
    m_wheelPoint = -1;
    if (m_currentSeries >= 0 && m_series[size_t(m_currentSeries)].style.visible)
      for (int p = 0; p < m_pointCount; ++p) {
        const QRect column = QRect(rounded(m_pointX[size_t(p)]) - kPointHitHalfSize, graph.top(), 2 * kPointHitHalfSize,
                                   graph.bottom()) &
                             rect();
        if (column.contains(position)) {
          m_wheelPoint = p;
          break;
        }
      }
  }
  const Qt::CursorShape shape = m_dragging || m_hoverPoint >= 0 ? Qt::CrossCursor
                                : m_hoverSeries >= 0            ? Qt::PointingHandCursor
                                                                : Qt::ArrowCursor;
  if (QWidget::cursor().shape() != shape)
    setCursor(shape);
}

void EqualizerWidget::mousePressEvent(QMouseEvent *event) {
  if (m_updateLockCount > 0 || event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  if (!m_dragging) {
    // Uses the hover found by the last move. Only a point starts a drag; a press elsewhere is
    // remembered as the possible start of a click.
    if (m_hoverSeries >= 0 && m_hoverPoint >= 0) {
      // Set before updateHover(), which would otherwise look for a point anew instead of keeping
      // the one pressed.
      m_dragging = true;
      updateHover(event->pos());
      update();
    } else {
      m_pressedSeries = m_hoverSeries;
    }
  }
  event->accept();
}

void EqualizerWidget::mouseMoveEvent(QMouseEvent *event) {
  if (m_updateLockCount > 0) {
    QFrame::mouseMoveEvent(event);
    return;
  }
  // hasDrawnGraph() guarantees a height of at least 1, so the division below cannot be by zero.
  if (m_dragging && hasDrawnGraph()) {
    const QRect graph = graphRect();
    const double bottom = graph.bottom() + 1;
    // The inverse of valueToY(): with top 10, bottom 110 and range 0 to 100, a pointer at y 85
    // gives 100 * 25 / 100 = 25.
    const double raw =
        m_minimumValue + (m_maximumValue - m_minimumValue) * ((bottom - event->pos().y()) / (bottom - graph.top()));
    // A drag ends at the range's limits even when the clamp flags are off, and even when the
    // pointer leaves the widget.
    const double v = heldInRange(snapped(raw));
    double &stored = m_series[size_t(m_hoverSeries)].values[size_t(m_hoverPoint)];
    if (v != stored) {
      const double old = stored;
      // Stored before the signal goes out, so a receiver that asks for value() gets the new one.
      stored = v;
      m_series[size_t(m_hoverSeries)].splineValid = false;
      emit valueChanged(m_hoverSeries, m_hoverPoint, old, v, true);
      update();
    }
  }
  // Also refits the spline changed above, through updateLayout().
  updateHover(event->pos());
}

void EqualizerWidget::mouseReleaseEvent(QMouseEvent *event) {
  if (m_updateLockCount > 0 || event->button() != Qt::LeftButton) {
    QFrame::mouseReleaseEvent(event);
    return;
  }
  if (m_dragging) {
    // Cleared before the signal, so a receiver can already call setCurrentSeries(), and before
    // updateHover(), so the hover is free to move again.
    m_dragging = false;
    const double v = m_series[size_t(m_hoverSeries)].values[size_t(m_hoverPoint)];
    // The closing report of a drag: old and new value are equal and changeInProgress is false. It
    // is sent even if the value never changed.
    emit valueChanged(m_hoverSeries, m_hoverPoint, v, v, false);
    updateHover(event->pos());
    update(); // the drag label goes
  } else {
    // A click counts when press and release are over the same series. Off every curve both are -1,
    // so receivers must expect -1 as the index.
    if (m_hoverSeries == m_pressedSeries)
      emit seriesGraphClicked(m_hoverSeries);
    m_pressedSeries = -1;
  }
  event->accept();
}

void EqualizerWidget::wheelEvent(QWheelEvent *event) {
  // With nothing to step, the base class gets the event, so a scrolling parent can still use it.
  if (m_updateLockCount > 0 || m_currentSeries < 0 || m_wheelPoint < 0) {
    QFrame::wheelEvent(event);
    return;
  }
  EqualizerSeries &series = m_series[size_t(m_currentSeries)];
  double &stored = series.values[size_t(m_wheelPoint)];
  // Only the direction counts: one event moves the value by one step, however large its delta.
  const double step = event->angleDelta().y() >= 0 ? m_valueStep : -m_valueStep;
  const double v = heldInRange(snapped(stored + step));
  if (v != stored) {
    const double old = stored;
    stored = v;
    series.splineValid = false;
    update();
    // Each wheel step is a finished change, hence false for changeInProgress. At a limit the value
    // stays equal and no signal is sent, yet the event is accepted below.
    emit valueChanged(m_currentSeries, m_wheelPoint, old, v, false);
  }
  // The point and curve may have moved under a resting pointer, so the hover is looked up again.
  updateHover(event->position().toPoint());
  event->accept();
}

void EqualizerWidget::resizeEvent(QResizeEvent *event) {
  QFrame::resizeEvent(event);
  // Column positions follow the widget's size; they and the splines are rebuilt at the next paint
  // or hover.
  m_layoutValid = false;
  update();
}
