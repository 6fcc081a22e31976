// The profile page's side panel of the Advanced editor mode; its controls come with the panel's own work.
#pragma once

#include "ui/editor/CommonSidePanel.h"

/// The Advanced mode's side panel of the profile page, a `CommonSidePanel` without controls so far. Owned
/// by the page through its toolkit parent. Toolkit thread only.
class ProfilePageAdvancedSidePanel : public CommonSidePanel {
  Q_OBJECT
public:
  explicit ProfilePageAdvancedSidePanel(QWidget *parent);
};
