// The scroll area of the side panels, scrolled by dragging anywhere in it, and the check box of a
// check box row.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QCheckBox>
#include <QScrollArea>

class QLabel;

/// A scroll area the user scrolls by dragging its content with the mouse (not over interactive
/// controls), with 20-pixel steps for outside scroll buttons. Owned by its parent; toolkit thread only.
class DraggableScrollArea : public QScrollArea, public DPIReady {
  Q_OBJECT
public:
  explicit DraggableScrollArea(QWidget *parent = nullptr);

  /// Watches every descendant for the drag; the owner calls it once all its rows exist.
  void installDragFilter();
  bool canScrollUp() const;
  bool canScrollDown() const;

  bool isDragging() const { return m_dragging; }
  bool canStartDrag() const { return m_canStartDrag; }

  /// More than this many pixels of movement start the scrolling.
  static constexpr int kDragThreshold = 3;
  static constexpr int kScrollStep = 20;

signals:
  void scrollAvailabilityMayBeChanged();

public slots:
  void scrollUp();
  void scrollDown();

private slots:
  void onScrollBarMoved();

protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  bool contentIsTaller() const;

  bool m_canStartDrag = false;
  bool m_dragging = false;
  bool m_dragMoved = false;
  int m_dragStartY = 0;
  int m_dragStartValue = 0;
};

/// The check box of a check box row, centred vertically on its caption.
class LabeledCheckBox : public QCheckBox {
  Q_OBJECT
public:
  LabeledCheckBox(QWidget *parent, QLabel *label);

public slots:
  void onStylistStyleChanged();

protected:
  void showEvent(QShowEvent *event) override;

private:
  QLabel *m_label;
};
