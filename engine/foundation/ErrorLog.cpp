// The alert box and the error log.
#include "engine/foundation/ErrorLog.h"

#include "platform/macos/AlertSink.h"
#include "platform/macos/LogWindow.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Formats into a fixed buffer so an alert needs no memory (it also reports running out of it).
// The text is passed as an argument, never as the format, so a "%" in it prints as given.
void formatAlertInto(char (&buffer)[kAlertBufferSize], const char *message, const char *function, int64_t line,
                     uint64_t id1, uint64_t id2) {
  if (!message)
    message = "";
  if (function && line >= 0)
    std::snprintf(buffer, sizeof buffer, "Line: %lld\nFunc: %s\nError: %s\nID1: 0x%llX\nID2: 0x%llX",
                  static_cast<long long>(line), function, message, static_cast<unsigned long long>(id1),
                  static_cast<unsigned long long>(id2));
  else
    std::snprintf(buffer, sizeof buffer, "Error: %s\nID1: 0x%llX\nID2: 0x%llX", message,
                  static_cast<unsigned long long>(id1), static_cast<unsigned long long>(id2));
}

void formatLogInto(char (&buffer)[kAlertBufferSize], const char *message, const char *function, int64_t line) {
  if (!message)
    message = "";
  int length;
  if (function && line >= 0)
    length = std::snprintf(buffer, sizeof buffer, "Line: %lld\nFunc: %s\nError: %s\n", static_cast<long long>(line),
                           function, message);
  else
    length = std::snprintf(buffer, sizeof buffer, "%s\n", message);
  // A cut entry still ends its line, so the next entry starts on a line of its own.
  if (length >= static_cast<int>(sizeof buffer))
    buffer[sizeof buffer - 2] = '\n';
}

} // namespace

std::string formatAlertText(const char *message, const char *function, int64_t line, uint64_t id1, uint64_t id2) {
  char buffer[kAlertBufferSize];
  formatAlertInto(buffer, message, function, line, id1, id2);
  return buffer;
}

std::string formatLogEntry(const char *message, const char *function, int64_t line) {
  char buffer[kAlertBufferSize];
  formatLogInto(buffer, message, function, line);
  return buffer;
}

void showErrorAlert(const char *title, const char *message, const char *function, int64_t line, uint64_t id1,
                    uint64_t id2) {
  char buffer[kAlertBufferSize];
  formatAlertInto(buffer, message, function, line, id1, id2);
  currentAlertSink().showAlert(title ? title : "", buffer);
}

void writeErrorLog(const char *message, const char *function, int64_t line) {
  char buffer[kAlertBufferSize];
  formatLogInto(buffer, message, function, line);
  processLogWindow().write(buffer);
}

void fatalAssertion(const char *text, uint64_t id1, uint64_t id2) {
  showErrorAlert("Assertion failed!", text, nullptr, -1, id1, id2);
  std::abort();
}

void assertionAlert(const char *text, uint64_t id1, uint64_t id2) {
  showErrorAlert("Assertion failed!", text, nullptr, -1, id1, id2);
}
