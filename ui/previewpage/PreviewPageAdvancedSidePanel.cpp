// The filter settings page's side panel of the Advanced editor mode.
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"

PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel(QWidget *parent) : CommonSidePanel(parent) {}
