// The level bar: a share of the width filled from the left in the owner's colour, with a help text.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

/// A small level bar; toolkit thread only.
class HistogramWidget : public QWidget {
  Q_OBJECT
public:
  explicit HistogramWidget(QWidget *parent = nullptr);

  /// Refused (nothing changes) unless lowerBound <= value <= upperBound.
  void setMarker(const QColor &color, double lowerBound, double upperBound, double value);
  /// Shown at once on hover and click; an empty text clears it and the widget's cursor.
  void setClickHelpText(const QString &text);

  QColor barColor() const { return m_barColor; }
  double lowerBound() const { return m_lowerBound; }
  double upperBound() const { return m_upperBound; }
  double value() const { return m_value; }
  const QString &helpText() const { return m_helpText; }
  /// The bar's outline and fill; empty while the bounds leave no range.
  QRect barRect() const;

protected:
  bool event(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void showHelpAt(const QPoint &globalPos);

  QColor m_barColor;
  double m_lowerBound = 0;
  double m_upperBound = 0;
  double m_value = 0;
  QString m_helpText;
};
