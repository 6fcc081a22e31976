// The filter settings page's side panel of the Beginner editor mode; its controls come with the panel's own work.
#pragma once

#include "ui/editor/CommonSidePanel.h"

/// The Beginner mode's side panel of the filter settings page, a `CommonSidePanel` without controls so
/// far. Owned by the page through its toolkit parent. Toolkit thread only.
class PreviewPageSimpleSidePanel : public CommonSidePanel {
  Q_OBJECT
public:
  explicit PreviewPageSimpleSidePanel(QWidget *parent);
};
