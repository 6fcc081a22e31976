// The frame around an editor page's views and viewer toolbar: reports its paints, presses and resizes so
// that the page can draw and take the navigator side button on it.
#pragma once

#include <QFrame>

class QMouseEvent;

/// A plain frame that announces three events. Toolkit thread only; the `handled` answer works only
/// through direct connections.
class ViewerFrame : public QFrame {
  Q_OBJECT
public:
  explicit ViewerFrame(QWidget *parent = nullptr);

signals:
  void painted(QWidget *sender);
  /// Receivers set `handled` to keep the frame's own press handling out.
  void mousePressed(QWidget *sender, QMouseEvent *e, bool &handled);
  void resized();

protected:
  void mousePressEvent(QMouseEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
};
