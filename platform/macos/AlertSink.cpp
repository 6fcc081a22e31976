// Where alerts go: the process-wide sink and the default one, which writes to stderr.
#include "platform/macos/AlertSink.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

/// Writes each alert to stderr as one block and returns at once: nobody is there to answer it.
class StderrAlertSink final : public AlertSink {
public:
  void showAlert(const char *title, const char *text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(stderr, "*** %s\n%s\n", title ? title : "", text ? text : "");
    std::fflush(stderr);
  }
  bool isInteractive() const override { return false; }

private:
  std::mutex m_mutex;
};

std::atomic<AlertSink *> g_installedSink{nullptr};

AlertSink &defaultSink() {
  // Never destroyed: alerts still come from exit handlers, after static destructors have started.
  static AlertSink *sink = new StderrAlertSink();
  return *sink;
}

} // namespace

AlertSink *installAlertSink(AlertSink *sink) {
  return g_installedSink.exchange(sink, std::memory_order_acq_rel);
}

AlertSink &currentAlertSink() {
  AlertSink *sink = g_installedSink.load(std::memory_order_acquire);
  return sink ? *sink : defaultSink();
}
