// The frame thumbnail strip: a list view of up to eleven frames, stepped by keys and wheel.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QListView>

class FrameThumbsItemDelegate;

/// A strip of frame thumbnails drawn by its own `FrameThumbsItemDelegate`. Right, Left and the wheel
/// move the current frame over rows 0..10 (only to selectable, enabled rows); other keys are the list
/// view's. Owned by its parent widget; toolkit thread.
class FrameThumbsListView : public QListView, public DPIReady {
  Q_OBJECT
public:
  explicit FrameThumbsListView(QWidget *parent = nullptr);
  ~FrameThumbsListView() override;

  bool showSecondaryHighlight = false;
  FrameThumbsItemDelegate *delegate;

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  /// Makes `row` current with ClearAndSelect when the model lets it be selected.
  void moveTo(int row);
};
