// The alert sink of the windowed program: internal-failure alerts as modal message boxes.
#pragma once

#include "platform/macos/AlertSink.h"

#include <thread>

/// Shows alerts raised on the toolkit thread (the thread that made it) as a modal `OSXMessageBox` while an
/// application exists; every other alert goes to the sink it replaced, so no worker touches a widget.
/// Thread-safe: only the toolkit thread ever reaches the widgets.
class WindowedAlertSink final : public AlertSink {
public:
  /// `fallback` stays the caller's and outlives this sink.
  explicit WindowedAlertSink(AlertSink *fallback);

  void showAlert(const char *title, const char *text) override;
  /// True only on the toolkit thread with an application and no hook answering boxes automatically.
  bool isInteractive() const override;

  AlertSink *fallback() const { return m_fallback; }

private:
  bool onToolkitThreadWithApplication() const;

  AlertSink *m_fallback;
  std::thread::id m_toolkitThread;
};

/// Installs a windowed sink in front of the current one; nothing when one is installed already.
void installWindowedAlertSink();
/// Puts back the sink the windowed one replaced; nothing when none is installed.
void removeWindowedAlertSink();
