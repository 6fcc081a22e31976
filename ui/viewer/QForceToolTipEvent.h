// The forced tool tip: a help event of its own class that the editor window lets through.
#pragma once

#include <QHelpEvent>

/// A `QEvent::ToolTip` help event sent synchronously to a widget to show its tool tip at once. The editor
/// window tells it from an ordinary tool tip by its dynamic type and lets it through even while it holds
/// back tool tips. No members of its own; made on the sender's stack.
class QForceToolTipEvent : public QHelpEvent {
public:
  QForceToolTipEvent(const QPoint &pos, const QPoint &globalPos);
  ~QForceToolTipEvent() override;
};
