// The frame thumbnail strip: a list view of up to eleven frames, stepped by keys and wheel.
#include "ui/viewer/FrameThumbsListView.h"

#include "ui/viewer/FrameThumbsItemDelegate.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The strip holds at most eleven frames.
constexpr int kLastRow = 10;

} // namespace

FrameThumbsListView::FrameThumbsListView(QWidget *parent)
    : QListView(parent), DPIReady(this), delegate(new FrameThumbsItemDelegate(this)) {
  setItemDelegate(delegate);
  setSpacing(2);
}

FrameThumbsListView::~FrameThumbsListView() {
  // The view drops its delegate pointer before the delegate goes.
  setItemDelegate(nullptr);
  // The delegate is also a QObject child of the view; deleting it here removes it from the
  // children, so it is not deleted twice.
  delete delegate;
}

void FrameThumbsListView::moveTo(int row) {
  if (model() == nullptr || selectionModel() == nullptr)
    return;
  // A row past the end of the model gives an invalid index, so with 5 frames a step from row 4 to
  // 5 changes nothing.
  const QModelIndex target = model()->index(row, 0);
  const Qt::ItemFlags flags = model()->flags(target);
  if (target.isValid() && (flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled))
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void FrameThumbsListView::keyPressEvent(QKeyEvent *event) {
  const int key = event->key();
  if (key != Qt::Key_Right && key != Qt::Key_Left) {
    QListView::keyPressEvent(event);
    return;
  }
  const QModelIndex current = selectionModel() != nullptr ? selectionModel()->currentIndex() : QModelIndex();
  const int row = current.isValid() ? current.row() : -1;
  // Without a current frame row is -1, and both keys lead to row 0.
  moveTo(key == Qt::Key_Right ? std::min(row + 1, kLastRow) : std::max(row - 1, 0));
  // Accepted even if nothing moved, so the key does not go on to the parent widget.
  event->accept();
}

void FrameThumbsListView::wheelEvent(QWheelEvent *event) {
  const QModelIndex current = selectionModel() != nullptr ? selectionModel()->currentIndex() : QModelIndex();
  const int row = current.isValid() ? current.row() : -1;
  const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  // One event moves one row, however large its delta. The clamp also covers the missing current
  // frame, where row - 1 would be -2.
  moveTo(std::clamp(delta < 0 ? row - 1 : row + 1, 0, kLastRow));
  event->accept();
}
