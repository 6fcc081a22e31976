// Focus as a user moves it, and the watchdog that turns a hang into a failure.
#include "tests/support/ui/FocusWalk.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTabWidget>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace uitestsupport {

// Moves keyboard focus through a window's widgets by click focus, page switch and Tab, and checks
// that Qt's focus chain is a closed ring. Both walks collect their widgets with focusable and
// label them with nameOf, then let the event loop run between steps. The walks have no time limit
// of their own, so a HangWatchdog built before them has to end the process if a step spins.
// brokenFocusChain only reads the chain and changes no focus.
HangWatchdog::HangWatchdog(const char *what, int seconds) {
  m_thread = std::thread([this, what, seconds] {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested under the mutex before the first sleep, so a guard destroyed before
    // this thread gets going is still noticed, and a spurious wake-up does not end the wait.
    if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
      std::fprintf(stderr, "hang: %s did not return within %d s\n", what, seconds);
      std::fflush(stderr);
      // _Exit runs no destructors or exit handlers, which could block on the stuck thread; that is
      // why stderr is flushed by hand first.
      std::_Exit(3);
    }
  });
}

HangWatchdog::~HangWatchdog() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
  }
  m_done.notify_one();
  // The thread uses this object's mutex and flag, so it must end before they are destroyed.
  m_thread.join();
}

QStringList brokenFocusChain(QWidget *window) {
  const QList<QWidget *> widgets = window->findChildren<QWidget *>();
  // findChildren leaves out the window itself, which is also in the chain: 3 children make a ring
  // of 4, walked in 3 passes against a bound of 5.
  const int bound = widgets.size() + 2;
  QStringList broken;
  for (QWidget *widget : widgets) {
    bool ring = widget->nextInFocusChain()->previousInFocusChain() == widget;
    QWidget *step = widget->nextInFocusChain();
    for (int i = 0; ring && step != widget; ++i, step = step->nextInFocusChain())
      ring = i < bound;
    if (!ring)
      broken << widget->objectName() + QLatin1Char('(') + QLatin1String(widget->metaObject()->className()) +
                    QLatin1Char(')');
  }
  return broken;
}

namespace {

QList<QWidget *> focusable(QWidget *page) {
  QList<QWidget *> found;
  for (QWidget *widget : page->findChildren<QWidget *>())
    if (widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus &&
        widget->focusProxy() == nullptr)
      found << widget;
  return found;
}

/// The page as on its first visit: it remembers no focused child, so the switch walks the focus chain.
void forgetFocus(QWidget *page) {
  while (QWidget *remembered = page->focusWidget()) {
    remembered->clearFocus();
    // If clearFocus changed nothing, another round would not either, so stop instead of looping
    // for good.
    if (page->focusWidget() == remembered)
      break;
  }
}

/// The widget's name, or its owner's for an unnamed part (a folder field's line edit).
QString nameOf(const QWidget *widget) {
  for (const QWidget *named = widget; named != nullptr; named = named->parentWidget())
    if (!named->objectName().isEmpty())
      return named->objectName();
  return QLatin1String(widget->metaObject()->className());
}

} // namespace

QStringList focusEachWidgetAndSwitchPages(QTabWidget *tabs) {
  QStringList steps;
  for (int page = 0; page < tabs->count(); ++page) {
    tabs->setCurrentIndex(page);
    QApplication::processEvents();
    // The list is taken while the page is current, because widgets on a hidden tab are not visible
    // and would be filtered out.
    for (QWidget *widget : focusable(tabs->widget(page))) {
      for (int other = 0; other < tabs->count(); ++other) {
        if (other == page)
          continue;
        // The previous round left another page showing, so the widget's own page must come back
        // before it can take the focus.
        tabs->setCurrentIndex(page);
        widget->setFocus(Qt::MouseFocusReason);
        forgetFocus(tabs->widget(other));
        steps << QStringLiteral("%1:%2->%3").arg(page).arg(nameOf(widget)).arg(other);
        tabs->setCurrentIndex(other);
        QApplication::processEvents();
      }
    }
  }
  return steps;
}

QStringList focusEachWidgetAndPressTab(QWidget *window) {
  QStringList focused;
  for (QWidget *widget : focusable(window)) {
    widget->setFocus(Qt::MouseFocusReason);
    focused << nameOf(widget);
    for (Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
      // After the Tab press the focus may sit elsewhere, so Shift+Tab goes to the new holder; the
      // widget itself stands in when the application has no focus widget.
      QWidget *target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : widget;
      // Qt reports Shift+Tab as Key_Backtab, not as Key_Tab with a modifier.
      QKeyEvent press(QEvent::KeyPress, modifier == Qt::NoModifier ? Qt::Key_Tab : Qt::Key_Backtab, modifier);
      QApplication::sendEvent(target, &press);
    }
    QApplication::processEvents();
  }
  return focused;
}

} // namespace uitestsupport
