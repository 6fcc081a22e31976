// The equalizer: several series of values over one row of points, drawn as smooth curves and edited by
// dragging points or turning the wheel; with its appearance record and its series and point styles.
#pragma once

#include "engine/foundation/Interpolators.h"
#include "ui/widgets/DPICapable.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

/// How the equalizer draws its grid, labels, band and drag label; filled by its owner.
struct EqualizerAppearance {
  QColor gridColor;
  QColor referenceLineColor;
  /// Value spacing of the horizontal grid lines; 0 or less: no grid and no reference line.
  double gridStep = 0.0;
  double referenceValue = -1.0;
  int marginLeft = 0;
  int marginTop = 0;
  int marginRight = 0;
  int marginBottom = 0;
  /// Pixels between the margins (or the label column) and the graph.
  int innerSpacing = 4;
  QColor labelColor;
  /// Value spacing of the labels; 0 or less: no labels.
  double labelStep = 0.0;
  /// "%1" stands for the number.
  QString labelFormat = QStringLiteral("%1");
  /// The band's gradient while no series is current.
  QColor stripStartColor;
  QColor stripEndColor;
  /// The value shown while dragging, and its one-pixel halo.
  QColor valueTextColor;
  QColor valueHaloColor;
};

/// The colours and flags of one series.
struct EqualizerSeriesStyle {
  /// The curve of a highlighted series (2 pixels wide).
  QColor primaryCurveColor;
  /// The curve otherwise (1 pixel).
  QColor secondaryCurveColor;
  /// The band's gradient while the series is current.
  QColor stripStartColor;
  QColor stripEndColor;
  /// Drawn over the others, with its points, which can be dragged.
  bool highlighted = true;
  bool visible = true;
};

/// One point's square: 2 x mark pixels, filled and outlined.
struct EqualizerPointStyle {
  QColor fillColor;
  QColor outlineColor;
  int mark = 3;
};

/// One series: its values, point styles and the spline through them (refitted when marked).
struct EqualizerSeries {
  bool splineValid = false;
  std::vector<double> values;
  std::vector<EqualizerPointStyle> pointStyles;
  std::unique_ptr<SplineInterpolator<double>> spline = std::make_unique<SplineInterpolator<double>>();
  EqualizerSeriesStyle style;
};

/// The equalizer control. Values lie on a grid of `valueStep` from the minimum; the minimum stays below the
/// maximum. Setters repaint unless update-locked and emit nothing; indices passed in must be valid.
/// Owned by its parent; toolkit thread only.
class EqualizerWidget : public QFrame, public DPIReady {
  Q_OBJECT
public:
  explicit EqualizerWidget(QWidget *parent = nullptr);

  void beginUpdate();
  void endUpdate();

  void setSeriesCount(int count);
  void setCurrentSeries(int index);
  void setSeriesStyle(int seriesIndex, const EqualizerSeriesStyle &style);
  void setPointCount(int count);
  void setMinimumValue(double value);
  void setMaximumValue(double value);
  void setClampToMinimum(bool clamp);
  void setClampToMaximum(bool clamp);
  void setValueStep(double step);
  void setValue(int seriesIndex, int index, double value);
  void setPointStyle(int seriesIndex, int index, const EqualizerPointStyle &style);
  void setAppearance(const EqualizerAppearance &appearance);

  int currentSeries() const { return m_currentSeries; }
  int seriesCount() const { return int(m_series.size()); }
  int pointCount() const { return m_pointCount; }
  double minimumValue() const { return m_minimumValue; }
  double maximumValue() const { return m_maximumValue; }
  double valueStep() const { return m_valueStep; }
  bool clampToMinimum() const { return m_clampToMinimum; }
  bool clampToMaximum() const { return m_clampToMaximum; }
  double value(int seriesIndex, int index) const { return m_series[seriesIndex].values[index]; }
  const EqualizerSeriesStyle &seriesStyle(int seriesIndex) const { return m_series[seriesIndex].style; }
  const EqualizerPointStyle &pointStyle(int seriesIndex, int index) const {
    return m_series[seriesIndex].pointStyles[index];
  }
  const EqualizerAppearance &appearance() const { return m_appearance; }
  bool isUpdateLocked() const { return m_updateLockCount > 0; }

  /// The graph's rectangle in widget pixels, with the current label column.
  QRect graphRect() const;
  /// True when painting draws a graph: series and points to show and a graph at least one pixel each way.
  bool hasDrawnGraph() const;
  /// The x of every point column; valid after a paint or hover.
  const std::vector<double> &pointX() const { return m_pointX; }
  /// y of a value in the current graph (unrounded).
  double valueToY(double value) const;
  QString valueLabelText(double value) const;

signals:
  void valueChanged(int seriesIndex, int index, double oldValue, double newValue, bool changeInProgress);
  void seriesGraphClicked(int seriesIndex);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void repaint();
  double snapped(double value) const;
  double heldInRange(double value) const;
  double splineAt(const EqualizerSeries &series, double x) const;
  void updateLayout();
  void updateHover(const QPoint &position);
  void paintGrid(QPainter &painter, const QRect &graph);
  void paintLabels(QPainter &painter);
  void paintCurve(QPainter &painter, const QRect &graph, const EqualizerSeries &series);
  void paintDragLabel(QPainter &painter);
  void paintBand(QPainter &painter, const QRect &graph);

  int m_currentSeries = -1;
  double m_minimumValue = 0.0;
  double m_maximumValue = 100.0;
  double m_valueStep = 1.0;
  bool m_clampToMinimum = true;
  bool m_clampToMaximum = true;
  int m_pointCount = 0;
  EqualizerAppearance m_appearance;
  std::vector<EqualizerSeries> m_series;
  std::vector<double> m_pointX;
  bool m_layoutValid = true;
  int m_updateLockCount = 0;
  int m_labelColumnWidth = 0;
  QFont m_labelFont;
  static constexpr int kBandHeight = 6;
  static constexpr int kPointHitHalfSize = 6;
  static constexpr int kCurveHitDistance = 3;
  bool m_dragging = false;
  int m_hoverSeries = -1;
  int m_hoverPoint = -1;
  int m_wheelPoint = -1;
  int m_pressedSeries = -1;
};
