// The screens as the program sees them, with the lookups and centring of windows over them.
#pragma once

#include <QPoint>
#include <QRect>
#include <QVector>

class QWidget;

/// One screen: its whole area and the area without menu bar and dock.
struct ScreenArea {
  QRect geometry;
  QRect available;
};

/// The screens the lookups consult. The default reads the toolkit's screens; tests install their own.
class ScreenSeam {
public:
  virtual ~ScreenSeam() = default;
  virtual QVector<ScreenArea> screens() const = 0;
  /// Index into screens(); meaningless when there are none.
  virtual int primaryIndex() const = 0;
};

/// Null restores the toolkit's screens. The seam stays the caller's.
void setScreenSeamForTesting(const ScreenSeam *seam);
/// The installed seam, or the toolkit's screens.
const ScreenSeam &screenSeam();
/// The primary screen's available area; empty without screens.
QRect primaryAvailableArea();

/// Index of the first screen whose geometry holds `point` (borders included), or -1.
int screenIndexAt(QPoint point);
/// The screen under the widget's rounded centre (global for a child); 0 for no widget, -1 for none.
int screenIndexOfWidget(QWidget *widget);
/// Moves `window` to the centre of the available area of `reference`'s screen (the primary one when it
/// lies on none).
void centerOnScreenOf(QWidget *window, QWidget *reference);
/// The same over the parent's screen, or the screen under the mouse cursor without a parent.
void centerOnScreen(QWidget *window);
