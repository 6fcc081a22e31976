// Alert sink for tests: records every alert instead of showing it.
#pragma once

#include "platform/macos/AlertSink.h"

#include <mutex>
#include <string>
#include <vector>

/// Records the title and text of each alert; interactive or not as the test sets. Installs itself
/// for its lifetime and puts the previous sink back when destroyed. Thread-safe.
class RecordingAlertSink final : public AlertSink {
public:
  struct Alert {
    std::string title;
    std::string text;
  };

  explicit RecordingAlertSink(bool interactive = false);
  ~RecordingAlertSink() override;
  RecordingAlertSink(const RecordingAlertSink &) = delete;
  RecordingAlertSink &operator=(const RecordingAlertSink &) = delete;

  void showAlert(const char *title, const char *text) override;
  bool isInteractive() const override;
  void setInteractive(bool interactive);

  std::vector<Alert> alerts() const;
  size_t count() const;
  void clear();

private:
  mutable std::mutex m_mutex;
  std::vector<Alert> m_alerts;
  bool m_interactive;
  AlertSink *m_previous;
};
