// The filter settings page's toolbar.
#include "ui/previewpage/PreviewPageToolbar.h"

PreviewPageToolbar::PreviewPageToolbar(QWidget *parent) : CommonToolbar(parent) {}
