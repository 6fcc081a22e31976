// The zoom view with one rectangular selection: drawing, moving, resizing, putting and size classes.
#pragma once

#include "ui/viewer/ZoomView.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

/// One size class of a selection view: bounds and decorates the selections up to `size`.
struct SizeClass {
  QSize size;
  /// A Qt pen style: 1 solid, 2 dash.
  int penStyle = 1;
  /// Screen pixels.
  int penWidth = 1;
  QColor frameColor;
  bool hasOutline = false;
  QColor outlineColor;
};

/// A zoom view with one selection in image pixels (inclusive corners; the null rectangle
/// (0, 0)-(−1, −1) when there is none). The user draws it with the left button, moves it by its inside,
/// resizes it by eight handles and puts one with a double-click; size classes (smallest first) bound
/// it. Every `selectionChanged` reaches `onSelectionChanged` before other receivers. It draws nothing:
/// the subclasses frame the selection. Abstract; toolkit thread.
class ZoomSelectView : public ZoomView {
  Q_OBJECT
public:
  /// Hit codes replacing the base view's 0 (−1 stays "outside the scene").
  enum HitCode {
    NewSelection = 1,
    MoveSelection = 2,
    LeftEdge = 3,
    RightEdge = 4,
    TopEdge = 5,
    BottomEdge = 6,
    TopLeftCorner = 7,
    TopRightCorner = 8,
    BottomLeftCorner = 9,
    BottomRightCorner = 10,
  };
  /// Viewport pixels around the selection's edges that grab a handle.
  static constexpr int kHandleMargin = 10;

  ZoomSelectView(QWidget *parent, bool mainView);

  void hitTest(const QPointF &scenePos) override;
  void cursorShape(int *shape, QString *pixmapName, int *hotX, int *hotY) override;
  void applyZoom() override;
  bool isMouseIdle() override;
  bool isWorkingWithSelection() override;
  QSize selectionSize() override;
  bool hasSelection() override;
  bool canFollowAnchor() override;
  void syncStateFrom(ZoomView *source, const DependentView &entry) override;
  QPoint syncCentreFrom(ZoomView *source, int mode) override;
  void handleMousePress(QMouseEvent *e, bool &handled) override;
  void setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) override;
  bool isNotPanning() override;
  QRect selectionRect() override;
  QColor selectionFrameColor() override;

  virtual bool keepsSelectionInView() = 0;
  virtual int minimumSelectionWidth();
  virtual int minimumSelectionHeight();
  virtual void addSizeClass(const SizeClass &sizeClass);
  virtual void clearSizeClasses();

  void setSelection(const QRect &rect, Bool autoPlaced);
  /// Marks the selection absent; the rectangle stays, so the next new one counts as a change.
  void clearSelection();
  bool isSelectionCentreVisible();
  bool isSelectionSizeChanging() const { return sizeChanging; }
  bool isSelectionAutoPlaced() const { return autoPlaced; }
  bool largestSizeClass(int &width, int &height) const;
  bool smallestSizeClass(int &width, int &height) const;
  /// Moves a top-left corner so that a rectangle of `size` starting there lies inside the image (0 × 0
  /// without one): below 0 gives 0, past the far border gives the border minus the size.
  QPoint clampSelectionTopLeft(const QPoint &topLeft, const QSize &size) const;

  QPoint anchor;
  Bool operationInProgress;
  QList<SizeClass> sizeClasses;
  QRect selection;
  /// Prefixed because the operation hasSelection() keeps the name.
  bool m_hasSelection = false;
  bool sizeChanging = false;
  bool dragging = false;
  bool changedInOperation = false;
  bool creating = false;
  bool autoPlaced = false;

signals:
  void selectionAboutToBeResetOnLeftPress();
  void selectionMoved();

protected slots:
  virtual void onSelectionChanged(Bool operationInProgress);

public slots:
  /// Puts a selection of the subclass's size centred at `pos` (viewport coordinates).
  virtual void putSelection(QPoint pos) = 0;
  /// Puts a selection at the QPoint stored in the sending action's data.
  void onPutSelectionActionTriggered();

protected:
  bool event(QEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;

  /// The image's width and height, 0 × 0 without one.
  QSize imageSize() const;
  /// The pointer's grid point: the viewport position rounded, mapped to the scene and rounded again.
  QPoint gridPoint(const QPointF &viewportPos) const;
  /// The selection's centre in floating point, (x1 + width / 2, y1 + height / 2).
  QPointF selectionCentre() const;

private:
  void dragSelection(const QPoint &p);
  void dragHandle(const QPoint &p);
  void growSelection(const QPoint &p);
};
