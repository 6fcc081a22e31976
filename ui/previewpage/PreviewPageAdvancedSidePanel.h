// The filter settings page's side panel of the Advanced editor mode; its controls come with the panel's own work.
#pragma once

#include "ui/editor/CommonSidePanel.h"

/// The Advanced mode's side panel of the filter settings page, a `CommonSidePanel` without controls so
/// far. Owned by the page through its toolkit parent. Toolkit thread only.
class PreviewPageAdvancedSidePanel : public CommonSidePanel {
  Q_OBJECT
public:
  explicit PreviewPageAdvancedSidePanel(QWidget *parent);
};
