/*
 * Scrolls its content vertically by mouse drags and announces when the ability to scroll up or
 * down may have changed. The event filter set on the descendants copies their mouse events into
 * the area's own coordinates and passes the copies to the area's handlers. A move over passive
 * content marks that a drag may start, a press with that mark starts it, further moves set the
 * scroll bar, and a release ends it. The mark therefore depends on a move arriving before the
 * press. A check box that keeps itself level with its caption follows at the end.
 */
#include "ui/widgets/DraggableScrollArea.h"

#include "task/CustomEventType.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QQueue>
#include <QScrollBar>
#include <QSlider>

#include <cstdlib>

namespace {

/// Posted to the area when its content changes size.
int scrollAvailabilityEventType = 0;

// A disabled control counts as passive content, so a drag can start on it. Buttons include check
// boxes, and a double-clickable label decides by its own flag.
bool isInteractive(QWidget *widget) {
  if (widget == nullptr || !widget->isEnabled())
    return false;
  if (auto *label = qobject_cast<DoubleClickableLabel *>(widget))
    return label->clickable;
  return qobject_cast<EditableLabel *>(widget) != nullptr || qobject_cast<QSlider *>(widget) != nullptr ||
         qobject_cast<QComboBox *>(widget) != nullptr || qobject_cast<QAbstractButton *>(widget) != nullptr;
}

} // namespace

DraggableScrollArea::DraggableScrollArea(QWidget *parent) : QScrollArea(parent), DPIReady(this) {
  registerCustomEventType(&scrollAvailabilityEventType);
  setStyle(QApplication::style());
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DraggableScrollArea::onScrollBarMoved);
}

void DraggableScrollArea::onScrollBarMoved() { emit scrollAvailabilityMayBeChanged(); }

bool DraggableScrollArea::contentIsTaller() const { return widget() != nullptr && widget()->height() > height(); }

bool DraggableScrollArea::canScrollUp() const { return contentIsTaller() && verticalScrollBar()->value() > 0; }

bool DraggableScrollArea::canScrollDown() const {
  return contentIsTaller() && verticalScrollBar()->value() < verticalScrollBar()->maximum();
}

// The scroll bar clamps the value: a step up from 10 asks for -10 and stops at 0.
void DraggableScrollArea::scrollUp() { verticalScrollBar()->setValue(verticalScrollBar()->value() - kScrollStep); }

void DraggableScrollArea::scrollDown() { verticalScrollBar()->setValue(verticalScrollBar()->value() + kScrollStep); }

// Walks the tree breadth first. Widgets added afterwards are not watched until it is called again;
// a repeated call does not double a filter, as Qt moves an installed one instead.
void DraggableScrollArea::installDragFilter() {
  QQueue<QWidget *> pending;
  for (QObject *child : children())
    if (auto *widget = qobject_cast<QWidget *>(child))
      pending.enqueue(widget);
  while (!pending.isEmpty()) {
    QWidget *widget = pending.dequeue();
    widget->installEventFilter(this);
    widget->setMouseTracking(true);
    for (QObject *child : widget->children())
      if (auto *next = qobject_cast<QWidget *>(child))
        pending.enqueue(next);
  }
}

void DraggableScrollArea::mouseMoveEvent(QMouseEvent *event) {
  m_canStartDrag = false;
  if (m_dragging) {
    const int y = viewport()->mapFromGlobal(event->globalPos()).y();
    // Once past the threshold the drag stays a scroll, even back at its start. Pressed at y 100
    // with the bar at 50, y 97 does nothing and y 96 sets 50 + 100 - 96 = 54.
    if (!m_dragMoved && std::abs(y - m_dragStartY) > kDragThreshold)
      m_dragMoved = true;
    if (m_dragMoved)
      verticalScrollBar()->setValue(m_dragStartValue + m_dragStartY - y);
  } else if (contentIsTaller()) {
    QWidget *under = childAt(mapFromGlobal(event->globalPos()));
    if (isInteractive(under)) {
      setCursor(DPICapable::cursor(Qt::ArrowCursor));
    } else {
      setCursor(DPICapable::cursor(Qt::OpenHandCursor));
      m_canStartDrag = true;
    }
  } else {
    setCursor(DPICapable::cursor(Qt::ArrowCursor));
  }
  QScrollArea::mouseMoveEvent(event);
}

void DraggableScrollArea::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && m_canStartDrag) {
    m_dragging = true;
    m_dragMoved = false;
    m_dragStartY = viewport()->mapFromGlobal(event->globalPos()).y();
    m_dragStartValue = verticalScrollBar()->value();
    setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
    event->accept();
    return;
  }
  QScrollArea::mousePressEvent(event);
}

void DraggableScrollArea::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && m_dragging) {
    // Cleared before the replayed move, which would otherwise scroll again instead of choosing the
    // cursor and m_canStartDrag anew.
    m_dragging = false;
    QMouseEvent move(QEvent::MouseMove, event->localPos(), event->windowPos(), event->screenPos(), Qt::NoButton,
                     event->buttons(), event->modifiers());
    mouseMoveEvent(&move); // restores the cursor
    event->accept();
    return;
  }
  QScrollArea::mouseReleaseEvent(event);
}

bool DraggableScrollArea::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  // Presses and releases in a menu are left out, so a click on a menu item does not start a drag.
  if (type == QEvent::MouseMove ||
      ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
       qobject_cast<QMenu *>(watched) == nullptr)) {
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPointF local = mapFromGlobal(mouse->globalPos());
    QMouseEvent copy(type, local, mouse->windowPos(), mouse->screenPos(), mouse->button(), mouse->buttons(),
                     mouse->modifiers());
    if (type == QEvent::MouseMove)
      mouseMoveEvent(&copy);
    else if (type == QEvent::MouseButtonPress)
      mousePressEvent(&copy);
    else
      mouseReleaseEvent(&copy);
    return false; // the row gets its event unchanged
  }
  // Keys that the open editor leaves unhandled climb to its label and stop here, before they reach
  // the panel or a shortcut. The editor itself is another watched object, so typing works.
  if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
      qobject_cast<EditableLabel *>(watched) != nullptr) {
    event->accept();
    return true;
  }
  // Posted rather than emitted at once: the base filter below still has to adjust the scroll bars,
  // whose range canScrollDown reads.
  if (type == QEvent::Resize && watched == widget())
    QApplication::postEvent(this, new QEvent(QEvent::Type(scrollAvailabilityEventType)));
  return QScrollArea::eventFilter(watched, event);
}

bool DraggableScrollArea::event(QEvent *event) {
  if (event->type() == QEvent::Type(scrollAvailabilityEventType)) {
    emit scrollAvailabilityMayBeChanged();
    event->accept();
    return true;
  }
  return QScrollArea::event(event);
}

void DraggableScrollArea::resizeEvent(QResizeEvent *event) {
  QScrollArea::resizeEvent(event);
  emit scrollAvailabilityMayBeChanged();
}

LabeledCheckBox::LabeledCheckBox(QWidget *parent, QLabel *label) : QCheckBox(parent), m_label(label) {
  // A look change changes the box's height: it centres itself on its caption again.
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &LabeledCheckBox::onStylistStyleChanged);
}

// Both y values must share one parent's coordinates. A caption at 40 with a hint height of 20 and
// a box 16 high give 40 + 2 - 2 = 40.
void LabeledCheckBox::onStylistStyleChanged() {
  if (m_label != nullptr)
    move(x(), m_label->y() + (m_label->sizeHint().height() - height()) / 2 - 2);
}

void LabeledCheckBox::showEvent(QShowEvent *event) {
  onStylistStyleChanged();
  QCheckBox::showEvent(event);
}
