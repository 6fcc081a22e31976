// Alert sink for tests: records every alert instead of showing it.
#include "tests/support/RecordingAlertSink.h"

// Puts itself in place as the alert sink on construction and restores the one it replaced on
// destruction, so nested sinks must end in reverse order. Installing happens while m_previous, the
// last member, is initialised, when the mutex, list and flag already exist for alerts from other
// threads.
RecordingAlertSink::RecordingAlertSink(bool interactive)
    : m_interactive(interactive), m_previous(installAlertSink(this)) {}

RecordingAlertSink::~RecordingAlertSink() {
  installAlertSink(m_previous);
}

void RecordingAlertSink::showAlert(const char *title, const char *text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A null title or text is stored as an empty string, since std::string cannot be built from
  // null.
  m_alerts.push_back({title ? title : "", text ? text : ""});
}

bool RecordingAlertSink::isInteractive() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interactive;
}

void RecordingAlertSink::setInteractive(bool interactive) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interactive = interactive;
}

std::vector<RecordingAlertSink::Alert> RecordingAlertSink::alerts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The copy is made under the lock, so the caller's list is unaffected by later alerts.
  return m_alerts;
}

size_t RecordingAlertSink::count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_alerts.size();
}

void RecordingAlertSink::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_alerts.clear();
}
