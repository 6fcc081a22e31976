// Focus as a user moves it: each focusable widget of each page of a window, then every other page; a
// watchdog ends the process when a step never returns.
#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

class QTabWidget;
class QWidget;

namespace uitestsupport {

/// Ends the process with `what` on the standard error when not destroyed within `seconds`: a toolkit
/// thread that spins for good fails its test instead of stopping the run. A hang guard, not a speed goal.
class HangWatchdog {
public:
  HangWatchdog(const char *what, int seconds);
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog &) = delete;
  HangWatchdog &operator=(const HangWatchdog &) = delete;

private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

/// The widgets of `window` whose focus chain is not a ring through them: the next one's previous is
/// another widget, or the chain does not come back within the window's widget count.
QStringList brokenFocusChain(QWidget *window);

/// For each page of `tabs`: each visible, enabled widget on it that takes the focus gets it (a folder field's
/// line edit takes it on a click by itself, whatever its policy), and
/// the tabs switch to every other page as a first visit would (the page holds no focus of its own) and
/// back. Answers the steps taken, "page:widget->page" each.
QStringList focusEachWidgetAndSwitchPages(QTabWidget *tabs);

/// Each visible, enabled widget of `window` that takes the focus gets it and passes it on with Tab and
/// Shift+Tab, as a user would; answers the widgets focused.
QStringList focusEachWidgetAndPressTab(QWidget *window);

} // namespace uitestsupport
