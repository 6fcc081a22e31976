// Custom event types for classes that post events to themselves.
#include "task/CustomEventType.h"

#include <QEvent>

void registerCustomEventType(int *type) {
  if (type != nullptr && *type == 0)
    *type = QEvent::registerEventType();
}
