// The filter settings page's toolbar; its buttons come with the toolbar's own work.
#pragma once

#include "ui/widgets/CommonToolbar.h"

/// The toolbar above the filter settings page's views, a `CommonToolbar` without buttons so far. Owned by
/// the page through its toolkit parent. Toolkit thread only.
class PreviewPageToolbar : public CommonToolbar {
  Q_OBJECT
public:
  explicit PreviewPageToolbar(QWidget *parent);
};
