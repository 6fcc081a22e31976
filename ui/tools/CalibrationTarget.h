// The calibration target chart: its drawing, the text fitting, and the full-screen window that shows it.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

class QPaintDevice;
class QPainter;
class QPushButton;
class QShortcut;

/// The chart's 4:3 area inside a drawing of width x height pixels: its size and its offsets, all in
/// integer arithmetic (a 16:9 screen gets bands left and right, a 5:4 one above and below).
struct CalibrationTargetArea {
  int width = 0;
  int height = 0;
  int dx = 0;
  int dy = 0;
};
CalibrationTargetArea calibrationTargetArea(int width, int height);

/// Draws the chart into `device`'s area of width x height pixels: the grey field, sixteen outlined squares
/// and the centre panel between two texts fitted to the panel's size. `textBottom` limits the lower text
/// from below (the Close button's top on screen, the image height in a saved file). A drawing too small
/// for the panel or the texts keeps the field and the squares that fit. Toolkit thread only.
void drawCalibrationTarget(int width, int height, int textBottom, QPaintDevice *device);

/// Scales the painter's font so that `text`'s bounding box for `flags` fills `rect` as far as it fits
/// (growing or shrinking it); leaves the font unchanged when the box or the text measures nothing.
void fitFontToRect(QPainter &painter, int flags, const QRect &rect, const QString &text);

/// The size of the saved chart: all screens together, cut to 4:3.
QSize calibrationTargetImageSize();

/// The chart over the whole screen of its parent, to be photographed off the monitor: a frameless popup
/// with a Close button near the chart's bottom. Escape or Close end the run with `reject()`. Created for
/// one modal run; toolkit thread only.
class CalibrationTableDialog : public QDialog, public DPIReady {
  Q_OBJECT
public:
  /// `parent` goes through `dialogParent` without null; the window covers the screen that holds it.
  explicit CalibrationTableDialog(QWidget *parent);

public slots:
  void onHelpShortcutActivated();
  /// Leaves full screen before the run ends.
  void done(int r) override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  QPushButton *m_closeButton;
  QShortcut *m_helpShortcut = nullptr;
};
