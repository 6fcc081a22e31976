// A holder widget whose size hint is its current size.
#pragma once

#include <QWidget>

/// Keeps a layout from resizing it: the corner holder of the side panel's tab widget. Owned by its parent.
class FixedSizeWidget : public QWidget {
public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return size(); }
};
