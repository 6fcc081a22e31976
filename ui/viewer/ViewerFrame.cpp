// The viewer frame of the editor pages.
#include "ui/viewer/ViewerFrame.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>

ViewerFrame::ViewerFrame(QWidget *parent) : QFrame(parent) {}

// The emit hands `handled` to the page by reference, and its answer decides whether the base runs.
void ViewerFrame::mousePressEvent(QMouseEvent *e) {
  bool handled = false;
  emit mousePressed(this, e, handled);
  if (!handled)
    QFrame::mousePressEvent(e);
  // QWidget's press handler ignores the event, so the accept must come after it.
  e->accept();
}

void ViewerFrame::paintEvent(QPaintEvent *e) {
  QFrame::paintEvent(e);
  emit painted(this);
  e->accept();
}

void ViewerFrame::resizeEvent(QResizeEvent *e) {
  QFrame::resizeEvent(e);
  emit resized();
  e->accept();
}
