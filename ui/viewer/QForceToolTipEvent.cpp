// The forced tool tip event.
#include "ui/viewer/QForceToolTipEvent.h"

QForceToolTipEvent::QForceToolTipEvent(const QPoint &pos, const QPoint &globalPos)
    : QHelpEvent(QEvent::ToolTip, pos, globalPos) {}

// Out of line, so that the class's type information lives in one object and `dynamic_cast` sees one type.
QForceToolTipEvent::~QForceToolTipEvent() = default;
