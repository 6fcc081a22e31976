// Where alerts go: our stand-in for the system's modal user-notification alert.
#pragma once

/// Receives every alert of the process. The default sink writes to stderr and returns at once;
/// tests install a recording sink, the windows install their modal box. Implementations must be
/// thread-safe: alerts come from any thread.
class AlertSink {
public:
  virtual ~AlertSink() = default;
  /// Shows the alert; returns when it is dismissed.
  virtual void showAlert(const char *title, const char *text) = 0;
  /// True when a person answers the alert (retrying after an out-of-memory alert makes sense).
  virtual bool isInteractive() const = 0;
};

/// Installs `sink` process-wide (nullptr restores the default); returns the previous one.
AlertSink *installAlertSink(AlertSink *sink);

/// The installed sink, never null.
AlertSink &currentAlertSink();
