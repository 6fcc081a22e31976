// Etched separator lines and the flat, frame-less group box, drawn with the stylist's line colours.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

class QPalette;

/// The stylist's dark and light line colours for `palette`; the palette's own without a stylist.
QColor darkLineColorFor(const QPalette &palette);
QColor lightLineColorFor(const QPalette &palette);

/// A two-pixel etched line; Raised puts the light colour first. Toolkit thread only.
class CustomLine : public QFrame, public DPIReady {
  Q_OBJECT
public:
  /// `orientation` 1 is vertical, anything else horizontal.
  CustomLine(QWidget *parent, int orientation);

  QColor lightColor;
  QColor darkColor;
  /// Pixels along the line; -1 spans the whole widget. Written directly by the owner.
  int length = -1;
  int orientation = 0;

public slots:
  void onStylistStyleChanged();

protected:
  void paintEvent(QPaintEvent *event) override;
};

class HorizontalLine : public CustomLine {
  Q_OBJECT
public:
  explicit HorizontalLine(QWidget *parent = nullptr) : CustomLine(parent, 0) {}
};

class VerticalLine : public CustomLine {
  Q_OBJECT
public:
  explicit VerticalLine(QWidget *parent = nullptr) : CustomLine(parent, 1) {}
};

/// A titled section without a frame: the title, then an etched line to the right edge.
class FlatGroupBox : public QWidget {
  Q_OBJECT
public:
  explicit FlatGroupBox(QWidget *parent = nullptr);

  void setTitle(const QString &title);
  const QString &title() const { return m_title; }

  QColor darkColor;
  QColor lightColor;

public slots:
  void onStylistStyleChanged();

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void updateTopMargin();

  QString m_title;
};
