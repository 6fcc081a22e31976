// The filter settings page's side panel of the Beginner editor mode.
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"

PreviewPageSimpleSidePanel::PreviewPageSimpleSidePanel(QWidget *parent) : CommonSidePanel(parent) {}
